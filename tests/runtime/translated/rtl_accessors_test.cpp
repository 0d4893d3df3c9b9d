/*
 * Tests the accessors through which translated code reaches ROM, indirect pointers, hardware
 * registers and the audio ports. Most tests load a console with a patterned LoROM image, perform
 * an access and look at the resulting pointer, register or global. Others run without a console to
 * show that the calls still return. Observers, mod hooks and environment switches are global and
 * are not tied to the console, so a test that installs them also removes them.
 */
#include "runtime/translated/rtl_accessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/console/apu_bridge.h"
#include "runtime/console/cpu.h"
#include "runtime/interp/interp816_profile.h"
#include "runtime/services/mod_services.h"
#include "runtime/translated/shadow_stack.h"
#include "tests/runtime/translated/rtl_console_fixture.h"

namespace {

using test_support::rom_pattern;
using test_support::RtlConsole;

class RtlAccessorsTest : public RtlConsole {};

TEST_F(RtlAccessorsTest, RomPtrMapsThroughTheCartridge) {
  load(kCartLoRom);
  EXPECT_EQ(RomPtr(0x008000), cart()->rom);
  // A LoROM bank contributes 0x8000 bytes: bank 1 at $8123 is 1 * 0x8000 + 0x0123 = 0x8123. Bank
  // $81 in the next check mirrors bank 1.
  EXPECT_EQ(RomPtr(0x018123), cart()->rom + 0x8123);
  EXPECT_EQ(SnesRomPtr(0x818123), cart()->rom + 0x8123);
  EXPECT_FALSE(g_fail);
}

TEST_F(RtlAccessorsTest, OffRailsRomPtrReadsRomBytesButCannotWriteTheImage) {
  load(kCartLoRom);
  setenv("QUILLON_OFFRAILS_STDERR", "1", 1);
  // Environment switches are cached, so a change to the variable takes effect after this reset.
  // The same pair is needed again when the variable is removed.
  env_switch_reset();
  // Supplies the func= name in the report. The level stays pushed, and the fixture's TearDown
  // clears it.
  RecompStackPush("stray_fn");
  g_cpu.pb = 0x12;
  g_interp816_cur_pc = 0x80C0DE;
  testing::internal::CaptureStderr();
  uint8_t *p = RomPtr(0x7E1234);
  uint8_t *q = RomPtr(0x7F0000);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("QUILLON_OFFRAILS_STDERR");
  env_switch_reset();
  g_interp816_cur_pc = 0;
  EXPECT_TRUE(g_fail);
  // There were two stray calls but one line is expected, the one for the first address.
  EXPECT_EQ(err, "[off-rails-romptr] addr=$7E1234 PB=$12 DB=$00 S=$01FF func=stray_fn interp=$80C0DE\n");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p < cart()->rom || p >= cart()->rom + cart()->rom_size);
  // The scratch holds the ROM from offset 0 whatever address was asked for. The step of 0x1111
  // samples 16 offsets, including 0xFFFF.
  for (uint32_t i = 0; i < 0x10000; i += 0x1111) EXPECT_EQ(p[i], rom_pattern(i));
  // A stray write through the pointer lands in scratch; the image and the next stray read are intact.
  std::memset(p, 0xEE, kOffRailsScratchSize);
  EXPECT_EQ(cart()->rom[0], rom_pattern(0));
  // This call refills the scratch after the memset. Stray results share one buffer, so a pointer
  // kept from an earlier call sees the new contents.
  EXPECT_EQ(RomPtr(0x7E0000)[5], rom_pattern(5));
  EXPECT_EQ(q, p);

  // Without a console there is no ROM: the scratch reads as zeros and never crashes.
  bare();
  EXPECT_EQ(RomPtr(0x008000)[0x7FFF], 0);
}

TEST_F(RtlAccessorsTest, IndirectPointers) {
  load(kCartLoRom);
  // The pointer sits in the direct page, low byte first.
  wram[0x10] = 0xFF;
  wram[0x11] = 0xFF;
  g_snes_cpu->db = 0x7E;
  EXPECT_EQ(IndirPtrDB(0x10, 1), wram.data() + 0x10000);  // $7E:FFFF + 1 carries into $7F:0000
  g_snes_cpu->db = 0x00;
  wram[0x20] = 0x34;
  wram[0x21] = 0x12;
  EXPECT_EQ(IndirPtrDB(0x20, 0), wram.data() + 0x1234 - 0x0000);  // $00:1234 is the low mirror
  // 0x1234 + 0x7000 = 0x8234, which leaves the low RAM mirror and lands in ROM.
  EXPECT_EQ(IndirPtrDB(0x20, 0x7000), RomPtr(0x008234));
  const uint8_t ptr[3] = {0x00, 0x80, 0x02};
  // The three bytes are low, high, bank: $02:8000 + 0x10 is 2 * 0x8000 + 0x10 = 0x10010 in the
  // image.
  EXPECT_EQ(IndirPtr_Slow(ptr, 0x10), cart()->rom + 0x10010);
  const uint8_t wram_ptr[3] = {0xF0, 0xFF, 0x7F};
  EXPECT_EQ(IndirPtr_Slow(wram_ptr, 0x0F), wram.data() + 0x1FFFF);
}

