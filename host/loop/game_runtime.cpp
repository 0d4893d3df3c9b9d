/*
 * Keeps the one table of function pointers through which the host drives a console runtime, with
 * fallback functions for a program that installs none. Installing copies the caller's table into
 * static storage, then passes its slots through FillSlot with the matching fallback; a null
 * argument restores the fallbacks. The getter returns the address of that same static copy, so a
 * pointer obtained earlier sees a later install.
 */
#include "host/loop/game_runtime.h"

#include <cstdio>
#include <cstring>

#include "host/table_slots.h"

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
  // A null dst ends the loop before its first row. Destination rows are pitch bytes apart and
  // source rows w pixels apart: with w 256 and pitch 1040, row 2 goes from pixel 512 to byte 2080.
  for (int y = 0; dst && y < h; y++)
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
                                      Counter,       Nothing, Nothing, Nothing, NoSkip,     NoSaveLoad, NoSnapshot,
                                      nullptr,       nullptr, nullptr, nullptr};
HostGameRuntime s_runtime = kUnavailable;

}  // namespace

extern "C" {

void quillon_host_set_runtime(const HostGameRuntime *runtime) {
  s_runtime = runtime ? *runtime : kUnavailable;
  // The four run-ahead slots are left out of this list: a null there stays null, which tells
  // callers that there is no run-ahead.
  FillSlot(s_runtime.name, kUnavailable.name);
  FillSlot(s_runtime.init, kUnavailable.init);
  FillSlot(s_runtime.run_frame, kUnavailable.run_frame);
  FillSlot(s_runtime.draw, kUnavailable.draw);
  FillSlot(s_runtime.begin_drawing, kUnavailable.begin_drawing);
  FillSlot(s_runtime.widescreen_present, kUnavailable.widescreen_present);
  FillSlot(s_runtime.last_frame_periods, kUnavailable.last_frame_periods);
  FillSlot(s_runtime.frame_counter, kUnavailable.frame_counter);
  FillSlot(s_runtime.reset, kUnavailable.reset);
  FillSlot(s_runtime.read_sram, kUnavailable.read_sram);
  FillSlot(s_runtime.write_sram, kUnavailable.write_sram);
  FillSlot(s_runtime.set_skip_picture, kUnavailable.set_skip_picture);
  FillSlot(s_runtime.save_load, kUnavailable.save_load);
  FillSlot(s_runtime.load_snapshot, kUnavailable.load_snapshot);
}

const HostGameRuntime *quillon_host_runtime(void) { return &s_runtime; }

}  // extern "C"
