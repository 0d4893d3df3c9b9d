// The private packed copy of a frame that the blender and the flash guard keep.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

// Makes room for `need` pixels; on failure the old buffer and capacity stay.
inline bool frame_store_reserve(uint32_t *&buf, uint64_t &capacity, uint64_t need) {
  if (capacity >= need && buf) return true;
  if (need > SIZE_MAX / sizeof(uint32_t)) return false;
  uint32_t *grown = new (std::nothrow) uint32_t[static_cast<size_t>(need)];
  if (!grown) return false;
  delete[] buf;
  buf = grown;
  capacity = need;
  return true;
}

// Row y of a frame with a pitch in bytes.
inline uint32_t *frame_row(uint32_t *pixels, size_t pitch, int y) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + pitch * static_cast<size_t>(y));
}

// Copies a frame into the packed store.
inline void frame_store_copy_in(uint32_t *store, const uint32_t *pixels, int width, int height, size_t pitch) {
  for (int y = 0; y < height; ++y)
    std::memcpy(store + static_cast<size_t>(y) * width, frame_row(const_cast<uint32_t *>(pixels), pitch, y),
                static_cast<size_t>(width) * 4);
}

// The frame checks both filters make before touching anything.
inline bool frame_args_ok(const uint32_t *pixels, int width, int height, size_t pitch) {
  return pixels && width > 0 && height > 0 && pitch >= static_cast<size_t>(width) * 4;
}
