/*
 * Keeps one shared State for the five battle rules and ties them to the running game. Activation
 * only sets a flag; the before-frame hook then installs the opcode hooks and the two ROM routines,
 * follows the scene and runs the start countdown. The after-frame hook reads the menu latch again
 * and, while a countdown runs, writes the saved clock back into work RAM. The opcode hooks and the
 * drawing code reach the same State through state(). A reset undoes the ROM changes before it
 * clears the session, and save and load move the session as one checked block.
 */
#include "game/battle_rules/battle_rules.h"

#include <cstring>

#include "game/glue/plugin_hooks.h"
#include "game/glue/rom_patch.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/interp/pre_opcode_hooks.h"

using namespace battle_rules;

namespace {

State s_state;
tnd::RomUndo s_sfx_undo, s_kick_undo;

const uint8_t kSoundBytes[24] = {0x08, 0xC2, 0x30, 0x48, 0xDA, 0x5A, 0xA9, 0x00, 0x02, 0xE2, 0x30, 0x22,
                                 0xED, 0x0C, 0xC0, 0xC2, 0x30, 0x7A, 0xFA, 0x68, 0x28, 0xFA, 0x7A, 0x6B};
// Bytes 7 and 11 are zero here because roll_hook fills them before it redirects: kKickCell is
// kKickRoutine + 7 and kKickDirection is kKickRoutine + 11, so a change of layout must move those
// constants too.
const uint8_t kKickBytes[26] = {0xDA, 0x5A, 0x48, 0xA5, 0x8A, 0x48, 0xA9, 0x00, 0x85, 0x8A, 0xA9, 0x00, 0x22,
                                0x93, 0x22, 0xC5, 0x68, 0x85, 0x8A, 0x68, 0x7A, 0xFA, 0x5C, 0x82, 0x21, 0xC5};
const uint8_t kPadStepBytes[3] = {0xFA, 0x7A, 0x6B};  // PLX, PLY, RTL

struct HookSite {
  uint32_t at;
  InterpPreOpcodeHook hook;
};
const HookSite kHooks[] = {
    {kPadStep, pad_hook},      {kRoundA, round_hook}, {kRoundB, round_hook},   {kRoundC, round_hook},
    {kStageStart, init_hook},  {kActorUpdate, actor_hook}, {kSpawn, spawn_hook}, {kRoll, roll_hook},
    {kThrow, throw_hook},      {kArc, arc_hook},
};

// Joins a 24-bit address from three separate byte arrays: 0xC6, 0x89 and 0xCF give 0xC689CF.
uint32_t FirstScript() {
  return uint32_t(g_ram[0x0CE0]) << 16 | uint32_t(g_ram[0x0CB8]) << 8 | g_ram[0x0C90];
}

void InstallHooks() {
  if (s_state.hooks_installed) return;
  // Only the first site's result decides whether the next frame registers the whole table again.
  s_state.hooks_installed = interp_bridge_add_pre_opcode_hook(kHooks[0].at, kHooks[0].hook);
  for (size_t i = 1; i < sizeof kHooks / sizeof kHooks[0]; i++) interp_bridge_add_pre_opcode_hook(kHooks[i].at, kHooks[i].hook);
}

void InstallRoutines() {
  if (!s_state.sfx_installed) {
    const tnd::RomSite sites[] = {{kPadStep, kPadStepBytes, kPadStepBytes, 3}};
    const tnd::RomSite routine[] = {{kSoundRoutine, nullptr, kSoundBytes, 24}};
    // The sound routine goes in only while kPadStep still holds the expected bytes; the kick
    // routine below does not depend on that check.
    s_state.sfx_installed = tnd::rom_sites_match(sites, 1) && tnd::rom_patch_apply(&s_sfx_undo, routine, 1);
  }
  if (!s_state.kick_installed) {
    const tnd::RomSite routine[] = {{kKickRoutine, nullptr, kKickBytes, 26}};
    s_state.kick_installed = tnd::rom_patch_apply(&s_kick_undo, routine, 1);
  }
}

// The session state a console reset or a load starts from.
void ClearSession() {
  // The enabled and install flags, frames and rng are left as they are; the callers deal with
  // those they need to change.
  State &s = s_state;
  s.kick_resuming = s.perm_valid = s.suppress = s.page = s.round_armed = s.rules_latch = false;
  s.cur = 0;
  s.countdown = 0;
  std::memset(s.prev_act, 0, 5);
  std::memset(s.prev_dir, 0, 5);
  std::memset(s.throw_step, 0, sizeof s.throw_step);
  const uint8_t defaults[kRules] = {1, 0, 0, 0, 3};
  std::memcpy(s.opt, defaults, kRules);
}

void reset_plugin() {
  BattleRulesReset();
  // Hooks are never removed; registering again finds the same entries, so the
  // next activation asks once more (and fills a table emptied meanwhile).
  s_state.hooks_installed = false;
  s_state.enabled = false;
}

void activate() { s_state.enabled = true; }

}  // namespace

