// Audio unit: power-on state, the sound CPU's I/O map, timers and the state block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/services/diag_services.h"
#include "runtime/base/state_stream.h"
#include "sound/dsp.h"
#include "tests/sound/apu_test_machine.h"

namespace {

TEST(ApuUnit, ResetState) {
  ApuTestMachine m(true);
  Apu *apu = m.apu;
  apu->ram[0x1234] = 7;
  apu->fromCpu[2] = apu->toCpu[3] = 9;
  apu->timers[1] = {3, 4, 5, 6, true};
  apu->cycleCounter = 99;
  apu->apuCycles = 1000;
  apu_schedulePortWrite(apu, 1, 2, 50);
  apu->iplRomVisible = false;
  apu_reset(apu);
  EXPECT_TRUE(apu->iplRomVisible);
  EXPECT_EQ(apu->ram[0x1234], 0);
  EXPECT_EQ(apu->fromCpu[2], 0);
  EXPECT_EQ(apu->toCpu[3], 0);
  EXPECT_EQ(apu->timers[1].target, 0);
  EXPECT_FALSE(apu->timers[1].enabled);
  EXPECT_EQ(apu->cycleCounter, 0u);
  EXPECT_EQ(apu->opcodeCyclesLeft, 7);
  EXPECT_EQ(apu->apuCycles, 0u);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_FALSE(apu->anchorValid);
  EXPECT_EQ(apu->spc->pc, 0xFFC0);
}

TEST(ApuUnit, BootRomMappingFollowsVisibility) {
  ApuTestMachine m(true);
  Apu *apu = m.apu;
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFFE), 0xC0);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFFF), 0xFF);
  apu_cpuWrite(apu, 0xFFC0, 0x42);  // lands in RAM under the ROM
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
  EXPECT_EQ(apu->ram[0xFFC0], 0x42);
  apu_cpuWrite(apu, 0xF1, 0x00);  // bit 7 clear hides the ROM
  EXPECT_FALSE(apu->iplRomVisible);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0x42);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFBF), 0);
  apu_cpuWrite(apu, 0xF1, 0x80);
  EXPECT_TRUE(apu->iplRomVisible);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
}

TEST(ApuUnit, IoRegisterReadsAndWrites) {
  ApuTestMachine m;
  Apu *apu = m.apu;
  // Every write also lands in RAM.
  for (uint16_t a = 0xF0; a <= 0xFF; ++a) {
    apu_cpuWrite(apu, a, static_cast<uint8_t>(a));
    EXPECT_EQ(apu->ram[a], static_cast<uint8_t>(a)) << std::hex << a;
  }
  // Write-only registers read 0.
  for (uint16_t a : {0xF0, 0xF1, 0xFA, 0xFB, 0xFC}) EXPECT_EQ(apu_cpuRead(apu, a), 0) << std::hex << a;
  // $F4-$F7: writes go to the CPU side, reads come from it.
  for (int p = 0; p < 4; ++p) {
    apu->fromCpu[p] = static_cast<uint8_t>(0x10 + p);
    apu_cpuWrite(apu, static_cast<uint16_t>(0xF4 + p), static_cast<uint8_t>(0x20 + p));
    EXPECT_EQ(apu->toCpu[p], 0x20 + p);
    EXPECT_EQ(apu_cpuRead(apu, static_cast<uint16_t>(0xF4 + p)), 0x10 + p);
  }
  apu_cpuWrite(apu, 0xF8, 0x88);
  apu_cpuWrite(apu, 0xF9, 0x99);
  EXPECT_EQ(apu_cpuRead(apu, 0xF8), 0x88);
  EXPECT_EQ(apu_cpuRead(apu, 0xF9), 0x99);
  // Timer targets.
  apu_cpuWrite(apu, 0xFA, 1);
  apu_cpuWrite(apu, 0xFB, 2);
  apu_cpuWrite(apu, 0xFC, 3);
  EXPECT_EQ(apu->timers[0].target, 1);
  EXPECT_EQ(apu->timers[1].target, 2);
  EXPECT_EQ(apu->timers[2].target, 3);
  // Counters read then clear.
  apu->timers[2].counter = 11;
  EXPECT_EQ(apu_cpuRead(apu, 0xFF), 11);
  EXPECT_EQ(apu_cpuRead(apu, 0xFF), 0);
}

