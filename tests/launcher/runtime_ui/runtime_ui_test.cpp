/*
 * Tests the menu's model without drawing: sections and folders made from item paths, moving the
 * selection, changing values, confirmations, text entry and the open state. A test builds items,
 * gets a config from FakeRuntimeHost, creates a menu and sends it button presses, then compares
 * the view rows, the menu's fields and what the host recorded. Host and items are declared before
 * the menu because the menu refers to both, and destroying an open menu still calls the host. Some
 * tests write selected or status_frames directly to reach a state without the steps or frames that
 * lead there.
 */
#include "launcher/runtime_ui/runtime_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/runtime_ui/runtime_ui_state.h"
#include "tests/launcher/runtime_ui/runtime_ui_host.h"

namespace {

// Destroys the menu through the library; for an open menu this also sends the host a close event.
struct MenuDeleter {
  void operator()(RecompRuntimeUi *ui) const { recomp_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<RecompRuntimeUi, MenuDeleter>;

// Lists the rows of the current view: the sections while the section list shows, otherwise the
// items and folders of the page. A row that cannot be read fails the test but does not stop the
// loop.
std::vector<std::string> view_labels(const RecompRuntimeUi *ui) {
  std::vector<std::string> out;
  RecompRuntimeUiRow row;
  for (uint64_t i = 0; i < recomp_runtime_ui_view_row_count(ui); i++) {
    EXPECT_EQ(recomp_runtime_ui_view_row(ui, i, &row), 1);
    out.push_back(row.label);
  }
  return out;
}

// Sends a button going down; a repeat of 1 marks it as held. Releases go through handle_input
// directly, with 0 for the pressed state.
int press(RecompRuntimeUi *ui, int button, int repeat = 0) { return recomp_runtime_ui_handle_input(ui, button, 1, repeat); }

TEST(RuntimeUiModel, SectionsComeFromValidPathsInItemOrder) {
  // a, b, c and h have usable paths. d and i have none and land on "Settings". e, f and g contain
  // an empty part, at the start, the end or the middle, and show up nowhere.
  const RecompRuntimeUiItem items[] = {
      runtime_item("a", "Display"), runtime_item("b", "Display/Advanced"), runtime_item("c", "Audio"),
      runtime_item("d", nullptr),   runtime_item("e", "/Bad"),             runtime_item("f", "Bad/"),
      runtime_item("g", "A//B"),    runtime_item("h", "Display/Advanced"), runtime_item("i", ""),
  };
  FakeRuntimeHost host;
  const RecompRuntimeUiConfig cfg = host.config(items, 9);
  Menu ui(recomp_runtime_ui_create(&cfg));
  ASSERT_TRUE(ui);
  recomp_runtime_ui_open(ui.get());
  EXPECT_EQ(view_labels(ui.get()), (std::vector<std::string>{"Display", "Audio", "Settings"}));

  // Display: its own item, then one folder row where the folder first appears.
  recomp_runtime_ui_enter_section(ui.get(), 0);
  EXPECT_EQ(view_labels(ui.get()), (std::vector<std::string>{"a", "Advanced"}));
  char name[32] = "junk";
  // The null return marks a folder row, and the name buffer then holds the folder's name. For an
  // item row it is the other way round: the item is returned and the name is emptied.
  EXPECT_EQ(recomp_runtime_ui_page_entry(ui.get(), 1, name, sizeof name), nullptr);
  EXPECT_STREQ(name, "Advanced");
  EXPECT_EQ(recomp_runtime_ui_page_entry(ui.get(), 0, name, sizeof name), &items[0]);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui.get(), 0), 0);  // an item row is no folder
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui.get(), 1), 1);
  // b and h share one folder although c stands between them in the item list.
  EXPECT_EQ(view_labels(ui.get()), (std::vector<std::string>{"b", "h"}));
  char title[64];
  recomp_runtime_ui_page_title(ui.get(), title, sizeof title);
  EXPECT_STREQ(title, "Display > Advanced");
  recomp_runtime_ui_page_title(ui.get(), title, 9);  // copies while fewer than 5 bytes are written
  EXPECT_STREQ(title, "Displ");
  // Four bytes of the buffer are held back: a size of 9 leaves 5 for text, and a size of 4 leaves
  // none, so just the terminator is written.
  recomp_runtime_ui_page_title(ui.get(), title, 4);
  EXPECT_STREQ(title, "");

  // The null path and the empty path show on "Settings" but are not its exact items.
  recomp_runtime_ui_enter_section(ui.get(), 2);
  EXPECT_EQ(view_labels(ui.get()), (std::vector<std::string>{"d", "i"}));
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui.get(), 2), 0u);
  // Counts items whose path is exactly the section: "Display" has a, while b and h sit in its
  // folder and are left out.
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui.get(), 0), 1u);
  EXPECT_EQ(recomp_runtime_ui_section_item(ui.get(), 0, 0), &items[0]);
  EXPECT_EQ(recomp_runtime_ui_section_item(ui.get(), 0, 1), nullptr);

  RecompRuntimeUiRow row;
  // A marker value, to show that a refused row leaves the caller's struct as it was.
  row.enabled = 7;
  EXPECT_EQ(recomp_runtime_ui_view_row(ui.get(), 5, &row), 0);
  EXPECT_EQ(row.enabled, 7);  // untouched
}

