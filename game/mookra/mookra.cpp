/*
 * Gives mounted riders their moves by working on both sides of a frame and inside it. Before a
 * frame the patch and hooks go in if missing, then knocked actors are moved and running dashes are
 * tested for hits. While the game's code runs, the hook starts dashes, holds and bomb pushes and
 * redirects the game into the stubs; after the frame the timers count down. These steps share
 * s_state, which is emptied when play stops. A reset has to hand back the game's bytes before that
 * state is cleared.
 */
#include "game/mookra/mookra.h"

#include <cstring>

#include "game/glue/plugin_hooks.h"
#include "game/glue/rom_patch.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/translated/translated_program.h"

using namespace mookra;

namespace {

// Game work RAM (bank $7E offsets).
constexpr uint32_t kPlayFlags = 0x0AEE, kFlags2 = 0x1D1E, kBattle = 0x1D1A, kMode = 0x1031, kPause = 0x1D1D,
                   kCoopSeats = 0x1D25, kActorCount = 0x1CBF, kLayout = 0x011E;
constexpr uint32_t kObject = 0x17FA, kActorState = 0x15A2, kXLow = 0x182A, kXHigh = 0x1842, kYLow = 0x1872,
                   kYHigh = 0x188A, kCell = 0x16AA, kMountKind = 0x16C2, kFacing = 0x1632, kRides = 0x1782,
                   kPose = 0x170A, kPoseHold = 0x1722;
// Indexed by the value in kObject, not by actor number.
constexpr uint32_t kObjectByte = 0x0800, kScreenX = 0x055F, kScreenY = 0x05BF;
// Indexed by cell: the row in the high four bits, the column in the low four.
constexpr uint32_t kTerrain = 0x1052, kMarker = 0x1152;
constexpr uint32_t kBombFuse = 0x0E40, kBombCell = 0x0E7C, kBombState = 0x0E90, kBombFlags = 0x0ECC;
constexpr uint32_t kProjectileState = 0x0C87, kProjectile = 0x0073, kProjectileFree = 0x0DEF;
constexpr uint32_t kHandled = 0x008D, kDirections = 0x31, kButtons = 0x36, kMoves = 0x3B;

// Direction 1 is right, 2 down, 3 left and 4 up; 0 is no movement.
constexpr int kDx[5] = {0, 1, 0, -1, 0}, kDy[5] = {0, 0, 1, 0, -1};
constexpr uint8_t kPadDirection[5] = {0, 1, 4, 2, 8};

// The 160 bytes written at $C4:5B80: five stubs with $FF between them.
struct Space {
  uint8_t bytes[160];
  Space() {
    std::memset(bytes, 0xFF, sizeof bytes);
    static const uint8_t kPush[23] = {0xDA, 0x5A, 0x48, 0xA5, 0x8A, 0x48, 0xA9, 0x00, 0x85, 0x8A, 0xA9, 0x00,
                                      0x22, 0x93, 0x22, 0xC5, 0x68, 0x85, 0x8A, 0x68, 0x7A, 0xFA, 0x60};
    static const uint8_t kProjectileStub[26] = {0xDA, 0x5A, 0x48, 0xA5, 0x8A, 0x48, 0xA9, 0x00, 0x85,
                                                0x8A, 0xA9, 0x00, 0x22, 0x93, 0x22, 0xC5, 0x68, 0x85,
                                                0x8A, 0x68, 0x7A, 0xFA, 0x5C, 0x8B, 0x59, 0xC4};
    static const uint8_t kCollision[26] = {0xDA, 0x5A, 0x48, 0xA5, 0x8A, 0x48, 0xA9, 0x00, 0x85,
                                           0x8A, 0xA9, 0x00, 0x22, 0x93, 0x22, 0xC5, 0x68, 0x85,
                                           0x8A, 0x68, 0x7A, 0xFA, 0x5C, 0x82, 0x21, 0xC5};
    static const uint8_t kChain[28] = {0xDA, 0x5A, 0x48, 0xA5, 0x8D, 0x48, 0xA9, 0x00, 0x85, 0x8D,
                                       0xA9, 0x00, 0x85, 0xA1, 0xAA, 0x20, 0x9E, 0x57, 0x68, 0x85,
                                       0x8D, 0x68, 0x7A, 0xFA, 0x5C, 0x82, 0x21, 0xC5};
    static const uint8_t kSound[24] = {0x08, 0xC2, 0x30, 0x48, 0xDA, 0x5A, 0xA9, 0x35, 0x02, 0xE2, 0x30, 0x22,
                                       0xED, 0x0C, 0xC0, 0xC2, 0x30, 0x7A, 0xFA, 0x68, 0x28, 0xFA, 0x7A, 0x6B};
    // These offsets must agree with the kStub addresses: 0x40 is kStubCollision, $C4:5BC0. A stub
    // longer than 32 bytes would be overwritten by the next one.
    std::memcpy(bytes + 0x00, kPush, sizeof kPush);
    std::memcpy(bytes + 0x20, kProjectileStub, sizeof kProjectileStub);
    std::memcpy(bytes + 0x40, kCollision, sizeof kCollision);
    std::memcpy(bytes + 0x60, kChain, sizeof kChain);
    std::memcpy(bytes + 0x80, kSound, sizeof kSound);
  }
};

const uint32_t kHookSites[11] = {kHookCell,   kHookCellCheck, kHookActor,      kHookClockBack,
                                 kHookActorEnd, kHookPush,    kHookLaunch,     kHookProjectile,
                                 kHookCollision, kHookPad,    kHookPose};

bool s_enabled = false, s_installed = false;
State s_state{};
// True while kClock holds the held actor's value instead of the game's; s_clock_original has
// meaning only then.
bool s_clock_borrowed = false;
uint16_t s_clock_original = 0;
tnd::RomUndo s_undo;  // the limit bytes and the 160-byte area
// Set on a redirect to a collision stub, so the next arrival at that hook is let through instead
// of being handled again.
bool s_collision_resuming = false;
// Direction 1 to 4 passed from the collision hook to the next launch; 0 when no chain is pending.
uint8_t s_chain_direction = 0;
bool s_red_hit = false;

uint8_t Ram(uint32_t at) { return g_ram[at & 0x1FFFF]; }
void SetRam(uint32_t at, uint8_t v) { g_ram[at & 0x1FFFF] = v; }
uint16_t Ram16(uint32_t at) { return uint16_t(Ram(at) | Ram(at + 1) << 8); }
void SetRam16(uint32_t at, uint16_t v) {
  SetRam(at, uint8_t(v));
  SetRam(at + 1, uint8_t(v >> 8));
}

bool Battle() { return (Ram(kBattle) & 1) != 0; }
bool InPlay() {
  const uint8_t mode = Ram(kMode);
  return (Ram(kPlayFlags) & 0x7F) != 0 && (Ram(kFlags2) & 7) == 0 && (Battle() || (mode >= 13 && mode <= 115));
}
bool Paused() { return Ram(kPause) != 0; }
bool CoopLayout() { return Ram(kActorCount) == 5 && Ram(kLayout) == 19; }
// A seat's mount is the actor at seat plus this base: seat 2 has actor 21 in the co-op layout, and
// actor 6 when the count is 4 elsewhere.
int MountBase() { return CoopLayout() ? 19 : Ram(kActorCount); }
bool Alive(int j) { return Ram(kObject + j) <= 95 && Ram(kActorState + j) <= 63; }
bool PlayerSide(int j) { return j <= 4 && (Battle() || ((Ram(kCoopSeats) >> j) & 1)); }
bool Enemy(int j) { return CoopLayout() ? (j >= 5 && j <= 18) : j >= 2 * Ram(kActorCount); }
int X(int j) { return Ram(kXLow + j) | Ram(kXHigh + j) << 8; }
int Y(int j) { return Ram(kYLow + j) | Ram(kYHigh + j) << 8; }

// Rejects anything but seats 0 to 4, so the hook can pass the handled actor unchecked. The m <= 23
// test keeps a large actor count from leading past the 24 actors.
bool Riding(int seat, int kind) {
  if (seat < 0 || seat > 4) return false;
  if (!Battle() && !((Ram(kCoopSeats) >> seat) & 1)) return false;
  if (!Alive(seat)) return false;
  const int m = seat + MountBase();
  return m <= 23 && Alive(m) && (Ram(kRides + seat) & 0x80) && Ram(kMountKind + m) == kind;
}

// Returns the first matching slot, or -1, which callers must test before using it as an index.
int BombAt(uint8_t cell) {
  for (int b = 0; b < kBombs; b++)
    if (Ram(kBombFuse + b) && Ram(kBombCell + b) == cell && Ram(kBombState + b) <= 7 && !(Ram(kBombFlags + b) & 0x20))
      return b;
  return -1;
}

// The object and its byte are recorded only when no hold is running, so a repeated hold cannot
// replace the saved byte with a later one. The newest time wins even if shorter: a dash hit cuts a
// 180-frame hold to 30.
void Hold(int j, uint16_t frames) {
  if (s_state.hold_timer[j] == 0) {
    s_state.hold_object[j] = Ram(kObject + j);
    s_state.hold_restore[j] = Ram(kObjectByte + s_state.hold_object[j]);
  }
  s_state.hold_timer[j] = frames;
}

// Writes the byte back only if the actor still has the object it was held with; otherwise the byte
// may belong to something else by now.
void EndHoldRestoring(int j) {
  const uint8_t o = s_state.hold_object[j];
  if (o < 96 && o == Ram(kObject + j)) SetRam(kObjectByte + o, s_state.hold_restore[j]);
}

// The cell and direction of a stub: the cell one step behind c in direction d.
void SetStub(uint32_t stub, uint8_t cell, uint8_t d) {
  // The two bytes sit at offsets 7 and 11 of a stub. For cell $35 and direction 2 (down) the first
  // becomes $25, for direction 1 (right) $34. The direction must be 1 to 4, and both pointers are
  // checked first so a stub is never half updated.
  uint8_t *cell_byte = SnesRomPtr(stub + 7), *direction_byte = SnesRomPtr(stub + 11);
  if (!cell_byte || !direction_byte) return;
  *cell_byte = uint8_t(cell - (16 * kDy[d] + kDx[d]));
  *direction_byte = d;
}

// Clears N and Z without looking at v, so v must be 1 to 127; callers pass 1 to 8. The packed P
// has to follow the separate flags.
void SetLowA(CpuState *cpu, uint8_t v) {
  cpu->a = uint16_t((cpu->a & 0xFF00) | v);
  cpu->flag_n = 0;
  cpu->flag_z = 0;
  cpu->p = cpu_state_pack_p(cpu);
}

// After a hit the direction is 0, so the rider gets no movement input for the rest of the dash.
void DashWrites(int s) {
  SetRam(kDirections + s, s_state.dash_hit_timer[s] ? 0 : kPadDirection[s_state.dash_direction[s]]);
  SetRam(kMoves + s, 0);
  SetRam(kButtons + s, uint8_t(Ram(kButtons + s) & ~4));
}

void DashPose(int s) {
  if (Ram(kPose + s) < 2 && Ram(kPoseHold + s) == 0) SetRam(kPose + s, 2);
}

// Runs at the pad hook and overrides the input just read. A running dash comes first, then a
// knock-back, which blanks the seat's input; only a seat with neither can start a dash.
void DashInput() {
  bool started = false;
  for (int s = 0; s < kSeats; s++) {
    if (s_state.dash_timer[s]) {
      DashWrites(s);
      continue;
    }
    if (s_state.knock_timer[s]) {
      SetRam(kDirections + s, 0);
      SetRam(kMoves + s, 0);
      continue;
    }
    const uint8_t f = Ram(kFacing + s);
    if (s_state.dash_cooldown[s] == 0 && Ram(kRides + s) == 0x80 && Riding(s, 6) && f >= 1 && f <= 4 &&
        (Ram(kButtons + s) & 4)) {
      s_state.dash_timer[s] = 30;
      SetRam(kActorState + s, uint8_t(Ram(kActorState + s) | 4));
      // Both timers fall together, so a dash that runs its full 30 frames without a hit leaves 6
      // more before the next can start.
      s_state.dash_cooldown[s] = 36;
      s_state.dash_direction[s] = f;
      DashPose(s);
      DashWrites(s);
      started = true;
    }
  }
  // Redirected once after the loop, however many seats started a dash in this pass.
  if (started) interp_bridge_pre_opcode_redirect(kStubSound);
}

// Serves all eleven sites. Setting the top address bit folds mirrored banks together, so $45:2182
// is recognised as $C5:2182.
void Hook(CpuState *cpu, uint32_t pc24) {
  if (!s_enabled || !s_installed) return;
  const uint32_t at = pc24 | 0x800000;
  // Handled ahead of the play and pause tests: a borrowed clock must go back even if play has
  // stopped since it was taken.
  if (at == kHookClockBack) {
    if (s_clock_borrowed) {
      SetRam16(kClock, s_clock_original);
      s_clock_borrowed = false;
    }
    return;
  }
  if (!InPlay() || Paused()) return;
  if (at == kHookCollision && s_collision_resuming) {
    s_collision_resuming = false;
    return;
  }
  const int a = Ram(kHandled);
  const uint8_t xl = uint8_t(cpu->x), al = uint8_t(cpu->a);
  switch (at) {
    // A holds the cell being tested. In co-op, each living enemy in that cell is held for 180
    // frames, and s_red_hit tells the check that follows.
    case kHookCell:
      s_red_hit = false;
      if (!Battle() && Riding(a, 0))
        for (int j = 5; j < kActors; j++)
          if (Enemy(j) && Alive(j) && Ram(kCell + j) == al) {
            Hold(j, 180);
            s_red_hit = true;
          }
      break;
    case kHookCellCheck:
      // Skips the game's own outcome only when carry is set and an enemy was held; the flag is
      // dropped either way so it cannot reach a later cell.
      if (s_red_hit && cpu->flag_c) interp_bridge_pre_opcode_redirect(kCellSkip);
      s_red_hit = false;
      break;
    case kHookActor:
      // The object comparison stops a hold from acting on a new occupant of the same actor slot.
      if (a <= 23 && s_state.hold_timer[a] && Alive(a) && Ram(kObject + a) == s_state.hold_object[a]) {
        // A second pass before the clock came back keeps the game's own value.
        if (!s_clock_borrowed) s_clock_original = Ram16(kClock);
        SetRam16(kClock, 0x0100);
        s_clock_borrowed = true;
        interp_bridge_pre_opcode_redirect(kHeldActor);
      }
      break;
    // Ends both effects without writing the object byte back.
    case kHookActorEnd:
      if (cpu->x <= 23) {
        s_state.hold_timer[cpu->x] = 0;
        s_state.knock_timer[cpu->x] = 0;
      }
      break;
    // Riding limits a to seats 0 to 4, so the stored owner, seat plus one, is 1 to 5 and 0 stays
    // free to mean none.
    case kHookPush: {
      if (!Riding(a, 3)) break;
      const int b = BombAt(xl);
      const uint8_t f = Ram(kFacing + a);
      if (b < 0 || f < 1 || f > 4) break;
      s_state.bomb_owner[b] = uint8_t(a + 1);
      SetStub(kStubPush, xl, f);
      interp_bridge_pre_opcode_redirect(kStubPush);
      break;
    }
    case kHookLaunch:
      // A pending chain replaces the launch direction, doubled: direction 3 gives 6. It is cleared
      // at once so the next ordinary launch keeps its own.
      if (s_chain_direction) {
        SetLowA(cpu, uint8_t(2 * s_chain_direction));
        s_chain_direction = 0;
      }
      // Owners are seats: a projectile of an actor past seat 4 gets none, so
      // every owner this records is one the loader accepts.
      if (cpu->x <= 39) s_state.projectile_owner[cpu->x] = a <= 4 ? uint8_t(a + 1) : 0;
      break;
    // A thrown bomb hit by an owned projectile inherits the owner. The state halves to a
    // direction, 2 and 3 giving 1, 8 and 9 giving 4; outside 2 to 9 only the owner is passed on.
    case kHookProjectile: {
      const uint8_t c = Ram(kProjectile);
      if (c >= kProjectiles || !s_state.projectile_owner[c]) break;
      const int b = BombAt(xl);
      if (b < 0) break;
      s_state.bomb_owner[b] = s_state.projectile_owner[c];
      const uint8_t g = Ram(kProjectileState + c);
      if (g >= 2 && g <= 9) {
        SetStub(kStubProjectile, xl, uint8_t(g >> 1));
        interp_bridge_pre_opcode_redirect(kStubProjectile);
      }
      break;
    }
    // X is the moving bomb's slot and A the cell it meets. A bomb there takes over the owner and
    // is pushed the same way, so pushes can run on from bomb to bomb; terrain $30 starts a launch
    // instead, if kProjectileFree is below 40.
    case kHookCollision: {
      if (cpu->x >= kBombs) break;
      const uint8_t o = s_state.bomb_owner[cpu->x], h = Ram(kBombState + cpu->x) & 7;
      if (!o || h < 1 || h > 4) break;
      const int n = BombAt(al);
      if (n >= 0) {
        s_state.bomb_owner[n] = o;
        SetStub(kStubCollision, al, h);
        s_collision_resuming = true;
        interp_bridge_pre_opcode_redirect(kStubCollision);
      } else if (Ram(kTerrain + al) == 0x30 && Ram(kProjectileFree) < 40) {
        uint8_t *seat = SnesRomPtr(kStubChain + 7), *cell = SnesRomPtr(kStubChain + 11);
        if (!seat || !cell) break;
        *seat = uint8_t(o - 1);
        *cell = al;
        s_chain_direction = h;
        s_collision_resuming = true;
        interp_bridge_pre_opcode_redirect(kStubChain);
      }
      break;
    }
    case kHookPad: DashInput(); break;
    case kHookPose:
      // Alternates two poses over five frames: timer values 26 and 25 give 1, while 24, 23 and 22
      // give 2.
      if (cpu->x <= 4 && s_state.dash_timer[cpu->x]) SetLowA(cpu, s_state.dash_timer[cpu->x] % 5 <= 1 ? 1 : 2);
      break;
    default: break;
  }
}

bool Install() {
  static const uint8_t kFive[1] = {5}, kSix[1] = {6};
  static const Space kSpaceBytes;
  const tnd::RomSite sites[] = {
      {kLimitA, kFive, kSix, 1},
      {kLimitB, kFive, kSix, 1},
      {kSpace, nullptr, kSpaceBytes.bytes, 160},
  };
  if (!tnd::rom_patch_apply(&s_undo, sites, 3)) return false;
  // If a hook cannot be added the patch is taken out again. Hooks already added stay but do
  // nothing while s_installed is false, and the next frame tries again.
  for (uint32_t at : kHookSites)
    if (!interp_bridge_add_pre_opcode_hook(at, Hook)) {
      tnd::rom_patch_undo(&s_undo);
      return false;
    }
  return true;
}

// Moves each knocked actor 2 pixels a frame until its timer ends or the way is blocked. Timers of
// actors that died or changed object are dropped first, which also guarantees that o is at most 95
// for the screen writes below.
void Knockback() {
  for (int i = 0; i < kActors; i++) {
    const uint8_t o = Ram(kObject + i);
    if (o > 95 || Ram(kActorState + i) > 63 || (s_state.hold_timer[i] && o != s_state.hold_object[i])) {
      if (s_state.hold_timer[i]) EndHoldRestoring(i);
      s_state.hold_timer[i] = 0;
      s_state.knock_timer[i] = 0;
    }
    if (!s_state.knock_timer[i]) continue;
    const int d = s_state.knock_direction[i];
    const int x = X(i), y = Y(i);
    const int lx = x + 8 * kDx[d], ly = y + 8 * kDy[d];
    // The cell under a point 8 pixels ahead of the actor's centre. At x 48, y 24 going right, the
    // actor is in cell $23 and the lead is $24, so a wall stops it before its centre crosses. As a
    // byte it stays within the 256-cell tables even before the bounds test.
    const uint8_t lead = uint8_t(((lx + 8) >> 4) | ((ly + 8) & 0xF0)), own = Ram(kCell + i);
    const uint8_t marker = Ram(kMarker + lead);
    // Marker bits 8 and 16 show the two sides' actors. They block the way unless the lead is still
    // the actor's own cell, where its own mark would otherwise stop it.
    const bool moves = d >= 1 && d <= 4 && lx >= 8 && lx <= 215 && ly >= 8 && ly <= 183 &&
                       (Ram(kTerrain + lead) & 0xE8) == 0 && marker <= 63 && ((marker & 0x18) == 0 || lead == own);
    if (!moves) {
      s_state.knock_timer[i] = 0;
      continue;
    }
    const int nx = x + 2 * kDx[d], ny = y + 2 * kDy[d];
    const uint8_t cell = uint8_t(((ny + 8) / 16) * 16 + (nx + 8) / 16);
    if (cell != own) {
      // On leaving a cell, the side's marker bit is cleared only if no other living actor of that
      // side is still there; it is 8 for players and 16 for the rest.
      const bool side = PlayerSide(i);
      bool shared = false;
      for (int j = 0; j < kActors && !shared; j++)
        shared = j != i && Alive(j) && PlayerSide(j) == side && Ram(kCell + j) == own;
      if (!shared) SetRam(kMarker + own, uint8_t(Ram(kMarker + own) & ~(side ? 8 : 16)));
    }
    SetRam(kXLow + i, uint8_t(nx));
    SetRam(kXHigh + i, uint8_t(nx >> 8));
    SetRam(kYLow + i, uint8_t(ny));
    SetRam(kYHigh + i, uint8_t(ny >> 8));
    SetRam(kCell + i, cell);
    // Shifts the screen position by the same 2 pixels rather than recomputing it, so its offset
    // from the map position is kept.
    SetRam16(kScreenX + o, uint16_t(Ram16(kScreenX + o) + 2 * kDx[d]));
    SetRam16(kScreenY + o, uint16_t(Ram16(kScreenY + o) + 2 * kDy[d]));
  }
}

// Ends the dash of a seat that has died or lost its kind 6 mount, then looks for a target. The
// inner loop stops at the first hit, since that sets dash_hit_timer.
void Dash() {
  const int base = MountBase();
  for (int i = 0; i < kSeats; i++) {
    if (!s_state.dash_timer[i]) continue;
    if ((!Battle() && !((Ram(kCoopSeats) >> i) & 1)) || !Alive(i) || !(Ram(kRides + i) & 0x80) || i + base > 23 ||
        Ram(kMountKind + i + base) != 6) {
      s_state.dash_timer[i] = 0;
      continue;
    }
    SetRam(kActorState + i, uint8_t(Ram(kActorState + i) | 4));
    DashPose(i);
    const int d = s_state.dash_direction[i];
    for (int j = 0; j < kActors && !s_state.dash_hit_timer[i]; j++) {
      if (j == i || !Alive(j)) continue;
      // In battle only seats 0 to 4 can be hit; in co-op enemies can be as well, but not mounts.
      if (!PlayerSide(j) && (Battle() || !Enemy(j))) continue;
      const int dx = X(j) - X(i), dy = Y(j) - Y(i);
      // Splits the distance into parts along and across the dash. Going up, a target at dx 3, dy
      // -12 gives forward 12 and side -3, which is inside the 1 to 20 by -9 to 9 box and counts as
      // a hit.
      const int forward = dx * kDx[d] + dy * kDy[d], side = dx * kDy[d] - dy * kDx[d];
      if (forward < 1 || forward > 20 || side < -9 || side > 9 || s_state.knock_timer[j]) continue;
      s_state.knock_timer[j] = 16;
      s_state.knock_direction[j] = uint8_t(d);
      // Dash and hit timers are set alike, so the dash lasts 16 frames from the hit, whatever time
      // it had left.
      s_state.dash_timer[i] = 16;
      s_state.dash_hit_timer[i] = 16;
      if (!PlayerSide(j)) Hold(j, 30);
    }
  }
}

// Only forgets: anything borrowed from the game must be given back before this runs.
void ClearSession() {
  s_state = State{};
  s_chain_direction = 0;
  s_clock_borrowed = false;
  s_collision_resuming = false;
  s_red_hit = false;
}

// Unlike MookraReset alone, this also switches the plug-in off; otherwise the next frame would
// install the patch again.
void reset_plugin() {
  MookraReset();
  s_enabled = false;
}

void activate() { s_enabled = true; }

}  // namespace

