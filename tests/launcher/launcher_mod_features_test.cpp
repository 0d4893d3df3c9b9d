// The mod features page and the shared mod operations against a fake
// provider: search and sort, the bulk actions' counts and rollback, option
// editors driven by mouse and keyboard through Dear ImGui, the prompt chain
// for missing required files over a fake desktop dialog, and folder URLs.
#include "launcher/launcher_imgui/launcher_mod_features.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_main_window.h"
#include "launcher/launcher_imgui/launcher_mod_widgets.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher_fake_mod_provider.h"
#include "launcher_ui_frame.h"

namespace {

// Clearing by bytes works because the model is plain data. Its text arrays start as empty strings
// and its pointers as null, so a test sets just the fields it needs.
std::unique_ptr<LauncherModel> zero_model() {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  return m;
}

// The package id doubles as the package's shown name. Author, tier, status, options and resources
// keep their defaults, and tests that need them fill them in on the returned copy.
FakeModFeature feature(const char *pkg, const char *id, const char *name, const char *group, int enabled = 0) {
  FakeModFeature f;
  f.package_id = pkg;
  f.id = id;
  f.name = name;
  f.group = group;
  f.enabled = enabled;
  f.package_name = pkg;
  return f;
}

class ModFeatures : public testing::Test {
 protected:
  // The widgets keep state outside the fixture, so it is reset before and after each test. The
  // model points into fake_, which is declared first and therefore destroyed last, and a slot
  // changed in fake_.table takes effect at the next call.
  void SetUp() override {
    mod_widgets_reset();
    fake_.make();
    model_ = zero_model();
    model_->mod_provider = &fake_.table;
  }
  void TearDown() override { mod_widgets_reset(); }
  // Gives provider positions in the order of the sorted list, so {2, 0, 1} means that the
  // provider's third feature is shown first. Building the list can also move the model's
  // selection, which the selection test relies on.
  std::vector<int> listed_indexes() {
    std::vector<int> out;
    for (const ModFeatureListItem &i : mod_feature_list(model_.get(), nullptr)) out.push_back(i.index);
    return out;
  }
  FakeModProvider fake_;
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(ModFeatures, SearchLooksInEveryTextAndTheTierWord) {
  FakeModFeature hud = feature("tindral.hud", "wide", "Widescreen HUD", "Display");
  hud.author = "ana ferreira";
  hud.tier = 1;
  FakeModFeature probe = feature("tindral.dev", "probe", "Timing probe", "Tools");
  probe.tier = 2;
  probe.status = "Needs attention";
  fake_.features = {hud, probe, feature("tindral.hud", "clock", "Clock", "Display")};
  // The wanted indexes are in list order, not provider order. Without a search the group Display
  // comes before Tools, and within it Clock (2) comes before Widescreen HUD (0), then the probe
  // (1) follows.
  struct Case {
    const char *search;
    std::vector<int> want;
  } cases[] = {
      {"", {2, 0, 1}},
      {"EXPER", {0}},            // the tier's word, any case
      {"developer", {1}},
      {"TINDRAL.HUD", {2, 0}},   // a package id finds all its features
      {"ANA FER", {0}},          // the author, written in small letters
      {"hud wide", {0}},         // across the end of the label and the id
      {"needs att", {1}},        // the status
      {"nothing like it", {}},
  };
  for (const Case &c : cases) {
    std::strcpy(model_->mod_search, c.search);
    EXPECT_EQ(listed_indexes(), c.want) << c.search;
  }
}

TEST_F(ModFeatures, GroupsAndLabelsSortAsBytesAndTiesKeepTheProvidersOrder) {
  fake_.features = {feature("p", "b", "Beta", "audio"), feature("p", "a", "Alpha", "Audio"),
                    feature("q", "x", "Same", ""),      feature("p", "x", "Same", ""),
                    feature("p", "c", "alpha", "Audio")};
  // "" < "Audio" < "audio"; in "Audio" "Alpha" < "alpha"; "Same" by package id.
  EXPECT_EQ(listed_indexes(), (std::vector<int>{3, 2, 1, 4, 0}));
  // The two items differ in nothing but their index. Were the index compared too, one of the two
  // calls would be true and the order of equal records would no longer be left to the sort.
  ModFeatureListItem a{0, {}}, b{1, {}};
  EXPECT_FALSE(mod_feature_less(a, b));
  EXPECT_FALSE(mod_feature_less(b, a)) << "equal records: the stable sort keeps their order";
}

TEST_F(ModFeatures, SelectionMovesToTheFirstSortedFeatureWhenItsFeatureIsNotListed) {
  FakeModFeature hidden = feature("p", "capture", "Capture", "Tools");
  hidden.hidden = 1;
  fake_.features = {hidden, feature("p", "z", "Zed", "B"), feature("p", "y", "Why", "A")};
  model_->mod_feature_selected = 0;  // hidden and off: not listed
  int listed = 0;
  EXPECT_EQ(mod_feature_list(model_.get(), &listed).size(), 2u);
  EXPECT_EQ(listed, 2);
  // In sorted order group A comes before B, so the first listed feature is "Why", which the
  // provider holds at index 2. The selection is a provider index, not a row number.
  EXPECT_EQ(model_->mod_feature_selected, 2);
  // Switched on it is listed again (the provider does not conceal hidden features).
  fake_.features[0].enabled = 1;
  EXPECT_EQ(listed_indexes(), (std::vector<int>{2, 1, 0}));
  fake_.table.conceal_hidden = 1;
  EXPECT_EQ(listed_indexes(), (std::vector<int>{2, 1}));
  // A search that matches nothing leaves a listed selection alone.
  model_->mod_feature_selected = 1;
  std::strcpy(model_->mod_search, "no such words");
  EXPECT_TRUE(listed_indexes().empty());
  // Feature 1 is hidden by the search alone and still counts as a valid selection. Once the
  // provider has no features left, the selection falls back to 0 below.
  EXPECT_EQ(model_->mod_feature_selected, 1);
  fake_.features.clear();
  EXPECT_TRUE(listed_indexes().empty());
  EXPECT_EQ(model_->mod_feature_selected, 0);
}

TEST_F(ModFeatures, EnableAllCountsRefusalsAndSkipsConcealedAndEnabledFeatures) {
  FakeModFeature hidden = feature("p", "h", "Hidden", "");
  hidden.hidden = 1;
  fake_.features = {feature("p", "a", "A", ""), feature("p", "b", "B", ""), feature("p", "c", "C", ""),
                    feature("p", "d", "D", ""), feature("p", "e", "E", ""), feature("p", "on", "On", "", 1),
                    hidden};
  // Five features are off and visible. With b and d refused, three succeed, which gives the 3 and
  // the 2 in the message. A refusal does not stop the pass: c and e are still tried.
  fake_.refuse_enable_on = {1, 3};
  mod_features_enable_all(model_.get());
  EXPECT_STREQ(model_->mod_error_text,
               "3 feature(s) enabled, 2 could not be enabled (conflict or missing file). Changes apply on PLAY.");
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"enable a 1", "enable b 1", "enable c 1", "enable d 1",
                                                   "enable e 1"}));
  fake_.refuse_enable_on.clear();
  mod_features_enable_all(model_.get());
  EXPECT_STREQ(model_->mod_error_text, "All mod features enabled. Changes apply on PLAY.");
  // A fetch that fails changes nothing.
  fake_.calls.clear();
  // With feature a off there is something to switch on again. That no enable call is made at all
  // shows that the records are fetched before the first change, so a failed fetch cannot leave
  // half the work done.
  fake_.features[0].enabled = 0;
  fake_.fail_get = 2;
  fake_.error = "Mods are unavailable: the package index is damaged.";
  mod_features_enable_all(model_.get());
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_STREQ(model_->mod_error_text, "Mods are unavailable: the package index is damaged.");
}

