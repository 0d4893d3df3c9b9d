/*
 * Holds the stage select's confirm press back behind a menu and steers the game through its pad
 * bytes and effect bytes. The before-frame call installs the hook and the sound stub; pad_hook
 * then does the work at the pad step, choosing its path by s_inject_seat, s_suppress and s_open,
 * in that order. ApplyChoice saves and changes the effect bytes, and the following pad step hands
 * the press back. The after-frame call undoes the change once the mode leaves the battle range.
 * Save and load carry this state, so a pending restore is not lost.
 */
#include "game/battle_variants/battle_variants.h"

#include <cstring>

#include "game/battle_variants/stage_previews.h"
#include "game/glue/plugin_hooks.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/translated/translated_program.h"

using namespace variants_ram;

namespace {

// Saves P, A, X, Y; plays the sound whose number is the byte at +7 through
// the game's sound routine; restores; then does what stood at the pad step
// (PLX, PLY, RTL).
const uint8_t kSfxCode[24] = {0x08, 0xC2, 0x30, 0x48, 0xDA, 0x5A, 0xA9, 0x00, 0x02, 0xE2, 0x30, 0x22,
                              0xED, 0x0C, 0xC0, 0xC2, 0x30, 0x7A, 0xFA, 0x68, 0x28, 0xFA, 0x7A, 0x6B};
// The stub ends with these same three bytes, so redirecting to it is right only where the pad step
// really holds them.
const uint8_t kPadStepBytes[3] = {0xFA, 0x7A, 0x6B};

// s_suppress hides held buttons from the game until they are let go. s_restore_pending means that
// the two saved effect bytes are still owed to the game.
bool s_enabled = false, s_open = false, s_restore_pending = false, s_hook_installed = false, s_suppress = false;
bool s_sfx_installed = false;
// s_inject_seat is the seat number plus one; 0 means that no press waits to be handed back.
uint8_t s_cursor = 0, s_saved_bits = 0, s_saved_saved_bits = 0, s_inject_seat = 0;
uint8_t s_prev_act[5] = {}, s_prev_dir[5] = {};
uint8_t s_sfx_original[24] = {};

uint8_t &Dp(const CpuState *cpu, uint32_t n) { return g_ram[(uint32_t(cpu->d) + n) & 0xFFFF]; }

// Twenty bytes from kAct on are four groups of five seats, 0x2C to 0x3F, so kDir and kPads are
// cleared along with kAct.
void ClearPads(const CpuState *cpu) {
  for (uint32_t n = 0; n < 20; n++) Dp(cpu, kAct + n) = 0;
}

bool OnScreen() {
  const uint32_t script = g_ram[kScriptLow] | uint32_t(g_ram[kScriptHigh]) << 8 | uint32_t(g_ram[kScriptBank]) << 16;
  return script >= kScreenFirst && script <= kScreenLast && g_ram[kMode] == 4;
}

// Patches the sound number into the stub's operand, then sends the CPU there instead of to the pad
// step. Call it from the pad hook, where the redirect replaces the instruction about to run.
// Without the stub the menu works silently.
void Sound(uint8_t n) {
  if (!s_sfx_installed) return;
  if (uint8_t *p = SnesRomPtr(kStubSound)) *p = n;
  interp_bridge_pre_opcode_redirect(kStub);
}

// The cursor falls back to 0 if the stage no longer offers that many entries. Saving comes before
// the change, as the restore needs the earlier values.
void ApplyChoice(uint8_t seat) {
  static const uint8_t variant_bit[4] = {0x00, 0x01, 0x02, 0x04};
  const int count = BattleVariantsCount();
  const uint8_t c = s_cursor < count ? s_cursor : 0;
  s_saved_bits = g_ram[kEffects];
  s_saved_saved_bits = g_ram[kEffects2];
  // The mask 0xD8 drops bits 0, 1, 2 and 5 before the new one goes in: with 0x21 in RAM and the
  // cursor at 2, the result is 0x02.
  g_ram[kEffects] = uint8_t((g_ram[kEffects] & 0xD8) | variant_bit[c < 4 ? c : 0]);
  if (c == 4) {
    g_ram[kEffects] |= 0x20;
    g_ram[kItems] |= 0x08;
  }
  g_ram[kEffects2] &= 0xD8;
  s_restore_pending = true;
  s_open = false;
  s_inject_seat = seat;
}

void pad_hook(CpuState *cpu, uint32_t) {
  if (!s_enabled) return;
  uint8_t act[5], dir[5], old_act[5], old_dir[5];
  bool any = false;
  for (uint32_t s = 0; s < 5; s++) {
    act[s] = Dp(cpu, kAct + s);
    dir[s] = Dp(cpu, kDir + s);
    old_act[s] = s_prev_act[s];
    old_dir[s] = s_prev_dir[s];
    // The previous state is stored before the early returns below, so a button held across a
    // change of state does not count as a new press later.
    s_prev_act[s] = act[s];
    s_prev_dir[s] = dir[s];
    any |= act[s] || dir[s];
  }
  const bool on_screen = OnScreen();
  // Runs one pad step after the choice. The confirm bit goes to the choosing seat alone, and
  // s_suppress then hides the real button if it is still held. Away from the stage select the
  // press is dropped.
  if (s_inject_seat) {
    if (on_screen) {
      ClearPads(cpu);
      Dp(cpu, kAct + s_inject_seat - 1u) = 0x80;
      Dp(cpu, kPads + s_inject_seat - 1u) = 0x80;
      s_suppress = true;
    }
    s_inject_seat = 0;
    return;
  }
  if (s_suppress && !s_open) {
    if (on_screen && any) ClearPads(cpu);
    else s_suppress = false;
    return;
  }
  if (!s_open) {
    if (!on_screen) return;
    for (int s = 0; s < 5; s++) {
      const uint8_t fresh = uint8_t(act[s] & ~old_act[s]);
      // The opening press is taken from the game here; the same button must be released and
      // pressed again to choose.
      if (fresh & 0x81) {
        s_open = true;
        s_cursor = 0;
        ClearPads(cpu);
        Sound(4);
        return;
      }
    }
    return;
  }
  if (!on_screen) {
    s_open = false;
    return;
  }
  const int count = BattleVariantsCount();
  uint8_t sound = 0;
  // The lowest seat with a recognised new press wins and the loop ends there, so the menu handles
  // one action per pad step.
  for (uint8_t s = 0; s < 5; s++) {
    const uint8_t fa = uint8_t(act[s] & ~old_act[s]), fd = uint8_t(dir[s] & ~old_dir[s]);
    if (fa & 0x08) {
      s_open = false;
      s_suppress = true;
      sound = 3;
    } else if (fa & 0x81) {
      ApplyChoice(uint8_t(s + 1));
    } else if (fd & 0x08) {
      // Adding count before the modulo keeps the value from going negative: from 0 with five
      // entries, (0 + 5 - 1) % 5 gives 4.
      s_cursor = uint8_t((s_cursor + count - 1) % count);
      sound = 1;
    } else if (fd & 0x04) {
      s_cursor = uint8_t((s_cursor + 1) % count);
      sound = 1;
    } else {
      continue;
    }
    break;
  }
  ClearPads(cpu);
  if (sound) Sound(sound);
}

// Leaves s_restore_pending and the saved bytes alone, because BattleVariantsReset still needs them
// after this call.
void ClearSession() {
  s_suppress = false;
  s_inject_seat = 0;
  s_cursor = 0;
  s_open = false;
  std::memset(s_prev_act, 0, sizeof s_prev_act);
  std::memset(s_prev_dir, 0, sizeof s_prev_dir);
}

void reset_plugin() {
  BattleVariantsReset();
  // Hooks are never removed; asking again finds the same entry (or fills a
  // table emptied meanwhile, as tests do).
  s_hook_installed = false;
  s_enabled = false;
}

void activate() { s_enabled = true; }

}  // namespace

