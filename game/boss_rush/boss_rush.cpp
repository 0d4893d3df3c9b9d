/*
 * Turns index 2 of the title menu into a timed boss run. vm_hook runs at the script dispatch: it
 * notices the choice, holds the menu script in parking slots while the character picker works,
 * then lets Inject run three game routines on a borrowed CPU state. BossRushBeforeFrame must first
 * have patched the ROM image and added the hook; BossRushAfterFrame moves the request along,
 * counts frames and ends the run. The hook, the frame steps, the picker's report and the save
 * block all share s_pending and s_picker.
 */
#include "game/boss_rush/boss_rush.h"

#include <cstring>

#include "game/boss_rush/boss_rush_results.h"
#include "game/character_picker/character_picker.h"
#include "game/coop/coop_queries.h"
#include "game/glue/plugin_hooks.h"
#include "game/glue/rom_patch.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "ppu/ppu.h"
#include "runtime/interp/pre_opcode_hooks.h"

using namespace rush_ram;

namespace {

const uint8_t kTitleMenu[12] = {0x5D, 0x36, 0x10, 0x86, 0x00, 0x49, 0x05, 0x5B, 0x02, 0x5F, 0x37, 0x10};
const uint8_t kTitleChoiceBytes[7] = {0x5D, 0x36, 0x10, 0x86, 0x00, 0x49, 0x26};
const uint8_t kNormalScreensBytes[4] = {0x5D, 0x1A, 0x63, 0x86};
const uint8_t kSiteBytes[2] = {0x0F, 0x03};
// Three slots of eight bytes, for kPark0, kPark1 and kPark2. The range checks in vm_hook and the
// ~7 masks in BossRushAfterFrame rely on that size and alignment.
const uint8_t kParking[24] = {0xFD, 0x0E, 0x01, 0x00, 0x00, 0x44, 0x7A, 0xDA, 0xFD, 0x0E, 0x01, 0x00,
                              0x00, 0x44, 0x08, 0xE8, 0xFD, 0x0E, 0x01, 0x00, 0x00, 0x44, 0x22, 0xE8};
// Raises the last selectable index from 2 to 3, which makes room for a fourth title entry.
const uint8_t kLimit[1] = {3};
const uint8_t kLimitWas[1] = {0x02};  // the title menu's last entry index, inside kTitleMenu

bool s_enabled = false, s_installed = false, s_hook_installed = false;
bool s_active = false, s_finished = false;
// s_pending: 0 no request, 1 chosen on the title, 2 player menu seen. s_picker: 0 not asked, 1
// parked until the snapshot, 4 snapshot taken and picker to open or open, 2 go ahead, 3 cancelled.
uint8_t s_pending = 0, s_picker = 0;
uint32_t s_frames = 0;
uint8_t s_roster = 0, s_mask = 0, s_flag = 0, s_last_mode = 0, s_saved_bit = 0;
bool s_injecting = false;
uint32_t s_step = 0, s_start_op = 0;
CpuState s_saved_cpu{};
uint8_t s_saved_mode = 0;
tnd::RomUndo s_undo;

uint32_t Script() { return g_ram[kScript] | uint32_t(g_ram[kScript + 1]) << 8 | uint32_t(g_ram[kScript + 2]) << 16; }
void SetScript(uint32_t p) {
  g_ram[kScript] = uint8_t(p);
  g_ram[kScript + 1] = uint8_t(p >> 8);
  g_ram[kScript + 2] = uint8_t(p >> 16);
}
// Joins a task's script pointer from three byte arrays 0x28 apart: for 0x0C92 the bytes at 0x0C92,
// 0x0CBA and 0x0CE2.
uint32_t Task(uint32_t low) { return g_ram[low] | uint32_t(g_ram[low + 0x28]) << 8 | uint32_t(g_ram[low + 0x50]) << 16; }
bool Flags2Bit2() { return (g_ram[kFlags2] & 4) != 0; }

// Drops the run and any request but leaves the ROM patch, the hook and s_enabled alone, so a new
// run can start at once.
void ClearSession() {
  s_injecting = false;
  s_step = 0;
  s_start_op = 0;
  s_roster = 0;
  s_finished = s_active = false;
  s_picker = s_pending = 0;
  s_frames = 0;
  s_saved_bit = 0;
  s_last_mode = 0;
}

// Calls a game routine whose return lands on the dispatch again.
void Call(CpuState *cpu, uint32_t routine, uint8_t a) {
  // Pushed bank first, as a JSL would. RTL adds one to the address it pulls, so 0xC2022F resumes
  // at 0xC20230, the dispatch, where the hook fires again and Inject takes its next step.
  const uint8_t ret[3] = {uint8_t(kReturnToDispatch >> 16), uint8_t(kReturnToDispatch >> 8), uint8_t(kReturnToDispatch)};
  for (uint8_t b : ret) {
    g_ram[cpu->s & 0x1FFF] = b;
    cpu->s = uint16_t(cpu->s - 1);
  }
  // Only the low byte of A carries the argument; the high byte stays as it was.
  cpu->a = uint16_t((cpu->a & 0xFF00) | a);
  interp_bridge_pre_opcode_redirect(routine);
}

// Advances one step per visit to the dispatch: three calls, then the visit after the third return
// restores the CPU and starts the run.
void Inject(CpuState *cpu) {
  switch (s_step++) {
    case 0: Call(cpu, kCallFirst, 0); break;
    case 1: Call(cpu, kCallSecond, 4); break;
    case 2:
      // Kept so that BossRushAfterFrame can put the top bit back when the run ends.
      s_saved_bit = g_ram[kSetting] & 0x80;
      g_ram[kSetting] |= 0x80;
      g_ram[kSetting2] = 0x67;
      g_ram[kActiveMask2] = s_mask;
      g_ram[kActiveMask1] = s_flag;
      g_ram[kSetting3] = 0;
      s_saved_mode = g_ram[kMode];
      if (!Flags2Bit2()) g_ram[kMode] = 0x67;
      Call(cpu, kCallThird, 0);
      break;
    default: {
      s_injecting = false;
      uint8_t *ram = cpu->ram;
      // The RAM pointer and the time counters keep their current values; taking them from the
      // snapshot would turn the clock back over the three calls.
      const uint64_t cycles = cpu->cpu_cycles, clock = cpu->master_clock, sync = cpu->last_coproc_sync;
      *cpu = s_saved_cpu;
      cpu->ram = ram;
      cpu->cpu_cycles = cycles;
      cpu->master_clock = clock;
      cpu->last_coproc_sync = sync;
      // Written again after the calls, so the run starts with the masks and mode chosen here
      // whatever the routines left behind.
      g_ram[kActiveMask2] = s_mask;
      g_ram[kActiveMask1] = s_flag;
      g_ram[kMode] = s_saved_mode;
      if (!Flags2Bit2()) {
        g_ram[kMode] = 0x67;
        g_ram[kFlags2] = 4;
      }
      // Steps over the two bytes checked as kSiteBytes and enters after the dispatch, so the
      // menu's own op at the site does not run: 0xC71918 continues at 0xC7191A.
      SetScript(s_start_op + 2);
      interp_bridge_pre_opcode_redirect(kAfterDispatch);
      s_pending = 0;
      s_picker = 0;
      s_active = true;
      s_frames = 0;
      s_finished = false;
    }
  }
}

void vm_hook(CpuState *cpu, uint32_t) {
  if (s_injecting) {
    Inject(cpu);
    return;
  }
  if (!s_enabled || !s_installed) return;
  const uint32_t p = Script();
  const uint8_t x = uint8_t(cpu->x), m = g_ram[kMode];
  if (p == kTitleChoice && x == 0x0B && m == 2 && g_ram[kMenuLevel] == 0) {
    // The rush sits at index 2, so 3 is handed to the game as its former 2, and 2 goes on as entry
    // 0 with the request noted in s_pending.
    const uint8_t cursor = g_ram[kCursor];
    if (cursor == 3) {
      g_ram[kCursor] = 2;
      s_pending = 0;
    } else if (cursor == 2) {
      g_ram[kCursor] = 0;
      s_pending = 1;
      s_picker = 0;
    } else {
      s_pending = 0;
    }
    return;
  }
  if (!s_pending) return;
  if (x == 9 && m == 3 && s_picker == 4) {
    // Sends the script back to the slot's start at each dispatch, holding the game's own screens
    // until the picker reports and s_picker leaves 4.
    if (p == kNormalScreens || (p >= kPark0 && p <= kPark0 + 7)) SetScript(kPark0);
    return;
  }
  if (x != 0x0B || m != 2) return;
  uint32_t target, park;
  // A pointer inside a parking slot still belongs to its site: 0xC73108..0xC7310F stands for
  // kSiteA.
  if (p == kSiteA || (p >= kPark1 && p <= kPark1 + 7)) {
    target = kSiteA;
    park = kPark1;
  } else if (p == kSiteB || (p >= kPark2 && p <= kPark2 + 7)) {
    target = kSiteB;
    park = kPark2;
  } else {
    return;
  }
  s_start_op = target;
  switch (s_picker) {
    case 0:
      // With the picker off, the switch is left and the run starts straight away, as it does for
      // s_picker 2.
      if (NormalCharacterEnabled()) {
        s_picker = 1;
        SetScript(park);
        return;
      }
      break;
    case 1: SetScript(park); return;
    case 3:
      // Cancelled: the request is dropped and the script goes on past the site without starting a
      // run.
      s_picker = 0;
      s_pending = 0;
      if (!Flags2Bit2()) {
        g_ram[kMode] = 2;
        g_ram[kFlags2] = 4;
      }
      SetScript(target + 2);
      interp_bridge_pre_opcode_redirect(kAfterDispatch);
      return;
    // Lets the game's own op at the site run; the mode 3 branch above then catches the script.
    case 4: SetScript(target); return;
    default: break;
  }
  // Start.
  s_mask = g_ram[kActiveMask2];
  s_flag = g_ram[kActiveMask1];
  s_roster = 0;
  if (NormalCoopPlayerMenu()) {
    const unsigned n = NormalCoopPlayerCount();
    // One bit per player: 3 players give 7. Any other count leaves 0, and BossRushRoster then
    // answers with s_mask.
    if (n >= 1 && n <= 5) s_roster = uint8_t((1u << n) - 1);
  }
  if (s_mask == 0) s_mask = s_flag = 1;
  SetScript(target);
  // Taken before the first Call changes the stack pointer and A, so the last step of Inject can
  // undo both. The script pointer lives in g_ram and is not part of this copy.
  s_saved_cpu = *cpu;
  s_injecting = true;
  s_step = 0;
  Inject(cpu);
}

void reset_plugin() {
  BossRushReset();
  // Undone only when applied, because s_undo holds nothing to restore before that.
  if (s_installed) tnd::rom_patch_undo(&s_undo);
  s_installed = false;
  // Hooks are never removed; registering again finds the same entry, so the
  // next activation simply asks once more (a hook table emptied meanwhile,
  // as tests do, is filled again).
  s_hook_installed = false;
  s_enabled = false;
}

void activate() { s_enabled = true; }

}  // namespace

