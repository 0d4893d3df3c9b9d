/*
 * Follows the runtime through its life: initialisation checks the target identity, scans the
 * packages folder and reads state.toml; a commit validates the selections, checks the ROM if a
 * path is given, sets QUILLON_MSU1 and saves the state. Between the two, tests change
 * rt.selections directly, as a player's choices would. The runtime behind state() and the
 * environment variable belong to the whole process, so what one test leaves in them is visible to
 * a later one in the same process.
 */
#include "mods/mod_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mod_fixture.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_state_file.h"
#include "runtime/base/hashes.h"
#include "tests/support/rom_builder.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// Hashes the bytes exactly as passed, copier header included, which gives an expected value that
// does not depend on the header handling in sha256_file. The 32 bytes become 64 digits, so the
// buffer has one more for the terminator.
std::string HexSha(const std::vector<uint8_t> &bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char hex[65];
  hash_to_hex(d, 32, hex);
  return hex;
}

// The string is built from iterators, so zero bytes inside a ROM image are kept and do not end it
// early.
void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A package whose feature "music" (on by default) carries an MSU-1 pack folder.
std::string MusicManifest(const std::string &id) {
  // The base manifest's feature "main" stays off by default; the appended text opens a second
  // feature, and the resource is tied to that one by name.
  return manifest(id, "1.0", "", kRomSha) +
         "\n[[feature]]\nid = \"music\"\nname = \"Music\"\ndefault_enabled = true\n"
         "\n[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
         "identity = \"snes.msu1.pack\"\n";
}

}  // namespace

// The first digest has the right length and fails only for its upper case; the second call fails
// for an empty game id. Both messages reach the caller's string alone. The check on the
// initialized flag needs a runtime that no earlier test in the process has left initialised.
TEST(ModRuntime, InitialiseRefusesAMalformedIdentityWithoutLastError) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(mod_runtime_initialize(dir.path(), kGameId, std::string(64, 'A'), &error));
  EXPECT_EQ(error, "invalid SNES mod target identity");
  EXPECT_EQ(state().last_error, "");
  EXPECT_FALSE(mod_runtime_initialize(dir.path(), "", kRomSha, &error));
  EXPECT_EQ(error, "invalid SNES mod target identity");
  EXPECT_FALSE(state().initialized);
  // Before initialisation a commit does nothing and succeeds.
  EXPECT_TRUE(mod_runtime_commit("/nonexistent.sfc", &error));
  // The C entry has no error argument, and the last error stays empty too, so 0 is all a C caller
  // learns about a malformed identity.
  EXPECT_EQ(snes_mod_runtime_initialize_c(dir.path().c_str(), kGameId.c_str(), "short"), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
}

