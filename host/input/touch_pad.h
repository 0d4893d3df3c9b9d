// The on-screen touch pad: a d-pad, four face buttons, the shoulders and
// Select and Start drawn translucently over the picture with SDL's geometry
// renderer and hit-tested against finger events. Its buttons join player 1's
// pad word; other input hides it until the next touch. Switched on by
// QUILLON_TOUCH_PAD; QUILLON_TOUCH_PAD_TEST holds up to ten "x,y" fingers
// (fractions of the output) held from the draw count QUILLON_TOUCH_PAD_TEST_FROM.
#pragma once
#include <cstdint>

struct SDL_Renderer;
union SDL_Event;

extern "C" {

void touch_pad_init(void);
bool touch_pad_enabled(void);
// True when it consumed a finger event.
bool touch_pad_handle_event(const SDL_Event *event);
// Another input device was used: hides the pad and lifts every finger
// (not while test fingers are set).
void touch_pad_note_other_input(void);
// Pad bits of every touching finger (0 while disabled or hidden).
uint16_t touch_pad_buttons(void);
// Pad bits at one point of a width by height output.
uint16_t touch_pad_hit(float x, float y, int width, int height);
// Remembers the output size, counts the call and draws when enabled and visible.
void touch_pad_draw(SDL_Renderer *renderer, int width, int height);
// Vertices the last draw produced (tests).
int touch_pad_vertex_count(void);
// Back to the start, the switches read again by the next init (tests).
void touch_pad_reset_for_tests(void);

}  // extern "C"
