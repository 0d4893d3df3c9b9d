#include "runtime/translated/cpu_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/console/apu_bridge.h"
#include "runtime/services/game_services.h"
#include "sound/apu.h"
#include "tests/runtime/translated/rtl_console_fixture.h"

namespace {

using test_support::rom_pattern;
using test_support::RtlConsole;

class CpuBusTest : public RtlConsole {};

// The SA-1 tells from the main CPU's last access whether both want the ROM:
// every access is noted, writes to work RAM and I/O as much as reads.
TEST_F(CpuBusTest, EveryAccessNotesTheBusForTheSa1) {
  load(kCartSa1, 0x40000, 0x2000);
  struct Access {
    const char *what;
    void (*run)(CpuState *);
    uint32_t noted;
  };
  const Access cases[] = {
      {"read rom", [](CpuState *c) { cpu_read8(c, 0x80, 0x8123); }, 0x808123},
      {"write wram", [](CpuState *c) { cpu_write8(c, 0x7E, 0x0040, 1); }, 0x7E0040},
      {"write low mirror", [](CpuState *c) { cpu_write8(c, 0x00, 0x1234, 1); }, 0x001234},
      {"write io", [](CpuState *c) { cpu_write8(c, 0x00, 0x2100, 0x80); }, 0x002100},
      {"write word wram", [](CpuState *c) { cpu_write16(c, 0x7F, 0x0010, 0x1234); }, 0x7F0010},
      {"write word io", [](CpuState *c) { cpu_write16(c, 0x00, 0x4202, 0x0303); }, 0x004202},
      {"write bwram", [](CpuState *c) { cpu_write8(c, 0x40, 0x0001, 2); }, 0x400001},
  };
  for (const Access &a : cases) {
    SCOPED_TRACE(a.what);
    cart()->cpu_bus_note = 0xABCDEF;
    a.run(cpu);
    EXPECT_EQ(cart()->cpu_bus_note, a.noted);
  }
}

TEST_F(CpuBusTest, WorkRamWordsWrapInsideTheirBank) {
  bare();
  wram[0xFFFF] = 0x11;
  wram[0x0000] = 0x22;
  wram[0x10000] = 0x99;
  EXPECT_EQ(cpu_read16(cpu, 0x7E, 0xFFFF), 0x2211);  // not ram[$10000]
  EXPECT_EQ(cpu->open_bus, 0x22);
  wram[0x1FFFF] = 0x33;
  EXPECT_EQ(cpu_read16(cpu, 0x7F, 0xFFFF), 0x9933);  // high byte from $7F:0000

  cpu_write16(cpu, 0x7E, 0xFFFF, 0xBEEF);
  EXPECT_EQ(wram[0xFFFF], 0xEF);
  EXPECT_EQ(wram[0x0000], 0xBE);
  EXPECT_EQ(wram[0x10000], 0x99);
  EXPECT_EQ(cpu->open_bus, 0xBE);

  // The low mirror and the banks above reach the same bytes.
  cpu_write8(cpu, 0x80, 0x0123, 0x5A);
  EXPECT_EQ(cpu_read8(cpu, 0x7E, 0x0123), 0x5A);
  EXPECT_EQ(cpu_read8(cpu, 0x3F, 0x0123), 0x5A);
}

TEST_F(CpuBusTest, LowMirrorWordAt1FFFSplitsIntoIo) {
  load(kCartLoRom);
  wram[0x1FFF] = 0x44;
  wram[0x2000] = 0x77;  // WRAM behind the mirror must not be touched or read
  const uint64_t before = g_main_cpu_cycles_estimate;
  cpu->open_bus = 0x00;
  // $2000 is an I/O port with nothing behind it: it answers the bus byte, the low byte just read.
  EXPECT_EQ(cpu_read16(cpu, 0x00, 0x1FFF), 0x4444);
  EXPECT_EQ(g_main_cpu_cycles_estimate, before + 256);

  cpu_write16(cpu, 0x00, 0x1FFF, 0xA1B2);
  EXPECT_EQ(wram[0x1FFF], 0xB2);
  EXPECT_EQ(wram[0x2000], 0x77);  // the high byte went to register $2000
  EXPECT_EQ(g_main_cpu_cycles_estimate, before + 512);
  EXPECT_EQ(cpu->open_bus, 0xA1);
}

TEST_F(CpuBusTest, LoRomOpenBusWindowAndHiRomReadOfTheSameAddress) {
  load(kCartLoRom);
  cpu->open_bus = 0x5C;
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x6000), 0x5C);
  EXPECT_EQ(cpu_read16(cpu, 0x00, 0x6000), 0x5C5C);
  EXPECT_FALSE(g_fail);
  // ROM proper.
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x8000), rom_pattern(0));
  EXPECT_EQ(cpu_read16(cpu, 0x01, 0x8002), rom_pattern(0x8002) | rom_pattern(0x8003) << 8);
  EXPECT_EQ(cpu_read8(cpu, 0x80, 0x8001), rom_pattern(1));

  load(kCartHiRom);
  // No battery RAM there on HiROM: the ROM image is read (off the rails, from its start).
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x6000), rom_pattern(0));
  EXPECT_TRUE(g_fail);
  EXPECT_EQ(cpu_read8(cpu, 0xC1, 0x0010), rom_pattern(0x10010));
}

