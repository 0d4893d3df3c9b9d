// The presentation copy and its BMP frame captures (RtlWidescreenPresent is
// declared in rtl_game.h).
#pragma once
#include <cstdint>

// A 32-bit top-down BMP of width x rows pixels; false when it cannot be written.
bool rtl_write_bmp(const char *path, const uint32_t *pixels, int width, int rows);
// The capture switches are read again on the next present (tests).
void rtl_frame_present_reset_for_tests();
