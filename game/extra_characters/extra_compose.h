// Building blocks of the extra characters' figures: composers that draw the
// game's piece lists into the composition canvas, the canvas measures, the
// search for the game's own sprites of an object, the pose readers and the
// palette choosers. Piece lists and tables are read from the loaded game ROM
// (every address reduced to 22 bits); reads beyond an archive or the canvas
// are dropped. Main thread only.
#pragma once
#include <cstdint>

struct Ppu;

namespace extra_characters {

constexpr uint32_t kArchiveAnimations = 0xC01744, kArchiveFrames = 0xC016F3;
constexpr uint32_t kGrelkorAnimations = 0xC01747, kGrelkorFrames = 0xC016F6;
constexpr uint32_t kChampionAnimations = 0xC0172F, kChampionFrames = 0xC016DE;
constexpr uint32_t kSkinPalette[2] = {0xC18FC6, 0xC18FA6};

void clear_canvas();
int canvas_top();
int canvas_bottom();
// The piece list of the frame at the given step of a 1-based animation, from
// the table pointers at the given ROM addresses; 0 when the id is 0.
uint32_t step_piece_list(uint32_t animation_pointer, uint32_t frame_pointer, uint32_t animation, uint32_t step);
void compose_pieces(uint32_t list, const uint8_t *archive, uint32_t archive_size, int32_t x, int32_t y,
                    bool small_pieces, uint32_t mask);
void compose_sheet(uint32_t list, uint32_t sheet);
// Clears the canvas and composes the picker figure of character type + 1.
bool compose_grid_figure(uint32_t type);

// The OAM entries the game drew for object o (an even index below 96) with
// the given palette: up to 16 entries into slots; the offset of the match
// (dx 9-bit, dy 8-bit) and the frame's foot relative to the object are
// written only when a candidate frame improves on the result.
int match_native(const Ppu *ppu, uint32_t object, int32_t palette, int32_t *slots, int32_t *dx, int32_t *dy,
                 int32_t *bottom);

// Pose class 0..10 of a native animation; the facing or step in sub.
int drav_pose(uint32_t animation, int *sub);
// Frames the seat has shown the pose tagged tag (gaps up to 2 frames kept).
uint32_t pose_age(int seat, uint8_t tag);
bool trapped_by_bomb(int seat);
// Grelkor's death frame id for the time since the seat's death was seen.
uint32_t grelkor_death_frame(int seat);

struct Poses {
  uint8_t last[5] = {};
  uint32_t seen[5] = {}, since[5] = {};
  bool death_seen[5] = {};
  uint32_t death_start[5] = {};
};
extern Poses g_poses;

}  // namespace extra_characters
