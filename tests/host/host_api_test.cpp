// The descriptor's defaults, the derived host state and the prefixed
// environment lookup.
#include "host/host_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "host/base/monotonic_clock.h"
#include "host/config/config.h"
#include "host/loop/game_runtime.h"
#include "host/loop/present.h"
#include "host/platform/message_box.h"
#include "runtime/base/env_switch.h"

namespace {

const int kGameRecord = 0;  // stands in for the runtime's game record
// Only the address is of use: it points at a plain int, so fields must not be read through it.
const RtlGameInfo *Record() { return reinterpret_cast<const RtlGameInfo *>(&kGameRecord); }

// The descriptors live on the test's stack: forget them afterwards.
class HostApi : public ::testing::Test {
 protected:
  void TearDown() override { quillon_desktop_apply_descriptor(nullptr); }
};

// Fills just the two fields that the descriptor check demands. Value initialization leaves the
// rest zero or null, which is how a descriptor asks for the defaults.
DesktopGameDescriptor Minimal() {
  DesktopGameDescriptor d{};
  d.display_name = "Tindral";
  d.game_info = Record();
  return d;
}

TEST_F(HostApi, MinimalDescriptorTakesTheDefaults) {
  const DesktopGameDescriptor d = Minimal();
  ASSERT_TRUE(quillon_desktop_check_descriptor(&d));
  quillon_desktop_apply_descriptor(&d);
  // The global keeps the address and not a copy. A descriptor must therefore outlive its use, and
  // edits to its fields after this call are seen by later lookups.
  EXPECT_EQ(g_game, &d);
  EXPECT_STREQ(g_window_title, "Tindral (Recompiled)");
  EXPECT_STREQ(g_launcher_title, "Tindral - Launcher");
  EXPECT_DOUBLE_EQ(g_simulation_hz, 60.098811862);
  EXPECT_EQ(g_snes_width, 256);
  EXPECT_EQ(g_snes_height, 224);
  EXPECT_EQ(quillon_desktop_pad_seats(&d), 2);
  EXPECT_EQ(quillon_desktop_window_width(&d, 256), 320);
  EXPECT_EQ(quillon_desktop_window_height(&d), 240);
  EXPECT_STREQ(quillon_desktop_version(&d), "dev");
  EXPECT_STREQ(quillon_desktop_aspect_label(&d), "Aspect ratio");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(quillon_desktop_rom_hint(&d)).rfind("Headered (.smc) and headerless (.sfc)", 0), 0u);
  EXPECT_EQ(quillon_desktop_rom_catalog_count(&d), 0);
  EXPECT_EQ(quillon_desktop_max_frame_width(&d), 1024);
}

TEST_F(HostApi, DescriptorFieldsOverrideTheDefaults) {
  DesktopGameDescriptor d = Minimal();
  d.window_title = "My Window";
  d.launcher_title = "My Launcher";
  d.version = "1.2";
  d.simulation_hz = 50.0;
  d.frame_width = 400;
  d.frame_height = 239;
  d.window_width = [](int w) -> int32_t { return w * 2; };
  d.window_height = []() -> int32_t { return 0; };  // not a size: the default stays
  quillon_desktop_apply_descriptor(&d);
  EXPECT_STREQ(g_window_title, "My Window");
  EXPECT_STREQ(g_launcher_title, "My Launcher");
  EXPECT_DOUBLE_EQ(g_simulation_hz, 50.0);
  EXPECT_EQ(g_snes_width, 400);
  EXPECT_EQ(g_snes_height, 239);
  EXPECT_EQ(quillon_desktop_window_width(&d, 256), 512);
  EXPECT_EQ(quillon_desktop_window_height(&d), 240);
  EXPECT_STREQ(quillon_desktop_version(&d), "1.2");
  // A long name is cut to the title's 128 bytes.
  const std::string long_name(300, 'n');
  d = Minimal();
  d.display_name = long_name.c_str();
  quillon_desktop_apply_descriptor(&d);
  // 127 characters and the terminator fill the 128 bytes, so nothing is left of the "
  // (Recompiled)" suffix. The launcher's title holds 159 characters in the same way.
  EXPECT_EQ(std::string(g_window_title), std::string(127, 'n'));
  EXPECT_EQ(std::string(g_launcher_title), std::string(159, 'n'));
}

