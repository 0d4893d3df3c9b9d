// Window screenshots as 32-bit BMP files, and their file names: one per
// second from local time, with a counter when that name is already taken so
// screenshots taken within one second never overwrite each other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

extern "C" {

constexpr size_t kBmpHeaderBytes = 54;

// The 54-byte header of a width x height picture, 32 bits per pixel, rows
// stored bottom to top.
void BmpHeader(uint8_t out[kBmpHeaderBytes], int width, int height);
// Writes the header and the pixels (4 bytes each in blue, green, red, alpha
// order, bottom row first, rows packed); false when a write fails.
bool WriteBmp(FILE *file, const uint8_t *bgra_bottom_up, int width, int height);

// Opens a new screenshot file "<folder>/screenshot_YYYYMMDD_HHMMSS.bmp" for
// writing without replacing an existing file: when the name is taken,
// "_2", "_3" .. "_99" is added before ".bmp". A null time gives 1900-01-00
// 00:00:00. The name tried first (or the one opened) is left in path; null
// when no file could be created.
FILE *OpenScreenshotFile(const char *folder, const struct tm *local, char *path, size_t path_size);

}  // extern "C"