TEST(ModRuntime, ScanTakesGoodPackagesSkipsBrokenOnesAndAddsTheBuiltIn) {
  TempDir dir;
  const fs::path mods = dir.path() / "mods" / "preloaded";  // the packages folder is created
  install(mods, "good.pack", "1.0", manifest("good.pack", "1.0"));
  install(mods, "good.pack", "2.0", manifest("good.pack", "2.0"));
  // The folder says 9.9 and the manifest 1.0; a package is taken only when both agree.
  const fs::path mismatch = install(mods, "moved.pack", "9.9", manifest("moved.pack", "1.0"));
  const fs::path broken = install(mods, "broken.pack", "1.0", "format_version = 1\nnot a line\n");
  // The built-in package's id is reserved, so even a well-formed manifest on disk cannot take its
  // place.
  const fs::path engine = install(mods, kBuiltinPackageId, "1.0", manifest(kBuiltinPackageId, "1.0"));
  fs::create_directories(mods / "packages" / "empty.pack" / "1.0");  // no manifest: skipped silently
  write_file(mods / "packages" / "stray.txt", "not a folder");

  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(mods, kGameId, kRomSha, &error)) << error;
  Runtime &rt = state();
  EXPECT_TRUE(rt.initialized);
  // No state.toml: nothing is chosen; validation filled in the versions in use.
  EXPECT_EQ(rt.selections["good.pack"].version, "2.0");
  // A feature that merely follows its manifest default is kept apart from one the player set, so
  // the default is not mistaken for a choice.
  EXPECT_FALSE(rt.selections["good.pack"].features["main"].enabled_chosen);
  // The outer map is keyed by package id: the two versions of good.pack count once, and the
  // built-in is the second entry.
  ASSERT_EQ(rt.packages.size(), 2u);
  ASSERT_EQ(rt.packages.count("good.pack"), 1u);
  EXPECT_EQ(rt.packages["good.pack"].size(), 2u);
  EXPECT_EQ(rt.packages["good.pack"]["2.0"].root, mods / "packages" / "good.pack" / "2.0");

  const Package &builtin = rt.packages[kBuiltinPackageId][kBuiltinPackageVersion];
  EXPECT_TRUE(builtin.builtin);
  EXPECT_TRUE(builtin.root.empty());
  // The built-in's single target equals the identity passed to initialisation, so it fits whatever
  // ROM the runtime was started for.
  ASSERT_EQ(builtin.targets.size(), 1u);
  EXPECT_EQ(builtin.targets[0].game_id, kGameId);
  EXPECT_EQ(builtin.targets[0].rom_sha256, kRomSha);
  ASSERT_EQ(builtin.features.size(), 1u);
  EXPECT_EQ(builtin.features[0].id, "capture");
  EXPECT_EQ(builtin.features[0].group, "Developer");

  // Three manifests were read and refused. The folder without a manifest and the stray file are
  // not reported.
  ASSERT_EQ(rt.skipped.size(), 3u);
  // Messages are looked up by manifest path, so the checks do not depend on the order in which the
  // scan met the folders.
  std::map<fs::path, std::string> why;
  for (const SkippedPackage &s : rt.skipped) why[s.manifest] = s.message;
  EXPECT_EQ(why[mismatch], "package directory does not match manifest: " + mismatch.string());
  EXPECT_EQ(why[broken], "invalid manifest line 2");
  EXPECT_EQ(why[engine], "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
}

TEST(ModRuntime, ScanFailsWhenThePackagesFolderCannotBeMade) {
  TempDir dir;
  // A regular file already has the name of the parent folder, so the packages folder below it
  // cannot be created.
  write_file(dir.path() / "mods", "a file where the folder should be");
  std::string error;
  EXPECT_FALSE(mod_runtime_initialize(dir.path() / "mods", kGameId, kRomSha, &error));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the message is left open.
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
  // Unlike a malformed identity, a failed scan is also kept as the last error.
  EXPECT_EQ(state().last_error, error);
}

// A missing state.toml just means nothing was chosen, but one that exists and cannot be read stops
// initialisation, so it is not taken for an empty state.
TEST(ModRuntime, UnreadableStateFileFailsInitialisation) {
  TempDir dir;
  fs::create_directories(dir.path() / "state.toml");  // a folder cannot be read as the state
  std::string error;
  EXPECT_FALSE(mod_runtime_initialize(dir.path(), kGameId, kRomSha, &error));
  EXPECT_EQ(error, "cannot read mod state");
}

TEST(ModRuntime, CommitHashesTheRomWithoutItsCopierHeader) {
  TempDir dir;
  test_support::RomBuilder rom(test_support::RomLayout::kLoRom, 0x20000);
  rom.reset(0x8000);
  const std::vector<uint8_t> bare = rom.build(false);
  const std::vector<uint8_t> with_header = rom.build(true);
  // A header shows as 512 bytes beyond whole 32 KiB units: 131072 + 512 = 131584 leaves a
  // remainder of 512. The next check makes sure the header changes the plain digest, without which
  // the matches below would prove nothing.
  ASSERT_EQ(with_header.size() % 32768, 512u);
  const std::string digest = HexSha(bare);
  ASSERT_NE(digest, HexSha(with_header));
  WriteBytes(dir.path() / "headered.smc", with_header);
  WriteBytes(dir.path() / "bare.sfc", bare);

  std::string hex;
  ASSERT_TRUE(sha256_file(dir.path() / "headered.smc", &hex, nullptr));
  EXPECT_EQ(hex, digest);

  std::string error;
  const fs::path mods = dir.path() / "mods";
  // The target here is the digest of the bare image instead of kRomSha, since the commits below
  // hash real files against it.
  ASSERT_TRUE(mod_runtime_initialize(mods, kGameId, digest, &error)) << error;
  EXPECT_TRUE(mod_runtime_commit((dir.path() / "headered.smc").string(), &error)) << error;
  EXPECT_TRUE(mod_runtime_commit((dir.path() / "bare.sfc").string(), &error)) << error;
  EXPECT_TRUE(mod_runtime_commit("", &error)) << error;  // no ROM check
  EXPECT_TRUE(fs::exists(mods / "state.toml"));
  EXPECT_FALSE(fs::exists(mods / "state.toml.tmp"));

  std::vector<uint8_t> other = bare;
  // One flipped bit changes the digest but not the size, so only the hash comparison can refuse
  // this file.
  other[0x100] ^= 1;
  WriteBytes(dir.path() / "other.sfc", other);
  EXPECT_FALSE(mod_runtime_commit((dir.path() / "other.sfc").string(), &error));
  EXPECT_EQ(error, "The selected ROM does not match this mod catalog target.");
  EXPECT_EQ(state().last_error, error);
  // A file that cannot be opened gets its own message and is not reported as a ROM mismatch.
  EXPECT_FALSE(mod_runtime_commit((dir.path() / "missing.sfc").string(), &error));
  EXPECT_EQ(error, "cannot open " + (dir.path() / "missing.sfc").string());
}