State &battle_rules::state() { return s_state; }

void battle_rules::update_latch() {
  State &s = s_state;
  if (g_ram[kScene] != 4) {
    s.rules_latch = false;
    return;
  }
  const uint32_t p = FirstScript();
  // Two scripts clear the latch and one sets it; other addresses from 0xC68000 to 0xC693FF keep
  // its last value. After 0xC69345 has set it, 0xC69000 leaves it on and 0xC69400 turns it off.
  if (p == 0xC689CF || p == 0xC68E68) s.rules_latch = false;
  else if (p == 0xC69345) s.rules_latch = true;
  else if (p < 0xC68000 || p > 0xC693FF) s.rules_latch = false;
}

bool battle_rules::in_battle_play() { return s_state.enabled && g_ram[kScene] >= 0x74 && (g_ram[kBattle] & 1); }

bool BattleRulesEnabled() { return s_state.enabled; }
bool BattleRulesCountdownActive() { return s_state.enabled && s_state.countdown != 0; }
bool BattleRulesAbilitiesOff() { return s_state.enabled && s_state.opt[kDisableSkills]; }
bool BattleRulesDomino() { return s_state.enabled && s_state.opt[kDomino]; }
uint8_t BattleRulesThrowRange() { return s_state.enabled ? s_state.opt[kThrowRange] : 3; }
// The after-frame update can drop the latch while page stays set until the next before-frame, so
// the latch is tested here as well.
bool BattleRulesPageOpen() { return s_state.page && s_state.enabled && s_state.rules_latch; }

void BattleRulesBeforeFrame() {
  State &s = s_state;
  if (!s.enabled) return;
  InstallHooks();
  InstallRoutines();
  s.frames++;
  const uint8_t scene = g_ram[kScene];
  if (scene == 4) {
    update_latch();
    s.countdown = 0;
    std::memset(s.throw_step, 0, sizeof s.throw_step);
  } else if (scene < 0x74) {
    s.rules_latch = false;
    s.countdown = 0;
    std::memset(s.throw_step, 0, sizeof s.throw_step);
    s.perm_valid = false;
  } else {
    s.rules_latch = false;
    // The countdown stands still during a pause; from 180 it otherwise loses one per frame.
    if (s.countdown && !g_ram[kPause]) s.countdown--;
  }
  if (!s.rules_latch) s.page = false;
}

void BattleRulesAfterFrame() {
  State &s = s_state;
  if (!s.enabled) return;
  update_latch();
  // The game may have moved its clock during the frame, so the values round_hook saved go back
  // until the countdown reaches 0.
  if (s.countdown) {
    g_ram[kClockWord] = uint8_t(s.timer_word);
    g_ram[kClockWord + 1] = uint8_t(s.timer_word >> 8);
    g_ram[kClockByte] = s.timer_byte;
  }
}

void BattleRulesReset() {
  // The undo lists are used only while their flags say a patch is in place; with the flags
  // cleared, the next enabled frame installs both again.
  if (s_state.sfx_installed) tnd::rom_patch_undo(&s_sfx_undo);
  if (s_state.kick_installed) tnd::rom_patch_undo(&s_kick_undo);
  s_state.sfx_installed = s_state.kick_installed = false;
  ClearSession();
}

