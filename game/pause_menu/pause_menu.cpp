/*
 * Steps the pause menu through the game's frame. Before a frame, the ROM patch and PC hook go in
 * if needed, and newly pressed buttons become a selection, a sound number or a request. While the
 * game runs, the hook hands the sound to the patched stub and carries out requests at the pause
 * loop, so leaving happens there and not in the input code. After the frame, the panel opens or
 * closes with the game's pause byte. These steps share one State, which the drawing code reads.
 */
#include "game/pause_menu/pause_menu.h"

#include <cstring>

#include "game/boss_rush/boss_rush.h"
#include "game/coop/coop_queries.h"
#include "game/glue/pc_hook_chain.h"
#include "game/glue/plugin_hooks.h"
#include "game/glue/rom_patch.h"
#include "game/pause_menu/pause_menu_state.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/translated_program.h"

using namespace pause_ram;

namespace pause_menu {

namespace {

// The jump displaces these two instructions. The stub's last bytes repeat them and jump to $00BB,
// which is kTestSite + 4, so the three arrays have to change together.
const uint8_t kTestBytes[4] = {0x64, 0xB1, 0xA0, 0x04};
const uint8_t kSoundCallBytes[4] = {0x22, 0xED, 0x0C, 0xC0};
const uint8_t kJump[4] = {0x5C, 0x80, 0x71, 0xC5};
// Saves P, A, X, Y; plays the sound number at +5 (when not 0) through the
// game's sound routine with 2 in A's high byte; restores; clears $B1, loads
// Y with 4 and jumps back behind the patched site.
const uint8_t kStubCode[27] = {0x08, 0x48, 0xDA, 0x5A, 0xA9, 0x00, 0xF0, 0x08, 0xEB, 0xA9, 0x02, 0xEB, 0x22, 0xED,
                               0x0C, 0xC0, 0x7A, 0xFA, 0x68, 0x28, 0x64, 0xB1, 0xA0, 0x04, 0x4C, 0xBB, 0x00};
// The ten five-byte per-seat arrays a return to the world map keeps.
const uint16_t kCampaign[10] = {0x16C2, 0x16DA, 0x1662, 0x167A, 0x1782, 0x15D2, 0x15EA, 0x17CA, 0x4EBD, 0x4ED5};

State s_state;
tnd::RomUndo s_undo;
tnd::PcHookLink s_link;

void ClearFields() {
  State &s = s_state;
  s.open_menu = s.confirm_menu = false;
  s.selection = 0;
  s.action_requested = s.resume_requested = false;
  s.sound_pending = 0;
  s.returning = s.keep_campaign = false;
  std::memset(s.campaign_values, 0, sizeof s.campaign_values);
  s.campaign_lives = 0;
  std::memset(s.previous, 0, sizeof s.previous);
}

bool Battle() { return (g_ram[kFlags] & 1) != 0; }
// Menu index of the entry that leads to the question: 1 of two entries in the normal game, 2 of
// three in battle, where 1 is the forced draw.
uint8_t ExitEntry() { return uint8_t(Battle() ? 2 : 1); }

bool InPlay() {
  const uint8_t mode = g_ram[kMode];
  return (g_ram[kPlay] & 0x7F) != 0 && !(g_ram[kFlags] & 8) && (g_ram[kFlags2] & 7) == 0 &&
         (Battle() || (mode >= 13 && mode <= 115));
}

void Install() {
  if (!g_rom) return;
  const tnd::RomSite sites[] = {
      {kSoundCall, kSoundCallBytes, kSoundCallBytes, 4},  // checked only
      {kStub, nullptr, kStubCode, 27},
      {kTestSite, kTestBytes, kJump, 4},
  };
  if (!tnd::rom_patch_apply(&s_undo, sites, 3)) return;
  s_state.installed = true;
}

void Exit() {
  State &s = s_state;
  uint8_t mode = 0;
  if (!Battle() && BossRushActive()) {
    BossRushQuitToTitle();
    s.open_menu = false;
  } else if (Battle() && s.selection == 1) {
    for (uint32_t i = 0; i < 5; i++) {
      g_ram[kDrawA + i] |= 0x80;
      g_ram[kDrawB + i] &= uint8_t(~2);
    }
    s.resume_requested = true;  // the panel stays open until the game unpauses
  } else if (Battle()) {
    g_ram[kStageSelect] = 1;
    mode = 4;
  } else {
    // Runs before the copy below, so anything it changes in those arrays is what gets kept.
    NormalCoopPrepareWorldMapReturn();
    for (int a = 0; a < 10; a++) std::memcpy(s.campaign_values + 5 * a, g_ram + kCampaign[a], 5);
    s.campaign_lives = g_ram[kLives];
    s.keep_campaign = true;
    g_ram[kFlags] &= uint8_t(~0x40);
    // kMode still holds the mode being left; the common tail overwrites it with 3. Mode 3 is above
    // 2 and outside 13 to 115, so PauseMenuAfterFrame does not drop keep_campaign straight away.
    g_ram[kReturnMode] = g_ram[kMode];
    s.returning = true;
    mode = 3;
  }
  if (mode) {
    g_ram[kMode] = mode;
    g_ram[kPaused] = 0;
    g_ram[kFlags2] |= 4;
    s.open_menu = false;
  }
}

void instruction(uint32_t pc24, uint8_t m, uint8_t x) {
  tnd::pc_hook_call_previous(s_link, pc24, m, x);
  State &s = s_state;
  const bool is_live = live();
  if (pc24 == kTestSite) {
    // Sets the operand of the stub's first load when execution reaches the jump to it. Writing 0
    // when not live keeps the stub silent, and clearing the number afterwards makes each sound
    // play once.
    if (uint8_t *p = SnesRomPtr(kStubSound)) *p = is_live ? s.sound_pending : 0;
    s.sound_pending = 0;
  }
  if (!is_live) return;
  if (pc24 == kLoopSite && s.open_menu) {
    if (s.action_requested) {
      // Cleared first so that Exit runs once per request. Exit may itself set resume_requested for
      // a forced draw, and the write to kLeave below picks that up in the same pass.
      s.action_requested = false;
      Exit();
    }
    g_ram[kLeave] = s.resume_requested ? 1 : 0;
    s.resume_requested = false;
  } else if (pc24 == kRestoreSite && s.keep_campaign) {
    for (int a = 0; a < 10; a++) std::memcpy(g_ram + kCampaign[a], s.campaign_values + 5 * a, 5);
    g_ram[kLives] = s.campaign_lives;
  } else if (pc24 == kScreenSite) {
    const uint32_t script = g_ram[0x0A] | uint32_t(g_ram[0x0B]) << 8 | uint32_t(g_ram[0x0C]) << 16;
    const uint16_t level = uint16_t(g_ram[0xBD] | g_ram[0xBE] << 8);
    if ((script == 0xC70B9A || script == 0xC70B8E) && level == 0x1036) {
      // With returning set, this pass belongs to the menu's own exit and the campaign copy is
      // kept; a pass without it drops the copy.
      if (s.returning) {
        g_ram[kWorldMapEnd] = 4;
        s.returning = false;
      } else {
        s.keep_campaign = false;
      }
    }
  }
}

void Input() {
  State &s = s_state;
  uint16_t fresh = 0;
  for (int p = 0; p < 5; p++) {
    const uint16_t now = RtlGetPadState(p);
    // Only bits that were up last time count: previous $0008 and now $0009 give $0001. The words
    // are refreshed even with the panel closed, so a button held since before it opened does
    // nothing.
    fresh |= uint16_t(now & ~s.previous[p]);
    s.previous[p] = now;
  }
  if (!s.open_menu || g_ram[kPaused] == 0) return;
  const uint8_t count = s.confirm_menu ? 2 : (Battle() ? 3 : 2);
  if (fresh & 1) {  // B
    if (s.confirm_menu) {
      s.sound_pending = 3;
      s.confirm_menu = false;
      s.selection = ExitEntry();
    } else {
      s.resume_requested = true;
      s.sound_pending = 0;
    }
    return;
  }
  if (fresh & 0x30) {  // Up or Down
    // Adding count - 1 steps back without going negative: with three entries, Up from 0 gives (0 +
    // 2) % 3 = 2, and Down from 2 gives 3 % 3 = 0.
    s.selection = uint8_t((s.selection + ((fresh & 0x10) ? count - 1 : 1)) % count);
    s.sound_pending = 1;
    return;
  }
  if (!(fresh & 8)) return;  // Start
  s.sound_pending = 4;
  if (s.confirm_menu) {
    if (s.selection == 1) s.action_requested = true;
    else s.confirm_menu = false;
    // Also matters for a confirmed exit: in battle this turns the 1 of the accepted answer into 2,
    // so Exit goes to the stage select instead of the forced draw.
    s.selection = ExitEntry();
  } else if (s.selection == 0) {
    s.resume_requested = true;
    s.sound_pending = 0;
  } else if (s.selection == 1 && Battle()) {
    s.action_requested = true;
  } else {
    s.confirm_menu = true;
    s.selection = 0;
  }
}

void reset_plugin() {
  PauseMenuReset();
  s_state.enabled = false;
}

void activate() { s_state.enabled = true; }

}  // namespace

State &state() { return s_state; }
bool live() { return s_state.enabled || BossRushActive(); }

}  // namespace pause_menu

