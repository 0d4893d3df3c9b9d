// The S-DD1: hand-made compressed streams (their output worked out by hand
// from the algorithm, step by step, in the comments), the registers and bank
// mapping, DMA and CPU-read decompression, and state.
#include "sound/coprocessors/sdd1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/base/state_stream.h"

namespace {

// Header $C8: whole-byte output, context variant 0, and the first codeword
// bit (header bit 3) is 1; then zero bits. Every context starts in state 0
// (code order 0) with MPS 0; bits go LSB first to planes 0..7, plane p using
// context (p & 1) << 4 | its previous bit (and bits 6-8 of its history).
//  bit 0 ctx 0: order 0 "1" = LPS -> out 1, MPS of ctx 0 flips to 1, state 25
//  bit 1 ctx 16: "0" = MPS -> 0, state 25     bit 2 ctx 0: "0" MPS -> 1 (MPS 1), state 26
//  bit 3 ctx 16: "0" -> 0, state 26           bit 4 ctx 0 (order 1): "0" = 2 MPS, one used -> 1
//  bit 5 ctx 16: the second MPS of that run -> 0, state 27
//  bit 6 ctx 0: order 1 "0" again -> 1         bit 7 ctx 16 (order 2): "0" = 4 MPS -> 0
// Byte 0 = $55. Byte 1: even planes now use ctx 1 (previous bit 1), odd ctx 16;
// the runs left in orders 1 and 2 and fresh "0" codewords give only MPS 0: $00.
// Byte 2: even planes are back in ctx 0 (history 10), whose MPS is 1: $55.
const std::vector<uint8_t> kStreamBytes = {0xC8, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kBytesOut = {0x55, 0x00, 0x55};

// As above but the order-1 codeword read at bit 4 is "11" (an LPS at once):
// bit 4 ctx 0: LPS from state 26 (no flip) -> 1 ^ MPS 1 = 0, state 2 (order 0)
// bit 5 ctx 16: order 1 "0" = 2 MPS -> 0     bit 6 ctx 0: order 0 "0" -> MPS 1
// bit 7 ctx 16: the run's second MPS -> 0.   Byte 0 = 0b01000101.
const std::vector<uint8_t> kLpsRunBytes = {0xC8, 0xC0, 0x00, 0x00};
const uint8_t kLpsRunFirst = 0x45;

// The same with the order-0 codeword at bit 6 a "1" too ($C8 $D0): an LPS in
// state 2 does not flip the MPS (only states 0 and 1 do), so context 0 keeps
// MPS 1 and moves to state 1: bit 6 = 1 ^ 1 = 0, byte 0 = $05. In byte 1,
// planes 4 and 6 (previous bit 0) are in context 0 again: "0" codewords give
// its MPS 1 there, the rest (contexts 1 and 16) MPS 0: byte 1 = $50.
const std::vector<uint8_t> kNoFlipBytes = {0xC8, 0xD0, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kNoFlipOut = {0x05, 0x50};

// Header $08: two bitplanes (kind 0), context variant 0, first codeword bit 1.
// The bits alternate plane 0 (into the first byte, from bit 7 down) and plane 1.
// Plane 0's history decides its context: after the LPS its MPS (ctx 0) is 1,
// so it gives 1 whenever its previous bit was 0 (ctx 0) and 0 after a 1
// (ctx 1, MPS 0), up to bit 15 where history 1010101 picks context 3:
// 1,0,1,0,1,0,1,0 = $AA. Plane 1 only sees MPS 0: $00.
const std::vector<uint8_t> kPlanesStream = {0x08, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kPlanesOut = {0xAA, 0x00};

std::vector<uint8_t> Decode(const std::vector<uint8_t> &in, size_t n) {
  std::vector<uint8_t> out(n == 0 ? 65536 : n, 0xEE);
  sdd1_decompress(out.data(), in.data(), uint32_t(in.size()), uint16_t(n));
  return out;
}

TEST(Sdd1Decoder, HandMadeStreams) {
  EXPECT_EQ(Decode(kStreamBytes, 3), kBytesOut);
  EXPECT_EQ(Decode(kLpsRunBytes, 1)[0], kLpsRunFirst);
  EXPECT_EQ(Decode(kNoFlipBytes, 2), kNoFlipOut);
  EXPECT_EQ(Decode(kPlanesStream, 2), kPlanesOut);
  // A stream of nothing but "0" codewords is all MPS 0, for every kind; and a
  // length of 0 is 65,536 bytes (input past the buffer reads as 0).
  for (uint8_t header : {0x00, 0x40, 0x80, 0xC0, 0x30, 0xF0}) {
    const std::vector<uint8_t> out = Decode({header}, 0);
    ASSERT_EQ(out.size(), 65536u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << int(header) << " " << i;
  }
}

// A 1 MiB ROM with streams at known places.
struct Chip {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x200000, 0);
  Sdd1 *s = nullptr;
  Chip() {
    std::copy(kStreamBytes.begin(), kStreamBytes.end(), rom.begin() + 0x010000);
    std::copy(kPlanesStream.begin(), kPlanesStream.end(), rom.begin() + 0x123456);
    s = sdd1_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
    sdd1_reset(s);
  }
  ~Chip() { sdd1_destroy(s); }
};

TEST(Sdd1, RegistersAndBankMapping) {
  Chip c;
  EXPECT_EQ(sdd1_read(c.s, 0x4804), 0);
  EXPECT_EQ(sdd1_read(c.s, 0x4807), 3);
  sdd1_write(c.s, 0x4804, 0xFF);
  EXPECT_EQ(sdd1_read(c.s, 0x4804), 0x8F);
  EXPECT_EQ(sdd1_read(c.s, 0x4802), 0);
  EXPECT_EQ(sdd1_read(c.s, 0x480C), 0);
  sdd1_write(c.s, 0x4804, 0x01);
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xC01234), 0x101234u);
  EXPECT_EQ(sdd1_mmc_read(c.s, 0xC10000), c.rom[0x110000]);
  sdd1_write(c.s, 0x4806, 0x05);  // block 5 is past the 2 MiB image
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xE00000), kSdd1Unmapped);
  EXPECT_EQ(sdd1_mmc_read(c.s, 0xE00000), 0);
  // The LoROM window and its fold bits.
  EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0x20, 0x8000), 0x100000u);
  sdd1_write(c.s, 0x4805, 0x81);
  EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0x20, 0x8000), sdd1_lorom_window_offset(c.s, 0x00, 0x8000));
  EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0xA1, 0x8000), 0x108000u) << "$A0-$BF fold with $4807";
  sdd1_write(c.s, 0x4807, 0x80);
  EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0xA1, 0x8000), 0x008000u);
  EXPECT_EQ(sdd1_lorom_window_offset(c.s, 0x00, 0x7FFF), kSdd1Unmapped);
  EXPECT_EQ(sdd1_mmc_offset(nullptr, 0xC00000), kSdd1Unmapped);
}

