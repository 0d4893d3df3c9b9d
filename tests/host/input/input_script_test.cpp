// Input scripts: the wait/press timing, button masks, bad lines, pokes at the
// end of work RAM, force pokes, until with its time-out, turbo lines.
#include <cstring>
#include <vector>

#include "tests/host/input/input_fixture.h"

namespace {

uint8_t s_ram[kWorkRamSize];

class InputScript : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    std::memset(s_ram, 0, sizeof s_ram);
    HostInputRuntime rt{};
    rt.work_ram = [] { return s_ram; };
    quillon_host_set_input_runtime(&rt);
    g_loop.frame_counter = 0;
  }
  void Load(const std::string &text) {
    WriteText(folder_.path() + "/s.txt", text);
    ASSERT_TRUE(LoadScript((folder_.path() + "/s.txt").c_str()));
  }
  // The masks of the next n ticks, one frame each.
  std::vector<uint32_t> Run(int n) {
    std::vector<uint32_t> masks;
    for (int i = 0; i < n; i++) {
      g_loop.frame_counter++;
      masks.push_back(TickScript());
    }
    return masks;
  }
};

TEST_F(InputScript, WaitThenPressHoldsTheButtonsForTheirFrames) {
  Load("# a comment line\nwait 10\npress a 3   # held three frames\npress p2:start\npress a+b\npress a++b\n");
  auto m = Run(17);
  for (int f = 1; f <= 10; f++) EXPECT_EQ(m[f - 1], 0u) << f;
  EXPECT_EQ(m[10], 0x100u);  // frames 11 to 13
  EXPECT_EQ(m[11], 0x100u);
  EXPECT_EQ(m[12], 0x100u);
  EXPECT_EQ(m[13], 0u);       // frame 14 passes the entry over
  EXPECT_EQ(m[14], 0x8u << 12);
  EXPECT_EQ(m[15], 0u);
  EXPECT_EQ(m[16], 0x101u);
  EXPECT_EQ(g_script_controllers, 3u);
}

TEST_F(InputScript, ButtonMasks) {
  struct {
    const char *text;
    uint32_t mask;
  } cases[] = {{"a", 0x100},        {"p1:select", 0x4}, {"P2:R", 0x800u << 12}, {"up,down|left+right", 0xf0},
               {"a++b", 0},         {"a+", 0},          {"x+p2:y", 0x200 | 0x2u << 12},
               {"turbo", 0},        {"a+zz", 0x100}};
  testing::internal::CaptureStderr();
  for (auto c : cases) EXPECT_EQ(ParseButtonMask(c.text), c.mask) << c.text;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("script: unknown button 'zz'"), std::string::npos) << err;
}

