// The touch pad's hit tests on a 1920 by 1080 output and a portrait one,
// finger events, hiding on other input, the test fingers and the drawing.
#include "runtime/base/env_switch.h"
#include "tests/host/input/input_fixture.h"

namespace {

class TouchPad : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    unsetenv("QUILLON_TOUCH_PAD_TEST");
    unsetenv("QUILLON_TOUCH_PAD_TEST_FROM");
    setenv("QUILLON_TOUCH_PAD", "1", 1);
    env_switch_reset();
    touch_pad_init();
    touch_pad_draw(nullptr, 1920, 1080);
  }
  void TearDown() override {
    unsetenv("QUILLON_TOUCH_PAD");
    unsetenv("QUILLON_TOUCH_PAD_TEST");
    env_switch_reset();
    InputTest::TearDown();
  }
  static void Finger(SDL_EventType type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerID = id;
    e.tfinger.x = x / 1920;
    e.tfinger.y = y / 1080;
    EXPECT_TRUE(HandleDeviceEvent(&e));
  }
};

// S = 1080: margin 48.6, d-pad radius 216 centred at (264.6, 815.4); face
// buttons of radius 81 spaced 140.4 around (1650, 810); shoulders 324 by
// 118.8 at the top corners; Select and Start 205.2 by 70.2 at y 972.
TEST_F(TouchPad, HitTests1920x1080) {
  const float cx = 264.6f, cy = 815.4f;
  struct {
    float x, y;
    uint16_t bits;
  } cases[] = {
      {cx, cy, 0},                           // the centre itself presses nothing
      {cx + 38.0f, cy, 0},                   // still inside 0.18 R = 38.88
      {cx + 100, cy, 0x80},                  // Right
      {cx + 100, cy - 100, 0x90},            // Up+Right
      {cx, cy - 100, 0x10},                  // Up
      {cx - 100, cy + 100, 0x60},            // Down+Left
      {cx + 291, cy, 0x80},                  // inside 1.35 R = 291.6
      {cx + 293, cy, 0},
      {1650.0f + 140.4f, 810.0f, 0x100},     // A
      {1650.0f, 810.0f + 140.4f, 0x1},       // B
      {1650.0f - 140.4f, 810.0f, 0x2},       // Y
      {1650.0f, 810.0f - 140.4f, 0x200},     // X
      {1650.0f + 140.4f + 117, 810.0f, 0x100},  // within 1.45 b = 117.45
      {1650.0f + 140.4f + 118, 810.0f, 0},
      {100, 80, 0x400},                      // L
      {1900, 80, 0x800},                     // R
      {27.0f + 324 + 29, 80, 0x400},         // the shoulder's grown edge (29.7)
      {27.0f + 324 + 31, 80, 0},
      {960 - 100, 1000, 0x4},                // Select
      {960 + 100, 1000, 0x8},                // Start
  };
  for (auto c : cases) EXPECT_EQ(touch_pad_hit(c.x, c.y, 1920, 1080), c.bits) << c.x << "," << c.y;
  EXPECT_EQ(touch_pad_hit(10, 10, 0, 1080), 0);
}

TEST_F(TouchPad, PortraitPutsTheShouldersAboveSelectAndStart) {
  // 1080 by 1920: S = 1080, the pills' top at 1920 - 48.6 - 432 - 54 - 70.2 = 1315.2.
  EXPECT_EQ(touch_pad_hit(540 - 43.2f - 100, 1350, 1080, 1920), 0x4);
  EXPECT_EQ(touch_pad_hit(540 + 43.2f + 100, 1350, 1080, 1920), 0x8);
  EXPECT_EQ(touch_pad_hit(48.6f + 100, 1315.2f - 64.8f - 60, 1080, 1920), 0x400);
  EXPECT_EQ(touch_pad_hit(1080 - 48.6f - 100, 1315.2f - 64.8f - 60, 1080, 1920), 0x800);
}

