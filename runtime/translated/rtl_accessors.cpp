#include "runtime/translated/rtl_accessors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ppu/ppu.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/cart/cart.h"
#include "runtime/console/cpu.h"
#include "runtime/console/dma.h"
#include "runtime/base/env_switch.h"
#include "runtime/services/host_services.h"
#include "runtime/interp/interp816_profile.h"
#include "runtime/services/mod_services.h"
#include "runtime/console/snes.h"
#include "sound/apu.h"
#include "sound/coprocessors/cx4.h"
#include "sound/coprocessors/sa1.h"
#include "sound/msu1.h"

// The widescreen world-tile shadow, when the picture processor's build has it.
extern "C" void WsShadowOnVramWrite(uint16_t word_addr, uint16_t word) __attribute__((weak));

extern "C" {
uint8_t g_memsel = 0;
uint8_t g_fail = 0;
}

namespace {

uint64_t s_unreachable = 0;
// Where off-rails ROM pointers point: a copy of the ROM's first bank, refreshed
// on every such event, so stray writes through the pointer never reach the image.
uint8_t s_offrails_scratch[kOffRailsScratchSize];

EnvSwitch s_offrails_stderr("QUILLON_OFFRAILS_STDERR");

inline Cart *bus_cart() { return g_snes ? g_snes->cart : nullptr; }

inline uint8_t cart_type() {
  const Cart *c = bus_cart();
  return c ? c->type : uint8_t(kCartNone);
}

void sync_coprocessors() {
  if (Cart *c = bus_cart()) cart_sync_coprocessors(c, g_cpu.master_clock);
}

inline bool in(uint16_t a, uint16_t lo, uint16_t hi) { return a >= lo && a <= hi; }

bool sa1_window(uint16_t a) {
  const Cart *c = bus_cart();
  return c && c->type == kCartSa1 && c->sa1 && (in(a, 0x2200, 0x23FF) || in(a, 0x3000, 0x37FF));
}

void note_off_rails(uint32_t a) {
  if (!g_fail) {
    if (s_offrails_stderr.on()) {
      std::fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n", a,
                   g_cpu.pb, g_cpu.db, g_cpu.s, g_last_recomp_func ? g_last_recomp_func : "<none>",
                   g_interp816_cur_pc);
    }
    g_fail = 1;
  }
}

uint8_t *off_rails(uint32_t a) {
  note_off_rails(a);
  uint32_t size = 0;
  const Cart *c = bus_cart();
  const uint8_t *rom = c ? c->rom : nullptr;
  if (rom) size = std::min<uint32_t>(c->rom_size, kOffRailsScratchSize);
  if (size) std::memcpy(s_offrails_scratch, rom, size);
  std::memset(s_offrails_scratch + size, 0, kOffRailsScratchSize - size);
  return s_offrails_scratch;
}

uint8_t *wram_ptr(uint32_t offset) {
  if (!g_cpu.ram) return off_rails(offset);
  return g_cpu.ram + offset;
}

// The host pointer for a resolved 24-bit indirect address.
uint8_t *resolve_indirect(uint32_t p) {
  p &= 0xFFFFFF;
  const uint8_t bank = uint8_t(p >> 16);
  if (bank == 0x7E || bank == 0x7F) return wram_ptr(p & 0x1FFFF);
  if ((p & 0xFFFF) >= 0x2000) return RomPtr(p);
  return wram_ptr(p & 0x1FFF);
}

// One 16-bit VRAM data write at the current (remapped) address, as the two byte
// writes would leave it when the address steps after the high byte.
void vram_write_word(Ppu *ppu, uint16_t v) {
  const uint16_t w = ppu_getVramRemap(ppu->vram_addr, ppu->vram_remap) & 0x7FFF;
  ppu->vram[w] = v;
  ppu->vram_writes++;
  snes_text_xlate_on_vram_write_c(w, 0);
  if (WsShadowOnVramWrite) WsShadowOnVramWrite(w, v);
  ppu->vram_addr = uint16_t(ppu->vram_addr + ppu->vram_step);
}

// The status registers drive only some data lines; the others keep the last
// byte on the bus, so BIT $4210 after the operand $42 sets V as on the console.
uint8_t status_with_open_bus(uint16_t a, uint8_t v, uint8_t open_bus) {
  switch (a) {
    case 0x4210:
      return uint8_t((v & 0x8F) | (open_bus & 0x70));
    case 0x4211:
      return uint8_t((v & 0x80) | (open_bus & 0x7F));
    case 0x4212:
      return uint8_t((v & 0xC1) | (open_bus & 0x3E));
    default:
      return v;
  }
}

}  // namespace

