// The SuperFX plot demo (a general DMA of the chip's RAM that runs from
// vertical blank far into the next frame) and the fill demo (a general DMA of
// 64 KiB from ROM to $2100 on the channel its HDMA uses) with their transfers
// run whole and step by step, and with their wait for the chip's stop (LDA
// long / AND / BNE in work RAM) run by the wait fast path and interpreted:
// after every frame the whole console's state, the raster capture and the
// drawn picture agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_raster.h"
#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/console/dma.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/interp/bridge_rings.h"
#include "runtime/state/rtl_state.h"
#include "tests/support/rom_builder.h"

namespace {

struct FrameRecord {
  std::vector<uint8_t> blob, raster;
  std::vector<uint32_t> pixels;
};

std::vector<FrameRecord> run_demo(const std::vector<uint8_t> &rom, bool stepwise, int frames,
                                  bool wait_fast_path = true) {
  dma_set_stepwise_for_tests(stepwise);
  if (wait_fast_path) unsetenv("QUILLON_WAIT_FASTPATH");
  else setenv("QUILLON_WAIT_FASTPATH", "0", 1);
  env_switch_reset();
  std::vector<FrameRecord> out;
  RtlRegisterGame(rtl_interpreted_game_info());
  if (!SnesInit(rom.data(), rom.size())) return out;
  std::vector<uint32_t> pixels(256 * 224);
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderLayered);
  for (int f = 0; f < frames; ++f) {
    RtlRunFrame(0);
    g_rtl_game_info->draw_ppu_frame();
    FrameRecord r;
    r.blob.resize(RtlRollbackSnapshotBound());
    r.blob.resize(RtlRollbackSaveToMemory(r.blob.data(), r.blob.size()));
    r.raster.resize(ppu_raster_state_bound());
    r.raster.resize(ppu_raster_state_save(r.raster.data(), r.raster.size()));
    r.pixels = pixels;
    out.push_back(std::move(r));
  }
  rtl_console_shutdown();
  dma_set_stepwise_for_tests(false);
  unsetenv("QUILLON_WAIT_FASTPATH");
  env_switch_reset();
  return out;
}

// Two runs, frame by frame: the same console, raster capture and picture.
void expect_same_frames(const std::vector<FrameRecord> &a, const std::vector<FrameRecord> &b, size_t frames) {
  ASSERT_EQ(a.size(), frames);
  ASSERT_EQ(b.size(), frames);
  for (size_t f = 0; f < frames; ++f) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(a[f].blob.empty());
    EXPECT_TRUE(a[f].blob == b[f].blob);
    EXPECT_TRUE(a[f].raster == b[f].raster);
    EXPECT_TRUE(a[f].pixels == b[f].pixels);
  }
}

// The two demos: the path of the assembled program (null when the build had no
// assembler), and two pixels of the picture that the chip's frame reached,
// one in it and one beside it, which must differ.
struct Demo {
  const char *name, *path;
  int lit_x, lit_y, other_x, other_y;
};
const Demo kDemos[] = {
#ifdef TINDRAL_SUPERFX_DMA_DEMO
    // BG1 shows the plot demo's band on line 16 (the first of its 160) from
    // x = 0, and nothing above it.
    {"the plot demo (a general DMA to VRAM)", TINDRAL_SUPERFX_DMA_DEMO, 4, 16, 4, 8},
#else
    {"the plot demo (a general DMA to VRAM)", nullptr, 0, 0, 0, 0},
#endif
#ifdef TINDRAL_SUPERFX_FILL_DEMO
    // The fill demo's first band (lines 0-23) reached VRAM with its first
    // quarter; below line 191 the screen shows the backdrop.
    {"the fill demo (64 KiB from ROM to $2100 on its HDMA channel)", TINDRAL_SUPERFX_FILL_DEMO, 4, 4, 4, 200},
#else
    {"the fill demo (64 KiB from ROM to $2100 on its HDMA channel)", nullptr, 0, 0, 0, 0},
#endif
};

// Each demo's image in turn, to `check`; the test is skipped without them.
constexpr int kFrames = 12;
template <typename Check>
void for_each_demo(Check check) {
  for (const Demo &demo : kDemos) {
    SCOPED_TRACE(demo.name);
    if (!demo.path) GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
    const std::vector<uint8_t> rom = test_support::ReadFileBytes(demo.path, 1 << 20);
    ASSERT_FALSE(rom.empty());
    check(demo, rom);
  }
}

TEST(SuperFxDmaDemo, WholeTransfersGiveTheFramesOfTheSteps) {
  for_each_demo([](const Demo &demo, const std::vector<uint8_t> &rom) {
    const std::vector<FrameRecord> steps = run_demo(rom, true, kFrames);
    const std::vector<FrameRecord> block = run_demo(rom, false, kFrames);
    expect_same_frames(steps, block, kFrames);
    ASSERT_EQ(block.size(), size_t(kFrames));
    const std::vector<uint32_t> &last = block.back().pixels;
    EXPECT_NE(last[demo.lit_y * 256 + demo.lit_x] & 0xFFFFFF, last[demo.other_y * 256 + demo.other_x] & 0xFFFFFF);
  });
}

TEST(SuperFxDmaDemo, TheStopWaitInWorkRamRunsFastWithTheFramesOfInterpretation) {
  for_each_demo([](const Demo &, const std::vector<uint8_t> &rom) {
    const uint64_t before = interp_bridge_wait_fastpath_insns();  // a count kept by the process
    const std::vector<FrameRecord> plain = run_demo(rom, false, kFrames, false);
    const uint64_t between = interp_bridge_wait_fastpath_insns();
    EXPECT_EQ(between, before);
    const std::vector<FrameRecord> fast = run_demo(rom, false, kFrames, true);
    EXPECT_GT(interp_bridge_wait_fastpath_insns() - between, 10000u) << "the stop wait ran in the fast path";
    expect_same_frames(plain, fast, kFrames);
  });
}

}  // namespace
