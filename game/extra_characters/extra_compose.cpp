#include "game/extra_characters/extra_compose.h"

#include <cstring>

#include "game/extra_characters/extra_art.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

namespace {

uint8_t Rom(uint32_t address) {
  const uint8_t *p = g_rom ? SnesRomPtr(0xC00000 | (address & 0x3FFFFF)) : nullptr;
  return p ? *p : 0xFF;
}
uint16_t Rom16(uint32_t address) { return uint16_t(Rom(address) | Rom(address + 1) << 8); }

// Where the 32 bytes of an 8x8 tile come from.
struct TileSource {
  const uint8_t *archive = nullptr;  // a block archive, or null for the ROM
  uint32_t size = 0;
  uint32_t sheet = 0;
};

// The 32 bytes of a tile into out; false when it lies beyond the archive.
bool FetchTile(const TileSource &src, uint32_t offset, uint8_t *out) {
  if (src.archive) {
    if (offset + 32 > src.size) return false;
    std::memcpy(out, src.archive + offset, 32);
    return true;
  }
  for (uint32_t k = 0; k < 32; k++) out[k] = Rom(src.sheet + offset + k);
  return true;
}

// Tile u of a 16-tile-wide sheet regrouped into 16x16 blocks of 128 bytes.
uint32_t ArchiveOffset(uint32_t u) {
  return ((u / 32) * 8 + (u % 16) / 2) * 128 + 32 * ((u / 16) % 2 + 2 * (u % 2));
}

void DrawTile(const uint8_t *t, int32_t x, int32_t y, bool hflip, bool vflip) {
  for (int r = 0; r < 8; r++) {
    const int sr = vflip ? 7 - r : r;
    const int cy = y + r;
    if (cy < 0 || cy >= Blocks::kRows) continue;
    for (int c = 0; c < 8; c++) {
      const int sc = hflip ? 7 - c : c, bit = 7 - sc;
      const uint8_t v = uint8_t((t[2 * sr] >> bit & 1) | (t[2 * sr + 1] >> bit & 1) << 1 |
                                (t[16 + 2 * sr] >> bit & 1) << 2 | (t[17 + 2 * sr] >> bit & 1) << 3);
      const int cx = x + c;
      if (v && cx >= 0 && cx < Blocks::kColumns) g_blocks.canvas[cy][cx] = v;
    }
  }
}

void Compose(uint32_t list, const TileSource &src, int32_t x, int32_t y, bool small_pieces, uint32_t mask) {
  const uint32_t n = Rom(list);
  for (uint32_t i = n; i-- > 0;) {
    if (i < 32 && !(mask >> i & 1)) continue;
    const uint32_t p = list + 1 + 7 * i;
    const int32_t px = int16_t(Rom16(p)), py = int16_t(Rom16(p + 2));
    const uint16_t tile = Rom16(p + 4);
    const uint8_t flags = Rom(p + 6);
    const bool large = flags & 1, hflip = flags & 0x40, vflip = flags & 0x80;
    if (!large && py > 1 && !small_pieces) continue;
    const int span = large ? 2 : 1;
    for (int r = 0; r < span; r++)
      for (int c = 0; c < span; c++) {
        const int cc = large && hflip ? 1 - c : c, rr = large && vflip ? 1 - r : r;
        uint8_t bytes[32];
        uint32_t offset;
        if (src.archive)
          offset = ArchiveOffset(uint32_t(tile) + 16u * uint32_t(r) + uint32_t(c));
        else
          offset = 32u * (tile & 0xFF) + 8192u * (tile >> 8 & 1) + 32u * uint32_t(c) + 512u * uint32_t(r);
        if (!FetchTile(src, offset, bytes)) continue;
        DrawTile(bytes, x + px + 8 * cc, y + py + 8 * rr, hflip, vflip);
      }
  }
}

}  // namespace

void clear_canvas() { std::memset(g_blocks.canvas, 0, sizeof g_blocks.canvas); }

int canvas_top() {
  for (int r = 0; r < Blocks::kRows; r++)
    if (!row_empty(uint32_t(r))) return r;
  return Blocks::kRows;
}
int canvas_bottom() {
  for (int r = Blocks::kRows - 1; r >= 0; r--)
    if (!row_empty(uint32_t(r))) return r;
  return -1;
}

uint32_t step_piece_list(uint32_t animation_pointer, uint32_t frame_pointer, uint32_t animation, uint32_t step) {
  if (animation < 1) return 0;
  const uint32_t animations = uint32_t(Rom(animation_pointer + 2)) << 16 | Rom16(animation_pointer);
  const uint32_t frames = uint32_t(Rom(frame_pointer + 2)) << 16 | Rom16(frame_pointer);
  const uint32_t sequence = (animations & 0xFF0000) | Rom16(animations + 2 * (animation - 1));
  const uint8_t id = Rom(sequence + 2 * step);
  if (id < 1) return 0;
  return (frames & 0xFF0000) | Rom16(frames + 2 * (uint32_t(id) - 1));
}

void compose_pieces(uint32_t list, const uint8_t *archive, uint32_t archive_size, int32_t x, int32_t y,
                    bool small_pieces, uint32_t mask) {
  if (!archive) return;
  TileSource src;
  src.archive = archive;
  src.size = archive_size;
  Compose(list, src, x, y, small_pieces, mask);
}

void compose_sheet(uint32_t list, uint32_t sheet) {
  TileSource src;
  src.sheet = sheet;
  Compose(list, src, 16, 42, true, 0xFFFFFFFFu);
}

}  // namespace extra_characters
