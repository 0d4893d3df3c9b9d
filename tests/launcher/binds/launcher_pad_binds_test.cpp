// The gamepad mapping store over temporary input.ini files.
#include "launcher/binds/launcher_pad_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WriteFile;

// Parallel to kDefaults: the input numbers in the tests index both arrays, so order and length
// must stay in step. Input 4 is "a" with default "b"; input 11 is "select" with default "back".
const char *const kKeys[] = {"up", "down", "left", "right", "a", "b", "x", "y", "l", "r", "start", "select"};
const char *const kDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "b", "a",
                                 "y",    "x",      "leftshoulder", "rightshoulder", "start", "back"};
// Ends with nullptr because the spec carries no length for it.
const char *const kProbe[] = {"ls_", "rs_", nullptr};
const RuiPadSpec kSpec{kKeys, kDefaults, 12, 4, 10, 0, "# pad mappings\n", nullptr, 0};
const RuiPadSpec kProbed{kKeys, kDefaults, 12, 4, 15, 0, "# probed\n", kProbe, 0};

class PadBinds : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    // The store's functions take no handle and keep their maps between calls, so without this
    // reset one test's maps could answer for the next.
    rui_pad_binds_reset_all();
  }
  void TearDown() override {
    rui_pad_binds_reset_all();
    WorkDir::TearDown();
  }
  // The first call for a file also loads it, and loading may rewrite it; some tests call this for
  // that effect alone and drop the result.
  std::string Label(const char *guid, int input, const RuiPadSpec &spec = kSpec) {
    char out[48];
    rui_pad_binds_label(&spec, Path("input.ini").c_str(), guid, input, out, sizeof out);
    return out;
  }
};

TEST_F(PadBinds, ReadsMappingsCommasDisabledAndGamepadNames) {
  WriteFile(Path("input.ini"),
            "[Mapping]\nA = X\n\n[gamepads]\nABCD = Stick One\n[mapping.abcd]\nname = Ignored\n"
            "up = dpup, a\nselect = Disabled\nDeadzone = 250\nname_custom = 7\n");
  // Only the first of the comma-separated tokens counts, and the id ABCD under [gamepads] matches
  // the lower-case abcd.
  EXPECT_EQ(Label("abcd", 0), "dpup");
  EXPECT_EQ(Label("abcd", 11), "back");  // an unbound token falls back to the defaults
  EXPECT_EQ(Label("zzzz", 4), "x");      // no map: the file's [mapping]
  EXPECT_EQ(Label("abcd", 12), "(unbound)");
  char name[64];
  rui_pad_binds_name(&kSpec, Path("input.ini").c_str(), "abcd", name, sizeof name);
  EXPECT_STREQ(name, "Stick One");
  // The file's 250 is cut to the upper limit of 100; an id with no map gets the spec's 10.
  EXPECT_EQ(rui_pad_binds_deadzone(&kSpec, Path("input.ini").c_str(), "abcd"), 100);
  EXPECT_EQ(rui_pad_binds_deadzone(&kSpec, Path("input.ini").c_str(), "none"), 10);
  EXPECT_EQ(rui_pad_binds_name_is_custom(&kSpec, Path("input.ini").c_str(), "abcd"), 1);
  // A new map starts from the file's [mapping] over the RuiPadSpec defaults.
  rui_pad_binds_set(&kSpec, Path("input.ini").c_str(), "ef01", 0, 1, 12, 0);
  EXPECT_EQ(Label("ef01", 0), "dpdown");
  // Input 4 comes from the file's "A = X"; input 5 has no row there and keeps kDefaults[5], "a".
  EXPECT_EQ(Label("ef01", 4), "x");
  EXPECT_EQ(Label("ef01", 5), "a");
}

TEST_F(PadBinds, HealsDirectionRowsAndRewritesKeepingForeignSections) {
  const std::string before = "; top note\n[video]\nscale = 3\n\n[mapping.g1]\nup = dpdown\ndown = dpdown\n[audio]\nvolume = 5\n";
  WriteFile(Path("input.ini"), before);
  // Up and down both held dpdown. This read repairs up and also writes the file back, which the
  // checks below rely on.
  EXPECT_EQ(Label("g1", 0), "dpup");  // healed
  const std::string after = ReadFile(Path("input.ini"));
  // Other sections move ahead of the mappings in their old order, and the blank line after scale
  // is dropped.
  EXPECT_EQ(after.find("; top note\n[video]\nscale = 3\n[audio]\nvolume = 5\n[mapping]\n"), 0u) << after;
  EXPECT_NE(after.find("[mapping.g1]\ndeadzone    = 10\nname_custom = 0\nup          = dpup\ndown        = dpdown\n"),
            std::string::npos)
      << after;

  // A healthy file with no probe list is left alone; a probed one without its rows is rewritten.
  rui_pad_binds_reset_all();
  WriteFile(Path("input.ini"), "[mapping]\nup = dpup\n");
  Label("", 0);
  EXPECT_EQ(ReadFile(Path("input.ini")), "[mapping]\nup = dpup\n");
  Label("", 0, kProbed);
  // The file held only an "up" row and no ls_ or rs_ row, so a select row can only come from the
  // rewrite.
  EXPECT_NE(ReadFile(Path("input.ini")).find("select      = back"), std::string::npos);
  rui_pad_binds_reset_all();
  WriteFile(Path("input.ini"), "[mapping]\n  ls_up = lefty-\n");
  Label("", 0, kProbed);
  // One row starting with a probe prefix is enough to leave the file alone, even when indented.
  EXPECT_EQ(ReadFile(Path("input.ini")), "[mapping]\n  ls_up = lefty-\n");
}