// A null config and one without items both give no menu. The calls below take a null menu and
// answer 0, so a host can use them after a failed create.
TEST(RuntimeUiModel, CreateRefusesNothingToShow) {
  EXPECT_EQ(recomp_runtime_ui_create(nullptr), nullptr);
  RecompRuntimeUiConfig empty{};
  EXPECT_EQ(recomp_runtime_ui_create(&empty), nullptr);
  EXPECT_EQ(recomp_runtime_ui_is_open(nullptr), 0);
  EXPECT_EQ(recomp_runtime_ui_view_row_count(nullptr), 0u);
  EXPECT_EQ(recomp_runtime_ui_handle_input(nullptr, RECOMP_RUNTIME_UI_MENU, 1, 0), 0);
  recomp_runtime_ui_destroy(nullptr);
}

TEST(RuntimeUiModel, FoldersNestEightDeepAndWithinTheirPathLength) {
  // Nine levels: the ninth is refused.
  std::string deep = "S";
  // Builds S/F0/.../F8: the section name does not count as a level, which leaves nine folders.
  for (int i = 0; i < 9; i++) deep += "/F" + std::to_string(i);
  // A folder path of 191 characters is taken; one of 192 is refused.
  const std::string fits = "T/" + std::string(191, 'x');
  const std::string too_long = "U/" + std::string(192, 'y');
  const RecompRuntimeUiItem items[] = {runtime_item("deep", deep.c_str()), runtime_item("fits", fits.c_str()),
                                       runtime_item("long", too_long.c_str())};
  FakeRuntimeHost host;
  const RecompRuntimeUiConfig cfg = host.config(items, 3);
  Menu ui(recomp_runtime_ui_create(&cfg));
  recomp_runtime_ui_open(ui.get());
  recomp_runtime_ui_enter_section(ui.get(), 0);
  // A page on this path holds a single folder row, so row 0 leads one level down each time.
  for (int level = 0; level < 8; level++) ASSERT_EQ(recomp_runtime_ui_enter_folder(ui.get(), 0), 1) << level;
  EXPECT_EQ(ui->depth, 8);
  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui.get(), 0), 0);
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);  // the folder row is not entered either
  EXPECT_EQ(ui->depth, 8);

  recomp_runtime_ui_enter_section(ui.get(), 1);
  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui.get(), 0), 1);
  EXPECT_EQ(view_labels(ui.get()), (std::vector<std::string>{"fits"}));
  // The folder row is listed, but its path is one character too long, so entering fails and the
  // depth stays 0.
  recomp_runtime_ui_enter_section(ui.get(), 2);
  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui.get(), 0), 0);
  EXPECT_EQ(ui->depth, 0);
}

