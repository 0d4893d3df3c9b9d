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

}  // namespace extra_characters
