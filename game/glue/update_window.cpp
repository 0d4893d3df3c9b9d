#include "game/glue/update_window.h"

#include <imgui.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/glue/progress_window.h"
#include "host/platform/child_process.h"
#include "host/platform/exe_names.h"
#include "host/update_check.h"
#include "host/update_progress.h"
#include "launcher/launcher_theme.h"
#include "runtime/base/file_replace.h"

namespace {

// The updater's descriptor for its reports to this window.
constexpr int kReportFd = 3;
// Frames (at about ten a second) the window stays once the updater has ended,
// so its last words can be read before the game comes back.
constexpr long kLingerFrames = 25;
// How long an updater asked to stop may take before it is ended (it stops
// within a second while it downloads or waits).
constexpr long long kStopGraceMs = 20000;

// The updater started from this window, and what it has reported.
class UpdaterRun {
 public:
  UpdaterRun(std::string updater, std::string wait_pid, std::string dir)
      : updater_(std::move(updater)), wait_pid_(std::move(wait_pid)), dir_(std::move(dir)) {}

  // Starts it as the launcher's update button asks (wait for the game, update,
  // start the game again); false when it could not start.
  bool start() {
    setenv("TND_UPDATE_REPORT_FD", std::to_string(kReportFd).c_str(), 1);
    const bool ok = child_spawn_reporting({updater_, "--wait-pid", wait_pid_, "--dir", dir_, "--launch"}, dir_.c_str(),
                                          kReportFd, &child_);
    unsetenv("TND_UPDATE_REPORT_FD");
    if (!ok) {
      ended_ = true;
      failure_ = "The updater could not be started (" + updater_ + ").";
      restart_game();
    }
    return ok;
  }