TEST(RuntimeUiModel, BackLeavesOneFolderAtATimeThenTheSectionThenCloses) {
  const RecompRuntimeUiItem items[] = {runtime_item("x", "S"), runtime_item("y", "S/A/B/C")};
  FakeRuntimeHost host;
  const RecompRuntimeUiConfig cfg = host.config(items, 2);
  Menu ui(recomp_runtime_ui_create(&cfg));
  EXPECT_EQ(press(ui.get(), RECOMP_RUNTIME_UI_MENU, 1), 0);  // a repeat does not open
  // While closed, the menu takes no button but Menu: 0 tells the host that the press was not used.
  EXPECT_EQ(press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT), 0);
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_MENU, 0, 0), 0);
  EXPECT_EQ(press(ui.get(), RECOMP_RUNTIME_UI_MENU), 1);
  EXPECT_EQ(host.open_events, (std::vector<int32_t>{1}));
  EXPECT_EQ(press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT), 1);  // enters "S"
  // Row 0 is the item x, row 1 the folder "A"; inside the folders the only row is already
  // selected.
  press(ui.get(), RECOMP_RUNTIME_UI_DOWN);
  for (int i = 0; i < 3; i++) {
    press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
    ASSERT_EQ(ui->depth, i + 1);
  }
  EXPECT_STREQ(ui->folder, "A/B/C");
  // The release is still reported as used, because the menu is open.
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_BACK, 0, 0), 1);  // a release: nothing
  for (int i = 0; i < 3; i++) press(ui.get(), RECOMP_RUNTIME_UI_BACK);
  EXPECT_EQ(ui->depth, 0);
  EXPECT_EQ(ui->in_section, 1);
  // The row chosen before entering a folder is kept and restored on the way out, so Back returns
  // to the folder row and not to the top.
  EXPECT_EQ(recomp_runtime_ui_view_selected_row(ui.get()), 1u);  // the parent's row came back
  press(ui.get(), RECOMP_RUNTIME_UI_BACK);
  EXPECT_EQ(ui->in_section, 0);
  EXPECT_EQ(recomp_runtime_ui_is_open(ui.get()), 1);
  EXPECT_EQ(press(ui.get(), RECOMP_RUNTIME_UI_BACK), 1);
  EXPECT_EQ(recomp_runtime_ui_is_open(ui.get()), 0);
  EXPECT_EQ(host.open_events, (std::vector<int32_t>{1, 0}));
  // Menu opens and closes; destroying an open menu tells the host it closed.
  press(ui.get(), RECOMP_RUNTIME_UI_MENU);
  press(ui.get(), RECOMP_RUNTIME_UI_MENU);
  press(ui.get(), RECOMP_RUNTIME_UI_MENU);
  // The third Menu press left the menu open, so the last 0 in the list below comes from the
  // destroy call.
  ui.reset();
  EXPECT_EQ(host.open_events, (std::vector<int32_t>{1, 0, 1, 0, 1, 0}));
}