bool BattleVariantsEnabled() { return s_enabled; }
bool BattleVariantsMenuOpen() { return s_open; }

// Until the previews are prepared the ROM is scanned directly; afterwards the stored answer is
// used. A stage number outside the table gets the four plain entries.
int BattleVariantsCount() {
  const int stage = g_ram[kStage];
  if (stage < 1 || stage > stage_previews::kStages) return 4;
  const bool items = stage_previews::prepared() ? stage_previews::items_ok(stage)
                                                : stage_previews::stage_offers_items(stage);
  return items ? 5 : 4;
}

void BattleVariantsReset() {
  if (s_sfx_installed) {
    if (uint8_t *p = SnesRomPtr(kStub)) std::memcpy(p, s_sfx_original, sizeof s_sfx_original);
    s_sfx_installed = false;
  }
  ClearSession();
  if (s_restore_pending) {
    g_ram[kEffects] = s_saved_bits;
    g_ram[kEffects2] = s_saved_saved_bits;
  }
  s_restore_pending = false;
}

void BattleVariantsBeforeFrame() {
  if (!s_enabled) return;
  // A failed registration leaves the flag false, so it is tried again before the next frame.
  if (!s_hook_installed) s_hook_installed = interp_bridge_add_pre_opcode_hook(kPadStep, pad_hook);
  if (!s_sfx_installed && g_rom) {
    uint8_t *stub = SnesRomPtr(kStub);
    const uint8_t *step = SnesRomPtr(kPadStep);
    // Every byte must be ROM: the area's last byte and the step's last are checked too.
    if (stub && step && SnesRomPtr(kStub + 23) == stub + 23 && SnesRomPtr(kPadStep + 2) == step + 2 &&
        std::memcmp(step, kPadStepBytes, 3) == 0) {
      bool free = true;
      // The stub is written only over 24 bytes of 0xFF; anything else there is left alone.
      for (int i = 0; i < 24; i++) free &= stub[i] == 0xFF;
      if (free) {
        std::memcpy(s_sfx_original, stub, 24);
        std::memcpy(stub, kSfxCode, 24);
        s_sfx_installed = true;
      }
    }
  }
  stage_previews::prepare_all();
}

