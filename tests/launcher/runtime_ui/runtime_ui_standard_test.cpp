/*
 * Checks the menu built from the ready-made table of standard items: which flags bring in which
 * items, how bounds and view modes shape them, and how the caller's extra items join them. The
 * tests fill a standard config, create a menu and read the finished item list, sections and
 * confirmation texts straight from its state. The quit test also sends input, to follow a
 * confirmation through to the host callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/runtime_ui/runtime_ui.h"
#include "launcher/runtime_ui/runtime_ui_state.h"

namespace {

// Ends the menu through the library's destroy call when the pointer goes out of scope.
struct MenuDeleter {
  void operator()(RecompRuntimeUi *ui) const { recomp_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<RecompRuntimeUi, MenuDeleter>;

// Reads the finished list from the menu's own config, so standard and extra items appear together
// in their final order.
std::vector<std::string> ids(const RecompRuntimeUi *ui) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < ui->config.item_count; i++) out.push_back(ui->config.items[i].id);
  return out;
}

std::vector<std::string> sections(const RecompRuntimeUi *ui) {
  return std::vector<std::string>(ui->sections, ui->sections + ui->section_count);
}

// Returns null for an id the menu lacks. The tests dereference most results at once, so ask for
// ids that their flags bring in.
const RecompRuntimeUiItem *by_id(const RecompRuntimeUi *ui, const char *id) {
  for (uint64_t i = 0; i < ui->config.item_count; i++)
    if (std::string(ui->config.items[i].id) == id) return &ui->config.items[i];
  return nullptr;
}

// 22 bits give 23 items because bit 19 adds two, the dimming and the opacity. The list is compared
// whole, so a change of order fails as well as a missing item.
TEST(RuntimeUiStandard, AllBitsGiveTwentyThreeItemsInTableOrder) {
  RecompRuntimeUiStandardConfig cfg{};
  cfg.std_flags = ~uint64_t(0);  // bits 22 to 63 add nothing
  Menu ui(recomp_runtime_ui_create_standard(&cfg));
  ASSERT_TRUE(ui);
  EXPECT_EQ(ids(ui.get()),
            (std::vector<std::string>{
                "display.fullscreen", "display.window_scale", "display.view_mode", "display.widescreen_hud",
                "display.menu_dim", "display.menu_opacity", "graphics.integer_scale", "graphics.linear_filter",
                "graphics.texture_filter", "graphics.fmv_filter", "graphics.resolution_scale",
                "graphics.color_correction", "graphics.lcd_ghosting", "audio.enabled", "audio.volume",
                "system.resume", "system.state_slot", "system.save_state", "system.load_state",
                "system.pause_in_menu", "system.reset", "system.return_to_launcher", "system.quit"}));
  EXPECT_EQ(sections(ui.get()), (std::vector<std::string>{"Display", "Graphics", "Audio", "System"}));
  const RecompRuntimeUiItem *volume = by_id(ui.get(), "audio.volume");
  EXPECT_EQ(volume->kind, RECOMP_RUNTIME_UI_RANGE);
  EXPECT_EQ(volume->max, 100);
  EXPECT_EQ(volume->step, 5);
  EXPECT_STREQ(by_id(ui.get(), "display.menu_dim")->label, "Game dimming");
  EXPECT_EQ(by_id(ui.get(), "display.menu_opacity")->step, 10);
  const RecompRuntimeUiItem *fmv = by_id(ui.get(), "graphics.fmv_filter");
  ASSERT_EQ(fmv->choice_count, 4u);
  EXPECT_STREQ(fmv->choice_labels[3], "Bicubic");
  // A null value table goes with labels alone; the item's value then has to follow from the
  // label's position.
  EXPECT_EQ(fmv->choice_values, nullptr);
  // The config leaves both upper bounds at zero, so these are the defaults: 8 for the scale and 10
  // for the slot.
  EXPECT_EQ(by_id(ui.get(), "display.window_scale")->max, 8);
  EXPECT_EQ(by_id(ui.get(), "graphics.resolution_scale")->max, 8);
  EXPECT_EQ(by_id(ui.get(), "system.state_slot")->max, 10);
  EXPECT_EQ(by_id(ui.get(), "system.state_slot")->min, 1);
  // The confirmation texts run parallel to the items: 20 is the reset, 21 the return to the
  // launcher and 22 quit. Null means that no confirmation is asked, as for the reset.
  EXPECT_STREQ(ui->confirm_texts[21], "Press again for the launcher");
  EXPECT_STREQ(ui->confirm_texts[22], "Press again to quit");
  EXPECT_EQ(ui->confirm_texts[20], nullptr);
}

TEST(RuntimeUiStandard, FlagsPickItems) {
  RecompRuntimeUiItem extras[3] = {};
  const char *extra_ids[] = {"mod.a", "mod.b", "mod.c"};
  for (int i = 0; i < 3; i++) {
    extras[i].id = extra_ids[i];
    // The third extra lies in a folder of "Mods", so three extras still make one section.
    extras[i].path = i == 2 ? "Mods/Deep" : "Mods";
  }
  struct Case {
    uint64_t flags;
    uint64_t extra_count;
    std::vector<std::string> ids;
    std::vector<std::string> sections;
  };
  // Extras follow the standard items, and sections follow the first item that names them. Bit 40
  // adds nothing, so the last case is carried by its extra alone.
  const Case cases[] = {
      {1ull << 19, 0, {"display.menu_dim", "display.menu_opacity"}, {"Display"}},
      {0, 3, {"mod.a", "mod.b", "mod.c"}, {"Mods"}},
      {(1ull << 18) | (1ull << 10), 1, {"audio.enabled", "system.quit", "mod.a"}, {"Audio", "System", "Mods"}},
      {1ull << 40, 1, {"mod.a"}, {"Mods"}},
  };
  for (const Case &c : cases) {
    RecompRuntimeUiStandardConfig cfg{};
    cfg.std_flags = c.flags;
    cfg.extra_items = extras;
    cfg.extra_item_count = c.extra_count;
    Menu ui(recomp_runtime_ui_create_standard(&cfg));
    ASSERT_TRUE(ui) << c.flags;
    EXPECT_EQ(ids(ui.get()), c.ids);
    EXPECT_EQ(sections(ui.get()), c.sections);
  }
  // With neither flags nor extras there is nothing to show, and create returns null instead of an
  // empty menu.
  RecompRuntimeUiStandardConfig none{};
  EXPECT_EQ(recomp_runtime_ui_create_standard(&none), nullptr);
  none.extra_item_count = 3;  // a count without items adds nothing
  EXPECT_EQ(recomp_runtime_ui_create_standard(&none), nullptr);
  // An unused high bit must not count as an item; extra_item_count is still 3 here with no array
  // behind it.
  none.std_flags = 1ull << 63;
  EXPECT_EQ(recomp_runtime_ui_create_standard(&none), nullptr);
  EXPECT_EQ(recomp_runtime_ui_create_standard(nullptr), nullptr);
}

// A bound of zero or less means the default: 0 and -3 give 8 scales, 0 and -1 give 10 slots, while
// 5 and 4 are taken as given. "Native" is offered even with no view mode flag.
TEST(RuntimeUiStandard, BoundsAndViewModes) {
  struct Case {
    int32_t max_window, max_slot;
    uint32_t view_modes;
    std::vector<std::string> labels;
    std::vector<int32_t> values;
    int32_t window_max, slot_max;
  };
  const Case cases[] = {
      {0, 0, 0, {"Native"}, {0}, 8, 10},
      {-3, 4, RECOMP_RUNTIME_UI_VIEW_ADAPTIVE, {"Native", "Adaptive"}, {0, 2}, 8, 4},
      {5, -1, RECOMP_RUNTIME_UI_VIEW_FIXED | RECOMP_RUNTIME_UI_VIEW_ADAPTIVE, {"Native", "16:9 fixed", "Adaptive"},
       {0, 1, 2}, 5, 10},
  };
  for (const Case &c : cases) {
    RecompRuntimeUiStandardConfig cfg{};
    cfg.std_flags = RECOMP_RUNTIME_UI_STD_WINDOW_SCALE | RECOMP_RUNTIME_UI_STD_VIEW_MODE |
                    RECOMP_RUNTIME_UI_STD_STATE_SLOT;
    cfg.max_window_scale = c.max_window;
    cfg.max_state_slot = c.max_slot;
    cfg.view_modes = c.view_modes;
    Menu ui(recomp_runtime_ui_create_standard(&cfg));
    ASSERT_TRUE(ui);
    EXPECT_EQ(by_id(ui.get(), "display.window_scale")->max, c.window_max);
    EXPECT_EQ(by_id(ui.get(), "system.state_slot")->max, c.slot_max);
    const RecompRuntimeUiItem *view = by_id(ui.get(), "display.view_mode");
    // Must hold before the loop, which indexes the menu's tables by the expected count.
    ASSERT_EQ(view->choice_count, c.labels.size());
    for (size_t i = 0; i < c.labels.size(); i++) {
      EXPECT_EQ(view->choice_labels[i], c.labels[i]);
      // A mode keeps its value when another is left out: with the adaptive flag alone, position 1
      // holds the value 2, so the position cannot stand in for the value.
      EXPECT_EQ(view->choice_values[i], c.values[i]);
    }
  }
}

// Records the ids the menu activates. The callback is static and gets its object back through the
// user pointer, so the host has to outlive the menu; returning 1 reports success.
struct QuitHost {
  std::vector<std::string> activated;
  static int32_t activate(void *u, const RecompRuntimeUiItem *item) {
    static_cast<QuitHost *>(u)->activated.push_back(item->id);
    return 1;
  }
};

TEST(RuntimeUiStandard, QuitNeedsTwoPresses) {
  QuitHost host;
  RecompRuntimeUiStandardConfig cfg{};
  cfg.std_flags = RECOMP_RUNTIME_UI_STD_QUIT;
  cfg.base.user = &host;
  cfg.base.activate = &QuitHost::activate;
  Menu ui(recomp_runtime_ui_create_standard(&cfg));
  ASSERT_EQ(recomp_runtime_ui_open_section(ui.get(), "System"), 1);
  recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_ACCEPT, 1, 0);
  EXPECT_TRUE(host.activated.empty());
  EXPECT_STREQ(ui->status, "Press again to quit");
  // No frame is drawn between the two presses, so the prompt's countdown has not moved and this
  // one confirms.
  recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_ACCEPT, 1, 0);
  EXPECT_EQ(host.activated, (std::vector<std::string>{"system.quit"}));
}

TEST(RuntimeUiStandard, ExtraItemsAreCopied) {
  std::vector<RecompRuntimeUiItem> extras(1);
  extras[0].id = "mod.x";
  extras[0].path = "Mods";
  RecompRuntimeUiStandardConfig cfg{};
  cfg.extra_items = extras.data();
  cfg.extra_item_count = 1;
  Menu ui(recomp_runtime_ui_create_standard(&cfg));
  // Empties the caller's array before the menu is read, so an item still pointing into it would
  // show. The id is a string literal and lives on, so this covers the item records, not their
  // strings.
  extras.clear();
  extras.shrink_to_fit();
  ASSERT_TRUE(ui);
  EXPECT_STREQ(ui->config.items[0].id, "mod.x");
}

}  // namespace
