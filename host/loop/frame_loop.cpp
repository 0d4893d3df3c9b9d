// The frame loop: events, pause, the fixed-step clock with pacing and frame
// skip, one guest frame per simulation deadline, capture and present.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>

#include "host/audio_output.h"
#include "host/base/breadcrumbs.h"
#include "host/base/monotonic_clock.h"
#include "host/config/config.h"
#include "host/host_api.h"
#include "host/loop/frame_profile.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"
#include "host/loop/host_tools.h"
#include "host/loop/perf_window.h"
#include "host/loop/present.h"
#include "host/loop/window_notices.h"
#include "host/video/renderer.h"
#include "overlays/host_report.h"
#include "overlays/osd.h"
#include "runtime/base/env_switch.h"
#include "runtime/services/host_services.h"

bool g_paused = false;
bool g_turbo = false;

extern "C" const HostDeviceHooks *quillon_host_device_hooks(void);

namespace {

constexpr double kStallSeconds = 0.05;
// No input device reports more often than a thousand times a second, and a
// paced frame is 16 ms apart; an unpaced loop would otherwise ask the window
// system and every device (the joystick discovery's descriptors among them)
// thousands of times a second for nothing new.
constexpr double kDevicePollSeconds = 0.001;

HostNetplayHooks s_netplay{};

void CaptureSimulationFrame(uint32_t frame) {
  PreparePpuFrame();
  if (g_game->before_draw) g_game->before_draw(frame);
  quillon_host_runtime()->draw();
  if (g_game->after_draw) g_game->after_draw(g_my_pixels, frame);
}

// Run-ahead's capture: the frame it presents is the one about to be counted.
// The real frame (present 0) is drawn by the game's hook but not shown.
bool s_runahead_captured = false;
void RunaheadCapture(void *context, int present) {
  if (!present) {
    quillon_host_runtime()->draw();
    return;
  }
  CaptureSimulationFrame(*static_cast<uint32_t *>(context) + 1);
  s_runahead_captured = true;
}

// Returns false when the loop must end.
bool PumpEvents() {
  double t = ProfileStart();
  const double now = t > 0 ? t : MonotonicSeconds();
  if (snes_host_device_poll_due(g_loop.device_poll, now)) {
    SDL_PumpEvents();
    g_loop.device_poll = now;
  }
  const HostDeviceHooks *hooks = quillon_host_device_hooks();
  SDL_Event e;
  bool quit = false;
  // Events already queued (the program's own among them) are taken every iteration.
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST) > 0) {
    if (hooks->handle_event && hooks->handle_event(&e)) continue;
    if (e.type == SDL_EVENT_QUIT) quit = true;
    else quillon_host_window_event(&e);
  }
  ProfileEnd(kStageEvents, t);
  if (quit) {
    g_loop.exit_reason = "SDL_QUIT event";
    g_loop.running = false;
  }
  return !quit;
}

void ResetClock(double now, double present_hz) {
  snes_host_clock_reset(&g_loop.clock, now, g_simulation_hz, present_hz);
}

}  // namespace

