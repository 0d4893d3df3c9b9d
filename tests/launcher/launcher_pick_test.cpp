// The request layer over a fake desktop dialog: every answer reaches the
// callback exactly once, a dialog that cannot run hands the same request to
// the built-in browser, and the open dialog's type check.
#include "launcher/launcher_imgui/launcher_pick.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/model/launcher_model.h"
#include "runtime/base/env_switch.h"
#include "launcher_fixture.h"

namespace {

using launcher_test::WorkDir;
using launcher_test::WriteFile;

struct FakeDialog {
  bool available = true;
  int result = 0;
  std::string path;
  int shows = 0;
  int32_t kind = -1;
  std::vector<std::string> patterns;
  std::string title;
};
FakeDialog g_fake;

// The hooks have no captures and read g_fake when they are called, so a test can still set result
// or path after SetUp has installed them.
void install_fake() {
  LauncherNativeDialogs d{};
  d.available = [] { return g_fake.available; };
  d.show = [](int32_t kind, const char *title, const char *const *patterns, int count, const char *,
              std::string *path) {
    ++g_fake.shows;
    g_fake.kind = kind;
    g_fake.title = title ? title : "(null)";
    g_fake.patterns.assign(patterns, patterns + count);
    *path = g_fake.path;
    return g_fake.result;
  };
  launcher_native_dialogs_install(&d);
}

class PickTest : public ::testing::Test {
 protected:
  // The failure flag and the browser state are globals that outlive a test; without the reset, a
  // browser left open by one test would upset the next one's checks.
  void SetUp() override {
    g_fake = FakeDialog{};
    g_native_picker_failed = false;
    g_picker = BuiltinPickerState{};
    install_fake();
  }
  void TearDown() override {
    launcher_native_dialogs_install(nullptr);
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
  }
};

// n catches a second answer, which the other fields would hide by being overwritten. path is empty
// for a null answer and for an empty one, so got_null tells them apart.
struct Calls {
  int n = 0;
  bool got_null = false;
  std::string path;
};

// The callback keeps only the pointer c, so the Calls must live until the request is answered,
// which is after ui_pick returns when the browser takes over.
PickRequest counted(int32_t kind, Calls *c, std::vector<std::string> patterns = {}) {
  PickRequest r;
  r.kind = kind;
  r.patterns = std::move(patterns);
  r.on_pick = [c](const char *p) {
    ++c->n;
    c->got_null = p == nullptr;
    c->path = p ? p : "";
  };
  return r;
}

// Letter case is ignored (Game.SFC passes *.sfc) and one match among several patterns is enough. A
// bare * or *.* accepts even a name without a dot.
TEST(PickTypeCheck, Table) {
  struct Case {
    std::vector<const char *> patterns;
    const char *path;
    bool want;
  } cases[] = {
      {{"*.sfc"}, "/r/Game.SFC", true},
      {{"*.sfc", "*.smc"}, "/r/g.smc", true},
      {{"*.sfc"}, "/r/g.txt", false},
      {{"*.sfc"}, "/r/noext", false},
      {{"*"}, "/r/noext", true},
      {{"*.*"}, "/r/noext", true},
      {{"*.tar.gz"}, "/r/a.tar.gz", false},  // only the text from the last dot counts
      {{"*.gz"}, "/r.d/a", false},           // a dot in a folder name is no extension
      {{"g.sfc"}, "/r/g.sfc", false},        // other forms never accept
      {{"*."}, "/r/g.", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(launcher_pick_type_allowed(c.path, c.patterns.data(), int(c.patterns.size())), c.want) << c.path;
}

// Result 0 is a final answer, not a failure, so the browser must stay shut. The count is read
// straight after ui_pick, which proves the callback ran inside the call.
TEST_F(PickTest, CancelAnswersNullExactlyOnceBeforeReturning) {
  Calls c;
  g_fake.result = 0;
  ui_pick(nullptr, counted(open_file, &c, {"*.sfc"}));
  EXPECT_EQ(c.n, 1);
  EXPECT_TRUE(c.got_null);
  EXPECT_FALSE(g_native_picker_failed);
  EXPECT_FALSE(g_picker.open);
}

TEST_F(PickTest, ChosenFileArrivesThroughTheSharedBuffer) {
  Calls c;
  g_fake.result = 1;
  g_fake.path = "/roms/Game.SFC";
  ui_pick(nullptr, counted(open_file, &c, {"*.sfc"}));
  EXPECT_EQ(c.n, 1);
  EXPECT_EQ(c.path, "/roms/Game.SFC");
  EXPECT_STREQ(g_pick_buf, "/roms/Game.SFC");
  EXPECT_EQ(g_fake.patterns, (std::vector<std::string>{"*.sfc"}));
  EXPECT_EQ(g_fake.title, "Select file");  // an empty title gives the kind's default
}

// The dialog can return a file outside its filter. The callback then gets the same null as for a
// cancel and cannot tell the two apart.
TEST_F(PickTest, RefusedTypeAnswersNullOnce) {
  Calls c;
  g_fake.result = 1;
  g_fake.path = "/roms/readme.txt";
  ui_pick(nullptr, counted(open_file, &c, {"*.sfc"}));
  EXPECT_EQ(c.n, 1);
  EXPECT_TRUE(c.got_null);
}

// Result -1 leaves the request unanswered: n stays 0 until builtin_picker_finish passes null, and
// that becomes the one answer.
TEST_F(PickTest, DialogThatCannotRunHandsTheSameRequestToTheBrowser) {
  Calls c;
  g_fake.result = -1;
  ui_pick(nullptr, counted(save_file, &c, {"*.srm"}));
  EXPECT_EQ(c.n, 0);
  EXPECT_TRUE(g_native_picker_failed);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, save_file);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.srm"}));
  builtin_picker_finish(nullptr);
  EXPECT_EQ(c.n, 1);
  EXPECT_TRUE(c.got_null);
}

// No dialog is shown, yet the failure flag is set, unlike the case of a missing desktop service
// below.
TEST_F(PickTest, UnknownKindGoesToTheBrowserWithoutADialog) {
  Calls c;
  ui_pick(nullptr, counted(3, &c));
  EXPECT_EQ(g_fake.shows, 0);
  EXPECT_TRUE(g_native_picker_failed);
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(builtin_picker_confirm_label(), "Use selected file");  // treated as open
}

TEST_F(PickTest, NoDesktopServiceOpensTheBrowserWithoutCountingAFailure) {
  Calls c;
  g_fake.available = false;
  ui_pick(nullptr, counted(folder, &c));
  EXPECT_EQ(g_fake.shows, 0);
  EXPECT_FALSE(g_native_picker_failed);
  EXPECT_TRUE(g_picker.open);
}

// A null buffer or a size of 0 is refused before the dialog opens, so shows stays 0. The try calls
// report this as -1, the save call as false.
TEST_F(PickTest, NativeCallsRefuseAMissingBuffer) {
  char out[8] = "x";
  EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, nullptr, 8), -1);
  EXPECT_EQ(launcher_try_pick_folder("t", out, 0), -1);
  EXPECT_FALSE(launcher_pick_save_file("t", nullptr, 0, nullptr, nullptr, 0));
  EXPECT_EQ(g_fake.shows, 0);
  g_fake.result = 1;
  g_fake.path = "/a/very/long/path";
  // Eight bytes hold the seven characters of /a/very and the terminator. The result is still 1, so
  // the caller is not told of the cut.
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 1);
  EXPECT_STREQ(out, "/a/very");  // cut to the buffer
}

