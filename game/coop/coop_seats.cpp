// Co-op seats: the title's extended player menu and its seat count, the five
// seats' pads (Start withheld from the game for a seat out of play, which only
// asks to rejoin), parked seats, the "NCP1" save block and the queries.
#include <cstring>

#include "game/coop/coop.h"
#include "game/coop/coop_queries.h"
#include "game/glue/plugin_hooks.h"
#include "mods/mod_runtime_c.h"
#include "ppu/ppu.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/translated_program.h"

namespace coop {
namespace {

constexpr uint16_t kStart = 1 << 3, kUp = 1 << 4, kDown = 1 << 5;
// The block is 91 bytes: a 40-byte head (magic 4, three 32-bit values 12, five pads 10, flags and
// characters 14), then 51 for the parked seats (mask 1, five seats of ten bytes 50).
constexpr uint32_t kBlockSize = 91;
// A seat's entries in the game's per-object tables, in their parked order.
constexpr uint32_t kParked[10] = {0x16C2, 0x16DA, 0x1662, 0x167A, 0x1782, 0x15D2, 0x15EA, 0x17CA, 0x4EBD, 0x4ED5};

State s_state;

uint8_t Ram(uint32_t at) { return g_ram[at]; }
bool Negative(uint32_t at) { return (g_ram[at] & 0x80) != 0; }

// The menu shows on BG3 in mode 1 with these four tiles at fixed places.
bool PlayerMenuOnScreen() {
  if (!g_ppu) return false;
  const uint8_t m = mode();
  if (m != 2 && m != 3) return false;
  if ((g_ppu->bgmode & 7) != 1 || (g_ppu->bgsc[2] & 0xFC) != 0x40) return false;
  // Words of BG3's tile map at $4000: 0x424B is row 18, column 11. The 0x3FF keeps the tile number
  // and drops the palette, priority and flip bits.
  static const uint16_t kAt[4] = {0x424B, 0x424C, 0x428B, 0x428C}, kTile[4] = {302, 261, 278, 261};
  for (int i = 0; i < 4; i++)
    if ((g_ppu->vram[kAt[i]] & 0x3FF) != kTile[i]) return false;
  return true;
}

bool SeatOut(int s) {
  return uint32_t(s) >= seats_in_play() || Negative(ram::kSeatObject + s) || Negative(ram::kSeatState + s);
}

// During a stage with more than two seats, Start is withheld from the time a seat out of play
// holds it until it is released, so the press that brings a seat back does not also reach the game
// as Start.
void SeatPads() {
  State &st = s_state;
  const uint8_t m = mode();
  const bool withhold = m >= 13 && m <= 115 && !battle() && st.count > 2;
  for (int s = 0; s < kSeats; s++) {
    const uint16_t pad = RtlGetPadState(s);
    st.raw_seats[s] = pad;
    // A held button asks once: the bit is set on the change from up to down.
    if ((pad & kStart) && !(st.previous_seats[s] & kStart)) st.rejoin_pressed |= uint8_t(1 << s);
    st.previous_seats[s] = pad;
    if (!(pad & kStart)) st.block_start_mask &= uint8_t(~(1 << s));
    if (!withhold) continue;
    if ((pad & kStart) && SeatOut(s)) st.block_start_mask |= uint8_t(1 << s);
    if (st.block_start_mask & (1 << s)) {
      RtlSetPadState(s, uint16_t(pad & ~kStart));
      st.suppressed_mask |= uint8_t(1 << s);
    }
  }
}

// The count runs round 1 to 5: Down at 5 gives 1, Up at 1 gives 5. The mask has one bit for each
// seat, so 3 seats give 0b111, while the game's own flag only tells one player from several.
void StepCount() {
  State &st = s_state;
  const uint16_t pressed = uint16_t(st.raw_pad & ~st.previous_pad);
  if (pressed & kDown) st.count = st.count >= 5 ? 1 : st.count + 1;
  if (pressed & kUp) st.count = st.count <= 1 ? 5 : st.count - 1;
  st.active_mask = uint8_t((1u << st.count) - 1);
  g_ram[ram::kTwoPlayer] = st.count > 1 ? 1 : 0;
}

void reset_plugin() {
  // Has to run while s_state still says what is installed; the next line forgets it.
  uninstall();
  s_state = State();
}

void activate() { s_state.enabled = true; }

}  // namespace

State &state() { return s_state; }

uint8_t mode() { return Ram(ram::kMode); }
bool battle() { return (Ram(ram::kBattleFlags) & 1) != 0; }
bool normal_stage_mode() {
  const uint8_t m = mode();
  return (m == 3 || m == 8 || (m >= 13 && m <= 115)) && !battle();
}
bool coop_stage() { return normal_stage_mode() && s_state.count >= 3; }
uint32_t seat_limit() {
  const uint8_t m = mode();
  // Tested first, since 106 also lies in the range below with its limit of 4.
  if (m == 106) return 3;
  if (m >= 103 && m <= 110) return 4;
  return 5;
}
// With 5 seats chosen, mode 106 gives 3 and mode 104 gives 4; the chosen count itself stays as it
// is.
uint32_t seats_in_play() { return s_state.count < seat_limit() ? s_state.count : seat_limit(); }
uint32_t game_count() { return (Ram(ram::kSeatMask) & 3) == 3 ? 2 : 1; }

// Both flags outlive a cleared session; losing installed would make the next NormalCoopBeforeFrame
// install again.
void clear_seats() {
  const bool enabled = s_state.enabled, installed = s_state.installed;
  s_state = State();
  s_state.enabled = enabled;
  s_state.installed = installed;
}

// Each table has one byte per seat at base + s. Parking a seat that is already parked overwrites
// the values kept for it.
void park(int s) {
  for (int i = 0; i < 10; i++) s_state.benched[s][i] = g_ram[kParked[i] + s];
  s_state.benched_mask |= uint8_t(1 << s);
}

void unpark(int s) {
  for (int i = 0; i < 10; i++) g_ram[kParked[i] + s] = s_state.benched[s][i];
  s_state.benched_mask &= uint8_t(~(1 << s));
}

}  // namespace coop

