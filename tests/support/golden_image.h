// Golden-image helpers for picture tests: a frame is compared by a 64-bit hash of its
// pixels; on a mismatch (or always, when TINDRAL_WRITE_GOLDEN names a folder) the frame
// is written as a PNG so a person can look at it.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace golden {

// FNV-1a over the low 24 bits of each pixel, row by row (pitch in pixels).
uint64_t FrameHash(const uint32_t* pixels, int width, int height, int pitch_pixels);

// Writes a frame (blue bits 0-7, green 8-15, red 16-23) as an RGB PNG; false on failure.
bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, int pitch_pixels);

// Compares the frame's hash with the expected one. Writes <dir>/<name>.png when
// TINDRAL_WRITE_GOLDEN is set to a folder, and on mismatch also into the test's
// temporary folder when no folder is set; the failure message names the PNG and the hash.
::testing::AssertionResult MatchesGolden(const std::string& name, const uint32_t* pixels, int width,
                                         int height, int pitch_pixels, uint64_t expected);

}  // namespace golden
