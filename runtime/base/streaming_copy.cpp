#include "runtime/base/streaming_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kLine = kZeroLineBytes;

size_t LineOf(ZeroLines z, const void *p) { return (reinterpret_cast<uintptr_t>(p) >> 6) - z.first; }
void Tell(ZeroLines z, size_t line, bool zeros) {
  const uint64_t bit = uint64_t(1) << (line & 63);
  z.bits[line >> 6] = zeros ? z.bits[line >> 6] | bit : z.bits[line >> 6] & ~bit;
}

#if defined(__x86_64__)
// One store a cache line where the machine has the 64-byte registers, else
// four 16-byte stores a line, which the write-combining buffers send on as one.
__attribute__((target("avx512f"))) void Lines64(uint8_t *out, const uint8_t *in, size_t lines) {
  for (size_t i = 0; i < lines; ++i, out += kLine, in += kLine)
    _mm512_stream_si512(reinterpret_cast<__m512i *>(out), _mm512_loadu_si512(in));
}

void Lines16(uint8_t *out, const uint8_t *in, size_t lines) {
  for (size_t i = 0; i < lines; ++i, out += kLine, in += kLine)
    for (size_t k = 0; k < kLine; k += 16)
      _mm_stream_si128(reinterpret_cast<__m128i *>(out + k), _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k)));
}

// The same over known zero lines: a line is loaded, and stored only when it
// is not zeros over zeros; the map's word of 64 lines is read and written
// once for all of them. Most of what such a copy reads is memory the console
// has not touched for a while, out of the caches: the lines ahead are asked
// for while these are tested, also across a page, where the machine's own
// prefetch stops.
constexpr size_t kReadAhead = 16 * kLine;
constexpr unsigned kWordLines = 64;

__attribute__((target("avx512f"))) void ZeroLines64(uint8_t *out, const uint8_t *in, size_t lines, ZeroLines z,
                                                    size_t line) {
  while (lines) {
    const unsigned first = unsigned(line % kWordLines);
    const unsigned end = unsigned(std::min<size_t>(kWordLines, first + lines));
    uint64_t known = z.bits[line / kWordLines];
    for (unsigned b = first; b < end; ++b, out += kLine, in += kLine) {
      __builtin_prefetch(in + kReadAhead, 0, 3);
      const __m512i v = _mm512_loadu_si512(in);
      const uint64_t bit = uint64_t(1) << b;
      if (_mm512_test_epi64_mask(v, v) != 0) {
        known &= ~bit;
      } else if (known & bit) {
        continue;
      } else {
        known |= bit;
      }
      _mm512_stream_si512(reinterpret_cast<__m512i *>(out), v);
    }
    z.bits[line / kWordLines] = known;
    lines -= end - first, line += end - first;
  }
}

void ZeroLines16(uint8_t *out, const uint8_t *in, size_t lines, ZeroLines z, size_t line) {
  while (lines) {
    const unsigned first = unsigned(line % kWordLines);
    const unsigned end = unsigned(std::min<size_t>(kWordLines, first + lines));
    uint64_t known = z.bits[line / kWordLines];
    for (unsigned b = first; b < end; ++b, out += kLine, in += kLine) {
      __builtin_prefetch(in + kReadAhead, 0, 3);
      __m128i v[4];
      for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * k));
      const __m128i any = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
      const uint64_t bit = uint64_t(1) << b;
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) {
        known &= ~bit;
      } else if (known & bit) {
        continue;
      } else {
        known |= bit;
      }
      for (int k = 0; k < 4; ++k) _mm_stream_si128(reinterpret_cast<__m128i *>(out + 16 * k), v[k]);
    }
    z.bits[line / kWordLines] = known;
    lines -= end - first, line += end - first;
  }
}

const bool kHave64 = __builtin_cpu_supports("avx512f");
#endif

// The bytes up to the first whole cache line of the destination.
size_t HeadOf(const void *dst) { return (kLine - (reinterpret_cast<uintptr_t>(dst) & (kLine - 1))) & (kLine - 1); }

}  // namespace

void streaming_copy(void *dst, const void *src, size_t n) {
#if defined(__x86_64__)
  if (n >= kStreamingCopyMin) {
    auto *out = static_cast<uint8_t *>(dst);
    const auto *in = static_cast<const uint8_t *>(src);
    // Up to the first whole cache line as usual, then the lines, then the tail.
    const size_t head = HeadOf(out);
    std::memcpy(out, in, head);
    out += head, in += head, n -= head;
    const size_t lines = n / kLine;
    if (kHave64)
      Lines64(out, in, lines);
    else
      Lines16(out, in, lines);
    std::memcpy(out + lines * kLine, in + lines * kLine, n - lines * kLine);
    // Streaming stores are weakly ordered: whoever reads the slot next sees them.
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

size_t zero_lines_words(const void *buffer, size_t capacity) {
  if (!buffer || !capacity) return 0;
  const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
  const size_t lines = ((at + capacity - 1) >> 6) - (at >> 6) + 1;
  return (lines + 63) / 64;
}

ZeroLines zero_lines_of(const void *buffer, uint64_t *bits) {
  return ZeroLines{bits, reinterpret_cast<uintptr_t>(buffer) >> 6};
}

void zero_lines_forget(ZeroLines z, const void *p, size_t n) {
  if (!z.bits || !n) return;
  const size_t last = LineOf(z, static_cast<const uint8_t *>(p) + n - 1);
  for (size_t line = LineOf(z, p); line <= last; ++line) Tell(z, line, false);
}

void streaming_copy_over_zeros(void *dst, const void *src, size_t n, ZeroLines z) {
#if defined(__x86_64__)
  if (z.bits && n >= kStreamingCopyMin) {
    auto *out = static_cast<uint8_t *>(dst);
    const auto *in = static_cast<const uint8_t *>(src);
    const size_t head = HeadOf(out);
    std::memcpy(out, in, head);
    zero_lines_forget(z, out, head);
    out += head, in += head, n -= head;
    const size_t lines = n / kLine, tail = n - lines * kLine;
    if (kHave64)
      ZeroLines64(out, in, lines, z, LineOf(z, out));
    else
      ZeroLines16(out, in, lines, z, LineOf(z, out));
    std::memcpy(out + lines * kLine, in + lines * kLine, tail);
    zero_lines_forget(z, out + lines * kLine, tail);
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(dst, src, n);
  zero_lines_forget(z, dst, n);
}