// Four rows in "S" for the moves; "T" and "U" are there so that the section list has three rows to
// wrap around.
TEST(RuntimeUiModel, UpAndDownWrapAndSkipDisabledRows) {
  const RecompRuntimeUiItem items[] = {runtime_item("r0", "S"), runtime_item("r1", "S"), runtime_item("r2", "S"),
                                       runtime_item("r3", "S"), runtime_item("t", "T"), runtime_item("u", "U")};
  struct Case {
    uint32_t nav;
    std::vector<int> disabled;  // by item index
    uint64_t start;
    int button;
    uint64_t expect;
  };
  // Skipping goes on past the edge: Up from 0 wraps to 3, finds it disabled and stops at 2. With
  // all four rows disabled the search ends where it began and the selection stays at 2.
  const Case cases[] = {
      {0, {}, 0, RECOMP_RUNTIME_UI_UP, 3},
      {0, {}, 3, RECOMP_RUNTIME_UI_DOWN, 0},
      {0, {1}, 0, RECOMP_RUNTIME_UI_DOWN, 1},  // without the flag disabled rows are selectable
      {RECOMP_RUNTIME_UI_SKIP_DISABLED, {1, 2}, 0, RECOMP_RUNTIME_UI_DOWN, 3},
      {RECOMP_RUNTIME_UI_SKIP_DISABLED, {3}, 0, RECOMP_RUNTIME_UI_UP, 2},
      {RECOMP_RUNTIME_UI_SKIP_DISABLED, {0, 1, 2, 3}, 2, RECOMP_RUNTIME_UI_UP, 2},
      {RECOMP_RUNTIME_UI_SKIP_DISABLED, {0, 1, 2, 3}, 2, RECOMP_RUNTIME_UI_DOWN, 2},
  };
  for (const Case &c : cases) {
    FakeRuntimeHost host;
    RecompRuntimeUiConfig cfg = host.config(items, 6);
    cfg.nav_flags = c.nav;
    for (int d : c.disabled) host.disabled[size_t(d)] = 1;
    Menu ui(recomp_runtime_ui_create(&cfg));
    recomp_runtime_ui_open(ui.get());
    recomp_runtime_ui_enter_section(ui.get(), 0);
    // Written directly, so that a case can start on a disabled row, which the buttons would have
    // skipped.
    ui->selected = c.start;
    press(ui.get(), c.button, 1);  // repeats move too
    EXPECT_EQ(recomp_runtime_ui_view_selected_row(ui.get()), c.expect) << c.start << " " << c.button;
  }
  // The section list wraps both ways; entering a page with leading disabled
  // rows starts on the first enabled one under the flag.
  FakeRuntimeHost host;
  RecompRuntimeUiConfig cfg = host.config(items, 6);
  cfg.nav_flags = RECOMP_RUNTIME_UI_SKIP_DISABLED;
  host.disabled[0] = 1;
  Menu ui(recomp_runtime_ui_create(&cfg));
  press(ui.get(), RECOMP_RUNTIME_UI_MENU);
  press(ui.get(), RECOMP_RUNTIME_UI_UP);
  // Up from section 0 wraps to 2, and the Down that follows wraps back to 0.
  EXPECT_EQ(recomp_runtime_ui_view_selected_row(ui.get()), 2u);
  press(ui.get(), RECOMP_RUNTIME_UI_DOWN);
  EXPECT_EQ(recomp_runtime_ui_view_selected_row(ui.get()), 0u);
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  // Row 0 is disabled, so Accept enters the page on row 1.
  EXPECT_EQ(recomp_runtime_ui_view_selected_row(ui.get()), 1u);
}

