/*
 * Drives the launcher's script runner from the outside: script() loads a semicolon-separated
 * command list through RUV_SCRIPT, and the tests then step it one call per frame. Commands act on
 * a FakeLauncherModel, whose fields show what ran, or on a headless SDL window, where injected
 * input is read back from the event queue. A step returns true when the script quits and false
 * otherwise, so the number of calls measures the timing. The last test covers the screenshot
 * writer by loading its PNG back and comparing pixels.
 */
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>

#include "launcher/platform/launcher_platform.h"
#include "launcher_fake_shell_model.h"

namespace {

// The order matters: the variable is set first, the switch reset next and the init last, so that a
// second script in the same process replaces the first.
void script(const char *text) {
  setenv("RUV_SCRIPT", text, 1);
  env_switch_reset();
  launcher_debug_init();
}

TEST(LauncherScript, SplitsAtSemicolonsDroppingBlankPiecesAndLeadingSpaces) {
  // Splitting gives five pieces, of which the three blank ones are dropped, and "  wait:3" loses
  // its leading spaces.
  script("   ;  wait:3;;  ;quit");
  EXPECT_TRUE(launcher_debug_active());
  ASSERT_EQ(launcher_debug_command_count(), 2);
  EXPECT_STREQ(launcher_debug_command(0), "wait:3");
  EXPECT_STREQ(launcher_debug_command(1), "quit");
  script("  ;   ;");
  EXPECT_FALSE(launcher_debug_active());
  setenv("RUV_SCRIPT", "", 1);
  env_switch_reset();
  launcher_debug_init();
  EXPECT_FALSE(launcher_debug_active());
}

TEST(LauncherScript, KeepsSixtyFourCommandsAndQuitsAfterTheLast) {
  std::string s;
  // Command 65 carries a different number, so config_player would end at 5 if the limit let it
  // through.
  for (int i = 0; i < 64; ++i) s += "player:1;";
  s += "player:5";
  script(s.c_str());
  EXPECT_EQ(launcher_debug_command_count(), 64);
  FakeLauncherModel f;
  install_fake_shell_model(&f);
  int steps = 0;
  while (!launcher_debug_step(nullptr, as_model(&f)) && steps < 100) ++steps;
  // Each of the 64 commands returns false once. The call after them finds nothing left and returns
  // true, with the same pending action as an explicit quit.
  EXPECT_EQ(steps, 64);
  EXPECT_EQ(f.config_player, 1);  // the 65th never ran
  EXPECT_EQ(f.pending_action, 2);
}

TEST(LauncherScript, ModelCommands) {
  // One command is used up per step, bad ones included, so the expectations below follow the list
  // in order. Player numbers are clamped to 0..7: 12 becomes 7 and -3 becomes 0.
  script("view:netplay;view:nowhere;view:settings;player:12;player:-3;player:x;capbtn:4;caphk:2;bogus;quit");
  FakeLauncherModel f;
  install_fake_shell_model(&f);
  LauncherModel *m = as_model(&f);
  EXPECT_FALSE(launcher_debug_step(nullptr, m));
  EXPECT_EQ(f.view, 3);
  EXPECT_EQ(f.lobby_cleared, 1);
  EXPECT_FALSE(launcher_debug_step(nullptr, m));  // unknown view: consumed
  EXPECT_EQ(f.view, 3);
  EXPECT_FALSE(launcher_debug_step(nullptr, m));
  EXPECT_EQ(f.view, 1);
  EXPECT_FALSE(launcher_debug_step(nullptr, m));
  EXPECT_EQ(f.config_player, 7);
  EXPECT_FALSE(launcher_debug_step(nullptr, m));
  EXPECT_EQ(f.config_player, 0);
  // The field already holds 0 from player:-3, so it is moved away to prove that player:x writes
  // it.
  f.config_player = 4;
  EXPECT_FALSE(launcher_debug_step(nullptr, m));
  EXPECT_EQ(f.config_player, 0);  // no number counts as 0
  EXPECT_FALSE(launcher_debug_step(nullptr, m));
  EXPECT_FALSE(launcher_debug_step(nullptr, m));
  EXPECT_EQ(f.captures, std::vector<int32_t>{4});
  EXPECT_EQ(f.hk_captures, std::vector<int32_t>{2});
  EXPECT_FALSE(launcher_debug_step(nullptr, m));  // unknown command: reported, skipped
  EXPECT_EQ(f.pending_action, 0);
  EXPECT_TRUE(launcher_debug_step(nullptr, m));
  EXPECT_EQ(f.pending_action, 2);
  // Once an action is pending the script stands still.
  EXPECT_FALSE(launcher_debug_step(nullptr, m));
}

// The step that reads the wait is its first frame: wait:3 fills calls 1 to 3 and quit runs on call
// 4. Zero and negative waits still cost that one call, hence 2.
TEST(LauncherScript, WaitDelaysTheNextCommandByThatManyFrames) {
  struct Case {
    const char *script;
    int frames_to_quit;  // steps until quit reports true, counting the wait's own
  } cases[] = {{"wait:3;quit", 4}, {"wait:1;quit", 2}, {"wait:0;quit", 2}, {"wait:-4;quit", 2}, {"quit", 1}};
  for (const Case &c : cases) {
    script(c.script);
    FakeLauncherModel f;
    install_fake_shell_model(&f);
    // Starts at 1 because the call that returns true skips the loop body; the bound of 50 ends a
    // script that fails to quit.
    int n = 1;
    while (!launcher_debug_step(nullptr, as_model(&f)) && n < 50) ++n;
    EXPECT_EQ(n, c.frames_to_quit) << c.script;
  }
}

// A command that needs the model is held back, not dropped, so the view change still happens at
// the first step that passes one.
TEST(LauncherScript, WithoutAModelOnlyWindowCommandsRun) {
  script("wait:2;view:settings;quit");
  FakeLauncherModel f;
  install_fake_shell_model(&f);
  EXPECT_FALSE(launcher_debug_step_pending(nullptr));  // wait:2 runs
  EXPECT_FALSE(launcher_debug_step_pending(nullptr));  // its second frame
  EXPECT_FALSE(launcher_debug_step_pending(nullptr));  // the view waits for the model
  EXPECT_FALSE(launcher_debug_step_pending(nullptr));
  EXPECT_EQ(f.view, 0);
  EXPECT_FALSE(launcher_debug_step(nullptr, as_model(&f)));
  EXPECT_EQ(f.view, 1);
  EXPECT_TRUE(launcher_debug_step_pending(nullptr));
  EXPECT_EQ(f.pending_action, 0);  // the model is left alone
}

TEST(LauncherScript, InjectedInputReachesTheEventQueue) {
  use_headless_sdl();
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "Script", 400, 300));
  script("click:12.5,40;key:escape;key:Return;key:nokey;text:hello;size:640x480;size:12;quit");
  FakeLauncherModel f;
  install_fake_shell_model(&f);
  SDL_Event e;
  // Empties the queue of events from opening the window.
  while (SDL_PollEvent(&e)) {
  }
  // Six steps cover everything from the click to size:640x480.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(launcher_debug_step(&p, as_model(&f)));
  std::vector<SDL_Event> got;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_UP ||
        e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_KEY_UP || e.type == SDL_EVENT_TEXT_INPUT)
      got.push_back(e);
  // Two for the click, two each for escape and Return, none for the unknown key, one for the text.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].type, static_cast<uint32_t>(SDL_EVENT_MOUSE_BUTTON_DOWN));
  EXPECT_EQ(got[0].button.button, SDL_BUTTON_LEFT);
  EXPECT_FLOAT_EQ(got[0].button.x, 12.5f);
  EXPECT_FLOAT_EQ(got[0].button.y, 40.0f);
  EXPECT_EQ(got[1].type, static_cast<uint32_t>(SDL_EVENT_MOUSE_BUTTON_UP));
  EXPECT_EQ(got[2].key.key, SDLK_ESCAPE);
  EXPECT_TRUE(got[2].key.down);
  EXPECT_FALSE(got[3].key.down);
  EXPECT_EQ(got[4].key.key, SDLK_RETURN);
  EXPECT_EQ(got[4].key.scancode, SDL_SCANCODE_RETURN);
  EXPECT_EQ(got[6].type, static_cast<uint32_t>(SDL_EVENT_TEXT_INPUT));
  EXPECT_STREQ(got[6].text.text, "hello");
  EXPECT_EQ(p.logical_w, 640);
  EXPECT_EQ(p.logical_h, 480);
  EXPECT_FALSE(launcher_debug_step(&p, as_model(&f)));  // malformed size: nothing
  EXPECT_EQ(p.logical_w, 640);
  EXPECT_TRUE(launcher_debug_step(&p, as_model(&f)));
  launcher_platform_close(&p);
}

