/*
 * Reduces a frame to one hash and turns it into a picture only when someone needs to look at it.
 * MatchesGolden hashes first, then picks a path for the PNG, and an empty path means no picture is
 * wanted. The verdict rests on the hash alone, so neither the enlargement nor a failed write can
 * change it.
 */
#include "tests/support/golden_image.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <stb/stb_image_write.h>

namespace golden {

uint64_t FrameHash(const uint32_t* pixels, int width, int height, int pitch_pixels) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y) * pitch_pixels;
    for (int x = 0; x < width; ++x) {
      uint32_t p = row[x] & 0xFFFFFF;
      for (int b = 0; b < 3; ++b) {
        // Shifting takes blue, then green, then red whatever the host's byte order, so stored
        // hashes hold across machines.
        h ^= (p >> (8 * b)) & 0xFF;
        h *= 0x100000001b3ull;
      }
    }
  }
  return h;
}

bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, int pitch_pixels) {
  if (width <= 0 || height <= 0) return false;
  // TINDRAL_GOLDEN_SCALE (1-8) enlarges the picture so single pixels can be seen.
  int scale = 1;
  // Text that is not a number gives 0 from atoi and is clamped to 1; 20 becomes 8.
  if (const char* s = std::getenv("TINDRAL_GOLDEN_SCALE")) scale = std::clamp(std::atoi(s), 1, 8);
  const int w = width * scale, h = height * scale;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y / scale) * pitch_pixels;
    for (int x = 0; x < w; ++x) {
      // Integer division repeats source pixels: at scale 3, output columns 0-2 read pixel 0 and
      // columns 3-5 read pixel 1.
      const uint32_t px = row[x / scale];
      uint8_t* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      o[0] = (px >> 16) & 0xFF;
      o[1] = (px >> 8) & 0xFF;
      o[2] = px & 0xFF;
    }
  }
  return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

::testing::AssertionResult MatchesGolden(const std::string& name, const uint32_t* pixels, int width,
                                         int height, int pitch_pixels, uint64_t expected) {
  const uint64_t got = FrameHash(pixels, width, height, pitch_pixels);
  const char* dir = std::getenv("TINDRAL_WRITE_GOLDEN");
  std::string written;
  if (dir && *dir) {
    std::error_code ec;
    // An error here is not checked, because WritePng then fails to open its file and the path gets
    // the "not written" note.
    std::filesystem::create_directories(dir, ec);
    written = (std::filesystem::path(dir) / (name + ".png")).string();
  } else if (got != expected) {
    written = (std::filesystem::path(::testing::TempDir()) / (name + ".png")).string();
  }
  if (!written.empty() && !WritePng(written, pixels, width, height, pitch_pixels)) written += " (not written)";
  if (got == expected) return ::testing::AssertionSuccess();
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, got);
  return ::testing::AssertionFailure() << "frame '" << name << "' hash " << buf << " differs from the golden one"
                                       << (written.empty() ? "" : "; picture at " + written);
}

}  // namespace golden