TEST_F(CpuBusTest, WordAtTheLastByteOfARomBankWrapsInsideTheBank) {
  load(kCartHiRom, 0x40000);
  wram[0x0000] = 0x6B;
  // $C3:FFFF is the very last ROM byte: its high byte is $C3:0000, never past the image.
  EXPECT_EQ(cpu_read16(cpu, 0xC3, 0xFFFF), rom_pattern(0x3FFFF) | rom_pattern(0x30000) << 8);
  load(kCartLoRom, 0x40000);
  // $4F:7FFF is the last image byte on this LoROM board; $4F:8000 maps elsewhere in the image.
  EXPECT_EQ(cpu_read16(cpu, 0x4F, 0x7FFF), rom_pattern(0x3FFFF) | rom_pattern(0x38000) << 8);
  // LoROM $00:FFFF pairs with $00:0000, which is work RAM.
  wram[0x0000] = 0x6B;
  EXPECT_EQ(cpu_read16(cpu, 0x00, 0xFFFF), rom_pattern(0x7FFF) | 0x6B << 8);
}

// A LoROM bank shows 32 KiB of the image twice: the byte after $xx:7FFF is
// $xx:8000, which is the start of that 32 KiB, not the image's next byte.
TEST_F(CpuBusTest, WordAcrossTheMiddleOfALoRomBankFollowsTheMap) {
  load(kCartLoRom, 0x40000);
  cart()->rom[0x7FFF] = 0x11;
  cart()->rom[0x8000] = 0x22;  // the next image byte: not what the bus shows
  cart()->rom[0x0000] = 0x33;
  for (uint8_t bank : {uint8_t(0x40), uint8_t(0xC0)}) {
    SCOPED_TRACE(bank);
    EXPECT_EQ(cpu_read8(cpu, bank, 0x8000), 0x33);
    EXPECT_EQ(cpu_read16(cpu, bank, 0x7FFF), 0x3311);
    EXPECT_EQ(cpu->open_bus, 0x33);
  }
  // On HiROM the same address is contiguous in the image.
  load(kCartHiRom, 0x40000);
  cart()->rom[0x7FFF] = 0x11;
  cart()->rom[0x8000] = 0x22;
  EXPECT_EQ(cpu_read16(cpu, 0x40, 0x7FFF), 0x2211);
  EXPECT_FALSE(g_fail);
}

TEST_F(CpuBusTest, RegionSpeedsAndPacedCosts) {
  bare();
  struct Case {
    uint32_t addr;
    uint8_t memsel;
    int cycles;
  };
  const Case cases[] = {
      {0x7E0000, 0, 8}, {0x400000, 1, 8}, {0xC00000, 0, 8}, {0xC00000, 1, 6}, {0x001FFF, 1, 8},
      {0x002000, 0, 6}, {0x003FFF, 0, 6}, {0x004000, 0, 12}, {0x0041FF, 0, 12}, {0x004200, 0, 6},
      {0x005FFF, 0, 6}, {0x006000, 1, 8}, {0x007FFF, 1, 8}, {0x008000, 1, 8}, {0x3FFFFF, 1, 8},
      {0x808000, 0, 8}, {0x808000, 1, 6}, {0xBFFFFF, 1, 6}, {0x804000, 1, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " memsel " << int(c.memsel));
    g_memsel = c.memsel;
    EXPECT_EQ(cpu_region_speed(c.addr), c.cycles);
  }

  g_memsel = 1;
  cpu->master_clock = 1000;
  cpu_read16_paced(cpu, 0x00, 0x7FFF);
  EXPECT_EQ(cpu->master_clock, 1000u + 8 + 8);
  cpu_read16_paced(cpu, 0x80, 0x7FFF);  // $80:7FFF 8, $80:8000 FastROM 6
  EXPECT_EQ(cpu->master_clock, 1016u + 8 + 6);
  cpu_write8_paced(cpu, 0x7E, 0x0000, 1);
  cpu_read8_paced(cpu, 0x00, 0x4016);
  EXPECT_EQ(cpu->master_clock, 1030u + 8 + 12);
  cpu_write16_paced(cpu, 0x00, 0x2100 - 1, 0);  // $20FF 6 + $2100 6
  EXPECT_EQ(cpu->master_clock, 1050u + 12);
}

