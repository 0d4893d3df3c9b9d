// The launcher's own pages and dialogs: the settings page's column rule and
// layout, the Mods view over a fake provider (listing, selection, the
// Features / Installed switch, failed calls), the shared mod helpers, the
// Assist Tools table's rules, the Player Name dialog's save and cancel rules,
// the model operations behind the confirmations, and dialogs opening and
// closing with their model flags.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_imgui/launcher_controller_config.h"
#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_main_window.h"
#include "launcher/launcher_imgui/launcher_mod_widgets.h"
#include "launcher/launcher_imgui/launcher_modals.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_views.h"
#include "launcher/launcher_input.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_dialogs.h"
#include "launcher/launcher_theme.h"
#include "launcher_ui_frame.h"
#include "mods/launcher_provider.h"

namespace {

// Clearing the bytes overrides whatever the member initialisers gave, so each test states the
// values it depends on. The profile is set after the clearing, or it would be wiped; a test of
// another console replaces it.
std::unique_ptr<LauncherModel> zero_model() {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  m->profile = &kSystemProfileSnes;
  return m;
}

TEST(SettingsView, TwoColumnsNeedHalfTheWidthForLabelAndControl) {
  // gap 12, label 200: a column needs 3 * 12 + 200 + 150 = 386; half is (A - 12) / 2.
  EXPECT_TRUE(launcher_settings_two_columns(784, 12, 200));
  // (783 - 12) / 2 is 385.5, under the 386 needed, while 784 gives exactly 386, so a column that
  // just fits is accepted.
  EXPECT_FALSE(launcher_settings_two_columns(783, 12, 200)) << "one pixel short of twice 386 plus the gap";
  EXPECT_FALSE(launcher_settings_two_columns(0, 12, 200));
}

// Hosts a page in one window as large as the display. Each Frame owns its own Dear ImGui context
// through ui, so windows, popups and hover state do not carry over from one Frame to the next.
struct Frame {
  UiFrame ui;
  LauncherTheme th = launcher_theme_default();
  explicit Frame(float w = 1100, float h = 880) : ui(w, h) {}
  template <class F>
  void run(F &&body) {
    ui.begin();
    // Position and size apply to the next window begun, so both have to be set before Begin.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("page");
    body();
    ImGui::End();
    ui.end();
  }
  // Dear ImGui names a child window after its parent, a slash, its own name and an id. A piece
  // such as "/set_l_" therefore finds the child without knowing the id. The result belongs to the
  // context and is valid only while the Frame lives.
  ImGuiWindow *window(const char *piece) const {
    for (ImGuiWindow *w : GImGui->Windows)
      if (w->Active && std::strstr(w->Name, piece)) return w;
    return nullptr;
  }
};

TEST(SettingsView, SnesPageTwoColumnsThenHotkeysAcrossTheWidth) {
  auto m = zero_model();  // the SNES profile lists video, audio, hotkeys
  for (float w : {1100.0f, 600.0f}) {
    Frame f(w, 880);
    // Dear ImGui fits auto-sized windows to the contents measured in an earlier frame, so the page
    // is drawn three times to let the layout settle before positions are read.
    for (int i = 0; i < 3; ++i) f.run([&] { draw_settings_view(m.get(), &f.th); });
    // 800 only separates the two widths tried here; the page decides by its own rule on width, gap
    // and label.
    const bool two = w > 800;
    EXPECT_EQ(g_settings_two_col, two) << w;
    ImGuiWindow *left = f.window("/set_l_"), *right = f.window("/set_r_"), *hot = f.window("/hotkeys_");
    ASSERT_TRUE(left && right && hot) << w;
    if (two) {
      EXPECT_FLOAT_EQ(left->Pos.y, right->Pos.y) << "audio beside display";
      EXPECT_GT(right->Pos.x, left->Pos.x + left->Size.x);
    } else {
      // One pixel of slack allows for rounding of the positions.
      EXPECT_GT(right->Pos.y, left->Pos.y + left->Size.y - 1) << "audio under display";
    }
    // Either column may be the taller one, so the lower of the two bottoms is the limit.
    EXPECT_GE(hot->Pos.y, std::max(left->Pos.y + left->Size.y, right->Pos.y + right->Size.y)) << "hotkeys last";
    // Beside two columns a full-width box is about twice as wide as one of them, so 1.5 tells it
    // from a column. With one column the widths should be about equal, and 0.9 leaves some slack.
    EXPECT_GT(hot->Size.x, left->Size.x * (two ? 1.5f : 0.9f)) << "across the full width";
  }
}

// ---- A provider kept in memory.

struct FakePackage {
  // The rows in fake_provider fill these five strings by position and leave the rest to the
  // defaults, so a field added between them would shift the values.
  std::string id, name, version, author, description;
  bool enabled = false, removable = true;
  std::vector<RecompLauncherCModOption> options = {};
};

// Stands in for the mod provider: packages is what it lists, calls logs each enable and remove as
// text, fail makes those two return 0, and error is the text the error function hands out.
struct FakeProvider {
  std::vector<FakePackage> packages;
  std::vector<std::string> calls;
  bool fail = false;
  std::string error;
  RecompLauncherCModProvider table{};
};
// The table holds plain C function pointers, so its lambdas cannot capture anything; they ignore
// their context argument and reach the provider through this pointer.
FakeProvider *g_fake = nullptr;

// A string longer than the field is cut, and the result still ends in a null.
void copy(char *dst, size_t n, const std::string &s) { std::snprintf(dst, n, "%s", s.c_str()); }

// Hands out the same static provider on each call, emptied and filled again, so a pointer from an
// earlier call sees the new contents. Without features the feature functions stay null, and the
// Mods view then shows the package list only.
FakeProvider *fake_provider(bool features) {
  static FakeProvider f;
  f = FakeProvider{};
  g_fake = &f;
  RecompLauncherCModProvider &t = f.table;
  t.package_count = [](void *) { return static_cast<int>(g_fake->packages.size()); };
  t.package_get = [](void *, int i, RecompLauncherCModPackage *out) {
    // The sign is tested before the cast, as a negative index would turn into a huge unsigned one.
    // The result is 1 for a filled record and 0 for no such package.
    if (i < 0 || size_t(i) >= g_fake->packages.size()) return 0;
    const FakePackage &p = g_fake->packages[size_t(i)];
    copy(out->id, sizeof out->id, p.id);
    copy(out->name, sizeof out->name, p.name);
    copy(out->version, sizeof out->version, p.version);
    copy(out->author, sizeof out->author, p.author);
    copy(out->description, sizeof out->description, p.description);
    out->enabled = p.enabled;
    out->removable = p.removable;
    out->option_count = static_cast<int32_t>(p.options.size());
    return 1;
  };
  t.option_get = [](void *, const char *id, int i, RecompLauncherCModOption *out) {
    // The comma in the return copies the option first and then yields 1. An unknown id or an index
    // outside the package's options falls through to 0.
    for (const FakePackage &p : g_fake->packages)
      if (p.id == id && i >= 0 && size_t(i) < p.options.size()) return *out = p.options[size_t(i)], 1;
    return 0;
  };
  // The call is only logged: the package's enabled flag stays as the test set it.
  t.enable = [](void *, const char *id, int on) {
    g_fake->calls.push_back("enable " + std::string(id) + " " + std::to_string(on));
    return g_fake->fail ? 0 : 1;
  };
  t.remove = [](void *, const char *id, const char *version) {
    g_fake->calls.push_back("remove " + std::string(id) + " " + version);
    return g_fake->fail ? 0 : 1;
  };
  // The pointer looks into the error string itself, so it holds only until that string changes.
  t.error = [](void *) { return g_fake->error.c_str(); };
  // The feature functions are present but report no features, which is enough for the view to
  // offer its features page with an empty list.
  if (features) {
    t.feature_count = [](void *) { return 0; };
    t.feature_get = [](void *, int, RecompLauncherCModFeature *) { return 0; };
    t.feature_option_get = [](void *, const char *, const char *, int, RecompLauncherCModOption *) { return 0; };
    t.feature_enable = [](void *, const char *, const char *, int) { return 1; };
    t.feature_set_option = [](void *, const char *, const char *, const char *, const char *) { return 1; };
  }
  // Packages are selected by their index here, so 0 to 2 are valid selections and 7 is not.
  f.packages = {{"a.hud", "Widescreen HUD", "1.2.0", "Ana", "Status bar at the edges"},
                {"b.script", "Retranslation", "0.9.1", "Tomas", "A new English script"},
                {"c.music", "Music Pack", "2.0", "Bia", "New songs"}};
  return &f;
}

// One frame is enough, because the view corrects both the selection and the package switch while
// it draws.
TEST(ModsView, SelectionFallsBackToTheFirstListedPackage) {
  auto m = zero_model();
  FakeProvider *p = fake_provider(false);
  m->mod_provider = &p->table;
  m->mod_selected = 7;  // no such package
  m->mod_show_packages = 0;
  Frame f;
  f.run([&] { draw_mods_view(m.get(), &f.th); });
  EXPECT_EQ(m->mod_selected, 0);
  EXPECT_EQ(m->mod_show_packages, 1) << "no features interface: the package list";
  EXPECT_TRUE(f.window("/##mod_list_"));
  EXPECT_TRUE(f.window("/##mod_detail_"));
  EXPECT_FALSE(f.window("/##rom_patch_"));
}

// Index 2 is a real package, unlike the 7 in the test above, so a search that hides it must not
// move the selection to the first row.
TEST(ModsView, SearchWithoutMatchesKeepsTheSelectedPackage) {
  auto m = zero_model();
  FakeProvider *p = fake_provider(false);
  m->mod_provider = &p->table;
  m->mod_selected = 2;
  std::strcpy(m->mod_search, "no such words");
  Frame f;
  f.run([&] { draw_mods_view(m.get(), &f.th); });
  EXPECT_EQ(m->mod_selected, 2) << "still listed, only hidden by the search";
}

TEST(ModsView, FeaturesInterfaceShowsTheSwitch) {
  auto m = zero_model();
  FakeProvider *p = fake_provider(true);
  m->mod_provider = &p->table;
  Frame f;
  f.run([&] { draw_mods_view(m.get(), &f.th); });
  EXPECT_EQ(m->mod_show_packages, 0);
  EXPECT_TRUE(f.window("/##mod_feature_list_")) << "the features page";
  EXPECT_FALSE(f.window("/##mod_list_"));
  // The provider is unchanged; flipping this flag alone swaps the features page for the package
  // list in the next frame.
  m->mod_show_packages = 1;
  f.run([&] { draw_mods_view(m.get(), &f.th); });
  EXPECT_TRUE(f.window("/##mod_list_"));
}

// Remove is refused before asking when the package has a feature on (the
// provider would refuse the same after the question); otherwise it asks.
TEST(ModsView, RemoveRefusesBeforeAskingWhileAFeatureIsOn) {
  // Model, provider and context are made anew for each case, so an error text or an open question
  // from the first cannot reach the second.
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "a feature on" : "all off");
    auto m = zero_model();
    FakeProvider *p = fake_provider(false);
    // Package 0 is the one shown in the detail pane, since the zeroed model selects index 0.
    p->packages[0].enabled = enabled;
    m->mod_provider = &p->table;
    Frame f;
    f.run([&] { draw_mods_view(m.get(), &f.th); });
    const ImGuiWindow *detail = f.window("/##mod_detail_");
    ASSERT_NE(detail, nullptr);
    // The Remove button: found under the mouse down the detail column.
    std::vector<ImGuiID> ids;
    // The window that holds the button is not known, so "Remove" is hashed with the id of each
    // window from the first frame. This finds a button whose id is seeded by its window directly;
    // windows created later are not in the list.
    for (ImGuiWindow *w : GImGui->Windows) ids.push_back(ImHashStr("Remove", 0, w->ID));
    ImVec2 at(-1, -1);
    // The top 400 pixels of the pane are probed on a grid of 16 by 6 pixels, and both loops end at
    // the first hit. Steps larger than the button could miss it.
    for (float y = detail->Pos.y; y < detail->Pos.y + 400 && at.x < 0; y += 6)
      for (float x = detail->Pos.x + 4; x < detail->Pos.x + detail->Size.x && at.x < 0; x += 16) {
        // The move is only queued here and is read at the start of the next frame, so each probe
        // needs a frame of its own.
        ImGui::GetIO().AddMousePosEvent(x, y);
        f.run([&] { draw_mods_view(m.get(), &f.th); });
        for (ImGuiID id : ids)
          if (GImGui->HoveredId == id) at = ImVec2(x, y);
      }
    ASSERT_GE(at.x, 0) << "the Remove button was not drawn";
    // Press and release need separate frames to count as a click. The third frame lets a question
    // opened by the click be drawn before the popup stack is read.
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    f.run([&] { draw_mods_view(m.get(), &f.th); });
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    f.run([&] { draw_mods_view(m.get(), &f.th); });
    f.run([&] { draw_mods_view(m.get(), &f.th); });
    // This holds in both cases: with a feature on the removal is refused, and otherwise the
    // question is still waiting for its answer.
    EXPECT_TRUE(p->calls.empty()) << "nothing removed without the question answered";
    if (enabled) {
      EXPECT_STREQ(m->mod_error_text, "Disable this package's features before removing it.");
      EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "not asked";
    } else {
      EXPECT_STREQ(m->mod_error_text, "");
      EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "asked";
    }
  }
}