TEST_F(HostApi, NumericFieldsOutOfRangeTakeTheDefaults) {
  DesktopGameDescriptor d = Minimal();
  struct Seats { int field, host, launcher; };
  // The host's count is held between 2 and 8. The launcher's count has a floor of 1 and no cap at
  // 8, so a field of 1 gives 2 and 1, and a field of 9 gives 8 and 9.
  const Seats seats[] = {{-1, 2, 1}, {0, 2, 1}, {1, 2, 1}, {2, 2, 2}, {3, 3, 3}, {5, 5, 5}, {8, 8, 8}, {9, 8, 9}};
  for (const auto &s : seats) {
    d.pad_seats = s.field;
    EXPECT_EQ(quillon_desktop_pad_seats(&d), s.host) << s.field;
    EXPECT_EQ(quillon_desktop_launcher_pad_seats(&d), s.launcher) << s.field;
  }
  for (double hz : {0.0, -1.0}) {
    d.simulation_hz = hz;
    EXPECT_DOUBLE_EQ(quillon_desktop_simulation_hz(&d), 60.098811862) << hz;
  }
  d.frame_width = 0;
  d.frame_height = -5;
  EXPECT_EQ(quillon_desktop_initial_frame_width(&d), 256);
  EXPECT_EQ(quillon_desktop_initial_frame_height(&d), 224);
  d.rom_catalog_count = 3;  // no array: nothing to count
  EXPECT_EQ(quillon_desktop_rom_catalog_count(&d), 0);
}

TEST_F(HostApi, AdaptiveWidescreenMargins) {
  DesktopGameDescriptor d = Minimal();
  EXPECT_EQ(quillon_desktop_side_margin(&d, 400), 0);  // plain picture
  d.adaptive_widescreen = 1;
  EXPECT_EQ(quillon_desktop_side_margin(&d, 256), 0);
  // Each side gets half of what exceeds the 256-pixel picture: (400 - 256) / 2 = 72. For 401 the
  // half is 72.5 and the fraction is dropped.
  EXPECT_EQ(quillon_desktop_side_margin(&d, 400), 72);
  EXPECT_EQ(quillon_desktop_side_margin(&d, 401), 72);  // rounded toward zero
  EXPECT_EQ(quillon_desktop_max_frame_width(&d), 800);
}

TEST_F(HostApi, BadDescriptorsAreRefused) {
  DesktopGameDescriptor no_name = Minimal();
  no_name.display_name = "";
  DesktopGameDescriptor no_record = Minimal();
  no_record.game_info = nullptr;
  // The capture spans all three refusals, so the search below asks only that the message appears
  // somewhere in their joint output.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(quillon_desktop_check_descriptor(nullptr));
  EXPECT_FALSE(quillon_desktop_check_descriptor(&no_name));
  EXPECT_FALSE(quillon_desktop_check_descriptor(&no_record));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("quillon_desktop_main: descriptor needs display_name and game_info\n"), std::string::npos);
}

// The hooks are plain function pointers and cannot capture locals, so the test talks to them
// through these file-level variables.
unsigned s_margin_seen = 0;
void RecordMargin(uint32_t *, size_t, uint32_t, unsigned margin) { s_margin_seen = margin; }
int s_asked_width = 256;
void AskWidth(int, int, int *w, int *h) { *w = s_asked_width, *h = 224; }

