// SA-1: memory maps of both CPUs, the register file, clock and timer, DMA
// with character conversion, the arithmetic unit and the bit reader.
#include "sound/coprocessors/sa1.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/interp/interp816.h"
#include "runtime/interp/interp816_profile.h"

namespace {

// Runs a second 65816 beside the main CPU, with ROM, BW-RAM, IRAM and one register block shared
// between them. The main CPU comes in through sa1_cpu_read and sa1_cpu_write, the SA-1's own
// interpreter through sa1_bus_read and sa1_bus_write, and both sides end in the same memory
// helpers. sa1_sync runs instructions up to a target master clock, turning their cycles and bus
// stalls into time for the clock and the timer. The access functions do not sync by themselves, so
// the caller must bring the chip up to date first.
constexpr uint32_t kClocksPerCycle = 2;
// Timer periods in master clocks. 1364 clocks by 262 lines make 357368, so kMaxCatchUp is sixteen
// full rounds of the line timer.
constexpr uint32_t kLineClocks = 1364;
constexpr uint32_t kLinearClocks = 2048;
constexpr uint16_t kLines = 262;
// A sync never replays more than this much of the past (a damaged or stale
// clock position would otherwise run the chip for hours).
constexpr uint64_t kMaxCatchUp = 16ull * 357368;

// Bit 6 clear means banks $00-$3F and $80-$BF.
inline bool system_bank(uint8_t bank) { return (bank & 0x40) == 0; }
inline bool in(uint16_t a, uint16_t lo, uint16_t hi) { return a >= lo && a <= hi; }

// Offsets wrap by a size that may not be a power of two.
inline uint32_t wrap(uint32_t offset, uint32_t size) {
  // size must not be zero: the mask would then let the offset through unchanged, so callers test
  // for an absent memory first. An offset of 0x200000 in a size of 0x180000 gives 0x80000.
  return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
}

// ROM area of either CPU: $8000-$FFFF of the system banks, or banks $C0-$FF.
inline bool rom_area(uint32_t addr24) {
  const uint8_t bank = uint8_t(addr24 >> 16);
  return bank >= 0xC0 || (system_bank(bank) && (addr24 & 0x8000));
}

// ROM offset through the slot controller (before wrapping); false when the
// address is not ROM.
bool rom_offset(const Sa1 *s, uint32_t addr24, uint32_t *out) {
  const uint8_t bank = uint8_t(addr24 >> 16);
  const uint16_t a = uint16_t(addr24);
  if (bank >= 0xC0) {
    // Each 16 banks form one 1 MB slot, and here slot_block always applies. Bank $D2, address
    // $8000 with slot_block[1] = 1 gives 0x128000.
    const int slot = (bank >> 4) - 0xC;
    *out = uint32_t(s->regs.slot_block[slot] & 7) << 20 | uint32_t(bank & 0x0F) << 16 | a;
    return true;
  }
  if (system_bank(bank) && (a & 0x8000)) {
    // Packs the 32 KB upper halves together, with banks $80 and up starting at 2 MB: $81:8000
    // becomes 0x208000, which lies in slot 2.
    uint32_t off = uint32_t(bank >> 7) << 21 | uint32_t(bank & 0x3F) << 15 | (a & 0x7FFF);
    const uint32_t slot = off >> 20;
    // In this area a slot keeps its fixed megabyte unless slot_mapped is set.
    if (s->regs.slot_mapped[slot]) off = (off & ~0x700000u) | uint32_t(s->regs.slot_block[slot] & 7) << 20;
    *out = off;
    return true;
  }
  return false;
}

// The main-CPU vector a select currently replaces at this address, if any.
bool vector_override(const Sa1 *s, uint32_t addr24, uint8_t *out) {
  // Ignoring bit 23 lets banks $00 and $80 both match.
  if ((addr24 & 0x7F0000) != 0) return false;
  const uint16_t a = uint16_t(addr24);
  if ((a == 0xFFEA || a == 0xFFEB) && s->regs.cpu_nmi_select) {
    *out = uint8_t(s->regs.cpu_nmi_vector >> ((a & 1) * 8));
    return true;
  }
  if ((a == 0xFFEE || a == 0xFFEF) && s->regs.cpu_irq_select) {
    *out = uint8_t(s->regs.cpu_irq_vector >> ((a & 1) * 8));
    return true;
  }
  return false;
}

uint8_t rom_read(const Sa1 *s, uint32_t addr24, uint8_t open_bus) {
  uint8_t v;
  // Tested before the ROM itself, so a selected vector is returned even with no ROM, and to the
  // SA-1, DMA and bit reader as well.
  if (vector_override(s, addr24, &v)) return v;
  if (!s->rom || s->rom_size == 0) return open_bus;
  uint32_t off;
  if (!rom_offset(s, addr24, &off)) return open_bus;
  return s->rom[wrap(off, s->rom_size)];
}

uint8_t bwram_read(const Sa1 *s, uint32_t offset, uint8_t open_bus) {
  if (!s->bwram || s->bwram_size == 0) return open_bus;
  return s->bwram[wrap(offset, s->bwram_size)];
}

// Either CPU's write enable lifts the protection for both. Otherwise the first 256 << n bytes of
// each 256 KB are blocked: n = 3 covers 2 KB, and 10 or more covers everything.
bool bwram_protected(const Sa1 *s, uint32_t wrapped) {
  return !s->regs.cpu_bwram_write && !s->regs.sa1_bwram_write &&
         (wrapped & 0x3FFFF) < (256u << (s->regs.bwram_protect & 15));
}

void bwram_write(Sa1 *s, uint32_t offset, uint8_t value) {
  if (!s->bwram || s->bwram_size == 0) return;
  // Wrapped before the protection test, so a mirror address cannot reach a protected byte.
  const uint32_t o = wrap(offset, s->bwram_size);
  if (!bwram_protected(s, o)) s->bwram[o] = value;
}

// The bitmap view: pixel p of the 4-bit or 2-bit format.
uint8_t pixel_read(const Sa1 *s, uint32_t p) {
  // Pixels fill a byte from its low bits up. Pixel 5 is bits 2-3 of byte 1 in the 2-bit format and
  // the high half of byte 2 in the 4-bit one.
  if (s->regs.bitmap_format) return uint8_t(bwram_read(s, p >> 2, s->bus_value) >> (2 * (p & 3)) & 3);
  return uint8_t(bwram_read(s, p >> 1, s->bus_value) >> (4 * (p & 1)) & 15);
}

void pixel_write(Sa1 *s, uint32_t p, uint8_t value) {
  if (!s->bwram || s->bwram_size == 0) return;
  const bool two = s->regs.bitmap_format != 0;
  const uint32_t o = wrap(two ? p >> 2 : p >> 1, s->bwram_size);
  if (bwram_protected(s, o)) return;
  const unsigned shift = two ? 2 * (p & 3) : 4 * (p & 1);
  const uint8_t mask = uint8_t((two ? 3 : 15) << shift);
  // Replaces this pixel's bits and keeps its neighbours in the byte; excess bits of value are
  // masked off.
  s->bwram[o] = uint8_t((s->bwram[o] & ~mask) | ((value << shift) & mask));
}

// Bitplane k of one row of eight pixels, leftmost pixel in bit 7.
uint8_t plane_of(const uint8_t (&pixels)[8], int k) {
  uint8_t b = 0;
  // Pixel 0 lands in bit 7, so a row whose first pixel alone has bit k set gives 0x80.
  for (int px = 0; px < 8; ++px) b = uint8_t(b | ((pixels[px] >> k) & 1) << (7 - px));
  return b;
}

// Character conversion type 1: a main-CPU read of BW-RAM offset o.
uint8_t cc1_read(Sa1 *s, uint32_t o, uint8_t open_bus) {
  const Sa1Registers &r = s->regs;
  // Depth 0, 1 and 2 mean 8, 4 and 2 bits per pixel, hence characters of 64, 32 and 16 bytes. The
  // width is a power of two: 1 << w characters to a row.
  const unsigned d = std::min<unsigned>(r.cc_depth, 2);
  const unsigned w = std::min<unsigned>(r.cc_width, 5);
  const uint32_t char_size = 64u >> d;
  const uint32_t t = o & (char_size - 1);
  const uint32_t dst = r.dma_dst;
  // Conversion happens on a character's first byte alone. Later bytes come from the IRAM copy, so
  // a character has to be read from its start.
  if (t != 0) return s->iram[(dst + t) & 0x7FF];
  const uint32_t rel = o - r.dma_src;
  // The character's number counted from dma_src. o is already wrapped while dma_src may not be, so
  // the difference is wrapped too.
  const uint32_t n = (s->bwram_size ? wrap(rel, s->bwram_size) : rel) >> (6 - d);
  const uint32_t stride = (8u << w) >> d;
  const uint32_t per_row = 1u << w;
  // Finds the character's top left corner in the bitmap. With 4-bit pixels and w = 2 the stride is
  // 16 bytes, so character 5 is row 1, column 1, at dma_src + 128 + 4.
  uint32_t at = r.dma_src + (n >> w) * stride * 8 + ((n & (per_row - 1)) << (3 - d));
  const unsigned bits = 8u >> d;
  const unsigned row_bytes = 8u >> d;
  for (int row = 0; row < 8; ++row) {
    uint8_t bytes[8];
    for (unsigned i = 0; i < row_bytes; ++i) bytes[i] = bwram_read(s, at + i, open_bus);
    uint8_t pixels[8];
    for (unsigned px = 0; px < 8; ++px) {
      // Pixel sizes of 2, 4 and 8 bits divide a byte evenly, so a pixel never straddles two bytes.
      const unsigned bit = px * bits;
      pixels[px] = uint8_t(bytes[bit >> 3] >> (bit & 7) & ((1u << bits) - 1));
    }
    // Planes are stored in pairs: two bytes per row, 16 bytes per pair. Plane 3 of row 2 goes to
    // offset 4 + 16 + 1 = 21.
    for (unsigned k = 0; k < bits; ++k)
      s->iram[(dst + row * 2 + (k >> 1) * 16 + (k & 1)) & 0x7FF] = plane_of(pixels, int(k));
    at += stride;
  }
  return s->iram[dst & 0x7FF];
}

// Character conversion type 2: one row of the bitmap register file.
void cc2_line(Sa1 *s) {
  const Sa1Registers &r = s->regs;
  const unsigned d = std::min<unsigned>(r.cc_depth, 2);
  const unsigned row = s->cc2_row & 15;
  uint8_t pixels[8];
  // The sixteen registers hold two rows of eight pixels, and the row's parity picks the half. The
  // row counter therefore has to stay in step with the half being filled.
  std::memcpy(pixels, r.bitmap_regs + (row & 1) * 8, 8);
  // Aligns the target down to a pair of characters, 128, 64 or 32 bytes by depth.
  const uint32_t base = r.dma_dst & ~((1u << (7 - d)) - 1);
  // Rows 8-15 belong to the second character: at 4 bits, row 10 goes to 32 + 4 = 36.
  const uint32_t target = base + ((row & 8) << (3 - d)) + (row & 7) * 2;
  for (unsigned k = 0; k < (8u >> d); ++k)
    s->iram[(target + (k >> 1) * 16 + (k & 1)) & 0x7FF] = plane_of(pixels, int(k));
  // Going back to 0 after 15 makes the next block overwrite the same two characters unless dma_dst
  // is changed.
  s->cc2_row = uint8_t((row + 1) & 15);
}

void dma_normal(Sa1 *s) {
  Sa1Registers &r = s->regs;
  // A length of 0 moves 65536 bytes. The register is 0 after a transfer, so starting again without
  // a new length gets that size.
  const uint32_t length = r.dma_length ? r.dma_length : 65536u;
  // ROM to IRAM takes one cycle a byte, the other pairs two.
  const uint32_t cost = (r.dma_source == 0 && r.dma_dest == 0) ? 1 : 2;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t v;
    switch (r.dma_source & 3) {
      case 0: v = rom_read(s, r.dma_src, s->bus_value); break;
      case 1: v = bwram_read(s, r.dma_src, s->bus_value); break;
      case 2: v = s->iram[r.dma_src & 0x7FF]; break;
      default: v = s->bus_value; break;
    }
    if (r.dma_dest == 0) s->iram[r.dma_dst & 0x7FF] = v;
    else bwram_write(s, r.dma_dst, v);
    // The registers themselves advance, so afterwards they point just past the block.
    r.dma_src = (r.dma_src + 1) & 0xFFFFFF;
    r.dma_dst = (r.dma_dst + 1) & 0xFFFFFF;
    // When an SA-1 instruction starts the transfer, sa1_sync adds this stall to that instruction's
    // time. The copy itself is done at once.
    s->stall += cost;
  }
  r.dma_length = 0;
  r.sa1_dma_flag = 1;
}

