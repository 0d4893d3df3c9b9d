// The console's rollback host without a console: the ring depth setting, the
// decode and sanitise rules, the pad word for one and two seats, the sync
// bytes of the host seat, start refusals, the probe setting, and the
// diagnostics' backlog levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/netplay_diag.h"
#include "netplay/rollback_host.h"
#include "runtime/base/env_switch.h"
#include "tests/netplay/netplay_env.h"

namespace {

// Each case calls the rollback host directly or through its table of callbacks, with a null
// context, so neither a console nor a peer session is needed. The host, the probe and the
// environment switches keep state outside the test object, so the fixture clears all three on both
// sides of a case. In the publishing case, rows go in through publish and come out in two places:
// the pad word and the callbacks of the binding, which record into g_seen. The backlog test at the
// end uses no fixture.
class RollbackHost : public NetplayEnvTest {
 protected:
  void SetUp() override {
    NetplayEnvTest::SetUp();
    snes_netplay_rb_reset_for_tests();
    snes_rb_probe_reset_for_tests();
    unsetenv("QUILLON_RB_PROBE");
    // Done after the variable is removed, and the probe cases below keep the same order, so that a
    // value read earlier cannot stand in for the new one.
    env_switch_reset();
  }
  void TearDown() override {
    snes_netplay_rb_reset_for_tests();
    snes_rb_probe_reset_for_tests();
    unsetenv("QUILLON_RB_PROBE");
    env_switch_reset();
    NetplayEnvTest::TearDown();
  }
};

// The tick stays 0, because the host is told the tick as a separate argument. The list must fit
// the sample's byte array.
RNetInputSample Sample(std::vector<uint8_t> bytes) {
  RNetInputSample s{};
  s.length = uint16_t(bytes.size());
  for (size_t i = 0; i < bytes.size(); i++) s.bytes[i] = bytes[i];
  s.valid = 1;
  return s;
}

TEST_F(RollbackHost, TheRingDepthSettingTakesWholeNumbersFrom16To240) {
  const struct {
    const char *snes, *rnet;
    // A value out of range is not clamped: 15 and 241 both give the default of 40. The first
    // variable wins whenever it is set, even when empty, so "" beside "100" gives 40 and not 100;
    // the second counts only when the first is absent.
    uint32_t depth;
  } cases[] = {{nullptr, nullptr, 40}, {"15", nullptr, 40}, {"241", nullptr, 40}, {"40a", nullptr, 40},
               {"", "100", 40},        {"240", nullptr, 240}, {"16", nullptr, 16}, {nullptr, "64", 64},
               {"-20", nullptr, 40},   {"99999999999", nullptr, 40}, {"32", "64", 32}};
  for (const auto &c : cases) {
    c.snes ? setenv("SNES_RB_SNAP_DEPTH", c.snes, 1) : unsetenv("SNES_RB_SNAP_DEPTH");
    c.rnet ? setenv("RNET_RB_SNAP_DEPTH", c.rnet, 1) : unsetenv("RNET_RB_SNAP_DEPTH");
    EXPECT_EQ(snes_netplay_rb_snap_depth_setting(), c.depth) << (c.snes ? c.snes : "-") << " " << (c.rnet ? c.rnet : "-");
  }
}

TEST_F(RollbackHost, SamplesDecodeToTwelveBitsAndRowsAreSanitised) {
  const RNetRbHost h = snes_netplay_rb_host_table();
  RNetRbInputRow row{};
  // The first byte is the low one: 0xAB + ((0xFC & 0x0F) << 8) = 0xCAB.
  RNetInputSample s = Sample({0xAB, 0xFC});
  h.decode_sample(nullptr, 1, &s, &row);
  EXPECT_EQ(row.buttons, 0xCAB);  // only the low four bits of the second byte
  EXPECT_EQ(row.stick_x, 0);
  EXPECT_EQ(row.aux[0], 0);
  const struct {
    uint16_t in, out;
  } rows[] = {{0xFFFF, 0}, {0x1FFF, 0xFFF}, {0x0123, 0x123}, {0xF000, 0}};
  for (const auto &c : rows) {
    RNetRbInputRow r{};
    // The stick and aux fields start non-zero, so the zeros expected below must come from sanitize
    // itself.
    r.buttons = c.in;
    r.stick_x = 5;
    r.aux[0] = 9;
    h.sanitize(nullptr, 0, &r);
    EXPECT_EQ(r.buttons, c.out) << std::hex << c.in;
    EXPECT_EQ(r.stick_x, 0);
    EXPECT_EQ(r.aux[0], 0);
  }
  RNetRbInputRow n{};
  n.buttons = 0x55;
  h.neutral_row(nullptr, 0, &n);
  EXPECT_EQ(n.buttons, 0);
}

// Global because the binding takes plain function pointers, and a lambda that converts to one
// cannot capture a local. The test that uses it must empty it first.
struct Seen {
  std::vector<std::vector<uint16_t>> inputs;
  std::vector<std::pair<uint8_t, uint8_t>> sync;
} g_seen;

TEST_F(RollbackHost, PublishedWordsMakeThePadWordAndTheHostSeatsSyncBytesRepeat) {
  g_seen = Seen{};
  void *session = nullptr;
  int32_t seat = 0, seats = 2, delay = 2, prediction = 0;
  // The binding holds addresses, not values, so the change of seats further down reaches the host
  // without a second bind.
  SnesRbBinding b{&session, &seat, &seats, &delay, &prediction, 0,
                  [](uint32_t, const uint16_t *w, uint32_t n) { g_seen.inputs.emplace_back(w, w + n); },
                  [](const uint8_t *bytes) { g_seen.sync.emplace_back(bytes[0], bytes[1]); }};
  snes_netplay_rb_bind(&b);
  const RNetRbHost h = snes_netplay_rb_host_table();
  RNetRbInputRow rows[2]{};
  rows[0].buttons = 0x1ABC;  // cut to 12 bits
  rows[1].buttons = 0x0123;
  h.publish(nullptr, 5, rows, 2, 0);
  // Seat 0 fills bits 0 to 11 and seat 1 bits 12 to 23, under two fixed top bits: 0xC0000000 +
  // 0xABC + 0x123000 = 0xC0123ABC.
  EXPECT_EQ(snes_netplay_rb_pad_word(), 0xC0000000u + 0xABCu + (0x123u << 12));
  ASSERT_EQ(g_seen.inputs.size(), 1u);
  EXPECT_EQ(g_seen.inputs[0], (std::vector<uint16_t>{0xABC, 0x123}));
  EXPECT_TRUE(g_seen.sync.empty());  // none pending yet
  // Sync bytes come only from seat 0 samples of four bytes or more.
  RNetInputSample shortone = Sample({1, 2, 3}), other = Sample({1, 2, 7, 8}), host = Sample({1, 2, 0x11, 0x22});
  // One sample is from the right seat but a byte short, the other is long enough but from seat 1.
  // Neither may leave anything for the publish that follows.
  h.admit_sample(nullptr, 0, 6, &shortone);
  h.admit_sample(nullptr, 1, 6, &other);
  h.publish(nullptr, 6, rows, 2, 0);
  EXPECT_TRUE(g_seen.sync.empty());
  h.admit_sample(nullptr, 0, 7, &host);
  h.publish(nullptr, 7, rows, 2, 0);
  // Nothing was admitted since tick 7, yet the callback runs again with the same pair, bytes 2 and
  // 3 of the host seat's sample.
  h.publish(nullptr, 8, rows, 2, 1);
  ASSERT_EQ(g_seen.sync.size(), 2u);
  EXPECT_EQ(g_seen.sync[1], std::make_pair(uint8_t(0x11), uint8_t(0x22)));
  // One seat: only the first seat's buttons reach the pad word.
  seats = 1;
  // No publish comes between, so the word is put together at the call from the last rows and the
  // current seat count.
  EXPECT_EQ(snes_netplay_rb_pad_word(), 0xC0000000u + 0xABCu);
}

TEST_F(RollbackHost, AStartWithoutABindingIsRefusedAndTheRingCallsAnswerZero) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_netplay_rb_start(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: RB start with no session binding — call snes_netplay_rb_bind() before "
                     "snes_netplay_rb_start()."),
            std::string::npos)
      << err;
  const RNetRbHost h = snes_netplay_rb_host_table();
  // A non-zero start value shows that a failed snap_oldest leaves the caller's variable alone.
  uint32_t oldest = 7;
  EXPECT_EQ(h.snap_save(nullptr, 1), 0);
  EXPECT_EQ(h.snap_load(nullptr, 1), 0);
  EXPECT_EQ(h.snap_has(nullptr, 1), 0);
  EXPECT_EQ(h.snap_oldest(nullptr, &oldest), 0);
  EXPECT_EQ(oldest, 7u);
  // The wrappers answer neutrally.
  EXPECT_EQ(snes_netplay_rb_poll_admit(), 0);
  EXPECT_EQ(snes_netplay_rb_sim_tick(), 0u);
  EXPECT_EQ(snes_netplay_rb_quiesced(), 0);
  snes_netplay_rb_set_default(1);
  EXPECT_EQ(snes_netplay_rb_enabled(), 1);
}