TEST(RuntimeUiModel, AdjustRulesPerKind) {
  const char *const labels[] = {"Lo", "Mid", "Hi"};
  const int32_t values[] = {10, 20, 30};
  // The table has values of its own, so the host stores 10, 20 or 30 and not a position from 0 to
  // 2.
  RecompRuntimeUiItem choice_tab = runtime_item("ct", "S", RECOMP_RUNTIME_UI_CHOICE, 0, 2);
  choice_tab.choice_labels = labels;
  choice_tab.choice_count = 3;
  choice_tab.choice_values = values;
  // Without a table the choices are the whole numbers from min to max, here 5, 6 and 7.
  RecompRuntimeUiItem choice_plain = runtime_item("cp", "S", RECOMP_RUNTIME_UI_CHOICE, 5, 7);
  // With min above max and no table there is nothing to choose from.
  RecompRuntimeUiItem choice_bad = runtime_item("cb", "S", RECOMP_RUNTIME_UI_CHOICE, 3, 1);
  const RecompRuntimeUiItem items[] = {
      runtime_item("tog", "S"),
      runtime_item("rng", "S", RECOMP_RUNTIME_UI_RANGE, 0, 10, 4),
      choice_tab,
      choice_plain,
      runtime_item("odd", "S", 99, -5, 5, 0),  // an unknown kind acts as a range
      choice_bad,
  };
  struct Case {
    size_t item;
    int32_t start;
    int button;
    int repeat;
    int32_t expect;
    bool saved;
  };
  // A range stops at its ends: 8 + 4 = 12 becomes 10, and 2 - 4 = -2 becomes 0. A choice wraps
  // instead: 30 goes on to 10. The value 99 is in no table and counts as position 0, so Right
  // gives 20 and Left wraps to 30. A step of 0 moves by 1, from -5 to -4. Where the value stays
  // the same, nothing is saved.
  const Case cases[] = {
      {0, 0, RECOMP_RUNTIME_UI_ACCEPT, 0, 1, true},
      {0, 5, RECOMP_RUNTIME_UI_LEFT, 0, 0, true},  // any non-zero is on
      {0, 0, RECOMP_RUNTIME_UI_ACCEPT, 1, 0, false},  // a held Accept flips once
      {1, 0, RECOMP_RUNTIME_UI_ACCEPT, 0, 4, true},
      {1, 8, RECOMP_RUNTIME_UI_RIGHT, 1, 10, true},
      {1, 10, RECOMP_RUNTIME_UI_RIGHT, 0, 10, false},
      {1, 2, RECOMP_RUNTIME_UI_LEFT, 0, 0, true},
      {1, 0, RECOMP_RUNTIME_UI_LEFT, 0, 0, false},
      {2, 30, RECOMP_RUNTIME_UI_RIGHT, 0, 10, true},
      {2, 10, RECOMP_RUNTIME_UI_LEFT, 0, 30, true},
      {2, 99, RECOMP_RUNTIME_UI_RIGHT, 0, 20, true},  // no match: from the first
      {2, 99, RECOMP_RUNTIME_UI_LEFT, 0, 30, true},
      {3, 7, RECOMP_RUNTIME_UI_RIGHT, 0, 5, true},
      {3, 5, RECOMP_RUNTIME_UI_LEFT, 0, 7, true},
      {4, 5, RECOMP_RUNTIME_UI_RIGHT, 0, 5, false},
      {4, -5, RECOMP_RUNTIME_UI_RIGHT, 0, -4, true},
      {5, 2, RECOMP_RUNTIME_UI_RIGHT, 0, 2, false},  // no choices at all
  };
  for (const Case &c : cases) {
    FakeRuntimeHost host;
    const RecompRuntimeUiConfig cfg = host.config(items, 6);
    Menu ui(recomp_runtime_ui_create(&cfg));
    recomp_runtime_ui_open_section(ui.get(), "S");
    // The items share one section and no folders, so an item's index is also its row.
    ui->selected = c.item;
    host.values[c.item] = c.start;
    press(ui.get(), c.button, c.repeat);
    EXPECT_EQ(host.values[c.item], c.expect) << c.item << " from " << c.start;
    // Checks the write as well as the value: a press that changes nothing must not tell the host
    // of a change.
    EXPECT_EQ(host.changed, c.saved ? 1 : 0) << c.item << " from " << c.start;
    EXPECT_STREQ(ui->status, c.saved ? "Saved" : "");
    // "Saved" stands for 90 frames, half as long as a confirmation prompt.
    EXPECT_EQ(ui->status_frames, c.saved ? 90 : 0);
  }
  // A failing read does nothing; a failing write shows no status.
  FakeRuntimeHost host;
  const RecompRuntimeUiConfig cfg = host.config(items, 6);
  Menu ui(recomp_runtime_ui_create(&cfg));
  recomp_runtime_ui_open_section(ui.get(), "S");
  // The host now refuses the write, so the toggle must not report a change or show "Saved".
  host.fail_set = true;
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  EXPECT_EQ(host.changed, 0);
  EXPECT_STREQ(ui->status, "");
  host.disabled[0] = 1;
  // Writes work again, so the disabled flag alone can stop the next press.
  host.fail_set = false;
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  EXPECT_EQ(host.values[0], 0);  // disabled
}

