// The console's state walk: byte-for-byte round trips, the version rules and
// the legacy version-7 DMA and timing blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/cart/cart.h"
#include "runtime/console/cpu.h"
#include "sound/apu.h"
#include "tests/support/console_fixture.h"
#include "tests/support/state_walk.h"

namespace {

// Gives every part of the console's own state a recognisable value.
void scribble(ConsoleFixture &f) {
  Snes *s = f.snes;
  // The pattern repeats every 256 bytes, since 7 is odd, so neighbouring bytes differ and a work
  // RAM copy that is off by one byte fails the comparison.
  for (uint32_t i = 0; i < kSnesWramSize; ++i) f.wram()[i] = static_cast<uint8_t>(i * 7 + 3);
  // The walk itself clears e, so starting from 0 keeps a second save of the same console equal to
  // the first.
  s->cpu->e = 0;
  s->cpu->a = 0x1234;
  s->wram_port_addr = 0x1ABCD;
  s->beam_h = 777;
  s->beam_v = 200;
  // 123.25 has an exact binary form, so the tests can compare it with plain equality after a load.
  s->apu_owed_cycles = 123.25;
  s->h_irq_enabled = 1;
  s->nmi_enabled = 1;
  s->h_timer = 0x155;
  s->v_timer = 0x0AA;
  s->nmi_flag = 1;
  s->irq_fired_count = 0x01020304;
  s->irq_passed_key = 0x00050190;
  s->vtimer_behind_line = 99;
  s->in_vblank = 0;
  s->auto_joypad_enabled = 1;
  s->auto_joypad_busy = 1000;
  s->wrio_latch = 1;
  s->mul_a = 0x42;
  s->mul_result = 0xBEEF;
  s->div_dividend = 0xCAFE;
  s->div_result = 0x0102;
  s->strobe_latch = 1;
  s->serial_index[0] = 3;
  s->serial_index[1] = 16;
  s->latched_port[0] = 0x0ABC;
  s->latched_port[1] = 0x0123;
  s->vblank_nmi_latch = 1;
  for (int c = 0; c < 8; ++c) {
    DmaChannel &ch = s->dma->channel[c];
    ch.bAdr = static_cast<uint8_t>(0x10 + c);
    ch.aAdr = static_cast<uint16_t>(0x1000 * c + 5);
    ch.aBank = 0x7E;
    ch.size = static_cast<uint16_t>(c * 3);
    // Loading limits mode to 0-7 and offIndex to 0-3. The values here stay inside those ranges,
    // otherwise a round trip could not give the same bytes back.
    ch.mode = static_cast<uint8_t>(c);
    ch.hdmaActive = c & 1;
    ch.offIndex = static_cast<uint8_t>(c & 3);
    ch.repCount = static_cast<uint8_t>(0x80 | c);
  }
  s->dma->dma_cycle_count = 0;
  joypad_set_pad(0, 0x0F0F);
  joypad_set_pad(1, 0x0321);
}

std::vector<uint8_t> save(Snes *s) {
  return test_support::SaveWalk([&](StateStream *st) { snes_saveload(s, st); });
}

// The position is reported even when the load failed, so callers must look at the result before
// they rely on it.
bool load(Snes *s, const std::vector<uint8_t> &in, uint64_t *position = nullptr) {
  MemoryStateStream r = state_stream_memory_load(in.data(), in.size());
  snes_saveload(s, &r.ops);
  if (position) *position = r.position;
  return !r.failed;
}

// The destructor runs even when a failed ASSERT leaves the test early, so a forced version cannot
// leak into the next test. It sets 0 and not the earlier value, so guards must not be nested.
struct VersionGuard {
  explicit VersionGuard(int v) { snes_saveload_set_version(v); }
  ~VersionGuard() { snes_saveload_set_version(0); }
};

TEST(SnesState, RoundTripsByteForByte) {
  for (int version : {6, 7, 8, 9, 10}) {
    SCOPED_TRACE(version);
    VersionGuard vg(version);
    ConsoleFixture f;
    scribble(f);
    const std::vector<uint8_t> a = save(f.snes);
    ConsoleFixture g;
    uint64_t pos = 0;
    ASSERT_TRUE(load(g.snes, a, &pos));
    // The load must consume exactly what the save wrote; a leftover would mean the two directions
    // disagree on a field's size.
    EXPECT_EQ(pos, a.size());
    // Saving again compares every field in the stream at once. A field missing from both
    // directions would still pass, which is why some are also checked by name.
    EXPECT_EQ(save(g.snes), a);
    EXPECT_EQ(std::memcmp(g.wram(), f.wram(), kSnesWramSize), 0);
    EXPECT_EQ(g.snes->beam_h, 777);
    EXPECT_EQ(g.snes->mul_a, 0x42);
    EXPECT_EQ(g.snes->wram_port_addr, 0x1ABCDu);
    // A version 6 stream carries no serial latches, so the fresh console keeps its 0.
    EXPECT_EQ(g.snes->serial_index[0], version >= 7 ? 3 : 0);
    EXPECT_EQ(g.snes->vblank_nmi_latch, version >= 10 ? 1 : 0);
  }
}

TEST(SnesState, SizesFollowTheVersion) {
  ConsoleFixture f;
  std::vector<size_t> sizes;
  // Version 9 is left out, so the last difference below covers the steps from 8 to 9 and from 9 to
  // 10 together: one byte in all.
  for (int version : {5, 6, 7, 8, 10}) {
    VersionGuard vg(version);
    sizes.push_back(save(f.snes).size());
  }
  EXPECT_EQ(sizes[1] - sizes[0], 96u);  // timing block
  EXPECT_EQ(sizes[2] - sizes[1], 7u);   // serial latches
  EXPECT_EQ(sizes[3] - sizes[2], 58u);  // joypad block
  EXPECT_EQ(sizes[4] - sizes[3], 1u);   // NMI latch
}

TEST(SnesState, WalkLeavesNativeMode) {
  ConsoleFixture f;
  f.snes->cpu->e = 1;
  std::vector<uint8_t> a(1 << 20);
  MemoryStateStream w = state_stream_memory_save(a.data(), a.size());
  snes_saveload(f.snes, &w.ops);
  ASSERT_FALSE(w.failed);
  EXPECT_EQ(a[22], 1);  // saved as it was
  // Even a save changes the console: e is written to the stream first and then cleared.
  EXPECT_EQ(f.snes->cpu->e, 0);
}

TEST(SnesState, ShortStreamFails) {
  ConsoleFixture f;
  std::vector<uint8_t> a = save(f.snes);
  a.pop_back();
  ConsoleFixture g;
  EXPECT_FALSE(load(g.snes, a));
}

// Sizes of the parts in front of and around the DMA block.
struct Layout {
  size_t head;      // Cpu + Apu
  size_t ppu_cart;  // PPU0 block + cartridge
};
// Walks the parts into a stream that only counts. The DMA block lies between head and ppu_cart in
// the real stream but is not counted here, so callers add kDmaStateSize themselves.
Layout measure(Snes *s) {
  MemoryStateStream m = state_stream_measure();
  cpu_saveload(s->cpu, &m.ops);
  apu_saveload(s->apu, &m.ops);
  const size_t head = m.position;
  ppu_saveload(s->ppu, &m.ops);
  cart_saveload(s->cart, &m.ops);
  return {head, m.position - head};
}

TEST(SnesState, Version7LegacyBlocksConvert) {
  VersionGuard vg(7);
  ConsoleFixture f;
  scribble(f);
  // Replaces the 0 from scribble, so that the check after the load can tell a converted flag from
  // a fresh one.
  f.snes->in_vblank = 1;
  const std::vector<uint8_t> cur = save(f.snes);
  const Layout L = measure(f.snes);
  const size_t dma_at = L.head;
  const size_t timing_at = dma_at + kDmaStateSize + L.ppu_cart;

  // The same state in the legacy form.
  std::vector<uint8_t> old(cur.begin(), cur.begin() + dma_at);
  const uint8_t *dma = cur.data() + dma_at;
  old.insert(old.end(), dma, dma + 208);
  // Bytes 208 and 209 and those from 215 on are dropped. With the three zeros below, the legacy
  // block is 208 + 5 + 3 = 216 bytes.
  old.insert(old.end(), dma + 210, dma + 215);  // count, busy
  old.insert(old.end(), 3, 0);
  old.insert(old.end(), cur.begin() + dma_at + kDmaStateSize, cur.begin() + timing_at);
  const uint8_t *t = cur.data() + timing_at;
  uint8_t legacy[40];
  // The first 26 bytes are laid out alike in both forms; after them the fields have to be placed
  // one by one.
  std::memcpy(legacy, t, 26);
  legacy[26] = 5;   // in_vblank, any non-zero
  legacy[27] = 1;   // auto_joypad_enabled
  legacy[28] = t[84];
  legacy[29] = t[85];
  legacy[30] = 0xAA;  // ignored
  legacy[31] = 0xAA;
  // The last 8 bytes of the 96-byte block, 88 to 95, become bytes 32 to 39 of the legacy one.
  std::memcpy(legacy + 32, t + 88, 8);
  old.insert(old.end(), legacy, legacy + 40);
  old.insert(old.end(), cur.begin() + timing_at + kSnesTimingBlockSize, cur.end());
  // The DMA block shrinks from 222 to 216 bytes and the timing block from 96 to 40, which gives
  // the 6 and the 56.
  ASSERT_EQ(old.size(), cur.size() - 6 - 56);

  ConsoleFixture g;
  // Non-zero values put in before the load prove that it clears these fields instead of leaving
  // them alone.
  g.snes->dma->hdma_pending_init = 0xFF;
  g.snes->irq_fired_count = 77;
  uint64_t pos = 0;
  ASSERT_TRUE(load(g.snes, old, &pos));
  EXPECT_EQ(pos, old.size());
  for (int c = 0; c < 8; ++c) {
    SCOPED_TRACE(c);
    // Comparing the serialised channels instead of the structs keeps padding bytes out of the
    // result.
    uint8_t a[kDmaChannelStateSize], b[kDmaChannelStateSize];
    dma_channel_write(&f.snes->dma->channel[c], a);
    dma_channel_write(&g.snes->dma->channel[c], b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  }
  EXPECT_EQ(g.snes->dma->hdma_pending_init, 0);
  Snes *s = g.snes;
  EXPECT_EQ(s->beam_h, 777);
  EXPECT_EQ(s->beam_v, 200);
  EXPECT_EQ(s->apu_owed_cycles, 123.25);
  EXPECT_EQ(s->h_timer, 0x155);
  EXPECT_EQ(s->nmi_flag, 1);
  EXPECT_EQ(s->in_vblank, 1);
  EXPECT_EQ(s->auto_joypad_enabled, 1);
  EXPECT_EQ(s->auto_joypad_busy, 1000);
  EXPECT_EQ(s->mul_result, 0xBEEF);
  EXPECT_EQ(s->div_dividend, 0xCAFE);
  EXPECT_EQ(s->div_result, 0x0102);
  // Offsets 26-87 have no legacy source.
  EXPECT_EQ(s->wrio_latch, 0);
  EXPECT_EQ(s->mul_a, 0);
  EXPECT_EQ(s->irq_fired_count, 0u);
  EXPECT_EQ(s->vtimer_behind_line, 0);
  EXPECT_EQ(std::memcmp(g.wram(), f.wram(), kSnesWramSize), 0);
  EXPECT_EQ(s->wram_port_addr, 0x1ABCDu);
  EXPECT_EQ(s->serial_index[0], 3);

  // Without the signature a version-7 state is read in the current form.
  ConsoleFixture h;
  ASSERT_TRUE(load(h.snes, cur, &pos));
  EXPECT_EQ(pos, cur.size());
  EXPECT_EQ(h.snes->mul_a, 0x42);
  EXPECT_EQ(save(h.snes), cur);
}

TEST(SnesState, LoadedIndicesAreKeptInRange) {
  ConsoleFixture f;
  std::vector<uint8_t> a = save(f.snes);
  const Layout L = measure(f.snes);
  const size_t dma_at = L.head;
  const size_t timing_at = dma_at + kDmaStateSize + L.ppu_cart;
  // Work RAM follows the timing block, and the port address comes right after it.
  const size_t port_at = timing_at + kSnesTimingBlockSize + kSnesWramSize;
  a[dma_at + 16] = 0xFF;  // channel 0 mode
  a[dma_at + 24] = 0xFF;  // channel 0 offset index
  a[timing_at + 0] = 0xFF;  // beam_h far past the line
  a[timing_at + 1] = 0xFF;
  a[timing_at + 2] = 0xFF;  // beam_v far past the frame
  a[timing_at + 3] = 0xFF;
  a[timing_at + 21] = 0xFF;  // h_timer high byte
  // All 32 bits are set; the load must keep the low 17, which gives 0x1FFFF, the last byte of work
  // RAM.
  std::memset(a.data() + port_at, 0xFF, 4);  // wram_port_addr
  a[port_at + 5] = 200;  // serial index of port 1
  ConsoleFixture g;
  ASSERT_TRUE(load(g.snes, a));
  const DmaChannel &ch = g.snes->dma->channel[0];
  EXPECT_EQ(ch.mode, 7);
  EXPECT_EQ(ch.offIndex, 3);
  EXPECT_EQ(g.snes->wram_port_addr, 0x1FFFFu);
  // Only the range is checked here, so the load may choose how it brings a bad beam position back.
  EXPECT_LT(g.snes->beam_h, kSnesClocksPerLine);
  EXPECT_LT(g.snes->beam_v, kSnesLinesPerFrame);
  EXPECT_LE(g.snes->h_timer, 0x1FF);
  EXPECT_LE(g.snes->serial_index[0], 16);
  // The port still reads inside work RAM and wraps.
  g.wram()[0x1FFFF] = 0x5A;
  // The read returns the byte at the port address and then steps it, so 0x1FFFF wraps to 0.
  EXPECT_EQ(snes_readBBus(g.snes, 0x80), 0x5A);
  EXPECT_EQ(g.snes->wram_port_addr, 0u);
  // And the beam still runs a frame normally.
  EXPECT_EQ(snes_advance_beam(g.snes, kSnesClocksPerFrame, true), kSnesClocksPerFrame);
}

}  // namespace
