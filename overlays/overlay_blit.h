// Copies of whole images into a renderer's locked texture or the host's frame
// buffer: targets are given as pixels, a row pitch in bytes, a width and a height.
// Degenerate sizes, pitches or null pointers make them do nothing.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Scales a packed overlay image into the rectangle x, y, w, h of the target by
// nearest sampling and blends it over the target (the overlay blend rule).
void snes_ovl_blit_panel_rect(uint32_t *dst, int dst_pitch, int dst_width, int dst_height, const uint32_t *src,
                              int src_width, int src_height, int x, int y, int w, int h);
// Blends a packed overlay image centred into the whole target, as large as fits
// with its aspect ratio kept.
void snes_ovl_blit_panel(uint32_t *dst, int dst_pitch, int dst_width, int dst_height, const uint32_t *src,
                         int src_width, int src_height);
// Fills the whole target with the source frame scaled by nearest sampling (any
// ratio), pixels copied as they are.
void snes_ovl_upscale_frame(uint32_t *dst, int dst_pitch, int dst_width, int dst_height, const uint32_t *src,
                            int src_pitch, int src_width, int src_height);

}  // extern "C"
