// The built-in file browser without a frame: opening, pattern matching, the
// listing order, Up, and the confirm rules of the three kinds.
#include "launcher/launcher_imgui/launcher_file_browser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "launcher/model/launcher_model.h"
#include "launcher_fixture.h"

namespace {

using launcher_test::WorkDir;
using launcher_test::WriteFile;
namespace fs = std::filesystem;

// Drives the picker through its global state g_picker: a test builds a PickRequest, opens it,
// writes fields such as directory, selected or kind straight into g_picker in place of user input,
// then lists, goes up, confirms or finishes. What the picker answers arrives through the request's
// on_pick, where this recorder counts the calls and keeps the last path. Since g_picker is shared
// by the whole process, the fixture resets it before and after each test, and the pattern test,
// which has no fixture, does so itself.
struct Answers {
  int calls = 0;
  std::optional<std::string> last;  // nullopt: answered null
  // The callback holds this object's address, so the recorder must stay in place until the picker
  // has answered. last is empty both before any answer and after a null one; calls tells the two
  // apart.
  PickCallback callback() {
    return [this](const char *p) {
      ++calls;
      last = p ? std::optional<std::string>(p) : std::nullopt;
    };
  }
};

// Leaves start_path and on_pick unset; tests that need them fill them in before opening.
PickRequest request(int32_t kind, std::vector<std::string> patterns = {}, std::string label = "") {
  PickRequest r;
  r.kind = kind;
  r.patterns = std::move(patterns);
  r.filter_label = std::move(label);
  return r;
}

class BrowserTest : public WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    g_picker = BuiltinPickerState{};
    // With no model and no start path the picker opens in HOME, so this makes the temporary folder
    // the default and keeps the real home out of the tests. It needs base_, hence the base class's
    // SetUp runs first.
    setenv("HOME", base_.c_str(), 1);
    unsetenv("RECOMP_APPIMAGE_PATH");
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    WorkDir::TearDown();
  }
  // Passes no model, so there is no game file whose folder could serve as the starting point.
  void open(PickRequest r) { open_builtin_picker(nullptr, std::move(r)); }
  // Marks folders with "[D]" so that one comparison checks kind, name and order. Listing is not a
  // pure read: when the folder cannot be opened it clears the selection and may set the message.
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const PickerEntry &e : builtin_picker_list())
      names.push_back((e.is_folder ? "[D]" : "") + fs::path(e.path).filename().string());
    return names;
  }
};

// "*.*" accepts a name without a dot, so it stands for any file. A pattern without a star must
// equal the whole name apart from case, and "*.sfc" must match at the very end, which rules out
// "game.sfc.bak".
TEST(BrowserMatch, PatternTable) {
  struct Case {
    std::vector<std::string> patterns;
    const char *path;
    bool want;
  } cases[] = {
      {{}, "/x/anything", true},
      {{""}, "/x/a.txt", true},
      {{"*"}, "/x/a.txt", true},
      {{"*.*"}, "/x/noext", true},
      {{"*.sfc"}, "/x/Game.SFC", true},
      {{"*.SFC"}, "/x/game.sfc", true},
      {{"*.sfc"}, "/x/game.sfc.bak", false},
      {{"*.smc", "*.sfc"}, "/x/g.sfc", true},
      {{"game.sfc"}, "/x/GAME.SFC", true},
      {{"g?me.sfc"}, "/x/game.sfc", false},  // a question mark is a plain character
      {{"*.sfc"}, "/dir.sfc/readme", false},  // only the file name counts
  };
  for (const Case &c : cases) {
    // A fresh state for each row leaves the patterns as the only difference between cases.
    g_picker = BuiltinPickerState{};
    g_picker.patterns = c.patterns;
    EXPECT_EQ(builtin_picker_matches(c.path), c.want) << c.path;
  }
  g_picker = BuiltinPickerState{};
}

