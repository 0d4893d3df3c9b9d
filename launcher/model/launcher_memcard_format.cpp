/*
 * Lays out a blank card image in memory, writes it to a file, and reads a card's directory back as
 * a mask of used blocks. Builder and reader both find directory frame n at byte n * 128.
 */
#include "launcher/model/launcher_memcard_format.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// XORs bytes 0 to 126 into byte 127, so it must run after the frame's other bytes are set. The
// header, 0x4D and 0x43 with zeros, gets 0x0E.
void seal_frame(uint8_t *frame) {
  uint8_t x = 0;
  for (size_t i = 0; i + 1 < kMemcardFrameBytes; ++i) x ^= frame[i];
  frame[kMemcardFrameBytes - 1] = x;
}

}  // namespace

extern "C" {

void recompui_memcard_build_image(uint8_t *img) {
  memset(img, 0, 128);
  memset(img + 128, 0xFF, kMemcardBytes - 128);
  memset(img + 128, 0, 63 * kMemcardFrameBytes);  // frames 1..63 start from zero
  uint8_t *f0 = img;
  f0[0] = 'M', f0[1] = 'C';
  seal_frame(f0);
  for (int n = 1; n <= 15; ++n) {  // directory: every data block free
    uint8_t *f = img + n * kMemcardFrameBytes;
    f[0] = 0xA0;
    f[8] = f[9] = 0xFF;
    seal_frame(f);
  }
  for (int n = 16; n <= 35; ++n) {  // broken-frame list: no entries
    uint8_t *f = img + n * kMemcardFrameBytes;
    f[0] = f[1] = f[2] = f[3] = 0xFF;
    f[8] = f[9] = 0xFF;
    seal_frame(f);
  }
  memcpy(img + 63 * kMemcardFrameBytes, f0, kMemcardFrameBytes);  // the write-test frame
}

int recompui_memcard_format_file(const char *path) {
  if (!path || !*path) return -1;
  std::unique_ptr<uint8_t[]> img(new (std::nothrow) uint8_t[kMemcardBytes]);
  if (!img) return -1;
  recompui_memcard_build_image(img.get());
  FILE *f = fopen(path, "wb");
  if (!f) return -1;
  const size_t wrote = fwrite(img.get(), 1, kMemcardBytes, f);
  const bool flushed = fflush(f) == 0;
  // Closed even after a short write, so the handle does not leak.
  const bool closed = fclose(f) == 0;
  return (wrote == kMemcardBytes && flushed && closed) ? 0 : -1;
}

bool recompui_memcard_used_blocks(const char *path, uint32_t *mask) {
  if (!path || !*path || !mask) return false;
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  uint8_t dir[16 * kMemcardFrameBytes];
  const size_t got = fread(dir, 1, sizeof dir, f);
  fclose(f);
  if (got != sizeof dir || dir[0] != 'M' || dir[1] != 'C') return false;
  uint32_t m = 0;
  for (int n = 1; n <= 15; ++n) {
    const uint8_t state = dir[n * kMemcardFrameBytes];
    // State 0x51 in frame 3 sets bit 2, mask value 4; the 0xA0 of a fresh card sets nothing.
    if (state >= 0x51 && state <= 0x53) m |= 1u << (n - 1);
  }
  *mask = m;
  return true;
}

}  // extern "C"