// $2231-$2237, written by either CPU.
void write_shared_dma(Sa1 *s, uint16_t a, uint8_t v) {
  Sa1Registers &r = s->regs;
  switch (a) {
    case 0x2231:
      // Out-of-range settings are stored as the nearest usable ones, depth 3 as 2 and widths 6 and
      // 7 as 5, because the conversions shift by them.
      r.cc_depth = uint8_t((v & 3) == 3 ? 2 : v & 3);
      r.cc_width = uint8_t(std::min((v >> 2) & 7, 5));
      r.cc_end = v >> 7;
      // Ending type 1 conversion returns the main CPU's BW-RAM reads to plain memory.
      if (r.cc_end) s->cc1_active = 0;
      break;
    case 0x2232: r.dma_src = (r.dma_src & 0xFFFF00) | v; break;
    case 0x2233: r.dma_src = (r.dma_src & 0xFF00FF) | uint32_t(v) << 8; break;
    case 0x2234: r.dma_src = (r.dma_src & 0x00FFFF) | uint32_t(v) << 16; break;
    case 0x2235: r.dma_dst = (r.dma_dst & 0xFFFF00) | v; break;
    case 0x2236:
      r.dma_dst = (r.dma_dst & 0xFF00FF) | uint32_t(v) << 8;
      // An IRAM target is complete after its middle byte, so the write starts the work. Source,
      // length and the low byte must be in place by then.
      if (r.dma_enable) {
        if (r.dma_char_conv && r.dma_cc_type1) {
          s->cc1_active = 1;
          // Raised at once, since the characters are converted later, as the main CPU reads them.
          r.cpu_chdma_irq_flag = 1;
        } else if (!r.dma_char_conv && r.dma_dest == 0) {
          dma_normal(s);
        }
      }
      break;
    case 0x2237:
      r.dma_dst = (r.dma_dst & 0x00FFFF) | uint32_t(v) << 16;
      // A BW-RAM target needs all three address bytes, so the start waits for the top one.
      if (r.dma_enable && !r.dma_char_conv && r.dma_dest == 1) dma_normal(s);
      break;
    default: break;
  }
}

