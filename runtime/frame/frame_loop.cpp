// Game registration, console reset, the pad API and the frame loop.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ppu/ppu.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/joypad.h"
#include "runtime/console/snes.h"
#include "runtime/frame/frame_audio.h"
#include "runtime/frame/frame_traces.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/interp/interp816_profile.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"
#include "runtime/services/mod_services.h"
#include "runtime/services/netplay_services.h"
#include "sound/msu1.h"
#include "runtime/translated/coverage_capture.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"
#include "runtime/translated/watchdog.h"

extern "C" {
const RtlGameInfo *g_rtl_game_info = nullptr;
uint8_t g_rtl_speculative_frame = 0;
}

namespace {

uint64_t s_state_generation = 0;
bool s_multitap_applied = false;

constexpr uint32_t kUp = 1u << 4, kDown = 1u << 5, kLeft = 1u << 6, kRight = 1u << 7;

uint16_t clean_pad(uint16_t w) {
  if ((w & (kUp | kDown)) == (kUp | kDown)) w = uint16_t(w & ~(kUp | kDown));
  if ((w & (kLeft | kRight)) == (kLeft | kRight)) w = uint16_t(w & ~(kLeft | kRight));
  return w;
}

}  // namespace

// SNES_MULTITAP, once per process: before a match checks its seats, else on the first frame.
extern "C" void RtlApplyMultitapSwitch(void) {
  if (s_multitap_applied) return;
  s_multitap_applied = true;
  static EnvSwitch sw("SNES_MULTITAP");
  const char *v = sw.value();
  if (!v || !*v) return;
  const std::string_view s(v);
  bool p1, p2;
  if (s == "off" || s == "none" || s == "0") {
    p1 = p2 = false;
  } else if (s == "port1" || s == "1") {
    p1 = true, p2 = false;
  } else if (s == "port2" || s == "2") {
    p1 = false, p2 = true;
  } else if (s == "both" || s == "8") {
    p1 = p2 = true;
  } else {
    std::fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n", v);
    return;
  }
  joypad_set_multitap(0, p1);
  joypad_set_multitap(1, p2);
  std::fprintf(stderr, "quillon: multitap port1=%d port2=%d (%d seats)\n", p1 ? 1 : 0, p2 ? 1 : 0,
               joypad_player_count());
}

namespace {

// QUILLON_FPS: frames counted per wall-clock second.
void fps_heartbeat() {
  static EnvSwitch sw("QUILLON_FPS");
  if (!sw.present()) return;
  static int s_count = 0;
  static int64_t s_second = -1;
  using namespace std::chrono;
  const int64_t now = duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
  ++s_count;
  if (s_second < 0) s_second = now;
  if (now != s_second) {
    std::fprintf(stderr, "[fps] %d fps (frame=%d)\n", s_count, int(snes_frame_counter));
    s_count = 0;
    s_second = now;
  }
}

// The audio bridge times the boundary sync itself under QUILLON_PHASE_MS.
void frame_boundary_audio() { rtl_frame_audio_finish(); }

}  // namespace

uint32_t rtl_clean_opposite_directions(uint32_t inputs) {
  const uint32_t lo = clean_pad(uint16_t(inputs & 0xFFF));
  const uint32_t hi = clean_pad(uint16_t((inputs >> 12) & 0xFFF));
  return (inputs & ~0xFFFFFFu) | lo | hi << 12;
}

void rtl_frame_loop_reset_switches_for_tests() { s_multitap_applied = false; }

