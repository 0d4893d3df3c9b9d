// Coverage capture: where the setting comes from, the discovery table and its
// journal, RAM routines, instruction costs, and checkpoint manifests that a JSON
// parser reads and that replace the previous one only when complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/translated/coverage_capture.h"
#include "sound/coprocessors/sa1.h"
#include "tests/runtime/translated/rtl_console_fixture.h"

using namespace test_support;
using nlohmann::json;

namespace {

// Cleared before and after each test, so that a value from the shell that runs the tests, or from
// an earlier test, cannot decide a result. A variable that a new test sets has to be listed here
// too, or it outlives that test.
const char *const kSwitches[] = {"QUILLON_TIER2_CAPTURE", "QUILLON_TIER2", "QUILLON_TIER2_JOURNAL",
                                 "QUILLON_TIER2_MANIFEST", "QUILLON_COVERAGE_DIR", "XDG_DATA_HOME"};

class CoverageTest : public RtlConsole {
 protected:
  void SetUp() override {
    for (const char *n : kSwitches) unsetenv(n);
    // The process id keeps test processes that run at the same time out of each other's folders.
    // Tests in one process share the name, so each relies on the TearDown before it having removed
    // the folder.
    dir = testing::TempDir() + "coverage_" + std::to_string(getpid());
    setenv("QUILLON_COVERAGE_DIR", dir.c_str(), 1);
    env_switch_reset();
    tier2_capture_reset_for_tests();
  }
  // Capture is reset while its folder still exists, and only then is the folder removed. The
  // error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    tier2_capture_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    for (const char *n : kSwitches) unsetenv(n);
    env_switch_reset();
    RtlConsole::TearDown();
  }
  // A null value unsets the variable. The reset follows each change, as in SetUp and TearDown;
  // tests then call tier2_capture_configure to have the setting worked out from the new
  // environment.
  static void env(const char *n, const char *v) {
    if (v) setenv(n, v, 1);
    else unsetenv(n);
    env_switch_reset();
  }
  // A file that cannot be opened gives an empty string rather than an error, so a test that
  // compares two results must first check that one is not empty.
  static std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir;
};