TEST_F(CpuBusTest, PaceLogLinesWhenTheSwitchIsPresent) {
  bare();
  setenv("QUILLON_PACELOG", "", 1);
  env_switch_reset();
  testing::internal::CaptureStderr();
  cpu_read8_paced(cpu, 0x7E, 0x0010);
  cpu_write16_paced(cpu, 0x00, 0x0020, 0x1234);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("QUILLON_PACELOG");
  env_switch_reset();
  EXPECT_NE(err.find("[pace] f=0 r8 b=$7E a=$0010 sp=8\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[pace] f=0 w16 b=$00 a=$0020 sp=16\n"), std::string::npos) << err;
}

TEST_F(CpuBusTest, BatteryRamFollowsTheCartridgeRule) {
  load(kCartLoRom, 0x40000, 0x2000);
  cpu_write8(cpu, 0x70, 0x0000, 0xAB);
  EXPECT_EQ(cpu_read8(cpu, 0x70, 0x2000), 0xAB);  // 8 KiB wraps
  EXPECT_EQ(cart()->ram[0], 0xAB);
  for (uint8_t bank : {uint8_t(0x70), uint8_t(0x7D), uint8_t(0xF0), uint8_t(0x00), uint8_t(0xC0)}) {
    for (uint16_t addr : {uint16_t(0x0000), uint16_t(0x6000), uint16_t(0x8000)}) {
      SCOPED_TRACE(testing::Message() << std::hex << int(bank) << ":" << addr);
      EXPECT_EQ(cpu_sram_offset(bank, addr), cart_sram_offset(cart(), bank, addr));
    }
  }
  // A word whose high byte leaves battery RAM ($70:7FFF -> $70:8000 is ROM) writes only the low byte.
  const uint8_t rom_before = *cart_getRomPtr(cart(), 0x70, 0x8000);
  cpu_write16(cpu, 0x70, 0x7FFF, 0x1122);
  EXPECT_EQ(cart()->ram[0x7FFF & 0x1FFF], 0x22);
  EXPECT_EQ(*cart_getRomPtr(cart(), 0x70, 0x8000), rom_before);
  EXPECT_EQ(cpu_read16(cpu, 0x70, 0x1000), cart()->ram[0x1000] | cart()->ram[0x1001] << 8);

  // No console, or a board without battery RAM: nothing is battery RAM.
  load(kCartLoRom);
  EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), -1);
  bare();
  EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), -1);
}

TEST_F(CpuBusTest, RomIsNeverWritten) {
  load(kCartLoRom);
  cpu_write8(cpu, 0x00, 0x8000, 0xFF);
  cpu_write16(cpu, 0x80, 0x9000, 0xFFFF);
  EXPECT_EQ(cart()->rom[0], rom_pattern(0));
  EXPECT_EQ(cart()->rom[0x1000], rom_pattern(0x1000));
  EXPECT_EQ(cart()->rom[0x1001], rom_pattern(0x1001));
  EXPECT_EQ(cpu->open_bus, 0xFF);
}

std::vector<std::pair<uint32_t, uint32_t>> g_stage_calls;
void record_stage(uint32_t offset, uint32_t pc) { g_stage_calls.push_back({offset, pc}); }

TEST_F(CpuBusTest, StageWindowHookOffsets) {
  bare();
  cpu_set_stage_window_store_hook(record_stage);
  g_stage_calls.clear();
  cpu_write8(cpu, 0x7E, 0x1E78, 1);
  cpu_write8(cpu, 0x00, 0x1E71, 1);  // outside the byte window
  cpu_write16(cpu, 0x7E, 0x1E78, 0x0202);
  cpu_write16(cpu, 0x00, 0x1E74, 0x0303);
  cpu_write16(cpu, 0x7E, 0x1E71, 0x0404);
  cpu_write16(cpu, 0x7E, 0x1E70, 0x0505);  // low byte offset below the word window
  cpu_write8(cpu, 0x7F, 0x1E78, 1);        // WRAM offset $11E78
  cpu_set_stage_window_store_hook(nullptr);
  cpu_write8(cpu, 0x7E, 0x1E78, 1);
  std::vector<uint32_t> got;
  for (auto &c : g_stage_calls) got.push_back(c.first);
  EXPECT_EQ(got, (std::vector<uint32_t>{0x1E78, 0x1E79, 0x1E75, 0x1E71}));
}

