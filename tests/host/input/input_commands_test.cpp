// Keyboard commands through pushed SDL key events: the dispatcher's actions,
// the netplay restrictions, the fullscreen toggle and its rewrite flag, the
// volume steps, the pad commands of players 1 to 8, the overlay pump and the
// picture a slot key keeps for the save-state browser.
#include <cstdio>
#include <vector>

#include "host/audio_output.h"
#include "host/config/host_commands.h"
#include "host/config/keybinds.h"
#include "host/host_api.h"
#include "host/loop/game_runtime.h"
#include "host/loop/present.h"
#include "overlays/osd.h"
#include "overlays/overlay_state.h"
#include "overlays/savestate_menu.h"
#include "tests/host/input/input_fixture.h"

namespace {

struct SlotCalls {
  static inline int op = -1, slot = -1, calls = 0;
  static inline bool ok = true;
  static bool SaveLoad(int operation, int s) {
    op = operation, slot = s, calls++;
    return ok;
  }
};

class InputCommands : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    SlotCalls::op = SlotCalls::slot = -1;
    SlotCalls::calls = 0;
    SlotCalls::ok = true;
    HostGameRuntime rt{};
    rt.save_load = &SlotCalls::SaveLoad;
    quillon_host_set_runtime(&rt);
    g_reset_clock = 0;
  }
  void TearDown() override {
    quillon_host_set_runtime(nullptr);
    InputTest::TearDown();
  }
};

TEST_F(InputCommands, ShortcutKeysActOnPress) {
  Key(SDLK_P, SDL_KMOD_LSHIFT);  // Pause
  EXPECT_TRUE(g_paused);
  Key(SDLK_P, SDL_KMOD_LSHIFT);
  EXPECT_FALSE(g_paused);

  Key(SDLK_F3, SDL_KMOD_RSHIFT);  // Save 3
  EXPECT_EQ(SlotCalls::op, 1);
  EXPECT_EQ(SlotCalls::slot, 2);
  EXPECT_EQ(g_reset_clock, 0);
  Key(SDLK_F3);  // Load 3, then the game's history is new
  EXPECT_EQ(SlotCalls::op, 0);
  EXPECT_EQ(SlotCalls::slot, 2);
  EXPECT_EQ(g_reset_clock, 1);

  EXPECT_STREQ(snes_osd_toast_text(), "Slot 3 loaded");
  // A slot key that cannot load tells the player, and the game goes on untouched.
  SlotCalls::ok = false;
  Key(SDLK_F2);
  EXPECT_EQ(SlotCalls::slot, 1);
  EXPECT_EQ(g_reset_clock, 1);
  EXPECT_STREQ(snes_osd_toast_text(), "LOAD FAILED: SLOT 02");
  Key(SDLK_F2, SDL_KMOD_LSHIFT);
  EXPECT_STREQ(snes_osd_toast_text(), "SAVE FAILED: SLOT 02");
  SlotCalls::ok = true;

  Key(SDLK_F11);
  EXPECT_TRUE(g_input_commands.savestate_menu_hotkey);
  Key(SDLK_F12);
  EXPECT_TRUE(g_input_commands.rewind_hotkey);

  uint32_t flags = g_ppu_render_flags;
  Key(SDLK_R);  // ToggleRenderer
  EXPECT_EQ(g_ppu_render_flags, flags ^ 1);

  PushKey(SDLK_TAB, true);  // Turbo lasts while held
  Pump();
  EXPECT_TRUE(g_turbo);
  PushKey(SDLK_TAB, false);
  Pump();
  EXPECT_FALSE(g_turbo);
}