TEST(ModsView, RomPatchBoxAloneWithoutAProvider) {
  auto m = zero_model();
  Frame f;
  f.run([&] { draw_mods_view(m.get(), &f.th); });
  EXPECT_FALSE(f.window("/##rom_patch_")) << "neither offered: an empty body";
  // The zeroed model has no provider, so this flag alone decides whether the page has a body.
  m->rom_patch_offered = 1;
  f.run([&] { draw_mods_view(m.get(), &f.th); });
  EXPECT_TRUE(f.window("/##rom_patch_"));
  EXPECT_FALSE(f.window("/##mod_list_"));
}

TEST(ModWidgets, FailedCallsReportTheProviderErrorOrTheFallback) {
  auto m = zero_model();
  FakeProvider *p = fake_provider(false);
  m->mod_provider = &p->table;
  p->error = "Package is in use.";
  mod_note_error(m.get());
  EXPECT_STREQ(m->mod_error_text, "Package is in use.");
  // An empty text from the provider counts as no text, so the fallback sentence is used.
  p->error.clear();
  mod_note_error(m.get());
  EXPECT_STREQ(m->mod_error_text, "The mod operation failed.");
  p->table.error = nullptr;
  // The text already holds the fallback from the call before, so it is overwritten first;
  // otherwise a call that did nothing would pass.
  std::strcpy(m->mod_error_text, "x");
  mod_note_error(m.get());
  EXPECT_STREQ(m->mod_error_text, "The mod operation failed.");
}

