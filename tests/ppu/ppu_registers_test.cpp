// Register semantics of the picture processor: latches, ports, reads.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ppu/ppu.h"
#include "tests/ppu/ppu_fixture.h"
#include "runtime/services/mod_services.h"
#include "runtime/console/snes.h"

namespace {

// Drives a picture processor through its register ports and checks the fields and read values that
// result. Tests build a Ppu, send it register and value pairs in order with apply or ppu_write,
// then look at its state directly or through ppu_read. Order matters throughout, because many
// ports keep a latch, a toggle or an address from one access to the next. The VRAM hooks, the mod
// services, g_snes and the skip-draw flag live outside the Ppu, so the tests that change them undo
// the change before they end.
struct W {
  uint16_t reg;
  uint8_t value;
};

void apply(Ppu *ppu, const std::vector<W> &writes) {
  for (const W &w : writes) ppu_write(ppu, w.reg, w.value);
}

// Each of these registers is 8 bits wide and takes its value from two writes joined by a latch. A
// horizontal offset joins the new byte, the upper five bits of the shared scroll latch and three
// fine bits from a separate latch. With $55 written to $2110 and then $01 to $210F, the scroll
// latch gives $50 and the fine bits are still 0, so BG2HOFS becomes $150.
TEST(PpuRegisters, ScrollAndMode7Latches) {
  struct Case {
    const char *name;
    std::vector<W> writes;
    // Within m7matrix, indexes 0-3 are M7A to M7D, 4 and 5 the centre X and Y, and 6 and 7 the
    // mode 7 scroll offsets, which is why the table writes 8 + 6 for M7HOFS.
    int field;  // 0-3 hscroll, 4-7 vscroll, 8-15 m7matrix
    int expected;
  };
  // The 16-bit matrix entries are expected sign-extended, while the 13-bit ones are only masked.
  // $2100 written to M7Y leaves $0100, and $11 then $22 across M7A and BG1HOFS gives $2211, which
  // masks to $0211.
  const std::vector<Case> cases = {
      {"BG1HOFS two bytes", {{0x210D, 0x34}, {0x210D, 0x12}}, 0, 0x234},
      {"BG1HOFS feeds M7HOFS", {{0x210D, 0x34}, {0x210D, 0x12}}, 8 + 6, 0x1234},
      {"BG1VOFS two bytes", {{0x210E, 0x34}, {0x210E, 0x12}}, 4, 0x234},
      {"BG1VOFS feeds M7VOFS", {{0x210E, 0x34}, {0x210E, 0x12}}, 8 + 7, 0x1234},
      {"BG2HOFS keeps fine bits of the previous byte", {{0x210F, 0xFF}, {0x210F, 0x03}}, 1, 0x3FF},
      {"BG2HOFS leaves mode 7 alone", {{0x210F, 0xFF}, {0x210F, 0x03}}, 8 + 6, 0},
      {"vertical write feeds the shared scroll latch", {{0x2110, 0x55}, {0x210F, 0x01}}, 1, 0x150},
      {"BG4VOFS 10 bits", {{0x2114, 0xFF}, {0x2114, 0xFF}}, 7, 0x3FF},
      {"M7A 16 bits signed", {{0x211B, 0xCD}, {0x211B, 0xAB}}, 8 + 0, int16_t(0xABCD)},
      {"M7D", {{0x211E, 0x01}, {0x211E, 0x80}}, 8 + 3, int16_t(0x8001)},
      {"M7X 13 bits", {{0x211F, 0xFF}, {0x211F, 0xFF}}, 8 + 4, 0x1FFF},
      {"M7Y 13 bits", {{0x2120, 0x00}, {0x2120, 0x21}}, 8 + 5, 0x0100},
      {"mode-7 latch shared with BG1HOFS", {{0x211B, 0x11}, {0x210D, 0x22}}, 8 + 6, 0x0211},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs its own Ppu, since a latch left by the previous case would leak into the
    // first write of the next.
    PpuPtr p = make_ppu();
    apply(p.get(), c.writes);
    int got = c.field < 4 ? p->hscroll[c.field] : c.field < 8 ? p->vscroll[c.field - 4] : p->m7matrix[c.field - 8];
    EXPECT_EQ(got, c.expected);
  }
}

// The product is M7A as a signed 16-bit number times the last byte written to M7B as a signed
// 8-bit number, kept to 24 bits. $FFFF times $7F is -1 times 127, or -127, which reads back as
// $FFFF81.
TEST(PpuRegisters, SignedMultiply) {
  struct Case {
    uint16_t a;
    uint8_t b_high;
    uint32_t product24;
  };
  const Case cases[] = {
      {0x1234, 0x02, 0x002468}, {0xFFFF, 0x7F, 0xFFFF81}, {0x8000, 0x80, 0x400000},
      {0x7FFF, 0xFF, 0xFF8001}, {0x0000, 0x55, 0x000000}, {0x0001, 0x80, 0xFFFF80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " x " << int(c.b_high));
    PpuPtr p = make_ppu();
    // The $99 is the first of the two M7B bytes and must not affect the product; only the byte
    // written last counts.
    apply(p.get(), {{0x211B, uint8_t(c.a)}, {0x211B, uint8_t(c.a >> 8)}, {0x211C, 0x99}, {0x211C, c.b_high}});
    EXPECT_EQ(ppu_read(p.get(), 0x34), uint8_t(c.product24));
    EXPECT_EQ(ppu_read(p.get(), 0x35), uint8_t(c.product24 >> 8));
    EXPECT_EQ(ppu_read(p.get(), 0x36), uint8_t(c.product24 >> 16));
  }
}

// The remap rotates the low 8, 9 or 10 address bits left by three for modes 1, 2 and 3, and leaves
// the bits above alone. In mode 1, $E1 is 111 00001 and becomes 00001 111, or $0F.
TEST(PpuRegisters, VramRemap) {
  struct Case {
    uint16_t addr;
    uint8_t mode;
    uint16_t expected;
  };
  const Case cases[] = {
      {0x1234, 0, 0x1234}, {0x00E1, 1, 0x000F}, {0xAB20, 1, 0xAB01}, {0x001F, 1, 0x00F8},
      {0x01C0, 2, 0x0007}, {0xFE3F, 2, 0xFFF8}, {0x0380, 3, 0x0007}, {0xFC7F, 3, 0xFFF8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " mode " << int(c.mode));
    EXPECT_EQ(ppu_getVramRemap(c.addr, c.mode), c.expected);
  }
}

// Bit 7 of VMAIN picks which data byte moves the address, bits 0-1 the step (1, 32, 128, 128) and
// bits 2-3 the remap. The remap applies to the word being written, not to the address register:
// with remap 1 the second word has address $1001 but lands at $1008, and the register still ends
// at $1002.
TEST(PpuRegisters, VramIncrementTiming) {
  struct Case {
    const char *name;
    uint8_t vmain;
    std::vector<W> data;        // writes after VMADD = $1000
    uint16_t addr_after;
    std::vector<std::pair<uint16_t, uint16_t>> words;  // word address, value
  };
  const std::vector<Case> cases = {
      {"step after high byte", 0x80, {{0x2118, 0xAA}, {0x2119, 0xBB}}, 0x1001, {{0x1000, 0xBBAA}}},
      {"low byte alone does not step", 0x80, {{0x2118, 0xAA}}, 0x1000, {{0x1000, 0x00AA}}},
      {"step after low byte", 0x00, {{0x2118, 0x11}, {0x2119, 0x22}}, 0x1001, {{0x1000, 0x0011}, {0x1001, 0x2200}}},
      {"step 32", 0x81, {{0x2118, 1}, {0x2119, 2}}, 0x1020, {{0x1000, 0x0201}}},
      {"step 128", 0x82, {{0x2119, 3}}, 0x1080, {{0x1000, 0x0300}}},
      {"mode 3 steps 128", 0x83, {{0x2119, 3}, {0x2119, 4}}, 0x1100, {{0x1000, 0x0300}, {0x1080, 0x0400}}},
      {"remap 1 translates the word written", 0x84, {{0x2118, 0x5A}, {0x2119, 0xA5}}, 0x1001,
       {{0x1000, 0xA55A}}},
      {"remap 1 second word lands 8 words on", 0x84, {{0x2119, 1}, {0x2119, 2}}, 0x1002,
       {{0x1000, 0x0100}, {0x1008, 0x0200}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PpuPtr p = make_ppu();
    apply(p.get(), {{0x2115, c.vmain}, {0x2116, 0x00}, {0x2117, 0x10}});
    // The snapshot is taken after the setup writes so that the difference covers the data writes
    // alone.
    const uint32_t writes_before = p->vram_writes;
    apply(p.get(), c.data);
    EXPECT_EQ(p->vram_addr, c.addr_after);
    for (auto [a, v] : c.words) EXPECT_EQ(p->vram[a], v) << "word " << std::hex << a;
    // The counter goes up once per data byte, whether or not that byte steps the address.
    EXPECT_EQ(p->vram_writes - writes_before, c.data.size());
  }
  // The address wraps at 16 bits and the word index at 15.
  PpuPtr p = make_ppu();
  // Address $FFFF selects word $7FFF because VRAM holds 32K words, while the register itself steps
  // on to 0.
  apply(p.get(), {{0x2115, 0x80}, {0x2116, 0xFF}, {0x2117, 0xFF}, {0x2118, 0x34}, {0x2119, 0x12}});
  EXPECT_EQ(p->vram[0x7FFF], 0x1234);
  EXPECT_EQ(p->vram_addr, 0x0000);
}

// Reads return a buffered word, not the word at the current address. Setting the address fills the
// buffer, and a read that steps refills it from the old address first, so the first word is
// delivered twice: $5678 comes back for both $3000 and $3001, and $9ABC only after that.
TEST(PpuRegisters, VramReadPrefetch) {
  PpuPtr p = make_ppu();
  p->vram[0x2000] = 0x1234;
  p->vram[0x3000] = 0x5678;
  p->vram[0x3001] = 0x9ABC;
  struct Step {
    uint16_t reg;
    int write;  // -1: read
    int expected_read;
    uint16_t addr_after;
  };
  const Step steps[] = {
      {0x2115, 0x80, 0, 0},         {0x2116, 0x00, 0, 0x0000},    {0x2117, 0x20, 0, 0x2000},
      {0x2117, 0x30, 0, 0x3000},    // re-prefetch from the new address
      {0x39, -1, 0x78, 0x3000},     // low read: buffer, no step (steps on high)
      {0x3A, -1, 0x56, 0x3001},     // high read: buffer, refill from $3000, step
      {0x39, -1, 0x78, 0x3001},     // refilled before the step
      {0x3A, -1, 0x56, 0x3002},     // refill from $3001
      {0x39, -1, 0xBC, 0x3002},     {0x2115, 0x00, 0, 0x3002},  // step on low reads now
      {0x2116, 0x00, 0, 0x3000},    {0x39, -1, 0x78, 0x3001},    {0x39, -1, 0x78, 0x3002},
      {0x3A, -1, 0x9A, 0x3002},
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++);
    // For a write step the expected_read column is unused; the address is checked after both kinds
    // of step.
    if (s.write >= 0) {
      ppu_write(p.get(), s.reg, uint8_t(s.write));
    } else {
      EXPECT_EQ(ppu_read(p.get(), s.reg), s.expected_read);
    }
    EXPECT_EQ(p->vram_addr, s.addr_after);
  }
}

// The hook lambdas capture nothing, so what they record has to sit at namespace scope.
std::vector<std::pair<uint32_t, uint8_t>> g_logged;
std::vector<unsigned> g_xlate;

// Both observers fire once per data byte but see different addresses. The log hook gets a byte
// address, twice the word address plus one for the high byte, so word $1234 gives $2468 and $2469;
// the mod service gets the word address both times.
TEST(PpuRegisters, VramWriteHooks) {
  ppu_set_vram_write_log_hook([](uint32_t byte_addr, uint8_t v) { g_logged.emplace_back(byte_addr, v); });
  ModRuntimeServices mods{};
  mods.on_vram_write = [](unsigned w, unsigned) { g_xlate.push_back(w); };
  mod_services_install(&mods);
  PpuPtr p = make_ppu();
  apply(p.get(), {{0x2115, 0x80}, {0x2116, 0x34}, {0x2117, 0x12}, {0x2118, 0xAA}, {0x2119, 0xBB}});
  // Both hooks come off before the first ASSERT, which can leave the test early, and before the
  // local mods goes out of scope.
  ppu_set_vram_write_log_hook(nullptr);
  mod_services_install(nullptr);
  ASSERT_EQ(g_logged.size(), 2u);
  EXPECT_EQ(g_logged[0], std::make_pair(uint32_t(0x2468), uint8_t(0xAA)));
  EXPECT_EQ(g_logged[1], std::make_pair(uint32_t(0x2469), uint8_t(0xBB)));
  EXPECT_EQ(g_xlate, (std::vector<unsigned>{0x1234, 0x1234}));
  apply(p.get(), {{0x2118, 1}});
  EXPECT_EQ(g_logged.size(), 2u);  // hook removed
}

// Low-table writes work in pairs: the first byte is held and the second stores a whole word,
// counted as one write. High-table bytes are stored and counted singly, yet the port address still
// moves on once per two bytes.
TEST(PpuRegisters, OamPortWrapsThroughHighTable) {
  PpuPtr p = make_ppu();
  apply(p.get(), {{0x2102, 0x00}, {0x2103, 0x00}});
  // A lone first byte only latches.
  ppu_write(p.get(), 0x2104, 0x11);
  EXPECT_EQ(p->oam[0], 0);
  EXPECT_EQ(p->oam_writes, 0u);
  ppu_write(p.get(), 0x2104, 0x22);
  EXPECT_EQ(p->oam[0], 0x2211);
  for (int i = 1; i < 256; i++) {
    ppu_write(p.get(), 0x2104, uint8_t(i));
    ppu_write(p.get(), 0x2104, uint8_t(~i));
    if (i == 254) {
      EXPECT_EQ(p->oam_high, 0) << "still in the low table";
    }
  }
  EXPECT_EQ(p->oam[255], 0x00FF);
  EXPECT_EQ(p->oam_high, 1) << "256th word enters the high table";
  EXPECT_EQ(p->oam_addr, 0);
  EXPECT_EQ(p->oam_writes, 256u);
  // High-table bytes are stored one by one; 32 bytes fill it.
  for (int i = 0; i < 32; i++) ppu_write(p.get(), 0x2104, uint8_t(0x80 + i));
  for (int i = 0; i < 32; i++) EXPECT_EQ(p->high_oam[i], 0x80 + i);
  EXPECT_EQ(p->oam_writes, 256u + 32u);
  // The high table repeats until the port address passes 255.
  ppu_write(p.get(), 0x2104, 0x55);
  EXPECT_EQ(p->high_oam[0], 0x55);
  ppu_write(p.get(), 0x2104, 0x66);
  // The 32 filling bytes were pairs 0-15 and $55, $66 were pair 16, so pairs 17-255 complete the
  // 256 addresses that bring the port back to the low table.
  for (int pair = 17; pair < 256; pair++) {
    ppu_write(p.get(), 0x2104, 0);
    ppu_write(p.get(), 0x2104, 0);
  }
  EXPECT_EQ(p->oam_high, 0) << "the port wraps back to the low table";
  EXPECT_EQ(p->oam_addr, 0);
  ppu_write(p.get(), 0x2104, 0x01);
  ppu_write(p.get(), 0x2104, 0x02);
  EXPECT_EQ(p->oam[0], 0x0201);
}

// $80 in OAMADDH leaves the low table selected, since only bit 0 chooses the table. A read pair
// returns the low byte then the high byte, and the address moves on after the second.
TEST(PpuRegisters, OamAddressAndReads) {
  PpuPtr p = make_ppu();
  p->oam[5] = 0xBEEF;
  p->oam[6] = 0x1234;
  p->high_oam[10] = 0x77;
  p->high_oam[11] = 0x88;
  apply(p.get(), {{0x2102, 0x05}, {0x2103, 0x80}});
  EXPECT_EQ(p->oam_addr, 5);
  EXPECT_EQ(p->oam_high, 0);
  EXPECT_EQ(ppu_read(p.get(), 0x38), 0xEF);
  EXPECT_EQ(ppu_read(p.get(), 0x38), 0xBE);
  EXPECT_EQ(ppu_read(p.get(), 0x38), 0x34);
  EXPECT_EQ(p->oam_addr, 6);
  // OAMADDL write resets the toggle; OAMADDH bit 0 selects the high table.
  apply(p.get(), {{0x2102, 0x05}, {0x2103, 0x01}});
  EXPECT_EQ(p->oam_high, 1);
  EXPECT_EQ(p->oam_addr, 5);
  EXPECT_EQ(p->oam_toggle, 0);
  EXPECT_EQ(ppu_read(p.get(), 0x38), 0x77);  // byte (5*2)&30 = 10
  EXPECT_EQ(ppu_read(p.get(), 0x38), 0x88);
  EXPECT_EQ(p->oam_addr, 6);
  // Frame start reloads the port unless the display is forced blank.
  p->oam_addr = 0x40;
  p->inidisp = 0x80;
  ppu_handleVblank(p.get());
  EXPECT_EQ(p->oam_addr, 0x40);
  p->inidisp = 0x0F;
  // Bit 0 of SETINI gives the interlace flag and bit 2 the overscan flag, hence 5 sets both.
  p->setini = 0x05;
  ppu_handleVblank(p.get());
  EXPECT_EQ(p->oam_addr, 5);
  EXPECT_EQ(p->oam_high, 1);
  EXPECT_EQ(p->interlace, 1);
  ppu_checkOverscan(p.get());
  EXPECT_EQ(p->overscan, 1);
}

TEST(PpuRegisters, CgramWritesAndReads) {
  PpuPtr p = make_ppu();
  struct Step {
    uint16_t reg;
    int write;
    int expected;
  };
  const Step steps[] = {
      {0x2121, 5, 0},    {0x2122, 0x1F, 0}, {0x2122, 0xFC, 0},  // bit 15 stored as written
      {0x2122, 0x01, 0}, {0x2121, 5, 0},    // CGADD drops the pending low byte
      {0x3B, -1, 0x1F},  {0x3B, -1, 0x7C},  // high byte read without bit 15
      {0x3B, -1, 0x00},  {0x3B, -1, 0x00},  {0x2121, 0xFF, 0}, {0x2122, 0x34, 0}, {0x2122, 0x12, 0},
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++);
    if (s.write >= 0) ppu_write(p.get(), s.reg, uint8_t(s.write));
    else EXPECT_EQ(ppu_read(p.get(), s.reg), s.expected);
  }
  EXPECT_EQ(p->cgram[5], 0xFC1F);
  // Still zero because the lone $01 was pending when CGADD was rewritten and never reached colour
  // 6.
  EXPECT_EQ(p->cgram[6], 0x0000);
  EXPECT_EQ(p->cgram[255], 0x1234);
  EXPECT_EQ(p->cgram_addr, 0) << "8-bit wrap";
}

TEST(PpuRegisters, StatusAndCounters) {
  Snes snes{};
  Snes *saved = g_snes;
  // The counters are latched from the console g_snes points to, so it is aimed at a local one here
  // and must be put back before that local is gone.
  g_snes = &snes;
  PpuPtr p = make_ppu();
  snes.beam_h = 1360;  // dot 340
  snes.beam_v = 261;
  struct Step {
    int reg;
    int expected;
  };
  const Step steps[] = {
      {0x3F, 0x03}, {0x37, 0x00}, {0x3F, 0x43}, {0x3F, 0x03},  // STAT78 clears the latch flag
      {0x3C, 0x54}, {0x3C, 0x01}, {0x3C, 0x54},                // OPHCT low, then bit 8 only
      {0x3D, 0x05}, {0x37, 0x00}, {0x3D, 0x05},                // SLHV resets the toggles
      {0x3D, 0x01}, {0x3C, 0x54}, {0x3F, 0x43}, {0x3C, 0x54},  // STAT78 resets the toggles
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++);
    EXPECT_EQ(ppu_read(p.get(), s.reg), s.expected);
  }
  EXPECT_EQ(p->latched_h, 340);
  EXPECT_EQ(p->latched_v, 261);
  p->odd_frame = 1;
  // Bit 7 reports the odd frame; bit 6 is clear again because the last STAT78 read in the table
  // cleared it.
  EXPECT_EQ(ppu_read(p.get(), 0x3F), 0x83);
  EXPECT_EQ(ppu_read(p.get(), 0x3E), 0x01);
  p->time_over = 1;
  EXPECT_EQ(ppu_read(p.get(), 0x3E), 0x81);
  p->range_over = 1;
  EXPECT_EQ(ppu_read(p.get(), 0x3E), 0xC1);
  p->time_over = 0;
  EXPECT_EQ(ppu_read(p.get(), 0x3E), 0x41);
  g_snes = saved;
}

