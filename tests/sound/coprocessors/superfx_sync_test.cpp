// A sync's run of the chip against its steps one at a time (superfx_run_one,
// then the enhancements' after-step work, as the sync once ran them): random
// programs from ROM and from the cache, every colour depth and screen height,
// both clock speeds, some with a PC hook that redirects, run by syncs of
// random lengths; after every sync the two chips' saved blocks, RAM, caches,
// pixel caches and counts must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/sound/coprocessors/superfx_program.h"
#include "tests/support/state_walk.h"

namespace {

using namespace gsu_asm;

struct SyncedChip {
  gsu_asm::Bench bench;
  std::vector<uint8_t> block() {
    return test_support::SaveWalk([&](StateStream *st) { superfx_saveload(bench.get(), st); });
  }
};

// The hook: at its address the chip jumps back to the program's start.
int s_redirects = 0;
void redirect_to_program_start(SuperFx *g, uint32_t, void *) {
  ++s_redirects;
  superfx_hook_redirect(g, 0x8000);
}

void prepare_synced_chip(SyncedChip &c, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint8_t &b : c.bench.rom) b = static_cast<uint8_t>(rng());
  // STOP is common enough in random bytes; a few NOPs and a CACHE keep some runs long and cached.
  for (int i = 0; i < 64; ++i) c.bench.rom[rng() % 0x8000] = kNop;
  if (seed % 3 == 0) c.bench.rom[0] = kCache;
  for (uint8_t &b : c.bench.ram) b = static_cast<uint8_t>(rng());
  c.bench.io(0x3039, static_cast<uint8_t>(rng() & 1));           // clock speed
  c.bench.io(0x303A, static_cast<uint8_t>(rng() & 0x3F));        // colour depth, height, buses
  c.bench.io(0x3038, static_cast<uint8_t>(rng() % 4));           // screen base
  c.bench.io(0x3037, static_cast<uint8_t>(rng() & 0xA0));        // IRQ mask, multiplier speed
  for (int n = 0; n < 15; ++n) c.bench.set(n, static_cast<uint16_t>(rng()));
  if (seed % 4 == 1) superfx_set_pc_hook(c.bench.get(), 0x008000 | uint16_t(0x8000 + rng() % 64), redirect_to_program_start, nullptr);
  c.bench.start(0x8000, 0);
}

TEST(SuperFxSync, ASyncRunsWhatItsStepsRun) {
  uint64_t instructions = 0, stops = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SyncedChip steps, run;
    prepare_synced_chip(steps, seed);
    prepare_synced_chip(run, seed);
    std::mt19937 rng(seed * 31);
    for (int round = 0; round < 40; ++round) {
      const uint64_t clocks = 1 + rng() % (rng() % 2 == 0 ? 20000 : 300);
      superfx_set_stepwise_sync_for_tests(true);
      steps.bench.sync(clocks);
      superfx_set_stepwise_sync_for_tests(false);
      run.bench.sync(clocks);
      if (!(steps.bench->sfr & kSfrGo) && rng() % 2 == 0) {
        ++stops;
        const uint16_t at = static_cast<uint16_t>(0x8000 + rng() % 0x7000);
        steps.bench.start(at, 0);
        run.bench.start(at, 0);
      }
      ASSERT_TRUE(steps.block() == run.block()) << "round " << round;
      ASSERT_TRUE(steps.bench.ram == run.bench.ram) << "round " << round;
      ASSERT_EQ(0, std::memcmp(steps.bench->cache, run.bench->cache, sizeof steps.bench->cache));
      ASSERT_EQ(0, std::memcmp(steps.bench->pixel, run.bench->pixel, sizeof steps.bench->pixel));
      ASSERT_EQ(steps.bench->instructions, run.bench->instructions);
      ASSERT_EQ(steps.bench->nextPc, run.bench->nextPc);
    }
    instructions += run.bench->instructions;
  }
  EXPECT_GT(instructions, 100000u) << stops;  // the programs ran, stopped and were started again
  EXPECT_GT(stops, 20u);
  EXPECT_GT(s_redirects, 100);
}

}  // namespace
