// The benchmarks measure what they say only while their guest programs stay in
// their loops: none of them ever executes BRK (the sign of a branch that landed
// on an operand byte), and each reaches the loop it is written around.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/bus_pages.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/lle_scheduler.h"
#include "runtime/services/game_services.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "sound/spc.h"
#include "tests/support/bench_programs.h"

namespace {

// The CPU address of the first occurrence of these bytes in a LoROM image's first bank.
uint32_t Find(const std::vector<uint8_t> &rom, const std::vector<uint8_t> &bytes) {
  for (size_t i = 0; i + bytes.size() <= 0x8000 && i + bytes.size() <= rom.size(); ++i)
    if (std::equal(bytes.begin(), bytes.end(), rom.begin() + long(i))) return uint32_t(0x8000 + i);
  return 0;
}

uint64_t s_instructions = 0, s_brks = 0;
uint32_t s_first_brk = 0;
// Thrown at the first BRK: a program off the rails may never end its run.
struct BrkSeen {};
// Every interpreted instruction: its opcode, read from the page it runs from.
void CountOpcode(uint32_t pc24, uint8_t, uint8_t) {
  ++s_instructions;
  const uint8_t *p = g_snes && g_snes->bus_pages ? bus_page_ptr(g_snes->bus_pages, pc24) : nullptr;
  if (p && *p == 0x00 && s_brks++ == 0) {
    s_first_brk = pc24;
    throw BrkSeen{};
  }
}

struct Watch {
  Watch() {
    s_instructions = s_brks = 0;
    s_first_brk = 0;
    g_interp_bridge_pc_hook = CountOpcode;
  }
  ~Watch() { g_interp_bridge_pc_hook = nullptr; }
};

TEST(BenchPrograms, FrameAndSnapshotProgramsNeverExecuteBrk) {
  struct Case {
    const char *name;
    std::vector<uint8_t> rom;
    uint32_t loop_pc;  // an instruction of the loop the program is written around
  } cases[] = {
      {"frame: cpu heavy", test_support::CpuHeavyRom(), 0x008010},
      {"frame: busy rendering", test_support::RenderRom(), 0x009100},
      {"snapshot", test_support::SnapshotBenchRom(), 0x00800B},
      // after the upload, the main program's WAI loop
      {"frame: audio heavy", test_support::AudioHeavyRom(), Find(test_support::AudioHeavyRom(), {0xCB, 0x80, 0xFD})},
      // the work after the wait: the flag was seen
      {"frame: BIT wait", test_support::BitWaitRom(), Find(test_support::BitWaitRom(), {0x9C, 0x0D, 0x21})},
      // the third send: the sound program answered the first two
      {"frame: port handshake", test_support::HandshakeRom(),
       Find(test_support::HandshakeRom(), {0xA9, 0x03, 0x8D, 0x40, 0x21})},
      {"frame: mode 5 screen", test_support::HiResRom(), 0x009100},  // the NMI handler's scroll
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.loop_pc, 0u);
    Watch watch;
    bool reached = false;
    static uint32_t s_loop_pc;
    static bool *s_reached;
    s_loop_pc = c.loop_pc;
    s_reached = &reached;
    g_interp_bridge_pc_hook = [](uint32_t pc24, uint8_t m, uint8_t x) {
      CountOpcode(pc24, m, x);
      if (pc24 == s_loop_pc) *s_reached = true;
    };
    FrameConsole console(c.rom);
    ASSERT_TRUE(console.loaded);
    try {
      for (int i = 0; i < 30; ++i) g_rtl_game_info->run_one_frame();  // the frame's guest runs, unguarded
    } catch (const BrkSeen &) {
    }
    EXPECT_GT(s_instructions, 0u);
    EXPECT_TRUE(reached) << "the loop was never reached";
    EXPECT_EQ(s_brks, 0u) << std::hex << "first BRK at $" << s_first_brk;
  }
}

