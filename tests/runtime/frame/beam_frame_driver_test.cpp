// The beam frame driver: WAI, H and V IRQs on the beam schedule, the draw
// step's lines, and the "BFD2" execution-state blob.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu/ppu_raster.h"
#include "runtime/base/byte_order.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/lle_scheduler.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/state/snapshot.h"
#include "runtime/translated/watchdog.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/rom_builder.h"

namespace {

// sei; clc; xce; sep #$30
const std::vector<uint8_t> kNative = {0x78, 0x18, 0xFB, 0xE2, 0x30};

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BeamFrameDriver, WaiWithInterruptsMaskedWaitsForTheIrqLine) {
  // V IRQ at line 50; loop: wai; lda $2137; lda $213D; sta $14; lda $4211; inc $10; bra loop
  const auto main = Cat(kNative, {0xA9, 50, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42, 0xA9, 0x20, 0x8D, 0x00, 0x42,
                                  0xCB, 0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0x85, 0x14, 0xAD, 0x11, 0x42, 0xE6, 0x10,
                                  0x80, 0xF0});
  // IRQ handler (never taken while I is set): inc $12; rti
  FrameConsole c(HandRom(main, {0xE6, 0x12, 0x40}));
  ASSERT_TRUE(c.loaded);
  c.run(1);
  EXPECT_EQ(FrameConsole::ram(0x10), 1);  // line 50 of the first frame
  EXPECT_EQ(FrameConsole::ram(0x14), 50);
  EXPECT_TRUE(beam_frame_driver_wai_halted());
  c.run(4);
  EXPECT_EQ(FrameConsole::ram(0x10), 5);  // one wake-up a frame
  EXPECT_EQ(FrameConsole::ram(0x12), 0);
  EXPECT_EQ(FrameConsole::ram(0x14), 50);
}

// Six seconds a sample: the first check after the frame starts trips.
uint64_t g_runaway_ms = 0;
uint64_t RunawayClock() { return g_runaway_ms += 6000; }
void StuckHook(CpuState *, uint32_t) {
  for (int i = 0; i < 20000; ++i) WatchdogCheck();
}

TEST(BeamFrameDriver, AWatchdogTripTakesTheRunsDeadlineDown) {
  // loop: inc $10; bra loop (at $8005)
  FrameConsole c(HandRom(Cat(kNative, {0xE6, 0x10, 0x80, 0xFC})));
  ASSERT_TRUE(c.loaded);
  c.run(2);
  ASSERT_EQ(lle_scheduler_view().deadline, 0u);
  ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0x008005, StuckHook));
  watchdog_set_clock(RunawayClock);
  testing::internal::CaptureStderr();
  c.run(1);
  testing::internal::GetCapturedStderr();
  watchdog_set_clock(nullptr);
  interp_bridge_remove_pre_opcode_hook(0x008005, StuckHook);
  ASSERT_TRUE(g_watchdog_tripped);
  // No deadline outlives the run: not live, not in the "SRBI" record.
  EXPECT_EQ(lle_scheduler_view().deadline, 0u);
  std::vector<uint8_t> record(interp_bridge_rb_state_size());
  interp_bridge_rb_state_save(record.data());
  EXPECT_EQ(get64(record.data() + 64), 0u);
  // And the next frame runs its whole course again.
  const uint8_t before = FrameConsole::ram(0x10);
  c.run(1);
  EXPECT_NE(FrameConsole::ram(0x10), before);
  watchdog_reset();
}