const State &mookra::state() { return s_state; }
bool MookraInstalled() { return s_installed; }

bool MookraOwnsBomb(int slot) {
  return slot >= 0 && slot < kBombs && s_enabled && s_installed && s_state.bomb_owner[slot] != 0;
}

void MookraBeforeFrame() {
  if (!s_enabled) return;
  if (!s_installed) {
    s_installed = Install();
    if (!s_installed) return;
  }
  if (!InPlay()) {
    s_state = State{};
    return;
  }
  // A pause keeps the state and, as the after-frame step also stops, freezes the timers.
  if (Paused()) return;
  // Knock-back goes before the dash test, so a new hit starts moving on the next frame. Its timer
  // of 16 has dropped to 15 by then, which gives at most 15 steps, or 30 pixels.
  Knockback();
  Dash();
}

void MookraAfterFrame() {
  if (!s_enabled || !s_installed || !InPlay() || Paused()) return;
  for (int j = 0; j < kActors; j++) {
    // The object byte is written back on the frame the count reaches zero, not before.
    if (s_state.hold_timer[j] && --s_state.hold_timer[j] == 0) EndHoldRestoring(j);
    if (s_state.knock_timer[j]) s_state.knock_timer[j]--;
  }
  for (int s = 0; s < kSeats; s++) {
    if (s_state.dash_timer[s]) s_state.dash_timer[s]--;
    if (s_state.dash_hit_timer[s] && --s_state.dash_hit_timer[s] == 0) s_state.dash_timer[s] = 0;
    if (s_state.dash_cooldown[s]) s_state.dash_cooldown[s]--;
  }
  // A bomb keeps its owner only while its fuse runs and one of the 0xB0 state bits is set. BombAt
  // finds states of 7 or less, so an owner given to a bomb that did not then change state is lost
  // here.
  for (int b = 0; b < kBombs; b++)
    if (Ram(kBombFuse + b) == 0 || (Ram(kBombState + b) & 0xB0) == 0) s_state.bomb_owner[b] = 0;
}

