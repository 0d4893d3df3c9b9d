/*
 * Runs the save-state browser and the rewind filmstrip as modal loops that hold the guest still
 * and redraw its last picture with the overlay on top. Each loop pumps events, merges held and
 * tapped buttons, drives its overlay, presents and sleeps until the overlay closes or the program
 * quits. Between overlays, a hook after each guest frame feeds pictures to both and snapshots to
 * rewind, restarting the history when the state generation changes elsewhere.
 * quillon_host_use_overlay_loops ties all this into the input paths and the frame loop by wrapping
 * the device hooks already installed.
 */
#include "host/loop/overlay_loops.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/audio_output.h"
#include "host/base/breadcrumbs.h"
#include "host/config/config.h"
#include "host/desktop_game.h"
#include "host/host_api.h"
#include "host/input/desktop_input.h"
#include "host/input/input_commands.h"
#include "host/input/input_selftest.h"
#include "host/input/overlay_hooks.h"
#include "host/loop/host_session.h"
#include "host/loop/present.h"
#include "host/video/frame_blend.h"
#include "host/video/renderer.h"
#include "overlays/overlay_blit.h"
#include "overlays/rewind.h"
#include "overlays/savestate_menu.h"
#include "runtime/base/file_replace.h"
#include "runtime/frame/rtl_game.h"

extern "C" const HostDeviceHooks *quillon_host_device_hooks(void);

namespace {

constexpr uint32_t kB = 1u << 0, kLeft = 1u << 6, kRight = 1u << 7, kA = 1u << 8;
constexpr uint32_t kStepDelayMs = 350, kStepRepeatMs = 90;
uint64_t s_generation = 0;
bool s_generation_known = false;

// Held buttons of players 1 and 2 folded into one pad word (either player
// drives an overlay); the keyboard's pad keys are polled first.
uint32_t HeldButtons() {
  PollKeyboardControls(SDL_GetKeyboardState(nullptr));
  const uint32_t held = HostGuestInput();
  // Player 2's buttons lie 12 bits above player 1's, so its Left at bit 18 lands on bit 6. The
  // mask then drops the controller-present bits 30 and 31, which the shift moves to 18 and 19.
  return (held | held >> 12) & 0xfffu;
}

// Must be paired with LeaveModal on the way out, or the sound stays paused and input stays routed
// to the overlay.
void EnterModal(const char *breadcrumb) {
  host_report_breadcrumb("%s", breadcrumb);
  g_input_commands.overlay_modal = true;
  SetAudioPaused(true);
}

// The sound restarts from an empty block, buttons still held stay away from
// the guest, and the frame clock is re-based.
void LeaveModal() {
  g_input_commands.overlay_modal = false;
  ResetAudioTimeline();
  // A game that was already paused when the overlay opened stays silent.
  SetAudioPaused(g_paused);
  OverlayNoteClosed();
  g_reset_clock = 1;
}

void MenuKey(SDL_Keycode key, bool repeat) { snes_savestate_menu_handle_key(uint32_t(key), repeat ? 1 : 0); }

// Arrow presses noted by RewindKey during an event pump. RunRewindLoop merges them into the held
// word once and clears them, so a key pressed and released within one pump is not lost to the
// keyboard state.
uint32_t s_rewind_arrow_taps = 0;

void RewindKey(SDL_Keycode key, bool repeat) {
  // Key repeats are dropped because RewindScrubStep times the repeats of a held arrow itself.
  if (repeat) return;
  switch (RewindKeyDown(key)) {
    case kRewindKeyClose: snes_rewind_close(); break;
    case kRewindKeyCommit: snes_rewind_commit(); break;
    case kRewindKeyOlder: s_rewind_arrow_taps |= kLeft; break;
    case kRewindKeyNewer: s_rewind_arrow_taps |= kRight; break;
    default: break;
  }
}

// The arrow keys held now, as the pad's Left and Right bits.
uint32_t ArrowsHeld() {
  const bool *keys = SDL_GetKeyboardState(nullptr);
  return keys ? (keys[SDL_SCANCODE_LEFT] ? kLeft : 0u) | (keys[SDL_SCANCODE_RIGHT] ? kRight : 0u) : 0u;
}

// The held buttons with the taps of this pump, folded like HeldButtons.
uint32_t HeldOrTapped() {
  const uint32_t tapped = OverlayTakeTappedButtons();
  return HeldButtons() | ((tapped | tapped >> 12) & 0xfffu);
}

// Hook adapters for the input paths.
bool MenuPollOpen(uint32_t input) { return snes_savestate_menu_poll_open(input) != 0; }
bool MenuOpen(uint32_t gesture) {
  // An empty pad word goes in first, so the gesture follows a word with no buttons held. A menu
  // that was already open also counts as success.
  snes_savestate_menu_poll_open(0);
  return snes_savestate_menu_poll_open(gesture) != 0 || snes_savestate_menu_is_open();
}
bool MenuIsOpen() { return snes_savestate_menu_is_open() != 0; }
void MenuPad(uint32_t pad) { snes_savestate_menu_poll_nav(pad, SDL_GetTicks()); }
void MenuClose() { snes_savestate_menu_close(); }
// The overlay gets the frame loop's own running flag, so quitting while it is open ends the
// program's loop too.
void MenuLoop() { RunSavestateMenuLoop(&g_loop.running); }
bool RewindIsOpen() { return snes_rewind_is_open() != 0; }
bool RewindOpen() { return snes_rewind_open() != 0; }
void RewindLoop() { RunRewindLoop(&g_loop.running); }

// The input devices' frame-loop hooks, with the overlays' start and per-frame feed added.
HostDeviceHooks s_inner{};
void StartWithOverlays() {
  if (s_inner.start) s_inner.start();
  OverlaysConfigureRewind();
}
void FrameDoneWithOverlays() {
  if (s_inner.frame_done) s_inner.frame_done();
  OverlaysAfterFrame();
}

}  // namespace