bool BossRushEnabled() { return s_enabled; }
bool BossRushActive() { return s_enabled && s_active; }
bool BossRushFinished() { return s_enabled && s_active && s_finished; }
uint32_t BossRushFrames() { return s_frames; }
bool BossRushSnapshotsAllowed() { return !(s_enabled && s_active); }
uint8_t BossRushRoster() { return s_enabled ? (s_roster ? s_roster : s_mask) : 0; }
bool BossRushKeepChoices() { return s_enabled && s_pending && s_picker == 2; }
bool BossRushTitleMenu() { return s_enabled && s_installed && g_ram[kMode] == 2 && g_ram[kMenuLevel] == 0; }

unsigned BossRushPlayerMenuCategory() {
  if (!s_enabled || !s_installed || !s_pending || g_ram[kMode] != 2 || g_ram[kMenuLevel] != 1) return 0;
  // The plain menu's cursor counts from 0, so cursor 1 means 2 players; a result outside 1..5
  // becomes 0, no category.
  const unsigned n = NormalCoopPlayerMenu() ? NormalCoopPlayerCount() : g_ram[kCursor] + 1u;
  return n >= 1 && n <= 5 ? n : 0;
}

void BossRushPickerDone(bool cancelled) {
  // Leaving state 4 is what releases the script parked in mode 3; the next dispatch at a menu site
  // then starts or drops the run.
  s_picker = uint8_t(2 + (cancelled ? 1 : 0));
  g_ram[kDisplay] = 0x80;
}

