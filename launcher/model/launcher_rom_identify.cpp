// ROM identification: choosing the game file, hashing it without its copier
// header (the cartridge loader's rule), comparing the digests with the
// identity the host gives and with its catalog of known dumps, and the
// headline, report and requirement texts the launcher shows.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"
#include "runtime/base/hashes.h"
#include "runtime/base/text_utils.h"
#include "runtime/cart/cart.h"
#include "runtime/cart/rom_identity.h"

namespace {

// Shared by the two places that accept an SBI file, launcher_model_set_rom and
// launcher_model_set_disc_path.
constexpr const char *kSbiFirst = "Select a supported disc first, then select its matching SBI file.";

bool Empty(const char *s) { return !s || !*s; }

const char *ItemWord(const LauncherModel *m) { return Empty(m->item_word) ? "ROM" : m->item_word; }
const char *GameTitle(const LauncherModel *m) { return Empty(m->title) ? "This game" : m->title; }
bool DiscBased(const LauncherModel *m) { return m->profile && m->profile->feature_flags[kProfileFlagDiscBased]; }

// The length test comes first so that s + n - k cannot point before the start of s. "GAME.SBI"
// matches ".sbi".
bool EndsWithNoCase(const char *s, const char *suffix) {
  size_t n = std::strlen(s), k = std::strlen(suffix);
  return n >= k && StringEqualsNoCase(s + n - k, suffix);
}

// Covers only the digests the host gave directly. Accepted catalog entries are a second source,
// tested by AnyAccepted.
bool HasIdentity(const LauncherModel *m) {
  return m->rom_crc32_given || m->rom_sha256_count > 0 || m->rom_sha1_count > 0;
}

bool AnyAccepted(const LauncherModel *m) {
  for (int i = 0; i < m->rom_catalog_count; i++)
    if (m->rom_catalog[i].dump_accepted) return true;
  return false;
}

// Catalog match: every present digest equal, at least one present.
bool EntryMatches(const RomCatalogEntry &e, const LauncherModel *m) {
  struct Pair {
    const char *want, *have;
  } pairs[] = {{e.dump_sha256, m->rom_sha256_hex}, {e.dump_sha1, m->rom_sha1_hex}, {e.dump_crc32, m->rom_crc32_hex}};
  bool any = false;
  for (const Pair &p : pairs) {
    // A digest the entry leaves out is skipped and does not count as a mismatch. An entry with
    // only a SHA-1 matches on that alone, while one whose CRC32 agrees but whose SHA-256 differs
    // is rejected.
    if (Empty(p.want)) continue;
    if (!StringEqualsNoCase(p.want, p.have)) return false;
    any = true;
  }
  // Stays false for an entry without digests, which would otherwise match every file.
  return any;
}

// The message is what launcher_model_start_prepare_disc later shows, since an unreadable file
// counts as refused.
void Fail(LauncherModel *m, const char *message) {
  m->rom_verdict = kRomVerdictUnreadable;
  lm_copy(m->rom_message, message);
}

void ArchiveVerdict(LauncherModel *m, const char *kind) {
  m->rom_verdict = kRomVerdictArchive;
  const char *w = ItemWord(m);
  std::snprintf(m->rom_message, sizeof m->rom_message,
                "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", kind, w,
                w);
}

// Reads the whole file (at most what the cartridge loader accepts) and identifies it.
void ReadAndIdentify(LauncherModel *m, const char *path) {
  ReadFileStatus status;
  size_t size = 0;
  uint8_t *data = ReadFileBounded(path, kRomIdentityMaxFile, &size, &status);
  // The buffer is freed right after identification. The model keeps digests and text only, so no
  // pointer into these bytes may be stored by the code below.
  if (data) {
    lm_identify_rom(m, data, size);
    std::free(data);
    return;
  }
  switch (status) {
    case ReadFileStatus::kCannotOpen:
      return Fail(m, "This file could not be opened. It may have been moved or deleted.");
    case ReadFileStatus::kEmpty:
      return Fail(m, "This file is empty.");
    case ReadFileStatus::kTooLarge: {
      // Far larger than any cartridge: name an archive when it is one.
      uint8_t head[8] = {};
      // Only the first bytes are read, as the file is over the limit. If it cannot be opened this
      // time, got stays 0 and no header bytes are offered to the archive test.
      size_t got = 0;
      if (FILE *f = std::fopen(path, "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
      }
      if (const char *kind = snes_rom_archive_kind(head, got)) return ArchiveVerdict(m, kind);
      m->rom_verdict = kRomVerdictUnreadable;
      std::snprintf(m->rom_message, sizeof m->rom_message,
                    "This file is too large to be a %s (more than 16 MiB).", ItemWord(m));
      return;
    }
    default:
      return Fail(m, "This file could not be read.");
  }
}

// Finds the slot the chosen file belongs to and stores that disc's number in the settings. An
// exact path match is tried first, then the file name without folder and extension, ignoring case:
// "/new/Game 2.cue" finds a slot holding "/old/game 2.bin". If neither fits, the path is written
// into the selected slot.
void AssociateDiscSlot(LauncherModel *m, const char *path) {
  if (m->disc_count <= 0) {
    m->settings.disc_number = 0;
    return;
  }
  int slot = -1;
  for (int i = 0; i < m->disc_count && slot < 0; i++)
    if (std::strcmp(launcher_model_disc_path(m, i), path) == 0) slot = i;
  if (slot < 0 && path[0]) {
    auto stem = [](const char *p) {
      std::string name = launcher_file_name_part(p);
      size_t dot = name.rfind('.');
      if (dot != std::string::npos) name.resize(dot);
      // Both names pass through this cut, so long names are compared on their first 127
      // characters.
      if (name.size() > 127) name.resize(127);
      return name;
    };
    std::string want = stem(path);
    for (int i = 0; i < m->disc_count && slot < 0; i++)
      if (StringEqualsNoCase(stem(launcher_model_disc_path(m, i)).c_str(), want.c_str())) slot = i;
  }
  if (slot < 0) {
    // The stored selection is clamped because it is used as an array index here.
    slot = std::clamp(m->disc_selected, 0, m->disc_count - 1);
    if (path[0]) lm_copy(m->disc_paths[slot], path, 511);
  }
  // This is the disc's number and not its index: slot 1 without a number of its own gives 2.
  m->settings.disc_number = launcher_model_disc_number(m, slot);
}

// Tries the host's reader, then the profile's, then falls back to placeholder text. known is set
// only when a reader succeeded, so it tells a real serial from "UNKNOWN". The caller must have
// checked DiscBased first, because m->profile is used here without a null test.
void ReadDiscIdentity(LauncherModel *m, const char *path) {
  m->disc_identity = LauncherDiscIdentity{};
  LauncherDiscIdentity got{};
  if (m->disc_identify && path[0] && m->disc_identify(path, &got)) {
    lm_copy(m->disc_identity.serial, got.serial, 15);
    lm_copy(m->disc_identity.region, got.region, 7);
    m->disc_identity.flags = got.flags;
    m->disc_identity.known = 1;
    return;
  }
  if (m->profile->disc_identity && path[0] && m->profile->disc_identity(path, &got)) {
    m->disc_identity = got;
    m->disc_identity.known = 1;
    return;
  }
  if (path[0]) {
    lm_copy(m->disc_identity.serial, "UNKNOWN", 15);
    lm_copy(m->disc_identity.region, Empty(m->subtitle) ? "NTSC-U" : m->subtitle, 7);
  }
}

}  // namespace

// Makes a file the current game file: it resets everything known about the previous one, measures
// and identifies the new one, and then updates what depends on it, namely disc slot, disc
// identity, patch offer and BIOS status. An .sbi path is no game file; it is paired with the
// current one, and the file that pairing returns is selected instead. A null or empty path clears
// the selection.
extern "C" void launcher_model_set_rom(LauncherModel *m, const char *path) {
  if (!m) return;
  const char *p = path ? path : "";
  if (EndsWithNoCase(p, ".sbi")) {
    m->job_error[0] = 0;
    // An SBI file needs a disc to belong to, so without a current file or a pairing hook the
    // selection stays unchanged.
    if (!m->rom_path[0] || !m->sbi_pair) {
      lm_copy(m->job_error, kSbiFirst);
      return;
    }
    char out[512] = {};
    // A copy, so the hook's input does not point into the model it is working for.
    std::string current = m->rom_path;
    if (m->sbi_pair(current.c_str(), p, out, sizeof out, m->job_error, sizeof m->job_error)) {
      // Ends the text even if the hook filled the whole buffer.
      out[sizeof out - 1] = 0;
      launcher_model_set_rom(m, out);
    }
    return;
  }
  m->job_error[0] = 0;
  std::string chosen = p;  // the caller's text may live inside the model
  m->rom_loaded = chosen.empty() ? 0 : 1;
  lm_copy(m->rom_path, chosen.c_str());
  // The patched file and its recorded digests came from the previous selection. With this field
  // empty, launcher_model_effective_rom_path falls back to the chosen file.
  m->effective_rom_path[0] = 0;
  m->settings.rom_patch_source[0] = 0;
  m->settings.rom_patched_sha1[0] = 0;
  m->settings.rom_patched_crc32[0] = 0;
  lm_copy(m->rom_name, chosen.empty() ? "(none)" : launcher_file_name_part(chosen.c_str()));

  // All results are cleared before the file is opened, so a failure below cannot leave the last
  // file's digests or verdict beside the new name.
  m->rom_size_text[0] = 0;
  m->rom_crc32_matched = m->rom_sha256_matched = m->rom_sha1_matched = 0;
  m->rom_verdict = kRomVerdictNone;
  m->rom_sha256_hex[0] = m->rom_sha1_hex[0] = m->rom_crc32_hex[0] = 0;
  m->rom_identified_as[0] = 0;
  m->rom_message[0] = 0;
  m->rom_size_note[0] = 0;
  m->rom_size_warns = 0;
  // No catalog entry; 0 would be a valid index.
  m->rom_catalog_match = -1;

  if (!chosen.empty()) {
    if (FILE *f = std::fopen(chosen.c_str(), "rb")) {
      // The size is measured apart from the reading, so disc images, which are not hashed here,
      // get a size text too.
      long size = (std::fseek(f, 0, SEEK_END) == 0) ? std::ftell(f) : -1;
      std::fclose(f);
      // A 4 MiB file is 4194304 bytes and shows as "4.00 MB (32 Mbit)", one Mbit being 131072
      // bytes. For an empty or unmeasurable file the text stays empty here and becomes "--" below.
      if (size > 0)
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                      (size / 131072) & 0xFFF);
      if (!DiscBased(m)) ReadAndIdentify(m, chosen.c_str());
    } else if (!DiscBased(m)) {
      // Saved at once, because later library calls may change errno.
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR) {
        Fail(m, "This file could not be opened. It may have been moved or deleted.");
      } else {
        char why[256];
        std::snprintf(why, sizeof why, "This file could not be opened: %s.", std::strerror(err));
        Fail(m, why);
      }
    }
  }
  if (!m->rom_size_text[0]) lm_copy(m->rom_size_text, "--");

  AssociateDiscSlot(m, chosen.c_str());
  if (DiscBased(m)) ReadDiscIdentity(m, chosen.c_str());

  // The offer depends on the CRC32 match found above, so it has to be worked out after
  // identification. A dismissed offer does not return with a new file.
  m->msu1_patch_offer = (m->msu1_offered && !Empty(m->msu1_patch_path) && m->rom_loaded && m->rom_crc32_matched &&
                         !m->msu1_patch_dismissed)
                            ? 1
                            : 0;
  if (m->bios_offered && (m->bios_check || m->bios_check_plain)) launcher_model_refresh_bios_status(m);
}