// The search ignores case and treats the package's fields as one text, name first and then id, so
// "hud tindral" matches across "Widescreen HUD" and "tindral.hud". Spaces count literally: "screen
// hud" with two of them does not match. An empty or null search matches everything.
TEST(ModWidgets, PackageSearch) {
  RecompLauncherCModPackage pkg{};
  std::strcpy(pkg.name, "Widescreen HUD");
  std::strcpy(pkg.id, "tindral.hud");
  std::strcpy(pkg.author, "Ana Ferreira");
  std::strcpy(pkg.description, "Status bar at the edges");
  const struct {
    const char *search;
    bool match;
  } cases[] = {{"", true},       {nullptr, true},      {"wide", true},  {"HUD", true},     {"tindral.h", true},
               {"ferreira", true}, {"edges", true},    {"hud tindral", true} /* name then id */, {"zzz", false},
               {"screen  hud", false}};
  for (const auto &c : cases) EXPECT_EQ(mod_text_matches(c.search, pkg), c.match) << (c.search ? c.search : "null");
}

TEST(ModWidgets, IntegerOptionParsingAndStepGrid) {
  // Empty text reads as 0, not as the minimum 5 that unusable text gives.
  EXPECT_EQ(mod_parse_integer("", 5), 0);
  EXPECT_EQ(mod_parse_integer(" 42", 5), 42);
  EXPECT_EQ(mod_parse_integer("-7", 5), -7);
  EXPECT_EQ(mod_parse_integer("+3", 5), 3);
  EXPECT_EQ(mod_parse_integer("12x", 5), 5) << "characters left over: the minimum";
  EXPECT_EQ(mod_parse_integer("99999999999999999999", 5), 5) << "out of range: the minimum";
  // Clamp, then down onto the grid that starts at the minimum.
  EXPECT_EQ(mod_snap_integer(57, 50, 200, 10), 50);
  // 75 is 25 above the minimum, which holds two whole steps of 10, so the result is 50 + 20 = 70.
  EXPECT_EQ(mod_snap_integer(75, 50, 200, 10), 70);
  // 999 is first clamped to 200, which is 15 whole steps above 50 and so stays.
  EXPECT_EQ(mod_snap_integer(999, 50, 200, 10), 200);
  EXPECT_EQ(mod_snap_integer(-5, 50, 200, 10), 50);
  EXPECT_EQ(mod_snap_integer(7, 0, 10, 1), 7);
  // A range as wide as 64 bits: the offset 2^64 - 1 is odd, so step 2 moves down by one.
  EXPECT_EQ(mod_snap_integer(INT64_MAX, INT64_MIN, INT64_MAX, 2), INT64_MAX - 1);
}

