/*
 * Registers plug-ins and callbacks through the C functions and checks which of them run, in what
 * order, and what happens when one throws. Most callbacks append a line to g_calls, so a test can
 * compare a whole run with a list of strings. The full path is to install a manifest that ties
 * features to plug-in ids, register the functions, initialise, commit, activate and then tick
 * frames. Plug-in registrations are held outside the fixture and outlast initialisation, which is
 * why they can be made before it.
 */
#include "mods/plugin_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// The callbacks are plain functions with no context argument, so they report through this global.
std::vector<std::string> g_calls;

// F and G have different addresses, which is what it takes to try binding one id to a second
// function; the id test registers them and does not run them.
void F() { g_calls.push_back("F"); }
void G() { g_calls.push_back("G"); }
void ActivateA() { g_calls.push_back("activate a"); }
void ActivateB() { g_calls.push_back("activate b"); }
void Frame1() { g_calls.push_back("frame 1"); }
void Frame2() { g_calls.push_back("frame 2"); }
// The exception's text ends up in both the log line and the last error.
void FrameThrows() { throw std::runtime_error("frame broke"); }
// Runs as a reset, before the plug-ins are activated, and leaves Frame1 behind for the ticks that
// follow.
void Reset1() {
  g_calls.push_back("reset 1");
  snes_mod_register_frame_callback(Frame1);  // registered during activation: kept
}
void Reset2() { g_calls.push_back("reset 2"); }

// Returning 1 takes the write, and the runtime's filter call then returns 1 too. Numbers are
// logged in decimal, so address 0x2141 with value 0x55 reads "take 8513=85".
int FilterTakes(uint32_t address, uint32_t value) {
  g_calls.push_back("take " + std::to_string(address) + "=" + std::to_string(value));
  return 1;
}
// Returning 0 lets the next filter see the write.
int FilterPasses(uint32_t, uint32_t) {
  g_calls.push_back("pass");
  return 0;
}
// An int is not a std::exception and carries no text, so the error can only say "unknown
// exception".
int FilterThrows(uint32_t, uint32_t) { throw 7; }

// A package whose two features claim the given plug-ins.
std::string TwoFeatures(const std::string &first_plugin, const std::string &second_plugin, bool on) {
  // TOML booleans are bare words, so the value goes into the manifest without quotes.
  const std::string enabled = on ? "true" : "false";
  return "format_version = 1\nid = \"plugs\"\nversion = \"1\"\nname = \"Plugs\"\n"
         "[[target]]\ngame_id = \"" + kGameId + "\"\nrom_sha256 = \"" + kRomSha + "\"\n"
         "[[feature]]\nid = \"one\"\nname = \"One\"\ndefault_enabled = " + enabled + "\n"
         "[[plugin]]\nid = \"" + first_plugin + "\"\nfeature = \"one\"\n"
         "[[feature]]\nid = \"two\"\nname = \"Two\"\ndefault_enabled = " + enabled + "\n"
         "[[plugin]]\nid = \"" + second_plugin + "\"\nfeature = \"two\"\n";
}

// Each test starts with no calls recorded (the registry itself is reset by
// mods_test_reset.cpp).
class PluginRegistry : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
};

}  // namespace

TEST_F(PluginRegistry, IdRulesAndFunctionBinding) {
  // The longest id accepted has 96 characters, and an empty one is refused. A dot may not come
  // first or last but may be doubled inside; capitals and spaces are refused.
  struct Case {
    std::string id;
    int result;
  } cases[] = {{std::string(96, 'a'), 1}, {std::string(97, 'b'), 0}, {"", 0},     {"a.b-c_d9", 1},
               {"a..b", 1},               {".a", 0},                 {"a.", 0},    {"Upper", 0},
               {"has space", 0}};
  for (const Case &c : cases) EXPECT_EQ(snes_mod_register_activation_plugin(c.id.c_str(), F), c.result) << c.id;
  EXPECT_EQ(snes_mod_register_activation_plugin(nullptr, F), 0);
  EXPECT_EQ(snes_mod_register_activation_plugin("x", nullptr), 0);

  // Registering the same pair again succeeds; a second function under a taken id is refused and
  // the first stays bound.
  EXPECT_EQ(snes_mod_register_activation_plugin("same", F), 1);
  EXPECT_EQ(snes_mod_register_activation_plugin("same", F), 1);
  EXPECT_EQ(snes_mod_register_activation_plugin("same", G), 0);
  EXPECT_EQ(registered_plugins().at("same").activate, &F);

  // One id may be registered both ways with the same function. The presentation mark holds in
  // either order: a later activation registration does not take it away.
  EXPECT_EQ(snes_mod_register_activation_plugin("look", F), 1);
  EXPECT_EQ(snes_mod_register_presentation_plugin("look", F), 1);
  EXPECT_TRUE(registered_plugins().at("look").presentation);
  EXPECT_EQ(snes_mod_register_presentation_plugin("feel", F), 1);
  EXPECT_EQ(snes_mod_register_activation_plugin("feel", F), 1);
  EXPECT_TRUE(registered_plugins().at("feel").presentation);
  // A refused registration must leave no trace, so the mark stays off.
  EXPECT_EQ(snes_mod_register_presentation_plugin("same", G), 0);
  EXPECT_FALSE(registered_plugins().at("same").presentation);
}

