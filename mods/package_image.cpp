/*
 * Packs a package folder into an uncompressed zip image in memory and hashes it into a digest that
 * is remembered per id and version. package_digest drives it: zip_store_tree collects and sorts
 * the files, writes a LocalHeader and the bytes for each, then the CentralHeader records and the
 * end record, and sha256_hex hashes the result. The digest is only useful if one tree gives one
 * image, so the order comes from package_path_less rather than from the file system, and the
 * header dates stay zero.
 */
#include "mods/package_image.h"

#include <algorithm>
#include <system_error>

#include "mods/file_read.h"
#include "mods/mod_runtime.h"
#include "mods/zip_reader.h"
#include "runtime/base/hashes.h"

namespace Quillon {

namespace fs = std::filesystem;

namespace {

struct OutEntry {
  std::string name;
  uint32_t crc32 = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};

// A null error is allowed: package_digest passes one and drops the reason.
bool Fail(std::string *error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// UTF-8 to UTF-16 code units; false for text that is not UTF-8.
bool Utf16(const std::string &text, std::u16string *out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
    else return false;
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; k++) {
      const unsigned char d = text[i + k];
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts at 3 and gives 3 << 6 | 0x29, which is
      // 0xE9.
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses an overlong form such as C0 80, which decodes to 0 but takes two bytes, as well as
    // surrogates and values past the last code point.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper and lower ten bits make the pair D83D DE00.
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(char16_t(cp));
    }
    i += n;
  }
  return true;
}

std::u16string Units(const std::string &element) {
  std::u16string units;
  if (!Utf16(element, &units)) {
    // Not UTF-8: such a name is refused when packed; order it by its bytes.
    units.clear();
    for (unsigned char c : element) units.push_back(char16_t(c));
  }
  return units;
}

void LocalHeader(std::vector<uint8_t> &out, const OutEntry &e) {
  put32(out, 0x04034B50);
  put16(out, 20);  // version needed
  put16(out, 0);   // flags
  put16(out, 0);   // stored
  put16(out, 0);   // time
  put16(out, 0);   // date
  put32(out, e.crc32);
  // Stored entries have equal packed and unpacked sizes, so size is written twice.
  put32(out, e.size);
  put32(out, e.size);
  put16(out, uint16_t(e.name.size()));
  put16(out, 0);  // extra
  out.insert(out.end(), e.name.begin(), e.name.end());
}

void CentralHeader(std::vector<uint8_t> &out, const OutEntry &e) {
  put32(out, 0x02014B50);
  put16(out, 20);  // made by
  put16(out, 20);  // needed
  put16(out, 0);   // flags
  put16(out, 0);   // stored
  put16(out, 0);   // time
  put16(out, 0);   // date
  put32(out, e.crc32);
  put32(out, e.size);
  put32(out, e.size);
  put16(out, uint16_t(e.name.size()));
  put16(out, 0);  // extra
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, e.offset);
  out.insert(out.end(), e.name.begin(), e.name.end());
}

}  // namespace

bool package_path_less(const fs::path &a, const fs::path &b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    // Whole elements are compared, so "a/z" comes before "a-b" although '-' sorts below '/'.
    // UTF-16 units also put U+1F600, as D83D, before U+FF01, which byte order would not.
    const std::u16string ua = Units(ia->string()), ub = Units(ib->string());
    if (ua != ub) return ua < ub;
  }
  // With all shared elements equal the shorter path comes first; equal paths give false, as
  // std::sort requires.
  return ia == a.end() && ib != b.end();
}

