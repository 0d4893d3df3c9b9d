// The chat overlay drawn into images: the chat window at the bottom-left of
// the window and one outlined name tag per seat over the picture, handed to the
// renderers as window-overlay quads (slot 0 the window, 1 to 8 the tags of
// seats 0 to 7). Every new image takes a new generation from one counter so
// renderers upload only what changed.
#pragma once
#include <cstdint>

#include "host/chat/chat_overlay.h"
#include "host/video/renderer.h"

struct ChatCell {
  int cp;
  int colour;  // 0xRRGGBB
};
constexpr int kChatMaxCells = 320;
constexpr int kChatMaxRows = 96;
constexpr int kChatQuads = 16;

// Sizes of the chat window for a window size.
struct ChatLayout {
  int e, font_px, line_h, margin, pad, shadow, panel_w, bottom_gap;
};
ChatLayout chat_layout(int window_width, int window_height);

// Name colour of a chat line's sender (own name in its own colour).
int chat_name_colour(const HostChatMessage &m);
uint32_t chat_fnv1a(const char *text);

int push_text(ChatCell *cells, int first, const char *utf8, int colour);
void fill_rect(int y, int width, int height, int colour, int alpha);
void draw_cells(const ChatCell *cells, int count, int x, int baseline, int alpha, int shadow);
int chat_text_width(const ChatCell *cells, int count);
// Wraps cells into rows of at most limit pixels: row_start/row_end receive
// at most max_rows ranges; returns the row count.
int chat_wrap(const ChatCell *cells, int count, int limit, int *row_start, int *row_end, int max_rows);

extern "C" {
int host_chat_render(int window_width, int window_height, double now, const uint32_t **pixels, int *x, int *y, int *w,
                     int *h, int *generation);
int host_chat_overlay(int window_width, int window_height, const int rect[4], int frame_width, int frame_height,
                      double now, const WindowOverlayQuad **out);
}
// Forgets the cached window image key and the tag images (tests).
void chat_images_reset_for_tests(void);