// The margin a side reaches the picture processor whole: the widest adaptive
// frame (800 pixels) has 272, more than a byte holds.
TEST_F(HostApi, AdaptiveFrameMarginReachesTheDrawHookWhole) {
  DesktopGameDescriptor d = Minimal();
  d.adaptive_widescreen = 1;
  d.frame_size = AskWidth;
  quillon_desktop_apply_descriptor(&d);
  // Starting from a copy of the current runtime keeps its other hooks in place while begin_drawing
  // alone is replaced. The copy is a local, so the runtime is set back to null before the test
  // returns.
  HostGameRuntime rt = *quillon_host_runtime();
  rt.begin_drawing = RecordMargin;
  quillon_host_set_runtime(&rt);
  for (auto [width, margin] : {std::pair{256, 0u}, {400, 72u}, {800, 272u}}) {
    s_asked_width = width;
    // Preparing a frame asks AskWidth for the size and then hands the resulting margin to
    // RecordMargin. Cut to a byte, 272 would arrive as 272 - 256 = 16.
    PreparePpuFrame();
    EXPECT_EQ(s_margin_seen, margin) << width;
  }
  quillon_host_set_runtime(nullptr);
}

TEST_F(HostApi, FrameSizeAndClockReset) {
  // Zero stands for a size not yet set, and the getters answer with the default instead.
  g_snes_width = 0;
  g_snes_height = 0;
  EXPECT_EQ(quillon_desktop_frame_width(), 256);
  EXPECT_EQ(quillon_desktop_frame_height(), 224);
  g_snes_width = 320;
  EXPECT_EQ(quillon_desktop_frame_width(), 320);
  // Cleared first, so that the 1 below can only come from the request.
  g_reset_clock = 0;
  quillon_desktop_request_clock_reset();
  EXPECT_EQ(g_reset_clock, 1);
  const double a = MonotonicSeconds();
  const double b = MonotonicSeconds();
  // Two readings in a row may be equal, so the clock is only required not to run backwards.
  EXPECT_GE(b, a);
}

TEST_F(HostApi, HostGetenvTriesQuillonThenTheGamePrefix) {
  DesktopGameDescriptor d = Minimal();
  d.env_prefix = "X";
  quillon_desktop_apply_descriptor(&d);
  // Both names are cleared because the shell that runs the tests may have set them. The reset has
  // to follow each change to the environment, or a remembered answer could be returned.
  unsetenv("QUILLON_RUN_FRAMES");
  unsetenv("X_RUN_FRAMES");
  env_switch_reset();
  EXPECT_EQ(HostGetenv("RUN_FRAMES"), nullptr);  // neither set

  setenv("QUILLON_RUN_FRAMES", "", 1);  // empty counts as unset
  setenv("X_RUN_FRAMES", "12", 1);
  env_switch_reset();
  ASSERT_NE(HostGetenv("RUN_FRAMES"), nullptr);
  EXPECT_STREQ(HostGetenv("RUN_FRAMES"), "12");

  setenv("QUILLON_RUN_FRAMES", "7", 1);  // the framework's name comes first
  env_switch_reset();
  EXPECT_STREQ(HostGetenv("RUN_FRAMES"), "7");

  unsetenv("QUILLON_RUN_FRAMES");
  setenv("X_RUN_FRAMES", "", 1);
  env_switch_reset();
  EXPECT_EQ(HostGetenv("RUN_FRAMES"), nullptr);

  // Without a prefix only the framework's name is tried.
  setenv("X_RUN_FRAMES", "12", 1);
  d.env_prefix = nullptr;
  env_switch_reset();
  EXPECT_EQ(HostGetenv("RUN_FRAMES"), nullptr);
  EXPECT_EQ(HostGetenv(nullptr), nullptr);

  // Values are cached until the cache is told to forget.
  d.env_prefix = "X";
  // No reset is needed after the prefix comes back: X_RUN_FRAMES has not been looked up since the
  // last one, so it is read now. From here on 12 is remembered, which is why the change to 13
  // stays unseen until the next reset.
  EXPECT_STREQ(HostGetenv("RUN_FRAMES"), "12");
  setenv("X_RUN_FRAMES", "13", 1);
  EXPECT_STREQ(HostGetenv("RUN_FRAMES"), "12");
  env_switch_reset();
  EXPECT_STREQ(HostGetenv("RUN_FRAMES"), "13");
  unsetenv("X_RUN_FRAMES");
}

