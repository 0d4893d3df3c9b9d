// The selection as a whole: the order and kinds of validation findings, the
// plug-in rival rule, the file-check memo, where a resource's file is looked
// for, and a variant's save namespace.
#include <gtest/gtest.h>

#include <unistd.h>

#include "mod_fixture.h"
#include "host/base/paths.h"
#include "mods/manifest_reader.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_validation.h"
#include "runtime/base/hashes.h"

using namespace Quillon;
using namespace mods_test;

namespace {

void SelActivate() {}

std::string Hex(const std::string &bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char hex[65];
  hash_to_hex(d, 32, hex);
  return hex;
}

std::string Plugin(const std::string &feature, const std::string &id) {
  return "\n[[plugin]]\nid = \"" + id + "\"\nfeature = \"" + feature + "\"\n";
}

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

// Restores the process-wide pieces these tests move.
struct QueriesReset {
  QueriesReset() { mod_queries_reset(); }
  ~QueriesReset() {
    mod_queries_reset();
    mod_queries_set_clock(nullptr);
    quillon_paths_set_exe_path_override(nullptr);
  }
};

}  // namespace

TEST(ModSelection, FindingsComeInPackageThenFeatureOrderWithMirroredConflicts) {
  TempDir dir;
  QueriesReset reset;
  ASSERT_EQ(snes_mod_register_activation_plugin("sel.shared", SelActivate), 1);
  install(dir.path(), "a.first", "1",
          manifest("a.first", "1", "default_enabled = true\n" + Plugin("main", "sel.shared")));
  install(dir.path(), "b.second", "1",
          manifest("b.second", "1",
                   "default_enabled = true\n"
                   "\n[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\n" +
                       Plugin("main", "sel.absent") + Plugin("main", "sel.shared")) +
              "\n[[feature]]\nid = \"off\"\nname = \"Off\"\n" + Plugin("off", "sel.absent"));
  Runtime &rt = init_runtime(dir.path());
  const Validation &v = rt.validation;
  EXPECT_FALSE(v.ok);
  struct Want {
    const char *package, *feature, *related_package, *scope, *message;
  } want[] = {
      {"b.second", "main", "", "resource:rom", "Required: select a file"},
      {"b.second", "main", "", "plugin:sel.absent", "The executable does not provide this trusted plugin."},
      {"b.second", "main", "a.first", "plugin:sel.shared", "Two enabled features claim the same trusted plugin."},
      {"a.first", "main", "b.second", "plugin:sel.shared", "Two enabled features claim the same trusted plugin."},
  };
  ASSERT_EQ(v.diagnostics.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    EXPECT_EQ(v.diagnostics[i].package_id, want[i].package) << i;
    EXPECT_EQ(v.diagnostics[i].feature_id, want[i].feature) << i;
    EXPECT_EQ(v.diagnostics[i].related_package_id, want[i].related_package) << i;
    EXPECT_EQ(v.diagnostics[i].scope, want[i].scope) << i;
    EXPECT_EQ(v.diagnostics[i].message, want[i].message) << i;
  }
  // The first claimant keeps the plug-in.
  ASSERT_EQ(v.plugins.size(), 1u);
  EXPECT_EQ(v.plugins[0].package_id, "a.first");

  // Switching b's feature on through the rival rule switches a's off.
  deselect_plugin_rivals(rt, "b.second", "main");
  EXPECT_FALSE(rt.selections["a.first"].features["main"].enabled);
  EXPECT_TRUE(rt.selections["a.first"].features["main"].enabled_chosen);
  // The disabled feature sharing nothing enabled keeps its default, unchosen.
  EXPECT_FALSE(rt.selections["b.second"].features["off"].enabled_chosen);
  refresh_validation(rt);
  ASSERT_EQ(rt.validation.plugins.size(), 1u);
  EXPECT_EQ(rt.validation.plugins[0].package_id, "b.second");
}

TEST(ModSelection, FileCheckHashesAgainOnlyWhenTheFileChanged) {
  TempDir dir;
  QueriesReset reset;
  const fs::path rom = dir.path() / "prequel.sfc";
  const std::string good(4096, 'g'), other(4096, 'o');
  write_file(rom, good);
  Resource r;
  r.label = "Prequel";
  r.normalized_sha256 = Hex(good);
  std::string status;
  ASSERT_TRUE(validate_resource_file(r, rom.string(), &status));
  EXPECT_EQ(status, "ROM verified");

  // Same size and time: the remembered digest stands, so other bytes are not seen.
  const auto when = fs::last_write_time(rom);
  write_file(rom, other);
  fs::last_write_time(rom, when);
  EXPECT_TRUE(validate_resource_file(r, rom.string(), &status));
  // A new time makes it hash again.
  fs::last_write_time(rom, when + std::chrono::seconds(2));
  EXPECT_FALSE(validate_resource_file(r, rom.string(), &status));
  // The ROM identity check explains the mismatch.
  EXPECT_EQ(status.rfind("Not a known dump.", 0), 0u) << status;
}

TEST(ModSelection, ResourceFileIsTheStoredPathThenTheRomSearchWithItsPause) {
  TempDir dir;
  QueriesReset reset;
  mod_queries_set_clock(FakeNow);
  g_now = 1'000'000'000'000;
  // The program lives in <game>/; a stored relative path is taken from there.
  const fs::path game = dir.path() / "game";
  fs::create_directories(game / "roms");
  quillon_paths_set_exe_path_override((game / "TindralRecomp").c_str());
  const std::string bytes(8192, 'p');
  const std::string resource = "\n[[resource]]\nfeature = \"main\"\nid = \"prequel\"\nlabel = \"Prequel\"\n"
                               "normalized_sha256 = \"" + Hex(bytes) + "\"\n";
  install(dir.path() / "mods", "demo", "1", manifest("demo", "1") + resource);
  Runtime &rt = init_runtime(dir.path() / "mods");
  const Package *p = selected_package(rt, "demo");
  ASSERT_NE(p, nullptr);
  auto path = [&] { return resource_path(rt, *p, p->features[0], p->resources[0]); };

  // Nothing stored and nothing to find: empty, and the miss is remembered.
  EXPECT_EQ(path(), "");
  write_file(game / "roms" / "found.sfc", bytes);
  g_now += 2'999'999'999;
  EXPECT_EQ(path(), "");
  g_now += 1;  // three seconds after the miss the folders are searched again
  EXPECT_EQ(path(), (game / "roms" / "found.sfc").string());

  // A stored relative path wins over the search.
  write_file(game / "mine.sfc", bytes);
  rt.selections["demo"].features["main"].resources["prequel"] = "mine.sfc";
  EXPECT_EQ(path(), (game / "mine.sfc").string());
  // A stored file that fails the check falls back to the search result.
  write_file(game / "mine.sfc", "wrong");
  EXPECT_EQ(path(), (game / "roms" / "found.sfc").string());
}

TEST(ModSelection, VariantSaveNamespaceMustBeAnId) {
  TempDir dir;
  const std::string variant = "\n[[variant]]\nfeature = \"main\"\nid = \"hard\"\nmodule = \"m\"\nsave_namespace = ";
  Package good, bad;
  std::string error;
  EXPECT_TRUE(read_manifest_text(manifest() + variant + "\"hard-mode\"\n", &good, &error)) << error;
  EXPECT_FALSE(read_manifest_text(manifest() + variant + "\"../../saves\"\n", &bad, &error));
  EXPECT_EQ(error, "variant 'hard' has a save_namespace that is not a valid id");
}