TEST_F(ModFeatures, DisableAllUndoesItselfWhenTheThirdRefuses) {
  fake_.features = {feature("p", "a", "A", "", 1), feature("p", "b", "B", "", 1), feature("p", "c", "C", "", 1),
                    feature("p", "d", "D", "", 1), feature("p", "e", "E", "", 1)};
  // The call number counts from 0, so the third call is refused, whichever feature it names. The
  // undo calls have later numbers and pass: b and a are switched on again in reverse order, while
  // d and e are not reached.
  fake_.refuse_enable_call = 2;
  mod_features_disable_all(model_.get());
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"enable a 0", "enable b 0", "enable c 0", "enable b 1",
                                                   "enable a 1"}));
  for (const FakeModFeature &f : fake_.features) EXPECT_EQ(f.enabled, 1) << f.id;
  EXPECT_STREQ(model_->mod_error_text, "Refused: C.") << "the refusal's reason, kept over the undo calls";
  fake_.refuse_enable_call = -1;
  mod_features_disable_all(model_.get());
  EXPECT_STREQ(model_->mod_error_text, "All mod features disabled. Changes apply on PLAY.");
  for (const FakeModFeature &f : fake_.features) EXPECT_EQ(f.enabled, 0) << f.id;
}

TEST_F(ModFeatures, InstallReportsTheProvidersAnswer) {
  mod_features_install(model_.get(), nullptr);
  EXPECT_TRUE(fake_.calls.empty()) << "a cancel installs nothing";
  mod_features_install(model_.get(), "/tmp/widescreen.snesmod");
  EXPECT_STREQ(model_->mod_error_text, "Package installed. Changes apply when you press PLAY.");
  // The replacement refuses without writing to the call log. A lambda without captures converts to
  // the plain function pointer that the slot holds.
  fake_.table.install = [](void *, const char *) { return 0; };
  fake_.error = "The archive holds a path outside its folder.";
  mod_features_install(model_.get(), "/tmp/bad.snesmod");
  EXPECT_STREQ(model_->mod_error_text, "The archive holds a path outside its folder.");
}

