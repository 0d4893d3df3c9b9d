/*
 * Runs each pick as a detour through the battle select screen: the after-frame callback snapshots
 * the game at the opening point, OpenSelect redirects task 0, and Finish loads the snapshot and
 * writes the choices into it. Loading a snapshot also runs this block's own load, which clears the
 * session, so callers copy what they need first and put it back afterwards. The before-frame
 * callback watches B and hides it from the select screen; the after-frame callback gives it back.
 * Snapshot buffers pass between s_rush_title, s_resume and s_repick with one owner at a time.
 */
#include "game/character_picker/character_picker.h"

#include <cstdlib>
#include <cstring>

#include "game/boss_rush/boss_rush.h"
#include "game/coop/coop_queries.h"
#include "game/extra_characters/extra_queries.h"
#include "game/glue/pc_hook_chain.h"
#include "game/glue/plugin_hooks.h"
#include "game/glue/save_blocks.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/execution_state.h"
#include "runtime/state/snapshot.h"

using namespace picker_ram;

namespace {

constexpr uint32_t kOwnSnapshotCap = 1u << 20;
// Fixed room for the resume snapshot in a save block; OwnSnapshot refuses a larger one, which
// could not be stored during a pick.
constexpr uint32_t kPadded = 393216;
constexpr uint16_t kPadB = 1;
constexpr int kSeats = 5;

// A snapshot the picker owns.
struct Snap {
  // From malloc. Copying a Snap copies only the pointer and no destructor frees it, so just one
  // copy may call free_it.
  uint8_t *bytes = nullptr;
  uint32_t size = 0;
  void free_it() {
    std::free(bytes);
    bytes = nullptr;
    size = 0;
  }
  // Moves the buffer out and empties this Snap, so a ClearSession during a load cannot free it
  // under the caller.
  Snap take() {
    Snap s = *this;
    bytes = nullptr;
    size = 0;
    return s;
  }
  explicit operator bool() const { return bytes != nullptr; }
};

bool s_enabled = false;
tnd::PcHookLink s_link;
bool s_restarting = false;
// s_resume is loaded when a pick ends, s_repick reopens the picker after an accepted one, and
// s_rush_title waits for the boss rush to open it.
Snap s_resume, s_repick, s_rush_title;
bool s_boss_rush = false, s_from_continue = false, s_loaded = false, s_chosen = false;
bool s_picker_ready = false, s_picking = false, s_internal_snapshot = false;
uint32_t s_players = 1;
uint16_t s_previous_pads[kSeats] = {};
uint8_t s_masked_b = 0;
uint16_t s_held_pads[kSeats] = {};

uint32_t Task0() { return g_ram[kTask0Low] | uint32_t(g_ram[kTask0High]) << 8 | uint32_t(g_ram[kTask0Bank]) << 16; }
// The address is split over three separate fields: 0xC689CF is stored as CF, 89 and C6.
void SetTask0(uint32_t a) {
  g_ram[kTask0Low] = uint8_t(a);
  g_ram[kTask0High] = uint8_t(a >> 8);
  g_ram[kTask0Bank] = uint8_t(a >> 16);
}
// Characters outside 1 to 10, or a missing ROM, give 0, so the palette is then the bare colour.
uint8_t PaletteBase(unsigned character) {
  if (!g_rom || character < 1 || character > 10) return 0;
  const uint8_t *p = SnesRomPtr(kPaletteBase + character);
  return p ? *p : 0;
}
bool InStage() {
  const uint8_t m = g_ram[kMode];
  return m == 8 || (m >= 13 && m <= 115);
}

// Kind 1 marks a picking seat and 2 the rest: with n = 3, seats 0 to 2 get 1 and seats 3 and 4 get
// 2. Clearing kConfirmed keeps an old count from ending the pick at once.
void OpenSelect(uint32_t n) {
  s_picking = true;
  s_picker_ready = false;
  SetTask0(kSelectEntry);
  g_ram[kMode] = 4;
  g_ram[kSeatKind] = n == 0 ? 2 : 1;
  for (uint32_t seat = 1; seat <= 4; seat++) g_ram[kSeatKind + seat] = n > seat ? 1 : 2;
  g_ram[kConfirmed] = 0;
}

Snap OwnSnapshot() {
  Snap s;
  s.bytes = static_cast<uint8_t *>(std::malloc(kOwnSnapshotCap));
  if (!s.bytes) return {};
  // Makes NormalCharacterSave leave out the resume snapshot and its padding, so snapshots never
  // nest.
  s_internal_snapshot = true;
  const size_t n = RtlSaveSnapshotToMemory(s.bytes, kOwnSnapshotCap);
  s_internal_snapshot = false;
  if (n < 1 || n > kPadded) {
    s.free_it();
    return {};
  }
  s.size = uint32_t(n);
  return s;
}

// The game's select-screen read of every seat: B is hidden from it; a new
// press by a picking seat at the ready point cancels (when asked).
bool MaskB(bool detect_cancel) {
  bool cancel = false;
  const bool ready = Task0() == kSelectReady;
  for (int s = 0; s < kSeats; s++) {
    const uint16_t pad = RtlGetPadState(s);
    // Only a fresh press counts: a B held since before the ready point is already in
    // s_previous_pads.
    if (detect_cancel && uint32_t(s) < s_players && ready && (pad & kPadB) && !(s_previous_pads[s] & kPadB))
      cancel = true;
    s_previous_pads[s] = pad;
    if (pad & kPadB) {
      s_held_pads[s] = pad;
      RtlSetPadState(s, uint16_t(pad & ~kPadB));
      s_masked_b |= uint8_t(1 << s);
    }
  }
  return cancel;
}

void Finish(bool accepted) {
  // The choices live in the state the load is about to replace, so they are copied out first.
  uint8_t extra_colour[kSeats], character[kSeats], colour[kSeats];
  for (int s = 0; s < kSeats; s++) {
    extra_colour[s] = ExtraCharacterSeatColor(s);
    character[s] = g_ram[kSeatCharacter + s];
    colour[s] = g_ram[kSeatColour + s];
  }
  const uint32_t players = s_players;
  const bool from_continue = s_from_continue, boss_rush = s_boss_rush;
  // Taken out of s_resume because the load clears the session and would free the buffer being
  // read.
  Snap resume = s_resume.take();
  const bool loaded = resume && RtlLoadSnapshotFromMemory(resume.bytes, resume.size);
  s_picking = false;
  s_boss_rush = false;
  s_repick.free_it();
  if (!loaded) {
    resume.free_it();
    if (boss_rush) BossRushPickerDone(true);
    return;
  }
  // The loaded snapshot put back the picker's state of that moment; the
  // outcome is this frame's.
  s_players = players;
  s_from_continue = from_continue;
  s_picking = false;
  s_boss_rush = false;
  // An accepted normal pick keeps its snapshot so that B can reopen the picker; a cancelled or
  // boss rush pick has no further use for it.
  if (accepted && !boss_rush) s_repick = resume;
  else resume.free_it();
  if (!accepted) {
    s_chosen = false;
    if (boss_rush) {
      BossRushPickerDone(true);
      return;
    }
    // Sends the game back to the menu entry it came from instead of on into the stage.
    SetTask0(from_continue ? kContinue : kNewGame);
    if (g_ram[kMenuState]) g_ram[kMenuState]--;
    const uint16_t counter = uint16_t(g_ram[kMenuCounter] | g_ram[kMenuCounter + 1] << 8);
    // Steps the 16-bit counter back by 3, so 5 becomes 2; below 3 it stays, as the subtraction
    // would wrap.
    if (counter >= 3) {
      g_ram[kMenuCounter] = uint8_t(counter - 3);
      g_ram[kMenuCounter + 1] = uint8_t((counter - 3) >> 8);
    }
    return;
  }
  s_chosen = true;
  for (uint32_t s = 0; s < players && s < uint32_t(kSeats); s++) {
    unsigned c = character[s];
    if (c == 0 || c >= 20) c = 1;
    ExtraSetSeatChoice(int(s), c);
    ExtraSetSeatColor(int(s), extra_colour[s]);
    // The extra-character module keeps the full choice c, while the game's own records get only
    // its base character. The player record counts from 0, so base 1 is stored as 0.
    const unsigned b = ExtraBaseChoice(c);
    g_ram[kSeatCharacter + s] = uint8_t(b);
    g_ram[kSeatColour + s] = colour[s];
    g_ram[kPlayerCharacter + s] = uint8_t(b - 1);
    g_ram[kPlayerPalette + s] = uint8_t(colour[s] + PaletteBase(b));
  }
  if (boss_rush) BossRushPickerDone(false);
}

void Reapply() {
  for (uint32_t s = 0; s < s_players && s < uint32_t(kSeats); s++) {
    // Works from the seat fields Finish wrote and skips values out of range, leaving that player's
    // record as the game set it.
    const uint8_t c = g_ram[kSeatCharacter + s], colour = g_ram[kSeatColour + s];
    if (c >= 1 && c <= 10 && colour <= 5) {
      g_ram[kPlayerCharacter + s] = uint8_t(c - 1);
      g_ram[kPlayerPalette + s] = uint8_t(colour + PaletteBase(c));
    }
  }
}

void campaign_hook(uint32_t pc24, uint8_t m, uint8_t x) {
  tnd::pc_hook_call_previous(s_link, pc24, m, x);
  // Bit 0 of kStateFlags marks the battle game, whose records are left alone.
  if (!s_enabled || !s_chosen || s_picking || (g_ram[kStateFlags] & 1) || !InStage()) return;
  if (pc24 == kRestart) {
    s_restarting = true;
    Reapply();
  } else if (pc24 == kRecordsSet) {
    // Rebuilds the seat masks after a restart: one player gives 1, two give 3.
    if (s_restarting && s_players <= 2) {
      g_ram[kActiveMask1] = g_ram[kActiveMask2] = uint8_t((1u << s_players) - 1);
    }
    s_restarting = false;
    Reapply();
  }
}

// Leaves s_enabled alone, so a reset or load ends the session but not the plug-in;
// NormalCharacterInstallHook chains the hook again before a later frame.
void ClearSession() {
  tnd::pc_hook_unchain(&s_link, campaign_hook);
  s_restarting = false;
  s_resume.free_it();
  s_repick.free_it();
  s_rush_title.free_it();
  s_boss_rush = s_from_continue = s_loaded = s_chosen = s_picker_ready = s_picking = false;
  s_players = 1;
  std::memset(s_previous_pads, 0, sizeof s_previous_pads);
  s_masked_b = 0;
}

void reset_plugin() {
  NormalCharacterReset();
  s_enabled = false;
}

void activate() { s_enabled = true; }

}  // namespace

