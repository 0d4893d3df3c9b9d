// The Portuguese text renderer: one line of UTF-8 text into a small picture
// of colour indices, drawn with the game's own fonts read out of the ROM
// image (a small 8 x 16 font, a white 8 x 16 menu font and a large outlined
// title font). Letters the ROM lacks are built from those it has and accents
// are added as a few pixels; without a ROM image the line is drawn with the
// program's own block font. Emulation thread only (the large-font cache is
// file-static).
#pragma once
#include <cstdint>

namespace ptbr {

// One text request (the label table's rows use all of it; the renderer reads
// width, height, colour, style and text).
struct TextRequest {
  uint32_t layer = 0;  // 0 BG1, 1 BG2, 2 BG3
  uint32_t row = 0, column = 0;
  uint32_t width = 0;   // in 8-pixel tiles
  uint32_t height = 0;  // 16 or 32 pixels
  uint32_t tile_a = 0, tile_b = 0;
  uint32_t colour = 0;
  uint32_t first_tile = 0;
  uint32_t style = 0;
  uint32_t guard_row = 0, guard_column = 0, guard_tile = 0;  // guard tile 0: no guard
  const char *text = nullptr;
};

// Styles: small font left-aligned; white menu font (8 pixels a character);
// large font on its painted band, in one colour (optional band below), in
// its colours remapped; small font at 6 pixels a character.
enum Style : uint32_t { kSmall = 0, kWhite = 1, kLargeBand = 2, kLargeFlat = 3, kLargeRemap = 4, kSmallNarrow = 5 };

constexpr int kCanvasWidth = 224, kCanvasHeight = 32;
struct Canvas {
  uint8_t px[kCanvasHeight][kCanvasWidth];
};
constexpr int kCellWidth = 24, kCellHeight = 16;
struct Cell {
  uint8_t px[kCellHeight][kCellWidth];
};

// Accent kinds of native_base.
enum Accent : int { kNoAccent = 0, kCedilla = 1, kTilde = 2, kAcute = 3, kCircumflex = 4 };

// Renders the request into the canvas (cleared first); the pen's final
// position, 0 when nothing was laid out.
int render_text(Canvas *canvas, const TextRequest &request);
// The same with the program's block font only.
void render_authored(Canvas *canvas, const TextRequest &request);
// One small-font glyph (Latin-1 code) into the cell; its advance.
int native_small(uint8_t c, Cell *cell);
// An accented Latin-1 letter's base letter and accent kind.
uint8_t native_base(uint8_t c, int *accent);
// Next character of UTF-8 text as Latin-1 (0xC3 b is b | 0xC0); advances p.
uint8_t next_char(const char *&p);
int count_chars(const char *text);
// One Latin-1 character back as UTF-8 text (Latin-1 0xC0 up as 0xC3 b).
void encode_char(uint8_t c, char out[3]);

// The ROM image the fonts are read from (null: none). Reads outside the
// image answer 0.
struct RomView {
  const uint8_t *bytes;
  uint32_t size;
  uint8_t at(uint32_t offset) const { return bytes && offset < size ? bytes[offset] : 0; }
};
RomView rom_view();

}  // namespace ptbr