// Option rows drawn in a real Dear ImGui frame, clicked and typed into.
class ModOptionRows : public ModFeatures {
 protected:
  // The ids in the record must match those of the fake's feature, because the option row hands
  // them back to the provider when a value is applied.
  void SetUp() override {
    ModFeatures::SetUp();
    fake_.features = {feature("p", "f", "Feature", "")};
    std::strcpy(record_.package_id, "p");
    std::strcpy(record_.id, "f");
  }
  // One frame with the option row, then its last item's rectangle.
  void frame(const RecompLauncherCModOption &o) {
    ui_.begin();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 400));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_mod_feature_option(model_.get(), record_, o);
    // Dear ImGui keeps the last item per window, so the rectangle has to be read before End(). A
    // row made of several widgets leaves the rectangle of its last one, and the tests aim their
    // clicks from it.
    rect_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::End();
    ui_.end();
  }
  // The move, the press and the release get a frame each. Dear ImGui finds the hovered item from
  // the mouse position of a frame, and a button acts on a release that follows a press on it.
  void click(const RecompLauncherCModOption &o, ImVec2 at) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    frame(o);
    io.AddMouseButtonEvent(0, true);
    frame(o);
    io.AddMouseButtonEvent(0, false);
    frame(o);
  }
  void key(const RecompLauncherCModOption &o, ImGuiKey k) {
    ImGui::GetIO().AddKeyEvent(k, true);
    frame(o);
    ImGui::GetIO().AddKeyEvent(k, false);
    frame(o);
  }
  // One character per frame, as a person types, so an editor that applied its value at every
  // keystroke would be caught by the checks for empty calls. The loop sends bytes, so the text
  // must be ASCII.
  void type(const RecompLauncherCModOption &o, const char *text) {
    for (const char *c = text; *c; ++c) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
      frame(o);
    }
  }
  // The option as the provider holds it now.
  RecompLauncherCModOption current() { return fake_.features[0].options[0]; }
  UiFrame ui_{800, 400};
  RecompLauncherCModFeature record_{};
  ImRect rect_;
};