// Climbs from the weakest source to the strongest, leaving the weaker ones set, so each step shows
// an override and not just a value.
TEST_F(CoverageTest, SettingPrecedence) {
  env("QUILLON_COVERAGE_DIR", nullptr);
  EXPECT_FALSE(tier2_capture_enabled());
  EXPECT_STREQ(tier2_capture_setting_source(), "default");
  tier2_capture_set_selection(true);
  EXPECT_TRUE(tier2_capture_enabled());
  EXPECT_STREQ(tier2_capture_setting_source(), "mod");
  // The second argument is the config's value and the third the launch's, where -1 means that none
  // was given. The config's 0 turns off what the mod selection has just turned on.
  tier2_capture_configure(true, 0, -1);
  EXPECT_FALSE(tier2_capture_enabled());
  EXPECT_STREQ(tier2_capture_setting_source(), "config");
  EXPECT_TRUE(tier2_capture_exposed());
  env("QUILLON_TIER2", "YES");
  tier2_capture_configure(true, 0, -1);
  EXPECT_TRUE(tier2_capture_enabled());
  EXPECT_STREQ(tier2_capture_setting_source(), "environment");
  // QUILLON_TIER2 still says YES here. The unreadable value does not fall through to it: the
  // result is the config's off.
  env("QUILLON_TIER2_CAPTURE", "maybe");
  testing::internal::CaptureStderr();
  tier2_capture_configure(true, 0, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[coverage] invalid boolean 'maybe'; override ignored\n");
  EXPECT_FALSE(tier2_capture_enabled());  // as configured
  env("QUILLON_TIER2_CAPTURE", nullptr);
  env("QUILLON_TIER2", nullptr);
  env("QUILLON_TIER2_JOURNAL", "0");
  tier2_capture_configure(true, 0, -1);
  EXPECT_FALSE(tier2_capture_enabled());
  // A journal path is enough to turn capture on against the config's 0, whereas the "0" before it
  // was not.
  env("QUILLON_TIER2_JOURNAL", "x.jsonl");
  tier2_capture_configure(true, 0, -1);
  EXPECT_TRUE(tier2_capture_enabled());
  EXPECT_STREQ(tier2_capture_setting_source(), "journal environment");
  // The launch value wins over everything.
  env("QUILLON_TIER2", "1");
  // The config, QUILLON_TIER2 and the journal path all ask for capture here, so only the launch's
  // 0 can account for it being off.
  tier2_capture_configure(true, 1, 0);
  EXPECT_FALSE(tier2_capture_enabled());
  EXPECT_STREQ(tier2_capture_setting_source(), "launch");
}

// The journal takes the manifest's name with .json turned into .jsonl, or with .jsonl added when
// there is no such ending. The title passed in plays no part once a manifest is named.
TEST_F(CoverageTest, JournalPathFollowsTheManifest) {
  env("QUILLON_TIER2_MANIFEST", (dir + "_b.json").c_str());
  testing::internal::CaptureStderr();
  tier2_capture_configure(false, 1, -1);
  EXPECT_EQ(std::string(tier2_capture_journal_path("Game")), dir + "_b.jsonl");
  testing::internal::GetCapturedStderr();
  tier2_capture_reset_for_tests();
  env("QUILLON_TIER2_MANIFEST", (dir + "_c").c_str());
  testing::internal::CaptureStderr();
  tier2_capture_configure(false, 1, -1);
  EXPECT_EQ(std::string(tier2_capture_journal_path("Game")), dir + "_c.jsonl");
  testing::internal::GetCapturedStderr();
}

TEST_F(CoverageTest, JournalAndManifestParseAndHoldTheEntries) {
  load(kCartLoRom);
  testing::internal::CaptureStderr();
  tier2_capture_configure(false, 1, -1);
  // The quote would end a JSON string early if written raw; it is expected back as an underscore.
  tier2_capture_set_identity("00ff\"ee", "test-module", "digest", "lorom");
  // The space, both slashes and both dots each become one underscore, which gives Tin_dral____x.
  tier2_capture_set_title("Tin dral/../x");
  // A transfer seen about to run, then completed twice, then bailed.
  tier2_discover(0x008000, 0x009000, 3, 0, -1);
  // Completion takes back the pending hit that the discovery counted: the journal's first row
  // shows 1 pending, while the manifest, written at the end, shows 0.
  tier2_record(0x008000, 0x009000, 3, 0, kTier2Completed);
  tier2_discover(0x008000, 0x009000, 3, 0, -1);
  tier2_record(0x008000, 0x009000, 3, 0, kTier2Completed);
  tier2_record(0x008000, 0x009000, 3, 0, kTier2Bail);
  // The third argument holds the register widths, M in bit 1 and X in bit 0, so 2 reads M1X0 and 3
  // reads M1X1. The fourth, 3, is the kind reported as call_gap.
  tier2_record(0x008100, 0x7E2000, 2, 3, kTier2Observed);  // a RAM routine
  // Both calls share an address and widths, so they add up in one cost row: 2 instructions and 4 +
  // 2 = 6 cycles.
  tier2_capture_instruction(0x009000, 3, 0, 4);
  tier2_capture_instruction(0x009000, 3, 0, 2);
  const std::string journal = tier2_capture_journal_path(tier2_capture_title());
  const std::string manifest = tier2_capture_manifest_path(tier2_capture_title());
  Tier2CoverageWriteDefaultManifest(tier2_capture_title());
  tier2_capture_flush();
  const std::string err = testing::internal::GetCapturedStderr();
  // The folder is named after the sanitised title: nothing leaves the capture folder.
  EXPECT_EQ(manifest.rfind(dir + "/Tin_dral____x/", 0), 0u) << manifest;
  EXPECT_NE(err.find("[coverage] enabled (config); export: " + manifest), std::string::npos) << err;

  // Journal: one line per first-seen event (pending, completed, bail, observed).
  std::istringstream lines(slurp(journal));
  std::vector<json> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(json::parse(line));
  // Six events give four lines, because the second discovery and the second completion repeat
  // kinds already written for that transfer.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["schema"], "quillon tier2 discovery v2");
  EXPECT_EQ(rows[0]["identity"]["rom_sha256"], "00ff_ee");
  EXPECT_EQ(rows[0]["identity"]["module_id"], "test-module");
  EXPECT_EQ(rows[0]["row"]["site_pc24"], "0x008000");
  EXPECT_EQ(rows[0]["row"]["pending_hits"], 1);
  EXPECT_EQ(rows[1]["row"]["completed_hits"], 1);
  EXPECT_EQ(rows[2]["row"]["bail_hits"], 1);
  EXPECT_EQ(rows[3]["row"]["site_kind"], "call_gap");
  EXPECT_EQ(rows[3]["row"]["entry_mx"], "M1X0");

  // Manifest: the whole table, RAM routines and costs.
  const json m = json::parse(slurp(manifest));
  EXPECT_EQ(m["schema"], "quillon tier2 coverage v2");
  EXPECT_EQ(m["checkpoint_complete"], true);
  EXPECT_EQ(m["distinct_sites"], 2);
  ASSERT_EQ(m["discoveries"].size(), 2u);
  EXPECT_EQ(m["discoveries"][0]["completed_hits"], 2);
  EXPECT_EQ(m["discoveries"][0]["bail_hits"], 1);
  EXPECT_EQ(m["discoveries"][0]["pending_hits"], 0);
  EXPECT_EQ(m["discoveries"][0]["entry_mx"], "M1X1");
  ASSERT_EQ(m["ram_routines"].size(), 1u);
  EXPECT_EQ(m["ram_routines"][0]["entry_pc24"], "0x7E2000");
  EXPECT_EQ(m["ram_routines"][0]["likely_len"], 512);
  EXPECT_EQ(m["ram_routines"][0]["terminated"], false);
  // Two hex digits a byte: 512 bytes make 1024 characters.
  EXPECT_EQ(m["ram_routines"][0]["bytes"].get<std::string>().size(), 1024u);
  ASSERT_EQ(m["costs"].size(), 1u);
  EXPECT_EQ(m["costs"][0]["interpreted_instructions"], 2);
  EXPECT_EQ(m["costs"][0]["guest_cycles"], 6);
  EXPECT_EQ(m["costs"][0]["processor"], "snes_cpu");
}

// The SA-1 reports its instructions through its observer, which the capture
// sets exactly while it records: its costs appear as the SA-1's, and with
// capture off (or after a reset) it hears nothing.
TEST_F(CoverageTest, TheSa1sInstructionsAreCostedAsItsOwnWhileCaptureRuns) {
  load(kCartLoRom);
  EXPECT_EQ(g_sa1_instruction_observer, nullptr);
  testing::internal::CaptureStderr();
  tier2_capture_configure(false, 0, -1);
  EXPECT_EQ(g_sa1_instruction_observer, nullptr);
  tier2_capture_configure(false, 1, -1);
  ASSERT_NE(g_sa1_instruction_observer, nullptr);
  tier2_capture_set_identity("aa", "m", "", "");
  // The observer is called directly, so no SA-1 program has to run. The two calls make one row of
  // 5 + 3 = 8 cycles.
  g_sa1_instruction_observer(0x00C000, 3, 0, 5);
  g_sa1_instruction_observer(0x00C000, 3, 0, 3);
  const std::string manifest = tier2_capture_manifest_path(tier2_capture_title());
  Tier2CoverageWriteDefaultManifest(tier2_capture_title());
  testing::internal::GetCapturedStderr();
  const json m = json::parse(slurp(manifest));
  ASSERT_EQ(m["costs"].size(), 1u);
  EXPECT_EQ(m["costs"][0]["processor"], "sa1");
  EXPECT_EQ(m["costs"][0]["target_pc24"], "0x00C000");
  EXPECT_EQ(m["costs"][0]["interpreted_instructions"], 2);
  EXPECT_EQ(m["costs"][0]["guest_cycles"], 8);
  tier2_capture_reset_for_tests();
  EXPECT_EQ(g_sa1_instruction_observer, nullptr);
}

TEST_F(CoverageTest, RamRoutineThatChangesIsNondeterministic) {
  load(kCartLoRom);
  testing::internal::CaptureStderr();
  tier2_capture_configure(false, 1, -1);
  tier2_capture_set_identity("aa", "m", "", "");
  tier2_record(0x008000, 0x7E3000, 3, 3, kTier2Observed);
  // Offset 0x3010 of work RAM is 0x10 bytes into the routine at 0x7E3000, so its bytes differ
  // between the two hits. They still count as one routine with 2 hits.
  wram[0x3010] = 0x99;
  tier2_record(0x008000, 0x7E3000, 3, 3, kTier2Observed);
  const std::string manifest = tier2_capture_manifest_path("t");
  Tier2CoverageWriteManifest(manifest.c_str(), "t");
  testing::internal::GetCapturedStderr();
  const json m = json::parse(slurp(manifest));
  EXPECT_EQ(m["ram_routines"][0]["nondeterministic"], true);
  EXPECT_EQ(m["ram_routines"][0]["hits"], 2);
}

TEST_F(CoverageTest, FailedCheckpointKeepsThePreviousManifest) {
  load(kCartLoRom);
  testing::internal::CaptureStderr();
  tier2_capture_configure(false, 1, -1);
  tier2_capture_set_identity("aa", "m", "", "");
  tier2_record(0x008000, 0x009000, 3, 0, kTier2Completed);
  const std::string manifest = tier2_capture_manifest_path("t");
  Tier2CoverageWriteManifest(manifest.c_str(), "t");
  const std::string before = slurp(manifest);
  // Without this, a first write that failed would leave two empty strings to compare equal below.
  ASSERT_FALSE(before.empty());
  // The temporary file cannot be created (a folder stands in its place).
  ASSERT_EQ(mkdir((manifest + ".tmp").c_str(), 0755), 0);
  // A new entry makes the second manifest differ from the first, so a replaced file would show.
  tier2_record(0x008000, 0x009100, 3, 0, kTier2Completed);
  Tier2CoverageWriteManifest(manifest.c_str(), "t");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[coverage] cannot write checkpoint: " + manifest + ".tmp"), std::string::npos) << err;
  EXPECT_EQ(slurp(manifest), before);
  rmdir((manifest + ".tmp").c_str());
}

TEST_F(CoverageTest, OffWritesNothingAndTableLimits) {
  // With capture off there is nothing to write, and that counts as success; a discovery gets
  // 0xFFFFFFFF, the value for no entry.
  EXPECT_TRUE(tier2_capture_write_cost_checkpoint("t"));
  EXPECT_EQ(tier2_discover(1, 2, 3, 0, -1), 0xFFFFFFFFu);
  testing::internal::CaptureStderr();
  tier2_capture_configure(false, 1, -1);
  // Each pass uses a new site and target, so none merges with an earlier entry and the table fills
  // to its 65536.
  for (uint32_t i = 0; i < 65536; ++i) ASSERT_NE(tier2_discover(i, 0x100000 + i, 0, 0, 0), 0xFFFFFFFFu);
  // This site lies outside the 0 to 0xFFFF used above, so it needs an entry of its own and is
  // refused. The total below stays at 65536.
  EXPECT_EQ(tier2_discover(0x0F0000, 1, 0, 0, 0), 0xFFFFFFFFu);
  testing::internal::GetCapturedStderr();
  uint64_t completed = 0;
  EXPECT_EQ(tier2_discovery_totals(&completed, nullptr), 65536u);
}

}  // namespace
