// Gamepads through SDL's virtual joysticks: seating with the launcher's pins,
// buttons into the pad word, removal releasing held commands; the stick's
// sectors and dead zone, the trigger hysteresis, and the pad gestures.
#include <cmath>

#include "host/config/gamepad_map.h"
#include "host/config/host_commands.h"
#include "host/input/desktop_input.h"
#include "tests/host/input/input_fixture.h"

namespace {

using Gamepads = InputTest;

void Settle() {
  SDL_UpdateJoysticks();
  InputTest::Pump();
}

TEST(GamepadStick, SectorsAndDeadZone) {
  struct {
    int x, y;
    uint8_t dir;
  } cases[] = {
      {3000, 1000, 0},           // inside the 3,277 dead zone
      {10000, 10000, 0xA0},      // Down+Right (y points down)
      {0, -20000, 0x10},         // Up
      {0, 20000, 0x20},          // Down
      {20000, 0, 0x80},          // Right
      {-20000, 0, 0x40},         // Left
      {-10000, -10000, 0x50},    // Up+Left
      {10000, -10000, 0x90},     // Up+Right
      {-10000, 10000, 0x60},     // Down+Left
      {20000, -7000, 0x80},      // about 19 degrees above right: still Right
      {20000, -9000, 0x90},      // about 24 degrees: Up+Right
      {-32768, -32768, 0x50},
  };
  for (auto c : cases) EXPECT_EQ(GamepadStickDirection(c.x, c.y, 3277), c.dir) << c.x << "," << c.y;
  // Every direction around the circle falls into the sector within 22.5 degrees of it.
  const uint8_t kBySector[8] = {0x80, 0xA0, 0x20, 0x60, 0x40, 0x50, 0x10, 0x90};  // clockwise from right, y down
  for (int deg = 0; deg < 360; deg++) {
    if (deg % 45 == 22 || deg % 45 == 23) continue;  // borders
    double a = deg * M_PI / 180;
    int x = int(std::lround(20000 * std::cos(a))), y = int(std::lround(20000 * std::sin(a)));
    EXPECT_EQ(GamepadStickDirection(x, y, 3277), kBySector[((deg + 22) / 45) % 8]) << deg;
  }
}

TEST_F(Gamepads, TriggerHysteresis) {
  g_gamepad[0].instance = 99;  // a slot in use without a device
  struct {
    int value;
    bool held;
  } steps[] = {{0, false}, {14000, false}, {17000, true}, {13000, true}, {11000, false}, {15999, false}, {16000, true}};
  for (auto s : steps) {
    HandleGamepadAxisInput(0, 5, s.value);
    EXPECT_EQ((g_gamepad[0].held >> 16) & 1, s.held ? 1u : 0u) << s.value;
  }
}

TEST_F(Gamepads, AVirtualPadIsSeatedAndDrivesThePadWord) {
  SDL_JoystickID id = AttachPad();
  ASSERT_NE(id, 0u) << SDL_GetError();
  OpenAllGamepads();
  ASSERT_EQ(g_gamepad[0].instance, int32_t(id));
  EXPECT_EQ(GetActiveControllers() & (1u << 30), 1u << 30);
  SDL_Joystick *joy = SDL_OpenJoystick(id);
  SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_EAST, true);  // A in the default layout
  SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  Settle();
  EXPECT_EQ(g_pad_buttons, 0x110u);
  EXPECT_EQ(HostGuestInput() & 0xfff, 0x110u);
  SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_EAST, false);
  SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_LEFTX, -20000);
  Settle();
  EXPECT_EQ(g_pad_buttons, 0x10u);
  EXPECT_EQ(g_gamepad[0].stick_dir, 0x40);
  SDL_CloseJoystick(joy);
  SDL_DetachVirtualJoystick(id);
  Settle();
  EXPECT_EQ(g_gamepad[0].instance, -1);
  EXPECT_EQ(g_pad_buttons, 0u);  // the held Up was released with the device
}

TEST_F(Gamepads, ARawJoystickWithoutAMappingUsesItsButtonNumbers) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
  desc.naxes = 2;
  desc.nbuttons = 20;
  desc.name = "stick";
  SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_FALSE(SDL_IsGamepad(id));
  testing::internal::CaptureStdout();
  OpenAllGamepads();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Found unmapped raw joystick 'stick' assigning to player 1"),
            std::string::npos);
  ASSERT_EQ(g_gamepad[0].kind, 1);
  SDL_Joystick *joy = SDL_OpenJoystick(id);
  SDL_SetJoystickVirtualButton(joy, 1, true);   // button 1 is East: A
  SDL_SetJoystickVirtualButton(joy, 17, true);  // beyond the table: dropped
  SDL_SetJoystickVirtualAxis(joy, 1, 20000);    // stick down
  Settle();
  EXPECT_EQ(g_pad_buttons, 0x100u);
  EXPECT_EQ(g_gamepad[0].held, 1u << 1);
  EXPECT_EQ(g_gamepad[0].stick_dir, 0x20);
  SDL_CloseJoystick(joy);
  SDL_DetachVirtualJoystick(id);
  Settle();
  EXPECT_EQ(g_gamepad[0].instance, -1);
  EXPECT_EQ(g_pad_buttons, 0u);
}