TEST(ApuUnit, DspRegistersThroughF2F3) {
  ApuTestMachine m;
  Apu *apu = m.apu;
  apu_cpuWrite(apu, 0xF2, 0x0C);  // MVOL(L)
  apu_cpuWrite(apu, 0xF3, 0x7F);
  EXPECT_EQ(apu->dsp->regs[0x0C], 0x7F);
  EXPECT_EQ(apu->dsp->masterLeft, 0x7F);
  EXPECT_EQ(apu_cpuRead(apu, 0xF2), 0x0C);
  EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x7F);
  // Addresses $80-$FF read the mirror below and drop writes (only RAM changes).
  apu_cpuWrite(apu, 0xF2, 0x8C);
  EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x7F);
  apu_cpuWrite(apu, 0xF3, 0x11);
  EXPECT_EQ(apu->dsp->regs[0x0C], 0x7F);
  EXPECT_EQ(apu->dsp->masterLeft, 0x7F);
  EXPECT_EQ(apu->ram[0xF3], 0x11);
}

TEST(ApuUnit, ControlRegisterTimersPortsAndRom) {
  ApuTestMachine m(true);
  Apu *apu = m.apu;
  apu->timers[0].divider = 5;
  apu->timers[0].counter = 6;
  apu_cpuWrite(apu, 0xF1, 0x81);  // enabling from disabled resets divider and counter
  EXPECT_TRUE(apu->timers[0].enabled);
  EXPECT_EQ(apu->timers[0].divider, 0);
  EXPECT_EQ(apu->timers[0].counter, 0);
  apu->timers[0].divider = 5;
  apu->timers[0].counter = 6;
  apu_cpuWrite(apu, 0xF1, 0x81);  // already enabled: untouched
  EXPECT_EQ(apu->timers[0].divider, 5);
  EXPECT_EQ(apu->timers[0].counter, 6);
  apu_cpuWrite(apu, 0xF1, 0x86);  // 0 off, 1 and 2 on
  EXPECT_FALSE(apu->timers[0].enabled);
  EXPECT_TRUE(apu->timers[1].enabled);
  EXPECT_TRUE(apu->timers[2].enabled);
  EXPECT_EQ(apu->timers[0].counter, 6);

  std::memset(apu->fromCpu, 0x55, 4);
  apu_cpuWrite(apu, 0xF1, 0x90);
  EXPECT_EQ(apu->fromCpu[0], 0);
  EXPECT_EQ(apu->fromCpu[1], 0);
  EXPECT_EQ(apu->fromCpu[2], 0x55);
  apu_cpuWrite(apu, 0xF1, 0xA0);
  EXPECT_EQ(apu->fromCpu[2], 0);
  EXPECT_EQ(apu->fromCpu[3], 0);
}

// Timers 0 and 1 count at 8 kHz (every 128 cycles), timer 2 at 64 kHz (every
// 16); the output counter ticks once per `target` input ticks (0 means 256).
TEST(ApuUnit, TimerRates) {
  struct Case {
    int timer;
    uint8_t target;
    uint64_t cycles;
    uint64_t ticks;  // output ticks expected in that time
  };
  const Case cases[] = {
      {0, 1, 1024000, 8000},  {1, 1, 1024000, 8000}, {2, 1, 1024000, 64000}, {0, 80, 1024000, 100},
      {2, 64, 1024000, 1000}, {0, 0, 1024000, 31},   {2, 0, 1024000, 250},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "timer " << c.timer << " target " << int(c.target));
    ApuTestMachine m;
    m.spc->stopped = true;  // only the timers matter here
    apu_cpuWrite(m.apu, static_cast<uint16_t>(0xFA + c.timer), c.target);
    apu_cpuWrite(m.apu, 0xF1, static_cast<uint8_t>(1 << c.timer));
    uint64_t total0 = g_apu_timer0_total_ticks;
    uint64_t seen = 0;
    uint8_t last = 0;
    for (uint64_t k = 0; k < c.cycles; ++k) {
      apu_cycle(m.apu);
      uint8_t now = m.apu->timers[c.timer].counter;
      if (now != last) seen += (now - last) & 15;
      last = now;
    }
    EXPECT_EQ(seen, c.ticks);
    EXPECT_EQ(g_apu_timer0_total_ticks - total0, c.timer == 0 ? c.ticks : 0);
  }
}

TEST(ApuUnit, TimerCounterIsFourBitsAndStopsWhenDisabled) {
  ApuTestMachine m;
  m.spc->stopped = true;
  apu_cpuWrite(m.apu, 0xFC, 1);
  apu_cpuWrite(m.apu, 0xF1, 0x04);
  m.cycles(16 * 17);  // 17 ticks wrap the counter to 1
  EXPECT_EQ(m.apu->timers[2].counter, 1);
  apu_cpuWrite(m.apu, 0xF1, 0x00);
  m.cycles(16 * 5);
  EXPECT_EQ(m.apu->timers[2].counter, 1);
  EXPECT_EQ(apu_cpuRead(m.apu, 0xFF), 1);
}