void BossRushQuitToTitle() {
  if (!s_active) return;
  // Changes only the game's state. BossRushAfterFrame sees mode 2 and closes the run there,
  // restoring the setting bit.
  g_ram[kFlags] &= uint8_t(~0x40);
  g_ram[kPauseFlag] = 0;
  g_ram[kMode] = 2;
  g_ram[kFlags2] |= 4;
}

void BossRushBeforeFrame() {
  if (!s_enabled) return;
  if (!s_installed && g_rom) {
    const tnd::RomSite sites[] = {
        {0xC719D3, kTitleMenu, kTitleMenu, 12},  // checked only
        {kTitleChoice, kTitleChoiceBytes, kTitleChoiceBytes, 7},
        {kNormalScreens, kNormalScreensBytes, kNormalScreensBytes, 4},
        {kSiteA, kSiteBytes, kSiteBytes, 2},
        {kSiteB, kSiteBytes, kSiteBytes, 2},
        {kPark0, nullptr, kParking, 24},
    };
    // All six places must match before a byte is written; a mismatch leaves s_installed false, and
    // the test is repeated next frame.
    if (tnd::rom_sites_match(sites, 6)) {
      const tnd::RomSite writes[] = {{kPark0, nullptr, kParking, 24}, {kTitleLimit, kLimitWas, kLimit, 1}};
      s_installed = tnd::rom_patch_apply(&s_undo, writes, 2);
    }
  }
  if (s_installed && !s_hook_installed) s_hook_installed = interp_bridge_add_pre_opcode_hook(kDispatch, vm_hook);
}