TEST(RuntimeUiModel, ValuesFormatAsRowsShowThem) {
  const char *const labels[] = {"Lo", "Mid", "Hi"};
  const int32_t values[] = {10, 20, 30};
  RecompRuntimeUiItem choice_tab = runtime_item("ct", "S", RECOMP_RUNTIME_UI_CHOICE, 0, 2);
  choice_tab.choice_labels = labels;
  choice_tab.choice_count = 3;
  choice_tab.choice_values = values;
  // Labels without values count up from min: 4 is "Lo", 5 "Mid" and 6 "Hi".
  RecompRuntimeUiItem choice_min = runtime_item("cm", "S", RECOMP_RUNTIME_UI_CHOICE, 4, 6);
  choice_min.choice_labels = labels;
  choice_min.choice_count = 3;
  const RecompRuntimeUiItem items[] = {runtime_item("tog", "S"), runtime_item("rng", "S", RECOMP_RUNTIME_UI_RANGE, -9, 9),
                                       choice_tab, choice_min, runtime_item("act", "S", RECOMP_RUNTIME_UI_ACTION),
                                       runtime_item("txt", "S", RECOMP_RUNTIME_UI_TEXT)};
  struct Case {
    size_t item;
    int32_t value;
    const char *text;
  };
  // A value outside the choices shows as "?": 21 is in no table, and 3 and 7 lie either side of 4
  // to 6. A toggle shows "On" for any non-zero value.
  const Case cases[] = {{0, 0, "Off"}, {0, 3, "On"},  {1, -7, "-7"}, {2, 20, "Mid"}, {2, 21, "?"},
                        {3, 6, "Hi"},  {3, 3, "?"},   {3, 7, "?"},   {4, 0, ">"}};
  FakeRuntimeHost host;
  const RecompRuntimeUiConfig cfg = host.config(items, 6);
  Menu ui(recomp_runtime_ui_create(&cfg));
  recomp_runtime_ui_open_section(ui.get(), "S");
  RecompRuntimeUiRow row;
  for (const Case &c : cases) {
    // Changed after the menu was made: a row asks the host for the value whenever it is read, so
    // nothing needs refreshing.
    host.values[c.item] = c.value;
    ASSERT_EQ(recomp_runtime_ui_view_row(ui.get(), c.item, &row), 1);
    EXPECT_STREQ(row.value, c.text) << c.item << " " << c.value;
  }
  host.texts[5] = std::string(200, 'q');
  recomp_runtime_ui_view_row(ui.get(), 5, &row);
  // Long text is cut to 95 characters.
  EXPECT_EQ(std::string(row.value), std::string(95, 'q'));
  host.texts[5] = "!fail";
  recomp_runtime_ui_view_row(ui.get(), 5, &row);
  EXPECT_STREQ(row.value, "");
  // A value that cannot be read shows as "?", whereas the text row above turned out empty. An
  // action has no value to read and keeps its ">".
  host.fail_get = true;
  recomp_runtime_ui_view_row(ui.get(), 0, &row);
  EXPECT_STREQ(row.value, "?");
  recomp_runtime_ui_view_row(ui.get(), 4, &row);
  EXPECT_STREQ(row.value, ">");
}