// Starts the SA-1's CPU at its reset vector (the $2200 release of reset).
void start_cpu(Sa1 *s) {
  Interp816 *c = s->cpu;
  interp816_reset(c);
  interp816_set_brk_hook_enabled(c, 0);
  // Overrides whatever program counter and banks the interpreter's reset left, so the program
  // starts in bank 0 at the vector set through $2203 and $2204.
  c->pc = s->regs.sa1_reset_vector;
  c->k = c->db = 0;
  c->waiting = c->stopped = 0;
  // Closes IRAM to SA-1 writes until its program opens pages through $222A.
  s->regs.sa1_iram_write = 0;
}

void write_main_register(Sa1 *s, uint16_t a, uint8_t v) {
  Sa1Registers &r = s->regs;
  switch (a) {
    case 0x2200:
      // Must come before sa1_reset_hold is updated: the CPU starts on the change from held to
      // released, and further writes with bit 5 clear do not restart it.
      if (!(v & 0x20) && r.sa1_reset_hold) start_cpu(s);
      r.msg_to_sa1 = v & 15;
      r.nmi_to_sa1 = (v >> 4) & 1;
      r.sa1_reset_hold = (v >> 5) & 1;
      r.sa1_wait = (v >> 6) & 1;
      r.irq_to_sa1 = v >> 7;
      // A 1 raises the flag and a 0 leaves it, so a pending request survives later writes until
      // the SA-1 clears it through $220B.
      if (v & 0x80) r.sa1_irq_flag = 1;
      if (v & 0x10) r.sa1_nmi_flag = 1;
      break;
    case 0x2201:
      r.cpu_irq_enable = v >> 7;
      r.cpu_chdma_irq_enable = (v >> 5) & 1;
      break;
    case 0x2202:
      // Writing a 1 clears the matching flag; 0 bits leave theirs standing.
      if (v & 0x20) r.cpu_chdma_irq_flag = 0;
      if (v & 0x80) r.cpu_irq_flag = 0;
      break;
    case 0x2203: r.sa1_reset_vector = uint16_t((r.sa1_reset_vector & 0xFF00) | v); break;
    case 0x2204: r.sa1_reset_vector = uint16_t((r.sa1_reset_vector & 0x00FF) | v << 8); break;
    case 0x2205: r.sa1_nmi_vector = uint16_t((r.sa1_nmi_vector & 0xFF00) | v); break;
    case 0x2206: r.sa1_nmi_vector = uint16_t((r.sa1_nmi_vector & 0x00FF) | v << 8); break;
    case 0x2207: r.sa1_irq_vector = uint16_t((r.sa1_irq_vector & 0xFF00) | v); break;
    case 0x2208: r.sa1_irq_vector = uint16_t((r.sa1_irq_vector & 0x00FF) | v << 8); break;
    case 0x2220:
    case 0x2221:
    case 0x2222:
    case 0x2223:
      r.slot_mapped[a - 0x2220] = v >> 7;
      r.slot_block[a - 0x2220] = v & 7;
      break;
    case 0x2224: r.cpu_bwram_block = v & 0x1F; break;
    case 0x2226: r.cpu_bwram_write = v >> 7; break;
    case 0x2228: r.bwram_protect = v & 15; break;
    case 0x2229: r.cpu_iram_write = v; break;
    default:
      if (in(a, 0x2231, 0x2237)) write_shared_dma(s, a, v);
      break;
  }
}

uint8_t bit_reader_byte(const Sa1 *s, uint32_t addr24) {
  // The caller passes br_addr + 1 and + 2, which can run past the top of the 24-bit space.
  addr24 &= 0xFFFFFF;
  const uint8_t bank = uint8_t(addr24 >> 16);
  const uint16_t a = uint16_t(addr24);
  // The areas handled here exclude the registers, so fetching bits cannot trigger a register's
  // read effects.
  if (rom_area(addr24)) return rom_read(s, addr24, 0xFF);
  if (bank >= 0x40 && bank <= 0x4F) return bwram_read(s, addr24 - 0x400000, s->bus_value);
  if (system_bank(bank)) {
    if (in(a, 0x6000, 0x7FFF)) return bwram_read(s, uint32_t(s->regs.cpu_bwram_block) << 13 | (a & 0x1FFF), s->bus_value);
    if (a < 0x0800 || in(a, 0x3000, 0x37FF)) return s->iram[a & 0x7FF];
  }
  return 0xFF;
}

