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

std::vector<uint8_t> ReadFile(const char *path) {
  std::vector<uint8_t> data;
  if (std::FILE *f = std::fopen(path, "rb")) {
    data.resize(0x8000);
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
  }
  return data;
}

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