void BattleVariantsAfterFrame() {
  if (!s_restore_pending) return;
  const uint8_t mode = g_ram[kMode];
  // Modes 4 to 115 count as the battle range, both ends included, so the changed bytes stay in
  // place through it.
  if (mode >= 4 && mode <= 115) return;
  g_ram[kEffects] = s_saved_bits;
  g_ram[kEffects2] = s_saved_saved_bits;
  s_restore_pending = false;
}

// The order is fixed by the loader: ten bytes of tag and menu state, then an eleven-byte tail with
// the previous pads and s_suppress.
void BattleVariantsSave(StateStream *st) {
  uint8_t b[21] = {'B', 'V', 'A', 'R'};
  b[4] = s_open;
  b[5] = s_cursor;
  b[6] = s_inject_seat;
  b[7] = s_restore_pending;
  b[8] = s_saved_bits;
  b[9] = s_saved_saved_bits;
  std::memcpy(b + 10, s_prev_act, 5);
  std::memcpy(b + 15, s_prev_dir, 5);
  b[20] = s_suppress;
  ss_bytes(st, b, sizeof b);
}

void BattleVariantsLoad(StateStream *st, uint32_t) {
  ClearSession();
  s_restore_pending = false;
  if (RtlStateBytesRemaining(st) == 0) return;
  uint8_t b[21];
  ss_bytes(st, b, 10);
  // The values are checked before use because the seat becomes a pad offset and the cursor a menu
  // entry; seat 0 is valid and means none.
  if (state_stream_failed(st) || std::memcmp(b, "BVAR", 4) != 0 || b[4] >= 2 || b[5] >= 5 || b[6] >= 6 ||
      b[7] >= 2) {
    RtlStateStreamFail(st);
    return;
  }
  s_open = b[4];
  s_cursor = b[5];
  s_inject_seat = b[6];
  s_restore_pending = b[7];
  s_saved_bits = b[8];
  s_saved_saved_bits = b[9];
  if (RtlStateBytesRemaining(st) < 11) return;  // a block from before the tail
  ss_bytes(st, b + 10, 11);
  if (state_stream_failed(st) || b[20] >= 2) {
    ClearSession();
    s_restore_pending = false;
    RtlStateStreamFail(st);
    return;
  }
  std::memcpy(s_prev_act, b + 10, 5);
  std::memcpy(s_prev_dir, b + 15, 5);
  s_suppress = b[20];
}

BattleVariantsView BattleVariantsState() {
  // Positional initialisers, so the order must follow the fields of BattleVariantsView.
  return {s_hook_installed, s_sfx_installed, s_open, s_suppress, s_restore_pending,
          s_cursor, s_inject_seat, s_saved_bits, s_saved_saved_bits};
}

void register_battle_variants() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.battle.variants", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kBattleVariants, BattleVariantsBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kBattleVariants, BattleVariantsAfterFrame);
  tnd::set_draw(tnd::Draw::kBattleVariants, BattleVariantsDraw);
  tnd::set_reset(tnd::Reset::kBattleVariants, BattleVariantsReset);
  tnd::set_block(tnd::Block::kBattleVariants, BattleVariantsSave, BattleVariantsLoad);
}