// STP stops the processor until a reset: no more instructions, no NMI or
// IRQ taken, across frames and across a save and load; a reset starts it again.
TEST(BeamFrameDriver, StpStopsUntilReset) {
  // NMI on, V IRQ at line 20 with I clear; inc $10; stp; inc $11; bra *
  const auto main = Cat(kNative, {0xA9, 20, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42, 0xA9, 0xA0, 0x8D, 0x00, 0x42, 0x58,
                                  0xE6, 0x10, 0xDB, 0xE6, 0x11, 0x80, 0xFE});
  // IRQ: inc $12; lda $4211; rti.  NMI: inc $13; rti
  FrameConsole c(HandRom(main, {0xE6, 0x12, 0xAD, 0x11, 0x42, 0x40}, {0xE6, 0x13, 0x40}));
  ASSERT_TRUE(c.loaded);
  c.run(1);
  EXPECT_EQ(FrameConsole::ram(0x10), 1);
  const uint64_t clock = g_cpu.master_clock;
  c.run(4);
  EXPECT_EQ(FrameConsole::ram(0x10), 1);
  EXPECT_EQ(FrameConsole::ram(0x11), 0);  // nothing after STP runs
  EXPECT_EQ(FrameConsole::ram(0x12), 0);  // no IRQ taken
  EXPECT_EQ(FrameConsole::ram(0x13), 0);  // no NMI taken
  EXPECT_GT(g_cpu.master_clock, clock + 3 * 357368u);  // time still passes
  // The stopped processor travels in a snapshot.
  std::vector<uint8_t> snap(RtlSaveSnapshotToMemory(nullptr, 0));
  ASSERT_EQ(RtlSaveSnapshotToMemory(snap.data(), snap.size()), snap.size());
  RtlReset(1);
  c.run(1);
  EXPECT_EQ(FrameConsole::ram(0x10), 1);  // a reset runs the program from the start again
  c.run(1);
  EXPECT_EQ(FrameConsole::ram(0x10), 1);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(snap.data(), snap.size()));
  g_ram[0x10] = 7;
  c.run(2);
  EXPECT_EQ(FrameConsole::ram(0x10), 7);
  EXPECT_EQ(FrameConsole::ram(0x13), 0);
}

