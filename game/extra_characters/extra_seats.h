// The seat figures' choices: which family a seat's extra character draws
// from, and which frame its current native animation calls for in that
// family's art (the game's own extras' archive animations, Grelkor's
// animations, or a prequel frame). Composing and emitting the chosen frame
// is the seat pass's; these read only work RAM and the pose bookkeeping.
// Main thread only.
#pragma once
#include <cstdint>

namespace extra_characters {

// 0 and 1 the game's own extras (11, 12), 2..7 the prequel characters
// (13..18, only with three picker rows), 8 Grelkor (19, only when its art is
// ready); -1: the seat is not replaced.
int seat_family(int seat);

// Families 0 and 1: an archive animation and step, or the champion loop.
struct ArchiveChoice {
  uint32_t animation = 0, step = 0;
  bool champion = false;
};
// pose: the special ability's pose (negative: none) with its step output.
ArchiveChoice archive_choice(int family, int32_t pose, uint32_t pose_step, uint32_t animation, uint32_t counter,
                             bool riding);

// Grelkor: an animation and step of its tables, or its death frame.
struct GrelkorChoice {
  uint32_t animation = 0, step = 0;
  bool death = false;  // the frame is grelkor_death_frame(seat)
};
GrelkorChoice grelkor_choice(int seat, int32_t pose, uint32_t pose_step, uint32_t animation, uint32_t counter,
                             bool riding);

// A prequel character's frame 0..63 from the pose table (seat flags from
// $7E:1782, the game mode).
int prequel_pose_frame(int seat, uint32_t animation, uint32_t counter, uint8_t flags, uint8_t mode);

// What each seat showed this frame, for the pose log, and where its native
// figure was last found (kept for the run: a figure whose native sprites are
// gone keeps its last place).
struct SeatsShown {
  int32_t frame[5] = {-1, -1, -1, -1, -1};  // prequel frame, 1000 + champion frame, 2000 + ability pose; -1 none
  char source[5] = {'-', '-', '-', '-', '-'};  // 'p' pose table, 'a' ability, 'b' second sheet, '-' none
  int32_t last_ox[5] = {}, last_oy[5] = {}, last_bottom[5] = {};
};
extern SeatsShown g_seats;

// The per-seat memory of the choices and the pass (facing, last trapped
// frame, last place, the pose log's last line); kept for the run, cleared
// only by tests.
void reset_seat_choices();
void reset_pose_log();

}  // namespace extra_characters