TEST(Sdd1, DmaDecodesTheWholeBlock) {
  Chip c;
  sdd1_write(c.s, 0x4800, 0x04);
  sdd1_write(c.s, 0x4801, 0x04);
  sdd1_dma_init(c.s, 1, 0xC10000, 3);  // channel 1 is not enabled: nothing
  EXPECT_FALSE(sdd1_dma_active(c.s, 1));
  sdd1_dma_init(c.s, 2, 0xC10000, 3);
  ASSERT_TRUE(sdd1_dma_active(c.s, 2));
  EXPECT_EQ(sdd1_dma_src_addr(c.s, 2), 0xC10000u);
  std::vector<uint8_t> got;
  while (sdd1_dma_active(c.s, 2)) got.push_back(sdd1_dma_get_byte(c.s, 2));
  EXPECT_EQ(got, kBytesOut);
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0) << "the channel's bit clears after the last byte";
  EXPECT_GT(c.s->channel[2].current_source, 0xC10000u);
  EXPECT_LE(c.s->channel[2].current_source, 0xC10006u);
  EXPECT_EQ(sdd1_dma_get_byte(c.s, 2), 0);
  // Length 0 is 65,536 bytes.
  sdd1_write(c.s, 0x4801, 0x04);
  sdd1_dma_init(c.s, 2, 0xC10000, 0);
  EXPECT_EQ(c.s->channel[2].remaining, 65536u);
  int n = 0;
  while (sdd1_dma_active(c.s, 2) && n < 70000) {
    sdd1_dma_get_byte(c.s, 2);
    ++n;
  }
  EXPECT_EQ(n, 65536);
  // Without a ROM nothing is armed.
  Sdd1 *bare = sdd1_create(nullptr, 0, nullptr, 0);
  sdd1_write(bare, 0x4800, 1);
  sdd1_write(bare, 0x4801, 1);
  sdd1_dma_init(bare, 0, 0xC00000, 4);
  EXPECT_FALSE(sdd1_dma_active(bare, 0));
  sdd1_destroy(bare);
}

