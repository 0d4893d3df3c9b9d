// Window spans: the console's window rules, the widescreen margins and the
// rules that keep background layers out of them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ppu/ppu.h"
#include "tests/ppu/ppu_fixture.h"
#include "ppu/ppu_window.h"

namespace {

// Compares computed window spans with tables of expected results. Each case gets a new picture
// processor from make_ppu, has its registers and widescreen settings written straight into the
// record, and is run through the span functions. A result is a sorted list of edges plus a mask:
// span i runs from edges[i] up to but not including edges[i + 1], and bit i of masked tells
// whether the window covers it. This helper copies out count + 1 edges, since n spans have n + 1
// boundaries, so a wrong count fails the comparison too.
std::vector<int> edges(const PpuWindows &w) { return std::vector<int>(w.edges, w.edges + w.count + 1); }

TEST(PpuWindows, WindowSpanTable) {
  struct Case {
    const char *name;
    int layer;
    // Bit 1 enables window 1 and bit 0 inverts it; bits 3 and 2 do the same for window 2. An
    // invert bit without its enable bit has no effect, as the 0x5 case shows.
    uint8_t sel;       // the layer's 4-bit selection nibble
    // Left and right of window 1, then of window 2. The right position is inclusive, so 10 and 20
    // give the edges 10 and 21.
    uint8_t wh[4];
    // 0 is OR, 1 AND, 2 XOR, 3 XNOR; it matters only when both windows are enabled.
    uint8_t logic;     // the layer's 2 logic bits
    int left, right;   // extents asked for
    std::vector<int> edges;
    uint8_t masked;
  };
  // Worked example for the two-window rows: 10-20 and 15-40 cut the line at 10, 15, 21 and 41.
  // Only 15-20 lies in both, which is span 2, so AND gives 0b00100; XNOR also takes the two outer
  // spans that lie in neither, giving 0b10101.
  const std::vector<Case> cases = {
      // Console behaviour (no margins).
      {"no window", 0, 0x0, {10, 20, 30, 40}, 0, 0, 0, {0, 256}, 0},
      {"window 1 over the whole line", 0, 0x2, {0, 255, 0, 0}, 0, 0, 0, {0, 256}, 0b1},
      {"window 1 inside", 1, 0x2, {10, 20, 0, 0}, 0, 0, 0, {0, 10, 21, 256}, 0b010},
      {"window 1 empty (left > right)", 0, 0x2, {30, 20, 0, 0}, 0, 0, 0, {0, 256}, 0},
      {"window 1 inverted", 0, 0x3, {10, 20, 0, 0}, 0, 0, 0, {0, 10, 21, 256}, 0b101},
      {"inverted empty window masks everything", 2, 0x3, {30, 20, 0, 0}, 0, 0, 0, {0, 256}, 0b1},
      {"inverted empty window 2 masks everything", 3, 0xC, {0, 0, 200, 100}, 0, 0, 0, {0, 256}, 0b1},
      {"invert without enable does nothing", 0, 0x5, {10, 20, 30, 40}, 0, 0, 0, {0, 256}, 0},
      {"window 2 alone", 0, 0x8, {10, 20, 30, 40}, 0, 0, 0, {0, 30, 41, 256}, 0b010},
      {"both OR", 0, 0xA, {10, 20, 15, 40}, 0, 0, 0, {0, 10, 15, 21, 41, 256}, 0b01110},
      {"both AND", 0, 0xA, {10, 20, 15, 40}, 1, 0, 0, {0, 10, 15, 21, 41, 256}, 0b00100},
      {"both XOR", 0, 0xA, {10, 20, 15, 40}, 2, 0, 0, {0, 10, 15, 21, 41, 256}, 0b01010},
      {"both XNOR", 0, 0xA, {10, 20, 15, 40}, 3, 0, 0, {0, 10, 15, 21, 41, 256}, 0b10101},
      {"shared edges are not repeated", 0, 0xA, {10, 20, 10, 20}, 0, 0, 0, {0, 10, 21, 256}, 0b010},
      {"window 2 ending at 255", 0, 0x8, {0, 0, 100, 255}, 0, 0, 0, {0, 100, 256}, 0b10},
      {"one window enabled ignores the logic", 0, 0x2, {10, 20, 0, 0}, 1, 0, 0, {0, 10, 21, 256}, 0b010},
      {"window 2 inverted AND window 1", 0, 0xE, {10, 100, 50, 60}, 1, 0, 0, {0, 10, 50, 61, 101, 256},
       0b01010},
      // Objects and the colour window reach into the margins as asked.
      {"margins: 0-255 covers the widened line", 4, 0x2, {0, 255, 0, 0}, 0, 64, 64, {-64, 320}, 0b1},
      {"margins: 10-255 leaves the left margin", 4, 0x2, {10, 255, 0, 0}, 0, 64, 64, {-64, 10, 320}, 0b10},
      {"margins: inner window", 5, 0x2, {10, 20, 0, 0}, 0, 64, 64, {-64, 10, 21, 320}, 0b010},
      {"margins: unequal", 4, 0x0, {0, 0, 0, 0}, 0, 32, 96, {-32, 352}, 0},
      {"margins: right edge only", 4, 0x8, {0, 0, 200, 255}, 0, 0, 40, {0, 200, 296}, 0b10},
      {"margins: inverted empty", 5, 0x3, {200, 100, 0, 0}, 0, 64, 64, {-64, 320}, 0b1},
      {"margins: inverted full", 4, 0x3, {0, 255, 0, 0}, 0, 64, 64, {-64, 320}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PpuPtr p = make_ppu();
    // Two layers share a selection byte, the odd one in the high nibble: layer 5 with 0x2 stores
    // 0x20 in windowsel[2].
    p->windowsel[c.layer >> 1] = uint8_t(c.sel << ((c.layer & 1) * 4));
    for (int i = 0; i < 4; i++) p->window[i] = c.wh[i];
    // Four layers share a logic byte, two bits each, so layers 4 and 5 start again at the bottom
    // of the second byte.
    p->wbgobjlog[c.layer >> 2] = uint8_t(c.logic << ((c.layer & 3) * 2));
    p->ws_bg3_widen = 1;  // BG3 rules are tested below
    PpuWindows w;
    EXPECT_EQ(PpuWindows_CalcWithExtra(&w, p.get(), c.layer, 100, c.left, c.right), &w);
    EXPECT_EQ(edges(w), c.edges);
    EXPECT_EQ(w.masked, c.masked);
  }
}

TEST(PpuWindows, ExpansionIntoMargins) {
  struct Case {
    const char *name;
    uint8_t expand, which;
    uint8_t wh[4];
    uint8_t sel;
    std::vector<int> edges;
    uint8_t masked;
  };
  // With margins of 64, window 100-150 grows to 36-214, hence the edges 36 and 215. Bit 4 of
  // expand stands for layer 4; bit 0 of which picks window 1 and bit 1 window 2. The empty window
  // 150-100 would turn into 86-164 if it were widened, so emptiness has to be decided first.
  const std::vector<Case> cases = {
      {"window 1 widened", 0x10, 1, {100, 150, 0, 0}, 0x2, {-64, 36, 215, 320}, 0b010},
      {"widening stops at the extents", 0x10, 1, {0, 250, 0, 0}, 0x2, {-64, 315, 320}, 0b01},
      {"widening inside the extents", 0x10, 1, {10, 250, 0, 0}, 0x2, {-64, -54, 315, 320}, 0b010},
      {"other layer's bit: unchanged", 0x01, 1, {100, 150, 0, 0}, 0x2, {-64, 100, 151, 320}, 0b010},
      {"window 2 chosen only", 0x10, 2, {100, 150, 0, 0}, 0x2, {-64, 100, 151, 320}, 0b010},
      {"window 2 widened", 0x10, 2, {0, 0, 100, 150}, 0x8, {-64, 36, 215, 320}, 0b010},
      {"empty window not widened", 0x10, 3, {150, 100, 0, 0}, 0x2, {-64, 320}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PpuPtr p = make_ppu();
    p->ws_window_expand = c.expand;
    p->ws_window_expand_which = c.which;
    // Layer 4 owns the low nibble of this byte, so the selection needs no shift.
    p->windowsel[2] = c.sel;
    for (int i = 0; i < 4; i++) p->window[i] = c.wh[i];
    PpuWindows w;
    PpuWindows_CalcWithExtra(&w, p.get(), 4, 50, 64, 64);
    EXPECT_EQ(edges(w), c.edges);
    EXPECT_EQ(w.masked, c.masked);
  }
}

TEST(PpuWindows, BackgroundLayersKeptOutOfMargins) {
  struct Case {
    const char *name;
    // Applied on top of the common margin settings; lambdas without captures convert to this plain
    // function pointer.
    void (*setup)(Ppu *);
    int layer, line;
    bool widened;
  };
  const std::vector<Case> cases = {
      {"BG1 by default", [](Ppu *) {}, 0, 100, true},
      {"BG3 without widen line", [](Ppu *) {}, 2, 100, false},
      {"BG3 before the widen line", [](Ppu *p) { p->ws_bg3_widen = 40; }, 2, 39, false},
      {"BG3 from the widen line", [](Ppu *p) { p->ws_bg3_widen = 40; }, 2, 40, true},
      {"BG3 line 1 with widen 40", [](Ppu *p) { p->ws_bg3_widen = 40; }, 2, 1, false},
      {"layer mask keeps BG2 in", [](Ppu *p) { p->ws_layer_mask = 1; }, 1, 100, false},
      {"layer mask lets BG1 out", [](Ppu *p) { p->ws_layer_mask = 1; }, 0, 100, true},
      {"layer mask never limits objects", [](Ppu *p) { p->ws_layer_mask = 1; }, 4, 100, true},
      {"layer mask never limits the colour window", [](Ppu *p) { p->ws_layer_mask = 1; }, 5, 100, true},
      {"repeat mask", [](Ppu *p) { p->ws_repeat_mask = 2; }, 1, 100, false},
      {"mirror mask", [](Ppu *p) { p->ws_mirror_mask = 1; }, 0, 100, false},
      {"clamp mask of another layer", [](Ppu *p) { p->ws_clamp_mask = 2; }, 0, 100, true},
      {"inside the clamp band", [](Ppu *p) { p->ws_clamp_band[0][0] = 10; p->ws_clamp_band[1][0] = 20; }, 0, 10, false},
      {"clamp band end excluded", [](Ppu *p) { p->ws_clamp_band[0][0] = 10; p->ws_clamp_band[1][0] = 20; }, 0, 20, true},
      {"reversed band is empty", [](Ppu *p) { p->ws_clamp_band[0][0] = 20; p->ws_clamp_band[1][0] = 10; }, 0, 15, true},
      {"repeat band", [](Ppu *p) { p->ws_repeat_band[0][3] = 0; p->ws_repeat_band[1][3] = 224; }, 3, 5, false},
      {"stretch band", [](Ppu *p) { p->ws_stretch_band[0][1] = 100; p->ws_stretch_band[1][1] = 101; }, 1, 100, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PpuPtr p = make_ppu();
    p->ws_extra = 64;
    // Unequal sides, so that swapping left and right would show in the edges.
    p->ws_left = 48;
    p->ws_right = 64;
    c.setup(p.get());
    const std::vector<int> wide = {-48, 320}, narrow = {0, 256};
    PpuWindows w;
    // Clear is given no extents and must take them from the record, while the later call is passed
    // 48 and 64; both have to apply the same layer rules.
    PpuWindows_Clear(&w, p.get(), c.layer, c.line);
    EXPECT_EQ(edges(w), c.widened ? wide : narrow) << "clear";
    EXPECT_EQ(w.masked, 0);
    // With windows: the same extents, and a full window covers exactly them.
    p->windowsel[c.layer >> 1] = uint8_t(0x2 << ((c.layer & 1) * 4));
    p->window[0] = 0;
    // Positions 0 and 255 stretch to the extents in force, so one masked span is expected whether
    // the layer is widened or not.
    p->window[1] = 255;
    PpuWindows_CalcWithExtra(&w, p.get(), c.layer, c.line, 48, 64);
    EXPECT_EQ(edges(w), c.widened ? wide : narrow) << "with windows";
    EXPECT_EQ(w.masked, 1);
  }
}

}  // namespace