uint8_t bit_reader_read(Sa1 *s, bool high) {
  Sa1Registers &r = s->regs;
  // Sixteen bits starting at bit 7 reach to bit 22, so three bytes always suffice.
  const uint32_t window = uint32_t(bit_reader_byte(s, r.br_addr)) | uint32_t(bit_reader_byte(s, r.br_addr + 1)) << 8 |
                          uint32_t(bit_reader_byte(s, r.br_addr + 2)) << 16;
  const uint8_t v = uint8_t(window >> ((r.br_pos & 7) + (high ? 8 : 0)));
  // The step follows the high byte, so the low byte has to be read first. From position 5 with
  // width 12 the sum is 17: two bytes on, position 1.
  if (high && r.br_auto) {
    const uint32_t pos = (r.br_pos & 7) + r.br_width;
    r.br_addr = (r.br_addr + (pos >> 3)) & 0xFFFFFF;
    r.br_pos = uint8_t(pos & 7);
  }
  return v;
}

uint8_t read_sa1_register(Sa1 *s, uint16_t a) {
  Sa1Registers &r = s->regs;
  switch (a) {
    case 0x2301:
      return uint8_t(r.msg_to_sa1 | r.sa1_nmi_flag << 4 | r.sa1_dma_flag << 5 | r.sa1_timer_flag << 6 |
                     r.sa1_irq_flag << 7);
    case 0x2302:
      // Reading $2302 freezes both counters for the next three registers, so it must come first
      // for a matching pair. H is given in units of four clocks.
      r.h_latch = uint16_t(s->timer_h >> 2);
      r.v_latch = s->timer_v;
      return uint8_t(r.h_latch);
    case 0x2303: return uint8_t(r.h_latch >> 8);
    case 0x2304: return uint8_t(r.v_latch);
    case 0x2305: return uint8_t(r.v_latch >> 8);
    case 0x2306:
    case 0x2307:
    case 0x2308:
    case 0x2309:
    case 0x230A:
      // The 40-bit result is read one byte at a time, lowest at $2306.
      return uint8_t(r.arith_result >> (8 * (a - 0x2306)));
    case 0x230B: return uint8_t(r.arith_overflow << 7);
    case 0x230C: return bit_reader_read(s, false);
    case 0x230D: return bit_reader_read(s, true);
    default: return 0xFF;
  }
}

constexpr uint64_t kResultMask = (uint64_t(1) << 40) - 1;

void arith_run(Sa1Registers &r) {
  const int32_t a = r.arith_a;
  if (r.arith_sum_mode) {
    r.arith_result += uint64_t(int64_t(a) * int64_t(r.arith_b));
    // Set when the running total leaves the range 0 to 2^40 - 1, judged before the mask cuts it.
    r.arith_overflow = (r.arith_result >> 40) != 0;
    r.arith_result &= kResultMask;
    r.arith_b = 0;
  } else if (r.arith_divide_mode) {
    // The dividend is signed but the divisor is not, so 0xFFFF divides by 65535.
    const int32_t b = uint16_t(r.arith_b);
    if (b == 0) {
      r.arith_result = 0;
    } else {
      // Keeps the remainder from going negative. -7 / 2 gives remainder 1 and quotient -4, stored
      // as 0x0001FFFC.
      const int32_t rem = ((a % b) + b) % b;
      const int32_t quo = (a - rem) / b;
      r.arith_result = uint64_t(uint32_t(rem) & 0xFFFF) << 16 | (uint32_t(quo) & 0xFFFF);
    }
    r.arith_a = 0;
    r.arith_b = 0;
  } else {
    // Thirty-two bits are stored, so a product of -1 reads as FF FF FF FF 00. arith_a is kept for
    // another multiplication.
    r.arith_result = uint32_t(a * int32_t(r.arith_b));
    r.arith_b = 0;
  }
}

void write_sa1_register(Sa1 *s, uint16_t a, uint8_t v) {
  Sa1Registers &r = s->regs;
  switch (a) {
    case 0x2209:
      r.msg_to_cpu = v & 15;
      r.cpu_nmi_select = (v >> 4) & 1;
      r.cpu_irq_select = (v >> 6) & 1;
      r.irq_to_cpu = v >> 7;
      if (v & 0x80) r.cpu_irq_flag = 1;
      break;
    case 0x220A:
      r.sa1_irq_enable = v >> 7;
      r.sa1_timer_irq_enable = (v >> 6) & 1;
      r.sa1_dma_irq_enable = (v >> 5) & 1;
      r.sa1_nmi_enable = (v >> 4) & 1;
      break;
    case 0x220B:
      if (v & 0x10) r.sa1_nmi_flag = 0;
      if (v & 0x20) r.sa1_dma_flag = 0;
      if (v & 0x40) r.sa1_timer_flag = 0;
      if (v & 0x80) r.sa1_irq_flag = 0;
      break;
    case 0x220C: r.cpu_nmi_vector = uint16_t((r.cpu_nmi_vector & 0xFF00) | v); break;
    case 0x220D: r.cpu_nmi_vector = uint16_t((r.cpu_nmi_vector & 0x00FF) | v << 8); break;
    case 0x220E: r.cpu_irq_vector = uint16_t((r.cpu_irq_vector & 0xFF00) | v); break;
    case 0x220F: r.cpu_irq_vector = uint16_t((r.cpu_irq_vector & 0x00FF) | v << 8); break;
    case 0x2210:
      r.timer_linear = v >> 7;
      r.timer_v_enable = (v >> 1) & 1;
      r.timer_h_enable = v & 1;
      break;
    case 0x2211:
      // Whatever value is written, both counters restart.
      s->timer_h = 0;
      s->timer_v = 0;
      break;
    // The compares are nine bits wide: the low byte here, the top bit in the next register.
    case 0x2212: r.timer_h_compare = uint16_t((r.timer_h_compare & 0x100) | v); break;
    case 0x2213: r.timer_h_compare = uint16_t((r.timer_h_compare & 0xFF) | (v & 1) << 8); break;
    case 0x2214: r.timer_v_compare = uint16_t((r.timer_v_compare & 0x100) | v); break;
    case 0x2215: r.timer_v_compare = uint16_t((r.timer_v_compare & 0xFF) | (v & 1) << 8); break;
    case 0x2225:
      r.sa1_bitmap_mode = v >> 7;
      r.sa1_bwram_block = v & 0x7F;
      break;
    case 0x2227: r.sa1_bwram_write = v >> 7; break;
    case 0x222A: r.sa1_iram_write = v; break;
    case 0x223F: r.bitmap_format = v >> 7; break;
    case 0x2230:
      r.dma_enable = v >> 7;
      r.dma_priority = (v >> 6) & 1;
      r.dma_char_conv = (v >> 5) & 1;
      r.dma_cc_type1 = (v >> 4) & 1;
      r.dma_dest = (v >> 2) & 1;
      r.dma_source = v & 3;
      // Turning DMA off rewinds type 2 conversion, so the next picture starts at row 0 of a
      // character pair.
      if (!r.dma_enable) s->cc2_row = 0;
      break;
    case 0x2238: r.dma_length = uint16_t((r.dma_length & 0xFF00) | v); break;
    case 0x2239: r.dma_length = uint16_t((r.dma_length & 0x00FF) | v << 8); break;
    case 0x2250:
      r.arith_sum_mode = (v >> 1) & 1;
      r.arith_divide_mode = v & 1;
      // Selecting sum mode also clears the accumulator, so it must not be written again in the
      // middle of a sum.
      if (v & 2) r.arith_result = 0;
      break;
    case 0x2251: r.arith_a = int16_t((uint16_t(r.arith_a) & 0xFF00) | v); break;
    case 0x2252: r.arith_a = int16_t((uint16_t(r.arith_a) & 0x00FF) | v << 8); break;
    case 0x2253: r.arith_b = int16_t((uint16_t(r.arith_b) & 0xFF00) | v); break;
    case 0x2254:
      r.arith_b = int16_t((uint16_t(r.arith_b) & 0x00FF) | v << 8);
      // The high byte of the second operand starts the operation, so it has to be written last.
      arith_run(r);
      break;
    case 0x2258:
      // A width of 0 stands for 16 bits.
      r.br_width = uint8_t((v & 15) ? (v & 15) : 16);
      r.br_auto = v >> 7;
      // Without automatic stepping, this write moves the reader by the width just set. From
      // position 6, width 4 gives 10: one byte on, position 2.
      if (!r.br_auto) {
        const uint32_t pos = (r.br_pos & 7) + r.br_width;
        r.br_addr = (r.br_addr + (pos >> 3)) & 0xFFFFFF;
        r.br_pos = uint8_t(pos & 7);
      }
      break;
    case 0x2259: r.br_addr = (r.br_addr & 0xFFFF00) | v; break;
    case 0x225A: r.br_addr = (r.br_addr & 0xFF00FF) | uint32_t(v) << 8; break;
    case 0x225B:
      r.br_addr = (r.br_addr & 0x00FFFF) | uint32_t(v) << 16;
      // A new address starts at its first bit, so the top byte goes last.
      r.br_pos = 0;
      break;
    default:
      if (in(a, 0x2231, 0x2237)) {
        write_shared_dma(s, a, v);
      } else if (in(a, 0x2240, 0x224F)) {
        r.bitmap_regs[a - 0x2240] = v;
        // The last register of either half completes a row of eight pixels.
        if ((a == 0x2247 || a == 0x224F) && r.dma_enable && r.dma_char_conv && !r.dma_cc_type1) cc2_line(s);
      }
      break;
  }
}