extern "C" {

void quillon_host_set_netplay_hooks(const HostNetplayHooks *hooks) { s_netplay = hooks ? *hooks : HostNetplayHooks{}; }
const HostNetplayHooks *quillon_host_netplay_hooks(void) { return &s_netplay; }
void quillon_host_capture_frame(uint32_t frame) { CaptureSimulationFrame(frame); }

void quillon_host_window_event(const SDL_Event *e) {
  if (e->type == SDL_EVENT_MOUSE_WHEEL && (SDL_GetModState() & SDL_KMOD_CTRL)) {
    ChangeWindowScale(e->wheel.y > 0 ? 1 : -1);
  } else if (e->type == SDL_EVENT_MOUSE_BUTTON_DOWN && e->button.button == SDL_BUTTON_LEFT && e->button.clicks == 2 &&
             (SDL_GetModState() & SDL_KMOD_SHIFT) && !(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN)) {
    bool borderless = (SDL_GetWindowFlags(g_window) & SDL_WINDOW_BORDERLESS) != 0;
    SDL_SetWindowBordered(g_window, borderless);
  }
}

bool snes_host_stalled(double previous_iteration_end, double now) {
  return previous_iteration_end > 0 && now - previous_iteration_end > kStallSeconds;
}

bool snes_host_device_poll_due(double previous_poll, double now) {
  return previous_poll <= 0 || now < previous_poll || now - previous_poll >= kDevicePollSeconds;
}

bool FrameSkipAllowed(void) {
  // Asked every frame: the switch is looked up again only after a reset of the switches.
  static uint32_t s_generation = 0;
  static bool s_allowed = true;
  if (const uint32_t now = g_env_switch_generation.load(std::memory_order_relaxed); now != s_generation) {
    s_generation = now;
    const char *v = HostGetenv("NO_FRAME_SKIP");
    s_allowed = !(v && std::strtol(v, nullptr, 0) != 0);
  }
  return s_allowed;
}

void WaitUntil(double deadline) {
  double t = ProfileStart();
  for (;;) {
    double remaining = deadline - MonotonicSeconds();
    if (remaining <= 0) break;
    if (remaining > 0.0015)
      SDL_Delay(uint32_t((remaining - 0.0005) * 1000.0));
    else
      SDL_Delay(0);
  }
  ProfileEnd(kStageWait, t);
}

void quillon_desktop_run_loop(void) {
  const HostGameRuntime *rt = quillon_host_runtime();
  const HostDeviceHooks *hooks = quillon_host_device_hooks();
  bool was_paused = true;
  double next_refresh_check = 0;
  double present_hz = g_loop.clock.presentation_hz;
  if (rt->runahead_set_capture) rt->runahead_set_capture(RunaheadCapture, &g_loop.frame_counter);
  while (g_loop.running) {
    g_profile_frame = g_loop.frame_counter + 1;
    if (!g_profile && g_profile_frame >= g_loop.profile_start_frame) {
      g_profile = true;
      g_profile_start_time = MonotonicSeconds();
      g_profile_start_thread_cpu = ThreadCpuSeconds();
    }
    PerfWindowReport(g_loop.frame_counter);
    host_report_crash_test_tick();
    // A match runs its own path (the barrier, catch-up, the seats' inputs)
    // and owns the event queue, so that its quit keys and the synced menu's
    // keys reach it.
    const bool match = s_netplay.iteration && s_netplay.active && s_netplay.active();
    if (!match && !PumpEvents()) break;
    if (hooks->after_events) hooks->after_events(g_loop.frame_counter);
    // The device opens paused: a match plays its sound from the first frame too.
    if (g_paused != was_paused) {
      SetAudioPaused(g_paused);
      was_paused = g_paused;
    }
    if (match) {
      s_netplay.iteration();
      g_loop.iteration_end = MonotonicSeconds();
      continue;
    }
    if (g_paused) {
      ResetClock(MonotonicSeconds(), present_hz);
      SDL_Delay(16);
      g_loop.iteration_end = MonotonicSeconds();
      continue;
    }
    // The stall guard: time lost outside the loop's own work (a dragged
    // window, a debugger) since the previous iteration ended re-bases the clock.
    double now = MonotonicSeconds();
    if (snes_host_stalled(g_loop.iteration_end, now)) g_reset_clock = 1;

    bool paced = !g_config.disable_frame_delay && !g_turbo;
    bool decoupled = paced && g_game->presentation_rate && g_game->presentation_rate(0.0) > 0;
    if (now >= next_refresh_check) {
      next_refresh_check = now + 0.25;
      double hz = g_simulation_hz;
      if (g_game->presentation_rate) {
        double r = g_game->presentation_rate(DisplayRefresh());
        if (r > 0) hz = r;
      }
      if (hz != present_hz) {
        present_hz = hz;
        g_loop.clock.presentation_hz = hz;
        g_loop.clock.next_presentation = now;
      }
    }
    if (g_reset_clock) {
      ResetClock(now, present_hz);
      g_reset_clock = 0;
    }
    if (paced && !snes_host_clock_simulation_due(&g_loop.clock, now)) {
      if (decoupled && snes_host_clock_presentation_due(&g_loop.clock, now)) {
        g_present_alpha = snes_host_clock_alpha(&g_loop.clock, now);
        DrawPpuFrameWithPerf();
        g_loop.presents++;
        snes_host_clock_presentation_done(&g_loop.clock, MonotonicSeconds());
      }
      WaitUntil(decoupled ? snes_host_clock_next_deadline(&g_loop.clock) : g_loop.clock.next_simulation);
      g_loop.iteration_end = MonotonicSeconds();
      continue;
    }

    // Input, the overlays it opens and the script; without devices player 1's
    // controller is present and nothing is pressed.
    uint32_t pad = 0x40000000u;
    if (hooks->prepare_frame) {
      int step = hooks->prepare_frame(g_loop.frame_counter, &pad);
      if (step == kHostFrameEnd) {
        g_loop.running = false;
        break;
      }
      if (step == kHostFrameNext) {
        g_loop.iteration_end = MonotonicSeconds();
        continue;
      }
    }

    // Guest frame.
    const double t0 = ProfileStart();
    const double work_start = g_profile ? t0 : MonotonicSeconds();
    if (g_game->before_frame) g_game->before_frame();
    // The throttle in RtlApuUnlock holds this thread back while the ring is full.
    g_audio_producer_active = g_audio_stream && paced;
    // Without turbo, run-ahead runs (and captures) the frame when it is active.
    s_runahead_captured = false;
    if (g_turbo || !rt->runahead_run_frame || !rt->runahead_run_frame(pad)) rt->run_frame(pad);
    if (hooks->frame_done) hooks->frame_done();
    snes_osd_note_frame();
    HostShowWindowNotices();
    // Each stage starts where the one before it ended: one clock read between two.
    double mark = ProfileEnd(kStageGuest, t0);

    uint32_t frame = ++g_loop.frame_counter;
    g_present_frame = frame;
    if (g_game->frame_info) {
      const double th = mark;
      DesktopFrameInfo info{};
      info.frame = frame;
      info.seconds = MonotonicSeconds() - g_loop.origin_seconds;
      info.work_seconds = MonotonicSeconds() - work_start;
      info.audio_rate_hz = g_audio_stream ? g_audio_rate_hz : 0;
      g_game->frame_info(&info);
      mark = ProfileEnd(kStageHook, th);
    }
    if (frame == 1) host_report_breadcrumb("first frame simulated");
    if (frame % 3600 == 0) host_report_breadcrumb("heartbeat: frame=%u", frame);
    bool skip_picture = g_turbo && frame % 16 != 0;
    rt->set_skip_picture(skip_picture);
    snes_osd_set_turbo(g_turbo);

    if (!s_runahead_captured) CaptureSimulationFrame(frame);
    g_audio_producer_active = 0;
    mark = ProfileEnd(kStageRaster, mark);
    if (const auto trace = quillon_host_tool_hooks()->state_trace) {
      trace(frame);
      mark = ProfileEnd(kStageTrace, mark);
    }

    bool last = frame > g_loop.frame_limit;
    bool skipped = false;
    double periods = rt->last_frame_periods();
    now = g_profile ? mark : MonotonicSeconds();
    if (paced && !decoupled && !g_netplay_session && FrameSkipAllowed()) {
      double lateness = now - (g_loop.clock.next_simulation + periods / g_loop.clock.simulation_hz);
      if (!last && snes_host_frame_skip_due(lateness, g_loop.clock.simulation_hz, g_loop.frame_skipped_last)) {
        g_loop.frames_skipped++;
        g_loop.frame_skipped_last = skipped = true;
        snes_host_clock_simulation_done(&g_loop.clock, now, true, periods);
      }
    }
    if (!skipped) {
      g_loop.frame_skipped_last = false;
      if (paced) {
        bool keep = g_game->keep_schedule && g_game->keep_schedule();
        snes_host_clock_simulation_done(&g_loop.clock, now, keep, periods);
      } else {
        ResetClock(now, present_hz);
      }
    }
    double presented = 0;  // when this iteration's picture went out, which also ends the iteration
    if (!skipped && !skip_picture) {
      bool due = !decoupled || snes_host_clock_presentation_due(&g_loop.clock, now) || last;
      if (due) {
        g_present_alpha = decoupled && present_hz != g_simulation_hz ? snes_host_clock_alpha(&g_loop.clock, now) : 1.0;
        DrawPpuFrameWithPerf();
        g_loop.presents++;
        presented = MonotonicSeconds();
        snes_host_clock_presentation_done(&g_loop.clock, presented);
      }
    }
    if (last) {
      g_loop.exit_reason = "RUN_FRAMES reached";
      g_loop.running = false;
    }
    g_loop.iteration_end = presented > 0 ? presented : MonotonicSeconds();
  }
}

}  // extern "C"
