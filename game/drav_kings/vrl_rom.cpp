// Finding, checking and holding the prequel's image.
#include "game/drav_kings/vrl_rom.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/drav_kings/vrl_state.h"
#include "host/base/paths.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/hashes.h"
#include "runtime/cart/rom_identity.h"

#ifndef TINDRAL_VRL_SHA256
#define TINDRAL_VRL_SHA256 ""
#endif

namespace vrl {
State &state() {
  static State s;
  return s;
}
}  // namespace vrl

namespace {

using vrl::state;

// The configured digest (64 hexadecimal digits); anything else accepts nothing.
bool ParseDigest(const char *hex, uint8_t out[32]) {
  if (std::strlen(hex) != 64) return false;
  for (int i = 0; i < 32; i++) {
    unsigned v = 0;
    for (int k = 0; k < 2; k++) {
      char c = hex[2 * i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    out[i] = uint8_t(v);
  }
  return true;
}

struct Digest {
  uint8_t bytes[32] = {};
  bool valid = false;
};

// The build's digest; a build without one takes TND_VRL_SHA256 from the
// environment, as the game's own identity does (a malformed one accepts nothing).
EnvSwitch s_env_digest("TND_VRL_SHA256");

Digest Configured() {
  Digest r;
  if (TINDRAL_VRL_SHA256[0]) {
    r.valid = ParseDigest(TINDRAL_VRL_SHA256, r.bytes);
  } else if (const char *env = s_env_digest.value()) {
    r.valid = ParseDigest(env, r.bytes);
  }
  return r;
}

Digest s_override;

Digest Expected() { return s_override.valid ? s_override : Configured(); }

void Hold(uint8_t *buffer, const char *path) {
  vrl::State &s = state();
  if (s.owned) std::free(s.owned);
  s.owned = buffer;
  s.image = buffer;
  std::snprintf(s.found_path, sizeof s.found_path, "%s", path);
  s.decoded = false;
}

bool TryFile(const char *path) {
  // Only plain files: opening a pipe or a device named like a dump would
  // wait for a writer that never comes.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length != long(kVrlImageBytes) && length != long(kVrlImageBytes + kVrlHeaderBytes)) {
    std::fclose(f);
    return false;
  }
  auto *buffer = static_cast<uint8_t *>(std::malloc(size_t(length)));
  bool ok = buffer && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(buffer, 1, size_t(length), f) == size_t(length);
  std::fclose(f);
  if (!ok || !VrlRomAccept(buffer, size_t(length))) {
    std::free(buffer);
    return false;
  }
  if (size_t(length) != kVrlImageBytes) std::memmove(buffer, buffer + kVrlHeaderBytes, kVrlImageBytes);
  Hold(buffer, path);
  return true;
}

// Exactly ".sfc", ".smc", ".SFC" or ".SMC": a name in mixed case is not a dump
// the player named, and trying every file costs a read of 4 MiB each.
bool RomName(const char *name) {
  size_t n = std::strlen(name);
  if (n < 4) return false;
  const char *tail = name + n - 4;
  return !std::strcmp(tail, ".sfc") || !std::strcmp(tail, ".smc") || !std::strcmp(tail, ".SFC") ||
         !std::strcmp(tail, ".SMC");
}

bool ScanDir(const char *folder) {
  const char *dir = folder && *folder ? folder : ".";
  DIR *d = opendir(dir);
  if (!d) return false;
  bool found = false;
  while (!found) {
    const dirent *e = readdir(d);
    if (!e) break;
    if (!RomName(e->d_name)) continue;
    char path[kVrlPathMax + 256];
    int n = std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    if (n < 0 || size_t(n) >= sizeof path) continue;
    found = TryFile(path);  // folders and other non-files are passed over there
  }
  closedir(d);
  return found;
}

void Search() {
  if (const char *env = std::getenv("TND_VRL_ROM"); env && *env && TryFile(env)) return;
  char dirs[8][kQuillonPathMax];
  int count = quillon_rom_search_dirs(dirs, 8);
  for (int i = 0; i < count && i < 8; i++)
    if (ScanDir(dirs[i])) return;
  if (ScanDir(".") || ScanDir("roms")) return;
  char cached[kVrlPathMax];
  if (!quillon_rom_cache_read(cached, sizeof cached)) return;
  char *cut = std::strrchr(cached, '/');
  if (char *back = std::strrchr(cached, '\\'); back && (!cut || back > cut)) cut = back;
  if (!cut) return;
  *cut = 0;
  // A game ROM at the root ("/game.sfc") lives in "/".
  ScanDir(cached[0] ? cached : "/");
}

}  // namespace

bool VrlRomAccept(const uint8_t *data, size_t size) {
  if (!data || (size != kVrlImageBytes && size != kVrlImageBytes + kVrlHeaderBytes)) return false;
  const Digest want = Expected();
  if (!want.valid) return false;
  uint8_t got[32];
  sha256_compute(data + (size - kVrlImageBytes), kVrlImageBytes, got);
  return std::memcmp(got, want.bytes, 32) == 0;
}

const uint8_t *VrlRom() {
  vrl::State &s = state();
  if (!s.searched) {
    s.searched = true;
    Search();
  }
  return s.image;
}

bool VrlRomLoad(const char *path) {
  if (state().image) return true;
  if (!path || !*path) return false;
  return TryFile(path);
}

const char *VrlRomPath() { return VrlRom() ? state().found_path : nullptr; }

void VrlRomForTests(const uint8_t *image) {
  vrl::State &s = state();
  if (s.owned) std::free(s.owned);
  s.owned = nullptr;
  s.image = image;
  s.searched = true;
  s.decoded = false;
  std::snprintf(s.found_path, sizeof s.found_path, "%s", image ? "(test image)" : "");
}

void VrlRomSetDigestForTests(const uint8_t *digest) {
  s_override.valid = digest != nullptr;
  if (digest) std::memcpy(s_override.bytes, digest, 32);
}

namespace vrl {
void reset_for_tests() {
  State &s = state();
  if (s.owned) std::free(s.owned);
  s = State{};
}
}  // namespace vrl