namespace {
void IdentifyVerdict(LauncherModel *m, const uint8_t *bytes, size_t size);
}  // namespace

// Sets the digests, verdict and message for bytes already in memory. Null bytes are treated as an
// empty image, so size and pointer agree in everything that follows.
extern "C" void lm_identify_rom(LauncherModel *m, const uint8_t *bytes, size_t size) {
  if (!m) return;
  if (!bytes) size = 0;
  m->rom_size_note[0] = 0;
  m->rom_size_warns = 0;
  if (m->size_rom && bytes) {
    char note[sizeof m->rom_size_note] = {};
    // A positive answer means a note was written, and 2 means it is also a warning. The warning
    // flag decides whether the note joins the message below.
    const int said = m->size_rom(m->size_rom_user, bytes, size, note, sizeof note);
    note[sizeof note - 1] = 0;
    if (said > 0) lm_copy(m->rom_size_note, note);
    m->rom_size_warns = said == 2 ? 1 : 0;
  }
  // Has to run before the note is added, because it empties rom_message.
  IdentifyVerdict(m, bytes, size);
  // A file larger than its header says plays, and the card says so.
  if (m->rom_size_warns && !launcher_model_rom_refused(m) && m->rom_verdict != kRomVerdictVerified)
    lm_appendf(m->rom_message, sizeof m->rom_message, "%s%s", m->rom_message[0] ? " " : "", m->rom_size_note);
}