extern "C" {

int RtlRegisterGame(const RtlGameInfo *info) {
  g_rtl_game_info = info;
  tier2_capture_set_default_enabled(info && info->coverage_default != 0);
  tier2_capture_set_title(rtl_game_title());  // captures land under the game's id
  return msu1_init();
}

const char *rtl_game_title(void) {
  return g_rtl_game_info && g_rtl_game_info->id ? g_rtl_game_info->id : "unknown";
}

uint64_t RtlStateGeneration(void) { return s_state_generation; }
void rtl_bump_state_generation(void) { ++s_state_generation; }
void rtl_set_state_generation(uint64_t generation) { s_state_generation = generation; }

void RtlReset(int flags) {
  ++s_state_generation;
  snes_frame_counter = 0;
  rtl_frame_audio_reset();
  snes_refresh_state_set(0, g_cpu.master_clock);
  snes_reset(g_snes, true);
  g_memsel = 0;  // MEMSEL: a reset leaves FastROM off, whatever the last program set
  interp_bridge_reset_console_state();  // nothing of an earlier console's runs carries over
  if (g_snes) g_snes->master_clock = g_cpu.master_clock;
  SnesEnterNativeMode();
  ppu_reset(g_ppu);
  if (!(flags & 1) && g_sram && g_sram_size) std::memset(g_sram, 0, g_sram_size);
  RtlApuLock();
  host_spc_player_reset();
  RtlApuUnlock();
  if (g_rtl_game_info && g_rtl_game_info->hardware_reset) g_rtl_game_info->hardware_reset();
}

void RtlSetPadState(int pad, uint16_t buttons) {
  const uint16_t w = clean_pad(uint16_t(buttons & 0xFFF));
  joypad_set_pad(pad, w);
  if (g_snes && (pad == 0 || pad == 1)) g_snes->pad_word[pad] = w;
}
uint16_t RtlGetPadState(int pad) { return joypad_get_pad(pad); }
void RtlSetPadConnected(int pad, bool connected) { joypad_set_connected(pad, connected); }
bool RtlGetPadConnected(int pad) { return joypad_get_connected(pad); }
void RtlSetMultitap(int port, bool on) { joypad_set_multitap(port, on); }
bool RtlGetMultitap(int port) { return joypad_get_multitap(port); }
int RtlPlayerCount(void) { return joypad_player_count(); }

void RtlSetSpeculativeFrame(bool on) { g_rtl_speculative_frame = on ? 1 : 0; }
bool RtlSpeculativeFrame(void) { return g_rtl_speculative_frame != 0; }

int RtlRunFrame(uint32_t inputs) {
  const RtlGameInfo *game = g_rtl_game_info;
  // The game may change the inputs or skip the frame altogether.
  if (game && game->before_frame && !game->before_frame(&inputs)) return 0;
  // The inputs.
  inputs = rtl_clean_opposite_directions(inputs);
  RtlApplyMultitapSwitch();
  const uint16_t p1 = uint16_t(inputs & 0xFFF), p2 = uint16_t((inputs >> 12) & 0xFFF);
  if (g_snes) {
    g_snes->pad_word[0] = p1;
    g_snes->pad_word[1] = p2;
  }
  joypad_set_pad(0, p1);
  joypad_set_pad(1, p2);
  // This frame's audio timeline.
  rtl_frame_audio_begin();
  // The guest frame under the watchdog; a trip abandons the rest of it.
  if (game && game->run_one_frame) {
    watchdog_run_frame(game->run_one_frame);
  } else {
    WatchdogFrameStart();
  }
  // Per-frame diagnostics.
  if (g_framedump_callback) g_framedump_callback(snes_frame_counter, g_ram);
  ppudma_frame_snapshot(snes_frame_counter);
  rtl_frame_traces_after_frame();
  // The frame number, then the coverage journal's tick.
  ++snes_frame_counter;
  Tier2CoverageTick();
  // The audio unit up to the guest clock, then the mods' tick.
  if (!g_rtl_speculative_frame) {
    frame_boundary_audio();
    snes_mod_runtime_frame_tick_c();
  }
  // The frame-rate heartbeat, the rollback probe and the game's after-frame hook.
  fps_heartbeat();
  snes_rb_probe_after_frame(inputs);
  if (game && game->after_frame) game->after_frame();
  return 0;
}

}  // extern "C"