bool NormalCharacterEnabled() { return s_enabled; }

void NormalCharacterReset() { ClearSession(); }

void NormalCharacterFrame() {
  // Undoes the masking of MaskB, so B is hidden only while the frame runs.
  for (int s = 0; s < kSeats; s++)
    if (s_masked_b & (1 << s)) RtlSetPadState(s, s_held_pads[s]);
  s_masked_b = 0;
  if (!s_enabled) return;
  const uint32_t t = Task0();
  if (s_picking) {
    // The confirmed count is trusted only once the select screen has reached its ready point; the
    // flag then stays set until the next opening or clear.
    if (t == kSelectReady) s_picker_ready = true;
    if (s_picker_ready && g_ram[kConfirmed] >= s_players) Finish(true);
    return;
  }
  // The kept snapshot is only good before the stage, so it goes as soon as mode 3 ends.
  if (s_repick && g_ram[kMode] != 3) s_repick.free_it();
  if (g_ram[kMode] == 3) {
    if (t == kNewGame || t == kContinue) {
      s_chosen = false;
      s_restarting = false;
      return;
    }
    if (s_chosen || t != kOpensAt) return;
    static const uint8_t kNew[6] = {0xFF, 0x0B, 0xC7, 0xE6, 0x10, 0xC7};
    static const uint8_t kCont[6] = {0xEA, 0x0B, 0xC7, 0x2B, 0x0E, 0xC7};
    // The stacked return addresses tell which menu path led here; with neither pattern the picker
    // stays shut.
    const bool is_new = std::memcmp(g_ram + kEntryReturns, kNew, 6) == 0;
    const bool is_cont = std::memcmp(g_ram + kEntryReturns, kCont, 6) == 0;
    if (!is_new && !is_cont) return;
    s_from_continue = is_cont;
    // Must come before OpenSelect, which overwrites task 0 and the mode. If it fails, the game
    // goes on without a pick.
    Snap snap = OwnSnapshot();
    if (!snap) return;
    s_resume.free_it();
    s_resume = snap;
    s_players = NormalCoopPlayerCount();
    if (s_players < 1 || s_players > 5) s_players = 1;
    OpenSelect(s_players);
    return;
  }
  if (g_ram[kMode] == 2 && !BossRushKeepChoices()) {
    s_chosen = false;
    s_restarting = false;
  }
}

