// The DISPLAY and AUDIO cards as a player meets them: walking down the right
// edge of the cards finds this game's controls in the order the rows are
// listed, and clicking each one (choosing an entry of a drop-down) changes the
// working setting its model operation owns. The compact layout, which a host
// without a renderer choice gets, shows VSync as a check box instead.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_imgui/launcher_settings_cards.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher_ui_pointer.h"

namespace {

constexpr float kWidth = 520;
const char *const kRenderers[] = {"Auto", "OpenGL", "Software"};

// This game's host: a renderer list (the second entry OpenGL), frame blending,
// run-ahead, VSync and the Shader row offered; no aspect row, MSU-1 or audio devices.
std::unique_ptr<LauncherModel> GameModel(bool renderer) {
  RecompLauncherCConfig c{};
  c.console_name = "SUPER NINTENDO";
  c.frame_blend_offered = c.run_ahead_offered = c.vsync_offered = c.shader_offered = 1;
  c.renderer_offered = renderer ? 1 : 0;
  c.renderer_labels = kRenderers;
  c.renderer_count = 3;
  c.players = 5;
  std::unique_ptr<LauncherModel> m(new LauncherModel{});
  launcher_model_init(m.get(), nullptr, &c, nullptr);
  RecompLauncherCSettings &s = m->settings;
  s.WindowScale = 2;
  s.Fullscreen = 0;
  s.LinearFiltering = 0;
  s.FrameBlend = 0;
  s.VSync = 1;
  s.RunAhead = 0;
  s.renderer_index = 0;
  s.AudioFreq = 32040;
  s.Volume = 80;
  std::snprintf(s.Shader, sizeof s.Shader, "%s", "assets/shaders/not-listed.glslp");
  return m;
}

using S = RecompLauncherCSettings;

struct Row {
  const char *what;
  std::vector<const char *> id;  // the ID path the card's code gives the control
  int entry;                     // drop-down entry to choose (0 first), or -1: the control is clicked
  float dx;                      // left of the right edge, for a control not at the edge
  std::function<bool(const S &before, const S &after)> effect;
};

class SettingsRows : public ::testing::Test {
 protected:
  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, 860));
    ImGui::Begin("cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_display_controls(m_.get(), &th_);
    draw_audio_controls(m_.get(), &th_);
    ImGui::End();
  }
  // The right edge of the cards' content.
  float Edge() const { return kWidth - ImGui::GetStyle().WindowPadding.x - 4; }

  ImGuiID Id(const std::vector<const char *> &path) {
    ImGuiWindow *w = ImGui::FindWindowByName("cards");
    ImGuiID id = w ? w->ID : 0;
    for (const char *p : path) id = ImHashStr(p, 0, id);
    return id;
  }

  // Every control met on the right edge must be a listed one, in the listed
  // order; then each row's control does what the row says, on a fresh model.
  void Check(bool renderer, const std::vector<Row> &rows) {
    m_ = GameModel(renderer);
    UiPointer ptr(ui_, [this] { Draw(); });
    ptr.frame(0, 0, false);
    ptr.frame(0, 0, false);
    const std::vector<UiPointer::Hit> hits = ptr.scan(Edge(), 0, 860, 3);
    std::vector<ImGuiID> want;
    std::vector<const char *> names;
    for (const Row &r : rows)
      if (r.dx == 0) want.push_back(Id(r.id)), names.push_back(r.what);
    ASSERT_EQ(hits.size(), want.size()) << "controls on the right edge";
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(hits[i].id, want[i]) << names[i] << " in place " << i;
    size_t edge = 0;
    float last_y = 0;
    for (const Row &r : rows) {
      m_ = GameModel(renderer);
      ptr.frame(0, 0, false);
      const float y = r.dx == 0 ? hits[edge++].y : last_y;
      last_y = y;
      const float x = Edge() - r.dx;
      ASSERT_EQ(ptr.hovered_at(x, y), Id(r.id)) << r.what;
      const S before = m_->settings;
      ptr.click(x, y);
      if (r.entry >= 0) {
        ImGuiWindow *list = UiPointer::popup();
        ASSERT_NE(list, nullptr) << r.what << ": the drop-down opens";
        const auto entries = ptr.scan(list->Pos.x + 12, list->Pos.y + 1, list->Pos.y + list->Size.y, 2);
        ASSERT_GT(int(entries.size()), r.entry) << r.what;
        ptr.click(list->Pos.x + 12, entries[r.entry].y);
        EXPECT_EQ(UiPointer::popup(), nullptr) << r.what << ": choosing closes the list";
      }
      EXPECT_TRUE(r.effect(before, m_->settings)) << r.what;
    }
  }

  UiFrame ui_{1100, 880};
  LauncherTheme th_ = launcher_theme_by_name("snes");
  std::unique_ptr<LauncherModel> m_;
};

