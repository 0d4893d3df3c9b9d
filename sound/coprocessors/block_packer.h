// Walks a chip's fields into or out of a fixed little-endian byte block, one
// routine for both directions, so a state block can be read whole, checked and
// only then applied.
#pragma once
#include <cstdint>
#include <cstring>

struct BlockPacker {
  uint8_t *p;
  bool saving;
  uint32_t at = 0;

  template <typename T>
  void le(T &v, int bytes = int(sizeof(T))) {
    uint64_t x = 0;
    if (saving) {
      x = uint64_t(v);
      for (int i = 0; i < bytes; ++i) p[at + i] = uint8_t(x >> (8 * i));
    } else {
      for (int i = 0; i < bytes; ++i) x |= uint64_t(p[at + i]) << (8 * i);
      v = T(x);
    }
    at += uint32_t(bytes);
  }
  void flag(bool &v) {
    uint8_t b = v ? 1 : 0;
    le(b);
    v = b != 0;
  }
  void raw(void *data, uint32_t n) {
    if (saving) std::memcpy(p + at, data, n);
    else std::memcpy(data, p + at, n);
    at += n;
  }
  void pad(uint32_t n) {
    if (saving) std::memset(p + at, 0, n);
    at += n;
  }
};
