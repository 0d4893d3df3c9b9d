// SPC700 instruction set: addressing routines, ALU helpers, the 256-way
// dispatch and one instruction with its cycle count. Every memory access,
// operand fetches included, goes through the audio unit, so I/O side effects
// (timer counters clearing on read) apply. Inline, so that the audio unit's
// run loop steps the sound CPU without a call an instruction; the C entry
// points are in spc_ops.cpp.
#pragma once

#include <cstdint>

#include "sound/apu.h"
#include "sound/spc.h"

namespace spc_ops {

// Base cycles by opcode; taken conditional branches add 2 on top.
inline constexpr uint8_t kCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,  // 0x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,  // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,  // 2x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,  // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,  // 4x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,  // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,  // 6x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,  // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,  // 8x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5, // 9x
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,  // Ax
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,  // Bx
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,  // Cx
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,  // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,  // Ex
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,  // Fx
};

[[gnu::always_inline]] inline uint8_t rd(Spc *s, uint16_t a) { return apu_cpuReadFast(s->apu, a); }
[[gnu::always_inline]] inline void wr(Spc *s, uint16_t a, uint8_t v) { apu_cpuWriteFast(s->apu, a, v); }
[[gnu::always_inline]] inline uint8_t fetch(Spc *s) { return rd(s, s->pc++); }
[[gnu::always_inline]] inline uint16_t dp(const Spc *s) { return s->p ? 0x100 : 0x000; }
[[gnu::always_inline]] inline void setNZ(Spc *s, uint8_t v) {
  s->z = v == 0;
  s->n = v & 0x80;
}

// --- addressing -----------------------------------------------------------

[[gnu::always_inline]] inline uint16_t spc_readOpcodeWord(Spc *s) {
  uint8_t lo = fetch(s);
  return static_cast<uint16_t>(lo | fetch(s) << 8);
}
inline uint16_t spc_readWord(Spc *s, uint16_t lo, uint16_t hi) { return static_cast<uint16_t>(rd(s, lo) | rd(s, hi) << 8); }
inline void spc_writeWord(Spc *s, uint16_t lo, uint16_t hi, uint16_t v) {
  wr(s, lo, static_cast<uint8_t>(v));
  wr(s, hi, static_cast<uint8_t>(v >> 8));
}

[[gnu::always_inline]] inline uint16_t spc_adrImm(Spc *s) { return s->pc++; }
[[gnu::always_inline]] inline uint16_t spc_adrDp(Spc *s) { return dp(s) | fetch(s); }
[[gnu::always_inline]] inline uint16_t spc_adrDpx(Spc *s) { return dp(s) | static_cast<uint8_t>(fetch(s) + s->x); }
[[gnu::always_inline]] inline uint16_t spc_adrDpy(Spc *s) { return dp(s) | static_cast<uint8_t>(fetch(s) + s->y); }
[[gnu::always_inline]] inline uint16_t spc_adrAbs(Spc *s) { return spc_readOpcodeWord(s); }
inline uint16_t spc_adrAbx(Spc *s) { return static_cast<uint16_t>(spc_readOpcodeWord(s) + s->x); }
inline uint16_t spc_adrAby(Spc *s) { return static_cast<uint16_t>(spc_readOpcodeWord(s) + s->y); }
inline uint16_t spc_adrIndX(Spc *s) { return dp(s) | s->x; }  // (X)
inline uint16_t spc_adrIndY(Spc *s) { return dp(s) | s->y; }  // (Y)
// [dp+X]: both pointer bytes stay within the direct page.
inline uint16_t spc_adrIdx(Spc *s) {
  uint8_t off = static_cast<uint8_t>(fetch(s) + s->x);
  return spc_readWord(s, dp(s) | off, dp(s) | static_cast<uint8_t>(off + 1));
}
// [dp]+Y
inline uint16_t spc_adrIdy(Spc *s) {
  uint8_t off = fetch(s);
  uint16_t ptr = spc_readWord(s, dp(s) | off, dp(s) | static_cast<uint8_t>(off + 1));
  return static_cast<uint16_t>(ptr + s->y);
}
// dd,ss: source offset comes first in the instruction stream.
inline uint16_t spc_adrDpDp(Spc *s, uint16_t *src) {
  *src = spc_adrDp(s);
  return spc_adrDp(s);
}
// dp,#imm: immediate first, then the destination offset.
inline uint16_t spc_adrDpImm(Spc *s, uint16_t *src) {
  *src = spc_adrImm(s);
  return spc_adrDp(s);
}
// Word at dp: returns the high byte's address, low byte's passed out.
inline uint16_t spc_adrDpWord(Spc *s, uint16_t *low) {
  uint8_t off = fetch(s);
  *low = dp(s) | off;
  return dp(s) | static_cast<uint8_t>(off + 1);
}
// m.b: 13-bit address, bit number in the top 3 bits.
inline uint8_t spc_adrAbsBit(Spc *s, uint16_t *adr) {
  uint16_t w = spc_readOpcodeWord(s);
  *adr = w & 0x1FFF;
  return static_cast<uint8_t>(w >> 13);
}

