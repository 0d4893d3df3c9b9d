/*
 * Drives the overlays without a person, on frames named by host switches, and reports to stderr.
 * The pad test plugs in a virtual gamepad and plays both sides of an overlay:
 * OverlaySelftestPadMainTick holds an opening gesture on a set frame and notes the phase, then
 * OverlaySelftestPadTick, paced by a pump count, navigates and presses the closing button. The
 * phase, the opened bits and the failed flag join the two. The other tests call the menu's hooks
 * directly or raise the launcher hotkey flag.
 */
#include "host/input/input_selftest.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/host_api.h"
#include "host/input/input_commands.h"
#include "host/input/overlay_hooks.h"
#include "host/loop/host_session.h"

long g_selftest_pad_frame = -1;
// 1 for the browser test, 2 for rewind and 0 before either. The same numbers are the bits of
// g_selftest_pad_opened, so 3 there means both opened.
int g_selftest_pad_phase = 0;
unsigned g_selftest_pad_opened = 0;
bool g_selftest_pad_failed = false;

namespace {

constexpr int kVirtualButtons = 15;
enum : int {
  kSouth = 0,      // bound to B
  kBack = 4,       // bound to Select
  kRightStick = 8, // R3
  kRightShoulder = 10,
  kDpadDown = 12,
  kDpadLeft = 13,
};
constexpr uint32_t kMenuGesture = 0x804;  // Select + R
constexpr uint32_t kPadA = 0x100, kPadX = 0x200;

SDL_JoystickID s_pad_id = 0;
SDL_Joystick *s_pad = nullptr;
long s_last_frame = -1;

// Switches read once: -2 unread, -1 off.
long s_loadat = -2, s_selftest = -2, s_launcher = -2;

// The result is kept in *cached, so later calls skip the environment. Base 0 also takes
// hexadecimal, and an unset or empty switch gives -1, which the callers treat as off.
long FrameSwitch(long *cached, const char *name) {
  if (*cached == -2) {
    const char *v = HostGetenv(name);
    *cached = v && *v ? std::strtol(v, nullptr, 0) : -1;
  }
  return *cached;
}
bool SwitchSet(const char *name) {
  const char *v = HostGetenv(name);
  return v && *v;
}

void Press(int button, bool down) {
  if (!s_pad) return;
  SDL_SetJoystickVirtualButton(s_pad, button, down);
  g_loop.device_poll = 0;  // the next pump reads the pad, on the frame the press belongs to
}

// One press of a menu button, released on the next tick.
void TapMenu(uint32_t pad) {
  const HostOverlayHooks *o = quillon_host_overlay_hooks();
  o->menu_pad(pad);
  o->menu_pad(0);
}

}  // namespace

extern "C" {

void OverlaySelftestPadAttach(void) {
  const char *v = HostGetenv("OVERLAY_SELFTEST_PAD");
  if (!v || !*v) return;
  long frame = std::strtol(v, nullptr, 0);
  if (frame < 0) return;
  g_selftest_pad_frame = frame;
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = kVirtualButtons;
  desc.name = "quillon self-test pad";
  s_pad_id = SDL_AttachVirtualJoystick(&desc);
  s_pad = s_pad_id ? SDL_OpenJoystick(s_pad_id) : nullptr;
  // A pad that attached but would not open is unplugged again, so s_pad_id stays nonzero only
  // together with s_pad.
  if (!s_pad && s_pad_id) {
    SDL_DetachVirtualJoystick(s_pad_id);
    s_pad_id = 0;
  }
  if (!s_pad) g_selftest_pad_failed = true;
  std::fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", s_pad ? "attached" : "FAILED to attach");
}

uint32_t OverlaySelftestPadId(void) { return s_pad ? s_pad_id : 0; }

void SelftestPadReleaseAll(void) {
  for (int b = 0; b < kVirtualButtons; b++) Press(b, false);
}

void OverlaySelftestPadMainTick(uint32_t frame) {
  // A frame seen twice acts once. Otherwise a second call on the start frame would hold the
  // gesture again after the overlay's pumps had released it.
  if (!s_pad || long(frame) == s_last_frame) return;
  s_last_frame = long(frame);
  // With a start of 100, the browser gesture falls on frame 100, the rewind gesture on 160 and the
  // verdict on 220. Other frames release the buttons, so a gesture does not stay held into the
  // next frame.
  const long start = g_selftest_pad_frame;
  if (long(frame) == start) {
    std::fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame);
    g_selftest_pad_phase = 1;
    Press(kBack, true);
    Press(kRightShoulder, true);
  } else if (long(frame) == start + 60) {
    std::fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame);
    g_selftest_pad_phase = 2;
    Press(kBack, true);
    Press(kRightStick, true);
  } else if (long(frame) == start + 120) {
    // With only 1 recorded the browser did open and the message names rewind; with 0 or 2 it names
    // the browser.
    if (g_selftest_pad_opened != 3) {
      std::fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
                   (g_selftest_pad_opened & 1) ? "rewind" : "the save-state browser");
      g_selftest_pad_failed = true;
    }
    std::fprintf(stderr, "[overlay_selftest_pad] %s\n",
                 g_selftest_pad_failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
    SelftestPadReleaseAll();
  } else {
    SelftestPadReleaseAll();
  }
}