// A switch the present path and the chat host read every frame: the same
// answer as HostGetenv, asked again only after a reset or another game.
TEST_F(HostApi, FrameSwitchAsksAgainOnlyAfterAResetOrAnotherGame) {
  DesktopGameDescriptor d = Minimal();
  d.env_prefix = "X";
  quillon_desktop_apply_descriptor(&d);
  unsetenv("QUILLON_FRAME_SWITCH_TEST");
  setenv("X_FRAME_SWITCH_TEST", "1", 1);
  env_switch_reset();
  // The switch holds the name without a prefix, so which variables it reads depends on the
  // descriptor applied at the time.
  HostFrameSwitch sw("FRAME_SWITCH_TEST");
  EXPECT_STREQ(sw.value(), "1");

  setenv("X_FRAME_SWITCH_TEST", "2", 1);
  EXPECT_STREQ(sw.value(), "1");  // no lookup until the switches are reset
  env_switch_reset();
  EXPECT_STREQ(sw.value(), "2");

  DesktopGameDescriptor other = Minimal();  // no prefix: only the framework's name
  // Applying another descriptor is enough to make the switch ask again, with no reset in between.
  // X_FRAME_SWITCH_TEST is still set, but this game has no prefix that leads to it.
  quillon_desktop_apply_descriptor(&other);
  EXPECT_EQ(sw.value(), nullptr);
  quillon_desktop_apply_descriptor(&d);
  EXPECT_STREQ(sw.value(), "2");
  unsetenv("X_FRAME_SWITCH_TEST");
  env_switch_reset();
  EXPECT_EQ(sw.value(), nullptr);
}

TEST_F(HostApi, HostGetenvCutsComposedNamesAt95) {
  const std::string name(100, 'A');
  // QUILLON_ takes 8 of the 95 characters, which leaves 87 of the 100 A's. The variable is set
  // under the shortened name, so finding it proves that the lookup cuts the name and does not give
  // up.
  const std::string cut = "QUILLON_" + name.substr(0, 95 - 8);  // the name as looked up
  setenv(cut.c_str(), "cut", 1);
  env_switch_reset();
  EXPECT_STREQ(HostGetenv(name.c_str()), "cut");
  unsetenv(cut.c_str());
}

// Headless runs never show (and never block on) a message box.
TEST_F(HostApi, ErrorBoxesStayHiddenWithoutADisplay) {
  struct Case { const char *driver, *display, *wayland; };
  // The first two rows have a display, yet the driver alone forbids the box. The third has no
  // display variable at all, and the last shows that empty values count as unset even with a real
  // driver named.
  const Case cases[] = {{"dummy", ":0", nullptr}, {"offscreen", ":0", "wayland-0"}, {nullptr, nullptr, nullptr},
                        {"x11", "", ""}};
  for (const auto &c : cases) {
    c.driver ? setenv("SDL_VIDEODRIVER", c.driver, 1) : unsetenv("SDL_VIDEODRIVER");
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(host_message_box_allowed()) << (c.driver ? c.driver : "(unset)");
    host_show_error_box("Tindral", "not shown");  // returns at once
  }
}

TEST_F(HostApi, SetWidescreenRewritesTheActiveConfig) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that share a temporary folder out of each other's files.
  const fs::path dir = fs::path(::testing::TempDir()) / ("host_api_ws_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "my.ini").string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the setter opens the file.
  std::ofstream(path) << "# mine\n[Graphics]\nWidescreen = 0\n";
  // The global borrows the characters of path, so it is set back to null before path goes out of
  // scope.
  g_active_config_file = path.c_str();
  // Any nonzero value means on: 5 is stored as true and written as 1. The file is edited in place,
  // so the user's own comment line has to survive.
  quillon_desktop_set_widescreen(5);
  EXPECT_TRUE(g_config.widescreen);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_NE(text.str().find("# mine"), std::string::npos);
  EXPECT_NE(text.str().find("Widescreen = 1"), std::string::npos) << text.str();
  quillon_desktop_set_widescreen(0);
  EXPECT_FALSE(g_config.widescreen);
  g_active_config_file = nullptr;
  fs::remove_all(dir);
}

}  // namespace
