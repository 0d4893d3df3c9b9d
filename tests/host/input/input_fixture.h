// The input tests' world: SDL's events and joysticks on the dummy video
// driver, the settings read from a config.ini text in a fresh folder, and
// every input word, flag and device slot back to the start.
#pragma once
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "host/config/config.h"
#include "host/input/gamepads.h"
#include "host/input/input_commands.h"
#include "host/input/input_runtime.h"
#include "host/input/input_script.h"
#include "host/input/input_selftest.h"
#include "host/input/pad_gesture.h"
#include "host/input/touch_pad.h"
#include "host/loop/host_session.h"
#include "tests/host/config/temp_folder.h"

class InputTest : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMEPAD | SDL_INIT_JOYSTICK)) << SDL_GetError();
    UseConfig("");
  }
  void TearDown() override {
    CloseAllGamepads();
    OverlaySelftestResetForTests();
    InputCommandsResetForTests();
    ScriptResetForTests();
    touch_pad_reset_for_tests();
    quillon_host_set_input_runtime(nullptr);
    g_netplay_session = g_netplay_host_owns_sram = false;
    g_paused = g_turbo = false;
    g_config_changed_in_play = false;
    SDL_Quit();
  }
  // Reads config.ini made of `text` (defaults and default bindings for the rest).
  void UseConfig(const std::string &text) {
    ConfigResetForTests();
    WriteText(folder_.path() + "/config.ini", text);
    ParseConfigFile((folder_.path() + "/config.ini").c_str());
  }
  // Hands every pending event to the frame loop's input handler.
  static void Pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) HostInputHandleEvent(&e);
  }
  static void PushKey(SDL_Keycode key, bool down, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = key;
    e.key.mod = mod;
    e.key.down = down;
    e.key.repeat = repeat;
    ASSERT_TRUE(SDL_PushEvent(&e));
  }
  static void Key(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE) {
    PushKey(key, true, mod);
    PushKey(key, false, mod);
    Pump();
  }
  // A virtual gamepad of SDL's standard layout (15 buttons, 6 axes).
  static SDL_JoystickID AttachPad(const char *name = "test pad") {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    return SDL_AttachVirtualJoystick(&desc);
  }
  TempFolder folder_;
};