extern "C" {

RewindKeyAction RewindKeyDown(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE: return kRewindKeyCommit;
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE: return kRewindKeyClose;
    case SDLK_LEFT: return kRewindKeyOlder;
    case SDLK_RIGHT: return kRewindKeyNewer;
    default: return kRewindKeyNone;
  }
}

// Left pressed at 1000 ms returns -1 and sets the next step to 1350; still held then, it returns
// -1 again and sets 1440. Pressing both arrows in one pump cancels to 0, and holding both never
// repeats. Call it once per pump, since it replaces the previous buttons.
int RewindScrubStep(RewindScrub *scrub, uint32_t held, uint32_t now_ms) {
  const uint32_t pressed = held & ~scrub->previous;
  scrub->previous = held;
  const uint32_t dir = held & (kLeft | kRight);
  if (pressed & (kLeft | kRight)) {
    scrub->next_step = now_ms + kStepDelayMs;
    return ((pressed & kRight) ? 1 : 0) - ((pressed & kLeft) ? 1 : 0);
  }
  // The signed difference survives the wrap of the millisecond counter: a press at 0xFFFFFFF0 sets
  // the next step to 0x14E, and the difference is still -350, so no step comes early.
  if ((dir == kLeft || dir == kRight) && int32_t(now_ms - scrub->next_step) >= 0) {
    // The next step counts from this pump rather than from the missed due time, so a slow pump is
    // not followed by a burst of steps.
    scrub->next_step = now_ms + kStepRepeatMs;
    return dir == kLeft ? -1 : +1;
  }
  return 0;
}

// OVERLAY_DUMP and REWIND_DUMP: the first picture of each kind of overlay,
// written whole as a PPM.
static void OverlayDump(const uint32_t *pixels, int pitch, int w, int h, bool browser, bool filmstrip) {
  static bool s_dumped[2];
  if (!browser && !filmstrip) return;
  const int kind = browser ? 0 : 1;
  const char *path = HostGetenv(browser ? "OVERLAY_DUMP" : "REWIND_DUMP");
  if (!path || s_dumped[kind]) return;
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ppm.reserve(ppm.size() + size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(pixels) + size_t(y) * size_t(pitch));
    for (int x = 0; x < w; ++x) {
      ppm.push_back(char(uint8_t(row[x] >> 16)));
      ppm.push_back(char(uint8_t(row[x] >> 8)));
      ppm.push_back(char(uint8_t(row[x])));
    }
  }
  // Marked before the write, so a path that cannot be written is tried once and not on every pump.
  s_dumped[kind] = true;
  if (!ReplaceFileContents(path, ppm.data(), ppm.size())) {
    host_report_breadcrumb("overlay dump: cannot write %s", path);
    return;
  }
  std::fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, w, h,
               browser ? "save-state browser" : "rewind filmstrip");
}