TEST_F(PadBinds, ProfilesNamesAndLimits) {
  const std::string p = Path("input.ini");
  rui_pad_binds_set(&kSpec, p.c_str(), "g", 1, 2, 1, -5);
  // Kind 2 is an axis: code 1 is lefty, and only the sign of -5 matters.
  EXPECT_EQ(Label("g", 1), "lefty-");
  rui_pad_binds_set(&kSpec, p.c_str(), "g", 1, 2, 9, 3);
  // Axis 9 has no name, so the label falls back to a plain "axis" plus the sign.
  EXPECT_EQ(Label("g", 1), "axis+");
  rui_pad_binds_remember(&kSpec, p.c_str(), "g", "Gamepad", 300);
  char guid[40], name[64];
  // ASSERT, because guid and name are uninitialised and must not be read if the lookup fails.
  ASSERT_EQ(rui_pad_binds_known_at(&kSpec, p.c_str(), 0, guid, 40, name, 64), 1);
  EXPECT_STREQ(name, "Controller");
  // The 300 passed to remember is held to 100, as a value from the file is.
  EXPECT_EQ(rui_pad_binds_deadzone(&kSpec, p.c_str(), "g"), 100);
  rui_pad_binds_rename(&kSpec, p.c_str(), "0123456789abcdef0123456789abcdef", "Gamepad");
  ASSERT_EQ(rui_pad_binds_known_at(&kSpec, p.c_str(), 1, guid, 40, name, 64), 1);
  // The generic name gains the last eight characters of the long id. The literal is split because
  // the hex escape would otherwise swallow the digits 89abcdef.
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "89abcdef");
  rui_pad_binds_rename(&kSpec, p.c_str(), "g", "Mine");
  rui_pad_binds_remember(&kSpec, p.c_str(), "g", "SDL Name", -1);  // a custom name stays
  rui_pad_binds_name(&kSpec, p.c_str(), "g", name, 64);
  EXPECT_STREQ(name, "Mine");
  EXPECT_NE(ReadFile(p).find("[gamepads]\ng = Mine\n"), std::string::npos);
  rui_pad_binds_delete(&kSpec, p.c_str(), "g");
  EXPECT_EQ(rui_pad_binds_known_count(&kSpec, p.c_str()), 1);
  EXPECT_EQ(ReadFile(p).find("[mapping.g]"), std::string::npos);
  // Sixteen maps at most.
  for (int i = 0; i < 20; ++i) rui_pad_binds_reset(&kSpec, p.c_str(), ("pad" + std::to_string(i)).c_str());
  // One map is left from above, so twenty more would make 21.
  EXPECT_EQ(rui_pad_binds_known_count(&kSpec, p.c_str()), 16);
  // Four specs at most.
  const RuiPadSpec a = kSpec, b = kSpec, c = kSpec;
  // Merely asking for a count takes up a place: kSpec, a, b and c make four, though their contents
  // are equal.
  EXPECT_EQ(rui_pad_binds_known_count(&a, Path("a.ini").c_str()), 0);
  EXPECT_EQ(rui_pad_binds_known_count(&b, Path("b.ini").c_str()), 0);
  EXPECT_EQ(rui_pad_binds_known_count(&c, Path("c.ini").c_str()), 0);
  const RuiPadSpec fifth = kSpec;
  rui_pad_binds_reset(&fifth, Path("e.ini").c_str(), "x");
  // The refused fifth spec reports nothing here; the absent file is the evidence.
  EXPECT_FALSE(launcher_test::fs::exists(Path("e.ini")));

  char out[64];
  rui_pad_binds_sibling_path("/a/b\\c/keybinds.ini", "input.ini", out, sizeof out);
  // Only the part after the last slash is replaced, so the earlier backslash stays.
  EXPECT_STREQ(out, "/a/b\\c/input.ini");
  rui_pad_binds_sibling_path("keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
  rui_pad_binds_sibling_path("/x/", "", out, sizeof out);
  // An empty file name gives an empty path, not the folder "/x/".
  EXPECT_STREQ(out, "");
}

}  // namespace
