/*
 * Checks how the mod selection is saved to state.toml and read back. Apart from the quoting test,
 * each test starts a runtime over its own temporary folder and clears the selections, so only the
 * entries it adds itself reach save_state or read_state. Saving is judged by the exact text of the
 * file, and loading either by starting a runtime again over the same folder or by feeding
 * read_state from a string. The last test makes saving fail in different ways and looks at the
 * error text and at what is left on disk.
 */
#include "mods/mod_state_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "mod_fixture.h"
#include "mods/manifest_values.h"
#include "mods/mod_runtime.h"

using namespace Quillon;
using namespace mods_test;

TEST(ModStateFile, QuoteReversesParseString) {
  // The text holds each character that needs an escape: quote, backslash, tab, newline and
  // carriage return. The # needs none, because inside quotes it does not start a comment.
  const std::string text = "a\"b\\c\td\ne\rf#g";
  EXPECT_EQ(quote_toml(text), "\"a\\\"b\\\\c\\td\\ne\\rf#g\"");
  std::string back;
  ASSERT_TRUE(parse_string(quote_toml(text), &back));
  EXPECT_EQ(back, text);
}

TEST(ModStateFile, EmptySelectionWritesOnlyTheFormatLine) {
  TempDir dir;
  Runtime &rt = init_runtime(dir.path());
  rt.selections.clear();  // validation filled in the built-in package's entry
  ASSERT_TRUE(save_state(rt));
  EXPECT_EQ(read_text(dir.path() / "state.toml"), "format_version = 1\n");
}

TEST(ModStateFile, RoundTripKeepsEveryFieldAndEscape) {
  TempDir dir;
  install(dir.path(), "demo.pack", "1.0", manifest("demo.pack", "1.0"));
  Runtime &rt = init_runtime(dir.path());
  rt.selections.clear();
  rt.shared_resources["prequel.rom"] = "/roms/pre quel.sfc";
  PackageSelection &p = rt.selections["demo.pack"];
  p.version = "1.0";
  FeatureSelection &f = p.features["main"];
  f.enabled = true;  // never chosen by the player: comes back chosen
  f.values["name"] = "say \"hi\"\\\tthen\nbye";
  f.values["level"] = "";
  f.resources["rom"] = "C:\\roms\\x.sfc";
  f.resources["unset"] = "";  // empty paths are not written
  // No such package is installed, and enabled is left at its default, so the file must show this
  // feature with enabled = false.
  rt.selections["absent.pack"].features["z"].enabled_chosen = true;
  ASSERT_TRUE(save_state(rt));
  const std::string text = read_text(dir.path() / "state.toml");
  // The blocks come in a fixed order: shared resources, packages, features with their values, then
  // resource paths. Within a kind they are sorted, so absent.pack precedes demo.pack although it
  // was added later, and level precedes name. The empty value of level is written, unlike the
  // empty path.
  EXPECT_EQ(text,
            "format_version = 1\n"
            "\n[[shared_resource]]\nid = \"prequel.rom\"\npath = \"/roms/pre quel.sfc\"\n"
            "\n[[package]]\nid = \"absent.pack\"\nversion = \"\"\n"
            "\n[[package]]\nid = \"demo.pack\"\nversion = \"1.0\"\n"
            "\n[[feature]]\npackage_id = \"absent.pack\"\nid = \"z\"\nenabled = false\n"
            "\n[[feature]]\npackage_id = \"demo.pack\"\nid = \"main\"\nenabled = true\n"
            "\n[feature.values]\nlevel = \"\"\nname = \"say \\\"hi\\\"\\\\\\tthen\\nbye\"\n"
            "\n[[resource]]\npackage_id = \"demo.pack\"\nfeature_id = \"main\"\nid = \"rom\"\npath = "
            "\"C:\\\\roms\\\\x.sfc\"\n");

  Runtime &again = init_runtime(dir.path());
  ASSERT_EQ(again.shared_resources.size(), 1u);
  EXPECT_EQ(again.shared_resources["prequel.rom"], "/roms/pre quel.sfc");
  const FeatureSelection &g = again.selections["demo.pack"].features["main"];
  EXPECT_TRUE(g.enabled);
  EXPECT_TRUE(g.enabled_chosen);
  EXPECT_EQ(g.values.at("name"), "say \"hi\"\\\tthen\nbye");
  EXPECT_EQ(g.values.at("level"), "");
  EXPECT_EQ(g.resources.size(), 1u);
  EXPECT_EQ(g.resources.at("rom"), "C:\\roms\\x.sfc");
  EXPECT_EQ(again.selections["absent.pack"].features["z"].enabled_chosen, true);  // kept for validation
}