TEST(RuntimeUiModel, ActionsConfirmWithinTheCountdown) {
  const RecompRuntimeUiItem items[] = {runtime_item("quit", "S", RECOMP_RUNTIME_UI_ACTION),
                                       runtime_item("other", "S", RECOMP_RUNTIME_UI_ACTION)};
  FakeRuntimeHost host;
  const RecompRuntimeUiConfig cfg = host.config(items, 2);
  Menu ui(recomp_runtime_ui_create(&cfg));
  const char *confirms[] = {"Press again to quit", nullptr};
  // Runs parallel to the items. calloc leaves the second entry null, so "other" asks for no
  // confirmation. The test hands the block over and does not free it.
  ui->confirm_texts = static_cast<const char **>(std::calloc(2, sizeof(char *)));
  ui->confirm_texts[0] = confirms[0];
  recomp_runtime_ui_open_section(ui.get(), "S");

  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  EXPECT_TRUE(host.activated.empty());
  EXPECT_STREQ(ui->status, "Press again to quit");
  // The prompt stays for 180 frames, and this count is also the time left for the second press.
  EXPECT_EQ(ui->status_frames, 180);
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT, 1);  // a repeat is no second press
  EXPECT_TRUE(host.activated.empty());
  ui->status_frames = 1;  // the last frame of the prompt
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  EXPECT_EQ(host.activated, (std::vector<std::string>{"quit"}));
  EXPECT_STREQ(ui->status, "Done");
  EXPECT_EQ(ui->status_frames, 90);
  // The confirmation is used up, so a further press has to ask again.
  EXPECT_EQ(ui->pending, nullptr);

  // After the countdown the next press asks again.
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  // The other side of the limit: a count of 1 still confirmed above, a count of 0 no longer does.
  ui->status_frames = 0;
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  EXPECT_EQ(host.activated.size(), 1u);
  EXPECT_STREQ(ui->status, "Press again to quit");

  // An action without a confirmation runs at once; a failing one shows nothing.
  ui->selected = 1;
  host.fail_activate = true;
  // Clears the prompt from the steps before, so that an empty status below shows that the failed
  // action wrote none.
  ui->status[0] = '\0';
  ui->status_frames = 0;
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  EXPECT_EQ(host.activated.back(), "other");
  EXPECT_STREQ(ui->status, "");
  // Left and Right never run actions.
  host.fail_activate = false;
  press(ui.get(), RECOMP_RUNTIME_UI_RIGHT);
  // Still "quit" and "other": the press on Right added no entry.
  EXPECT_EQ(host.activated.size(), 2u);

  // The host's own confirmations: the same id counts, another id restarts.
  EXPECT_EQ(recomp_runtime_ui_confirm(ui.get(), &items[0], nullptr), 0);
  EXPECT_STREQ(ui->status, "Press again to confirm");
  // A different item takes over the pending place, so this counts as its first press and the next
  // call as its second.
  EXPECT_EQ(recomp_runtime_ui_confirm(ui.get(), &items[1], "x"), 0);
  EXPECT_EQ(recomp_runtime_ui_confirm(ui.get(), &items[1], "x"), 1);
  EXPECT_EQ(recomp_runtime_ui_confirm(ui.get(), &items[0], ""), 0);
  // An empty prompt gets no countdown, and without frames left there is no time in which a second
  // call could count.
  EXPECT_EQ(ui->status_frames, 0);
  EXPECT_EQ(recomp_runtime_ui_confirm(ui.get(), &items[0], ""), 0);  // an empty prompt never counts
  recomp_runtime_ui_confirm(ui.get(), &items[0], "again");
  // A new status overwrites the prompt, and the confirmation goes with it; otherwise a press could
  // confirm something the user no longer sees.
  recomp_runtime_ui_set_status(ui.get(), "Other news");
  EXPECT_EQ(recomp_runtime_ui_confirm(ui.get(), &items[0], "again"), 0);  // set_status dropped it
  // Closing drops the pending confirmation with its prompt.
  recomp_runtime_ui_close(ui.get());
  EXPECT_EQ(ui->pending, nullptr);
  EXPECT_EQ(ui->status_frames, 0);
}