// The order matters: the held bytes and the clock are written back from values that ClearSession
// wipes.
void MookraReset() {
  for (int j = 0; j < kActors; j++)
    if (s_state.hold_timer[j]) EndHoldRestoring(j);
  if (s_clock_borrowed) SetRam16(kClock, s_clock_original);
  if (s_installed) tnd::rom_patch_undo(&s_undo);
  s_installed = false;
  ClearSession();
}

namespace {

// Fixed layout: 48 bytes of 16-bit hold timers, then 176 single bytes, 224 in all. Decode must
// read the fields in the same order.
void Encode(const State &s, uint8_t *b) {
  for (int j = 0; j < kActors; j++) put16(b + 2 * j, s.hold_timer[j]);
  uint8_t *p = b + 48;
  auto bytes = [&p](const uint8_t *from, int n) {
    std::memcpy(p, from, size_t(n));
    p += n;
  };
  bytes(s.hold_object, kActors);
  bytes(s.hold_restore, kActors);
  bytes(s.dash_timer, kSeats);
  bytes(s.dash_cooldown, kSeats);
  bytes(s.dash_direction, kSeats);
  bytes(s.dash_hit_timer, kSeats);
  bytes(s.knock_timer, kActors);
  bytes(s.knock_direction, kActors);
  bytes(s.bomb_owner, kBombs);
  bytes(s.projectile_owner, kProjectiles);
}

void Decode(const uint8_t *b, State *s) {
  for (int j = 0; j < kActors; j++) s->hold_timer[j] = get16(b + 2 * j);
  const uint8_t *p = b + 48;
  auto bytes = [&p](uint8_t *to, int n) {
    std::memcpy(to, p, size_t(n));
    p += n;
  };
  bytes(s->hold_object, kActors);
  bytes(s->hold_restore, kActors);
  bytes(s->dash_timer, kSeats);
  bytes(s->dash_cooldown, kSeats);
  bytes(s->dash_direction, kSeats);
  bytes(s->dash_hit_timer, kSeats);
  bytes(s->knock_timer, kActors);
  bytes(s->knock_direction, kActors);
  bytes(s->bomb_owner, kBombs);
  bytes(s->projectile_owner, kProjectiles);
}

// The limits are the largest values this code sets, such as 180 for a hold and 30 for a dash. They
// also protect later indexing: directions select from five-entry tables and hold_object is used as
// a work RAM offset.
bool Valid(const State &s) {
  for (int j = 0; j < kActors; j++) {
    if (s.hold_timer[j] > 180 || s.knock_timer[j] > 16 || s.knock_direction[j] > 4) return false;
    if (s.hold_timer[j] && (s.hold_object[j] >= 96 || (s.hold_object[j] & 1))) return false;
    if (s.knock_timer[j] && !s.knock_direction[j]) return false;
  }
  for (int i = 0; i < kSeats; i++) {
    if (s.dash_timer[i] > 30 || s.dash_cooldown[i] > 36 || s.dash_direction[i] > 4 || s.dash_hit_timer[i] > 16)
      return false;
    if (s.dash_timer[i] && !s.dash_direction[i]) return false;
  }
  for (uint8_t o : s.bomb_owner)
    if (o > 5) return false;
  for (uint8_t o : s.projectile_owner)
    if (o > 5) return false;
  return true;
}

}  // namespace