// The conditions are added one at a time: the PSX profile, then a gamepad as Player 1's source,
// then a connected pad that matches by id or by GUID.
TEST(AssistView, ControllerColumnRule) {
  auto m = zero_model();
  LauncherPadInfo pads[1] = {};
  pads[0].id = 7;
  std::strcpy(pads[0].guid, "03000000aabb");
  EXPECT_TRUE(launcher_assist_pad_column(m.get(), nullptr, 0)) << "non-psx: always three columns";
  m->profile = &kSystemProfilePsx;
  EXPECT_FALSE(launcher_assist_pad_column(m.get(), pads, 1)) << "Player 1 not on a gamepad";
  m->settings.SourceP1 = 2;
  EXPECT_FALSE(launcher_assist_pad_column(m.get(), pads, 1)) << "Player 1's pad not connected";
  m->player_pad_id[0] = 7;
  EXPECT_TRUE(launcher_assist_pad_column(m.get(), pads, 1));
  // Clearing the id leaves the GUID as the only way to recognise the pad.
  m->player_pad_id[0] = 0;
  std::strcpy(m->settings.GuidP1, "03000000aabb");
  EXPECT_TRUE(launcher_assist_pad_column(m.get(), pads, 1)) << "known by its GUID";
}

// A binding of 0 means none, a small value is the button number plus one, and from 1000 up the
// rest is a bit mask of buttons held together. Here 1000 + 16 + 512 = 1528 sets bits 4 and 9, and
// a bare 1000 has no bit set, so it reads as unbound.
TEST(AssistView, PadBindingNames) {
  char out[96];
  settings_pad_label(0, out, sizeof out);
  EXPECT_STREQ(out, "(unbound)");
  settings_pad_label(1, out, sizeof out);  // button 0
  EXPECT_STREQ(out, "a");
  settings_pad_label(1000 + (1 << 4) + (1 << 9), out, sizeof out);  // back and the left shoulder together
  EXPECT_STREQ(out, "select + l1");
  settings_pad_label(1000, out, sizeof out);
  EXPECT_STREQ(out, "(unbound)");
  // Six bytes hold five characters and the closing null, so "select + l1" becomes "selec".
  char tiny[6];
  settings_pad_label(1000 + (1 << 4) + (1 << 9), tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "selec") << "cut to the buffer";
}

