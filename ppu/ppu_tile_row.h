// Character rows decoded by table, eight pixels at once: the colour numbers of one
// row as eight bytes, the leftmost pixel in the low byte.
#pragma once

#include <cstdint>

// Eight pixels of one plane byte as eight bytes of 0 or 1, bit 7 (the leftmost
// pixel) in the low byte; the second half holds the horizontally flipped rows.
struct PpuPlaneBytes {
  uint64_t v[2][256];
};
constexpr PpuPlaneBytes ppu_makePlaneBytes() {
  PpuPlaneBytes t{};
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 8; ++i) {
      t.v[0][b] |= static_cast<uint64_t>((b >> (7 - i)) & 1) << (8 * i);
      t.v[1][b] |= static_cast<uint64_t>((b >> i) & 1) << (8 * i);
    }
  return t;
}
inline constexpr PpuPlaneBytes kPpuPlaneBytes = ppu_makePlaneBytes();

// The row of 2, 4 or 8 bits per pixel at VRAM word addr (planes 0-1 there, 2-3 eight
// words on, 4-5 sixteen and 6-7 twenty-four words on, each address wrapping at
// 32,768 words), decoded through table half t.
template <int kBpp>
inline uint64_t ppu_rowBytesIn(const uint64_t* t, const uint16_t* vr, uint32_t addr) {
  if constexpr (kBpp == 8) {
    // Each byte of the low half is at most 15, so the high half's shift stays in its byte.
    return ppu_rowBytesIn<4>(t, vr, addr) | ppu_rowBytesIn<4>(t, vr, addr + 16) << 4;
  }
  const uint16_t p01 = vr[addr & 0x7FFF];
  uint64_t px = t[p01 & 0xFF] | t[p01 >> 8] << 1;
  if (kBpp >= 4) {
    const uint16_t p23 = vr[(addr + 8) & 0x7FFF];
    px |= t[p23 & 0xFF] << 2 | t[p23 >> 8] << 3;
  }
  return px;
}

// The same row, flipped horizontally when hflip is 1.
template <int kBpp>
inline uint64_t ppu_rowBytes(int hflip, const uint16_t* vr, uint32_t addr) {
  return ppu_rowBytesIn<kBpp>(kPpuPlaneBytes.v[hflip], vr, addr);
}
