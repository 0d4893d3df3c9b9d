/*
 * Lets a fighter who beats another in battle take over the loser's equipment. Once activate has
 * set its flag, the first GoldBattleBeforeFrame that finds the expected ROM bytes patches them and
 * chains instruction into the program-counter hook. The hook then follows the game at fixed
 * addresses, filling s_records around a defeat and using them up at the hand-over. GoldBattleReset
 * takes back the patches and the hook; GoldBattleSave and GoldBattleLoad carry the records and the
 * state of the drop call through snapshots.
 */
#include "game/gold_battle/gold_battle.h"

#include <cstring>

#include "game/glue/pc_hook_chain.h"
#include "game/glue/plugin_hooks.h"
#include "game/glue/rom_patch.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/game_services.h"
#include "runtime/translated/translated_program.h"

using namespace gold_battle;

const uint8_t gold_battle::kScriptBlock[256] = {
    0x5D, 0x5D, 0x62, 0x6D, 0x58, 0x86, 0x00, 0x49, 0x02, 0x45, 0x18, 0x5D, 0x5D, 0x62, 0x6D, 0x58,
    0x86, 0x08, 0x49, 0x02, 0x45, 0x20, 0x5D, 0x5D, 0x62, 0x6D, 0x58, 0x86, 0x10, 0x49, 0x02, 0x45,
    0x28, 0x45, 0x26, 0xFF, 0x60, 0x58, 0x00, 0xFF, 0x60, 0x08, 0x01, 0xFF, 0x8E, 0x80, 0x06, 0x01,
    0x16, 0x12, 0x42, 0x01, 0x02, 0x00, 0xFF, 0x60, 0x58, 0x00, 0xFF, 0x60, 0x10, 0x01, 0xFF, 0x8E,
    0x83, 0x06, 0x01, 0x16, 0x12, 0x42, 0x01, 0x02, 0x00, 0xFF, 0x60, 0x58, 0x00, 0xFF, 0x60, 0x50,
    0x01, 0xFF, 0x8E, 0x83, 0x06, 0x01, 0x16, 0x12, 0x42, 0x01, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x5D, 0x5D, 0x62, 0x6D, 0x58, 0x86, 0x00, 0x49, 0x02, 0x45, 0x18, 0x5D, 0x5D, 0x62, 0x6D, 0x58,
    0x86, 0x08, 0x49, 0x02, 0x45, 0x0D, 0x5D, 0x5D, 0x62, 0x6D, 0x58, 0x86, 0x10, 0x49, 0x02, 0x45,
    0x11, 0x45, 0x22, 0xFF, 0x60, 0x58, 0x00, 0xFF, 0x8E, 0x81, 0x06, 0x01, 0x16, 0x12, 0x42, 0x01,
    0x02, 0x00, 0xFF, 0x60, 0x58, 0x00, 0xFF, 0x60, 0x08, 0x01, 0xFF, 0x8E, 0x80, 0x06, 0x01, 0x16,
    0x12, 0x42, 0x01, 0x02, 0x00, 0xFF, 0x60, 0x58, 0x00, 0xFF, 0x60, 0x10, 0x01, 0xFF, 0x8E, 0x83,
    0x06, 0x01, 0x16, 0x12, 0x42, 0x01, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

namespace {

constexpr uint32_t kBattle = 0x1D1A, kMode = 0x1031, kHandled = 0x008D, kBeater = 0x00A1;
constexpr uint32_t kScriptLow = 0x0C90, kScriptHigh = 0x0CB8, kScriptBank = 0x0CE0;

const uint8_t kCountWas[1] = {10}, kCountNew[1] = {13};
const uint8_t kLeftWas[6] = {0x5D, 0x5D, 0x62, 0x6D, 0x10, 0x8A}, kLeftNew[6] = {0x24, 0x80, 0x30, 0xC7, 0x45, 0x35};
const uint8_t kRightWas[6] = {0x5D, 0x5D, 0x62, 0x6D, 0x18, 0x86}, kRightNew[6] = {0x24, 0x00, 0x30, 0xC7, 0x45, 0x60};
// Three one-byte NOPs fill exactly the space of the call, so the code after it stays where it was.
const uint8_t kDropCall[3] = {0x20, 0xCD, 0x37}, kNops[3] = {0xEA, 0xEA, 0xEA};

bool s_enabled = false, s_installed = false;
uint8_t s_original_limit = 10;
tnd::RomUndo s_undo;
tnd::PcHookLink s_link;
// victims[f] is 0, or one more than the index of the fighter who beat f; equipment[f] holds the
// five bytes recorded for f.
Records s_records{};

// Leaves drop_suppressed alone, since that flag mirrors bytes in the ROM and has to change
// together with them.
void ClearRecords() {
  std::memset(s_records.victims, 0, sizeof s_records.victims);
  std::memset(s_records.equipment, 0, sizeof s_records.equipment);
}

// The three bytes of the drop call; nothing when that address is not ROM.
void WriteDrop(const uint8_t *bytes) {
  for (int i = 0; i < 3; i++)
    if (uint8_t *p = SnesRomPtr(kDrop + uint32_t(i))) *p = bytes[i];
}

void instruction(uint32_t pc24, uint8_t m, uint8_t x) {
  tnd::pc_hook_call_previous(s_link, pc24, m, x);
  if (!s_enabled || !s_installed) return;
  // Setting the top bit makes both mirrors of a bank match one constant: 0x06A000 and 0x86A000
  // compare equal.
  const uint32_t at = pc24 | 0x800000;
  // Handled before the setting and battle tests, so the call comes back even if either has changed
  // since the NOPs went in.
  if (at == kAtDropDone) {
    WriteDrop(kDropCall);
    s_records.drop_suppressed = false;
  }
  // The index of the fighter being handled; above 4 it would run past the five-entry records.
  const uint8_t a = g_ram[kHandled];
  if (!(g_ram[kSetting] & 0x40) || !(g_ram[kBattle] & 1) || a > 4) return;
  switch (at) {
    case kAtClear:
      s_records.victims[a] = 0;
      std::memset(s_records.equipment[a], 0, 5);
      break;
    case kAtRecord:
      for (int i = 0; i < 5; i++) s_records.equipment[a][i] = g_ram[kEquipment[i] + a];
      break;
    case kAtBeaten: {
      const uint8_t k = g_ram[kBeater];
      // Being beaten by oneself or by an index out of range records nothing. With a = 2 and k = 0,
      // victims[2] becomes 1.
      if (k <= 4 && k != a) s_records.victims[a] = uint8_t(k + 1);
      break;
    }
    case kAtDrop:
      // Only a fighter with a recorded beater loses the drop, and only for this pass: kAtDropDone
      // writes the call back.
      if (s_records.victims[a]) {
        WriteDrop(kNops);
        s_records.drop_suppressed = true;
      }
      break;
    case kAtHandOver:
      // Gives fighter a the equipment of the first one he beat, then clears that entry so it is
      // handed over once. For a = 0 it looks for the value 1; a second match waits for a later
      // pass.
      for (int f = 0; f < 5; f++)
        if (s_records.victims[f] == a + 1) {
          for (int i = 0; i < 5; i++) g_ram[kEquipment[i] + a] = s_records.equipment[f][i];
          s_records.victims[f] = 0;
          break;
        }
      break;
    default: break;
  }
}

void reset_plugin() {
  GoldBattleReset();
  // GoldBattleReset alone leaves the plug-in enabled, so the next frame would install it again;
  // clearing the flag prevents that.
  s_enabled = false;
}

void activate() { s_enabled = true; }

}  // namespace

const Records &gold_battle::records() { return s_records; }
bool GoldBattleInstalled() { return s_installed; }

bool GoldBattleHyper() { return s_enabled && s_installed && (g_ram[kSetting] & 0x40) != 0; }

uint8_t GoldBattleArena() {
  if (!s_enabled || !s_installed || g_ram[kMode] != 4) return 0;
  // The script pointer's three bytes lie in separate places: bank 0xC6, high 0xA1 and low 0xAC
  // join to 0xC6A1AC, the first address accepted below.
  const uint32_t p = uint32_t(g_ram[kScriptBank]) << 16 | uint32_t(g_ram[kScriptHigh]) << 8 | g_ram[kScriptLow];
  return p >= 0xC6A1AC && p <= 0xC6A33C ? g_ram[kArena] : 0;
}

void GoldBattleBeforeFrame() {
  if (!s_enabled) return;
  if (!s_installed) {
    const tnd::RomSite sites[] = {
        {kDrop, kDropCall, kDropCall, 3},  // checked only: the hook replaces it one pass at a time
        {kCount, kCountWas, kCountNew, 1},
        {kLeft, kLeftWas, kLeftNew, 6},
        {kRight, kRightWas, kRightNew, 6},
        {kSpace, nullptr, kScriptBlock, 256},
    };
    // On a mismatch nothing has been changed, and the next frame tries again.
    if (!tnd::rom_sites_match(sites, 5)) return;
    // Read before the limit is overwritten below. Any value but 13 is remembered as 10.
    const uint8_t limit = g_ram[kLimit] == 13 ? 13 : 10;
    if (!tnd::rom_patch_apply(&s_undo, sites, 5)) return;
    s_original_limit = limit;
    tnd::pc_hook_chain(&s_link, instruction);
    // Set last, so a failed patch leaves the plug-in uninstalled and the hook ignores calls until
    // the patches are in.
    s_installed = true;
  }
  // Written again on each frame while installed, so a limit restored by a snapshot lasts only
  // until the next one.
  g_ram[kLimit] = 13;
  // Records outlive a frame only while the battle bit is set and the mode is not 4.
  if (!((g_ram[kBattle] & 1) && g_ram[kMode] != 4)) ClearRecords();
}

void GoldBattleReset() {
  if (s_installed) {
    // A limit that no longer reads 13 was set by something else and is kept.
    if (g_ram[kLimit] == 13) g_ram[kLimit] = s_original_limit;
    // The drop call is the oldest record of the undo list, so it comes back
    // last, over any NOPs of a pass in flight.
    tnd::rom_patch_undo(&s_undo);
    tnd::pc_hook_unchain(&s_link, instruction);
  }
  s_installed = false;
  s_link = {};
  s_records.drop_suppressed = false;
  ClearRecords();
}

void GoldBattleSave(StateStream *st) {
  // The tag takes bytes 0 to 3, victims 4 to 8, the five equipment rows 9 to 33 and the drop flag
  // 34.
  uint8_t b[kBlockSize] = {'G', 'L', 'D', '1'};
  std::memcpy(b + 4, s_records.victims, 5);
  std::memcpy(b + 9, s_records.equipment, 25);
  b[34] = s_records.drop_suppressed ? 1 : 0;
  ss_bytes(st, b, sizeof b);
}

void GoldBattleLoad(StateStream *st, uint32_t) {
  ClearRecords();
  s_records.drop_suppressed = false;
  // Puts the call back first, so NOPs from before the load cannot outlast it; the flag read below
  // decides whether they return.
  if (s_installed) WriteDrop(kDropCall);
  if (RtlStateBytesRemaining(st) == 0) return;
  uint8_t b[kBlockSize] = {};
  ss_bytes(st, b, sizeof b);
  bool valid = !state_stream_failed(st) && std::memcmp(b, "GLD1", 4) == 0 && b[34] <= 1;
  // An entry is 0 to 5 and never names its own fighter: for f = 2 the value 3 is refused.
  for (int f = 0; f < 5 && valid; f++) valid = b[4 + f] <= 5 && b[4 + f] != f + 1;
  // The values read stay in place either way.
  std::memcpy(s_records.victims, b + 4, 5);
  std::memcpy(s_records.equipment, b + 9, 25);
  s_records.drop_suppressed = b[34] == 1;
  if (!valid) {
    RtlStateStreamFail(st);
    return;
  }
  if (s_records.drop_suppressed && s_installed) WriteDrop(kNops);
}

void register_gold_battle() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.gold.battle", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kGoldBattle, GoldBattleBeforeFrame);
  tnd::set_reset(tnd::Reset::kGoldBattle, GoldBattleReset);
  tnd::set_block(tnd::Block::kGoldBattle, GoldBattleSave, GoldBattleLoad);
}
