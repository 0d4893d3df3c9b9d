/*
 * Exercises the cartridge from raw image bytes to a running board. One group builds ROM images
 * with chosen header fields and checks how cart_loadRom scores headers, picks the board type,
 * sizes battery RAM and mirrors the ROM. Another skips detection by giving cart_load a type
 * through LoadBoard and checks how bank and offset map to ROM or RAM. Save states are measured,
 * saved and loaded through one walk, so sizes and bytes must agree. The SA-1 tests share a master
 * clock by pointer: the chip starts at its current value and catches up on bus accesses and
 * explicit syncs.
 */
#include "runtime/cart/cart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/services/mod_services.h"
#include "runtime/console/snes.h"
#include "runtime/base/state_stream.h"
#include "sound/coprocessors/sa1.h"
#include "tests/support/rom_builder.h"

namespace {

using test_support::RomBuilder;
using test_support::RomLayout;

// Fills a buffer from a linear congruential generator, so the same size and seed give the same
// bytes on each run. The byte is taken from bits 16 to 23 because the low bits of such a generator
// repeat after short periods, which could make a wrongly mirrored ROM compare equal.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

// A cartridge that frees itself.
struct CartHolder {
  Cart *c = cart_init(nullptr);
  ~CartHolder() { cart_free(c); }
  Cart *operator->() { return c; }
};

// Starts an image with its reset vector at $8000, the low end of the ROM half of a bank. The
// builder comes back unbuilt so that a test can change header fields before calling build.
RomBuilder Plain(RomLayout layout, size_t size) {
  RomBuilder b(layout, size);
  b.reset(0x8000);
  return b;
}

TEST(Cart, MirrorsToPowerOfTwo) {
  const size_t size = 1536 * 1024;
  RomBuilder b(RomLayout::kHiRom, size);
  b.bytes_at(0, Pattern(size, 7)).reset(0x8000);
  std::vector<uint8_t> img = b.build();
  CartHolder cart;
  ASSERT_TRUE(cart_loadRom(cart.c, img.data(), img.size(), 0));
  EXPECT_EQ(cart->type, kCartHiRom);
  // 1.5 MiB rounds up to 2 MiB. The gap from 1.5 to 2 MiB repeats the file's last 512 KiB, which
  // starts at 1 MiB, while rom_file_size keeps the unpadded length.
  EXPECT_EQ(cart->rom_size, 2u * 1024 * 1024);
  EXPECT_EQ(cart->rom_file_size, size);
  EXPECT_EQ(std::memcmp(cart->rom, img.data(), size), 0);
  EXPECT_EQ(std::memcmp(cart->rom + size, img.data() + 1024 * 1024, 512 * 1024), 0);

  // 1.25 MiB: the 256 KiB above the first MiB repeats through the upper MiB.
  const size_t odd = 1280 * 1024;
  RomBuilder o(RomLayout::kHiRom, odd);
  o.bytes_at(0, Pattern(odd, 9)).reset(0x8000);
  img = o.build();
  ASSERT_TRUE(cart_loadRom(cart.c, img.data(), img.size(), 0));
  EXPECT_EQ(cart->rom_size, 2u * 1024 * 1024);
  // k = 0 would be the file's own piece at 1 MiB; k = 1 to 3 are its copies at 1.25, 1.5 and 1.75
  // MiB.
  for (int k = 1; k < 4; k++)
    EXPECT_EQ(std::memcmp(cart->rom + 1024 * 1024 + k * 256 * 1024, img.data() + 1024 * 1024, 256 * 1024), 0) << k;
}

TEST(Cart, CopierHeaderAndHeaderChoice) {
  // 32 KiB + 512: the header behind the copier header scores higher.
  std::vector<uint8_t> img = Plain(RomLayout::kLoRom, 32768).build(/*copier=*/true);
  ASSERT_EQ(img.size(), 32768u + 512);
  EXPECT_EQ(cart_copier_header_size(img.data(), img.size()), 512u);
  CartHolder cart;
  ASSERT_TRUE(cart_loadRom(cart.c, img.data(), img.size(), 0));
  EXPECT_EQ(cart->rom_file_size, 32768u);
  EXPECT_EQ(std::memcmp(cart->rom, img.data() + 512, 32768), 0);
  // The same image without the copier header has none.
  std::vector<uint8_t> bare(img.begin() + 512, img.end());
  EXPECT_EQ(cart_copier_header_size(bare.data(), bare.size()), 0u);
  // A HiROM image behind a copier header.
  std::vector<uint8_t> hi = Plain(RomLayout::kHiRom, 65536).build(true);
  EXPECT_EQ(cart_copier_header_size(hi.data(), hi.size()), 512u);
  ASSERT_TRUE(cart_loadRom(cart.c, hi.data(), hi.size(), 0));
  EXPECT_EQ(cart->type, kCartHiRom);

  // Equal scores at $7FC0 and $FFC0: LoROM.
  RomBuilder b = Plain(RomLayout::kLoRom, 65536);
  std::vector<uint8_t> lo = b.build();
  // Copying the 64 header bytes gives both positions the same fields. For position 0xFFC0 the
  // reset vector $8000 leads to file byte 0x8000, so an SEI opcode goes there as well; both then
  // score 47 and the tie goes to the LoROM position.
  std::memcpy(&lo[0xFFC0], &lo[0x7FC0], 64);
  lo[0x8000] = 0x78;
  CartHeader h1, h2;
  readHeader(lo.data(), lo.size(), 0x7FC0, &h1);
  readHeader(lo.data(), lo.size(), 0xFFC0, &h2);
  ASSERT_EQ(h1.score, h2.score);
  EXPECT_EQ(h1.score, 47);
  ASSERT_TRUE(cart_loadRom(cart.c, lo.data(), lo.size(), 0));
  EXPECT_EQ(cart->type, kCartLoRom);
}

TEST(Cart, HeaderFields) {
  RomBuilder b = Plain(RomLayout::kHiRom, 65536);
  auto &h = b.header();
  // The unprintable byte 1 reads back as a dot, and the name is padded with spaces to the 21
  // characters of the title field.
  h.title = "HEADER\x01TITLE";
  h.developer = 0x33;
  h.maker_code = "AB";
  h.game_code = "WXYZ";
  h.expansion_ram_code = 5;
  h.subtype = 0x10;
  h.region = 2;
  h.version = 3;
  h.ram_size_code = 3;
  std::vector<uint8_t> img = b.build();
  CartHeader out;
  readHeader(img.data(), img.size(), 0xFFC0, &out);
  EXPECT_EQ(out.kind, 3);
  EXPECT_STREQ(out.name, "HEADER.TITLE         ");
  EXPECT_STREQ(out.maker_code, "AB");
  EXPECT_STREQ(out.game_code, "WXYZ");
  // Size codes are powers of two in KiB: 5 gives 1024 << 5 = 32768, and the RAM code 3 gives 8192.
  EXPECT_EQ(out.expansion_ram_size, 32768u);
  EXPECT_EQ(out.subtype, 0x10);
  EXPECT_EQ(out.ram_size, 8192u);
  EXPECT_EQ(out.speed, 2);
  EXPECT_EQ(out.map, 1);
  EXPECT_TRUE(out.pal);
  EXPECT_EQ(out.version, 3);
  EXPECT_EQ(out.layout_guess, 2);
  EXPECT_EQ(uint32_t(out.checksum) + out.checksum_complement, 0xFFFFu);
  // A reset vector without bit 15 and a vector pointing past the file.
  img[0xFFC0 + 61] = 0x00;
  // Offset 61 is the high byte of the reset vector, so $8000 has become $0000. Losing 8 and taking
  // the penalty of 20 gives 47 - 28 = 19; the stored checksum no longer fits the image, yet that
  // does not enter the score.
  readHeader(img.data(), img.size(), 0xFFC0, &out);
  EXPECT_EQ(out.score, 47 - 28);  // -20 instead of +8; the opcode at $8000 is still SEI
  readHeader(img.data(), 0x8000, 0x7FC0 + 0x8000, &out);  // does not fit: not read
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(out.score, -50);
}

// One row of the board table. The fields from layout to title describe the image, synthetic is the
// battery RAM size the caller offers, and type and ram_size are what loading must produce.
struct BoardCase {
  const char *what;
  RomLayout layout;
  int map_mode;
  uint8_t chipset;
  uint8_t ram_code;
  uint8_t developer;
  uint8_t subtype;
  uint8_t exp_ram;
  const char *title;
  int synthetic;
  uint8_t type;
  uint32_t ram_size;
};

TEST(Cart, BoardTypesAndBatteryRam) {
  // Titles compared on fewer than 21 characters match whatever follows.
  int n1 = 0, n3 = 0;
  const char *title1 = cart_board_title(1, &n1);
  const char *title3 = cart_board_title(3, &n3);
  // Kept in named strings because the table below stores their c_str() pointers for the whole
  // test.
  const std::string longer1 = std::string(title1, size_t(n1)) + " 2";
  const std::string longer3 = std::string(title3, size_t(n3)) + "X";
  ASSERT_LT(n1, 21);
  ASSERT_EQ(n3, 20);
  ASSERT_EQ(cart_board_title(4, nullptr), nullptr);
  // How battery RAM is sized differs by board. Chipset 0x00 ignores RAM code 3, while code 1 on a
  // battery board gives 1024 << 1 = 2048. Super FX falls back to 65536 when its code is 0, and
  // with developer 0x33 the expansion code 5 wins over RAM code 6, giving 32768. Code 0 means no
  // RAM on a DSP-1 LoROM board but 1024 on the HiROM board with an unmodelled chip. Code 0x14
  // would ask for 1 GiB and is cut to kCartMaxSramSize.
  const BoardCase cases[] = {
      {"lorom rom only", RomLayout::kLoRom, 0x20, 0x00, 3, 1, 0, 0, nullptr, 0, kCartLoRom, 0},
      {"lorom synthetic", RomLayout::kLoRom, 0x20, 0x00, 3, 1, 0, 0, nullptr, 4096, kCartLoRom, 4096},
      {"lorom battery", RomLayout::kLoRom, 0x20, 0x02, 3, 1, 0, 0, nullptr, 0, kCartLoRom, 8192},
      {"hirom battery", RomLayout::kHiRom, 0x21, 0x02, 1, 1, 0, 0, nullptr, 0, kCartHiRom, 2048},
      {"exhirom", RomLayout::kHiRom, 0x25, 0x02, 3, 1, 0, 0, nullptr, 0, kCartHiRom, 8192},
      {"superfx default", RomLayout::kLoRom, 0x20, 0x15, 0, 1, 0, 0, nullptr, 0, kCartSuperFx, 65536},
      {"superfx header", RomLayout::kLoRom, 0x20, 0x15, 5, 1, 0, 0, nullptr, 0, kCartSuperFx, 32768},
      {"superfx expansion", RomLayout::kLoRom, 0x20, 0x15, 6, 0x33, 0, 5, nullptr, 0, kCartSuperFx, 32768},
      {"cx4", RomLayout::kLoRom, 0x20, 0xF3, 0, 0x33, 0x10, 0, nullptr, 0, kCartCx4, 0},
      {"cx4 synthetic", RomLayout::kLoRom, 0x20, 0xF3, 3, 0x33, 0x10, 0, nullptr, 2048, kCartCx4, 2048},
      {"other custom chip", RomLayout::kHiRom, 0x21, 0xF5, 0, 0x33, 0x02, 0, nullptr, 0, kCartHiRom, 1024},
      {"dsp1 lorom", RomLayout::kLoRom, 0x20, 0x03, 0, 1, 0, 0, nullptr, 0, kCartDsp1LoRom, 0},
      {"dsp1 lorom ram", RomLayout::kLoRom, 0x20, 0x03, 1, 1, 0, 0, nullptr, 0, kCartDsp1LoRom, 2048},
      // The board titles come from the cartridge's own table (real titles are
      // spelled out in one place only).
      {"dsp1 hirom", RomLayout::kHiRom, 0x31, 0x05, 1, 1, 0, 0, cart_board_title(0, nullptr), 0, kCartDsp1HiRom, 2048},
      {"sa1", RomLayout::kLoRom, 0x23, 0x35, 3, 0x33, 0, 0, nullptr, 0, kCartSa1, 8192},
      {"sdd1", RomLayout::kLoRom, 0x32, 0x43, 0, 0x33, 0, 0, nullptr, 0, kCartSdd1, 0},
      {"sdd1 by title 1", RomLayout::kLoRom, 0x31, 0x02, 3, 1, 0, 0, cart_board_title(1, nullptr), 0, kCartSdd1, 8192},
      {"sdd1 by title 2", RomLayout::kLoRom, 0x31, 0x02, 3, 1, 0, 0, cart_board_title(2, nullptr), 0, kCartSdd1, 8192},
      {"sdd1 by title 3", RomLayout::kLoRom, 0x31, 0x02, 3, 1, 0, 0, cart_board_title(3, nullptr), 0, kCartSdd1, 8192},
      {"sdd1 by title 1 and more", RomLayout::kLoRom, 0x31, 0x02, 3, 1, 0, 0, longer1.c_str(), 0, kCartSdd1, 8192},
      {"sdd1 by title 3 and more", RomLayout::kLoRom, 0x31, 0x02, 3, 1, 0, 0, longer3.c_str(), 0, kCartSdd1, 8192},
      {"damaged ram size", RomLayout::kLoRom, 0x20, 0x02, 0x14, 1, 0, 0, nullptr, 0, kCartLoRom, kCartMaxSramSize},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RomBuilder b = Plain(c.layout, 65536);
    auto &h = b.header();
    h.map_mode = c.map_mode;
    h.chipset = c.chipset;
    h.ram_size_code = c.ram_code;
    h.developer = c.developer;
    h.subtype = c.subtype;
    h.expansion_ram_code = c.exp_ram;
    if (c.title) h.title = c.title;
    std::vector<uint8_t> img = b.build();
    CartHolder cart;
    testing::internal::CaptureStdout();
    bool ok = cart_loadRom(cart.c, img.data(), img.size(), c.synthetic);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(cart->type, c.type);
    EXPECT_EQ(cart->ram_size, c.ram_size);
    EXPECT_EQ(cart->ram != nullptr, c.ram_size != 0);
    // What the launcher checks a battery save against, without loading.
    if (c.synthetic == 0) {
      // Skipped for synthetic rows, because that size comes from the caller and cannot be found in
      // the image.
      EXPECT_EQ(cart_battery_ram_size(img.data(), img.size()), c.ram_size);
    }
    EXPECT_NE(out.find("-> cartType=" + std::to_string(c.type)), std::string::npos) << out;
    if (c.chipset == 0xF5) {
      EXPECT_NE(out.find("Unmodelled custom coprocessor ($FFBF sub-type 02)"), std::string::npos);
    }
    for (size_t i = 0; i < cart->ram_size; i++) ASSERT_EQ(cart->ram[i], 0) << i;
  }
}

TEST(Cart, LoadFailures) {
  struct Case { const char *what; std::vector<uint8_t> image; const char *message; };
  RomBuilder dsp = Plain(RomLayout::kLoRom, 65536);
  dsp.header().chipset = 0x05;  // speed 2, map 0, chips 5: no such DSP-1 board
  RomBuilder dsp_hi = Plain(RomLayout::kHiRom, 65536);
  dsp_hi.header().map_mode = 0x31;
  dsp_hi.header().chipset = 0x05;  // the HiROM DSP-1 board needs its title
  // The oversized image is 1024 bytes over the limit, so it would stay too large even if 512 of
  // them were taken for a copier header: 16777216 + 1024 = 16778240.
  const Case cases[] = {
      {"too small", std::vector<uint8_t>(32767), "Failed to load rom: rom too small (32767 bytes, at least 32768)\n"},
      {"dsp board", dsp.build(), "Failed to load rom: unsupported NEC DSP board (map=20, cartridge type=05)\n"},
      {"dsp hirom", dsp_hi.build(), "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n"},
      {"too large", std::vector<uint8_t>(size_t(kCartMaxRomSize) + 1024),
       "Failed to load rom: rom too large (16778240 bytes, at most 16777216)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CartHolder cart;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cart_loadRom(cart.c, c.image.data(), c.image.size(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(cart->type, kCartNone);
    EXPECT_EQ(cart->rom, nullptr);
  }
  // A 16 MiB image behind a copier header is the largest accepted file.
  RomBuilder big = Plain(RomLayout::kHiRom, kCartMaxRomSize);
  std::vector<uint8_t> img = big.build(true);
  CartHolder cart;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(cart_loadRom(cart.c, img.data(), img.size(), 0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cart->rom_size, kCartMaxRomSize);
  // A failed load keeps the board that was there.
  std::vector<uint8_t> small(100);
  testing::internal::CaptureStdout();
  // The image has to be rejected before the old board is released, so that the HiROM cartridge
  // from the load above is still there.
  EXPECT_FALSE(cart_loadRom(cart.c, small.data(), small.size(), 0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cart->type, kCartHiRom);
}

// Loads a board of the given type with `ram` bytes through cart_load.
void LoadBoard(Cart *cart, uint8_t type, uint32_t ram, size_t rom = 0x100000) {
  std::vector<uint8_t> img = Pattern(rom, type);
  ASSERT_TRUE(cart_load(cart, type, img.data(), int(img.size()), int(ram)));
}

TEST(Cart, BatteryRamWindows) {
  CartHolder cart;
  LoadBoard(cart.c, kCartLoRom, 8192);
  // LoROM: $70:0000 and $70:2000 are one byte; $F0 reaches it for reads and writes.
  cart_write(cart.c, 0x70, 0x0000, 0x5A);
  EXPECT_EQ(cart_read(cart.c, 0x70, 0x2000), 0x5A);
  EXPECT_EQ(cart_read(cart.c, 0xF0, 0x0000), 0x5A);
  cart_write(cart.c, 0xF0, 0x0001, 0xA5);
  EXPECT_EQ(cart->ram[1], 0xA5);
  // Offsets wrap at the RAM size: 0x7FFF & 0x1FFF = 0x1FFF. Bank $7E is the console's work RAM and
  // is left out, but $FF is still part of the window.
  EXPECT_EQ(cart_sram_offset(cart.c, 0x7D, 0x7FFF), 0x1FFF);
  EXPECT_EQ(cart_sram_offset(cart.c, 0xFF, 0x0003), 3);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x7E, 0x0000), -1);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x6F, 0x0000), -1);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x70, 0x8000), -1);

  LoadBoard(cart.c, kCartHiRom, 2048);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x20, 0x6000), 0);
  // The HiROM window starts at $6000: 0x6801 - 0x6000 = 0x801, which wraps to 1 in 2048 bytes.
  EXPECT_EQ(cart_sram_offset(cart.c, 0xA0, 0x6801), 1);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x40, 0x6000), -1);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x00, 0x5FFF), -1);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x70, 0x0000), -1);

  LoadBoard(cart.c, kCartDsp1LoRom, 2048);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x20, 0x6005), 5);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x00, 0x6005), -1);  // the DSP's registers
  // This board shows the same RAM in two windows, at $6000 of bank $20 and at the start of bank
  // $70.
  EXPECT_EQ(cart_sram_offset(cart.c, 0x70, 0x0005), 5);

  LoadBoard(cart.c, kCartLoRom, 0);
  EXPECT_EQ(cart_sram_offset(cart.c, 0x70, 0x0000), -1);
  EXPECT_EQ(cart_sram_offset(nullptr, 0x70, 0x0000), -1);
}