// --- stack ----------------------------------------------------------------

inline void push(Spc *s, uint8_t v) { wr(s, 0x100 | s->sp--, v); }
inline uint8_t pull(Spc *s) { return rd(s, 0x100 | ++s->sp); }
inline void spc_pushWord(Spc *s, uint16_t v) {
  push(s, static_cast<uint8_t>(v >> 8));
  push(s, static_cast<uint8_t>(v));
}
inline uint16_t spc_pullWord(Spc *s) {
  uint8_t lo = pull(s);
  return static_cast<uint16_t>(lo | pull(s) << 8);
}

// --- ALU ------------------------------------------------------------------

inline uint8_t adc8(Spc *s, uint8_t a, uint8_t b) {
  int r = a + b + s->c;
  s->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
  s->h = ((a & 0x0F) + (b & 0x0F) + s->c) > 0x0F;
  s->c = r > 0xFF;
  setNZ(s, static_cast<uint8_t>(r));
  return static_cast<uint8_t>(r);
}
// Subtract with borrow is add with carry of the complement (H and C then mean
// "no borrow", as on the chip).
inline uint8_t sbc8(Spc *s, uint8_t a, uint8_t b) { return adc8(s, a, static_cast<uint8_t>(~b)); }
inline void cmp8(Spc *s, uint8_t a, uint8_t b) {
  s->c = a >= b;
  setNZ(s, static_cast<uint8_t>(a - b));
}

// Family by opcode bits 7-5 in rows 0-B: OR, AND, EOR, CMP, ADC, SBC.
[[gnu::always_inline]] inline uint8_t alu(Spc *s, int family, uint8_t a, uint8_t b) {
  switch (family) {
    case 0: a |= b; break;
    case 1: a &= b; break;
    case 2: a ^= b; break;
    case 3: cmp8(s, a, b); return a;
    case 4: return adc8(s, a, b);
    default: return sbc8(s, a, b);
  }
  setNZ(s, a);
  return a;
}

// A op [adr]: spc_or, spc_and, spc_eor, spc_cmp, spc_adc, spc_sbc in one.
inline void spc_aluA(Spc *s, int family, uint16_t adr) { s->a = alu(s, family, s->a, rd(s, adr)); }
// [dst] op [src]: memory-to-memory forms; the compare writes nothing.
[[gnu::always_inline]] inline void spc_aluM(Spc *s, int family, uint16_t dst, uint16_t src) {
  uint8_t b = rd(s, src);
  uint8_t a = rd(s, dst);
  uint8_t r = alu(s, family, a, b);
  if (family != 3) wr(s, dst, r);
}
inline void spc_cmpx(Spc *s, uint16_t adr) { cmp8(s, s->x, rd(s, adr)); }
inline void spc_cmpy(Spc *s, uint16_t adr) { cmp8(s, s->y, rd(s, adr)); }

inline uint8_t asl8(Spc *s, uint8_t v) {
  s->c = v & 0x80;
  v = static_cast<uint8_t>(v << 1);
  setNZ(s, v);
  return v;
}
inline uint8_t rol8(Spc *s, uint8_t v) {
  bool in = s->c;
  s->c = v & 0x80;
  v = static_cast<uint8_t>(v << 1 | in);
  setNZ(s, v);
  return v;
}
inline uint8_t lsr8(Spc *s, uint8_t v) {
  s->c = v & 1;
  v >>= 1;
  setNZ(s, v);
  return v;
}
inline uint8_t ror8(Spc *s, uint8_t v) {
  bool in = s->c;
  s->c = v & 1;
  v = static_cast<uint8_t>(v >> 1 | in << 7);
  setNZ(s, v);
  return v;
}
[[gnu::always_inline]] inline uint8_t inc8(Spc *s, uint8_t v) {
  ++v;
  setNZ(s, v);
  return v;
}
[[gnu::always_inline]] inline uint8_t dec8(Spc *s, uint8_t v) {
  --v;
  setNZ(s, v);
  return v;
}
// Read-modify-write of a memory byte (spc_asl ... spc_dec).
template <uint8_t (*F)(Spc *, uint8_t)>
[[gnu::always_inline]] inline void rmw(Spc *s, uint16_t adr) {
  wr(s, adr, F(s, rd(s, adr)));
}