void NormalCharacterBeforeFrame() {
  s_masked_b = 0;
  if (!s_enabled) return;
  const uint32_t t = Task0();
  if (!s_picking && s_chosen && s_repick && g_ram[kMode] == 3 && t >= kRepickFrom && t <= kRepickTo) {
    bool trigger = false;
    for (int s = 0; s < kSeats; s++) {
      const uint16_t pad = RtlGetPadState(s);
      if (uint32_t(s) < s_players && (pad & kPadB) && !(s_previous_pads[s] & kPadB)) trigger = true;
      s_previous_pads[s] = pad;
    }
    if (trigger) {
      const bool from_continue = s_from_continue;
      const uint32_t players = s_players;
      // Taken out before the load for the same reason as in Finish; after a failed load there is
      // no second re-pick.
      Snap snap = s_repick.take();
      if (!RtlLoadSnapshotFromMemory(snap.bytes, snap.size)) {
        snap.free_it();
        return;
      }
      // The loaded snapshot is from before the first opening: its picker
      // state is idle; this one is the re-pick's.
      s_resume.free_it();
      s_repick.free_it();
      s_from_continue = from_continue;
      s_players = players;
      s_resume = snap;
      OpenSelect(NormalCoopPlayerCount());
      // The load zeroed s_previous_pads. This records the B that opened the picker, so it does not
      // cancel on a later frame, and hides it from this one.
      MaskB(false);
    }
    return;
  }
  if (!s_picking) {
    // Keeps the history current while idle, so a B already held when the picker opens is not a new
    // press.
    for (int s = 0; s < kSeats; s++) s_previous_pads[s] = RtlGetPadState(s);
    return;
  }
  if (MaskB(true)) Finish(false);
}