TEST_F(ModOptionRows, IntegerSnapsOntoItsGridWhenTheFieldLosesFocus) {
  fake_.features[0].options = {fake_option("volume", "Volume", 2, "50", 0, 100, 5)};
  frame(current());
  const ImVec2 field(rect_.Min.x + 20, (rect_.Min.y + rect_.Max.y) / 2);
  click(current(), field);
  key(current(), ImGuiKey_End);
  // Three presses from the end of the text empty the field: two for "50" and one to spare.
  for (int i = 0; i < 3; ++i) key(current(), ImGuiKey_Backspace);
  type(current(), "99");
  EXPECT_TRUE(fake_.calls.empty()) << "nothing applies while the field is typed in";
  click(current(), ImVec2(700, 300));  // elsewhere: the field loses focus
  // The grid starts at 0 in steps of 5 and the value snaps downwards: 99 holds 19 whole steps,
  // which gives 95 and not the nearer 100.
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"set f volume=95"});
  // A step button applies at once, from the stored value.
  fake_.calls.clear();
  frame(current());
  const float h = rect_.Max.y - rect_.Min.y;
  // The last button is as wide as the row is high, so half a height in from the right edge is its
  // middle. From the stored 95 one step leads to 100, which is also the upper limit.
  click(current(), ImVec2(rect_.Max.x - h / 2, (rect_.Min.y + rect_.Max.y) / 2));
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"set f volume=100"});
}

TEST_F(ModOptionRows, TextAppliesOnlyAfterAnEditWhenFocusIsLost) {
  fake_.features[0].options = {fake_option("caption", "Timer caption", 3, "TIME")};
  frame(current());
  const ImVec2 field(rect_.Max.x - 20, (rect_.Min.y + rect_.Max.y) / 2);
  click(current(), field);
  click(current(), ImVec2(700, 300));
  EXPECT_TRUE(fake_.calls.empty()) << "focus lost without an edit applies nothing";
  click(current(), field);
  // The End key puts the cursor behind "TIME" wherever the click had placed it, so the typed "R!"
  // makes "TIMER!".
  key(current(), ImGuiKey_End);
  type(current(), "R!");
  EXPECT_TRUE(fake_.calls.empty());
  click(current(), ImVec2(700, 300));
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"set f caption=TIMER!"});
}

TEST_F(ModOptionRows, OnOffTicksOnlyExactlyTrueAndDisabledRowsIgnoreClicks) {
  fake_.features[0].options = {fake_option("timer", "Show timer", 0, "True")};
  frame(current());
  click(current(), ImVec2(rect_.Min.x + 5, (rect_.Min.y + rect_.Max.y) / 2));
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"set f timer=true"}) << "\"True\" showed unticked";
  fake_.calls.clear();
  // The stored value is "true" by now, so a click that got through would show up as a call setting
  // it to false.
  fake_.features[0].options[0].disabled = 1;
  frame(current());
  click(current(), ImVec2(rect_.Min.x + 5, (rect_.Min.y + rect_.Max.y) / 2));
  EXPECT_TRUE(fake_.calls.empty());
}

// The desktop dialog stand-in: answers in turn (a path, or "" for a cancel).
struct DialogScript {
  std::vector<std::string> answers;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> patterns;
};
// Global because the dialog functions installed below are plain function pointers, so their
// lambdas cannot capture a fixture member. SetUp replaces it, which keeps answers and records from
// leaking between tests.
DialogScript g_dialog;

class ModResources : public ModFeatures {
 protected:
  void SetUp() override {
    ModFeatures::SetUp();
    g_dialog = DialogScript{};
    // A native dialog marked as failed by an earlier test could send the prompt to the built-in
    // picker, so this mark and the picker's state start fresh.
    g_native_picker_failed = false;
    g_picker = BuiltinPickerState{};
    LauncherNativeDialogs d{};
    d.available = [] { return true; };
    d.show = [](int32_t, const char *title, const char *const *patterns, int count, const char *, std::string *path) {
      g_dialog.titles.push_back(title ? title : "");
      // The strings are copied here, since the pointers belong to the caller and the tests read
      // the patterns after the dialog has returned.
      g_dialog.patterns.emplace_back(patterns, patterns + count);
      // When the answers run out, a further dialog counts as cancelled. This also keeps front()
      // from being called on an empty vector.
      if (g_dialog.answers.empty()) return 0;
      *path = g_dialog.answers.front();
      g_dialog.answers.erase(g_dialog.answers.begin());
      return path->empty() ? 0 : 1;
    };
    launcher_native_dialogs_install(&d);
    FakeModFeature f = feature("p", "music", "Music pack", "");
    // The optional file stands first so that a prompt which merely took the files in order would
    // be noticed. The doubled comma in the second file's patterns checks that an empty piece is
    // dropped.
    f.resources = {fake_resource("opt", "Cover art", false), fake_resource("a", "First file", true, "*.bin,,*.pcm"),
                   fake_resource("b", "Second file", true)};
    fake_.features = {f};
  }
  void TearDown() override {
    launcher_native_dialogs_install(nullptr);
    g_picker = BuiltinPickerState{};
    ModFeatures::TearDown();
  }
};