TEST(Sdd1, CpuReadsThroughTheMirroredChannel) {
  Chip c;
  // Channel 3's registers as the CPU writes them: source $D2:3456, length 2.
  sdd1_write(c.s, 0x4805, 0x01);  // $D0-$DF: block 1
  sdd1_dma_channel_write(c.s, 0x4332, 0x56);
  sdd1_dma_channel_write(c.s, 0x4333, 0x34);
  sdd1_dma_channel_write(c.s, 0x4334, 0xD2);
  sdd1_dma_channel_write(c.s, 0x4335, 0x02);
  sdd1_dma_channel_write(c.s, 0x4336, 0x00);
  sdd1_dma_channel_write(c.s, 0x4337, 0x99);  // not mirrored
  uint8_t b = 0;
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xD23456, &b)) << "nothing enabled";
  sdd1_write(c.s, 0x4800, 0x08);
  sdd1_write(c.s, 0x4801, 0x08);
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xD23457, &b)) << "an address no channel mirrors";
  std::vector<uint8_t> got;
  while (sdd1_cpu_read(c.s, 0xD23456, &b)) got.push_back(b);
  EXPECT_EQ(got, kPlanesOut);
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0);
  // Clearing the bit disarms a record that was armed.
  sdd1_write(c.s, 0x4801, 0x08);
  ASSERT_TRUE(sdd1_cpu_read(c.s, 0xD23456, &b));
  sdd1_write(c.s, 0x4801, 0x00);
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xD23456, &b));
  EXPECT_EQ(c.s->cpu_read[3].buffer, nullptr);
}

TEST(Sdd1, HelpersDecodeFromRom) {
  Chip c;
  std::vector<uint8_t> out(8, 0xEE);
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xC10000, 3, out.data(), uint32_t(out.size())), 3u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), kBytesOut);
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xC10000, 0, out.data(), 8), 0u);
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xC10000, 100, out.data(), 2), 2u);
  EXPECT_EQ(out[0], 0x55);
  sdd1_write(c.s, 0x4807, 0x0F);
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xF00000, 2, out.data(), 2), 0u) << "unmapped";
}

