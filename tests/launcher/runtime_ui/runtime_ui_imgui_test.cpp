/*
 * Drives the Dear ImGui drawing of the runtime menu frame by frame and checks window sizes,
 * hovering, clicks, text entry and closing. A test makes a UiFrame, then an ImguiMenu, opens it
 * and draws with frame(); results are read from ImGui's window list, the menu's state and the fake
 * host. Events queued on ImGui's IO are taken in by the next frame, so a frame has to be drawn
 * between queuing an event and looking at its effect. The UiFrame is declared before the menu, so
 * the menu is destroyed first.
 */
#include "launcher/runtime_ui/runtime_ui_imgui.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/runtime_ui/runtime_ui_state.h"
#include "tests/launcher/launcher_ui_frame.h"
#include "tests/launcher/runtime_ui/runtime_ui_host.h"

namespace {

// Releases the menu through the library's own destroy call, so a test that an ASSERT ends early
// still gives it back.
struct MenuDeleter {
  void operator()(RecompRuntimeUi *ui) const { recomp_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<RecompRuntimeUi, MenuDeleter>;

// Finds the first active window whose name contains the piece, or null. A substring is needed
// because ImGui builds a child window's name from its parent's name, its own and an id.
// "##recomp-runtime-ui" therefore also matches the menu's children and the toast, and the answer
// then depends on the order of ImGui's window list.
ImGuiWindow *window_named(const char *piece) {
  for (ImGuiWindow *w : GImGui->Windows)
    if (w->Active && std::strstr(w->Name, piece)) return w;
  return nullptr;
}

// The order of the members matters: config is built from items and host, and ui from config.
// Destruction runs the other way, so the menu goes first; a menu destroyed while open still calls
// the host.
struct ImguiMenu {
  // An item's index here is also its index in the host's values and texts: the text item is
  // texts[2], the range values[1]. The paths give three sections in this order: Video, Online,
  // System.
  RecompRuntimeUiItem items[4] = {
      runtime_item("v.a", "Video"),
      runtime_item("v.r", "Video", RECOMP_RUNTIME_UI_RANGE, 0, 10),
      runtime_item("n.name", "Online", RECOMP_RUNTIME_UI_TEXT),
      runtime_item("s.q", "System", RECOMP_RUNTIME_UI_ACTION),
  };
  FakeRuntimeHost host;
  RecompRuntimeUiConfig config;
  Menu ui;
  explicit ImguiMenu(uint32_t layout = 0) : config(host.config(items, 4)) {
    config.layout_flags = layout;
    ui.reset(recomp_runtime_ui_create(&config));
  }
};

// Draws one whole frame; the render call has to stand between begin and end.
void frame(UiFrame &f, RecompRuntimeUi *ui) {
  f.begin();
  recomp_runtime_ui_render_imgui(ui);
  f.end();
}

// The window keeps 24 free on each side and is at most 780 wide: 720 - 48 = 672 high, 600 - 48 =
// 552 wide, and 1280 is capped at 780. A width of 652 still gets two panes, 552 gets the single
// one.
TEST(RuntimeUiImgui, DesktopWindowSizeAndPanes) {
  struct Case {
    float w, h;
    ImVec2 size;
    bool two_panes;
  };
  for (const Case c : {Case{1280, 720, ImVec2(780, 672), true}, Case{600, 720, ImVec2(552, 672), false},
                       Case{700, 500, ImVec2(652, 452), true}}) {
    UiFrame f(c.w, c.h);
    ImguiMenu m;
    recomp_runtime_ui_open(m.ui.get());
    frame(f, m.ui.get());
    ImGuiWindow *w = window_named("##recomp-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, c.size.x) << c.w;
    EXPECT_EQ(w->Size.y, c.size.y) << c.w;
    EXPECT_FLOAT_EQ(w->Pos.x, (c.w - c.size.x) / 2);
    EXPECT_EQ(f.drawn("##sections"), c.two_panes) << c.w;
    EXPECT_EQ(f.drawn("##items"), c.two_panes) << c.w;
    EXPECT_EQ(f.drawn("##content"), !c.two_panes) << c.w;
  }
}

TEST(RuntimeUiImgui, TouchLayoutScalesToTheDisplay) {
  // m = 1080: margin 27; the window fills the rest; 900 wide is enough for two panes.
  UiFrame f(1920, 1080);
  ImguiMenu m(RECOMP_RUNTIME_UI_TOUCH);
  recomp_runtime_ui_open(m.ui.get());
  frame(f, m.ui.get());
  ImGuiWindow *w = window_named("##recomp-runtime-ui");
  ASSERT_NE(w, nullptr);
  // Two margins of 27 off each side: 1920 - 54 = 1866 and 1080 - 54 = 1026.
  EXPECT_EQ(w->Size.x, 1866);
  EXPECT_EQ(w->Size.y, 1026);
  EXPECT_TRUE(f.drawn("##sections"));
  // The section pane: 0.2 x 1866 = 373.2 wide (373); its rows 92 high (0.085 x 1080
  // raised to 92), so the three sections and two gaps of 8 x 92/44 fill
  // 3 x 92 + 2 x 16.73 = 309.45.
  ImGuiWindow *pane = window_named("##sections");
  ASSERT_NE(pane, nullptr);
  frame(f, m.ui.get());  // content sizes are known from the second frame
  EXPECT_EQ(pane->Size.x, 373.0f);  // child sizes are whole pixels
  EXPECT_NEAR(pane->ContentSize.y, 309.45f, 3.0f);  // line starts fall on whole pixels
}

TEST(RuntimeUiImgui, StatusCountsDownByFrameTime) {
  UiFrame f(1280, 720);
  ImguiMenu m;
  recomp_runtime_ui_open(m.ui.get());
  recomp_runtime_ui_set_status(m.ui.get(), "Saved");
  struct Step {
    float dt;
    int frames;
    float carry;
  };
  // The count starts at 180 and loses time x 60, with the fraction carried over: 1/60 s takes 1;
  // 0.025 s takes 1.5, so 1 with 0.5 carried; the next 0.025 s makes 2.0 and takes 2. Ten seconds
  // would take 600, but the count stops at 0 and carries nothing.
  const Step steps[] = {{1.0f / 60, 179, 0.0f}, {0.025f, 178, 0.5f}, {0.025f, 176, 0.0f}, {0.0f, 176, 0.0f},
                        {10.0f, 0, 0.0f}};
  for (const Step &s : steps) {
    f.begin();
    ImGui::GetIO().DeltaTime = s.dt > 0 ? s.dt : 1e-9f;  // a context needs a positive time
    // Starts this step from an exact zero, without rounding left over from the fractions before.
    if (s.dt == 0) m.ui->status_carry = 0;
    recomp_runtime_ui_render_imgui(m.ui.get());
    f.end();
    EXPECT_EQ(m.ui->status_frames, s.frames) << s.dt;
    EXPECT_NEAR(m.ui->status_carry, s.carry, 1e-3) << s.dt;
  }
}

TEST(RuntimeUiImgui, ClosedMenuDrawsOnlyTheToast) {
  UiFrame f(1280, 720);
  ImguiMenu m;
  frame(f, m.ui.get());
  EXPECT_FALSE(f.drawn("##recomp-runtime-ui"));
  recomp_runtime_ui_set_toast(m.ui.get(), "Joined", "Ada took seat 2");
  frame(f, m.ui.get());
  EXPECT_TRUE(f.drawn("##recomp-runtime-ui-toast"));
  // The toast's name contains the shorter one, so both searches meet at the toast when no menu
  // window is active.
  EXPECT_EQ(window_named("##recomp-runtime-ui-toast"), window_named("##recomp-runtime-ui"));  // the only one
  EXPECT_EQ(recomp_runtime_ui_is_open(m.ui.get()), 0);
}

TEST(RuntimeUiImgui, HoveringASectionShowsItsPageWithoutEnteringIt) {
  UiFrame f(1280, 720);
  ImguiMenu m;
  recomp_runtime_ui_open(m.ui.get());
  frame(f, m.ui.get());
  ImGuiWindow *pane = window_named("##sections");
  ASSERT_NE(pane, nullptr);
  // The second section's row: rows 44 high, 8 apart, inside the pane's padding.
  const ImGuiStyle &style = ImGui::GetStyle();
  // One row (44), one gap (8) and half a row (22) put the pointer in the middle of the second row,
  // 74 below the padding.
  const float y = pane->Pos.y + style.WindowPadding.y + 44 + 8 + 22;
  ImGui::GetIO().AddMousePosEvent(pane->Pos.x + 60, y);
  frame(f, m.ui.get());
  frame(f, m.ui.get());
  EXPECT_EQ(m.ui->section, 1u);
  EXPECT_EQ(m.ui->in_section, 0);
  EXPECT_EQ(recomp_runtime_ui_page_entry_count(m.ui.get()), 1u);  // "Online": the text item
}

TEST(RuntimeUiImgui, TextFieldStoresOnEnterAndKeepsOnEscape) {
  for (const bool enter : {true, false}) {
    UiFrame f(1280, 720);
    ImguiMenu m;
    m.host.texts[2] = "Ada";
    recomp_runtime_ui_open_section(m.ui.get(), "Online");
    recomp_runtime_ui_handle_input(m.ui.get(), RECOMP_RUNTIME_UI_ACCEPT, 1, 0);
    ASSERT_EQ(recomp_runtime_ui_wants_text_input(m.ui.get()), 1);
    frame(f, m.ui.get());
    frame(f, m.ui.get());
    // The stored text is "Ada", yet Enter stores "Z" and not "AdaZ": the first typed character
    // replaces the old text.
    ImGui::GetIO().AddInputCharacter('Z');
    frame(f, m.ui.get());
    const ImGuiKey key = enter ? ImGuiKey_Enter : ImGuiKey_Escape;
    ImGui::GetIO().AddKeyEvent(key, true);
    frame(f, m.ui.get());
    ImGui::GetIO().AddKeyEvent(key, false);
    frame(f, m.ui.get());
    EXPECT_EQ(recomp_runtime_ui_wants_text_input(m.ui.get()), 0) << enter;
    EXPECT_EQ(m.host.texts[2], enter ? "Z" : "Ada");
    EXPECT_STREQ(m.ui->status, enter ? "Saved" : "");
  }
}

TEST(RuntimeUiImgui, ResumeClosesAndNullsAreIgnored) {
  // Called before the UiFrame is made, so a null menu has to be turned away before any use of
  // ImGui.
  recomp_runtime_ui_render_imgui(nullptr);
  UiFrame f(1280, 720);
  ImguiMenu m;
  recomp_runtime_ui_open(m.ui.get());
  frame(f, m.ui.get());
  // "Resume" sits at the footer's right, 2 x 24 + its text wide: find its
  // line by moving the pointer up from the window's bottom edge.
  ImGuiWindow *w = window_named("##recomp-runtime-ui");
  ASSERT_NE(w, nullptr);
  // The id is worked out from the window's own id stack, so it matches while the button is
  // submitted directly in this window under this label.
  const ImGuiID resume = w->GetID("Resume");
  const float x = w->Pos.x + w->Size.x - 24 - (48 + ImGui::CalcTextSize("Resume").x) / 2;
  bool found = false;
  // Hovering is worked out while drawing, so each pointer position costs a frame. Steps of 3 are
  // smaller than the button is high.
  for (float y = w->Pos.y + w->Size.y - 2; y > w->Pos.y + w->Size.y - 80 && !found; y -= 3) {
    ImGui::GetIO().AddMousePosEvent(x, y);
    frame(f, m.ui.get());
    found = GImGui->HoveredId == resume;
  }
  ASSERT_TRUE(found);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame(f, m.ui.get());
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frame(f, m.ui.get());
  EXPECT_EQ(recomp_runtime_ui_is_open(m.ui.get()), 0);
  EXPECT_EQ(m.host.open_events, (std::vector<int32_t>{1, 0}));
}

}  // namespace

namespace {

// Moves the pointer down the items pane until hovering selects the row.
bool hover_row(UiFrame &f, RecompRuntimeUi *ui, uint64_t row, ImVec2 *at) {
  ImGuiWindow *pane = window_named("##items");
  if (!pane) return false;
  // Sweeps down in steps of 4 and draws at each stop. in_section is checked as well, since
  // selected alone could equal row 0 before the pointer has entered the page.
  for (float y = pane->Pos.y + 4; y < pane->Pos.y + pane->Size.y; y += 4) {
    *at = ImVec2(pane->Pos.x + 60, y);
    ImGui::GetIO().AddMousePosEvent(at->x, at->y);
    frame(f, ui);
    if (ui->in_section && ui->selected == row) return true;
  }
  return false;
}

// Presses and releases in separate frames, as an ImGui button acts on release by default. The
// pointer stays where hover_row left it.
void click(UiFrame &f, RecompRuntimeUi *ui) {
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame(f, ui);
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frame(f, ui);
}

TEST(RuntimeUiImgui, ARangeRowHasNoClickActionAToggleRowFlips) {
  UiFrame f(1280, 720);
  ImguiMenu m;
  recomp_runtime_ui_open(m.ui.get());
  frame(f, m.ui.get());
  ImVec2 at;
  ASSERT_TRUE(hover_row(f, m.ui.get(), 1, &at));
  click(f, m.ui.get());
  EXPECT_EQ(m.host.values[1], 0);
  EXPECT_EQ(m.host.changed, 0);
  ASSERT_TRUE(hover_row(f, m.ui.get(), 0, &at));
  click(f, m.ui.get());
  EXPECT_EQ(m.host.values[0], 1);
  EXPECT_EQ(m.host.changed, 1);
}

TEST(RuntimeUiImgui, TouchResumeIsAtLeast320Wide) {
  UiFrame f(1920, 1080);
  ImguiMenu m(RECOMP_RUNTIME_UI_TOUCH);
  recomp_runtime_ui_open(m.ui.get());
  frame(f, m.ui.get());
  ImGuiWindow *w = window_named("##recomp-runtime-ui");
  ASSERT_NE(w, nullptr);
  const ImGuiID resume = w->GetID("Resume");
  // The button's left part: 300 px in from the inner right edge is still on it.
  const float x = w->Pos.x + w->Size.x - w->WindowPadding.x - 300;
  bool found = false;
  // Sweeps the bottom 200 pixels, against 80 in the desktop test.
  for (float y = w->Pos.y + w->Size.y - 2; y > w->Pos.y + w->Size.y - 200 && !found; y -= 4) {
    ImGui::GetIO().AddMousePosEvent(x, y);
    frame(f, m.ui.get());
    found = GImGui->HoveredId == resume;
  }
  EXPECT_TRUE(found);
}

}  // namespace
