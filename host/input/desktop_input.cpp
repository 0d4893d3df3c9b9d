/*
 * Joins the input devices to the frame loop through one table of hooks. Events reach the keyboard
 * and gamepad state first; PrepareFrame then polls the keyboard, merges the sources, gives the
 * overlays their chance to open and answers whether the loop should run a guest frame, go on to
 * the next or end. Players 1 and 2 travel in a single word, bits 0 to 11 and 12 to 23, with the
 * controller-present flags in bits 30 and 31. Further seats are pushed to the runtime separately.
 */
#include "host/input/desktop_input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>

#include "host/chat/chat_host.h"
#include "host/config/config.h"
#include "host/host_api.h"
#include "host/input/gamepads.h"
#include "host/input/input_commands.h"
#include "host/input/input_runtime.h"
#include "host/input/input_script.h"
#include "host/input/input_script_pad.h"
#include "host/input/input_selftest.h"
#include "host/input/overlay_hooks.h"
#include "host/input/pad_gesture.h"
#include "host/input/touch_pad.h"
#include "host/loop/host_session.h"
#include "host/loop/host_tools.h"
#include "host/video/opengl_renderer.h"
#include "host/video/renderer.h"
#include "runtime/services/netplay_services.h"

uint32_t g_overlay_release_mask = 0;

namespace {

constexpr uint32_t kMenuGesture = 0x804;  // Select + R
long s_volume_demo = -2;                  // -2 unread, -1 off

void Start() {
  PadGestureConfigure(&g_rewind_gesture, g_config.rewind_gesture, "Select+R3", "rewind", "RewindGesture");
  if (g_game && g_game->ingame_launcher)
    PadGestureConfigure(&g_launcher_gesture, g_config.launcher_gesture, "Select+L3", "launcher", "LauncherGesture");
  touch_pad_init();
  if (touch_pad_enabled()) quillon_set_renderer_geometry(touch_pad_draw);
  // Comes before OpenAllGamepads because Refused compares each device with the self-test pad's id
  // while seats are being given out.
  OverlaySelftestPadAttach();
  ScriptPadAttach();
  OpenAllGamepads();
  quillon_set_window_overlay(HostChatOverlay);
  quillon_opengl_set_window_overlay(HostChatOverlay);
}

void AfterEvents(uint32_t frame) {
  OverlaySelftestPadMainTick(frame);
  // The variable is read on the first call and the result kept; unset or empty turns the demo off.
  if (s_volume_demo == -2) {
    const char *v = HostGetenv("VOLUME_DEMO");
    s_volume_demo = v && *v ? std::strtol(v, nullptr, 0) : -1;
  }
  // Comparing with >= still fires when the exact frame number was passed over, and -1 afterwards
  // makes it happen once.
  if (s_volume_demo >= 0 && long(frame) >= s_volume_demo) {
    HandleVolumeAdjustment(-1);
    s_volume_demo = -1;
  }
  // A direction held on the keyboard overrides the same player's stick.
  if (g_input_commands.input_state & 0xf0) g_gamepad[0].stick_dir = 0;
  // 0xf0000 is the direction bits 0xf0 moved up by 12 for player 2. stick_dir is worked out again
  // at the next axis event, so the stick stays neutral until it moves.
  if (g_input_commands.input_state & 0xf0000) g_gamepad[1].stick_dir = 0;
}

// pad_word is written only when the answer is kHostFrameRun. The steps run from overlays to pause
// to script, so that an overlay can be opened while the game is paused.
int PrepareFrame(uint32_t frame, uint32_t *pad_word) {
  const HostOverlayHooks *o = quillon_host_overlay_hooks();
  HostChatFrame();
  // While the chat takes the keyboard (and until the keys typed into it are
  // released) the keyboard drives no pad.
  static const bool kNoKeys[SDL_SCANCODE_COUNT] = {};
  PollKeyboardControls(host_chat_typing() || HostChatHoldKeyboard() ? kNoKeys : SDL_GetKeyboardState(nullptr));
  OverlaySelftestAfterPoll(frame);
  uint32_t input = HostGuestInput();
  // A bit leaves the mask as soon as its button is up. With mask 0x80 and Right still held the
  // guest sees nothing; after one frame without it the mask is 0 and the next press gets through.
  g_overlay_release_mask &= input;
  input &= ~g_overlay_release_mask;
  OverlaySelftestAfterInput(frame);

  // Taken before anything below can open, so neither the launcher nor the rewind starts on top of
  // another overlay.
  const bool overlay_open = o->rewind_is_open() || o->menu_is_open();
  if (g_game && g_game->ingame_launcher) {
    bool fire = PadGesturePressed(&g_launcher_gesture) || g_input_commands.open_launcher_hotkey;
    // Cleared even when the launcher cannot open now, so a press made under an overlay is dropped
    // and does not act later.
    g_input_commands.open_launcher_hotkey = false;
    if (fire && !overlay_open) {
      if (!o->run_launcher()) {
        g_loop.exit_reason = "in-game launcher";
        return kHostFrameEnd;
      }
      return kHostFrameNext;
    }
  }
  bool rewind = PadGesturePressed(&g_rewind_gesture) || g_input_commands.rewind_hotkey;
  g_input_commands.rewind_hotkey = false;
  // rewind_open may refuse; the frame then carries on as usual.
  if (rewind && !overlay_open && o->rewind_open()) {
    o->run_rewind_loop();
    return kHostFrameNext;
  }
  // In a netplay match the menu is the synced one: the netplay frame path
  // polls its gesture and drives it while the session keeps running.
  if (!snes_netplay_active()) {
    // Gets the masked input, so buttons still held from closing an overlay do not count towards
    // opening the menu.
    o->menu_poll_open(input);
    if (g_input_commands.savestate_menu_hotkey) {
      g_input_commands.savestate_menu_hotkey = false;
      if (!o->menu_is_open()) o->menu_open(kMenuGesture);
    }
    if (o->menu_is_open()) {
      o->run_menu_loop();
      GameReset();
      return kHostFrameNext;
    }
  }
  // Stands before the script tick, so a script does not advance while the game is paused.
  if (g_paused) return kHostFrameNext;

  uint32_t script = TickScript();
  if (g_script_quit) {
    g_loop.exit_reason = g_script_failed ? "script until timed out" : "script quit";
    g_loop.script_failed = g_script_failed;
    return kHostFrameEnd;
  }
  // The 32-bit word has no room for seats 3 and up. Player 2's stick is not part of HostGuestInput
  // either and joins below, shifted by 12: Right, 0x80, becomes 0x80000.
  PushExtraSeats();
  *pad_word = uint32_t(g_gamepad[1].stick_dir) << 12 | script | GetActiveControllers() | input;
  return kHostFrameRun;
}

void FrameDone() { ApplyScriptForcePokes(); }

void Stop() {
  CloseAllGamepads();
  OverlaySelftestPadDetach();
}

// Filled by position, so the order must follow the members of HostDeviceHooks.
const HostDeviceHooks kInputHooks = {Start, HostInputHandleEvent, AfterEvents, PrepareFrame, FrameDone, Stop};

}  // namespace