void BossRushAfterFrame() {
  if (!s_enabled) return;
  const uint8_t m = g_ram[kMode];
  bool skip_to_mode = false;
  // The choice is made while the menu level is still 0, so level 1 must be seen first; only a
  // later return to 0 means the players backed out.
  if (s_pending == 1 && m == 2 && g_ram[kMenuLevel] == 1) {
    s_pending = 2;
  } else if (s_pending == 2 && m == 2 && g_ram[kMenuLevel] == 0) {
    s_pending = 0;
    s_picker = 0;
    skip_to_mode = true;
  }
  if (!skip_to_mode) {
    if (s_pending && s_picker == 1 && m == 2) {
      // Clearing the low three bits gives the slot's start: 0xC7310B becomes 0xC73108. The
      // snapshot waits until the task is really parked.
      const uint32_t t2 = Task(kTask2) & ~7u;
      if (t2 == kPark1 || t2 == kPark2) {
        s_picker = 4;
        // Without a snapshot the picker is skipped and the run starts with the present characters.
        if (!NormalCharacterSnapshotBossRush()) s_picker = 2;
      }
    } else if (s_pending && s_picker == 4 && m == 3) {
      if ((Task(0x0C90) & ~7u) == kPark0 && !NormalCharacterOpenBossRush()) {
        s_pending = 0;
        s_picker = 0;
      }
    }
  }
  const uint8_t previous = s_last_mode;
  // Updated before the early return so that the 0x6F to 0xAA step, which marks the finish, is
  // judged against the frame just before.
  s_last_mode = m;
  if (!s_active) return;
  if (!s_finished && previous == 0x6F && m == 0xAA) {
    s_finished = true;
  } else if (m <= 2) {
    // Only the top bit is restored; the other seven keep what the game wrote during the run.
    g_ram[kSetting] = uint8_t((g_ram[kSetting] & 0x7F) | s_saved_bit);
    s_active = false;
    return;
  }
  const uint8_t display = g_ram[kDisplay];
  // Counts a frame only in modes 13..115, unpaused, with the display on and brightness above 0, so
  // fades to black and pauses cost no time.
  if (m >= 13 && m <= 115 && !(g_ram[kFlags] & 1) && !(display & 0x80) && (display & 0x0F) && !s_finished &&
      g_ram[kPauseFlag] == 0)
    s_frames++;
}

