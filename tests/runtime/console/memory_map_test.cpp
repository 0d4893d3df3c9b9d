// The 24-bit map, the B bus, and the CPU registers $4200-$421F.
#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu.h"
#include "runtime/cart/cart.h"
#include "sound/apu.h"
#include "sound/coprocessors/sa1.h"
#include "tests/support/console_fixture.h"

namespace {

TEST(MemoryMap, WorkRamAndItsMirrors) {
  ConsoleFixture f;
  f.poke(0x7E0005, 0x11);
  f.poke(0x7F0005, 0x22);
  EXPECT_EQ(f.wram()[0x00005], 0x11);
  EXPECT_EQ(f.wram()[0x10005], 0x22);
  EXPECT_EQ(f.peek(0x000005), 0x11);  // low 8 KiB mirror in every system bank
  EXPECT_EQ(f.peek(0xBF0005), 0x11);
  f.poke(0x801FFF, 0x33);
  EXPECT_EQ(f.wram()[0x1FFF], 0x33);
  EXPECT_EQ(f.peek(0x7E1FFF), 0x33);
  EXPECT_EQ(f.peek(0x002000), 0);     // not work RAM: the (empty) cartridge
  EXPECT_EQ(f.peek(0x402000), 0);
}

std::vector<std::pair<uint32_t, std::string>> &log_lines() {
  static std::vector<std::pair<uint32_t, std::string>> v;
  return v;
}
void log_hook(uint32_t offset, uint8_t, const char *tag) { log_lines().emplace_back(offset, tag); }

TEST(MemoryMap, WorkRamWritesAreLoggedWithTheirPath) {
  ConsoleFixture f;
  log_lines().clear();
  snes_set_wram_write_log_hook(&log_hook);
  f.poke(0x7F0001, 1);
  f.poke(0x000002, 2);
  f.snes->wram_port_addr = 3;
  snes_writeBBus(f.snes, 0x80, 3);
  snes_set_wram_write_log_hook(nullptr);
  f.poke(0x7E0004, 4);
  ASSERT_EQ(log_lines().size(), 3u);
  EXPECT_EQ(log_lines()[0], std::make_pair(0x10001u, std::string("snes_write")));
  EXPECT_EQ(log_lines()[1], std::make_pair(0x00002u, std::string("snes_write_mirror")));
  EXPECT_EQ(log_lines()[2], std::make_pair(0x00003u, std::string("wmdata")));
}

TEST(MemoryMap, WramPortStepsWrapsAndTakesBit16Alone) {
  ConsoleFixture f;
  f.wram()[0x1FFFF] = 0xAB;
  f.wram()[0] = 0xCD;
  f.poke(0x002181, 0xFF);
  f.poke(0x002182, 0xFF);
  f.poke(0x002183, 0xFF);
  EXPECT_EQ(f.snes->wram_port_addr, 0x1FFFFu);
  EXPECT_EQ(f.peek(0x002180), 0xAB);
  EXPECT_EQ(f.snes->wram_port_addr, 0u);
  EXPECT_EQ(f.peek(0x802180), 0xCD);
  EXPECT_EQ(f.snes->wram_port_addr, 1u);

  f.snes->wram_port_addr = 0x1234;
  snes_writeBBus(f.snes, 0x83, 0xFF);  // only bit 16
  EXPECT_EQ(f.snes->wram_port_addr, 0x11234u);
  snes_writeBBus(f.snes, 0x83, 0xFE);
  EXPECT_EQ(f.snes->wram_port_addr, 0x01234u);

  f.snes->wram_port_addr = 0x1FFFF;
  snes_writeBBus(f.snes, 0x80, 0x77);
  EXPECT_EQ(f.wram()[0x1FFFF], 0x77);
  EXPECT_EQ(f.snes->wram_port_addr, 0u);
  EXPECT_EQ(snes_readBBus(f.snes, 0x84), 0);  // unmapped B bus
}

TEST(MemoryMap, NmiStatusReads) {
  ConsoleFixture f;
  snes_advance_beam(f.snes, 225 * kSnesClocksPerLine, true);
  ASSERT_EQ(f.snes->vblank_nmi_latch, 1);
  EXPECT_EQ(f.peek(0x004210), 0x82);
  EXPECT_EQ(f.peek(0x004210), 0x02);
  f.snes->nmi_flag = 1;  // set by a frame driver delivering an NMI
  EXPECT_EQ(f.peek(0x004210), 0x82);
  EXPECT_EQ(f.snes->nmi_flag, 0);
  EXPECT_EQ(f.peek(0x004210), 0x02);

  f.snes->irq_flag = 1;
  EXPECT_EQ(f.peek(0x004211), 0x80);
  EXPECT_EQ(f.peek(0x004211), 0x00);
}

TEST(MemoryMap, HvStatusReadMovesTheBeamAndReportsBlanks) {
  ConsoleFixture f;
  f.snes->beam_h = 1000;
  uint8_t r = f.peek(0x004212);  // the read itself moves the beam 64 clocks
  EXPECT_EQ(f.snes->beam_h, 1064);
  EXPECT_EQ(r, 0x40);
  EXPECT_EQ(f.snes->master_clock, 0u);
  g_interp_apu_driving = 1;
  f.peek(0x004212);
  g_interp_apu_driving = 0;
  EXPECT_EQ(f.snes->beam_h, 1064);  // not while the interpreter drives time

  // A tight loop reaches vertical blank after (225 - line) * 1364 / 64 reads.
  ConsoleFixture g;
  g.snes->beam_v = 200;
  int reads = 0;
  while (!(g.peek(0x004212) & 0x80)) ++reads;
  EXPECT_EQ(reads + 1, (25 * 1364 + 63) / 64);
  EXPECT_EQ(g.snes->beam_v, 225);

  g.snes->auto_joypad_busy = 100;
  EXPECT_EQ(g.peek(0x004212) & 0x01, 0x01);
  EXPECT_EQ(g.snes->auto_joypad_busy, 36);
}

TEST(MemoryMap, MultiplyAndDivide) {
  struct Case {
    uint8_t a, b;
    uint16_t dividend;
    uint8_t divisor;
    uint16_t product, quotient, remainder;
  };
  const Case cases[] = {
      {0xFF, 0xFF, 1234, 10, 0xFE01, 123, 4},
      {12, 0, 0xFFFF, 1, 0, 0xFFFF, 0},
      {3, 7, 1234, 0, 21, 0xFFFF, 1234},  // divide by zero
      {0, 0, 0, 0, 0, 0xFFFF, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dividend);
    ConsoleFixture f;
    f.poke(0x004202, c.a);
    f.poke(0x004203, c.b);
    EXPECT_EQ(f.peek(0x004216) | f.peek(0x004217) << 8, c.product);
    f.poke(0x004204, static_cast<uint8_t>(c.dividend));
    f.poke(0x004205, static_cast<uint8_t>(c.dividend >> 8));
    f.poke(0x004206, c.divisor);
    EXPECT_EQ(f.peek(0x004214) | f.peek(0x004215) << 8, c.quotient);
    EXPECT_EQ(f.peek(0x004216) | f.peek(0x004217) << 8, c.remainder);
  }
  // A multiply leaves the quotient alone.
  ConsoleFixture f;
  f.poke(0x004206, 0);
  f.poke(0x004203, 2);
  EXPECT_EQ(f.peek(0x004214) | f.peek(0x004215) << 8, 0xFFFF);
}

TEST(MemoryMap, InterruptEnablesAndTimers) {
  ConsoleFixture f;
  f.poke(0x004200, 0xA1);
  EXPECT_EQ(f.snes->nmi_enabled, 1);
  EXPECT_EQ(f.snes->v_irq_enabled, 1);
  EXPECT_EQ(f.snes->h_irq_enabled, 0);
  EXPECT_EQ(f.snes->auto_joypad_enabled, 1);
  f.snes->irq_flag = 1;
  f.snes->auto_joypad_busy = 50;
  f.poke(0x004200, 0x80);
  EXPECT_EQ(f.snes->irq_flag, 0);  // no IRQ enabled: the condition goes
  EXPECT_EQ(f.snes->auto_joypad_busy, 0);

  f.poke(0x004207, 0x34);
  f.poke(0x004208, 0x03);
  f.poke(0x004209, 0x78);
  f.poke(0x00420A, 0xFF);
  EXPECT_EQ(f.snes->h_timer, 0x134);
  EXPECT_EQ(f.snes->v_timer, 0x178);

  // A V timer set to a line the beam already passed is noted.
  f.poke(0x00420A, 0x00);
  f.poke(0x004200, 0x20);
  f.snes->beam_v = 100;
  f.poke(0x004209, 50);
  EXPECT_EQ(f.snes->vtimer_behind_count, 1u);
  EXPECT_EQ(f.snes->vtimer_behind_value, 50);
  EXPECT_EQ(f.snes->vtimer_behind_line, 100);
  f.poke(0x004209, 150);
  EXPECT_EQ(f.snes->vtimer_behind_count, 1u);
}

TEST(MemoryMap, IoPortLatchesTheCountersOnAFallingBit7) {
  ConsoleFixture f;
  f.snes->beam_h = 400;
  f.snes->beam_v = 30;
  f.poke(0x004201, 0x80);
  EXPECT_EQ(f.snes->ppu->counters_latched, 0);
  f.poke(0x004201, 0x40);
  EXPECT_EQ(f.snes->ppu->counters_latched, 1);
  EXPECT_EQ(f.snes->ppu->latched_h, 100);
  EXPECT_EQ(f.snes->ppu->latched_v, 30);
  EXPECT_EQ(f.snes->wrio_latch, 0);
  EXPECT_EQ(f.peek(0x004213), 0x40);  // the I/O bits read back
}

TEST(MemoryMap, GeneralDmaChargesItsTimeFirst) {
  ConsoleFixture f;
  // Channel 0: 0x0100 bytes, channel 1: count 0 (65,536), both WRAM to $2180.
  f.channel_regs(0, {0x00, 0x80, 0x00, 0x00, 0x7E, 0x00, 0x01});
  f.channel_regs(1, {0x00, 0x80, 0x00, 0x00, 0x7E, 0x00, 0x00});
  const uint64_t before = f.snes->master_clock;
  f.poke(0x00420B, 0x03);
  EXPECT_EQ(f.snes->master_clock - before, 12u + (8 + 8 * 0x100) + (8 + 8 * 65536));
  EXPECT_EQ(f.snes->dma->dma_busy, 0);
  EXPECT_EQ(f.snes->dma->channel[1].dmaActive, 0);

  // With the charge hook installed the beam is left to the hook.
  static uint64_t charged = 0;
  snes_set_master_clock_charge_hook([](Snes *, uint64_t clocks) { charged = clocks; });
  f.channel_regs(2, {0x00, 0x80, 0x00, 0x00, 0x7E, 0x10, 0x00});
  const uint64_t mc = f.snes->master_clock;
  f.poke(0x00420B, 0x04);
  snes_set_master_clock_charge_hook(nullptr);
  EXPECT_EQ(charged, 12u + 8 + 8 * 16);
  EXPECT_EQ(f.snes->master_clock, mc);

  // A charge that crosses an IRQ point ends there.
  ConsoleFixture g;
  g.snes->h_irq_enabled = 1;
  g.snes->h_timer = 10;  // clock 40 of every line
  g.channel_regs(0, {0x00, 0x80, 0x00, 0x00, 0x7E, 0x00, 0x01});
  g.poke(0x00420B, 0x01);
  EXPECT_EQ(g.snes->master_clock, 41u);
  EXPECT_EQ(g.snes->irq_flag, 1);
  EXPECT_EQ(g.snes->wram_port_addr, 0x100u);  // the transfer still ran whole
}

TEST(MemoryMap, HdmaEnableIsRemembered) {
  ConsoleFixture f;
  f.poke(0x00420C, 0x05);
  EXPECT_EQ(g_quillon_last_hdmaen, 0x05);
  EXPECT_EQ(f.snes->dma->hdma_pending_init, 0x05);
  EXPECT_EQ(f.snes->dma->channel[2].hdmaActive, 1);
  f.poke(0x00420C, 0x01);
  EXPECT_EQ(f.snes->dma->hdma_pending_init, 0x01);
  EXPECT_EQ(f.snes->dma->channel[2].hdmaActive, 0);
}

TEST(MemoryMap, AudioPortsGoThroughTheBridge) {
  ConsoleFixture f;
  f.poke(0x002141, 0x99);
  f.poke(0x80217F, 0x98);
  ASSERT_EQ(ConsoleFixture::writes().size(), 2u);
  EXPECT_EQ(ConsoleFixture::writes()[0].address, 0x2141u);
  EXPECT_EQ(ConsoleFixture::writes()[1].address, 0x217Fu);

  // With no observer the write reaches the audio unit's input port.
  rtl_apu_observers_clear_for_tests();
  f.poke(0x002142, 0x55);
  EXPECT_EQ(f.snes->apu->fromCpu[2], 0x55);
  f.snes->apu->toCpu[3] = 0x66;
  // Reads see what the audio unit wrote (its boot ROM leaves port 3 alone).
  EXPECT_EQ(f.peek(0x002143), 0x66);
}

TEST(MemoryMap, CartridgeSpaceReachesTheBoard) {
  ConsoleFixture f;
  std::vector<uint8_t> rom(0x10000);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  ASSERT_TRUE(cart_load(f.snes->cart, kCartLoRom, rom.data(), static_cast<int>(rom.size()), 0x2000));
  EXPECT_EQ(f.peek(0x008000), rom[0]);
  EXPECT_EQ(f.peek(0x808123), rom[0x123]);
  EXPECT_EQ(f.peek(0x01FFFF), rom[0xFFFF]);
  EXPECT_EQ(f.peek(0xC08000), rom[0]);  // bank bit 6: always the cartridge
  f.poke(0x700010, 0x5A);               // battery RAM through the map
  EXPECT_EQ(f.peek(0x700010), 0x5A);
  EXPECT_EQ(f.snes->cart->ram[0x10], 0x5A);
  f.poke(0x7E0010, 0x66);                // work RAM, also offered to the board (which ignores it)
  EXPECT_EQ(f.wram()[0x10], 0x66);
  EXPECT_EQ(f.snes->cart->ram[0x10], 0x5A);

  // A DMA from ROM to the B bus.
  f.channel_regs(0, {0x00, 0x40, 0x00, 0x80, 0x01, 0x03, 0x00});
  f.poke(0x00420B, 0x01);
  ASSERT_EQ(ConsoleFixture::writes().size(), 3u);
  EXPECT_EQ(ConsoleFixture::writes()[2].value, rom[0x8002]);
}

// Every write goes to the cartridge, work RAM included: an SA-1 board is
// brought up to the system clock by it and sees the byte on its bus.
TEST(MemoryMap, WorkRamWritesReachTheBoard) {
  ConsoleFixture f;
  std::vector<uint8_t> rom(0x10000, 0);
  ASSERT_TRUE(cart_load(f.snes->cart, kCartSa1, rom.data(), static_cast<int>(rom.size()), 0x2000));
  Sa1 *sa1 = f.snes->cart->sa1;
  ASSERT_NE(sa1, nullptr);
  g_cpu.master_clock += 40000;
  const uint64_t before = sa1_master_clock(sa1);
  f.poke(0x7E0010, 0x66);
  EXPECT_EQ(f.wram()[0x10], 0x66);
  EXPECT_GE(sa1_master_clock(sa1), g_cpu.master_clock);
  EXPECT_GT(sa1_master_clock(sa1), before);
  EXPECT_EQ(sa1->bus_value, 0x66);
  f.poke(0x001234, 0x5D);  // the low mirror too
  EXPECT_EQ(sa1->bus_value, 0x5D);
}

TEST(MemoryMap, SwapInputBits) {
  EXPECT_EQ(SwapInputBits(0x0001), 0x8000);
  EXPECT_EQ(SwapInputBits(0x0800), 0x0010);
  EXPECT_EQ(SwapInputBits(0x8001), 0x8001);
  EXPECT_EQ(SwapInputBits(0x00F0), 0x0F00);
}

TEST(MemoryMap, DmaRegisterWindow) {
  ConsoleFixture f;
  f.poke(0x004350, 0xFF);
  EXPECT_EQ(f.peek(0x004350), 0xFF);
  f.poke(0x004350, 0x00);
  EXPECT_EQ(f.peek(0x004350), 0x00);
  for (int r = 1; r <= 0xB; ++r) f.poke(0x004360 + r, static_cast<uint8_t>(0x10 + r));
  for (int r = 1; r <= 0xB; ++r) EXPECT_EQ(f.peek(0x004360 + r), 0x10 + r) << r;
  EXPECT_EQ(f.peek(0x00436F), 0x1B);  // $43xF shares $43xB
  f.poke(0x00436C, 0x12);
  EXPECT_EQ(f.peek(0x00436C), 0);
  EXPECT_EQ(f.snes->dma->channel[6].aAdr, 0x1312);
  EXPECT_EQ(f.snes->dma->channel[6].size, 0x1615);
}

}  // namespace
