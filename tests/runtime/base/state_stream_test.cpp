/*
 * Checks streams that measure, save or load state through a shared set of calls. Each stream
 * struct holds a StateStream named ops, whose function pointers do the work, so one walk over the
 * fields serves saving and loading alike. The memory, measuring and file variants keep their
 * failure flag beside ops, and a failure sticks: later transfers do nothing. A foreign variant
 * with only a transfer function shows what the shared routines do with a stream they don't know.
 */
#include "runtime/base/state_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Sample {
  uint8_t a = 0x11;
  uint16_t b = 0x2233;
  uint32_t c = 0x44556677;
  uint64_t d = 0x8899AABBCCDDEEFFull;
  bool e = true;
  uint8_t blob[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
};

// The order of these calls is the format: no tags or padding go between the fields, so saving and
// loading must share this walk. It passes 1 + 2 + 4 + 8 + 1 + 13 = 29 bytes.
void walk(StateStream *st, Sample &s) {
  ss_u8(st, s.a);
  ss_u16(st, s.b);
  ss_u32(st, s.c);
  ss_u64(st, s.d);
  ss_bool(st, s.e);
  ss_bytes(st, s.blob, sizeof s.blob);
}

TEST(StateStream, MeasuringEqualsSavingAndRoundTrips) {
  Sample s;
  auto m = state_stream_measure(8);
  walk(&m.ops, s);
  ASSERT_FALSE(m.failed);
  // Positions count from the buffer's start, so beginning at 8 makes 8 + 29 = 37 the size to
  // allocate, with the first 8 bytes passed over.
  EXPECT_EQ(m.position, 8u + 1 + 2 + 4 + 8 + 1 + 13);

  std::vector<uint8_t> buf(m.position);
  auto sv = state_stream_memory_save(buf.data(), buf.size(), 8);
  walk(&sv.ops, s);
  ASSERT_FALSE(sv.failed);
  EXPECT_EQ(sv.position, buf.size());
  // Little-endian on the wire whatever the host.
  EXPECT_EQ(buf[9], 0x33);
  EXPECT_EQ(buf[10], 0x22);

  Sample t{};
  // Sample t{} still gets the default member values, the same as in s, so they are cleared first;
  // otherwise a load that did nothing would pass.
  t.a = 0; t.b = 0; t.c = 0; t.d = 0; t.e = false;
  std::memset(t.blob, 0, sizeof t.blob);
  auto ld = state_stream_memory_load(buf.data(), buf.size(), 8);
  walk(&ld.ops, t);
  ASSERT_FALSE(ld.failed);
  EXPECT_EQ(RtlStateBytesRemaining(&ld.ops), 0u);
  EXPECT_EQ(t.a, s.a);
  EXPECT_EQ(t.b, s.b);
  EXPECT_EQ(t.c, s.c);
  EXPECT_EQ(t.d, s.d);
  EXPECT_EQ(t.e, s.e);
  EXPECT_EQ(0, std::memcmp(t.blob, s.blob, sizeof s.blob));
}

TEST(StateStream, ZeroLengthIntoFullBufferSucceeds) {
  uint8_t buf[4] = {};
  auto sv = state_stream_memory_save(buf, 4, 4);
  uint8_t x = 0;
  sv.ops.transfer(&sv.ops, &x, 0);
  EXPECT_FALSE(sv.failed);
  EXPECT_EQ(sv.position, 4u);
}

TEST(StateStream, ShortLoadFailsStickyWithoutPartialCopy) {
  uint8_t buf[5] = {1, 2, 3, 4, 5};
  auto ld = state_stream_memory_load(buf, sizeof buf);
  uint32_t a = 0;
  ss_bytes(&ld.ops, &a, 4);
  EXPECT_FALSE(ld.failed);
  uint16_t b = 0xBEEF;
  ss_bytes(&ld.ops, &b, 2);  // one byte short
  EXPECT_TRUE(ld.failed);
  EXPECT_EQ(b, 0xBEEF);
  uint8_t c = 0x77;
  ss_bytes(&ld.ops, &c, 0);
  // One byte is still left at position 4 and would satisfy this read, yet after a failure neither
  // it nor the empty transfer before it may revive the stream.
  ss_u8(&ld.ops, c);
  EXPECT_EQ(c, 0x77);
  EXPECT_EQ(ld.position, 4u);
  // UINT64_MAX stands for an amount that can't be told; a failed stream answers it instead of the
  // one byte remaining.
  EXPECT_EQ(RtlStateBytesRemaining(&ld.ops), UINT64_MAX);
  uint8_t peekbuf = 0;
  EXPECT_FALSE(ld.ops.peek(&ld.ops, 0, &peekbuf, 1));
}

