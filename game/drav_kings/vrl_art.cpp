// The prequel's art: planar tiles into pictures and blocks, colours, and the
// effect tile streams unpacked once.
#include <cstring>

#include "game/drav_kings/vrl_rom.h"
#include "game/drav_kings/vrl_state.h"

namespace {

// Two kinds of address share this table. The three sheets are console addresses from bank $C0 up,
// which VrlFrameAt turns into image offsets (0xD20000 & 0x3FFFFF = 0x120000); palettes and
// portraits are image offsets already. portrait_stride is the bytes from one row of tiles to the
// next.
struct Sheet {
  uint32_t sheet, palette, portrait, portrait_stride, portrait_palette, extra_sheet, champion_sheet;
};
constexpr Sheet kCharacters[6] = {
    {0xD20000, 0x00E000, 0x0DE587, 512, 0x16783C, 0xC55AED, 0xDEA000},
    {0xCC8000, 0x00E2A0, 0x0DEE87, 388, 0x167B7C, 0xC68000, 0xDEC000},
    {0xCC0000, 0x00E1E0, 0x0DEE07, 388, 0x167ADC, 0xC64000, 0xDEB800},
    {0xCB8000, 0x1602BA, 0x0DE687, 512, 0x167A3C, 0xC60000, 0xDEB000},
    {0xCB0000, 0x1601FA, 0x0DE607, 512, 0x16799C, 0xC59AED, 0xDEA800},
    {0xCD1800, 0x00E360, 0x0DED87, 388, 0x167C1C, 0xC6C000, 0xDEC800},
};
constexpr uint32_t kOffset[4] = {0x3000, 0x3100, 0x3800, 0x2900};
constexpr uint32_t kFirePalette = 0x17E11C;

// Places in the image, not values: each stream's two marker bytes are stored just ahead of its
// data.
struct Stream {
  uint32_t zero_marker, end_marker, first;
};
constexpr Stream kFireFirst = {0x11D019, 0x11D01A, 0x11D01B};
constexpr Stream kFireSecond = {0x11E01C, 0x11E01D, 0x11E01E};
constexpr Stream kEffects = {0x08FD36, 0x08FD37, 0x08FD38};

// A 4 x 4 tile picture: four consecutive tiles per row, rows `stride` apart.
// The caller has checked that the last byte read lies inside the image.
void Picture(const uint8_t *image, uint32_t offset, uint32_t stride, uint8_t *out) {
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 4; col++)
      vrl::decode_tile(image + offset + row * stride + col * 32, out + row * 8 * 32 + col * 8, 32);
}

// The last row starts three strides in and its four tiles take 128 bytes. With a stride of 512 the
// highest offset is 0x400000 - 1664 = 0x3FF980, the limit VrlFrameAt also tests.
bool PictureFits(uint32_t offset, uint32_t stride) { return uint64_t(offset) + 3 * stride + 128 <= kVrlImageBytes; }

uint16_t Word(const uint8_t *image, uint32_t offset) {
  return uint16_t((image[offset] | image[offset + 1] << 8) & 0x7FFF);
}

// Reads one stream into tiles [first, capacity); the number of tiles filled.
int Unpack(const uint8_t *image, const Stream &s, uint8_t (*tiles)[32], int first, int capacity) {
  const uint8_t zero = image[s.zero_marker], end = image[s.end_marker];
  uint32_t cursor = s.first;
  int n = first;
  while (n < capacity && cursor < kVrlImageBytes) {
    uint8_t b = image[cursor];
    if (b == end) break;
    // Markers count only where a tile would start: one such byte stands for a whole empty tile,
    // while the same value later in the 32 copied bytes is plain data.
    if (b == zero) {
      std::memset(tiles[n++], 0, 32);
      cursor += 1;
      continue;
    }
    if (uint64_t(cursor) + 32 > kVrlImageBytes) break;
    std::memcpy(tiles[n++], image + cursor, 32);
    cursor += 32;
  }
  return n;
}

// Runs once per held image; the code that changes the image clears decoded.
void DecodeEffects(const uint8_t *image) {
  vrl::State &s = vrl::state();
  if (s.decoded) return;
  std::memset(s.fire_tiles, 0, sizeof s.fire_tiles);
  std::memset(s.effect_tiles, 0, sizeof s.effect_tiles);
  // The second fire stream goes on at the tile where the first one ended, so later tile numbers
  // depend on the first stream's length.
  int fire = Unpack(image, kFireFirst, s.fire_tiles, 0, 128);
  Unpack(image, kFireSecond, s.fire_tiles, fire, 256);
  Unpack(image, kEffects, s.effect_tiles, 0, 64);
  s.decoded = true;
}

void Block(const uint8_t (*tiles)[32], int count, int n, uint8_t *out) {
  // Tile numbers run 16 to a row, so a block takes two neighbours and the two below them: n = 5
  // uses 5, 6, 21 and 22.
  const int parts[4] = {n, n + 1, n + 16, n + 17};
  for (int q = 0; q < 4; q++) {
    uint8_t *dst = out + (q >> 1) * 8 * 16 + (q & 1) * 8;
    if (parts[q] < count) {
      vrl::decode_tile(tiles[parts[q]], dst, 16);
    } else {
      for (int r = 0; r < 8; r++) std::memset(dst + r * 16, 0, 8);
    }
  }
}

}  // namespace

