// The 65816 instruction set. Every opcode is one function template over the
// width mode (native M/X combinations and emulation) and the bus, so a step is
// a single table lookup and call with no width tests left inside the handler,
// and an owner that compiles the set over its own bus (the interpreter
// bridge) makes its accesses without a call through a pointer. A bus B gives
// read and write (bytes), read_word and write_word (a whole 16-bit access, or
// false for the byte accesses), has_pair and read_pair (an operand word's two
// byte reads, low first, in one call). Private to the interpreter and such an
// owner; others use interp816.h.
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/interp/interp816_internal.h"

namespace interp816_detail {

// BRK reports printed in this process: one count for all instances and buses.
extern unsigned g_brk_reports;

namespace ops {

using C = Interp816;

// The low and high byte addresses of a data operand; the high byte's wrap
// (24-bit, bank 0, or the emulation-mode page) is settled when it is formed.
struct Ea {
  uint32_t lo, hi;
};

// MODE carries M in bit 1 and X in bit 0, so MODE 2 gives an 8-bit accumulator with 16-bit index
// registers. Emulation is MODE 4, which has neither bit set, so M8 and X8 must test for it by
// name. These are compile-time constants: a handler instance fits just one width, and the dispatch
// must pick the table again after an instruction changes M, X or E.
template <int MODE>
struct Widths {
  static constexpr bool E = MODE == 4;
  static constexpr bool M8 = MODE == 4 || (MODE & 2) != 0;
  static constexpr bool X8 = MODE == 4 || (MODE & 1) != 0;
};

// ---- bus

template <class B>
inline uint8_t rd(C *c, uint32_t a) {
  return B::read(c, a);
}
template <class B>
inline void wr(C *c, uint32_t a, uint8_t v) {
  B::write(c, a, v);
}

// The byte-wise forms of the word accesses, out of line so that the word
// calls the owner answers stay small enough to inline into every handler.
template <class B>
[[gnu::noinline]] uint16_t rd16_bytes(C *c, uint32_t lo, uint32_t hi) {
  // The low byte goes into its own variable first because C++ does not fix the order in which the
  // two sides of | are evaluated, and a bus read can have side effects that depend on the order.
  const uint8_t l = rd<B>(c, lo);
  return uint16_t(l | rd<B>(c, hi) << 8);
}
// Low byte first, the order of a plain store. The read-modify-write form below differs in nothing
// but the order, which matters when the address is a device register and not memory.
template <class B>
[[gnu::noinline]] void wr16_bytes(C *c, Ea e, uint16_t v) {
  wr<B>(c, e.lo, uint8_t(v));
  wr<B>(c, e.hi, uint8_t(v >> 8));
}
template <class B>
[[gnu::noinline]] void wr16_bytes_high_first(C *c, Ea e, uint16_t v) {
  wr<B>(c, e.hi, uint8_t(v >> 8));
  wr<B>(c, e.lo, uint8_t(v));
}

template <class B>
[[gnu::always_inline]] inline uint16_t rd16(C *c, uint32_t lo, uint32_t hi) {
  // v has no value until read_word returns true. A bus that returns false must not have made the
  // access, since both byte reads follow.
  uint16_t v;
  if (B::read_word(c, lo, hi, &v)) return v;
  return rd16_bytes<B>(c, lo, hi);
}
template <class B>
[[gnu::always_inline]] inline uint16_t rd16(C *c, Ea e) {
  return rd16<B>(c, e.lo, e.hi);
}

template <class B>
[[gnu::always_inline]] inline void wr16(C *c, Ea e, uint16_t v) {
  // The trailing 0 marks a plain store, so a bus that takes the whole word knows that the low byte
  // comes first. On false nothing may have been written yet: the byte form writes both halves.
  if (B::write_word(c, e.lo, e.hi, v, 0)) return;
  wr16_bytes<B>(c, e, v);
}

// Read-modify-write write-back: high byte first when done as bytes.
template <class B>
[[gnu::always_inline]] inline void wr16_rmw(C *c, Ea e, uint16_t v) {
  if (B::write_word(c, e.lo, e.hi, v, 1)) return;
  wr16_bytes_high_first<B>(c, e, v);
}

// The next byte of the instruction stream. It moves PC as a side effect, so the order of fetch
// calls in a handler is the order of the operand bytes, and PC points at the next instruction once
// the last one is fetched.
template <class B>
inline uint8_t fetch8(C *c) {
  const uint8_t v = rd<B>(c, uint32_t(c->k) << 16 | c->pc);
  c->pc = uint16_t(c->pc + 1);  // program bytes wrap inside the bank
  return v;
}
template <class B>
[[gnu::noinline]] uint16_t fetch16_bytes(C *c) {
  const uint8_t lo = fetch8<B>(c);
  return uint16_t(lo | fetch8<B>(c) << 8);
}
template <class B>
[[gnu::always_inline]] inline uint16_t fetch16(C *c) {
  // Both paths read the same two addresses and leave PC two further on: with PC = $FFFF the bytes
  // come from $FFFF and $0000 of the same bank. On the pair path PC has already moved past the
  // word when the bus is called; on the byte path it moves after each read.
  if (B::has_pair(c)) {
    const uint32_t bank = uint32_t(c->k) << 16;
    const uint16_t pc = c->pc;
    c->pc = uint16_t(pc + 2);
    return B::read_pair(c, bank | pc, bank | uint16_t(pc + 1));
  }
  return fetch16_bytes<B>(c);
}
template <class B>
inline uint32_t fetch24(C *c) {
  // The word is fetched in a statement of its own so that the bank byte, the third operand byte,
  // is read last.
  const uint16_t w = fetch16<B>(c);
  return w | uint32_t(fetch8<B>(c)) << 16;
}

// Data addresses run on across banks: $12FFFF pairs with $130000, and $FFFFFF with $000000. The
// incoming sum is masked first, because base plus index can exceed 24 bits.
inline Ea bank_ea(uint32_t a) {
  a &= 0xFFFFFF;
  return {a, (a + 1) & 0xFFFFFF};
}
// For direct-page and stack operands, which never leave bank 0: $FFFF pairs with $0000, not with
// $010000.
inline Ea zero_ea(uint32_t a) {
  a &= 0xFFFF;
  return {a, (a + 1) & 0xFFFF};
}

// ---- registers and flags

template <int MODE, class B>
inline uint16_t ix(const C *c) {
  // The high byte is masked off rather than assumed to be zero, since the owner may write the
  // register between steps.
  return Widths<MODE>::X8 ? uint16_t(c->x & 0xFF) : c->x;
}
template <int MODE, class B>
inline uint16_t iy(const C *c) {
  return Widths<MODE>::X8 ? uint16_t(c->y & 0xFF) : c->y;
}

// v may be wider than the operand, so callers can pass a raw sum or a wrapped difference. With W8,
// v = $180 gives Z = 0 and N = 1: bit 8 is ignored.
template <bool W8>
inline void set_nz(C *c, uint32_t v) {
  if constexpr (W8) {
    c->flag_z = (v & 0xFF) == 0;
    c->flag_n = (v >> 7) & 1;
  } else {
    c->flag_z = (v & 0xFFFF) == 0;
    c->flag_n = (v >> 15) & 1;
  }
}

template <bool W8>
inline void set_a(C *c, uint32_t v) {
  if constexpr (W8)
    c->a = uint16_t((c->a & 0xFF00) | (v & 0xFF));  // B is kept
  else
    c->a = uint16_t(v);
  set_nz<W8>(c, v);
}

// An index register of the current width; 8-bit leaves the high byte 0.
template <bool W8>
inline void set_index(C *c, uint16_t &reg, uint32_t v) {
  reg = W8 ? uint16_t(v & 0xFF) : uint16_t(v);
  set_nz<W8>(c, v);
}

// ---- stack (bank 0; in emulation mode S stays in page 1)

// The stack address below / above a, as a byte push / pull moves S.
template <int MODE, class B>
inline uint16_t stack_below(uint16_t a) {
  // The address is rebuilt in page 1 rather than just decremented, so $0100 is followed by $01FF.
  // It also brings S back when a transfer has put it elsewhere: from $1234 the next value is
  // $0133. In native mode $0000 is followed by $FFFF.
  return Widths<MODE>::E ? uint16_t(0x0100 | ((a - 1) & 0xFF)) : uint16_t(a - 1);
}
template <int MODE, class B>
inline uint16_t stack_above(uint16_t a) {
  return Widths<MODE>::E ? uint16_t(0x0100 | ((a + 1) & 0xFF)) : uint16_t(a + 1);
}

// S names the next free byte, so a push writes first and moves S after; a pull has to move S first
// and then read.
template <int MODE, class B>
inline void push8(C *c, uint8_t v) {
  wr<B>(c, c->s, v);
  c->s = stack_below<MODE, B>(c->s);
}
template <int MODE, class B>
inline uint8_t pull8(C *c) {
  c->s = stack_above<MODE, B>(c->s);
  return rd<B>(c, c->s);
}
// Words are pushed high byte first, each byte through the write callback.
template <int MODE, class B>
inline void push16(C *c, uint16_t v) {
  push8<MODE, B>(c, uint8_t(v >> 8));
  push8<MODE, B>(c, uint8_t(v));
}
// A word pull is two byte pulls, low first: one pair read when the owner has it.
template <int MODE, class B>
inline uint16_t pull16(C *c) {
  // Both addresses are stepped one byte at a time so that the page-1 wrap can fall between them:
  // in emulation mode S = $01FE gives $01FF for the low byte and $0100 for the high byte. Adding 1
  // and 2 to S would miss that. S is already at its final value when the bus is called.
  if (B::has_pair(c)) {
    const uint16_t lo_at = stack_above<MODE, B>(c->s), hi_at = stack_above<MODE, B>(lo_at);
    c->s = hi_at;
    return B::read_pair(c, lo_at, hi_at);
  }
  const uint8_t lo = pull8<MODE, B>(c);
  return uint16_t(lo | pull8<MODE, B>(c) << 8);
}

// ---- addressing modes

inline void dp_penalty(C *c) {
  // One more cycle when D is not page-aligned, such as D = $1201. It adds to the base count the
  // step loop has already stored, so a direct-page mode must call it once and must not set cycles
  // itself.
  if (c->d & 0xFF) ++c->cycles;
}

// Direct page + offset + index. In emulation mode with DL = 0 the sum wraps
// inside the page, high byte included, as on the hardware.
template <int MODE, class B>
inline Ea dp_ea(const C *c, uint8_t off, uint16_t idx) {
  // With D = $0200, offset $F0 and index $20, emulation mode gives $0210, since the sum stays in
  // the page. Native mode gives $0310. With D = $0201 the wrap is off in emulation mode too, and
  // the result is $0311.
  if constexpr (Widths<MODE>::E) {
    if ((c->d & 0xFF) == 0) {
      const uint32_t page = c->d & 0xFF00;
      return {page | ((off + idx) & 0xFF), page | ((off + idx + 1) & 0xFF)};
    }
  }
  return zero_ea(uint32_t(c->d) + off + idx);
}

// No page wrap is needed here even in emulation mode. An unindexed offset cannot take the low
// address out of an aligned page, and the high address, which could leave it, goes unused because
// operands are 8-bit there.
template <int MODE, class B>
inline Ea ea_dp(C *c) {
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  return zero_ea(uint32_t(c->d) + off);
}
template <int MODE, class B>
inline Ea ea_dpx(C *c) {
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  return dp_ea<MODE, B>(c, off, ix<MODE, B>(c));
}
template <int MODE, class B>
inline Ea ea_dpy(C *c) {
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  return dp_ea<MODE, B>(c, off, iy<MODE, B>(c));
}
// (dp)
template <int MODE, class B>
inline Ea ea_dpi(C *c) {
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  // The pointer goes through dp_ea with index 0 for the sake of its high byte: in emulation mode
  // with D = $0000 and offset $FF it is read from $00FF and $0000. The data bank joins only after
  // the pointer has been read from bank 0.
  const uint16_t ptr = rd16<B>(c, dp_ea<MODE, B>(c, off, 0));
  return bank_ea(uint32_t(c->db) << 16 | ptr);
}
// (dp,X). In emulation mode with DL != 0 the pointer's high byte comes from
// the same page as its low byte ($02FF pairs with $0200), as on the chip.
template <int MODE, class B>
inline Ea dpxi_ptr_ea(const C *c, uint8_t off, uint16_t idx) {
  // With D = $0101, offset $FE and X = 0 the low byte is at $01FF. dp_ea would take the high byte
  // from $0200; the correction below makes it $0100.
  Ea e = dp_ea<MODE, B>(c, off, idx);
  if constexpr (Widths<MODE>::E) {
    if (c->d & 0xFF) e.hi = (e.lo & 0xFF00) | ((e.lo + 1) & 0xFF);
  }
  return e;
}
template <int MODE, class B>
inline Ea ea_dpxi(C *c) {
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  const uint16_t ptr = rd16<B>(c, dpxi_ptr_ea<MODE, B>(c, off, ix<MODE, B>(c)));
  return bank_ea(uint32_t(c->db) << 16 | ptr);
}
// Extra cycle of read-only indexed modes: 16-bit index, or a carry into the
// high byte of the 16-bit base.
template <int MODE, class B, bool kPenalty>
inline void index_penalty(C *c, uint16_t base, uint16_t idx) {
  // Stores and read-modify-write handlers pass false and pay nothing here. With 8-bit indexes,
  // base $12F0 and index $20 give $F0 + $20 = $110, which costs a cycle; base $1200 costs none. A
  // 16-bit index pays even when it is 0.
  if constexpr (kPenalty) {
    if (!Widths<MODE>::X8 || ((base & 0xFF) + idx) > 0xFF) ++c->cycles;
  }
}
// (dp),Y
template <int MODE, class B, bool kPenalty>
inline Ea ea_dpiy(C *c) {
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  const uint16_t ptr = rd16<B>(c, dp_ea<MODE, B>(c, off, 0));
  const uint16_t y = iy<MODE, B>(c);
  index_penalty<MODE, B, kPenalty>(c, ptr, y);
  // Y is added to the full 24-bit address, so a carry reaches the bank: DB = $7E, pointer $FFF0
  // and Y = $0020 give $7F0010. DB itself does not change.
  return bank_ea((uint32_t(c->db) << 16 | ptr) + y);
}
// [dp] reads its 24-bit pointer without page wrapping, in emulation mode too.
template <class B>
inline uint32_t dp_long_ptr(C *c, uint8_t off) {
  // The three pointer bytes wrap one by one inside bank 0: a pointer at $FFFE is read from $FFFE,
  // $FFFF and $0000. The bank byte is read after the word.
  const uint32_t a = (uint32_t(c->d) + off) & 0xFFFF;
  const uint16_t w = rd16<B>(c, zero_ea(a));
  return w | uint32_t(rd<B>(c, (a + 2) & 0xFFFF)) << 16;
}
template <int MODE, class B>
inline Ea ea_dpil(C *c) {
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  return bank_ea(dp_long_ptr<B>(c, off));
}
template <int MODE, class B>
inline Ea ea_dpily(C *c) {
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  return bank_ea(dp_long_ptr<B>(c, off) + iy<MODE, B>(c));
}
template <int MODE, class B>
inline Ea ea_abs(C *c) {
  return bank_ea(uint32_t(c->db) << 16 | fetch16<B>(c));
}
template <int MODE, class B, bool kPenalty>
inline Ea ea_absx(C *c) {
  const uint16_t base = fetch16<B>(c);
  const uint16_t x = ix<MODE, B>(c);
  index_penalty<MODE, B, kPenalty>(c, base, x);
  return bank_ea((uint32_t(c->db) << 16 | base) + x);
}
template <int MODE, class B, bool kPenalty>
inline Ea ea_absy(C *c) {
  const uint16_t base = fetch16<B>(c);
  const uint16_t y = iy<MODE, B>(c);
  index_penalty<MODE, B, kPenalty>(c, base, y);
  return bank_ea((uint32_t(c->db) << 16 | base) + y);
}
template <int MODE, class B>
inline Ea ea_long(C *c) {
  return bank_ea(fetch24<B>(c));
}
template <int MODE, class B>
inline Ea ea_longx(C *c) {
  // The index may carry into the next bank, and past the last one it wraps to the start: $FFFFF0 +
  // $20 gives $000010 after the mask in bank_ea.
  return bank_ea(fetch24<B>(c) + ix<MODE, B>(c));
}
template <int MODE, class B>
inline Ea ea_sr(C *c) {
  // The sum is not held in page 1, even in emulation mode: S = $01F0 and offset $20 give $0210. D
  // plays no part, so there is no direct-page cycle either.
  const uint8_t off = fetch8<B>(c);
  return zero_ea(uint32_t(c->s) + off);
}
// (sr,S),Y
template <int MODE, class B>
inline Ea ea_sriy(C *c) {
  const uint8_t off = fetch8<B>(c);
  const uint16_t ptr = rd16<B>(c, zero_ea(uint32_t(c->s) + off));
  return bank_ea((uint32_t(c->db) << 16 | ptr) + iy<MODE, B>(c));
}

// ---- operand access (with the 16-bit operand cycle)

template <int MODE, class B>
inline uint16_t read_m(C *c, Ea e) {
  // M decides the width here, while read_x below goes by X; a handler that used the wrong one
  // would read the wrong number of bytes and count the wrong cycles. An 8-bit value comes back
  // zero-extended.
  if constexpr (Widths<MODE>::M8) {
    return rd<B>(c, e.lo);
  } else {
    ++c->cycles;
    return rd16<B>(c, e);
  }
}
template <int MODE, class B>
inline uint16_t read_x(C *c, Ea e) {
  if constexpr (Widths<MODE>::X8) {
    return rd<B>(c, e.lo);
  } else {
    ++c->cycles;
    return rd16<B>(c, e);
  }
}
// The width also sets the instruction's length: one operand byte with M = 1, two with M = 0.
// Reading the wrong width would leave PC in the middle of the next instruction.
template <int MODE, class B>
inline uint16_t imm_m(C *c) {
  if constexpr (Widths<MODE>::M8) {
    return fetch8<B>(c);
  } else {
    ++c->cycles;
    return fetch16<B>(c);
  }
}
template <int MODE, class B>
inline uint16_t imm_x(C *c) {
  if constexpr (Widths<MODE>::X8) {
    return fetch8<B>(c);
  } else {
    ++c->cycles;
    return fetch16<B>(c);
  }
}
template <int MODE, class B>
inline void write_m(C *c, Ea e, uint16_t v) {
  if constexpr (Widths<MODE>::M8) {
    wr<B>(c, e.lo, uint8_t(v));
  } else {
    ++c->cycles;
    wr16<B>(c, e, v);
  }
}
template <int MODE, class B>
inline void write_x(C *c, Ea e, uint16_t v) {
  if constexpr (Widths<MODE>::X8) {
    wr<B>(c, e.lo, uint8_t(v));
  } else {
    ++c->cycles;
    wr16<B>(c, e, v);
  }
}

// ---- arithmetic

// Decimal mode corrects nibble by nibble; V comes from the sum before the top
// nibble's correction, as on the 65C816.
template <bool W8>
inline void adc(C *c, uint32_t v) {
  // Decimal example with 8 bits: $58 + $46 with carry 1. The low digits give $0F, corrected to
  // $15; the high digits with that carry give $A5; the last correction makes it $105. A becomes
  // $05 with C = 1, which is decimal 105.
  const uint32_t a = W8 ? (c->a & 0xFF) : c->a;
  int r;
  if (!c->flag_d) {
    r = int(a + v + c->flag_c);
  } else if constexpr (W8) {
    r = int((a & 0x0F) + (v & 0x0F) + c->flag_c);
    if (r > 0x09) r += 0x06;
    r = int((a & 0xF0) + (v & 0xF0) + (r > 0x0F ? 0x10 : 0) + (r & 0x0F));
  } else {
    // Each partial sum keeps the corrected digits below it and passes on one carry. $0999 + $0001
    // runs through $0010, $0100 and $1000, as each 9 turns over in its turn.
    r = int((a & 0x000F) + (v & 0x000F) + c->flag_c);
    if (r > 0x0009) r += 0x0006;
    r = int((a & 0x00F0) + (v & 0x00F0) + (r > 0x000F ? 0x0010 : 0) + (r & 0x000F));
    if (r > 0x009F) r += 0x0060;
    r = int((a & 0x0F00) + (v & 0x0F00) + (r > 0x00FF ? 0x0100 : 0) + (r & 0x00FF));
    if (r > 0x09FF) r += 0x0600;
    r = int((a & 0xF000) + (v & 0xF000) + (r > 0x0FFF ? 0x1000 : 0) + (r & 0x0FFF));
  }
  constexpr uint32_t top = W8 ? 0x80 : 0x8000;
  c->flag_v = (~(a ^ v) & (a ^ uint32_t(r)) & top) != 0;
  if (c->flag_d && r > (W8 ? 0x9F : 0x9FFF)) r += W8 ? 0x60 : 0x6000;
  // C is replaced only now, because the sums above still needed the old carry. r keeps its bits
  // above the operand width until this test; set_a then cuts them off.
  c->flag_c = r > (W8 ? 0xFF : 0xFFFF);
  set_a<W8>(c, uint32_t(r));
}

template <bool W8>
inline void sbc(C *c, uint32_t v) {
  // Subtraction is addition of the complement, with C = 1 meaning no borrow. In decimal, $42 - $15
  // with C = 1 adds $EA: the low digits give $0D, which is no carry, so 6 comes off and leaves 7.
  // The high digits then give $127, so A = $27 and C stays 1.
  const uint32_t a = W8 ? (c->a & 0xFF) : c->a;
  const uint32_t nv = (~v) & (W8 ? 0xFF : 0xFFFF);
  int r;
  if (!c->flag_d) {
    r = int(a + nv + c->flag_c);
  } else if constexpr (W8) {
    r = int((a & 0x0F) + (nv & 0x0F) + c->flag_c);
    if (r <= 0x0F) r -= 0x06;
    r = int((a & 0xF0) + (nv & 0xF0) + (r > 0x0F ? 0x10 : 0) + (r & 0x0F));
  } else {
    r = int((a & 0x000F) + (nv & 0x000F) + c->flag_c);
    if (r <= 0x000F) r -= 0x0006;
    r = int((a & 0x00F0) + (nv & 0x00F0) + (r > 0x000F ? 0x0010 : 0) + (r & 0x000F));
    if (r <= 0x00FF) r -= 0x0060;
    r = int((a & 0x0F00) + (nv & 0x0F00) + (r > 0x00FF ? 0x0100 : 0) + (r & 0x00FF));
    if (r <= 0x0FFF) r -= 0x0600;
    r = int((a & 0xF000) + (nv & 0xF000) + (r > 0x0FFF ? 0x1000 : 0) + (r & 0x0FFF));
  }
  constexpr uint32_t top = W8 ? 0x80 : 0x8000;
  c->flag_v = (~(a ^ nv) & (a ^ uint32_t(r)) & top) != 0;
  // No carry out of the top digit means a borrow, and that digit is corrected too: $00 - $01 with
  // C = 1 reaches $F9 here and ends as $99 with C = 0. This must follow the V computation, which
  // uses the uncorrected sum.
  if (c->flag_d && r <= (W8 ? 0xFF : 0xFFFF)) r -= W8 ? 0x60 : 0x6000;
  c->flag_c = r > (W8 ? 0xFF : 0xFFFF);
  set_a<W8>(c, uint32_t(r));
}

template <bool W8>
inline void compare(C *c, uint32_t reg, uint32_t v) {
  // Only reg is masked, so v must already be of the operand's width. The comparison is unsigned
  // and C = 1 means reg is not below v: $10 against $20 gives C = 0, and the difference, $F0 in
  // eight bits, sets N. Neither the register nor V changes.
  constexpr uint32_t mask = W8 ? 0xFF : 0xFFFF;
  reg &= mask;
  c->flag_c = reg >= v;
  set_nz<W8>(c, reg - v);
}

enum Alu { ORA, AND, EOR, ADC, LDA, CMP, SBC, BIT };

template <int MODE, class B, Alu OP>
inline void alu(C *c, uint16_t v) {
  // OP is a template argument, so just one of the branches below is compiled into a handler. The
  // 8-bit forms may pass a value with A's high byte still in it, since set_a takes the low byte
  // alone and keeps B.
  constexpr bool W8 = Widths<MODE>::M8;
  if constexpr (OP == ORA) set_a<W8>(c, c->a | v);
  if constexpr (OP == AND) set_a<W8>(c, c->a & (W8 ? (0xFF00 | v) : v));
  if constexpr (OP == EOR) set_a<W8>(c, c->a ^ v);
  if constexpr (OP == ADC) adc<W8>(c, v);
  if constexpr (OP == SBC) sbc<W8>(c, v);
  if constexpr (OP == LDA) set_a<W8>(c, v);
  if constexpr (OP == CMP) compare<W8>(c, c->a, v);
  // Z comes from A AND the operand, but N and V are copied from the operand's top two bits
  // whatever A holds: A = $3F with operand $C0 gives Z, N and V all 1. A is left as it was.
  if constexpr (OP == BIT) {
    c->flag_z = (c->a & v & (W8 ? 0xFF : 0xFFFF)) == 0;
    c->flag_n = (v >> (W8 ? 7 : 15)) & 1;
    c->flag_v = (v >> (W8 ? 6 : 14)) & 1;
  }
}

enum Rmw { ASL, LSR, ROL, ROR, INC, DEC, TSB, TRB };

// v must be no wider than the operand: LSR and ROR shift without masking, so a stray upper bit
// would move into the result. The result has no bits above the width, and callers store it as it
// is.
template <bool W8, Rmw OP>
inline uint16_t rmw_apply(C *c, uint32_t v) {
  constexpr uint32_t mask = W8 ? 0xFF : 0xFFFF;
  constexpr int top = W8 ? 7 : 15;
  uint32_t r = v;
  if constexpr (OP == ASL) {
    c->flag_c = (v >> top) & 1;
    r = (v << 1) & mask;
  }
  if constexpr (OP == LSR) {
    c->flag_c = v & 1;
    r = v >> 1;
  }
  if constexpr (OP == ROL) {
    // The old carry enters at bit 0 before the next line replaces it with the bit shifted out;
    // swapping the two lines would rotate without the carry. $80 with C = 1 becomes $01, and C is
    // 1 again. ROR has the same dependence.
    r = ((v << 1) | c->flag_c) & mask;
    c->flag_c = (v >> top) & 1;
  }
  if constexpr (OP == ROR) {
    r = (v >> 1) | (uint32_t(c->flag_c) << top);
    c->flag_c = v & 1;
  }
  if constexpr (OP == INC) r = (v + 1) & mask;
  if constexpr (OP == DEC) r = (v - 1) & mask;
  if constexpr (OP == TSB || OP == TRB) {
    // Z is taken before the bits change. With A = $0F and memory $3C the AND is $0C, so Z = 0; TSB
    // stores $3F and TRB stores $30. The early return keeps set_nz from replacing this Z.
    c->flag_z = (c->a & v & mask) == 0;  // Z from A AND memory; N untouched
    r = OP == TSB ? (v | c->a) & mask : v & ~uint32_t(c->a) & mask;
    return uint16_t(r);
  }
  // INC and DEC arrive here without having touched C or V: $FF + 1 gives 0 with Z = 1 and the
  // carry as it was.
  set_nz<W8>(c, r);
  return uint16_t(r);
}

template <int MODE, class B, Rmw OP>
inline void rmw_mem(C *c, Ea e) {
  if constexpr (Widths<MODE>::M8) {
    const uint8_t v = rd<B>(c, e.lo);
    wr<B>(c, e.lo, uint8_t(rmw_apply<true, OP>(c, v)));
  } else {
    // One extra cycle for the wider read and one for the wider write. The address is formed once
    // by the caller and serves both, so its pointer reads and cycles are not repeated. The flags
    // are already new when the write reaches the bus.
    c->cycles += 2;
    const uint16_t v = rd16<B>(c, e);
    wr16_rmw<B>(c, e, rmw_apply<false, OP>(c, v));
  }
}

template <int MODE, class B, Rmw OP>
inline void rmw_acc(C *c) {
  if constexpr (Widths<MODE>::M8)
    c->a = uint16_t((c->a & 0xFF00) | rmw_apply<true, OP>(c, c->a & 0xFF));
  else
    c->a = rmw_apply<false, OP>(c, c->a);
}

template <int MODE, class B, Rmw OP>
inline void rmw_index(C *c, uint16_t &reg) {
  constexpr bool W8 = Widths<MODE>::X8;
  // The width follows X, not M. In the 8-bit case the masked result is stored whole, so $FF + 1
  // gives $0000 and the register's high byte stays clear.
  reg = rmw_apply<W8, OP>(c, W8 ? (reg & 0xFF) : reg);
}

// The displacement is fetched whether or not the branch is taken, or PC would stop on it. It
// counts from the following instruction: a branch at $8000 has PC = $8002 here, so $FE, which is
// -2, leads back to itself. PC wraps inside the bank.
template <class B>
inline void branch(C *c, bool take) {
  const int8_t rel = int8_t(fetch8<B>(c));
  if (take) {
    c->pc = uint16_t(c->pc + rel);
    ++c->cycles;  // taken; no page-crossing addition
  }
}

// BRK, COP and interrupt entry: set I, clear decimal, enter bank 0.
template <class B>
inline void vector_to(C *c, uint16_t vector) {
  // Callers must have pushed K, PC and P already, because I, D, K and PC are all overwritten here.
  // E, M and X stay as they are, so the handler starts in the widths of the interrupted code.
  c->flag_i = 1;
  c->flag_d = 0;
  c->k = 0;
  c->pc = rd16<B>(c, vector, uint16_t(vector + 1));
}

// ---- the opcodes

#define OP(h) template <int MODE, class B> void op_##h([[maybe_unused]] C *c)
// W needs a MODE parameter in scope. Besides the OP handlers, the push_index, pull_index and
// block_move templates below use it.
#define W Widths<MODE>

// Accumulator groups: the fifteen addressing modes of ORA, AND, EOR, ADC,
// LDA, CMP and SBC share one layout in rows r and r + 1.
#define ALU_GROUP(r, r1, OPN)                                                               \
  OP(r##1) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_dpxi<MODE, B>(c))); }                        \
  OP(r##3) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_sr<MODE, B>(c))); }                          \
  OP(r##5) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_dp<MODE, B>(c))); }                          \
  OP(r##7) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_dpil<MODE, B>(c))); }                        \
  OP(r##9) { alu<MODE, B, OPN>(c, imm_m<MODE, B>(c)); }                                           \
  OP(r##D) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_abs<MODE, B>(c))); }                         \
  OP(r##F) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_long<MODE, B>(c))); }                        \
  OP(r1##1) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_dpiy<MODE, B, true>(c))); }                 \
  OP(r1##2) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_dpi<MODE, B>(c))); }                        \
  OP(r1##3) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_sriy<MODE, B>(c))); }                       \
  OP(r1##5) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_dpx<MODE, B>(c))); }                        \
  OP(r1##7) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_dpily<MODE, B>(c))); }                      \
  OP(r1##9) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_absy<MODE, B, true>(c))); }                 \
  OP(r1##D) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_absx<MODE, B, true>(c))); }                 \
  OP(r1##F) { alu<MODE, B, OPN>(c, read_m<MODE, B>(c, ea_longx<MODE, B>(c))); }

// The macro pastes digits into names: this line makes op_01 to op_0F and op_11 to op_1F for the
// odd columns other than B, plus op_12. Stores in rows 8 and 9 are written out because they take
// no index addition and their immediate slot, $89, is a BIT.
ALU_GROUP(0, 1, ORA)
ALU_GROUP(2, 3, AND)
ALU_GROUP(4, 5, EOR)
ALU_GROUP(6, 7, ADC)
ALU_GROUP(A, B, LDA)
ALU_GROUP(C, D, CMP)
ALU_GROUP(E, F, SBC)

// STA: the same modes but no immediate and no index addition.
OP(81) { write_m<MODE, B>(c, ea_dpxi<MODE, B>(c), c->a); }
OP(83) { write_m<MODE, B>(c, ea_sr<MODE, B>(c), c->a); }
OP(85) { write_m<MODE, B>(c, ea_dp<MODE, B>(c), c->a); }
OP(87) { write_m<MODE, B>(c, ea_dpil<MODE, B>(c), c->a); }
OP(8D) { write_m<MODE, B>(c, ea_abs<MODE, B>(c), c->a); }
OP(8F) { write_m<MODE, B>(c, ea_long<MODE, B>(c), c->a); }
OP(91) { write_m<MODE, B>(c, ea_dpiy<MODE, B, false>(c), c->a); }
OP(92) { write_m<MODE, B>(c, ea_dpi<MODE, B>(c), c->a); }
OP(93) { write_m<MODE, B>(c, ea_sriy<MODE, B>(c), c->a); }
OP(95) { write_m<MODE, B>(c, ea_dpx<MODE, B>(c), c->a); }
OP(97) { write_m<MODE, B>(c, ea_dpily<MODE, B>(c), c->a); }
OP(99) { write_m<MODE, B>(c, ea_absy<MODE, B, false>(c), c->a); }
OP(9D) { write_m<MODE, B>(c, ea_absx<MODE, B, false>(c), c->a); }
OP(9F) { write_m<MODE, B>(c, ea_longx<MODE, B>(c), c->a); }

// BIT
OP(24) { alu<MODE, B, BIT>(c, read_m<MODE, B>(c, ea_dp<MODE, B>(c))); }
OP(2C) { alu<MODE, B, BIT>(c, read_m<MODE, B>(c, ea_abs<MODE, B>(c))); }
OP(34) { alu<MODE, B, BIT>(c, read_m<MODE, B>(c, ea_dpx<MODE, B>(c))); }
OP(3C) { alu<MODE, B, BIT>(c, read_m<MODE, B>(c, ea_absx<MODE, B, true>(c))); }
OP(89) {  // immediate BIT changes Z only
  const uint16_t v = imm_m<MODE, B>(c);
  c->flag_z = (c->a & v & (W::M8 ? 0xFF : 0xFFFF)) == 0;
}

// Read-modify-write on memory and the accumulator
OP(06) { rmw_mem<MODE, B, ASL>(c, ea_dp<MODE, B>(c)); }
OP(0E) { rmw_mem<MODE, B, ASL>(c, ea_abs<MODE, B>(c)); }
OP(16) { rmw_mem<MODE, B, ASL>(c, ea_dpx<MODE, B>(c)); }
// Indexed shifts, rotates, INC and DEC pass false, so they cost the same for any index value and
// width.
OP(1E) { rmw_mem<MODE, B, ASL>(c, ea_absx<MODE, B, false>(c)); }
OP(0A) { rmw_acc<MODE, B, ASL>(c); }
OP(46) { rmw_mem<MODE, B, LSR>(c, ea_dp<MODE, B>(c)); }
OP(4E) { rmw_mem<MODE, B, LSR>(c, ea_abs<MODE, B>(c)); }
OP(56) { rmw_mem<MODE, B, LSR>(c, ea_dpx<MODE, B>(c)); }
OP(5E) { rmw_mem<MODE, B, LSR>(c, ea_absx<MODE, B, false>(c)); }
OP(4A) { rmw_acc<MODE, B, LSR>(c); }
OP(26) { rmw_mem<MODE, B, ROL>(c, ea_dp<MODE, B>(c)); }
OP(2E) { rmw_mem<MODE, B, ROL>(c, ea_abs<MODE, B>(c)); }
OP(36) { rmw_mem<MODE, B, ROL>(c, ea_dpx<MODE, B>(c)); }
OP(3E) { rmw_mem<MODE, B, ROL>(c, ea_absx<MODE, B, false>(c)); }
OP(2A) { rmw_acc<MODE, B, ROL>(c); }
OP(66) { rmw_mem<MODE, B, ROR>(c, ea_dp<MODE, B>(c)); }
OP(6E) { rmw_mem<MODE, B, ROR>(c, ea_abs<MODE, B>(c)); }
OP(76) { rmw_mem<MODE, B, ROR>(c, ea_dpx<MODE, B>(c)); }
OP(7E) { rmw_mem<MODE, B, ROR>(c, ea_absx<MODE, B, false>(c)); }
OP(6A) { rmw_acc<MODE, B, ROR>(c); }
OP(E6) { rmw_mem<MODE, B, INC>(c, ea_dp<MODE, B>(c)); }
OP(EE) { rmw_mem<MODE, B, INC>(c, ea_abs<MODE, B>(c)); }
OP(F6) { rmw_mem<MODE, B, INC>(c, ea_dpx<MODE, B>(c)); }
OP(FE) { rmw_mem<MODE, B, INC>(c, ea_absx<MODE, B, false>(c)); }
OP(1A) { rmw_acc<MODE, B, INC>(c); }
OP(C6) { rmw_mem<MODE, B, DEC>(c, ea_dp<MODE, B>(c)); }
OP(CE) { rmw_mem<MODE, B, DEC>(c, ea_abs<MODE, B>(c)); }
OP(D6) { rmw_mem<MODE, B, DEC>(c, ea_dpx<MODE, B>(c)); }
OP(DE) { rmw_mem<MODE, B, DEC>(c, ea_absx<MODE, B, false>(c)); }
OP(3A) { rmw_acc<MODE, B, DEC>(c); }
OP(04) { rmw_mem<MODE, B, TSB>(c, ea_dp<MODE, B>(c)); }
OP(0C) { rmw_mem<MODE, B, TSB>(c, ea_abs<MODE, B>(c)); }
OP(14) { rmw_mem<MODE, B, TRB>(c, ea_dp<MODE, B>(c)); }
OP(1C) { rmw_mem<MODE, B, TRB>(c, ea_abs<MODE, B>(c)); }

// Index registers
OP(E8) { rmw_index<MODE, B, INC>(c, c->x); }
OP(C8) { rmw_index<MODE, B, INC>(c, c->y); }
OP(CA) { rmw_index<MODE, B, DEC>(c, c->x); }
OP(88) { rmw_index<MODE, B, DEC>(c, c->y); }
OP(A2) { set_index<W::X8>(c, c->x, imm_x<MODE, B>(c)); }
OP(A6) { set_index<W::X8>(c, c->x, read_x<MODE, B>(c, ea_dp<MODE, B>(c))); }
OP(AE) { set_index<W::X8>(c, c->x, read_x<MODE, B>(c, ea_abs<MODE, B>(c))); }
OP(B6) { set_index<W::X8>(c, c->x, read_x<MODE, B>(c, ea_dpy<MODE, B>(c))); }
OP(BE) { set_index<W::X8>(c, c->x, read_x<MODE, B>(c, ea_absy<MODE, B, true>(c))); }
OP(A0) { set_index<W::X8>(c, c->y, imm_x<MODE, B>(c)); }
OP(A4) { set_index<W::X8>(c, c->y, read_x<MODE, B>(c, ea_dp<MODE, B>(c))); }
OP(AC) { set_index<W::X8>(c, c->y, read_x<MODE, B>(c, ea_abs<MODE, B>(c))); }
OP(B4) { set_index<W::X8>(c, c->y, read_x<MODE, B>(c, ea_dpx<MODE, B>(c))); }
OP(BC) { set_index<W::X8>(c, c->y, read_x<MODE, B>(c, ea_absx<MODE, B, true>(c))); }
OP(86) { write_x<MODE, B>(c, ea_dp<MODE, B>(c), c->x); }
OP(8E) { write_x<MODE, B>(c, ea_abs<MODE, B>(c), c->x); }
OP(96) { write_x<MODE, B>(c, ea_dpy<MODE, B>(c), c->x); }
OP(84) { write_x<MODE, B>(c, ea_dp<MODE, B>(c), c->y); }
OP(8C) { write_x<MODE, B>(c, ea_abs<MODE, B>(c), c->y); }
OP(94) { write_x<MODE, B>(c, ea_dpx<MODE, B>(c), c->y); }
OP(E0) { compare<W::X8>(c, c->x, imm_x<MODE, B>(c)); }
OP(E4) { compare<W::X8>(c, c->x, read_x<MODE, B>(c, ea_dp<MODE, B>(c))); }
OP(EC) { compare<W::X8>(c, c->x, read_x<MODE, B>(c, ea_abs<MODE, B>(c))); }
OP(C0) { compare<W::X8>(c, c->y, imm_x<MODE, B>(c)); }
OP(C4) { compare<W::X8>(c, c->y, read_x<MODE, B>(c, ea_dp<MODE, B>(c))); }
OP(CC) { compare<W::X8>(c, c->y, read_x<MODE, B>(c, ea_abs<MODE, B>(c))); }

// STZ
OP(64) { write_m<MODE, B>(c, ea_dp<MODE, B>(c), 0); }
OP(74) { write_m<MODE, B>(c, ea_dpx<MODE, B>(c), 0); }
OP(9C) { write_m<MODE, B>(c, ea_abs<MODE, B>(c), 0); }
OP(9E) { write_m<MODE, B>(c, ea_absx<MODE, B, false>(c), 0); }

// Transfers
OP(AA) { set_index<W::X8>(c, c->x, c->a); }
// The destination's width decides how much is copied: with M = 1 and X = 0, all 16 bits of A reach
// Y, B included. TXA and TYA go by M instead, so an 8-bit accumulator keeps B, while 8-bit index
// registers feed a 16-bit A with a zero high byte.
OP(A8) { set_index<W::X8>(c, c->y, c->a); }
OP(8A) { set_a<W::M8>(c, c->x); }
OP(98) { set_a<W::M8>(c, c->y); }
OP(9B) { set_index<W::X8>(c, c->y, c->x); }
OP(BB) { set_index<W::X8>(c, c->x, c->y); }
OP(BA) { set_index<W::X8>(c, c->x, c->s); }
// No flags change. In emulation mode X normally has a zero high byte, so X = $FF puts S at $00FF:
// the next push writes there, outside page 1, and then moves S to $01FE.
OP(9A) { c->s = c->x; }  // all 16 bits, in emulation mode too
OP(1B) { c->s = c->a; }  // likewise
OP(3B) {
  c->a = c->s;
  set_nz<false>(c, c->a);
}
OP(5B) {
  c->d = c->a;
  set_nz<false>(c, c->d);
}
OP(7B) {
  c->a = c->d;
  set_nz<false>(c, c->a);
}
OP(EB) {
  // The flags describe the new low byte in eight bits, whatever M says: $8001 becomes $0180 and N
  // is 1.
  c->a = uint16_t(c->a >> 8 | c->a << 8);
  set_nz<true>(c, c->a);
}

// Flags
OP(18) { c->flag_c = 0; }
OP(38) { c->flag_c = 1; }
OP(58) { c->flag_i = 0; }
OP(78) { c->flag_i = 1; }
OP(D8) { c->flag_d = 0; }
OP(F8) { c->flag_d = 1; }
OP(B8) { c->flag_v = 0; }
// Going through interp816_setFlags applies the width rules: in emulation mode M and X return to 1
// even when the mask clears them. SEP needs the same path, as setting X must clear the high bytes
// of X and Y.
OP(C2) { interp816_setFlags(c, uint8_t(interp816_getFlags(c) & ~fetch8<B>(c))); }
OP(E2) { interp816_setFlags(c, uint8_t(interp816_getFlags(c) | fetch8<B>(c))); }
OP(FB) {
  const uint8_t carry = c->flag_c;
  c->flag_c = c->flag_e;
  c->flag_e = carry;
  // Repacking the unchanged flags looks idle, but it applies the rules for the new E. Entering
  // emulation forces M = X = 1, moves S to page 1 and clears the index high bytes; leaving it
  // keeps M = X = 1 until REP clears them.
  interp816_setFlags(c, interp816_getFlags(c));
}

// Branches
OP(10) { branch<B>(c, !c->flag_n); }
OP(30) { branch<B>(c, c->flag_n); }
OP(50) { branch<B>(c, !c->flag_v); }
OP(70) { branch<B>(c, c->flag_v); }
OP(90) { branch<B>(c, !c->flag_c); }
OP(B0) { branch<B>(c, c->flag_c); }
OP(D0) { branch<B>(c, !c->flag_z); }
OP(F0) { branch<B>(c, c->flag_z); }
OP(80) {  // BRA: base count only
  const int8_t rel = int8_t(fetch8<B>(c));
  c->pc = uint16_t(c->pc + rel);
}
OP(82) {
  // No sign handling is needed, since 16-bit addition wraps: at $8000 PC is $8003 after the fetch,
  // and adding $FFFD gives $8000 again. The jump stays in its bank.
  const uint16_t rel = fetch16<B>(c);
  c->pc = uint16_t(c->pc + rel);
}

// Jumps, calls and returns
OP(4C) { c->pc = fetch16<B>(c); }
OP(5C) {
  // The whole target is read before PC or K changes, because both are the fetch address.
  const uint32_t t = fetch24<B>(c);
  c->pc = uint16_t(t);
  c->k = uint8_t(t >> 16);
}
OP(6C) {  // JMP (abs): pointer in bank 0
  const uint16_t p = fetch16<B>(c);
  c->pc = rd16<B>(c, p, uint16_t(p + 1));
}
OP(7C) {  // JMP (abs,X): pointer in bank K
  // The indexed address wraps inside the program bank and does not carry into the next, unlike
  // indexed data operands: base $FFF0 with X = $20 reads the pointer at $0010 of bank K.
  const uint16_t p = uint16_t(fetch16<B>(c) + ix<MODE, B>(c));
  const uint32_t bank = uint32_t(c->k) << 16;
  c->pc = rd16<B>(c, bank | p, bank | uint16_t(p + 1));
}
OP(DC) {  // JML [abs]: pointer in bank 0
  const uint16_t p = fetch16<B>(c);
  const uint16_t w = rd16<B>(c, p, uint16_t(p + 1));
  c->k = rd<B>(c, uint16_t(p + 2));
  c->pc = w;
}
OP(20) {
  // The return address is one short of the next instruction, and RTS adds the 1 back: JSR at $8000
  // pushes $8002 and RTS resumes at $8003.
  const uint16_t t = fetch16<B>(c);
  push16<MODE, B>(c, uint16_t(c->pc - 1));  // address of the last operand byte
  c->pc = t;
}
OP(FC) {
  const uint16_t base = fetch16<B>(c);
  // The return address is pushed before the table pointer is read, so the bus sees the two writes
  // first and the target comes from memory as they leave it.
  push16<MODE, B>(c, uint16_t(c->pc - 1));
  const uint16_t p = uint16_t(base + ix<MODE, B>(c));
  const uint32_t bank = uint32_t(c->k) << 16;
  c->pc = rd16<B>(c, bank | p, bank | uint16_t(p + 1));
}
OP(22) {
  // The old bank is pushed between the address word and the bank byte, which fixes the bus order.
  // c->k must keep its old value until that last byte is fetched. From $8000 the pushed PC is
  // $8003, so RTL, which pulls PC and then K, resumes at $8004.
  const uint16_t t = fetch16<B>(c);
  push8<MODE, B>(c, c->k);
  const uint8_t bank = fetch8<B>(c);
  push16<MODE, B>(c, uint16_t(c->pc - 1));
  c->k = bank;
  c->pc = t;
}
OP(60) { c->pc = uint16_t(pull16<MODE, B>(c) + 1); }
OP(6B) {
  const uint16_t pc = pull16<MODE, B>(c);
  c->k = pull8<MODE, B>(c);
  c->pc = uint16_t(pc + 1);
}

// Stack
OP(48) {
  if constexpr (W::M8) {
    push8<MODE, B>(c, uint8_t(c->a));
  } else {
    ++c->cycles;
    push16<MODE, B>(c, c->a);
  }
}
OP(68) {
  if constexpr (W::M8) {
    set_a<true>(c, pull8<MODE, B>(c));
  } else {
    ++c->cycles;
    set_a<false>(c, pull16<MODE, B>(c));
  }
}
template <int MODE, class B>
inline void push_index(C *c, uint16_t v) {
  if constexpr (W::X8) {
    push8<MODE, B>(c, uint8_t(v));
  } else {
    ++c->cycles;
    push16<MODE, B>(c, v);
  }
}
template <int MODE, class B>
inline void pull_index(C *c, uint16_t &reg) {
  if constexpr (W::X8) {
    // N and Z come from the pulled value, and an 8-bit pull clears the register's high byte,
    // unlike PLA, which keeps B. The width must match that of the push, or S ends up off by one.
    set_index<true>(c, reg, pull8<MODE, B>(c));
  } else {
    ++c->cycles;
    set_index<false>(c, reg, pull16<MODE, B>(c));
  }
}
OP(DA) { push_index<MODE, B>(c, c->x); }
OP(5A) { push_index<MODE, B>(c, c->y); }
OP(FA) { pull_index<MODE, B>(c, c->x); }
OP(7A) { pull_index<MODE, B>(c, c->y); }
OP(08) { push8<MODE, B>(c, interp816_getFlags(c)); }
// The pulled P passes through the width rules: if it has X = 1, the index high bytes are lost, and
// a later switch to 16 bits does not bring them back.
OP(28) { interp816_setFlags(c, pull8<MODE, B>(c)); }
OP(8B) { push8<MODE, B>(c, c->db); }
OP(AB) {
  c->db = pull8<MODE, B>(c);
  set_nz<true>(c, c->db);
}
OP(0B) { push16<MODE, B>(c, c->d); }
OP(2B) {
  c->d = pull16<MODE, B>(c);
  set_nz<false>(c, c->d);
}
OP(4B) { push8<MODE, B>(c, c->k); }
OP(F4) {
  const uint16_t v = fetch16<B>(c);
  if (c->pea_c2ae_clears_y && v == 0xC2AE) c->y = 0;  // owner-enabled game behaviour
  push16<MODE, B>(c, v);
}
OP(D4) {  // PEI: the pointer is read without page wrapping
  const uint8_t off = fetch8<B>(c);
  dp_penalty(c);
  push16<MODE, B>(c, rd16<B>(c, zero_ea(uint32_t(c->d) + off)));
}
OP(62) {
  // The offset counts from the next instruction: at $8000 with operand $0010 PC is $8003, so $8013
  // is pushed. No memory is read at that address.
  const uint16_t rel = fetch16<B>(c);
  push16<MODE, B>(c, uint16_t(c->pc + rel));
}

// Interrupt instructions
OP(00) {
  // The step loop has already moved PC past the opcode, so one is taken off to report the BRK's
  // own address.
  const uint32_t at = uint32_t(c->k) << 16 | uint16_t(c->pc - 1);
  if (c->brk_report && g_brk_reports < 8) {
    ++g_brk_reports;
    std::fprintf(stderr,
                 "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that "
                 "reaches BRK is off the rails\n",
                 unsigned(at >> 16), unsigned(at & 0xFFFF), c->flag_m, c->flag_x, c->flag_e, c->s);
  }
  // Fetching the signature byte moves the return address past it, so the pushed PC is two beyond
  // the BRK opcode.
  fetch8<B>(c);  // signature byte
  if constexpr (!W::E) push8<MODE, B>(c, c->k);
  push16<MODE, B>(c, c->pc);
  push8<MODE, B>(c, uint8_t(interp816_getFlags(c) | (W::E ? 0x10 : 0)));
  vector_to<B>(c, W::E ? 0xFFFE : 0xFFE6);
}
OP(02) {  // COP takes the native-mode steps in emulation mode too
  fetch8<B>(c);
  push8<MODE, B>(c, c->k);
  push16<MODE, B>(c, c->pc);
  push8<MODE, B>(c, interp816_getFlags(c));
  ++c->cycles;
  vector_to<B>(c, 0xFFE4);
}
OP(40) {
  // P comes off first, reversing the push order, and may change M and X at once. The remaining
  // pulls are still right, as their stack rule depends on E alone and P does not hold E. PC is
  // taken as pulled, without the 1 that RTS and RTL add.
  interp816_setFlags(c, pull8<MODE, B>(c));
  ++c->cycles;
  c->pc = pull16<MODE, B>(c);
  c->k = pull8<MODE, B>(c);  // in emulation mode too
}
// WAI only sets the flag here. The step loop then spends one-cycle steps until an NMI or IRQ is
// pending; with I = 1 an IRQ ends the wait without being taken.
OP(CB) { c->waiting = 1; }
OP(DB) { c->stopped = 1; }

// Block moves: one byte per step; the instruction repeats until A wraps.
template <int MODE, class B, int kStep>
inline void block_move(C *c) {
  // The destination bank comes first in the instruction stream, and DB keeps it after the move.
  const uint8_t dst = fetch8<B>(c);
  const uint8_t src = fetch8<B>(c);
  c->db = dst;
  const uint8_t v = rd<B>(c, uint32_t(src) << 16 | ix<MODE, B>(c));
  wr<B>(c, uint32_t(dst) << 16 | iy<MODE, B>(c), v);
  constexpr uint16_t mask = W::X8 ? 0xFF : 0xFFFF;
  c->x = uint16_t((c->x + kStep) & mask);
  c->y = uint16_t((c->y + kStep) & mask);
  // A counts in 16 bits whatever M is and holds the byte count less one: A = $0002 moves three
  // bytes and ends at $FFFF. Until then PC goes back over the three instruction bytes, so the next
  // step fetches them again and an interrupt can be taken between two bytes.
  c->a = uint16_t(c->a - 1);
  if (c->a != 0xFFFF) c->pc = uint16_t(c->pc - 3);
}
OP(54) { block_move<MODE, B, +1>(c); }
OP(44) { block_move<MODE, B, -1>(c); }

OP(42) { fetch8<B>(c); }  // WDM skips its operand byte
OP(EA) {}

#undef OP
#undef W
#undef ALU_GROUP

// ---- dispatch tables

#define INTERP816_ROW(h, M, BUS)                                                                      \
  op_##h##0<M, BUS>, op_##h##1<M, BUS>, op_##h##2<M, BUS>, op_##h##3<M, BUS>, op_##h##4<M, BUS>,      \
      op_##h##5<M, BUS>, op_##h##6<M, BUS>, op_##h##7<M, BUS>, op_##h##8<M, BUS>, op_##h##9<M, BUS>,  \
      op_##h##A<M, BUS>, op_##h##B<M, BUS>, op_##h##C<M, BUS>, op_##h##D<M, BUS>, op_##h##E<M, BUS>,  \
      op_##h##F<M, BUS>
// Entries are placed by position, so the rows must stay in opcode order. An opcode without a
// handler stops the build, because the pasted op_ name would not exist.
#define INTERP816_TABLE(M, BUS)                                                                        \
  {                                                                                                    \
    INTERP816_ROW(0, M, BUS), INTERP816_ROW(1, M, BUS), INTERP816_ROW(2, M, BUS),                      \
        INTERP816_ROW(3, M, BUS), INTERP816_ROW(4, M, BUS), INTERP816_ROW(5, M, BUS),                  \
        INTERP816_ROW(6, M, BUS), INTERP816_ROW(7, M, BUS), INTERP816_ROW(8, M, BUS),                  \
        INTERP816_ROW(9, M, BUS), INTERP816_ROW(A, M, BUS), INTERP816_ROW(B, M, BUS),                  \
        INTERP816_ROW(C, M, BUS), INTERP816_ROW(D, M, BUS), INTERP816_ROW(E, M, BUS),                  \
        INTERP816_ROW(F, M, BUS)                                                                       \
  }

// Handlers over bus B by width mode and opcode (modes as width_mode gives them).
template <class B>
struct OpTable {
  // The first index must agree with width_mode: 0 to 3 for native M and X, 4 for emulation. The
  // table is built at compile time and takes the address of all 1280 handlers, so using it
  // instantiates the whole set for that bus.
  static constexpr OpFn ops[5][256] = {INTERP816_TABLE(0, B), INTERP816_TABLE(1, B), INTERP816_TABLE(2, B),
                                       INTERP816_TABLE(3, B), INTERP816_TABLE(4, B)};
};

#undef INTERP816_TABLE
#undef INTERP816_ROW

// The instance's own callbacks: the bus of every owner that does not compile
// the set over its own.
struct CallbackBus {
  static uint8_t read(C *c, uint32_t a) { return c->read(c->user, a); }
  static void write(C *c, uint32_t a, uint8_t v) { c->write(c->user, a, v); }
  static bool read_word(C *c, uint32_t lo, uint32_t hi, uint16_t *v) {
    // A null callback answers false, which sends the caller to its two byte accesses, so an owner
    // with just the byte callbacks set still works.
    return c->read_word && c->read_word(c->user, lo, hi, v);
  }
  static bool write_word(C *c, uint32_t lo, uint32_t hi, uint16_t v, int high_first) {
    return c->write_word && c->write_word(c->user, lo, hi, v, high_first);
  }
  // read_pair below calls the pointer without testing it, so callers must ask here first, as
  // fetch16 and pull16 do.
  static bool has_pair(const C *c) { return c->read_pair != nullptr; }
  static uint16_t read_pair(C *c, uint32_t lo, uint32_t hi) { return c->read_pair(c->user, lo, hi); }
};

}  // namespace ops
}  // namespace interp816_detail
