// Synthetic SDL events through the capture routing, with the binding calls it
// makes recorded in place of the real binding store.
#include "launcher/launcher_imgui/launcher_capture_route.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_input.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"

namespace {

// Feeds hand-built SDL events to route_capture_event and checks which binding calls come out.
// Recorder supplies a table of ops whose setters turn their arguments into text such as
// "button(1,4,13)" in g_calls, while its two pad queries answer from g_mask and g_at_rest. A test
// arms a capture on the model, routes events in order, then compares g_calls and the capture flags
// with what it expects. The ops are lambdas without captures, so this shared state has to be
// global, and the fixture's SetUp must clear it before each scenario.
std::vector<std::string> g_calls;
uint32_t g_mask;
int g_at_rest = 1;

// Builds the text form of a call, so that a failed comparison prints readable calls: Join("slot",
// {1, 0, 0, 26}) gives "slot(1,0,0,26)". The comma goes before each argument but the first.
std::string Join(const char *name, std::initializer_list<int> args) {
  std::string s = name;
  s += "(";
  bool first = true;
  for (int a : args) {
    s += (first ? "" : ",") + std::to_string(a);
    first = false;
  }
  return s + ")";
}

// The setters drop the model pointer and change nothing in it, so a binding shows up in g_calls
// and not in the model's settings. The order of arguments in a recorded string is the order of the
// op's own parameters.
CaptureRouteOps Recorder() {
  CaptureRouteOps o{};
  o.set_button = [](LauncherModel *, int32_t p, int32_t r, int32_t c) { g_calls.push_back(Join("button", {p, r, c})); };
  o.set_button_slot = [](LauncherModel *, int32_t p, int32_t r, int32_t s, int32_t c) {
    g_calls.push_back(Join("slot", {p, r, s, c}));
  };
  o.set_field = [](LauncherModel *, int32_t p, int32_t i, int32_t s, int32_t k, int32_t v) {
    g_calls.push_back(Join("field", {p, i, s, k, v}));
  };
  o.set_pad_button = [](LauncherModel *, int32_t p, int32_t r, int32_t k, int32_t i, int32_t v) {
    g_calls.push_back(Join("pad", {p, r, k, i, v}));
  };
  o.set_hotkey = [](LauncherModel *, int32_t r, int32_t k, uint16_t mod) {
    g_calls.push_back(Join("hotkey", {r, k, mod}));
  };
  o.set_camera = [](LauncherModel *, int32_t k, int32_t c) { g_calls.push_back(Join("camera", {k, c})); };
  // Both queries ignore the pad they are asked about, so one value stands for all pads; a test
  // changes the global between two events to change what the pad appears to be doing.
  o.pad_at_rest = [](uint32_t) { return g_at_rest; };
  o.pad_button_mask = [](uint32_t) { return g_mask; };
  return o;
}

// With key left at 0 the keycode is looked up from the scancode without modifiers. A test that
// checks the keycode itself, as the hotkey case does, passes it explicitly together with the
// modifier mask.
SDL_Event Key(SDL_Scancode sc, bool repeat = false, SDL_Keycode key = 0, SDL_Keymod mod = 0) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.scancode = sc;
  e.key.key = key ? key : SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
  e.key.mod = mod;
  e.key.repeat = repeat;
  e.key.down = true;
  return e;
}
// The value is narrowed to 16 bits as SDL stores it, so it must stay within -32768 to 32767.
SDL_Event Axis(uint32_t pad, int axis, int value) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = pad;
  e.gaxis.axis = uint8_t(axis);
  e.gaxis.value = int16_t(value);
  return e;
}
// The event type and the down flag are set together, because code under test may read either one
// to tell a press from a release.
SDL_Event Button(uint32_t pad, int button, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.which = pad;
  e.gbutton.button = uint8_t(button);
  e.gbutton.down = down;
  return e;
}
SDL_Event Mouse(int button) {
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.button = uint8_t(button);
  return e;
}

class CaptureRoute : public ::testing::Test {
 protected:
  // Also called by hand inside tests to start a fresh scenario. It replaces the model, so the
  // profile, sources and pad ids set before the call are gone, and a reference taken from M()
  // earlier would dangle; M() has to be called again afterwards.
  void SetUp() override {
    const CaptureRouteOps ops = Recorder();
    capture_route_set_ops(&ops);
    g_calls.clear();
    g_mask = 0;
    g_at_rest = 1;
    g_pad_count = 0;
    m_.reset(new LauncherModel{});
    m_->profile = &kSystemProfileSnes;
    // Index 0 is the player that appears as 1 in the recorded calls.
    m_->config_player = 0;
  }
  void TearDown() override {
    capture_route_set_ops(nullptr);
    // g_pads is global and outlives the fixture, so the count is put back to zero to keep pads
    // listed by one test from reaching the next.
    g_pad_count = 0;
  }
  LauncherModel &M() { return *m_; }
  std::unique_ptr<LauncherModel> m_;
};