// The gesture is released at pump 2, one direction is held from 6 to 9, and B goes down at 14, to
// be let go by the main tick of a later frame. True comes only at pump 40, 26 pumps after B, when
// the overlay has failed to close.
bool OverlaySelftestPadTick(int pump) {
  if (!s_pad || g_selftest_pad_phase == 0) return false;
  const int nav = g_selftest_pad_phase == 1 ? kDpadDown : kDpadLeft;
  switch (pump) {
    case 0:
      g_selftest_pad_opened |= unsigned(g_selftest_pad_phase);
      std::fprintf(stderr, "[overlay_selftest_pad] frame %u: %s open\n", g_loop.frame_counter,
                   g_selftest_pad_phase == 1 ? "save-state browser" : "rewind");
      break;
    // The gesture is let go before the direction press, so the direction arrives alone.
    case 2: SelftestPadReleaseAll(); break;
    case 6: Press(nav, true); break;
    case 9: Press(nav, false); break;
    case 14: Press(kSouth, true); break;
    case 40:
      std::fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
                   g_selftest_pad_phase == 1 ? "save-state browser" : "rewind");
      g_selftest_pad_failed = true;
      return true;
    default: break;
  }
  return false;
}

void OverlaySelftestPadDetach(void) {
  // The joystick is closed before its device is unplugged. With both variables cleared, a second
  // call does nothing and Press ignores later ticks.
  if (s_pad) SDL_CloseJoystick(s_pad);
  if (s_pad_id) SDL_DetachVirtualJoystick(s_pad_id);
  s_pad = nullptr;
  s_pad_id = 0;
}

void OverlaySelftestAfterPoll(uint32_t frame) {
  long at = FrameSwitch(&s_loadat, "OVERLAY_SELFTEST_LOADAT");
  if (at < 0 || long(frame) != at) return;
  const HostOverlayHooks *o = quillon_host_overlay_hooks();
  std::fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", at);
  // When the gesture opens no menu, nothing is loaded and GameReset is not called.
  if (!o->menu_open(kMenuGesture)) return;
  TapMenu(kPadA);
  o->menu_close();
  GameReset();
  std::fprintf(stderr, "[overlay_selftest] load issued\n");
}

void OverlaySelftestAfterInput(uint32_t frame) {
  const HostOverlayHooks *o = quillon_host_overlay_hooks();
  long at = FrameSwitch(&s_selftest, "OVERLAY_SELFTEST");
  if (at >= 0 && long(frame) == at) {
    std::fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", at);
    if (!o->menu_open(kMenuGesture)) {
      std::fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
    } else {
      for (int i = 0; i < 30; i++) o->present_frozen();
      if (SwitchSet("OVERLAY_SELFTEST_SAVEONLY")) {
        std::fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
        TapMenu(kPadX);
      }
      if (SwitchSet("OVERLAY_SELFTEST_SAVELOAD")) {
        std::fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
        TapMenu(kPadX);
        o->present_frozen();
        std::fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
        TapMenu(kPadA);
        std::fprintf(stderr, "[overlay_selftest] after load, menu is %s\n", o->menu_is_open() ? "open" : "closed");
      }
      o->menu_close();
      std::fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n",
                   o->menu_is_open() ? "STILL OPEN" : "ok");
      GameReset();
    }
  }
  if (!g_game || !g_game->ingame_launcher) return;
  long launch = FrameSwitch(&s_launcher, "INGAME_LAUNCHER_SELFTEST");
  if (launch >= 0 && long(frame) == launch) {
    std::fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", launch);
    // Raises the flag that the frame loop takes for the hotkey, instead of opening the launcher
    // from here.
    g_input_commands.open_launcher_hotkey = true;
    s_launcher = -1;  // acts once
  }
}

void OverlaySelftestResetForTests(void) {
  OverlaySelftestPadDetach();
  g_selftest_pad_frame = -1;
  g_selftest_pad_phase = 0;
  g_selftest_pad_opened = 0;
  g_selftest_pad_failed = false;
  s_last_frame = -1;
  // -2 makes FrameSwitch read the environment again.
  s_loadat = s_selftest = s_launcher = -2;
}

}  // extern "C"
