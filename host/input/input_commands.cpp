/*
 * Carries out commands from keys and gamepads and keeps the keyboard's share of the pad state. Key
 * events are translated by the key map and sent to HandleCommand, which sets pad bits, acts at
 * once or raises a hotkey flag for the frame code to consume. The keys from keybinds are instead
 * polled once per frame into the same state. While an overlay runs its own loop, PumpOverlayEvents
 * takes the place of the normal event handler and lets far fewer commands through.
 */
#include "host/input/input_commands.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>

#include "host/audio_output.h"
#include "host/chat/chat_host.h"
#include "host/config/config.h"
#include "host/config/host_commands.h"
#include "host/config/key_map.h"
#include "host/config/keybinds.h"
#include "host/host_api.h"
#include "host/input/gamepads.h"
#include "host/input/input_runtime.h"
#include "host/input/touch_pad.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"
#include "host/loop/present.h"
#include "host/video/opengl_renderer.h"
#include "host/video/renderer.h"
#include "overlays/osd.h"
#include "overlays/savestate_menu.h"

InputCommandsState g_input_commands;

// From a pad command's offset within its player to its bit in the pad word, for keyboard and
// gamepads alike. Offset 0 is bit 4, the Up bit 0x10 that the stick uses as well.
const uint8_t kKbdRemap[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

namespace {

constexpr int kLastPadP2 = kCmdControlsP2 + kPadCommandsPerPlayer - 1;  // 24
constexpr int kLastPadP8 = kCmdCount - 1;                               // 152

// Two ranges, because the host commands are numbered between player 2's pad commands and player
// 3's.
bool IsPadCommand(int cmd) { return (cmd >= kCmdControls && cmd <= kLastPadP2) || (cmd >= kCmdControlsP3 && cmd <= kLastPadP8); }

void SetBit32(uint32_t *word, int bit, bool on) {
  if (on)
    *word |= 1u << bit;
  else
    *word &= ~(1u << bit);
}
void SetBit16(uint16_t *word, int bit, bool on) {
  if (on)
    *word = uint16_t(*word | 1u << bit);
  else
    *word = uint16_t(*word & ~(1u << bit));
}

// Pad commands on the keyboard's words.
void KeyboardPadCommand(int cmd, bool pressed) {
  // Relies on the caller having checked IsPadCommand, as the last branch takes whatever is left.
  // Offset 25 from kCmdControlsP3 is seat 4, since 25 / 12 = 2, and its second command, bit 5.
  if (cmd <= kCmdControlsP2 - 1)
    SetBit32(&g_input_commands.input_state, kKbdRemap[cmd - kCmdControls], pressed);
  else if (cmd <= kLastPadP2)
    SetBit32(&g_input_commands.input_state, 12 + kKbdRemap[cmd - kCmdControlsP2], pressed);
  else
    SetBit16(&g_input_commands.seat_keymap[2 + (cmd - kCmdControlsP3) / 12], kKbdRemap[(cmd - kCmdControlsP3) % 12],
             pressed);
}

// A list of what is allowed: window, display, volume and screenshot. A new command is therefore
// ignored during a session until it is added here.
bool AllowedInNetplay(int cmd) {
  switch (cmd) {
    case kCmdFullscreen:
    case kCmdWindowBigger:
    case kCmdWindowSmaller:
    case kCmdDisplayPerf:
    case kCmdVolumeUp:
    case kCmdVolumeDown:
    case kCmdScreenshot:
      return true;
    default:
      return false;
  }
}

void ToggleFullscreen() {
  // The flag word is the state that gets toggled; the window follows it if there is one, and the
  // configuration is brought into line below.
  g_win_flags ^= SDL_WINDOW_FULLSCREEN;
  bool on = (g_win_flags & SDL_WINDOW_FULLSCREEN) != 0;
  if (g_window) SDL_SetWindowFullscreen(g_window, on);
  g_input_commands.cursor = !g_input_commands.cursor;
  if (g_input_commands.cursor)
    SDL_ShowCursor();
  else
    SDL_HideCursor();
  g_config.fullscreen = on ? 1 : 0;
  g_input_commands.fullscreen_changed = true;
  g_config_changed_in_play = true;
}

void PauseDimmed() {
  g_paused = !g_paused;
  // Resuming needs no drawing, and with OpenGL output the picture does not go through the SDL
  // renderer used here.
  if (!g_paused || !g_renderer || g_config.output_method == kOutputOpenGl) return;
  SDL_SetRenderDrawBlendMode(g_renderer, SDL_BLENDMODE_BLEND);
  // Black at 0x9f of 0xff covers about 62 percent, so the paused picture remains visible
  // underneath.
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 0x9f);
  SDL_RenderFillRect(g_renderer, nullptr);
  SDL_RenderPresent(g_renderer);
}

}  // namespace