// zsub comes first although its name sorts last, and it is listed although it does not match
// "*.bin". A.BIN passes the lower-case pattern, and c.txt is dropped.
TEST_F(BrowserTest, ListsFoldersFirstThenNamesWithoutCaseAndFilters) {
  WriteFile(Path("A.BIN"), "1");
  WriteFile(Path("b.bin"), "2");
  WriteFile(Path("c.txt"), "3");
  fs::create_directory(Path("zsub"));
  open(request(open_file, {"*.bin"}));
  EXPECT_EQ(g_picker.directory, base_.string());
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"[D]zsub", "A.BIN", "b.bin"}));
  // The kind is read at each listing, so changing it on the open picker is enough to hide the
  // files.
  g_picker.kind = folder;
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"[D]zsub"}));
}

// The order is decided by folder before file, then visible before hidden, then the name. Sorting
// needs a strict order, so two names that differ only in case must compare false both ways.
TEST(BrowserOrder, ComparisonTable) {
  const auto before = [](const char *a, bool ad, const char *b, bool bd) {
    return builtin_picker_entry_before(PickerEntry{a, ad}, PickerEntry{b, bd});
  };
  EXPECT_TRUE(before("/x/zz", true, "/x/aa", false));   // a folder first
  EXPECT_FALSE(before("/x/aa", false, "/x/zz", true));
  EXPECT_TRUE(before("/x/abc", false, "/x/ABD", false));  // letters without case
  EXPECT_TRUE(before("/x/ab", false, "/x/abc", false));   // a prefix first
  EXPECT_FALSE(before("/x/AB", false, "/x/ab", false));   // equal names: neither first
  EXPECT_FALSE(before("/x/ab", false, "/x/AB", false));
  // In ASCII '_' is 95, 'a' is 97 and 'A' is 65: folding to lower case puts "_a" first, while
  // folding to upper case would put it last.
  EXPECT_TRUE(before("/x/_a", false, "/x/a", false) == ('_' < 'a'));  // bytes after lower-casing
  // Hidden entries after the others of their kind, though "." sorts first.
  EXPECT_TRUE(before("/home/p/Downloads", true, "/home/p/.cache", true));
  EXPECT_FALSE(before("/home/p/.cache", true, "/home/p/Downloads", true));
  EXPECT_TRUE(before("/home/p/.cache", true, "/home/p/.config", true));
  EXPECT_TRUE(before("/home/p/.hidden", true, "/home/p/game.sfc", false)) << "a folder still first";
  EXPECT_TRUE(before("/home/p/z.sfc", false, "/home/p/.a.sfc", false));
}

TEST_F(BrowserTest, UnreadableFolderListsNothingAndSaysSo) {
  WriteFile(Path("game.sfc"), "1");
  open(request(open_file));
  // Filled with a file that does exist, so the empty selection checked below can only come from
  // the failed listing.
  std::snprintf(g_picker.selected, sizeof g_picker.selected, "%s", Path("game.sfc").c_str());
  std::snprintf(g_picker.directory, sizeof g_picker.directory, "%s", Path("missing").c_str());
  EXPECT_TRUE(builtin_picker_list().empty());
  EXPECT_STREQ(g_picker.message, "Unable to open this folder: No such file or directory.");
  EXPECT_STREQ(g_picker.selected, "") << "a file the list does not show is not the choice";
  // The second listing fails as well, but must not replace a message that is already on show.
  std::snprintf(g_picker.message, sizeof g_picker.message, "%s", "earlier");
  builtin_picker_list();
  EXPECT_STREQ(g_picker.message, "earlier");  // an existing message stays
}

