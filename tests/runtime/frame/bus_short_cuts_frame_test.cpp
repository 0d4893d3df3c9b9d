// The interpreter bridge's bus short cuts (page reads, work-RAM writes, word
// accesses in one call) leave whole programs in the same console state as the
// long way through the accessors and the memory map: CPU, work RAM, audio unit,
// picture processor and master clock (the rollback blob holds them all), the
// S-DSP output ring and the picture, after many frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/interp/interp_bridge.h"
#include "runtime/state/rollback.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/bench_programs.h"

namespace {

struct Outcome {
  std::vector<uint8_t> blob;
  CpuState cpu;
  uint64_t ring = 0, picture = 0;
};

Outcome Run(const std::vector<uint8_t> &rom, int frames, bool short_cuts) {
  interp_bridge_reset_for_tests();
  interp_bridge_set_bus_short_cuts(short_cuts);
  Outcome out{};
  FrameConsole c(rom);
  EXPECT_TRUE(c.loaded);
  if (!c.loaded) return out;
  c.run(frames);
  out.cpu = g_cpu;
  out.ring = FrameConsole::dsp_ring_hash();
  out.picture = c.draw_hash();
  out.blob.resize(RtlRollbackSnapshotBound());
  out.blob.resize(RtlRollbackSaveToMemory(out.blob.data(), out.blob.size()));
  EXPECT_GT(out.blob.size(), 0u);
  interp_bridge_set_bus_short_cuts(true);
  return out;
}

void ExpectSameState(const std::vector<uint8_t> &rom, int frames) {
  const Outcome slow = Run(rom, frames, false);
  const Outcome fast = Run(rom, frames, true);
  EXPECT_EQ(slow.cpu.master_clock, fast.cpu.master_clock);
  EXPECT_EQ(slow.cpu.cpu_cycles, fast.cpu.cpu_cycles);
  EXPECT_EQ(std::memcmp(&slow.cpu, &fast.cpu, offsetof(CpuState, ram)), 0) << "register file";
  EXPECT_EQ(slow.ring, fast.ring) << "S-DSP output ring";
  EXPECT_EQ(slow.picture, fast.picture);
  ASSERT_EQ(slow.blob.size(), fast.blob.size());
  size_t first = slow.blob.size();
  for (size_t i = 0; i < slow.blob.size(); ++i) {
    if (slow.blob[i] != fast.blob[i]) {
      first = i;
      break;
    }
  }
  EXPECT_EQ(first, slow.blob.size()) << "the rollback blobs differ first at byte " << first << " of "
                                     << slow.blob.size();
}

// An assembled program is one 32 KiB bank.
std::vector<uint8_t> ReadFile(const char *path) { return test_support::ReadFileBytes(path, 0x8000); }

TEST(BusShortCuts, BenchmarkProgramsEndInTheSameState) {
  {
    SCOPED_TRACE("CPU-heavy");
    ExpectSameState(test_support::CpuHeavyRom(), 30);
  }
  {
    SCOPED_TRACE("busy rendering");
    ExpectSameState(test_support::RenderRom(), 30);
  }
}

// Word pushes and pulls at the stack's edges: S at $0001 and $0000 in native
// mode (the low byte of a push at $0000 goes to $00:FFFF, which is ROM, and
// the pull reads it back from there), page 1 wrapping in emulation mode, every
// push and pull instruction and long calls. No interrupt is taken: S leaves
// work RAM on purpose.
std::vector<uint8_t> StackRom() {
  std::vector<uint8_t> main = {
      0x78, 0x18, 0xFB, 0xC2, 0x30,                          // sei; clc; xce; rep #$30
      0xE2, 0x20, 0xA9, 0x00, 0x8D, 0x00, 0x42, 0xC2, 0x20,  // NMI off (S leaves RAM below)
      0xA2, 0x01, 0x00, 0x9A, 0xF4, 0x34, 0x12, 0x68, 0x8D, 0x10, 0x00,  // loop: S=$0001; pea; pla; sta $10
      0xA2, 0x00, 0x00, 0x9A, 0xF4, 0x78, 0x56, 0x68, 0x8D, 0x12, 0x00,  // S=$0000; pea; pla; sta $12
      0xA2, 0xFF, 0x01, 0x9A, 0x20, 0x60, 0x80,              // S=$01FF; jsr $8060
      0x22, 0x90, 0x80, 0x00,                                // jsl $008090
      0xA2, 0x00, 0x01, 0x9A, 0x38, 0xFB, 0x20, 0x80, 0x80,  // S=$0100; sec; xce; jsr $8080
      0x18, 0xFB, 0xC2, 0x30, 0x80, 0xD0,                    // clc; xce; rep #$30; bra loop
  };
  main.resize(0x60, 0xEA);
  // $8060: pha phx phy phd phb; pei ($10); pla; per +0; pla; plb pld ply plx pla; rts
  for (uint8_t b : {0x48, 0xDA, 0x5A, 0x0B, 0x8B, 0xD4, 0x10, 0x68, 0x62, 0x00, 0x00, 0x68, 0xAB, 0x2B, 0x7A, 0xFA,
                    0x68, 0x60})
    main.push_back(b);
  main.resize(0x80, 0xEA);
  for (uint8_t b : {0xEE, 0x14, 0x00, 0x48, 0x68, 0x08, 0x28, 0x60}) main.push_back(b);  // inc $0014; pha pla php plp; rts
  main.resize(0x90, 0xEA);
  main.push_back(0x6B);  // rtl
  return test_support::BenchRom(main, {0x40});
}

TEST(BusShortCuts, StackProgramEndsInTheSameState) {
  ExpectSameState(StackRom(), 20);
  // The program ran as written: the first pull saw its push, the second the
  // ROM's byte at $00:FFFF under the push's high byte.
  FrameConsole c(StackRom());
  ASSERT_TRUE(c.loaded);
  c.run(2);
  EXPECT_EQ(FrameConsole::ram16(0x10), 0x1234);
  EXPECT_EQ(FrameConsole::ram(0x13), 0x56);
  EXPECT_GT(FrameConsole::ram(0x14), 0);  // the emulation-mode call ran
}

TEST(BusShortCuts, SelfTestProgramsEndInTheSameState) {
  const std::pair<const char *, const char *> programs[] = {
#ifdef TINDRAL_CPU_SELFTEST
      {"cpu", TINDRAL_CPU_SELFTEST},
#endif
#ifdef TINDRAL_PPU_SELFTEST
      {"ppu", TINDRAL_PPU_SELFTEST},
#endif
#ifdef TINDRAL_SA1_SELFTEST
      {"sa1", TINDRAL_SA1_SELFTEST},
#endif
#ifdef TINDRAL_SDD1_SELFTEST
      {"sdd1", TINDRAL_SDD1_SELFTEST},
#endif
      {nullptr, nullptr},
  };
  if (!programs[0].first) GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
  for (const auto &[name, path] : programs) {
    if (!name) break;
    SCOPED_TRACE(name);
    const std::vector<uint8_t> rom = ReadFile(path);
    ASSERT_EQ(rom.size(), 0x8000u);
    ExpectSameState(rom, 12);
  }
}

}  // namespace
