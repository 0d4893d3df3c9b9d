// The S-DSP state block: size, field offsets and padding, a save/load round
// trip that continues identically, and the range checks on load.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "runtime/base/state_stream.h"
#include "tests/sound/dsp_fixture.h"

namespace {

// Saves the S-DSP into memory and returns exactly the block's bytes. The buffer has 16 bytes to
// spare, so a walk that writes up to 16 bytes too many shows as a wrong position instead of
// running out of room; the resize then drops the spare bytes, which hold 0xEE.
std::vector<uint8_t> save_block(Dsp *dsp) {
  std::vector<uint8_t> buf(kDspStateBytes + 16, 0xEE);
  MemoryStateStream st = state_stream_memory_save(buf.data(), buf.size());
  dsp_saveload(dsp, &st.ops);
  EXPECT_FALSE(st.failed);
  EXPECT_EQ(st.position, kDspStateBytes);
  buf.resize(kDspStateBytes);
  return buf;
}

// The result is only the stream's failed flag, so a caller that cares what a refused load left
// behind has to save and compare, as the short load test does.
bool load_block(Dsp *dsp, const std::vector<uint8_t> &buf) {
  MemoryStateStream st = state_stream_memory_load(buf.data(), buf.size());
  dsp_saveload(dsp, &st.ops);
  return !st.failed;
}

// The block is little-endian: bytes FE FF read as 0xFFFE. The result is unsigned, so a negative
// field has to be compared through a uint16_t cast.
uint16_t le16(const std::vector<uint8_t> &b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 shifted by 24 would
// reach the sign bit.
uint32_t le32(const std::vector<uint8_t> &b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

// The measuring stream starts at position 8, so the walk has to add to the position it finds: 8 +
// 33,664. The literal size pins the format, so adding a field without meaning to fails here.
TEST(DspState, MeasuresTheBlockSize) {
  DspBench b;
  MemoryStateStream m = state_stream_measure(8);
  dsp_saveload(b.dsp, &m.ops);
  EXPECT_EQ(m.position, 8u + kDspStateBytes);
  EXPECT_EQ(kDspStateBytes, 33664u);
}

TEST(DspState, FieldsSitAtTheirOffsets) {
  DspBench b;
  Dsp *d = b.dsp;
  d->regs[0x00] = 0x11;
  d->regs[0x7F] = 0x22;
  // Voice 1 rather than voice 0, so that the 86-byte stride between voices is tested along with
  // the offsets inside one.
  DspVoice &v = d->voices[1];
  v.pitch = 0x1234;
  v.pitchCounter = 0xBEEF;
  v.pitchModulation = true;
  v.decoded[0] = -2;
  v.decoded[18] = 0x3456;
  v.sourceNumber = 0x9A;
  v.brrAddress = 0xCDEF;
  v.brrFlags = 3;
  v.brrOld = -300;
  v.brrOlder = 301;
  v.useNoise = true;
  v.attackPeriod = 0x0102;
  v.decayPeriod = 0x0304;
  v.sustainPeriod = 0x0506;
  v.gainPeriod = 0x0708;
  v.hiddenLevel = 0x090A;
  v.envPhase = 2;
  v.sustainLevel = 0x0700;
  v.useGain = true;
  v.gainMode = 3;
  v.directGain = true;
  v.gainValue = 0x07F0;
  v.envelope = 0x0555;
  v.keyOn = true;
  v.keyOff = true;
  v.output = -12345;
  v.volumeLeft = -5;
  v.volumeRight = 6;
  v.echoOn = true;
  d->dirPage = 0x4400;
  d->evenSample = true;
  d->mute = true;
  d->softReset = false;
  d->masterLeft = -128;
  d->masterRight = 127;
  d->noise = -0x1234;
  d->noisePeriod = 0x0800;
  d->rateCounter = 0x07FF;
  d->echoWrites = true;
  d->echoLeft = -1;
  d->echoRight = 2;
  d->feedback = -3;
  d->echoBase = 0x8800;
  // 0x1E00 is 7,680 frames, 15 * 512, the same limit the masking test holds echoIndex below.
  d->echoFrames = 0x1E00;
  d->echoRemain = 0x1DFF;
  d->echoIndex = 1;
  d->firIndex = 5;
  d->fir[0] = -8;
  d->fir[7] = 9;
  d->firLeft[0] = -1000;
  d->firLeft[7] = 1001;
  d->firRight[0] = -1002;
  d->firRight[7] = 1003;
  d->ring[0] = {-1, 2};
  d->ring[8191] = {3, -4};
  // Both counters have the top bit set, which a save through a narrower or 31-bit value would
  // lose.
  d->ringWrite = 0x80000005u;
  d->ringRead = 0x80000001u;

  std::vector<uint8_t> s = save_block(d);
  // Voice 1 starts at 214, after 128 register bytes and voice 0. Eight voices end at 128 + 8 * 86
  // = 816, where dirPage follows.
  const size_t vo = 128 + 86;
  EXPECT_EQ(s[0], 0x11);
  EXPECT_EQ(s[127], 0x22);
  EXPECT_EQ(le16(s, vo + 0), 0x1234);
  EXPECT_EQ(le16(s, vo + 2), 0xBEEF);
  EXPECT_EQ(s[vo + 4], 1);
  EXPECT_EQ(le16(s, vo + 6), 0xFFFE);
  // The last of the 19 decoded samples: 6 + 2 * 18 = 42.
  EXPECT_EQ(le16(s, vo + 42), 0x3456);
  EXPECT_EQ(s[vo + 44], 0x9A);
  EXPECT_EQ(le16(s, vo + 46), 0xCDEF);
  EXPECT_EQ(s[vo + 48], 3);
  EXPECT_EQ(le16(s, vo + 50), uint16_t(-300));
  EXPECT_EQ(le16(s, vo + 52), 301);
  EXPECT_EQ(s[vo + 54], 1);
  EXPECT_EQ(le16(s, vo + 56), 0x0102);
  EXPECT_EQ(le16(s, vo + 58), 0x0304);
  EXPECT_EQ(le16(s, vo + 60), 0x0506);
  EXPECT_EQ(le16(s, vo + 62), 0x0708);
  EXPECT_EQ(le16(s, vo + 64), 0x090A);
  EXPECT_EQ(s[vo + 66], 2);
  EXPECT_EQ(le16(s, vo + 68), 0x0700);
  EXPECT_EQ(s[vo + 70], 1);
  EXPECT_EQ(s[vo + 71], 3);
  EXPECT_EQ(s[vo + 72], 1);
  EXPECT_EQ(le16(s, vo + 74), 0x07F0);
  EXPECT_EQ(le16(s, vo + 76), 0x0555);
  EXPECT_EQ(s[vo + 78], 1);
  EXPECT_EQ(s[vo + 79], 1);
  EXPECT_EQ(le16(s, vo + 80), uint16_t(-12345));
  EXPECT_EQ(s[vo + 82], 0xFB);
  EXPECT_EQ(s[vo + 83], 6);
  EXPECT_EQ(s[vo + 84], 1);
  EXPECT_EQ(le16(s, 816), 0x4400);
  EXPECT_EQ(s[818], 1);
  EXPECT_EQ(s[819], 1);
  EXPECT_EQ(s[820], 0);
  EXPECT_EQ(s[821], 0x80);
  EXPECT_EQ(s[822], 0x7F);
  EXPECT_EQ(le16(s, 824), uint16_t(-0x1234));
  EXPECT_EQ(le16(s, 826), 0x0800);
  EXPECT_EQ(le16(s, 828), 0x07FF);
  EXPECT_EQ(s[830], 1);
  EXPECT_EQ(s[831], 0xFF);
  EXPECT_EQ(s[832], 2);
  EXPECT_EQ(s[833], 0xFD);
  EXPECT_EQ(le16(s, 834), 0x8800);
  EXPECT_EQ(le16(s, 836), 0x1E00);
  EXPECT_EQ(le16(s, 838), 0x1DFF);
  EXPECT_EQ(le16(s, 840), 1);
  EXPECT_EQ(s[842], 5);
  EXPECT_EQ(s[843], 0xF8);
  EXPECT_EQ(s[850], 9);
  EXPECT_EQ(le16(s, 852), uint16_t(-1000));
  EXPECT_EQ(le16(s, 866), 1001);
  EXPECT_EQ(le16(s, 868), uint16_t(-1002));
  EXPECT_EQ(le16(s, 882), 1003);
  EXPECT_EQ(le16(s, 884), 0xFFFF);
  EXPECT_EQ(le16(s, 886), 2);
  // The last ring frame sits at 884 + 32,764 = 33,648, and its four bytes end at 33,652, where
  // ringWrite begins.
  EXPECT_EQ(le16(s, 884 + 4 * 8191), 3);
  EXPECT_EQ(le16(s, 884 + 4 * 8191 + 2), uint16_t(-4));
  EXPECT_EQ(le32(s, 33652), 0x80000005u);
  EXPECT_EQ(le32(s, 33656), 0x80000001u);
  // Padding bytes are zero: inside a voice, between fields and at the end.
  for (size_t off : {vo + 5, vo + 45, vo + 49, vo + 55, vo + 67, vo + 73, vo + 85, size_t(823), size_t(851),
                     size_t(33660), size_t(33661), size_t(33662), size_t(33663)}) {
    EXPECT_EQ(s[off], 0) << off;
  }
}

// A busy S-DSP saved mid-song and loaded into a fresh one continues with the
// same frames, echo buffer and state.
TEST(DspState, RoundTripContinuesIdentically) {
  DspBench a(0x1C);  // echo writes on, noise rate 28
  a.w(0x5D, 0x02);
  // The second block ends and loops to itself at $1009, so the voices keep playing for the whole
  // run.
  a.dir(0x02, 0, 0x1000, 0x1009);
  a.brr(0x1000, DspBench::header(11, 1, false, false), {0x17, 0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB});
  a.brr(0x1009, DspBench::header(10, 2, true, true), {0x7F, 0x80, 0x3C, 0xC3, 0x5A, 0xA5, 0x11, 0xEE});
  for (int v = 0; v < 8; v++) {
    a.w(uint8_t(v * 16 + 0), uint8_t(0x30 + v));
    a.w(uint8_t(v * 16 + 1), uint8_t(0x50 - v));
    // Each voice gets its own pitch, from $0880 for voice 0 to $0FF7 for voice 7, so state loaded
    // into the wrong voice would change what follows. The low byte peaks at 0x80 + 119 = 0xF7 and
    // never carries.
    a.w(uint8_t(v * 16 + 2), uint8_t(0x80 + 17 * v));
    a.w(uint8_t(v * 16 + 3), uint8_t(0x08 + v));
    // The sum carries out of the low four bits at voice 6 (0x8F, then 0x90), so voices 6 and 7 get
    // the slowest attacks and a different decay; bit 7 stays set, which keeps all eight on ADSR.
    a.w(uint8_t(v * 16 + 5), uint8_t(0x8A + v));
    a.w(uint8_t(v * 16 + 6), 0x4C);
  }
  a.w(0x0C, 0x60);
  a.w(0x1C, 0x60);
  a.w(0x2C, 0x30);
  a.w(0x3C, 0x30);
  a.w(0x0D, 0x40);
  a.w(0x6D, 0x60);
  a.w(0x7D, 0x01);
  a.w(0x4D, 0x5A);
  a.w(0x2D, 0x04);
  a.w(0x3D, 0x80);
  a.w(0x0F, 0x7F);
  a.w(0x4C, 0xFF);
  a.run(1500);
  // Leaves 500 of the 1,500 frames unread, so the read and write counters differ in the save.
  dsp_advance(a.dsp, 1000);

  std::vector<uint8_t> saved = save_block(a.dsp);
  DspBench b;
  // Audio RAM is not part of the block. Without this copy the second S-DSP would find neither the
  // samples nor the echo buffer.
  b.ram = a.ram;
  ASSERT_TRUE(load_block(b.dsp, saved));
  // Saving again before any frame runs separates a field lost in the load from one that only goes
  // wrong later.
  EXPECT_EQ(save_block(b.dsp), saved);
  a.run(700);
  b.run(700);
  EXPECT_EQ(save_block(b.dsp), save_block(a.dsp));
  EXPECT_EQ(b.ram, a.ram);
  // 500 frames left unread before the save plus 700 run since.
  EXPECT_EQ(dsp_available(b.dsp), 1200u);
}

// A save takes the sample ring as it is and leaves it so (the block's ring is
// not read back into it): every frame, the most negative and the largest
// among them, goes out as its own two 16-bit words and the live ring keeps
// its frames; a file save writes the same.
TEST(DspState, ASaveWritesTheSampleRingAndLeavesItAsItWas) {
  DspBench b;
  Dsp *d = b.dsp;
  // Both multipliers are odd, so no two of the 8,192 frames share a left or a right value, and a
  // frame written to the wrong slot is noticed.
  for (uint32_t i = 0; i < 8192; i++) d->ring[i] = {int16_t(i * 7919u), int16_t(-32768 + int32_t(i * 13u % 65536u))};
  d->ring[5] = {-32768, 32767};
  // The counters run past the ring's 8,192 frames, so the 1,000 unread ones wrap from its end to
  // its start; the save must still write the ring in slot order.
  d->ringWrite = 9000;
  d->ringRead = 8000;
  std::vector<DspFrame> before(d->ring, d->ring + 8192);
  const std::vector<uint8_t> saved = save_block(d);
  int bad = 0;
  for (uint32_t i = 0; i < 8192; i++) {
    bad += d->ring[i].left != before[i].left || d->ring[i].right != before[i].right;
    bad += le16(saved, 884 + 4 * i) != uint16_t(before[i].left) || le16(saved, 884 + 4 * i + 2) != uint16_t(before[i].right);
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(le16(saved, 884 + 4 * 5), 0x8000);
  EXPECT_EQ(le16(saved, 884 + 4 * 5 + 2), 0x7FFF);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  FileStateStream file = state_stream_file_save(f);
  dsp_saveload(d, &file.ops);
  std::vector<uint8_t> written(kDspStateBytes);
  // Going back to the start is also what C requires between writing a stream and reading it.
  std::rewind(f);
  ASSERT_EQ(std::fread(written.data(), 1, written.size(), f), written.size());
  std::fclose(f);
  // Compared as a bool, so a mismatch does not print both 33,664-byte blocks.
  EXPECT_TRUE(written == saved);
  EXPECT_TRUE(save_block(d) == saved);
}

TEST(DspState, ShortLoadFailsAndChangesNothing) {
  DspBench b;
  b.voice(3).pitch = 0x1111;
  std::vector<uint8_t> before = save_block(b.dsp);
  // Only the last padding byte is missing. Every field could still be read, so the load must
  // refuse the block before it applies any of them.
  std::vector<uint8_t> other(kDspStateBytes - 1, 0x5A);
  EXPECT_FALSE(load_block(b.dsp, other));
  EXPECT_EQ(save_block(b.dsp), before);
}

// Indices and selectors read from a block are brought into range, so a
// crafted block cannot make the S-DSP step outside its tables or buffers.
TEST(DspState, LoadedIndicesAreMasked) {
  DspBench b;
  std::vector<uint8_t> s = save_block(b.dsp);
  const size_t vo = 128 + 86 * 2;
  s[842] = 0xFF;          // firIndex
  s[vo + 66] = 3;         // envPhase: not a phase
  // The low two bits of 0xFE are 2, so this tells masking from clamping, which would give 3.
  s[vo + 71] = 0xFE;      // gainMode
  s[vo + 48] = 0xFF;      // brrFlags
  s[vo + 0] = 0xFF;       // pitch $FFFF
  s[vo + 1] = 0xFF;
  s[vo + 76] = 0xFF;      // envelope $FFFF
  s[vo + 77] = 0xFF;
  s[836] = s[837] = 0;    // echoFrames 0
  s[838] = s[839] = 0;    // echoRemain 0
  s[840] = s[841] = 0xFF; // echoIndex
  // 100,000 frames claimed in an 8,192-frame ring.
  for (int i = 0; i < 4; i++) s[33652 + i] = uint8_t(100000u >> (8 * i));
  for (int i = 0; i < 4; i++) s[33656 + i] = 0;
  ASSERT_TRUE(load_block(b.dsp, s));
  Dsp *d = b.dsp;
  EXPECT_EQ(d->firIndex, 7);
  EXPECT_EQ(d->voices[2].envPhase, 4);
  EXPECT_EQ(d->voices[2].gainMode, 2);
  EXPECT_EQ(d->voices[2].brrFlags, 3);
  EXPECT_EQ(d->voices[2].pitch, 0x3FFF);
  EXPECT_EQ(d->voices[2].envelope, 0x7FF);
  EXPECT_EQ(d->echoFrames, 1);
  EXPECT_EQ(d->echoRemain, 1);
  EXPECT_LT(d->echoIndex, 15 * 512);
  // The write counter is kept as loaded, not reduced to a ring slot; only the number of frames on
  // offer is held to the ring's size.
  EXPECT_EQ(d->ringWrite, 100000u);
  EXPECT_EQ(dsp_available(d), kDspRingFrames);
  // It runs on without touching anything outside its record and RAM.
  b.run(64);
  int16_t out[64];
  EXPECT_EQ(dsp_getSamples(d, out, 32), 32);
}

}  // namespace