using namespace coop;

bool NormalCoopEnabled() { return coop::state().enabled; }

void NormalCoopReset() { clear_seats(); }

void NormalCoopBeforeFrame() {
  State &st = coop::state();
  if (!st.enabled) return;
  st.player_menu = PlayerMenuOnScreen();
  if (!st.installed && g_rom && g_snes) install();
  // Read before SeatPads, which may take Start out of seat 0's pad. previous_pad follows only
  // after StepCount, so that a held direction steps the count once.
  st.raw_pad = RtlGetPadState(0);
  if (mode() < 3) st.preserve_characters = false;
  if (!normal_stage_mode()) st.rejoin_pressed = 0;
  SeatPads();
  if (st.player_menu && mode() == 2) StepCount();
  st.previous_pad = st.raw_pad;
  if (st.installed) configure();
}

void NormalCoopAfterFrame() {
  State &st = coop::state();
  if (!st.enabled) return;
  if (st.installed && coop_stage() && mode() > 12 && (g_ram[ram::kFrame] & 0x0F) == 0) private_palettes();
  // Puts a withheld Start back, so that code after the frame finds the pad as it was read.
  for (int s = 0; s < kSeats; s++)
    if (st.suppressed_mask & (1 << s)) RtlSetPadState(s, st.raw_seats[s]);
  st.suppressed_mask = 0;
}