TEST(PpuRegisters, PlainRegistersColdataAndRanges) {
  PpuPtr p = make_ppu();
  const uint8_t before_inidisp = p->inidisp;
  ppu_write(p.get(), 0x34, 0xFF);  // beyond $2133: ignored
  ppu_write(p.get(), 0x3F, 0xFF);
  EXPECT_EQ(p->inidisp, before_inidisp);
  EXPECT_EQ(ppu_read(p.get(), 0x00), 0);
  EXPECT_EQ(ppu_read(p.get(), 0x33), 0);
  ppu_write(p.get(), 0x2100, 0x8F);  // reg mod 256
  EXPECT_EQ(p->inidisp, 0x8F);
  // Set to a non-zero value so that the later 0 shows the mosaic write itself changed it.
  p->mosaic_start = 1;
  apply(p.get(), {{0x2106, 0x31}, {0x2107, 1}, {0x210A, 4}, {0x2125, 0xAB}, {0x2129, 9}, {0x212B, 3},
                  {0x212F, 0x1F}, {0x2130, 0x02}, {0x2131, 0x41}, {0x2133, 0x44}, {0x211A, 0xC1}});
  EXPECT_EQ(p->mosaic, 0x31);
  EXPECT_EQ(p->mosaic_start, 0);
  EXPECT_EQ(p->bgsc[0], 1);
  EXPECT_EQ(p->bgsc[3], 4);
  EXPECT_EQ(p->windowsel[2], 0xAB);
  // $2125 is the last window select register, so the entry after it must be untouched.
  EXPECT_EQ(p->windowsel[3], 0);
  EXPECT_EQ(p->window[3], 9);
  EXPECT_EQ(p->wbgobjlog[1], 3);
  EXPECT_EQ(p->tsw, 0x1F);
  EXPECT_EQ(p->cgwsel, 0x02);
  EXPECT_EQ(p->cgadsub, 0x41);
  EXPECT_EQ(p->setini, 0x44);
  EXPECT_EQ(p->m7sel, 0xC1);

  struct Case {
    uint8_t value;
    uint16_t expected;
  };
  // Bits 5, 6 and 7 choose red, green and blue, and the low five bits are the level; components
  // not chosen keep their value. All rows share one Ppu and build on each other: $E5 sets all
  // three to 5 ($14A5), $3F raises red to 31 ($14BF), $40 clears green ($141F), and $00 chooses
  // none and changes nothing.
  const Case colour[] = {{0xE5, 0x14A5}, {0x3F, 0x14BF}, {0x40, 0x141F}, {0x9E, 0x781F}, {0x00, 0x781F}};
  for (const Case &c : colour) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.value));
    ppu_write(p.get(), 0x2132, c.value);
    EXPECT_EQ(p->fixed_color, c.expected);
  }
}