TEST_F(InputScript, BadLinesAreSkippedWithTheirMessage) {
  testing::internal::CaptureStderr();
  Load("until 7E0100 == 1\nuntil 0100 >= 1\nuntil 0100\nuntil16 1FFFF == 0\njump 3\npoke 1FFFF 0102\npoke 10 123\n"
       "poke 10 zz\nuntil 1FFFF == 0 5\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("script: bad until line: until 7E0100 == 1"), std::string::npos) << err;
  EXPECT_NE(err.find("script: bad until line: until 0100 >= 1"), std::string::npos) << err;
  EXPECT_NE(err.find("script: bad until line: until 0100\n"), std::string::npos) << err;
  EXPECT_NE(err.find("script: bad until16 line: until16 1FFFF == 0"), std::string::npos) << err;
  EXPECT_NE(err.find("script: unknown command 'jump'"), std::string::npos) << err;
  EXPECT_NE(err.find("script: loaded 1 entries"), std::string::npos) << err;  // only the last until stands
  int n = 0;
  uint8_t *bytes = ParseHexBytes(0x1FFFF, "01", &n);
  ASSERT_NE(bytes, nullptr);  // one byte still fits
  EXPECT_EQ(n, 1);
  std::free(bytes);
  EXPECT_EQ(ParseHexBytes(0x1FFFF, "0102", &n), nullptr);
}

TEST_F(InputScript, AddressesAndCountsOutsideTheirRangesCannotWrap) {
  // Addresses past 32 bits or whose end wraps are bad lines, not reads far
  // outside work RAM.
  testing::internal::CaptureStderr();
  Load("until16 FFFFFFFF == 0\nuntil 100000000 == 0\nuntil -1 == 0\npoke FFFFFFFF 01\nuntil16 1FFFE == 0 2\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("script: bad until16 line: until16 FFFFFFFF == 0"), std::string::npos) << err;
  EXPECT_NE(err.find("script: bad until line: until 100000000 == 0"), std::string::npos) << err;
  EXPECT_NE(err.find("script: bad until line: until -1 == 0"), std::string::npos) << err;
  EXPECT_NE(err.find("script: loaded 1 entries"), std::string::npos) << err;  // only the last line stands
  testing::internal::CaptureStderr();
  Run(1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("until 1FFFE ok"), std::string::npos);

  // Two waits of two thousand million frames saturate instead of wrapping
  // into a negative count that would press at once.
  ScriptResetForTests();
  Load("wait 2000000000\nwait 2000000000\npress a\n");
  auto m = Run(50);
  for (uint32_t mask : m) EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(ScriptActive());
  ScriptResetForTests();
  Load("press a 99999999999999999999\n");  // a count past 64 bits still holds for long
  m = Run(5);
  for (uint32_t mask : m) EXPECT_EQ(mask, 0x100u);
}

TEST_F(InputScript, PokesWriteWorkRamAndForcePokesKeepWriting) {
  // Each frame-counted entry acts on its frames and is passed over on the next tick.
  Load("poke 0100 AB12\npokefor 0200 77 2\nforcepoke 1FFFE 5A5A\n");
  Run(1);
  EXPECT_EQ(s_ram[0x100], 0xAB);
  EXPECT_EQ(s_ram[0x101], 0x12);
  Run(2);
  EXPECT_EQ(s_ram[0x200], 0x77);
  s_ram[0x200] = 0;
  Run(1);
  EXPECT_EQ(s_ram[0x200], 0x77);  // the second frame of pokefor
  s_ram[0x200] = 0;
  Run(3);
  EXPECT_EQ(s_ram[0x200], 0);
  EXPECT_EQ(s_ram[0x1FFFE], 0x5A);
  for (int i = 0; i < 3; i++) {
    s_ram[0x1FFFF] = 0;
    ApplyScriptForcePokes();
    EXPECT_EQ(s_ram[0x1FFFF], 0x5A);
  }
  EXPECT_FALSE(ScriptActive());
}

TEST_F(InputScript, UntilWaitsForTheValueOrTimesOut) {
  Load("until 0100 != 0 10\nquit\n");
  testing::internal::CaptureStderr();
  auto m = Run(9);
  EXPECT_FALSE(g_script_quit);
  Run(1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(g_script_quit);
  EXPECT_TRUE(g_script_failed);
  EXPECT_NE(err.find("script f=10 until 00100 timed out after 10 frames"), std::string::npos) << err;

  ScriptResetForTests();
  Load("until16 0100 == 1234\nquit\n");
  Run(3);
  s_ram[0x100] = 0x34;
  s_ram[0x101] = 0x12;
  testing::internal::CaptureStderr();
  Run(1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("until 00100 ok after 3 frames"), std::string::npos) << err;
  EXPECT_NE(err.find("quit"), std::string::npos) << err;  // the next entry ran in the same tick
  EXPECT_TRUE(g_script_quit);
  EXPECT_FALSE(g_script_failed);
}

TEST_F(InputScript, TurboLines) {
  Load("turbo on\nwait 2\nturbo off\n");
  Run(1);
  EXPECT_TRUE(g_turbo);
  Run(3);
  EXPECT_FALSE(g_turbo);
  ScriptResetForTests();
  testing::internal::CaptureStderr();
  Load("turbo maybe\npress a\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("script: expected 'turbo on' or 'turbo off': turbo maybe"), std::string::npos) << err;
  EXPECT_TRUE(g_script_quit);
  EXPECT_TRUE(g_script_failed);
}

TEST_F(InputScript, AMissingFileSaysSo) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadScript("/nonexistent/script.txt"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("script: cannot open '/nonexistent/script.txt'"),
            std::string::npos);
}

}  // namespace