TEST(StateStream, PeekReadsAheadWithoutMoving) {
  uint8_t buf[6] = {10, 11, 12, 13, 14, 15};
  auto ld = state_stream_memory_load(buf, sizeof buf, 2);
  uint8_t out[2] = {};
  // Offsets count from the current position: 2 + 1 = 3, where 13 and 14 lie.
  ASSERT_TRUE(ld.ops.peek(&ld.ops, 1, out, 2));
  EXPECT_EQ(out[0], 13);
  EXPECT_EQ(out[1], 14);
  EXPECT_EQ(ld.position, 2u);
  EXPECT_TRUE(ld.ops.peek(&ld.ops, 4, out, 0));   // exactly at the end
  EXPECT_FALSE(ld.ops.peek(&ld.ops, 5, out, 0));  // offset past the end
  EXPECT_FALSE(ld.ops.peek(&ld.ops, 3, out, 2));  // length past the end
}

TEST(StateStream, SavingStreamNeverPeeks) {
  uint8_t buf[4] = {};
  auto sv = state_stream_memory_save(buf, 4);
  EXPECT_EQ(sv.ops.peek, nullptr);
  uint8_t dst = 0xAA;
  // Called directly, not through the null pointer in ops, the function must still refuse a saving
  // stream and leave dst alone.
  EXPECT_FALSE(memory_sli_peek(&sv.ops, 0, &dst, 1));
  EXPECT_EQ(dst, 0xAA);
  EXPECT_EQ(RtlStateBytesRemaining(&sv.ops), UINT64_MAX);
}

TEST(StateStream, LoadFromNullBufferAndOverflowFail) {
  auto ld = state_stream_memory_load(nullptr, 0);
  uint8_t x = 0;
  ss_u8(&ld.ops, x);
  EXPECT_TRUE(ld.failed);

  auto m = state_stream_measure(UINT64_MAX - 1);
  uint8_t two[2] = {};
  // Two more bytes would wrap the position from UINT64_MAX - 1 round to 0, so the stream has to
  // fail instead.
  ss_bytes(&m.ops, two, 2);
  EXPECT_TRUE(m.failed);
}

// An opaque variant (a digest stream, say): the shared routines leave it alone.
struct CountingStream {
  StateStream ops;
  uint64_t count;
};
// The cast back from ops needs ops to stay the first member, so that both have the same address.
void counting_transfer(StateStream *st, void *, uint64_t n) { reinterpret_cast<CountingStream *>(st)->count += n; }

TEST(StateStream, OtherVariantsAreOpaque) {
  CountingStream cs{{counting_transfer, nullptr}, 0};
  RtlStateStreamFail(&cs.ops);
  EXPECT_EQ(cs.count, 0u);
  EXPECT_FALSE(state_stream_failed(&cs.ops));
  EXPECT_EQ(RtlStateBytesRemaining(&cs.ops), UINT64_MAX);
  EXPECT_EQ(RtlStateBytesRemaining(nullptr), UINT64_MAX);
  RtlStateStreamFail(nullptr);
  Sample s;
  walk(&cs.ops, s);
  // The field helpers reach this variant through its transfer pointer, so it sees the walk's full
  // 29 bytes.
  EXPECT_EQ(cs.count, 29u);
}

