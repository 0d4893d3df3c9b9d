// The renderer's synthetic golden scenes, shared by the golden tests of both renderers:
// each sets up registers, VRAM, CGRAM and OAM of a Ppu prepared by RunScenes (palette,
// hidden sprites, standard layout); some change registers per line.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/ppu/ppu_render_scene.h"

namespace scene {

struct Scene {
  const char* name;
  std::function<void(Ppu*)> setup;
  std::function<void(Ppu*, int)> per_line;  // may be empty
  uint64_t hash;
};

// A fresh Ppu prepared like every golden scene, the scene's set-up, one frame.
inline void RenderScene(const Scene& s, Frame& f, uint32_t flags) {
  PpuPtr p = NewPpu();
  NicePalette(p.get());
  HideSprites(p.get());
  StandardLayout(p.get());
  s.setup(p.get());
  RunFrameWith(p.get(), f, s.per_line, flags);
}

// Four 2-bit layers with their own scroll, tile priorities in bands, sprites of every priority.
inline void Mode0Scene(Ppu* p) {
  p->bgmode = 0;
  for (int l = 0; l < 4; ++l) StandardTiles(p, l, 2);
  FillMap(p, MapBaseOf(0), [](int x, int y) { return MapEntry((x + y) % 7 == 0 ? 1 : 0, 1, x < 16); });
  FillMap(p, MapBaseOf(1), [](int x, int y) { return MapEntry(y >= 4 && y < 20 && x >= 8 && x < 24 ? 2 : 0, 2, y < 12); });
  FillMap(p, MapBaseOf(2), [](int x, int y) { return MapEntry(x < 16 ? 4 : 0, (x + y) & 7, (x & 4) != 0); });
  FillMap(p, MapBaseOf(3), [](int, int) { return MapEntry(5, 3, false); });
  p->hscroll[1] = 4;
  p->vscroll[2] = 3;
  p->hscroll[3] = 100;
  SpriteSheet(p);
  p->obsel = 0x22;  // 8 and 32
  for (int i = 0; i < 8; ++i) SetSprite(p, i, 16 + i * 28, 40 + (i & 1) * 20, i * 4, 4 + (i & 3), i & 3, true);
  for (int i = 8; i < 16; ++i) SetSprite(p, i, 20 + (i - 8) * 30, 150, 2, i & 7, (i >> 1) & 3, false);
  p->tm = 0x1F;
}

inline void Mode1Scene(Ppu* p) {
  p->bgmode = 0x09;  // mode 1, BG3 in front of everything
  StandardTiles(p, 0, 4);
  StandardTiles(p, 1, 4);
  StandardTiles(p, 2, 2);
  FillMap(p, MapBaseOf(0), [](int x, int y) { return MapEntry(((x ^ y) & 3) == 0 ? 1 : 0, 2 + (x & 1), y > 20); });
  FillMap(p, MapBaseOf(1), [](int x, int y) { return MapEntry(5, 4 + ((x + y) & 1), false); });
  FillMap(p, MapBaseOf(2), [](int x, int y) { return MapEntry(y < 4 ? 2 : (x % 9 == 0 ? 1 : 0), 1, y < 4); });
  p->vscroll[0] = 5;
  p->hscroll[1] = 0x3F0;  // wraps to -16
  SpriteSheet(p);
  p->obsel = 0x42;  // 8 and 64
  SetSprite(p, 0, 100, 0, 0, 4, 3, true);
  SetSprite(p, 1, 20, 120, 4, 5, 1, true);
  SetSprite(p, 2, 170, 150, 8, 6, 2, true);
  p->tm = 0x17;
}

// Mode 2: columns are colour-coded; tile columns 1-15 take horizontal offsets from BG3
// row 0 (whole tiles), columns 16-31 vertical offsets from BG3 row 1 (a staircase).
inline void Mode2Scene(Ppu* p) {
  p->bgmode = 2;
  StandardTiles(p, 0, 4);
  StandardTiles(p, 1, 4);
  FillMap(p, MapBaseOf(0), [](int x, int) { return MapEntry(1, x & 7, false); });
  FillMap(p, MapBaseOf(1), [](int, int) { return MapEntry(2, 0, false); });
  for (int c = 0; c < 32; ++c) {
    if (c < 15) p->vram[MapBaseOf(2) + c] = static_cast<uint16_t>(0x2000 | ((c & 3) * 8));  // BG1 horizontal
    if (c >= 15) p->vram[MapBaseOf(2) + 32 + c] = static_cast<uint16_t>(0x2000 | ((c - 14) * 3));  // BG1 vertical
  }
  p->hscroll[0] = 3;  // a partly scrolled first tile keeps the layer's own scroll
  p->tm = 0x03;
}

// Mode 3: BG1 at 8 bits per pixel, a 16x16 grid of tiles in all 256 colours.
inline void Mode3Palette(Ppu* p) {
  for (int i = 0; i < 256; ++i) p->cgram[i] = Rgb((i & 15) * 2, (i >> 4) * 2, 31 - (i & 15) - (i >> 4));
  p->cgram[0] = 0;
}
inline void Mode3Scene(Ppu* p, bool direct) {
  p->bgmode = 3;
  p->bg12nba = 0x20;  // BG1 characters at 0: 256 tiles of 32 words
  for (int t = 0; t < 256; ++t)
    PutCharFn(p, t * 32, 8, [&](int r, int c) { return (r == 7 || c == 7) ? 0 : (t == 0 ? 0xFF : t); });
  FillMap(p, MapBaseOf(0), [](int x, int y) { return MapEntry((y & 15) * 16 + (x & 15), x >> 4 | (y >> 4) << 1, false); });
  StandardTiles(p, 1, 4);
  FillMap(p, MapBaseOf(1), [](int x, int) { return MapEntry(x & 1 ? 2 : 0, 3, false); });
  p->vscroll[0] = 0x3FF;  // row 1 of the picture is map row 0
  if (direct) p->cgwsel = 0x01;
  Mode3Palette(p);
  p->tm = 0x03;
}

// 16x16 tiles on BG1 (mark quarters show the flips) and BG2 in mode 1.
inline void BigTileScene(Ppu* p) {
  p->bgmode = 0x31;  // mode 1, BG1 and BG2 16x16
  const uint32_t b = CharBaseOf(0);
  PutMarkChar(p, b + 16 * 16, 4, 15, 5);
  PutSolidChar(p, b + 16 * 17, 4, 9);
  PutCharFn(p, b + 16 * 32, 4, [](int r, int c) { return (r + c) % 15 + 1; });
  PutCharFn(p, b + 16 * 33, 4, [](int r, int) { return r == 3 ? 0 : 12; });
  FillMap(p, MapBaseOf(0), [](int x, int y) { return MapEntry(((x + y) & 1) ? 16 : 0, 1 + (x & 3), false, x & 2, y & 2); });
  StandardTiles(p, 1, 4);
  FillMap(p, MapBaseOf(1), [](int, int) { return MapEntry(4, 6, false); });
  p->hscroll[0] = 7;
  p->tm = 0x03;
}

inline void MosaicScene(Ppu* p) {
  p->bgmode = 1;
  StandardTiles(p, 0, 4);
  StandardTiles(p, 1, 4);
  FillMap(p, MapBaseOf(0), [](int x, int y) { return MapEntry((x + y) & 1 ? 4 : 1, 1 + ((x / 4 + y / 4) & 3), false); });
  FillMap(p, MapBaseOf(1), [](int, int) { return MapEntry(5, 6, false); });
  p->tm = 0x03;
}
inline void MosaicLines(Ppu* p, int line) {
  // Bands of block size 1, 2, 4, 8 and 16 on BG1; BG2 never mosaicked; the last band also BG2.
  static const uint8_t kSize[5] = {0x01, 0x11, 0x31, 0x71, 0xF3};
  p->mosaic = kSize[std::min((line - 1) / 45, 4)];
}

inline void HiresScene(Ppu* p, int mode) {
  p->bgmode = static_cast<uint8_t>(mode);
  StandardTiles(p, 0, 4);
  StandardTiles(p, 1, 2);
  FillMap(p, MapBaseOf(0), [](int x, int y) { return MapEntry((x + 2 * y) % 5 == 0 ? 1 : 2, 1 + (y & 3), x < 8); });
  FillMap(p, MapBaseOf(1), [](int, int) { return MapEntry(3, 2, false); });
  if (mode == 6) {
    for (int c = 0; c < 32; ++c) {
      p->vram[MapBaseOf(2) + c] = static_cast<uint16_t>(0x2000 | ((c * 8) & 0x3F8));
      p->vram[MapBaseOf(2) + 32 + c] = static_cast<uint16_t>(0x2000 | ((c * 3) & 0x3FF));
    }
  }
  p->tm = p->ts = 0x03;  // the even half-pixels come from the sub screen
}

// Mode 7 plane: a checkerboard of tiles 1 and 2 inside the 1024x1024 plane, tile 0 striped.
inline void Mode7Plane(Ppu* p) {
  for (int i = 0; i < 32768; ++i) p->vram[i] = 0;
  for (int ty = 0; ty < 128; ++ty)
    for (int tx = 0; tx < 128; ++tx) {
      const int t = (tx == ty) ? 3 : ((tx ^ ty) & 1) ? 1 : 2;
      p->vram[ty * 128 + tx] = static_cast<uint16_t>(t);
    }
  for (int t = 0; t < 4; ++t)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        int col;
        if (t == 0) col = ((r + c) & 2) ? 0x70 : 0x7C;
        else if (t == 1) col = (r == 0 || c == 0) ? 0x2F : 0x24;
        else if (t == 2) col = (r == c || r == 7 - c) ? 0x4F : 0x46;
        else col = 0x1F;
        uint16_t& w = p->vram[t * 64 + r * 8 + c];
        w = static_cast<uint16_t>((w & 0xFF) | col << 8);
      }
  p->bgmode = 7;
  p->tm = 0x11;
}
// Rotation by angle and scale about the plane point (cx, cy) shown at the picture centre.
inline void Mode7Matrix(Ppu* p, double angle, double scale, int cx, int cy) {
  const double c = std::cos(angle) * scale * 256, s = std::sin(angle) * scale * 256;
  p->m7matrix[0] = static_cast<int16_t>(c);
  p->m7matrix[1] = static_cast<int16_t>(s);
  p->m7matrix[2] = static_cast<int16_t>(-s);
  p->m7matrix[3] = static_cast<int16_t>(c);
  p->m7matrix[4] = static_cast<int16_t>(cx);
  p->m7matrix[5] = static_cast<int16_t>(cy);
  p->m7matrix[6] = static_cast<int16_t>((cx - 128) & 0x1FFF);
  p->m7matrix[7] = static_cast<int16_t>((cy - 112) & 0x1FFF);
}
inline void Mode7Sprites(Ppu* p) {
  SpriteSheet(p, 0x4000);  // tiles 0x4000-0x4FFF: inside the plane's data, visible as noise far away only
  p->obsel = 0x62;         // 16 and 32
  SetSprite(p, 0, 30, 30, 0, 4, 0, true);   // behind the plane
  SetSprite(p, 1, 60, 30, 4, 5, 1, true);   // in front
  SetSprite(p, 2, 90, 30, 8, 6, 3, true);
}

