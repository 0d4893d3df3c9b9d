// A sync's run of the chip against its steps one at a time (superfx_run_one,
// then the enhancements' after-step work, as the sync once ran them): random
// programs from ROM and from the cache, every colour depth and screen height,
// both clock speeds, some with a PC hook that redirects, run by syncs of
// random lengths; after every sync the two chips' saved blocks, RAM, caches,
// pixel caches and counts must agree.
#include <gtest/gtest.h>

#include <algorithm>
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

// The loop programs draw lines of pixels with: per line, R1 from 0, the
// colour from the line, R12 the width, R13 the LOOP's address, LOOP with PLOT
// in its delay slot (or another byte there), then the next line.
struct SpanCase {
  const char *name;
  uint8_t scmr;   // colour depth and screen height (the chip owns ROM and RAM)
  uint8_t por;    // plot options: transparency off, dither, high nibble, freeze, OBJ layout
  uint8_t clsr;   // clock speed
  bool cached;    // the program runs from the instruction cache
  uint16_t width;  // R12 (0 runs the loop 65,536 times)
  uint8_t lines;
  uint8_t delay;  // the byte in the LOOP's delay slot
  uint64_t first_sync = 0;  // the clocks of the first sync (else random, as the others)
  uint16_t colour_base = 0x40;  // R4: line n's colour is n + 3 + R4
};

Bytes SpanProgram(const SpanCase &c) {
  Bytes code = c.cached ? Bytes{kCache} : Bytes{};
  const Bytes head = Cat({Iwt(2, 3), Iwt(10, c.lines)});
  code.insert(code.end(), head.begin(), head.end());
  const size_t line = code.size();
  const Bytes body = Cat({Ibt(1, 0), {From(2), 0x54, kColor}, Iwt(12, c.width),  // r0 = r2 + r4; color
                          {With(15), To(13), kLoop, c.delay, 0xD2, 0xEA}});     // r13 = r15; loop; ...; inc r2; dec r10
  code.insert(code.end(), body.begin(), body.end());
  const int back = int(line) - int(code.size() + 2);
  code.insert(code.end(), {0x08, uint8_t(int8_t(back)), kNop, kStop, kNop});  // bne line
  return code;
}

TEST(SuperFxSync, SpansOfPlotsRunWhatTheirStepsRun) {
  const SpanCase cases[] = {
      {"2 bpp, 128 lines, from ROM", 0x18, 0x00, 0, false, 40, 6, kPlot},
      {"4 bpp, 160 lines, cached, fast clock", 0x1D, 0x00, 1, true, 256, 5, kPlot},
      {"8 bpp, 192 lines, whole lines", 0x3B, 0x00, 1, false, 256, 12, kPlot},
      {"8 bpp, OBJ layout, transparency off", 0x3B, 0x11, 0, false, 300, 4, kPlot},
      {"4 bpp, dither", 0x1D, 0x02, 1, true, 17, 9, kPlot},
      {"4 bpp, high nibble and freeze", 0x19, 0x0C, 0, false, 23, 7, kPlot},
      {"one pixel a line", 0x3B, 0x00, 1, false, 1, 20, kPlot},
      {"65,536 pixels", 0x18, 0x00, 1, true, 0, 1, kPlot},
      {"no PLOT in the delay slot", 0x3B, 0x00, 1, false, 50, 3, 0xD1},  // inc r1
      // 2,097,152 steps, more than a sync makes (2,000,000): the first sync
      // of 20 M clocks stops at that count in the middle of a line.
      {"a sync longer than its step count", 0x18, 0x00, 1, false, 0, 16, kPlot, 20000000},
      // Colours 0 to 5: line 0 is transparent (colour 0), the others draw.
      {"8 bpp, a transparent line", 0x3B, 0x00, 1, false, 60, 6, kPlot, 0, 0xFFFD},
      {"2 bpp, transparent lines", 0x18, 0x00, 0, false, 60, 6, kPlot, 0, 0xFFFD},
  };
  for (const SpanCase &c : cases) {
    SCOPED_TRACE(c.name);
    SyncedChip steps, run;
    for (SyncedChip *chip : {&steps, &run}) {
      chip->bench.program(SpanProgram(c));
      chip->bench.io(0x3039, c.clsr);
      chip->bench.io(0x303A, c.scmr);
      chip->bench.io(0x3038, 1);
      chip->bench.set(4, c.colour_base);
      chip->bench.start(0x8000, 0);
    }
    // POR is set through the chip's CMODE, as a program does.
    for (SyncedChip *chip : {&steps, &run}) chip->bench->por = c.por;
    std::mt19937 rng(c.width * 131u + c.lines);
    int rounds = 0;
    for (; rounds < 20000 && (steps.bench->sfr & kSfrGo); ++rounds) {
      const uint64_t clocks =
          rounds == 0 && c.first_sync ? c.first_sync : 1 + rng() % (rng() % 2 == 0 ? 3000 : 40);
      superfx_set_stepwise_sync_for_tests(true);
      steps.bench.sync(clocks);
      superfx_set_stepwise_sync_for_tests(false);
      run.bench.sync(clocks);
      ASSERT_TRUE(steps.block() == run.block()) << "round " << rounds;
      ASSERT_TRUE(steps.bench.ram == run.bench.ram) << "round " << rounds;
      ASSERT_EQ(0, std::memcmp(steps.bench->pixel, run.bench->pixel, sizeof steps.bench->pixel));
      ASSERT_EQ(steps.bench->instructions, run.bench->instructions);
      ASSERT_EQ(steps.bench->nextPc, run.bench->nextPc);
    }
    // Both ran the program to its STOP (the longest case, 65,536 pixels of
    // two steps each, in about a million clocks), and PLOT drew.
    EXPECT_FALSE(run.bench->sfr & kSfrGo) << rounds << " rounds";
    const bool drew = std::count(run.bench.ram.begin(), run.bench.ram.end(), 0) != std::ptrdiff_t(run.bench.ram.size());
    EXPECT_EQ(drew, c.delay == kPlot);
  }
}

}  // namespace