namespace {
// The verdict is the first that applies, in this order: verified, archive, not a cartridge, not
// verified, unknown, wrong. A known good dump therefore passes without asking check_rom, and an
// archive gets the advice to extract it instead of a complaint that it cannot be played.
void IdentifyVerdict(LauncherModel *m, const uint8_t *bytes, size_t size) {
  // The header: an NES file's 16-byte one, else the cartridge loader's copier-header rule.
  size_t skip = 0;
  // The size test keeps the comparison inside the buffer and leaves at least one byte after the
  // header. A 40976-byte NES file is hashed as 40960 bytes.
  if (size > 16 && std::memcmp(bytes, "NES\x1A", 4) == 0) skip = 16;
  else if (bytes) skip = cart_copier_header_size(bytes, size);
  const uint8_t *image = bytes ? bytes + skip : nullptr;
  size_t image_size = size - skip;

  uint32_t crc = crc32_compute(image, image_size);
  uint8_t sha256[32], sha1[20];
  sha256_compute(image, image_size, sha256);
  snes_sha1_compute(image, image_size, sha1);
  // The hex texts must be written before the catalog loop, since EntryMatches compares against
  // them.
  hash_to_hex(sha256, 32, m->rom_sha256_hex);
  hash_to_hex(sha1, 20, m->rom_sha1_hex);
  std::snprintf(m->rom_crc32_hex, sizeof m->rom_crc32_hex, "%08X", crc);

  m->rom_crc32_matched = m->rom_crc32_given && crc == m->rom_crc32;
  m->rom_sha256_matched = 0;
  // One match in the list is enough; the list names alternatives.
  for (int i = 0; i < m->rom_sha256_count; i++)
    if (std::memcmp(m->rom_sha256[i], sha256, 32) == 0) m->rom_sha256_matched = 1;
  m->rom_sha1_matched = 0;
  for (int i = 0; i < m->rom_sha1_count; i++)
    if (!Empty(m->rom_sha1_list[i]) && StringEqualsNoCase(m->rom_sha1_list[i], m->rom_sha1_hex))
      m->rom_sha1_matched = 1;

  int best = -1;
  for (int i = 0; i < m->rom_catalog_count; i++) {
    if (!EntryMatches(m->rom_catalog[i], m)) continue;
    // The first match is kept unless a later one is accepted and it is not. A dump listed twice is
    // thus judged by its accepted entry.
    if (best < 0 || (m->rom_catalog[i].dump_accepted && !m->rom_catalog[best].dump_accepted)) best = i;
  }
  m->rom_catalog_match = best;
  if (best >= 0) lm_copy(m->rom_identified_as, m->rom_catalog[best].dump_name, 127);

  m->rom_message[0] = 0;
  bool identity = HasIdentity(m);
  // Each kind of digest that was given has to match, and a kind that was not given counts as
  // matched. A file with the right CRC32 but none of the listed SHA-256 values fails.
  bool all_matched = (!m->rom_crc32_given || m->rom_crc32_matched) &&
                     (m->rom_sha256_count == 0 || m->rom_sha256_matched) &&
                     (m->rom_sha1_count == 0 || m->rom_sha1_matched);
  // An accepted catalog entry verifies the file by itself, even where the host's own digests do
  // not match.
  if ((identity && all_matched) || (best >= 0 && m->rom_catalog[best].dump_accepted)) {
    m->rom_verdict = kRomVerdictVerified;
    return;
  }
  // A file the catalog knows is not tested for being an archive.
  if (best < 0) {
    if (const char *kind = snes_rom_archive_kind(bytes, size)) return ArchiveVerdict(m, kind);
  }
  // A file the program cannot run is refused here, before anything starts a
  // long job or a game with it.
  if (m->check_rom) {
    char why[256] = {};
    // check_rom receives the file with its header, unlike describe_rom below, which gets the image
    // after it.
    if (!m->check_rom(m->check_rom_user, bytes, size, why, sizeof why)) {
      why[sizeof why - 1] = 0;
      m->rom_verdict = kRomVerdictNotCartridge;
      std::snprintf(m->rom_message, sizeof m->rom_message, "This file cannot be played as a %s. %s", ItemWord(m),
                    why[0] ? why : "The program cannot run it.");
      return;
    }
  }
  // With nothing to compare against, a mismatch means nothing, so the file is neither unknown nor
  // wrong. The message stays empty.
  if (!identity && !AnyAccepted(m)) {
    m->rom_verdict = kRomVerdictNotVerified;
    return;
  }
  char need[640];
  lm_rom_requirement(m, need);
  char *msg = m->rom_message;
  const size_t cap = sizeof m->rom_message;
  if (best < 0) {
    m->rom_verdict = kRomVerdictUnknown;
    char description[256] = {};
    // The last byte is set to zero before the text is looked at, so a description that fills the
    // buffer is still terminated. An empty description uses the general wording.
    if (m->describe_rom && m->describe_rom(m->describe_rom_user, image, image_size, description, sizeof description) &&
        (description[sizeof description - 1] = 0, description[0]))
      lm_appendf(msg, cap, "This file matches no known dump. %s %s needs %s.", description, GameTitle(m), need);
    else
      lm_appendf(msg, cap,
                 "This file matches no known dump: it may be another revision or region, a hack, a translation or "
                 "a bad dump. %s needs %s.",
                 GameTitle(m), need);
  } else {
    // The file matched an entry, but one that is not accepted, so the message can name what it is.
    m->rom_verdict = kRomVerdictWrong;
    const RomCatalogEntry &e = m->rom_catalog[best];
    lm_appendf(msg, cap, "This is %s. %s needs %s.", Empty(e.dump_name) ? "a different ROM" : e.dump_name,
               GameTitle(m), need);
    if (!Empty(e.dump_note)) lm_appendf(msg, cap, " %s", e.dump_note);
  }
  if (!Empty(m->rom_note)) lm_appendf(msg, cap, " %s", m->rom_note);
}
}  // namespace