extern "C" {

void HandleCommand(int cmd, bool pressed) {
  if (cmd <= kCmdNone || cmd >= kCmdCount) return;
  // Comes before all the filters, because pad bits need their release as well as their press, in
  // netplay too.
  if (IsPadCommand(cmd)) {
    KeyboardPadCommand(cmd, pressed);
    return;
  }
  if (g_netplay_session) {
    if (!pressed) return;
    if (cmd == kCmdSaveStateMenu) {
      // Only the host drives the shared menu.
      if (g_netplay_host_owns_sram) g_input_commands.savestate_menu_hotkey = true;
      return;
    }
    if (IsStateSlotCommand(cmd)) {
      // Relies on the save commands being numbered after the load commands. kCmdSave + 3 asks the
      // session for a save to slot 3; without a request_slot hook the key does nothing.
      const bool save = cmd >= kCmdSave;
      const HostNetplayHooks *np = quillon_host_netplay_hooks();
      if (np && np->request_slot) np->request_slot(save ? 1 : 0, cmd - (save ? kCmdSave : kCmdLoad));
      return;
    }
    if (!AllowedInNetplay(cmd)) return;
  } else if (cmd == kCmdTurbo) {
    // Turbo lasts as long as the key is held, so it has to be handled before releases are dropped
    // below.
    g_turbo = pressed;
    return;
  }
  if (!pressed) return;

  // The slot keys say what happened, as the save-state menu does.
  if (cmd >= kCmdLoad && cmd < kCmdLoad + kStateSlots) {
    const int slot = cmd - kCmdLoad;
    // GameReset follows a successful load only; a failed one leaves the running game alone and
    // reports it.
    if (quillon_host_runtime()->save_load(0, slot)) {
      GameReset();
      snes_osd_push_slot_loaded(slot);
    } else {
      char text[64];
      // Slots count from 0 in the code and from 1 on screen, so slot 0 reads "SLOT 01".
      std::snprintf(text, sizeof text, "LOAD FAILED: SLOT %02d", slot + 1);
      snes_osd_push(text, 3000);
      std::fprintf(stderr, "[state] slot %d: nothing could be loaded (no save there, or it cannot be read)\n",
                   slot + 1);
    }
    return;
  }
  if (cmd >= kCmdSave && cmd < kCmdSave + kStateSlots) {
    const int slot = cmd - kCmdSave;
    if (quillon_host_runtime()->save_load(1, slot)) {
      snes_savestate_menu_note_slot_saved(slot);  // the picture shown, for the save-state browser
      snes_osd_push_slot_saved(slot);
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "SAVE FAILED: SLOT %02d", slot + 1);
      snes_osd_push(text, 3000);
    }
    return;
  }
  switch (cmd) {
    case kCmdFullscreen: ToggleFullscreen(); break;
    case kCmdReset: ConsoleReset(); break;
    case kCmdPause: g_paused = !g_paused; break;
    case kCmdPauseDimmed: PauseDimmed(); break;
    case kCmdWindowBigger: ChangeWindowScale(1); break;
    case kCmdWindowSmaller: ChangeWindowScale(-1); break;
    case kCmdDisplayPerf: snes_osd_toggle_fps(); break;
    case kCmdToggleRenderer: {
      g_ppu_render_flags ^= 1;
      unsigned bit = g_ppu_render_flags & 1;
      std::printf("New renderer = %x\n", bit);
      // Widescreen keeps new_renderer on even when the toggled bit has become 0.
      g_config.new_renderer = bit || g_config.widescreen;
      break;
    }
    case kCmdToggleWidescreen:
      std::printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
      break;
    case kCmdVolumeUp: HandleVolumeAdjustment(1); break;
    case kCmdVolumeDown: HandleVolumeAdjustment(-1); break;
    // The menu, the rewind and the launcher are not opened from here. The flag waits until the
    // frame code reaches a point where an overlay may start.
    case kCmdSaveStateMenu: g_input_commands.savestate_menu_hotkey = true; break;
    case kCmdRewind: g_input_commands.rewind_hotkey = true; break;
    case kCmdScreenshot: RequestScreenshot(); break;
    case kCmdOpenLauncher:
      if (g_game && g_game->ingame_launcher) g_input_commands.open_launcher_hotkey = true;
      break;
    default: break;
  }
}

void HandleInput(SDL_Keycode key, SDL_Keymod modifiers, bool pressed) {
  int cmd = FindCmdForSdlKey(key, modifiers);
  if (cmd) HandleCommand(cmd, pressed);
}

void PollKeyboardControls(const bool *key_states) {
  // Players are numbered from 1 in keybinds and from 0 in source_p. A player whose source is not
  // the keyboard reads as nothing held.
  uint32_t p1 = g_config.source_p[0] == 1 ? keybinds_read_player_runner(key_states, 1) : 0;
  uint32_t p2 = g_config.source_p[1] == 1 ? keybinds_read_player_runner(key_states, 2) : 0;
  g_input_commands.input_state = (p1 & 0xfff) | (p2 & 0xfff) << 12;
  // The polled keys of seats 3 and up have their own words, so this poll does not wipe the key
  // map's bits in seat_keymap; PushExtraSeats combines the two.
  for (int seat = 2; seat < 8; seat++)
    g_input_commands.seat_keys[seat] =
        g_config.source_p[seat] == 1 ? keybinds_read_player_runner(key_states, seat + 1) : 0;
}

