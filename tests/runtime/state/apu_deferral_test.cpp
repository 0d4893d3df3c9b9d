// Deferred audio catch-ups against flushing at once: the same programs run
// frame by frame both ways must leave the same console after every frame,
// the whole audio unit (SPC700, S-DSP, timers, port queue, clocks), the
// S-DSP's sample ring, the catch-up statistics and the owed cycles included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "runtime/console/apu_deferral.h"
#include "runtime/interp/bridge_rings.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"
#include "tests/runtime/state/state_fixture.h"
#include "tests/support/bench_programs.h"

namespace {

using state_test::Fnv;

std::vector<uint8_t> TrafficRom() {
#ifdef TINDRAL_APU_TRAFFIC_PROGRAM
  return test_support::ProgramCartridge(TINDRAL_APU_TRAFFIC_PROGRAM, "APU TRAFFIC");
#else
  return {};
#endif
}

// The frame benchmark's CPU-heavy program: arithmetic and work-RAM stores
// without pause, the audio unit left in its boot ROM.
std::vector<uint8_t> CpuHeavyRom() {
  return HandRom({0x78, 0x18, 0xFB, 0xC2, 0x30,        // sei; clc; xce; rep #$30
                  0xA5, 0x10, 0x18, 0x69, 0x03, 0x00,  // loop: lda $10; clc; adc #3
                  0x85, 0x10, 0xA2, 0x00, 0x00,        // sta $10; ldx #0
                  0xF6, 0x20, 0xE8, 0xE8,              // inner: inc $20,x; inx; inx
                  0xE0, 0x40, 0x00, 0xD0, 0xF7,        // cpx #$40; bne inner
                  0x80, 0xEA});                        // bra loop
}

// Everything of the audio unit's own record, by value.
uint64_t ApuDigest(const Apu *a) {
  uint64_t h = Fnv(a->ram, sizeof a->ram);
  auto mix = [&h](const void *p, size_t n) { h ^= Fnv(static_cast<const uint8_t *>(p), n) + 0x9E3779B97F4A7C15ull * h; };
  mix(&a->iplRomVisible, 1);
  mix(&a->dspAddress, 1);
  mix(&a->cycleCounter, 4);
  mix(a->fromCpu, sizeof a->fromCpu);
  mix(a->toCpu, sizeof a->toCpu);
  for (const ApuTimer &t : a->timers) {
    const uint8_t b[5] = {t.stepCountdown, t.divider, t.target, t.counter, uint8_t(t.enabled)};
    mix(b, 5);
  }
  mix(&a->opcodeCyclesLeft, 1);
  for (uint32_t i = a->queueRead; i != a->queueWrite; ++i) {
    const ApuPortWrite &w = a->portQueue[i & kApuPortQueueMask];
    const uint64_t b[2] = {w.apuTime, uint64_t(w.port) << 8 | w.value};
    mix(b, sizeof b);
  }
  const uint64_t clocks[6] = {a->queueRead, a->queueWrite, a->apuCycles, a->guestAnchor, a->apuAnchor,
                              a->lastScheduledTime};
  mix(clocks, sizeof clocks);
  mix(&a->lastGuestTime, 8);
  mix(&a->anchorValid, 1);
  return h;
}

// One frame's record of the whole console.
struct Frame {
  uint64_t snapshot, state, apu, ring, produced;
  uint64_t apu_cycles, catchup_calls, catchup_cycles, timer0_ticks, owed_bits;
  bool operator==(const Frame &) const = default;
};

void PrintTo(const Frame &f, std::ostream *os) {
  *os << "apuCycles " << f.apu_cycles << " catch-ups " << f.catchup_calls << "/" << f.catchup_cycles << " ticks "
      << f.timer0_ticks << " snapshot " << f.snapshot << " state " << f.state << " apu " << f.apu << " ring "
      << f.ring;
}

std::vector<Frame> RunFrames(const std::vector<uint8_t> &rom, bool deferral, int frames, uint64_t *deferred,
                             bool look_ahead = false) {
  rtl_apu_set_deferral(deferral);
  rtl_apu_set_look_ahead(look_ahead);
  std::vector<Frame> out;
  FrameConsole c(rom);
  interp_bridge_reset_dynamic_cache();  // the progress epochs count on across consoles
  EXPECT_TRUE(c.loaded);
  if (!c.loaded) return out;
  uint64_t calls0, cycles0;
  snes_catchup_stats(&calls0, &cycles0);
  const uint64_t ticks0 = g_apu_timer0_total_ticks;
  const uint64_t deferred0 = rtl_apu_deferred_flushes();
  for (int i = 0; i < frames; ++i) {
    const uint32_t from = g_snes->apu->dsp->ringWrite;
    c.run(1, uint32_t(i * 0x111) & 0xFFF);
    EXPECT_FALSE(rtl_apu_deferred()) << "a frame ended with audio cycles owed";
    Frame f{};
    const std::vector<uint8_t> snap = state_test::Snapshot();
    f.snapshot = Fnv(snap.data(), snap.size());
    f.state = state_test::StateDigest();
    f.apu = ApuDigest(g_snes->apu);
    f.ring = FrameConsole::dsp_ring_hash();
    f.produced = state_test::DrainAudio(from);  // drained as the audio callback would
    f.apu_cycles = g_snes->apu->apuCycles;
    uint64_t calls, cycles;
    snes_catchup_stats(&calls, &cycles);
    f.catchup_calls = calls - calls0;
    f.catchup_cycles = cycles - cycles0;
    f.timer0_ticks = g_apu_timer0_total_ticks - ticks0;
    std::memcpy(&f.owed_bits, &g_snes->apu_owed_cycles, 8);
    out.push_back(f);
  }
  *deferred = rtl_apu_deferred_flushes() - deferred0;
  rtl_apu_set_deferral(true);
  rtl_apu_set_look_ahead(true);
  return out;
}

class ApuDeferral : public state_test::StateTest {};

TEST_F(ApuDeferral, LeavesTheConsoleAsFlushingAtOnceDoes) {
  const std::vector<uint8_t> traffic = TrafficRom();
  if (traffic.empty()) GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
  struct Case {
    const char *name;
    std::vector<uint8_t> rom;
    int frames;
  };
  const Case cases[] = {
      {"CPU-heavy benchmark program", CpuHeavyRom(), 40},
      {"port traffic, port DMA and SPC700 timers", traffic, 120},
      {"console program: upload, voice, NMI, IRQ, HDMA", rom_, 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t deferred_off = 0, deferred_on = 0;
    // A first run, so both measured runs follow the same one: the picture
    // processor's raster capture keeps the last console's fields across a reset.
    RunFrames(c.rom, false, c.frames, &deferred_off);
    const std::vector<Frame> at_once = RunFrames(c.rom, false, c.frames, &deferred_off);
    const std::vector<Frame> deferred = RunFrames(c.rom, true, c.frames, &deferred_on);
    EXPECT_EQ(deferred_off, 0u);
    EXPECT_GT(deferred_on, uint64_t(c.frames)) << "the program made no deferrable flushes";
    ASSERT_EQ(deferred.size(), at_once.size());
    for (size_t i = 0; i < at_once.size(); ++i) ASSERT_EQ(deferred[i], at_once[i]) << "frame " << i;
    // The programs do reach the audio unit: it ran and, past the upload, its timers ticked.
    EXPECT_GT(at_once.back().apu_cycles, at_once.front().apu_cycles);
    EXPECT_NE(at_once.back().apu, at_once.front().apu);
  }
}

TEST_F(ApuDeferral, TrafficProgramRunsItsSoundProgram) {
  // The traffic program's sound program runs (the comparison above covers its
  // timers and its voice): timer 0 ticks, the voice is heard, and CPU port 3,
  // which the main program writes every pass, reaches audio RAM at $12.
  const std::vector<uint8_t> traffic = TrafficRom();
  if (traffic.empty()) GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
  FrameConsole c(traffic);
  ASSERT_TRUE(c.loaded);
  int peak = 0;
  uint64_t ticks = 0;
  for (int i = 0; i < 30; ++i) {
    Dsp *d = g_snes->apu->dsp;
    const uint32_t from = d->ringWrite;
    const uint64_t ticks0 = g_apu_timer0_total_ticks;
    c.run(1);
    ticks = g_apu_timer0_total_ticks - ticks0;
    for (uint32_t k = from; k != d->ringWrite; ++k) peak = std::max(peak, std::abs(int(d->ring[k & kDspRingMask].left)));
    d->ringRead = d->ringWrite;
  }
  EXPECT_GT(ticks, 0u);
  EXPECT_GT(peak, 1000);
  EXPECT_NE(g_snes->apu->ram[0x12], 0);
}

TEST_F(ApuDeferral, OwedCyclesRunBeforeAnythingSeesTheUnit) {
  // Flushes of 200 master clocks (about 9.6 audio cycles each) made by hand
  // after a frame; each way the unit can be seen runs them first.
  Start(2);
  rtl_apu_begin_frame();  // as the next frame starts
  Apu *apu = g_snes->apu;
  ASSERT_TRUE(apu->anchorValid);
  auto flush = [] {
    g_cpu.master_clock += 200;
    return rtl_apu_defer_flush(g_cpu.master_clock, 200, true);
  };
  struct Way {
    const char *name;
    std::function<void()> see;
  };
  const Way ways[] = {
      {"the lock", [] { ApuLockGuard lock; }},
      {"an audio trace recorder", [] {
         AudioTraceSink sink{};
         diag_set_audio_trace_sink(&sink);
         diag_set_audio_trace_sink(nullptr);
       }},
      {"the end of the interpreter's run", [] { rtl_apu_settle(); }},
  };
  for (const Way &w : ways) {
    SCOPED_TRACE(w.name);
    const uint64_t before = apu->apuCycles;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(flush());
    ASSERT_TRUE(rtl_apu_deferred());
    EXPECT_EQ(apu->apuCycles, before) << "the unit ran at once";
    const uint64_t owed = g_apu_deferral.position - before;
    EXPECT_GE(owed, 28u);
    w.see();
    EXPECT_FALSE(rtl_apu_deferred());
    EXPECT_EQ(apu->apuCycles, before + owed);
  }
  // The unit is never more than the cap behind.
  const uint64_t start = apu->apuCycles;
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(flush());
    EXPECT_LT(g_apu_deferral.position - apu->apuCycles, kApuDeferralCapCycles);
  }
  EXPECT_GT(apu->apuCycles, start + kApuDeferralCapCycles);
  // A reset runs what is owed before it clears the unit; then, with no clock
  // anchor, flushes run at once.
  ASSERT_TRUE(flush());
  snes_reset(g_snes, false);
  EXPECT_FALSE(rtl_apu_deferred());
  EXPECT_FALSE(flush());
}

// The handshake benchmark's program (LDA $2140 / AND #$7F / CMP #n / BNE after
// the upload's CMP $2140 / BNE waits) with `setup` run before its first
// handshake and `nmi` as the NMI handler.
std::vector<uint8_t> HandshakeRomWith(const std::vector<uint8_t> &setup, const std::vector<uint8_t> &nmi) {
  std::vector<uint8_t> rom = test_support::HandshakeRom();
  // The tail begins with the wait for the boot ROM's answer to the entry: CMP $2140 / BNE.
  const uint8_t tail[] = {0xCD, 0x40, 0x21, 0xD0, 0xFB, 0xA9, 0x01, 0x8D, 0x40, 0x21};
  const auto at = std::search(rom.begin(), rom.end(), std::begin(tail), std::end(tail));
  EXPECT_NE(at, rom.end());
  if (at == rom.end()) return {};
  // The program is position independent from there on; its first five bytes
  // (the wait) stay, the setup runs after them, the rest follows it.
  const size_t pos = size_t(at - rom.begin()) + 5;
  const std::vector<uint8_t> rest(rom.begin() + pos, rom.begin() + pos + 3 * 14 + 2);
  std::vector<uint8_t> body = setup;
  body.insert(body.end(), rest.begin(), rest.end());
  body.back() = uint8_t(-int(body.size() - setup.size()));  // the final BRA back to the first handshake
  std::copy(body.begin(), body.end(), rom.begin() + pos);
  std::copy(nmi.begin(), nmi.end(), rom.begin() + 0x1100);  // the NMI handler at $00:9100
  return rom;
}

// The programs that wait on the sound CPU's answers, and whether the unit
// runs ahead of their waits (from the boot ROM's upload on): every way such a
// wait can end: the answer, the end of the run's time, an NMI whose handler
// writes a port, an IRQ (then the unit does not run ahead), HDMA (the same).
struct PortWaitCase {
  const char *name;
  std::vector<uint8_t> rom;
  int frames;
  bool looks_ahead;
};

std::vector<PortWaitCase> PortWaitCases(const std::vector<uint8_t> &console_program) {
  const std::vector<uint8_t> nmi_writes_port = {0xE6, 0x30, 0xA5, 0x30, 0x8D, 0x41, 0x21, 0x40};  // inc; lda; sta $2141; rti
  const std::vector<uint8_t> nmi_on = {0xA9, 0x80, 0x8D, 0x00, 0x42};                            // lda #$80; sta $4200
  const std::vector<uint8_t> irq_at_line_100 = {0xA9, 0x64, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42,   // V-timer 100
                                                0xA9, 0x20, 0x8D, 0x00, 0x42, 0x58};              // V-IRQ on; cli
  const std::vector<uint8_t> irq_masked = {0xA9, 0x64, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42, 0xA9, 0x20, 0x8D, 0x00, 0x42};
  const std::vector<uint8_t> hdma_on = {0xA9, 0x02, 0x8D, 0x00, 0x43, 0xA9, 0x21, 0x8D, 0x01, 0x43,  // ch0 to $2121
                                        0x9C, 0x02, 0x43, 0xA9, 0x80, 0x8D, 0x03, 0x43, 0x9C, 0x04, 0x43,
                                        0xA9, 0x01, 0x8D, 0x0C, 0x42};  // table at $00:8000; HDMA on
  const std::vector<uint8_t> irq_handler = {0xAD, 0x11, 0x42, 0x8D, 0x42, 0x21, 0x40};  // lda $4211; sta $2142; rti
  return {
      {"handshake, NMI off", test_support::HandshakeRom(), 40, true},
      {"handshake, the NMI handler writes port 1", HandshakeRomWith(nmi_on, nmi_writes_port), 40, true},
      {"handshake, a V-IRQ whose handler writes port 2", HandshakeRomWith(irq_at_line_100, irq_handler), 40, false},
      {"handshake, a V-IRQ masked", HandshakeRomWith(irq_masked, irq_handler), 40, true},
      {"handshake, HDMA on", HandshakeRomWith(hdma_on, {0x40}), 40, false},
      {"port traffic, port DMA and SPC700 timers", TrafficRom(), 120, false},
      {"console program: upload, voice, NMI, IRQ, HDMA", console_program, 60, false},
  };
}

TEST_F(ApuDeferral, LookAheadOnPortWaitsLeavesTheConsoleAsCatchingUpAtEachRead) {
  for (const PortWaitCase &c : PortWaitCases(rom_)) {
    SCOPED_TRACE(c.name);
    if (c.rom.empty()) continue;  // the assembled programs need ca65/ld65
    uint64_t deferred = 0;
    RunFrames(c.rom, true, c.frames, &deferred);  // as above: both measured runs follow the same one
    const std::vector<Frame> stepped = RunFrames(c.rom, true, c.frames, &deferred, false);
    const uint64_t look_aheads0 = g_apu_deferral.look_aheads, overshoots0 = g_apu_deferral.overshoots;
    const std::vector<Frame> ahead = RunFrames(c.rom, true, c.frames, &deferred, true);
    EXPECT_EQ(g_apu_deferral.overshoots, overshoots0) << "the unit was seen past what the CPU owed it";
    if (c.looks_ahead) {
      EXPECT_GT(g_apu_deferral.look_aheads - look_aheads0, uint64_t(c.frames));
    }
    ASSERT_EQ(ahead.size(), stepped.size());
    for (size_t i = 0; i < stepped.size(); ++i) ASSERT_EQ(ahead[i], stepped[i]) << "frame " << i;
    EXPECT_NE(stepped.back().apu, stepped.front().apu);
  }
}

TEST_F(ApuDeferral, SteadyPassesOfPortWaitsLeaveTheConsoleAsCheckingEveryInstruction) {
  // While the unit runs ahead of a port wait, its passes are made with their
  // checks once a pass, most of them light (the refresh charge and the beam
  // brought up once a pass): the console, the interpreter's step counts and
  // the wait's instruction count must be those of the loop checking before
  // every instruction.
  for (const PortWaitCase &c : PortWaitCases(rom_)) {
    SCOPED_TRACE(c.name);
    if (c.rom.empty()) continue;
    uint64_t deferred = 0;
    RunFrames(c.rom, true, c.frames, &deferred);  // as above: both measured runs follow the same one
    interp_bridge_set_steady_port_passes(false);
    const uint64_t steps0 = g_interp_bridge_steps, insns0 = interp_bridge_wait_fastpath_insns();
    const std::vector<Frame> checked = RunFrames(c.rom, true, c.frames, &deferred, true);
    const uint64_t checked_steps = g_interp_bridge_steps - steps0;
    const uint64_t checked_insns = interp_bridge_wait_fastpath_insns() - insns0;
    interp_bridge_set_steady_port_passes(true);
    const uint64_t passes0 = interp_bridge_steady_port_passes(), light0 = interp_bridge_light_port_passes();
    const uint64_t steps1 = g_interp_bridge_steps, insns1 = interp_bridge_wait_fastpath_insns();
    const std::vector<Frame> steady = RunFrames(c.rom, true, c.frames, &deferred, true);
    EXPECT_EQ(g_interp_bridge_steps - steps1, checked_steps);
    EXPECT_EQ(interp_bridge_wait_fastpath_insns() - insns1, checked_insns);
    if (c.looks_ahead) {
      // Most of a frame's passes (some 4,000 of the plain handshake's) are steady.
      EXPECT_GT(interp_bridge_steady_port_passes() - passes0, uint64_t(c.frames) * 1000);
      EXPECT_GT(interp_bridge_light_port_passes() - light0, uint64_t(c.frames) * 500);
    }
    ASSERT_EQ(steady.size(), checked.size());
    for (size_t i = 0; i < checked.size(); ++i) ASSERT_EQ(steady[i], checked[i]) << "frame " << i;
  }
}

TEST_F(ApuDeferral, RepeatedPassesOfPortWaitsLeaveTheConsoleAsPassesMadeInstructionByInstruction) {
  // A steady pass that reads the byte the pass before it read, and so ends in
  // the state it started from, is made from that pass's record (its read
  // still made for real): the console, the interpreter's step counts, its
  // rings and the wait's instruction count must be those of the passes made
  // instruction by instruction.
  for (const PortWaitCase &c : PortWaitCases(rom_)) {
    SCOPED_TRACE(c.name);
    if (c.rom.empty()) continue;
    uint64_t deferred = 0;
    RunFrames(c.rom, true, c.frames, &deferred);  // as above: both measured runs follow the same one
    struct Counts {
      uint64_t steps, insns, recent, edges, light;
      bool operator==(const Counts &) const = default;
    };
    const auto counts = [] {
      return Counts{g_interp_bridge_steps, interp_bridge_wait_fastpath_insns(), g_itrace_recent_n,
                    interp_bridge_edge_total(), interp_bridge_light_port_passes()};
    };
    // The edges a run noted (with their counts), from the ring's n-th entry on.
    const auto edges_since = [](uint64_t n) {
      uint64_t h = 0;
      for (uint64_t i = n; i != g_interp_edges_n; ++i) {
        const InterpEdgeEntry &e = g_interp_edges[i & (kEdgeRingSize - 1)];
        const uint64_t v[4] = {uint64_t(e.from) << 32 | e.to, uint64_t(e.first_frame) << 32 | e.last_frame,
                               uint64_t(e.count) << 32 | e.sp, uint64_t(e.kind) << 8 | e.opcode};
        h = h * 31 + Fnv(reinterpret_cast<const uint8_t *>(v), sizeof v);
      }
      return h;
    };
    // The recent-steps ring as the run left it, oldest step first.
    const auto recent_steps = [] {
      uint64_t h = 0;
      for (uint64_t i = g_itrace_recent_n - kRecentRingSize; i != g_itrace_recent_n; ++i) {
        const InterpRecentStep &e = g_itrace_recent[i & (kRecentRingSize - 1)];
        const uint64_t v[2] = {uint64_t(e.pc) << 32 | e.frame, uint64_t(e.sp) << 8 | e.opcode};
        h = h * 31 + Fnv(reinterpret_cast<const uint8_t *>(v), sizeof v);
      }
      return h;
    };
    interp_bridge_set_repeated_port_passes(false);
    const Counts by_instruction0 = counts();
    const std::vector<Frame> by_instruction = RunFrames(c.rom, true, c.frames, &deferred, true);
    const Counts by_instruction1 = counts();
    const uint64_t by_instruction_recent = recent_steps(), by_instruction_edges = edges_since(by_instruction0.edges);
    interp_bridge_set_repeated_port_passes(true);
    const uint64_t repeated0 = interp_bridge_repeated_port_passes();
    const Counts repeated_counts0 = counts();
    const std::vector<Frame> repeated = RunFrames(c.rom, true, c.frames, &deferred, true);
    const Counts repeated_counts1 = counts();
    EXPECT_EQ(recent_steps(), by_instruction_recent) << "the recent-steps ring";
    EXPECT_EQ(edges_since(repeated_counts0.edges), by_instruction_edges) << "the edges noted";
    const Counts a{by_instruction1.steps - by_instruction0.steps, by_instruction1.insns - by_instruction0.insns,
                   by_instruction1.recent - by_instruction0.recent, by_instruction1.edges - by_instruction0.edges,
                   by_instruction1.light - by_instruction0.light};
    const Counts b{repeated_counts1.steps - repeated_counts0.steps, repeated_counts1.insns - repeated_counts0.insns,
                   repeated_counts1.recent - repeated_counts0.recent, repeated_counts1.edges - repeated_counts0.edges,
                   repeated_counts1.light - repeated_counts0.light};
    EXPECT_TRUE(a == b) << "steps " << a.steps << "/" << b.steps << " wait instructions " << a.insns << "/" << b.insns
                        << " recent " << a.recent << "/" << b.recent << " edges " << a.edges << "/" << b.edges
                        << " light passes " << a.light << "/" << b.light;
    if (c.looks_ahead) {
      // Most light passes of the plain handshake (some 3,000 a frame) repeat.
      EXPECT_GT(interp_bridge_repeated_port_passes() - repeated0, uint64_t(c.frames) * 1000);
    }
    ASSERT_EQ(repeated.size(), by_instruction.size());
    for (size_t i = 0; i < by_instruction.size(); ++i) ASSERT_EQ(repeated[i], by_instruction[i]) << "frame " << i;
  }
}

}  // namespace
