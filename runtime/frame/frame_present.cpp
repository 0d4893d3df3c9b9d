// RtlWidescreenPresent: the rendered frame into the presentation buffer, and
// the BMP frame captures of QUILLON_FRAME_BMP and QUILLON_FRAME_BMP_DIR.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/byte_order.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"
#include "runtime/frame/frame_present.h"
#include "runtime/frame/rtl_game.h"

namespace {

struct CaptureSwitches {
  bool read = false;
  std::string path;        // QUILLON_FRAME_BMP
  long long at_frame = -1; // QUILLON_FRAME_BMP_FRAME (-1: every 60th present)
  bool written_once = false;
  uint64_t presents = 0;
  std::string dir;         // QUILLON_FRAME_BMP_DIR
  long long start = 0, end = INT_MAX, step = 60;
  // The next frame number due for a directory capture; it moves on by step after each attempt,
  // whether or not the file could be written.
  long long next = 0;
};
CaptureSwitches s_cap;

// The whole value must parse as a decimal number: "120" gives 120, while "120x", an empty value or
// one out of range gives the fallback.
long long number(const char *name, long long fallback) {
  EnvSwitch sw(name);
  const char *v = sw.value();
  if (!v || !*v) return fallback;
  char *end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v, &end, 10);
  return (errno || *end) ? fallback : n;
}

void read_switches() {
  if (s_cap.read) return;
  s_cap.read = true;
  EnvSwitch path("QUILLON_FRAME_BMP"), dir("QUILLON_FRAME_BMP_DIR");
  if (path.value()) s_cap.path = path.value();
  if (dir.value()) s_cap.dir = dir.value();
  s_cap.at_frame = number("QUILLON_FRAME_BMP_FRAME", -1);
  if (s_cap.at_frame < -1) s_cap.at_frame = -1;
  s_cap.start = number("QUILLON_FRAME_BMP_START", 0);
  s_cap.end = number("QUILLON_FRAME_BMP_END", INT_MAX);
  s_cap.step = number("QUILLON_FRAME_BMP_STEP", 60);
  // A step of zero or less would keep next from passing the current frame, and the capture loop
  // would never end.
  if (s_cap.step <= 0) s_cap.step = 60;
  s_cap.next = s_cap.start;
}

}  // namespace

bool rtl_write_bmp(const char *path, const uint32_t *pixels, int width, int rows) {
  if (!path || !pixels || width <= 0 || rows <= 0) return false;
  const uint64_t bytes = uint64_t(width) * uint64_t(rows) * 4;
  // Keeps the file size, header included, within a signed 32-bit number. A 256 x 224 picture has
  // 229,376 pixel bytes and makes a file of 229,430.
  if (bytes > 0x7FFFFFFFull - 54) return false;
  uint8_t h[54] = {};
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, uint32_t(54 + bytes));
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, uint32_t(width));
  // A negative height tells BMP readers that the first row stored is the top one, so the rows can
  // be written in source order.
  put32(h + 22, uint32_t(-rows));  // top-down
  put16(h + 26, 1);
  put16(h + 28, 32);
  put32(h + 34, uint32_t(bytes));
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  std::vector<uint8_t> row(size_t(width) * 4);
  for (int y = 0; ok && y < rows; ++y) {
    for (int x = 0; x < width; ++x) put32(row.data() + size_t(x) * 4, pixels[size_t(y) * size_t(width) + size_t(x)]);
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  // fclose comes first in the expression so that the file is closed even after a failed write; its
  // own result counts too, since buffered data may only reach the disk here.
  return std::fclose(f) == 0 && ok;
}

void rtl_frame_present_reset_for_tests() { s_cap = CaptureSwitches{}; }

extern "C" void RtlWidescreenPresent(uint32_t *dst, size_t dst_pitch, const uint32_t *src, int width, int rows) {
  if (!src || width <= 0 || rows <= 0) return;
  // A null dst skips the copy but not the captures. dst_pitch counts bytes, while src rows lie
  // back to back, width pixels each.
  if (dst) {
    for (int y = 0; y < rows; ++y)
      std::memcpy(reinterpret_cast<uint8_t *>(dst) + size_t(y) * dst_pitch, src + size_t(y) * size_t(width),
                  size_t(width) * 4);
  }
  read_switches();
  const long long frame = snes_frame_counter;
  if (!s_cap.path.empty()) {
    if (s_cap.at_frame >= 0) {
      // Using >= lets a later present stand in when the chosen frame itself is not presented. The
      // flag is set before the write, so a failed write is not tried again.
      if (!s_cap.written_once && frame >= s_cap.at_frame) {
        s_cap.written_once = true;
        rtl_write_bmp(s_cap.path.c_str(), src, width, rows);
      }
    } else if (s_cap.presents++ % 60 == 0) {
      // This counts presents, not frames: the 1st, 61st and 121st each write over the same path.
      rtl_write_bmp(s_cap.path.c_str(), src, width, rows);
    }
  }
  if (!s_cap.dir.empty()) {
    // Catches up when frames passed without a present: with next 0, step 60 and frame 130, the
    // current picture is written as frames 0, 60 and 120, and next becomes 180.
    while (s_cap.next <= frame && s_cap.next <= s_cap.end) {
      char name[64];
      std::snprintf(name, sizeof name, "/frame_%06lld.bmp", s_cap.next);
      rtl_write_bmp((s_cap.dir + name).c_str(), src, width, rows);
      s_cap.next += s_cap.step;
    }
  }
}
