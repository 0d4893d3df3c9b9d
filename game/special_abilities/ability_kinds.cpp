// The eight kinds' timelines and what they touch: targets near a point or on
// a cell, damage and knocks, the dash's trail, the beam and the wall.
#include <algorithm>
#include <cstdlib>

#include "game/special_abilities/ability_state.h"
#include "game/special_abilities/special_abilities.h"
#include "game/stage_sound/stage_sound.h"

namespace special_abilities {

namespace {

// A five by five square without the four diagonal neighbours of its centre. Entry k here and in
// kWallDy is bit k of the wall mask, so raising, dropping and testing a wall all depend on this
// order.
constexpr int kWallDx[21] = {-2, -1, 0, 1, 2, -2, 0, 2, -2, -1, 0, 1, 2, -2, 0, 2, -2, -1, 0, 1, 2};
constexpr int kWallDy[21] = {-2, -2, -2, -2, -2, -1, -1, -1, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2};

int CompanionBase() { return Ram(kLayout) == 19 && Ram(kCompanionBase) == 5 ? 19 : Ram(kCompanionBase); }

// In battle only a team battle makes allies; otherwise bit i of kAllies decides, whoever the user
// is.
bool Ally(int s, int i) {
  if (Battle()) return TeamBattle() && Team(i) == Team(s);
  return ((Ram(kAllies) >> i) & 1) != 0;
}

bool Candidate(int s, int i) {
  // A status above 0x3F includes the bit that Kill sets, so an object already killed is not hit
  // again.
  if (i == s || !InUse(i) || Ram(kStatus + i) > 0x3F) return false;
  if (i <= 4 && Ally(s, i)) return false;
  const int f = CompanionBase();
  // The five slots from the base pair up with the seats: with base 5, slot 7 is skipped while seat
  // 2 is in use.
  if (i >= f && i < f + 5 && i - f < kSeats && InUse(i - f)) return false;
  return true;
}

// Tests a square, not a circle, and the limit itself is outside. Slots are taken in ascending
// order, so with max 1 the result is the lowest slot in reach and not the closest.
int Near(int s, int32_t x, int32_t y, int32_t radius, int *list, int max) {
  int n = 0;
  for (int i = 0; i < kSlots && n < max; i++)
    if (Candidate(s, i) && std::abs(X(i) - x) < radius && std::abs(Y(i) - y) < radius) list[n++] = i;
  return n;
}

void Kill(int i) { SetRam(kStatus + i, uint8_t(Ram(kStatus + i) | 0x40)); }

void Damage(int i) {
  if (i <= 4) {
    if (Invincible(i)) return;
    // A seat with this flag is not killed here; its bit in fire_hits leaves the death to the
    // game's own check.
    if (Ram(kOwnDeath + i))
      g_state.fire_hits = uint8_t(g_state.fire_hits | 1 << i);
    else
      Kill(i);
    return;
  }
  const uint8_t type = Ram(kType + i);
  // The cooldown belongs to the type and not to the object, so one surviving hit shields all
  // objects of that type until it is back at zero.
  if (type >= 96 || Ram(kTypeCooldown + type)) return;
  const uint8_t hp = uint8_t(Ram(kHitPoints + i) - 1);
  SetRam(kHitPoints + i, hp);
  if (hp == 0)
    Kill(i);
  else
    SetRam(kTypeCooldown + type, 180);
}

void StrikeCell(int s, int col, int row) {
  for (int i = 0; i < kSlots; i++)
    if (Candidate(s, i) && ((X(i) + 8) >> 4) == col && ((Y(i) + 8) >> 4) == row) Damage(i);
}
void StrikeCellByte(int s, int cell, int dcol = 0, int drow = 0) {
  StrikeCell(s, (cell & 15) + dcol, (cell >> 4) + drow);
}

// Marks object i as hit by this use; false when it already was.
bool Mark(int s, int i) {
  // Three bytes hold one bit for each of the 24 slots: object 13 is bit 5 of the second byte.
  // start clears them for each use.
  const uint32_t at = Rec(s, kHitMask) + uint32_t(i >> 3);
  const uint8_t bit = uint8_t(1 << (i & 7));
  if (Ram(at) & bit) return false;
  SetRam(at, uint8_t(Ram(at) | bit));
  return true;
}

void Knocked(int i) { SetRam(kStatus2 + i, uint8_t(Ram(kStatus2 + i) | 0x20)); }

void Knock(int s, int i, int amount) {
  // Marking comes first, so an invincible target is used up for this use even though nothing
  // happens to it.
  if (!Mark(s, i) || i > 4 || Invincible(i)) return;
  if (Battle()) {
    Knocked(i);
    // Adds one less than the amount to the victim's own record: the laser's 2 raises it by 1.
    SetRam(Rec(i, kKnock), uint8_t(Ram(Rec(i, kKnock)) + amount - 1));
  } else if (Ram(kOwnDeath + i)) {
    Knocked(i);
  }
}

// The map cell a point's centre lies in is inside the map and passable.
bool Open(int32_t x, int32_t y) {
  const int col = (x + 8) >> 4, row = (y + 8) >> 4;
  return x + 8 >= 0 && y + 8 >= 0 && InMap(col, row) && Ram(MapAt(col, row)) < 0x20;
}

void RaiseInvincibility(int s, int floor, uint8_t mask) {
  const int v = Ram(kInvincible + s);
  // Adds the shortfall rounded up to a multiple of four and never lowers the value: with floor 8,
  // a 5 becomes 9, while an 8 stays.
  SetRam(kInvincible + s, uint8_t(v + ((std::max(0, floor - v) + 3) & mask)));
}

void Hover(int s) {
  // Bit 4 is the one Invincible tests.
  SetRam(kStatus + s, uint8_t(Ram(kStatus + s) | 4));
  RaiseInvincibility(s, 8, 0x1C);
}

int UserCol(int s) { return Ram(kCell + s) & 15; }
int UserRow(int s) { return Ram(kCell + s) >> 4; }

// Steps from the user's cell; a soft block met is reported in *target.
int BeamLength(int s, int d, int *target) {
  *target = -1;
  for (int k = 1; k <= 15; k++) {
    const int col = UserCol(s) + k * kDx[d], row = UserRow(s) + k * kDy[d];
    // The cell that stops the beam is not counted here or for the two solid cases below; only a
    // soft block counts, so the beam covers it.
    if (!InMap(col, row)) return k - 1;
    const uint8_t v = Ram(MapAt(col, row));
    if (v & 0x80) return k - 1;
    if (v >= 0x40) {
      const uint8_t cell = uint8_t(row * 16 + col);
      int b = Ram(kBombHead);
      // Follows the bomb list by its next links. The step limit ends the walk even if the links
      // form a loop, and an index of 20 or more ends the list.
      for (int n = 0; n < 20 && b < 20; n++, b = Ram(kBombNext + uint32_t(b))) {
        if (Ram(kBombCell + uint32_t(b)) != cell || (Ram(kBombFlags + uint32_t(b)) & 0xE8)) continue;
        // A fuse of 255 is cut to 5 and any other above 1 to 1, so a fuse is never lengthened.
        const uint8_t fuse = Ram(kBombFuse + uint32_t(b));
        if (fuse == 255)
          SetRam(kBombFuse + uint32_t(b), 5);
        else if (fuse > 1)
          SetRam(kBombFuse + uint32_t(b), 1);
      }
      return k - 1;
    }
    if (v >= 0x20) {
      *target = row * 16 + col;
      return k;
    }
  }
  return 15;
}

uint32_t WallMask(int s) {
  return Ram(Rec(s, kWallMask)) | Ram(Rec(s, kWallMask) + 1) << 8 | uint32_t(Ram(Rec(s, kWallMask) + 2)) << 16;
}

void RaiseWall(int s) {
  const uint8_t centre = Ram(kCell + s);
  SetRam(Rec(s, kWallCentre), centre);
  uint32_t mask = 0;
  for (int k = 0; k < 21; k++) {
    const int col = (centre & 15) + kWallDx[k], row = (centre >> 4) + kWallDy[k];
    // Only cells of value 0 to 3 are taken. A cell that already carries a wall holds at least 12,
    // so a second wall leaves it out of its mask. Wall cells stay below 0x20 and still count as
    // passable in Open.
    if (!InMap(col, row) || Ram(MapAt(col, row)) > 3) continue;
    SetRam(MapAt(col, row), uint8_t(Ram(MapAt(col, row)) | 0x0C));
    mask |= 1u << k;
  }
  for (uint32_t b = 0; b < 3; b++) SetRam(Rec(s, kWallMask) + b, uint8_t(mask >> (8 * b)));
}

void StepProjectile(int s, uint32_t t, int d) {
  uint8_t flags = Ram(Rec(s, kFlags));
  // The flight starts 8 pixels out and gains 4 a frame, so at frame 40 the projectile is 40 pixels
  // away.
  if (t == 32) {
    flags |= kFlagFlying;
    SetRam16(Rec(s, kDistance), 8);
  } else if (flags & kFlagFlying) {
    SetRam16(Rec(s, kDistance), uint16_t(Ram16(Rec(s, kDistance)) + 4));
  }
  if (flags & kFlagFlying) {
    const int32_t dist = Ram16(Rec(s, kDistance));
    const int32_t px = X(s) + dist * kDx[d], py = Y(s) + dist * kDy[d];
    int hit[1];
    // The map is tested 4 pixels ahead and before any target, so a blocked projectile hits nobody
    // in that frame.
    if (!Open(px + 4 * kDx[d], py + 4 * kDy[d])) {
      flags &= uint8_t(~kFlagFlying);
    } else if (Near(s, px, py, 10, hit, 1)) {
      Damage(hit[0]);
      flags &= uint8_t(~kFlagFlying);
    }
  }
  SetRam(Rec(s, kFlags), flags);
  // An early hit still holds the user until frame 54, while a longer flight goes on past it.
  if (t > 53 && !(flags & kFlagFlying)) finish(s);
}

void StepMace(int s, uint32_t t) {
  // Sounds once per turn, at frames 28, 44, 60, 76 and 92.
  if (t % 16 == 12 && t >= 28 && t <= 92) VrlSoundPlay(78);
  if (t >= 29 && t <= 106) {
    int32_t mx, my;
    mace_position(s, t, &mx, &my);
    int list[kSlots];
    const int n = Near(s, mx, my, 12, list, kSlots);
    for (int k = 0; k < n; k++) {
      const int i = list[k];
      // The mace passes the same spot again and again; the mark lets each object be hit only once
      // per use.
      if (!Mark(s, i)) continue;
      if (i <= 4 && !Invincible(i) && (Battle() || Ram(kOwnDeath + i))) Knocked(i);
    }
  }
  if (t > 123) finish(s);
}

void StepDash(int s, uint32_t t, int d) {
  bool active = false;
  for (uint32_t k = 0; k < 3; k++) {
    // A trail slot is three bytes: the cell, the age and whether the cell behind burns too.
    const uint32_t slot = Rec(s, kTrail) + 3 * k;
    if (!Ram(slot + 1)) continue;
    const uint8_t age = uint8_t(Ram(slot + 1) + 1);
    if (age >= 17) {
      SetRam(slot, 0), SetRam(slot + 1, 0), SetRam(slot + 2, 0);
      continue;
    }
    SetRam(slot + 1, age);
    active = true;
    StrikeCellByte(s, Ram(slot));
    if (Ram(slot + 2)) StrikeCellByte(s, Ram(slot), -kDx[d], -kDy[d]);
  }
  if (t <= 47) {
    Hover(s);
    return;
  }
  uint8_t flags = Ram(Rec(s, kFlags));
  uint32_t stop = Ram(Rec(s, kStopFrame));
  // The user's body goes on hurting for 24 frames after the stop.
  if (!(flags & kFlagStopped) || t < stop + 24) {
    int list[kSlots];
    const int n = Near(s, X(s) + 4 * kDx[d], Y(s) + 4 * kDy[d], 14, list, kSlots);
    for (int k = 0; k < n; k++) Damage(list[k]);
  }
  if (!(flags & kFlagStopped)) {
    Hover(s);
    const uint16_t coordinate = uint16_t(d & 1 ? Y(s) : X(s));
    // An unchanged coordinate means the user was blocked. Frame 48 is exempt because kPrevious
    // still holds the zero from start, and frame 49 is exempt as well.
    if (t != 48 && t != 49 && coordinate == Ram16(Rec(s, kPrevious))) {
      flags |= kFlagStopped;
      // The stop frame is kept in one byte, hence the cap.
      stop = std::min<uint32_t>(t, 255);
      SetRam(Rec(s, kStopFrame), uint8_t(stop));
      RaiseInvincibility(s, 84, 0x7C);
    } else {
      SetRam16(Rec(s, kPrevious), coordinate);
    }
    SetRam(Rec(s, kFlags), flags);
  }
  const bool stopped = (flags & kFlagStopped) != 0;
  if (t % 8 == 0 && (!stopped || t + 4 < stop + 24)) {
    // Slots go round in threes: frames 48, 56 and 64 take slots 0, 1 and 2, and 72 takes slot 0
    // again, which burnt out at frame 64.
    const uint32_t slot = Rec(s, kTrail) + 3 * (((t - 48) / 8) % 3);
    SetRam(slot, Ram(kCell + s));
    SetRam(slot + 1, 1);
    // The first fire has no second cell, as the dash has only just begun.
    SetRam(slot + 2, t != 48);
    active = true;
    StrikeCellByte(s, Ram(slot));
    VrlSoundPlay(57);
  }
  // Waits until all three slots have burnt out, since the trail is neither stepped nor drawn once
  // the kind is cleared.
  if (stopped && !active && t + 1 >= stop + 24) finish(s);
}

void StepLaser(int s, uint32_t t, int d) {
  if (t == 47) VrlSoundPlay(90);
  uint8_t flags = Ram(Rec(s, kFlags));
  if (t >= 48 && !(flags & kFlagLaserDone)) {
    // Frame 48 tests the starting point itself; each later frame moves it 2 pixels.
    if (t != 48) SetRam16(Rec(s, kDistance), uint16_t(Ram16(Rec(s, kDistance)) + 2));
    int32_t lx, ly;
    laser_position(s, &lx, &ly);
    int hit[1];
    if (!Open(lx + 4 * kDx[d], ly + 4 * kDy[d])) {
      flags |= kFlagLaserDone;
    } else if (Near(s, lx, ly, 10, hit, 1)) {
      Knock(s, hit[0], 2);
      flags |= kFlagLaserDone;
    }
    SetRam(Rec(s, kFlags), flags);
  }
  // A laser that ends early keeps the user in the pose until frame 108.
  if ((flags & kFlagLaserDone) && t > 107) finish(s);
}

void StepBeam(int s, uint32_t t, int d) {
  if (t == 67) VrlSoundPlay(57);
  if (t == 68) {
    int target;
    // The length is measured once and stored, so the beam does not grow when the block at its end
    // goes away.
    SetRam(Rec(s, kBeam), uint8_t(BeamLength(s, d, &target)));
    if (target >= 0) queue_call({kBlockRoutine, uint8_t(target), 0, 0});
  }
  if (t >= 68 && t <= 82)
    for (int j = 1; j <= Ram(Rec(s, kBeam)); j++) StrikeCell(s, UserCol(s) + j * kDx[d], UserRow(s) + j * kDy[d]);
  if (t > 96) finish(s);
}

void StepWall(int s, uint32_t t) {
  // The wall stands from frame 64 until frame 191, and its effect on time is queued in between, at
  // frame 144.
  if (t == 64) {
    RaiseWall(s);
    TndStageSoundPlay(24, 648);
  }
  if (t == 144) {
    Call call{kTimeStopRoutine, 8, uint8_t(s), 1};
    call.dp_8d = int16_t(s);
    queue_call(call);
    // Stored as seat plus one, so seat 0 differs from zero.
    SetRam(kStopPending, uint8_t(s + 1));
  }
  if (t > 190) {
    // Must come before the use ends: finish clears only the kind and would leave the wall bits in
    // the map.
    drop_wall(s);
    finish(s);
  }
}

}  // namespace

const Ability kAbility[9] = {{1, 640, 0}, {2, 640, 0}, {0, 0, 0},   {3, 0, 30},  {4, 640, 0},
                             {5, 0, 30},  {6, 640, 0}, {7, 640, 0}, {8, 1280, 0}};

void start(int s, int direction) {
  const uint8_t knock = Ram(Rec(s, kKnock));
  // Clearing starts at the kind, so the cooldown before it survives. The knock amount lies inside
  // the cleared range but was put there by other seats' hits, so it is saved and written back.
  for (uint32_t k = kKind; k < kRecordBytes; k++) SetRam(Rec(s, k), 0);
  SetRam(Rec(s, kKnock), knock);
  const Ability *a = ability_of(s);
  if (!a) return;
  SetRam(Rec(s, kKind), a->kind);
  SetRam(Rec(s, kDirection), uint8_t(direction & 3));
  SetRam16(Rec(s, kDebuff), a->debuff);
  const uint8_t inv = Ram(kInvincible + s);
  if (a->kind == 4) {
    SetRam(kStatus + s, uint8_t(Ram(kStatus + s) | 4));
    // Takes the larger value, so a longer invincibility already running is not cut short.
    SetRam(kInvincible + s, std::max<uint8_t>(inv, 56));
  } else if (a->kind == 7) {
    SetRam(kStatus + s, uint8_t(Ram(kStatus + s) | 4));
    SetRam(kInvincible + s, std::max<uint8_t>(inv, 160));
    VrlSoundPlay(95);
  }
}

void finish(int s) {
  SetRam(Rec(s, kKind), 0);
  // The cooldown starts at the end of the use, not at its beginning.
  if (const Ability *a = ability_of(s)) SetRam16(Rec(s, kCooldown), a->cooldown);
}

void drop_wall(int s) {
  const uint8_t centre = Ram(Rec(s, kWallCentre));
  const uint32_t mask = WallMask(s);
  for (int k = 0; k < 21; k++) {
    const int col = (centre & 15) + kWallDx[k], row = (centre >> 4) + kWallDy[k];
    if (!((mask >> k) & 1) || !InMap(col, row)) continue;
    const uint8_t v = Ram(MapAt(col, row));
    // Below 16 the whole cell becomes 0, including the low bits it had before the wall. A higher
    // value, written since, loses only the wall bits: 0x2C becomes 0x20.
    SetRam(MapAt(col, row), v < 16 ? 0 : uint8_t(v & ~0x0C));
  }
  // With the mask empty, dropping the wall again changes nothing and wall_holds finds no cell.
  for (uint32_t b = 0; b < 3; b++) SetRam(Rec(s, kWallMask) + b, 0);
}

bool wall_holds(int w, int col, int row) {
  const uint8_t centre = Ram(Rec(w, kWallCentre));
  const uint32_t mask = WallMask(w);
  for (int k = 0; k < 21; k++)
    if (((mask >> k) & 1) && (centre & 15) + kWallDx[k] == col && (centre >> 4) + kWallDy[k] == row) return true;
  return false;
}

void step_kind(int s, uint32_t t) {
  // Kept in a local because the step may clear the record's kind through finish; the check at the
  // end reads the record again.
  const uint8_t kind = Ram(Rec(s, kKind));
  const int d = Ram(Rec(s, kDirection)) & 3;
  switch (kind) {
    case 1: StepProjectile(s, t, d); break;
    case 2:
      if (t > 12) StrikeCell(s, UserCol(s) + kDx[d], UserRow(s) + kDy[d]);
      if (t > 59) finish(s);
      break;
    case 3: StepMace(s, t); break;
    case 4: StepDash(s, t, d); break;
    case 5: StepLaser(s, t, d); break;
    case 6: StepBeam(s, t, d); break;
    case 7:
      if (t >= 159) finish(s);
      break;
    case 8: StepWall(s, t); break;
    // An unknown kind is cleared without a cooldown.
    default: SetRam(Rec(s, kKind), 0); return;
  }
  // A limit for uses that wait for an event, such as a dash that is never blocked; a wall is taken
  // out of the map first.
  if (Ram(Rec(s, kKind)) && t > 600) {
    if (kind == 8) drop_wall(s);
    finish(s);
  }
}

}  // namespace special_abilities