TEST(AssistView, ResetRestoresTheHostDefaults) {
  auto m = zero_model();
  m->assist_default_keys[0] = 43;
  // 1016 is 1000 + 16, a mask with only bit 4 set. Key and pad use different slots, so each array
  // is shown to be restored on its own.
  m->assist_default_pad[2] = 1016;
  m->settings.assist_key_binds[0] = 5;
  m->settings.assist_pad_binds[2] = 3;
  launcher_model_reset_assist_bindings(m.get());
  EXPECT_EQ(m->settings.assist_key_binds[0], 43);
  EXPECT_EQ(m->settings.assist_pad_binds[2], 1016);
}

// ---- The Player Name dialog's rules over a netplay table.

struct FakeNetplay {
  // The tests use 2 for signed in. The name in rejected is turned down by the name check, the one
  // in refused_handle by the account when the handle is set; set_name records the last name passed
  // on.
  int state = 0;
  std::string handle, rejected, refused_handle, set_name;
  RecompLauncherCNetplayCallbacks table{};
};
// As with the mod provider, the callbacks cannot capture, so they find the current test's object
// here.
FakeNetplay *g_np = nullptr;

// Without accounts the account callbacks stay null. The model keeps a pointer to the table inside
// np, so np has to outlive the model; the tests declare it first for that reason.
std::unique_ptr<LauncherModel> netplay_model(FakeNetplay &np, bool accounts) {
  g_np = &np;
  np.table.cb_set_player_name = [](void *, const char *n) { g_np->set_name = n; };
  np.table.cb_name_rejected = [](void *, const char *n) { return g_np->rejected == n ? 1 : 0; };
  if (accounts) {
    np.table.cb_account_available = [](void *) { return 1; };
    np.table.cb_account_state = [](void *) { return g_np->state; };
    np.table.cb_account_handle = [](void *) { return g_np->handle.c_str(); };
    // Here 1 means refused and 0 accepted, the reverse of the mod provider's functions, where 1 is
    // success.
    np.table.cb_account_set_handle = [](void *, const char *h) { return g_np->refused_handle == h ? 1 : 0; };
  }
  auto m = zero_model();
  m->netplay_enabled = 1;
  m->netplay = &np.table;
  m->name_prompt_open = 1;
  return m;
}