void NormalCharacterInstallHook() {
  if (s_enabled) tnd::pc_hook_chain(&s_link, campaign_hook);
}

void NormalCharacterSave(StateStream *st) {
  // States: 0 idle, 1 picking for a new game, 3 for a continue, 7 for the boss rush, 2 chosen, 6
  // chosen during a restart.
  const uint32_t state = s_picking ? (s_boss_rush ? 7u : 1u + 2u * s_from_continue)
                                   : s_chosen ? 2u + 4u * s_restarting : 0u;
  const uint32_t padded = s_internal_snapshot ? 0 : kPadded;
  const uint32_t resume_size = s_resume.size <= padded ? s_resume.size : 0;
  uint8_t head[20] = {'B', 'N', 'C', '2'};
  put32(head + 4, resume_size || !s_picking ? state : 0);
  put32(head + 8, s_players);
  put32(head + 12, resume_size);
  put32(head + 16, padded);
  ss_bytes(st, head, sizeof head);
  if (resume_size) ss_bytes(st, s_resume.bytes, resume_size);
  // Fills up to the fixed size, so the block is equally long with or without a resume snapshot.
  ss_save_zeros(st, padded - resume_size);
}

void NormalCharacterLoad(StateStream *st, uint32_t) {
  ClearSession();
  s_loaded = true;
  uint8_t head[20];
  ss_bytes(st, head, sizeof head);
  const uint32_t state = get32(head + 4), players = get32(head + 8), resume = get32(head + 12),
                 padded = get32(head + 16);
  const bool picking = state == 1 || state == 3 || state == 7;
  const bool known = picking || state == 0 || state == 2 || state == 6;
  // A picking state needs a resume snapshot to return to, and other states must not carry one;
  // anything else fails the whole stream.
  if (state_stream_failed(st) || std::memcmp(head, "BNC2", 4) != 0 || !known || players < 1 || players > 5 ||
      (padded != 0 && padded != kPadded) || resume > padded || (picking ? resume == 0 : resume != 0)) {
    RtlStateStreamFail(st);
    return;
  }
  s_from_continue = state == 3;
  s_boss_rush = state == 7;
  s_chosen = state == 2 || state == 6;
  s_restarting = state == 6;
  s_picking = picking;
  s_players = players;
  if (resume) {
    s_resume.bytes = static_cast<uint8_t *>(std::malloc(resume));
    if (!s_resume.bytes) {
      RtlStateStreamFail(st);
      return;
    }
    s_resume.size = resume;
    ss_bytes(st, s_resume.bytes, resume);
  }
  ss_skip(st, padded - resume);
}

