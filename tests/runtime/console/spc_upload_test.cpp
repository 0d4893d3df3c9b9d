// SPC700 upload shortcut: a synthetic stream in the ROM copied in boot-ROM and
// live modes, the register finish, and streams that never end or run off the ROM.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/cart/cart.h"
#include "runtime/console/apu_bridge.h"
#include "sound/apu.h"
#include "sound/spc.h"
#include "tests/support/console_fixture.h"

namespace {

constexpr uint32_t kRomSize = 0x10000;  // two LoROM banks

// MOV A,#$55; MOV $F4,A; BRA * : the uploaded program reports on port 0.
const std::vector<uint8_t> kProgram = {0xE8, 0x55, 0xC4, 0xF4, 0x2F, 0xFE};

struct UploadFixture {
  ConsoleFixture console;
  std::vector<uint8_t> rom = std::vector<uint8_t>(kRomSize, 0xFF);
  Apu *apu = console.snes->apu;

  UploadFixture() { rtl_apu_observers_clear_for_tests(); }
  // Puts the stream at image offset `at` and its pointer ($80:8000 + at) at D.
  void stream_at(uint32_t at, const std::vector<uint8_t> &bytes, uint16_t d = 0x0010) {
    std::memcpy(rom.data() + at, bytes.data(), std::min<size_t>(bytes.size(), kRomSize - at));
    ASSERT_TRUE(cart_load(console.snes->cart, kCartLoRom, rom.data(), int(rom.size()), 0));
    const uint32_t ptr = 0x808000 + (at & 0x7FFF) + ((at >> 15) << 16);
    g_cpu.d = d;
    g_cpu.ram[d] = uint8_t(ptr);
    g_cpu.ram[uint16_t(d + 1)] = uint8_t(ptr >> 8);
    g_cpu.ram[uint16_t(d + 2)] = uint8_t(ptr >> 16);
  }
  // Runs the unit until port 0 shows v.
  bool port0_becomes(uint8_t v) {
    for (int i = 0; i < 200000; ++i) {
      if (apu->toCpu[0] == v) return true;
      apu_cycle(apu);
    }
    return false;
  }
};

std::vector<uint8_t> block(uint16_t address, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> b(4 + data.size());
  b[0] = uint8_t(data.size());
  b[1] = uint8_t(data.size() >> 8);
  b[2] = uint8_t(address);
  b[3] = uint8_t(address >> 8);
  std::copy(data.begin(), data.end(), b.begin() + 4);
  return b;
}

std::vector<uint8_t> program_stream() {
  std::vector<uint8_t> s = block(0x0300, {1, 2, 3});
  const auto p = block(0x0200, kProgram);
  s.insert(s.end(), p.begin(), p.end());
  const auto end = block(0x0200, {});  // length 0: the entry
  s.insert(s.end(), end.begin(), end.end());
  return s;
}

TEST(SpcUpload, BootRomModeCopiesTheBlocksAndStartsTheProgram) {
  UploadFixture f;
  f.stream_at(0x100, program_stream());
  ASSERT_TRUE(f.apu->iplRomVisible);
  RtlApuWrite(0x2140, 0x99);  // legacy path: lands at once
  g_cpu.a = 0x12AB;
  g_cpu.x = g_cpu.y = 7;
  ASSERT_TRUE(RtlHandleSpcUpload(&g_cpu));
  EXPECT_FALSE(f.apu->iplRomVisible);
  EXPECT_EQ(f.apu->ram[0x300], 1);
  EXPECT_EQ(f.apu->ram[0x302], 3);
  EXPECT_EQ(std::memcmp(f.apu->ram + 0x200, kProgram.data(), kProgram.size()), 0);
  EXPECT_EQ(f.apu->spc->pc, 0x0200);
  EXPECT_EQ(f.apu->spc->sp, 0xEF);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.apu->fromCpu[i], 0) << i;
  // The register file as the game's own routine leaves it.
  EXPECT_EQ(g_cpu.a, 0x1200);
  EXPECT_EQ(g_cpu.x, 0);
  EXPECT_EQ(g_cpu.y, 0);
  EXPECT_EQ(g_cpu.flag_z, 1);
  EXPECT_EQ(g_cpu.flag_n, 0);
  EXPECT_TRUE(f.port0_becomes(0x55));
}

