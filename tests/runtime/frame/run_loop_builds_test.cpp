// The interpreter's run loop is built in several shapes (with and without the
// per-instruction diagnostics, and a lean one for the common until-quiescent
// run of the main CPU); its short cuts are only taken in the builds without
// diagnostics. A diagnostic switch that prints nothing (a cycle watch over no
// instruction) selects the reference build, which must bring whole programs to
// the same console state, frame after frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/interp_bridge_internal.h"
#include "runtime/state/rollback.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/bench_programs.h"

namespace {

// A wait on a direct-page byte that the NMI handler changes, with calls.
std::vector<uint8_t> WaitRom() {
  return HandRom({0x78, 0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x80, 0x8D, 0x00, 0x42, 0x58,  // NMI on; cli
                  0xA5, 0x40, 0xF0, 0xFC, 0x64, 0x40, 0x20, 0x00, 0x90, 0x80, 0xF5},  // wait; stz; jsr; bra
                 {0xE6, 0x41, 0x60},   // the subroutine (no IRQ is enabled): inc $41; rts
                 {0xE6, 0x40, 0x40});  // NMI: inc $40; rti
}

struct Outcome {
  std::vector<uint8_t> blob;
  uint64_t picture, ring;
  uint64_t master_clock;
  uint8_t irqs;  // IRQ handler entries, counted by the raster programs in $30
};

Outcome RunProgram(const std::vector<uint8_t> &rom, bool reference, int frames) {
  if (reference) setenv("QUILLON_CYC_WATCH", "FFFFFF-FFFFFF", 1);
  else unsetenv("QUILLON_CYC_WATCH");
  env_switch_reset();
  // The bridge's epochs and its cache of live values are process-wide and in
  // the state: both runs start from the same.
  interp_bridge_reset_for_tests();
  g_interp_bridge_write_epoch = 0;
  bridge_detail::s_continuous_read_epoch = 0;
  bridge_detail::s_dynamic_progress_epoch = 0;
  Outcome o;
  {
    FrameConsole c(rom);
    EXPECT_TRUE(c.loaded);
    c.run(frames);
    o.blob.resize(RtlRollbackSnapshotBound());
    o.blob.resize(RtlRollbackSaveToMemory(o.blob.data(), o.blob.size()));
    o.picture = c.draw_hash();
    o.ring = FrameConsole::dsp_ring_hash();
    o.master_clock = g_cpu.master_clock;
    o.irqs = FrameConsole::ram(0x30);
  }
  unsetenv("QUILLON_CYC_WATCH");
  env_switch_reset();
  return o;
}

TEST(RunLoopBuilds, SameConsoleStateWithTheReferenceBuild) {
  struct Case {
    const char *name;
    std::vector<uint8_t> rom;
    int frames;
    bool irq;
  };
  const Case cases[] = {
      {"cpu heavy", test_support::CpuHeavyRom(), 40, false},
      {"busy rendering", test_support::RenderRom(), 40, false},
      {"h and v irq", IrqRom(0xB1), 40, true},
      {"h irq", IrqRom(0x91), 20, true},      {"v irq", IrqRom(0xA1), 40, true},
      {"nmi wait", WaitRom(), 40, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome fast = RunProgram(c.rom, false, c.frames);
    const Outcome ref = RunProgram(c.rom, true, c.frames);
    ASSERT_GT(fast.blob.size(), 0u);
    if (c.irq) {
      EXPECT_GT(fast.irqs, 0u) << "the raster interrupt was taken";
    }
    EXPECT_EQ(fast.master_clock, ref.master_clock);
    EXPECT_EQ(fast.blob.size(), ref.blob.size());
    EXPECT_TRUE(fast.blob == ref.blob) << "console state differs";
    EXPECT_EQ(fast.picture, ref.picture);
    EXPECT_EQ(fast.ring, ref.ring);
  }
}

}  // namespace