// Sprite size pairs in bands of 74 lines: small, large, large h-flipped, large v-flipped.
inline void SpriteSizes(Ppu* p, int first_pair) {
  p->bgmode = 1;
  StandardTiles(p, 0, 4);
  FillMap(p, MapBaseOf(0), [](int x, int y) { return MapEntry((x + y) & 1 ? 3 : 0, 0, false); });
  SpriteSheet(p);
  for (int b = 0; b < 3; ++b) {
    const int y = b * 74 + 4;
    SetSprite(p, b * 4 + 0, 8, y, 0x11, 4 + b, 2, false);
    SetSprite(p, b * 4 + 1, 40, y, 0x00, 4 + b, 2, true);
    SetSprite(p, b * 4 + 2, 110, y, 0x00, 4 + b, 2, true, false, true, false);
    SetSprite(p, b * 4 + 3, 180, y, 0x00, 4 + b, 2, true, false, false, true);
  }
  p->tm = 0x11;
  (void)first_pair;
}
inline std::function<void(Ppu*, int)> SizeBands(int first_pair) {
  return [first_pair](Ppu* p, int line) {
    p->obsel = static_cast<uint8_t>(((first_pair + (line - 1) / 74) << 5) | 0x02);
  };
}

// 34 small sprites on lines 21-28 (two beyond the 32-sprite limit) and five 64-pixel
// sprites on lines 101-164 (40 slivers, six beyond the 34-sliver limit).
inline void SpriteLimits(Ppu* p) {
  p->bgmode = 1;
  SpriteSheet(p);
  for (int i = 0; i < 34; ++i) SetSprite(p, i, i * 7 + 4, 20, 0x22, 4 + (i & 3), 2, false);
  for (int i = 0; i < 5; ++i) SetSprite(p, 40 + i, i * 50, 100, 0x00, 4 + i % 4, 2, true);
  p->obsel = 0x42;  // 8 and 64
  p->tm = 0x10;
}