TEST_F(PickTest, SelfTestRunsOnlyWhenSwitchedOn) {
  for (const char *off : {"", "0", "false"}) {
    setenv("RECOMP_UI_PICKER_SELFTEST", off, 1);
    // The switch is reset after each change to the environment, so that the next call goes by the
    // new value.
    env_switch_reset();
    EXPECT_FALSE(launcher_file_picker_selftest()) << off;
  }
  unsetenv("RECOMP_UI_PICKER_SELFTEST");
  env_switch_reset();
  EXPECT_FALSE(launcher_file_picker_selftest());
  EXPECT_EQ(g_fake.shows, 0);
  setenv("RECOMP_UI_PICKER_SELFTEST", "1", 1);
  env_switch_reset();
  g_fake.result = 1;
  g_fake.path = "/roms/g.sfc";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(launcher_file_picker_selftest());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/roms/g.sfc]\n"
            "[picker-selftest] builtin_fallback=no\n");
  EXPECT_EQ(g_fake.title, "Select game file");
  unsetenv("RECOMP_UI_PICKER_SELFTEST");
  env_switch_reset();
}

class RomRequestTest : public WorkDir {};

TEST_F(RomRequestTest, StartPathIsTheGameFileThenTheDiscHint) {
  WriteFile(Path("current.sfc"), "x");
  WriteFile(Path("hint.sfc"), "x");
  setenv("RECOMP_DISC_HINT", Path("hint.sfc").c_str(), 1);
  env_switch_reset();
  LauncherModel m{};
  std::snprintf(m.rom_path, sizeof m.rom_path, "%s", Path("current.sfc").c_str());
  const char *pats[] = {"*.sfc", nullptr, "*.smc"};
  PickRequest r = rom_pick_request(&m, "", pats, 3, "SNES ROM", false);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.sfc", "*.smc"}));  // null entries skipped
  EXPECT_EQ(r.start_path, Path("current.sfc"));
  // gone.sfc is never written, so the model's path is passed over for the hint. Once the hint is
  // unset too, the start path is empty rather than a missing file.
  std::snprintf(m.rom_path, sizeof m.rom_path, "%s", Path("gone.sfc").c_str());
  EXPECT_EQ(rom_pick_request(&m, nullptr, nullptr, 0, nullptr, true).start_path, Path("hint.sfc"));
  unsetenv("RECOMP_DISC_HINT");
  env_switch_reset();
  EXPECT_EQ(rom_pick_request(&m, nullptr, nullptr, 0, nullptr, true).start_path, "");
}

}  // namespace