// A slot saved with its key keeps the picture shown beside it, and the
// save-state browser shows that picture on the slot's card instead of the
// word "SAVED".
TEST_F(InputCommands, SaveKeyKeepsTheShownPictureForTheBrowser) {
  SnesOverlayStateOps ops{};  // the runtime's, but for slot files in the test's folder
  ops.slot_path = [](int slot, char *out, size_t size) { return std::snprintf(out, size, "slot%02d.sav", slot + 1); };
  snes_overlay_set_state_ops(&ops);
  snes_savestate_menu_reset();
  // A 256 by 224 picture whose every pixel names its column and row.
  std::vector<uint32_t> picture(256 * 224);
  for (uint32_t y = 0; y < 224; ++y)
    for (uint32_t x = 0; x < 256; ++x) picture[y * 256 + x] = x << 8 | y;
  snes_savestate_menu_note_frame(picture.data(), 256, 224);

  Key(SDLK_F1, SDL_KMOD_LSHIFT);  // Save 1
  ASSERT_EQ(SlotCalls::slot, 0);
  uint32_t thumb[128 * 112];
  char reason[96] = "";
  ASSERT_TRUE(snes_thumb_read("slot01.sav.thumb", thumb, reason, sizeof reason)) << reason;
  // 256 by 224 halves to 128 by 112: thumbnail (x, y) is the picture's (2x, 2y), opaque.
  EXPECT_EQ(thumb[0], 0xFF000000u);
  EXPECT_EQ(thumb[56 * 128 + 64], 0xFF000000u | 128u << 8 | 112u);
  EXPECT_EQ(thumb[111 * 128 + 127], 0xFF000000u | 254u << 8 | 222u);

  // The browser: slot 01's card is the first, its 116 by 100 box at (108, 55);
  // box (58, 50) takes thumbnail (58 * 128 / 116, 50 * 112 / 100) = (64, 56).
  snes_savestate_menu_poll_open(0);
  ASSERT_EQ(snes_savestate_menu_poll_open(1u << 2 | 1u << 11), 1);  // Select+R
  const uint32_t *panel = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(snes_savestate_menu_overlay_image(&panel, &w, &h));
  ASSERT_EQ(w, 512);
  EXPECT_EQ(panel[(55 + 50) * 512 + 108 + 58], 0xFF000000u | 128u << 8 | 112u);
  EXPECT_EQ(panel[(55 + 1) * 512 + 108 + 1], 0xFF000000u | 2u << 8 | 2u);

  snes_savestate_menu_reset();
  snes_overlay_set_state_ops(nullptr);
}

TEST_F(InputCommands, NetplayLetsOnlyTheHarmlessCommandsAct) {
  g_netplay_session = true;
  Key(SDLK_P, SDL_KMOD_LSHIFT);  // Pause
  Key(SDLK_F1);                  // Load 1
  Key(SDLK_F1, SDL_KMOD_LSHIFT); // Save 1
  PushKey(SDLK_TAB, true);       // Turbo
  Pump();
  EXPECT_FALSE(g_paused);
  EXPECT_FALSE(g_turbo);
  EXPECT_EQ(SlotCalls::calls, 0);

  Key(SDLK_F11);  // the save-state menu: only on the host peer
  EXPECT_FALSE(g_input_commands.savestate_menu_hotkey);
  g_netplay_host_owns_sram = true;
  Key(SDLK_F11);
  EXPECT_TRUE(g_input_commands.savestate_menu_hotkey);

  Key(SDLK_KP_MINUS);  // volume still works
  EXPECT_EQ(g_config.volume, 95);
  // Pad buttons still reach the game (the default keys: x is A).
  PushKey(SDLK_X, true);
  Pump();
  EXPECT_EQ(g_input_commands.input_state & 0x100u, 0x100u);  // A
}

TEST_F(InputCommands, FullscreenTwiceReturnsWindowedAndAsksForTheRewrite) {
  g_win_flags = SDL_WINDOW_RESIZABLE;
  Key(SDLK_RETURN, SDL_KMOD_LALT);
  EXPECT_TRUE(g_win_flags & SDL_WINDOW_FULLSCREEN);
  EXPECT_EQ(g_config.fullscreen, 1);
  EXPECT_FALSE(g_input_commands.cursor);
  EXPECT_TRUE(g_input_commands.fullscreen_changed);
  EXPECT_TRUE(g_config_changed_in_play);
  Key(SDLK_RETURN, SDL_KMOD_LALT);
  EXPECT_FALSE(g_win_flags & SDL_WINDOW_FULLSCREEN);
  EXPECT_EQ(g_config.fullscreen, 0);
  EXPECT_TRUE(g_input_commands.cursor);
  EXPECT_TRUE(g_config_changed_in_play);
}