void HandleVolumeAdjustment(int direction) {
  // Steps of 5 held within 0 to 100: from 98 a step up gives 100, from 3 a step down gives 0.
  g_config.volume = std::clamp(g_config.volume + 5 * direction, 0, 100);
  AudioSetMixerVolume(AudioMixerVolume(g_config.volume));
  g_input_commands.volume_changed = true;
  g_config_changed_in_play = true;
  snes_osd_note_volume(g_config.volume);
}

namespace {
// The pad buttons one key presses on its own: keybinds.ini's keys of
// players 1 and 2 and [KeyMap]'s pad commands of player 1.
uint32_t ButtonsOfKey(const SDL_KeyboardEvent &k) {
  // An event may come without a scancode; it is then derived from the key, since keybinds are read
  // by scancode.
  SDL_Scancode code = k.scancode != SDL_SCANCODE_UNKNOWN ? k.scancode : SDL_GetScancodeFromKey(k.key, nullptr);
  uint32_t bits = 0;
  if (code > SDL_SCANCODE_UNKNOWN && code < SDL_SCANCODE_COUNT) {
    // A keyboard on which just this key is down, so the normal reader can say what the key does
    // alone. The entry must be cleared again afterwards, because the table survives the call.
    static bool states[SDL_SCANCODE_COUNT];
    states[code] = true;
    if (g_config.source_p[0] == 1) bits |= keybinds_read_player_runner(states, 1) & 0xfffu;
    if (g_config.source_p[1] == 1) bits |= (keybinds_read_player_runner(states, 2) & 0xfffu) << 12;
    states[code] = false;
  }
  const int cmd = FindCmdForSdlKey(k.key, k.mod);
  if (cmd >= kCmdControls && cmd < kCmdControlsP2) bits |= 1u << kKbdRemap[cmd - kCmdControls];
  return bits;
}
}  // namespace

uint32_t OverlayTakeTappedButtons(void) {
  // Taking the taps also clears them, so each is delivered once. They catch a key pressed and
  // released within one pump, which polling the keyboard state would miss.
  const uint32_t bits = g_input_commands.tapped;
  g_input_commands.tapped = 0;
  return bits;
}

// Drains the whole queue, even after a quit event. Ordinary key presses go to the overlay's
// handler and not to the commands.
void PumpOverlayEvents(bool *running, OverlayKeyHandler handler) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (HandleDeviceEvent(&e)) continue;
    if (e.type == SDL_EVENT_KEY_UP) {
      int cmd = FindCmdForSdlKey(e.key.key, e.key.mod);
      // Releases still reach the pad words, so a key held when the overlay opened does not remain
      // pressed after it closes. Turbo is let go below for the same reason.
      if (IsPadCommand(cmd)) KeyboardPadCommand(cmd, false);
      if (cmd == kCmdTurbo && !g_netplay_session) g_turbo = false;
    } else if (e.type == SDL_EVENT_KEY_DOWN) {
      if (!e.key.repeat) g_input_commands.tapped |= ButtonsOfKey(e.key);
      // In the save-state menu alone, player 1's pad commands from the key map also set their pad
      // bits.
      if (handler && handler == g_input_commands.savestate_menu_key_handler) {
        int cmd = FindCmdForSdlKey(e.key.key, e.key.mod);
        if (cmd >= kCmdControls && cmd < kCmdControlsP2) HandleCommand(cmd, true);
      }
      if (handler) handler(e.key.key, e.key.repeat);
    } else if (e.type == SDL_EVENT_QUIT) {
      if (running) *running = false;
    }
  }
}

bool HostInputHandleEvent(const SDL_Event *e) {
  if (HandleDeviceEvent(e)) return true;
  // Escape while a shader preset is prepared keeps the plain picture.
  if (e->type == SDL_EVENT_KEY_DOWN && e->key.key == SDLK_ESCAPE && !e->key.repeat && OpenGLRenderer_PreparingPreset()) {
    OpenGLRenderer_LeavePresetOff();
    return true;
  }
  // The chat is asked before the commands, so a key it takes does not also trigger a hotkey.
  if (HostChatHandleEvent(e)) return true;
  if (e->type == SDL_EVENT_KEY_DOWN) {
    touch_pad_note_other_input();
    HandleInput(e->key.key, e->key.mod, true);
    return true;
  }
  if (e->type == SDL_EVENT_KEY_UP) {
    HandleInput(e->key.key, e->key.mod, false);
    return true;
  }
  return false;
}

void InputCommandsResetForTests(void) { g_input_commands = InputCommandsState{}; }

}  // extern "C"