// The timer over n master clocks: H counts clocks, V lines; the flag is set
// where the enabled compares are met.
void timer_advance(Sa1 *s, uint64_t n) {
  const Sa1Registers &r = s->regs;
  const uint32_t period = r.timer_linear ? kLinearClocks : kLineClocks;
  // The compare counts units of four clocks, so 100 means clock 400. In line mode 341 gives 1364,
  // the period itself, so values from 341 up never match.
  const uint32_t cmp = uint32_t(r.timer_h_compare) * 4;
  const bool h_on = r.timer_h_enable, v_on = r.timer_v_enable;
  // With both compares on, the line must match as well. With H alone each line matches, and with V
  // alone just the wrap into the chosen line.
  auto reached = [&](bool at_wrap) {
    if (h_on && v_on) return s->timer_v == r.timer_v_compare;
    if (h_on) return true;
    return v_on && at_wrap && s->timer_v == r.timer_v_compare;
  };
  // With no compare enabled the flag cannot rise, so no step along the way matters.
  if (!h_on && !v_on) {
    // Only the counters move: whole lines at once.
    const uint64_t total = s->timer_h + n;
    const uint64_t lines = total / period;
    s->timer_h = uint32_t(total % period);
    if (r.timer_linear) s->timer_v = uint16_t((s->timer_v + lines) & 0x1FF);
    else s->timer_v = uint16_t((s->timer_v + lines % kLines) % kLines);
    return;
  }
  while (n > 0) {
    // Goes straight to the next event, the compare or the line's end. From H 300 with the compare
    // at 400, 200 clocks become a step of 100 that may set the flag, then 100 more.
    uint32_t step = period - s->timer_h;
    if (cmp != 0 && cmp > s->timer_h && cmp - s->timer_h < step) step = cmp - s->timer_h;
    // Strictly greater, so a span ending exactly on an event still handles it. The next call looks
    // only for compares beyond timer_h and would miss it.
    if (step > n) {
      s->timer_h += uint32_t(n);
      return;
    }
    n -= step;
    s->timer_h += step;
    if (s->timer_h >= period) {
      s->timer_h = 0;
      if (r.timer_linear) s->timer_v = uint16_t((s->timer_v + 1) & 0x1FF);
      else s->timer_v = uint16_t(s->timer_v + 1 >= kLines ? 0 : s->timer_v + 1);
      // H is 0 just after a wrap, so a compare of 0 is tested here and not in the branch below.
      const bool at_cmp = cmp == 0;
      if ((at_cmp || !h_on) && reached(true)) s->regs.sa1_timer_flag = 1;
    } else if (s->timer_h == cmp && h_on && reached(false)) {
      s->regs.sa1_timer_flag = 1;
    }
  }
}

