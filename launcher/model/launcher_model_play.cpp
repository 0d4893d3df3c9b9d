// What the PLAY button asks of the model: whether the chosen game file, the
// ROM patch, the BIOS and the job worker allow a launch, the BIOS question,
// the "Skip launcher on boot" switch, and the home page's player count.
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"

namespace {

// A missing profile counts as not disc based, so the game is then judged by its ROM verdict.
bool DiscBased(const LauncherModel *m) { return m->profile && m->profile->feature_flags[kProfileFlagDiscBased]; }

// Disc profiles: 1 verified, 0 not recognised (the host's identity hook decides).
int DiscVerdict(const LauncherModel *m) { return (m->rom_loaded && m->disc_identity.known) ? 1 : 0; }

bool RomReadable(const LauncherModel *m) { return m->rom_loaded && !launcher_model_rom_refused(m); }

// Any expected hash, or one catalog entry marked dump_accepted, makes verification compulsory.
// With none of these, an unverified ROM may still be played.
bool VerificationDemanded(const LauncherModel *m) {
  if (m->rom_crc32_given || m->rom_sha256_count > 0 || m->rom_sha1_count > 0) return true;
  for (int i = 0; i < m->rom_catalog_count; i++)
    if (m->rom_catalog[i].dump_accepted) return true;
  return false;
}

// Discs go by the identity result alone; the hash rules and ROM verdict apply to everything else.
bool VerdictAllowsPlay(const LauncherModel *m) {
  if (DiscBased(m)) return DiscVerdict(m) != 0;
  return !VerificationDemanded(m) || m->rom_verdict == kRomVerdictVerified;
}

}  // namespace

extern "C" {

int launcher_model_bios_applies(const LauncherModel *m) { return m && m->bios_offered ? 1 : 0; }

int launcher_model_bios_missing(const LauncherModel *m) {
  return launcher_model_bios_applies(m) && !m->bios_usable ? 1 : 0;
}

int launcher_model_can_launch(const LauncherModel *m) {
  if (!m || !RomReadable(m)) return 0;
  // An enabled patch with no file chosen blocks the launch, so the unpatched game is not started
  // in its place.
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
  if (!VerdictAllowsPlay(m)) return 0;
  if (launcher_model_bios_missing(m)) return 0;
  return m->job_running ? 0 : 1;
}

// The job, ROM and verdict tests come first, so the BIOS is not blamed while one of those also
// stands in the way. A result of 1 needs a chosen BIOS path and no built-in BIOS.
int launcher_model_bios_blocks_play(const LauncherModel *m) {
  if (!launcher_model_bios_applies(m) || m->job_running || !RomReadable(m) || !VerdictAllowsPlay(m)) return 0;
  return m->settings.bios_path[0] && !m->bios_builtin ? 1 : 0;
}

void launcher_model_bios_play_prompt(LauncherModel *m) {
  if (m) m->bios_play_prompt = 1;
}

// Turning the skip off takes effect at once. Turning it on just raises the question, and
// launcher_model_skip_confirm stores the setting.
void launcher_model_request_skip_toggle(LauncherModel *m) {
  if (!m) return;
  if (m->settings.SkipLauncher)
    m->settings.SkipLauncher = 0;
  else
    m->confirm_skip_launcher = 1;
}

void launcher_model_skip_confirm(LauncherModel *m) {
  if (!m) return;
  m->settings.SkipLauncher = 1;
  m->confirm_skip_launcher = 0;
}

void launcher_model_skip_cancel(LauncherModel *m) {
  if (m) m->confirm_skip_launcher = 0;
}

int launcher_model_visible_player_count(const LauncherModel *m) {
  if (!m) return 1;
  int n = m->players < 1 ? 1 : (m->players > 8 ? 8 : m->players);
  // Without the multitap, a psx game for 4 players shows 2; with it, 4. Other profiles show their
  // count held within 1 to 8, so 12 becomes 8.
  if (m->profile && m->profile->key && std::strcmp(m->profile->key, "psx") == 0 && n > 2 && !m->settings.multitap)
    n = 2;
  return n;
}

const char *launcher_view_name(int32_t view) {
  static const char *const kNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                       "Mods",      "Assist Tools", "Credits", "Lobby"};
  // The bound must match the number of names above; other views give an empty string.
  return (view >= 0 && view < 8) ? kNames[view] : "";
}

}  // extern "C"