TEST_F(ModResources, EnablingAsksForEachMissingRequiredFileInTurn) {
  g_dialog.answers = {"/music/a.bin", "/music/b.bin"};
  prompt_missing_mod_resources(model_.get(), "p", "music", 0);
  EXPECT_EQ(g_dialog.titles, (std::vector<std::string>{"First file", "Second file"})) << "the optional one is skipped";
  EXPECT_EQ(g_dialog.patterns[0], (std::vector<std::string>{"*.bin", "*.pcm"})) << "no empty pattern";
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"path a=/music/a.bin", "path b=/music/b.bin"}));
  // Both files were stored, yet one message remains: the second file's result has replaced the
  // first one's.
  EXPECT_STREQ(model_->mod_error_text, "Second file verified. Changes apply on PLAY.");
  // Nothing is missing now: no dialog.
  prompt_missing_mod_resources(model_.get(), "p", "music", 0);
  EXPECT_EQ(g_dialog.titles.size(), 2u);
}

TEST_F(ModResources, ACancelEndsTheChainWithTheFilesName) {
  g_dialog.answers = {"/music/a.bin", ""};
  prompt_missing_mod_resources(model_.get(), "p", "music", 0);
  EXPECT_EQ(g_dialog.titles.size(), 2u);
  // The cancel does not undo the first file. Its path stays stored, and the message names the file
  // that is still to be chosen.
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"path a=/music/a.bin"});
  EXPECT_STREQ(model_->mod_error_text, "Second file not selected. Select it under Files before PLAY.");
}

TEST_F(ModResources, AFileThatCannotBeStoredStopsTheChainWithTheProvidersReason) {
  fake_.table.feature_resource_set_path = [](void *, const char *, const char *, const char *, const char *) {
    return 0;
  };
  fake_.error = "The file is not a music pack.";
  g_dialog.answers = {"/music/a.bin", "/music/b.bin"};
  prompt_missing_mod_resources(model_.get(), "p", "music", 0);
  // Both answers were ready, but the refused first path ended the chain before a second dialog was
  // shown.
  EXPECT_EQ(g_dialog.titles.size(), 1u);
  EXPECT_STREQ(model_->mod_error_text, "The file is not a music pack.");
}

TEST_F(ModResources, SwitchingAFeatureOnInTheListAsksForItsMissingFiles) {
  g_dialog.answers = {"/music/a.bin", "/music/b.bin"};
  const LauncherTheme th = launcher_theme_default();
  UiFrame ui;
  ImVec2 box;
  const auto draw = [&] {
    ui.begin();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_mod_features(model_.get(), &th);
    ImGui::End();
    ui.end();
    // Dear ImGui builds a child window's full name from its parent's name, its own and an id, so
    // the list is found by a part of the name. Its position is known once it has been drawn, hence
    // the search after each frame.
    for (ImGuiWindow *w : GImGui->Windows)
      if (w->Active && std::strstr(w->Name, "##mod_feature_list")) {
        // The group's header, then the first row's switch.
        const float frame = ImGui::GetFrameHeight();
        box = ImVec2(w->ContentRegionRect.Min.x + frame / 2,
                     w->ContentRegionRect.Min.y + frame + GImGui->Style.ItemSpacing.y + frame / 2);
      }
  };
  // This first frame has no click in it. It lays out the page so that box holds the switch's place
  // before the mouse moves there.
  draw();
  ImGuiIO &io = ImGui::GetIO();
  io.AddMousePosEvent(box.x, box.y);
  draw();
  io.AddMouseButtonEvent(0, true);
  draw();
  io.AddMouseButtonEvent(0, false);
  draw();
  EXPECT_EQ(fake_.features[0].enabled, 1);
  EXPECT_EQ(g_dialog.titles, (std::vector<std::string>{"First file", "Second file"}));
  // The feature is switched on before its files are asked for, so the enable call comes first in
  // the log.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"enable music 1", "path a=/music/a.bin", "path b=/music/b.bin"}));
}

