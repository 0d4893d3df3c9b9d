// The GSU's 696-byte state block: its layout, a round trip that resumes a
// running program, damaged blocks that are refused or brought into range, and
// a reset late in a session that does not make the chip catch up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/sound/coprocessors/superfx_program.h"
#include "tests/support/damage.h"
#include "tests/support/state_walk.h"

namespace {

using namespace gsu_asm;

std::vector<uint8_t> Save(SuperFx *g) {
  return test_support::SaveWalk([&](StateStream *st) { superfx_saveload(g, st); });
}

bool Load(SuperFx *g, const std::vector<uint8_t> &bytes) {
  return test_support::LoadWalk(bytes, [&](StateStream *st) { superfx_saveload(g, st); });
}

// A hundred passes of LOOP, each adding 3 to R1 and plotting a pixel (which
// adds 1 more), then R1 stored at $70:0010 and STOP.
void CountingProgram(Bench &b) {
  b.program(Cat({Ibt(12, 100), Iwt(13, 0x8008), Ibt(0, 7), {kColor},
                 // $8008: R1 += 3 (WITH R1; ADD #3), PLOT (which adds 1 more), LOOP; delay NOP
                 {With(1), kAlt2, 0x53, kPlot, kLoop, kNop},
                 Iwt(2, 0x0010), {From(1), 0x32, kStop, kNop}}));
}

TEST(SuperFxState, BlockLayout) {
  Bench b;
  b.set(0, 0x1234);
  b->r[0].modified = 1;
  b->r[15].v = 0xBEEF;
  b->sfr = kSfrGo | kSfrCy;
  b->pbr = 0x12;
  b->cbr = 0x8120;
  b->scmr = 0x25;
  b->pipeline = 0xD1;
  b->sreg = 3;
  b->dreg = 4;
  b->romCountdown = 5;
  b->cache[0] = 0xAA;
  b->cacheValid[31] = 1;
  b->pixel[1].offset = 0x0123;
  b->lastSync = 0x0102030405060708ull;
  b->owed = -2;
  b->irq = 1;
  const std::vector<uint8_t> s = Save(b.get());
  ASSERT_EQ(s.size(), kSuperFxStateBytes);
  EXPECT_EQ(s[0], 0x34);
  EXPECT_EQ(s[1], 0x12);
  EXPECT_EQ(s[2], 1);
  EXPECT_EQ(s[60], 0xEF);
  EXPECT_EQ(s[61], 0xBE);
  EXPECT_EQ(s[64], 0x24);
  EXPECT_EQ(s[66], 0x12);
  EXPECT_EQ(s[70], 0x20);
  EXPECT_EQ(s[71], 0x81);
  EXPECT_EQ(s[73], 0x25);
  EXPECT_EQ(s[77], 4) << "version";
  EXPECT_EQ(s[80], 0xD1);
  EXPECT_EQ(s[84], 3);
  EXPECT_EQ(s[85], 4);
  EXPECT_EQ(s[88], 5);
  EXPECT_EQ(s[103], 0xAA);
  EXPECT_EQ(s[615 + 31], 1);
  EXPECT_EQ(s[648], 0xFF) << "pixel cache 0 is empty after reset";
  EXPECT_EQ(s[660], 0x23);
  EXPECT_EQ(s[661], 0x01);
  EXPECT_EQ(s[672], 0x08);
  EXPECT_EQ(s[680], 0xFE);
  EXPECT_EQ(s[687], 0xFF);
  EXPECT_EQ(s[688], 1);
  superfx_saveload(nullptr, nullptr);
}

TEST(SuperFxState, RoundTripResumesTheProgram) {
  Bench b;
  CountingProgram(b);
  b.start();
  b.sync(1500);  // part way through the loop
  ASSERT_TRUE(b.flag(kSfrGo));
  const std::vector<uint8_t> saved = Save(b.get());
  const std::vector<uint8_t> ram_then = b.ram;  // the RAM travels with the cartridge
  const uint64_t at = b.now;
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b.reg(1), 400);
  EXPECT_EQ(b.ram[0x10] | b.ram[0x11] << 8, 400);
  const std::vector<uint8_t> frame(b.ram.begin(), b.ram.begin() + 0x8000);