TEST(SpcUpload, LiveModeWaitsForTheDriverAndEndsWithItsHandshake) {
  UploadFixture f;
  f.stream_at(0x100, program_stream());
  // A driver that speaks the boot ROM's protocol from RAM, with the ROM hidden.
  std::memcpy(f.apu->ram + 0xFFC0, kApuBootRom, 64);
  f.apu->iplRomVisible = false;
  f.apu->spc->pc = 0xFFC0;
  g_cpu.a = 0x12AB;
  ASSERT_TRUE(RtlUploadSpcImageFromDpLive(&g_cpu));
  EXPECT_EQ(g_cpu.a, 0x12AB);  // no register finish
  EXPECT_EQ(std::memcmp(f.apu->ram + 0x200, kProgram.data(), kProgram.size()), 0);
  EXPECT_TRUE(f.port0_becomes(0x55));  // the driver jumped to the entry
}

TEST(SpcUpload, LiveModeReportsADriverThatNeverSignals) {
  UploadFixture f;
  f.stream_at(0x100, program_stream());
  f.apu->iplRomVisible = false;
  f.apu->ram[0x0000] = 0x2F;  // BRA * forever
  f.apu->ram[0x0001] = 0xFE;
  f.apu->spc->pc = 0x0000;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlUploadSpcImageFromDpLive(&g_cpu));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[apu] SPC transfer-ready timeout pc="), std::string::npos);
  EXPECT_NE(std::memcmp(f.apu->ram + 0x200, kProgram.data(), kProgram.size()), 0);
}

TEST(SpcUpload, BadStreamsFailWithoutTouchingAudioRam) {
  struct Case {
    const char *what;
    std::vector<uint8_t> stream;
    uint32_t at;
  };
  std::vector<uint8_t> endless;
  for (int i = 0; i < 513; ++i) {
    const auto b = block(uint16_t(0x1000 + i), {uint8_t(i)});
    endless.insert(endless.end(), b.begin(), b.end());
  }
  std::vector<uint8_t> fits = endless;  // 512 blocks then the end: accepted
  fits.resize(512 * 5);
  const auto end = block(0x0200, {});
  fits.insert(fits.end(), end.begin(), end.end());
  // A block whose bytes run past the end of the ROM image.
  const std::vector<uint8_t> off_end = {0x00, 0x10, 0x00, 0x02};
  const Case cases[] = {
      {"513 blocks", endless, 0x100},
      {"block past the ROM's end", off_end, kRomSize - 4},
      {"header past the ROM's end", {0x01, 0x00}, kRomSize - 2},
  };
  for (const Case &c : cases) {
    UploadFixture f;
    f.stream_at(c.at, c.stream);
    const std::vector<uint8_t> before(f.apu->ram, f.apu->ram + kApuRamBytes);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlUploadSpcImageFromDp(&g_cpu)) << c.what;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[apu] bad SPC upload stream at "), std::string::npos)
        << c.what;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), f.apu->ram)) << c.what;
    EXPECT_TRUE(f.apu->iplRomVisible) << c.what;
  }
  UploadFixture f;
  f.stream_at(0x100, fits);
  EXPECT_TRUE(RtlUploadSpcImageFromDp(&g_cpu));
  EXPECT_EQ(f.apu->ram[0x1000 + 511], uint8_t(511));
}

TEST(SpcUpload, QueuedWritesLandBeforeTheCopy) {
  UploadFixture f;
  f.stream_at(0x100, program_stream());
  g_apu_frame_time_valid = 1;
  g_cpu.master_clock = 0;
  RtlApuWrite(0x2142, 0x77);
  ASSERT_EQ(apu_portQueueDepth(f.apu), 1u);
  ASSERT_TRUE(RtlUploadSpcImageFromDp(&g_cpu));
  EXPECT_EQ(apu_portQueueDepth(f.apu), 0u);
  EXPECT_EQ(g_apu_last_sync_master, g_cpu.master_clock);
  g_apu_frame_time_valid = 0;
}

}  // namespace