TEST(NamePrompt, SaveFollowsTheDefaultLobbyNameOnly) {
  FakeNetplay np;
  auto m = netplay_model(np, false);
  std::strcpy(m->settings.netplay_name, "Ana");
  // This is the default built from the saved name "Ana". The save can recognise it only against
  // the old name, so that comparison has to come before the new name is stored.
  std::strcpy(m->np_room_name, "Ana's Lobby");
  std::strcpy(m->np_player_name, "Bia");
  EXPECT_TRUE(launcher_name_prompt_save(m.get()));
  EXPECT_STREQ(m->settings.netplay_name, "Bia");
  EXPECT_STREQ(m->np_room_name, "Bia's Lobby") << "a default lobby name follows";
  EXPECT_EQ(np.set_name, "Bia");
  EXPECT_EQ(m->name_prompt_open, 0);
  std::strcpy(m->np_room_name, "Friday speedruns");
  std::strcpy(m->np_player_name, "Cai");
  // The save above closed the dialog, so it is opened again for the next one.
  m->name_prompt_open = 1;
  EXPECT_TRUE(launcher_name_prompt_save(m.get()));
  EXPECT_STREQ(m->np_room_name, "Friday speedruns") << "a typed lobby name stays";
  m->np_room_name[0] = 0;
  std::strcpy(m->np_player_name, "Dee");
  EXPECT_TRUE(launcher_name_prompt_save(m.get()));
  EXPECT_STREQ(m->np_room_name, "Dee's Lobby") << "an empty one takes the default";
}

