// The abilities' shared geometry (the mace's and the laser's points, a
// picture mirror, the laser user's pose steps) and the users' poses.
#include <utility>

#include "game/drav_kings/vrl_rom.h"
#include "game/special_abilities/ability_state.h"
#include "game/special_abilities/special_abilities.h"

namespace special_abilities {

namespace {

// A circle of radius 1,024 in 16 steps: -1,024 sin and -1,024 cos of k x 22.5 degrees.
constexpr int32_t kMaceCos[16] = {0,     -392, -724, -946, -1024, -946, -724, -392,
                                  0,     392,  724,  946,  1024,  946,  724,  392};
// These are the Y offsets and the table above holds the X offsets. Step 0 lies straight above the
// user and step 4 straight to the left.
constexpr int32_t kMaceSin[16] = {-1024, -946, -724, -392, 0,    392,  724,  946,
                                  1024,  946,  724,  392,  0,    -392, -724, -946};
// The pose for each of the 15 spans that the 14 bounds below cut out; a bound is the first frame
// of the next span.
constexpr uint8_t kLorellSteps[15] = {2, 3, 4, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0};
constexpr uint32_t kLorellBounds[14] = {4, 9, 15, 19, 24, 29, 34, 39, 80, 87, 90, 96, 100, 105};

// v / 1,024 rounded, halves away from zero.
int32_t Round1024(int32_t v) { return v >= 0 ? (v + 512) >> 10 : -((512 - v) >> 10); }

}  // namespace

// One turn takes 16 frames. The radius grows by one a frame to 48 at frame 61, then shrinks by
// about 1.05 a frame to 1 at frame 106, the last frame the callers use. At frame 29 it is 16 and
// the offset is (15, -6).
void mace_position(int seat, uint32_t t, int32_t *x, int32_t *y) {
  const int32_t r = t <= 61 ? int32_t(t) - 13 : 48 - int32_t(uint16_t(105 * (t - 61)) / 100);
  *x = X(seat) + Round1024(r * kMaceCos[t % 16]);
  *y = Y(seat) + Round1024(r * kMaceSin[t % 16]);
}

void laser_position(int seat, int32_t *x, int32_t *y) {
  const int d = Ram(Rec(seat, kDirection)) & 3;
  // The point starts 14 pixels ahead of the user, and StepLaser lengthens the distance from there.
  const int32_t e = Ram16(Rec(seat, kDistance)) + 14;
  *x = X(seat) + e * kDx[d];
  *y = Y(seat) + e * kDy[d];
}

// Works in place. Each pass runs over half the columns or rows only, since a full run would swap
// every pair back.
void flip(uint8_t picture[256], bool horizontal, bool vertical) {
  if (horizontal)
    for (int row = 0; row < 16; row++)
      for (int k = 0; k < 8; k++) std::swap(picture[row * 16 + k], picture[row * 16 + 15 - k]);
  if (vertical)
    for (int row = 0; row < 8; row++)
      for (int k = 0; k < 16; k++) std::swap(picture[row * 16 + k], picture[(15 - row) * 16 + k]);
}

uint8_t lorell_pose(uint32_t t) {
  int index = 0;
  while (index < 14 && t >= kLorellBounds[index]) index++;
  return kLorellSteps[index];
}

}  // namespace special_abilities

using namespace special_abilities;

// Gives -1 when the ability sets no pose. Otherwise it fills the pose index or the frame address,
// leaves the other at zero and returns the direction to show.
int32_t SpecialAbilityPose(uint32_t seat, uint32_t *pose_index, int32_t *frame_address) {
  *pose_index = 0;
  *frame_address = 0;
  if (seat >= uint32_t(kSeats) || !ability_of(int(seat))) return -1;
  const int s = int(seat);
  const uint8_t kind = Ram(Rec(s, kKind));
  const uint32_t t = Ram16(Rec(s, kCounter)), d = Ram(Rec(s, kDirection)) & 3;
  switch (kind) {
    case 1:
      if (t > 54) return -1;
      *pose_index = t < 5 ? 0 : t < 16 ? 1 : t < 32 ? 2 : t < 35 ? 3 : t <= 38 ? 4 : 5;
      return int32_t(d);
    case 2: *pose_index = t < 5 ? 0 : t < 13 ? 1 : 2; return int32_t(d);
    // From frame 37 two pictures alternate every eight frames: frames 37 to 44 take the first, 45
    // to 52 the second.
    case 3:
      *frame_address = t < 10 ? 0xCD0900 : t >= 37 && ((t + 3) & 0xFF & 8) ? 0xCD1000 : 0xCD0980;
      return int32_t(d);
    case 4: {
      if ((Ram(Rec(s, kFlags)) & kFlagStopped) && t >= uint32_t(Ram(Rec(s, kStopFrame))) + 24) return -1;
      // The direction part wraps, so direction 3 takes the first 0x800 block and direction 0 the
      // second.
      const int32_t step = t < 9 ? 0 : t < 19 ? 0x80 : t < 25 ? 0x100 : 0x180;
      *frame_address = int32_t(0xCAD0B0 + step + (((d + 1) * 0x800) & 0x1800));
      return int32_t(d);
    }
    // Here the pose step picks the 0x800 block and the direction the 0x80 entry in it: frame 20
    // with direction 0 is step 1, giving 0xCAA930.
    case 5:
      if (t > 108) return -1;
      *frame_address = int32_t(0xCAA0B0 + ((uint32_t(lorell_pose(t)) << 11) | (((d + 1) * 0x80) & 0x180)));
      return int32_t(d);
    case 6: {
      // One full turn in four steps of eight frames, after which the picture stays one step past
      // the user's direction.
      const uint32_t turn = t < 32 ? t / 8 + 1 : 1;
      *frame_address = int32_t(0xCA98B0 + ((d + turn) & 3) * 0x80);
      return int32_t(d);
    }
    case 7: *frame_address = int32_t(VrlFramePc(5, 6)); return 1;
    case 8: *pose_index = t; return int32_t(d);
    default: return -1;
  }
}