TEST(ModResourcePatterns, CommasSplitWithoutEmptyPieces) {
  EXPECT_EQ(mod_resource_patterns("*.bin,,*.pcm,"), (std::vector<std::string>{"*.bin", "*.pcm"}));
  EXPECT_EQ(mod_resource_patterns(" *.a, *.b"), (std::vector<std::string>{" *.a", " *.b"})) << "no trimming";
  EXPECT_TRUE(mod_resource_patterns("").empty());
  EXPECT_TRUE(mod_resource_patterns(nullptr).empty());
}

TEST(ModFolderUrl, PathsBecomeFileUrls) {
  // The colon of a drive letter stays while one inside a file name becomes %3A. A network path
  // turns its server into the URL's host, so it has two slashes after "file:" instead of three.
  // Text outside ASCII is escaped byte by byte: the two UTF-8 bytes C3 BA give %C3%BA.
  struct Case {
    const char *path, *url;
  } cases[] = {
      {"/home/ana/My Mods", "file:///home/ana/My%20Mods"},
      {"C:\\Games\\Tindral Mods", "file:///C:/Games/Tindral%20Mods"},
      {"\\\\server\\share\\mods", "file://server/share/mods"},
      {"/m\xC3\xBAsica/100%", "file:///m%C3%BAsica/100%25"},
      {"/a:b/#x?y", "file:///a%3Ab/%23x%3Fy"},
  };
  for (const Case &c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
}

TEST(ModFolderUrl, OnlyAnExistingFolderGivesAUrl) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "mod folder url";
  fs::create_directories(dir / "sub dir");
  std::string url, error;
  // The path takes a detour through ".." but must give the same URL as the direct one, so it is
  // normalised before it is encoded. The spaces in both folder names show the escaping on a real
  // folder.
  ASSERT_TRUE(launcher_directory_url((dir / "sub dir" / ".." / "sub dir").c_str(), &url, &error)) << error;
  EXPECT_EQ(url, launcher_directory_path_url((dir / "sub dir").string()));
  EXPECT_NE(url.find("mod%20folder%20url/sub%20dir"), std::string::npos) << url;
  EXPECT_FALSE(launcher_directory_url((dir / "gone").c_str(), &url, &error));
  EXPECT_EQ(error, "The selected folder does not exist.");
  EXPECT_FALSE(launcher_directory_url("", &url, &error));
  EXPECT_EQ(error, "No folder selected.");
  EXPECT_FALSE(launcher_directory_url(nullptr, &url, &error));
  fs::remove_all(dir);
}

TEST(ModAuthorLine, NamesBecomeLinksInTheOrderOfTheText) {
  RecompLauncherCModAuthorLink links[3] = {};
  std::strcpy(links[0].label, "Tomas K.");
  std::strcpy(links[0].url, "https://example.org/tomas");
  std::strcpy(links[1].label, "Ana");
  std::strcpy(links[1].url, "https://example.org/ana");
  std::strcpy(links[2].label, "crew");  // no address: plain text
  // The pieces follow the text while their numbers refer to the array: "Ana" comes first with link
  // 1 and "Tomas K." later with link 0. A piece without a link has -1, and "crew" stays inside the
  // plain text before it.
  const auto pieces = mod_author_pieces("Ana and Tomas K. with the crew", links, 3);
  std::vector<std::string> texts;
  std::vector<int> which;
  for (const ModAuthorPiece &p : pieces) texts.push_back(p.text), which.push_back(p.link);
  EXPECT_EQ(texts, (std::vector<std::string>{"Ana", " and ", "Tomas K.", " with the crew"}));
  EXPECT_EQ(which, (std::vector<int>{1, -1, 0, -1}));
  EXPECT_TRUE(mod_author_pieces("", links, 3).empty());
  // The count decides, not the array: with 0 the filled entries are ignored and "Ana" stays plain.
  EXPECT_EQ(mod_author_pieces("Ana", links, 0).size(), 1u) << "no links: one plain piece";
}

TEST(ModLinks, PackageLinksOpenOnlyOverHttpOrHttps) {
  // A file: link to something in a package's folder would run it.
  EXPECT_FALSE(launcher_link_url_allowed("file:///home/ana/mods/run.sh"));
  EXPECT_FALSE(launcher_link_url_allowed("javascript:alert(1)"));
  EXPECT_TRUE(launcher_link_url_allowed("https://example.org/mod"));
}