// Every path into battery RAM agrees with the one rule: a write lands where
// cart_sram_offset says and reads back through cart_read; anywhere else a
// write changes no battery RAM.
TEST(Cart, ReadsWritesAndOffsetAgree) {
  const uint8_t types[] = {kCartLoRom, kCartHiRom, kCartCx4, kCartDsp1LoRom, kCartDsp1HiRom, kCartSdd1};
  // The offsets sit on both sides of the edges of the 8 KiB and 32 KiB windows, with a few inside
  // them, so an off-by-one in a window bound shows up.
  const uint16_t offsets[] = {0x0000, 0x1FFF, 0x2000, 0x4800, 0x5FFF, 0x6000, 0x7123, 0x7FFF, 0x8000, 0xFFFF};
  for (uint8_t type : types) {
    SCOPED_TRACE(cart_type_name(type));
    CartHolder cart;
    LoadBoard(cart.c, type, 8192);
    int mapped = 0;
    for (int bank = 0; bank < 256; bank++) {
      if ((bank & 0xFE) == 0x7E) continue;
      for (uint16_t off : offsets) {
        std::vector<uint8_t> before(cart->ram, cart->ram + cart->ram_size);
        int32_t o = cart_sram_offset(cart.c, uint8_t(bank), off);
        // The value is odd, hence never 0, so it cannot be mistaken for the zeroed RAM of a new
        // board. For bank 0x70 and offset 0 it is 0x70 ^ 0x3C = 0x4C, then 0x4D.
        uint8_t v = uint8_t(bank ^ off ^ 0x3C) | 1;
        cart_write(cart.c, uint8_t(bank), off, v);
        if (o >= 0) {
          mapped++;
          ASSERT_LT(uint32_t(o), cart->ram_size);
          ASSERT_EQ(cart->ram[o], v) << bank << ":" << off;
          ASSERT_EQ(cart_read(cart.c, uint8_t(bank), off), v) << bank << ":" << off;
          // On plain LoROM, HiROM and DSP-1 HiROM boards an address that reaches RAM must have no
          // ROM pointer. The three named types are exempt.
          ASSERT_EQ(cart_getRomPtr(cart.c, uint8_t(bank), off) == nullptr || type == kCartDsp1LoRom ||
                        type == kCartSdd1 || type == kCartCx4,
                    true);
        } else {
          ASSERT_TRUE(std::equal(before.begin(), before.end(), cart->ram)) << bank << ":" << off;
        }
      }
    }
    // Guards against a pass in which no address was mapped and the checks on RAM contents did not
    // run.
    EXPECT_GT(mapped, 0);
  }
}