TEST(ModRuntime, ReadFileRefusesFilesAboveItsLimit) {
  TempDir dir;
  const fs::path big = dir.path() / "big.bin";
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, kModReadFileLimit + 1);  // sparse: nothing is written
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(read_file(big, &bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  EXPECT_TRUE(bytes.empty());
  // An empty file is a successful read, so callers must go by the return value and not by whether
  // bytes came back.
  write_file(dir.path() / "empty.bin", "");
  EXPECT_TRUE(read_file(dir.path() / "empty.bin", &bytes, &error));
  EXPECT_TRUE(bytes.empty());
}

TEST(ModRuntime, CommitPointsMsu1AtTheFirstEnabledPack) {
  TempDir dir;
  const fs::path mods = dir.path() / "mods";
  install(mods, "a.pack", "1.0", MusicManifest("a.pack"));
  install(mods, "b.pack", "1.0", MusicManifest("b.pack"));
  const fs::path pack_a = mods / "packages" / "a.pack" / "1.0" / "msu";
  const fs::path pack_b = mods / "packages" / "b.pack" / "1.0" / "msu";
  const fs::path outside = dir.path() / "elsewhere";
  for (const fs::path &p : {pack_a, pack_b, outside}) fs::create_directories(p);
  // A value left from before shows that the commit replaces the variable instead of keeping what
  // it finds.
  setenv("QUILLON_MSU1", "stale", 1);

  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(mods, kGameId, kRomSha, &error)) << error;
  Runtime &rt = state();
  rt.selections["a.pack"].features["music"].resources["pack"] = pack_a.string();
  rt.selections["b.pack"].features["music"].resources["pack"] = pack_b.string();
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
  // Building a std::string from a null pointer is undefined, so the test has to stop here if the
  // variable is not set.
  ASSERT_NE(std::getenv("QUILLON_MSU1"), nullptr);
  // Both packs are enabled and present; a.pack comes first by id and wins.
  EXPECT_EQ(std::string(std::getenv("QUILLON_MSU1")), pack_a.string());

  // A pack the player picked outside the package is theirs to use.
  rt.selections["a.pack"].features["music"].resources["pack"] = outside.string();
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
  EXPECT_EQ(std::string(std::getenv("QUILLON_MSU1")), outside.string());

  // With no pack enabled the variable is removed.
  rt.selections["a.pack"].features["music"].resources["pack"] = pack_a.string();
  // Both features must go off, or the remaining pack would be used. They are on by default, so
  // enabled_chosen is set as well to mark the off state as the player's choice.
  for (const char *id : {"a.pack", "b.pack"}) {
    rt.selections[id].features["music"].enabled = false;
    rt.selections[id].features["music"].enabled_chosen = true;
  }
  // Set again so that a missing variable can only be the work of the next commit.
  setenv("QUILLON_MSU1", "stale", 1);
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
  EXPECT_EQ(std::getenv("QUILLON_MSU1"), nullptr);
}

