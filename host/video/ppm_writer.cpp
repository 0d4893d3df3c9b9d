/*
 * Packs 32-bit pixels into red, green and blue bytes in a static buffer and writes them row by row
 * after a text header. The first short write ends the rows, and the result also depends on the
 * close.
 */
#include "host/video/ppm_writer.h"

#include <cstdio>

#include "host/base/breadcrumbs.h"

extern "C" bool WritePpm(const char *path, const uint32_t *pixels, size_t pitch, int width, int height,
                         uint32_t frame, bool announce) {
  FILE *f = std::fopen(path, "wb");
  if (!f) {
    host_report_breadcrumb("screenshot: cannot open %s", path);
    return false;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  bool ok = true;
  if (width > 0 && pixels) {
    static uint8_t row[1024 * 2 * 3];  // widest picture: the doubled 1,024-pixel frame
    for (int y = 0; y < height && ok; y++) {
      const uint32_t *src = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(pixels) + y * pitch);
      int n = 0;
      for (int x = 0; x < width; x++) {
        // The buffer's 6144 bytes are a multiple of 3, so it fills exactly at a pixel's end: a
        // 3000-pixel row goes out as 2048, then 952.
        if (n == int(sizeof row)) {
          ok = std::fwrite(row, 1, size_t(n), f) == size_t(n);
          n = 0;
        }
        row[n++] = uint8_t(src[x] >> 16);
        row[n++] = uint8_t(src[x] >> 8);
        row[n++] = uint8_t(src[x]);
      }
      ok = ok && std::fwrite(row, 1, size_t(n), f) == size_t(n);
    }
  }
  // Closed first, so a failed write still releases the file; buffered bytes may fail only here.
  ok = std::fclose(f) == 0 && ok;
  if (ok && announce) host_report_breadcrumb("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
  return ok;
}