TEST_F(Gamepads, RemovalReleasesAHeldTurboShoulder) {
  // R moves to the right trigger so that the right shoulder is Turbo alone.
  UseConfig("[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, R2\n"
            "Turbo = Rb\n");
  SDL_JoystickID id = AttachPad();
  OpenAllGamepads();
  SDL_Joystick *joy = SDL_OpenJoystick(id);
  SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
  Settle();
  EXPECT_TRUE(g_turbo);
  SDL_CloseJoystick(joy);
  SDL_DetachVirtualJoystick(id);
  Settle();
  EXPECT_FALSE(g_turbo);
}

TEST_F(Gamepads, SeatsFillInOrderAndAFullHouseLeavesAPadOut) {
  SDL_JoystickID a = AttachPad("a"), b = AttachPad("b"), c = AttachPad("c");
  testing::internal::CaptureStdout();
  OpenAllGamepads();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_gamepad[0].instance, int32_t(a));
  EXPECT_EQ(g_gamepad[1].instance, int32_t(b));
  EXPECT_NE(out.find("Found controller 'a' assigning to player 1"), std::string::npos) << out;
  EXPECT_EQ(out.find("'c'"), std::string::npos) << out;  // both enabled seats taken: nothing said
  for (auto &s : g_gamepad)
    if (s.instance == int32_t(c)) ADD_FAILURE() << "c was seated";
  // Hot-plug: a fourth pad waits too, and one leaving frees its seat for the next.
  SDL_DetachVirtualJoystick(a);
  Settle();
  EXPECT_EQ(g_gamepad[0].instance, -1);
  SDL_JoystickID d = AttachPad("d");
  Settle();
  EXPECT_EQ(g_gamepad[0].instance, int32_t(d));
}

TEST_F(Gamepads, ASeatPinnedToAConnectedPadWaitsForIt) {
  SDL_JoystickID a = AttachPad("a"), b = AttachPad("b");
  ASSERT_EQ(SDL_GetJoystickPlayerIndexForID(b), 1);  // b reports player 2's seat
  g_seat_instance[1] = a + 1;                         // the launcher put a in player 2's seat
  OpenOneGamepad(b);
  OpenOneGamepad(a);
  EXPECT_EQ(g_gamepad[0].instance, int32_t(b));
  EXPECT_EQ(g_gamepad[1].instance, int32_t(a));
  g_seat_instance[1] = 0;
}

TEST_F(Gamepads, GestureParseAndFallback) {
  uint16_t pad = 0, raw = 0;
  EXPECT_EQ(PadGestureParse("select+r3", &pad, &raw, "rewind", "RewindGesture"), 2);
  EXPECT_EQ(pad, 0x4);
  EXPECT_EQ(raw, 0x100);
  EXPECT_EQ(PadGestureParse("  back + l  +l3", &pad, &raw, "t", "K"), 3);
  EXPECT_EQ(pad, 0x404);
  EXPECT_EQ(raw, 0x80);
  EXPECT_EQ(PadGestureParse("start+up extra words+down", &pad, &raw, "t", "K"), 3);
  EXPECT_EQ(pad, 0x38);
  EXPECT_EQ(PadGestureParse("select+zz", &pad, &raw, "t", "K"), -1);

  PadGesture g{};
  testing::internal::CaptureStderr();
  PadGestureConfigure(&g, "Select", "Select+R3", "rewind", "RewindGesture");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[rewind] \"Select\" is not a usable gesture; using Select+R3"), std::string::npos) << err;
  EXPECT_TRUE(g.enabled);
  EXPECT_EQ(g.pad_mask, 0x4);
  EXPECT_EQ(g.raw_mask, 0x100);
  PadGestureConfigure(&g, "START+L", "Select+R3", "rewind", "RewindGesture");
  EXPECT_EQ(g.pad_mask, 0x408);
  testing::internal::CaptureStderr();
  PadGestureConfigure(&g, "None", "Select+R3", "rewind", "RewindGesture");
  err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(g.enabled);
  EXPECT_NE(err.find("[rewind] pad gesture disabled ([Controller] RewindGesture = none)"), std::string::npos);
  EXPECT_FALSE(PadGesturePressed(&g));
}

TEST_F(Gamepads, GestureFiresOncePerHold) {
  PadGesture g{};
  PadGestureConfigure(&g, "", "Select+R3", "rewind", "RewindGesture");
  g_pad_buttons = 0x4;
  EXPECT_FALSE(PadGesturePressed(&g));  // R3 not held yet
  g_gamepad[0].held = 1u << 8;
  EXPECT_TRUE(PadGesturePressed(&g));
  EXPECT_FALSE(PadGesturePressed(&g));  // still held: no second opening
  EXPECT_FALSE(PadGesturePressed(&g));
  g_pad_buttons = 0;
  EXPECT_FALSE(PadGesturePressed(&g));
  g_input_commands.input_state = 0x4;  // Select on the keyboard counts as well
  EXPECT_TRUE(PadGesturePressed(&g));
  g_gamepad[0].held = 0;
}

}  // namespace