TEST(StateStream, FileVariantRoundTripsAndPeeks) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Sample s;
  auto sv = state_stream_file_save(f);
  walk(&sv.ops, s);
  EXPECT_FALSE(sv.failed);
  std::rewind(f);

  auto ld = state_stream_file_load(f);
  EXPECT_EQ(RtlStateBytesRemaining(&ld.ops), 29u);
  uint8_t first[3] = {};
  ASSERT_TRUE(ld.ops.peek(&ld.ops, 0, first, 3));
  EXPECT_EQ(first[0], 0x11);
  EXPECT_EQ(first[1], 0x33);
  // Peeking has to put the file position back, or the walk below would start 3 bytes late.
  EXPECT_EQ(std::ftell(f), 0);
  Sample t{};
  t.a = 0;
  walk(&ld.ops, t);
  EXPECT_FALSE(ld.failed);
  EXPECT_EQ(t.d, s.d);
  EXPECT_EQ(RtlStateBytesRemaining(&ld.ops), 0u);
  uint8_t more = 0;
  EXPECT_FALSE(ld.ops.peek(&ld.ops, 0, &more, 1));
  ss_u8(&ld.ops, more);
  EXPECT_TRUE(ld.failed);
  RtlStateStreamFail(&ld.ops);
  EXPECT_TRUE(state_stream_failed(&ld.ops));
  std::fclose(f);
}

TEST(StateStream, ZeroStretchesAndSkipsMatchTheirTransfers) {
  // Saving: the same bytes and end as 9,000 zero bytes transferred; a memory
  // stream short of room fails without writing.
  const uint64_t n = 9000;
  std::vector<uint8_t> buf(n + 3, 0xAA);
  auto sv = state_stream_memory_save(buf.data(), buf.size(), 2);
  ss_save_zeros(&sv.ops, n);
  EXPECT_FALSE(sv.failed);
  EXPECT_EQ(sv.position, n + 2);
  EXPECT_EQ(buf[1], 0xAA);
  EXPECT_EQ(buf[n + 2], 0xAA);
  for (uint64_t i = 2; i < n + 2; i++) ASSERT_EQ(buf[i], 0) << i;
  auto measure = state_stream_measure(5);
  ss_save_zeros(&measure.ops, n);
  EXPECT_EQ(measure.position, n + 5);
  std::vector<uint8_t> small(n - 1, 0xAA);
  auto short_save = state_stream_memory_save(small.data(), small.size());
  ss_save_zeros(&short_save.ops, n);
  EXPECT_TRUE(short_save.failed);
  EXPECT_EQ(short_save.position, 0u);
  EXPECT_EQ(small[0], 0xAA);
  CountingStream cs{{counting_transfer, nullptr}, 0};
  ss_save_zeros(&cs.ops, n);
  EXPECT_EQ(cs.count, n);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto file_save = state_stream_file_save(f);
  ss_save_zeros(&file_save.ops, n);
  EXPECT_FALSE(file_save.failed);
  EXPECT_EQ(std::ftell(f), long(n));
  std::rewind(f);
  int zero_bytes = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) zero_bytes += c == 0;
  EXPECT_EQ(zero_bytes, int(n));
  // Loading: passed over to the same position; too far fails where a read would.
  std::rewind(f);
  auto file_load = state_stream_file_load(f);
  ss_skip(&file_load.ops, n);
  EXPECT_FALSE(file_load.failed);
  EXPECT_EQ(std::ftell(f), long(n));
  // Seeking beyond a file's end can succeed in the C library, but a skip must fail there as a read
  // would.
  ss_skip(&file_load.ops, 1);
  EXPECT_TRUE(file_load.failed);
  std::fclose(f);
  auto ld = state_stream_memory_load(buf.data(), buf.size(), 2);
  ss_skip(&ld.ops, n);
  EXPECT_FALSE(ld.failed);
  EXPECT_EQ(ld.position, n + 2);
  // At n + 2 of n + 3 one byte remains, so a skip of 2 fails and the position stays.
  ss_skip(&ld.ops, 2);
  EXPECT_TRUE(ld.failed);
  EXPECT_EQ(ld.position, n + 2);
  auto from_null = state_stream_memory_load(nullptr, 0);
  ss_skip(&from_null.ops, 1);
  EXPECT_TRUE(from_null.failed);
}