// One row of the table test. The arm step puts a new model into a capture, the events are then
// routed in order, and the calls must match in number and order; an empty list means that nothing
// may be bound.
struct Case {
  const char *what;
  std::function<void(LauncherModel &)> arm;
  std::vector<SDL_Event> events;
  std::vector<std::string> calls;
  bool still_armed;  // any capture flag left set afterwards
};

bool Armed(const LauncherModel &m) { return m.capture_active || m.hotkey_capture || m.camera_capture; }

TEST_F(CaptureRoute, SyntheticEventsMakeTheExpectedBindingCalls) {
  // The rows 4 and 8 are arbitrary but distinct, and come back as the second argument of the
  // expected calls: "button(1,4,...)" for a key, "pad(1,8,...)" for a pad.
  const auto key_capture = [](LauncherModel &m) { launcher_model_begin_capture(&m, 4); };
  const auto pad_capture = [](LauncherModel &m) { launcher_model_begin_pad_capture(&m, 8); };
  // In a pad call the last three numbers are kind, index and sign: kind 1 is a button with sign 0,
  // kind 2 an axis with sign 1 or -1, and 0,0,0 clears. The axis limit is inclusive: 19999 and
  // -19999 leave the capture armed, then 20000 on axis 4 gives "pad(1,8,2,4,1)". Backspace clears
  // on a first press, but its repeat event is bound like any other key, hence scancode 42 in that
  // row.
  const std::vector<Case> cases = {
      {"Escape cancels a key capture and binds nothing", key_capture, {Key(SDL_SCANCODE_ESCAPE)}, {}, false},
      {"Escape cancels every capture at once",
       [](LauncherModel &m) {
         // This call arms one capture; the other two flags are set directly, so that all three are
         // on when Escape arrives.
         launcher_model_begin_capture(&m, 1);
         m.hotkey_capture = 1;
         m.camera_capture = 1;
       },
       {Key(SDL_SCANCODE_ESCAPE)}, {}, false},
      {"a key binds its scancode to the row of player 1", key_capture, {Key(SDL_SCANCODE_J)}, {"button(1,4,13)"}, false},
      {"Backspace clears a key binding", key_capture, {Key(SDL_SCANCODE_BACKSPACE)}, {"button(1,4,0)"}, false},
      {"Backspace clears a pad binding", pad_capture, {Key(SDL_SCANCODE_BACKSPACE)}, {"pad(1,8,0,0,0)"}, false},
      {"a held Backspace does not clear", key_capture, {Key(SDL_SCANCODE_BACKSPACE, true)}, {"button(1,4,42)"}, false},
      {"a hotkey capture ignores modifiers alone and takes the key with them",
       [](LauncherModel &m) { launcher_model_begin_hk_capture(&m, 1); },
       {Key(SDL_SCANCODE_LCTRL), Key(SDL_SCANCODE_RSHIFT), Key(SDL_SCANCODE_LGUI),
        Key(SDL_SCANCODE_R, true, SDLK_R, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT)},
       {"hotkey(1," + std::to_string(SDLK_R) + "," + std::to_string(SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT) + ")"}, false},
      {"Backspace clears a hotkey", [](LauncherModel &m) { launcher_model_begin_hk_capture(&m, 17); },
       {Key(SDL_SCANCODE_BACKSPACE)}, {"hotkey(17,0,0)"}, false},
      {"a camera capture binds the next key", [](LauncherModel &m) { launcher_model_begin_camera_capture(&m, 3); },
       {Button(7, 0), Key(SDL_SCANCODE_K)}, {"camera(3,14)"}, false},
      {"axis 19,999 is ignored, 20,000 binds positive", pad_capture,
       {Axis(7, 4, 19999), Axis(7, 4, -19999), Axis(7, 4, 20000)}, {"pad(1,8,2,4,1)"}, false},
      {"axis -20,000 binds negative", pad_capture, {Axis(7, 1, -20000)}, {"pad(1,8,2,1,-1)"}, false},
      {"a pad button binds kind 1", pad_capture, {Button(7, 9, false), Button(7, 9)}, {"pad(1,8,1,9,0)"}, false},
      {"a key capture ignores pad input", key_capture, {Button(7, 0), Axis(7, 0, 30000)}, {}, true},
      {"a pad capture ignores keys", pad_capture, {Key(SDL_SCANCODE_J)}, {}, true},
      {"a mouse button does not bind on a one-column profile", key_capture, {Mouse(1)}, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // GoogleTest ran SetUp once for the whole test; running it again per row keeps calls and armed
    // flags of one row out of the next.
    SetUp();
    c.arm(M());
    for (const SDL_Event &e : c.events) route_capture_event(&M(), &e);
    EXPECT_EQ(g_calls, c.calls);
    // Checked apart from the calls, since an ignored event and a cancel both record nothing: the
    // first leaves the capture armed, the second does not.
    EXPECT_EQ(Armed(M()), c.still_armed);
  }
}

TEST_F(CaptureRoute, MapAllIgnoresRepeatsAndWaitsForThePadsRelease) {
  // Keyboard player: the sequence binds the next key, a held key's repeats do nothing.
  m_->profile = &kSystemProfilePsx;
  launcher_model_begin_map_all(&M());
  ASSERT_TRUE(M().capture_active && M().map_all);
  const SDL_Event first = Key(SDL_SCANCODE_W), held = Key(SDL_SCANCODE_W, true), next = Key(SDL_SCANCODE_S);
  route_capture_event(&M(), &first);
  route_capture_event(&M(), &held);
  route_capture_event(&M(), &next);
  // This profile binds through set_button_slot, with a slot number as the third argument. W (26)
  // goes to row 0 and S (22) to row 1; had the repeat counted, row 1 would hold 26.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"slot(1,0,0,26)", "slot(1,1,0,22)"}));
  EXPECT_EQ(M().map_all_step, 2);

  // Gamepad player: after a bound step the next press must follow a release.
  SetUp();
  m_->profile = &kSystemProfilePsx;
  M().settings.SourceP1 = 2;
  strcpy(M().settings.GuidP1, "03000000de2800000112000001000000");
  // Matches the pad id 7 carried by the events below, which makes them this player's input.
  M().player_pad_id[0] = 7;
  launcher_model_begin_map_all(&M());
  ASSERT_TRUE(M().capture_pad);
  const SDL_Event up = Button(7, SDL_GAMEPAD_BUTTON_DPAD_UP), up_release = Button(7, SDL_GAMEPAD_BUTTON_DPAD_UP, false);
  const SDL_Event down = Button(7, SDL_GAMEPAD_BUTTON_DPAD_DOWN);
  route_capture_event(&M(), &up_release);  // the pad is at rest: the wait ends
  route_capture_event(&M(), &up);
  // A press that arrives while the pad is not at rest must leave the sequence where it is.
  g_at_rest = 0;
  route_capture_event(&M(), &down);  // still held from the first step: only the wait is tested
  g_at_rest = 1;
  route_capture_event(&M(), &up_release);
  route_capture_event(&M(), &down);
  // Rows 0 and 1 receive SDL buttons 11 (d-pad up) and 12 (d-pad down), both of kind 1.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pad(1,0,1,11,0)", "pad(1,1,1,12,0)"}));
}

TEST_F(CaptureRoute, StrictProfilesFilterPadsAndTheDpadTargets) {
  const char *guid = "03000000de2800000112000001000000";
  // A player known only by GUID takes only that pad's presses.
  m_->profile = &kSystemProfileSnes;
  // The entries are cleared first because SetUp resets just the count, not the array.
  g_pads[0] = LauncherPadInfo{};
  g_pads[0].id = 5;
  strcpy(g_pads[0].guid, "0300000011110000");
  g_pads[1] = LauncherPadInfo{};
  g_pads[1].id = 9;
  strcpy(g_pads[1].guid, guid);
  g_pad_count = 2;
  M().settings.SourceP1 = 2;
  strcpy(M().settings.GuidP1, guid);
  launcher_model_begin_pad_capture(&M(), 5);
  // The GUID belongs to the pad with id 9, so button 0 of pad 5 is passed over and the capture
  // stays armed for button 1 of pad 9.
  const SDL_Event other = Button(5, 0), mine = Button(9, 1);
  route_capture_event(&M(), &other);
  route_capture_event(&M(), &mine);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pad(1,5,1,1,0)"}));

  // Strict profile, player without any pad: no pad input at all. A loose profile takes any pad.
  for (const LauncherSystemProfile *p : {&kSystemProfilePsx, &kSystemProfileN64, &kSystemProfileSnes}) {
    // Drops the GUID and the listed pads of the part above, leaving the player with no pad for
    // each profile.
    SetUp();
    m_->profile = p;
    launcher_model_begin_pad_capture(&M(), 5);
    const SDL_Event b = Button(3, 0);
    route_capture_event(&M(), &b);
    EXPECT_EQ(g_calls.size(), p == &kSystemProfileSnes ? 1u : 0u) << p->key;
  }

  // PlayStation d-pad targets: target 0 (Up) takes only d-pad up; others refuse the d-pad;
  // the left stick counts only for the stick rows.
  SetUp();
  m_->profile = &kSystemProfilePsx;
  // A strict profile needs a pad assigned to the player before it accepts input; pad 4 is the one
  // the events name.
  M().player_pad_id[0] = 4;
  launcher_model_begin_pad_capture(&M(), 0);
  const SDL_Event left = Button(4, SDL_GAMEPAD_BUTTON_DPAD_LEFT), up = Button(4, SDL_GAMEPAD_BUTTON_DPAD_UP);
  route_capture_event(&M(), &left);
  route_capture_event(&M(), &up);
  // For row 6 both d-pad left and the left stick are refused without ending the capture, so that
  // button 0 is what binds.
  launcher_model_begin_pad_capture(&M(), 6);
  const SDL_Event stick = Axis(4, 0, 32000), cross = Button(4, 0);
  route_capture_event(&M(), &left);
  route_capture_event(&M(), &stick);
  route_capture_event(&M(), &cross);
  // Row 16 is a stick row: the same axis event that row 6 refused now binds as axis 0, positive.
  launcher_model_begin_pad_capture(&M(), 16);
  route_capture_event(&M(), &stick);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pad(1,0,1,11,0)", "pad(1,6,1,0,0)", "pad(1,16,2,0,1)"}));

  // The per-frame check sees a held d-pad up for target 0.
  g_calls.clear();
  launcher_model_begin_pad_capture(&M(), 0);
  // Each bit of the mask stands for the SDL button of that number. No event is routed here:
  // poll_capture has to find the held button from the mask alone.
  g_mask = 1u << SDL_GAMEPAD_BUTTON_DPAD_LEFT;
  poll_capture(&M());
  EXPECT_TRUE(M().capture_active);
  g_mask = 1u << SDL_GAMEPAD_BUTTON_DPAD_UP;
  poll_capture(&M());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pad(1,0,1,11,0)"}));
  EXPECT_FALSE(M().capture_active);
}

// Assist bindings are integers in the settings. An axis is 100 + 2 * axis, plus 1 for the positive
// direction, so axis 3 positive is 107; a chord is 1000 plus a mask of buttons.
TEST_F(CaptureRoute, AssistRowsStoreCodesInTheSettings) {
  M().assist_offered = 1;
  M().assist_count = 3;
  M().assist_capture_default = 2;
  // The last argument picks the device: 1 captures from a pad into assist_pad_binds, 0 from the
  // keyboard into assist_key_binds.
  launcher_model_begin_assist_capture(&M(), 0, 1);
  const SDL_Event axis = Axis(1, 3, 25000);
  route_capture_event(&M(), &axis);
  EXPECT_EQ(M().settings.assist_pad_binds[0], 100 + 2 * 3 + 1);
  launcher_model_begin_assist_capture(&M(), 1, 1);
  g_mask = 1u << 0;  // A already held: B makes a chord
  // Button 1 adds bit 1 to the held bit 0, which makes the mask 3 and the code 1003.
  const SDL_Event b = Button(1, 1);
  route_capture_event(&M(), &b);
  EXPECT_EQ(M().settings.assist_pad_binds[1], 1000 + 3);
  // Without this the held bit 0 would join button 2 in the next mask and give 1005 in place of
  // 1004.
  g_mask = 0;
  launcher_model_begin_assist_capture(&M(), 2, 1);  // the chord row stores a mask even for one button
  const SDL_Event x = Button(1, 2);
  route_capture_event(&M(), &x);
  EXPECT_EQ(M().settings.assist_pad_binds[2], 1000 + 4);
  launcher_model_begin_assist_capture(&M(), 1, 0);
  const SDL_Event k = Key(SDL_SCANCODE_Q);
  route_capture_event(&M(), &k);
  EXPECT_EQ(M().settings.assist_key_binds[1], int(SDL_SCANCODE_Q));
  // Assist rows are written straight to the settings, so none of the recorded ops may have run.
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