// HDMA as the hardware runs it: the channels load at the top of the frame,
// the first unit is transferred at the end of line 0 (so line 1 shows it) and
// each later line shows the unit transferred at the end of the line before.
// Here HDMA drives forced blank: line 1 blank, line 2 lit, line 3 blank, and
// the last value stays for the rest of the picture.
TEST(BeamFrameDriver, HdmaUnitsReachTheLinesInOrder) {
  // Backdrop white, full brightness; channel 0 mode 0 to $2100 from $00:8100.
  const auto main = Cat(kNative, {0x9C, 0x21, 0x21, 0xA9, 0xFF, 0x8D, 0x22, 0x21, 0xA9, 0x7F, 0x8D, 0x22, 0x21,
                                  0xA9, 0x0F, 0x8D, 0x00, 0x21, 0x9C, 0x00, 0x43, 0x9C, 0x01, 0x43, 0x9C, 0x02, 0x43,
                                  0xA9, 0x81, 0x8D, 0x03, 0x43, 0x9C, 0x04, 0x43, 0xA9, 0x01, 0x8D, 0x0C, 0x42,
                                  0x80, 0xFE});
  test_support::RomBuilder rom(test_support::RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  rom.code(0x008000, main);
  rom.code(0x008100, {0x83, 0x80, 0x0F, 0x80, 0x00});  // three lines, one unit each
  rom.vector(0xFFFC, 0x8000);
  FrameConsole c(rom.build());
  ASSERT_TRUE(c.loaded);
  c.run(3);
  c.draw_hash();
  auto lit = [&](int line) { return c.pixels[size_t(line - 1) * 256 + 128] != 0; };
  EXPECT_FALSE(lit(1));
  EXPECT_TRUE(lit(2));
  EXPECT_FALSE(lit(3));
  EXPECT_FALSE(lit(4));
  EXPECT_FALSE(lit(200));
}

TEST(BeamFrameDriver, HIrqFiresOncePerLine) {
  // H IRQ at dot 100 on every line; cli; loop: bra loop
  const auto main = Cat(kNative, {0xA9, 100, 0x8D, 0x07, 0x42, 0x9C, 0x08, 0x42, 0xA9, 0x10, 0x8D, 0x00, 0x42,
                                  0x58, 0x80, 0xFE});
  // Handler: lda $4211; rep #$20; inc $10; sep #$20; rti
  FrameConsole c(HandRom(main, {0xAD, 0x11, 0x42, 0xC2, 0x20, 0xE6, 0x10, 0xE2, 0x20, 0x40}));
  ASSERT_TRUE(c.loaded);
  c.run(2);
  const uint16_t before = FrameConsole::ram16(0x10);
  c.run(1);
  EXPECT_EQ(FrameConsole::ram16(0x10) - before, int(kSnesLinesPerFrame));
  c.run(1);
  EXPECT_EQ(FrameConsole::ram16(0x10) - before, 2 * int(kSnesLinesPerFrame));
}

TEST(BeamFrameDriver, DrawRendersLinesOneTo224WithTheObserver) {
  FrameConsole c(HandRom(Cat(kNative, {0x80, 0xFE})));
  ASSERT_TRUE(c.loaded);
  c.run(2);
  static std::vector<int> s_lines;
  s_lines.clear();
  snes_beam_frame_driver_draw_ppu_frame_observed([](Ppu *, int line, void *user) {
    EXPECT_EQ(user, &s_lines);
    s_lines.push_back(line);
  }, &s_lines);
  ASSERT_EQ(s_lines.size(), 224u);
  for (int i = 0; i < 224; ++i) EXPECT_EQ(s_lines[size_t(i)], i + 1);
}

TEST(BeamFrameDriver, ExecStateSavesLoadsAndRefuses) {
  // sei ...; wai with masked IRQs and no IRQ source: halted from the first frame on.
  FrameConsole c(HandRom(Cat(kNative, {0xCB, 0x80, 0xFD})));
  ASSERT_TRUE(c.loaded);
  c.run(2);
  ASSERT_TRUE(beam_frame_driver_wai_halted());
  const uint32_t pc = beam_frame_driver_resume_pc();
  EXPECT_EQ(pc, 0x008006u);  // after the WAI

  std::vector<uint8_t> blob(snes_beam_frame_driver_exec_state_bound());
  EXPECT_EQ(blob.size(), ppu_raster_state_bound() + 9);
  EXPECT_EQ(snes_beam_frame_driver_exec_state_save(blob.data(), 8), 0u);
  EXPECT_EQ(snes_beam_frame_driver_exec_state_save(nullptr, blob.size()), 0u);
  const size_t n = snes_beam_frame_driver_exec_state_save(blob.data(), blob.size());
  ASSERT_GT(n, 9u);
  EXPECT_EQ(std::memcmp(blob.data(), "BFD2", 4), 0);
  EXPECT_EQ(blob[4] | blob[5] << 8 | blob[6] << 16 | blob[7] << 24, int(pc));
  EXPECT_EQ(blob[8], 1);

  snes_beam_frame_driver_reset();
  EXPECT_EQ(beam_frame_driver_resume_pc(), 0u);
  // Refusals leave the driver as it is.
  std::vector<uint8_t> bad = blob;
  bad[8] = 2;
  EXPECT_FALSE(snes_beam_frame_driver_exec_state_load(bad.data(), n));
  bad = blob;
  bad[3] = '1';
  EXPECT_FALSE(snes_beam_frame_driver_exec_state_load(bad.data(), n));
  EXPECT_FALSE(snes_beam_frame_driver_exec_state_load(blob.data(), 9));
  EXPECT_FALSE(snes_beam_frame_driver_exec_state_load(nullptr, n));
  EXPECT_EQ(beam_frame_driver_resume_pc(), 0u);
  EXPECT_FALSE(beam_frame_driver_wai_halted());

  ASSERT_TRUE(snes_beam_frame_driver_exec_state_load(blob.data(), n));
  EXPECT_EQ(beam_frame_driver_resume_pc(), pc);
  EXPECT_TRUE(beam_frame_driver_wai_halted());
}

TEST(BeamFrameDriver, InterruptFramePushesPbPcAndP) {
  FrameConsole c(HandRom(Cat(kNative, {0x80, 0xFE})));
  g_cpu.flag_e = 0;
  g_cpu.s = 0x1FF0;
  g_cpu.flag_c = 1;
  g_cpu.flag_n = 1;
  cpu_push_interrupt_frame_at(0x12ABCD);
  EXPECT_EQ(g_cpu.s, 0x1FEC);
  EXPECT_EQ(g_ram[0x1FF0], 0x12);
  EXPECT_EQ(g_ram[0x1FEF], 0xAB);
  EXPECT_EQ(g_ram[0x1FEE], 0xCD);
  EXPECT_EQ(g_ram[0x1FED], 0x81 | (g_cpu.flag_m ? 0x20 : 0) | (g_cpu.flag_x ? 0x10 : 0) | (g_cpu.flag_i ? 0x04 : 0) |
                               (g_cpu.flag_z ? 0x02 : 0) | (g_cpu.flag_v ? 0x40 : 0) | (g_cpu.flag_d ? 0x08 : 0));
}

}  // namespace