TEST_F(PluginRegistry, SyntheticSramRequests) {
  // 1000 and 1536 are not powers of two; 512 and 262144 are, but they are refused as well.
  for (uint32_t bad : {0u, 1000u, 1536u, 262144u, 512u}) EXPECT_EQ(snes_mod_request_synthetic_sram_c(bad), 0) << bad;
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(8192), 1);
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(8192), 1);
  // Once a size is granted, the same size may be asked for again but a different one may not.
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(4096), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 8192);  // through the console's service slot

  TempDir dir;
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path().c_str(), kGameId.c_str(), kRomSha.c_str()), 1);
  // Activation drops the earlier request, so the size reads 0 and another one can be granted. The
  // runtime has to be initialised first, since activation does nothing before that.
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(4096), 1);
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(131072), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 4096);
}

TEST_F(PluginRegistry, ActivationRunsResetsThenPluginsInIdOrder) {
  TempDir dir;
  // Feature one claims b.plugin and feature two claims a.plugin, and b.plugin is also registered
  // first, so running a before b can come only from ordering by id.
  install(dir.path(), "plugs", "1", TwoFeatures("b.plugin", "a.plugin", true));
  EXPECT_EQ(snes_mod_register_reset_callback(Reset1), 1);
  EXPECT_EQ(snes_mod_register_reset_callback(Reset2), 1);
  EXPECT_EQ(snes_mod_register_reset_callback(Reset1), 1);  // listed once
  EXPECT_EQ(snes_mod_register_reset_callback(nullptr), 0);
  EXPECT_EQ(snes_mod_register_activation_plugin("b.plugin", ActivateB), 1);
  EXPECT_EQ(snes_mod_register_activation_plugin("a.plugin", ActivateA), 1);
  EXPECT_EQ(snes_mod_register_frame_callback(Frame2), 1);  // before activation: discarded

  snes_mod_runtime_activate_plugins_c();  // not initialised: nothing runs
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path().c_str(), kGameId.c_str(), kRomSha.c_str()), 1);
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("plugs", "one"), 1);
  snes_mod_runtime_activate_plugins_c();
  // Resets run in the order they were registered, and Reset1 runs once despite its second
  // registration.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset 1", "reset 2", "activate a", "activate b"}));

  g_calls.clear();
  snes_mod_runtime_frame_tick_c();
  // Frame2 is gone and Frame1 is there, so old frame callbacks are discarded before the resets
  // run, not after.
  EXPECT_EQ(g_calls, std::vector<std::string>{"frame 1"});

  // A frame callback that throws ends this frame's tick and becomes the last error.
  g_calls.clear();
  // The list is now Frame1, FrameThrows, Frame2; the throw keeps Frame2 from being reached.
  EXPECT_EQ(snes_mod_register_frame_callback(FrameThrows), 1);
  EXPECT_EQ(snes_mod_register_frame_callback(Frame2), 1);
  // stderr is captured so that the log line can be compared; the exception itself must not leave
  // the C function.
  testing::internal::CaptureStderr();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_frame_tick_c failed: frame broke\n");
  EXPECT_EQ(g_calls, std::vector<std::string>{"frame 1"});
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: frame broke");
}