void NormalCoopSave(StateStream *stream) {
  const State &st = coop::state();
  uint8_t b[kBlockSize] = {'N', 'C', 'P', '1'};
  put32(b + 4, st.count);
  put32(b + 8, st.active_mask);
  put32(b + 12, st.previous_pad);
  for (int s = 0; s < kSeats; s++) put16(b + 16 + 2 * s, st.previous_seats[s]);
  b[26] = st.rejoin_pressed;
  b[27] = st.revive_mask;
  b[28] = st.preserve_characters ? 1 : 0;
  std::memcpy(b + 29, st.campaign_characters, 5);
  std::memcpy(b + 34, st.campaign_palettes, 5);
  b[39] = st.block_start_mask;
  b[40] = st.benched_mask;
  std::memcpy(b + 41, st.benched, 50);
  ss_bytes(stream, b, sizeof b);
}

// Clearing comes first and the fields are filled only after both parts have passed, so a refused
// block leaves a cleared co-op and not a half-loaded one.
void NormalCoopLoad(StateStream *stream, uint32_t) {
  clear_seats();
  State &st = coop::state();
  // A state with no block takes its count from the game's own seat mask.
  if (RtlStateBytesRemaining(stream) == 0) {
    st.count = game_count();
    return;
  }
  uint8_t b[kBlockSize] = {};
  ss_bytes(stream, b, 40);
  const uint32_t count = get32(b + 4), mask = get32(b + 8), previous = get32(b + 12);
  // No seat bit may lie at or above the count: with 3 seats mask 7 passes (7 >> 3 is 0) and mask 8
  // is refused.
  const bool head_ok = std::memcmp(b, "NCP1", 4) == 0 && count >= 1 && count <= 5 && mask != 0 &&
                       (mask >> count) == 0 && previous < 0x10000;
  if (state_stream_failed(stream) || !head_ok || b[26] >= 32 || b[27] >= 32 || b[39] >= 32 || b[28] >= 2) {
    RtlStateStreamFail(stream);
    return;
  }
  // The parked part may be absent; the zero-filled buffer then means that no seat is parked.
  if (RtlStateBytesRemaining(stream) > 0) {
    ss_bytes(stream, b + 40, 51);
    if (state_stream_failed(stream) || b[40] >= 32) {
      RtlStateStreamFail(stream);
      return;
    }
  }
  st.count = count;
  st.active_mask = uint8_t(mask);
  st.previous_pad = uint16_t(previous);
  for (int s = 0; s < kSeats; s++) st.previous_seats[s] = get16(b + 16 + 2 * s);
  st.rejoin_pressed = b[26];
  st.revive_mask = b[27];
  st.preserve_characters = b[28] != 0;
  std::memcpy(st.campaign_characters, b + 29, 5);
  std::memcpy(st.campaign_palettes, b + 34, 5);
  st.block_start_mask = b[39];
  st.benched_mask = b[40];
  std::memcpy(st.benched, b + 41, 50);
  if (st.installed) {
    configure();
    build_spawn();
    build_rejoin();
  }
}

unsigned NormalCoopPlayerCount() {
  const State &st = coop::state();

  const uint8_t m = mode();
  if (st.enabled && (normal_stage_mode() || ((m == 2 || m == 3) && st.player_menu))) return st.count;
  return game_count();
}

bool NormalCoopPlayerMenu() {
  const uint8_t m = mode();
  return coop::state().enabled && coop::state().player_menu && (m == 2 || m == 3);
}

void NormalCoopPrepareWorldMapReturn() {
  State &st = coop::state();
  // The mode test means this has to be called while the stage's mode is still set; later it does
  // nothing and the seats stay parked.
  if (!st.enabled || !normal_stage_mode()) return;
  for (int s = 0; s < kSeats; s++)
    if (st.benched_mask & (1 << s)) unpark(s);
  st.benched_mask = 0;
}

void register_normal_coop() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.normal.coop", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kNormalCoop, NormalCoopBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kNormalCoop, NormalCoopAfterFrame);
  tnd::set_reset(tnd::Reset::kNormalCoop, NormalCoopReset);
  tnd::set_block(tnd::Block::kNormalCoop, NormalCoopSave, NormalCoopLoad);
}
