// Co-op for up to five seats in the normal game: the shared state of the
// seat bookkeeping (coop_seats.cpp) and the ROM patches with the guest-PC
// hook (coop_patches.cpp). Main thread only.
#pragma once
#include <bit>
#include <cstdint>

struct StateStream;

namespace coop {

constexpr int kSeats = 5;

// Work RAM co-op reads and writes (bank $7E offsets).
namespace ram {
constexpr uint32_t kMode = 0x1031;
constexpr uint32_t kTwoPlayer = 0x1032;
constexpr uint32_t kBattleFlags = 0x1D1A;
constexpr uint32_t kStock = 0x1D23;
constexpr uint32_t kMany = 0x1D24;
constexpr uint32_t kSeatMask = 0x1D25;
constexpr uint32_t kFirstSlot = 0x1CBF;
constexpr uint32_t kFirstMount = 0x011E;
constexpr uint32_t kSeatObject = 0x17FA;
constexpr uint32_t kSeatState = 0x15A2;
constexpr uint32_t kSeatTile = 0x16AA;
constexpr uint32_t kSeatColumn = 0x4E8D;
constexpr uint32_t kSeatRow = 0x4EA5;
constexpr uint32_t kFrame = 0x0069;
constexpr uint32_t kHandledSeat = 0x008D;
constexpr uint32_t kCharacters = 0x16C2;
constexpr uint32_t kPalettes = 0x16DA;
}  // namespace ram

// The private palette slot masks of seats 2, 3 and 4 (slots 7, 6 and 5), and
// the slot of extra seat i (seat i + 2).
constexpr uint8_t kExtraSlots[3] = {0x80, 0x40, 0x20};
constexpr int ExtraSlot(uint32_t i) { return std::countr_zero(kExtraSlots[i]); }

struct State {
  bool enabled = false;
  bool installed = false;
  bool player_menu = false;
  uint32_t count = 1;
  uint8_t active_mask = 1;
  int32_t pending_seat = -1;
  uint16_t previous_pad = 0, raw_pad = 0;
  uint16_t raw_seats[kSeats] = {}, previous_seats[kSeats] = {};
  uint8_t rejoin_pressed = 0, block_start_mask = 0, suppressed_mask = 0, revive_mask = 0;
  bool preserve_characters = false;
  uint8_t campaign_characters[kSeats] = {}, campaign_palettes[kSeats] = {};
  uint8_t benched_mask = 0;
  uint8_t benched[kSeats][10] = {};
  bool spawn_check = false;
  uint8_t pageless_set[48] = {}, pageless_archive[48] = {}, deferred_refill[48] = {};
  uint8_t page_owner[16], page_archive[16] = {}, page_half[16] = {};
  State() { for (uint8_t &o : page_owner) o = 0xFF; }
};
State &state();

// Mode terms.
uint8_t mode();
bool battle();
// Mode 3, 8 or 13 to 115 with the battle bit clear.
bool normal_stage_mode();
// A normal-game stage with three or more seats.
bool coop_stage();
// The seat limit of the current mode and the seats in play.
uint32_t seat_limit();
uint32_t seats_in_play();
// The game's own count (from $1D25).
uint32_t game_count();

// Seat state to its defaults (count 1, mask 1, page owners $FF), keeping
// enabled, installed and the patches.
void clear_seats();
// Park or unpark a seat (its ten per-object values).
void park(int seat);
void unpark(int seat);

// The patches (coop_patches.cpp).
bool install();
void configure();
void build_spawn();
void build_rejoin();
void set_masks();
void uninstall();
// Every 16th frame: extra seats move to their own palette slots.
void private_palettes();
// What the install recorded (tests and the log).
int record_count();
int boss_site_count();
int enemy_site_count();

// The pre-opcode hooks (coop_hooks.cpp): added once the ROM holds the
// expected instructions; they stay for the run and test the state each call.
void install_opcode_hooks();
bool opcode_hooks_installed();

// The spawn rule (coop_spawn.cpp): the free tile nearest a seat's target
// (row * 16 + column), or -1; placing a seat there; the check of the extra
// seats' tiles after a spawn.
int32_t spawn_tile(int seat, bool rejoin);
void position(int seat, bool rejoin);
void check_spawn_tiles();

}  // namespace coop

void register_normal_coop();
// Corner spawns: extra seats start in the field's corners.
void register_coop_corner_spawns();
bool CoopCornerSpawnsEnabled();
// The time-stop item's freeze spares mounts (shared with the special abilities).
bool TndClockIsMount(const uint8_t *wram, uint32_t slot);
void TndClockSparesMountsInstall();
bool NormalCoopEnabled();
void NormalCoopReset();
void NormalCoopBeforeFrame();
void NormalCoopAfterFrame();
void NormalCoopSave(StateStream *st);
void NormalCoopLoad(StateStream *st, uint32_t version);
