#include "runtime/translated/cpu_bus.h"

#include <cstdio>

#include "runtime/console/apu_bridge.h"
#include "runtime/console/apu_deferral.h"
#include "runtime/console/bus_pages.h"
#include "runtime/cart/cart.h"
#include "sound/coprocessors/cx4.h"
#include "runtime/base/env_switch.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/game_services.h"
#include "runtime/interp/interp816_profile.h"
#include "runtime/translated/rtl_accessors.h"
#include "runtime/console/snes.h"

extern "C" {
CpuStageWindowStoreHook g_stage_window_store_hook = nullptr;
}

CpuBusWriteObserver g_cpu_bus_write_observer = nullptr;

namespace {

inline Cart *bus_cart() { return g_snes ? g_snes->cart : nullptr; }

inline void note_bus(uint8_t bank, uint16_t addr) {
  if (Cart *c = bus_cart()) cart_note_cpu_bus(c, bank, addr);
}

inline bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }  // $00-$3F, $80-$BF
inline bool is_io(uint16_t addr) { return addr >= 0x2000 && addr < 0x6000; }
inline bool is_apu_port(uint16_t addr) { return (addr & 0x7FC0) == 0x2140; }
inline bool in_6000_window(uint16_t addr) { return addr >= 0x6000 && addr < 0x8000; }

void charge_io(uint16_t addr) {
  g_main_cpu_cycles_estimate += kIoAccessEstimate;
  if (is_apu_port(addr)) g_apu_pace_cycles_estimate += kIoAccessEstimate;
}

// Accesses the cartridge answers itself (coprocessor windows), by board type.
bool cart_routed(const Cart *c, uint8_t bank, uint16_t addr) {
  if (!c) return false;
  switch (c->type) {
    case kCartSuperFx:
    case kCartSa1:
      return true;
    case kCartCx4:
      // Its window, and bank $00's vectors while the chip owns the bus (the
      // board answers them with its own).
      return (low_bank(bank) && in_6000_window(addr)) ||
             ((bank & 0x7F) == 0 && addr >= 0xFFC0 && cx4_owns_bus(c->cx4));
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      return (bank & 0x60) == 0 && in_6000_window(addr);
    default:
      return false;
  }
}

// LoROM answers $6000-$7FFF of the low banks with the previous bus byte.
bool lorom_open_bus_window(const Cart *c, uint8_t bank, uint16_t addr) {
  return c && c->type == kCartLoRom && low_bank(bank) && in_6000_window(addr);
}

uint8_t rom_byte(uint8_t bank, uint16_t addr) { return rtl_rom_read8(uint32_t(bank) << 16 | addr); }

// Cartridge space below the work-RAM and I/O cases of cpu_read8.
uint8_t read_cart_space(CpuState *cpu, uint8_t bank, uint16_t addr) {
  Cart *c = bus_cart();
  if (cart_routed(c, bank, addr)) return cart_read(c, bank, addr);
  const int off = cpu_sram_offset(bank, addr);
  if (off >= 0) return c->ram[off];
  if (lorom_open_bus_window(c, bank, addr)) return cpu->open_bus;
  return rom_byte(bank, addr);
}

// A byte write after open bus and the write observer: the routing of cpu_write8.
void write8_routed(CpuState *cpu, uint8_t bank, uint16_t addr, uint8_t value) {
  // Every access is noted, work RAM and I/O too: the SA-1 tells from the last
  // one whether the main CPU holds the ROM bus.
  if (bank == 0x7E || bank == 0x7F) {
    cpu_wram_store8(cpu, bus_cart(), uint32_t(bank) << 16 | addr, (bank == 0x7F ? 0x10000u : 0u) + addr, value);
    return;
  }
  if (low_bank(bank) && addr < 0x2000) {
    cpu_wram_store8(cpu, bus_cart(), uint32_t(bank) << 16 | addr, addr, value);
    return;
  }
  note_bus(bank, addr);
  if (low_bank(bank)) {
    if (is_io(addr)) {
      charge_io(addr);
      WriteReg(addr, value);
      return;
    }
  }
  Cart *c = bus_cart();
  if (cart_routed(c, bank, addr)) {
    cart_write(c, bank, addr, value);
    return;
  }
  const int off = cpu_sram_offset(bank, addr);
  if (off >= 0) c->ram[off] = value;  // ROM is never written
}

// The WRAM offset of bank:addr, or -1 when it is not work RAM.
inline int32_t wram_offset(uint8_t bank, uint16_t addr) {
  if (bank == 0x7E) return addr;
  if (bank == 0x7F) return 0x10000 + addr;
  if (low_bank(bank) && addr < 0x2000) return addr;
  return -1;
}

void pace_line(EnvSwitch &sw, const char *kind, uint8_t bank, uint16_t addr, int cycles) {
  if (sw.present()) {
    std::fprintf(stderr, "[pace] f=%d %s b=$%02X a=$%04X sp=%u\n", int(snes_frame_counter), kind, bank, addr,
                 unsigned(cycles));
  }
}

