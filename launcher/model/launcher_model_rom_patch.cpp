// The ROM patch row: choosing a patch, and preparing the patched copy that
// is played instead of the game file. The copy lives in the host's
// patched-ROM cache under a name made of the two SHA-1s, so preparing the
// same patch on the same dump always lands on the same file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_rom_patch.h"
#include "launcher/launcher_text.h"
#include "runtime/base/hashes.h"

namespace {

// Both fields are emptied together, so a copy made for an earlier choice is not taken for the
// current one.
void ForgetPrepared(LauncherModel *m) {
  m->effective_rom_path[0] = 0;
  m->rom_patch_prepared_sha1[0] = 0;
}

// Returns false in every case, so a caller can report the reason and leave in one statement.
bool Fail(LauncherModel *m, const char *why) {
  ForgetPrepared(m);
  lm_copy(m->rom_patch_status, why);
  std::fprintf(stderr, "launcher: ROM patch: %s\n", why);
  return false;
}

// Writes the bytes to `tmp` and renames it over `final`; rename replaces an
// existing copy in one step, so a reader never sees the name missing or torn.
const char *Publish(const char *tmp, const char *final_name, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(tmp, "wb");
  if (!f) return "Could not write the patched-ROM cache.";
  const bool wrote = (size == 0 || std::fwrite(data, 1, size, f) == size) && std::fflush(f) == 0;
  // The file is closed even after a failed write, because fclose is evaluated first. Its own
  // result counts too, since an error can surface as late as closing.
  if (std::fclose(f) != 0 || !wrote) {
    std::remove(tmp);
    return "Could not write the patched-ROM cache.";
  }
  if (std::rename(tmp, final_name) != 0) {
    std::remove(tmp);
    return "Could not publish the patched-ROM cache.";
  }
  return nullptr;
}

// Checks the inputs, applies the patch in memory, checks the result, then publishes it. The
// prepared path is set after publishing, so it does not name a file that was never completed.
bool Prepare(LauncherModel *m) {
  RecompLauncherCSettings &s = m->settings;
  // The source hash becomes part of the cache name, so it must be known and belong to a verified
  // dump.
  if (!m->rom_loaded || !launcher_model_rom_verified(m) || !m->rom_sha1_hex[0])
    return Fail(m, "The source ROM must verify before applying a patch.");
  if (!s.rom_patch_path[0] || !m->rom_patch_cache_dir || !m->rom_patch_cache_dir[0])
    return Fail(m, "Patch file or cache directory is unavailable.");
  // Both start as null because a failed first read skips the second, and the shared cleanup then
  // frees a null patch, which does nothing.
  uint8_t *rom = nullptr, *patch = nullptr;
  size_t rom_size = 0, patch_size = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) ||
      !lm_read_whole_file(s.rom_patch_path, &patch, &patch_size, kLmPatchMaxPatch)) {
    std::free(rom);
    std::free(patch);
    return Fail(m, "Could not read the source ROM or patch file.");
  }
  uint8_t *out = nullptr;
  size_t out_size = 0;
  const bool applied = rom_patch_apply(rom, rom_size, patch, patch_size, &out, &out_size);
  std::free(rom);
  uint8_t digest[20];
  char patch_hex[41], result_hex[41];
  // The patch is hashed before its buffer is freed, as the digest is needed later for the cache
  // name.
  recompui_sha1_compute(patch, patch_size, digest);
  recompui_sha1_hex(digest, patch_hex);
  std::free(patch);
  if (!applied) return Fail(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
  recompui_sha1_compute(out, out_size, digest);
  recompui_sha1_hex(digest, result_hex);
  // The expected hash is optional. When one is set, a patch that applied properly is still refused
  // if it yields another release.
  if (m->rom_patch_expected_sha1 && m->rom_patch_expected_sha1[0] &&
      !lps_streq_ci(m->rom_patch_expected_sha1, result_hex)) {
    std::free(out);
    return Fail(m, "This executable was built for a different patch release.");
  }
  std::snprintf(s.rom_patched_crc32, sizeof s.rom_patched_crc32, "%08x", crc32_compute(out, out_size));
  const std::string dir = m->rom_patch_cache_dir;
  // back() needs a non-empty string, which the cache directory check above ensures.
  const char last = dir.back();
  // A separator is added if the directory lacks one: "cache" and "cache/" both lead to "cache/",
  // the ROM hash, a dash, the patch hash and the game file's extension.
  const std::string name = dir + ((last == '/' || last == '\\') ? "" : "/") + m->rom_sha1_hex + "-" + patch_hex +
                           lm_path_extension(m->rom_path);
  const std::string tmp = name + ".tmp";
  // The longest name accepted is 511 characters. Adding ".tmp" makes that 515, still below the
  // second limit.
  if (name.size() >= 512 || tmp.size() >= 520) {
    std::free(out);
    return Fail(m, "The patched-ROM cache path is too long.");
  }
  const char *why = Publish(tmp.c_str(), name.c_str(), out, out_size);
  std::free(out);
  if (why) return Fail(m, why);
  lm_copy(m->effective_rom_path, name.c_str());
  lm_copy(m->rom_patch_prepared_sha1, result_hex);
  // The source path and result hash go into the settings, recording which game file the patched
  // copy came from.
  lm_copy(s.rom_patch_source, m->rom_path);
  lm_copy(s.rom_patched_sha1, result_hex);
  lm_copy(m->rom_patch_status, "Patch prepared and checksum-verified.");
  return true;
}

}  // namespace

extern "C" {

int launcher_model_prepare_rom_patch(LauncherModel *m) {
  if (!m) return 0;
  RecompLauncherCSettings &s = m->settings;
  // Having no patch to apply counts as success: the prepared path stays empty, the source is set
  // to the plain game file and the old patched hashes are cleared.
  if (!m->rom_patch_offered || !s.rom_patch_enabled) {
    ForgetPrepared(m);
    lm_copy(s.rom_patch_source, m->rom_path);
    s.rom_patched_sha1[0] = 0;
    s.rom_patched_crc32[0] = 0;
    return 1;
  }
  return Prepare(m) ? 1 : 0;
}

void launcher_model_set_rom_patch(LauncherModel *m, const char *path) {
  if (!m || !m->rom_patch_offered) return;
  lm_copy(m->settings.rom_patch_path, path, 511);
  // Choosing a patch also switches it on, and an empty path switches it off.
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
  // The earlier copy belongs to the old patch, so launcher_model_prepare_rom_patch must run again
  // before a patched copy is available.
  ForgetPrepared(m);
  m->rom_patch_status[0] = 0;
}

// Unlike the setter and the toggle, this works even when patches are not offered, so stored patch
// settings can still be removed.
void launcher_model_clear_rom_patch(LauncherModel *m) {
  if (!m) return;
  RecompLauncherCSettings &s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patched_sha1[0] = s.rom_patched_crc32[0] = 0;
  ForgetPrepared(m);
  m->rom_patch_status[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel *m) {
  if (!m || !m->rom_patch_offered) return;
  // The switch cannot be turned on without a file. An empty path forces it off and leaves a
  // message for the status row.
  if (m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    ForgetPrepared(m);
  } else {
    m->settings.rom_patch_enabled = 0;
    lm_copy(m->rom_patch_status, "Select a patch file first.");
  }
}

const char *launcher_model_rom_patch_status(const LauncherModel *m) { return m ? m->rom_patch_status : ""; }

}  // extern "C"
