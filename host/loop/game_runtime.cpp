#include "host/loop/game_runtime.h"

#include <cstdio>
#include <cstring>

namespace {

bool NoInit(const RtlGameInfo *, const char *, const uint8_t *, size_t) {
  std::fprintf(stderr, "runtime: not available in this build\n");
  return false;
}
void NoFrame(uint32_t) {}
void NoDraw() {}
void NoBegin(uint32_t *, size_t, uint32_t, unsigned) {}
// Without a runtime the widescreen copy is a plain row copy.
int RowCopy(uint32_t *dst, size_t pitch, const uint32_t *frame, int w, int h) {
  for (int y = 0; y < h; y++)
    std::memcpy(reinterpret_cast<uint8_t *>(dst) + size_t(y) * pitch, frame + size_t(y) * w, size_t(w) * 4);
  return 0;
}
double OnePeriod() { return 1.0; }
uint32_t s_frames = 0;
uint32_t Counter() { return s_frames; }
void Nothing() {}
void NoSkip(bool) {}
bool NoSaveLoad(int, int) {
  std::fprintf(stderr, "savestate: not available in this build\n");
  return false;
}
bool NoSnapshot(const char *) {
  std::fprintf(stderr, "savestate: not available in this build\n");
  return false;
}

const HostGameRuntime kUnavailable = {"unavailable", NoInit,  NoFrame, NoDraw,  NoBegin,    RowCopy,    OnePeriod,
                                      Counter,       Nothing, Nothing, Nothing, NoSkip,     NoSaveLoad, NoSnapshot};
HostGameRuntime s_runtime = kUnavailable;

// Missing slots fall back to the defaults so callers never test for null.
template <typename T>
void Fill(T &slot, T fallback) {
  if (!slot) slot = fallback;
}

}  // namespace

extern "C" {

void quillon_host_set_runtime(const HostGameRuntime *runtime) {
  s_runtime = runtime ? *runtime : kUnavailable;
  Fill(s_runtime.name, kUnavailable.name);
  Fill(s_runtime.init, kUnavailable.init);
  Fill(s_runtime.run_frame, kUnavailable.run_frame);
  Fill(s_runtime.draw, kUnavailable.draw);
  Fill(s_runtime.begin_drawing, kUnavailable.begin_drawing);
  Fill(s_runtime.widescreen_present, kUnavailable.widescreen_present);
  Fill(s_runtime.last_frame_periods, kUnavailable.last_frame_periods);
  Fill(s_runtime.frame_counter, kUnavailable.frame_counter);
  Fill(s_runtime.reset, kUnavailable.reset);
  Fill(s_runtime.read_sram, kUnavailable.read_sram);
  Fill(s_runtime.write_sram, kUnavailable.write_sram);
  Fill(s_runtime.set_skip_picture, kUnavailable.set_skip_picture);
  Fill(s_runtime.save_load, kUnavailable.save_load);
  Fill(s_runtime.load_snapshot, kUnavailable.load_snapshot);
}

const HostGameRuntime *quillon_host_runtime(void) { return &s_runtime; }

}  // extern "C"
