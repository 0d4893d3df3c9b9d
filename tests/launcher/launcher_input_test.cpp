/*
 * Exercises the launcher's gamepad polling with SDL virtual joysticks in place of real hardware.
 * The fixture starts SDL, attaches pads and pumps SDL's state. A test first polls, which makes the
 * launcher list and hold the pads, and then asks by joystick id whether a pad is at rest and which
 * buttons it holds. A value set on a virtual pad shows up after update(), and an unplugged pad is
 * let go at the following poll.
 */
#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Virtual gamepads with SDL's standard layout (26 buttons, 6 axes).
class LauncherInput : public testing::Test {
 protected:
  void SetUp() override {
    // Set before SDL_Init, so that SDL can run on a machine without a display.
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD));
  }
  void TearDown() override {
    // The launcher gives up its pads before the joysticks under them are closed and detached.
    // SDL_Quit comes last because the calls before it still need SDL running.
    launcher_input_shutdown();
    for (auto &p : pads_) {
      SDL_CloseJoystick(p.second);
      SDL_DetachVirtualJoystick(p.first);
    }
    SDL_Quit();
  }
  SDL_JoystickID attach(const char *name) {
    SDL_VirtualJoystickDesc d;
    // Zeroes the description and stores its size as the version, which SDL checks when the
    // joystick is attached.
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    d.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
    EXPECT_NE(id, 0u) << SDL_GetError();
    // The virtual setters work on an open joystick, so the test keeps a handle of its own beside
    // whatever the launcher opens.
    SDL_Joystick *j = SDL_OpenJoystick(id);
    EXPECT_NE(j, nullptr);
    // Triggers rest at the bottom of the joystick axis.
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
    pads_.push_back({id, j});
    update();
    return id;
  }
  SDL_Joystick *joy(SDL_JoystickID id) {
    for (auto &p : pads_)
      if (p.first == id) return p.second;
    return nullptr;
  }
  void detach(SDL_JoystickID id) {
    for (size_t i = 0; i < pads_.size(); ++i)
      if (pads_[i].first == id) {
        SDL_CloseJoystick(pads_[i].second);
        SDL_DetachVirtualJoystick(id);
        // Dropped from the list so that TearDown does not close and detach the same joystick a
        // second time.
        pads_.erase(pads_.begin() + static_cast<long>(i));
        break;
      }
    update();
  }
  static void update() {
    SDL_UpdateJoysticks();
    SDL_UpdateGamepads();
  }
  std::vector<std::pair<SDL_JoystickID, SDL_Joystick *>> pads_;
};

TEST_F(LauncherInput, ListsPadsWithNameAndGuidAndHoldsThem) {
  LauncherPadInfo out[8];
  EXPECT_EQ(launcher_input_poll(out, 8, 0), 0);
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
  const SDL_JoystickID a = attach("Pad A");
  const SDL_JoystickID b = attach("Pad B");
  ASSERT_EQ(launcher_input_poll(out, 8, 0), 2);
  EXPECT_EQ(out[0].id, a);
  EXPECT_STREQ(out[0].name, "Pad A");
  // A GUID is 16 bytes, written as 32 hex digits.
  EXPECT_EQ(std::strlen(out[0].guid), 32u);
  EXPECT_EQ(out[1].id, b);
  EXPECT_EQ(out[0].gyro_valid, 0);
  // A capacity of one lists and holds only the first.
  EXPECT_EQ(launcher_input_poll(out, 1, 0), 1);
  EXPECT_EQ(launcher_input_poll(out, 0, 0), 0);
}

TEST_F(LauncherInput, AtRestThresholdAndButtonMask) {
  const SDL_JoystickID id = attach("Pad");
  LauncherPadInfo out[8];
  ASSERT_EQ(launcher_input_poll(out, 8, 0), 1);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);

  // The limit is 8000 in either direction: 7999 and -7999 still count as rest, 8000 and -8000 do
  // not.
  struct Case {
    int axis;
    int16_t value;
    int at_rest;
  } axes[] = {{SDL_GAMEPAD_AXIS_LEFTX, 8000, 0},  {SDL_GAMEPAD_AXIS_LEFTX, 7999, 1},
              {SDL_GAMEPAD_AXIS_RIGHTY, -8000, 0}, {SDL_GAMEPAD_AXIS_RIGHTY, -7999, 1}};
  for (const Case &c : axes) {
    SDL_SetJoystickVirtualAxis(joy(id), c.axis, c.value);
    update();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest) << "axis " << c.axis << " at " << c.value;
    // Centred again, so that the next case is judged on its own axis alone.
    SDL_SetJoystickVirtualAxis(joy(id), c.axis, 0);
    update();
  }

  // The left trigger held fully: no button bit, but not at rest.
  SDL_SetJoystickVirtualAxis(joy(id), SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
  update();
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  SDL_SetJoystickVirtualAxis(joy(id), SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);

  SDL_SetJoystickVirtualButton(joy(id), SDL_GAMEPAD_BUTTON_NORTH, true);
  SDL_SetJoystickVirtualButton(joy(id), SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true);
  SDL_SetJoystickVirtualButton(joy(id), 25, true);
  update();
  // A button's bit is its SDL number: north is 3, d-pad right is 14, and 25 is the last of the 26.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), (1u << 3) | (1u << 14) | (1u << 25));
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);

  // Pads not held here: at rest, no buttons.
  EXPECT_EQ(launcher_input_gamepad_at_rest(id + 1000), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
}

TEST_F(LauncherInput, UnpluggedPadIsLetGoAtTheNextPoll) {
  const SDL_JoystickID a = attach("A");
  const SDL_JoystickID b = attach("B");
  LauncherPadInfo out[8];
  ASSERT_EQ(launcher_input_poll(out, 8, 0), 2);
  SDL_SetJoystickVirtualButton(joy(a), SDL_GAMEPAD_BUTTON_SOUTH, true);
  update();
  EXPECT_EQ(launcher_input_gamepad_button_mask(a), 1u);
  detach(a);
  ASSERT_EQ(launcher_input_poll(out, 8, 0), 1);
  EXPECT_EQ(out[0].id, b);
  EXPECT_EQ(launcher_input_gamepad_at_rest(a), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(a), 0u);
  detach(b);
  EXPECT_EQ(launcher_input_poll(out, 8, 0), 0);
}

TEST_F(LauncherInput, NinePadsListAndHoldOnlyTheFirstEight) {
  std::vector<SDL_JoystickID> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(attach("Pad"));
  LauncherPadInfo out[9];
  // The buffer has room for nine, so the limit of eight is the launcher's own.
  ASSERT_EQ(launcher_input_poll(out, 9, 0), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i].id, ids[static_cast<size_t>(i)]);
  SDL_SetJoystickVirtualButton(joy(ids[8]), SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_SetJoystickVirtualButton(joy(ids[7]), SDL_GAMEPAD_BUTTON_SOUTH, true);
  update();
  EXPECT_EQ(launcher_input_gamepad_button_mask(ids[8]), 0u);  // never opened
  EXPECT_EQ(launcher_input_gamepad_button_mask(ids[7]), 1u);
}

}  // namespace
