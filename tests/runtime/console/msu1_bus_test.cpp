// $2000-$2007 reach the MSU-1 through the console's map and through the
// accessors of translated code once it is enabled; open bus before that.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/base/env_switch.h"
#include "runtime/translated/translated_program.h"
#include "sound/msu1.h"
#include "tests/support/console_fixture.h"

namespace {

TEST(Msu1Bus, RegistersAnswerOnTheMapAndTheAccessorsOnlyWhenEnabled) {
  ConsoleFixture f;
  unsetenv("QUILLON_MSU1");
  env_switch_reset();
  msu1_init();
  g_cpu.open_bus = 0x5A;
  EXPECT_EQ(ReadReg(0x2002), 0x5A);  // open bus without an MSU-1
  WriteReg(0x2006, 0);                // ignored

  const auto dir = std::filesystem::path(::testing::TempDir()) / ("msu1_bus_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "pack.msu", std::ios::binary) << "\x11\x22\x33";
  setenv("QUILLON_MSU1", (dir / "pack").c_str(), 1);
  env_switch_reset();
  testing::internal::CaptureStdout();
  msu1_init();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(msu1_enabled());

  EXPECT_EQ(f.peek(0x002002), 'S');
  EXPECT_EQ(f.peek(0x802007), '1');  // every system bank mirrors the registers
  EXPECT_EQ(ReadReg(0x2003), '-');
  EXPECT_EQ(g_cpu.open_bus, '-');
  EXPECT_EQ(ReadReg(0x2001), 0x11);
  EXPECT_EQ(f.peek(0x002001), 0x22);
  // Seek to byte 2 through the map, read through the accessors, and back.
  f.poke(0x002000, 2);
  f.poke(0x002001, 0);
  WriteReg(0x2002, 0);
  WriteReg(0x2003, 0);
  EXPECT_EQ(ReadReg(0x2001), 0x33);
  EXPECT_EQ(ReadReg(0x2001), 0);  // past the end

  msu1_shutdown();
  unsetenv("QUILLON_MSU1");
  env_switch_reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