// BG1 under windows 1 (40-150) and 2 (100-220), one logic per band of 56 lines;
// sprites on the first band shown only inside window 1.
inline void WindowScene(Ppu* p) {
  p->bgmode = 1;
  StandardTiles(p, 0, 4);
  StandardTiles(p, 1, 4);
  FillMap(p, MapBaseOf(0), [](int, int) { return MapEntry(5, 1, false); });
  FillMap(p, MapBaseOf(1), [](int, int) { return MapEntry(2, 3, false); });
  SpriteSheet(p);
  p->obsel = 0x22;
  for (int i = 0; i < 8; ++i) SetSprite(p, i, i * 32, 10, 0x00, 4 + (i & 3), 3, true);
  p->window[0] = 40;
  p->window[1] = 150;
  p->window[2] = 100;
  p->window[3] = 220;
  p->windowsel[0] = 0x0A;  // BG1: both windows
  p->windowsel[2] = 0x03;  // objects: window 1 inverted
  p->tm = 0x13;
  p->tmw = 0x11;
}
inline void WindowBands(Ppu* p, int line) { p->wbgobjlog[0] = static_cast<uint8_t>(((line - 1) / 56) & 3); }

// Colour window 64-191; BG1 adds a fixed red. Bands of 28 lines: clip 0-3 (prevent 0),
// prevent 1-3 (clip 0), then clip 2 with prevent 1.
inline void ClipScene(Ppu* p) {
  p->bgmode = 1;
  StandardTiles(p, 0, 4);
  FillMap(p, MapBaseOf(0), [](int x, int y) { return MapEntry((x + y) & 1 ? 5 : 1, 2, false); });
  p->fixed_color = Rgb(14, 0, 0);
  p->cgadsub = 0x01;
  p->window[0] = 64;
  p->window[1] = 191;
  p->windowsel[2] = 0x20;  // colour window: window 1
  p->tm = 0x01;
}
inline void ClipBands(Ppu* p, int line) {
  static const uint8_t kSel[8] = {0x00, 0x40, 0x80, 0xC0, 0x10, 0x20, 0x30, 0x90};
  p->cgwsel = kSel[std::min((line - 1) / 28, 7)];
}

