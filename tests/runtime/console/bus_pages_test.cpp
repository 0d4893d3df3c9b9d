// The CPU bus page table: built with the console and rebuilt when a board is
// installed or removed; every page it maps reads what the memory map reads,
// and the pages that need the map (I/O, coprocessor and open-bus windows,
// boards whose mapping moves) stay unmapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/cart/cart.h"
#include "runtime/console/bus_pages.h"
#include "runtime/console/snes.h"

namespace {

// Checks the CPU's page table against the full memory map. The fixture builds a console over
// patterned work RAM; the tests load boards with cart_load, which refreshes the table, and look
// addresses up with bus_page_ptr, where null means the access must go through the map. The
// parameterised test walks the whole address space for each board listed, and the others pin down
// single pages and their flags.
struct Board {
  uint8_t type;
  uint32_t rom_size;
  int sram_size;
};

// Both TEST_F and TEST_P use this fixture; only the TEST_P body may call GetParam.
class BusPagesTest : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override {
    // The console and its page table point into this vector, so it must not be resized while snes
    // exists.
    wram.assign(kSnesWramSize, 0);
    for (uint32_t i = 0; i < kSnesWramSize; ++i) wram[i] = uint8_t(i * 13 + 1);
    snes = snes_init(wram.data());
    ASSERT_NE(snes, nullptr);
  }
  void TearDown() override { snes_free(snes); }
  std::vector<uint8_t> wram;
  Snes *snes = nullptr;
};

TEST_F(BusPagesTest, WorkRamPagesExistBeforeAnyCartridge) {
  const SnesBusPages *t = snes->bus_pages;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(bus_page_ptr(t, 0x7E1234), wram.data() + 0x1234);
  EXPECT_EQ(bus_page_ptr(t, 0x7FFFFF), wram.data() + 0x1FFFF);
  EXPECT_EQ(bus_page_ptr(t, 0x801FFF), wram.data() + 0x1FFF);
  // Flags are indexed by 4 KiB page: 0x800 is $80:0000. It shares its bytes with page 0x7E0, which
  // carries no flag.
  EXPECT_EQ(t->flags[0x800], kBusPageLive);  // the low-RAM mirror is live state
  EXPECT_EQ(t->flags[0x7E0], 0);
  EXPECT_EQ(bus_page_ptr(t, 0x002000), nullptr);  // I/O
  EXPECT_EQ(bus_page_ptr(t, 0x008000), nullptr);  // no cartridge yet
}

TEST_P(BusPagesTest, MappedPagesReadWhatTheMapReads) {
  const Board b = GetParam();
  std::vector<uint8_t> rom(b.rom_size);
  // i * 7 alone repeats every 256 bytes and would make all pages look alike; i >> 12 shifts the
  // pattern by one for each 4 KiB.
  for (uint32_t i = 0; i < b.rom_size; ++i) rom[i] = uint8_t(i * 7 + 3 + (i >> 12));
  ASSERT_TRUE(cart_load(snes->cart, b.type, rom.data(), int(rom.size()), b.sram_size));
  Cart *c = snes->cart;
  for (uint32_t i = 0; i < c->ram_size; ++i) c->ram[i] = uint8_t(i * 5 + 2);
  const SnesBusPages *t = snes->bus_pages;
  int rom_pages = 0;
  for (uint32_t page = 0; page < kBusPageCount; ++page) {
    // First, middle and last bytes of the page. On boards with 0x800 bytes of battery RAM, 0x7FF
    // is its last byte and 0xFFF lies beyond it.
    for (uint32_t off : {0u, 0x7FFu, 0xFFFu}) {
      const uint32_t a = page << kBusPageShift | off;
      const uint8_t *p = bus_page_ptr(t, a);
      if (!p) continue;
      const uint8_t bank = uint8_t(a >> 16);
      const uint16_t o = uint16_t(a);
      const bool io = (bank & 0x40) == 0 && o >= 0x2000 && o < 0x6000;
      // Tested before snes_read, because reading some I/O registers changes them.
      ASSERT_FALSE(io) << std::hex << a;
      ASSERT_EQ(*p, snes_read(snes, a)) << std::hex << a;
      // With work RAM, its low mirror and battery RAM excluded, a mapped page has to be ROM, and
      // the pointer itself must match, not just the byte.
      if ((bank & 0xFE) != 0x7E && !((bank & 0x40) == 0 && o < 0x2000) && cart_sram_offset(c, bank, o) < 0) {
        ASSERT_EQ(p, cart_getRomPtr(c, bank, o)) << std::hex << a;
        ++rom_pages;
      }
    }
  }
  // Unmapped pages are skipped above, so without this an empty table would pass.
  EXPECT_GT(rom_pages, 0);
  // The cartridge-owned windows of the boards need the map.
  if (b.type == kCartDsp1LoRom || b.type == kCartDsp1HiRom || b.type == kCartCx4 || b.type == kCartLoRom) {
    EXPECT_EQ(bus_page_ptr(t, 0x006000), nullptr);
  }
  // Removing the board takes its pages away.
  cart_free(snes->cart);
  // The new empty cartridge must be in place before the rebuild, which would otherwise work from
  // the freed one. The table is refilled in place, so t remains usable.
  snes->cart = cart_init(snes);
  snes_bus_pages_rebuild(snes);
  EXPECT_EQ(bus_page_ptr(t, 0x808000), nullptr);
  EXPECT_EQ(bus_page_ptr(t, 0x7E0000), wram.data());
}

// 0x60000 is a ROM size that is not a power of two; battery RAM runs from none to 0x8000 bytes.
INSTANTIATE_TEST_SUITE_P(Boards, BusPagesTest,
                         ::testing::Values(Board{kCartLoRom, 0x40000, 0}, Board{kCartLoRom, 0x60000, 0x8000},
                                           Board{kCartLoRom, 0x40000, 0x800}, Board{kCartHiRom, 0x80000, 0x2000},
                                           Board{kCartHiRom, 0x100000, 0}, Board{kCartDsp1LoRom, 0x40000, 0x2000},
                                           Board{kCartDsp1HiRom, 0x100000, 0x800}, Board{kCartCx4, 0x80000, 0}));

TEST_F(BusPagesTest, BoardsWithMovingMapsKeepCartridgeSpaceOnTheMap) {
  std::vector<uint8_t> rom(0x80000, 0x11);
  // All three boards go into the same console in turn, so pages left over from an earlier load
  // would show too.
  for (uint8_t type : {kCartSa1, kCartSdd1, kCartSuperFx}) {
    ASSERT_TRUE(cart_load(snes->cart, type, rom.data(), int(rom.size()), 0x2000));
    for (uint32_t a : {0x008000u, 0x808000u, 0xC00000u, 0x400000u, 0x706000u})
      EXPECT_EQ(bus_page_ptr(snes->bus_pages, a), nullptr) << int(type) << " " << std::hex << a;
    EXPECT_NE(bus_page_ptr(snes->bus_pages, 0x7E0000), nullptr);
  }
}

TEST_F(BusPagesTest, BatteryRamPagesAreVolatile) {
  std::vector<uint8_t> rom(0x40000, 0x22);
  ASSERT_TRUE(cart_load(snes->cart, kCartLoRom, rom.data(), int(rom.size()), 0x8000));
  const uint32_t page = 0x700000 >> kBusPageShift;
  ASSERT_NE(snes->bus_pages->read[page], nullptr);
  EXPECT_EQ(snes->bus_pages->read[page], snes->cart->ram);
  // An exact match: the page is volatile and carries no other flag.
  EXPECT_EQ(snes->bus_pages->flags[page], kBusPageVolatile);
}

}  // namespace
