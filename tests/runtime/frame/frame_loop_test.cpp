// The frame loop: start-up, reset, pads, the before- and after-frame hooks,
// the multitap switch and the audio targets, over small hand-written programs
// and the console integration program (DMA, HDMA, NMI, a V-timer IRQ with a
// mid-frame scroll split, a sound upload through the boot ROM).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/base/env_switch.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/joypad.h"
#include "runtime/frame/frame_audio.h"
#include "runtime/state/rollback.h"
#include "runtime/translated/translated_program.h"
#include "tests/runtime/frame/frame_fixture.h"

namespace {

// sei; clc; xce; sep #$30; loop: inc $10; bra loop
const std::vector<uint8_t> kCountLoop = {0x78, 0x18, 0xFB, 0xE2, 0x30, 0xE6, 0x10, 0x80, 0xFC};

std::vector<uint8_t> ConsoleProgramRom() {
#ifdef TINDRAL_CONSOLE_PROGRAM
  return test_support::ProgramCartridge(TINDRAL_CONSOLE_PROGRAM, "FRAME LOOP");
#else
  return {};
#endif
}

struct RunResult {
  std::vector<uint64_t> frames;
  uint64_t ring = 0;
};

RunResult RunConsoleProgram(FrameConsole &c, int frames) {
  RunResult r;
  for (int i = 0; i < frames; ++i) {
    c.run(1, i >= 30 ? 0x100 : 0);  // A from frame 30 on
    r.frames.push_back(c.draw_hash());
  }
  r.ring = FrameConsole::dsp_ring_hash();
  return r;
}

TEST(FrameLoop, ConsoleProgramRunsTheSameTwiceAndAfterAReset) {
  const std::vector<uint8_t> rom = ConsoleProgramRom();
  if (rom.empty()) GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
  RunResult first, second, after_reset;
  {
    FrameConsole c(rom);
    ASSERT_TRUE(c.loaded);
    first = RunConsoleProgram(c, 40);
    // The program counts its NMIs and IRQs and copies pad 1's auto-read word.
    EXPECT_GE(FrameConsole::ram16(0x0000), 30);  // NMI count
    EXPECT_GE(FrameConsole::ram16(0x000A), 30);  // IRQ count (one per frame at line 100)
    EXPECT_EQ(FrameConsole::ram16(0x000C), 100); // the line the IRQ handler latched
    EXPECT_EQ(FrameConsole::ram(0x0008), 1);     // the sound program started
    EXPECT_EQ(FrameConsole::ram16(0x0002) & 0x0080, 0x0080);  // A, in the register layout
    RtlReset(0);
    after_reset = RunConsoleProgram(c, 40);
  }
  {
    FrameConsole c(rom);
    second = RunConsoleProgram(c, 40);
  }
  EXPECT_EQ(first.frames, second.frames);
  EXPECT_EQ(first.ring, second.ring);
  EXPECT_EQ(first.frames, after_reset.frames);
  EXPECT_NE(first.frames.front(), first.frames.back());
}

// MEMSEL is 0 after a reset: a program that switches FastROM on and runs from
// the fast banks' mirror runs after a reset (and on a console made after it)
// as it ran the first time, its first instructions there at slow ROM's time.
TEST(FrameLoop, AResetTurnsFastRomOff) {
  std::vector<uint8_t> main = {0x78, 0x18, 0xFB, 0xE2, 0x20,  // sei; clc; xce; sep #$20
                               0x5C, 0x10, 0x80, 0x80};      // jml $808010
  main.resize(0x10, 0xEA);
  for (uint8_t b : {0xE6, 0x10, 0xE6, 0x10, 0xE6, 0x10,  // $80:8010: inc $10 (three times, FastROM still off)
                    0xA9, 0x01, 0x8D, 0x0D, 0x42,        // lda #1; sta $420D (on)
                    0xE6, 0x11, 0x80, 0xFC})             // loop: inc $11; bra loop
    main.push_back(b);
  const std::vector<uint8_t> rom = HandRom(main);
  const auto state_after_frames = [](FrameConsole &c) {
    c.run(3);
    std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
    blob.resize(RtlRollbackSaveToMemory(blob.data(), blob.size()));
    return std::make_pair(blob, g_cpu.master_clock);
  };
  std::pair<std::vector<uint8_t>, uint64_t> first, after_reset, next_console;
  {
    FrameConsole c(rom);
    ASSERT_TRUE(c.loaded);
    first = state_after_frames(c);
    EXPECT_EQ(g_memsel, 1);  // the program's switch
    RtlReset(0);
    EXPECT_EQ(g_memsel, 0);
    after_reset = state_after_frames(c);
  }
  {
    FrameConsole c(rom);
    next_console = state_after_frames(c);
  }
  EXPECT_EQ(first.second, after_reset.second - first.second) << "the reset's three frames took another time";
  EXPECT_TRUE(first.first == next_console.first) << "a console made after one that left FastROM on";
  EXPECT_EQ(first.second, next_console.second);
}

// After frames with general DMA, HDMA, NMI and an IRQ the console's clock and
// the system master clock are one.
TEST(FrameLoop, ConsoleClockIsTheSystemClockAfterDmaHdmaAndIrq) {
  const std::vector<uint8_t> rom = ConsoleProgramRom();
  if (rom.empty()) GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
  FrameConsole c(rom);
  for (int i = 0; i < 5; ++i) {
    c.run(1);
    EXPECT_EQ(g_snes->master_clock, g_cpu.master_clock) << "frame " << i;
  }
  EXPECT_GE(FrameConsole::ram16(0x000A), 3);
  // A frame is 262 lines from one vertical blank to the next.
  const uint64_t before = g_cpu.master_clock;
  const uint16_t line = g_snes->beam_v;
  c.run(1);
  EXPECT_EQ(g_snes->beam_v, line);
  EXPECT_NEAR(double(g_cpu.master_clock - before), double(kSnesClocksPerFrame), 64.0);
}

TEST(FrameLoop, GeneralDmaChargesTheSystemClock) {
  FrameConsole c(HandRom(kCountLoop));
  ASSERT_TRUE(c.loaded);
  // Channel 0: 100 bytes from work RAM to $2118, then start it.
  const uint8_t regs[] = {0x01, 0x18, 0x00, 0x10, 0x7E, 100, 0};
  for (int i = 0; i < 7; ++i) snes_write(g_snes, uint32_t(0x4300 + i), regs[i]);
  const uint64_t before = g_cpu.master_clock;
  snes_write(g_snes, 0x420B, 0x01);
  // 12 for the start, 8 per channel, 8 per byte.
  EXPECT_EQ(g_cpu.master_clock - before, 12u + 8u + 8u * 100u);
  EXPECT_EQ(g_snes->master_clock, g_cpu.master_clock);
}

TEST(FrameLoop, FirstFrameHasNoNmiAndTheSecondStartsWithIt) {
  // Main: sei; clc; xce; sep #$30; lda #$80; sta $4200; loop: inc $14; bra loop
  const std::vector<uint8_t> main = {0x78, 0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x80, 0x8D, 0x00, 0x42, 0xE6, 0x14, 0x80, 0xFC};
  // NMI: lda $14; sta $16; inc $10; rti
  const std::vector<uint8_t> nmi = {0xA5, 0x14, 0x85, 0x16, 0xE6, 0x10, 0x40};
  FrameConsole c(HandRom(main, {0x40}, nmi));
  ASSERT_TRUE(c.loaded);
  c.run(1);
  EXPECT_EQ(FrameConsole::ram(0x10), 0);
  const uint8_t loops = FrameConsole::ram(0x14);
  EXPECT_NE(loops, 0);
  c.run(1);
  EXPECT_EQ(FrameConsole::ram(0x10), 1);
  EXPECT_EQ(FrameConsole::ram(0x16), loops);  // nothing ran before the handler
  c.run(3);
  EXPECT_EQ(FrameConsole::ram(0x10), 4);
}

TEST(FrameLoop, BeforeFrameCanSkipAFrame) {
  static int s_after = 0;
  static bool s_run = false;
  RtlGameInfo game = *rtl_interpreted_game_info();
  game.before_frame = [](uint32_t *inputs) {
    *inputs |= 0x100;  // the hook may change the inputs
    return s_run;
  };
  game.after_frame = [] { ++s_after; };
  FrameConsole c(HandRom(kCountLoop), &game);
  ASSERT_TRUE(c.loaded);
  const uint64_t clock = g_cpu.master_clock;
  c.run(1, 0x001);
  EXPECT_EQ(snes_frame_counter, 0u);
  EXPECT_EQ(s_after, 0);
  EXPECT_EQ(g_cpu.master_clock, clock);
  EXPECT_EQ(joypad_get_pad(0), 0);
  s_run = true;
  c.run(1, 0x001);
  EXPECT_EQ(snes_frame_counter, 1u);
  EXPECT_EQ(s_after, 1);
  EXPECT_EQ(joypad_get_pad(0), 0x101);
}

TEST(FrameLoop, OppositeDirectionsAreReleased) {
  FrameConsole c(HandRom(kCountLoop));
  // Pad 2: Up and Down (bits 16, 17) and Left (18); pad 1: Left and Right, B.
  c.run(1, 1u << 16 | 1u << 17 | 1u << 18 | 0x0C1);
  EXPECT_EQ(joypad_get_pad(1), 0x040);
  EXPECT_EQ(joypad_get_pad(0), 0x001);
  EXPECT_EQ(g_snes->pad_word[1], 0x040);
  RtlSetPadState(0, 0x030 | 0x800);
  EXPECT_EQ(RtlGetPadState(0), 0x800);
  EXPECT_EQ(g_snes->pad_word[0], 0x800);
  RtlSetPadState(4, 0x0A0);  // Down and Right are not opposite
  EXPECT_EQ(RtlGetPadState(4), 0x0A0);
}

// SNES_MULTITAP is read on the first frame of the process: a switch test
// makes its frame the first again; on leaving (however the test ends) the
// switch is unset and both multitaps are off, as the next test expects.
void SetMultitapSwitch(const char *value) {
  if (value) setenv("SNES_MULTITAP", value, 1);
  else unsetenv("SNES_MULTITAP");
  env_switch_reset();
  rtl_frame_loop_reset_switches_for_tests();
}
struct MultitapSwitch {
  explicit MultitapSwitch(const char *value) { SetMultitapSwitch(value); }
  ~MultitapSwitch() {
    SetMultitapSwitch(nullptr);
    RtlSetMultitap(0, false);
    RtlSetMultitap(1, false);
  }
};

TEST(FrameLoop, MultitapSwitchPort2) {
  MultitapSwitch multitap("2");
  FrameConsole c(HandRom(kCountLoop));
  c.run(1);
  EXPECT_FALSE(RtlGetMultitap(0));
  EXPECT_TRUE(RtlGetMultitap(1));
  EXPECT_EQ(RtlPlayerCount(), 5);
}

// The I/O port powers on as $FF, so with the multitap on port 2 the first
// data line of port 2 carries the multitap's first pad (pad 2) to a program
// that never writes $4201; the second pair (seats 4 and 5) would need bit 7
// cleared. Auto-read words put B at bit 15 and A at bit 7.
TEST(FrameLoop, Pad2ThroughTheMultitapWithoutAWriteOfTheIoPort) {
#ifndef TINDRAL_MULTITAP_PAD2
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#else
  const std::vector<uint8_t> rom = test_support::ProgramCartridge(TINDRAL_MULTITAP_PAD2, "MULTITAP PAD 2");
  ASSERT_FALSE(rom.empty());
  for (int pass = 0; pass < 2; ++pass) {  // at power-on, then after a reset
    FrameConsole c(rom);
    ASSERT_TRUE(c.loaded);
    RtlSetMultitap(1, true);
    if (pass == 1) RtlReset(0);
    RtlSetPadState(3, 1 << 1);  // seat 4 (the multitap's third pad): Y
    const uint32_t pad1_a = 1 << 8, pad2_b = 1u << 12;
    c.run(4, pad1_a | pad2_b);
    EXPECT_GE(FrameConsole::ram16(0x0000), 3) << pass;
    EXPECT_EQ(FrameConsole::ram16(0x0010), 0x0080) << pass;  // pad 1: A
    EXPECT_EQ(FrameConsole::ram16(0x0012), 0x8000) << pass;  // pad 2: B, not seat 4's Y ($4000)
    RtlSetMultitap(1, false);
  }
#endif
}

TEST(FrameLoop, MultitapSwitchNotUnderstoodKeepsTheSetting) {
  MultitapSwitch multitap("3");
  FrameConsole c(HandRom(kCountLoop));
  RtlSetMultitap(0, true);
  testing::internal::CaptureStderr();
  c.run(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SNES_MULTITAP=3 not understood"), std::string::npos) << err;
  EXPECT_TRUE(RtlGetMultitap(0));
  EXPECT_FALSE(RtlGetMultitap(1));
}

TEST(FrameLoop, AudioTargetsAdvanceAFrameOfAudioCycles) {
  FrameConsole c(HandRom(kCountLoop));
  c.run(1);
  EXPECT_EQ(rtl_frame_audio_last_target(), 17088u);
  EXPECT_GE(g_snes->apu->apuCycles, 17088u);
  c.run(1);
  EXPECT_EQ(rtl_frame_audio_last_target(), 34176u);
  EXPECT_GE(g_snes->apu->apuCycles, 34176u);
  // A speculative frame counts but skips the frame-boundary audio run.
  RtlSetSpeculativeFrame(true);
  c.run(1);
  RtlSetSpeculativeFrame(false);
  EXPECT_EQ(snes_frame_counter, 3u);
  EXPECT_EQ(rtl_frame_audio_last_target(), 34176u);
  c.run(1);
  EXPECT_EQ(rtl_frame_audio_last_target(), 4u * 17088u);
}

TEST(FrameLoop, ExtendedTimingAdvancesAtLeastAFrame) {
  FrameConsole c(HandRom(kCountLoop));
  RtlEnableExtendedFrameTiming();
  c.run(1);
  const uint64_t base = g_apu_frame_clock[2];
  // A frame whose guest work covered only 100,000 master clocks.
  RtlGameInfo game = *rtl_interpreted_game_info();
  game.run_one_frame = [] { g_cpu.master_clock += 100000; };
  RtlRegisterGame(&game);
  c.run(1);
  EXPECT_EQ(g_apu_frame_clock[2], base + 17088);
  EXPECT_EQ(g_apu_frame_clock[3], 17088u);
  g_extended_frame_timing = 0;
}

TEST(FrameLoop, ResetKeepsOrClearsBatteryRam) {
  test_support::RomBuilder rom(test_support::RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  rom.header().chipset = 0x02;
  rom.header().ram_size_code = 0x03;  // 8 KiB
  rom.code(0x008000, kCountLoop);
  rom.vector(0xFFFC, 0x8000);
  FrameConsole c(rom.build());
  ASSERT_TRUE(c.loaded);
  ASSERT_EQ(g_sram_size, 8192u);
  std::memset(g_sram, 0x5A, g_sram_size);
  RtlReset(1);
  EXPECT_EQ(g_sram[0], 0x5A);
  EXPECT_EQ(g_sram[8191], 0x5A);
  const uint64_t generation = RtlStateGeneration();
  RtlReset(0);
  EXPECT_EQ(g_sram[0], 0);
  EXPECT_EQ(g_sram[8191], 0);
  EXPECT_EQ(RtlStateGeneration(), generation + 1);
  EXPECT_EQ(snes_frame_counter, 0u);
}

TEST(FrameLoop, StartUpRefusesAnImageThatDoesNotLoad) {
  RtlRegisterGame(rtl_interpreted_game_info());
  const std::vector<uint8_t> tiny(100, 0);
  EXPECT_EQ(SnesInit(tiny.data(), tiny.size()), nullptr);
  EXPECT_EQ(SnesInit(nullptr, 0), nullptr);
  EXPECT_EQ(g_snes, nullptr);
  EXPECT_STREQ(rtl_game_title(), "interpreted");
  RtlRegisterGame(nullptr);
  EXPECT_STREQ(rtl_game_title(), "unknown");
}

}  // namespace
