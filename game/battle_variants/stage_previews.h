// Preview pictures of the battle arenas, made once per run from the game's
// own stage data in the ROM image: the stage directory, the layout streams
// and their decompressor, metatiles, tile and palette loads run by each
// stage's graphics script, rendered at 240 x 208 and box-averaged to
// 105 x 91, with the players' start positions marked (and the items
// variant's item cells). A stage whose graphics cannot be found gets a
// schematic map. Reads only the ROM image; main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace stage_previews {

constexpr int kStages = 13, kEntries = 5;
constexpr int kWidth = 105, kHeight = 91;
constexpr int kArenaWidth = 240, kArenaHeight = 208;

// One arena layout as the game builds it.
struct StageLayout {
  uint8_t valid;
  uint8_t blocked[256];  // 16 x 16 cells, row by row (rows 0..12, columns 0..14 drawn)
  uint8_t column[5], row[5];
  uint8_t mask;  // seats with a start position (bit 0 seat 1)
};

// The byte at a game address (HiROM, wrapped within the 4 MiB window); 0
// where the image has no byte.
uint8_t rom_byte(uint32_t address);
// The address of the data of the first record of the kind in stage-directory
// entry e (at most 16 records; kind 0 ends the list); 0 when none.
uint32_t handler(int entry, int kind);
// Decompresses length bytes of the game's stream at address into out.
void decompress(uint32_t address, uint8_t *out, size_t length);
// The stage's kind-1 record offers the items variant (08 03 49 in its first 24 bytes).
bool stage_offers_items(int stage);
// Reads the layout of directory entry e.
StageLayout read_layout(int entry);

// Builds every picture once (nothing without a ROM image or when done).
void prepare_all();
bool prepared();
// After prepare_all: the stage (1..13) offers the items variant.
bool items_ok(int stage);
// The 105 x 91 picture of stage 1..13, panel entry 0..4; null when it does not exist.
const uint32_t *image(int stage, int entry);

// Renders directory entry e's arena as its graphics script builds it into
// the 240 x 208 picture; false when the script, its map or both layouts are
// missing. (Exposed for tests.)
bool render_arena(int entry);
const uint32_t *arena_pixels();
// The box average of the arena picture into a 105 x 91 image.
void scale_arena(uint32_t *out);
// Forgets every picture (tests: another image is loaded).
void reset_for_tests();

}  // namespace stage_previews
