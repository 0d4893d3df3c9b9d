// Overlay images: packed buffers of 32-bit pixels 0xAARRGGBB (not premultiplied;
// alpha 0 transparent, 255 opaque), row stride equal to the width. Providers
// (on-screen display, save-state menu, rewind strip, variant selector) draw into a
// static buffer of their own and hand it out until their next call.
#pragma once
#include <cstdint>

extern "C" {

// A provider: fills the three out-parameters (each may be null) and returns
// nonzero when its overlay is visible; hidden gives a null pointer and 0 sizes.
typedef int (*SnesOverlayProviderFn)(const uint32_t **pixels, int *width, int *height);

// The providers' common hand-out: stores the image (or null and 0 sizes when not
// visible) into whichever out-parameters are given; returns visible as 0 or 1.
int snes_ovl_hand_out(int visible, const uint32_t *image, int image_width, int image_height,
                      const uint32_t **pixels, int *width, int *height);

}  // extern "C"

// Mixes an overlay pixel over a picture pixel: alpha 0 keeps the picture, 255
// takes the overlay as it is, anything between gives each channel
// (overlay * a + picture * (255 - a)) / 255, truncated, with alpha 255.
inline uint32_t snes_ovl_blend_pixel(uint32_t picture, uint32_t overlay) {
  const uint32_t a = overlay >> 24;
  if (a == 0) return picture;
  if (a == 255) return overlay;
  const uint32_t na = 255 - a;
  const uint32_t r = (((overlay >> 16) & 0xFF) * a + ((picture >> 16) & 0xFF) * na) / 255;
  const uint32_t g = (((overlay >> 8) & 0xFF) * a + ((picture >> 8) & 0xFF) * na) / 255;
  const uint32_t b = ((overlay & 0xFF) * a + (picture & 0xFF) * na) / 255;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}