// Builds the words that follow "needs" in the messages. Accepted entries are joined by " or ",
// each with its strongest digest: SHA-256, else SHA-1, else CRC32. Two entries could read "Game A
// (SHA-1 ...) or Game B". The text stays empty when there is neither an accepted entry nor a host
// identity.
extern "C" void lm_rom_requirement(const LauncherModel *m, char out[640]) {
  if (!out) return;
  out[0] = 0;
  if (!m) return;
  const size_t cap = 640;
  bool first = true;
  for (int i = 0; i < m->rom_catalog_count; i++) {
    const RomCatalogEntry &e = m->rom_catalog[i];
    if (!e.dump_accepted) continue;
    lm_appendf(out, cap, "%s%s", first ? "" : " or ", Empty(e.dump_name) ? "the supported ROM" : e.dump_name);
    first = false;
    if (!Empty(e.dump_sha256)) lm_appendf(out, cap, " (SHA-256 %s)", e.dump_sha256);
    else if (!Empty(e.dump_sha1)) lm_appendf(out, cap, " (SHA-1 %s)", e.dump_sha1);
    else if (!Empty(e.dump_crc32)) lm_appendf(out, cap, " (CRC32 %s)", e.dump_crc32);
  }
  // The host's own digests are named only if no accepted entry was written.
  if (!first) return;
  if (m->rom_sha256_count > 0) {
    // Room for 64 hex digits and the terminator.
    char hex[65];
    hash_to_hex(m->rom_sha256[0], 32, hex);
    lm_appendf(out, cap, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (m->rom_sha1_count > 0) {
    lm_appendf(out, cap, "the ROM it was built from (SHA-1 %s)", m->rom_sha1_list[0] ? m->rom_sha1_list[0] : "");
  } else if (m->rom_crc32_given) {
    lm_appendf(out, cap, "the ROM it was built from (CRC32 %08X)", m->rom_crc32);
  }
}

// Returns the length of the full headline, even if buf is smaller or null. "ROM verified" gives
// 12.
extern "C" int launcher_model_rom_headline(const LauncherModel *m, char *buf, size_t size) {
  if (buf && size) buf[0] = 0;
  if (!m) return 0;
  const char *format = "%s not recognized";
  switch (m->rom_verdict) {
    // No verdict with a file loaded is possible, for instance for disc images, which are not
    // hashed.
    case kRomVerdictNone: format = m->rom_loaded ? "%s not recognized" : "No %s loaded"; break;
    case kRomVerdictVerified: format = "%s verified"; break;
    case kRomVerdictNotVerified: format = "%s not verified"; break;
    case kRomVerdictWrong: format = "Wrong %s"; break;
    case kRomVerdictArchive: format = "Archive, not a %s"; break;
    case kRomVerdictUnreadable: format = "%s unreadable"; break;
    case kRomVerdictNotCartridge: format = "Not a %s"; break;
    default: break;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  char whole[160];
  int n = std::snprintf(whole, sizeof whole, format, ItemWord(m));
#pragma GCC diagnostic pop
  if (buf && size) lm_copy(buf, size, whole);
  return n;
}

// Builds the text from what identification left in the model and reads no file. It returns the
// length actually written.
extern "C" int launcher_model_rom_report(const LauncherModel *m, char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  if (!m) return 0;
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  lm_appendf(buf, size, "%s: %s\n", Empty(m->title) ? "" : m->title, headline);
  lm_appendf(buf, size, "File: %s\n", m->rom_path[0] ? m->rom_path : "(none)");
  // The three hex texts are filled together, so testing one is enough.
  if (m->rom_sha256_hex[0]) {
    lm_appendf(buf, size, "SHA-256: %s\n", m->rom_sha256_hex);
    lm_appendf(buf, size, "SHA-1: %s\n", m->rom_sha1_hex);
    lm_appendf(buf, size, "CRC32: %s\n", m->rom_crc32_hex);
  }
  if (m->rom_catalog_match >= 0) lm_appendf(buf, size, "Identified as: %s\n", m->rom_identified_as);
  char need[640];
  lm_rom_requirement(m, need);
  if (need[0]) lm_appendf(buf, size, "Required: %s\n", need);
  if (m->rom_message[0]) lm_appendf(buf, size, "%s\n", m->rom_message);
  return int(std::strlen(buf));
}

// True if identification has something to compare with, the same condition that separates not
// verified from unknown and wrong.
extern "C" int launcher_model_rom_has_fingerprint(const LauncherModel *m) {
  return m && (HasIdentity(m) || AnyAccepted(m)) ? 1 : 0;
}

extern "C" const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->rom_path : ""; }

extern "C" const char *launcher_model_effective_rom_path(const LauncherModel *m) {
  if (!m) return "";
  return m->effective_rom_path[0] ? m->effective_rom_path : m->rom_path;
}

// Refused means the file cannot be used at all. Unknown and wrong dumps are not refused, so
// callers that need the right dump must check for the verified verdict as well.
extern "C" int launcher_model_rom_refused(const LauncherModel *m) {
  if (!m || !m->rom_loaded) return 0;
  const int32_t v = m->rom_verdict;
  return v == kRomVerdictUnreadable || v == kRomVerdictArchive || v == kRomVerdictNotCartridge ? 1 : 0;
}

extern "C" int launcher_model_rom_verified(const LauncherModel *m) {
  return m && m->rom_loaded && m->rom_verdict == kRomVerdictVerified ? 1 : 0;
}

// ---- Disc slots

extern "C" int launcher_model_disc_count(const LauncherModel *m) { return m ? m->disc_count : 0; }

// Returns -1 without discs, and otherwise an index that fits the slots even if the stored
// selection does not.
extern "C" int launcher_model_disc_selected(const LauncherModel *m) {
  if (!m || m->disc_count <= 0) return -1;
  return std::clamp(m->disc_selected, 0, m->disc_count - 1);
}

// A slot without a number of its own counts from one, so slot 0 is disc 1. 0 is returned for a
// slot that does not exist.
extern "C" int launcher_model_disc_number(const LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot >= m->disc_count) return 0;
  int n = m->discs[slot].disc_number;
  return n > 0 ? n : slot + 1;
}

// Takes a writable model because a generated label is stored in it. The returned text belongs to
// the model or the host and must not be freed.
extern "C" const char *launcher_model_disc_label(LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot >= m->disc_count) return "";
  if (!Empty(m->discs[slot].label)) return m->discs[slot].label;
  std::snprintf(m->disc_labels[slot], sizeof m->disc_labels[slot], "Disc %d", launcher_model_disc_number(m, slot));
  return m->disc_labels[slot];
}