TEST(NamePrompt, RefusedNamesKeepTheDialogOpen) {
  FakeNetplay np;
  np.rejected = "badword";
  auto m = netplay_model(np, true);
  // The empty name is turned away before any message is set, unlike the rejected one below.
  m->np_player_name[0] = 0;
  EXPECT_FALSE(launcher_name_prompt_save(m.get())) << "an empty name does nothing";
  EXPECT_STREQ(m->name_prompt_message, "");
  std::strcpy(m->np_player_name, "badword");
  EXPECT_FALSE(launcher_name_prompt_save(m.get()));
  EXPECT_STREQ(m->name_prompt_message, "That name can't be used. Please pick another one.");
  EXPECT_EQ(m->name_prompt_open, 1);
  // Signed in: the account's handle is set; the server may refuse it.
  np.state = 2;
  np.handle = "ana";
  np.refused_handle = "taken";
  EXPECT_TRUE(launcher_name_prompt_signed_in(m.get()));
  std::strcpy(m->np_player_name, "taken");
  // The name passes the name check, but the account refuses the handle, so the save reports
  // failure.
  EXPECT_FALSE(launcher_name_prompt_save(m.get()));
  std::strcpy(m->np_player_name, "ana2");
  // A name accepted after two refusals also clears the message they left and closes the dialog.
  EXPECT_TRUE(launcher_name_prompt_save(m.get()));
  EXPECT_EQ(np.set_name, "ana2");
  EXPECT_STREQ(m->settings.netplay_name, "") << "the account keeps the name";
  EXPECT_EQ(m->name_prompt_open, 0);
  EXPECT_STREQ(m->name_prompt_message, "");
}

// Cancel has three outcomes, tried in turn: with no saved name it leaves the online page, with one
// it restores that name and stays, and when signed in it shows the account's handle.
TEST(NamePrompt, CancelPutsTheSavedNameBackOrReturnsHome) {
  FakeNetplay np;
  auto m = netplay_model(np, true);
  m->view = kLauncherViewOnlineList;
  // The flag has to be cleared by the cancel, or the Netplay page would not ask again.
  m->name_prompt_auto_shown = 1;
  std::strcpy(m->np_player_name, "half typed");
  launcher_name_prompt_cancel(m.get());
  EXPECT_STREQ(m->np_player_name, "");
  EXPECT_EQ(m->view, kLauncherViewHome) << "no name ever saved: back home, the Netplay page asks again";
  EXPECT_EQ(m->name_prompt_auto_shown, 0);
  EXPECT_EQ(m->name_prompt_open, 0);
  std::strcpy(m->settings.netplay_name, "Ana");
  m->view = kLauncherViewOnlineList;
  std::strcpy(m->np_player_name, "Anx");
  launcher_name_prompt_cancel(m.get());
  EXPECT_STREQ(m->np_player_name, "Ana");
  EXPECT_EQ(m->view, kLauncherViewOnlineList);
  // "Ana" is still in the settings at this point, so the result shows that the handle takes
  // precedence over the saved name.
  np.state = 2;
  np.handle = "ana_online";
  launcher_name_prompt_cancel(m.get());
  EXPECT_STREQ(m->np_player_name, "ana_online") << "signed in: the account's handle";
}

// ---- The confirmations' model operations.

TEST(DialogOperations, EachButtonClearsItsFlag) {
  auto m = zero_model();
  using Op = void (*)(LauncherModel *);
  const struct {
    // A pointer to a member lets one loop set and read a different flag in each row; it fits only
    // flags of type uint8_t.
    uint8_t LauncherModel::*flag;
    Op op;
    const char *what;
  } cases[] = {
      {&LauncherModel::confirm_pgo, launcher_model_pgo_confirm_accept, "pgo accept"},
      {&LauncherModel::confirm_pgo, launcher_model_pgo_confirm_cancel, "pgo cancel"},
      {&LauncherModel::confirm_fmv_timing, launcher_model_fmv_timing_confirm_accept, "fmv accept"},
      {&LauncherModel::confirm_fmv_timing, launcher_model_fmv_timing_confirm_cancel, "fmv cancel"},
      {&LauncherModel::bios_confirm_switch, launcher_model_bios_confirm_accept, "switch accept"},
      {&LauncherModel::bios_confirm_switch, launcher_model_bios_confirm_cancel, "switch cancel"},
      {&LauncherModel::bios_play_prompt, launcher_model_bios_play_generate, "play generate"},
      {&LauncherModel::bios_play_prompt, launcher_model_bios_play_use_openbios, "play OpenBIOS"},
      {&LauncherModel::bios_play_prompt, launcher_model_bios_play_cancel, "play cancel"},
      {&LauncherModel::confirm_skip_launcher, launcher_model_skip_cancel, "skip cancel"},
      {&LauncherModel::confirm_skip_launcher, launcher_model_skip_confirm, "skip confirm"},
      {&LauncherModel::confirm_restore_defaults, launcher_model_cancel_restore_defaults, "restore cancel"},
  };
  // One model serves all the rows, so changes to the settings add up over the loop; that is why
  // SkipLauncher can be checked once after it.
  for (const auto &c : cases) {
    (*m).*c.flag = 1;
    c.op(m.get());
    EXPECT_EQ((*m).*c.flag, 0) << c.what;
    // The accept operations run without a host hook here, and they must still clear their flag.
    EXPECT_EQ(m->job_running, 0) << c.what << ": no hook given, no job";
  }
  EXPECT_EQ(m->settings.SkipLauncher, 1) << "skip confirm";
}

