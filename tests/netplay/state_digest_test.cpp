// State digests: the CRC stream's skip window, the parts a change touches,
// first-diff and the names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/state_digest.h"
#include "runtime/base/hashes.h"
#include "runtime/console/snes.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "sound/spc.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/rom_builder.h"

namespace {

TEST(CrcStream, ChunksAroundTheSkipWindow) {
  // Hand-made: bytes 0..99 walked as chunks; the window [40, 60) is left out.
  std::vector<uint8_t> bytes(100);
  for (int i = 0; i < 100; i++) bytes[i] = uint8_t(i * 7 + 3);
  std::vector<uint8_t> kept(bytes.begin(), bytes.begin() + 40);
  kept.insert(kept.end(), bytes.begin() + 60, bytes.end());
  const uint32_t expect = crc32_compute(kept.data(), kept.size());
  for (std::vector<int> cuts : std::vector<std::vector<int>>{{100}, {45, 10, 45}, {30, 20, 20, 30}, {40, 20, 40}, {10, 90}}) {
    CrcStateStream s = state_stream_crc(40, 60);
    int at = 0;
    for (int n : cuts) {
      crc_sli_func(&s.ops, bytes.data() + at, uint64_t(n));
      at += n;
    }
    EXPECT_EQ(~s.crc, expect) << cuts.size();
    EXPECT_EQ(s.position, 100u);
  }
  // A chunk inside the window advances the position and adds nothing; a null chunk too.
  CrcStateStream s = state_stream_crc(40, 60);
  crc_sli_func(&s.ops, bytes.data(), 40);
  const uint32_t before = s.crc;
  crc_sli_func(&s.ops, bytes.data() + 40, 20);
  EXPECT_EQ(s.crc, before);
  EXPECT_EQ(s.position, 60u);
  crc_sli_func(&s.ops, nullptr, 5);
  EXPECT_EQ(s.crc, before);
  EXPECT_EQ(s.position, 65u);
  // Without a window it is the plain CRC-32 ("123456789" -> cbf43926).
  CrcStateStream plain = state_stream_crc();
  char check[] = "123456789";
  crc_sli_func(&plain.ops, check, 9);
  EXPECT_EQ(~plain.crc, 0xCBF43926u);
}

TEST(StateDigest, NamesFirstDiffAndTheRingSize) {
  const char *names[] = {"master", "cpu", "wram", "apu", "ppu", "dma", "cart", "?"};
  for (int i = 0; i < 8; i++) EXPECT_STREQ(snes_state_digest_part_name(i), names[i]);
  EXPECT_STREQ(snes_state_digest_part_name(-1), "?");
  EXPECT_EQ(snes_digest_dsp_ring_bytes(), 32780u);
  SnesStateDigestParts a{1, 2, 3, 4, 5, 6, 7}, b = a;
  EXPECT_EQ(snes_state_digest_first_diff(&a, &b), 7);
  b.master = 99;
  EXPECT_EQ(snes_state_digest_first_diff(&a, &b), 7);
  b.ppu = 0;
  EXPECT_EQ(snes_state_digest_first_diff(&a, &b), 4);
  b.apu = 0;
  EXPECT_EQ(snes_state_digest_first_diff(&a, &b), 3);
  EXPECT_STREQ(snes_state_digest_partition(&a, &b), "apu");
  EXPECT_EQ(snes_state_digest_first_diff(&a, nullptr), 7);
  EXPECT_STREQ(snes_state_digest_partition(&a, &a), "other");
}

TEST(StateDigest, WithoutAConsoleEverythingIsZero) {
  ASSERT_EQ(g_snes, nullptr);
  SnesStateDigestParts p;
  std::memset(&p, 0xFF, sizeof p);
  snes_state_digest_parts(&p);
  const SnesStateDigestParts zero{};
  EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
  for (int i = 0; i <= 7; i++) EXPECT_EQ(snes_state_digest(i), 0u);
  EXPECT_EQ(snes_state_digest_apu_of(nullptr), 0u);
}

#ifdef TINDRAL_TWO_PADS
TEST(StateDigest, AChangeTouchesItsPartAndTheMasterOnly) {
  FrameConsole console(test_support::ReadFileBytes(TINDRAL_TWO_PADS, 1 << 20));
  ASSERT_TRUE(console.loaded);
  console.run(30, 0xC0000000u | 0x0A5u | 0x3C0u << 12);
  SnesStateDigestParts a, b;
  snes_state_digest_parts(&a);
  // The master over the six parts, each as four little-endian bytes.
  uint8_t six[24];
  const uint32_t v[6] = {a.cpu, a.wram, a.apu, a.ppu, a.dma, a.cart};
  for (int i = 0; i < 6; i++)
    for (int k = 0; k < 4; k++) six[i * 4 + k] = uint8_t(v[i] >> (8 * k));
  EXPECT_EQ(a.master, crc32_compute(six, sizeof six));
  EXPECT_EQ(snes_state_digest(0), a.master);
  EXPECT_EQ(snes_state_digest(2), a.wram);
  EXPECT_EQ(snes_state_digest(8), 0u);

  g_snes->wram[0x1234] ^= 0x40;
  snes_state_digest_parts(&b);
  EXPECT_NE(b.wram, a.wram);
  EXPECT_NE(b.master, a.master);
  EXPECT_EQ(snes_state_digest_first_diff(&a, &b), 2);
  EXPECT_EQ(b.cpu, a.cpu);
  EXPECT_EQ(b.apu, a.apu);
  EXPECT_EQ(b.ppu, a.ppu);
  EXPECT_EQ(b.dma, a.dma);
  EXPECT_EQ(b.cart, a.cart);
  g_snes->wram[0x1234] ^= 0x40;

  // The S-DSP output ring is the tail of the audio unit's walk: the byte at
  // the ring's first position, found through a measuring walk, is left out.
  const uint32_t apu_before = snes_state_digest_apu_of(g_snes->apu);
  CrcStateStream whole = state_stream_crc();
  apu_saveload(g_snes->apu, &whole.ops);
  EXPECT_EQ(whole.position, 99240u + kSpcStateBytes);  // the S-DSP block ends at 99,240, then the SPC700
  EXPECT_EQ(apu_before, snes_state_digest(3));
  EXPECT_NE(apu_before, ~whole.crc);  // the ring is not empty of effect on a plain CRC
}
#endif

}  // namespace
