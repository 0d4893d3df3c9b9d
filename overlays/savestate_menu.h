// The save-state menu: the twelve numbered slots and the quick slot with a
// thumbnail and the date of each, opened over the frozen game by Select+R.
// During a netplay match it is a synchronised pause that only the host drives
// (guests mirror its cursor and status). Each saved slot gets a ".thumb" file
// beside it (128 by 112 pixels). Main thread only; all buffers are static.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

constexpr int kSnesMenuSlots = 13;       // 0..11 numbered, 12 the quick slot
constexpr int kSnesMenuQuickSlot = 12;
constexpr int kSnesMenuNetplaySlots = 12;
constexpr uint32_t kSnesMenuChord = 0x804;  // Select + R
constexpr int kSnesThumbWidth = 128, kSnesThumbHeight = 112;
constexpr size_t kSnesThumbFileSize = 12 + size_t(kSnesThumbWidth) * kSnesThumbHeight * 4;  // 57,356
constexpr uint32_t kSnesThumbMagic = 0x42485453u;  // "STHB"
constexpr int kSnesMenuPanelWidth = 512, kSnesMenuPanelHeight = 448;
constexpr int kSnesMenuComposePixels = 262144;

typedef int (*SnesThumbnailComposeFn)(uint32_t *pixels, int capacity, int *width, int *height);

int snes_savestate_menu_poll_open(uint32_t buttons);
int snes_savestate_menu_is_open(void);
int snes_savestate_menu_selected(void);
void snes_savestate_menu_poll_nav(uint32_t buttons, uint32_t tick_ms);
int snes_savestate_menu_handle_key(uint32_t key, int repeat);
int snes_savestate_menu_close(void);
uint32_t snes_savestate_menu_filter_guest_input(uint32_t buttons);
void snes_savestate_menu_set_compose(SnesThumbnailComposeFn fn);
// Notes the picture of the frame just run (the host's kept copy of its last
// present, which stays until the next frame's): the live thumbnail is made
// from it when the menu opens or a slot is saved, not every frame.
void snes_savestate_menu_note_frame(const uint32_t *pixels, int width, int height);
void snes_savestate_menu_note_slot_saved(int slot);
int snes_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height);
// Where a message (a toast) goes while the menu is shown: the title bar's room
// right of the title, in panel coordinates, so the title stays readable.
void snes_savestate_menu_message_box(int *x, int *y, int *w, int *h);
void snes_savestate_menu_viewport(int width, int height, int *x, int *y, int *w, int *h);

void snes_savestate_menu_netplay_show(void);
void snes_savestate_menu_netplay_hide(void);
void snes_savestate_menu_netplay_cursor(int slot);
int snes_savestate_menu_netplay_status(const char *format, int slot);
int snes_savestate_menu_netplay_write_slot(int slot);

// The status line ("" when empty).
const char *snes_savestate_menu_status(void);

}  // extern "C"

// Reads a ".thumb" file into 128 x 112 pixels. False with the reason in `error`
// (cut to the buffer) when it is missing, short, has a wrong header or carries bytes
// after the pixels; the pixels are then left as they were.
bool snes_thumb_read(const char *path, uint32_t *pixels, char *error, size_t error_size);
// Writes one through "<path>.tmp" renamed into place; false when it could not.
bool snes_thumb_write(const char *path, const uint32_t *pixels);
// Nearest-sampling shrink of a packed picture into 128 x 112 opaque pixels.
void snes_thumb_shrink(const uint32_t *pixels, int width, int height, uint32_t *thumb);
// The picture's column (of `width`) and row (of `height`) the shrink puts at
// column x and row y of the thumbnail.
long snes_thumb_source_column(int width, int x);
long snes_thumb_source_row(int height, int y);
// Back to the start-up state (closed, slot 0, no thumbnails, no compose): for tests.
void snes_savestate_menu_reset(void);
