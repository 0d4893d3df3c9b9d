/*
 * Connects the console's sound, memory, pads and registers to the host. Small adapters read the
 * console's globals at call time, and one entry point puts them into the sound source and input
 * tables, then adds the desktop input, frame dump, audio trace and overlay loops.
 */
#include "host/loop/console_devices.h"

#include "host/audio_output.h"
#include "host/host_api.h"
#include "host/input/desktop_input.h"
#include "host/input/input_runtime.h"
#include "host/loop/overlay_loops.h"
#include "host/loop/present.h"
#include "overlays/diagnostics/audio_trace.h"
#include "overlays/diagnostics/frame_dump.h"
#include "overlays/diagnostics/state_dump.h"
#include "runtime/console/audio_output.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/cpu_state.h"
#include "sound/apu.h"
#include "sound/dsp.h"

namespace {

// Called with the APU mutex held (the callback and the throttle hold it).
int RingAvailable() {
  // Without a console, APU or DSP the ring simply counts as empty.
  Dsp *dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
  return dsp ? int(dsp_available(dsp)) : 0;
}

uint8_t *WorkRam() { return g_ram; }
void SetPad(int seat, uint16_t buttons) { RtlSetPadState(seat, buttons); }
int Players() { return RtlPlayerCount(); }
bool Registers(HostCpuRegisters *r) {
  // On false the caller's structure is left untouched. The values below are matched by position,
  // so they must follow the field order of HostCpuRegisters.
  if (!g_snes) return false;
  *r = HostCpuRegisters{g_cpu.a,  g_cpu.x,      g_cpu.y,      g_cpu.s,     g_cpu.d, g_cpu.db,
                        g_cpu.pb, g_cpu.p,      g_cpu.flag_m, g_cpu.flag_x, g_cpu.flag_e};
  return true;
}

// The script's "dump": the host frame (rows one frame width apart) with its
// widescreen margin.
int StateDump(const char *folder, const char *name, uint32_t frame) {
  // The row pitch is in bytes, four for each pixel.
  return snes_state_dump(folder, name, quillon_drawn_frame(), g_snes_width * 4, g_ws_extra, g_snes_height, frame);
}

}  // namespace

extern "C" void quillon_host_use_console_devices(void) {
  const HostAudioSource sound = {RingAvailable, RtlRenderAudio, RtlSetAudioOutputRate};
  quillon_host_set_audio_source(&sound);
  // Zeroed first, so a slot not assigned below stays null.
  HostInputRuntime input{};
  input.work_ram = WorkRam;
  input.set_pad_state = SetPad;
  input.player_count = Players;
  input.cpu_registers = Registers;
  input.state_dump = StateDump;
  quillon_host_set_input_runtime(&input);
  quillon_desktop_use_input();
  quillon_desktop_use_frame_dump();
  audio_trace_install_from_switches();
  quillon_host_use_overlay_loops();
}
