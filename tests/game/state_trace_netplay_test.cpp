// The work-RAM digest line of TND_STATE_TRACE and the game's netplay callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/glue/netplay_callbacks.h"
#include "game/glue/state_trace.h"
#include "mods/mod_runtime.h"
#include "runtime/translated/translated_program.h"

namespace {

// Checks the periodic work-RAM trace line, then the callbacks that set up a netplay match or
// refuse it. Trace sets or clears the variable, runs the frames into a temporary file and returns
// the lines read back, which the test compares with a hash computed separately by Fnv. The
// callback tests work on process-wide state: environment variables, the mod selection and the
// prequel ROM provider. The fixture resets only the mod selection, and SelectDravKings has to run
// before a callback is asked about the feature.
std::vector<std::string> Trace(const char *value, int frames) {
  if (value)
    setenv("TND_STATE_TRACE", value, 1);
  else
    unsetenv("TND_STATE_TRACE");
  // Trace runs several times in one process with different values, so the tracer is reset once the
  // variable is in place and before the first frame.
  tnd_state_trace_reset_for_tests();
  FILE *f = std::tmpfile();
  for (int i = 0; i < frames; i++) {
    // The write comes before the trace call, so the call for frame n sees n - 1 here: frame 120
    // hashes 119.
    g_ram[5] = uint8_t(i);  // work RAM changes every frame
    tnd_state_trace_frame(f);
  }
  // The stream stands at its end after the writes; without this the read loop would find no lines.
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
    // Unsigned 32-bit overflow wraps, as the hash requires; the xor has to come before the
    // multiply.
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

// The callbacks read the mod selection: each test starts with none.
class NetplayCallbacks : public testing::Test {
 protected:
  void SetUp() override { Quillon::mod_runtime_reset_for_tests(); }
  void TearDown() override { Quillon::mod_runtime_reset_for_tests(); }
};

TEST_F(NetplayCallbacks, DelaySyncDefaultsNeverOverrideTheEnvironment) {
  unsetenv("SNES_NET_HOST_AUTHORITY");
  // One variable is unset and the other preset, so a single call shows both filling in and leaving
  // alone; the second call, with the mode cleared, shows its default.
  setenv("SNES_NET_MODE", "rollback", 1);
  TndForceDelaySync();
  EXPECT_STREQ(std::getenv("SNES_NET_HOST_AUTHORITY"), "1");
  EXPECT_STREQ(std::getenv("SNES_NET_MODE"), "rollback");
  unsetenv("SNES_NET_MODE");
  TndForceDelaySync();
  EXPECT_STREQ(std::getenv("SNES_NET_MODE"), "delay");
}

TEST_F(NetplayCallbacks, PrepareSelectsTheInterpreterOnlyAndAcceptsWithoutDravKings) {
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

// The drav-kings characters need the prequel ROM on every peer: with the
// feature on and no ROM the match is refused with the message; with a ROM,
// or with the feature off, it goes ahead.
#include "mods/mod_runtime_c.h"
#include "tests/mods/mod_fixture.h"

namespace {

// Gives the plugin id named in the manifest something to register; the tests need only the
// feature's on or off state.
void NoActivation() {}

void SelectDravKings(const mods_test::TempDir &dir, bool on) {
  const std::string enabled = on ? "true" : "false";
  mods_test::install(dir.path(), "tindral.drav-kings", "1",
                     "format_version = 1\nid = \"tindral.drav-kings\"\nversion = \"1\"\nname = \"Drav Kings\"\n"
                     "[[target]]\ngame_id = \"" + mods_test::kGameId + "\"\nrom_sha256 = \"" + mods_test::kRomSha +
                         "\"\n[[feature]]\nid = \"drav_kings\"\nname = \"Drav Kings\"\ndefault_enabled = " + enabled +
                         "\n[[plugin]]\nid = \"tindral.drav-kings.characters\"\nfeature = \"drav_kings\"\n");
  snes_mod_register_activation_plugin("tindral.drav-kings.characters", NoActivation);
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path().c_str(), mods_test::kGameId.c_str(), mods_test::kRomSha.c_str()),
            1);
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
}

TEST_F(NetplayCallbacks, DravKingsWithoutThePrequelRomRefusesTheMatch) {
  mods_test::TempDir dir;
  SelectDravKings(dir, true);
  // A failed ASSERT inside SelectDravKings returns from that helper alone, so the test confirms
  // the selection itself before relying on it.
  ASSERT_EQ(snes_mod_runtime_feature_enabled_c("tindral.drav-kings", "drav_kings"), 1);
  const char *kMessage =
      "Drav Kings needs your own Vostrel ROM: select it on the Mods page (every player supplies their own copy).";
  char message[512] = "";
  testing::internal::CaptureStderr();
  EXPECT_EQ(TndPrepareNetplay(0, message, sizeof message), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(message, kMessage);
  // Cleared so that the next comparison cannot pass on text left by the prepare call.
  message[0] = 0;
  EXPECT_EQ(TndNetplayReady(message, sizeof message), 0);
  EXPECT_STREQ(message, kMessage);
  char small[10];
  EXPECT_EQ(TndNetplayReady(small, sizeof small), 0);
  // Ten bytes hold nine characters and the terminating zero.
  EXPECT_STREQ(small, "Drav King");  // cut to the buffer

  tnd::set_prequel_rom([] { return "/roms/vostrel.sfc"; });
  message[0] = 0;
  EXPECT_EQ(TndNetplayReady(message, sizeof message), 1);
  EXPECT_STREQ(message, "");
  // The fixture does not reset the provider, so it is removed here to keep later tests from seeing
  // a ROM.
  tnd::set_prequel_rom(nullptr);
}

TEST_F(NetplayCallbacks, DravKingsOffLetsTheMatchGoAhead) {
  mods_test::TempDir dir;
  SelectDravKings(dir, false);
  ASSERT_EQ(snes_mod_runtime_feature_enabled_c("tindral.drav-kings", "drav_kings"), 0);
  char message[512] = "";
  EXPECT_EQ(TndNetplayReady(message, sizeof message), 1);
}

}  // namespace