EnvSwitch s_pace_r8("QUILLON_PACELOG");
EnvSwitch s_pace_r16("QUILLON_PACELOG");
EnvSwitch s_pace_w8("QUILLON_PACELOG");
EnvSwitch s_pace_w16("QUILLON_PACELOG");

int word_cycles(uint8_t bank, uint16_t addr) {
  return cpu_region_speed(uint32_t(bank) << 16 | addr) +
         cpu_region_speed(uint32_t(bank) << 16 | uint16_t(addr + 1));
}

}  // namespace

void cpu_bus_set_write_observer(CpuBusWriteObserver observer) { g_cpu_bus_write_observer = observer; }

void cpu_bus_reset() { g_cpu_bus_write_observer = nullptr; }

bool cpu_bus_has_cart() { return bus_cart() != nullptr; }

uint8_t *cpu_bus_cart_rom_ptr(uint8_t bank, uint16_t addr) {
  Cart *c = bus_cart();
  return c ? cart_getRomPtr(c, bank, addr) : nullptr;
}

const uint8_t *cpu_bus_rom_image(uint32_t *size) {
  Cart *c = bus_cart();
  if (size) *size = c ? c->rom_size : 0;
  return c ? c->rom : nullptr;
}

extern "C" {

int cpu_region_speed(uint32_t addr24) { return cpu_region_speed_inline(addr24); }

int cpu_sram_offset(uint8_t bank, uint16_t addr) {
  // One battery-RAM rule for the whole system: the cartridge's.
  const Cart *c = bus_cart();
  if (!c || !c->ram || c->ram_size == 0) return -1;
  return cart_sram_offset(c, bank, addr);
}

uint8_t cpu_read8(CpuState *cpu, uint8_t bank, uint16_t addr) {
  note_bus(bank, addr);
  uint8_t v;
  // Work RAM, ROM and battery RAM of fixed boards: one page-table lookup.
  if (const Snes *s = g_snes; s && s->bus_pages && s->wram == cpu->ram) {
    if (const uint8_t *p = bus_page_ptr(s->bus_pages, uint32_t(bank) << 16 | addr)) {
      v = *p;
      cpu->open_bus = v;
      return v;
    }
  }
  if (bank == 0x7F) {
    v = cpu->ram[0x10000u + addr];
  } else if (bank == 0x7E) {
    v = cpu->ram[addr];
  } else if (low_bank(bank) && addr < 0x2000) {
    v = cpu->ram[addr];
  } else if (low_bank(bank) && addr >= 0x2140 && addr <= 0x217F && g_snes) {
    // An audio port: what the register read comes to, without its decoding
    // (a wait on the sound CPU reads one every few instructions).
    charge_io(addr);
    v = snes_read_audio_port(g_snes, addr);
  } else if (low_bank(bank) && is_io(addr)) {
    charge_io(addr);
    v = ReadRegOpenBus(addr, cpu->open_bus);
  } else {
    v = read_cart_space(cpu, bank, addr);
  }
  cpu->open_bus = v;
  return v;
}

uint16_t cpu_read16(CpuState *cpu, uint8_t bank, uint16_t addr) {
  const uint16_t next = uint16_t(addr + 1);
  if (bank == 0x7E || bank == 0x7F) {
    const uint32_t base = bank == 0x7F ? 0x10000u : 0u;
    note_bus(bank, addr);
    const uint8_t lo = cpu->ram[base + addr];
    const uint8_t hi = cpu->ram[base + next];  // $7E:FFFF pairs with $7E:0000, not bank $7F
    cpu->open_bus = hi;
    return uint16_t(lo | hi << 8);
  }
  if (low_bank(bank) && addr < 0x2000) {
    note_bus(bank, addr);
    const uint8_t lo = cpu->ram[addr];
    if (addr == 0x1FFF) {
      cpu->open_bus = lo;
      const uint8_t hi = cpu_read8(cpu, bank, 0x2000);  // the high byte is I/O
      return uint16_t(lo | hi << 8);
    }
    const uint8_t hi = cpu->ram[next];
    cpu->open_bus = hi;
    return uint16_t(lo | hi << 8);
  }
  if (low_bank(bank) && is_io(addr)) {
    note_bus(bank, addr);
    g_main_cpu_cycles_estimate += kIoAccessEstimate;
    if (is_apu_port(addr)) {
      g_apu_pace_cycles_estimate += kIoAccessEstimate;
      const uint16_t w = ReadRegWord(addr);
      cpu->open_bus = uint8_t(w >> 8);
      return w;
    }
    const uint8_t lo = ReadRegOpenBus(addr, cpu->open_bus);
    const uint8_t hi = ReadRegOpenBus(next, lo);
    cpu->open_bus = hi;
    return uint16_t(lo | hi << 8);
  }
  const Cart *c = bus_cart();
  // Coprocessor windows, battery RAM, the LoROM open-bus window and the last byte
  // of a bank (whose high byte wraps to offset 0 of the same bank) go byte by byte.
  if (cart_routed(c, bank, addr) || cpu_sram_offset(bank, addr) >= 0 || lorom_open_bus_window(c, bank, addr) ||
      addr == 0xFFFF) {
    const uint8_t lo = cpu_read8(cpu, bank, addr);
    const uint8_t hi = cpu_read8(cpu, bank, next);
    return uint16_t(lo | hi << 8);
  }
  note_bus(bank, addr);
  const uint16_t w = rtl_rom_read16(uint32_t(bank) << 16 | addr);
  cpu->open_bus = uint8_t(w >> 8);
  return w;
}

void cpu_write8(CpuState *cpu, uint8_t bank, uint16_t addr, uint8_t value) {
  cpu->open_bus = value;
  if (g_cpu_bus_write_observer) g_cpu_bus_write_observer(bank, addr, value, 1);
  write8_routed(cpu, bank, addr, value);
}

void cpu_write16(CpuState *cpu, uint8_t bank, uint16_t addr, uint16_t value) {
  const uint8_t lo = uint8_t(value);
  const uint8_t hi = uint8_t(value >> 8);
  const uint16_t next = uint16_t(addr + 1);
  cpu->open_bus = hi;
  if (g_cpu_bus_write_observer) g_cpu_bus_write_observer(bank, addr, value, 2);
  note_bus(bank, addr);
  const int32_t off = wram_offset(bank, addr);
  if (off >= 0) {
    const int32_t off_hi = wram_offset(bank, next);
    if (off_hi == off + 1) {
      uint8_t *ram = cpu->ram;
      const uint16_t old = uint16_t(ram[off] | ram[off + 1] << 8);
      ram[off] = lo;
      ram[off + 1] = hi;
      if (g_stage_window_store_hook && off >= 0x1E71 && off <= 0x1E79) {
        // A word touching the hook's byte pairs reports the pair's odd byte.
        const uint32_t reported = (off == 0x1E74 || off == 0x1E78) ? uint32_t(off + 1) : uint32_t(off);
        g_stage_window_store_hook(reported, g_interp816_cur_pc);
      }
      debug_on_wram_write_word(uint32_t(off), old, value);
      return;
    }
    // Not contiguous ($7E:FFFF, $7F:FFFF, mirror $1FFF): two byte writes, low first.
    write8_routed(cpu, bank, addr, lo);
    write8_routed(cpu, bank, next, hi);
    cpu->open_bus = hi;
    return;
  }
  if (low_bank(bank) && is_io(addr)) {
    charge_io(addr);
    WriteRegWord(addr, value);
    return;
  }
  Cart *c = bus_cart();
  if (cart_routed(c, bank, addr)) {
    cart_write(c, bank, addr, lo);
    write8_routed(cpu, bank, next, hi);
    return;
  }
  const int sram_lo = cpu_sram_offset(bank, addr);
  if (sram_lo < 0) return;  // ROM: nothing is written
  c->ram[sram_lo] = lo;
  const int sram_hi = cpu_sram_offset(bank, next);
  if (sram_hi >= 0) {
    c->ram[sram_hi] = hi;
  } else {
    write8_routed(cpu, bank, next, hi);
  }
}

uint8_t cpu_read8_paced(CpuState *cpu, uint8_t bank, uint16_t addr) {
  const int cycles = cpu_region_speed(uint32_t(bank) << 16 | addr);
  cpu->master_clock += uint64_t(cycles);
  pace_line(s_pace_r8, "r8", bank, addr, cycles);
  return cpu_read8(cpu, bank, addr);
}

uint16_t cpu_read16_paced(CpuState *cpu, uint8_t bank, uint16_t addr) {
  const int cycles = word_cycles(bank, addr);
  cpu->master_clock += uint64_t(cycles);
  pace_line(s_pace_r16, "r16", bank, addr, cycles);
  return cpu_read16(cpu, bank, addr);
}

void cpu_write8_paced(CpuState *cpu, uint8_t bank, uint16_t addr, uint8_t value) {
  const int cycles = cpu_region_speed(uint32_t(bank) << 16 | addr);
  cpu->master_clock += uint64_t(cycles);
  pace_line(s_pace_w8, "w8", bank, addr, cycles);
  cpu_write8(cpu, bank, addr, value);
}

void cpu_write16_paced(CpuState *cpu, uint8_t bank, uint16_t addr, uint16_t value) {
  const int cycles = word_cycles(bank, addr);
  cpu->master_clock += uint64_t(cycles);
  pace_line(s_pace_w16, "w16", bank, addr, cycles);
  cpu_write16(cpu, bank, addr, value);
}

void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook hook) { g_stage_window_store_hook = hook; }

void cpu_dbg_funcname(const char *) {}

}  // extern "C"

uint8_t cpu_read_audio_port(CpuState *cpu, uint8_t bank, uint16_t addr) {
  note_bus(bank, addr);
  charge_io(addr);
  // While the unit stands ahead of a wait and nothing watches the port reads,
  // the byte the memory map's read finds: the one at the CPU's time.
  uint8_t v;
  if (!g_apu_deferral.ahead || !rtl_apu_ahead_port(g_snes->apu, addr & 3, &v) || rtl_apu_port_reads_observed() ||
      audio_trace_installed())
    v = snes_read_audio_port(g_snes, addr);
  cpu->open_bus = v;
  return v;
}

