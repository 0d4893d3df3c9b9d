/*
 * Turns a seat's native animation number into the picture its extra character shows. seat_family
 * maps the seat's character choice to a family, and the family decides which of the three choosers
 * applies. Each chooser has drav_pose split the animation into a class and a sub-index, then
 * switches on the class, with ability poses and special conditions taking precedence. The archive
 * and Grelkor choosers store nothing between calls, while the prequel one remembers each seat's
 * last facing and last trapped frame, so its result depends on earlier calls.
 */
#include "game/extra_characters/extra_seats.h"

#include <algorithm>

#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_state.h"
#include "game/special_abilities/special_abilities.h"
#include "runtime/console/snes.h"

namespace extra_characters {

namespace {

constexpr uint32_t kAnimBase[2] = {30, 43}, kAttackBase[2] = {35, 48}, kAttackStep[2] = {5, 2},
                   kVictoryStep[2] = {4, 1};
constexpr uint8_t kDejected[4] = {52, 53, 52, 54};

uint32_t s_trapped_seen[5] = {};  // frame counter + 1 of the last frame shown trapped; 0 never
uint32_t s_facing[5] = {2, 2, 2, 2, 2};

// Counts 2 to 7 give a and 12 to 17 give b; the gaps between them and any count from 18 on give
// the neutral 0.
uint32_t Walk(uint32_t counter, uint32_t a, uint32_t b) {
  return counter >= 2 && counter <= 7 ? a : counter >= 12 && counter <= 17 ? b : 0;
}

// Each entry lasts 15 counts of pose age, so the cycle is 60 long: age 31 picks entry 2 (frame
// 52), age 45 entry 3 (frame 54).
int Dejected(int seat, uint8_t tag) { return kDejected[(pose_age(seat, tag) / 15) & 3]; }

}  // namespace

int seat_family(int seat) {
  const uint8_t c = ExtraCharacterSeatChoice(seat);
  if (c == 11 || c == 12) return c - 11;
  if (c >= 13 && c <= 18) return g_state.rows == 3 ? c - 11 : -1;
  if (c == 19) return g_state.grelkor_ready ? 8 : -1;
  return -1;
}

ArchiveChoice archive_choice(int family, int32_t pose, uint32_t pose_step, uint32_t animation, uint32_t counter,
                             bool riding) {
  const int f = family & 1;
  ArchiveChoice r;
  if (pose >= 0) {
    r.animation = kAttackBase[f] + uint32_t(pose);
    // Once pose_step runs past the animation's limit, the clamp holds that last step.
    r.step = std::min(pose_step, kAttackStep[f]);
    return r;
  }
  int sub = 0;
  const int cls = drav_pose(animation, &sub);
  // While riding, or without the champion art, class 3 falls through to the fixed victory step in
  // the switch.
  if (cls == 3 && g_state.champion_ready && !riding) {
    r.champion = true;
    return r;
  }
  switch (cls) {
    case 0: case 6: case 10: r = {kAnimBase[f] + uint32_t(sub), 0}; break;
    case 1: case 5: r = {kAnimBase[f] + uint32_t(sub), Walk(counter, 1, 3)}; break;
    case 2: r = {kAttackBase[f] + uint32_t(sub), 2}; break;
    case 3: r = {kAttackBase[f] + 1, kVictoryStep[f]}; break;
    default: r = {kAnimBase[f] + 4, (snes_frame_counter / 6) & 3}; break;
  }
  return r;
}

GrelkorChoice grelkor_choice(int seat, int32_t pose, uint32_t pose_step, uint32_t animation, uint32_t c,
                             bool riding) {
  int sub = 0;
  const int cls = drav_pose(animation, &sub);
  // Spreads 8 steps over 20 counts, so steps 0 and 4 last four counts and the others two: c = 12
  // gives 6 * 4 / 5 = 4, and c = 20 wraps to 0.
  const uint32_t f = uint32_t(sub) & 3, now = snes_frame_counter, walk = ((c / 2) * 4 / 5) & 7;
  GrelkorChoice r;
  // Only the sign of pose matters here. The step advances every 6 counts and wraps after four:
  // pose_step 13 gives (4 & 6) / 2 = 2.
  if (pose >= 0) return {82, ((pose_step / 3) & 6) / 2};
  // Tested before the switch, so a dazed seat shows this whatever its class, even 7; only an
  // ability pose wins over it.
  if ((riding && (cls == 0 || cls == 1)) || SpecialAbilityDazed(uint32_t(seat))) return {57 + f, 2};
  switch (cls) {
    case 0: case 10: r = {57 + f, 2}; break;
    case 1: r = {57 + f, walk}; break;
    case 2: r = {69 + f, c < 4 ? 1u : 2u}; break;
    case 3: r = {78, (now / 8) & 1}; break;
    case 5: r = {65 + f, walk}; break;
    case 6: r = {61 + f, 2}; break;
    case 7: r.death = true; break;
    case 8: r = {81, (now / 8) % 3}; break;
    case 9: r = {83, 0}; break;
    default: r = {73, (now / 4) & 3}; break;
  }
  return r;
}

int prequel_pose_frame(int seat, uint32_t animation, uint32_t counter, uint8_t flags, uint8_t mode) {
  if (seat < 0 || seat > 4) return 0;
  int sub = 0;
  const int cls = drav_pose(animation, &sub);
  const uint32_t hz = uint32_t(sub + 1) & 3, now = snes_frame_counter;
  // Recorded ahead of the early returns, because class 8 below starts its turn from this facing
  // instead of its own sub-index.
  if (cls == 0 || cls == 1) s_facing[seat] = hz;
  const uint32_t w = Walk(counter, 1, 2);
  if ((flags & 2) && cls != 8) return int(20 + hz);
  if (flags & 0x80) return int(16 + hz);
  if (mode == 10) return Dejected(seat, 3);
  if (mode != 5 && (cls == 0 || cls == 1 || cls == 8) && trapped_by_bomb(seat)) {
    // The added 1 keeps a sighting on frame 0 distinct from 0, which means never.
    s_trapped_seen[seat] = now + 1;
    return Dejected(seat, 5);
  }
  switch (cls) {
    case 0: return int(3 * hz);
    case 1: return int(3 * hz + w);
    case 2: return int(60 + hz);
    case 3: {
      // After the opening 33 counts the two frames alternate in a cycle of 24: ages 33 to 43 give
      // 45, 44 to 56 give 46, and 57 starts over.
      const uint32_t age = pose_age(seat, 1);
      if (age < 16) return 45;
      if (age < 33) return 46;
      return (age - 33) % 24 < 11 ? 45 : 46;
    }
    case 5: return int(3 * hz + w + 32);
    case 6: return int(3 * hz + 32);
    case 7: return int(24 + std::min<uint32_t>(counter / 2, 3));
    case 8:
      if (mode == 5) return Dejected(seat, 2);
      // Class 8 keeps the trapped pose for 60 frames after the last sighting: one at frame 100
      // stores 101, so frame 160 still passes and 161 does not.
      if (s_trapped_seen[seat] && now + 1 - s_trapped_seen[seat] <= 60) return Dejected(seat, 5);
      return int(3 * ((s_facing[seat] + pose_age(seat, 6) / 6) & 3));
    case 9: return Dejected(seat, 3);
    case 10: return int(3 * ((hz + pose_age(seat, 6) / 6) & 3));
    default: return int(3 * ((now / 6) & 3));
  }
}

void reset_seat_choices() {
  for (int s = 0; s < 5; s++) {
    s_trapped_seen[s] = 0;
    s_facing[s] = 2;
  }
  g_seats = SeatsShown{};
  reset_pose_log();
}

}  // namespace extra_characters
