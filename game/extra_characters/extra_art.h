// The extra characters' art services: the game's own art decompressor, the
// structural checks of the animation and frame tables the composition will
// walk, the two reference-frame anchors, and the 16x16 object blocks the
// composition borrows and paints (with an undo list of every VRAM word it
// overwrote). ROM reads go through the loaded image, every address reduced
// to 22 bits, so a bad table entry never reads outside it. Main thread only.
#pragma once
#include <cstdint>

struct Ppu;

namespace extra_characters {

// Decodes exactly length bytes from the source address into out; true when the
// source position after decoding is the expected end address.
bool decompress(uint32_t source, uint8_t *out, uint32_t length, uint32_t expected_end);
bool check_art();
bool check_champion();
bool check_grelkor();
// Measures the reference frames (Grelkor's only when his art is ready).
void drav_anchor();
uint8_t grelkor_frame(uint32_t animation, uint32_t step);

// The composition's canvas, its borrowed blocks and its VRAM undo list.
struct Blocks {
  static constexpr int kRows = 64, kColumns = 48, kMaxBorrowed = 128, kMaxSaved = 3072;
  // One word of VRAM (the default), OAM or CGRAM and the value it held.
  enum Memory : uint8_t { kVram, kOam, kCgram };
  struct Saved {
    uint16_t word;
    uint16_t value;
    Memory memory;  // kVram when left out
  };
  uint8_t canvas[kRows][kColumns] = {};
  uint16_t borrowed[kMaxBorrowed] = {};
  int borrowed_count = 0;
  Saved saved[kMaxSaved] = {};
  int saved_count = 0;
};
extern Blocks g_blocks;

bool row_empty(uint32_t row);
// A free 16x16 block's top-left tile, reserved; -1 when none.
int32_t borrow_block(const Ppu *ppu);
// The 16x16 canvas area at (x, y) into the block whose top-left tile is given.
void paint_block(Ppu *ppu, uint32_t tile, uint32_t x, uint32_t y);
// Puts every saved word back, newest first, and empties the borrowed list.
void restore_blocks(Ppu *ppu);
// Changes one OAM word or CGRAM colour with an undo record; false (and
// nothing changed) when the undo list is full.
bool save_oam(Ppu *ppu, uint32_t word, uint16_t value);
bool save_cgram(Ppu *ppu, uint32_t colour, uint16_t value);

}  // namespace extra_characters