TEST(Cart, RomPointers) {
  CartHolder cart;
  LoadBoard(cart.c, kCartLoRom, 0, 0x100000);
  uint8_t *r = cart->rom;
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x00, 0x8000), r);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x80, 0x8001), r + 1);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x01, 0x8000), r + 0x8000);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x00, 0x7FFF), nullptr);
  // LoROM puts 32 KiB in each bank: 0x40 << 15 = 0x200000, which wraps to 0 in a 1 MiB ROM, and
  // 0x70 << 15 = 0x380000 wraps to 0x80000.
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x40, 0x0000), r + (0x40 << 15) % 0x100000);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x70, 0x0000), r + (0x70 << 15) % 0x100000);  // no RAM: ROM
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x7E, 0x8000), nullptr);
  EXPECT_EQ(cart_read(cart.c, 0x01, 0x8002), r[0x8002]);
  LoadBoard(cart.c, kCartLoRom, 2048);
  // Once the board has battery RAM, the lower half of these banks belongs to it and no longer
  // shows ROM.
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x70, 0x0000), nullptr);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0xF5, 0x7FFF), nullptr);

  LoadBoard(cart.c, kCartHiRom, 0, 0x200000);
  r = cart->rom;
  EXPECT_EQ(cart_getRomPtr(cart.c, 0xC0, 0x0000), r);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x00, 0x8000), r + 0x8000);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x00, 0x6000), nullptr);
  // HiROM uses whole 64 KiB banks and drops the upper bank bits: $41 is bank 1, so the result is
  // 0x10000 + 0x1234.
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x41, 0x1234), r + 0x11234);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0xFF, 0xFFFF), r + (0x3FFFFF % 0x200000));

  LoadBoard(cart.c, kCartSuperFx, 0);
  EXPECT_EQ(cart_getRomPtr(cart.c, 0x00, 0x8000), nullptr);
  CartHolder empty;
  EXPECT_EQ(cart_getRomPtr(empty.c, 0x00, 0x8000), nullptr);
  EXPECT_EQ(cart_read(empty.c, 0x00, 0x8000), 0);
  cart_write(empty.c, 0x70, 0x0000, 1);  // no board: ignored
}