// Main BG1 and sprites over a sub screen of rings (with holes) on BG2. Bands of 32 lines:
// add, add half, subtract, subtract half, fixed add, fixed subtract half, no math.
inline void MathScene(Ppu* p) {
  p->bgmode = 1;
  StandardTiles(p, 0, 4);
  StandardTiles(p, 1, 4);
  FillMap(p, MapBaseOf(0), [](int x, int) { return MapEntry(5, 1 + (x / 8) % 6, false); });
  FillMap(p, MapBaseOf(1), [](int, int) { return MapEntry(4, 2, false); });
  SpriteSheet(p);
  p->obsel = 0x22;
  for (int b = 0; b < 7; ++b) {
    SetSprite(p, 2 * b, 180, b * 32 + 2, 0x00, 2, 3, true);      // palette 2: no math
    SetSprite(p, 2 * b + 1, 216, b * 32 + 2, 0x00, 6, 3, true);  // palette 6: math
  }
  p->fixed_color = Rgb(6, 10, 3);
  p->tm = 0x11;
  p->ts = 0x02;
}
inline void MathBands(Ppu* p, int line) {
  struct B {
    uint8_t cgwsel, cgadsub;
  };
  static const B kBands[7] = {{0x02, 0x11}, {0x02, 0x51}, {0x02, 0x91}, {0x02, 0xD1},
                              {0x00, 0x11}, {0x00, 0xD1}, {0x02, 0x00}};
  const B& b = kBands[std::min((line - 1) / 32, 6)];
  p->cgwsel = b.cgwsel;
  p->cgadsub = b.cgadsub;
}

// Brightness 15 down to 0 in bands of 13 lines, then forced blank.
inline void BrightnessScene(Ppu* p) {
  p->bgmode = 1;
  StandardTiles(p, 0, 4);
  FillMap(p, MapBaseOf(0), [](int x, int) { return MapEntry(5, 1 + (x / 4) % 7, false); });
  p->tm = 0x01;
}
inline void BrightnessBands(Ppu* p, int line) {
  const int band = (line - 1) / 13;
  p->inidisp = band < 16 ? static_cast<uint8_t>(15 - band) : 0x8F;
}

}  // namespace scene
