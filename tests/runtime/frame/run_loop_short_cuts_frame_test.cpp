// Short cuts of the interpreter's run loop against the long way, frame after
// frame, on every benchmark program, the raster-interrupt programs, a loop
// reading the beam's counters, the self-test programs and the assembled
// demos: the instruction set compiled over the bridge's own bus (against the
// instance's bus callbacks), the beam and refresh charge brought up only
// where something looks at them (against after every instruction), and a
// port wait's passes that repeat the last one made from its record (against
// instruction by instruction), and a wait in work RAM on the SuperFX chip's
// status whose repeated passes are made in bulk (against one by one). After
// every frame the console state (the rollback blob), the register file, the
// interpreter's counters, the S-DSP output ring and the picture must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/interp/bridge_rings.h"
#include "runtime/interp/interp816_profile.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/state/rollback.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/bench_programs.h"

namespace {

constexpr int kFrames = 30;

uint64_t Fnv(const void *data, size_t n, uint64_t h = 1469598103934665603ull) {
  const uint8_t *b = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// The last steps and edges the interpreter noted (the edges with their
// counts), which a short cut must note as the long way does.
uint64_t RecentNotesHash() {
  uint64_t h = 1469598103934665603ull;
  for (uint64_t i = g_itrace_recent_n - std::min<uint64_t>(g_itrace_recent_n, 512); i < g_itrace_recent_n; ++i)
    h = Fnv(&g_itrace_recent[i & (kRecentRingSize - 1)], sizeof(InterpRecentStep), h);
  for (uint64_t i = g_interp_edges_n - std::min<uint64_t>(g_interp_edges_n, 64); i < g_interp_edges_n; ++i)
    h = Fnv(&g_interp_edges[i & (kEdgeRingSize - 1)], sizeof(InterpEdgeEntry), h);
  return h;
}

// One frame's state as a few hashes and counts.
struct FrameState {
  uint64_t blob, regs, counters, ring, picture;
  bool operator==(const FrameState &o) const {
    return blob == o.blob && regs == o.regs && counters == o.counters && ring == o.ring && picture == o.picture;
  }
};

enum class ShortCut { kInstructionBus, kBeamCatchUp, kRepeatedPortPasses, kStatusPassesInBulk };

void Select(ShortCut which, bool on) {
  if (which == ShortCut::kInstructionBus) interp_bridge_set_inline_instruction_bus(on);
  else if (which == ShortCut::kBeamCatchUp) interp_bridge_set_beam_catch_up_where_looked_at(on);
  else if (which == ShortCut::kRepeatedPortPasses) interp_bridge_set_repeated_port_passes(on);
  else interp_bridge_set_coprocessor_status_passes(on);
}

std::vector<FrameState> Run(const std::vector<uint8_t> &rom, ShortCut which, bool on) {
  interp_bridge_reset_for_tests();
  g_interp_bridge_write_epoch = 0;
  interp816_profile_clear_all();
  Select(which, on);
  std::vector<FrameState> frames;
  {
    FrameConsole c(rom);
    EXPECT_TRUE(c.loaded);
    if (!c.loaded) return frames;
    std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
    for (int f = 0; f < kFrames; ++f) {
      c.run(1);
      const size_t n = RtlRollbackSaveToMemory(blob.data(), blob.size());
      EXPECT_GT(n, 0u);
      const uint64_t counters[] = {g_interp_bridge_steps, interp816_insns_total(), interp816_cycles_total(),
                                   g_itrace_recent_n, interp_bridge_edge_total(),
                                   interp_bridge_wait_fastpath_insns()};
      const uint64_t notes = RecentNotesHash();
      frames.push_back({Fnv(blob.data(), n), Fnv(&g_cpu, offsetof(CpuState, ram)),
                        Fnv(counters, sizeof counters, notes), FrameConsole::dsp_ring_hash(), c.draw_hash()});
    }
  }
  Select(which, true);
  return frames;
}

// The beam's counters as the CPU reads them: latched through $2137, H and V
// read twice each from $213C and $213D, and $4212, in a loop the H and V
// interrupts break into (the auto-joypad read on).
std::vector<uint8_t> BeamReadRom() {
  return HandRom({0x78, 0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20,  // sei; clc; xce; rep #$10; sep #$20
                  0xA9, 0x50, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42,  // V timer 80
                  0xA9, 0x40, 0x8D, 0x07, 0x42, 0x9C, 0x08, 0x42,  // H timer 64
                  0xA9, 0xB1, 0x8D, 0x00, 0x42, 0x58,              // NMI, H and V IRQ, joypad; cli
                  0xAD, 0x37, 0x21,                                // loop: lda $2137
                  0xAD, 0x3C, 0x21, 0x85, 0x40, 0xAD, 0x3C, 0x21, 0x85, 0x41,  // H twice
                  0xAD, 0x3D, 0x21, 0x85, 0x42, 0xAD, 0x3D, 0x21, 0x85, 0x43,  // V twice
                  0xAD, 0x12, 0x42, 0x85, 0x44, 0xE6, 0x46, 0x80, 0xDF},       // $4212; inc; bra loop
                 {0xAD, 0x11, 0x42, 0xE6, 0x30, 0x40},              // IRQ: lda $4211; inc $30; rti
                 {0xE6, 0x31, 0x40});                               // NMI: inc $31; rti
}

// FastROM switched on and off every few instructions while the program runs
// from the fast banks' mirror of its ROM, reading the ROM and counting in
// work RAM between the switches; and once a pass by the call JSR ($8F00,X)
// with S at $420E, whose return address's low byte (odd) goes to $420D and
// switches FastROM on between the call's pushes and its pointer's read from
// the fast ROM.
std::vector<uint8_t> FastRomTogglesRom() {
  std::vector<uint8_t> main = {0x78, 0x18, 0xFB, 0xE2, 0x20, 0xC2, 0x10,  // sei; clc; xce; sep #$20; rep #$10
                               0x5C, 0x10, 0x80, 0x80};                  // jml $808010
  main.resize(0x10, 0xEA);
  for (uint8_t b : {0xA9, 0x01, 0x8D, 0x0D, 0x42,  // loop: lda #1; sta $420D (FastROM on)
                    0xAD, 0x00, 0x80, 0xE6, 0x10,  // lda $8000; inc $10
                    0x9C, 0x0D, 0x42,              // stz $420D (off)
                    0xAD, 0x00, 0x80, 0xE6, 0x11,  // lda $8000; inc $11
                    0xA2, 0x0E, 0x42, 0x9A,        // ldx #$420E; txs
                    0xA2, 0x00, 0x00})             // ldx #0
    main.push_back(b);
  if ((0x8000 + main.size() + 2) % 2 == 0) main.push_back(0xEA);  // the call's last operand byte at an odd address
  for (uint8_t b : {0xFC, 0x00, 0x8F}) main.push_back(b);  // jsr ($8F00,x)
  main.resize(0x0F00, 0xEA);
  for (uint8_t b : {0x10, 0x8F}) main.push_back(b);  // $8F00: .word $8F10
  main.resize(0x0F10, 0xEA);
  for (uint8_t b : {0xA2, 0xFF, 0x01, 0x9A, 0x4C, 0x10, 0x80})  // $8F10: ldx #$01FF; txs; jmp loop
    main.push_back(b);
  return HandRom(main);
}

struct Program {
  std::string name;
  std::vector<uint8_t> rom;
};

std::vector<Program> Programs() {
  using namespace test_support;
  std::vector<Program> p = {
      {"cpu heavy", CpuHeavyRom()},   {"busy rendering", RenderRom()}, {"audio heavy", AudioHeavyRom()},
      {"bit wait", BitWaitRom()},     {"handshake", HandshakeRom()},   {"hi-res", HiResRom()},
      {"h and v irq", IrqRom(0xB1)},  {"h irq", IrqRom(0x91)},         {"v irq", IrqRom(0xA1)},
      {"beam reads", BeamReadRom()},  {"fastrom toggles", FastRomTogglesRom()},
  };
  const std::pair<const char *, const char *> assembled[] = {
#ifdef TINDRAL_CPU_SELFTEST
      {"cpu self-test", TINDRAL_CPU_SELFTEST},
#endif
#ifdef TINDRAL_PPU_SELFTEST
      {"ppu self-test", TINDRAL_PPU_SELFTEST},
#endif
#ifdef TINDRAL_SA1_SELFTEST
      {"sa1 self-test", TINDRAL_SA1_SELFTEST},
#endif
#ifdef TINDRAL_SDD1_SELFTEST
      {"sdd1 self-test", TINDRAL_SDD1_SELFTEST},
#endif
      {"superfx dma demo", kSuperFxDmaDemoPath},
      {"superfx fill demo", kSuperFxFillDemoPath},
      {"mode 7 demo", kMode7PerspectiveDemoPath},
      {"hi-colour demo", kHiColourDemoPath},
  };
  for (const auto &[name, path] : assembled) {
    std::vector<uint8_t> rom = AssembledProgram(path);
    if (!rom.empty()) p.push_back({name, rom});
  }
  return p;
}

void ExpectSameFrames(ShortCut which) {
  const std::vector<Program> programs = Programs();
  EXPECT_GE(programs.size(), 10u);
  for (const Program &p : programs) {
    SCOPED_TRACE(p.name);
    const std::vector<FrameState> long_way = Run(p.rom, which, false);
    const std::vector<FrameState> short_cut = Run(p.rom, which, true);
    ASSERT_EQ(long_way.size(), size_t(kFrames));
    ASSERT_EQ(short_cut.size(), size_t(kFrames));
    for (int f = 0; f < kFrames; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      const FrameState &a = long_way[f], &b = short_cut[f];
      EXPECT_EQ(a.blob, b.blob) << "console state";
      EXPECT_EQ(a.regs, b.regs) << "register file";
      EXPECT_EQ(a.counters, b.counters) << "interpreter counters";
      EXPECT_EQ(a.ring, b.ring) << "S-DSP output ring";
      EXPECT_EQ(a.picture, b.picture) << "picture";
      if (!(a == b)) break;  // the first frame that differs says it
    }
  }
}

TEST(RunLoopShortCuts, InstructionSetOverTheBridgesBusLeavesEveryFrameAsTheCallbacks) {
  ExpectSameFrames(ShortCut::kInstructionBus);
}

TEST(RunLoopShortCuts, BeamCaughtUpWhereLookedAtLeavesEveryFrameAsAfterEveryInstruction) {
  ExpectSameFrames(ShortCut::kBeamCatchUp);
}

TEST(RunLoopShortCuts, RepeatedPortPassesLeaveEveryFrameAsPassesMadeInstructionByInstruction) {
  const uint64_t repeated = interp_bridge_repeated_port_passes();
  ExpectSameFrames(ShortCut::kRepeatedPortPasses);
  EXPECT_GT(interp_bridge_repeated_port_passes() - repeated, uint64_t(kFrames) * 1000);  // (the handshake's)
}

TEST(RunLoopShortCuts, CoprocessorStatusPassesInBulkLeaveEveryFrameAsPassesMadeOneByOne) {
  const uint64_t in_bulk = interp_bridge_coprocessor_status_passes();
  ExpectSameFrames(ShortCut::kStatusPassesInBulk);
  // The fill demo's main CPU waits for the chip most of every frame: a pass of
  // its wait (LDA long, AND #, BNE from work RAM) takes 76 master clocks, and
  // a frame is 357,368, so 30 frames hold tens of thousands of passes.
  EXPECT_GT(interp_bridge_coprocessor_status_passes() - in_bulk, uint64_t(kFrames) * 500);
}

}  // namespace
