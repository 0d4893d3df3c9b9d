// The streaming copy against memcpy over lengths and alignments that take
// each of its parts: the short copy, the bytes up to the first cache line,
// the whole lines and the tail.
#include "runtime/base/streaming_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

bool LineIsZeros(const uint8_t *line) {
  for (size_t i = 0; i < kZeroLineBytes; ++i)
    if (line[i]) return false;
  return true;
}

// Copies over a buffer whose zero lines are known, one after another as a
// ring slot takes snapshot after snapshot: the source's lines of zeros come
// and go (a line of zeros, one with a single byte set, zeros again), and its
// start moves against the lines. Each copy must leave the bytes of a memcpy,
// and the map must afterwards tell only lines that hold zeros, and know every
// whole line of zeros the copy wrote. A marker put (against the map) into a
// line known to hold zeros shows which lines the copy left as they lay: those
// whose source line is zeros too, and no other.
TEST(StreamingCopy, OverKnownZeroLinesTheBytesAreAMemcpysAndTheMapStaysTrue) {
  constexpr size_t kBuffer = 3 * 4096 + 256;
  std::vector<uint8_t> storage(kBuffer + 64, 0xEE);
  uint8_t *buffer = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
  std::vector<uint64_t> bits(zero_lines_words(buffer, kBuffer), 0);
  const ZeroLines map = zero_lines_of(buffer, bits.data());
  const auto known = [&](size_t line) { return (bits[line / 64] >> (line % 64)) & 1; };
  struct Copy {
    size_t at, length;
    std::vector<size_t> set;  // source bytes set to 0x5A, the rest zeros
  };
  const Copy copies[] = {
      {0, 2 * 4096, {}},                    // all zeros: every line written once and then known
      {0, 2 * 4096, {}},                    // again: nothing written
      {0, 2 * 4096, {100, 4095, 4096}},      // three lines are no longer zeros
      {0, 2 * 4096, {4096}},                // two of them are zeros again, one still not
      {5, 2 * 4096 + 100, {0, 8000}},       // the start off the lines: the partial lines are forgotten
      {64, 4096, {}},                       // a copy over part of the last
      {0, 100, {}},                         // a short copy: memcpy, its lines forgotten
  };
  constexpr uint8_t kMarker = 0x77;
  for (const Copy &c : copies) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << ", length " << c.length);
    std::vector<uint8_t> src(c.length, 0);
    for (size_t i : c.set) src[i] = 0x5A;
    // Lines the source leaves wholly zeros over a line the map knows: these keep the marker.
    std::vector<bool> marked(kBuffer / kZeroLineBytes, false);
    for (size_t line = 0; line < marked.size(); ++line) {
      if (!known(line)) continue;
      const size_t from = line * kZeroLineBytes;
      buffer[from] = kMarker;
      marked[line] = true;
    }
    streaming_copy_over_zeros(buffer + c.at, src.data(), c.length, map);
    size_t left = 0, wrong = 0;
    for (size_t line = 0; line < marked.size(); ++line) {
      const size_t from = line * kZeroLineBytes;
      const bool inside = from >= c.at && from + kZeroLineBytes <= c.at + c.length;
      const bool zeros_in = inside && std::all_of(src.begin() + long(from - c.at),
                                                  src.begin() + long(from - c.at + kZeroLineBytes),
                                                  [](uint8_t b) { return b == 0; });
      const bool long_enough = c.length >= kStreamingCopyMin;
      if (marked[line] && buffer[from] == kMarker) {
        ++left;
        // Left as it lay: a whole line of zeros over a known one, or a marker the copy does not reach.
        EXPECT_TRUE((zeros_in && long_enough) || from < c.at || from >= c.at + c.length)
            << "line " << line;
        buffer[from] = 0;  // the marker goes again: the map was right about these bytes
      }
      if (known(line)) {
        EXPECT_TRUE(LineIsZeros(buffer + from)) << "line " << line << " is known but not zeros";
      }
      if (zeros_in && long_enough) {
        EXPECT_TRUE(known(line)) << "line " << line << " of zeros is not known";
      }
      const bool partial = (from < c.at && from + kZeroLineBytes > c.at) ||
                           (from < c.at + c.length && from + kZeroLineBytes > c.at + c.length);
      if (partial) {
        EXPECT_FALSE(known(line)) << "line " << line << " was written only in part";
      }
    }
    for (size_t i = 0; i < c.length; ++i) wrong += buffer[c.at + i] != src[i];
    EXPECT_EQ(wrong, 0u);
    if (&c == &copies[1]) {
      EXPECT_EQ(left, 2 * 4096 / kZeroLineBytes);  // the second copy wrote no line
    }
  }
}

}  // namespace
