// The HUD faces' plug-in: the ROM patch (checked whole, undone on reset),
// the per-frame step that installs it, frees the faces after a full video
// memory and requests face rebuilds from the death-stock table, and the
// pre-opcode hook at the game's video-memory-full exit.
#include "game/normal_hud/normal_hud.h"

#include <iterator>

#include "game/glue/plugin_hooks.h"
#include "game/glue/rom_patch.h"
#include "game/normal_hud/normal_hud_routines.h"
#include "mods/mod_runtime_c.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

namespace normal_hud {

namespace {

constexpr uint32_t kMode = 0x1031, kBattleFlags = 0x1D1A, kAllocator = 0x0ADF;
constexpr uint8_t kAllocatorExempt = 100;

bool s_enabled = false;
bool s_installed = false;
bool s_alloc_failed = false;
bool s_releasing = false;
bool s_hooks_added = false;
uint8_t s_suspended_stage = 0;
tnd::RomUndo s_undo;  // the seven regions' original bytes

uint8_t Rom(uint32_t address) {
  const uint8_t *p = g_rom ? SnesRomPtr(address) : nullptr;
  return p ? *p : 0xFF;
}

bool AllowedMode(uint8_t m) { return m == 8 || (m >= 13 && m <= 102); }

// Checks every region and the hooked instructions, adds the two hooks, then
// writes the patch. False with nothing written when anything is amiss.
bool Install() {
  static uint8_t scratch[kScratchLength], release[kReleaseLength];
  build_scratch(scratch);
  build_release(release);
  const tnd::RomSite hooked = {kVramFull, kVramFullBytes, kVramFullBytes, 4};
  const tnd::RomSite sites[] = {
      {kCallSite, kCall, kCallPatch, 4},          {kGuardSite, kGuard, kGuardPatch, 2},
      {kDeathSite, kDeathStock, kDeathPatch, 5}, {kRespawnSite, kRespawn, kRespawnPatch, 4},
      {kTickSite, kTick, kTickPatch, 3},          {kScratch, nullptr, scratch, kScratchLength},
      {kRelease, nullptr, release, kReleaseLength},
  };
  if (!tnd::rom_sites_match(&hooked, 1) || !tnd::rom_sites_match(sites, std::size(sites))) return false;
  // Adding is idempotent, so a hook table that was emptied (a new console in
  // tests) gets the hooks back; a full table leaves the patch out this frame.
  if (!interp_bridge_add_pre_opcode_hook(kVramFull, vram_full) ||
      !interp_bridge_add_pre_opcode_hook(kVramFull + 2, vram_full))
    return false;
  s_hooks_added = true;
  if (!tnd::rom_patch_apply(&s_undo, sites, std::size(sites))) return false;
  s_installed = true;
  return true;
}

void Suspend(uint8_t mode) {
  s_suspended_stage = mode;
  NormalHudReset();
}

// A face whose frame byte no longer shows the seat's character is rebuilt.
void CheckDeathStock() {
  if (Rom(kFrameTableLoad) != 0xBF) return;  // LDA long,X naming the face-frame table
  const uint32_t table = uint32_t(Rom(kFrameTableLoad + 1) | Rom(kFrameTableLoad + 2) << 8 |
                                  Rom(kFrameTableLoad + 3) << 16);
  for (uint32_t s = 0; s < 2; s++) {
    const uint8_t character = g_ram[0x16C2 + s];
    if (character > 9 || (g_ram[0x17FA + s] & 0x80) || (g_ram[0x15A2 + s] & 0x80) || !face_live(int(s))) continue;
    const uint8_t face = g_ram[0x35C5 + s];
    if (g_ram[0x079F + face] != Rom((table + character) & 0xFFFFFF)) g_ram[0x35CA + s] = 1;
  }
}

void reset_plugin() {
  NormalHudReset();
  s_enabled = false;
  s_suspended_stage = 0;
}

void activate() { s_enabled = true; }

}  // namespace

bool face_live(int seat) {
  if (seat < 0 || seat > 1) return false;
  const uint8_t o = g_ram[0x35C5 + seat];
  return o <= 0x5F && g_ram[0x04FF + o] == 6 && g_ram[0x04A0 + o] == 0xF0;
}

void vram_full(CpuState *cpu, uint32_t) {
  if (!s_enabled || !s_installed || g_ram[kAllocator] == kAllocatorExempt) return;
  s_alloc_failed = true;
  if (!face_live(0) && !face_live(1)) return;
  // The retry routine runs with 8-bit registers in native mode; any other
  // state leaves the freeing to the next frame's release tick.
  if (cpu && cpu->flag_m && cpu->flag_x && !cpu->flag_e && Rom(kRetry) == 0xFA)
    interp_bridge_pre_opcode_redirect(kRetry);
}

bool installed() { return s_installed; }
bool alloc_failed() { return s_alloc_failed; }
bool releasing() { return s_releasing; }
uint8_t suspended_stage() { return s_suspended_stage; }

}  // namespace normal_hud

using namespace normal_hud;

bool NormalHudEnabled() { return s_enabled; }

void NormalHudReset() {
  if (s_installed) tnd::rom_patch_undo(&s_undo);
  s_installed = false;
  s_alloc_failed = false;
  s_releasing = false;
}

void NormalHudBeforeFrame() {
  if (!s_enabled || !g_rom) return;
  const uint8_t mode = g_ram[kMode];
  if (!AllowedMode(mode) || (g_ram[kBattleFlags] & 1)) {
    NormalHudReset();
    return;
  }
  if (s_suspended_stage) {
    if (mode == s_suspended_stage) {
      NormalHudReset();
      return;
    }
    s_suspended_stage = 0;
  }
  if (!s_installed) {
    Install();
    return;
  }
  const bool live = face_live(0) || face_live(1);
  if (s_releasing) {
    if (!live) Suspend(mode);
    return;
  }
  if (s_alloc_failed) {
    s_alloc_failed = false;
    if (!live) {
      Suspend(mode);
      return;
    }
    for (uint32_t i = 0; i < 3; i++)
      if (uint8_t *p = SnesRomPtr(kTickSite + i)) *p = kReleaseCall[i];
    s_releasing = true;
    return;
  }
  CheckDeathStock();
}

void register_normal_hud() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.normal.hud-faces", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kNormalHud, NormalHudBeforeFrame);
  tnd::set_observer(tnd::Observer::kNormalHud, NormalHudObserve);
  tnd::set_overlay_query(tnd::OverlayQuery::kNormalHud, NormalHudEnabled);
  tnd::set_reset(tnd::Reset::kNormalHud, NormalHudReset);
}
