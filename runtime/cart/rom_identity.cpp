/*
 * Recognizes a ROM by hashing its image without the copier header, words the verdict for the
 * player, and settles which ROM file a program starts with. Path-based checks read the file
 * bounded by kRomIdentityMaxFile and then work on the bytes in memory. The resolve entry points
 * differ only in the validator they hand to Resolve, which tries the command line, then the path
 * remembered in rom.cfg, then the file picker. Dialogs and the picker go through callbacks in one
 * shared record, so they must be installed before a resolve call that should be able to ask the
 * player.
 */
#include "runtime/cart/rom_identity.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

#include "host/base/paths.h"
#include "runtime/cart/cart.h"
#include "runtime/base/hashes.h"
#include "runtime/base/text_utils.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/regular_file.h"

namespace {

// Zeroed until snes_rom_ui_install runs. With null callbacks WarningBox does nothing and
// quillon_pick_rom_file returns false, so Resolve gives up once the command line and rom.cfg yield
// no ROM.
SnesRomUi s_ui{};

// Indexed by the header's region byte, so the order is fixed: code 2 gives "Europe". The bound of
// 18 in snes_rom_region_name must change together with this table.
const char *const kRegions[18] = {"Japan",  "North America", "Europe",    "Sweden",      "Finland",
                                  "Denmark", "France",        "Netherlands", "Spain",     "Germany",
                                  "Italy",   "China",         "Indonesia", "South Korea", "International",
                                  "Canada",  "Brazil",        "Australia"};

// Formats at the end of the text already in buf, cutting to fit.
void Appendf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The buffer must already hold zero-terminated text, because strlen finds the place to write.
// Callers clear the first byte before the first append.
void Appendf(char *buf, size_t size, const char *fmt, ...) {
  if (!buf || size == 0) return;
  size_t used = std::strlen(buf);
  // Stops when only the terminator's byte is left: with size 8 and 7 characters used, 7 + 1 >= 8
  // and nothing is added. It also keeps size - used from reaching zero.
  if (used + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf + used, size - used, fmt, ap);
  va_end(ap);
}

bool Empty(const char *s) { return !s || !*s; }

// A console-only program has no callback here, so callers also print the text to standard error.
void WarningBox(const char *title, const char *text) {
  if (s_ui.warning_box) s_ui.warning_box(s_ui.context, title, text);
}

// A regular file that opens for reading.
bool Readable(const char *path) {
  // The type is tested before the open, so folders, devices and pipes are turned down without
  // being opened. stat follows symbolic links, so a link to a regular file passes.
  struct stat st;
  if (Empty(path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE *f = OpenRegularFile(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Nine bytes hold eight digits and the terminator. The upper case does not matter for matching,
// since revisions are compared without regard to case.
void ToHexUpper32(uint32_t v, char out[9]) { std::snprintf(out, 9, "%08X", v); }

// Accepts exactly 2 * n hex digits in either case, with no prefix or spaces. After a bad digit,
// out may already be partly written, so use it only when the result is true.
bool HexToBytes(const char *hex, uint8_t *out, size_t n) {
  if (!hex || std::strlen(hex) != 2 * n) return false;
  for (size_t i = 0; i < 2 * n; i++) {
    char c = hex[i];
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    // The first digit of a pair assigns the whole byte and the second is or-ed in, so out needs no
    // clearing: "3F" gives 0x30, then 0x3F.
    if (i % 2 == 0) out[i / 2] = uint8_t(v << 4);
    else out[i / 2] |= uint8_t(v);
  }
  return true;
}

// The image for the verify and match routines: the whole file (bounded),
// without its copier header. Null with a line on standard error on failure.
struct LoadedImage {
  // Owned by this record and released with free. Pass the record by reference, because a copy
  // would free the same buffer a second time.
  uint8_t *data = nullptr;
  size_t size = 0;
  uint32_t skip = 0;
  ~LoadedImage() { std::free(data); }
  const uint8_t *image() const { return data + skip; }
  size_t image_size() const { return size - skip; }
};
// On failure data stays null, so image() must not be used. `quiet` drops the error lines for
// callers that probe many files, such as the folder search.
bool LoadImage(const char *path, LoadedImage *img, bool quiet = false) {
  ReadFileStatus st;
  img->data = ReadFileBounded(path, kRomIdentityMaxFile, &img->size, &st);
  if (!img->data) {
    if (!quiet) {
      if (st == ReadFileStatus::kTooLarge)
        std::fprintf(stderr, "[Launcher] '%s' is too large to be a ROM\n", path ? path : "");
      else
        std::fprintf(stderr, "[Launcher] Cannot open '%s'\n", path ? path : "");
    }
    return false;
  }
  // Leaving out the copier header makes a dump hash the same with or without it: a 524,800-byte
  // file with a 512-byte header is hashed as its 524,288 image bytes.
  img->skip = cart_copier_header_size(img->data, img->size);
  return true;
}

void Sha256Of(const LoadedImage &img, uint8_t out[32]) { sha256_compute(img.image(), img.image_size(), out); }

// Header description in the long or short style; false without a header.
bool DescribeHeader(const uint8_t *image, size_t size, bool long_style, char *out, size_t out_size) {
  // Expects an image whose copier header is already skipped. Scores four possible header places,
  // takes the best, and appends its title, version, region and checksum state to out. Clearing out
  // first matters because Appendf continues after existing text.
  if (out && out_size) out[0] = 0;
  if (!image || !out || out_size == 0) return false;
  struct Place { size_t base, needs; bool lorom; };
  // `needs` is the smallest image that holds the whole 64-byte header block at that place, for
  // example 0x7FC0 + 0x40 = 0x8000. It keeps the reads below, up to h[0x3D], inside the image.
  static const Place kPlaces[4] = {
      {0x7FC0, 0x8000, true}, {0xFFC0, 0x10000, false}, {0x40FFC0, 0x410000, false}, {0x407FC0, 0x408000, true}};
  int best = -1, best_score = -1;
  for (int i = 0; i < 4; i++) {
    if (size < kPlaces[i].needs) continue;
    const uint8_t *h = image + kPlaces[i].base;
    int score = 0;
    uint16_t complement = uint16_t(h[0x1C] | h[0x1D] << 8), checksum = uint16_t(h[0x1E] | h[0x1F] << 8);
    // The two stored words are bitwise complements in an intact header, for example 0x1234 and
    // 0xEDCB. This is the heaviest clue, worth 4 of the 9 possible points.
    if ((checksum ^ complement) == 0xFFFF) score += 4;
    uint8_t map = h[0x15];
    bool in_range = map >= 0x20 && map <= 0x3F;
    // The map byte must suit the place it was read from. LoROM places take low digits 0, 2 and 3;
    // the HiROM test leaves only 1 and 5, so 0x31 scores at 0xFFC0 but not at 0x7FC0.
    if (kPlaces[i].lorom ? (in_range && ((map & 15) == 0 || (map & 15) == 2 || (map & 15) == 3))
                         : (in_range && (map & 1) && !(map & 2) && !(map & 8)))
      score += 2;
    int printable = 0;
    for (int k = 0; k < 21; k++)
      if ((h[k] >= 0x20 && h[k] <= 0x7E) || (h[k] >= 0xA0 && h[k] <= 0xDF)) printable++;
    // Up to two odd bytes among the 21 are tolerated. The range 0xA0 to 0xDF is counted so that
    // titles in single-byte katakana score as well.
    if (printable >= 19) score += 2;
    // This is the high byte of the reset vector. Bit 7 set means an address of 0x8000 or above,
    // the half of bank 0 where cartridge ROM appears.
    if (h[0x3D] & 0x80) score += 1;
    // Strictly greater, so on a tie the earlier place in kPlaces stays chosen.
    if (score > best_score) {
      best_score = score;
      best = i;
    }
  }
  // Without the complement pair the other clues add up to 5 at most, so a header is accepted only
  // with the pair plus a fitting map byte or a readable title (4 + 2 = 6).
  if (best < 0 || best_score < 6) return false;
  const uint8_t *h = image + kPlaces[best].base;
  char title[22];
  // A quote becomes a space because the title is printed between quotes. Bytes outside ASCII also
  // become spaces, so a katakana title can come out shortened or empty.
  for (int k = 0; k < 21; k++) title[k] = (h[k] < 0x20 || h[k] > 0x7E || h[k] == '"') ? ' ' : char(h[k]);
  int len = 21;
  while (len > 0 && title[len - 1] == ' ') len--;
  title[len] = 0;
  unsigned version = h[0x1B];
  const char *region = snes_rom_region_name(h[0x19]);
  uint16_t complement = uint16_t(h[0x1C] | h[0x1D] << 8), checksum = uint16_t(h[0x1E] | h[0x1F] << 8);
  // The sum covers the largest power of two not above the size, plus the
  // remainder repeated to fill a second block of that size.
  size_t base = 1;
  while (base * 2 <= size) base *= 2;
  // Only the low 16 bits are compared later, so overflow of the 32-bit sum does no harm. A 3 MiB
  // image has base = 2 MiB and rest = 1 MiB, and the last 1 MiB is added twice.
  uint32_t sum = 0;
  for (size_t i = 0; i < base; i++) sum += image[i];
  // An image that is exactly a power of two has no remainder; entering the block then would divide
  // by zero in i % rest.
  if (size > base) {
    size_t rest = size - base;
    for (size_t i = 0; i < base; i++) sum += image[base + i % rest];
  }
  bool valid = (checksum ^ complement) == 0xFFFF && uint16_t(sum) == checksum;
  if (long_style) {
    Appendf(out, out_size, "Its header reads \"%s\" v1.%u", title, version);
    // An unknown region code gives null and is left out, while the rest of the description stays.
    if (region) Appendf(out, out_size, " (%s)", region);
    Appendf(out, out_size, "%s",
            valid ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.");
  } else {
    // A fragment without capital or full stop, because the short message sets it in parentheses
    // inside its own sentence.
    Appendf(out, out_size, "header \"%s\" v1.%u", title, version);
    if (region) Appendf(out, out_size, ", %s", region);
    if (!valid) Appendf(out, out_size, ", checksum mismatch");
  }
  return true;
}

void ClearReport(SnesRomIdentityReport *r) {
  if (!r) return;
  *r = SnesRomIdentityReport{};
  // Zero would name the first revision in the table, so "no match" needs its own value after the
  // record is zeroed.
  r->revision_index = -1;
}

// Appends to msg, so the caller must have cleared it. The long style is a full instruction for a
// dialog, the short one a single line.
void ArchiveMessage(const char *kind, bool long_style, char *msg, size_t size) {
  if (long_style)
    Appendf(msg, size, "This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside.", kind);
  else
    Appendf(msg, size, "This is a %s archive: extract the ROM from it first.", kind);
}

}  // namespace

// Looks only at leading signature bytes, each test guarded by its length, so a short or partly
// read head is fine. The result is a string literal or null, so a report may keep the pointer
// after the file data is freed.
extern "C" const char *snes_rom_archive_kind(const uint8_t *d, size_t n) {
  if (!d) return nullptr;
  // ZIP data can start with an ordinary entry, with the end record of an empty archive, or with
  // the marker of a split one, hence three endings after "PK".
  if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (n >= 6 && std::memcmp(d, k7z, 6) == 0) return "7-Zip";
  static const uint8_t kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (n >= 6 && std::memcmp(d, kRar, 6) == 0) return "RAR";
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

// The record is copied, so the caller's may go away, but whatever its context points to must live
// as long as the callbacks can be called. Null removes the callbacks.
extern "C" void snes_rom_ui_install(const SnesRomUi *ui) { s_ui = ui ? *ui : SnesRomUi{}; }

// Kinds not listed share the title of kRomUnreadable, so the result is never null.
extern "C" const char *snes_rom_verdict_title(int32_t kind) {
  switch (kind) {
    case kRomVerified: return "ROM verified";
    case kRomWrong: return "Wrong ROM";
    case kRomNotRecognized: return "ROM not recognized";
    case kRomArchive: return "Archive, not a ROM";
    default: return "ROM unreadable";
  }
}

extern "C" const char *snes_rom_region_name(unsigned code) { return code < 18 ? kRegions[code] : nullptr; }

// Each hash the revision declares has to agree, and one that is declared but not given counts as a
// mismatch. A revision with only a CRC32 matches on that alone; one with SHA-256 and CRC32 needs
// both.
extern "C" bool snes_rom_revision_matches(const SnesRomRevision *rev, const char *sha256_hex, const char *sha1_hex,
                                          const char *crc32_hex) {
  if (!rev) return false;
  const char *declared[3] = {rev->sha256_hex, rev->sha1_hex, rev->crc32_hex};
  const char *given[3] = {sha256_hex, sha1_hex, crc32_hex};
  bool any = false;
  for (int i = 0; i < 3; i++) {
    if (Empty(declared[i])) continue;
    any = true;
    if (!given[i] || !StringEqualsNoCase(declared[i], given[i])) return false;
  }
  // A revision that declares no hash at all must not match, or an empty table row would claim
  // whatever file is checked.
  return any;
}

// Returns the first row with this SHA-256, skipping rows without one, or -1. Unlike
// snes_rom_revision_matches it ignores the other hashes.
extern "C" int snes_rom_revision_find_sha256(const SnesRomRevision *revs, int count, const char *sha256_hex) {
  if (!revs || count <= 0 || Empty(sha256_hex)) return -1;
  for (int i = 0; i < count; i++)
    if (!Empty(revs[i].sha256_hex) && StringEqualsNoCase(revs[i].sha256_hex, sha256_hex)) return i;
  return -1;
}

extern "C" bool snes_rom_describe_header(const uint8_t *image, size_t size, char *out, size_t out_size) {
  // With a null image skip stays 0, and DescribeHeader then clears out and returns false.
  uint32_t skip = image ? cart_copier_header_size(image, size) : 0;
  return DescribeHeader(image ? image + skip : nullptr, size - skip, true, out, out_size);
}

// Hashes the image, looks for a matching revision, then decides in order: verified, archive, wrong
// ROM, not recognized. The report and the message are both optional. An archive is considered only
// when no revision matched.
extern "C" int32_t snes_rom_identity_check_image(const uint8_t *image, size_t size, const SnesRomRevision *revs,
                                                 int count, const char *expected, const char *game_name,
                                                 const char *hint, SnesRomIdentityReport *report, char *msg,
                                                 size_t msg_size) {
  SnesRomIdentityReport local;
  // A local record stands in for a missing report, so the hashes and the revision index always
  // have a place to be stored.
  SnesRomIdentityReport *r = report ? report : &local;
  ClearReport(r);
  // A buffer of size 0 is treated like a null one, so the later code has to test msg only.
  if (msg && msg_size) msg[0] = 0;
  else msg = nullptr;
  // The game name also selects the style: with one the message is full sentences, without one a
  // single short line.
  const bool long_style = game_name != nullptr;
  auto verdict = [&](int32_t k) {
    r->kind = k;
    return k;
  };
  if (!image || size == 0) {
    if (msg) Appendf(msg, msg_size, "%s", long_style ? "This file is empty." : "Cannot read this file (it is empty).");
    return verdict(kRomUnreadable);
  }
  const uint32_t skip = cart_copier_header_size(image, size);
  const uint8_t *body = image + skip;
  const size_t body_size = size - skip;
  uint8_t d256[32], d1[20];
  sha256_compute(body, body_size, d256);
  snes_sha1_compute(body, body_size, d1);
  hash_to_hex(d256, 32, r->sha256_hex);
  hash_to_hex(d1, 20, r->sha1_hex);
  ToHexUpper32(crc32_compute(body, body_size), r->crc32_hex);

  const bool has_expected = !Empty(expected);
  for (int i = 0; revs && i < count; i++) {
    if (!snes_rom_revision_matches(&revs[i], r->sha256_hex, r->sha1_hex, r->crc32_hex)) continue;
    // The first match is kept unless a later one carries the expected SHA-256. If row 2 matches by
    // CRC32 alone and row 5 also declares the expected hash, the index ends at 5.
    if (r->revision_index < 0) {
      r->revision_index = i;
    } else if (has_expected && !Empty(revs[i].sha256_hex) && StringEqualsNoCase(revs[i].sha256_hex, expected)) {
      r->revision_index = i;
    }
  }
  // Without an expected hash every non-empty image is verified, and the report still carries its
  // hashes and any matching revision.
  if (!has_expected || StringEqualsNoCase(r->sha256_hex, expected)) return verdict(kRomVerified);
  const bool matched = r->revision_index >= 0;
  if (!matched) {
    // Tests the whole file rather than the body, because an archive's signature stands at the very
    // first byte.
    if (const char *kind = snes_rom_archive_kind(image, size)) {
      r->archive_kind = kind;
      if (msg) ArchiveMessage(kind, long_style, msg, msg_size);
      return verdict(kRomArchive);
    }
  }
  // The verdict is settled by now; what follows only builds text.
  if (!msg) return verdict(matched ? kRomWrong : kRomNotRecognized);

  char requirement[256] = "";
  // The wanted ROM is named from the same table when it is listed there with a name; otherwise a
  // general phrase is used next to its SHA-256.
  int want = snes_rom_revision_find_sha256(revs, count, expected);
  const char *want_name = (want >= 0 && !Empty(revs[want].name)) ? revs[want].name : "the original ROM";
  Appendf(requirement, sizeof requirement, "%s (SHA-256 %s)", want_name, expected);

  int32_t kind;
  if (!matched) {
    kind = kRomNotRecognized;
    char desc[320];
    // Uses the same style as the message: the long description is a sentence of its own in front,
    // the short one goes into parentheses.
    bool has_desc = DescribeHeader(body, body_size, long_style, desc, sizeof desc);
    if (long_style) {
      if (has_desc) Appendf(msg, msg_size, "%s ", desc);
      Appendf(msg, msg_size,
              "This file does not match any known dump (its SHA-256 is %s). It may be another revision or region, "
              "a hack, a translation or a bad dump. %s needs %s.",
              r->sha256_hex, game_name, requirement);
    } else {
      Appendf(msg, msg_size, "Not a known dump");
      if (has_desc) Appendf(msg, msg_size, " (%s)", desc);
      Appendf(msg, msg_size, ". Select %s.", requirement);
    }
  } else {
    kind = kRomWrong;
    const SnesRomRevision &got = revs[r->revision_index];
    const char *name = Empty(got.name) ? "a different ROM" : got.name;
    if (long_style) {
      Appendf(msg, msg_size, "This is %s. %s needs %s.", name, game_name, requirement);
      if (!Empty(got.note)) Appendf(msg, msg_size, " %s", got.note);
    } else {
      Appendf(msg, msg_size, "Wrong ROM: this is %s. Select %s.", name, requirement);
    }
  }
  // The hint ends only the long messages for a wrong or unrecognized ROM; the unreadable and
  // archive verdicts have already returned.
  if (long_style && !Empty(hint)) Appendf(msg, msg_size, " %s", hint);
  return verdict(kind);
}

// The file version of snes_rom_identity_check_image. It settles the cases where no bytes are
// available and leaves the rest to that function, so both give the same verdicts and wording.
extern "C" int32_t snes_rom_identity_check_file(const char *path, const SnesRomRevision *revs, int count,
                                                const char *expected, const char *game_name, const char *hint,
                                                SnesRomIdentityReport *report, char *msg, size_t msg_size) {
  if (msg && msg_size) msg[0] = 0;
  else msg = nullptr;
  // With nothing to compare against, the file is not even opened, so the report holds no hashes
  // and a missing file passes here too.
  if (Empty(expected)) {
    ClearReport(report);
    return kRomVerified;
  }
  const bool long_style = game_name != nullptr;
  ReadFileStatus st;
  size_t size = 0;
  uint8_t *data = ReadFileBounded(path, kRomIdentityMaxFile, &size, &st);
  // An empty file goes in as a null image, so its message and verdict come from one place.
  if (st == ReadFileStatus::kEmpty) return snes_rom_identity_check_image(nullptr, 0, revs, count, expected,
                                                                         game_name, hint, report, msg, msg_size);
  if (st == ReadFileStatus::kTooLarge) {
    // Far larger than any cartridge: name an archive when it is one, else
    // refuse to read it at all.
    ClearReport(report);
    // Eight bytes cover the longest signature, which is six. `got` passes on how many were really
    // read.
    uint8_t head[8] = {};
    size_t got = 0;
    if (FILE *f = OpenRegularFile(path)) {
      got = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
    }
    if (const char *kind = snes_rom_archive_kind(head, got)) {
      if (report) {
        report->kind = kRomArchive;
        report->archive_kind = kind;
      }
      if (msg) ArchiveMessage(kind, long_style, msg, msg_size);
      return kRomArchive;
    }
    if (report) report->kind = kRomUnreadable;
    if (msg)
      Appendf(msg, msg_size, "%s",
              long_style ? "This file is far too large to be a ROM (more than 16 MiB)." : "Cannot read this file (too large for a ROM).");
    return kRomUnreadable;
  }
  if (!data) {
    ClearReport(report);
    if (report) report->kind = kRomUnreadable;
    if (msg)
      Appendf(msg, msg_size, "%s",
              long_style ? "This file could not be read. It may have been moved or deleted." : "Cannot read this file.");
    return kRomUnreadable;
  }
  int32_t k = snes_rom_identity_check_image(data, size, revs, count, expected, game_name, hint, report, msg, msg_size);
  // The data can go now: the report holds its hashes as text, and its archive kind points to a
  // literal.
  std::free(data);
  return k;
}

// A crc of 0 means no check is wanted and returns true without opening the file. A mismatch is
// printed and shown in a dialog; a file that cannot be loaded is only printed.
extern "C" bool quillon_rom_verify_crc32(const char *path, uint32_t crc) {
  if (crc == 0) return true;
  LoadedImage img;
  if (!LoadImage(path, &img)) return false;
  uint32_t got = crc32_compute(img.image(), img.image_size());
  if (got == crc) return true;
  char text[256];
  std::snprintf(text, sizeof text,
                "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.", crc, got);
  std::fprintf(stderr, "[Launcher] %s\n", text);
  WarningBox("Wrong ROM", text);
  return false;
}

// A null hash means no check is wanted and gives true, the opposite of quillon_rom_sha256_equals,
// where null gives false.
extern "C" bool quillon_rom_verify_sha256(const char *path, const uint8_t *sha256) {
  if (!sha256) return true;
  LoadedImage img;
  if (!LoadImage(path, &img)) return false;
  uint8_t got[32];
  Sha256Of(img, got);
  if (std::memcmp(got, sha256, 32) == 0) return true;
  char want_hex[65], got_hex[65], text[400];
  hash_to_hex(sha256, 32, want_hex);
  hash_to_hex(got, 32, got_hex);
  std::snprintf(text, sizeof text,
                "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.", want_hex,
                got_hex);
  std::fprintf(stderr, "[Launcher] %s\n", text);
  WarningBox("Wrong ROM", text);
  return false;
}

// Returns the index of the first equal row. -1 stands for both an unreadable file and an unknown
// hash; only the line on standard error tells them apart.
extern "C" int quillon_rom_match_sha256(const char *path, const uint8_t (*table)[32], int count) {
  LoadedImage img;
  if (!LoadImage(path, &img)) return -1;
  uint8_t got[32];
  Sha256Of(img, got);
  for (int i = 0; table && i < count; i++)
    if (std::memcmp(table[i], got, 32) == 0) return i;
  char hex[65];
  hash_to_hex(got, 32, hex);
  std::fprintf(stderr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", hex);
  return -1;
}

extern "C" bool quillon_rom_sha256_equals(const char *path, const uint8_t *sha256) {
  // Testing Readable first, and loading quietly after it, lets the folder search call this on
  // whatever it finds without printing an error for each.
  if (!sha256 || !Readable(path)) return false;
  LoadedImage img;
  if (!LoadImage(path, &img, /*quiet=*/true)) return false;
  uint8_t got[32];
  Sha256Of(img, got);
  return std::memcmp(got, sha256, 32) == 0;
}

// Goes through the search folders in order and stops at the first file whose image has this hash.
// Each candidate is read and hashed in full, so the extension filter in front saves most of the
// work. out stays empty unless a match is found.
extern "C" bool quillon_rom_locate_sha256(const uint8_t *sha256, char *out, size_t out_size) {
  if (out && out_size) out[0] = 0;
  if (!sha256 || !out || out_size == 0) return false;
  char dirs[8][kQuillonPathMax];
  int n = quillon_rom_search_dirs(dirs, 8);
  for (int i = 0; i < n; i++) {
    DIR *d = opendir(dirs[i]);
    if (!d) continue;
    bool found = false;
    while (dirent *e = readdir(d)) {
      size_t len = std::strlen(e->d_name);
      // A four-character extension needs at least one character before it, so "a.sfc" with 5 is
      // the shortest name considered.
      if (len < 5) continue;
      const char *ext = e->d_name + len - 4;
      if (!StringEqualsNoCase(ext, ".sfc") && !StringEqualsNoCase(ext, ".smc") && !StringEqualsNoCase(ext, ".swc") &&
          !StringEqualsNoCase(ext, ".fig"))
        continue;
      std::string p = std::string(dirs[i]) + "/" + e->d_name;
      if (p.size() > 1199) continue;
      // A path that does not fit with its terminator is passed over rather than cut, since a cut
      // path would name another file: 10 characters need out_size 11. The search then goes on, as
      // another copy may have a shorter path.
      if (!quillon_rom_sha256_equals(p.c_str(), sha256) || p.size() >= out_size) continue;  // folders fail too
      std::memcpy(out, p.c_str(), p.size() + 1);
      found = true;
      break;
    }
    // The loop leaves by break instead of returning, so the folder is closed on a match too.
    closedir(d);
    if (found) return true;
  }
  return false;
}

extern "C" bool quillon_rom_locate_sha256_hex(const char *hex, char *out, size_t out_size) {
  // Cleared before the digits are parsed, so a malformed hash also leaves an empty path.
  if (out && out_size) out[0] = 0;
  uint8_t d[32];
  if (!HexToBytes(hex, d, 32)) return false;
  return quillon_rom_locate_sha256(d, out, out_size);
}

namespace {
// When no path beside the executable can be formed, the bare name is used, which means the current
// directory.
std::string CachePath() {
  char p[kQuillonPathMax];
  return quillon_exe_dir_path("rom.cfg", p, sizeof p) ? std::string(p) : std::string("rom.cfg");
}

// A remembered path is text: a line with control bytes (a damaged or foreign
// rom.cfg) names no file and is never echoed.
bool PlausiblePathLine(const char *line) {
  // Read as unsigned char, because bytes from 0x80 up would be negative where char is signed and
  // would fail the range tests.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(line); *p;) {
    if (*p < 0x20 || *p == 0x7F) return false;
    // UTF-8: a lead byte and its continuation bytes.
    const int follow = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
    // A continuation byte with no lead gives -1, and 0xC0 and 0xC1 could only start overlong forms
    // of ASCII characters, so all of these mark the line as damaged.
    if (follow < 0 || (*p & 0xFE) == 0xC0) return false;
    ++p;
    // The terminator is not a continuation byte, so a sequence cut off at the end of the line
    // returns false here before anything past it is read. 0xC3 0xA9 passes: one follower, and 0xA9
    // & 0xC0 is 0x80.
    for (int i = 0; i < follow; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}
}  // namespace

// Only the first line of rom.cfg counts. False means there is nothing usable to remember, with out
// left empty; whether the file still exists is for the caller to check.
extern "C" bool quillon_rom_cache_read(char *out, size_t out_size) {
  if (!out || out_size == 0) return false;
  out[0] = 0;
  FILE *f = OpenRegularFile(CachePath().c_str());
  if (!f) return false;
  char line[4096];
  bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return false;
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  if (n == 0) return false;
  if (!PlausiblePathLine(line)) {
    std::fprintf(stderr, "[Launcher] %s does not hold a file path (damaged?); it is ignored.\n", CachePath().c_str());
    return false;
  }
  char resolved[kQuillonPathMax];
  // Undoes the portable form that quillon_rom_cache_write may have stored; a line that cannot be
  // resolved is used as it stands.
  const char *use = quillon_resolve_stored_path(line, resolved, sizeof resolved) ? resolved : line;
  std::snprintf(out, out_size, "%s", use);
  return out[0] != 0;
}

extern "C" bool quillon_rom_cache_write(const char *path) {
  if (Empty(path)) return false;
  char stored[kQuillonPathMax];
  // Stores the portable form when there is one, else the path as given. quillon_rom_cache_read
  // must keep understanding both.
  const char *text = quillon_portable_path(path, stored, sizeof stored) ? stored : path;
  // Through a temporary file renamed into place: never torn, and never an
  // open that waits on a FIFO of that name.
  const std::string line = std::string(text) + "\n";
  return ReplaceFileContents(CachePath().c_str(), line.data(), line.size());
}

// Removes rom.cfg only if it names this very file, so a failure with one ROM does not wipe the
// memory of another.
extern "C" void quillon_rom_cache_forget(const char *path) {
  char remembered[kQuillonPathMax];
  if (Empty(path) || !quillon_rom_cache_read(remembered, sizeof remembered)) return;
  char a[kQuillonPathMax], b[kQuillonPathMax];
  // Both sides are made absolute before comparing, so a relative and a full spelling of one path
  // count as equal.
  const char *x = quillon_abspath(path, a, sizeof a) ? a : path;
  const char *y = quillon_abspath(remembered, b, sizeof b) ? b : remembered;
  if (std::strcmp(x, y) == 0 && std::remove(CachePath().c_str()) == 0)
    std::fprintf(stderr, "[Launcher] rom.cfg no longer remembers '%s'.\n", path);
}

extern "C" bool quillon_rom_check_file(const char *path, bool strict, char *why, size_t why_size) {
  char scratch[8];
  if (!why || why_size == 0) {
    why = scratch;
    why_size = sizeof scratch;
  }
  why[0] = 0;
  if (Empty(path)) {
    std::snprintf(why, why_size, "No ROM file was named.");
    return false;
  }
  // Type checks come before the open, because opening a named pipe for reading would wait for a
  // writer.
  struct stat st;
  if (stat(path, &st) != 0) {
    std::snprintf(why, why_size, "'%s' cannot be opened: %s.", path, std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    std::snprintf(why, why_size, "'%s' is a folder, not a ROM file.", path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    std::snprintf(why, why_size, "'%s' is not a regular file.", path);
    return false;
  }
  // Opened once just for the system's reason, such as missing permission: the read status below
  // distinguishes only empty, too large and everything else.
  if (FILE *f = std::fopen(path, "rb")) {
    std::fclose(f);
  } else {
    std::snprintf(why, why_size, "'%s' cannot be opened: %s.", path, std::strerror(errno));
    return false;
  }
  size_t size = 0;
  ReadFileStatus status;
  uint8_t *data = ReadFileBounded(path, kRomIdentityMaxFile, &size, &status);
  if (!data) {
    std::snprintf(why, why_size, "'%s' %s.", path,
                  status == ReadFileStatus::kEmpty      ? "is empty"
                  : status == ReadFileStatus::kTooLarge ? "is larger than any cartridge image (more than 16 MiB)"
                                                        : "could not be read");
    return false;
  }
  char reason[256];
  // Both checks judge the bytes as the cartridge loader would; the strict one also asks for a
  // plausible header and a dump that is not cut short.
  const bool ok = strict ? cart_image_check(data, size, reason, sizeof reason)
                         : cart_image_loads(data, size, reason, sizeof reason);
  std::free(data);
  if (!ok) std::snprintf(why, why_size, "'%s' cannot be played. %s", path, reason);
  return ok;
}

extern "C" bool quillon_pick_rom_file(char *out, size_t out_size) {
  if (!out || out_size == 0) return false;
  out[0] = 0;
  if (!s_ui.pick_file) return false;
  if (!s_ui.pick_file(s_ui.context, "Select SNES ROM", out, out_size)) {
    // A picker that was cancelled may have left text in the buffer, and callers take a non-empty
    // out as a path.
    out[0] = 0;
    return false;
  }
  return out[0] != 0;
}

extern "C" bool quillon_rom_is_readable(const char *path) { return Readable(path); }

namespace {

// Decides how strict a validator is: a mismatch on a kCommandLine path is only warned about, while
// a kPicked one can be refused. The path remembered in rom.cfg is passed as kPicked too.
enum class Choice { kCommandLine, kPicked };

// Validates a candidate; true to accept it.
struct Validator {
  virtual ~Validator() = default;
  // Refusing a command-line path ends Resolve with 0; refusing a picked one opens the picker
  // again. The validator must tell the user why, as Resolve adds nothing.
  virtual bool Accept(const char *path, Choice how) = 0;
};

struct CrcValidator : Validator {
  uint32_t crc;
  explicit CrcValidator(uint32_t c) : crc(c) {}
  bool Accept(const char *path, Choice how) override {
    if (quillon_rom_verify_crc32(path, crc)) return true;
    if (how == Choice::kPicked) return false;
    std::fprintf(stderr, "[Launcher] Warning: CRC mismatch for '%s' - continuing anyway\n", path);
    return true;
  }
};

struct IdentityValidator : Validator {
  const SnesRomIdentity *id;
  explicit IdentityValidator(const SnesRomIdentity *i) : id(i) {}
  bool Accept(const char *path, Choice how) override {
    // Without an identity there is nothing to compare, and the file only has to pass Resolve's own
    // playable check.
    if (!id) return true;
    char msg[1536];
    SnesRomIdentityReport rep;
    // Never null, which makes the check below use its long, full-sentence style.
    const char *game = id->game_name ? id->game_name : "This game";
    int32_t k = snes_rom_identity_check_file(path, id->revisions, id->revision_count, id->expected_sha256_hex, game,
                                             id->hint, &rep, msg, sizeof msg);
    if (k == kRomVerified) return true;
    std::fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", snes_rom_verdict_title(k), path, msg);
    if (how == Choice::kCommandLine) {
      std::fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
      return true;
    }
    // A stale "rom.cfg" leads straight to the picker.
    if (k == kRomUnreadable && !Readable(path)) return false;
    // Sized above msg so that a message of full length still keeps the closing request.
    char text[1600];
    std::snprintf(text, sizeof text, "%s\n\nPlease select the correct ROM file.", msg);
    WarningBox(snes_rom_verdict_title(k), text);
    return false;
  }
};

// Warns about an unknown hash but does not refuse it; only a picked file that cannot be read is
// turned down.
struct MultiValidator : Validator {
  const uint8_t (*table)[32];
  int count;
  MultiValidator(const uint8_t (*t)[32], int n) : table(t), count(n) {}
  bool Accept(const char *path, Choice how) override {
    if (how == Choice::kPicked && !Readable(path)) {
      std::fprintf(stderr, "[Launcher] '%s' is not readable - pick again.\n", path);
      return false;
    }
    // Without a table the test stops early and the file is not read for hashing.
    if (table && count > 0 && quillon_rom_match_sha256(path, table, count) < 0)
      std::fprintf(stderr,
                   "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the game may "
                   "misbehave.\n",
                   path);
    return true;
  }
};

// Returns 1 with the chosen path in out, or 0 with out empty. The first non-empty argument without
// a leading dash is taken as the ROM, and neither later arguments nor rom.cfg are then looked at.
int Resolve(int argc, char **argv, char *out, size_t size, Validator &v) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  for (int i = 1; argv && i < argc; i++) {
    const char *a = argv[i];
    if (Empty(a) || a[0] == '-') continue;
    // An absolute path keeps its meaning when a later start, from another folder, reads it back
    // from rom.cfg.
    if (!quillon_abspath(a, out, size)) std::snprintf(out, size, "%s", a);
    if (!v.Accept(out, Choice::kCommandLine)) {
      out[0] = 0;
      return 0;
    }
    // Only a file the program can play is remembered: a mistyped path or a
    // document must not become every later start's ROM.
    char why[1400];
    if (quillon_rom_playable(out, why, sizeof why)) quillon_rom_cache_write(out);
    else std::fprintf(stderr, "[Launcher] %s It is not remembered in rom.cfg.\n", why);
    std::printf("[Launcher] ROM: %s\n", out);
    return 1;
  }
  bool have = quillon_rom_cache_read(out, size) && out[0];
  char why[1400];
  if (have && !quillon_rom_playable(out, why, sizeof why)) {
    // The remembered file is gone or cannot be played (moved, deleted, a
    // mistyped path of an older build): forget it and ask again.
    std::fprintf(stderr, "[Launcher] The ROM remembered in rom.cfg: %s Choose it again.\n", why);
    // Must run before out is cleared, since the path in it is what gets compared with rom.cfg.
    quillon_rom_cache_forget(out);
    out[0] = 0;
    have = false;
  }
  // The first pass tries the remembered path if there is one. Each refusal clears `have`, so the
  // following passes ask the picker, until a file is accepted or the picker returns false.
  for (;;) {
    if (!have && !quillon_pick_rom_file(out, size)) break;
    if (!v.Accept(out, Choice::kPicked)) {
      // refused by the validator, which said why
    } else if (!quillon_rom_playable(out, why, sizeof why)) {
      std::fprintf(stderr, "[Launcher] %s\n", why);
      WarningBox("Not a ROM", why);
    } else {
      // Written only after both the validator and the playable check have passed, so a refused
      // choice never replaces the remembered one.
      quillon_rom_cache_write(out);
      std::printf("[Launcher] ROM: %s\n", out);
      return 1;
    }
    out[0] = 0;
    have = false;
  }
  std::fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  out[0] = 0;
  return 0;
}

}  // namespace

extern "C" int quillon_launcher_resolve_rom(int argc, char **argv, char *out, size_t out_size, uint32_t crc) {
  CrcValidator v(crc);
  return Resolve(argc, argv, out, out_size, v);
}

extern "C" int quillon_launcher_resolve_rom_sha256(int argc, char **argv, char *out, size_t out_size,
                                                   const uint8_t *sha256) {
  char hex[65] = "";
  if (sha256) hash_to_hex(sha256, 32, hex);
  // With no revision table a mismatch is reported as not recognized, or as an archive, never as a
  // wrong ROM. A null sha256 leaves hex empty, which verifies every file.
  SnesRomIdentity id{hex, nullptr, 0, nullptr, nullptr};
  IdentityValidator v(&id);
  return Resolve(argc, argv, out, out_size, v);
}

extern "C" int quillon_launcher_resolve_rom_identity(int argc, char **argv, char *out, size_t out_size,
                                                     const SnesRomIdentity *identity) {
  IdentityValidator v(identity);
  return Resolve(argc, argv, out, out_size, v);
}

extern "C" int quillon_launcher_resolve_rom_sha256_multi(int argc, char **argv, char *out, size_t out_size,
                                                         const uint8_t (*table)[32], int count) {
  MultiValidator v(table, count);
  return Resolve(argc, argv, out, out_size, v);
}