extern "C" {

void quillon_desktop_use_input(void) {
  quillon_host_set_device_hooks(&kInputHooks);
  // Works on a copy of the installed tool hooks, so that all but load_script stay as they were.
  HostToolHooks tools = *quillon_host_tool_hooks();
  tools.load_script = LoadScript;  // start-up loads --script after the gamepads
  quillon_host_set_tool_hooks(&tools);
}

uint32_t GetActiveControllers(void) {
  uint32_t flags = 0;
  // Source 1 is the keyboard, as in PollKeyboardControls. A keyboard, a script or a seated device
  // is each enough to count as a controller.
  if (g_config.source_p[0] == 1 || (g_script_controllers & 1) || g_gamepad[0].instance >= 0) flags |= 1u << 30;
  if (g_config.source_p[1] == 1 || (g_script_controllers & 2) || g_gamepad[1].instance >= 0) flags |= 1u << 31;
  return flags;
}

void PushExtraSeats(void) {
  if (g_netplay_session) return;
  const HostInputRuntime *rt = quillon_host_input_runtime();
  // The lower bound of 2 leaves the loop empty for one or two players. With 5 seats and a player
  // count of 3, only seat 2, player 3, is pushed.
  int seats = std::max(2, std::min(GamepadSeatCount(), rt->player_count()));
  const InputCommandsState &keys = g_input_commands;
  for (int seat = 2; seat < seats; seat++)
    rt->set_pad_state(
        seat, uint16_t(keys.seat_keys[seat] | keys.seat_keymap[seat] | g_seat_pad[seat] | g_gamepad[seat].stick_dir));
}

uint32_t HostGuestInput(void) {
  // The mask keeps the 24 pad bits and leaves the high byte free for the controller-present flags.
  return (g_input_commands.input_state | g_pad_buttons | g_gamepad[0].stick_dir | touch_pad_buttons()) & 0xffffffu;
}

}  // extern "C"
