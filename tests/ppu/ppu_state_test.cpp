// "PPU0" snapshot block, the rollback residue and the sprite-history reset.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ppu/ppu.h"
#include "tests/ppu/ppu_fixture.h"
#include "runtime/base/state_stream.h"

namespace {

// Checks the byte formats that carry PPU state: the snapshot block, the rollback residue and the
// tagged port record. The snapshot tests fill a Ppu with a known pattern, send it through save and
// load, and compare the result with fixed offsets, fields or write counters. Both helpers run the
// same ppu_saveload, and the stream they build decides the direction. Each test makes its own
// Ppus, so nothing carries over from one test to the next.
void fill_pattern(Ppu *p) {
  uint8_t block[kPpuRegBlockSize];
  // Byte i holds 0x40 + i, so no two bytes match and a field taken from the wrong offset shows a
  // wrong value.
  for (int i = 0; i < kPpuRegBlockSize; i++) block[i] = uint8_t(0x40 + i);
  block[51] = 0;  // reserved window-select byte
  ppu_regs_load(p, block);
  // The index lands in both bytes and bit 15 is flipped, so entry 1 is 0x8101. A path that kept
  // only 15 bits of a colour would fail the comparison.
  for (int i = 0; i < 256; i++) p->cgram[i] = uint16_t(i * 0x0101 ^ 0x8000);
  for (int i = 0; i < 256; i++) p->oam[i] = uint16_t(i * 7 + 3);
  for (int i = 0; i < 32; i++) p->high_oam[i] = uint8_t(0xA0 + i);
  // 31 is odd, so the 32768 words stay distinct even where the cast wraps: word 32767 is 1015782
  // mod 65536 = 32742.
  for (int i = 0; i < 32768; i++) p->vram[i] = uint16_t(i * 31 + 5);
}

std::vector<uint8_t> save(Ppu *p) {
  // Header, payload and 16 spare bytes: a block that came out slightly too long still fits, and
  // the size check can then report it.
  std::vector<uint8_t> buf(8 + kPpuSnapshotPayload + 16);
  MemoryStateStream st = state_stream_memory_save(buf.data(), buf.size());
  ppu_saveload(p, &st.ops);
  // A fatal ASSERT_ would not compile here, because those macros need a function that returns
  // void.
  EXPECT_FALSE(state_stream_failed(&st.ops));
  buf.resize(st.position);
  return buf;
}

bool load(Ppu *p, const std::vector<uint8_t> &buf) {
  MemoryStateStream st = state_stream_memory_load(buf.data(), buf.size());
  ppu_saveload(p, &st.ops);
  return !state_stream_failed(&st.ops);
}

TEST(PpuState, SnapshotLayoutAndRoundTrip) {
  PpuPtr a = make_ppu();
  fill_pattern(a.get());
  a->vram_addr = 0x1234;
  // Taken after the fill, so that only the save lies between these values and the check below.
  const uint32_t vw = a->vram_writes, ow = a->oam_writes;
  std::vector<uint8_t> blob = save(a.get());
  // The payload is 64 register bytes + 512 cgram + 512 oam + 32 high oam + 65536 vram = 66656.
  // Fatal, because the reads below index up to the last byte.
  ASSERT_EQ(blob.size(), 8u + 66656u);
  EXPECT_EQ(std::memcmp(blob.data(), "PPU0", 4), 0);
  EXPECT_EQ(blob[4] | blob[5] << 8 | blob[6] << 16 | blob[7] << 24, 66656);
  // Register block bytes at their fixed offsets.
  const uint8_t *regs = blob.data() + 8;
  EXPECT_EQ(regs[0], a->inidisp);
  EXPECT_EQ(regs[13], a->setini);
  EXPECT_EQ(regs[14] | regs[15] << 8, a->hscroll[0]);
  EXPECT_EQ(regs[30] | regs[31] << 8, uint16_t(a->m7matrix[0]));
  EXPECT_EQ(regs[46] | regs[47] << 8, a->fixed_color);
  EXPECT_EQ(regs[62], a->cgadsub);
  EXPECT_EQ(regs[63], a->cgwsel);
  // The lines above compare the block with the fields, which would still agree if only the load
  // had swapped the two. The fixed values pin the load: 0x7E and 0x7F.
  EXPECT_EQ(a->cgadsub, 0x40 + 62);
  EXPECT_EQ(a->cgwsel, 0x40 + 63);
  // Memories: cgram, oam, high oam, vram, little-endian words.
  const uint8_t *mem = regs + 64;
  EXPECT_EQ(mem[2] | mem[3] << 8, a->cgram[1]);
  EXPECT_EQ(mem[512 + 2] | mem[513 + 2] << 8, a->oam[1]);
  EXPECT_EQ(mem[1024 + 31], a->high_oam[31]);
  // The last vram word starts at 1056 + 65534, so its high byte is the final byte of the block.
  EXPECT_EQ(mem[1056 + 2 * 32767] | mem[1057 + 2 * 32767] << 8, a->vram[32767]);
  EXPECT_EQ(a->vram_writes, vw) << "saving changes nothing";
  EXPECT_EQ(a->oam_writes, ow);

  PpuPtr b = make_ppu();
  b->vram_addr = 0x0777;
  ASSERT_TRUE(load(b.get(), blob));
  uint8_t ra[64], rb[64];
  ppu_regs_save(a.get(), ra);
  ppu_regs_save(b.get(), rb);
  EXPECT_EQ(std::memcmp(ra, rb, 64), 0);
  EXPECT_EQ(std::memcmp(a->cgram, b->cgram, sizeof a->cgram), 0);
  EXPECT_EQ(std::memcmp(a->oam, b->oam, sizeof a->oam), 0);
  EXPECT_EQ(std::memcmp(a->high_oam, b->high_oam, sizeof a->high_oam), 0);
  EXPECT_EQ(std::memcmp(a->vram, b->vram, sizeof a->vram), 0);
  EXPECT_EQ(b->vram_addr, 0x0777) << "port state is not in the block";
  EXPECT_EQ(save(b.get()), blob);
}

TEST(PpuState, LoadBumpsCountersOnlyOnChange) {
  struct Case {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Ppu *);
    uint32_t vram_bump, oam_bump;
  };
  const Case cases[] = {
      {"identical", [](Ppu *) {}, 0, 0},
      {"vram differs", [](Ppu *p) { p->vram[100] ^= 1; }, 1, 0},
      {"two vram words differ: one bump", [](Ppu *p) { p->vram[0] ^= 1; p->vram[32767] ^= 1; }, 1, 0},
      {"oam differs", [](Ppu *p) { p->oam[3] ^= 1; }, 0, 1},
      {"high oam differs", [](Ppu *p) { p->high_oam[31] ^= 1; }, 0, 1},
      {"cgram and registers only", [](Ppu *p) { p->cgram[9] ^= 1; p->tm ^= 1; }, 0, 0},
      {"everything", [](Ppu *p) { p->vram[1] ^= 1; p->oam[1] ^= 1; p->high_oam[1] ^= 1; }, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PpuPtr p = make_ppu();
    fill_pattern(p.get());
    // Saved before the change, so the load puts the old contents back and has a difference to
    // find.
    const std::vector<uint8_t> blob = save(p.get());
    c.change(p.get());
    p->vram_writes = 0xFFFFFFFF;  // counters wrap
    p->oam_writes = 10;
    ASSERT_TRUE(load(p.get(), blob));
    EXPECT_EQ(p->vram_writes, uint32_t(0xFFFFFFFF + c.vram_bump));
    EXPECT_EQ(p->oam_writes, 10 + c.oam_bump);
  }
}

TEST(PpuState, TruncatedSnapshotChangesNothing) {
  PpuPtr a = make_ppu();
  fill_pattern(a.get());
  std::vector<uint8_t> blob = save(a.get());
  // Only the high byte of the last vram word is missing. A loader that copied while reading would
  // already have overwritten vram[5] by then.
  blob.resize(blob.size() - 1);
  PpuPtr b = make_ppu();
  b->vram[5] = 0x4242;
  b->tm = 0x13;
  EXPECT_FALSE(load(b.get(), blob));
  EXPECT_EQ(b->vram[5], 0x4242);
  EXPECT_EQ(b->vram_writes, 0u);
}

TEST(PpuState, ResidueLayoutAndRestore) {
  PpuPtr a = make_ppu();
  a->oam_addr = 0x9A;
  a->oam_high = 1;
  a->oam_toggle = 1;
  a->oam_latch = 0x5C;
  a->oam_history_line = 123;
  for (int i = 0; i < 128; i++) {
    a->oam_hist_x[i] = int16_t(i * 3 - 200);
    a->oam_hist_key[i] = 0x01000000u + uint32_t(i) * 0x10101u;
    a->oam_motion[i] = uint8_t(i % 5);
  }
  for (int i = 0; i < 16; i++) a->oam_hist_seen[i] = uint8_t(0xF0 + i);
  PpuRbResidue r;
  // A filler that is not zero shows that the get itself writes the two zero bytes at 262 and 263,
  // which bring the keys to offset 264.
  std::memset(&r, 0xEE, sizeof r);
  ppu_rb_residue_get(a.get(), &r);
  const uint8_t *b = r.bytes;
  EXPECT_EQ(b[0], 0x9A);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3], 0x5C);
  EXPECT_EQ(b[4] | b[5] << 8, 123);
  EXPECT_EQ(int16_t(b[6] | b[7] << 8), -200);
  EXPECT_EQ(int16_t(b[6 + 254] | b[7 + 254] << 8), 127 * 3 - 200);
  EXPECT_EQ(b[262], 0);
  EXPECT_EQ(b[263], 0);
  EXPECT_EQ(uint32_t(b[264] | b[265] << 8 | b[266] << 16 | b[267] << 24), 0x01000000u);
  // The keys take 128 * 4 bytes from 264, so the seen bits start at 776 and the motion bytes,
  // after 16 more, at 792.
  EXPECT_EQ(b[776], 0xF0);
  EXPECT_EQ(b[792 + 127], 127 % 5);

  PpuPtr c = make_ppu();
  ppu_rb_residue_set(c.get(), &r);
  PpuRbResidue r2;
  ppu_rb_residue_get(c.get(), &r2);
  EXPECT_EQ(std::memcmp(&r, &r2, sizeof r), 0);
  EXPECT_EQ(c->oam_hist_x[5], a->oam_hist_x[5]);
  EXPECT_EQ(c->oam_hist_key[127], a->oam_hist_key[127]);

  // Flags come back as 0 or 1; a history line no beam line has restarts it.
  r.bytes[1] = 0x80;
  // Bit 0 is clear in both flag bytes, so a restore that only masked with 1 would give 0 here.
  r.bytes[2] = 0x02;
  r.bytes[4] = 0x00;
  r.bytes[5] = 0x7F;
  ppu_rb_residue_set(c.get(), &r);
  EXPECT_EQ(c->oam_high, 1);
  EXPECT_EQ(c->oam_toggle, 1);
  EXPECT_EQ(c->oam_history_line, -1);
  r.bytes[4] = 0xFE;  // -2
  r.bytes[5] = 0xFF;
  ppu_rb_residue_set(c.get(), &r);
  EXPECT_EQ(c->oam_history_line, -1);
  r.bytes[4] = 0xFF;  // -1 stays
  ppu_rb_residue_set(c.get(), &r);
  EXPECT_EQ(c->oam_history_line, -1);

  // Null pointers do nothing.
  ppu_rb_residue_get(nullptr, &r);
  ppu_rb_residue_get(a.get(), nullptr);
  ppu_rb_residue_set(nullptr, &r);
  ppu_rb_residue_set(c.get(), nullptr);
  EXPECT_EQ(c->oam_addr, 0x9A);
}