void MookraSave(StateStream *st) {
  uint8_t b[kBlockSize] = {'M', 'K', 'R', '1'};
  Encode(s_state, b + 4);
  ss_bytes(st, b, sizeof b);
}

// The live state is dropped first, so an empty block loads as no effects running and a refused one
// leaves nothing behind.
void MookraLoad(StateStream *st, uint32_t) {
  s_state = State{};
  s_chain_direction = 0;
  s_clock_borrowed = false;
  s_collision_resuming = false;
  s_red_hit = false;
  if (RtlStateBytesRemaining(st) == 0) return;
  uint8_t b[kBlockSize] = {};
  ss_bytes(st, b, sizeof b);
  State loaded{};
  Decode(b + 4, &loaded);
  // Fails the stream on a short read, a wrong tag or an out-of-range field, before any loaded
  // value is used.
  if (state_stream_failed(st) || std::memcmp(b, "MKR1", 4) != 0 || !Valid(loaded)) {
    RtlStateStreamFail(st);
    return;
  }
  if (s_enabled) {
    s_state = loaded;
    return;
  }
  // Switched off: the held actors get their bytes back and nothing is kept.
  for (int j = 0; j < kActors; j++)
    if (loaded.hold_timer[j] && Ram(kObject + j) == loaded.hold_object[j])
      SetRam(kObjectByte + loaded.hold_object[j], loaded.hold_restore[j]);
}

void register_mookras() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.mookra.improvements", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kMookra, MookraBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kMookra, MookraAfterFrame);
  tnd::set_reset(tnd::Reset::kMookra, MookraReset);
  tnd::set_block(tnd::Block::kMookra, MookraSave, MookraLoad);
}