// Stores read their target once first (the chip does; it matters for $FD-$FF).
inline void spc_movs(Spc *s, uint16_t adr) {
  rd(s, adr);
  wr(s, adr, s->a);
}
inline void spc_movsx(Spc *s, uint16_t adr) {
  rd(s, adr);
  wr(s, adr, s->x);
}
inline void spc_movsy(Spc *s, uint16_t adr) {
  rd(s, adr);
  wr(s, adr, s->y);
}

[[gnu::always_inline]] inline void branch(Spc *s, bool taken) {
  int8_t off = static_cast<int8_t>(fetch(s));
  if (taken) {
    s->pc = static_cast<uint16_t>(s->pc + off);
    s->opcodeCycles += 2;
  }
}

inline uint16_t ya(const Spc *s) { return static_cast<uint16_t>(s->y << 8 | s->a); }
inline void setYA(Spc *s, uint16_t v) {
  s->a = static_cast<uint8_t>(v);
  s->y = static_cast<uint8_t>(v >> 8);
}
inline void setNZ16(Spc *s, uint16_t v) {
  s->z = v == 0;
  s->n = v & 0x8000;
}
inline uint16_t readDpWord(Spc *s) {
  uint16_t lo;
  uint16_t hi = spc_adrDpWord(s, &lo);
  return spc_readWord(s, lo, hi);
}

