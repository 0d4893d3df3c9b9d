// A run of register writes as a general DMA makes them (one B address
// pattern of the DMA's eight, at one beam position) against the same writes
// one at a time: every register of $2100-$213F as the pattern's base, runs
// short and long (past a full raster field), each over a random picture
// processor; the whole record, the register write log and the raster capture
// must come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_wlog.h"
#include "tests/ppu/ppu_fixture.h"

namespace {

// The general DMA's B address offsets of its eight transfer modes.
constexpr uint8_t kModeOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                        {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

struct Outcome {
  std::vector<uint8_t> record, raster;
  std::vector<PpuWriteLogEntry> log;
  int evicted = 0;
};

class PpuWriteRun : public PpuRasterFixture {
 protected:
  // Random memories (the same for every case) and registers (the same for a seed).
  void randomise(std::mt19937 &rng) {
    static const Ppu memories = [] {
      Ppu m{};
      std::mt19937 fill(12345);
      for (auto &w : m.vram) w = static_cast<uint16_t>(fill());
      for (auto &c : m.cgram) c = static_cast<uint16_t>(fill() & 0x7FFF);
      for (auto &w : m.oam) w = static_cast<uint16_t>(fill());
      return m;
    }();
    Ppu *p = ppu.get();
    std::memcpy(p->vram, memories.vram, sizeof p->vram);
    std::memcpy(p->cgram, memories.cgram, sizeof p->cgram);
    std::memcpy(p->oam, memories.oam, sizeof p->oam);
    for (uint16_t reg = 0x2100; reg <= 0x2133; ++reg) ppu_write(p, reg, static_cast<uint8_t>(rng()));
  }

  // One case from the start: the raster capture armed, the log emptied, the
  // picture processor random, then the writes, by run or one by one.
  Outcome play(uint32_t seed, const uint8_t pattern[4], unsigned first, const std::vector<uint8_t> &values,
               bool as_run) {
    ppu_rasterReset();
    ppu_wlog_clear_for_test();
    *ppu = Ppu{};
    ppu_reset(ppu.get());
    std::mt19937 rng(seed);
    randomise(rng);
    ppu_rasterBegin(ppu.get());
    snes.beam_v = static_cast<uint16_t>(rng() % 262);
    g_ppu_wlog_src = kPpuWlogSrcDma;
    if (as_run) {
      ppu_writeRun(ppu.get(), pattern, first, values.data(), values.size());
    } else {
      for (size_t i = 0; i < values.size(); ++i) ppu_write(ppu.get(), pattern[(first + i) % 4], values[i]);
    }
    g_ppu_wlog_src = kPpuWlogSrcCpu;
    Outcome out;
    out.record.resize(sizeof(Ppu));
    std::memcpy(out.record.data(), ppu.get(), sizeof(Ppu));
    out.raster = blob();
    uint32_t frame = 0;
    ppu_wlog_position(&frame, nullptr);
    out.log.resize(std::min<size_t>(values.size() + 0x40, kPpuWlogCapacity));
    out.log.resize(static_cast<size_t>(
        ppu_wlog_collect(frame, out.log.data(), static_cast<int>(out.log.size()), &out.evicted)));
    return out;
  }
};

TEST_F(PpuWriteRun, ARunDoesWhatItsWritesDoOneByOne) {
  const size_t lengths[] = {1, 2, 3, 4, 5, 7, 64, 4097, 140000};
  size_t logged = 0, recorded = 0, evicted = 0;
  uint32_t seed = 1;
  for (int base = 0x00; base <= 0x3F; ++base) {
    for (int mode = 0; mode < 8; ++mode) {
      uint8_t pattern[4];
      bool in_range = true;
      for (int k = 0; k < 4; ++k) {
        pattern[k] = static_cast<uint8_t>(base + kModeOffsets[mode][k]);
        in_range = in_range && pattern[k] <= 0x3F;
      }
      if (!in_range) continue;  // past $213F the DMA writes the audio ports
      for (const size_t n : lengths) {
        // The long runs for a few bases only: they fill the log's ring.
        if (n > 5000 && base % 9 != 0) continue;
        const unsigned first = seed % 4;
        SCOPED_TRACE(testing::Message() << "base $21" << std::hex << base << std::dec << " mode " << mode << " first "
                                        << first << " length " << n);
        std::mt19937 rng(seed * 7919);
        std::vector<uint8_t> values(n);
        for (uint8_t &v : values) v = static_cast<uint8_t>(rng());
        const Outcome one = play(seed, pattern, first, values, false);
        const Outcome run = play(seed, pattern, first, values, true);
        ++seed;
        EXPECT_TRUE(one.record == run.record);
        EXPECT_TRUE(one.raster == run.raster);
        ASSERT_EQ(one.log.size(), run.log.size());
        EXPECT_EQ(0, std::memcmp(one.log.data(), run.log.data(), one.log.size() * sizeof(PpuWriteLogEntry)));
        EXPECT_EQ(one.evicted, run.evicted);
        logged += one.log.size();
        recorded += (one.raster.size() - 168) / 6;  // entries past the blob's fixed part
        evicted += size_t(one.evicted);
      }
    }
  }
  EXPECT_GT(logged, 100000u);  // the runs were logged, captured and wrapped the ring
  EXPECT_GT(recorded, 10000u);
  EXPECT_GT(evicted, 0u);
}

}  // namespace
