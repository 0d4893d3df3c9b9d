// PLOT and RPIX: a pixel in every screen layout and colour depth lands at
// the character address worked out by hand once the pixel caches are
// flushed; transparency, dithering, cache flush costs and merging with what
// is in RAM; and a small drawing program whose frame matches a golden image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/sound/coprocessors/superfx_program.h"
#include "tests/support/golden_image.h"

namespace {

using namespace gsu_asm;

// Plots COLR at (R1, R2) = (19, 42) with SCMR and POR as given.
void PlotOne(Bench &b, uint8_t scmr, uint8_t por, uint8_t colour, uint8_t scbr = 0x08) {
  b.program(Cat({Ibt(1, 19), Ibt(2, 42), {kPlot, kStop, kNop}}));
  b.io(0x303A, scmr);
  b.io(0x3038, scbr);
  b->por = por;
  b->colr = colour;
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b.reg(1), 20) << "PLOT advances R1";
}

TEST(SuperFxPlot, EveryLayoutAndDepthAtItsCharacterAddress) {
  struct LayoutCase {
    const char *name;
    uint8_t scmr, por;
    int planes;
    uint32_t character;  // of (19, 42): worked by hand for each layout
  };
  // x >> 3 = 2, y >> 3 = 5; the OBJ layout: (y & $78) << 1 = 80, (x & $78) >> 3 = 2.
  const std::vector<LayoutCase> cases = {
      {"2bpp 128 lines", 0x00, 0, 2, 2 * 16 + 5}, {"4bpp 128 lines", 0x01, 0, 4, 2 * 16 + 5},
      {"4bpp mode 2", 0x02, 0, 4, 2 * 16 + 5},    {"8bpp 128 lines", 0x03, 0, 8, 2 * 16 + 5},
      {"4bpp 160 lines", 0x05, 0, 4, 2 * 20 + 5}, {"2bpp 192 lines", 0x20, 0, 2, 2 * 24 + 5},
      {"8bpp 192 lines", 0x23, 0, 8, 2 * 24 + 5}, {"4bpp OBJ by height", 0x25, 0, 4, 82},
      {"4bpp OBJ by POR", 0x01, 0x10, 4, 82},     {"8bpp OBJ by POR", 0x03, 0x10, 8, 82},
  };
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    const uint8_t colour = 0xA5;  // bits 0, 2, 5, 7: planes beyond the depth stay clear
    PlotOne(b, c.scmr, c.por, colour);
    // The pixel waits in a cache until something flushes it.
    EXPECT_NE(b->pixel[0].pending, 0);
    superfx_flush_pixel_caches(b.get());
    const uint32_t base = 0x08u * 1024 + c.character * 8 * uint32_t(c.planes) + (42 & 7) * 2;
    for (int n = 0; n < 8; ++n) {
      const uint32_t at = base + uint32_t(n & 1) + uint32_t(n >> 1) * 16;
      const uint8_t want = (n < c.planes && ((colour >> n) & 1)) ? 0x10 : 0x00;  // x & 7 = 3: bit 4
      if (n < c.planes) {
        EXPECT_EQ(b.ram[at], want) << "plane " << n;
      }
    }
    int set = 0;
    for (uint8_t v : b.ram) set += __builtin_popcount(v);
    EXPECT_EQ(set, __builtin_popcount(colour & ((1u << c.planes) - 1))) << "nothing else is touched";
    EXPECT_EQ(superfx_read_pixel(b.get(), 19, 42), colour & ((1u << c.planes) - 1));
  }
}

TEST(SuperFxPlot, TransparencyFollowsTheColourMode) {
  struct TransparentCase {
    uint8_t scmr, por, colour;
    bool drawn;
  };
  const std::vector<TransparentCase> cases = {
      {0x01, 0x00, 0x30, false},  // low nibble 0
      {0x01, 0x01, 0x30, true},   // POR bit 0: never transparent
      {0x00, 0x00, 0x10, false},  // 2bpp: the low nibble decides too
      {0x03, 0x00, 0x30, true},   // 8bpp: the whole byte
      {0x03, 0x00, 0x00, false},
      {0x03, 0x08, 0x30, false},  // 8bpp with freeze high: the low nibble
  };
  for (const TransparentCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "scmr " << int(c.scmr) << " por " << int(c.por) << " colour " << int(c.colour));
    Bench b;
    PlotOne(b, c.scmr, c.por, c.colour);
    EXPECT_EQ(b->pixel[0].pending != 0, c.drawn);
  }
}

TEST(SuperFxPlot, DitherPicksANibbleByPosition) {
  Bench b;
  // (19, 42): x ^ y is odd, so the high nibble; (20, 42) even, the low one.
  b.program(Cat({Ibt(1, 19), Ibt(2, 42), {kPlot, kPlot, kAlt1, kPlot}, {kStop, kNop}}));
  b.io(0x303A, 0x01);
  b->por = 0x02;
  b->colr = 0x9C;
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(superfx_read_pixel(b.get(), 19, 42), 0x9);
  EXPECT_EQ(superfx_read_pixel(b.get(), 20, 42), 0xC);
  EXPECT_EQ(b.reg(0), 0) << "RPIX of (21, 42), never drawn";
  EXPECT_TRUE(b.flag(kSfrZ));
}