TEST(Cart, StateWalkCarriesBatteryRam) {
  CartHolder cart;
  LoadBoard(cart.c, kCartLoRom, 2048);
  for (uint32_t i = 0; i < 2048; i++) cart->ram[i] = uint8_t(i * 7);
  MemoryStateStream m = state_stream_measure();
  cart_saveload_version(cart.c, &m.ops, 10);
  EXPECT_EQ(m.position, 2048u);
  std::vector<uint8_t> buf(2048);
  MemoryStateStream s = state_stream_memory_save(buf.data(), buf.size());
  cart_saveload_version(cart.c, &s.ops, 10);
  EXPECT_FALSE(state_stream_failed(&s.ops));
  std::memset(cart->ram, 0, 2048);
  MemoryStateStream l = state_stream_memory_load(buf.data(), buf.size());
  // For a plain board the walk at version 10 is just its RAM, and version 8 reads it back from the
  // same bytes.
  cart_saveload_version(cart.c, &l.ops, 8);
  for (uint32_t i = 0; i < 2048; i++) ASSERT_EQ(cart->ram[i], uint8_t(i * 7));
}

// An SA-1 board saved mid-run continues alike after a load into another
// cartridge: the bus note, the chip (CPU, registers, I-RAM, clock) and BW-RAM.
TEST(Cart, Sa1BoardStateRoundTrip) {
  std::vector<uint8_t> rom(0x8000, 0);
  // SA-1 at $8000: open I-RAM and BW-RAM; loop: INC $3000; INC $6000; BRA loop
  const uint8_t prog[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xA9, 0x80, 0x8D, 0x27, 0x22,
                          0xEE, 0x00, 0x30, 0xEE, 0x00, 0x60, 0x80, 0xF8};
  // The branch operand 0xF8 is -8, the size of the two INC instructions and the BRA itself (3 + 3
  // + 2), so the loop returns to the first INC and skips the setup.
  std::copy(std::begin(prog), std::end(prog), rom.begin());
  uint64_t clock = 0;
  auto make = [&] {
    Cart *c = cart_init(nullptr);
    // Set before loading, because the SA-1 takes its starting time from the source while the board
    // is created. Both cartridges read the same clock variable.
    cart_set_master_clock_source(c, &clock);
    EXPECT_TRUE(cart_load(c, kCartSa1, rom.data(), int(rom.size()), 8192));
    return c;
  };
  auto save = [](Cart *c) {
    MemoryStateStream m = state_stream_measure();
    cart_saveload_version(c, &m.ops, 10);
    std::vector<uint8_t> out(m.position);
    MemoryStateStream o = state_stream_memory_save(out.data(), out.size());
    cart_saveload_version(c, &o.ops, 10);
    return out;
  };
  Cart *a = make();
  // Points the SA-1's reset vector at $8000 and only then writes $2200 to let it run, so it cannot
  // start at an unset address.
  cart_write(a, 0x00, 0x2203, 0x00);
  cart_write(a, 0x00, 0x2204, 0x80);
  cart_write(a, 0x00, 0x2200, 0x00);
  clock = 20000;
  cart_note_cpu_bus(a, 0x80, 0x8123);
  cart_sync_coprocessors(a, clock);
  const std::vector<uint8_t> mid = save(a);
  EXPECT_EQ(mid.size(), 8192u + 4 + 2238);
  clock = 60000;
  cart_sync_coprocessors(a, clock);
  const std::vector<uint8_t> after = save(a);
  EXPECT_GT(a->sa1->iram[0], 0);
  EXPECT_NE(a->ram[0], 0) << "the SA-1 wrote BW-RAM";

  Cart *b = make();
  // The new chip was created while the clock stood at 60000. The clock goes back to 20000, and the
  // loaded state replaces the chip's own time, so the later sync runs the same 40000 clocks as on
  // the first cartridge.
  clock = 20000;
  MemoryStateStream l = state_stream_memory_load(mid.data(), mid.size());
  cart_saveload_version(b, &l.ops, 10);
  EXPECT_FALSE(state_stream_failed(&l.ops));
  EXPECT_EQ(b->cpu_bus_note, 0x808123u);
  clock = 60000;
  cart_sync_coprocessors(b, clock);
  EXPECT_EQ(save(b), after);
  cart_free(a);
  cart_free(b);
}

