// Mount improvements: new moves for riders by the kind of their mount (a dash
// with knock-back for kind 6, a hold of enemies in a cell for kind 0, a bomb
// push with chains for kind 3) and the game's two limit bytes raised from 5
// to 6. Works through an in-memory ROM patch (the limit bytes and five stubs
// in free space at $C4:5B80), one pre-opcode hook at eleven addresses and
// work RAM. Main thread only.
#pragma once
#include <cstdint>

struct StateStream;

void register_mookras();

// The glue's hooks.
void MookraBeforeFrame();
void MookraAfterFrame();
void MookraReset();
void MookraSave(StateStream *st);
void MookraLoad(StateStream *st, uint32_t version);

// A pushed bomb slot (the battle rules leave those alone); false while off or
// not installed.
bool MookraOwnsBomb(int slot);

// Whether the patch and every hook are in place (tests, reports).
bool MookraInstalled();

namespace mookra {

constexpr int kActors = 24, kSeats = 5, kBombs = 20, kProjectiles = 40;
constexpr uint32_t kBlockSize = 228;

// The timers and owners, saved whole (224 bytes, in this order).
struct State {
  uint16_t hold_timer[kActors];
  uint8_t hold_object[kActors];
  uint8_t hold_restore[kActors];
  uint8_t dash_timer[kSeats];
  uint8_t dash_cooldown[kSeats];
  uint8_t dash_direction[kSeats];
  uint8_t dash_hit_timer[kSeats];
  uint8_t knock_timer[kActors];
  uint8_t knock_direction[kActors];
  uint8_t bomb_owner[kBombs];
  uint8_t projectile_owner[kProjectiles];
};
// The live state (tests read it).
const State &state();

// Game addresses.
constexpr uint32_t kLimitA = 0xC45150, kLimitB = 0xC45158, kSpace = 0xC45B80;
constexpr uint32_t kStubPush = 0xC45B80, kStubProjectile = 0xC45BA0, kStubCollision = 0xC45BC0,
                   kStubChain = 0xC45BE0, kStubSound = 0xC45C00;
constexpr uint32_t kHookCell = 0xC45560, kHookCellCheck = 0xC45563, kHookActor = 0xC4224F, kHookClockBack = 0xC34C69,
                   kHookActorEnd = 0xC42266, kHookPush = 0xC45797, kHookLaunch = 0xC457B4,
                   kHookProjectile = 0xC45973, kHookCollision = 0xC52182, kHookPad = 0xC00AF9,
                   kHookPose = 0xC43180;
constexpr uint32_t kCellSkip = 0xC45576, kHeldActor = 0xC34C13;
constexpr uint32_t kClock = 0x0E20;

}  // namespace mookra
