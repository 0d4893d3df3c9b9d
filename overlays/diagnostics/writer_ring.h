// What the diagnostics' disk writers share: copies into and out of the byte
// queue between the game thread and the writer thread, wrapping once at its
// end, and the clock their flush timers read (a test's clock when one is set).
#pragma once
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// length bytes into the ring of size bytes from at (at < size, length <= size).
inline void DiagRingCopyIn(uint8_t *ring, size_t size, uint32_t at, const void *data, size_t length) {
  const uint8_t *in = static_cast<const uint8_t *>(data);
  const size_t first = std::min(length, size - at);
  std::memcpy(&ring[at], in, first);
  std::memcpy(&ring[0], in + first, length - first);
}

// length bytes out of the ring of size bytes from at.
inline void DiagRingCopyOut(const uint8_t *ring, size_t size, uint32_t at, void *out, size_t length) {
  uint8_t *o = static_cast<uint8_t *>(out);
  const size_t first = std::min(length, size - at);
  std::memcpy(o, &ring[at], first);
  std::memcpy(o + first, &ring[0], length - first);
}

// Milliseconds of the monotonic clock, or of the test's clock when one is set.
inline uint64_t DiagNowMs(const std::atomic<uint64_t (*)()> &test_clock) {
  if (uint64_t (*fn)() = test_clock.load(std::memory_order_acquire)) return fn();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}
