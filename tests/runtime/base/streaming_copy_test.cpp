// The streaming copy against memcpy over lengths and alignments that take
// each of its parts: the short copy, the bytes up to the first cache line,
// the whole lines and the tail.
#include "runtime/base/streaming_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(StreamingCopy, BytesComeOutAsMemcpyAndNothingAroundIsTouched) {
  struct Case {
    size_t length, dst_offset, src_offset;
  };
  const Case cases[] = {
      {0, 0, 0},         {1, 3, 0},        {4095, 0, 0},       // under the streaming length: memcpy
      {4096, 0, 0},      {4096, 1, 0},     {4096, 63, 5},      // one whole page, aligned and not
      {4096 + 7, 17, 9}, {65536 + 63, 32, 1}, {131072, 0, 48},  // a tail after the lines; work RAM's size
  };
  constexpr size_t kMargin = 128;
  constexpr uint8_t kFence = 0xA5;
  for (const Case &c : cases) {
    std::vector<uint8_t> src(c.length + c.src_offset + kMargin);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 131 + 7);
    // The offset counts from a cache line, so that 0 is a copy with no bytes before the first whole line.
    std::vector<uint8_t> dst(c.length + c.dst_offset + 3 * kMargin, kFence);
    uint8_t *line = dst.data() + kMargin;
    line += (64 - reinterpret_cast<uintptr_t>(line) % 64) % 64;
    uint8_t *at = line + c.dst_offset;
    streaming_copy(at, src.data() + c.src_offset, c.length);
    size_t wrong = 0;
    for (size_t i = 0; i < c.length; ++i) wrong += at[i] != src[c.src_offset + i];
    EXPECT_EQ(wrong, 0u) << "length " << c.length << ", offsets " << c.dst_offset << "/" << c.src_offset;
    size_t touched = 0;
    for (size_t i = 0; i < dst.size(); ++i)
      if (dst.data() + i < at || dst.data() + i >= at + c.length) touched += dst[i] != kFence;
    EXPECT_EQ(touched, 0u) << "length " << c.length << ", offsets " << c.dst_offset << "/" << c.src_offset;
  }
}

}  // namespace
