// The update button as the player meets it on the home page: the host's
// update check configures the launcher from a fake updater script in a
// temporary installation, the answer reaches the note before a frame, and a
// click on the button starts the updater and closes the launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "host/update_check.h"
#include "launcher/launcher_imgui/launcher_main_window.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher_fixture.h"
#include "launcher_ui_frame.h"
#include "tests/support/hang_bound.h"

namespace {

using launcher_test::WorkDir;
namespace fs = std::filesystem;

// A file that does not exist yet reads as an empty string, which the wait loop at the end of the
// test relies on.
std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class UpdateButton : public WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    // The update check is reached through free functions, so what it learned outlives a fixture;
    // it is reset here and again in TearDown.
    TndUpdateResetForTests();
    unsetenv("TND_NO_UPDATE_CHECK");
    launcher_test::WriteFile(Path("VERSION"), "3.2.2\n");
    fs::create_directories(base_ / "updater");
    // For --check the script reports 3.2.2 against v3.3.0 and exits with 10. For anything else it
    // records its arguments, writing a temporary file first and renaming it, so a reader polling
    // request.txt cannot see half a line.
    launcher_test::WriteFile(Path("updater/TindralUpdater"),
                             "#!/bin/sh\n"
                             "case \"$1\" in\n"
                             "  --check) printf 'local=3.2.2\\nlatest=v3.3.0\\n'; exit 10 ;;\n"
                             "  *) echo \"$@\" > \"$(dirname \"$0\")/request.tmp\" && mv \"$(dirname \"$0\")/request.tmp\" "
                             "\"$(dirname \"$0\")/request.txt\" ;;\n"
                             "esac\n");
    // The script needs the execute bit before it can be run as a program.
    chmod(Path("updater/TindralUpdater").c_str(), 0755);
    TndUpdateSetSearchFolderForTests(base_.c_str());
  }
  void TearDown() override {
    TndUpdateResetForTests();
    WorkDir::TearDown();
  }
  void frame(UiFrame &ui, LauncherModel *m) {
    ui.begin();
    draw_ui(m, &theme_, 1100);
    ui.end();
  }
  LauncherTheme theme_ = launcher_theme_default();
};

// The ids the button has in whichever window draws it.
std::set<ImGuiID> button_ids() {
  std::set<ImGuiID> ids;
  // Dear ImGui seeds an item's id with the ids around it, so the chain is window, then
  // "host_action", then "##text_button". Windows exist only once drawn, so a frame has to come
  // before this call.
  for (ImGuiWindow *w : GImGui->Windows) ids.insert(ImHashStr("##text_button", 0, ImHashStr("host_action", 0, w->ID)));
  return ids;
}

}  // namespace

TEST_F(UpdateButton, ShowsTheNoteAndStartsTheUpdaterThenCloses) {
  RecompLauncherCConfig config{};
  config.title = "Tindral";
  config.console_name = "SUPER NINTENDO";
  // The config must be filled before launcher_model_init receives it.
  TndConfigureLauncherUpdate(&config);
  // Waiting for the check to finish here keeps the note in the first frame from depending on
  // timing.
  TndUpdateCheckJoinForTests();
  RecompLauncherCSettings settings{};
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &settings, &config, "");
  EXPECT_STREQ(m->action_label, "Update game / Atualizar jogo");
  EXPECT_STREQ(m->version_text, "v3.2.2");

  UiFrame ui;
  frame(ui, m.get());
  EXPECT_STREQ(m->action_note,
               "Installed: v3.2.2. New version v3.3.0 is available! Update to play online (online rooms only match "
               "players on the same version).");
  EXPECT_NE(std::string(m->netplay_notice).find("You have v3.2.2, but v3.3.0 is out"), std::string::npos);

  // Find the button under the mouse down the game card's column, then click it.
  const std::set<ImGuiID> ids = button_ids();
  ImVec2 at(-1, -1);
  // The column x = 217 is probed every 6 pixels, one frame each, because a queued mouse move takes
  // effect in the next frame. The loop stops once a hit makes at.x positive.
  for (float y = 100; y < 880 && at.x < 0; y += 6) {
    ImGui::GetIO().AddMousePosEvent(217, y);
    frame(ui, m.get());
    if (ids.count(GImGui->HoveredId)) at = ImVec2(217, y);
  }
  ASSERT_GE(at.x, 0) << "the update button was not drawn";
  EXPECT_EQ(m->pending_action, 0);
  // Press and release go into separate frames with the pointer left where the button was found.
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame(ui, m.get());
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frame(ui, m.get());
  EXPECT_EQ(m->pending_action, 2) << "the launcher closes";
  EXPECT_STREQ(m->action_status, "Updater started; the game closes now.");
  const std::string request = Path("updater/request.txt");
  // The updater runs as its own process, so its file is polled every 10 ms until it has text or
  // the bound runs out.
  for (const HangBound bound("the updater's start"); slurp(request).empty() && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The pid is the test's own, since the launcher code runs inside this process; echo joins the
  // arguments with spaces and adds the newline.
  EXPECT_EQ(slurp(request), "--wait-pid " + std::to_string(getpid()) + " --dir " + base_.string() + " --launch\n");
}
