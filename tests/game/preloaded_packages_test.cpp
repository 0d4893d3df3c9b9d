// The packages of the game's own plug-ins (assets/mods): each is a manifest
// the mod runtime accepts once the program adds the ROM's target, every
// plug-in the game registers is in exactly one of them, every feature is off
// until the player switches it on, and the program writes them into the mods
// folder for the ROM it was made for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/glue/plugin_hooks.h"
#include "game/glue/plugin_table.h"
#include "host/preloaded_packages.h"
#include "mods/manifest_reader.h"
#include "mods/plugin_registry.h"
#include "tests/game/program_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kSha(64, 'a');

std::vector<fs::path> Templates() {
  std::vector<fs::path> out;
  for (const auto &e : fs::directory_iterator(TINDRAL_MOD_PACKAGES_DIR))
    if (e.path().extension() == ".toml") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GamePackages, EveryPluginOfTheGameIsInExactlyOnePackageAndStartsOff) {
  // The game's plug-ins as the README names them.
  const std::set<std::string> kGamePlugins = {
      "tindral.normal.infinite-lives", "tindral.normal.infinite-time", "tindral.battle.com-level-4",
      "tindral.normal.coop", "tindral.normal.coop.corner-spawns", "tindral.boss.rush", "tindral.battle.variants",
      "tindral.battle.rules", "tindral.gold.battle", "tindral.normal.characters",
      "tindral.extra-characters.characters", "tindral.selection.colors", "tindral.mookra.improvements",
      "tindral.drav-kings.characters", "tindral.pause.menu", "tindral.normal.hud-faces",
      "tindral.normal.portal-labels", "tindral.ptbr.menus"};
  tnd::install_plugin_table();
  tnd::run_registrations();
  const auto &registered = Quillon::registered_plugins();
  std::set<std::string> registered_ids;
  for (const auto &r : registered) registered_ids.insert(r.first);
  EXPECT_EQ(registered_ids, kGamePlugins);

  std::map<std::string, int> claims;
  std::set<std::string> packages;
  for (const fs::path &t : Templates()) {
    std::string text = SlurpFile(t) + "\n[[target]]\ngame_id = \"tindral-jpn\"\nrom_sha256 = \"" + kSha + "\"\n";
    Quillon::Package p;
    std::string error;
    ASSERT_TRUE(Quillon::read_manifest_text(text, &p, &error)) << t << ": " << error;
    EXPECT_TRUE(packages.insert(p.id).second) << p.id;
    EXPECT_FALSE(p.description.empty()) << p.id;
    for (const Quillon::Feature &f : p.features) {
      EXPECT_FALSE(f.default_enabled) << p.id << "/" << f.id;
      EXPECT_FALSE(f.description.empty()) << p.id << "/" << f.id << ": the Mods page shows it as the notes";
      EXPECT_FALSE(f.group.empty()) << p.id << "/" << f.id;
      for (const std::string &plugin : f.plugins) {
        claims[plugin]++;
        auto reg = registered.find(plugin);
        ASSERT_NE(reg, registered.end()) << plugin;
        // Only a plug-in the program classifies as presentation may be claimed so.
        if (f.presentation_only) {
          EXPECT_TRUE(reg->second.presentation) << plugin;
        }
      }
    }
  }
  for (const std::string &id : kGamePlugins) EXPECT_EQ(claims[id], 1) << id;
  // The netplay callbacks and the prequel's loader look this feature up by name.
  EXPECT_EQ(packages.count("tindral.drav-kings"), 1u);
}

class PreloadedWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("preloaded_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "templates");
  }
  void TearDown() override { fs::remove_all(dir_); }
  int Write(const char *sha) {
    return HostWritePreloadedPackages((dir_ / "templates").c_str(), (dir_ / "mods").c_str(), "tindral-jpn", sha);
  }
  fs::path dir_;
};

TEST_F(PreloadedWriter, WritesEachTemplateWithTheTargetOnceAndSkipsUnusableOnes) {
  WriteTextFile(dir_ / "templates/a.toml", "format_version = 1\nid = \"pkg.a\"\nversion = \"1.0\"\nname = \"A\"\n");
  WriteTextFile(dir_ / "templates/b.toml", "format_version = 1\nid = \"../escape\"\nversion = \"1.0\"\n");
  WriteTextFile(dir_ / "templates/c.toml", "format_version = 1\nname = \"no id\"\n");
  WriteTextFile(dir_ / "templates/notes.txt", "id = \"ignored\"\nversion = \"1\"\n");
  const std::string upper(64, 'A');
  testing::internal::CaptureStderr();
  EXPECT_EQ(Write(upper.c_str()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("b.toml has no usable id and version; skipped"), std::string::npos) << err;
  EXPECT_NE(err.find("c.toml has no usable id and version; skipped"), std::string::npos) << err;
  const fs::path manifest = dir_ / "mods/packages/pkg.a/1.0/manifest.toml";
  EXPECT_EQ(SlurpFile(manifest),
            "format_version = 1\nid = \"pkg.a\"\nversion = \"1.0\"\nname = \"A\"\n\n# The ROM this program was made "
            "for.\n[[target]]\ngame_id = \"tindral-jpn\"\nrom_sha256 = \"" +
                std::string(64, 'a') + "\"\n");
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  EXPECT_FALSE(fs::exists(dir_ / "mods/packages/ignored"));
  // A manifest that already reads the same is left; another ROM's is rewritten.
  const auto written = fs::last_write_time(manifest);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Write(upper.c_str()), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::last_write_time(manifest), written);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Write(std::string(64, 'b').c_str()), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(SlurpFile(manifest).find("rom_sha256 = \"" + std::string(64, 'b') + "\""), std::string::npos);
  // No usable identity: nothing is written.
  fs::remove_all(dir_ / "mods");
  EXPECT_EQ(Write(""), 0);
  EXPECT_EQ(Write("not a digest"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "mods"));
}

}  // namespace