using pause_menu::s_state;
using pause_menu::State;

bool PauseMenuEnabled() { return s_state.enabled || BossRushEnabled(); }

void PauseMenuReset() {
  if (s_state.installed) tnd::rom_patch_undo(&pause_menu::s_undo);
  tnd::pc_hook_unchain(&pause_menu::s_link, pause_menu::instruction);
  s_state.installed = false;
  pause_menu::ClearFields();
  pause_menu::reset_drawing();
}

void PauseMenuBeforeFrame() {
  if (!pause_menu::live()) return;
  State &s = s_state;
  if (!s.installed) {
    pause_menu::Install();
    if (!s.installed) return;
    tnd::pc_hook_chain(&pause_menu::s_link, pause_menu::instruction);
  }
  if (s.returning && g_ram[kMode] != 3) s.returning = false;
  pause_menu::Input();
}

void PauseMenuAfterFrame() {
  State &s = s_state;
  if (!pause_menu::live() || !s.installed) return;
  const bool in_play = pause_menu::InPlay();
  if (s.keep_campaign && (in_play || g_ram[kMode] <= 2)) s.keep_campaign = false;
  if (g_ram[kPaused] == 0) {
    s.open_menu = s.confirm_menu = false;
    s.selection = 0;
  } else if (!s.open_menu && in_play) {
    // Opened after the frame in which the game paused, so Input first acts on the panel before the
    // next frame.
    s.open_menu = true;
    s.confirm_menu = false;
    s.selection = 0;
  }
}