TEST_F(PluginRegistry, ApuWriteFilters) {
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
  EXPECT_EQ(snes_mod_register_apu_write_callback(FilterPasses), 1);
  EXPECT_EQ(snes_mod_register_apu_write_callback(FilterTakes), 1);
  EXPECT_EQ(snes_mod_register_apu_write_callback(FilterPasses), 1);  // once
  EXPECT_EQ(snes_mod_register_apu_write_callback(nullptr), 0);
  // FilterPasses is asked first and lets the write go on, then FilterTakes takes it. The repeated
  // registration of FilterPasses added no second entry.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0x55), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pass", "take 8513=85"}));

  // Emptying the list directly puts the throwing filter first for the second half.
  apu_write_callbacks().clear();
  g_calls.clear();
  EXPECT_EQ(snes_mod_register_apu_write_callback(FilterThrows), 1);
  EXPECT_EQ(snes_mod_register_apu_write_callback(FilterTakes), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 2), 0);  // the write goes on to the audio unit
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: snes_mod_runtime_filter_apu_write_c failed: unknown exception\n");
  // The filter behind the throwing one is not asked.
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(PluginRegistry, TwoFeaturesClaimingOnePluginConflict) {
  TempDir dir;
  // Both features are on by default, so both claims count without any selection being made.
  install(dir.path(), "plugs", "1", TwoFeatures("shared.plugin", "shared.plugin", true));
  EXPECT_EQ(snes_mod_register_activation_plugin("shared.plugin", ActivateA), 1);
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path().c_str(), kGameId.c_str(), kRomSha.c_str()), 1);
  const Validation &v = state().validation;
  EXPECT_FALSE(v.ok);
  // There is one diagnostic for each of the two features, naming the other as related; the later
  // claimant is listed first.
  ASSERT_EQ(v.diagnostics.size(), 2u);
  EXPECT_EQ(v.diagnostics[0].package_id, "plugs");
  EXPECT_EQ(v.diagnostics[0].feature_id, "two");
  EXPECT_EQ(v.diagnostics[0].related_feature_id, "one");
  EXPECT_EQ(v.diagnostics[1].feature_id, "one");
  EXPECT_EQ(v.diagnostics[1].related_feature_id, "two");
  EXPECT_EQ(v.diagnostics[1].scope, "plugin:shared.plugin");
  EXPECT_EQ(v.diagnostics[1].message, "Two enabled features claim the same trusted plugin.");
  // The first claimant keeps the plug-in, so the list has one entry rather than two.
  ASSERT_EQ(v.plugins.size(), 1u);
  EXPECT_EQ(v.plugins[0].feature_id, "one");
  // A commit is refused while validation is not ok, and the reason is left as the last error.
  EXPECT_EQ(snes_mod_runtime_commit_c(""), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Resolve the highlighted mod conflicts before Play.");
}

TEST_F(PluginRegistry, QueriesBeforeAndAfterInitialisation) {
  char out[8] = "junk";
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("plugs", "one"), 0);
  // Asking before initialisation returns 0 and is not recorded as an error.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("plugs", "one", "o", out, sizeof out), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");

  TempDir dir;
  // Both features are off by default here, and the option belongs to feature one with its single
  // choice as the default.
  install(dir.path(), "plugs", "1",
          TwoFeatures("p1", "p2", false) +
              "[[option]]\nfeature = \"one\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\n"
              "default = \"longvalue\"\n[[option.choice]]\nvalue = \"longvalue\"\nlabel = \"L\"\n");
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path().c_str(), kGameId.c_str(), kRomSha.c_str()), 1);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("plugs", "one"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("plugs", "none"), 0);
  // The value is given although feature one is disabled. Of the nine characters in "longvalue",
  // seven fit beside the terminator.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("plugs", "one", "o", out, sizeof out), 1);
  EXPECT_STREQ(out, "longval");  // cut to the buffer
  // An option is looked up within its feature, and feature two has none called o.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("plugs", "two", "o", out, sizeof out), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("plugs", "one", "o", out, 0), 0);
  state().selections["plugs"].features["one"].values["o"] = "";
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("plugs", "one", "o", out, sizeof out), 1);
  EXPECT_STREQ(out, "");  // a stored empty value wins over the default

  // Coverage capture: with no capture installed the selection decides.
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kBuiltinPackageId, "capture"), 0);
  // The selection is written straight into the shared state, with no commit, and the next query
  // sees it.
  state().selections[kBuiltinPackageId].features["capture"] = FeatureSelection{true, true, {}, {}};
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kBuiltinPackageId, "capture"), 1);

  char root[512];
  // A null version is accepted and resolves here to version 1, the one that is installed.
  ASSERT_EQ(snes_mod_runtime_package_root_c("plugs", nullptr, root, sizeof root), 1);
  EXPECT_EQ(fs::path(root), dir.path() / "packages" / "plugs" / "1");
  // A failed lookup also empties the buffer, so the path from the call before cannot be mistaken
  // for an answer.
  EXPECT_EQ(snes_mod_runtime_package_root_c("plugs", "2", root, sizeof root), 0);
  EXPECT_STREQ(root, "");
  EXPECT_EQ(snes_mod_runtime_package_root_c(kBuiltinPackageId, nullptr, root, sizeof root), 0);
}
