// ROM identity: recognises the player's dump by SHA-256, SHA-1 and CRC-32
// against a table of known dumps, describes an image's internal header,
// explains plainly why a file is not the right one, and picks the ROM file to
// use at start-up (command line, then "rom.cfg" beside the executable, then a
// file picker), remembering the choice in "rom.cfg".
//
// Every routine here drops a copier header with cart_copier_header_size, the
// one rule the cartridge loader uses too.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// A known dump of the game. Any field may be null or empty.
struct SnesRomRevision {
  const char *name;        // shown in messages
  const char *sha256_hex;  // 64 hexadecimal digits
  const char *sha1_hex;    // 40
  const char *crc32_hex;   // 8
  const char *note;        // extra sentence when this dump was picked but another is needed
};

// What the host expects. A null or empty expected SHA-256 disables the check;
// a null game name selects the short message style.
struct SnesRomIdentity {
  const char *expected_sha256_hex;
  const SnesRomRevision *revisions;
  int revision_count;
  const char *game_name;
  const char *hint;
};

// Verdicts.
enum : int32_t {
  kRomVerified = 0,
  kRomWrong = 1,
  kRomNotRecognized = 2,
  kRomArchive = 3,
  kRomUnreadable = 4,
};

// Filled by every check (cleared first).
struct SnesRomIdentityReport {
  int32_t kind;
  const char *archive_kind;  // "ZIP", "7-Zip", "RAR", "gzip" or null
  int32_t revision_index;    // matched known dump, -1 for none
  char sha256_hex[65];       // lower case
  char sha1_hex[41];         // lower case
  char crc32_hex[9];         // upper case, "%08X"
};

// Largest file the identity routines read: a 16 MiB image plus a copier header.
constexpr size_t kRomIdentityMaxFile = 16u * 1024u * 1024u + 512u;

// Title for a verdict: "ROM verified", "Wrong ROM", "ROM not recognized",
// "Archive, not a ROM", "ROM unreadable".
const char *snes_rom_verdict_title(int32_t kind);
// The archive a file starts with: "ZIP", "7-Zip", "RAR", "gzip", or null
// (looked for in the file's first bytes, before any copier header).
const char *snes_rom_archive_kind(const uint8_t *data, size_t size);
// Region name for a header destination code 0..17, or null.
const char *snes_rom_region_name(unsigned code);

int32_t snes_rom_identity_check_file(const char *path, const SnesRomRevision *revisions, int revision_count,
                                     const char *expected_sha256_hex, const char *game_name, const char *hint,
                                     SnesRomIdentityReport *report, char *message, size_t message_size);
int32_t snes_rom_identity_check_image(const uint8_t *image, size_t size, const SnesRomRevision *revisions,
                                      int revision_count, const char *expected_sha256_hex, const char *game_name,
                                      const char *hint, SnesRomIdentityReport *report, char *message,
                                      size_t message_size);
// True when the revision declares at least one hash and every declared one
// equals the given one, ignoring case.
bool snes_rom_revision_matches(const SnesRomRevision *revision, const char *sha256_hex, const char *sha1_hex,
                               const char *crc32_hex);
// Index of the first revision whose SHA-256 equals the given one, or -1.
int snes_rom_revision_find_sha256(const SnesRomRevision *revisions, int count, const char *sha256_hex);
// Long description of a recognisable internal header; false when there is none.
bool snes_rom_describe_header(const uint8_t *image, size_t size, char *out, size_t out_size);

// File checks. The mismatch texts go to standard error and a warning box.
bool quillon_rom_verify_crc32(const char *path, uint32_t crc);
bool quillon_rom_verify_sha256(const char *path, const uint8_t *sha256);
int quillon_rom_match_sha256(const char *path, const uint8_t (*table)[32], int count);
bool quillon_rom_sha256_equals(const char *path, const uint8_t *sha256);
// Searches the ROM folders for a .sfc/.smc/.swc/.fig file with that SHA-256.
bool quillon_rom_locate_sha256(const uint8_t *sha256, char *out, size_t out_size);
bool quillon_rom_locate_sha256_hex(const char *sha256_hex, char *out, size_t out_size);
// "rom.cfg" beside the executable.
bool quillon_rom_cache_read(char *out, size_t out_size);
bool quillon_rom_cache_write(const char *path);
// The ROM file picker (false when cancelled or when no picker exists).
bool quillon_pick_rom_file(char *out, size_t out_size);
bool quillon_rom_is_readable(const char *path);
// Whether the file is a ROM the program can play: it opens, is not empty or
// huge, and the cartridge loader takes it (cart_image_loads; with `strict`,
// cart_image_check as well). False with one sentence naming the file and the
// reason in `why`.
bool quillon_rom_check_file(const char *path, bool strict, char *why, size_t why_size);
// The one rule of every start: the file passes the header check too, as the
// launcher's card, the wizard and the generator ask it to.
inline bool quillon_rom_playable(const char *path, char *why, size_t why_size) {
  return quillon_rom_check_file(path, true, why, why_size);
}
// Removes "rom.cfg" when it names `path` (a refused ROM is not remembered).
void quillon_rom_cache_forget(const char *path);

// Start-up ROM choice; each returns 1 with the path in out, or 0 with out empty.
int quillon_launcher_resolve_rom(int argc, char **argv, char *out, size_t out_size, uint32_t expected_crc32);
int quillon_launcher_resolve_rom_sha256(int argc, char **argv, char *out, size_t out_size, const uint8_t *sha256);
int quillon_launcher_resolve_rom_identity(int argc, char **argv, char *out, size_t out_size,
                                          const SnesRomIdentity *identity);
int quillon_launcher_resolve_rom_sha256_multi(int argc, char **argv, char *out, size_t out_size,
                                              const uint8_t (*table)[32], int count);

// The file picker and warning boxes, provided by the host's user interface
// (and by a scripted fake in tests). Without one, no picker opens and a box's
// text goes to standard error only.
struct SnesRomUi {
  void *context;
  // Fills out with the chosen file; false when cancelled.
  bool (*pick_file)(void *context, const char *title, char *out, size_t out_size);
  void (*warning_box)(void *context, const char *title, const char *text);
};
// Installs the interface (copied); null restores the default.
void snes_rom_ui_install(const SnesRomUi *ui);

}  // extern "C"