void NormalCharacterLoaded(uint32_t) {
  // s_loaded tells whether the snapshot held this block; without it, the old session does not
  // belong to the loaded game and is dropped.
  if (s_loaded) {
    RtlApplyExecutionState();
    s_loaded = false;
  } else {
    ClearSession();
  }
}

// Refused during a pick, when the game is on the select screen rather than the title.
bool NormalCharacterSnapshotBossRush() {
  if (!s_enabled || s_picking) return false;
  s_rush_title.free_it();
  s_rush_title = OwnSnapshot();
  return bool(s_rush_title);
}

bool NormalCharacterOpenBossRush() {
  if (!s_enabled || s_picking || !s_rush_title) return false;
  s_repick.free_it();
  s_resume.free_it();
  // Uses up the title snapshot, so each opening needs a new NormalCharacterSnapshotBossRush call.
  s_resume = s_rush_title.take();
  s_from_continue = false;
  s_chosen = false;
  s_players = NormalCoopPlayerCount();
  if (s_players < 1 || s_players > 5) s_players = 1;
  OpenSelect(s_players);
  // Makes Finish report the outcome through BossRushPickerDone: true for a cancel or failed load,
  // false for an accepted pick.
  s_boss_rush = true;
  return true;
}

void register_normal_characters() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.normal.characters", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kNormalCharacter, NormalCharacterBeforeFrame);
  tnd::set_before_frame(tnd::BeforeFrame::kNormalCharacterInstallHook, NormalCharacterInstallHook);
  tnd::set_after_frame(tnd::AfterFrame::kNormalCharacter, NormalCharacterFrame);
  tnd::set_reset(tnd::Reset::kNormalCharacter, NormalCharacterReset);
  tnd::set_block(tnd::Block::kNormalCharacter, NormalCharacterSave, NormalCharacterLoad);
  tnd::set_after_load(NormalCharacterLoaded);
}