TEST(Cart, ClockSourceAndBusNote) {
  CartHolder cart;
  uint64_t clock = 123;
  cart_set_master_clock_source(cart.c, &clock);
  EXPECT_EQ(cart->master_clock_source, &clock);
  cart_note_cpu_bus(cart.c, 0x12, 0x3456);
  EXPECT_EQ(cart->cpu_bus_note, 0x123456u);
  // An SA-1 board: the chip's clock starts at the source's "now"; every CPU
  // access, work RAM included, brings it up to "now" after handing it the note.
  LoadBoard(cart.c, kCartSa1, 2048);
  ASSERT_NE(cart->sa1, nullptr);
  EXPECT_EQ(sa1_master_clock(cart->sa1), 123u);
  clock = 5000;
  cart_note_cpu_bus(cart.c, 0x80, 0x9000);
  (void)cart_read(cart.c, 0x00, 0x2300);
  EXPECT_GE(sa1_master_clock(cart->sa1), 5000u);
  // The chip may pass the target time when it catches up, but by less than 2 clocks.
  EXPECT_LT(sa1_master_clock(cart->sa1), 5002u);
  EXPECT_EQ(cart->sa1->cpu_bus_address, 0x809000u);
  clock = 9000;
  cart_note_cpu_bus(cart.c, 0x7E, 0x0010);
  cart_write(cart.c, 0x7E, 0x0010, 0x3C);  // outside the board's windows: it syncs and ignores it
  EXPECT_GE(sa1_master_clock(cart->sa1), 9000u);
  EXPECT_EQ(cart->sa1->cpu_bus_address, 0x7E0010u);
  EXPECT_EQ(cart->sa1->bus_value, 0x3C) << "the chip saw the byte pass";
  // A reset late in a session anchors the chip's clock at "now": the next
  // sync does not replay the session's past.
  clock = uint64_t(1) << 45;
  cart_reset(cart.c);
  EXPECT_EQ(sa1_master_clock(cart->sa1), clock);
  clock += 100;
  cart_sync_coprocessors(cart.c, clock);
  EXPECT_GE(sa1_master_clock(cart->sa1), clock);
  // A replaced clock source is the one the chip anchors to.
  uint64_t other = 777;
  cart_set_master_clock_source(cart.c, &other);
  cart_reset(cart.c);
  EXPECT_EQ(sa1_master_clock(cart->sa1), 777u);
  // Boards whose chip does not exist yet still answer and sync safely.
  for (uint8_t t : {kCartSuperFx, kCartCx4, kCartDsp1HiRom}) {
    LoadBoard(cart.c, t, 2048);
    cart_reset(cart.c);
    cart_sync_coprocessors(cart.c, 1000);
    cart_read(cart.c, 0x00, 0x6000);
    cart_write(cart.c, 0x00, 0x6000, 1);
    cart_read(cart.c, 0xC0, 0x8000);
  }
  cart_free(nullptr);
}

}  // namespace