namespace vrl {
void decode_tile(const uint8_t *tile, uint8_t *out, int pitch) {
  for (int r = 0; r < 8; r++) {
    // Planes 0 and 1 alternate byte by byte in the first half of the tile, planes 2 and 3 in the
    // second. Bit 7 is the leftmost pixel; plane bits 1, 0, 1, 0 make colour 5.
    const uint8_t p0 = tile[2 * r], p1 = tile[2 * r + 1], p2 = tile[16 + 2 * r], p3 = tile[17 + 2 * r];
    for (int x = 0; x < 8; x++) {
      const int bit = 7 - x;
      out[r * pitch + x] =
          uint8_t((p0 >> bit & 1) | (p1 >> bit & 1) << 1 | (p2 >> bit & 1) << 2 | (p3 >> bit & 1) << 3);
    }
  }
}
}  // namespace vrl

// A sheet row holds four pictures of 128 bytes, and the next pictures start four tile rows, or
// 2048 bytes, on. Frame 6 adds 2 * 128 + 4 * 512 = 2304. The 0 for a bad argument is what VrlFrame
// tests.
uint32_t VrlFramePc(int character, int frame) {
  if (character < 0 || character > 5 || frame < 0 || frame >= 64) return 0;
  return kCharacters[character].sheet + uint32_t(frame & 3) * 128 + uint32_t(frame & 0x3C) * 512;
}

bool VrlFrameAt(uint32_t address, uint8_t *picture) {
  const uint8_t *image = VrlRom();
  if (!image || !picture || address < 0xC00000 || address > 0xFFFFFF) return false;
  const uint32_t offset = address & 0x3FFFFF;
  if (offset > 0x3FF980 || !PictureFits(offset, 512)) return false;
  Picture(image, offset, 512, picture);
  return true;
}

bool VrlFrame(int character, int frame, uint8_t *picture) {
  const uint32_t pc = VrlFramePc(character, frame);
  return pc && VrlFrameAt(pc, picture);
}

// The frame number wraps at 256 and is not refused; whether the picture lies in the image is left
// to VrlFrameAt.
uint32_t VrlBadDravPc(int character, int sub_sheet, int frame) {
  if (character < 0 || character > 5 || sub_sheet < 0 || sub_sheet > 3) return 0;
  return kCharacters[character].extra_sheet + kOffset[sub_sheet] + uint32_t(frame & 0xFF) * 128;
}

uint32_t VrlChampionPc(int character, int frame) {
  if (character < 0 || character > 5 || frame < 0 || frame > 1) return 0;
  return kCharacters[character].champion_sheet + uint32_t(frame) * 128;
}

bool VrlPortrait(int character, uint8_t *picture) {
  const uint8_t *image = VrlRom();
  if (!image || !picture || character < 0 || character > 5) return false;
  const Sheet &c = kCharacters[character];
  if (!PictureFits(c.portrait, c.portrait_stride)) return false;
  Picture(image, c.portrait, c.portrait_stride, picture);
  return true;
}

uint16_t VrlColor(int character, int palette, int index) {
  const uint8_t *image = VrlRom();
  if (!image || character < 0 || character > 5 || palette < 0 || palette > 4 || index < 0 || index > 15) return 0;
  // Sixteen colours of two bytes make 32 per palette: palette 2, index 3 lies 70 bytes in.
  return Word(image, kCharacters[character].palette + uint32_t(palette) * 32 + uint32_t(index) * 2);
}

uint16_t VrlPortraitColor(int character, int palette, int index) {
  const uint8_t *image = VrlRom();
  if (!image || character < 0 || character > 5 || palette < 0 || palette > 4 || index < 0 || index > 15) return 0;
  return Word(image, kCharacters[character].portrait_palette + uint32_t(palette) * 32 + uint32_t(index) * 2);
}

uint16_t VrlFireColor(int index) {
  const uint8_t *image = VrlRom();
  if (!image || index < 0 || index > 15) return 0;
  return Word(image, kFirePalette + uint32_t(index) * 2);
}

bool VrlFireBlock(int n, uint8_t *block) {
  const uint8_t *image = VrlRom();
  // The last block still ends inside the 256 tiles: 238 + 17 = 255.
  if (!image || !block || n < 0 || n > 238) return false;
  DecodeEffects(image);
  Block(vrl::state().fire_tiles, 256, n, block);
  return true;
}

bool VrlEffectBlock(int n, uint8_t *block) {
  const uint8_t *image = VrlRom();
  if (!image || !block || n < 128 || n > 174) return false;
  DecodeEffects(image);
  // Block numbers start at 128 but the unpacked tiles at 0; 174 becomes 46, whose last tile is 63.
  Block(vrl::state().effect_tiles, 64, n - 128, block);
  return true;
}