struct WramWrite {
  uint32_t offset;
  uint32_t old_value;
  uint32_t new_value;
  int width;
};
std::vector<WramWrite> g_wram_writes;

TEST_F(CpuBusTest, DebugHooksSeeByteAndWordStores) {
  bare();
  GameDebugHooks hooks{};
  hooks.wram_write_byte = [](uint32_t o, uint8_t a, uint8_t b) { g_wram_writes.push_back({o, a, b, 1}); };
  hooks.wram_write_word = [](uint32_t o, uint16_t a, uint16_t b) { g_wram_writes.push_back({o, a, b, 2}); };
  game_services_install(&hooks);
  wram[0x10040] = 0x12;
  wram[0x10041] = 0x34;
  cpu_write16(cpu, 0x7F, 0x0040, 0xABCD);
  cpu_write8(cpu, 0x7E, 0xFFFF, 0x99);
  cpu_write16(cpu, 0x7F, 0xFFFF, 0x0102);  // not contiguous: two byte stores
  game_services_install(nullptr);
  ASSERT_EQ(g_wram_writes.size(), 4u);
  EXPECT_EQ(g_wram_writes[0].offset, 0x10040u);
  EXPECT_EQ(g_wram_writes[0].old_value, 0x3412u);
  EXPECT_EQ(g_wram_writes[0].new_value, 0xABCDu);
  EXPECT_EQ(g_wram_writes[0].width, 2);
  EXPECT_EQ(g_wram_writes[1].offset, 0xFFFFu);
  EXPECT_EQ(g_wram_writes[2].offset, 0x1FFFFu);
  EXPECT_EQ(g_wram_writes[2].new_value, 0x02u);
  EXPECT_EQ(g_wram_writes[3].offset, 0x10000u);
  EXPECT_EQ(g_wram_writes[3].new_value, 0x01u);
}

std::vector<int> g_observed_widths;

TEST_F(CpuBusTest, WriteObserverSeesEveryWriteOnce) {
  bare();
  cpu_bus_set_write_observer([](uint8_t, uint16_t, uint16_t, int width) { g_observed_widths.push_back(width); });
  cpu_write8(cpu, 0x7E, 0x0010, 1);
  cpu_write16(cpu, 0x7E, 0xFFFF, 2);  // split internally, still one write
  cpu_write16(cpu, 0x00, 0x8000, 3);  // dropped ROM write is still offered
  cpu_bus_reset();
  cpu_write8(cpu, 0x7E, 0x0010, 1);
  EXPECT_EQ(g_observed_widths, (std::vector<int>{1, 2, 2}));
}

TEST_F(CpuBusTest, IoReadsChargeEstimatesAndLeaveOpenBus) {
  load(kCartLoRom);
  const uint64_t main0 = g_main_cpu_cycles_estimate;
  const uint64_t apu0 = g_apu_pace_cycles_estimate;
  snes->mul_result = 0xBEEF;
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x4216), 0xEF);
  EXPECT_EQ(cpu_read16(cpu, 0x80, 0x4216), 0xBEEF);
  EXPECT_EQ(cpu->open_bus, 0xBE);
  EXPECT_EQ(g_main_cpu_cycles_estimate, main0 + 512);
  EXPECT_EQ(g_apu_pace_cycles_estimate, apu0);
  cpu->open_bus = 0x42;
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x5000), 0x42);  // nothing there
  cpu_read8(cpu, 0x00, 0x2140);
  EXPECT_EQ(g_apu_pace_cycles_estimate, apu0 + 256);
  // Every mirror of port 3 in the low banks answers the audio unit's byte
  // (its boot ROM leaves port 3 alone) and leaves it on the bus.
  for (const uint8_t bank : {0x00, 0x3F, 0x80, 0xBF}) {
    for (const uint16_t a : {0x2143, 0x2157, 0x217F}) {
      SCOPED_TRACE(testing::Message() << std::hex << int(bank) << ":" << a);
      snes->apu->toCpu[3] = uint8_t(a ^ bank);
      cpu->open_bus = 0;
      EXPECT_EQ(cpu_read8(cpu, bank, a), uint8_t(a ^ bank));
      EXPECT_EQ(cpu->open_bus, uint8_t(a ^ bank));
    }
  }
  EXPECT_EQ(g_apu_pace_cycles_estimate, apu0 + 13 * 256);
}

}  // namespace