TEST_F(RollbackHost, TheProbeSettingIsAPeriodWithAnOptionalDepth) {
  const struct {
    const char *v;
    int armed;
    // The depth is held between 1 and 16, so 40 becomes 16 and 0 becomes 1; without a depth, 3 is
    // used. A period that is empty, zero or negative leaves the probe off and prints nothing.
    const char *line;
  } cases[] = {{"0", 0, nullptr},
               {"-5", 0, nullptr},
               {"", 0, nullptr},
               {"30:40", 1, "rb_probe: armed — every 30 frames, replay depth 16 (QUILLON_RB_PROBE)"},
               {"7", 1, "rb_probe: armed — every 7 frames, replay depth 3 (QUILLON_RB_PROBE)"},
               {"10:0", 1, "rb_probe: armed — every 10 frames, replay depth 1 (QUILLON_RB_PROBE)"}};
  for (const auto &c : cases) {
    snes_rb_probe_reset_for_tests();
    setenv("QUILLON_RB_PROBE", c.v, 1);
    env_switch_reset();
    // Capture must begin before the setting is asked for, since that call prints the line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_rb_probe_armed_setting(), c.armed) << c.v;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.line) EXPECT_NE(err.find(c.line), std::string::npos) << err;
    else EXPECT_EQ(err, "");
  }
}

TEST(NetplayDiag, BacklogLevels) {
  const struct {
    // The pairs stand on both sides of each step: level 1 starts at 16 frames, level 2 at 48 and
    // level 3 at 96.
    int frames, level;
  } cases[] = {{0, 0}, {15, 0}, {16, 1}, {47, 1}, {48, 2}, {95, 2}, {96, 3}, {500, 3}};
  for (const auto &c : cases) EXPECT_EQ(np_diag_backlog_level(c.frames), c.level) << c.frames;
  // Without an ICE match every path is the LAN's.
  EXPECT_STREQ(np_diag_ice_nat("relay"), "lan");
}

}  // namespace