// Values a state block may carry that the chip could not hold are brought
// back into range, so no loaded index reaches outside its table or shift.
void sanitize(Sa1 *s) {
  Sa1Registers &r = s->regs;
  for (uint8_t *flag :
       {&r.irq_to_sa1, &r.sa1_wait, &r.sa1_reset_hold, &r.nmi_to_sa1, &r.cpu_irq_enable, &r.cpu_chdma_irq_enable,
        &r.irq_to_cpu, &r.cpu_irq_select, &r.cpu_nmi_select, &r.sa1_irq_enable, &r.sa1_timer_irq_enable,
        &r.sa1_dma_irq_enable, &r.sa1_nmi_enable, &r.timer_linear, &r.timer_v_enable, &r.timer_h_enable,
        &r.slot_mapped[0], &r.slot_mapped[1], &r.slot_mapped[2], &r.slot_mapped[3], &r.sa1_bitmap_mode,
        &r.cpu_bwram_write, &r.sa1_bwram_write, &r.dma_enable, &r.dma_priority, &r.dma_char_conv, &r.dma_cc_type1,
        &r.dma_dest, &r.cc_end, &r.bitmap_format, &r.arith_sum_mode, &r.arith_divide_mode, &r.arith_overflow,
        &r.br_auto, &r.cpu_irq_flag, &r.cpu_chdma_irq_flag, &r.sa1_irq_flag, &r.sa1_timer_flag, &r.sa1_dma_flag,
        &r.sa1_nmi_flag, &s->cc1_active})
    *flag = *flag ? 1 : 0;
  r.msg_to_sa1 &= 15;
  r.msg_to_cpu &= 15;
  r.timer_h_compare &= 0x1FF;
  r.timer_v_compare &= 0x1FF;
  for (uint8_t &b : r.slot_block) b &= 7;
  r.cpu_bwram_block &= 0x1F;
  r.sa1_bwram_block &= 0x7F;
  r.bwram_protect &= 15;
  r.dma_source &= 3;
  r.cc_width = std::min<uint8_t>(r.cc_width, 5);
  r.cc_depth = std::min<uint8_t>(r.cc_depth, 2);
  r.dma_src &= 0xFFFFFF;
  r.dma_dst &= 0xFFFFFF;
  r.br_addr &= 0xFFFFFF;
  r.arith_result &= kResultMask;
  if (r.br_width < 1 || r.br_width > 16) r.br_width = 16;
  r.br_pos &= 7;
  // Uses timer_linear after it was reduced to 0 or 1 above, since the counters' limits depend on
  // the mode.
  const uint32_t period = r.timer_linear ? kLinearClocks : kLineClocks;
  if (s->timer_h >= period) s->timer_h %= period;
  s->timer_v &= 0x1FF;
  if (!r.timer_linear && s->timer_v >= kLines) s->timer_v = 0;
  s->cc2_row &= 15;
  // The values are 0 for none, 1 for NMI and 2 for IRQ.
  if (s->interrupt > 2) s->interrupt = 0;
  s->cpu_bus_address &= 0xFFFFFF;
}

// Enabling the NMI while its flag already stands makes this true too, which sa1_sync takes as a
// new edge.
bool nmi_condition(const Sa1 *s) { return s->regs.sa1_nmi_enable && s->regs.sa1_nmi_flag; }
bool irq_condition(const Sa1 *s) {
  const Sa1Registers &r = s->regs;
  return (r.sa1_timer_irq_enable && r.sa1_timer_flag) || (r.sa1_dma_irq_enable && r.sa1_dma_flag) ||
         (r.sa1_irq_enable && r.sa1_irq_flag);
}

void notify_observer(Sa1 *s) {
  const Interp816 *c = s->cpu;
  // Foretells whether the next step runs the instruction at pc and does not stay asleep or enter
  // an interrupt. A wait with interrupts masked ends on an IRQ and simply goes on.
  const bool executes = !c->stopped && !c->nmi_wanted && (!c->waiting || c->irq_wanted) &&
                        !(c->irq_wanted && !c->flag_i);
  if (!executes) return;
  const uint32_t pc24 = uint32_t(c->k) << 16 | c->pc;
  for (uint32_t i = 0; i < s->watch_count; ++i) {
    if (s->watch[i] != pc24) continue;
    Sa1WatchEvent e{};
    e.pc24 = pc24;
    e.master_clock = s->clock;
    // These point into live memory, not a copy, and show it as it is before the instruction runs.
    e.iram = s->iram;
    e.bwram = s->bwram;
    e.iram_size = kSa1IramSize;
    e.bwram_size = s->bwram_size;
    e.x = c->x;
    s->observer(s->observer_user, &e);
    // One event per instruction, even if the same address is watched twice.
    return;
  }
}

}  // namespace

