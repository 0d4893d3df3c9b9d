#include "game/glue/update_window.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/glue/progress_window.h"
#include "host/update_progress.h"
#include "launcher/launcher_theme.h"
#include "rebuild/rebuild_progress.h"

namespace {

// Frames (at about ten a second) the window stays once the updater has ended,
// so its last words can be read before the game comes back.
constexpr long kLingerFrames = 25;

}  // namespace

int tnd_update_window(int argc, char **argv) {
  if (argc < 2 || !argv[0][0]) {
    std::fprintf(stderr, "usage: --update-progress LOG PID [OFFSET]\n");
    return 2;
  }
  const std::string log = argv[0];
  const long pid = std::strtol(argv[1], nullptr, 10);
  const long offset = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  float sweep = 0;
  long ended_at = -1;
  return run_progress_window("Tindral - updating", 560, 340, "QUILLON_UPDATE_WINDOW_SHOT", 5,
                             [&](const LauncherTheme &th, long frames) {
    const bool running = progress_window_process_alive(pid);
    const UpdateProgress p = update_progress_parse(rebuild_log_read(log.c_str(), offset), running);
    if (!running && ended_at < 0) ended_at = frames;
    ImGui::TextColored(progress_window_colour(th.accent), "Updating Tindral");
    ImGui::PushStyleColor(ImGuiCol_Text, progress_window_colour(th.text_muted));
    ImGui::TextWrapped("The game starts again by itself when the updater is done.");
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    const bool bad = p.stage == UpdateStage::kFailed;
    progress_window_status(th, p.status, bad, update_progress_fraction(p), &sweep, p.tail, 8);
    return ended_at < 0 || frames - ended_at <= kLingerFrames;
  });
}