void BossRushReset() { ClearSession(); }

void BossRushSave(StateStream *st) {
  uint8_t b[16] = {'B', 'R', 'S', 'H'};
  b[4] = s_pending < 3 ? s_pending : 0;
  b[5] = s_picker < 5 ? s_picker : 0;
  b[6] = s_active ? 1 : 0;
  b[7] = s_saved_bit & 0x80;
  b[8] = s_finished ? 1 : 0;
  b[9] = s_mask & 0x1F;
  // The loader takes bit 2 as a fault: only flag's two bits ride (the
  // active-player mask of at most two players; wider values are cut).
  b[10] = uint8_t((s_roster & 0x1F) << 3 | (s_flag & 3));
  // Roster in bits 3..7, flag in bits 0..1: roster 7 with flag 3 is 0x3B.
  b[11] = s_last_mode;
  put32(b + 12, s_frames);
  ss_bytes(st, b, sizeof b);
}

void BossRushLoad(StateStream *st, uint32_t) {
  // Clearing first means an empty block loads as no run. Every field is checked before the first
  // is assigned, so a bad block fails without leaving half a session.
  ClearSession();
  if (RtlStateBytesRemaining(st) == 0) return;
  uint8_t b[16];
  ss_bytes(st, b, sizeof b);
  if (state_stream_failed(st) || std::memcmp(b, "BRSH", 4) != 0 || b[4] >= 3 || b[5] >= 5 || b[6] >= 2 ||
      (b[7] & 0x7F) || b[8] >= 2 || b[9] >= 32 || (b[10] & 4)) {
    RtlStateStreamFail(st);
    return;
  }
  s_pending = b[4];
  s_picker = b[5];
  s_active = b[6] != 0;
  s_saved_bit = b[7];
  s_finished = b[8] != 0;
  s_mask = b[9];
  s_roster = uint8_t(b[10] >> 3);
  s_flag = uint8_t(b[10] & 3);
  s_last_mode = b[11];
  s_frames = get32(b + 12);
}

void BossRushDraw() {
  if (!s_enabled || !s_active || !g_ppu || !g_ppu->render_target) return;
  const uint8_t m = g_ram[kMode];
  if (m < 13 || m > 115 || (g_ram[kFlags] & 1)) return;
  const uint8_t inidisp = g_ppu->inidisp;
  if ((inidisp & 0x80) || !(inidisp & 0x0F)) return;
  char text[16];
  BossRushFormat(s_frames, text, sizeof text);
  const int width = BossRushTextWidth(text) + 1;
  // Scales 248 by brightness / 15, with 4370 / 65536 standing for 1 / 15: brightness 15 gives 248
  // and 8 gives 132, so the clock fades with the picture.
  const uint32_t level = ((inidisp & 0x0F) * 248u * 4370u) >> 16;
  BossRushText(253 - width, 21, text, level << 16 | level << 8 | level);
}

void register_boss_rush() {
  snes_mod_register_reset_callback(reset_plugin);
  // Activation only sets a flag; patch and hook wait for the first BossRushBeforeFrame that has a
  // ROM image.
  snes_mod_register_activation_plugin("tindral.boss.rush", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kBossRush, BossRushBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kBossRush, BossRushAfterFrame);
  tnd::set_draw(tnd::Draw::kBossRush, BossRushDraw);
  tnd::set_reset(tnd::Reset::kBossRush, BossRushReset);
  tnd::set_block(tnd::Block::kBossRush, BossRushSave, BossRushLoad);
  tnd::set_snapshot_permission(BossRushSnapshotsAllowed);
  // The results screen has no registration of its own: it acts only through
  // the queries above, so it is quiet while the boss rush is off.
  tnd::set_before_frame(tnd::BeforeFrame::kBossRushResults, BossRushResultsBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kBossRushResults, BossRushResultsAfterFrame);
  tnd::set_draw(tnd::Draw::kBossRushResults, BossRushResultsDraw);
  tnd::set_reset(tnd::Reset::kBossRushResults, BossRushResultsReset);
}