// A path chosen in the launcher takes precedence over the one the host supplied.
extern "C" const char *launcher_model_disc_path(const LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot >= m->disc_count) return "";
  if (m->disc_paths[slot][0]) return m->disc_paths[slot];
  return m->discs[slot].path ? m->discs[slot].path : "";
}

extern "C" void launcher_model_select_disc(LauncherModel *m, int slot) {
  if (!m || m->disc_count <= 0 || slot < 0 || slot >= m->disc_count || slot == m->disc_selected) return;
  // Set before the file is selected, because AssociateDiscSlot falls back to the selected slot.
  m->disc_selected = slot;
  // Copied, since the text may lie in disc_paths, which the call below can write to.
  std::string path = launcher_model_disc_path(m, slot);
  launcher_model_set_rom(m, path.c_str());
}

extern "C" void launcher_model_set_disc_path(LauncherModel *m, int slot, const char *path) {
  if (!m || slot < 0 || slot >= m->disc_count) return;
  std::string chosen = path ? path : "";
  if (EndsWithNoCase(chosen.c_str(), ".sbi")) {
    // The SBI file is paired with this slot's own disc, which need not be the current game file.
    std::string current = launcher_model_disc_path(m, slot);
    if (current.empty() || !m->sbi_pair) {
      lm_copy(m->job_error, kSbiFirst);
      return;
    }
    char out[512] = {};
    // If pairing fails the slot keeps its path, and job_error was passed to the hook for the
    // reason.
    if (!m->sbi_pair(current.c_str(), chosen.c_str(), out, sizeof out, m->job_error, sizeof m->job_error)) return;
    out[sizeof out - 1] = 0;
    chosen = out;
  }
  lm_copy(m->disc_paths[slot], chosen.c_str(), 511);
  // Changing another slot must not switch the game file; only the selected one is loaded again.
  if (slot == m->disc_selected) {
    std::string again = m->disc_paths[slot];
    launcher_model_set_rom(m, again.c_str());
  }
}

// Names the file the host expects, regardless of what was chosen for the slot.
extern "C" const char *launcher_model_disc_suggested_name(const LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot >= m->disc_count) return "";
  return launcher_file_name_part(m->discs[slot].path);
}

extern "C" int launcher_model_disc_ready(const LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot >= m->disc_count) return 0;
  return launcher_file_readable(launcher_model_disc_path(m, slot)) ? 1 : 0;
}

extern "C" int launcher_model_discs_ready_count(const LauncherModel *m) {
  int n = 0;
  // The null test sits in the loop condition, so a null model yields 0.
  for (int i = 0; m && i < m->disc_count; i++) n += launcher_model_disc_ready(m, i);
  return n;
}
