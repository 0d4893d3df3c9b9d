// The work-RAM digest line of TND_STATE_TRACE and the game's netplay callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/glue/netplay_callbacks.h"
#include "game/glue/state_trace.h"
#include "runtime/translated/translated_program.h"

namespace {

std::vector<std::string> Trace(const char *value, int frames) {
  if (value)
    setenv("TND_STATE_TRACE", value, 1);
  else
    unsetenv("TND_STATE_TRACE");
  tnd_state_trace_reset_for_tests();
  FILE *f = std::tmpfile();
  for (int i = 0; i < frames; i++) {
    g_ram[5] = uint8_t(i);  // work RAM changes every frame
    tnd_state_trace_frame(f);
  }
  std::rewind(f);
  std::vector<std::string> lines;
  char line[256];
  while (std::fgets(line, sizeof line, f)) lines.push_back(line);
  std::fclose(f);
  unsetenv("TND_STATE_TRACE");
  return lines;
}

// FNV-1a-32 written out on its own: offset basis 2166136261, prime 16777619.
uint32_t Fnv(const uint8_t *p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

TEST(StateTrace, PrintsEveryPeriodFromThePeriodsFrame) {
  std::memset(g_ram, 0, sizeof g_ram);
  g_ram[0x1031] = 0x0D;
  std::vector<std::string> lines = Trace("60", 130);
  ASSERT_EQ(lines.size(), 2u);
  // At frame 120 work RAM held 119 at offset 5.
  g_ram[5] = 119;
  char want[80];
  std::snprintf(want, sizeof want, "tnd state frame=120 wram=%08x mode=0d\n", Fnv(g_ram, sizeof g_ram));
  EXPECT_EQ(lines[1], want);
  EXPECT_EQ(lines[0].rfind("tnd state frame=60 wram=", 0), 0u);
  EXPECT_NE(lines[0], lines[1]);
  for (const char *off : {"0", "", "abc", "60x", "-5"}) EXPECT_TRUE(Trace(off, 130).empty()) << off;
  EXPECT_TRUE(Trace(nullptr, 130).empty());
  EXPECT_EQ(Trace("1", 3).size(), 3u);
}

TEST(NetplayCallbacks, DelaySyncDefaultsNeverOverrideTheEnvironment) {
  unsetenv("SNES_NET_HOST_AUTHORITY");
  setenv("SNES_NET_MODE", "rollback", 1);
  TndForceDelaySync();
  EXPECT_STREQ(std::getenv("SNES_NET_HOST_AUTHORITY"), "1");
  EXPECT_STREQ(std::getenv("SNES_NET_MODE"), "rollback");
  unsetenv("SNES_NET_MODE");
  TndForceDelaySync();
  EXPECT_STREQ(std::getenv("SNES_NET_MODE"), "delay");
}

TEST(NetplayCallbacks, PrepareSelectsTheInterpreterOnlyAndAcceptsWithoutDravKings) {
  char message[512] = "";
  testing::internal::CaptureStderr();
  EXPECT_EQ(TndPrepareNetplay(1, message, sizeof message), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "netplay: AOT dispatch off (interpreter only, same path as Android)\n");
  EXPECT_STREQ(message, "");
  EXPECT_EQ(TndNetplayReady(message, sizeof message), 1);
  CpuState cpu{};
  EXPECT_FALSE(cpu_dispatch_has_entry(&cpu, 0xC08000));
}

}  // namespace
