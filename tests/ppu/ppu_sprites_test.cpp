// Placing the object line into the main and sub screen line buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ppu/ppu.h"
#include "tests/ppu/ppu_fixture.h"
#include "ppu/ppu_sprites.h"

namespace {

// Each test draws from a known object line into buffers filled with 0xFFFF, a value the object
// pattern never holds, so a column shows whether it was written.
class PpuSprites : public testing::Test {
 protected:
  // Also called directly by a test that needs fresh registers and sentinels between its cases.
  void SetUp() override {
    ppu.reset(ppu_init());
    ppu_reset(ppu.get());
    g_snes_ppu_dbg_layer_mask = 255;
    // Object entries of rank 2 and 4 in alternating columns, everywhere.
    for (int i = 0; i < kPpuLineEntries; i++) ppu->obj_line[i] = uint16_t(i & 1 ? 0x2480 | (i & 15) : 0x4680);
    std::fill(std::begin(ppu->main_line), std::end(ppu->main_line), uint16_t(0xFFFF));  // sentinel
    std::fill(std::begin(ppu->sub_line), std::end(ppu->sub_line), uint16_t(0xFFFF));
  }
  // Columns [a, b) of `line` hold the object line; the rest holds `other`.
  void expect_copied(const uint16_t *line, int a, int b, uint16_t other) {
    // The scan runs far past the widest extent used here, -64 to 320, so a stray write outside [a,
    // b) fails too. Passing a equal to b demands that nothing was drawn.
    for (int x = -272; x < 528; x++) {
      const int i = x + kPpuLineOrigin;
      const uint16_t want = x >= a && x < b ? ppu->obj_line[i] : other;
      ASSERT_EQ(line[i], want) << "column " << x;
    }
  }
  std::unique_ptr<Ppu, PpuDeleter> ppu;
};

TEST_F(PpuSprites, CopyCoversTheObjectExtent) {
  ppu->tm = 0x10;
  PpuDrawSprites(ppu.get(), 50, 0, true);
  expect_copied(ppu->main_line, 0, 256, 0xFFFF);
  // The right edge becomes 256 + 64 = 320 and the left -16. The buffer needs no refill because the
  // new extent contains the old one.
  ppu->ws_extra = 64;
  ppu->ws_left = 16;
  ppu->ws_right = 64;
  PpuDrawSprites(ppu.get(), 50, 0, true);
  expect_copied(ppu->main_line, -16, 320, 0xFFFF);
  expect_copied(ppu->sub_line, 0, 0, 0xFFFF);  // sub screen untouched
}

TEST_F(PpuSprites, LayerEnablesAndDebugMask) {
  struct Case {
    const char *name;
    uint8_t tm, ts;
    uint32_t dbg;
    int sub;
    bool drawn;
  };
  // The disabled cases turn the other screen's bit on, which proves that each screen consults its
  // own enable. The mask 0xEF clears bit 4, the object layer's bit in tm and ts.
  const Case cases[] = {
      {"main enabled", 0x10, 0x00, 255, 0, true},    {"main disabled", 0x0F, 0x10, 255, 0, false},
      {"sub enabled", 0x00, 0x10, 255, 1, true},     {"sub disabled", 0x10, 0x00, 255, 1, false},
      {"debug mask hides sprites", 0x10, 0x10, 0xEF, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ppu->tm = c.tm;
    ppu->ts = c.ts;
    g_snes_ppu_dbg_layer_mask = c.dbg;
    PpuDrawSprites(ppu.get(), 10, c.sub, true);
    const uint16_t *line = c.sub ? ppu->sub_line : ppu->main_line;
    expect_copied(line, 0, c.drawn ? 256 : 0, 0xFFFF);
  }
  // The mask is a global that outlives the fixture. A failed ASSERT in expect_copied returns only
  // from that helper, so this line still runs.
  g_snes_ppu_dbg_layer_mask = 255;
}

TEST_F(PpuSprites, MergeKeepsTheLargerEntry) {
  ppu->tm = 0x10;
  // 0x3001 lies between the two object values: it beats 0x2480 to 0x248F but loses to 0x4680,
  // while 0x0500 loses to both. Both outcomes of the merge therefore occur.
  for (int i = 0; i < kPpuLineEntries; i++) ppu->main_line[i] = uint16_t(i % 3 == 0 ? 0x3001 : 0x0500);
  PpuDrawSprites(ppu.get(), 10, 0, false);
  for (int x = 0; x < 256; x++) {
    const int i = x + kPpuLineOrigin;
    const uint16_t bg = i % 3 == 0 ? 0x3001 : 0x0500;
    ASSERT_EQ(ppu->main_line[i], std::max(bg, ppu->obj_line[i])) << x;
  }
  // The columns just outside 0 to 255 must keep their background.
  EXPECT_EQ(ppu->main_line[kPpuLineOrigin - 1], (kPpuLineOrigin - 1) % 3 == 0 ? 0x3001 : 0x0500);
  EXPECT_EQ(ppu->main_line[kPpuLineOrigin + 256], (kPpuLineOrigin + 256) % 3 == 0 ? 0x3001 : 0x0500);
}

TEST_F(PpuSprites, WindowMasksSpans) {
  ppu->ts = 0x10;
  ppu->tsw = 0x10;
  ppu->windowsel[2] = 0x02;  // window 1 on the object layer
  ppu->window[0] = 100;
  ppu->window[1] = 150;
  ppu->ws_extra = 32;
  ppu->ws_left = 32;
  ppu->ws_right = 32;
  PpuDrawSprites(ppu.get(), 10, 1, true);
  for (int x = -272; x < 528; x++) {
    const int i = x + kPpuLineOrigin;
    // Both window edges are inclusive, so columns 100 and 150 are hidden, while the margins stay
    // visible.
    const bool shown = (x >= -32 && x < 100) || (x > 150 && x < 288);
    ASSERT_EQ(ppu->sub_line[i], shown ? ppu->obj_line[i] : 0xFFFF) << x;
  }
  // The main screen's window bit is separate.
  ppu->tm = 0x10;
  PpuDrawSprites(ppu.get(), 10, 0, true);
  expect_copied(ppu->main_line, -32, 288, 0xFFFF);
}

TEST_F(PpuSprites, AlwaysVisibleHudUsesBothFullMargins) {
  ppu->tm = 0x10;
  ppu->ws_extra = 64;
  ppu->ws_left = 0;
  ppu->ws_right = 8;
  ppu->ws_hud = 0x80;
  ppu->ws_hud_oam_band = 16;
  ppu->ws_oam_shift_count = 4;
  struct Case {
    int line;
    int a, b;
  };
  const Case cases[] = {{10, -64, 320}, {15, -64, 320}, {16, 0, 264}, {223, 0, 264}, {224, -64, 320}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // Without this refill, a narrow case would still show the margins of an earlier wide one.
    std::fill(std::begin(ppu->main_line), std::end(ppu->main_line), uint16_t(0xFFFF));
    PpuDrawSprites(ppu.get(), c.line, 0, true);
    expect_copied(ppu->main_line, c.a, c.b, 0xFFFF);
  }
  // Without a shift range, or with a masked window, the rule does not apply.
  ppu->ws_oam_shift_count = 0;
  std::fill(std::begin(ppu->main_line), std::end(ppu->main_line), uint16_t(0xFFFF));
  PpuDrawSprites(ppu.get(), 10, 0, true);
  expect_copied(ppu->main_line, 0, 264, 0xFFFF);
  // A nonzero second count stands in for the first, leaving the window as the reason for the empty
  // result. Margin columns 256 to 263 must be hidden as well.
  ppu->ws_oam_shift2_count = 1;
  ppu->tmw = 0x10;
  ppu->windowsel[2] = 0x02;
  ppu->window[0] = 0;
  ppu->window[1] = 255;  // covers everything: nothing drawn
  std::fill(std::begin(ppu->main_line), std::end(ppu->main_line), uint16_t(0xFFFF));
  PpuDrawSprites(ppu.get(), 10, 0, true);
  expect_copied(ppu->main_line, 0, 0, 0xFFFF);
}

}  // namespace
