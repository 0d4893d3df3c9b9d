// The DISPLAY and AUDIO cards: which layout a host's flags give, whether the
// card grows, and a drawn frame of each card for this game's flags and for a
// host that offers every row (no crash, no change without input).
#include "launcher/launcher_imgui/launcher_settings_cards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "launcher/model/launcher_model.h"
#include "launcher_ui_frame.h"

namespace {

LauncherModel Model(const std::function<void(RecompLauncherCConfig &)> &offer) {
  RecompLauncherCConfig c{};
  c.console_name = "SUPER NINTENDO";
  offer(c);
  LauncherModel m{};
  launcher_model_init(&m, nullptr, &c, nullptr);
  m.settings.WindowScale = 3;
  m.settings.Volume = 80;
  m.settings.AudioFreq = 32040;
  return m;
}

TEST(SettingsCards, LayoutAndGrowth) {
  struct Case {
    const char *what;
    std::function<void(RecompLauncherCConfig &)> offer;
    bool grows, full;
  } cases[] = {
      {"window scale and fullscreen only", [](auto &) {}, false, false},
      {"this game: frame blend, run-ahead, vsync",
       [](auto &c) { c.frame_blend_offered = c.run_ahead_offered = c.vsync_offered = 1; }, true, false},
      {"an aspect mask", [](auto &c) { c.aspect_mask = 6; }, true, false},
      {"a renderer choice", [](auto &c) { c.renderer_offered = 1; }, true, true},
      {"rewind", [](auto &c) { c.rewind_offered = 1; }, true, true},
  };
  for (const Case &k : cases) {
    LauncherModel m = Model(k.offer);
    EXPECT_EQ(video_card_grows(&m), k.grows) << k.what;
    EXPECT_EQ(video_card_full_layout(&m), k.full) << k.what;
  }
  EXPECT_FALSE(video_card_grows(nullptr));
}

TEST(SettingsCards, DrawnFramesChangeNothingWithoutInput) {
  UiFrame ui;
  const std::function<void(RecompLauncherCConfig &)> offers[] = {
      [](auto &c) { c.frame_blend_offered = c.run_ahead_offered = c.vsync_offered = 1; },
      [](auto &c) {
        c.frame_blend_offered = c.run_ahead_offered = c.vsync_offered = c.renderer_offered = 1;
        c.rewind_offered = c.scanlines_offered = c.fmv_filter_offered = c.shader_offered = 1;
        c.aspect_mask = 6;
        c.msu1_offered = 1;
      },
  };
  for (const auto &offer : offers) {
    LauncherModel m = Model(offer);
    const RecompLauncherCSettings before = m.settings;
    for (int frame = 0; frame < 2; frame++) {
      ui.begin();
      ImGui::Begin("cards");
      draw_display_controls(&m, nullptr);
      draw_audio_controls(&m, nullptr);
      draw_aspect_row(nullptr, nullptr);
      ImGui::End();
      ui.end();
    }
    EXPECT_EQ(m.settings.WindowScale, before.WindowScale);
    EXPECT_EQ(m.settings.Volume, before.Volume);
    EXPECT_EQ(m.settings.RunAhead, before.RunAhead);
    EXPECT_EQ(m.settings.Fullscreen, before.Fullscreen);
  }
}

TEST(SettingsCards, ComboRowClampsThroughTheSetter) {
  // A stored 7 has no entry (empty preview); the card's setter clamps it to 6 in the first frame.
  UiFrame ui;
  LauncherModel m = Model([](auto &) {});
  m.settings.WindowScale = 7;
  ui.begin();
  ImGui::Begin("cards");
  draw_display_controls(&m, nullptr);
  ImGui::End();
  ui.end();
  EXPECT_EQ(m.settings.WindowScale, 6);
}

}  // namespace
