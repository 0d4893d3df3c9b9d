// The on-screen display's SDL side: drawing the text panel with an SDL renderer
// and reading time from SDL. Kept apart so the display itself needs no SDL.
#pragma once

struct SDL_Renderer;

extern "C" {

// Draws the text panel with the renderer at (8, 8), unscaled and alpha-blended,
// then clears the display's clear request. A null renderer does nothing.
void snes_osd_draw_sdl(SDL_Renderer *renderer);
// Makes the display read SDL's millisecond tick and performance counter.
void snes_osd_use_sdl_clock(void);

}  // extern "C"