uint8_t rtl_rom_read8(uint32_t a) {
  a &= 0xFFFFFF;
  Cart *c = bus_cart();
  if (c) {
    if (const uint8_t *p = cart_getRomPtr(c, uint8_t(a >> 16), uint16_t(a))) return p[0];
  }
  note_off_rails(a);
  return (c && c->rom && c->rom_size) ? c->rom[0] : 0;
}

uint16_t rtl_rom_read16(uint32_t a) {
  a &= 0xFFFFFF;
  Cart *c = bus_cart();
  if (c) {
    if (const uint8_t *p = cart_getRomPtr(c, uint8_t(a >> 16), uint16_t(a))) {
      // The next image byte only when it is inside the image and the address does
      // not cross a 32 KiB half of the bank (a LoROM bank maps $8000 to the start
      // of the same 32 KiB that $7FFF ends); otherwise (the last byte of the image,
      // a window of another memory, a LoROM half) the second byte maps on its own.
      if (c->rom && p >= c->rom && p + 1 < c->rom + c->rom_size && (a & 0x7FFF) != 0x7FFF)
        return uint16_t(p[0] | p[1] << 8);
      const uint32_t next = (a & 0xFF0000) | uint16_t(a + 1);
      return uint16_t(p[0] | rtl_rom_read8(next) << 8);
    }
  }
  note_off_rails(a);
  return (c && c->rom && c->rom_size >= 2) ? uint16_t(c->rom[0] | c->rom[1] << 8) : 0;
}

uint64_t rtl_unreachable_count() { return s_unreachable; }

void rtl_accessors_reset() {
  g_memsel = 0;
  g_fail = 0;
  s_unreachable = 0;
}