void BattleRulesSave(StateStream *st) {
  const State &s = s_state;
  uint8_t b[kBlockSize] = {'R', 'B', 'R', 'S'};
  b[4] = s.opt[kInstantStart];
  b[5] = s.opt[kShuffleSpawn];
  b[6] = s.page;
  b[7] = s.cur;
  b[8] = s.suppress;
  b[9] = s.perm_valid;
  put16(b + 10, s.countdown);
  b[12] = s.opt[kDisableSkills];
  std::memcpy(b + 13, s.prev_act, 5);
  std::memcpy(b + 18, s.prev_dir, 5);
  put16(b + 23, s.timer_word);
  b[25] = s.timer_byte;
  std::memcpy(b + 26, s.perm, 5);
  put32(b + 31, s.rng);
  put32(b + 35, s.frames);
  b[39] = s.opt[kDomino];
  b[40] = s.opt[kThrowRange];
  std::memcpy(b + 41, s.throw_step, 20);
  ss_bytes(st, b, sizeof b);
}

void BattleRulesLoad(StateStream *st, uint32_t) {
  ClearSession();
  if (RtlStateBytesRemaining(st) == 0) return;
  uint8_t b[kBlockSize] = {};
  ss_bytes(st, b, kBlockHead);
  // The head is checked in full before any of it reaches State. cur must name one of five rules,
  // and rng must not be 0 because xorshift would stay at 0 for good.
  bool ok = !state_stream_failed(st) && std::memcmp(b, "RBRS", 4) == 0 && b[4] <= 1 && b[5] <= 1 && b[6] <= 1 &&
            b[8] <= 1 && b[12] <= 1 && b[7] <= 4 && b[9] < 2 && get32(b + 31) != 0 && get16(b + 10) <= 180;
  // perm entries index the five-element spawn arrays, so 4 is the highest allowed.
  for (int i = 0; i < 5 && ok; i++) ok = b[26 + i] <= 4;
  if (!ok) {
    RtlStateStreamFail(st);
    return;
  }
  State &s = s_state;
  s.opt[kInstantStart] = b[4];
  s.opt[kShuffleSpawn] = b[5];
  s.page = b[6];
  s.cur = b[7];
  s.suppress = b[8];
  s.perm_valid = b[9];
  s.countdown = get16(b + 10);
  s.opt[kDisableSkills] = b[12];
  std::memcpy(s.prev_act, b + 13, 5);
  std::memcpy(s.prev_dir, b + 18, 5);
  s.timer_word = get16(b + 23);
  s.timer_byte = b[25];
  std::memcpy(s.perm, b + 26, 5);
  s.rng = get32(b + 31);
  s.frames = get32(b + 35);
  // A snapshot from before the last two rules keeps their defaults.
  if (RtlStateBytesRemaining(st) == 0) return;
  ss_bytes(st, b + kBlockHead, kBlockTail);
  ok = !state_stream_failed(st) && b[39] < 2 && b[40] >= 1 && b[40] <= 5;
  // Range 5 makes arc_hook store steps up to 20, the highest value a saved step may have.
  for (int i = 0; i < 20 && ok; i++) ok = b[41 + i] < 21;
  if (!ok) {
    RtlStateStreamFail(st);
    return;
  }
  s.opt[kDomino] = b[39];
  s.opt[kThrowRange] = b[40];
  std::memcpy(s.throw_step, b + 41, 20);
}

// The frame and draw hooks test State themselves, so nothing has to be unregistered when the
// plug-in is turned off.
void register_battle_rules() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.battle.rules", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kBattleRules, BattleRulesBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kBattleRules, BattleRulesAfterFrame);
  tnd::set_draw(tnd::Draw::kBattleRulesPrepare, BattleRulesPrepareDraw);
  tnd::set_draw(tnd::Draw::kBattleRulesFinish, BattleRulesFinishDraw);
  tnd::set_draw(tnd::Draw::kBattleRules, BattleRulesDraw);
  tnd::set_reset(tnd::Reset::kBattleRules, BattleRulesReset);
  tnd::set_block(tnd::Block::kBattleRules, BattleRulesSave, BattleRulesLoad);
}