// Reset clears the emulated state and the widescreen and capture settings, but keeps where the
// host wants its pixels: the targets, pitches, flags and scale. Those must survive, or a console
// reset would leave the host without its output buffers.
TEST(PpuRegisters, InitAndResetKeepHostBindings) {
  PpuPtr p(ppu_init());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->oam_history_on, 1);
  EXPECT_EQ(p->oam_history_line, -1);
  EXPECT_EQ(p->vram_step, 0);  // power-on state comes with the reset
  // Nothing is drawn here; the array only supplies an address to compare after the reset.
  uint32_t pixels[4];
  p->render_target = pixels;
  p->render_pitch = 1024;
  p->render_flags = 9;
  p->m7hd.pixels = pixels;
  p->m7hd.scale = 2;
  p->overlay_pixels[3] = pixels;
  p->overlay_pitch[3] = 2048;
  p->ws_extra = 64;
  p->ws_left = 64;
  p->overlay_capture[1].x1 = 5;
  p->vram[7] = 1;
  p->oam_history_line = 40;
  ppu_reset(p.get());
  EXPECT_EQ(p->render_target, pixels);
  EXPECT_EQ(p->render_pitch, 1024u);
  EXPECT_EQ(p->render_flags, 9u);
  EXPECT_EQ(p->m7hd.pixels, pixels);
  EXPECT_EQ(p->m7hd.scale, 2u);
  EXPECT_EQ(p->overlay_pixels[3], pixels);
  EXPECT_EQ(p->overlay_pitch[3], 2048u);
  EXPECT_EQ(p->ws_extra, 0);
  EXPECT_EQ(p->ws_left, 0);
  EXPECT_EQ(p->overlay_capture[1].x1, 0);
  EXPECT_EQ(p->vram[7], 0);
  EXPECT_EQ(p->vram_step, 1);
  EXPECT_EQ(p->oam_history_on, 1);
  EXPECT_EQ(p->oam_history_line, -1);
  ppu_setSkipLineDraw(true);
  EXPECT_TRUE(ppu_skipLineDraw());
  ppu_setSkipLineDraw(false);
  EXPECT_FALSE(ppu_skipLineDraw());
}

}  // namespace
