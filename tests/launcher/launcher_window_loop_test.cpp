/*
 * Runs the launcher's window loop on headless SDL with a fake shell model, and checks the action
 * code it returns, the frames it drew and the size of its captures. Fixture cases first set the
 * RUV_ variables that steer the loop, then open the window and block in launcher_backend_run until
 * a quit (2) or a play or resume (1). What happened inside is read afterwards from the fake model,
 * which keeps draw widths, marks and routed events. Two cases need no window: asset path
 * resolution and the backend's name.
 */
#include "launcher/launcher_window_loop.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <string>

#include "launcher/launcher_input.h"
#include "launcher_fake_shell_model.h"

namespace {

// A null from SDL becomes an empty string, because building std::string from a null pointer is
// undefined; the caller then asserts that the folder is not empty.
std::string base_path() {
  std::string b = SDL_GetBasePath() ? SDL_GetBasePath() : "";
  return b;
}

TEST(LauncherAsset, ResolvesAgainstTheExecutablesFolder) {
  std::string base = base_path();
  ASSERT_FALSE(base.empty());
  // The expected paths below are plain concatenations, so they hold only if the folder ends in a
  // slash.
  ASSERT_EQ(base.back(), '/');
  struct Case {
    const char *in;
    std::string out;
  } cases[] = {
      {"/abs/file.ttf", "/abs/file.ttf"},
      {"C:\\games\\x.tga", "C:/games/x.tga"},
      {"c:/x", "c:/x"},
      {"C:", base + "C:"},  // too short for a drive path
      {"assets\\img\\pad.tga", base + "assets/img/pad.tga"},
      {"assets/img/pad.tga", base + "assets/img/pad.tga"},
      {"", base},
      {nullptr, base},
  };
  for (const Case &c : cases) EXPECT_EQ(asset(c.in), c.out) << (c.in ? c.in : "null");
}

TEST(LauncherAsset, BackendName) { EXPECT_STREQ(launcher_backend_name(), "Dear ImGui"); }

// A null platform and a zeroed one, never opened, both give 2, the code of a quit. Model and theme
// are null here too, so the check must come before either is used.
TEST(LauncherBackend, WithoutAnOpenWindowTheRunIsAQuit) {
  LauncherPlatform closed{};
  EXPECT_EQ(launcher_backend_run(nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(launcher_backend_run(&closed, nullptr, nullptr), 2);
}

class LauncherRun : public testing::Test {
 protected:
  void SetUp() override {
    use_headless_sdl();
    // The environment belongs to the process, so a value set by an earlier case would otherwise
    // steer this one.
    unsetenv("RUV_SCRIPT");
    unsetenv("RUV_SMOKE_FRAMES");
    unsetenv("RUV_FORCE_SCALE");
    env_switch_reset();
    install_fake_shell_model(&model_);
  }
  void TearDown() override {
    launcher_platform_close(&platform_);
    // model_ dies with the fixture, so it must not stay installed.
    launcher_shell_model_install(nullptr);
  }
  // Resets the switches again because cases set their variables after SetUp. A window that fails
  // to open gives -1, which no case expects.
  int32_t run() {
    env_switch_reset();
    if (!launcher_platform_open(&platform_, "Launcher test", 1100, 880)) return -1;
    const LauncherTheme th = launcher_theme_by_name(nullptr);
    return launcher_backend_run(&platform_, as_model(&model_), &th);
  }
  static std::string out(const char *name) { return std::string(testing::TempDir()) + "/" + name; }
  // Both sizes are zeroed first, so a missing capture cannot pass on the numbers left from the
  // previous file.
  static void png_size(const std::string &path, int *w, int *h) {
    int n = 0;
    *w = *h = 0;
    stbi_info(path.c_str(), w, h, &n);
  }
  FakeLauncherModel model_;
  LauncherPlatform platform_{};
};

TEST_F(LauncherRun, SmokeFramesEndAnIdleRunWithQuitAfterThatManyFrames) {
  setenv("RUV_SMOKE_FRAMES", "3", 1);
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(model_.draw_widths.size(), 3u);
  EXPECT_EQ(model_.pending_action, 2);
  // Everything the run set up is gone again.
  EXPECT_EQ(g_th, nullptr);
  EXPECT_EQ(g_boxart.id, 0u);
  EXPECT_EQ(g_pad.texture, nullptr);
  const std::vector<std::string> want = {"rui:backend_run:begin", "rui:imgui_gl_ready", "rui:textures_loaded",
                                         "rui:fonts_built",       "rui:first_swap",     "rui:action_requested",
                                         "rui:input_closed",      "rui:backend_closed"};
  // Filtering keeps order and repeats, so a mark that comes twice or too early fails, while marks
  // not listed are ignored.
  std::vector<std::string> got;
  for (const auto &m : model_.marks)
    if (std::find(want.begin(), want.end(), m) != want.end()) got.push_back(m);
  EXPECT_EQ(got, want);
}

TEST_F(LauncherRun, SmokeFramesThatAreNoPositiveNumberAreIgnored) {
  for (const char *v : {"0", "-2", "abc"}) {
    setenv("RUV_SMOKE_FRAMES", v, 1);
    // A fresh model for each value, so that the frame and prepare counts start from zero.
    model_ = FakeLauncherModel{};
    model_.play_on_frame = 5;  // the UI chooses play on frame 5
    EXPECT_EQ(run(), 1) << v;
    EXPECT_EQ(model_.draw_widths.size(), 5u) << v;
    EXPECT_EQ(model_.prepared, 1);
    launcher_platform_close(&platform_);
  }
}

TEST_F(LauncherRun, ScriptCapturesAtTheWindowsPixelSizeAndQuits) {
  const std::string a = out("a.png"), b = out("b.png");
  // The steps run in order: the first shot is taken at the opening size of 1100x880, the second
  // after the resize.
  const std::string s = "wait:2;shot:" + a + ";size:900x700;wait:2;shot:" + b + ";quit";
  setenv("RUV_SCRIPT", s.c_str(), 1);
  EXPECT_EQ(run(), 2);
  int w = 0, h = 0;
  png_size(a, &w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
  png_size(b, &w, &h);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 700);
  ASSERT_FALSE(model_.draw_widths.empty());
  EXPECT_EQ(model_.draw_widths.front(), 1100.0f);
  EXPECT_EQ(model_.draw_widths.back(), 900.0f);
}

// At scale 2 the capture is 1100 * 2 = 2200 by 880 * 2 = 1760 pixels, while the model is still
// asked to draw 1100 wide.
TEST_F(LauncherRun, ForcedScaleDoublesTheCaptureAndKeepsTheLogicalLayout) {
  const std::string a = out("scaled.png");
  const std::string s = "wait:2;shot:" + a + ";quit";
  setenv("RUV_SCRIPT", s.c_str(), 1);
  setenv("RUV_FORCE_SCALE", "2", 1);
  EXPECT_EQ(run(), 2);
  int w = 0, h = 0;
  png_size(a, &w, &h);
  EXPECT_EQ(w, 2200);
  EXPECT_EQ(h, 1760);
  ASSERT_FALSE(model_.draw_widths.empty());
  EXPECT_EQ(model_.draw_widths.back(), 1100.0f);
}

// Without a running game the close is a quit (2) with no commit and the mod selection kept; with
// one it resumes (1) after one commit.
TEST_F(LauncherRun, ClosingTheWindowQuitsOrResumesARunningGame) {
  struct Case {
    int in_game;
    int32_t action;
    int commits, kept;
  } cases[] = {{0, 2, 0, 1}, {1, 1, 1, 0}};
  for (const Case &c : cases) {
    model_ = FakeLauncherModel{};
    model_.in_game = c.in_game;
    setenv("RUV_SCRIPT", "wait:2", 1);  // the quit event is handled first
    env_switch_reset();
    ASSERT_TRUE(launcher_platform_open(&platform_, "Close", 1100, 880));
    SDL_Event e{};
    e.type = SDL_EVENT_QUIT;
    // The event has to be queued between opening the window and starting the loop, which is why
    // this case does not use run().
    SDL_PushEvent(&e);
    const LauncherTheme th = launcher_theme_by_name("nes");
    EXPECT_EQ(launcher_backend_run(&platform_, as_model(&model_), &th), c.action);
    EXPECT_EQ(model_.commits, c.commits);
    EXPECT_EQ(model_.kept, c.kept) << "the mod selection kept when the launcher closes";
    EXPECT_EQ(model_.draw_widths.size(), 1u);  // the frame of the quit is still drawn
    launcher_platform_close(&platform_);
  }
}

TEST_F(LauncherRun, AnArmedCaptureTakesEveryEventAwayFromImGui) {
  model_.capture_armed = 1;
  setenv("RUV_SCRIPT", "key:a;wait:2;quit", 1);
  EXPECT_EQ(run(), 2);
  EXPECT_NE(std::find(model_.routed_events.begin(), model_.routed_events.end(),
                      static_cast<uint32_t>(SDL_EVENT_KEY_DOWN)),
            model_.routed_events.end());
}

// Neither image exists, yet both frames are drawn and the run ends normally.
TEST_F(LauncherRun, MissingImagesAreLeftOut) {
  model_.boxart_path = "/nonexistent/boxart.png";
  model_.pad_image = "no_such_pad.tga";
  setenv("RUV_SMOKE_FRAMES", "2", 1);
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(model_.draw_widths.size(), 2u);
}

}  // namespace
