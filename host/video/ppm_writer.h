// Binary PPM (P6) of a 32-bit ARGB picture: the screenshot and dump format.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// "P6\n%d %d\n255\n", then red, green, blue of every pixel, rows top to bottom
// (only the header when width is not above 0). A file that cannot be opened
// leaves the breadcrumb "screenshot: cannot open %s"; with announce a written
// one leaves "screenshot: wrote %s (%dx%d) at frame %u". False on failure.
bool WritePpm(const char *path, const uint32_t *pixels, size_t pitch, int width, int height, uint32_t frame,
              bool announce);

}  // extern "C"
