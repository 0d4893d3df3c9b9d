/*
 * Follows a rebuild from outside by reading its log again on each frame and turning the text, a
 * failure marker file and the script's process state into one RebuildProgress. The stage in that
 * result drives the colours, the title, the lines shown and whether the window closes itself or
 * offers a button. Nothing is sent back to the build.
 */
#include "game/glue/rebuild_window.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/glue/progress_window.h"
#include "launcher/launcher_theme.h"
#include "rebuild/rebuild_progress.h"

namespace {

bool file_exists(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// "/tmp/a/build.log" gives "/tmp/a", and a bare "build.log" gives ".". For "/build.log" the result
// is empty, which still works because the caller appends a slash and the marker's name.
std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int tnd_rebuild_window(int argc, char **argv) {
  if (argc < 1 || !argv[0][0]) {
    std::fprintf(stderr, "usage: --rebuild-progress LOG [PID] [OFFSET] [NAME]\n");
    return 2;
  }
  const std::string log = argv[0];
  // A missing or non-numeric PID becomes 0, which progress_window_process_alive reports as not
  // running.
  const long pid = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  const long offset = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  const std::string game = argc > 3 && argv[3][0] ? argv[3] : "the game";
  const std::string failed_marker = folder_of(log) + "/quillon_rebuild_failed.txt";

  const std::string title = game + " - rebuilding";
  // These locals outlive the single frame: the lambda holds them by reference, and
  // run_progress_window does not return until the window is done.
  float sweep = 0;
  bool close = false;
  bool titled = false;
  long started_at = -1;
  return run_progress_window(title.c_str(), 640, 400, "QUILLON_REBUILD_WINDOW_SHOT", 20,
                             [&](const LauncherTheme &th, long frames) {
    const RebuildProgress p =
        rebuild_progress_parse(rebuild_log_read(log.c_str(), offset), file_exists(failed_marker), progress_window_process_alive(pid));
    // Once the game starts the window has done its job.
    if (p.stage == RebuildStage::kStarting && started_at < 0) started_at = frames;
    // If the start is first seen on frame 30, frame 51 closes the window (51 - 30 = 21).
    // started_at is never reset, so a later change of stage does not cancel this.
    if (started_at >= 0 && frames - started_at > 20) return false;
    const bool bad = p.stage == RebuildStage::kFailed || p.stage == RebuildStage::kStopped;
    ImGui::TextColored(progress_window_colour(bad ? th.warning : th.accent), "%s",
                       rebuild_progress_heading(p, game.c_str()).c_str());
    ImGui::PushStyleColor(ImGuiCol_Text, progress_window_colour(bad ? th.text : th.text_muted));
    ImGui::TextWrapped("%s", rebuild_progress_advice(p, game.c_str()).c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    const float footer = bad ? ImGui::GetFrameHeightWithSpacing() * 2 + 40 : 8;
    // The window's title follows what became of the build, where a taskbar shows it.
    if (bad && !titled) {
      // Latched so that the title is set once, not on each frame of a failed build.
      titled = true;
      progress_window_set_title((game + (p.stage == RebuildStage::kFailed ? " - rebuild failed" : " - rebuild stopped")).c_str());
    }
    // A failed build shows its errors, not its last lines (ninja's own).
    const bool errors = p.stage == RebuildStage::kFailed && !p.errors.empty();
    progress_window_status(th, rebuild_progress_status(p, game.c_str()), bad, rebuild_progress_fraction(p), &sweep,
                           errors ? p.errors : p.tail, footer);
    if (bad) {
      ImGui::PushStyleColor(ImGuiCol_Text, progress_window_colour(th.text_muted));
      ImGui::TextWrapped("The whole output is in %s", log.c_str());
      ImGui::PopStyleColor();
      if (ImGui::Button("Close", ImVec2(100, 30))) close = true;
    }
    return !close;
  });
}

