/*
 * Turns an overlay's visibility and buffer into a provider's out-parameters; a null image counts
 * as hidden, whatever visible says.
 */
#include "overlays/overlay_image.h"

extern "C" int snes_ovl_hand_out(int visible, const uint32_t *image, int image_width, int image_height,
                                 const uint32_t **pixels, int *width, int *height) {
  const bool shown = visible != 0 && image != nullptr;
  if (pixels) *pixels = shown ? image : nullptr;
  if (width) *width = shown ? image_width : 0;
  if (height) *height = shown ? image_height : 0;
  return shown ? 1 : 0;
}