void PresentFrozenWithOverlay(void) {
  const uint32_t *frozen = quillon_frozen_frame();
  // Without a frozen copy the background is opaque black at the current game size, and the overlay
  // is still shown.
  const int fw = frozen ? g_frozen_w : g_snes_width, fh = frozen ? g_frozen_h : g_snes_height;
  if (fw <= 0 || fh <= 0 || !g_renderer_funcs.BeginDraw) return;
  // Twice the frame size, at least the menu panel's, so the panels' 8-pixel
  // text is drawn one to one and stays legible.
  const int w = std::max(2 * fw, kSnesMenuPanelWidth), h = std::max(2 * fh, kSnesMenuPanelHeight);
  uint32_t *pixels = nullptr;
  int pitch = 0;
  g_renderer_funcs.BeginDraw(w, h, &pixels, &pitch);
  if (!pixels) {
    // EndDraw is called even when no pixels came back, to close the BeginDraw above.
    g_renderer_funcs.EndDraw();
    return;
  }
  for (int y = 0; y < h; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(y) * size_t(pitch));
    // Nearest-row scaling; x is handled the same way below. With fh 224 and h 448, rows 446 and
    // 447 both read source row 223. As y stays below h, the result stays below fh.
    const uint32_t *src = frozen ? frozen + size_t(y * fh / h) * size_t(fw) : nullptr;
    for (int x = 0; x < w; ++x) row[x] = src ? src[x * fw / w] : 0xFF000000u;
  }
  const uint32_t *img;
  int iw, ih;
  const bool browser = snes_savestate_menu_overlay_image(&img, &iw, &ih) && img;
  OsdMessageBox beside_title{};
  if (browser) {
    const int px = (w - iw) / 2, py = (h - ih) / 2;
    snes_ovl_blit_panel_rect(pixels, pitch, w, h, img, iw, ih, px, py, iw, ih);
    snes_savestate_menu_message_box(&beside_title.x, &beside_title.y, &beside_title.w, &beside_title.h);
    // The box comes in panel coordinates; adding the panel's corner turns it into coordinates of
    // the whole picture, which ComposeOsd works in.
    beside_title.x += px;
    beside_title.y += py;
  }
  const bool filmstrip = !browser && snes_rewind_overlay_image(&img, &iw, &ih) && img;
  if (filmstrip) {
    // A strip wider than the picture shrinks in proportion, while a narrower one keeps its size.
    // At w 512, a 1024x100 strip becomes 512x50, with its lower edge on the picture's.
    const int sw = std::min(w, iw), sh = ih * sw / iw;
    snes_ovl_blit_panel_rect(pixels, pitch, w, h, img, iw, ih, (w - sw) / 2, h - sh, sw, sh);
  }
  // A toast (a slot just saved) goes beside the browser's title, not over it.
  ComposeOsd(pixels, pitch, w, h, 1, browser ? &beside_title : nullptr);
  // Comes after the on-screen display, so the dump includes it, and before EndDraw, while the
  // pixels still belong to this draw.
  OverlayDump(pixels, pitch, w, h, browser, filmstrip);
  g_renderer_funcs.EndDraw();
}

