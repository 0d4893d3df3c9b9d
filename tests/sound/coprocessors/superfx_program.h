// A GSU on a small ROM and RAM of its own, for hand-assembled programs:
// bytes placed at a GSU address of bank 0, started through the main-CPU
// registers as a game does, and run either by syncs or step by step.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sound/coprocessors/superfx.h"

namespace gsu_asm {

using Bytes = std::vector<uint8_t>;

struct SuperFxDeleter {
  void operator()(SuperFx *g) const { superfx_destroy(g); }
};
using SuperFxPtr = std::unique_ptr<SuperFx, SuperFxDeleter>;

// Opcodes with a register or immediate in the low nibble.
inline uint8_t To(int n) { return uint8_t(0x10 | n); }
inline uint8_t With(int n) { return uint8_t(0x20 | n); }
inline uint8_t From(int n) { return uint8_t(0xB0 | n); }
inline Bytes Ibt(int n, int8_t v) { return {uint8_t(0xA0 | n), uint8_t(v)}; }
inline Bytes Iwt(int n, uint16_t v) { return {uint8_t(0xF0 | n), uint8_t(v), uint8_t(v >> 8)}; }
constexpr uint8_t kStop = 0x00, kNop = 0x01, kCache = 0x02, kAlt1 = 0x3D, kAlt2 = 0x3E, kAlt3 = 0x3F, kPlot = 0x4C,
                  kColor = 0x4E, kLoop = 0x3C;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Bench {
 public:
  explicit Bench(uint32_t ram_size = 0x10000)
      : rom(0x20000, 0), ram(ram_size, 0), gsu(superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), ram_size)) {
    superfx_reset(gsu.get(), now);
  }
  // Bank 0 maps $0000-$7FFF and $8000-$FFFF onto ROM offsets 0-$7FFF.
  void program(const Bytes &code, uint16_t address = 0x8000) {
    for (size_t i = 0; i < code.size(); ++i) rom[((address & 0x7FFF) + i) & 0x7FFF] = code[i];
  }
  void io(uint16_t address, uint8_t v) { superfx_cpu_write_io(gsu.get(), address, v); }
  uint8_t io(uint16_t address) { return superfx_cpu_read_io(gsu.get(), address); }
  // The main CPU writes R15 (high byte last), which starts the GSU.
  void start(uint16_t r15 = 0x8000, uint8_t pbr = 0) {
    io(0x3034, pbr);
    io(0x301E, uint8_t(r15));
    io(0x301F, uint8_t(r15 >> 8));
  }
  void sync(uint64_t clocks) { superfx_sync(gsu.get(), now += clocks); }
  // Runs by syncs of a scanline's worth until STOP; false when it never stops.
  bool run_to_stop(uint64_t max_clocks = 50000000) {
    for (uint64_t spent = 0; spent < max_clocks && (gsu->sfr & kSfrGo); spent += 1364) sync(1364);
    return !(gsu->sfr & kSfrGo);
  }
  // One instruction step, returning the clocks it cost.
  int64_t step() {
    const int64_t before = gsu->owed;
    superfx_run_one(gsu.get());
    return before - gsu->owed;
  }
  // Steps until the instruction at `address` (program bank) is the next to run.
  void run_until(uint16_t address, int max_steps = 100000) {
    for (int i = 0; i < max_steps && gsu->nextPc != (uint32_t(gsu->pbr) << 16 | address); ++i) step();
  }
  uint16_t reg(int n) const { return gsu->r[n].v; }
  void set(int n, uint16_t v) { gsu->r[n].v = v; }
  bool flag(uint16_t bit) const { return gsu->sfr & bit; }
  SuperFx *operator->() { return gsu.get(); }
  SuperFx *get() { return gsu.get(); }

  std::vector<uint8_t> rom, ram;
  SuperFxPtr gsu;
  uint64_t now = 1000;
};

}  // namespace gsu_asm
