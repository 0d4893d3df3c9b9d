// Layer order of every BG mode: for each pair of layers of a mode's front-to-back list,
// both cover the same pixel and the front one must show.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ppu/ppu_render_scene.h"

namespace {

using namespace scene;

struct Item {
  bool obj;
  int layer;  // BG 0-3
  int prio;   // tile priority bit or sprite priority
};
constexpr Item O(int p) { return {true, 0, p}; }
constexpr Item B(int l, int p) { return {false, l, p}; }

std::string Name(const Item& i) {
  std::string s = i.obj ? "O" : "BG";
  s.append(std::to_string(i.obj ? i.prio : i.layer + 1));
  if (!i.obj) s.push_back(i.prio ? 'h' : 'l');
  return s;
}

constexpr int kBpp[8][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                            {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}, {7, 0, 0, 0}};

// Sets up one item covering column 10 of row 10; returns the CGRAM index it shows.
int Place(Ppu* p, int mode, const Item& it, int sprite_slot) {
  if (it.obj) {
    const int pal = 4 + it.prio;
    SetSprite(p, sprite_slot, 8, 8, 0, pal, it.prio, true);
    p->tm |= 0x10;
    return 128 + 16 * pal + 1;
  }
  const int l = it.layer;
  const int bpp = kBpp[mode][l];
  p->tm |= static_cast<uint8_t>(1 << l);
  if (bpp == 7) {  // mode 7: the whole plane is tile 1 of colour 0x44
    for (int i = 0; i < 16384; ++i) p->vram[i] = 1;
    for (int i = 64; i < 128; ++i) p->vram[i] = 0x4401;
    p->m7matrix[0] = p->m7matrix[3] = 0x100;
    return 0x44;
  }
  const uint32_t chr = l == 0 ? 0x1000 : l == 1 ? 0x2000 : l == 2 ? 0x3000 : 0x5000;
  PutSolidChar(p, chr + (bpp == 8 ? 32 : bpp * 4), bpp, 1);
  const int pal = l + 1;
  FillMap(p, 0x6000 + l * 0x400, [&](int, int) { return MapEntry(1, pal, it.prio != 0); });
  if (bpp == 8) return 1;
  if (bpp == 4) return 16 * pal + 1;
  return (mode == 0 ? 32 * l : 0) + 4 * pal + 1;
}

TEST(PpuRenderPriority, EveryModeOrdersItsLayers) {
  struct ModeOrder {
    int bgmode;
    std::vector<Item> order;  // front first
  };
  const std::vector<Item> k2345 = {O(3), B(0, 1), O(2), B(1, 1), O(1), B(0, 0), O(0), B(1, 0)};
  const std::vector<ModeOrder> modes = {
      {0, {O(3), B(0, 1), B(1, 1), O(2), B(0, 0), B(1, 0), O(1), B(2, 1), B(3, 1), O(0), B(2, 0), B(3, 0)}},
      {1, {O(3), B(0, 1), B(1, 1), O(2), B(0, 0), B(1, 0), O(1), B(2, 1), O(0), B(2, 0)}},
      {0x09, {B(2, 1), O(3), B(0, 1), B(1, 1), O(2), B(0, 0), B(1, 0), O(1), O(0), B(2, 0)}},
      {2, k2345},
      {3, k2345},
      {4, k2345},
      {5, k2345},
      {6, {O(3), B(0, 1), O(2), O(1), B(0, 0), O(0)}},
      {7, {O(3), O(2), O(1), B(0, 0), O(0)}},
  };
  for (const auto& m : modes) {
    for (size_t i = 0; i < m.order.size(); ++i) {
      for (size_t j = i + 1; j < m.order.size(); ++j) {
        const Item& front = m.order[i];
        const Item& back = m.order[j];
        if (front.obj && back.obj) continue;  // sprites among themselves go by OAM order
        SCOPED_TRACE("mode " + std::to_string(m.bgmode) + ": " + Name(front) + " over " + Name(back));
        PpuPtr p = NewPpu();
        DistinctPalette(p.get());
        HideSprites(p.get());
        p->bgmode = static_cast<uint8_t>(m.bgmode);
        p->obsel = 0x02;  // sprite characters at word 0x4000, sizes 8 and 16
        p->bg12nba = 0x21;
        p->bg34nba = 0x53;
        for (int l = 0; l < 4; ++l) p->bgsc[l] = static_cast<uint8_t>((0x18 + l) << 2);
        for (int t = 0; t < 256; ++t) PutSolidChar(p.get(), 0x4000 + t * 16, 4, 1);
        const int mode = m.bgmode & 7;
        Place(p.get(), mode, back, 1);
        const int want = Place(p.get(), mode, front, 0);
        if (mode == 5 || mode == 6) p->ts = p->tm;  // hires: both half-pixels show the layers
        Frame f;
        PpuBeginDrawing(p.get(), f.px.data(), 1024, kPpuRenderLayered);
        ppu_runLine(p.get(), 0);
        ppu_runLine(p.get(), 11);
        EXPECT_EQ(f.at(10, 10), Px(p->cgram[want])) << "main entry " << std::hex << p->main_line[272 + 10];
      }
    }
  }
}

TEST(PpuRenderPriority, DisabledLayerLeavesLineUntouched) {
  PpuPtr p = NewPpu();
  DistinctPalette(p.get());
  HideSprites(p.get());
  p->bgmode = 1;
  p->bg12nba = 0x21;
  for (int l = 0; l < 4; ++l) p->bgsc[l] = static_cast<uint8_t>((0x18 + l) << 2);
  Place(p.get(), 1, B(0, 1), 0);
  p->tm = 0;  // BG1 off on the main screen
  Frame f;
  PpuBeginDrawing(p.get(), f.px.data(), 1024, kPpuRenderLayered);
  ppu_runLine(p.get(), 5);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(f.at(x, 4), Px(p->cgram[0])) << x;
  // The debug layer mask hides it the same way.
  p->tm = 1;
  g_snes_ppu_dbg_layer_mask = 0xFE;
  ppu_runLine(p.get(), 5);
  g_snes_ppu_dbg_layer_mask = 0xFF;
  for (int x = 0; x < 256; ++x) ASSERT_EQ(f.at(x, 4), Px(p->cgram[0])) << x;
  ppu_runLine(p.get(), 5);
  EXPECT_EQ(f.at(0, 4), Px(p->cgram[17]));
  EXPECT_EQ(f.at(255, 4), Px(p->cgram[17]));
}

}  // namespace