// The dispatch, inlined into every driver of the sound CPU so that its
// instructions make no call for it.
[[gnu::always_inline]] inline void dispatch(Spc *s, uint8_t op) {
  const int family = op >> 5;  // ALU family for the OR/AND/EOR/CMP/ADC/SBC rows
  switch (op) {
    // ALU with A, and memory-to-memory forms (rows 0-B, columns 4-9).
    case 0x04: case 0x24: case 0x44: case 0x64: case 0x84: case 0xA4: spc_aluA(s, family, spc_adrDp(s)); break;
    case 0x05: case 0x25: case 0x45: case 0x65: case 0x85: case 0xA5: spc_aluA(s, family, spc_adrAbs(s)); break;
    case 0x06: case 0x26: case 0x46: case 0x66: case 0x86: case 0xA6: spc_aluA(s, family, spc_adrIndX(s)); break;
    case 0x07: case 0x27: case 0x47: case 0x67: case 0x87: case 0xA7: spc_aluA(s, family, spc_adrIdx(s)); break;
    case 0x08: case 0x28: case 0x48: case 0x68: case 0x88: case 0xA8: spc_aluA(s, family, spc_adrImm(s)); break;
    case 0x14: case 0x34: case 0x54: case 0x74: case 0x94: case 0xB4: spc_aluA(s, family, spc_adrDpx(s)); break;
    case 0x15: case 0x35: case 0x55: case 0x75: case 0x95: case 0xB5: spc_aluA(s, family, spc_adrAbx(s)); break;
    case 0x16: case 0x36: case 0x56: case 0x76: case 0x96: case 0xB6: spc_aluA(s, family, spc_adrAby(s)); break;
    case 0x17: case 0x37: case 0x57: case 0x77: case 0x97: case 0xB7: spc_aluA(s, family, spc_adrIdy(s)); break;
    case 0x09: case 0x29: case 0x49: case 0x69: case 0x89: case 0xA9: {
      uint16_t src;
      uint16_t dst = spc_adrDpDp(s, &src);
      spc_aluM(s, family, dst, src);
      break;
    }
    case 0x18: case 0x38: case 0x58: case 0x78: case 0x98: case 0xB8: {
      uint16_t src;
      uint16_t dst = spc_adrDpImm(s, &src);
      spc_aluM(s, family, dst, src);
      break;
    }
    case 0x19: case 0x39: case 0x59: case 0x79: case 0x99: case 0xB9:
      spc_aluM(s, family, spc_adrIndX(s), spc_adrIndY(s));
      break;

    // Compares of X and Y.
    case 0xC8: spc_cmpx(s, spc_adrImm(s)); break;
    case 0x3E: spc_cmpx(s, spc_adrDp(s)); break;
    case 0x1E: spc_cmpx(s, spc_adrAbs(s)); break;
    case 0xAD: spc_cmpy(s, spc_adrImm(s)); break;
    case 0x7E: spc_cmpy(s, spc_adrDp(s)); break;
    case 0x5E: spc_cmpy(s, spc_adrAbs(s)); break;

    // Loads.
    case 0xE8: s->a = rd(s, spc_adrImm(s)); setNZ(s, s->a); break;
    case 0xE6: s->a = rd(s, spc_adrIndX(s)); setNZ(s, s->a); break;
    case 0xBF: s->a = rd(s, spc_adrIndX(s)); ++s->x; setNZ(s, s->a); break;
    case 0xE4: s->a = rd(s, spc_adrDp(s)); setNZ(s, s->a); break;
    case 0xF4: s->a = rd(s, spc_adrDpx(s)); setNZ(s, s->a); break;
    case 0xE5: s->a = rd(s, spc_adrAbs(s)); setNZ(s, s->a); break;
    case 0xF5: s->a = rd(s, spc_adrAbx(s)); setNZ(s, s->a); break;
    case 0xF6: s->a = rd(s, spc_adrAby(s)); setNZ(s, s->a); break;
    case 0xE7: s->a = rd(s, spc_adrIdx(s)); setNZ(s, s->a); break;
    case 0xF7: s->a = rd(s, spc_adrIdy(s)); setNZ(s, s->a); break;
    case 0xCD: s->x = rd(s, spc_adrImm(s)); setNZ(s, s->x); break;
    case 0xF8: s->x = rd(s, spc_adrDp(s)); setNZ(s, s->x); break;
    case 0xF9: s->x = rd(s, spc_adrDpy(s)); setNZ(s, s->x); break;
    case 0xE9: s->x = rd(s, spc_adrAbs(s)); setNZ(s, s->x); break;
    case 0x8D: s->y = rd(s, spc_adrImm(s)); setNZ(s, s->y); break;
    case 0xEB: s->y = rd(s, spc_adrDp(s)); setNZ(s, s->y); break;
    case 0xFB: s->y = rd(s, spc_adrDpx(s)); setNZ(s, s->y); break;
    case 0xEC: s->y = rd(s, spc_adrAbs(s)); setNZ(s, s->y); break;

    // Stores.
    case 0xC6: spc_movs(s, spc_adrIndX(s)); break;
    case 0xAF: wr(s, spc_adrIndX(s), s->a); ++s->x; break;  // no read of the target
    case 0xC4: spc_movs(s, spc_adrDp(s)); break;
    case 0xD4: spc_movs(s, spc_adrDpx(s)); break;
    case 0xC5: spc_movs(s, spc_adrAbs(s)); break;
    case 0xD5: spc_movs(s, spc_adrAbx(s)); break;
    case 0xD6: spc_movs(s, spc_adrAby(s)); break;
    case 0xC7: spc_movs(s, spc_adrIdx(s)); break;
    case 0xD7: spc_movs(s, spc_adrIdy(s)); break;
    case 0xD8: spc_movsx(s, spc_adrDp(s)); break;
    case 0xD9: spc_movsx(s, spc_adrDpy(s)); break;
    case 0xC9: spc_movsx(s, spc_adrAbs(s)); break;
    case 0xCB: spc_movsy(s, spc_adrDp(s)); break;
    case 0xDB: spc_movsy(s, spc_adrDpx(s)); break;
    case 0xCC: spc_movsy(s, spc_adrAbs(s)); break;

    // Register transfers.
    case 0x7D: s->a = s->x; setNZ(s, s->a); break;
    case 0xDD: s->a = s->y; setNZ(s, s->a); break;
    case 0x5D: s->x = s->a; setNZ(s, s->x); break;
    case 0xFD: s->y = s->a; setNZ(s, s->y); break;
    case 0x9D: s->x = s->sp; setNZ(s, s->x); break;
    case 0xBD: s->sp = s->x; break;

    // Memory to memory moves.
    case 0xFA: {
      uint16_t src;
      uint16_t dst = spc_adrDpDp(s, &src);
      wr(s, dst, rd(s, src));
      break;
    }
    case 0x8F: {
      uint16_t src;
      uint16_t dst = spc_adrDpImm(s, &src);
      uint8_t v = rd(s, src);
      rd(s, dst);
      wr(s, dst, v);
      break;
    }

    // Shifts and rotates.
    case 0x1C: s->a = asl8(s, s->a); break;
    case 0x0B: rmw<asl8>(s, spc_adrDp(s)); break;
    case 0x1B: rmw<asl8>(s, spc_adrDpx(s)); break;
    case 0x0C: rmw<asl8>(s, spc_adrAbs(s)); break;
    case 0x3C: s->a = rol8(s, s->a); break;
    case 0x2B: rmw<rol8>(s, spc_adrDp(s)); break;
    case 0x3B: rmw<rol8>(s, spc_adrDpx(s)); break;
    case 0x2C: rmw<rol8>(s, spc_adrAbs(s)); break;
    case 0x5C: s->a = lsr8(s, s->a); break;
    case 0x4B: rmw<lsr8>(s, spc_adrDp(s)); break;
    case 0x5B: rmw<lsr8>(s, spc_adrDpx(s)); break;
    case 0x4C: rmw<lsr8>(s, spc_adrAbs(s)); break;
    case 0x7C: s->a = ror8(s, s->a); break;
    case 0x6B: rmw<ror8>(s, spc_adrDp(s)); break;
    case 0x7B: rmw<ror8>(s, spc_adrDpx(s)); break;
    case 0x6C: rmw<ror8>(s, spc_adrAbs(s)); break;

    // Increment and decrement.
    case 0xBC: s->a = inc8(s, s->a); break;
    case 0x3D: s->x = inc8(s, s->x); break;
    case 0xFC: s->y = inc8(s, s->y); break;
    case 0xAB: rmw<inc8>(s, spc_adrDp(s)); break;
    case 0xBB: rmw<inc8>(s, spc_adrDpx(s)); break;
    case 0xAC: rmw<inc8>(s, spc_adrAbs(s)); break;
    case 0x9C: s->a = dec8(s, s->a); break;
    case 0x1D: s->x = dec8(s, s->x); break;
    case 0xDC: s->y = dec8(s, s->y); break;
    case 0x8B: rmw<dec8>(s, spc_adrDp(s)); break;
    case 0x9B: rmw<dec8>(s, spc_adrDpx(s)); break;
    case 0x8C: rmw<dec8>(s, spc_adrAbs(s)); break;

    // 16-bit operations on YA and direct-page words.
    case 0xBA: {
      setYA(s, readDpWord(s));
      setNZ16(s, ya(s));
      break;
    }
    case 0xDA: {
      uint16_t lo;
      uint16_t hi = spc_adrDpWord(s, &lo);
      rd(s, lo);
      spc_writeWord(s, lo, hi, ya(s));
      break;
    }
    case 0x3A: case 0x1A: {
      uint16_t lo;
      uint16_t hi = spc_adrDpWord(s, &lo);
      uint16_t w = static_cast<uint16_t>(spc_readWord(s, lo, hi) + (op == 0x3A ? 1 : -1));
      spc_writeWord(s, lo, hi, w);
      setNZ16(s, w);
      break;
    }
    case 0x7A: {  // ADDW: carry in is ignored; H from bit 11, V from bit 15
      uint16_t a = ya(s), b = readDpWord(s);
      uint32_t r = static_cast<uint32_t>(a) + b;
      s->c = r > 0xFFFF;
      s->h = ((a & 0x0FFF) + (b & 0x0FFF)) > 0x0FFF;
      s->v = (~(a ^ b) & (a ^ r) & 0x8000) != 0;
      setYA(s, static_cast<uint16_t>(r));
      setNZ16(s, static_cast<uint16_t>(r));
      break;
    }
    case 0x9A: {  // SUBW: borrow in is ignored; C and H mean "no borrow"
      uint16_t a = ya(s), b = readDpWord(s);
      int32_t r = static_cast<int32_t>(a) - b;
      s->c = r >= 0;
      s->h = (a & 0x0FFF) >= (b & 0x0FFF);
      s->v = ((a ^ b) & (a ^ static_cast<uint32_t>(r)) & 0x8000) != 0;
      setYA(s, static_cast<uint16_t>(r));
      setNZ16(s, static_cast<uint16_t>(r));
      break;
    }
    case 0x5A: {  // CMPW
      uint16_t a = ya(s), b = readDpWord(s);
      s->c = a >= b;
      setNZ16(s, static_cast<uint16_t>(a - b));
      break;
    }

    // Multiply and divide.
    case 0xCF: {
      setYA(s, static_cast<uint16_t>(s->y * s->a));
      setNZ(s, s->y);
      break;
    }
    case 0x9E: {
      // The chip's divider: exact while Y < 2X; past that (X = 0 included) it
      // yields the overflow result its shift-subtract circuit produces.
      uint16_t dividend = ya(s);
      s->v = s->y >= s->x;
      s->h = (s->y & 0x0F) >= (s->x & 0x0F);
      if (s->y < (s->x << 1)) {
        s->a = static_cast<uint8_t>(dividend / s->x);
        s->y = static_cast<uint8_t>(dividend % s->x);
      } else {
        uint32_t over = dividend - (uint32_t(s->x) << 9);
        uint32_t span = 256u - s->x;
        s->a = static_cast<uint8_t>(255u - over / span);
        s->y = static_cast<uint8_t>(s->x + over % span);
      }
      setNZ(s, s->a);
      break;
    }

    // Decimal adjust after addition / subtraction.
    case 0xDF: {
      if (s->c || s->a > 0x99) {
        s->a = static_cast<uint8_t>(s->a + 0x60);
        s->c = true;
      }
      if (s->h || (s->a & 0x0F) > 9) s->a = static_cast<uint8_t>(s->a + 0x06);
      setNZ(s, s->a);
      break;
    }
    case 0xBE: {
      if (!s->c || s->a > 0x99) {
        s->a = static_cast<uint8_t>(s->a - 0x60);
        s->c = false;
      }
      if (!s->h || (s->a & 0x0F) > 9) s->a = static_cast<uint8_t>(s->a - 0x06);
      setNZ(s, s->a);
      break;
    }

    // Conditional branches and BRA.
    case 0x10: branch(s, !s->n); break;
    case 0x30: branch(s, s->n); break;
    case 0x50: branch(s, !s->v); break;
    case 0x70: branch(s, s->v); break;
    case 0x90: branch(s, !s->c); break;
    case 0xB0: branch(s, s->c); break;
    case 0xD0: branch(s, !s->z); break;
    case 0xF0: branch(s, s->z); break;
    case 0x2F: {  // BRA: its cycles are all in the base count
      int8_t off = static_cast<int8_t>(fetch(s));
      s->pc = static_cast<uint16_t>(s->pc + off);
      break;
    }

    // Bit branches: BBS at even high nibbles, BBC at odd ones.
    case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xA3: case 0xC3: case 0xE3:
    case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3: {
      uint8_t v = rd(s, spc_adrDp(s));
      bool set = (v >> (op >> 5)) & 1;
      branch(s, (op & 0x10) ? !set : set);
      break;
    }
    // Compare and branch, decrement and branch.
    case 0x2E: { uint8_t v = rd(s, spc_adrDp(s)); branch(s, s->a != v); break; }
    case 0xDE: { uint8_t v = rd(s, spc_adrDpx(s)); branch(s, s->a != v); break; }
    case 0x6E: {
      uint16_t adr = spc_adrDp(s);
      uint8_t v = static_cast<uint8_t>(rd(s, adr) - 1);
      wr(s, adr, v);
      branch(s, v != 0);
      break;
    }
    case 0xFE: --s->y; branch(s, s->y != 0); break;

    // Jumps, calls and returns.
    case 0x5F: s->pc = spc_adrAbs(s); break;
    case 0x1F: {
      uint16_t p = spc_adrAbx(s);
      s->pc = spc_readWord(s, p, static_cast<uint16_t>(p + 1));
      break;
    }
    case 0x3F: {
      uint16_t target = spc_adrAbs(s);
      spc_pushWord(s, s->pc);
      s->pc = target;
      break;
    }
    case 0x4F: {
      uint8_t page = fetch(s);
      spc_pushWord(s, s->pc);
      s->pc = 0xFF00 | page;
      break;
    }
    case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
    case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1: {
      uint16_t vec = static_cast<uint16_t>(0xFFDE - 2 * (op >> 4));
      spc_pushWord(s, s->pc);
      s->pc = spc_readWord(s, vec, static_cast<uint16_t>(vec + 1));
      break;
    }
    case 0x0F:
      spc_pushWord(s, s->pc);
      push(s, spc_getFlags(s));
      s->b = true;
      s->i = false;
      s->pc = spc_readWord(s, 0xFFDE, 0xFFDF);
      break;
    case 0x6F: s->pc = spc_pullWord(s); break;
    case 0x7F:
      spc_setFlags(s, pull(s));
      s->pc = spc_pullWord(s);
      break;

    // Stack.
    case 0x2D: push(s, s->a); break;
    case 0x4D: push(s, s->x); break;
    case 0x6D: push(s, s->y); break;
    case 0x0D: push(s, spc_getFlags(s)); break;
    case 0xAE: s->a = pull(s); break;
    case 0xCE: s->x = pull(s); break;
    case 0xEE: s->y = pull(s); break;
    case 0x8E: spc_setFlags(s, pull(s)); break;

    // Direct-page bit set and clear: SET1 at even high nibbles.
    case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2:
    case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2: {
      uint16_t adr = spc_adrDp(s);
      uint8_t mask = static_cast<uint8_t>(1 << (op >> 5));
      uint8_t v = rd(s, adr);
      wr(s, adr, (op & 0x10) ? static_cast<uint8_t>(v & ~mask) : static_cast<uint8_t>(v | mask));
      break;
    }
    case 0x0E: case 0x4E: {  // TSET1 / TCLR1: flags from A - value
      uint16_t adr = spc_adrAbs(s);
      uint8_t v = rd(s, adr);
      setNZ(s, static_cast<uint8_t>(s->a - v));
      wr(s, adr, op == 0x0E ? static_cast<uint8_t>(v | s->a) : static_cast<uint8_t>(v & ~s->a));
      break;
    }
    // Carry and memory bit operations on m.b.
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: {
      uint16_t adr;
      uint8_t bit = spc_adrAbsBit(s, &adr);
      bool m = (rd(s, adr) >> bit) & 1;
      switch (op) {
        case 0x0A: s->c = s->c || m; break;
        case 0x2A: s->c = s->c || !m; break;
        case 0x4A: s->c = s->c && m; break;
        case 0x6A: s->c = s->c && !m; break;
        case 0x8A: s->c = s->c != m; break;
        default: s->c = m; break;
      }
      break;
    }
    case 0xCA: {
      uint16_t adr;
      uint8_t bit = spc_adrAbsBit(s, &adr);
      uint8_t v = static_cast<uint8_t>(rd(s, adr) & ~(1 << bit));
      wr(s, adr, static_cast<uint8_t>(v | s->c << bit));
      break;
    }
    case 0xEA: {
      uint16_t adr;
      uint8_t bit = spc_adrAbsBit(s, &adr);
      wr(s, adr, static_cast<uint8_t>(rd(s, adr) ^ (1 << bit)));
      break;
    }

    // Flags.
    case 0x60: s->c = false; break;
    case 0x80: s->c = true; break;
    case 0xED: s->c = !s->c; break;
    case 0xE0: s->v = false; s->h = false; break;
    case 0x20: s->p = false; break;
    case 0x40: s->p = true; break;
    case 0xA0: s->i = true; break;
    case 0xC0: s->i = false; break;

    // Other.
    case 0x9F: s->a = static_cast<uint8_t>(s->a >> 4 | s->a << 4); setNZ(s, s->a); break;
    case 0x00: break;
    case 0xEF: case 0xFF: s->stopped = true; break;
  }
}

// One instruction: the opcode fetched at pc, traced when the trace is on,
// its base cycles, the instruction; returns its cycles (1 while stopped).
// With kUntraced the caller has found the trace off (a process switch).
template <bool kUntraced = false>
[[gnu::always_inline]] inline int step(Spc *spc) {
  if (spc->stopped) {
    spc->opcodeCycles = 0;
    return 1;
  }
  uint16_t at = spc->pc;
  uint8_t opcode = fetch(spc);
  const bool tracing = !kUntraced && spc_trace_enabled();
  if (tracing) spc_trace_note(at, opcode);
  spc->opcodeCycles = kCycles[opcode];
  dispatch(spc, opcode);
  if (spc->stopped && tracing) spc_trace_halt(at, opcode);
  return spc->opcodeCycles;
}

}  // namespace spc_ops
