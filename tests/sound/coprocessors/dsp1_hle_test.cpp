// The DSP-1 without firmware: the command procedures against hand
// calculations, and the host protocol with its busy time, raster continuation,
// polling and stop on an unsupported request.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sound/coprocessors/dsp1.h"

namespace {

// Checks the firmware-free engine at two levels. Compute runs one command procedure directly on
// whole words, with no chip or clock, while the protocol tests exchange bytes with a chip from
// FirmwareFree. Between those accesses dsp1_sync moves the chip to an absolute master clock, and
// MasterFor turns cycle counts into such clocks. Commands 0x0A and 0x06 also need a Dsp1HleState
// that 0x02 has filled first.
struct Dsp1Deleter {
  void operator()(Dsp1 *d) const { dsp1_destroy(d); }
};
using Dsp1Ptr = std::unique_ptr<Dsp1, Dsp1Deleter>;

Dsp1Ptr FirmwareFree() {
  Dsp1Ptr d(dsp1_create());
  d->hleMode = 1;
  dsp1_reset(d.get(), 0);
  return d;
}

// Rounds up, so the clocks returned are worth at least the cycles asked for; a truncated quotient
// could leave the chip one cycle short.
uint64_t MasterFor(uint64_t cycles) { return (cycles * kDsp1MasterHz + kDsp1ChipHz - 1) / kDsp1ChipHz; }

// Sends each word low byte first without moving the clock: 0x4000 goes out as 00, then 40.
void Words(Dsp1 *d, const std::vector<int16_t> &words) {
  for (int16_t w : words) {
    dsp1_write(d, 0, uint8_t(w));
    dsp1_write(d, 0, uint8_t(uint16_t(w) >> 8));
  }
}

// The 0x5555 fill and the count of 99 make results that were never written show up as mismatches.
// Passing one state to successive calls carries the set-up of 0x02 into later raster lines.
std::vector<int16_t> Compute(uint8_t command, const std::vector<int16_t> &in, Dsp1HleState *state = nullptr) {
  uint8_t outputs = 0;
  EXPECT_TRUE(dsp1_hle_command_shape(command, nullptr, &outputs));
  std::vector<int16_t> out(4, 0x5555);
  uint32_t produced = 99;
  EXPECT_TRUE(dsp1_hle_execute_state(state, command, in.data(), uint32_t(in.size()), out.data(), 4, &produced))
      << std::hex << int(command);
  EXPECT_EQ(produced, outputs);
  out.resize(produced);
  return out;
}

TEST(Dsp1Hle, SineTableMatchesTheFloatingPointForm) {
  // At whole steps of 256 the interpolation adds nothing: dsp1_sin shows the
  // table over the first half turn and dsp1_cos (a quarter turn on) the rest.
  auto form = [](int x) {
    // Truncation is toward zero, so -23170.48 becomes -23170 where a floor would give -23171.
    const double v = std::trunc(std::sin(x * M_PI / 32768) * 32768);
    return int(std::fmin(32767.0, std::fmax(-32768.0, v)));
  };
  for (int h = 0; h < 0x8000; h += 256) {
    EXPECT_EQ(dsp1_sin(int16_t(h)), std::min(32767, form(h))) << h;
    EXPECT_EQ(dsp1_cos(int16_t(h)), form(h + 0x4000)) << h;
  }
  EXPECT_EQ(dsp1_sin(0x2000), 23170);  // sin(pi/4) * 32768 = 23170.48
  // 0x80 past a table step is an angle of pi / 256, or 402 in units of 1/32768. The cosine at
  // 0x2000 is also 23170, so the correction is 284.
  EXPECT_EQ(dsp1_sin(0x2080), 23454);  // 23170 + (23170 * 402 >> 15)
  EXPECT_EQ(dsp1_sin(-0x2000), -23170);
  EXPECT_EQ(dsp1_sin(-32768), 0);
  EXPECT_EQ(dsp1_cos(-32768), -32768);
  EXPECT_EQ(dsp1_cos(0), 32767);
}

TEST(Dsp1Hle, CommandsAgainstHandCalculations) {
  EXPECT_EQ(Compute(0x00, {0x4000, 0x4000}), (std::vector<int16_t>{0x2000}));
  EXPECT_EQ(Compute(0x20, {0, 0}), (std::vector<int16_t>{1}));
  EXPECT_EQ(Compute(0x10, {0, 0}), (std::vector<int16_t>{32767, 47}));
  // Mantissa and exponent: 1 / 0.5 is 2, held as nearly 1.0 times 2^1. The negative case below can
  // be exact, as -0.5 times 2^2.
  EXPECT_EQ(Compute(0x10, {0x4000, 0}), (std::vector<int16_t>{32767, 1}));
  EXPECT_EQ(Compute(0x10, {-0x4000, 0}), (std::vector<int16_t>{-16384, 2}));
  // A quarter turn with radius 0x4000: the sine tops out at 32767, and 16384 * 32767 >> 15 is
  // 16383, not 16384.
  EXPECT_EQ(Compute(0x04, {0x4000, 0x4000}), (std::vector<int16_t>{16383, 0}));
  EXPECT_EQ(Compute(0x0C, {0, 0x1000, 0x2000}), (std::vector<int16_t>{4095, 8191}));
  // Twice the sum of squares, 2 * (1 + 4 + 9) = 28, as a 32-bit value with the low word first.
  EXPECT_EQ(Compute(0x08, {1, 2, 3}), (std::vector<int16_t>{28, 0}));
  EXPECT_EQ(Compute(0x08, {-32768, -32768, 0}), (std::vector<int16_t>{0, 0}));  // 2^32 wraps
  EXPECT_EQ(Compute(0x18, {0x4000, 0, 0, 0}), (std::vector<int16_t>{0x2000}));
  // Length of (4096, 0, 0): mantissa $4000, exponent 5, root node 16 = 16383.
  EXPECT_EQ(Compute(0x28, {0x1000, 0, 0}), (std::vector<int16_t>{4095}));
  EXPECT_EQ(Compute(0x28, {0, 0, 0}), (std::vector<int16_t>{0}));
  // An empty vector may hand over a null pointer, so null input has to pass when the count is 0.
  EXPECT_TRUE(Compute(0x80, {}).empty());
}

TEST(Dsp1Hle, ExecuteRefusesWhatItCannotCompute) {
  int16_t in[7] = {}, out[4] = {};
  // Starts nonzero so that the first refusal has to clear it.
  uint32_t produced = 7;
  EXPECT_FALSE(dsp1_hle_execute(0x01, in, 2, out, 4, &produced));  // unsupported
  EXPECT_EQ(produced, 0u);
  EXPECT_FALSE(dsp1_hle_execute(0x00, in, 1, out, 4, &produced));  // wrong input count
  EXPECT_FALSE(dsp1_hle_execute(0x02, in, 7, out, 3, &produced));  // outputs too small
  EXPECT_FALSE(dsp1_hle_execute(0x02, in, 7, out, 4, &produced));  // needs a state
  EXPECT_FALSE(dsp1_hle_execute(0x00, nullptr, 2, out, 4, &produced));
  Dsp1HleState st{};
  EXPECT_FALSE(dsp1_hle_execute_state(&st, 0x0A, in, 1, out, 4, &produced));  // no set-up yet
  EXPECT_FALSE(dsp1_hle_execute_state(&st, 0x06, in, 3, out, 4, &produced));
  in[6] = 0x3801;
  EXPECT_FALSE(dsp1_hle_execute_state(&st, 0x02, in, 7, out, 4, &produced));  // zenith out of range
  in[6] = 0x3800;
  EXPECT_TRUE(dsp1_hle_execute_state(&st, 0x02, in, 7, out, 4, &produced));
  EXPECT_TRUE(st.parameterValid);
  EXPECT_TRUE(dsp1_hle_execute_state(&st, 0x0A, in, 1, out, 4, &produced));
  EXPECT_TRUE(dsp1_hle_execute_state(&st, 0x06, in, 3, out, 4, &produced));
  uint8_t ins = 0, outs = 0;
  EXPECT_TRUE(dsp1_hle_command_shape(0x02, &ins, &outs));
  EXPECT_EQ(ins, 7);
  EXPECT_EQ(outs, 4);
}

TEST(Dsp1Hle, ProductRaisesRqmAfterFourCycles) {
  Dsp1Ptr d = FirmwareFree();
  const uint64_t now = kDsp1MasterHz;  // a whole second: no fraction carried
  dsp1_sync(d.get(), now);
  dsp1_write(d.get(), 0, 0x00);
  EXPECT_EQ(dsp1_read(d.get(), 1) & 0x84, 0x00) << "busy, 16-bit parameters";
  Words(d.get(), {0x4000, 0x4000});
  EXPECT_EQ(d->hleLatency, 4u);
  // Both waits are measured from the same start, so the rounding of one does not add to the other.
  dsp1_sync(d.get(), now + MasterFor(3));
  EXPECT_FALSE(dsp1_read(d.get(), 1) & 0x80);
  dsp1_sync(d.get(), now + MasterFor(4));
  EXPECT_TRUE(dsp1_read(d.get(), 1) & 0x80);
  EXPECT_EQ(dsp1_read(d.get(), 0), 0x00);
  EXPECT_EQ(dsp1_read(d.get(), 1) & 0x10, 0x10) << "between the bytes of the result";
  EXPECT_EQ(dsp1_read(d.get(), 0), 0x20);
  EXPECT_EQ(d->hlePhase, kDsp1AwaitCommand);
  EXPECT_EQ(dsp1_read(d.get(), 1) & 0x04, 0x04) << "back to 8-bit commands";
  EXPECT_EQ(d->hleLatency, 3u);
  EXPECT_EQ(dsp1_command_count(d.get(), 0x00), 1u);
}

TEST(Dsp1Hle, PollingAtOneTimeCountsSixCyclesPerRepeat) {
  Dsp1Ptr d = FirmwareFree();
  dsp1_sync(d.get(), 500);
  dsp1_write(d.get(), 0, 0x10);  // inverse
  dsp1_sync(d.get(), 600);
  Words(d.get(), {0x4000, 0});  // the first byte at 600 polls nothing after the command's time
  ASSERT_EQ(d->hleLatency, 40u);
  dsp1_sync(d.get(), 610);  // about 3 of the 40 cycles pass
  const uint32_t before = d->hleLatency;
  // The first read comes at a new time and costs nothing; the two repeats at the same clock take 6
  // cycles each, 12 in all.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dsp1_read(d.get(), 0), 0);
  EXPECT_EQ(before - d->hleLatency, 12u);
}

TEST(Dsp1Hle, RasterContinuesWithTheNextLineWhileTheHostReads) {
  Dsp1Ptr d = FirmwareFree();
  const std::vector<int16_t> setup = {0x0100, 0x0200, 0x0300, 0x0400, 0x0180, 0x1000, 0x1200};
  // A second state, advanced only by Compute, gives the expected words independently of the chip.
  Dsp1HleState expected{};
  uint64_t now = 0;
  dsp1_sync(d.get(), now += 100);
  dsp1_write(d.get(), 0, 0x02);
  Words(d.get(), setup);
  EXPECT_EQ(d->hleLatency, 503u);
  const std::vector<int16_t> setup_out = Compute(0x02, setup, &expected);
  dsp1_sync(d.get(), now += MasterFor(503));
  for (int16_t w : setup_out) {
    // The low byte is read in its own statement because C++ does not fix which operand of | is
    // evaluated first.
    const uint8_t lo = dsp1_read(d.get(), 0);
    dsp1_sync(d.get(), now += MasterFor(2));
    EXPECT_EQ(int16_t(lo | dsp1_read(d.get(), 0) << 8), w);
    dsp1_sync(d.get(), now += MasterFor(2));
  }
  ASSERT_EQ(d->hlePhase, kDsp1AwaitCommand);
  dsp1_sync(d.get(), now += MasterFor(3));
  dsp1_write(d.get(), 0, 0x0A);
  Words(d.get(), {10});
  dsp1_sync(d.get(), now += MasterFor(130));
  for (int16_t line = 10; line < 13; ++line) {
    SCOPED_TRACE(line);
    const std::vector<int16_t> want = Compute(0x0A, {line}, &expected);
    for (int16_t w : want) {
      ASSERT_TRUE(dsp1_read(d.get(), 1) & 0x80);
      const uint8_t lo = dsp1_read(d.get(), 0);
      const uint8_t hi = dsp1_read(d.get(), 0);
      EXPECT_EQ(int16_t(lo | hi << 8), w);
      // A latency of 2 means more words of this line follow. After the last word it is already the
      // next batch's 121, which must stay untouched for the check below.
      if (d->hleLatency == 2) dsp1_sync(d.get(), now += MasterFor(2));
    }
    EXPECT_EQ(d->hlePhase, kDsp1Sending);
    EXPECT_EQ(d->hleLatency, 121u) << "the next line's batch is busy for 121 cycles";
    // Stops 3 cycles short of 121, leaving room for the fractions that repeated rounding up can
    // build up.
    dsp1_sync(d.get(), now += MasterFor(118));
    EXPECT_FALSE(dsp1_read(d.get(), 1) & 0x80);
    dsp1_sync(d.get(), now += MasterFor(3));
  }
  EXPECT_EQ(dsp1_command_count(d.get(), 0x0A), 1u);
}

TEST(Dsp1Hle, BadSetUpStopsTheEngineUntilReset) {
  Dsp1Ptr d = FirmwareFree();
  dsp1_sync(d.get(), 1234);
  testing::internal::CaptureStderr();
  dsp1_write(d.get(), 0, 0x02);
  Words(d.get(), {0, 0, 0, 0, 0, 0, 0x3801});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dsp1_hle_failed(d.get()), 1u);
  EXPECT_EQ(dsp1_hle_failed_command(d.get()), 0x02);
  // The log shows the state before the write: still ready for an 8-bit command, with command 00
  // rather than 02.
  EXPECT_NE(err.find("[dsp1-host] master=1234 W=02 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[dsp1-host] master=1234 W=38 sr="), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1] HLE stopped on unsupported or invalid command 02; provide DSP-1 firmware to "
                     "continue\n"),
            std::string::npos);
  // Stopped: reads give 0 and writes do nothing.
  dsp1_sync(d.get(), 100000);
  // The clock has moved far ahead, so leftover busy time cannot explain the 0.
  EXPECT_EQ(dsp1_read(d.get(), 0), 0);
  dsp1_write(d.get(), 0, 0x00);
  EXPECT_EQ(d->hlePhase, kDsp1Stopped);
  EXPECT_EQ(dsp1_command_count(d.get(), 0x00), 0u);
  dsp1_reset(d.get(), 100000);
  EXPECT_EQ(dsp1_hle_failed(d.get()), 0u);
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x84);

  testing::internal::CaptureStderr();
  // An unknown command stops the engine at its command byte, while the bad set-up above stopped
  // only once its parameters were in.
  dsp1_write(d.get(), 0, 0x01);  // not in the command set
  EXPECT_NE(testing::internal::GetCapturedStderr().find("command 01;"), std::string::npos);
  EXPECT_EQ(dsp1_hle_failed_command(d.get()), 0x01);
}

}  // namespace