extern "C" {

uint8_t *RomPtr(uint32_t a) {
  a &= 0xFFFFFF;
  if (Cart *c = bus_cart()) {
    const uint8_t bank = uint8_t(a >> 16);
    const uint16_t offset = uint16_t(a);
    // The CX4's data RAM answers its window in the system banks.
    if (c->type == kCartCx4 && (bank & 0x40) == 0 && offset >= 0x6000 && offset < 0x8000) {
      if (uint8_t *p = cx4_ram_ptr(c->cx4, offset)) return p;
    }
    if (uint8_t *p = cart_getRomPtr(c, bank, offset)) return p;
  }
  return off_rails(a);
}

uint8_t *SnesRomPtr(uint32_t a) { return RomPtr(a); }

uint8_t *IndirPtrDB(uint8_t dp, uint16_t offset) {
  if (!g_cpu.ram) return off_rails(0);
  const uint16_t ptr = uint16_t(g_cpu.ram[dp] | g_cpu.ram[dp + 1] << 8);
  const uint8_t bank = g_snes_cpu ? g_snes_cpu->db : g_cpu.db;
  return resolve_indirect((uint32_t(bank) << 16 | ptr) + offset);
}

uint8_t *IndirPtr_Slow(const uint8_t *stored_pointer, uint16_t offset) {
  const uint32_t ptr = uint32_t(stored_pointer[0]) | uint32_t(stored_pointer[1]) << 8 | uint32_t(stored_pointer[2]) << 16;
  return resolve_indirect(ptr + offset);
}

uint8_t ReadRegOpenBus(uint16_t a, uint8_t open_bus) {
  Cart *c = bus_cart();
  if (sa1_window(a)) {
    sync_coprocessors();
    return sa1_cpu_read(c->sa1, 0, a, open_bus);
  }
  if (in(a, 0x2000, 0x2007)) return msu1_enabled() ? msu1_read(a) : open_bus;  // open bus without an MSU-1
  if (a == 0x2137) {
    if (g_snes) snes_sync_master_clock(g_snes, g_cpu.master_clock);
    return g_ppu ? ppu_read(g_ppu, a) : open_bus;
  }
  if (in(a, 0x3000, 0x32FF) && cart_type() == kCartSuperFx) {
    sync_coprocessors();
    return cart_read(c, 0, a);
  }
  if (in(a, 0x2140, 0x217F)) return g_snes ? snes_read(g_snes, a) : open_bus;
  if (in(a, 0x2100, 0x213F)) return g_ppu ? ppu_read(g_ppu, a) : open_bus;
  if (a == 0x2180) return g_snes ? snes_readBBus(g_snes, 0x80) : open_bus;
  if (in(a, 0x2181, 0x2183)) return open_bus;
  if (a == 0x4016 || a == 0x4017) return g_snes ? snes_readReg(g_snes, a) : open_bus;
  if (in(a, 0x4200, 0x421F)) return g_snes ? status_with_open_bus(a, recomp_read_internal_reg(a), open_bus) : open_bus;
  if (in(a, 0x4300, 0x437F)) return g_dma ? dma_read(g_dma, a) : open_bus;
  if (in(a, 0x4800, 0x4807) && cart_type() == kCartSdd1) {
    sync_coprocessors();
    return cart_read(c, 0, a);
  }
  return open_bus;
}

uint8_t ReadReg(uint16_t a) {
  const uint8_t v = ReadRegOpenBus(a, g_cpu.open_bus);
  g_cpu.open_bus = v;
  return v;
}

uint16_t ReadRegWord(uint16_t a) {
  uint8_t lo, hi;
  if (in(a, 0x2140, 0x217F) && g_snes && g_snes->apu) {
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    lo = g_snes->apu->toCpu[a & 3];
    hi = g_snes->apu->toCpu[(a + 1) & 3];
    RtlApuUnlock();
    lo = rtl_apu_port_observers_read(a, lo);
    hi = rtl_apu_port_observers_read(uint32_t(a) + 1, hi);
  } else {
    lo = ReadRegOpenBus(a, g_cpu.open_bus);
    hi = ReadRegOpenBus(uint16_t(a + 1), lo);
  }
  g_cpu.open_bus = hi;
  return uint16_t(lo | hi << 8);
}

void WriteReg(uint16_t a, uint8_t v) {
  if (g_snes) snes_sync_master_clock(g_snes, g_cpu.master_clock);
  Cart *c = bus_cart();
  if (sa1_window(a)) {
    sync_coprocessors();
    cart_write(c, 0, a, v);
    return;
  }
  if (in(a, 0x2000, 0x2007)) {  // ignored without an MSU-1
    if (msu1_enabled()) msu1_write(a, v);
    return;
  }
  if (in(a, 0x3000, 0x32FF) && cart_type() == kCartSuperFx) {
    sync_coprocessors();
    cart_write(c, 0, a, v);
    return;
  }
  if (in(a, 0x2140, 0x217F)) {
    if (snes_mod_runtime_filter_apu_write_c(a, v)) return;
    RtlApuWrite(a, v);
    return;
  }
  if (in(a, 0x2100, 0x213F)) {
    if (g_ppu) ppu_write(g_ppu, a, v);
    return;
  }
  if (in(a, 0x2180, 0x2183)) {
    if (g_snes) snes_writeBBus(g_snes, uint8_t(a), v);
    return;
  }
  if (in(a, 0x4200, 0x421F)) {
    if (a == 0x420D) g_memsel = v & 1;
    if (a == 0x420C) g_quillon_last_hdmaen = v;
    recomp_write_internal_reg(a, v);
    return;
  }
  if (in(a, 0x4300, 0x437F)) {
    if (g_dma) dma_write(g_dma, a, v);
    return;
  }
  if (in(a, 0x4800, 0x4807) && cart_type() == kCartSdd1) {
    sync_coprocessors();
    cart_write(c, 0, a, v);
  }
  // Anything else is ignored, $4016 included: translated code does not strobe the pads here.
}

void WriteRegWord(uint16_t a, uint16_t v) {
  const uint8_t lo = uint8_t(v);
  const uint8_t hi = uint8_t(v >> 8);
  if (a == 0x2118 && g_ppu) {
    if (g_snes) snes_sync_master_clock(g_snes, g_cpu.master_clock);
    if (g_ppu->vram_inc_high) {
      vram_write_word(g_ppu, v);
    } else {
      // The address steps after the low byte: the two bytes land in different words.
      ppu_write(g_ppu, 0x2118, lo);
      ppu_write(g_ppu, 0x2119, hi);
    }
    return;
  }
  if (in(a, 0x2140, 0x217F)) {
    // High port first, so the audio program sees the pair complete when the low port changes.
    WriteReg(uint16_t(a + 1), hi);
    WriteReg(a, lo);
    return;
  }
  WriteReg(a, lo);
  WriteReg(uint16_t(a + 1), hi);
}

void recomp_write_internal_reg(uint16_t a, uint8_t v) {
  if (g_snes) snes_writeReg(g_snes, a, v);
}

uint8_t recomp_read_internal_reg(uint16_t a) { return g_snes ? snes_readReg(g_snes, a) : 0; }

void MemCpy(void *dst, const void *src, int32_t length) {
  if (!dst || !src || length <= 0) return;
  std::memmove(dst, src, size_t(length));  // overlapping ranges stay defined
}

int Unreachable(void) {
  ++s_unreachable;
  std::puts("Unreachable!");
  return 0;
}

void SnesEnterNativeMode(void) {
  Cpu *c = g_snes_cpu;
  if (!c) return;
  c->e = 0;
  c->sp = 0x01FF;
  c->dp = 0;
  c->i = 1;
  c->d = 0;
  c->xf = 0;
  c->mf = 0;
}

}  // extern "C"
