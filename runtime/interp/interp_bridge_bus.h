// The interpreter bridge's bus: the page table's short cuts (work RAM, ROM
// and battery RAM of fixed boards, work-RAM stores nobody watches) inline,
// everything else through the memory map out of line. The bus callbacks of
// the interpreter instance and the instruction set compiled over this bus
// (interp_bridge_ops.h) make their accesses through these. Private to the
// bridge.
#pragma once
#include <cstdint>

#include "runtime/console/bus_pages.h"
#include "runtime/interp/interp_bridge_internal.h"
#include "runtime/services/game_services.h"
#include "runtime/translated/cpu_bus.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

namespace bridge_detail {

// What the page table does not serve, classified by address, through the
// accessors. The word forms do an I/O word in one access, other words as
// their byte accesses in the interpreter's order while the short cuts are on;
// false (nothing done) while they are off, for the interpreter's byte accesses.
[[gnu::noinline]] uint8_t bus_read_slow(CpuState *cpu, uint32_t addr);
[[gnu::noinline]] void bus_write_slow(CpuState *cpu, uint32_t addr, uint8_t value);
[[gnu::noinline]] uint16_t bus_read_pair_slow(CpuState *cpu, uint32_t lo, uint32_t hi);
[[gnu::noinline]] bool bus_read_word_slow(CpuState *cpu, uint32_t lo, uint32_t hi, uint16_t *out);
[[gnu::noinline]] bool bus_write_word_slow(CpuState *cpu, uint32_t lo, uint32_t hi, uint16_t value, int high_first);

// A read of live state: the live-read epoch, and the progress epoch when the
// address shows a value its cache slot has not seen.
[[gnu::always_inline]] inline void note_live(uint32_t addr, uint8_t v) {
  ++s_continuous_read_epoch;
  DynamicValue &d = s_dynamic_values[(addr ^ addr >> 8 ^ addr >> 16) & 63];
  if (!d.valid || d.addr != addr || d.value != v) {
    d.addr = addr;
    d.value = v;
    d.valid = 1;
    ++s_dynamic_progress_epoch;
  }
}


// The page speeds of the current FastROM switch, for the accesses of the
// main CPU's step (bridge_run_opcode brings it up at the step's start, a
// write that takes the slow path after the write: nothing else in a step can
// move the switch).
extern const uint8_t *s_step_speeds;
inline void step_speeds_refresh() { s_step_speeds = kCpuPageSpeeds.by_memsel[g_memsel != 0]; }

// The charge of `accesses` byte accesses to one mapped page. kInStep: an
// access of the main CPU's step, where bus timing is on.
template <bool kInStep>
[[gnu::always_inline]] inline void charge_page(uint32_t page, uint32_t accesses) {
  if constexpr (kInStep) {
    s_bus_cycles += accesses;
    s_bus_master += uint64_t(s_step_speeds[page]) * accesses;
  } else if (s_bus_timing_active) {
    s_bus_cycles += accesses;
    s_bus_master += uint64_t(kCpuPageSpeeds.by_memsel[g_memsel != 0][page]) * accesses;
  }
}


// A read of a mapped page (work RAM, ROM and battery RAM of fixed boards), p at
// its byte: what bus_read_slow and the accessor do for it, without the decoding.
template <bool kInStep = false>
[[gnu::always_inline]] inline uint8_t read_mapped(CpuState *cpu, const SnesBusPages *pg, uint32_t addr,
                                                  const uint8_t *p) {
  const uint32_t page = addr >> kBusPageShift;
  charge_page<kInStep>(page, 1);
  const uint8_t v = *p;
  s_cart->cpu_bus_note = addr;
  cpu->open_bus = v;
  if (const uint8_t f = pg->flags[page]) {
    if (f & kBusPageLive) note_live(addr, v);
    if (f & kBusPageVolatile) ++s_volatile_read_epoch;
  }
  return v;
}


// The page byte of a 24-bit address, or null when the page is not mapped.
[[gnu::always_inline]] inline const uint8_t *mapped_byte(const SnesBusPages *pg, uint32_t addr) {
  const uint8_t *p = pg->read[addr >> kBusPageShift];
  return p ? p + (addr & kBusPageMask) : nullptr;
}


// Work-RAM stores may skip the accessor only while nobody watches them.
inline bool plain_wram_writes() {
  return !g_cpu_bus_write_observer && !g_debug_wram_write_hooked && !g_stage_window_store_hook;
}


// The work-RAM offset of a mapped byte, or kSnesWramSize and above when the
// byte is not work RAM (ROM, battery RAM).
inline uintptr_t wram_offset_of(const CpuState *cpu, const uint8_t *p) {
  return uintptr_t(p) - uintptr_t(cpu->ram);
}


// A work-RAM byte write while nobody watches: what bus_write_slow and the accessor
// do for it (charge, write epoch, open bus, bus note, store).
template <bool kInStep = false>
[[gnu::always_inline]] inline void write_wram_plain(CpuState *cpu, uint32_t addr, uintptr_t offset, uint8_t value) {
  charge_page<kInStep>(addr >> kBusPageShift, 1);
  ++g_interp_bridge_write_epoch;
  cpu->open_bus = value;
  s_cart->cpu_bus_note = addr;
  cpu->ram[offset] = value;
}


// Two byte reads, low first, when both bytes lie on one mapped page: one
// lookup and one charge for both. False (nothing done) otherwise.
template <bool kInStep = false>
[[gnu::always_inline]] inline bool read_same_page(CpuState *cpu, uint32_t lo, uint32_t hi, uint16_t *out) {
  const SnesBusPages *pg = s_fast_pages;
  const uint32_t page = lo >> kBusPageShift;
  const uint8_t *p = pg->read[page];
  if (!p || (hi >> kBusPageShift) != page) return false;
  charge_page<kInStep>(page, 2);
  const uint8_t l = p[lo & kBusPageMask], h = p[hi & kBusPageMask];
  s_cart->cpu_bus_note = hi;
  cpu->open_bus = h;
  if (const uint8_t f = pg->flags[page]) {
    if (f & kBusPageLive) {
      note_live(lo, l);
      note_live(hi, h);
    }
    if (f & kBusPageVolatile) s_volatile_read_epoch += 2;
  }
  *out = uint16_t(l | h << 8);
  return true;
}

// The bus callbacks' work (addresses of any width; 24 bits are used).
template <bool kInStep = false>
[[gnu::always_inline]] inline uint8_t bus_read(CpuState *cpu, uint32_t addr) {
  addr &= 0xFFFFFF;
  const SnesBusPages *pg = s_fast_pages;
  if (const uint8_t *p = mapped_byte(pg, addr)) return read_mapped<kInStep>(cpu, pg, addr, p);
  return bus_read_slow(cpu, addr);
}

// `count` byte reads from addr up in its bank, as as many bus_read calls in a
// row make them (the wait fast path's opcode and operand fetches): where all
// lie on one mapped page, one look-up and one charge for all, each byte still
// noted in its order on a live page.
template <bool kInStep = false>
[[gnu::always_inline]] inline void bus_read_run(CpuState *cpu, uint32_t addr, int count) {
  addr &= 0xFFFFFF;
  const SnesBusPages *pg = s_fast_pages;
  const uint32_t page = addr >> kBusPageShift;
  const uint8_t *p = pg->read[page];
  if (!p || count <= 0 || ((addr + uint32_t(count) - 1) >> kBusPageShift) != page) {
    for (int i = 0; i < count; ++i) bus_read<kInStep>(cpu, (addr & 0xFF0000) | uint16_t(addr + uint32_t(i)));
    return;
  }
  p += addr & kBusPageMask;
  charge_page<kInStep>(page, uint32_t(count));
  if (const uint8_t f = pg->flags[page]) {
    if (f & kBusPageLive)
      for (int i = 0; i < count; ++i) note_live(addr + uint32_t(i), p[i]);
    if (f & kBusPageVolatile) s_volatile_read_epoch += uint64_t(count);
  }
  s_cart->cpu_bus_note = addr + uint32_t(count) - 1;
  cpu->open_bus = p[count - 1];
}

// Both bytes on one mapped page (never an I/O word): the two byte reads the
// interpreter would make, in one call instead of three. Other words take the
// slow path.
template <bool kInStep = false>
[[gnu::always_inline]] inline bool bus_read_word(CpuState *cpu, uint32_t lo, uint32_t hi, uint16_t *out) {
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  if (read_same_page<kInStep>(cpu, lo, hi, out)) return true;
  return bus_read_word_slow(cpu, lo, hi, out);
}

template <bool kInStep = false>
[[gnu::always_inline]] inline uint16_t bus_read_pair(CpuState *cpu, uint32_t lo, uint32_t hi) {
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  uint16_t v;
  if (read_same_page<kInStep>(cpu, lo, hi, &v)) return v;
  return bus_read_pair_slow(cpu, lo, hi);
}

template <bool kInStep = false>
[[gnu::always_inline]] inline void bus_write(CpuState *cpu, uint32_t addr, uint8_t value) {
  addr &= 0xFFFFFF;
  if (const SnesBusPages *pg = s_fast_pages; plain_wram_writes()) {
    if (const uint8_t *p = mapped_byte(pg, addr)) {
      if (const uintptr_t offset = wram_offset_of(cpu, p); offset < kSnesWramSize) {
        write_wram_plain<kInStep>(cpu, addr, offset, value);
        return;
      }
    }
  }
  bus_write_slow(cpu, addr, value);
}

// Both bytes on one work-RAM page (never an I/O word; a page inside work RAM
// lies wholly inside it) while nobody watches: the two byte writes the
// interpreter would make, in its order. Other words take the slow path.
template <bool kInStep = false>
[[gnu::always_inline]] inline bool bus_write_word(CpuState *cpu, uint32_t lo, uint32_t hi, uint16_t value,
                                                  int high_first) {
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  if (const SnesBusPages *pg = s_fast_pages; plain_wram_writes()) {
    const uint32_t page = lo >> kBusPageShift;
    const uint8_t *p = pg->read[page];
    if (p && (hi >> kBusPageShift) == page) {
      if (const uintptr_t base = wram_offset_of(cpu, p); base < kSnesWramSize) {
        const uintptr_t off_lo = base + (lo & kBusPageMask), off_hi = base + (hi & kBusPageMask);
        if (high_first) {
          write_wram_plain<kInStep>(cpu, hi, off_hi, uint8_t(value >> 8));
          write_wram_plain<kInStep>(cpu, lo, off_lo, uint8_t(value));
        } else {
          write_wram_plain<kInStep>(cpu, lo, off_lo, uint8_t(value));
          write_wram_plain<kInStep>(cpu, hi, off_hi, uint8_t(value >> 8));
        }
        return true;
      }
    }
  }
  return bus_write_word_slow(cpu, lo, hi, value, high_first);
}

}  // namespace bridge_detail