bool zip_store_tree(const fs::path &root, std::vector<uint8_t> *image, std::string *error) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status st = fs::status(it->path(), type_ec);  // through links
    if (type_ec || !fs::is_regular_file(st)) continue;
    files.push_back(it->path());
    // The count is checked as the walk goes, so a huge tree costs no more than this.
    if (files.size() > kZipMaxEntries) return Fail(error, "package has too many files");
  }
  if (ec) return Fail(error, "cannot walk the package: " + ec.message());
  std::sort(files.begin(), files.end(), package_path_less);
  if (files.empty()) return Fail(error, "package directory is empty");

  // Resolved like each target below; a root reached through a link would otherwise make its own
  // files look outside.
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return Fail(error, "cannot walk the package: " + ec.message());
  std::vector<OutEntry> out;
  out.reserve(files.size());
  std::vector<uint8_t> data;
  for (const fs::path &file : files) {
    // A link must point inside the package; the entry keeps the link's own
    // name, so two links to one file never make two entries of one name.
    const fs::path target = fs::weakly_canonical(file, ec);
    if (ec) return Fail(error, "cannot relativize " + file.string());
    const fs::path resolved = target.lexically_relative(real_root);
    if (resolved.empty()) return Fail(error, "cannot relativize " + file.string());
    // With root /m/p a target /m/x gives "../x", so a leading ".." means the file lies outside.
    if (*resolved.begin() == "..")
      return Fail(error, "unsafe path in package: " + printable_excerpt(resolved.generic_string(), 512));
    const fs::path rel = file.lexically_relative(root);
    if (rel.empty()) return Fail(error, "cannot relativize " + file.string());
    std::string name = rel.generic_string();
    std::replace(name.begin(), name.end(), '\\', '/');
    std::u16string units;
    // The units are not used; converting is the test that the name is UTF-8.
    if (!safe_archive_name(name) || !Utf16(name, &units))
      return Fail(error, "unsafe path in package: " + printable_excerpt(name, 512));
    // Headers count toward the limit too and may take the image past it; min then makes the room 0
    // instead of letting the unsigned subtraction wrap.
    const uint64_t room = kPackageSizeLimit - std::min<uint64_t>(image->size(), kPackageSizeLimit);
    switch (read_regular_file(file, room, &data)) {
      case FileReadResult::kOk:
        break;
      case FileReadResult::kTooLarge:
        return Fail(error, "package exceeds the archive size limit");
      case FileReadResult::kCannotOpen:
        return Fail(error, "cannot open " + file.string());
      case FileReadResult::kCannotRead:
        return Fail(error, "cannot read " + file.string());
    }
    OutEntry e;
    e.name = std::move(name);
    e.crc32 = crc32_compute(data.data(), data.size());
    e.size = uint32_t(data.size());
    // Taken before LocalHeader appends anything, since the directory must point at the header's
    // first byte.
    e.offset = uint32_t(image->size());
    LocalHeader(*image, e);
    image->insert(image->end(), data.begin(), data.end());
    out.push_back(std::move(e));
  }
  const uint32_t dir_offset = uint32_t(image->size());
  for (const OutEntry &e : out) CentralHeader(*image, e);
  const uint32_t dir_size = uint32_t(image->size() - dir_offset);
  put32(*image, 0x06054B50);
  put16(*image, 0);  // this disk
  put16(*image, 0);  // directory's disk
  // The count goes in twice, as entries on this disk and entries in total, which are the same for
  // a single archive.
  put16(*image, uint16_t(out.size()));
  put16(*image, uint16_t(out.size()));
  put32(*image, dir_size);
  put32(*image, dir_offset);
  put16(*image, 0);  // comment
  return true;
}

std::string sha256_hex(const uint8_t *data, size_t size) {
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  // Room for 64 hex digits and the terminator.
  char text[65];
  hash_to_hex(digest, sizeof digest, text);
  return text;
}

bool package_digest(const std::string &package_id, const std::string &version, std::string *digest) {
  Runtime &rt = state();
  const std::string key = package_id + "@" + version;
  auto cached = rt.digest_cache.find(key);
  if (cached != rt.digest_cache.end()) {
    *digest = cached->second;
    return !digest->empty();
  }
  // Entered before the work, so each failure below stays remembered as an empty entry and later
  // calls answer false without packing again.
  rt.digest_cache[key] = std::string();
  auto installed = rt.packages.find(package_id);
  if (installed == rt.packages.end()) return false;
  auto v = installed->second.find(version);
  if (v == installed->second.end() || v->second.root.empty()) return false;
  std::vector<uint8_t> image;
  if (!zip_store_tree(v->second.root, &image, nullptr)) return false;
  const std::string hex = sha256_hex(image.data(), image.size());
  rt.digest_cache[key] = hex;
  *digest = hex;
  return true;
}

}  // namespace Quillon
