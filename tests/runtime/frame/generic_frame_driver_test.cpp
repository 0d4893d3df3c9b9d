// The generic frame driver: its game record, the boot policy and fixed frames.
#include <gtest/gtest.h>

#include <string>

#include "runtime/frame/generic_frame_driver.h"
#include "tests/runtime/frame/frame_fixture.h"

namespace {

TEST(GenericFrameDriver, GameRecordNamesTheVariant) {
  EXPECT_STREQ(snes_generic_frame_driver_game_info(nullptr)->id, "variant");
  EXPECT_STREQ(snes_generic_frame_driver_game_info("")->id, "variant");
  const std::string long_id(100, 'v');
  RtlGameInfo *g = snes_generic_frame_driver_game_info(long_id.c_str());
  EXPECT_EQ(std::string(g->id), long_id.substr(0, 63));
  EXPECT_EQ(g->run_one_frame, snes_generic_frame_driver_run_frame);
  EXPECT_EQ(g->session_reset, snes_generic_frame_driver_reset);
  EXPECT_STREQ(g->save_stem, "save");
  EXPECT_EQ(g->initialize, nullptr);
}

TEST(GenericFrameDriver, BootPolicyPokesAndEntersAtItsPc) {
  // Reset code (never run here): sei; stp. Entry at $8010: sei; clc; xce; sep #$30; loop: inc $10; bra loop
  std::vector<uint8_t> main(0x20, 0xEA);
  main[0] = 0x78;
  main[1] = 0xDB;
  const uint8_t entry[] = {0x78, 0x18, 0xFB, 0xE2, 0x30, 0xE6, 0x10, 0x80, 0xFC};
  std::copy(std::begin(entry), std::end(entry), main.begin() + 0x10);
  SnesBootPolicy policy{};
  policy.pokes[0] = {0x7E0020, 0xAB, {}};
  policy.pokes[1] = {0x000021, 0xCD, {}};
  policy.poke_count = 12;  // clamped to 8; the other six poke address 0 with 0
  policy.entry_pc = 0x008010;
  snes_generic_frame_driver_set_boot_policy(&policy);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 8u);
  FrameConsole c(HandRom(main), snes_generic_frame_driver_game_info("test"));
  ASSERT_TRUE(c.loaded);
  snes_generic_frame_driver_reset();
  const uint64_t start = g_cpu.master_clock;
  testing::internal::CaptureStderr();
  c.run(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[frame-driver] boot policy: 8 poke(s), entry $008010"), std::string::npos) << err;
  EXPECT_EQ(g_ram[0x20], 0xAB);
  EXPECT_EQ(g_ram[0x21], 0xCD);
  EXPECT_NE(g_ram[0x10], 0);  // the entry's loop ran
  EXPECT_GE(g_cpu.master_clock - start, uint64_t(kSnesClocksPerFrame));
  snes_generic_frame_driver_set_boot_policy(nullptr);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy(), nullptr);
  c.draw_hash();  // the HDMA player's draw runs lines 0-224
}

}  // namespace