TEST(ModStateFile, ReaderIsLenientAndTakesTheOldLayout) {
  TempDir dir;
  install(dir.path(), "old.pack", "1.0",
          manifest("old.pack", "1.0",
                   "\n[[feature]]\nid = \"second\"\nname = \"Second\"\n"
                   "\n[[resource]]\nfeature = \"second\"\nid = \"rom\"\nlabel = \"ROM\"\n"));
  Runtime &rt = init_runtime(dir.path());
  rt.selections.clear();
  // The odd lines must cost only themselves: an unexpected format version, a CRLF ending, a key
  // before any header and a line without a key all leave the rest of the text readable.
  std::istringstream in(
      "format_version = 99\r\n"
      "id = \"before any header\"\n"
      "[[package]]\n"
      "id = \"old.pack\"\n"
      "version = 1.0\n"  // bare: ignored
      "[[resource]]\n"   // old layout: no feature_id
      "package_id = \"old.pack\"\n"
      "id = \"rom\"\n"
      "path = \"/roms/a.sfc\"  # comment\n"
      "[[resource]]\n"
      "package_id = \"old.pack\"\n"
      "id = \"undeclared\"\n"
      "path = \"/roms/b.sfc\"\n"
      "[[feature]]\n"
      "package_id = \"old.pack\"\n"
      "id = \"main\"\n"
      "enabled = \"true\"\n"  // quoted: ignored
      "[[unknown]]\n"
      "enabled = true\n"  // still the feature block
      "garbage line\n"
      "[feature.values]\n"
      "opt = \"v\"\n"
      "num = 3\n");
  read_state(rt, in);
  ASSERT_EQ(rt.selections.size(), 1u);
  const PackageSelection &p = rt.selections["old.pack"];
  EXPECT_EQ(p.version, "");
  ASSERT_EQ(p.features.size(), 2u);
  // Without a feature_id the path goes to the feature whose manifest section declares a resource
  // called rom, which is second and not main.
  EXPECT_EQ(p.features.at("second").resources.at("rom"), "/roms/a.sfc");
  const FeatureSelection &main = p.features.at("main");
  EXPECT_TRUE(main.enabled);
  EXPECT_TRUE(main.enabled_chosen);
  EXPECT_TRUE(main.resources.empty());
  // Only opt arrives, because num = 3 is not a quoted string.
  EXPECT_EQ(main.values.size(), 1u);
  EXPECT_EQ(main.values.at("opt"), "v");
}

TEST(ModStateFile, FailedWriteKeepsThePreviousState) {
  TempDir dir;
  Runtime &rt = init_runtime(dir.path());
  rt.selections.clear();
  // A mods folder that cannot hold files: its name is taken by a file.
  write_file(dir.path() / "blocked", "");
  rt.mods_dir = dir.path() / "blocked" / "mods";
  EXPECT_FALSE(save_state(rt));
  EXPECT_EQ(rt.last_error, "cannot write mod state");

  // A state.toml that is not a file is left alone, and no temporary file stays.
  rt.mods_dir = dir.path();
  // The child folder keeps state.toml a non-empty directory, which a file cannot replace.
  fs::create_directories(dir.path() / "state.toml" / "occupied");
  EXPECT_FALSE(save_state(rt));
  // Only the start is compared, since the rest of the message depends on the system.
  EXPECT_EQ(rt.last_error.rfind("cannot publish mod state: ", 0), 0u) << rt.last_error;
  EXPECT_TRUE(fs::exists(dir.path() / "state.toml" / "occupied"));
  for (const auto &e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // The previous state survives a write that cannot finish.
  fs::remove_all(dir.path() / "state.toml");
  write_file(dir.path() / "state.toml", "format_version = 1\n# previous\n");
  rt.mods_dir = dir.path() / "blocked" / "mods";
  EXPECT_FALSE(save_state(rt));
  EXPECT_EQ(read_text(dir.path() / "state.toml"), "format_version = 1\n# previous\n");
}