TEST(RuntimeUiModel, TextEntryStartsOnAcceptAndCommitStores) {
  const RecompRuntimeUiItem items[] = {runtime_item("name", "S", RECOMP_RUNTIME_UI_TEXT)};
  FakeRuntimeHost host;
  const RecompRuntimeUiConfig cfg = host.config(items, 1);
  Menu ui(recomp_runtime_ui_create(&cfg));
  host.texts[0] = "Ada";
  recomp_runtime_ui_open_section(ui.get(), "S");
  // Left and Right change values, but text has no steps; it takes Accept to start an entry.
  press(ui.get(), RECOMP_RUNTIME_UI_RIGHT);
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(ui.get()), 0);
  press(ui.get(), RECOMP_RUNTIME_UI_ACCEPT);
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(ui.get()), 1);
  // The entry starts with a copy of the host's current text, ready to edit.
  EXPECT_STREQ(ui->text, "Ada");
  // Null is refused before the host is asked.
  EXPECT_EQ(recomp_runtime_ui_commit_text(ui.get(), &items[0], nullptr), 0);
  EXPECT_EQ(recomp_runtime_ui_commit_text(ui.get(), &items[0], "Grace"), 1);
  EXPECT_EQ(host.texts[0], "Grace");
  EXPECT_STREQ(ui->status, "Saved");
  EXPECT_EQ(host.changed, 1);
  host.fail_set = true;
  EXPECT_EQ(recomp_runtime_ui_commit_text(ui.get(), &items[0], "Lin"), 0);
  // Still 1: the refused write does not count as a change.
  EXPECT_EQ(host.changed, 1);
  // Closing ends text entry, so the host stops sending typed characters to a menu that is not
  // shown.
  recomp_runtime_ui_close(ui.get());
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(ui.get()), 0);
  char buf[4];
  host.texts[0] = "toolong";
  recomp_runtime_ui_current_text(ui.get(), &items[0], buf, sizeof buf);
  // Three characters and the terminator fill the four bytes.
  EXPECT_STREQ(buf, "too");
}

TEST(RuntimeUiModel, OpenSectionToastAndBackdrop) {
  const RecompRuntimeUiItem items[] = {runtime_item("a", "One"), runtime_item("b", "Two")};
  FakeRuntimeHost host;
  const RecompRuntimeUiConfig cfg = host.config(items, 2);
  Menu ui(recomp_runtime_ui_create(&cfg));
  EXPECT_FLOAT_EQ(ui->dim, 150.0f / 255.0f);
  // Section names are compared with their case, and a name that is not found leaves the menu
  // closed.
  EXPECT_EQ(recomp_runtime_ui_open_section(ui.get(), "two"), 0);
  EXPECT_EQ(recomp_runtime_ui_is_open(ui.get()), 0);
  EXPECT_EQ(recomp_runtime_ui_open_section(ui.get(), "Two"), 1);
  EXPECT_EQ(recomp_runtime_ui_open_section(ui.get(), "One"), 1);
  // The second open_section merely changed the page of an open menu, so the host heard of one
  // opening.
  EXPECT_EQ(host.open_events, (std::vector<int32_t>{1}));
  EXPECT_EQ(recomp_runtime_ui_view_row_count(ui.get()), 1u);
  // Close keeps the section; the Menu button reopens on the section list.
  recomp_runtime_ui_close(ui.get());
  press(ui.get(), RECOMP_RUNTIME_UI_MENU);
  EXPECT_EQ(ui->in_section, 0);
  EXPECT_EQ(recomp_runtime_ui_view_selected_row(ui.get()), 0u);
  // enter_section does not open a closed menu.
  recomp_runtime_ui_close(ui.get());
  recomp_runtime_ui_enter_section(ui.get(), 1);
  EXPECT_EQ(recomp_runtime_ui_is_open(ui.get()), 0);

  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui.get()), 0);
  // Either part makes a toast visible, so a body without a title is enough; null for both takes it
  // away again.
  recomp_runtime_ui_set_toast(ui.get(), nullptr, "body");
  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui.get()), 1);
  recomp_runtime_ui_set_toast(ui.get(), nullptr, nullptr);
  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui.get()), 0);
  // Both values are held between 0 and 1, so a host setting outside that range cannot reach the
  // drawing code.
  recomp_runtime_ui_set_backdrop(ui.get(), -1.0f, 2.0f);
  EXPECT_EQ(ui->dim, 0.0f);
  EXPECT_EQ(ui->opacity, 1.0f);
  recomp_runtime_ui_set_status(ui.get(), std::string(80, 's').c_str());
  // The status keeps 47 characters and drops the rest.
  EXPECT_EQ(std::string(ui->status), std::string(47, 's'));
}

}  // namespace