// The audio-heavy program's sound program runs its loop with all eight voices sounding.
TEST(BenchPrograms, TheAudioHeavyProgramKeepsTheSoundCpuBusyWithEightVoices) {
  const std::vector<uint8_t> rom = test_support::AudioHeavyRom();
  const std::vector<uint8_t> spc = test_support::AudioHeavySpcImage();
  FrameConsole console(rom);
  ASSERT_TRUE(console.loaded);
  for (int i = 0; i < 30; ++i) RtlRunFrame(0);  // the audio unit runs to each frame's end
  Apu *apu = g_snes->apu;
  EXPECT_EQ(std::memcmp(apu->ram + 0x200, spc.data(), spc.size()), 0) << "the upload is whole";
  const uint8_t before = apu->ram[0x10];
  const uint8_t loop[] = {0xE4, 0x10, 0x60, 0x88, 0x03};
  EXPECT_LT(std::search(spc.begin(), spc.end(), loop, loop + 5) - spc.begin(), 0x200 - 16)
      << "the code ends before the directory";
  g_rtl_game_info->run_one_frame();
  rtl_sync_apu_to_cpu_locked();
  EXPECT_NE(apu->ram[0x10], before) << "the arithmetic loop runs";
  for (int v = 0; v < 8; ++v) EXPECT_GT(apu->dsp->voices[v].envelope, 0) << "voice " << v;
}

// The mode 5 program shows both hi-res layers on both screens, its maps,
// characters and colours the ROM's first bytes, and scrolls BG1 a pixel a frame.
TEST(BenchPrograms, TheHiResProgramShowsAMode5ScreenThatScrolls) {
  const std::vector<uint8_t> rom = test_support::HiResRom();
  FrameConsole console(rom);
  ASSERT_TRUE(console.loaded);
  for (int i = 0; i < 30; ++i) RtlRunFrame(0);
  EXPECT_EQ(g_ppu->bgmode & 7, 5);
  EXPECT_EQ(g_ppu->inidisp, 0x0F) << "the screen is on at full brightness";
  EXPECT_EQ(g_ppu->tm, 0x03);
  EXPECT_EQ(g_ppu->ts, 0x03);
  EXPECT_EQ(g_ppu->bgsc[0], 0x00);
  EXPECT_EQ(g_ppu->bgsc[1], 0x04);
  // The ROM's first word (SEI, CLC) is VRAM's first, its word at $7FFE the last copied.
  EXPECT_EQ(g_ppu->vram[0], 0x1878);
  EXPECT_EQ(g_ppu->vram[0x3FFF], uint16_t(rom[0x7FFE] | rom[0x7FFF] << 8));
  const uint16_t scroll = g_ppu->hscroll[0];
  RtlRunFrame(0);
  EXPECT_EQ(g_ppu->hscroll[0], uint16_t((scroll + 1) & 0xFF));
}

TEST(BenchPrograms, BridgeProgramsEndAtTheirRtsOrTheIdleLoop) {
  setenv("QUILLON_INTERP_NOAPU", "1", 1);
  env_switch_reset();
  struct Case {
    const char *name;
    const std::vector<uint8_t> &main;
    const std::vector<uint8_t> &sub;
    bool wide;
  } cases[] = {
      {"tight loop", test_support::BridgeTightProgram(), {}, false},
      {"mixed program", test_support::BridgeMixedProgram(), test_support::BridgeMixedSubroutine(), true},
  };
  for (const Case &c : cases) {
    for (bool until_quiescent : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (until_quiescent ? " until quiescent" : " plain"));
      interp_bridge_reset_for_tests();
      setenv("QUILLON_INTERP_NOAPU", "1", 1);
      env_switch_reset();
      test_support::BridgeBenchConsole con(c.main, c.sub);
      Watch watch;
      con.prepare(c.wide);
      int r = -1;
      try {
        r = until_quiescent ? interp_bridge_run_until_quiescent(&g_cpu, 0x008000)
                            : interp_bridge_run(&g_cpu, 0x008000);
      } catch (const BrkSeen &) {
      }
      EXPECT_EQ(r, 1);
      EXPECT_GT(s_instructions, 100000u);
      EXPECT_EQ(s_brks, 0u) << std::hex << "first BRK at $" << s_first_brk;
      if (until_quiescent) {
        EXPECT_EQ(interp_bridge_lle_resume_pc(), test_support::kBridgeReturnPc) << "stopped in the idle loop";
        EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
      }
    }
  }
  unsetenv("QUILLON_INTERP_NOAPU");
  env_switch_reset();
  interp_bridge_reset_for_tests();
}

}  // namespace
