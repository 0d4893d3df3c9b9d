/*
 * Settles which pair of digests a dump is compared with, trying the build's own, then the
 * environment, then the identity file, and stopping at the first source that offers anything. A
 * supplied source that is incomplete or malformed ends the search with an error instead of falling
 * through to the next. Environment and file values both go through TakeBoth, which fixes length
 * and letter case. The source field stays kNone until a pair is accepted, so callers can tell
 * refusal from absence by the error text.
 */
#include "game/glue/rom_identity_setting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/base/paths.h"
#include "runtime/base/text_utils.h"

const char kTindralIdentityFileName[] = "rom_identity.txt";

namespace {

// The identity file is a few lines; anything much larger is not one.
constexpr size_t kIdentityFileLimit = 64 * 1024;

// Plain ASCII ranges, so the locale has no say.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Copies exactly `digits` hexadecimal digits in the given case; false for any
// other text.
bool TakeHex(const char *text, size_t digits, bool upper, char *out) {
  // The exact length is checked before any copying, so out needs room for digits + 1 characters:
  // 65 for the SHA-256 and 9 for the CRC-32.
  if (!text || std::strlen(text) != digits) return false;
  for (size_t i = 0; i < digits; i++) {
    if (!IsHex(text[i])) return false;
    char c = text[i];
    // The cases lie 32 apart in ASCII: 'a' is 97 and 'A' is 65.
    if (upper && c >= 'a' && c <= 'f') c = char(c - 32);
    if (!upper && c >= 'A' && c <= 'F') c = char(c + 32);
    out[i] = c;
  }
  out[digits] = 0;
  return true;
}

// Both digests, checked; the reason in error otherwise.
bool TakeBoth(const char *sha, const char *crc, char *sha_out, char *crc_out, char *error, size_t error_size) {
  // Null and empty both count as missing. When both digests are missing, the message names the
  // SHA-256.
  const bool has_sha = sha && *sha, has_crc = crc && *crc;
  if (!has_sha || !has_crc) {
    std::snprintf(error, error_size, "needs both the SHA-256 and the CRC-32 of the dump; the %s is missing",
                  has_sha ? "CRC-32" : "SHA-256");
    return false;
  }
  if (!TakeHex(sha, 64, false, sha_out)) {
    std::snprintf(error, error_size, "the SHA-256 must be 64 hexadecimal digits");
    return false;
  }
  // By now sha_out is already filled, so a failure here leaves half a pair behind;
  // TindralResolveIdentitySetting blanks both outputs for that reason.
  if (!TakeHex(crc, 8, true, crc_out)) {
    std::snprintf(error, error_size, "the CRC-32 must be 8 hexadecimal digits");
    return false;
  }
  return true;
}

void Clear(TindralIdentitySetting *out) {
  out->source = TindralIdentitySource::kNone;
  out->sha256_hex[0] = out->crc32_hex[0] = out->origin[0] = out->error[0] = 0;
}

}  // namespace

bool TindralParseIdentityText(char *text, char *sha256_hex, char *crc32_hex, char *error, size_t error_size) {
  std::string sha, crc;
  bool seen_sha = false, seen_crc = false;
  int line_no = 0;
  for (char *cursor = text; cursor;) {
    char *line = NextLineStripComments(&cursor);
    // Counted before blank lines are skipped, so the numbers in messages match the player's file.
    line_no++;
    if (!line || !*line) continue;
    char *value = SplitKeyValue(line);
    if (!value) {
      std::snprintf(error, error_size, "line %d is not \"key = value\"", line_no);
      return false;
    }
    // One pointer serves as both the recognised key and its duplicate flag; it later picks the
    // string that receives the value.
    bool *seen = StringEqualsNoCase(line, "sha256") ? &seen_sha : StringEqualsNoCase(line, "crc32") ? &seen_crc : nullptr;
    if (!seen) {
      std::snprintf(error, error_size, "line %d: unknown key \"%.64s\" (expected sha256 or crc32)", line_no, line);
      return false;
    }
    if (*seen) {
      std::snprintf(error, error_size, "line %d: %s is given twice", line_no, line);
      return false;
    }
    *seen = true;
    (seen == &seen_sha ? sha : crc) = value;
  }
  // A key that never appeared leaves its string empty, and TakeBoth reports it as missing.
  return TakeBoth(sha.c_str(), crc.c_str(), sha256_hex, crc32_hex, error, error_size);
}