TEST(Sdd1, StateRoundTripAndABufferThatComesBackInvalid) {
  Chip a;
  sdd1_write(a.s, 0x4800, 0x01);
  sdd1_write(a.s, 0x4801, 0x01);
  sdd1_write(a.s, 0x4806, 0x81);
  sdd1_dma_init(a.s, 0, 0xC10000, 3);
  EXPECT_EQ(sdd1_dma_get_byte(a.s, 0), 0x55);
  ASSERT_TRUE(a.s->channel[0].buffer_valid);
  MemoryStateStream m = state_stream_measure();
  sdd1_saveload(a.s, &m.ops);
  ASSERT_EQ(m.position, 6u + 8 * 14);
  std::vector<uint8_t> state(m.position);
  MemoryStateStream o = state_stream_memory_save(state.data(), state.size());
  sdd1_saveload(a.s, &o.ops);

  // Measuring and saving leave the transfer where it was: the next byte is the second.
  EXPECT_TRUE(a.s->channel[0].buffer_valid);
  EXPECT_EQ(sdd1_dma_get_byte(a.s, 0), kBytesOut[1]);
  EXPECT_EQ(sdd1_dma_get_byte(a.s, 0), kBytesOut[2]);
  EXPECT_FALSE(sdd1_dma_active(a.s, 0));

  Chip b;
  MemoryStateStream l = state_stream_memory_load(state.data(), state.size());
  sdd1_saveload(b.s, &l.ops);
  EXPECT_EQ(sdd1_read(b.s, 0x4806), 0x81);
  EXPECT_EQ(b.s->channel[0].remaining, 2u);
  EXPECT_FALSE(b.s->channel[0].buffer_valid) << "buffers are not saved: decoded again";
  EXPECT_EQ(b.s->channel[0].current_source, 0xC10000u);
  EXPECT_TRUE(sdd1_dma_active(b.s, 0));
  // The loaded transfer goes on where the saved one stood.
  EXPECT_EQ(sdd1_dma_get_byte(b.s, 0), kBytesOut[1]);
  EXPECT_TRUE(b.s->channel[0].buffer_valid);
  EXPECT_EQ(sdd1_dma_get_byte(b.s, 0), kBytesOut[2]);
  EXPECT_FALSE(sdd1_dma_active(b.s, 0));
  // A state written without the read position (top address bytes 0) starts the block again.
  std::vector<uint8_t> old = state;
  for (size_t at : {size_t(6 + 1 + 3), size_t(6 + 5 + 3)}) old[at] = 0;
  Chip d;
  MemoryStateStream lo = state_stream_memory_load(old.data(), old.size());
  sdd1_saveload(d.s, &lo.ops);
  EXPECT_EQ(sdd1_dma_get_byte(d.s, 0), kBytesOut[0]);

  // Damaged blocks: lengths and addresses come back in range.
  std::mt19937 fill(0x5DD1);
  for (int round = 0; round < 8; ++round) {
    std::vector<uint8_t> junk(state.size());
    for (auto &x : junk) x = uint8_t(fill());
    MemoryStateStream j = state_stream_memory_load(junk.data(), junk.size());
    sdd1_saveload(b.s, &j.ops);
    for (int ch = 0; ch < kSdd1Channels; ++ch) {
      ASSERT_LE(b.s->channel[ch].remaining, 65536u);
      ASSERT_LE(b.s->channel[ch].start_source, 0xFFFFFFu);
      ASSERT_FALSE(b.s->channel[ch].buffer_valid);
      for (int k = 0; k < 3 && sdd1_dma_active(b.s, ch); ++k) (void)sdd1_dma_get_byte(b.s, ch);
    }
    for (int i = 0; i < 4; ++i) ASSERT_EQ(b.s->mmc[i] & 0x70, 0);
  }
}

TEST(Sdd1, DebugSwitchTracesTheDecoding) {
  setenv("QUILLON_SDD1_DEBUG", "", 1);
  env_switch_reset();
  testing::internal::CaptureStderr();
  (void)Decode(kStreamBytes, 3);
  Chip c;
  sdd1_write(c.s, 0x4801, 0x01);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("QUILLON_SDD1_DEBUG");
  env_switch_reset();
  EXPECT_NE(err.find("[SDD1_DECOMP_TEST] len=3 first16: 55 00 55 \n"), std::string::npos) << err.substr(0, 400);
  EXPECT_NE(err.find("[SDD1_GCR] order=0 word="), std::string::npos);
  EXPECT_NE(err.find("[SDD1_PEM] ctx=0 state=0->25 mps=0 bit=1\n"), std::string::npos) << "the first bit: an LPS";
  EXPECT_NE(err.find("[SDD1_CM] n=0 plane=0 ctx=0 bit=1\n"), std::string::npos);
  EXPECT_NE(err.find("[SDD1_WRITE] $4801=$01 (raw=$4801)\n"), std::string::npos);
}

TEST(Sdd1, NullRecordIsIgnored) {
  sdd1_destroy(nullptr);
  sdd1_reset(nullptr);
  sdd1_sync(nullptr, 1);
  EXPECT_EQ(sdd1_read(nullptr, 0x4800), 0);
  sdd1_write(nullptr, 0x4800, 1);
  uint8_t b;
  EXPECT_FALSE(sdd1_cpu_read(nullptr, 0xC00000, &b));
  EXPECT_EQ(sdd1_mmc_read(nullptr, 0xC00000), 0);
  EXPECT_EQ(sdd1_lorom_window_offset(nullptr, 0, 0x8000), kSdd1Unmapped);
  EXPECT_EQ(sdd1_dma_src_addr(nullptr, 0), 0u);
  EXPECT_EQ(sdd1_decompress_to_buf(nullptr, 0, 1, &b, 1), 0u);
  sdd1_saveload(nullptr, nullptr);
}

}  // namespace