TEST(LauncherScript, CaptureWritesTheRenderTargetAsAnRgbPng) {
  use_headless_sdl();
  const std::string path = std::string(testing::TempDir()) + "/shot.png";
  // Must come before the platform is opened, while there is no renderer to read from.
  EXPECT_FALSE(launcher_capture_png(path.c_str(), 10, 10));  // no renderer
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "Shot", 320, 200));
  EXPECT_FALSE(launcher_capture_png(path.c_str(), 0, 10));
  SDL_SetRenderDrawColor(p.renderer, 200, 40, 10, 255);
  SDL_RenderClear(p.renderer);
  // The two colours differ in every channel and sit in opposite corners, so a swapped channel
  // order or a flipped image would show.
  SDL_SetRenderDrawColor(p.renderer, 0, 0, 255, 255);
  const SDL_FRect r{0, 0, 10, 10};
  SDL_RenderFillRect(p.renderer, &r);
  ASSERT_TRUE(launcher_capture_png(path.c_str(), p.pixel_w, p.pixel_h));
  int w = 0, h = 0, n = 0;
  // Asking for 0 channels keeps the file's own count, so n tells whether the PNG is really RGB.
  unsigned char *px = stbi_load(path.c_str(), &w, &h, &n, 0);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(px[0], 0);  // top-left: the blue square
  EXPECT_EQ(px[2], 255);
  // Index of the bottom-right pixel's first byte: (200 * 320 - 1) * 3 = 191997.
  const size_t last = (static_cast<size_t>(h) * w - 1) * 3;
  EXPECT_EQ(px[last], 200);
  EXPECT_EQ(px[last + 1], 40);
  EXPECT_EQ(px[last + 2], 10);
  stbi_image_free(px);
  // Cut to the largest size asked for.
  ASSERT_TRUE(launcher_capture_png(path.c_str(), 100, 50));
  px = stbi_load(path.c_str(), &w, &h, &n, 0);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  stbi_image_free(px);
  EXPECT_FALSE(launcher_capture_png("/nonexistent/dir/shot.png", 100, 50));
  launcher_platform_close(&p);
}

}  // namespace