TEST(ModRuntime, CommitRefusesAnInvalidSelectionAndKeepsTheCommittedOne) {
  TempDir dir;
  const fs::path mods = dir.path() / "mods";
  install(mods, "need.plugin", "1.0",
          manifest("need.plugin", "1.0", "[[plugin]]\nid = \"missing.plugin\"\nfeature = \"main\"\n"));
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(mods, kGameId, kRomSha, &error)) << error;
  // This commit succeeds and leaves a good committed result, which the refused one below must not
  // replace.
  ASSERT_TRUE(mod_runtime_commit("", &error));  // the feature is off by default
  Runtime &rt = state();
  // Both flags are true: the feature is on, and on by choice. That brings its plugin requirement
  // into validation.
  rt.selections["need.plugin"].features["main"] = FeatureSelection{true, true, {}, {}};
  EXPECT_FALSE(mod_runtime_commit("", &error));
  EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play.");
  ASSERT_EQ(rt.validation.diagnostics.size(), 1u);
  EXPECT_EQ(rt.validation.diagnostics[0].scope, "plugin:missing.plugin");
  EXPECT_EQ(rt.validation.diagnostics[0].message, "The executable does not provide this trusted plugin.");
  // rt.validation now describes the refused selection, while rt.committed still holds the result
  // of the earlier commit.
  EXPECT_TRUE(rt.committed.ok);
  // The refused selection was not saved.
  EXPECT_EQ(read_text(mods / "state.toml").find("enabled = true"), std::string::npos);
}

TEST(ModRuntime, TemporarySelectionsKeepPickedFilesOnly) {
  TempDir dir;
  const fs::path mods = dir.path() / "mods";
  install(mods, "demo.pack", "1.0", manifest("demo.pack", "1.0"));
  // This needs an uninitialised runtime; one left initialised by an earlier test in the same
  // process would give 1 here.
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 0);  // not initialised
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(mods, kGameId, kRomSha, &error)) << error;
  ASSERT_TRUE(mod_runtime_commit("", &error));
  Runtime &rt = state();
  // Set before the temporary selection begins, so "1" is the value that must come back; "2" below
  // must be dropped.
  rt.selections["demo.pack"].features["main"].values["speed"] = "1";

  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  rt.selections["demo.pack"].features["main"].values["speed"] = "2";
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 1);  // does not nest: the first saved copy stays
  FeatureSelection &f = rt.selections["demo.pack"].features["main"];
  f.enabled = true;
  f.enabled_chosen = true;
  f.resources["file"] = "/picked/file.bin";
  // This package is unknown to the saved copy; its picked file must survive all the same.
  rt.selections["late.pack"].features["x"].resources["r"] = "/late.bin";

  // Saving meanwhile writes the saved selection plus the picked files.
  ASSERT_TRUE(save_state(rt));
  // The file mixes both sides: the path comes from the temporary selection and the speed from the
  // saved copy, so a save in between does not make temporary options permanent.
  const std::string saved = read_text(mods / "state.toml");
  EXPECT_NE(saved.find("path = \"/picked/file.bin\""), std::string::npos);
  EXPECT_NE(saved.find("speed = \"1\""), std::string::npos);
  EXPECT_EQ(saved.find("speed = \"2\""), std::string::npos);

  // Ending puts the saved copy back and then carries over the picked files: speed returns to "1"
  // and the enabled choice is gone, but /picked/file.bin stays.
  snes_mod_runtime_end_temporary_c();
  EXPECT_FALSE(rt.temporary_active);
  const FeatureSelection &back = rt.selections["demo.pack"].features["main"];
  EXPECT_EQ(back.values.at("speed"), "1");
  EXPECT_FALSE(back.enabled_chosen);
  EXPECT_EQ(back.resources.at("file"), "/picked/file.bin");
  // Only the pick was carried over, so the entry made for it has no version.
  EXPECT_EQ(rt.selections["late.pack"].version, "");
  EXPECT_EQ(rt.selections["late.pack"].features["x"].resources.at("r"), "/late.bin");
  EXPECT_TRUE(rt.committed.plugins.empty());
  snes_mod_runtime_end_temporary_c();  // nothing open: no effect
}

TEST(ModRuntime, BoundaryHandlerReportsAndSetsTheLastError) {
  // Capturing has to start before the call, or the report would go to the real stderr and the
  // comparison would see nothing.
  testing::internal::CaptureStderr();
  // The function name appears only in the stderr line; the last error, which a C caller can read,
  // carries just the reason.
  mod_boundary_exception("snes_mod_runtime_commit_c", "disk on fire");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_commit_c failed: disk on fire\n");
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: disk on fire");
}