extern "C" {

// Called after each instruction with its address, widths (bit 0 from flag_x, bit 1 from flag_m)
// and emulation flag from before it ran, and its cycles without stalls. One pointer serves every
// chip.
void (*g_sa1_instruction_observer)(uint32_t, uint8_t, uint8_t, uint32_t) = nullptr;

uint8_t sa1_bus_read(void *user, uint32_t addr) {
  Sa1 *s = static_cast<Sa1 *>(user);
  addr &= 0xFFFFFF;
  const uint8_t bank = uint8_t(addr >> 16);
  const uint16_t a = uint16_t(addr);
  uint8_t v;
  // While an interrupt is taken its vector replaces $FFEA/$FFEE/$FFFA/$FFFE (and the odd byte after each).
  if (s->interrupt && bank == 0 &&
      (a == 0xFFEA || a == 0xFFEB || a == 0xFFEE || a == 0xFFEF || a == 0xFFFA || a == 0xFFFB || a == 0xFFFE ||
       a == 0xFFFF)) {
    // Must come before the ROM case, or the interpreter would fetch the main CPU's vectors from
    // the cartridge.
    const uint16_t vec = s->interrupt == 1 ? s->regs.sa1_nmi_vector : s->regs.sa1_irq_vector;
    v = uint8_t(vec >> ((a & 1) * 8));
  } else if (system_bank(bank) && in(a, 0x2200, 0x23FF)) {
    v = read_sa1_register(s, a);
  } else if (system_bank(bank) && (a < 0x0800 || in(a, 0x3000, 0x37FF))) {
    v = s->iram[a & 0x7FF];
  } else if (system_bank(bank) && in(a, 0x6000, 0x7FFF)) {
    ++s->stall;
    // A 7-bit block number of 8 KB windows. In bitmap mode the same offset counts pixels, not
    // bytes.
    const uint32_t off = uint32_t(s->regs.sa1_bwram_block) << 13 | (a & 0x1FFF);
    v = s->regs.sa1_bitmap_mode ? pixel_read(s, off) : bwram_read(s, off, s->bus_value);
  } else if (bank >= 0x40 && bank <= 0x5F) {
    ++s->stall;
    v = bwram_read(s, addr - 0x400000, s->bus_value);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    ++s->stall;
    v = pixel_read(s, addr - 0x600000);
  } else {
    // The SA-1 waits a cycle when the address last reported for the main CPU is also in ROM.
    if (rom_area(addr) && rom_area(s->cpu_bus_address)) ++s->stall;
    // Addresses with no device end here too, and rom_read gives back the last bus value for them.
    v = rom_read(s, addr, s->bus_value);
  }
  s->bus_value = v;
  return v;
}

void sa1_bus_write(void *user, uint32_t addr, uint8_t value) {
  Sa1 *s = static_cast<Sa1 *>(user);
  addr &= 0xFFFFFF;
  const uint8_t bank = uint8_t(addr >> 16);
  const uint16_t a = uint16_t(addr);
  s->bus_value = value;
  if (system_bank(bank) && in(a, 0x2200, 0x23FF)) {
    write_sa1_register(s, a, value);
  } else if (system_bank(bank) && (a < 0x0800 || in(a, 0x3000, 0x37FF))) {
    // Each bit opens one 256-byte page: $3300-$33FF depends on bit 3.
    if (s->regs.sa1_iram_write >> ((a >> 8) & 7) & 1) s->iram[a & 0x7FF] = value;
  } else if (system_bank(bank) && in(a, 0x6000, 0x7FFF)) {
    ++s->stall;
    const uint32_t off = uint32_t(s->regs.sa1_bwram_block) << 13 | (a & 0x1FFF);
    if (s->regs.sa1_bitmap_mode) pixel_write(s, off, value);
    else bwram_write(s, off, value);
  } else if (bank >= 0x40 && bank <= 0x5F) {
    ++s->stall;
    bwram_write(s, addr - 0x400000, value);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    ++s->stall;
    pixel_write(s, addr - 0x600000, value);
  } else if (rom_area(addr) && rom_area(s->cpu_bus_address)) {
    // ROM ignores the write, but the access still takes its turn on the bus.
    ++s->stall;
  }
}

// The ROM and BW-RAM buffers stay the caller's: sa1_destroy does not free them, so they must
// outlive the chip. A null buffer is given size 0.
Sa1 *sa1_create(uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size) {
  Sa1 *s = static_cast<Sa1 *>(std::calloc(1, sizeof(Sa1)));
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom ? rom_size : 0;
  s->bwram = bwram;
  s->bwram_size = bwram ? bwram_size : 0;
  s->cpu = interp816_init(s, sa1_bus_read, sa1_bus_write);
  if (!s->cpu) {
    std::free(s);
    return nullptr;
  }
  interp816_set_brk_hook_enabled(s->cpu, 0);
  sa1_reset(s);
  return s;
}

void sa1_destroy(Sa1 *s) {
  if (!s) return;
  interp816_free(s->cpu);
  std::free(s);
}

// BW-RAM, the clock source and the observer survive a reset; registers and IRAM do not.
void sa1_reset(Sa1 *s) {
  if (!s) return;
  std::memset(&s->regs, 0, sizeof s->regs);
  std::memset(s->iram, 0, sizeof s->iram);
  s->interrupt = 0;
  interp816_reset(s->cpu);
  interp816_set_brk_hook_enabled(s->cpu, 0);
  Sa1Registers &r = s->regs;
  // The CPU stays held until the main CPU clears bit 5 of $2200.
  r.sa1_reset_hold = 1;
  for (int i = 0; i < 4; ++i) r.slot_block[i] = uint8_t(i);
  // Together with the cleared write enables, this blocks all of BW-RAM until one side opens it.
  r.bwram_protect = 15;
  r.br_width = 16;
  // The position is compared with the absolute master clock: it restarts at
  // "now", or a reset late in a session would replay all the time before it.
  s->clock = s->clock_source ? *s->clock_source : 0;
  s->instructions = 0;
  s->timer_h = 0;
  s->timer_v = 0;
  s->cc2_row = 0;
  s->cc1_active = 0;
  s->stall = 0;
  s->cpu_bus_address = 0;
  s->bus_value = 0xFF;
  s->nmi_line = 0;
}

// The pointer is kept and read at each reset, so it must stay valid. Setting it does not move the
// clock, and sa1_create has already reset without it, so another reset is needed to start at the
// current time.
void sa1_set_clock_source(Sa1 *s, const uint64_t *clock) {
  if (s) s->clock_source = clock;
}

void sa1_set_cpu_bus_address(Sa1 *s, uint32_t address) {
  if (s) s->cpu_bus_address = address & 0xFFFFFF;
}

void sa1_sync(Sa1 *s, uint64_t target) {
  // A target in the past is ignored, so time never runs backwards here.
  if (!s || s->clock >= target) return;
  if (target - s->clock > kMaxCatchUp) s->clock = target - kMaxCatchUp;
  // The main CPU's step may be mid-instruction: keep its reported PC.
  const uint32_t main_pc = g_interp816_cur_pc;
  Interp816 *c = s->cpu;
  while (s->clock < target) {
    if (s->regs.sa1_reset_hold || s->regs.sa1_wait || (c->stopped && !c->nmi_wanted)) {
      // Nothing can change until the main CPU writes again (or a reset for a
      // stopped CPU): the rest of the span passes in 2-clock steps at once.
      const uint64_t span = (target - s->clock + 1) & ~uint64_t(1);
      s->clock += span;
      timer_advance(s, span);
      break;
    }
    // NMI on the rise of its condition; the IRQ line follows its condition.
    const bool nmi = nmi_condition(s);
    // Requested on the rise alone: a flag left standing does not interrupt again until its
    // condition has dropped.
    if (nmi && !s->nmi_line) c->nmi_wanted = 1;
    s->nmi_line = nmi;
    const bool irq = irq_condition(s);
    c->irq_wanted = irq ? 1 : 0;
    // Tells sa1_bus_read which vector to supply if this step enters an interrupt, with NMI ahead
    // of IRQ.
    s->interrupt = c->nmi_wanted ? 1 : (irq && !c->flag_i) ? 2 : 0;
    // The bus callbacks add to this while the instruction runs.
    s->stall = 0;
    if (s->observer) notify_observer(s);
    // Taken before the step, which changes the program counter and may change the widths.
    const uint32_t pc24 = uint32_t(c->k) << 16 | c->pc;
    const uint8_t widths = uint8_t(c->flag_x | c->flag_m << 1);
    const uint8_t emulation = c->flag_e;
    unsigned cycles = interp816_runOpcode(c);
    // A result of 0 would leave the clock standing and this loop without an end.
    if (cycles < 2) cycles = 1;
    if (g_sa1_instruction_observer) g_sa1_instruction_observer(pc24, widths, emulation, cycles);
    // Four cycles and one stall make ten master clocks.
    const uint64_t dt = uint64_t(cycles + s->stall) * kClocksPerCycle;
    s->clock += dt;
    timer_advance(s, dt);
    ++s->instructions;
    // Cleared so that accesses outside the step find the normal contents at the vector addresses.
    s->interrupt = 0;
  }
  g_interp816_cur_pc = main_pc;
}

uint8_t sa1_cpu_read(Sa1 *s, uint8_t bank, uint16_t a, uint8_t open_bus) {
  if (!s) return 0;
  uint8_t v;
  if (system_bank(bank) && in(a, 0x2200, 0x23FF)) {
    const Sa1Registers &r = s->regs;
    // $2300 is the one register the main CPU can read; the rest of the range gives open bus.
    v = a == 0x2300 ? uint8_t(r.msg_to_cpu | r.cpu_nmi_select << 4 | r.cpu_chdma_irq_flag << 5 |
                              r.cpu_irq_select << 6 | r.cpu_irq_flag << 7)
                    : open_bus;
  } else if (system_bank(bank) && in(a, 0x3000, 0x37FF)) {
    v = s->iram[a & 0x7FF];
  } else if ((system_bank(bank) && in(a, 0x6000, 0x7FFF)) || (bank >= 0x40 && bank <= 0x4F)) {
    const uint32_t off = system_bank(bank) ? uint32_t(s->regs.cpu_bwram_block) << 13 | (a & 0x1FFF)
                                           : uint32_t(bank & 0x0F) << 16 | a;
    if (s->cc1_active) {
      // Conversion measures the distance from dma_src, so it gets the physical offset and not a
      // mirror.
      v = cc1_read(s, s->bwram_size ? wrap(off, s->bwram_size) : off, open_bus);
    } else {
      v = bwram_read(s, off, open_bus);
    }
  } else {
    v = rom_read(s, uint32_t(bank) << 16 | a, open_bus);
  }
  // Shared with the other side: an open-bus read by the SA-1 can return this byte.
  s->bus_value = v;
  return v;
}

void sa1_cpu_write(Sa1 *s, uint8_t bank, uint16_t a, uint8_t value) {
  if (!s) return;
  s->bus_value = value;
  if (system_bank(bank) && in(a, 0x2200, 0x23FF)) {
    write_main_register(s, a, value);
  } else if (system_bank(bank) && in(a, 0x3000, 0x37FF)) {
    if (s->regs.cpu_iram_write >> ((a >> 8) & 7) & 1) s->iram[a & 0x7FF] = value;
  } else if (system_bank(bank) && in(a, 0x6000, 0x7FFF)) {
    bwram_write(s, uint32_t(s->regs.cpu_bwram_block) << 13 | (a & 0x1FFF), value);
  } else if (bank >= 0x40 && bank <= 0x4F) {
    bwram_write(s, uint32_t(bank & 0x0F) << 16 | a, value);
  }
}

// Gives direct access without effects: no conversion, no bus value and no write protection. It
// holds for this one byte under the current mapping, as the next address may wrap or lie in
// another block.
uint8_t *sa1_cpu_memory_ptr(Sa1 *s, uint8_t bank, uint16_t a) {
  if (!s) return nullptr;
  if (system_bank(bank) && in(a, 0x3000, 0x37FF)) return s->iram + (a & 0x7FF);
  const bool bw_window = (system_bank(bank) && in(a, 0x6000, 0x7FFF)) || (bank >= 0x40 && bank <= 0x4F);
  if (bw_window) {
    if (!s->bwram || s->bwram_size == 0) return nullptr;
    const uint32_t off = system_bank(bank) ? uint32_t(s->regs.cpu_bwram_block) << 13 | (a & 0x1FFF)
                                           : uint32_t(bank & 0x0F) << 16 | a;
    return s->bwram + wrap(off, s->bwram_size);
  }
  const uint32_t addr24 = uint32_t(bank) << 16 | a;
  uint8_t vector_byte;
  // A replaced vector lives in a register, so no ROM byte could stand for it.
  if (vector_override(s, addr24, &vector_byte)) return nullptr;
  uint32_t off;
  if (!s->rom || s->rom_size == 0 || !rom_offset(s, addr24, &off)) return nullptr;
  return s->rom + wrap(off, s->rom_size);
}

void sa1_saveload(Sa1 *s, StateStream *st) {
  if (!s || !st) return;
  interp816_saveload(s->cpu, st);
  // The edge memory rides in a spare byte of the register block, so that an
  // NMI requested but not yet taken outlives a save, a probe and a load.
  s->regs.nmi_edge = uint8_t(2 | (s->nmi_line ? 1 : 0));
  // Stored as raw bytes, so the layout of the register struct is part of the state format. BW-RAM
  // is not in this sequence.
  ss_bytes(st, &s->regs, sizeof s->regs);
  ss_bytes(st, s->iram, sizeof s->iram);
  ss_u64(st, s->clock);
  ss_u64(st, s->instructions);
  ss_u32(st, s->timer_h);
  ss_u16(st, s->timer_v);
  ss_u8(st, s->cc2_row);
  ss_u8(st, s->cc1_active);
  ss_u8(st, s->bus_value);
  ss_u8(st, s->interrupt);
  ss_u32(st, s->stall);
  ss_u32(st, s->cpu_bus_address);
  // Comes before nmi_condition is used below, so that the decision rests on cleaned flags.
  sanitize(s);
  // Saving and measuring leave it as it was. A state from before the edge
  // was kept: an NMI whose condition stands counts as taken already.
  const uint8_t edge = s->regs.nmi_edge;
  // Bit 1 says the edge was stored and bit 0 holds it: 3 restores a high line, 2 a low one.
  s->nmi_line = (edge & 2) ? (edge & 1) : (nmi_condition(s) ? 1 : 0);
  s->regs.nmi_edge = 0;
}

// Follows the flags as a level, so it stays true until the main CPU clears them through $2202 or
// disables them.
bool sa1_cpu_irq_pending(Sa1 *s) {
  if (!s) return false;
  const Sa1Registers &r = s->regs;
  return (r.cpu_irq_enable && r.cpu_irq_flag) || (r.cpu_chdma_irq_enable && r.cpu_chdma_irq_flag);
}

bool sa1_set_observer(Sa1 *s, const uint32_t *addresses, uint32_t count, Sa1WatchCallback callback, void *user) {
  if (!s || count > kSa1MaxWatches) return false;
  // A null callback removes the observer, whatever the addresses.
  if (!callback) {
    s->observer = nullptr;
    s->observer_user = nullptr;
    s->watch_count = 0;
    return true;
  }
  if (count == 0 || !addresses) return false;
  // Everything is checked before anything is stored, so a refused call leaves the earlier watches
  // in place.
  for (uint32_t i = 0; i < count; ++i)
    if (addresses[i] > 0xFFFFFF) return false;
  // The addresses are copied, so the caller's array may go away; user is kept as a pointer.
  std::copy(addresses, addresses + count, s->watch);
  s->watch_count = count;
  s->observer = callback;
  s->observer_user = user;
  return true;
}

uint64_t sa1_instructions_executed(Sa1 *s) { return s ? s->instructions : 0; }
uint64_t sa1_master_clock(Sa1 *s) { return s ? s->clock : 0; }

}  // extern "C"