TEST_F(RtlAccessorsTest, RegisterWritesAndReads) {
  load(kCartLoRom);
  // Bit 0 alone decides: 3 gives 1, and 2 gives 0.
  WriteReg(0x420D, 3);
  EXPECT_EQ(g_memsel, 1);
  WriteReg(0x420D, 2);
  EXPECT_EQ(g_memsel, 0);
  WriteReg(0x420C, 0x00);
  EXPECT_EQ(g_quillon_last_hdmaen, 0x00);
  WriteRegWord(0x4202, 0x0C0B);  // $4202 = 11, $4203 = 12 starts the multiply
  EXPECT_EQ(ReadRegWord(0x4216), 132);
  // The product 132 is $0084. The high byte is read last and leaves 0 on the open bus.
  EXPECT_EQ(g_cpu.open_bus, 0);
  // The WRAM data port.
  WriteReg(0x2181, 0x00);
  WriteReg(0x2182, 0x30);
  WriteReg(0x2183, 0x01);
  WriteReg(0x2180, 0x5A);
  EXPECT_EQ(wram[0x13000], 0x5A);
  // The data port advanced the address to 0x13001 after the write. Resetting the low byte is
  // enough to return to 0x13000.
  WriteReg(0x2181, 0x00);
  EXPECT_EQ(ReadReg(0x2180), 0x5A);
  // DMA registers.
  WriteReg(0x4302, 0x77);
  EXPECT_EQ(ReadReg(0x4302), 0x77);
  // Unmapped: the open-bus byte comes back, writes vanish.
  EXPECT_EQ(ReadRegOpenBus(0x2181, 0x3C), 0x3C);
  EXPECT_EQ(ReadRegOpenBus(0x5000, 0x3D), 0x3D);
  EXPECT_EQ(ReadRegOpenBus(0x2000, 0x3E), 0x3E);
  WriteReg(0x5000, 1);
}

std::vector<std::pair<uint32_t, uint8_t>> g_port_writes;
int claim_port_write(uint32_t address, uint8_t value) {
  g_port_writes.push_back({address, value});
  return 1;
}
// Answers for ports $2140 and $2141 and leaves the value for other addresses as it was passed in.
int fake_port_read(uint32_t address, uint8_t *value) {
  *value = address == 0x2140 ? 0x34 : address == 0x2141 ? 0x12 : *value;
  return 1;
}

TEST_F(RtlAccessorsTest, AudioPortWordsKeepTheirOrder) {
  load(kCartLoRom);
  ASSERT_EQ(RtlAddApuPortObserver(claim_port_write), 1);
  ASSERT_EQ(RtlAddApuPortReadObserver(fake_port_read), 1);
  WriteRegWord(0x2140, 0x1234);
  // Audio port words go out high byte first, the reverse of the $4202 write above, where $4203
  // must come last to start the multiply.
  EXPECT_EQ(g_port_writes, (std::vector<std::pair<uint32_t, uint8_t>>{{0x2141, 0x12}, {0x2140, 0x34}}));
  EXPECT_EQ(ReadRegWord(0x2140), 0x1234);
  EXPECT_EQ(g_cpu.open_bus, 0x12);
  rtl_apu_observers_clear_for_tests();
}

int g_mod_claims = 0;
TEST_F(RtlAccessorsTest, ModFilterCanClaimAnAudioPortWrite) {
  load(kCartLoRom);
  ModRuntimeServices mods{};
  mods.filter_apu_write = [](unsigned, unsigned) {
    ++g_mod_claims;
    return 1;
  };
  mod_services_install(&mods);
  ASSERT_EQ(RtlAddApuPortObserver(claim_port_write), 1);
  // The vector is shared between tests and may still hold earlier writes.
  g_port_writes.clear();
  WriteReg(0x2142, 9);
  // The services record is a local, so it is uninstalled before it goes out of scope.
  mod_services_install(nullptr);
  rtl_apu_observers_clear_for_tests();
  EXPECT_EQ(g_mod_claims, 1);
  // The mod filter runs ahead of the observers, and its claim keeps the write from reaching them.
  EXPECT_TRUE(g_port_writes.empty());
}

