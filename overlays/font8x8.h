// The overlays' 8 by 8 bitmap font: one byte per glyph row from the top row down,
// bit 0 the leftmost pixel. Glyph n of a table starts at byte 8 * (code - 32).
#pragma once
#include <cstdint>
#include <span>

extern "C" {
// Codes 32 (space) to 126 (~): the on-screen display writes with these.
extern const uint8_t FONT8X8[760];
}

// Codes 32 to 90 (space to Z): the drawing primitives write with these. The same
// glyphs as the first 59 of FONT8X8, so it is a view of that table, not a copy.
inline constexpr std::span<const uint8_t, 472> FONT8{FONT8X8, 472};