// An overlay's pump keeps a key tapped between two pumps (down and up already
// handled) as a press of its pad button, once.
TEST_F(InputCommands, ATapWithinOnePumpReachesTheOverlays) {
  bool running = true;
  PushKey(SDLK_X, true);  // keybinds.ini's default A of player 1
  PushKey(SDLK_X, false);
  PumpOverlayEvents(&running, nullptr);
  PollKeyboardControls(SDL_GetKeyboardState(nullptr));
  EXPECT_EQ(g_input_commands.input_state & 0xfffu, 0u) << "nothing is held any more";
  EXPECT_EQ(OverlayTakeTappedButtons(), 1u << 8);
  EXPECT_EQ(OverlayTakeTappedButtons(), 0u) << "taken once";
  PushKey(SDLK_X, true, SDL_KMOD_NONE, true);  // an auto-repeat is not a new press
  PumpOverlayEvents(&running, nullptr);
  EXPECT_EQ(OverlayTakeTappedButtons(), 0u);
  EXPECT_TRUE(running);
}

TEST_F(InputCommands, VolumeStepsOnEveryRepeatAndTheMixerFollows) {
  g_config.volume = 80;
  PushKey(SDLK_KP_PLUS, true);
  for (int i = 0; i < 6; i++) PushKey(SDLK_KP_PLUS, true, SDL_KMOD_NONE, true);
  Pump();
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 128);
  EXPECT_TRUE(g_input_commands.volume_changed);
  g_config.volume = 60;
  Key(SDLK_KP_MINUS);
  EXPECT_EQ(g_config.volume, 55);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 70);
  g_config.volume = 3;
  Key(SDLK_KP_MINUS);
  EXPECT_EQ(g_config.volume, 0);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 0);
}

TEST_F(InputCommands, PadCommandsOfEveryPlayerBuildTheirWords) {
  UseConfig("[KeyMap]\nControlsP2 = i, k, j, l, n, m, o, u, 9, 7, 8, 0\nControlsP3 = t, g, f, h, 1, 2, 3, 4, 5, 6, q, w\n");
  PushKey(SDLK_O, true);  // player 2's A
  PushKey(SDLK_T, true);  // player 3's Up
  Pump();
  EXPECT_EQ(g_input_commands.input_state, 0x100u << 12);
  EXPECT_EQ(g_input_commands.seat_keymap[2], 0x10);
  // The per-frame poll replaces the players 1 and 2 word but leaves player 3's.
  PollKeyboardControls(nullptr);
  EXPECT_EQ(g_input_commands.input_state, 0u);
  EXPECT_EQ(g_input_commands.seat_keymap[2], 0x10);
  PushKey(SDLK_T, false);
  Pump();
  EXPECT_EQ(g_input_commands.seat_keymap[2], 0);
}

TEST_F(InputCommands, PollReadsTheKeyboardPlayersFromKeybinds) {
  keybinds_init((folder_.path() + "/game").c_str());  // defaults written beside the "program"
  bool keys[SDL_SCANCODE_COUNT] = {};
  int a = keybinds_get_button(1, 0), up = keybinds_get_button(1, 8);
  keys[a] = keys[up] = true;
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_commands.input_state, 0x110u);  // A and Up of player 1
  g_config.source_p[0] = 2;           // player 1 plays on a gamepad
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_commands.input_state, 0u);
}

void NoteKey(SDL_Keycode key, bool) { g_input_commands.rewind_hotkey = key == SDLK_ESCAPE; }

TEST_F(InputCommands, OverlayPumpReleasesHeldKeysAndStopsOnQuit) {
  PushKey(SDLK_X, true);
  PushKey(SDLK_TAB, true);
  Pump();
  ASSERT_EQ(g_input_commands.input_state, 0x100u);
  ASSERT_TRUE(g_turbo);
  PushKey(SDLK_X, false);
  PushKey(SDLK_TAB, false);
  PushKey(SDLK_ESCAPE, true);
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&quit);
  bool running = true;
  PumpOverlayEvents(&running, NoteKey);
  EXPECT_EQ(g_input_commands.input_state, 0u);
  EXPECT_FALSE(g_turbo);
  EXPECT_TRUE(g_input_commands.rewind_hotkey);  // the handler saw Escape
  EXPECT_FALSE(running);

  // The save-state menu's handler also presses player 1's bound pad keys.
  g_input_commands.savestate_menu_key_handler = NoteKey;
  PushKey(SDLK_X, true);
  PumpOverlayEvents(&running, NoteKey);
  EXPECT_EQ(g_input_commands.input_state, 0x100u);
}

}  // namespace