// The rows are packed without padding, w * 4 bytes apart. Returning 0 leaves width and height
// unwritten, and either pointer may be null.
int ComposeStateThumbnail(uint32_t *dst, int capacity, int *width, int *height) {
  const int w = g_snes_width, h = g_snes_height;
  if (!g_game || !g_game->custom_present || !dst || w <= 0 || h <= 0 || long(w) * h > capacity) return 0;
  if (!g_game->custom_present(dst, size_t(w) * 4, g_my_pixels, w, h, 1.0)) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

// The mask is added to, not replaced, and uses the unfolded word, so each player's held buttons
// keep their own bits.
void OverlayNoteClosed(void) { g_overlay_release_mask |= HostGuestInput(); }

void OverlaysConfigureRewind(void) {
  // [Rewind] counts only for a game that offers the rewind settings.
  if (g_game && g_game->rewind_keys)
    snes_rewind_set_defaults(g_config.rewind_enabled, g_config.rewind_depth, g_config.rewind_interval);
  snes_rewind_shutdown();
  snes_rewind_configure();
  // Recording the generation now keeps the first OverlaysAfterFrame from taking the present state
  // for a foreign load and emptying the new ring.
  s_generation = RtlStateGeneration();
  s_generation_known = true;
}

void OverlaysAfterFrame(void) {
  const uint32_t *frozen = quillon_frozen_frame();
  if (frozen) snes_savestate_menu_note_frame(frozen, g_frozen_w, g_frozen_h);
  // In a netplay session the menu still gets its picture, but rewind records nothing.
  if (g_netplay_session) return;
  // A slot load or a reset outside the filmstrip starts the history again.
  const uint64_t generation = RtlStateGeneration();
  // The restart comes before this frame is noted, so the frame belongs to the new history.
  if (s_generation_known && generation != s_generation) {
    snes_rewind_shutdown();
    snes_rewind_configure();
  }
  s_generation = generation;
  s_generation_known = true;
  if (frozen) snes_rewind_note_framebuffer(frozen, g_frozen_w, g_frozen_h);
  snes_rewind_note_frame();
}

void RunSavestateMenuLoop(bool *running) {
  EnterModal("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  g_input_commands.savestate_menu_key_handler = MenuKey;
  // Discards taps collected before the browser opened, so they do not act inside it.
  OverlayTakeTappedButtons();
  unsigned pumps = 0;
  while (*running && snes_savestate_menu_is_open()) {
    PumpOverlayEvents(running, MenuKey);
    if (!*running) {
      // Quitting closes the menu as well, so it is not left open for shut-down.
      snes_savestate_menu_close();
      break;
    }
    if (OverlaySelftestPadTick(int(pumps))) snes_savestate_menu_close();
    snes_savestate_menu_poll_nav(HeldOrTapped(), SDL_GetTicks());
    PresentFrozenWithOverlay();
    SDL_Delay(8);
    ++pumps;
  }
  g_input_commands.savestate_menu_key_handler = nullptr;
  LeaveModal();
  host_report_breadcrumb("save-state browser CLOSED after %u pumps - guest resuming", pumps);
}

void RunRewindLoop(bool *running) {
  EnterModal("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A, Enter or Space commits)");
  unsigned pumps = 0;
  OverlayTakeTappedButtons();
  s_rewind_arrow_taps = 0;
  RewindScrub scrub = {HeldButtons() | ArrowsHeld(), 0};  // the gesture that opened it is not a press
  while (*running && snes_rewind_is_open()) {
    PumpOverlayEvents(running, RewindKey);
    if (!*running) {
      snes_rewind_close();
      break;
    }
    if (OverlaySelftestPadTick(int(pumps))) snes_rewind_close();
    if (!snes_rewind_is_open()) break;  // closed or committed by a key this pump
    // A tap between two pumps still counts once: the scrub sees it held for one pump.
    uint32_t held = HeldOrTapped() | ArrowsHeld() | s_rewind_arrow_taps;
    s_rewind_arrow_taps = 0;
    // Must be worked out before RewindScrubStep, which overwrites scrub.previous; afterwards no
    // button would look newly pressed. When A and B go down in the same pump, A wins and commits.
    const uint32_t pressed = held & ~scrub.previous;
    if (const int step = RewindScrubStep(&scrub, held, SDL_GetTicks())) snes_rewind_step(step);
    if (pressed & kA) snes_rewind_commit();
    else if (pressed & kB) snes_rewind_close();
    if (snes_rewind_is_open()) PresentFrozenWithOverlay();
    SDL_Delay(8);
    ++pumps;
  }
  LeaveModal();
  s_generation = RtlStateGeneration();  // the filmstrip's own load keeps the history
  s_generation_known = true;
  host_report_breadcrumb("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  // The game's own reset hook and the frame blend restart whether the strip was committed or just
  // closed.
  if (g_game && g_game->reset) g_game->reset();
  if (g_blend) recomp_frame_blend_reset(g_blend);
  g_blend_frame = 0;
}

// Call this once, after the input devices have installed their hooks. The hooks found here become
// the inner ones that the wrappers call first; a second call would find the wrappers themselves
// and make them call themselves without end.
void quillon_host_use_overlay_loops(void) {
  HostOverlayHooks hooks = *quillon_host_overlay_hooks();
  hooks.menu_poll_open = MenuPollOpen;
  hooks.menu_open = MenuOpen;
  hooks.menu_is_open = MenuIsOpen;
  hooks.menu_pad = MenuPad;
  hooks.menu_close = MenuClose;
  hooks.run_menu_loop = MenuLoop;
  hooks.present_frozen = PresentFrozenWithOverlay;
  hooks.rewind_is_open = RewindIsOpen;
  hooks.rewind_open = RewindOpen;
  hooks.run_rewind_loop = RewindLoop;
  quillon_host_set_overlay_hooks(&hooks);
  snes_savestate_menu_set_compose(ComposeStateThumbnail);
  s_inner = *quillon_host_device_hooks();
  HostDeviceHooks devices = s_inner;
  devices.start = StartWithOverlays;
  devices.frame_done = FrameDoneWithOverlays;
  quillon_host_set_device_hooks(&devices);
}

}  // extern "C"