bool Same(const S &a, const S &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(SettingsRows, ThisGamesRowsInOrderEachOnItsOperation) {
  // Full layout: Window scale, Renderer, Fullscreen, Linear filtering, Frame
  // blending, Shader, VSync (three entries), Run-ahead; then Sample rate and Volume.
  Check(true, {
      {"Window scale: 3x", {"##window_scale"}, 2, 0, [](const S &, const S &a) { return a.WindowScale == 3; }},
      {"Renderer: OpenGL", {"##renderer"}, 1, 0, [](const S &, const S &a) { return a.renderer_index == 1; }},
      {"Fullscreen: Borderless", {"##fullscreen"}, 1, 0, [](const S &, const S &a) { return a.Fullscreen == 1; }},
      {"Linear filtering", {"##filter"}, -1, 0, [](const S &, const S &a) { return a.LinearFiltering == 1; }},
      {"Frame blending", {"##frame_blend"}, -1, 0, [](const S &, const S &a) { return a.FrameBlend == 1; }},
      {"Shader: Clear", {"Clear##shader"}, -1, 0, [](const S &, const S &a) { return a.Shader[0] == 0; }},
      {"Shader: None from the list", {"##shader_preset"}, 0, 300,
       [](const S &, const S &a) { return a.Shader[0] == 0; }},
      {"VSync: Adaptive", {"##vsync_mode"}, 2, 0, [](const S &, const S &a) { return a.VSync == 3; }},
      {"VSync: Off", {"##vsync_mode"}, 0, 1, [](const S &, const S &a) { return a.VSync == 2; }},
      {"Run-ahead: 2 frames", {"##run_ahead"}, 2, 0, [](const S &, const S &a) { return a.RunAhead == 2; }},
      {"Sample rate: the next rate", {"##freq", "##text_button"}, -1, 0,
       [](const S &, const S &a) { return a.AudioFreq == 32000; }},
      {"Volume +", {"vol", "+"}, -1, 0, [](const S &, const S &a) { return a.Volume == 85; }},
      {"Volume -", {"vol", "-"}, -1, 134, [](const S &, const S &a) { return a.Volume == 75; }},
  });
}

TEST_F(SettingsRows, WithoutARendererTheCompactLayoutHasAVSyncCheckBox) {
  Check(false, {
      {"Window scale: 1x", {"##window_scale"}, 0, 0, [](const S &, const S &a) { return a.WindowScale == 1; }},
      {"Fullscreen: Exclusive", {"##fullscreen"}, 2, 0, [](const S &, const S &a) { return a.Fullscreen == 2; }},
      {"Linear filtering", {"##filter"}, -1, 0, [](const S &, const S &a) { return a.LinearFiltering == 1; }},
      {"Frame blending", {"##frame_blend"}, -1, 0, [](const S &, const S &a) { return a.FrameBlend == 1; }},
      {"Run-ahead: 4 frames", {"##run_ahead"}, 4, 0, [](const S &, const S &a) { return a.RunAhead == 4; }},
      {"VSync off", {"##vsync"}, -1, 0, [](const S &, const S &a) { return a.VSync == 2; }},
      {"Shader: Clear", {"Clear##shader"}, -1, 0, [](const S &, const S &a) { return a.Shader[0] == 0; }},
      {"Sample rate", {"##freq", "##text_button"}, -1, 0, [](const S &, const S &a) { return a.AudioFreq == 32000; }},
      {"Volume +", {"vol", "+"}, -1, 0, [](const S &, const S &a) { return a.Volume == 85; }},
  });
}

TEST_F(SettingsRows, AFrameWithoutInputChangesNothing) {
  m_ = GameModel(true);
  UiPointer ptr(ui_, [this] { Draw(); });
  const S before = m_->settings;
  for (int i = 0; i < 3; ++i) ptr.frame(1000, 10, false);  // the pointer outside the cards
  EXPECT_TRUE(Same(before, m_->settings));
}

}  // namespace
