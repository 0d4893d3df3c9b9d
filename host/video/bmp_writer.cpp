/*
 * Builds BMP headers byte by byte, so the layout depends on neither the host's byte order nor
 * struct padding. WriteBmp puts the header in front of the pixels, which it writes as they are.
 * OpenScreenshotFile finds a free name and hands over the open file, which the caller must close.
 */
#include "host/video/bmp_writer.h"

#include <cerrno>
#include <cstring>

namespace {

void Put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

}  // namespace

extern "C" {

void BmpHeader(uint8_t out[kBmpHeaderBytes], int width, int height) {
  uint32_t w = width > 0 ? uint32_t(width) : 0, h = height > 0 ? uint32_t(height) : 0;
  uint32_t image = w * h * 4;
  std::memset(out, 0, kBmpHeaderBytes);
  out[0] = 'B';
  out[1] = 'M';
  // The size of the whole file: a 2 x 2 picture has 16 bytes of pixels and gives 70 here.
  Put32(out + 2, image + uint32_t(kBmpHeaderBytes));
  Put32(out + 10, uint32_t(kBmpHeaderBytes));
  // The size of the second header part, which follows the first 14 bytes: 14 + 40 = 54.
  Put32(out + 14, 40);
  Put32(out + 18, w);
  Put32(out + 22, h);  // positive: bottom row first
  Put16(out + 26, 1);
  Put16(out + 28, 32);
  Put32(out + 34, image);
}

bool WriteBmp(FILE *file, const uint8_t *bgra_bottom_up, int width, int height) {
  uint8_t header[kBmpHeaderBytes];
  BmpHeader(header, width, height);
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header) return false;
  // Widened before multiplying, so the product is not computed in int. An empty picture writes the
  // header alone and succeeds.
  size_t bytes = width > 0 && height > 0 ? size_t(width) * size_t(height) * 4 : 0;
  return bytes == 0 || std::fwrite(bgra_bottom_up, 1, bytes, file) == bytes;
}

FILE *OpenScreenshotFile(const char *folder, const struct tm *local, char *path, size_t path_size) {
  struct tm t {};
  if (local) {
    t = *local;
  } else {
    t.tm_mon = 0;
    t.tm_mday = 0;
  }
  char stem[1000];  // room left for "_99.bmp"
  std::snprintf(stem, sizeof stem, "%s/screenshot_%04d%02d%02d_%02d%02d%02d", folder, t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  char first[1024];
  std::snprintf(first, sizeof first, "%s.bmp", stem);
  for (int n = 1; n < 100; n++) {
    char name[1024];
    if (n == 1)
      std::snprintf(name, sizeof name, "%s", first);
    else
      std::snprintf(name, sizeof name, "%s_%d.bmp", stem, n);
    // "x": never replace a file, so two screenshots in one second keep both.
    FILE *f = std::fopen(name, "wbx");
    if (f) {
      std::snprintf(path, path_size, "%s", name);
      return f;
    }
    // Only a taken name is worth another number; an error such as a missing folder would come back
    // for each of them.
    if (errno != EEXIST) break;
  }
  std::snprintf(path, path_size, "%s", first);
  return nullptr;
}

}  // extern "C"