  // Takes what the updater reported, waiting at most `wait_ms` for it; when
  // its channel closes, the run's end is read.
  void poll_reports(int wait_ms) {
    if (ended_ || child_.out_fd < 0) return;
    pollfd p{child_.out_fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return stop_if_overdue();
    char buf[4096];
    const ssize_t n = ::read(child_.out_fd, buf, sizeof buf);
    if (n > 0) return update_report_take(&report_, buf, size_t(n));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    finish();
  }

  // The player's Cancel (or Escape, or closing the window): the updater stops
  // downloading or waiting at once and starts the game again itself. Nothing
  // stops it while it replaces files.
  void cancel() {
    if (ended_ || cancel_sent_at_ >= 0 || !can_cancel()) return;
    ::kill(child_.pid, SIGTERM);
    cancel_sent_at_ = child_clock_ms();
    std::fprintf(stderr, "[update] the player asked the update to stop\n");
  }
  bool can_cancel() const {
    return !ended_ && cancel_sent_at_ < 0 && update_progress_of(report_, true).stage != UpdateStage::kInstalling &&
           update_progress_of(report_, true).stage != UpdateStage::kUpdated;
  }
  bool cancelling() const { return cancel_sent_at_ >= 0 && !ended_; }
  bool ended() const { return ended_; }

  UpdateProgress progress() const {
    UpdateProgress p = update_progress_of(report_, !ended_);
    if (!failure_.empty()) {
      p.stage = UpdateStage::kFailed;
      p.status = failure_ + " The game starts again.";
      p.amount.clear();
      p.stage_fill = -1;
    } else if (cancelling()) {
      p.status = "Stopping the update...";
    }
    return p;
  }

 private:
  // The channel closed: the updater has ended. One that never said its end
  // was killed (or crashed); the game then comes back from here, with the
  // reason, since the updater could not start it.
  void finish() {
    const int code = child_finish(&child_);
    ended_ = true;
    if (report_.ended) return;
    char text[200];
    if (code > 128)
      std::snprintf(text, sizeof text, "The updater was stopped before it finished (signal %d).", code - 128);
    else
      std::snprintf(text, sizeof text, "The updater ended without finishing (exit code %d).", code);
    failure_ = text;
    restart_game();
  }

  void stop_if_overdue() {
    if (cancel_sent_at_ < 0 || child_clock_ms() - cancel_sent_at_ < kStopGraceMs) return;
    if (update_progress_of(report_, true).stage == UpdateStage::kInstalling) return;
    std::fprintf(stderr, "[update] the updater did not stop when asked; it is ended\n");
    ::kill(child_.pid, SIGKILL);
    cancel_sent_at_ = -1;
  }

  void restart_game() {
    const std::string reason = failure_;
    std::fprintf(stderr, "[update] %s\n", reason.c_str());
    const std::string cache = dir_ + "/.cache";
    ::mkdir(cache.c_str(), 0755);
    ReplaceFileContents((dir_ + "/" + kTndUpdateFailedFile).c_str(), reason.data(), reason.size());
    char game[64];
    host_exe_file_name("TindralRecomp", game, sizeof game);
    setenv(kTndUpdateFailedEnv, reason.c_str(), 1);
    child_spawn_session({dir_ + "/" + game}, dir_.c_str());
    unsetenv(kTndUpdateFailedEnv);
  }

  std::string updater_, wait_pid_, dir_;
  ChildPipe child_;
  UpdateReport report_;
  bool ended_ = false;
  long long cancel_sent_at_ = -1;
  std::string failure_;  // the window's own reason, for an updater that did not say one
};

bool is_executable(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

int tnd_update_window(int argc, char **argv) {
  if (argc < 3 || !is_executable(argv[0]) || std::strtol(argv[1], nullptr, 10) <= 0 || !argv[2][0]) {
    std::fprintf(stderr, "usage: --update-progress UPDATER GAME-PID FOLDER\n");
    return 2;
  }
  UpdaterRun run(argv[0], argv[1], argv[2]);
  run.start();
  float sweep = 0;
  long ended_at = -1;
  std::string said;
  const int shown = run_progress_window(
      "Tindral - updating", 560, 360, "QUILLON_UPDATE_WINDOW_SHOT", 5,
      [&](const LauncherTheme &th, long frames) {
        run.poll_reports(0);
        if (progress_window_close_asked() || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) run.cancel();
        if (run.ended() && ended_at < 0) ended_at = frames;
        const UpdateProgress p = run.progress();
        const std::string line = p.status + (p.amount.empty() ? "" : " " + p.amount);
        if (line != said) std::fprintf(stderr, "[update] %s\n", (said = line).c_str());
        ImGui::TextColored(progress_window_colour(th.accent), "Updating Tindral");
        ImGui::PushStyleColor(ImGuiCol_Text, progress_window_colour(th.text_muted));
        ImGui::TextWrapped("The game starts again by itself when the updater is done.");
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 8));
        const bool bad = p.stage == UpdateStage::kFailed;
        const float footer = ImGui::GetFrameHeightWithSpacing() + 12;
        progress_window_status(th, p.amount.empty() ? p.status : p.status + "\n" + p.amount, bad,
                               update_progress_fraction(p), &sweep, p.tail, footer);
        ImGui::BeginDisabled(!run.can_cancel());
        if (ImGui::Button("Cancel", ImVec2(100, 30))) run.cancel();
        ImGui::EndDisabled();
        if (p.stage == UpdateStage::kInstalling) {
          ImGui::SameLine();
          ImGui::PushStyleColor(ImGuiCol_Text, progress_window_colour(th.text_muted));
          ImGui::TextWrapped("Files are being replaced; this finishes first.");
          ImGui::PopStyleColor();
        }
        return ended_at < 0 || frames - ended_at <= kLingerFrames;
      },
      /*close_asks=*/true);
  // Without a window the updater is still followed to its end, so a killed
  // one still brings the game back.
  if (shown != 0)
    while (!run.ended()) run.poll_reports(200);
  return 0;
}
