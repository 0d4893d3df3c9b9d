#include "host/input/input_script_pad.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/host_api.h"

extern "C" {

void ScriptPadAttach(void) {
  const char *v = HostGetenv("SCRIPT_PAD_HOLD");
  if (!v || !*v) return;
  // The launcher script's pad: the same type, counts and name give the same GUID.
  SDL_VirtualJoystickDesc d;
  SDL_INIT_INTERFACE(&d);
  d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  d.naxes = SDL_GAMEPAD_AXIS_COUNT;
  d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  d.name = "Script Pad";
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
  SDL_Joystick *pad = id ? SDL_OpenJoystick(id) : nullptr;
  if (!pad) {
    std::fprintf(stderr, "[script_pad] virtual gamepad FAILED to attach: %s\n", SDL_GetError());
    return;
  }
  SDL_SetJoystickVirtualAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
  SDL_SetJoystickVirtualAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
  for (const char *p = v; *p;) {
    char *end = nullptr;
    const long b = std::strtol(p, &end, 10);
    if (end == p) break;
    if (b >= 0 && b < SDL_GAMEPAD_BUTTON_COUNT) {
      SDL_SetJoystickVirtualButton(pad, int(b), true);
      std::fprintf(stderr, "[script_pad] holding button %ld\n", b);
    }
    p = *end == ',' ? end + 1 : end;
  }
  char guid[33];
  SDL_GUIDToString(SDL_GetJoystickGUID(pad), guid, sizeof guid);
  std::fprintf(stderr, "[script_pad] virtual gamepad attached, guid %s\n", guid);
  // The joystick stays open for the life of the process, which keeps the pad plugged in.
}

}  // extern "C"
