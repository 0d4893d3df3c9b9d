#include "tests/support/golden_image.h"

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
        h ^= (p >> (8 * b)) & 0xFF;
        h *= 0x100000001b3ull;
      }
    }
  }
  return h;
}

bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, int pitch_pixels) {
  if (width <= 0 || height <= 0) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y) * pitch_pixels;
    for (int x = 0; x < width; ++x) {
      uint8_t* o = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      o[0] = (row[x] >> 16) & 0xFF;
      o[1] = (row[x] >> 8) & 0xFF;
      o[2] = row[x] & 0xFF;
    }
  }
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

::testing::AssertionResult MatchesGolden(const std::string& name, const uint32_t* pixels, int width,
                                         int height, int pitch_pixels, uint64_t expected) {
  const uint64_t got = FrameHash(pixels, width, height, pitch_pixels);
  const char* dir = std::getenv("TINDRAL_WRITE_GOLDEN");
  std::string written;
  if (dir && *dir) {
    std::error_code ec;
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