TEST(ApuUnit, DspRunsEveryThirtyTwoCycles) {
  ApuTestMachine m;
  m.spc->stopped = true;
  m.cycles(32 * 10);
  EXPECT_EQ(dsp_available(m.apu->dsp), 10u);
  m.cycles(1);
  EXPECT_EQ(dsp_available(m.apu->dsp), 11u);
}

// A sound program in audio RAM sets up voice 0 through $F2/$F3 (directory,
// one looping BRR block of 2048s, pitch $1000, direct GAIN $7F0, volumes),
// clears ENDX, keys the voice on and waits for its end bit. The S-DSP, driven
// by the unit every 32 cycles, decodes the block from the unit's RAM and the
// frames reach the output ring.
TEST(ApuUnit, SoundProgramKeysOnAVoiceAndFramesReachTheRing) {
  ApuTestMachine m;
  Apu *apu = m.apu;
  const uint8_t setup[][2] = {
      {0x5D, 0x03},                                                     // DIR: directory at $0300
      {0x00, 0x40}, {0x01, 0x20}, {0x02, 0x00}, {0x03, 0x10},           // VOL L/R, pitch $1000
      {0x04, 0x00}, {0x05, 0x00}, {0x07, 0x7F},                         // SRCN 0, GAIN mode, $7F0
      {0x0C, 0x7F}, {0x1C, 0x7F},                                       // MVOL
      {0x6C, 0x20},                                                     // FLG: run, echo writes off
      {0x7C, 0x00},                                                     // clear ENDX
      {0x4C, 0x01},                                                     // KON voice 0
  };
  std::vector<uint8_t> code;
  for (const auto &r : setup) code.insert(code.end(), {0x8F, r[0], 0xF2, 0x8F, r[1], 0xF3});  // MOV $F2,#r; MOV $F3,#v
  const uint16_t poll = uint16_t(0x0200 + code.size() + 3);
  code.insert(code.end(), {0x8F, 0x7C, 0xF2,   // MOV $F2,#$7C
                           0xE4, 0xF3,         // poll: MOV A,$F3
                           0xF0, 0xFC,         // BEQ poll
                           0xC4, 0x10,         // MOV $10,A
                           0x2F, 0xFE});       // BRA *
  for (size_t k = 0; k < code.size(); ++k) apu->ram[0x0200 + k] = code[k];
  apu->ram[0x0300] = 0x00;  // source 0 starts and loops at $0400
  apu->ram[0x0301] = 0x04;
  apu->ram[0x0302] = 0x00;
  apu->ram[0x0303] = 0x04;
  apu->ram[0x0400] = 0xC3;  // shift 12, filter 0, loop, end
  for (int k = 1; k <= 8; ++k) apu->ram[0x0400 + k] = 0x11;
  m.spc->pc = 0x0200;
  apu->opcodeCyclesLeft = 0;

  m.cycles(32 * 80);
  EXPECT_EQ(dsp_available(apu->dsp), 80u);
  EXPECT_EQ(apu->ram[0x10], 0x01) << "the program saw voice 0 reach the end of its block";
  EXPECT_EQ(m.spc->pc, poll + 6) << "the program waits in its last loop";
  EXPECT_EQ(dsp_read(apu->dsp, 0x08), 0x7F);  // ENVX
  // Silent while the program sets up and the first block is not yet decoded,
  // then the steady tone: 2049 after interpolation, 2032 after the envelope,
  // 2032/1016 after the voice volumes, 2016/1008 after the master volume.
  int16_t l = 0, r = 0;
  dsp_peek(apu->dsp, 0, &l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  dsp_peek(apu->dsp, 79, &l, &r);
  EXPECT_EQ(l, 2016);
  EXPECT_EQ(r, 1008);
  uint32_t audible = 0;
  for (uint32_t i = 0; i < 80; ++i) {
    dsp_peek(apu->dsp, i, &l, &r);
    if (l != 0) ++audible;
  }
  EXPECT_GT(audible, 40u);
  EXPECT_LT(audible, 80u);
}

TEST(ApuUnit, StateBlockLayoutAndRoundTrip) {
  ApuTestMachine m;
  Apu *apu = m.apu;
  apu->ram[0] = 0xA0;
  apu->ram[0xFFFF] = 0xAF;
  apu->iplRomVisible = true;
  apu->dspAddress = 0x4C;
  apu->cycleCounter = 0x01020304;
  for (int k = 0; k < 6; ++k) apu->fromCpu[k] = static_cast<uint8_t>(0x10 + k);
  for (int k = 0; k < 4; ++k) apu->toCpu[k] = static_cast<uint8_t>(0x20 + k);
  apu->timers[0] = {1, 2, 3, 4, true};
  apu->timers[2] = {5, 6, 7, 8, false};
  apu->opcodeCyclesLeft = 3;
  apu->spc->pc = 0x1234;

  MemoryStateStream measure = state_stream_measure();
  apu_saveload(apu, &measure.ops);
  const uint64_t total = kApuStateBytes + kDspStateBytes + kSpcStateBytes;
  ASSERT_EQ(measure.position, total);

  std::vector<uint8_t> buf(total, 0xEE);
  MemoryStateStream save = state_stream_memory_save(buf.data(), buf.size());
  apu_saveload(apu, &save.ops);
  ASSERT_FALSE(state_stream_failed(&save.ops));
  EXPECT_EQ(buf[0], 0xA0);
  EXPECT_EQ(buf[65535], 0xAF);
  const uint8_t tail[] = {1,    0x4C, 0,    0,    0x04, 0x03, 0x02, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20,
                          0x21, 0x22, 0x23, 1,    2,    3,    4,    1,    0,    0,    0,    0,    0,    5,    6,
                          7,    8,    0,    3,    0,    0,    0,    0,    0,    0};
  static_assert(sizeof tail == kApuStateBytes - kApuRamBytes);
  for (size_t k = 0; k < sizeof tail; ++k) EXPECT_EQ(buf[kApuRamBytes + k], tail[k]) << "offset " << kApuRamBytes + k;
  // The SPC700 block comes last.
  EXPECT_EQ(buf[total - kSpcStateBytes + 4], 0x34);
  EXPECT_EQ(buf[total - kSpcStateBytes + 5], 0x12);

  ApuTestMachine other;
  other.apu->apuCycles = 777;
  apu_schedulePortWrite(other.apu, 0, 1, 5);
  MemoryStateStream load = state_stream_memory_load(buf.data(), buf.size());
  apu_saveload(other.apu, &load.ops);
  ASSERT_FALSE(state_stream_failed(&load.ops));
  EXPECT_EQ(std::memcmp(other.apu->ram, apu->ram, kApuRamBytes), 0);
  EXPECT_EQ(other.apu->cycleCounter, 0x01020304u);
  EXPECT_EQ(other.apu->timers[2].counter, 8);
  EXPECT_EQ(other.apu->opcodeCyclesLeft, 3);
  EXPECT_EQ(other.apu->spc->pc, 0x1234);
  // The queue and its clock are not part of this block.
  EXPECT_EQ(other.apu->apuCycles, 777u);
  EXPECT_EQ(apu_portQueueDepth(other.apu), 1u);

  // A damaged timer counter is cut to its four bits.
  buf[kApuRamBytes + 18 + 3] = 0xF7;
  MemoryStateStream load2 = state_stream_memory_load(buf.data(), buf.size());
  apu_saveload(other.apu, &load2.ops);
  EXPECT_EQ(other.apu->timers[0].counter, 7);

  // A short block fails the stream instead of reading past it.
  MemoryStateStream shortLoad = state_stream_memory_load(buf.data(), 1000);
  apu_saveload(other.apu, &shortLoad.ops);
  EXPECT_TRUE(state_stream_failed(&shortLoad.ops));
}

// Port traffic reaches the audio trace.
struct TraceLog {
  static inline std::vector<std::string> events;
  static void apply(int port, uint8_t v) { events.push_back("apply " + std::to_string(port) + "=" + std::to_string(v)); }
  static void spcRead(int port, uint8_t v) { events.push_back("read " + std::to_string(port) + "=" + std::to_string(v)); }
  static void spcWrite(int port, uint8_t v) { events.push_back("write " + std::to_string(port) + "=" + std::to_string(v)); }
};

TEST(ApuUnit, PortTrafficIsReportedToTheAudioTrace) {
  AudioTraceSink sink{};
  sink.on_cpu_port_apply = TraceLog::apply;
  sink.on_spc_port_read = TraceLog::spcRead;
  sink.on_spc_port_write = TraceLog::spcWrite;
  diag_set_audio_trace_sink(&sink);
  TraceLog::events.clear();
  ApuTestMachine m;
  m.spc->stopped = true;
  apu_writePortNow(m.apu, 6, 9);  // port masked to 2
  apu_schedulePortWrite(m.apu, 1, 7, 0);
  apu_cycle(m.apu);
  apu_cpuRead(m.apu, 0xF5);
  apu_cpuWrite(m.apu, 0xF7, 3);
  diag_set_audio_trace_sink(nullptr);
  const std::vector<std::string> expect = {"apply 2=9", "apply 1=7", "read 1=7", "write 3=3"};
  EXPECT_EQ(TraceLog::events, expect);
  EXPECT_EQ(m.apu->fromCpu[2], 9);
}

// The boot-ROM shortcut reports its port stores: the jump command as address
// low, high, mode, command; the held byte of the ready wait only when it changes.
TEST(ApuUnit, ShortcutOperationsReportTheirPortStores) {
  AudioTraceSink sink{};
  sink.on_cpu_port_apply = TraceLog::apply;
  diag_set_audio_trace_sink(&sink);
  TraceLog::events.clear();
  ApuTestMachine m;
  m.spc->stopped = true;
  apu_finishHleTransfer(m.apu, 0x1234, 0);
  apu_waitForTransferReady(m.apu, 5, 0xCC, 3);  // port 5 & 3 = 1 holds 0: set to $CC once, then held
  diag_set_audio_trace_sink(nullptr);
  const std::vector<std::string> expect = {"apply 2=52", "apply 3=18", "apply 1=0", "apply 0=204", "apply 1=204"};
  EXPECT_EQ(TraceLog::events, expect);
}

// Stepping over quiet cycles must not change anything the sound program or
// the S-DSP can see: a program that samples its timers and ports, with CPU
// port writes queued, ends in the same state run cycle by cycle and in
// chunks of every size.
TEST(ApuUnit, BatchedCyclesMatchSingleCycles) {
  auto state = [](Apu *apu) {
    MemoryStateStream measure = state_stream_measure();
    apu_saveload(apu, &measure.ops);
    std::vector<uint8_t> buf(measure.position);
    MemoryStateStream save = state_stream_memory_save(buf.data(), buf.size());
    apu_saveload(apu, &save.ops);
    buf.push_back(uint8_t(apu->queueRead));
    const uint32_t frames = dsp_output_ring_write(apu->dsp);
    for (int k = 0; k < 4; ++k) buf.push_back(uint8_t(frames >> (8 * k)));
    for (int k = 0; k < 8; ++k) buf.push_back(uint8_t(apu->apuCycles >> (8 * k)));
    return buf;
  };
  auto setup = [](ApuTestMachine &m) {
    m.load(0x0200, {0x8F, 0x10, 0xFA, 0x8F, 0x03, 0xFB, 0x8F, 0x05, 0xFC,  // timer targets 16, 3, 5
                    0x8F, 0x07, 0xF1,                                      // timers on
                    0xE4, 0xFD, 0xD5, 0x00, 0x03,                          // loop: mov a,$FD; mov $0300+x,a
                    0x3D, 0xE4, 0xF4, 0xC4, 0xF5,                          // inc x; mov a,$F4; mov $F5,a
                    0xE4, 0xFF, 0xD5, 0x00, 0x04,                          // mov a,$FF; mov $0400+x,a
                    0x2F, 0xEF});                                          // bra loop
    m.apu->cycleCounter = 5;  // the S-DSP cadence out of step with the timers' (as after a state load)
    for (int k = 0; k < 40; ++k) apu_schedulePortWrite(m.apu, 0, uint8_t(k * 7), uint64_t(k) * 97 + 13);
  };
  ApuTestMachine single, batched;
  setup(single);
  setup(batched);
  const uint64_t total = 40000;
  for (uint64_t k = 0; k < total; ++k) apu_cycle(single.apu);
  uint64_t done = 0;
  for (uint64_t chunk = 1; done < total; chunk = chunk % 97 + 1) {
    const uint64_t n = std::min(chunk, total - done);
    apu_runCycles(batched.apu, n);
    done += n;
  }
  // The timers did count and the program saw the port writes.
  EXPECT_TRUE(std::any_of(single.apu->ram + 0x0300, single.apu->ram + 0x0400, [](uint8_t v) { return v != 0; }));
  EXPECT_TRUE(std::any_of(single.apu->ram + 0x0400, single.apu->ram + 0x0500, [](uint8_t v) { return v != 0; }));
  EXPECT_EQ(single.apu->toCpu[1], uint8_t(39 * 7));
  EXPECT_EQ(single.apu->queueRead, single.apu->queueWrite);
  EXPECT_EQ(state(single.apu), state(batched.apu));
}

}  // namespace
