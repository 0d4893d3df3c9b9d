// The running abilities' effects as extra sprites through the extra
// characters' emitters: the projectile, the mace, the fire trail, the laser,
// the cannon beam and the darkening around a wall.
#include <algorithm>

#include "game/drav_kings/vrl_rom.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_frame.h"
#include "game/special_abilities/ability_state.h"
#include "game/special_abilities/special_abilities.h"

using namespace special_abilities;

namespace {

// Indexed by (age - 1) / 2, so each entry lasts two frames: age 9 gives entry 4, phase 8. Ages 1
// to 16 exactly cover the eight entries.
constexpr uint8_t kTrailPhase[8] = {2, 4, 6, 8, 8, 6, 4, 2};
constexpr uint8_t kBeamPhase[15] = {2, 2, 4, 4, 6, 6, 8, 8, 8, 8, 6, 6, 4, 4, 2};
constexpr uint32_t kScrollX = 0x1D3B, kScrollY = 0x1D3D;

// A 16 by 16 block of prequel art at (x, y), mirrored as asked.
void Block(bool fire, int n, int32_t x, int32_t y, const uint16_t *colours, int mode, bool h = false,
           bool v = false) {
  uint8_t block[256];
  // When the art can't be fetched, nothing is drawn for this block and the ability itself runs on
  // unaffected.
  if (!(fire ? VrlFireBlock(n, block) : VrlEffectBlock(n, block))) return;
  flip(block, h, v);
  ExtraEmitPixels(x, y, block, 16, 16, colours, mode);
}

void DrawSeat(int s, const uint16_t *fire, int32_t sx, int32_t sy) {
  const uint8_t choice = ExtraCharacterSeatChoice(s);
  uint16_t seat[16] = {};
  // The guard keeps the first argument of VrlColor within 0 to 5; for other choices the palette
  // stays all zero.
  if (choice >= 13 && choice <= 18)
    for (int i = 0; i < 16; i++) seat[i] = VrlColor(choice - 13, ExtraCharacterSeatColor(s) % 5, i);
  const uint32_t t = Ram16(Rec(s, kCounter));
  const int d = Ram(Rec(s, kDirection)) & 3, dx = kDx[d], dy = kDy[d];
  const bool odd = d & 1;
  const int32_t ux = X(s), uy = Y(s);
  switch (Ram(Rec(s, kKind))) {
    case 1:
      if (Ram(Rec(s, kFlags)) & kFlagFlying) {
        const int32_t dist = Ram16(Rec(s, kDistance));
        ExtraEmitSkinFrame(0, uint32_t(39 + d), 0, ux + dx * dist - sx, uy + dy * dist - sy - 6);
      }
      break;
    case 3:
      // The same window as in StepMace, and the same mace_position, so the picture is where the
      // hits are tested. Change both together.
      if (t >= 29 && t <= 106) {
        int32_t mx, my;
        mace_position(s, t, &mx, &my);
        Block(false, 128, mx - sx - 8, my - sy - 8, seat, 3);
      }
      break;
    case 4:
      for (uint32_t k = 0; k < 3; k++) {
        const uint32_t slot = Rec(s, kTrail) + 3 * k;
        const uint8_t cell = Ram(slot), age = Ram(slot + 1);
        // Age 0 marks a free slot, and StepDash frees a slot when its age would reach 17.
        if (age < 1 || age > 16) continue;
        const int phase = kTrailPhase[(age - 1) / 2], col = cell & 15, row = cell >> 4;
        Block(true, phase * 16 + (odd ? 8 : 10), col * 16 - sx - 8, row * 16 - sy - 8, fire, 2);
        // The third byte asks for a second block one cell behind the first; StepDash strikes that
        // cell too.
        if (Ram(slot + 2))
          Block(true, phase * 16 + (odd ? 0 : 6), (col - dx) * 16 - sx - 8, (row - dy) * 16 - sy - 8, fire, 2,
                d == 0, d == 3);
      }
      break;
    case 5:
      if (t >= 48 && !(Ram(Rec(s, kFlags)) & kFlagLaserDone)) {
        int32_t lx, ly;
        laser_position(s, &lx, &ly);
        Block(false, odd ? 132 : 130, lx - sx - 8, ly - sy - 8, seat, 3, d == 2, d == 3);
      }
      break;
    case 6: {
      const int n = Ram(Rec(s, kBeam));
      if (t < 68 || t > 82 || n == 0) break;
      const int phase = kBeamPhase[t - 68];
      for (int j = 1; j <= n; j++) {
        const bool last = j == n;
        // Snaps to the cell grid before scrolling: with ux = 37, dx = 1 and j = 1, 61 is cut to
        // 48, which is column 3, next to the user's column 2.
        const int32_t bx = ((ux + 16 * j * dx + 8) & ~15) - sx - 8, by = ((uy + 16 * j * dy + 8) & ~15) - sy - 8;
        Block(true, phase * 16 + (last ? (odd ? 0 : 6) : (odd ? 8 : 10)), bx, by, fire, 2, last && d == 2,
              last && d == 1);
      }
      break;
    }
    case 8: {
      const uint32_t mask = Ram(Rec(s, kWallMask)) | Ram(Rec(s, kWallMask) + 1) << 8 |
                            uint32_t(Ram(Rec(s, kWallMask) + 2)) << 16;
      if (t < 64 || t > 191 || mask == 0) break;
      // Fades in from 1 at frame 64 to 16 at frame 79, holds, then fades out from 16 at frame 176
      // to 1 at frame 191.
      const uint32_t a = t <= 79 ? t - 63 : t <= 175 ? 16 : 192 - t;
      const uint8_t centre = Ram(Rec(s, kWallCentre));
      const int32_t cx = (centre & 15) * 16 - sx, cy = (centre >> 4) * 16 - sy;
      // The box spans five by five cells. Its top is held at the upper edge of row 0, which
      // matters for centres in rows 0 and 1.
      ExtraTintBox(cx - 40, std::max(-sy - 8, cy - 40), cx + 39, cy + 39, uint16_t(a << 10));
      break;
    }
    default: break;
  }
}

}  // namespace

void SpecialAbilityDraw() {
  if (!in_scope()) return;
  uint16_t fire[16];
  for (int i = 0; i < 16; i++) fire[i] = VrlFireColor(i);
  // The scroll is read as signed, so 0xFFFC means -4 and not 65,532.
  const int32_t sx = int16_t(Ram16(kScrollX)), sy = int16_t(Ram16(kScrollY));
  for (int s = 0; s < kSeats; s++)
    if (Ram(Rec(s, kKind)) && Standing(s)) DrawSeat(s, fire, sx, sy);
}