std::vector<unsigned> g_xlate_words;

TEST_F(RtlAccessorsTest, VramWordWriteRemapsAndNotifiesLikeTheBytePath) {
  load(kCartLoRom);
  ModRuntimeServices mods{};
  mods.on_vram_write = [](unsigned w, unsigned) { g_xlate_words.push_back(w); };
  mod_services_install(&mods);
  struct Case {
    uint8_t vmain;
    uint16_t addr;
  };
  // Every remap mode with the step after the high byte, and the step after the low byte.
  const Case cases[] = {{0x80, 0x1234}, {0x84, 0x0123}, {0x88, 0x2345}, {0x8C, 0x7F0F}, {0x81, 0x4000},
                        {0x00, 0x0100}, {0x04, 0x0155}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "vmain " << std::hex << int(c.vmain));
    // Reference: the byte path.
    Ppu *ref = ppu_init();
    ppu_reset(ref);
    ppu_write(ref, 0x2115, c.vmain);
    ppu_write(ref, 0x2116, uint8_t(c.addr));
    ppu_write(ref, 0x2117, uint8_t(c.addr >> 8));
    // Setting up the address is not of interest; the list should hold just the words touched by
    // the two data writes.
    g_xlate_words.clear();
    ppu_write(ref, 0x2118, 0xEF);
    ppu_write(ref, 0x2119, 0xBE);
    const std::vector<unsigned> ref_words = g_xlate_words;

    // Both units start from reset, since the whole of video memory is compared.
    ppu_reset(g_ppu);
    WriteReg(0x2115, c.vmain);
    WriteReg(0x2116, uint8_t(c.addr));
    WriteReg(0x2117, uint8_t(c.addr >> 8));
    g_xlate_words.clear();
    const uint32_t writes = g_ppu->vram_writes;
    WriteRegWord(0x2118, 0xBEEF);
    EXPECT_EQ(std::memcmp(g_ppu->vram, ref->vram, sizeof ref->vram), 0);
    EXPECT_EQ(g_ppu->vram_addr, ref->vram_addr);
    EXPECT_GT(g_ppu->vram_writes, writes);
    ASSERT_FALSE(g_xlate_words.empty());
    // The text hook hears about every word touched.
    for (unsigned w : ref_words) EXPECT_NE(std::find(g_xlate_words.begin(), g_xlate_words.end(), w), g_xlate_words.end());
    ppu_free(ref);
  }
  mod_services_install(nullptr);
}

TEST_F(RtlAccessorsTest, UnreachableTouchesNoGuestMemory) {
  bare();
  wram[0x1FFFF] = 0x00;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Unreachable(), 0);
  EXPECT_EQ(Unreachable(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Unreachable!\nUnreachable!\n");
  EXPECT_EQ(wram[0x1FFFF], 0x00);
  EXPECT_EQ(rtl_unreachable_count(), 2u);
}

TEST_F(RtlAccessorsTest, MemCpyCopiesAndToleratesOverlapAndBadLengths) {
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The ranges overlap. A plain forward byte loop would reread its own output and give 1, 2, 1, 2,
  // 1, 2 instead of 1, 2, 1, 2, 3, 4.
  MemCpy(buf + 2, buf, 4);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 7, 8}));
  // A negative length must copy nothing rather than turn into a huge unsigned size. buf[4] is 3 by
  // now, so any copy would change buf[0].
  MemCpy(buf, buf + 4, -1);
  MemCpy(buf, buf + 4, 0);
  EXPECT_EQ(buf[0], 1);
}

TEST_F(RtlAccessorsTest, EnterNativeMode) {
  load(kCartLoRom);
  cpu_reset(g_snes_cpu);
  // Decimal mode is set beforehand so that the check below proves it gets cleared.
  g_snes_cpu->d = 1;
  SnesEnterNativeMode();
  EXPECT_EQ(g_snes_cpu->e, 0);
  EXPECT_EQ(g_snes_cpu->sp, 0x01FF);
  EXPECT_EQ(g_snes_cpu->dp, 0);
  EXPECT_EQ(g_snes_cpu->i, 1);
  EXPECT_EQ(g_snes_cpu->d, 0);
  EXPECT_EQ(g_snes_cpu->xf, 0);
  EXPECT_EQ(g_snes_cpu->mf, 0);
  bare();
  SnesEnterNativeMode();  // no console: nothing to do
}

}  // namespace