namespace {

// The console's own cartridge, with the mod runtime asking for battery RAM on
// a board that has none, and the walk at the console's version.
TEST(Cart, ConsoleLoadsThroughItsCartridge) {
  // 128 KiB of work RAM, static so that it stays off the stack and outlives the console that uses
  // it.
  static uint8_t wram[0x20000];
  Snes *snes = snes_init(wram);
  ASSERT_NE(snes, nullptr);
  ModRuntimeServices mods{};
  // The mod runtime decides the size here, not the header, so the ROM-only board ends up with 8192
  // bytes.
  mods.synthetic_sram_size = [] { return 8192; };
  mod_services_install(&mods);
  RomBuilder b = Plain(RomLayout::kLoRom, 65536);
  std::vector<uint8_t> img = b.build();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(snes_loadRom(snes, img.data(), int(img.size())));
  EXPECT_FALSE(snes_loadRom(snes, img.data(), 100));
  EXPECT_FALSE(snes_loadRom(nullptr, img.data(), int(img.size())));
  testing::internal::GetCapturedStdout();
  // Removed again so that later tests do not get battery RAM on ROM-only boards.
  mod_services_install(nullptr);
  ASSERT_NE(snes->cart, nullptr);
  EXPECT_EQ(snes->cart->type, kCartLoRom);
  EXPECT_EQ(snes->cart->ram_size, 8192u);
  snes_saveload_set_version(0);
  MemoryStateStream m = state_stream_measure();
  cart_saveload(snes->cart, &m.ops);
  EXPECT_EQ(m.position, 8192u);
  snes_free(snes);
}

}  // namespace
