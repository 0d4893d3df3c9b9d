// The modal overlay loops that run over the frozen picture (the save-state
// browser and the rewind filmstrip), the frame loop's feed of both overlays,
// and the small services they share: the thumbnail from the game's custom
// present and the release mask for buttons held when an overlay closes.
// Main thread only.
#pragma once
#include <SDL3/SDL_keycode.h>
#include <cstdint>

extern "C" {

// Presents the frozen copy of the last picture with the open overlay (the
// save-state panel in the largest 4:3 rectangle, the filmstrip along the
// bottom) and the on-screen display.
void PresentFrozenWithOverlay(void);
void RunSavestateMenuLoop(bool *running);
void RunRewindLoop(bool *running);
// 1 when the game's custom present drew the current frame into dst at the
// current frame size (capacity in pixels at least width x height).
int ComposeStateThumbnail(uint32_t *dst, int capacity, int *width, int *height);
// Every button held right now joins g_overlay_release_mask.
void OverlayNoteClosed(void);
// After each offline guest frame: the menu's and rewind's thumbnails and
// rewind's snapshot; a state loaded or reset elsewhere empties the history.
void OverlaysAfterFrame(void);
// Rewind's settings from [Rewind] (for a game with rewind_keys), then a fresh ring.
void OverlaysConfigureRewind(void);
// The filmstrip's Left/Right scrub: a fresh press steps at once; holding
// exactly one of them steps again after 350 ms, then every 90 ms. Returns the
// step for this pump (-1 older, +1 newer, 0 none).
struct RewindScrub {
  uint32_t previous;
  uint32_t next_step;
};
int RewindScrubStep(RewindScrub *scrub, uint32_t held, uint32_t now_ms);
// The filmstrip's own keys, whatever keybinds.ini binds to the pad: Return,
// keypad Enter and Space commit, Escape and Backspace close, Left and Right
// step (as the pad's Left and Right bits, so holding repeats).
enum RewindKeyAction { kRewindKeyNone, kRewindKeyCommit, kRewindKeyClose, kRewindKeyOlder, kRewindKeyNewer };
RewindKeyAction RewindKeyDown(SDL_Keycode key);
// Installs the overlay hooks the input paths open the overlays through.
void quillon_host_use_overlay_loops(void);

}  // extern "C"