  Bench c;
  CountingProgram(c);
  ASSERT_TRUE(Load(c.get(), saved));
  EXPECT_EQ(Save(c.get()), saved);
  EXPECT_EQ(c->nextPc, uint32_t(c.reg(15) - 1)) << "recomputed from R15 while running";
  c.now = at;
  std::memcpy(c.ram.data(), ram_then.data(), c.ram.size());
  ASSERT_TRUE(c.run_to_stop());
  EXPECT_EQ(c.reg(1), 400);
  EXPECT_EQ(std::vector<uint8_t>(c.ram.begin(), c.ram.begin() + 0x8000), frame);
  EXPECT_EQ(c->irq, 1);
}

TEST(SuperFxState, LoadingTheSameBlockKeepsARedirect) {
  Bench b;
  CountingProgram(b);
  b.start();
  b.sync(600);
  const std::vector<uint8_t> saved = Save(b.get());
  superfx_hook_redirect(b.get(), 0x8000);
  ASSERT_TRUE(Load(b.get(), saved));
  EXPECT_EQ(b->redirectRequest, 1) << "an unchanged block changes nothing";
  std::vector<uint8_t> other = saved;
  other[2] ^= 1;  // R0's modified flag
  ASSERT_TRUE(Load(b.get(), other));
  EXPECT_EQ(b->redirectRequest, 0) << "a changed block cancels a pending redirect";
}

TEST(SuperFxState, DamagedBlocksAreRefusedOrBroughtIntoRange) {
  Bench base;
  CountingProgram(base);
  base.start();
  base.sync(1500);
  const std::vector<uint8_t> valid = Save(base.get());
  test_support::DamagePlan plan;
  plan.edges = {64, 84, 103, 615, 648, 672, 688};
  // The status and bank bytes, the register indexes, the buffers, the pixel
  // caches, the clock fields and the IRQ byte.
  plan.hot = {{64, 104}, {615, 620}, {648, 696}};
  plan.random_points = 48;
  plan.bit_flips = 48;
  test_support::ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    Bench b;
    CountingProgram(b);
    ASSERT_TRUE(Load(b.get(), valid));
    const bool loaded = Load(b.get(), bytes);
    if (bytes.size() < valid.size()) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(Save(b.get()), valid) << "a short block is refused whole";
      return;
    }
    EXPECT_LE(b->sreg, 15);
    EXPECT_LE(b->dreg, 15);
    EXPECT_LE(b->rambr, 1);
    EXPECT_LE(b->pbr, 0x7F);
    EXPECT_LE(b->romCountdown, 6u);
    EXPECT_LE(b->ramCountdown, 6u);
    EXPECT_LE(b->owed, 4096);
    EXPECT_GE(b->owed, -4096);
    for (const SuperFxPixelCache &p : b->pixel) EXPECT_TRUE(p.offset == 0xFFFF || p.offset < 0x2000);
    // It keeps running safely whatever was loaded.
    b.now = b->lastSync;
    for (int i = 0; i < 20; ++i) {
      b.sync(700);
      b.io(uint16_t(0x3000 + i), uint8_t(i));
      b.io(0x3031);
    }
    EXPECT_EQ(Save(b.get()).size(), kSuperFxStateBytes);
  });
}

TEST(SuperFxState, ResetAtALargeMasterClockDoesNotCatchUp) {
  Bench b;
  b.program({0x05, 0xFE, kNop});  // a program that never stops
  const uint64_t late = uint64_t(1) << 50;
  superfx_reset(b.get(), late);
  EXPECT_EQ(b->lastSync, late);
  b.now = late;
  b.start();
  b.sync(12000);
  EXPECT_EQ(b->lastSync, late + 12000);
  EXPECT_LT(b->owed, 6);
  EXPECT_GT(b->instructions, 1000u);
  EXPECT_LT(b->instructions, 12000u / 5 + 1) << "only the time after the reset ran";
  // A sync far ahead is cut at its step bound and the rest stays owed.
  const uint64_t before = b->instructions;
  b.sync(uint64_t(1) << 40);
  EXPECT_EQ(b->instructions - before, kSuperFxSyncSteps);
  EXPECT_GT(b->owed, int64_t(1) << 39);
}

}  // namespace
