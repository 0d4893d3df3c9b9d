/*
 * An archive is handled in two steps over the same bytes: the central directory is found and
 * checked into a list of entries, then a single entry is unpacked from its local header using the
 * sizes, method and CRC recorded in that list. Offsets are computed in 64 bits and compared with
 * the archive length before the bytes behind them are read. The first failed check ends the call
 * with one message. Names go through one normalizer, whose result also serves to detect repeats.
 */
#include "mods/zip_reader.h"

#include <set>

#include "mods/file_read.h"
#include "mods/raw_inflate.h"
#include "runtime/base/hashes.h"

namespace Quillon {

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The end record is followed by a comment whose length is a 16-bit field, so the record starts at
// most 22 + 65535 = 65557 bytes before the end.
constexpr size_t kEndSearch = kEndSize + 65535;
constexpr uint8_t kHostUnix = 3;

// Neither reader checks bounds, so the caller must have done so. The low byte comes first: 34 12
// reads as 0x1234.
uint16_t Get16(std::span<const uint8_t> b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

bool Fail(std::string *error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// An entry name as it may appear in a message.
std::string Shown(const std::string &name) { return printable_excerpt(name, kZipNameMax); }

// Where the end record starts; false when there is none.
bool FindEnd(std::span<const uint8_t> b, uint64_t *at) {
  // The caller has made sure of at least kEndSize bytes; with fewer, this subtraction would wrap.
  const uint64_t last = b.size() - kEndSize;
  if (Get32(b, last) == kEndSignature) {
    *at = last;
    return true;
  }
  const uint64_t floor = b.size() > kEndSearch ? b.size() - kEndSearch : 0;
  // The comparison uses p before the decrement, so the body sees last - 1 down to floor and the
  // unsigned counter stops properly even when floor is 0.
  for (uint64_t p = last; p-- > floor;) {
    if (Get32(b, p) == kEndSignature) {
      *at = p;
      return true;
    }
  }
  return false;
}

// A link, a device, a FIFO or a socket by the Unix mode a Unix zip stores in
// the upper half of the external attributes.
bool IsSpecialUnixEntry(uint8_t host, uint32_t external) {
  if (host != kHostUnix) return false;
  // The mask keeps the file type bits of the mode. A symbolic link with mode 0120777 gives 0120000
  // and is refused; regular files, directories and entries with no recorded type pass.
  const uint32_t type = (external >> 16) & 0170000;
  return type != 0 && type != 0100000 && type != 0040000;
}

}  // namespace

std::string normalize_archive_name(std::string_view name) {
  if (name.empty() || name.size() > kZipNameMax) return {};
  if (IsSep(name[0])) return {};
  // Setting bit 0x20 folds ASCII capitals to small letters, so C: and c: are both caught as drive
  // prefixes.
  const char c = char(name[0] | 0x20);
  if (name.size() >= 2 && c >= 'a' && c <= 'z' && name[1] == ':') return {};
  // Control characters (NUL, ESC, BEL, line ends) never name a file of ours:
  // they would reach the terminal and the launcher's lists as they stand.
  for (const char ch : name)
    if ((unsigned char)ch < 0x20 || ch == 0x7f) return {};
  if (IsSep(name.back())) return {};
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSep(name[end])) end++;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      // In "a/../../b" the first ".." removes a and the second finds nothing left to remove, so
      // the name is refused.
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // After the last part this becomes size + 1, which ends the loop.
    start = end + 1;
  }
  std::string out;
  for (const std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  // A name such as "." or "a/.." leaves no parts, and its empty result reads as a refusal.
  return out;
}

bool safe_archive_name(std::string_view name) { return !normalize_archive_name(name).empty(); }

bool zip_read_directory(std::span<const uint8_t> b, std::vector<ZipEntry> *entries, std::string *error) {
  entries->clear();
  if (b.size() < kEndSize) return Fail(error, "not a ZIP archive");
  uint64_t end = 0;
  if (!FindEnd(b, &end)) return Fail(error, "ZIP end record is missing");
  const uint64_t count = Get16(b, end + 10);
  const uint64_t dir_size = Get32(b, end + 12);
  const uint64_t dir_offset = Get32(b, end + 16);
  // Both terms come from 32-bit fields held in 64 bits, so the sum cannot wrap past the size test.
  if (count > kZipMaxEntries || dir_offset + dir_size > b.size()) return Fail(error, "ZIP central directory is invalid");
  if (count == 0) return Fail(error, "archive has no root manifest.toml");
  entries->reserve(size_t(count));
  // Holds normalized paths, so "a/b" and "a/./b" count as the same entry, as do a file "a" and a
  // directory "a/".
  std::set<std::string> seen;
  uint64_t total = 0;
  uint64_t at = dir_offset;
  for (uint64_t i = 0; i < count; i++) {
    if (at + kCentralSize > b.size() || Get32(b, at) != kCentralSignature)
      return Fail(error, "ZIP entry record is invalid");
    ZipEntry e;
    const uint8_t host = b[at + 5];
    const uint16_t flags = Get16(b, at + 8);
    e.method = Get16(b, at + 10);
    e.crc32 = Get32(b, at + 16);
    e.compressed_size = Get32(b, at + 20);
    e.size = Get32(b, at + 24);
    const uint64_t name_len = Get16(b, at + 28);
    const uint64_t extra_len = Get16(b, at + 30);
    const uint64_t comment_len = Get16(b, at + 32);
    const uint32_t external = Get32(b, at + 38);
    e.local_header_offset = Get32(b, at + 42);
    if (flags & 1) return Fail(error, "encrypted ZIP entries are not supported");
    if (e.method != 0 && e.method != 8) return Fail(error, "ZIP compression method is not supported");
    // The end of the variable-length fields is checked before the name is copied, and is also
    // where the next header must start.
    const uint64_t next = at + kCentralSize + name_len + extra_len + comment_len;
    if (next > b.size()) return Fail(error, "ZIP entry name is truncated");
    e.name.assign(reinterpret_cast<const char *>(b.data() + at + kCentralSize), size_t(name_len));
    for (char &c : e.name)
      if (c == '\\') c = '/';
    // Backslashes have already been turned, so a name ending in either separator counts as a
    // directory. Its final separator is removed below because the normalizer refuses one.
    e.is_directory = !e.name.empty() && e.name.back() == '/';
    const std::string_view checked =
        e.is_directory ? std::string_view(e.name).substr(0, e.name.size() - 1) : std::string_view(e.name);
    e.normalized = normalize_archive_name(checked);
    if (e.normalized.empty()) return Fail(error, "unsafe ZIP path: " + Shown(e.name));
    if (IsSpecialUnixEntry(host, external)) return Fail(error, "ZIP entry is a link or a special file: " + Shown(e.name));
    // Two entries for one path would let the order decide what is installed.
    if (!seen.insert(e.normalized).second) return Fail(error, "ZIP entry is repeated: " + Shown(e.name));
    // The declared sizes are summed before anything is unpacked, so an oversized archive is turned
    // away without inflating it.
    total += e.size;
    if (total > kPackageSizeLimit) return Fail(error, "expanded archive exceeds the size limit");
    entries->push_back(std::move(e));
    at = next;
  }
  return true;
}

bool zip_read_entry(std::span<const uint8_t> b, const ZipEntry &e, std::vector<uint8_t> *data, std::string *error) {
  data->clear();
  const uint64_t local = e.local_header_offset;
  if (local + kLocalSize > b.size() || Get32(b, local) != kLocalSignature)
    return Fail(error, "ZIP local entry is invalid");
  // The local header has its own name and extra lengths, which may differ from the central ones.
  // With the header at 100, a name of 8 and an extra field of 4, the data starts at 100 + 30 + 8 +
  // 4 = 142.
  const uint64_t start = local + kLocalSize + Get16(b, local + 26) + Get16(b, local + 28);
  if (start + e.compressed_size > b.size()) return Fail(error, "ZIP entry payload is invalid");
  const uint8_t *payload = b.data() + start;
  if (e.method == 0) {
    if (e.compressed_size != e.size) return Fail(error, "stored ZIP entry has inconsistent size");
    data->assign(payload, payload + e.size);
  } else {
    if (!raw_inflate(payload, e.compressed_size, e.size, data))
      return Fail(error, "cannot inflate ZIP entry: " + Shown(e.name));
  }
  if (crc32_compute(data->data(), data->size()) != e.crc32) {
    // The output is emptied so that a caller is not left holding bytes that failed the check.
    data->clear();
    return Fail(error, "ZIP entry checksum failed: " + Shown(e.name));
  }
  return true;
}

void put16(std::vector<uint8_t> &out, uint16_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t value) {
  // The lowest byte goes first: 0x04034B50 is appended as 50 4B 03 04.
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace Quillon