TEST_F(TouchPad, FingersPressUntilOtherInputHidesThePad) {
  Finger(SDL_EVENT_FINGER_DOWN, 1, 264.6f + 100, 815.4f);
  Finger(SDL_EVENT_FINGER_DOWN, 2, 1650.0f + 140.4f, 810.0f);
  EXPECT_EQ(touch_pad_buttons(), 0x180);
  Finger(SDL_EVENT_FINGER_MOTION, 1, 264.6f, 815.4f - 100);
  EXPECT_EQ(touch_pad_buttons(), 0x110);
  Finger(SDL_EVENT_FINGER_UP, 2, 0, 0);
  EXPECT_EQ(touch_pad_buttons(), 0x10);
  // A key press hides the pad and lifts every finger.
  SDL_Event key{};
  key.type = SDL_EVENT_KEY_DOWN;
  key.key.key = SDLK_Q;
  HostInputHandleEvent(&key);
  EXPECT_EQ(touch_pad_buttons(), 0);
  Finger(SDL_EVENT_FINGER_MOTION, 1, 264.6f, 815.4f - 100);  // a finger it no longer tracks
  EXPECT_EQ(touch_pad_buttons(), 0);
  Finger(SDL_EVENT_FINGER_DOWN, 3, 264.6f, 815.4f + 100);  // the next touch shows it again
  EXPECT_EQ(touch_pad_buttons(), 0x20);
  // Ten fingers at once; the eleventh is ignored.
  for (int i = 0; i < 9; i++) Finger(SDL_EVENT_FINGER_DOWN, 10 + i, 960, 540);
  Finger(SDL_EVENT_FINGER_DOWN, 99, 1650.0f, 810.0f + 140.4f);
  EXPECT_EQ(touch_pad_buttons(), 0x20);
  // Other events are not the pad's.
  SDL_Event other{};
  other.type = SDL_EVENT_MOUSE_MOTION;
  EXPECT_FALSE(touch_pad_handle_event(&other));
}

TEST_F(TouchPad, TestFingersHoldFromTheirDrawCount) {
  setenv("QUILLON_TOUCH_PAD_TEST", "0.9,0.9;0.1375,0.755", 1);
  setenv("QUILLON_TOUCH_PAD_TEST_FROM", "0x3", 1);
  env_switch_reset();
  touch_pad_reset_for_tests();
  touch_pad_init();
  touch_pad_draw(nullptr, 1920, 1080);  // draw 1
  EXPECT_EQ(touch_pad_buttons(), 0);
  touch_pad_draw(nullptr, 1920, 1080);
  touch_pad_draw(nullptr, 1920, 1080);  // draw 3
  // (1728, 972) lies within B's reach; (264, 815.4) is the d-pad's centre.
  EXPECT_EQ(touch_pad_buttons(), 0x1);
  touch_pad_note_other_input();  // test fingers keep the pad up
  EXPECT_EQ(touch_pad_buttons(), 0x1);
}

TEST_F(TouchPad, DrawsOneGeometryBatch) {
  SDL_Surface *target = SDL_CreateSurface(320, 240, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer *r = SDL_CreateSoftwareRenderer(target);
  ASSERT_NE(r, nullptr) << SDL_GetError();
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  touch_pad_draw(r, 320, 240);
  EXPECT_GT(touch_pad_vertex_count(), 1000);
  EXPECT_EQ(touch_pad_vertex_count() % 3, 0);
  SDL_RenderPresent(r);
  // The d-pad disc is lit translucently; a corner of the picture is not.
  const uint32_t *px = static_cast<const uint32_t *>(target->pixels);
  int pitch = target->pitch / 4;
  uint32_t disc = px[int(240 - 0.245f * 240 + 30) * pitch + int(0.245f * 240)];
  uint32_t corner = px[120 * pitch + 160];
  EXPECT_GT(disc & 0xff, 20u);
  EXPECT_LT(disc & 0xff, 200u);
  EXPECT_EQ(corner & 0xffffff, 0u);
  SDL_DestroyRenderer(r);
  SDL_DestroySurface(target);
}

}  // namespace