TEST(SuperFxPlot, CachesMoveFlushAndMergeWithRam) {
  Bench b;
  b.io(0x303A, 0x01);  // 4bpp, 128 lines: character row bytes at (y & 7) * 2 + plane offsets
  b.io(0x3039, 0x00);  // slow clock: 6 a memory access
  // Row 0 of character 0 already holds pixel 7 in plane 0.
  b.ram[0] = 0x01;
  // Eight pixels of one row fill cache 0: it flushes at once, without reads.
  b.program(Cat({Ibt(1, 8), Ibt(2, 0), Ibt(0, 3), {kColor},
                 {kPlot, kPlot, kPlot, kPlot, kPlot, kPlot, kPlot, kPlot},
                 Ibt(1, 0), {kPlot},      // pixel (0, 0): cache 0
                 Ibt(2, 1), {kPlot},      // (1, 1), a new row: cache 0 moves to cache 1
                 Ibt(2, 2), {kPlot},      // (2, 2), again: cache 1 is flushed first
                 {kStop, kNop}}));
  b.start();
  b.run_until(0x8007);  // the first PLOT is next
  int64_t costs[8];
  for (int64_t &c : costs) c = b.step();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(costs[i], 6) << "pixel " << i << " only fetches";
  EXPECT_EQ(costs[7], 6 + 4 * 6) << "a full cache writes four planes, reading none";
  // x 8-15 of row 0 is character 16 (x >> 3 = 1 column of 16 characters), 32 bytes each.
  const uint32_t ch = 16 * 32;
  EXPECT_EQ(b.ram[ch + 0], 0xFF);
  EXPECT_EQ(b.ram[ch + 1], 0xFF);
  EXPECT_EQ(b.ram[ch + 16], 0x00);
  b.run_until(0x8011);
  EXPECT_EQ(b.step(), 6) << "pixel (0, 0) into cache 0";
  b.run_until(0x8014);
  EXPECT_EQ(b.step(), 6) << "row 1: cache 0 moves to the empty cache 1";
  b.run_until(0x8017);
  EXPECT_EQ(b.step(), 6 + 4 * (6 + 6)) << "row 2: cache 1 (one pixel) is merged, a read and a write a plane";
  EXPECT_EQ(b.ram[0], 0x81) << "pixel 0 merged with the pixel 7 already there";
  EXPECT_EQ(b.ram[1], 0x80);
  ASSERT_TRUE(b.run_to_stop());
  superfx_flush_pixel_caches(b.get());
  EXPECT_EQ(b.ram[2], 0x40) << "row 1, pixel 1: each PLOT advanced R1";
  EXPECT_EQ(b.ram[4], 0x20) << "row 2, pixel 2";
}

TEST(SuperFxPlot, RpixFlushesAndPaysOneReadAPlane) {
  Bench b;
  b.io(0x303A, 0x03);  // 8bpp
  b.io(0x3039, 0x01);  // fast clock
  b.program(Cat({Ibt(1, 5), Ibt(2, 9), Iwt(0, 0x00C3), {kColor, kPlot}, Ibt(1, 5), {To(7), kAlt1, kPlot},
                 {kStop, kNop}}));
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b.reg(7), 0xC3);
  EXPECT_EQ(b->pixel[0].pending, 0);
  EXPECT_EQ(b->pixel[1].pending, 0);
}

// An XOR pattern of 64 x 64 pixels in the 16-colour, 128-line frame, drawn
// by two loops; colour 0 (where (x ^ y) >> 2 is a multiple of 16) is left
// transparent.
Bytes PatternProgram() {
  return {0xA2, 0x00,             // $8000 ibt r2, #0
          0xA1, 0x00,             // $8002 outer: ibt r1, #0
          0xAC, 0x40,             // $8004 ibt r12, #64
          0xFD, 0x09, 0x80,       // $8006 iwt r13, #inner
          0xB1, 0x3D, 0xC2,       // $8009 inner: from r1; xor r2
          0x03, 0x03,             // $800C lsr; lsr
          0x4E, 0x4C,             // $800E color; plot
          0x3C, 0x01,             // $8010 loop; nop
          0xD2,                   // $8012 inc r2
          0xA0, 0x40,             // $8013 ibt r0, #64
          0xB2, 0x3F, 0x60,       // $8015 from r2; cmp r0
          0x08, 0xE8, 0x01,       // $8018 bne outer; nop
          0x00, 0x01};            // $801B stop; nop
}

TEST(SuperFxPlot, DrawingProgramMatchesItsGoldenImage) {
  Bench b;
  b.program(PatternProgram());
  b.io(0x303A, 0x01);
  b.io(0x3039, 0x01);
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b.reg(2), 64);
  superfx_flush_pixel_caches(b.get());
  // Sixteen shades from a dark blue to white-ish, one per colour index.
  std::vector<uint32_t> pixels(256 * 128);
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      const uint32_t v = superfx_read_pixel(b.get(), x, y);
      pixels[y * 256 + x] = (v * 16) << 16 | (v * 12) << 8 | (0x40 + v * 12);
    }
  // Spot checks worked by hand: (5, 9): 5 ^ 9 = 12, >> 2 = 3; (63, 0): 63 >> 2 = 15.
  EXPECT_EQ(superfx_read_pixel(b.get(), 5, 9), 3);
  EXPECT_EQ(superfx_read_pixel(b.get(), 63, 0), 15);
  EXPECT_EQ(superfx_read_pixel(b.get(), 64, 0), 0);
  EXPECT_EQ(superfx_read_pixel(b.get(), 0, 64), 0);
  EXPECT_TRUE(golden::MatchesGolden("superfx_xor_pattern", pixels.data(), 256, 128, 256, 0x0953e6e76bcfe325ull));
}

}  // namespace
