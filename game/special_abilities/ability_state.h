// The special abilities' shared internals: the guest addresses, the per-seat
// records in work RAM, the plug-in's process statics and the steps the pad
// hook runs. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

namespace special_abilities {

constexpr int kSeats = 5, kSlots = 24, kMaxCalls = 24;

// Work RAM (offsets into the 128 KiB; bank $7F starts at $10000).
constexpr uint32_t kRecords = 0x1F840, kRecordBytes = 32, kWait = 0x1F8E0, kHalf = 0x1F8E5, kDaze = 0x1F8EA,
                   kStopSource = 0x1F8EF, kStopCatcher = 0x1F8F0, kStopPending = 0x1F8F1, kAreaEnd = 0x1F8F2;
// Record offsets.
enum : uint32_t {
  kDebuff = 0, kCooldown = 2, kKind = 4, kCounter = 5, kDirection = 7, kDistance = 8, kHitMask = 10, kFlags = 13,
  kStopFrame = 14, kPrevious = 15, kKnock = 17, kTrail = 18, kWallCentre = 18, kWallMask = 19, kBeam = 27
};
enum : uint8_t { kFlagStopped = 1, kFlagLaserDone = 2, kFlagFlying = 4 };

// The game's work RAM.
constexpr uint32_t kScene = 0x1031, kBattle = 0x1D1A, kTeamBattle = 0x625D, kAllies = 0x1D25, kPlaying = 0x0AEE,
                   kPaused = 0x1D1D, kHeldButtons = 0x2C, kHeldDirections = 0x31, kPressedButtons = 0x36,
                   kPressedDirections = 0x3B, kStatus = 0x15A2, kStatus2 = 0x15BA, kType = 0x17FA, kRides = 0x1782,
                   kXLow = 0x182A, kXHigh = 0x1842, kYLow = 0x1872, kYHigh = 0x188A, kCell = 0x16AA,
                   kInvincible = 0x170A, kHitPoints = 0x1662, kTypeCooldown = 0x085F, kOwnDeath = 0x101F,
                   kMap = 0x1052, kBombHead = 0x0E2A, kBombFuse = 0x0E40, kBombCell = 0x0E7C, kBombFlags = 0x0E90,
                   kBombNext = 0x0EA4, kCompanionBase = 0x1CBF, kLayout = 0x011E, kScratch = 0x1CC7,
                   kClock = 0x0E20;

// The game's routines the pad step has called for their effects.
constexpr uint32_t kDazeRoutine = 0xC44503, kKnockRoutine = 0xC437CD, kTimeStopRoutine = 0xC4398C,
                   kBlockRoutine = 0xC5441D;

constexpr int kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
constexpr uint8_t kDirBits[4] = {1, 4, 2, 8};

struct Ability {
  uint8_t kind;
  uint16_t debuff, cooldown;
};
// By character id 11..19.
extern const Ability kAbility[9];

// A queued guest call.
struct Call {
  uint32_t routine = 0;
  uint8_t a_low = 0, x = 0, mode = 0;  // mode 1: the routine returns with RTS
  int16_t a_high = -1, dp_ae = -1, dp_8d = -1;  // negative: keep A's high byte / write nothing
};

struct State {
  bool hooks_installed = false, injecting = false;
  CpuState saved_cpu{};
  bool scratch_saved = false;
  uint8_t saved_8d = 0, saved_1cc7 = 0;
  uint8_t fire_hits = 0;  // seats hit this frame whose death goes through the game's check
  Call calls[kMaxCalls];
  int call_count = 0, call_next = 0;
};
extern State g_state;

inline uint8_t Ram(uint32_t at) { return g_ram[at & 0x1FFFF]; }
inline void SetRam(uint32_t at, uint8_t v) { g_ram[at & 0x1FFFF] = v; }
inline uint16_t Ram16(uint32_t at) { return uint16_t(Ram(at) | Ram(at + 1) << 8); }
inline void SetRam16(uint32_t at, uint16_t v) {
  SetRam(at, uint8_t(v));
  SetRam(at + 1, uint8_t(v >> 8));
}
inline uint32_t Rec(int s, uint32_t offset) { return kRecords + kRecordBytes * uint32_t(s) + offset; }

inline bool Battle() { return (Ram(kBattle) & 1) != 0; }
inline bool TeamBattle() { return (Ram(kTeamBattle) & 1) != 0; }
inline uint8_t Team(int i) { return uint8_t((Ram(kStatus + i) >> 3) & 3); }
inline bool InUse(int i) { return (Ram(kType + i) & 0x80) == 0; }
inline bool Standing(int i) { return InUse(i) && Ram(kStatus + i) < 0x40; }
inline bool Invincible(int i) { return (Ram(kStatus + i) & 4) != 0; }
inline int32_t X(int i) { return Ram(kXLow + i) | Ram(kXHigh + i) << 8; }
inline int32_t Y(int i) { return Ram(kYLow + i) | Ram(kYHigh + i) << 8; }
inline bool InMap(int col, int row) { return col >= 0 && col < 16 && row >= 0 && row < 13; }
inline uint32_t MapAt(int col, int row) { return kMap + uint32_t(row) * 16 + uint32_t(col); }

// Abilities are in scope (extra characters installed, a play scene).
bool in_scope();
// The seat's ability kind from its character (0: none, also when off).
uint8_t ability_kind(int s);
const Ability *ability_of(int s);

// Appends a call; false (dropped) when 24 are queued this frame.
bool queue_call(const Call &call);
// The pad step's end: keeps the registers and makes the first call.
void begin_injection(CpuState *cpu);
// At a return to the pad step while injecting: the next call, or the end.
void continue_injection(CpuState *cpu);

// Uses and targets (ability_kinds.cpp).
void start(int s, int direction);
void finish(int s);
void drop_wall(int s);
void step_kind(int s, uint32_t t);
// The cell of the raised wall at (col, row) belongs to seat w's wall.
bool wall_holds(int w, int col, int row);

}  // namespace special_abilities