void PauseMenuSave(StateStream *st) {
  const State &s = s_state;
  // Four tag bytes, eight single-byte fields, five pad words low byte first, 50 campaign bytes and
  // the lives: 4 + 8 + 10 + 50 + 1 = 73.
  uint8_t b[73] = {'P', 'M', 'S', '1'};
  b[4] = s.open_menu;
  b[5] = s.confirm_menu;
  b[6] = s.resume_requested;
  b[7] = s.selection;
  b[8] = s.sound_pending;
  b[9] = s.returning;
  b[10] = s.action_requested;
  b[11] = s.keep_campaign;
  for (int p = 0; p < 5; p++) {
    b[12 + 2 * p] = uint8_t(s.previous[p]);
    b[13 + 2 * p] = uint8_t(s.previous[p] >> 8);
  }
  std::memcpy(b + 22, s.campaign_values, 50);
  b[72] = s.campaign_lives;
  ss_bytes(st, b, sizeof b);
}

void PauseMenuLoad(StateStream *st, uint32_t) {
  pause_menu::ClearFields();
  if (RtlStateBytesRemaining(st) == 0) return;
  uint8_t b[73];
  ss_bytes(st, b, sizeof b);
  // The checks come before the first assignment, so a rejected block leaves the cleared state. The
  // question needs an open panel, hence b[5] <= b[4].
  bool ok = !state_stream_failed(st) && std::memcmp(b, "PMS1", 4) == 0 && b[4] < 2 && b[5] <= b[4] && b[6] < 2 &&
            b[7] < 3 && (!b[5] || b[7] < 2) && b[8] < 5 && b[9] < 2 && b[10] < 2 && b[11] < 2;
  // The first array holds counts of at most 9, the second flags below $80.
  for (int i = 0; ok && i < 10; i++) ok = i < 5 ? b[22 + i] <= 9 : b[22 + i] < 0x80;
  if (!ok) {
    RtlStateStreamFail(st);
    return;
  }
  State &s = s_state;
  s.open_menu = b[4];
  s.confirm_menu = b[5];
  s.resume_requested = b[6];
  s.selection = b[7];
  s.sound_pending = b[8];
  s.returning = b[9];
  s.action_requested = b[10];
  s.keep_campaign = b[11];
  for (int p = 0; p < 5; p++) s.previous[p] = uint16_t(b[12 + 2 * p] | b[13 + 2 * p] << 8);
  std::memcpy(s.campaign_values, b + 22, 50);
  s.campaign_lives = b[72];
}

void register_pause_menu() {
  snes_mod_register_reset_callback(pause_menu::reset_plugin);
  snes_mod_register_activation_plugin("tindral.pause.menu", pause_menu::activate);
  tnd::set_before_frame(tnd::BeforeFrame::kPauseMenu, PauseMenuBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kPauseMenu, PauseMenuAfterFrame);
  tnd::set_observer(tnd::Observer::kPauseMenu, PauseMenuObserve);
  tnd::set_overlay_query(tnd::OverlayQuery::kPauseMenu, PauseMenuEnabled);
  tnd::set_reset(tnd::Reset::kPauseMenu, PauseMenuReset);
  tnd::set_block(tnd::Block::kPauseMenu, PauseMenuSave, PauseMenuLoad);
}