bool TindralResolveIdentitySetting(const SnesRomIdentity *built_in, TindralIdentitySetting *out) {
  Clear(out);
  if (built_in && built_in->expected_sha256_hex && *built_in->expected_sha256_hex) {
    out->source = TindralIdentitySource::kBuiltIn;
    std::snprintf(out->origin, sizeof out->origin, "this build");
    std::snprintf(out->sha256_hex, sizeof out->sha256_hex, "%s", built_in->expected_sha256_hex);
    // A negative index means no table entry has this digest; the CRC-32 then stays empty and the
    // identity still holds.
    const int at = snes_rom_revision_find_sha256(built_in->revisions, built_in->revision_count,
                                                 built_in->expected_sha256_hex);
    if (at >= 0 && built_in->revisions[at].crc32_hex)
      std::snprintf(out->crc32_hex, sizeof out->crc32_hex, "%s", built_in->revisions[at].crc32_hex);
    return true;
  }

  const char *env_sha = std::getenv("TND_ROM_SHA256");
  const char *env_crc = std::getenv("TND_ROM_CRC32");
  // One non-empty variable is enough to choose the environment. With only TND_ROM_CRC32 set, the
  // setting is refused and the file is not consulted.
  if ((env_sha && *env_sha) || (env_crc && *env_crc)) {
    std::snprintf(out->origin, sizeof out->origin, "TND_ROM_SHA256 and TND_ROM_CRC32");
    if (!TakeBoth(env_sha, env_crc, out->sha256_hex, out->crc32_hex, out->error, sizeof out->error)) {
      out->sha256_hex[0] = out->crc32_hex[0] = 0;
      return false;
    }
    out->source = TindralIdentitySource::kEnvironment;
    return true;
  }

  char root[kQuillonPathMax];
  if (!quillon_game_root_dir(root, sizeof root)) return false;
  const size_t n = std::strlen(root);
  // Avoids a doubled separator: "/" gives "/rom_identity.txt", and "/games" gives
  // "/games/rom_identity.txt".
  const char *sep = (n > 0 && (root[n - 1] == '/' || root[n - 1] == '\\')) ? "" : "/";
  std::snprintf(out->origin, sizeof out->origin, "%s%s%s", root, sep, kTindralIdentityFileName);
  ReadFileStatus st;
  size_t size = 0;
  uint8_t *data = ReadFileBounded(out->origin, kIdentityFileLimit, &size, &st);
  if (!data) {
    // A file that cannot be opened is treated as absent, with no error. Other failures, such as an
    // empty file, are refusals and keep origin for the message.
    if (st == ReadFileStatus::kCannotOpen) {
      out->origin[0] = 0;  // no file: nothing was supplied
      return false;
    }
    std::snprintf(out->error, sizeof out->error, "%s",
                  st == ReadFileStatus::kEmpty      ? "the file is empty"
                  : st == ReadFileStatus::kTooLarge ? "the file is far too large to be an identity file"
                                                    : "the file could not be read");
    return false;
  }
  // The text ends at the first NUL; a binary file fails as a malformed line.
  const bool ok = TindralParseIdentityText(reinterpret_cast<char *>(data), out->sha256_hex, out->crc32_hex,
                                           out->error, sizeof out->error);
  // Freed on both outcomes; the digests were copied into out, so nothing there points into this
  // buffer.
  std::free(data);
  if (!ok) {
    out->sha256_hex[0] = out->crc32_hex[0] = 0;
    return false;
  }
  out->source = TindralIdentitySource::kFile;
  return true;
}