TEST(PpuState, ResetWidescreenOamHistory) {
  PpuPtr p = make_ppu();
  // Starts at 0 to show that the reset switches the history on, while it clears the records.
  p->oam_history_on = 0;
  p->oam_history_line = 50;
  p->oam_hist_x[3] = 9;
  p->oam_hist_key[3] = 9;
  p->oam_hist_seen[0] = 1;
  p->oam_motion[3] = 4;
  p->oam_left_hints_on = 1;
  p->oam_left_hints[0] = 0xFF;
  PpuResetWidescreenOamHistory(p.get());
  PpuResetWidescreenOamHistory(nullptr);
  EXPECT_EQ(p->oam_history_on, 1);
  EXPECT_EQ(p->oam_history_line, -1);
  EXPECT_EQ(p->oam_hist_x[3], 0);
  EXPECT_EQ(p->oam_hist_key[3], 0u);
  EXPECT_EQ(p->oam_hist_seen[0], 0);
  EXPECT_EQ(p->oam_motion[3], 0);
  EXPECT_EQ(p->oam_left_hints[0], 0xFF) << "hints are the plug-ins' setting";
}

}  // namespace

namespace {

// The port and counter state rollback carries beside the residue: a round
// trip through the tagged 32 bytes, damaged values made safe, no tag no change.
TEST(PpuState, PortStateRoundTripAndDamage) {
  PpuPtr a = make_ppu(), b = make_ppu();
  Ppu *p = a.get();
  p->vram_addr = 0x1234;
  p->vram_read_buffer = 0xBEEF;
  p->vram_inc_high = 1;
  p->vram_remap = 2;
  p->vram_step = 32;
  p->cgram_addr = 0x77;
  p->cgram_toggle = 1;
  p->cgram_latch = 0x5A;
  p->scroll_latch = 0x11;
  p->hofs_latch = 0x22;
  p->m7_latch = 0x33;
  p->odd_frame = 1;
  p->latched_h = 0x155;
  p->latched_v = 0x0E1;
  p->opvct_toggle = 1;
  p->counters_latched = 1;
  uint8_t bytes[kPpuPortStateSize];
  ppu_port_state_get(p, bytes);
  EXPECT_EQ(std::memcmp(bytes, "PPUP", 4), 0);
  ASSERT_TRUE(ppu_port_state_set(b.get(), bytes));
  uint8_t again[kPpuPortStateSize];
  ppu_port_state_get(b.get(), again);
  // Compares the whole record, so the get has to write each byte of it, used or not.
  EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
  EXPECT_EQ(b->vram_addr, 0x1234);
  EXPECT_EQ(b->vram_step, 32);
  EXPECT_EQ(b->latched_h, 0x155);
  EXPECT_EQ(b->counters_latched, 1);

  uint8_t bad[kPpuPortStateSize];
  std::memset(bad, 0xFF, sizeof bad);
  std::memcpy(bad, "PPUP", 4);
  // With a valid tag the record is accepted and its fields are brought into range one by one: the
  // step falls back to 1 and the latched line keeps nine bits.
  ASSERT_TRUE(ppu_port_state_set(b.get(), bad));
  EXPECT_EQ(b->vram_step, 1);
  EXPECT_EQ(b->vram_remap, 3);
  EXPECT_EQ(b->cgram_toggle, 1);
  EXPECT_EQ(b->latched_v, 0x1FF);
  // Without the tag (a record written before the ports were carried): nothing changes.
  std::memset(bad, 0, sizeof bad);
  // Read back instead of assumed, since the damaged record has just replaced the address.
  const uint16_t addr = b->vram_addr;
  EXPECT_FALSE(ppu_port_state_set(b.get(), bad));
  EXPECT_EQ(b->vram_addr, addr);
  EXPECT_FALSE(ppu_port_state_set(nullptr, bytes));
}

}  // namespace
