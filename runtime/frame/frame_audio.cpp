/*
 * Passes the frame loop's reset, begin and finish steps to the audio bridge and keeps the cycle
 * target of the last finish until the next finish or a reset replaces it.
 */
#include "runtime/frame/frame_audio.h"

#include "runtime/console/apu_bridge.h"
#include "runtime/console/audio_output.h"
#include "runtime/console/mod_audio.h"
#include "runtime/console/snes.h"
#include "sound/apu.h"

namespace {
uint64_t s_last_target = 0;
}  // namespace

void rtl_frame_audio_reset() {
  rtl_apu_reset_frame_timeline();
  // What was queued or playing belongs to the game before the reset.
  rtl_audio_output_reset();
  snes_mod_audio_stop_all();
  s_last_target = 0;
}

void rtl_frame_audio_begin() { rtl_apu_begin_frame(); }

bool rtl_frame_audio_finish() {
  const bool reached = rtl_apu_finish_frame();
  // The frame loop raises the counter before finishing, so the first frame after a reset gives 1 ×
  // kApuCyclesPerFrame.
  s_last_target = g_extended_frame_timing ? g_apu_frame_clock[2]
                                          : uint64_t(snes_frame_counter) * kApuCyclesPerFrame;
  return reached;
}

uint64_t rtl_frame_audio_last_target() { return s_last_target; }