TEST_F(ModFeatures, ThePageNeedsAllFiveFeatureSlots) {
  fake_.features = {feature("p", "a", "A", "")};
  const LauncherTheme th = launcher_theme_default();
  UiFrame ui;
  const auto draw = [&] {
    ui.begin();
    ImGui::Begin("page");
    draw_mod_features(model_.get(), &th);
    ImGui::End();
    ui.end();
  };
  draw();
  EXPECT_TRUE(ui.drawn("##mod_feature_list"));
  EXPECT_TRUE(ui.drawn("##mod_feature_detail"));
  // One empty slot is enough to keep the list from being drawn, although the provider still has a
  // feature to show.
  fake_.table.feature_set_option = nullptr;
  draw();
  EXPECT_FALSE(ui.drawn("##mod_feature_list"));
}

// PLAY through the run's preparation, and the commit without one.
class ModPlay : public ModFeatures {
 protected:
  void SetUp() override {
    ModFeatures::SetUp();
    model_->rom_loaded = 1;
    std::strcpy(model_->rom_path, "/games/tindral.sfc");
  }
  void TearDown() override {
    // The global points at prep_, a member of this fixture, so it is cleared before the fixture
    // and the preparation are destroyed.
    s_launch_commit = nullptr;
    ModFeatures::TearDown();
  }
  LauncherModPreparation prep_;
};

TEST_F(ModPlay, ThroughThePreparationARefusalShowsItsReasonOnTheModsView) {
  s_launch_commit = &prep_;
  fake_.commit_answer = 0;
  fake_.error = "Resolve the highlighted mod conflicts before Play.";
  // This provider cannot prepare, so the commit runs inside the call and its refusal is known on
  // return. pending_action stays 0, which keeps the game from starting.
  EXPECT_EQ(launcher_play_action(model_.get()), kPlayRefused);
  EXPECT_STREQ(model_->mod_error_text, "Resolve the highlighted mod conflicts before Play.");
  EXPECT_EQ(model_->view, 4);
  EXPECT_EQ(model_->pending_action, 0);
  EXPECT_EQ(fake_.commit_rom, "/games/tindral.sfc");
  // The second PLAY succeeds and must also remove the first one's reason, or the old refusal would
  // stay on the page.
  fake_.commit_answer = 1;
  EXPECT_EQ(launcher_play_action(model_.get()), kPlayLaunched);
  EXPECT_STREQ(model_->mod_error_text, "");
  EXPECT_EQ(model_->pending_action, 1);
}

TEST_F(ModPlay, APreparingProviderQueuesAJobAndPlayWaitsForIt) {
  // The base SetUp built a provider that cannot prepare, so the fake is made again with
  // preparation.
  fake_.make(true);
  model_->mod_provider = &fake_.table;
  s_launch_commit = &prep_;
  fake_.check_answer = 0;
  EXPECT_EQ(launcher_play_action(model_.get()), kPlayCommitQueued);
  EXPECT_EQ(model_->pending_action, 0) << "the frame loop starts the game when the job succeeds";
  // The job is queued but start() is not called in this test, so no worker thread exists and prep_
  // can be destroyed without a join.
  EXPECT_TRUE(prep_.running && prep_.launch_after);
  EXPECT_EQ(fake_.commit_calls, 0) << "not on this thread";
}

TEST_F(ModPlay, WithoutAPreparationTheCommitRunsHereThenTheBiosCheck) {
  fake_.commit_answer = 0;
  fake_.error = "";
  EXPECT_FALSE(mod_commit_launch(model_.get()));
  EXPECT_STREQ(model_->mod_error_text, "The mod operation failed.");
  fake_.commit_answer = 1;
  EXPECT_TRUE(mod_commit_launch(model_.get()));
  // The two commits are the refusal and the success. The calls below have no provider or no model,
  // and both count as success.
  EXPECT_EQ(fake_.commit_calls, 2);
  model_->mod_provider = nullptr;
  EXPECT_TRUE(mod_commit_launch(model_.get())) << "no provider: nothing to commit";
  EXPECT_TRUE(mod_commit_launch(nullptr));
}

}  // namespace
