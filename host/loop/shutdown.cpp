// Shut-down in order once the frame loop ended: the timing file, the report's
// totals, settings and battery RAM, the game, sound, renderer and window, then
// the restart when one was asked for.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>

#include "host/audio_output.h"
#include "host/base/breadcrumbs.h"
#include "host/base/monotonic_clock.h"
#include "host/config/config.h"
#include "host/config/config_writer.h"
#include "host/host_api.h"
#include "host/loop/frame_profile.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"
#include "host/loop/relaunch.h"
#include "host/platform/message_box.h"
#include "host/video/frame_blend.h"
#include "host/video/renderer.h"
#include "overlays/rewind.h"
#include "overlays/savestate_menu.h"
#include "runtime/base/player_notice.h"

bool g_config_changed_in_play = false;

extern "C" const HostDeviceHooks *quillon_host_device_hooks(void);

namespace {

const char *const kStageNames[kStageCount] = {"guest",       "raster-capture", "surface-acquire",
                                              "compose",     "upload-present", "state-trace",
                                              "game-hook",   "event-pump",     "deadline-wait"};

// What went wrong while the player's files were written at exit (a full disk,
// a folder that cannot be written): the window is about to close, so it is
// said in a message box over it, besides standard error. Not in timed or
// scripted runs, nor without a display, where nobody could answer it.
void SayExitNotices() {
  std::string text;
  char line[256];
  while (player_notice_take(line, sizeof line)) text += std::string(line) + "\n";
  if (text.empty() || !g_window || g_loop.frame_limit != UINT32_MAX || g_host_args.script_path ||
      !host_message_box_allowed())
    return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Your progress was not saved", text.c_str(), g_window);
}

}  // namespace

extern "C" int quillon_desktop_shutdown(void) {
  double end = MonotonicSeconds();
  double end_cpu = ProcessCpuSeconds();
  const double end_thread_cpu = ThreadCpuSeconds();

  if (g_frame_timings) {
    const char *path = HostGetenv("FRAME_TIMING");
    if (!path || !WriteFrameTimingFile(path)) host_report_breadcrumb("could not write frame timing file: %s", path);
    std::free(g_frame_timings);
    g_frame_timings = nullptr;
  }

  double seconds = end - g_loop.origin_seconds;
  host_report_breadcrumb("exit: %s after %u frames", g_loop.exit_reason, g_loop.frame_counter);
  host_report_breadcrumb("video totals: simulations=%u presentations=%llu seconds=%.3f skipped=%u",
                         g_loop.frame_counter, (unsigned long long)g_loop.presents, seconds, g_loop.frames_skipped);
  double cpu = g_loop.origin_cpu < 0 || end_cpu < 0 || end_cpu < g_loop.origin_cpu ? -1.0 : end_cpu - g_loop.origin_cpu;
  host_report_breadcrumb("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "LLE", seconds,
                         seconds > 0 ? g_loop.frame_counter / seconds : 0.0, cpu);
  if (g_loop.profile_report && g_profile) {
    // The loop thread's own CPU time beside the wall time: the frame loop's
    // cost apart from the sound thread's and the machine's other work.
    const double thread_cpu =
        g_profile_start_thread_cpu < 0 || end_thread_cpu < 0 ? -1.0 : end_thread_cpu - g_profile_start_thread_cpu;
    host_report_breadcrumb("video profile window: first=%u last=%u seconds=%.6f loop_thread_cpu_seconds=%.6f presentations=%u",
                           g_loop.profile_start_frame, g_loop.frame_counter, end - g_profile_start_time, thread_cpu,
                           g_timings[kStagePresent].count);
    for (int i = 0; i < kStageCount; i++) {
      const HostStageTiming &t = g_timings[i];
      host_report_breadcrumb("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                             kStageNames[i], t.count, t.total * 1000.0, t.count ? t.total * 1000.0 / t.count : 0.0,
                             t.longest * 1000.0, t.longest_frame);
    }
  }

  const HostGameRuntime *rt = quillon_host_runtime();
  // Notices of the session that were not shown yet are on standard error
  // already; what follows is what the exit itself could not write.
  player_notice_reset();
  if (g_config.autosave && !g_netplay_session && rt->save_load(1, 0)) snes_savestate_menu_note_slot_saved(0);
  if (g_config_changed_in_play) WriteConfigFile(g_active_config_file);
  if (!g_netplay_session || g_netplay_host_owns_sram) rt->write_sram();
  SayExitNotices();

  snes_rewind_shutdown();
  if (rt->runahead_shutdown) rt->runahead_shutdown();
  if (g_blend) {
    recomp_frame_blend_destroy(g_blend);
    g_blend = nullptr;
  }
  if (g_game && g_game->shutdown) g_game->shutdown();

  const HostDeviceHooks *hooks = quillon_host_device_hooks();
  if (hooks->stop) hooks->stop();
  CloseAudioOutput();

  if (g_renderer_funcs.Destroy) g_renderer_funcs.Destroy();
  if (g_window) SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();

  if (g_relaunch.requested) {
    const char *args[16];
    int n = quillon_relaunch_arguments(&g_relaunch, g_active_config_file, args, 16);
    if (!quillon_host_relaunch(n, args)) {
      host_report_breadcrumb("in-game launcher: restart FAILED; start the game again");
      return 1;
    }
    host_report_breadcrumb("in-game launcher: restarted");
  }
  return g_loop.script_failed ? 3 : 0;
}
