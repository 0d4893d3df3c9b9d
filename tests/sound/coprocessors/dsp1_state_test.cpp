// The DSP-1 state block: its size, a round trip in both modes that resumes the
// command in flight, and damaged blocks that are refused or clamped.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound/coprocessors/dsp1.h"
#include "tests/sound/coprocessors/dsp1_program.h"
#include "tests/support/damage.h"
#include "tests/support/state_walk.h"

namespace {

using namespace dsp1_asm;

struct Dsp1Deleter {
  void operator()(Dsp1 *d) const { dsp1_destroy(d); }
};
using Dsp1Ptr = std::unique_ptr<Dsp1, Dsp1Deleter>;

std::vector<uint8_t> Save(Dsp1 *d) {
  return test_support::SaveWalk([&](StateStream *st) { dsp1_saveload(d, st); });
}

bool Load(Dsp1 *d, const std::vector<uint8_t> &bytes) {
  return test_support::LoadWalk(bytes, [&](StateStream *st) { dsp1_saveload(d, st); });
}

Dsp1Ptr Copy(const Dsp1 *d) {
  Dsp1Ptr c(dsp1_create());
  std::memcpy(c.get(), d, sizeof(Dsp1));
  return c;
}

// A firmware chip halfway through the product program: k received, l due.
Dsp1Ptr MidProduct() {
  Dsp1Ptr d(dsp1_create());
  std::vector<uint32_t> words = ProductProgram();
  for (size_t i = 0; i < words.size(); ++i) d->programRom[i] = words[i];
  d->firmwareLoaded = 1;
  dsp1_sync(d.get(), 100);
  dsp1_write(d.get(), 0, 0x00);
  dsp1_write(d.get(), 0, 0x40);
  dsp1_sync(d.get(), 200);
  return d;
}

// A firmware-free chip with a product command waiting for its last byte.
Dsp1Ptr MidCommand() {
  Dsp1Ptr d(dsp1_create());
  d->hleMode = 1;
  dsp1_reset(d.get(), 50);
  dsp1_sync(d.get(), 100);
  for (uint8_t b : {0x00, 0x00, 0x40, 0x00}) dsp1_write(d.get(), 0, b);
  return d;
}

uint16_t FinishProduct(Dsp1 *d, uint64_t at) {
  if (d->hleMode) {
    dsp1_write(d, 0, 0x40);
  } else {
    dsp1_write(d, 0, 0x00);
    dsp1_write(d, 0, 0x40);
  }
  dsp1_sync(d, at);
  const uint8_t lo = dsp1_read(d, 0);
  if (d->hleMode) dsp1_sync(d, at + 1);
  return uint16_t(lo | dsp1_read(d, 0) << 8);
}

TEST(Dsp1State, BlockIs716Bytes) {
  Dsp1Ptr d(dsp1_create());
  EXPECT_EQ(Save(d.get()).size(), kDsp1StateBytes);
  MemoryStateStream m = state_stream_measure();
  dsp1_saveload(nullptr, &m.ops);
  dsp1_saveload(d.get(), nullptr);
  EXPECT_EQ(m.position, 0u);
}

TEST(Dsp1State, RoundTripResumesTheCommandInFlight) {
  for (bool firmware_free : {false, true}) {
    SCOPED_TRACE(firmware_free ? "firmware-free" : "firmware");
    Dsp1Ptr d = firmware_free ? MidCommand() : MidProduct();
    const std::vector<uint8_t> saved = Save(d.get());
    Dsp1Ptr reference = Copy(d.get());
    EXPECT_EQ(FinishProduct(reference.get(), 400), 0x2000);

    // Disturb the chip, then load: it carries on as the reference did.
    for (int i = 0; i < 5; ++i) dsp1_write(d.get(), 0, uint8_t(0x11 * i));
    dsp1_reset(d.get(), 300);
    d->dataRam[7] = 0x7777;
    d->lastMaster = 200;
    ASSERT_TRUE(Load(d.get(), saved));
    const std::vector<uint8_t> again = Save(d.get());
    for (size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(again[i], saved[i]) << "byte " << i;
    EXPECT_EQ(FinishProduct(d.get(), 400), 0x2000);
  }
}

TEST(Dsp1State, DamagedBlocksAreRefusedOrClamped) {
  for (bool firmware_free : {false, true}) {
    SCOPED_TRACE(firmware_free ? "firmware-free" : "firmware");
    Dsp1Ptr base = firmware_free ? MidCommand() : MidProduct();
    const std::vector<uint8_t> valid = Save(base.get());
    test_support::DamagePlan plan;
    plan.edges = {512, 544, 588, 600, 612, 672, 700, 715};
    // pc, rp, dp, sp; budget and remainder; the firmware-free phase and counts.
    plan.hot = {{544, 552}, {600, 612}, {672, 684}};
    plan.random_points = 32;
    plan.bit_flips = 32;
    testing::internal::CaptureStderr();  // stopped engines report their access logs
    test_support::ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
      SCOPED_TRACE(label);
      Dsp1Ptr d = Copy(base.get());
      const bool loaded = Load(d.get(), bytes);
      if (bytes.size() < valid.size()) {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(Save(d.get()), valid) << "a short block is refused whole";
        return;
      }
      EXPECT_LT(d->pc, 0x800);
      EXPECT_LT(d->rp, 0x400);
      EXPECT_LT(d->dp, 0x100);
      EXPECT_LT(d->sp, 16);
      EXPECT_LT(d->clockRemainder, kDsp1MasterHz);
      EXPECT_LE(d->budget, int64_t(1) << 16);
      EXPECT_LE(d->hlePhase, kDsp1Stopped);
      EXPECT_LE(d->hleInputByte, 2 * d->hleInputWords);
      EXPECT_LE(d->hleOutputByte, 2 * d->hleOutputWords);
      EXPECT_LE(d->hleInputWords, 7);
      EXPECT_LE(d->hleOutputWords, 4);
      // The loaded chip keeps working within bounds.
      for (int i = 0; i < 40; ++i) {
        dsp1_sync(d.get(), 300 + 50 * uint64_t(i));
        dsp1_write(d.get(), 0, uint8_t(i * 37));
        dsp1_read(d.get(), uint8_t(i & 1));
      }
      EXPECT_LT(dsp1_instructions_executed(d.get()), 100000u) << "bounded by the clamped owed time";
    });
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace
