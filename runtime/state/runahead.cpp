/*
 * Wraps each real frame in a save, a few speculative frames and a load, using one buffer that is
 * kept between frames. The frame count switches the whole path: at 0 the host runs frames itself,
 * and failures that would recur set it back to 0. A capture callback has to be installed before
 * the first run-ahead frame, or that frame clears the count.
 */
#include "runtime/state/runahead.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "runtime/base/env_switch.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/netplay_services.h"
#include "runtime/state/rollback.h"

namespace {

constexpr int kUnrewindableLimit = 118;  // the 120th frame in a row gives up

int s_frames = 0;
RunaheadCaptureFn s_capture = nullptr;
void *s_capture_context = nullptr;
uint8_t *s_blob = nullptr;
size_t s_capacity = 0;
bool s_warned = false;
int s_unrewindable = 0;

void store_frames(int n) {
  n = std::clamp(n, 0, kRunaheadMaxFrames);
  if (n == s_frames) return;
  s_frames = n;
  rtl_apu_note_runahead(n > 0);
  std::fprintf(stderr, "[runahead] %d frame(s)%s\n", n, n == 0 ? " (off)" : "");
}

// Both callers share one flag, so whichever warning comes first silences the other until the test
// reset.
void warn_once(const char *line) {
  if (!s_warned) std::fputs(line, stderr);
  s_warned = true;
}

void present() { s_capture(s_capture_context, 1); }

// A failed realloc leaves the old block valid, so the pointer and capacity change only after
// success.
bool grow_blob(size_t size) {
  if (s_blob && s_capacity >= size) return true;
  void *p = std::realloc(s_blob, size);
  if (!p) return false;
  s_blob = static_cast<uint8_t *>(p);
  s_capacity = size;
  std::fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", s_capacity);
  return true;
}

}  // namespace

void runahead_reset_for_tests() {
  snes_runahead_shutdown();
  s_frames = 0;
  rtl_apu_note_runahead(false);
  s_capture = nullptr;
  s_capture_context = nullptr;
  s_warned = false;
  s_unrewindable = 0;
}

extern "C" {

int snes_runahead_set_frames(int frames) {
  store_frames(frames);
  return s_frames;
}

int snes_runahead_frames(void) { return s_frames; }

void snes_runahead_configure(void) {
  static EnvSwitch sw("QUILLON_RUNAHEAD");
  const char *v = sw.value();
  // Text without a leading number reads as 0 and turns run-ahead off; 9 is clamped to 4.
  if (v && *v) store_frames(std::atoi(v));
}

void snes_runahead_set_capture(RunaheadCaptureFn capture, void *context) {
  s_capture = capture;
  s_capture_context = context;
}

bool snes_runahead_active(void) { return s_frames > 0 && g_snes && !snes_netplay_active(); }

bool snes_runahead_run_frame(uint32_t inputs) {
  if (!snes_runahead_active()) return false;
  if (!s_capture) {
    warn_once("[runahead] host provided no frame capture; disabling run-ahead\n");
    store_frames(0);
    return false;
  }
  // From here on every path returns true, since false would make the host run this frame a second
  // time.
  RtlRunFrame(inputs);

  const RtlGameInfo *g = g_rtl_game_info;
  if (g && g->exec_state_bound && g->exec_state_bound() == 0) {
    if (s_unrewindable++ > kUnrewindableLimit) {
      std::fputs("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n", stderr);
      store_frames(0);
    }
    present();
    return true;
  }
  s_unrewindable = 0;
  const size_t bound = RtlRollbackSnapshotBound();
  if (bound == 0 || !grow_blob(bound)) {
    warn_once("[runahead] no snapshot buffer; running normally\n");
    present();
    return true;
  }

  s_capture(s_capture_context, 0);
  const size_t n = RtlRollbackSaveToMemory(s_blob, s_capacity);
  if (n == 0) {
    present();
    return true;
  }

  const uint8_t skip = g_snes->skip_present;
  const uint32_t frame = snes_frame_counter;
  const uint32_t cursor = RtlAudioProducerCursor();
  RtlSetSpeculativeFrame(true);
  // With a count of 2, the first pass skips presentation and the second uses the caller's setting.
  for (int i = 1; i <= s_frames; ++i) {
    g_snes->skip_present = i < s_frames ? 1 : skip;
    RtlRunFrame(inputs);
  }
  g_snes->skip_present = skip;
  present();
  RtlSetSpeculativeFrame(false);
  // This must precede the load, which carries the live output ring across and would otherwise keep
  // the speculative frames' sound.
  RtlAudioRewindProducer(cursor);

  if (!RtlRollbackLoadFromMemory(s_blob, n)) {
    std::fprintf(stderr,
                 "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
                 s_frames);
    // Cleared after the message, which still prints the old count.
    store_frames(0);
  }
  snes_frame_counter = frame;
  g_snes->skip_present = skip;
  return true;
}

void snes_runahead_shutdown(void) {
  std::free(s_blob);
  s_blob = nullptr;
  s_capacity = 0;
}

}  // extern "C"