// A folder the player may not read is said, not shown as an empty folder.
// (An administrator reads every folder, so the check runs as another user in
// a child process.)
TEST_F(BrowserTest, AFolderWithoutReadPermissionSaysSo) {
  fs::create_directory(Path("locked"));
  WriteFile(Path("locked/inside.sfc"), "1");
  // Execute without read lets a process enter the folder but not list its contents, which produces
  // the "Permission denied" case.
  fs::permissions(Path("locked"), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  // The child may switch to another user, who must still be able to pass through base_ to reach
  // the locked folder.
  fs::permissions(base_, fs::perms::all);
  const std::string locked = Path("locked");
  // Runs in a child process, so the changed user and picker state never reach the other tests. The
  // group is dropped before the user, because afterwards the right to change it is gone. Exit code
  // 3 means the switch failed and 1 a wrong result; _Exit skips the normal exit handlers.
  EXPECT_EXIT(
      {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
        open(request(open_file));
        std::snprintf(g_picker.directory, sizeof g_picker.directory, "%s", locked.c_str());
        const bool empty = builtin_picker_list().empty();
        std::_Exit(empty && std::strcmp(g_picker.message, "Unable to open this folder: Permission denied.") == 0 ? 0
                                                                                                               : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Gives the owner full access again so that the folder can be removed during cleanup.
  fs::permissions(Path("locked"), fs::perms::owner_all);
}

TEST_F(BrowserTest, StartPathFileOpensItsFolderWithTheNameFilledExceptForFolders) {
  fs::create_directory(Path("roms"));
  WriteFile(Path("roms/g.sfc"), "x");
  PickRequest r = request(open_file);
  r.start_path = Path("roms/g.sfc");
  open(std::move(r));
  EXPECT_EQ(g_picker.directory, Path("roms"));
  EXPECT_EQ(g_picker.selected, Path("roms/g.sfc"));
  EXPECT_TRUE(g_picker.focus_name);
  EXPECT_STREQ(g_picker.title, "Select file");

  // The same start path with the folder kind: the file still decides which folder opens, but its
  // name is not filled in.
  PickRequest f = request(folder);
  f.start_path = Path("roms/g.sfc");
  open(std::move(f));
  EXPECT_EQ(g_picker.directory, Path("roms"));
  EXPECT_STREQ(g_picker.selected, "");
  EXPECT_STREQ(g_picker.title, "Select folder");
}

TEST_F(BrowserTest, StartFallsBackToTheGameFileThenHome) {
  LauncherModel m{};
  fs::create_directory(Path("games"));
  WriteFile(Path("games/current.sfc"), "x");
  std::snprintf(m.rom_path, sizeof m.rom_path, "%s", Path("games/current.sfc").c_str());
  PickRequest r = request(save_file);
  // Neither this path nor its parent exists. The picker does not climb to base_, the nearest
  // folder that does, but goes on to the game file's folder.
  r.start_path = Path("nowhere/at/all");
  open_builtin_picker(&m, std::move(r));
  EXPECT_EQ(g_picker.directory, Path("games"));
  EXPECT_STREQ(g_picker.title, "Save file");

  // Beside the game file, a picker of its kind names it, one of another kind
  // (a battery save to import) only opens its folder.
  struct Case {
    std::vector<std::string> patterns;
    std::string selected;
  };
  const Case cases[] = {{{"*.sfc", "*.smc"}, Path("games/current.sfc")}, {{}, Path("games/current.sfc")},
                        {{"*.srm", "*.sav"}, ""}};
  // current.sfc matches the first pattern list and also the empty one, so it is preselected;
  // against "*.srm" and "*.sav" it does not match, and the name stays empty.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.patterns.empty() ? "any file" : c.patterns[0]);
    open_builtin_picker(&m, request(open_file, c.patterns));
    EXPECT_EQ(g_picker.directory, Path("games"));
    EXPECT_EQ(std::string(g_picker.selected), c.selected);
  }

  // With the game path empty as well, HOME is the last place left to start from.
  m.rom_path[0] = 0;
  open_builtin_picker(&m, request(open_file));
  EXPECT_EQ(g_picker.directory, base_.string());  // HOME
}

TEST_F(BrowserTest, UpAtTheRootKeepsTheRootAndClearsNameAndMessage) {
  open(request(open_file));
  std::snprintf(g_picker.directory, sizeof g_picker.directory, "/");
  std::snprintf(g_picker.selected, sizeof g_picker.selected, "x");
  std::snprintf(g_picker.message, sizeof g_picker.message, "m");
  builtin_picker_up();
  EXPECT_STREQ(g_picker.directory, "/");
  EXPECT_STREQ(g_picker.selected, "");
  EXPECT_STREQ(g_picker.message, "");
  // From "base/a/" one step up gives base, not "base/a". The folder a is never created, so going
  // up does not depend on the current folder existing.
  std::snprintf(g_picker.directory, sizeof g_picker.directory, "%s/", Path("a").c_str());
  builtin_picker_up();
  EXPECT_EQ(g_picker.directory, base_.string());  // a trailing separator does not count as a level
}

TEST_F(BrowserTest, OpenConfirmNeedsAnExistingMatchingFile) {
  WriteFile(Path("g.sfc"), "x");
  WriteFile(Path("notes.txt"), "x");
  Answers a;
  PickRequest r = request(open_file, {"*.sfc"});
  r.on_pick = a.callback();
  open(std::move(r));
  std::snprintf(g_picker.selected, sizeof g_picker.selected, "%s", Path("nothing.sfc").c_str());
  EXPECT_FALSE(builtin_picker_confirm(false));
  EXPECT_STREQ(g_picker.message, "Select an existing file of the right type.");
  // This file exists, so the refusal comes from the pattern alone. The message names the filter
  // only once a label is set.
  std::snprintf(g_picker.selected, sizeof g_picker.selected, "%s", Path("notes.txt").c_str());
  EXPECT_FALSE(builtin_picker_confirm(false));
  g_picker.filter_label = "SNES ROM (.sfc)";
  EXPECT_FALSE(builtin_picker_confirm(false));
  EXPECT_STREQ(g_picker.message, "Select an existing file matching: SNES ROM (.sfc)");
  // Refused confirms neither answer nor close the picker, so the player can correct the name and
  // try again.
  EXPECT_EQ(a.calls, 0);
  EXPECT_TRUE(g_picker.open);

  std::snprintf(g_picker.selected, sizeof g_picker.selected, "g.sfc");  // relative: the working folder's
  EXPECT_TRUE(builtin_picker_confirm(false));
  EXPECT_EQ(a.calls, 1);
  // The answer is the text as typed, not a path joined with the shown folder.
  EXPECT_EQ(a.last, std::optional<std::string>("g.sfc"));
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select file");  // back to the closed state
}

TEST_F(BrowserTest, SaveOntoAnExistingFileTakesTwoPresses) {
  WriteFile(Path("out.srm"), "old");
  Answers a;
  PickRequest r = request(save_file);
  r.on_pick = a.callback();
  open(std::move(r));
  std::snprintf(g_picker.directory, sizeof g_picker.directory, "%s", base_.c_str());
  g_picker.selected[0] = 0;
  EXPECT_FALSE(builtin_picker_confirm(false));
  EXPECT_STREQ(g_picker.message, "Type a file name to save as.");
  std::snprintf(g_picker.selected, sizeof g_picker.selected, "sub/");
  EXPECT_FALSE(builtin_picker_confirm(false));
  EXPECT_STREQ(g_picker.message, "Type a file name to save as.");  // the last element is empty
  // Joined with the shown folder, this names a parent that does not exist; that is refused before
  // any question of overwriting.
  std::snprintf(g_picker.selected, sizeof g_picker.selected, "missing/out.srm");
  EXPECT_FALSE(builtin_picker_confirm(false));
  EXPECT_STREQ(g_picker.message, "That folder does not exist.");

  // The first press only changes the label and the message, with no answer sent; the second press
  // on the same name answers.
  std::snprintf(g_picker.selected, sizeof g_picker.selected, "out.srm");
  EXPECT_STREQ(builtin_picker_confirm_label(), "Save here");
  EXPECT_FALSE(builtin_picker_confirm(false));
  EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
  EXPECT_STREQ(builtin_picker_confirm_label(), "Overwrite");
  EXPECT_EQ(a.calls, 0);
  EXPECT_TRUE(builtin_picker_confirm(false));
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.last, std::optional<std::string>(Path("out.srm")));  // a bare name lands in the shown folder
}

TEST_F(BrowserTest, SaveToANewNameAnswersAtOnce) {
  Answers a;
  PickRequest r = request(save_file);
  r.on_pick = a.callback();
  open(std::move(r));
  std::snprintf(g_picker.selected, sizeof g_picker.selected, "%s", Path("new.srm").c_str());  // absolute
  // The shown folder is moved away from base_ to prove that an absolute name is used as it is and
  // not joined with it.
  std::snprintf(g_picker.directory, sizeof g_picker.directory, "/");
  EXPECT_TRUE(builtin_picker_confirm(false));
  EXPECT_EQ(a.last, std::optional<std::string>(Path("new.srm")));
}

// For this kind the answer is the shown directory and the selected name plays no part, so the
// directory itself must exist at the moment of confirming.
TEST_F(BrowserTest, FolderConfirmNeedsAnExistingFolder) {
  Answers a;
  PickRequest r = request(folder);
  r.on_pick = a.callback();
  open(std::move(r));
  std::snprintf(g_picker.directory, sizeof g_picker.directory, "%s", Path("gone").c_str());
  EXPECT_FALSE(builtin_picker_confirm(false));
  EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
  EXPECT_STREQ(builtin_picker_confirm_label(), "Use this folder");
  std::snprintf(g_picker.directory, sizeof g_picker.directory, "%s", base_.c_str());
  EXPECT_TRUE(builtin_picker_confirm(false));
  EXPECT_EQ(a.last, std::optional<std::string>(base_.string()));
}

TEST_F(BrowserTest, CancelAnswersNullOnceAndTheCallbackMayOpenAnother) {
  Answers second;
  int first_calls = 0;
  PickRequest r = request(open_file);
  // The picker has to reset itself before it calls back. Were the reset to come afterwards, it
  // would wipe the request opened in here, and the checks for an open folder picker would fail.
  r.on_pick = [&](const char *p) {
    ++first_calls;
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(g_picker.open);  // already closed when the answer arrives
    PickRequest next = request(folder);
    next.on_pick = second.callback();
    open_builtin_picker(nullptr, std::move(next));
  };
  open(std::move(r));
  builtin_picker_finish(nullptr);
  EXPECT_EQ(first_calls, 1);
  EXPECT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, folder);
  EXPECT_EQ(second.calls, 0);
}

// Replacing a request does not count as cancelling it: the old callback does not even get a null.
// The second request has no on_pick, so finishing must also cope with an empty callback.
TEST_F(BrowserTest, ANewRequestDropsTheOldOneUncalled) {
  Answers old;
  PickRequest r = request(open_file);
  r.on_pick = old.callback();
  open(std::move(r));
  open(request(save_file));
  builtin_picker_finish(nullptr);
  EXPECT_EQ(old.calls, 0);
}

// Judged from the text alone: a leading slash, a drive letter followed by either separator, or two
// leading backslashes. "C:x" is relative to the drive's current folder and so does not count.
TEST(BrowserPaths, AbsoluteTable) {
  struct Case {
    const char *text;
    bool want;
  } cases[] = {{"/home/x", true}, {"C:\\x", true}, {"c:/x", true}, {"C:x", false},
               {"\\\\share\\x", true}, {"//share/x", true}, {"x/y", false}, {"", false}};
  for (const Case &c : cases) EXPECT_EQ(builtin_picker_path_absolute(c.text), c.want) << c.text;
}

}  // namespace
