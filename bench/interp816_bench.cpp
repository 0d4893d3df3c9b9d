// Interpreted 65816 instructions per second, to hold against the ~1.8 M a
// second the console's CPU executes (about 3.58 MHz at roughly two cycles an
// instruction). Two programs: a tight DEX/BNE loop, and a mixed loop of 16- and
// 8-bit work across the addressing modes with a call, stack traffic and a
// read-modify-write. The buses are a flat memory and a small console-like map
// (work RAM, ROM, I/O decode) so the figure includes the callback cost the
// owner's bus adds. The *_Profiled variants turn both profiles on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/interp/interp816.h"
#include "runtime/interp/interp816_profile.h"

namespace {

struct FlatBus {
  std::unique_ptr<uint8_t[]> mem{new uint8_t[1u << 24]()};
  static uint8_t Read(void *u, uint32_t a) { return static_cast<FlatBus *>(u)->mem[a]; }
  static void Write(void *u, uint32_t a, uint8_t v) { static_cast<FlatBus *>(u)->mem[a] = v; }
};

// Work RAM at $7E-$7F and the low 8 KiB mirror, ROM in the upper half of
// banks $00-$3F/$80-$BF (32 KiB banks), everything else reads open bus.
struct MappedBus {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x100000);
  uint8_t open_bus = 0;
  static uint8_t Read(void *u, uint32_t a) {
    auto *b = static_cast<MappedBus *>(u);
    const uint32_t bank = a >> 16, off = a & 0xFFFF;
    uint8_t v = b->open_bus;
    if ((bank & 0xFE) == 0x7E) v = b->wram[a & 0x1FFFF];
    else if ((bank & 0x40) == 0 && off < 0x2000) v = b->wram[off];
    else if ((bank & 0x40) == 0 && off >= 0x8000) v = b->rom[((bank & 0x3F) << 15 | (off & 0x7FFF)) % b->rom.size()];
    b->open_bus = v;
    return v;
  }
  static void Write(void *u, uint32_t a, uint8_t v) {
    auto *b = static_cast<MappedBus *>(u);
    const uint32_t bank = a >> 16, off = a & 0xFFFF;
    if ((bank & 0xFE) == 0x7E) b->wram[a & 0x1FFFF] = v;
    else if ((bank & 0x40) == 0 && off < 0x2000) b->wram[off] = v;
  }
  void load(uint32_t addr, const std::vector<uint8_t> &code) {
    for (size_t i = 0; i < code.size(); ++i) rom[(addr & 0x7FFF) + i] = code[i];
  }
};

// LDX #$FFFF / loop: DEX / BNE loop / BRA start (16-bit index, native).
const std::vector<uint8_t> kTight = {0xA2, 0xFF, 0xFF, 0xCA, 0xD0, 0xFD, 0x80, 0xF8};

// Native, M = X = 0 on entry. X counts 0..$FE in steps of 2.
const std::vector<uint8_t> kMixed = {
    0xBD, 0x10, 0x00,        // 8000 LDA $0010,X
    0x18,                    // 8003 CLC
    0x69, 0x34, 0x12,        // 8004 ADC #$1234
    0x9F, 0x00, 0x20, 0x7E,  // 8007 STA $7E2000,X
    0xB1, 0x20,              // 800B LDA ($20),Y
    0x57, 0x30,              // 800D EOR [$30],Y
    0xE6, 0x40,              // 800F INC $40
    0x48,                    // 8011 PHA
    0x20, 0x40, 0x80,        // 8012 JSR $8040
    0x68,                    // 8015 PLA
    0xE2, 0x20,              // 8016 SEP #$20
    0xA5, 0x50,              // 8018 LDA $50
    0x0A,                    // 801A ASL A
    0x85, 0x51,              // 801B STA $51
    0xC2, 0x20,              // 801D REP #$20
    0xE8,                    // 801F INX
    0xE8,                    // 8020 INX
    0xE0, 0x00, 0x01,        // 8021 CPX #$0100
    0xD0, 0xDA,              // 8024 BNE $8000
    0xA2, 0x00, 0x00,        // 8026 LDX #$0000
    0x80, 0xD5,              // 8029 BRA $8000
};
const std::vector<uint8_t> kMixedSub = {
    0xB9, 0x00, 0x10,  // 8040 LDA $1000,Y
    0x99, 0x02, 0x10,  // 8043 STA $1002,Y
    0x60,              // 8046 RTS
};

template <typename Bus>
void Load(Bus &bus, const std::vector<uint8_t> &code, uint32_t addr) {
  if constexpr (std::is_same_v<Bus, FlatBus>) {
    for (size_t i = 0; i < code.size(); ++i) bus.mem[addr + i] = code[i];
  } else {
    bus.load(addr, code);
  }
}

template <typename Bus>
void Run(benchmark::State &state, bool mixed, bool profiled) {
  if (profiled) {
    setenv("QUILLON_PHASE_MS", "1", 1);
    setenv("QUILLON_INTERP_OPCODE_HIST", "1", 1);
  } else {
    unsetenv("QUILLON_PHASE_MS");
    unsetenv("QUILLON_INTERP_OPCODE_HIST");
  }
  interp816_profile_reload_switches();
  auto bus = std::make_unique<Bus>();
  Load(*bus, mixed ? kMixed : kTight, 0x008000);
  if (mixed) Load(*bus, kMixedSub, 0x008040);
  Interp816 cpu;
  interp816_init_in_place(&cpu, bus.get(), &Bus::Read, &Bus::Write);
  cpu.pc = 0x8000;
  cpu.s = 0x01FF;
  cpu.d = 0x0000;
  cpu.db = 0x00;
  cpu.y = 0x0004;
  uint64_t steps = 0, cycles = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) cycles += interp816_runOpcode(&cpu);
    steps += 4096;
  }
  benchmark::DoNotOptimize(cpu.a);
  state.counters["insn_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["cyc_per_insn"] = double(cycles) / double(steps ? steps : 1);
  // How many real-time console CPUs this keeps up with (1.8 M instructions a second each).
  state.counters["x_realtime"] = benchmark::Counter(double(steps) / 1.8e6, benchmark::Counter::kIsRate);
  interp816_profile_clear_all();
}

void BM_Interp816_TightLoop_Flat(benchmark::State &s) { Run<FlatBus>(s, false, false); }
void BM_Interp816_MixedProgram_Flat(benchmark::State &s) { Run<FlatBus>(s, true, false); }
void BM_Interp816_TightLoop_Mapped(benchmark::State &s) { Run<MappedBus>(s, false, false); }
void BM_Interp816_MixedProgram_Mapped(benchmark::State &s) { Run<MappedBus>(s, true, false); }
void BM_Interp816_TightLoop_Profiled(benchmark::State &s) { Run<MappedBus>(s, false, true); }
void BM_Interp816_MixedProgram_Profiled(benchmark::State &s) { Run<MappedBus>(s, true, true); }

BENCHMARK(BM_Interp816_TightLoop_Flat);
BENCHMARK(BM_Interp816_MixedProgram_Flat);
BENCHMARK(BM_Interp816_TightLoop_Mapped);
BENCHMARK(BM_Interp816_MixedProgram_Mapped);
BENCHMARK(BM_Interp816_TightLoop_Profiled);
BENCHMARK(BM_Interp816_MixedProgram_Profiled);

}  // namespace