TEST(StateStream, ZerosKeptInAReusedBufferAreNotWrittenAndTheBytesMatchAFreshSave) {
  // Walks of a head of 0xC3 bytes, a stretch of zeros and a tail of 0x3C bytes
  // saved one after another over one buffer, each told the zeros the one before
  // left: the new stretch falls inside the kept one, starts before it, runs
  // past it, misses it, or there is none. Each must come out as the same walk
  // saved into a buffer of 0x55 bytes, and name its own stretch.
  struct Walk {
    // Stretches start at 4 + head. The first covers 7 to 107 and the second 12 to 72, inside it;
    // the third, 6 to 136, overhangs that on both sides; the fifth, 404 to 454, misses the
    // fourth's 24 to 224. The sixth has none, so the last is told of nothing kept.
    uint64_t head, zeros, tail;
  } walks[] = {{3, 100, 7}, {8, 60, 2}, {2, 130, 5}, {20, 200, 1}, {400, 50, 3}, {5, 0, 9}, {1, 90, 1}};
  std::vector<uint8_t> reused(512, 0xAA);
  uint64_t kept_from = 0, kept_to = 0;
  const auto save = [](std::vector<uint8_t> &buf, const Walk &w, uint64_t from, uint64_t to) {
    auto sv = state_stream_memory_save(buf.data(), buf.size(), 4);
    // The kept range is the caller's promise that those buffer bytes are already zeros. The save
    // may leave them unwritten, so a range that is too wide could leave old bytes in the result.
    sv.kept_zeros_from = from;
    sv.kept_zeros_to = to;
    std::vector<uint8_t> head(w.head, 0xC3), tail(w.tail, 0x3C);
    ss_bytes(&sv.ops, head.data(), head.size());
    ss_save_zeros(&sv.ops, w.zeros);
    ss_bytes(&sv.ops, tail.data(), tail.size());
    return sv;
  };
  for (const Walk &w : walks) {
    SCOPED_TRACE(testing::Message() << w.head << " " << w.zeros << " " << w.tail);
    const auto over = save(reused, w, kept_from, kept_to);
    std::vector<uint8_t> fresh(512, 0x55);
    const auto plain = save(fresh, w, 0, 0);
    ASSERT_FALSE(over.failed);
    ASSERT_EQ(over.position, 4 + w.head + w.zeros + w.tail);
    ASSERT_EQ(plain.position, over.position);
    // The two buffers began with different fills, so a byte wrongly left unwritten shows up. The
    // first 4 bytes lie before the start position and are left out.
    EXPECT_EQ(std::memcmp(reused.data() + 4, fresh.data() + 4, over.position - 4), 0);
    EXPECT_EQ(over.zeros_from, w.zeros ? 4 + w.head : 0);
    EXPECT_EQ(over.zeros_to, w.zeros ? 4 + w.head + w.zeros : 0);
    kept_from = over.zeros_from;
    kept_to = over.zeros_to;
  }
  // Of two stretches the longer is named.
  std::vector<uint8_t> buf(64, 0xAA);
  auto sv = state_stream_memory_save(buf.data(), buf.size());
  ss_save_zeros(&sv.ops, 5);
  uint8_t one = 1;
  ss_u8(&sv.ops, one);
  ss_save_zeros(&sv.ops, 9);
  ss_u8(&sv.ops, one);
  ss_save_zeros(&sv.ops, 9);
  // The stretches are 0 to 5, 6 to 15 and 16 to 25; of the two with 9 bytes the earlier is named.
  EXPECT_EQ(sv.zeros_from, 6u);
  EXPECT_EQ(sv.zeros_to, 15u);
}

TEST(StateStream, SavingIsToldForMemoryAndFileVariantsOnly) {
  uint8_t buf[4];
  auto sv = state_stream_memory_save(buf, sizeof buf);
  auto measure = state_stream_measure();
  auto ld = state_stream_memory_load(buf, sizeof buf);
  EXPECT_TRUE(state_stream_saving(&sv.ops));
  // Measuring counts as saving: it takes the same walk and only adds up the lengths.
  EXPECT_TRUE(state_stream_saving(&measure.ops));
  EXPECT_FALSE(state_stream_saving(&ld.ops));
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto file_save = state_stream_file_save(f);
  auto file_load = state_stream_file_load(f);
  EXPECT_TRUE(state_stream_saving(&file_save.ops));
  EXPECT_FALSE(state_stream_saving(&file_load.ops));
  std::fclose(f);
  CountingStream cs{{counting_transfer, nullptr}, 0};
  EXPECT_FALSE(state_stream_saving(&cs.ops));  // an unknown variant may load
}

}  // namespace
