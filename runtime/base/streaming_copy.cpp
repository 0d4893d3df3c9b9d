#include "runtime/base/streaming_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kLine = 64;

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

const bool kHave64 = __builtin_cpu_supports("avx512f");
#endif

}  // namespace

void streaming_copy(void *dst, const void *src, size_t n) {
#if defined(__x86_64__)
  if (n >= kStreamingCopyMin) {
    auto *out = static_cast<uint8_t *>(dst);
    const auto *in = static_cast<const uint8_t *>(src);
    // Up to the first whole cache line as usual, then the lines, then the tail.
    const size_t head = (kLine - (reinterpret_cast<uintptr_t>(out) & (kLine - 1))) & (kLine - 1);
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
