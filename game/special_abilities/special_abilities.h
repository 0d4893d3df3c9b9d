// The special abilities of the extra characters 11..19 (the prequel's hero,
// 13, has none): a projectile, a strike, a mace, a flying dash, a laser, a
// cannon beam, an invincible stance and a wall of blocks with a time stop.
// Everything runs inside guest execution through pre-opcode hooks: one on
// the game's per-frame pad step drives the abilities and makes the game's own
// routines run for their effects; small hooks on the speed, bomb-range,
// death, clock and kill code apply the side effects. All per-seat state lives
// in guest work RAM ($7F:F840..$7F:F8F1), so snapshots carry it. Main thread
// only.
#pragma once
#include <cstdint>

// Called every frame by the extra characters' before-frame hook while they
// are active: registers the hooks until they are all in (a full hook table
// is retried the next frame).
void SpecialAbilitiesInstall();
// Forgets the plug-in's process state (the extra characters' reset).
void SpecialAbilitiesReset();
// The seat's debuff counter is running (false for seats above 4).
bool SpecialAbilityDebuffed(uint32_t seat);
// Draws every running ability's effect (the extra characters' frame-start
// pass calls it while its emitters take effect drawing).
void SpecialAbilityDraw();
// The seat's daze timer is running (false for seats above 4).
bool SpecialAbilityDazed(uint32_t seat);
// The pose of a seat using an ability: the result (usually the direction)
// and the pose index or the prequel frame address; -1 when the seat shows
// its normal figure.
int32_t SpecialAbilityPose(uint32_t seat, uint32_t *pose_index, int32_t *frame_address);

namespace special_abilities {

// The points of the mace (at frame t) and of the laser of a seat.
void mace_position(int seat, uint32_t t, int32_t *x, int32_t *y);
void laser_position(int seat, int32_t *x, int32_t *y);
// Mirrors a 16 by 16 byte picture in place.
void flip(uint8_t picture[256], bool horizontal, bool vertical);
// The kind-5 pose step for frame t.
uint8_t lorell_pose(uint32_t t);

}  // namespace special_abilities