TEST(DialogOperations, BiosSwitchTakesThePendingFileAndOpenBiosForgetsIt) {
  auto m = zero_model();
  std::strcpy(m->settings.bios_path, "/bios/old.bin");
  std::strcpy(m->bios_pending_path, "/bios/retail.bin");
  m->bios_confirm_switch = 1;
  launcher_model_bios_confirm_cancel(m.get());
  EXPECT_STREQ(m->settings.bios_path, "/bios/old.bin");
  // The pending path is written again so that the accept does not depend on what the cancel did
  // with it.
  std::strcpy(m->bios_pending_path, "/bios/retail.bin");
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_STREQ(m->settings.bios_path, "/bios/retail.bin");
  // The replaced path is kept apart from the setting, so the old file is still known after the
  // switch.
  EXPECT_STREQ(m->bios_previous_path, "/bios/old.bin");
  m->bios_play_prompt = 1;
  launcher_model_bios_play_use_openbios(m.get());
  EXPECT_STREQ(m->settings.bios_path, "") << "the open BIOS";
}

// ---- Dialogs in frames: opened by their flags.

bool popup_open(const char *title) {
  // A modal's window carries its title as its name, so the whole name is compared, not a piece of
  // it. Active leaves out windows that exist from an earlier frame but were not drawn in the last
  // one.
  for (ImGuiWindow *w : GImGui->Windows)
    if (w->Active && std::strcmp(w->Name, title) == 0) return true;
  return false;
}

TEST(MainModals, FlaggedDialogsOpenAndClose) {
  auto m = zero_model();
  m->defaults_available = 1;
  const struct {
    uint8_t LauncherModel::*flag;
    const char *title;
  } cases[] = {{&LauncherModel::bios_confirm_switch, "Switch BIOS?"},
               {&LauncherModel::bios_play_prompt, "BIOS not ready to Play"},
               {&LauncherModel::confirm_pgo, "Optimize FMV Playback?"},
               {&LauncherModel::confirm_fmv_timing, "Apply FMV Timing Opt?"},
               {&LauncherModel::confirm_skip_launcher, "Skip the launcher on boot?"},
               {&LauncherModel::name_prompt_open, "Player Name"},
               {&LauncherModel::confirm_restore_defaults, "Restore default settings?"}};
  LauncherTheme th = launcher_theme_default();
  for (const auto &c : cases) {
    // A fresh context for each row keeps a dialog still open at the end of one row from covering
    // the next.
    UiFrame ui;
    auto frame = [&] {
      ui.begin();
      draw_main_modals(m.get(), &th);
      ui.end();
    };
    (*m).*c.flag = 1;
    // Two frames give a popup requested in the first the chance to be drawn in the second.
    frame();
    frame();
    EXPECT_TRUE(popup_open(c.title)) << c.title;
    (*m).*c.flag = 0;
    frame();
    frame();
    // Only these four are required to close once their flag is cleared from outside; for the other
    // three the test checks the opening alone.
    const bool closes_with_flag = c.flag == &LauncherModel::bios_confirm_switch ||
                                  c.flag == &LauncherModel::bios_play_prompt || c.flag == &LauncherModel::confirm_pgo ||
                                  c.flag == &LauncherModel::confirm_fmv_timing;
    if (closes_with_flag) {
      EXPECT_FALSE(popup_open(c.title)) << c.title << " closes on the first frame its flag is clear";
    }
  }
}

}  // namespace
