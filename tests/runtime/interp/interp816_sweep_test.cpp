// Every opcode in emulation mode and in each native M/X combination, from many
// random register states and memory contents, against a plain reference model
// written from the data sheet's opcode matrix and operation descriptions (and
// this core's documented timing and interrupt-frame rules). Final registers,
// flags, every byte written and the cycle count must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "runtime/interp/interp816.h"
#include "tests/runtime/interp/interp816_test_machine.h"

namespace {

using interp816_test::Machine;

// The mode tells Resolve which operand bytes to fetch and where the address may wrap. IMP also
// tells the shift and increment group in Execute to work on the accumulator. Immediate, relative
// and OTHER operands are fetched in Execute, and Resolve reports a test failure if it is handed
// one.
enum Am {
  IMP,    // implied / accumulator / stack
  IMMM,   // #, width by M
  IMMX,   // #, width by X
  IMM8,   // one operand byte (REP, SEP, BRK/COP signature, WDM)
  DP, DPX, DPY, DPI, DPXI, DPIY, DPIL, DPILY,
  ABS, ABSX, ABSY, ABSL, ABSLX,
  SR, SRIY,
  REL, RELL,
  OTHER,  // operands handled by the instruction itself
};

// Execute picks the behaviour by comparing mn as text, so jump forms that differ in how they find
// their target carry separate names: JMI reads a pointer in bank 0, JMX an X-indexed pointer in
// the program bank, JLI a three-byte pointer, and JSX is the JSR form of JMX.
struct Op {
  const char *mn;
  Am am;
};

// The data sheet's opcode matrix.
const Op kMatrix[256] = {
    {"BRK", OTHER}, {"ORA", DPXI}, {"COP", OTHER}, {"ORA", SR},   {"TSB", DP},   {"ORA", DP},   {"ASL", DP},   {"ORA", DPIL},
    {"PHP", IMP},   {"ORA", IMMM}, {"ASL", IMP},   {"PHD", IMP},  {"TSB", ABS},  {"ORA", ABS},  {"ASL", ABS},  {"ORA", ABSL},
    {"BPL", REL},   {"ORA", DPIY}, {"ORA", DPI},   {"ORA", SRIY}, {"TRB", DP},   {"ORA", DPX},  {"ASL", DPX},  {"ORA", DPILY},
    {"CLC", IMP},   {"ORA", ABSY}, {"INC", IMP},   {"TCS", IMP},  {"TRB", ABS},  {"ORA", ABSX}, {"ASL", ABSX}, {"ORA", ABSLX},
    {"JSR", OTHER}, {"AND", DPXI}, {"JSL", OTHER}, {"AND", SR},   {"BIT", DP},   {"AND", DP},   {"ROL", DP},   {"AND", DPIL},
    {"PLP", IMP},   {"AND", IMMM}, {"ROL", IMP},   {"PLD", IMP},  {"BIT", ABS},  {"AND", ABS},  {"ROL", ABS},  {"AND", ABSL},
    {"BMI", REL},   {"AND", DPIY}, {"AND", DPI},   {"AND", SRIY}, {"BIT", DPX},  {"AND", DPX},  {"ROL", DPX},  {"AND", DPILY},
    {"SEC", IMP},   {"AND", ABSY}, {"DEC", IMP},   {"TSC", IMP},  {"BIT", ABSX}, {"AND", ABSX}, {"ROL", ABSX}, {"AND", ABSLX},
    {"RTI", IMP},   {"EOR", DPXI}, {"WDM", IMM8},  {"EOR", SR},   {"MVP", OTHER}, {"EOR", DP},  {"LSR", DP},   {"EOR", DPIL},
    {"PHA", IMP},   {"EOR", IMMM}, {"LSR", IMP},   {"PHK", IMP},  {"JMP", OTHER}, {"EOR", ABS}, {"LSR", ABS},  {"EOR", ABSL},
    {"BVC", REL},   {"EOR", DPIY}, {"EOR", DPI},   {"EOR", SRIY}, {"MVN", OTHER}, {"EOR", DPX}, {"LSR", DPX},  {"EOR", DPILY},
    {"CLI", IMP},   {"EOR", ABSY}, {"PHY", IMP},   {"TCD", IMP},  {"JML", OTHER}, {"EOR", ABSX}, {"LSR", ABSX}, {"EOR", ABSLX},
    {"RTS", IMP},   {"ADC", DPXI}, {"PER", OTHER}, {"ADC", SR},   {"STZ", DP},   {"ADC", DP},   {"ROR", DP},   {"ADC", DPIL},
    {"PLA", IMP},   {"ADC", IMMM}, {"ROR", IMP},   {"RTL", IMP},  {"JMI", OTHER}, {"ADC", ABS}, {"ROR", ABS},  {"ADC", ABSL},
    {"BVS", REL},   {"ADC", DPIY}, {"ADC", DPI},   {"ADC", SRIY}, {"STZ", DPX},  {"ADC", DPX},  {"ROR", DPX},  {"ADC", DPILY},
    {"SEI", IMP},   {"ADC", ABSY}, {"PLY", IMP},   {"TDC", IMP},  {"JMX", OTHER}, {"ADC", ABSX}, {"ROR", ABSX}, {"ADC", ABSLX},
    {"BRA", REL},   {"STA", DPXI}, {"BRL", RELL},  {"STA", SR},   {"STY", DP},   {"STA", DP},   {"STX", DP},   {"STA", DPIL},
    {"DEY", IMP},   {"BIT", IMMM}, {"TXA", IMP},   {"PHB", IMP},  {"STY", ABS},  {"STA", ABS},  {"STX", ABS},  {"STA", ABSL},
    {"BCC", REL},   {"STA", DPIY}, {"STA", DPI},   {"STA", SRIY}, {"STY", DPX},  {"STA", DPX},  {"STX", DPY},  {"STA", DPILY},
    {"TYA", IMP},   {"STA", ABSY}, {"TXS", IMP},   {"TXY", IMP},  {"STZ", ABS},  {"STA", ABSX}, {"STZ", ABSX}, {"STA", ABSLX},
    {"LDY", IMMX},  {"LDA", DPXI}, {"LDX", IMMX},  {"LDA", SR},   {"LDY", DP},   {"LDA", DP},   {"LDX", DP},   {"LDA", DPIL},
    {"TAY", IMP},   {"LDA", IMMM}, {"TAX", IMP},   {"PLB", IMP},  {"LDY", ABS},  {"LDA", ABS},  {"LDX", ABS},  {"LDA", ABSL},
    {"BCS", REL},   {"LDA", DPIY}, {"LDA", DPI},   {"LDA", SRIY}, {"LDY", DPX},  {"LDA", DPX},  {"LDX", DPY},  {"LDA", DPILY},
    {"CLV", IMP},   {"LDA", ABSY}, {"TSX", IMP},   {"TYX", IMP},  {"LDY", ABSX}, {"LDA", ABSX}, {"LDX", ABSY}, {"LDA", ABSLX},
    {"CPY", IMMX},  {"CMP", DPXI}, {"REP", IMM8},  {"CMP", SR},   {"CPY", DP},   {"CMP", DP},   {"DEC", DP},   {"CMP", DPIL},
    {"INY", IMP},   {"CMP", IMMM}, {"DEX", IMP},   {"WAI", IMP},  {"CPY", ABS},  {"CMP", ABS},  {"DEC", ABS},  {"CMP", ABSL},
    {"BNE", REL},   {"CMP", DPIY}, {"CMP", DPI},   {"CMP", SRIY}, {"PEI", OTHER}, {"CMP", DPX}, {"DEC", DPX},  {"CMP", DPILY},
    {"CLD", IMP},   {"CMP", ABSY}, {"PHX", IMP},   {"STP", IMP},  {"JLI", OTHER}, {"CMP", ABSX}, {"DEC", ABSX}, {"CMP", ABSLX},
    {"CPX", IMMX},  {"SBC", DPXI}, {"SEP", IMM8},  {"SBC", SR},   {"CPX", DP},   {"SBC", DP},   {"INC", DP},   {"SBC", DPIL},
    {"INX", IMP},   {"SBC", IMMM}, {"NOP", IMP},   {"XBA", IMP},  {"CPX", ABS},  {"SBC", ABS},  {"INC", ABS},  {"SBC", ABSL},
    {"BEQ", REL},   {"SBC", DPIY}, {"SBC", DPI},   {"SBC", SRIY}, {"PEA", OTHER}, {"SBC", DPX}, {"INC", DPX},  {"SBC", DPILY},
    {"SED", IMP},   {"SBC", ABSY}, {"PLX", IMP},   {"XCE", IMP},  {"JSX", OTHER}, {"SBC", ABSX}, {"INC", ABSX}, {"SBC", ABSLX},
};

// Compares the characters, not the pointers, so it does not depend on equal literals sharing
// storage.
bool Is(const char *mn, std::initializer_list<const char *> set) {
  for (const char *s : set)
    if (std::strcmp(mn, s) == 0) return true;
  return false;
}

// Reference machine: registers as plain integers, memory as the machine's
// initial bytes plus an overlay of what this instruction wrote.
struct Ref {
  // Registers sit in 32-bit integers, so nothing wraps by itself: each update has to mask to 8 or
  // 16 bits, or the comparison with the core's narrower fields fails.
  uint32_t a, x, y, s, pc, d, k, db;
  // e is kept apart from the status byte built by p(). pea mirrors the core's pea_c2ae_clears_y
  // option and affects PEA alone.
  bool c, z, v, n, i, dec, mf, xf, e, wait, stop, pea;
  int cyc = 0;
  // Points at the machine's live memory, not a copy, so Execute has to finish before the core runs
  // the same instruction and changes those bytes.
  const uint8_t *base;
  // Writes collect here by address and leave base untouched. The core therefore starts from the
  // same bytes, and the map can be compared directly with Machine::writes.
  std::map<uint32_t, uint8_t> w;

  // Emulation mode forces 8-bit width whatever mf holds; x8 does the same for the index registers.
  bool m8() const { return e || mf; }
  bool x8() const { return e || xf; }
  uint32_t X() const { return x8() ? x & 0xFF : x; }
  uint32_t Y() const { return x8() ? y & 0xFF : y; }
  // The overlay is searched first because an instruction can read back what it has just written.
  // JSL pushes k before it fetches its bank byte, so a stack lying over the code changes the bank
  // it jumps to.
  uint8_t rd(uint32_t addr) {
    addr &= 0xFFFFFF;
    auto it = w.find(addr);
    return it != w.end() ? it->second : base[addr];
  }
  void wr(uint32_t addr, uint32_t val) { w[addr & 0xFFFFFF] = uint8_t(val); }
  // pc wraps at 16 bits while k stays put: after the byte at 0xFFFF the next one comes from 0x0000
  // of the same bank.
  uint8_t fetch() {
    const uint8_t b = rd(k << 16 | pc);
    pc = (pc + 1) & 0xFFFF;
    return b;
  }
  // Two statements fix the order. In a single expression C++ could evaluate the two fetches either
  // way round and swap the bytes.
  uint32_t fetch16() {
    const uint32_t lo = fetch();
    return lo | uint32_t(fetch()) << 8;
  }
  // Stores at s and then decrements. In emulation mode s stays in page 1, so a push at 0x0100
  // leaves s at 0x01FF; in native mode 0x0000 wraps to 0xFFFF.
  void push(uint32_t val) {
    wr(s, val);
    s = e ? 0x100 | ((s - 1) & 0xFF) : (s - 1) & 0xFFFF;
  }
  // Mirror of push: s moves first and then the byte is read, so s keeps pointing at the next free
  // slot.
  uint8_t pull() {
    s = e ? 0x100 | ((s + 1) & 0xFF) : (s + 1) & 0xFFFF;
    return rd(s);
  }
  // The high byte goes first, which leaves the low byte at the lower address, the order pull16
  // expects.
  void push16(uint32_t val) {
    push(val >> 8);
    push(val & 0xFF);
  }
  uint32_t pull16() {
    const uint32_t lo = pull();
    return lo | uint32_t(pull()) << 8;
  }
  uint8_t p() const {
    return uint8_t(c | z << 1 | i << 2 | dec << 3 | xf << 4 | mf << 5 | v << 6 | n << 7);
  }
  // Every change to the status byte goes through here so that the width rules hold afterwards.
  // Emulation mode forces both width flags on and s into page 1, and 8-bit index width discards
  // the high bytes of x and y for good. XCE calls it with the unchanged p() just to apply these
  // rules after swapping c and e.
  void setp(uint8_t val) {
    c = val & 1, z = val & 2, i = val & 4, dec = val & 8, xf = val & 16, mf = val & 32, v = val & 64, n = val & 128;
    if (e) {
      mf = xf = true;
      s = 0x100 | (s & 0xFF);
    }
    if (x8()) {
      x &= 0xFF;
      y &= 0xFF;
    }
  }
  // The mask leaves the sign bit as the highest possible bit, so the shift yields 0 or 1. With w8,
  // 0x1280 becomes 0x80: n is set and z is clear.
  void nz(uint32_t val, bool w8) {
    val &= w8 ? 0xFF : 0xFFFF;
    z = val == 0;
    n = val >> (w8 ? 7 : 15);
  }
};

// Both byte addresses are kept because the high byte is not always at lo + 1: each mode wraps at a
// page, at bank 0 or at 24 bits.
struct Target {
  uint32_t lo = 0, hi = 0;
};

// Direct-page address with index; emulation mode with DL = 0 stays in the page.
Target DirectIndexed(Ref &r, uint32_t off, uint32_t idx) {
  // Both bytes wrap inside the page. With d = 0x1200, off = 0xF0 and idx = 0x20, lo is 0x1210, not
  // 0x1310.
  if (r.e && (r.d & 0xFF) == 0)
    return {(r.d & 0xFF00) | ((off + idx) & 0xFF), (r.d & 0xFF00) | ((off + idx + 1) & 0xFF)};
  // Otherwise the sum wraps at 16 bits, which keeps the operand in bank 0.
  const uint32_t lo = (r.d + off + idx) & 0xFFFF;
  return {lo, (lo + 1) & 0xFFFF};
}

// Data addresses carry into the next bank: a word at 0x7EFFFF has its high byte at 0x7F0000.
Target Long(uint32_t a) { return {a & 0xFFFFFF, (a + 1) & 0xFFFFFF}; }

// The wider mask on the sum keeps a carry out of 16 bits, so 0xFFF0 + 0x20 = 0x10010 counts as a
// changed page.
bool PageChanged(uint32_t base16, uint32_t idx) { return ((base16 + idx) & 0xFFFF00) != (base16 & 0xFF00); }

// Fetches the operand bytes, follows any pointer and returns the data addresses, adding the mode's
// extra cycles to r.cyc on the way. Stores and read-modify-write instructions pass read_only =
// false and so get no index cycle. Call it once per instruction, since it advances pc.
Target Resolve(Ref &r, Am am, bool read_only) {
  // A direct page that does not start on a page boundary costs one more cycle.
  auto dl = [&] {
    if (r.d & 0xFF) ++r.cyc;
  };
  switch (am) {
    // Plain direct addressing has no page wrap even in emulation mode: with d = 0x1200 and o =
    // 0xFF the high byte is at 0x1300.
    case DP: {
      const uint32_t o = r.fetch();
      dl();
      return {(r.d + o) & 0xFFFF, (r.d + o + 1) & 0xFFFF};
    }
    case DPX: {
      const uint32_t o = r.fetch();
      dl();
      return DirectIndexed(r, o, r.X());
    }
    case DPY: {
      const uint32_t o = r.fetch();
      dl();
      return DirectIndexed(r, o, r.Y());
    }
    case DPI:
    case DPXI:
    case DPIY: {
      const uint32_t o = r.fetch();
      dl();
      // The pointer itself follows the page-wrap rule even with index 0. In emulation mode with d
      // = 0x1200 and o = 0xFF, its bytes come from 0x12FF and 0x1200.
      const Target p = DirectIndexed(r, o, am == DPXI ? r.X() : 0);
      const uint32_t ptr = r.rd(p.lo) | r.rd(p.hi) << 8;
      if (am != DPIY) return Long(r.db << 16 | ptr);
      // A read pays one cycle if the index is 16 bits wide, or if adding an 8-bit index leaves the
      // pointer's page.
      if (read_only && (!r.x8() || PageChanged(ptr, r.Y()))) ++r.cyc;
      // The index is added to the full 24-bit address, so it can carry into the bank after db.
      return Long((r.db << 16 | ptr) + r.Y());
    }
    case DPIL:
    case DPILY: {
      const uint32_t o = r.fetch();
      dl();
      // The three pointer bytes wrap at 16 bits only; the emulation-mode page wrap does not apply
      // to long pointers.
      const uint32_t p = (r.d + o) & 0xFFFF;
      const uint32_t ptr = r.rd(p) | r.rd((p + 1) & 0xFFFF) << 8 | r.rd((p + 2) & 0xFFFF) << 16;
      return Long(ptr + (am == DPILY ? r.Y() : 0));
    }
    case ABS:
      return Long(r.db << 16 | r.fetch16());
    case ABSX:
    case ABSY: {
      const uint32_t b = r.fetch16();
      const uint32_t idx = am == ABSX ? r.X() : r.Y();
      if (read_only && (!r.x8() || PageChanged(b, idx))) ++r.cyc;
      return Long((r.db << 16 | b) + idx);
    }
    case ABSL:
    case ABSLX: {
      const uint32_t lo = r.fetch16();
      const uint32_t a = lo | uint32_t(r.fetch()) << 16;
      return Long(a + (am == ABSLX ? r.X() : 0));
    }
    // Stack-relative addresses wrap at 16 bits and are not held to page 1, even in emulation mode.
    case SR: {
      const uint32_t o = r.fetch();
      return {(r.s + o) & 0xFFFF, (r.s + o + 1) & 0xFFFF};
    }
    case SRIY: {
      const uint32_t p = (r.s + r.fetch()) & 0xFFFF;
      const uint32_t ptr = r.rd(p) | r.rd((p + 1) & 0xFFFF) << 8;
      return Long((r.db << 16 | ptr) + r.Y());
    }
    default:
      ADD_FAILURE() << "no target for this mode";
      return {};
  }
}

// Adds with carry, setting c and v; n and z are left to set_a. Both inputs must already be cut to
// the operand width, because the carry test compares the raw sum with the mask.
uint32_t Adc(Ref &r, uint32_t acc, uint32_t val, bool w8) {
  const int digits = w8 ? 2 : 4;
  const uint32_t mask = w8 ? 0xFF : 0xFFFF, sign = w8 ? 0x80 : 0x8000;
  if (!r.dec) {
    const uint32_t sum = acc + val + r.c;
    // Overflow means both inputs share a sign that the sum lacks: 0x50 + 0x50 = 0xA0 sets v and
    // leaves c clear.
    r.v = ((acc ^ sum) & (val ^ sum) & sign) != 0;
    r.c = sum > mask;
    return sum & mask;
  }
  // Decimal mode works digit by digit. For 0x58 + 0x46 with carry clear, 8 + 6 = 14 is adjusted to
  // 20, giving digit 4 and a carry; 5 + 4 + 1 = 10 is adjusted to 16, giving digit 0 and a carry.
  // The result is 0x04 with c set.
  uint32_t res = 0, carry = r.c;
  for (int i = 0; i < digits; ++i) {
    int s = int((acc >> (4 * i)) & 15) + int((val >> (4 * i)) & 15) + int(carry);
    // v is taken from the top digit before the +6 adjustment; moving this below the next line
    // would change the flag.
    if (i == digits - 1) r.v = (~(acc ^ val) & (acc ^ (res | uint32_t(s) << (4 * i))) & sign) != 0;
    if (s > 9) s += 6;
    carry = s > 15;
    res |= uint32_t(s & 15) << (4 * i);
  }
  r.c = carry;
  return res;
}

// Subtracts by adding the complement, so c set means no borrow, both coming in and going out.
uint32_t Sbc(Ref &r, uint32_t acc, uint32_t val, bool w8) {
  const uint32_t mask = w8 ? 0xFF : 0xFFFF, sign = w8 ? 0x80 : 0x8000;
  if (!r.dec) {
    // For 0x10 - 0x20 with c set this is 0x10 + 0xDF + 1 = 0xF0, which does not exceed the mask,
    // so c ends clear to signal a borrow.
    const uint32_t diff = acc + (~val & mask) + r.c;
    r.v = ((acc ^ val) & (acc ^ diff) & sign) != 0;
    r.c = diff > mask;
    return diff & mask;
  }
  const int digits = w8 ? 2 : 4;
  const uint32_t inv = ~val & mask;
  uint32_t res = 0, carry = r.c;
  // For 0x42 - 0x15 with c set, inv is 0xEA. The low digit is 2 + 10 + 1 = 13, no carry, so 6 is
  // taken off to give 7; the high digit is 4 + 14 + 0 = 18, which carries and leaves 2. The result
  // is 0x27 with c set.
  for (int i = 0; i < digits; ++i) {
    int s = int((acc >> (4 * i)) & 15) + int((inv >> (4 * i)) & 15) + int(carry);
    if (i == digits - 1) r.v = (~(acc ^ inv) & (acc ^ (res | uint32_t(s) << (4 * i))) & sign) != 0;
    carry = s > 15;
    if (!carry) s -= 6;
    // s can be negative here for digits above 9; masking with 15 still gives a single hex digit.
    res |= uint32_t(s & 15) << (4 * i);
  }
  r.c = carry;
  return res;
}

// Call this after the frame is pushed, since it overwrites k, pc and the i and dec flags that the
// frame has to save. The vector is read from bank 0.
void Vector(Ref &r, uint32_t vec) {
  r.i = true;
  r.dec = false;
  r.k = 0;
  r.pc = r.rd(vec) | r.rd(vec + 1) << 8;
}

// Runs one instruction on the reference. The cycle count starts from cyclesPerOpcode, and the
// helpers below add the costs that depend on width, direct page, index and taken branches.
// Registers, flags and the write overlay in r hold the outcome.
void Execute(Ref &r) {
  const uint32_t op_pc = r.k << 16 | r.pc;
  const uint8_t op = r.fetch();
  const char *mn = kMatrix[op].mn;
  const Am am = kMatrix[op].am;
  r.cyc = int(cyclesPerOpcode[op]);
  // Widths are sampled before the instruction acts, and the lambdas and masks below rely on these
  // values throughout.
  const bool m8 = r.m8(), x8 = r.x8();
  const uint32_t mmask = m8 ? 0xFF : 0xFFFF, xmask = x8 ? 0xFF : 0xFFFF;
  (void)op_pc;

  // Accumulator-width operands (with the 16-bit cycle).
  auto read_m = [&](bool read_only) -> uint32_t {
    if (!m8) ++r.cyc;
    if (am == IMMM) return m8 ? r.fetch() : r.fetch16();
    const Target t = Resolve(r, am, read_only);
    return m8 ? r.rd(t.lo) : r.rd(t.lo) | r.rd(t.hi) << 8;
  };
  auto read_x = [&]() -> uint32_t {
    if (!x8) ++r.cyc;
    if (am == IMMX) return x8 ? r.fetch() : r.fetch16();
    const Target t = Resolve(r, am, true);
    return x8 ? r.rd(t.lo) : r.rd(t.lo) | r.rd(t.hi) << 8;
  };
  // val may be wider than the operand, since wr keeps just the low byte of what it is given.
  auto store = [&](uint32_t val, bool wide) {
    const Target t = Resolve(r, am, false);
    r.wr(t.lo, val);
    if (wide) {
      ++r.cyc;
      r.wr(t.hi, val >> 8);
    }
  };
  // With 8-bit width the high byte of a survives, which is why callers may pass a value combined
  // with the whole register.
  auto set_a = [&](uint32_t val) {
    r.a = m8 ? (r.a & 0xFF00) | (val & 0xFF) : val & 0xFFFF;
    r.nz(val, m8);
  };
  // The offset is fetched even when the branch is not taken, so pc moves past it. A taken branch
  // costs one cycle, with nothing extra for crossing a page.
  auto branch = [&](bool take) {
    const int8_t rel = int8_t(r.fetch());
    if (take) {
      r.pc = (r.pc + rel) & 0xFFFF;
      ++r.cyc;
    }
  };
  // val must already be cut to the width. The carry is an unsigned reg >= val; v and decimal mode
  // play no part.
  auto cmp = [&](uint32_t reg, uint32_t val, bool w8) {
    const uint32_t mask = w8 ? 0xFF : 0xFFFF;
    r.c = (reg & mask) >= val;
    r.nz((reg - val) & mask, w8);
  };

  if (Is(mn, {"ORA"})) set_a(r.a | read_m(true));
  else if (Is(mn, {"AND"})) set_a(r.a & (read_m(true) | (m8 ? 0xFF00 : 0)));
  else if (Is(mn, {"EOR"})) set_a(r.a ^ read_m(true));
  else if (Is(mn, {"ADC"})) { const uint32_t v = read_m(true); set_a(Adc(r, r.a & mmask, v, m8)); }
  else if (Is(mn, {"SBC"})) { const uint32_t v = read_m(true); set_a(Sbc(r, r.a & mmask, v, m8)); }
  else if (Is(mn, {"CMP"})) cmp(r.a, read_m(true), m8);
  else if (Is(mn, {"LDA"})) set_a(read_m(true));
  else if (Is(mn, {"BIT"})) {
    const uint32_t v = read_m(true);
    r.z = (r.a & v & mmask) == 0;
    // The immediate form changes z alone. Otherwise n and v copy the top two bits of the operand
    // itself, not of the AND result.
    if (am != IMMM) {
      r.n = (v >> (m8 ? 7 : 15)) & 1;
      r.v = (v >> (m8 ? 6 : 14)) & 1;
    }
  } else if (Is(mn, {"STA"})) store(r.a, !m8);
  else if (Is(mn, {"STZ"})) store(0, !m8);
  else if (Is(mn, {"STX"})) store(r.x, !x8);
  else if (Is(mn, {"STY"})) store(r.y, !x8);
  else if (Is(mn, {"LDX"})) { r.x = read_x() & xmask; r.nz(r.x, x8); }
  else if (Is(mn, {"LDY"})) { r.y = read_x() & xmask; r.nz(r.y, x8); }
  else if (Is(mn, {"CPX"})) cmp(r.x, read_x(), x8);
  else if (Is(mn, {"CPY"})) cmp(r.y, read_x(), x8);
  else if (Is(mn, {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "TSB", "TRB"})) {
    const bool acc = am == IMP;
    Target t;
    uint32_t v;
    if (acc) {
      v = r.a & mmask;
    } else {
      t = Resolve(r, am, false);
      v = m8 ? r.rd(t.lo) : r.rd(t.lo) | r.rd(t.hi) << 8;
      // A 16-bit operand means one more byte read and one more written.
      if (!m8) r.cyc += 2;
    }
    const uint32_t top = m8 ? 0x80 : 0x8000;
    uint32_t res = v;
    bool flags = true;
    if (Is(mn, {"ASL"})) { r.c = v & top; res = (v << 1) & mmask; }
    if (Is(mn, {"LSR"})) { r.c = v & 1; res = v >> 1; }
    // The result has to be formed before c is overwritten, because the old carry rotates into bit
    // 0. ROR below follows the same order at the other end.
    if (Is(mn, {"ROL"})) { res = ((v << 1) | r.c) & mmask; r.c = v & top; }
    if (Is(mn, {"ROR"})) { res = (v >> 1) | (r.c ? top : 0); r.c = v & 1; }
    if (Is(mn, {"INC"})) res = (v + 1) & mmask;
    if (Is(mn, {"DEC"})) res = (v - 1) & mmask;
    if (Is(mn, {"TSB", "TRB"})) {
      // z comes from A and the old memory value, and n stays as it was, so the common nz call is
      // skipped.
      r.z = (v & r.a & mmask) == 0;
      res = Is(mn, {"TSB"}) ? (v | r.a) & mmask : v & ~r.a & mmask;
      flags = false;
    }
    if (flags) r.nz(res, m8);
    if (acc) {
      r.a = m8 ? (r.a & 0xFF00) | res : res;
    } else if (m8) {
      r.wr(t.lo, res);
    } else {
      // The overlay is keyed by address, so the order of these two writes does not affect the
      // comparison.
      r.wr(t.hi, res >> 8);
      r.wr(t.lo, res);
    }
  } else if (Is(mn, {"INX", "DEX", "INY", "DEY"})) {
    uint32_t &reg = (mn[2] == 'X') ? r.x : r.y;
    // Adding xmask is a decrement modulo the width: with 8 bits, 0x05 + 0xFF = 0x104, masked to
    // 0x04.
    reg = (reg + (mn[0] == 'I' ? 1 : xmask)) & xmask;
    r.nz(reg, x8);
  } else if (Is(mn, {"TAX"})) { r.x = r.a & xmask; r.nz(r.x, x8); }
  else if (Is(mn, {"TAY"})) { r.y = r.a & xmask; r.nz(r.y, x8); }
  else if (Is(mn, {"TXA"})) set_a(r.x);
  else if (Is(mn, {"TYA"})) set_a(r.y);
  else if (Is(mn, {"TXY"})) { r.y = r.x & xmask; r.nz(r.y, x8); }
  else if (Is(mn, {"TYX"})) { r.x = r.y & xmask; r.nz(r.x, x8); }
  else if (Is(mn, {"TSX"})) { r.x = r.s & xmask; r.nz(r.x, x8); }
  else if (Is(mn, {"TXS"})) r.s = r.x;
  else if (Is(mn, {"TCS"})) r.s = r.a;
  else if (Is(mn, {"TSC"})) { r.a = r.s; r.nz(r.a, false); }
  else if (Is(mn, {"TCD"})) { r.d = r.a; r.nz(r.d, false); }
  else if (Is(mn, {"TDC"})) { r.a = r.d; r.nz(r.a, false); }
  else if (Is(mn, {"XBA"})) { r.a = ((r.a >> 8) | (r.a << 8)) & 0xFFFF; r.nz(r.a, true); }
  else if (Is(mn, {"CLC"})) r.c = false;
  else if (Is(mn, {"SEC"})) r.c = true;
  else if (Is(mn, {"CLI"})) r.i = false;
  else if (Is(mn, {"SEI"})) r.i = true;
  else if (Is(mn, {"CLD"})) r.dec = false;
  else if (Is(mn, {"SED"})) r.dec = true;
  else if (Is(mn, {"CLV"})) r.v = false;
  else if (Is(mn, {"REP"})) r.setp(r.p() & ~r.fetch());
  else if (Is(mn, {"SEP"})) r.setp(r.p() | r.fetch());
  else if (Is(mn, {"XCE"})) { std::swap(r.c, r.e); r.setp(r.p()); }
  else if (Is(mn, {"BPL"})) branch(!r.n);
  else if (Is(mn, {"BMI"})) branch(r.n);
  else if (Is(mn, {"BVC"})) branch(!r.v);
  else if (Is(mn, {"BVS"})) branch(r.v);
  else if (Is(mn, {"BCC"})) branch(!r.c);
  else if (Is(mn, {"BCS"})) branch(r.c);
  else if (Is(mn, {"BNE"})) branch(!r.z);
  else if (Is(mn, {"BEQ"})) branch(r.z);
  else if (Is(mn, {"BRA"})) { const int8_t rel = int8_t(r.fetch()); r.pc = (r.pc + rel) & 0xFFFF; }
  else if (Is(mn, {"BRL"})) { const uint32_t rel = r.fetch16(); r.pc = (r.pc + rel) & 0xFFFF; }
  else if (Is(mn, {"JMP"})) r.pc = r.fetch16();
  else if (Is(mn, {"JML"})) { const uint32_t lo = r.fetch16(); r.k = r.fetch(); r.pc = lo; }
  else if (Is(mn, {"JMI"})) { const uint32_t p = r.fetch16(); r.pc = r.rd(p) | r.rd((p + 1) & 0xFFFF) << 8; }
  else if (Is(mn, {"JMX"})) {
    // The pointer is read from the program bank and wraps inside it, unlike JMI and JLI, which
    // read theirs from bank 0.
    const uint32_t p = (r.fetch16() + r.X()) & 0xFFFF;
    r.pc = r.rd(r.k << 16 | p) | r.rd(r.k << 16 | ((p + 1) & 0xFFFF)) << 8;
  } else if (Is(mn, {"JLI"})) {
    const uint32_t p = r.fetch16();
    r.pc = r.rd(p) | r.rd((p + 1) & 0xFFFF) << 8;
    r.k = r.rd((p + 2) & 0xFFFF);
  } else if (Is(mn, {"JSR"})) { const uint32_t t = r.fetch16(); r.push16((r.pc - 1) & 0xFFFF); r.pc = t; }
  else if (Is(mn, {"JSX"})) {
    const uint32_t b = r.fetch16();
    // The pushed address is that of the instruction's last byte; RTS adds 1 to it. The push comes
    // before the pointer is read, so a stack overlapping the table affects the target.
    r.push16((r.pc - 1) & 0xFFFF);
    const uint32_t p = (b + r.X()) & 0xFFFF;
    r.pc = r.rd(r.k << 16 | p) | r.rd(r.k << 16 | ((p + 1) & 0xFFFF)) << 8;
  } else if (Is(mn, {"JSL"})) {
    const uint32_t t = r.fetch16();
    r.push(r.k);  // the bank is pushed before the bank byte is fetched
    const uint32_t bank = r.fetch();
    r.push16((r.pc - 1) & 0xFFFF);
    r.k = bank;
    r.pc = t;
  } else if (Is(mn, {"RTS"})) r.pc = (r.pull16() + 1) & 0xFFFF;
  else if (Is(mn, {"RTL"})) { const uint32_t t = r.pull16(); r.k = r.pull(); r.pc = (t + 1) & 0xFFFF; }
  else if (Is(mn, {"PHA"})) { if (m8) r.push(r.a); else { ++r.cyc; r.push16(r.a); } }
  else if (Is(mn, {"PLA"})) { if (m8) set_a(r.pull()); else { ++r.cyc; set_a(r.pull16()); } }
  else if (Is(mn, {"PHX", "PHY"})) {
    const uint32_t v = mn[2] == 'X' ? r.x : r.y;
    if (x8) r.push(v); else { ++r.cyc; r.push16(v); }
  } else if (Is(mn, {"PLX", "PLY"})) {
    uint32_t &reg = mn[2] == 'X' ? r.x : r.y;
    if (x8) reg = r.pull(); else { ++r.cyc; reg = r.pull16(); }
    r.nz(reg, x8);
  } else if (Is(mn, {"PHP"})) r.push(r.p());
  else if (Is(mn, {"PLP"})) r.setp(r.pull());
  else if (Is(mn, {"PHB"})) r.push(r.db);
  else if (Is(mn, {"PLB"})) { r.db = r.pull(); r.nz(r.db, true); }
  else if (Is(mn, {"PHD"})) r.push16(r.d);
  else if (Is(mn, {"PLD"})) { r.d = r.pull16(); r.nz(r.d, false); }
  else if (Is(mn, {"PHK"})) r.push(r.k);
  else if (Is(mn, {"PEA"})) { const uint32_t v = r.fetch16(); if (r.pea && v == 0xC2AE) r.y = 0; r.push16(v); }
  else if (Is(mn, {"PEI"})) {
    // PEI pushes the word stored in the direct page. Its pointer wraps at 16 bits and has no
    // emulation-mode page wrap.
    const uint32_t o = r.fetch();
    if (r.d & 0xFF) ++r.cyc;
    const uint32_t p = (r.d + o) & 0xFFFF;
    r.push16(r.rd(p) | r.rd((p + 1) & 0xFFFF) << 8);
  } else if (Is(mn, {"PER"})) { const uint32_t rel = r.fetch16(); r.push16((r.pc + rel) & 0xFFFF); }
  else if (Is(mn, {"BRK"})) {
    // Skips the signature byte, so the pushed pc is the opcode address plus 2.
    r.fetch();
    // The bank is part of the frame in native mode only, which makes the emulation frame one byte
    // shorter.
    if (!r.e) r.push(r.k);
    r.push16(r.pc);
    r.push(r.p() | (r.e ? 0x10 : 0));
    Vector(r, r.e ? 0xFFFE : 0xFFE6);
  } else if (Is(mn, {"COP"})) {
    // Unlike BRK, COP here pushes k and uses the same vector in both modes.
    r.fetch();
    r.push(r.k);
    r.push16(r.pc);
    r.push(r.p());
    ++r.cyc;
    Vector(r, 0xFFE4);
  } else if (Is(mn, {"RTI"})) { r.setp(r.pull()); ++r.cyc; r.pc = r.pull16(); r.k = r.pull(); }
  else if (Is(mn, {"WAI"})) r.wait = true;
  else if (Is(mn, {"STP"})) r.stop = true;
  else if (Is(mn, {"MVN", "MVP"})) {
    // The destination bank comes first in the instruction stream, before the source bank.
    const uint32_t dst = r.fetch(), src = r.fetch();
    r.db = dst;
    r.wr(dst << 16 | r.Y(), r.rd(src << 16 | r.X()));
    // MVN steps both indexes up and MVP steps them down, within the index width.
    const uint32_t step = mn[2] == 'N' ? 1 : xmask;
    r.x = (r.x + step) & xmask;
    r.y = (r.y + step) & xmask;
    r.a = (r.a - 1) & 0xFFFF;
    // Each call moves one byte and backs pc up over the three-byte instruction until the 16-bit
    // count passes zero. Starting with a = 2 takes three calls and moves three bytes; a = 0 moves
    // one.
    if (r.a != 0xFFFF) r.pc = (r.pc - 3) & 0xFFFF;
  } else if (Is(mn, {"WDM"})) r.fetch();
  else if (Is(mn, {"NOP"})) {
  } else {
    // Catches a mnemonic in the matrix that no branch above handles, such as a misspelt one.
    ADD_FAILURE() << "reference lacks " << mn;
  }
}

// The contents depend on the address alone, so any byte the test has changed can be recomputed
// without a second copy of the 16 MiB.
uint8_t BaseByte(uint32_t a) {
  uint32_t h = a * 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return uint8_t(h);
}

// A linear congruential generator. The low bits of such a state repeat with short periods, so
// next() returns the top 31 bits.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
};

TEST(Interp816Sweep, EveryOpcodeInEveryWidthModeMatchesTheReference) {
  static Machine m;
  for (uint32_t a = 0; a < (1u << 24); ++a) m.mem[a] = BaseByte(a);
  // The fixed seed makes runs repeatable. All trials share one stream, so a failure that cuts
  // trials short shifts the values seen by later ones.
  Rng rng{0x1234567};
  const char *mode_names[5] = {"native M=0 X=0", "native M=0 X=1", "native M=1 X=0", "native M=1 X=1",
                               "emulation"};
  int failures = 0;
  // The limit is checked between opcodes, and each mode reports at most one failure, so the count
  // can end a little above 20.
  for (int op = 0; op < 256 && failures < 20; ++op) {
    for (int mode = 0; mode < 5; ++mode) {
      for (int trial = 0; trial < 48; ++trial) {
        Interp816 &c = m.cpu;
        // Restore the bytes the last trial wrote.
        for (uint32_t a : m.write_order) m.mem[a] = BaseByte(a);
        m.write_order.clear();
        m.writes.clear();
        interp816_init_in_place(&c, &m, &Machine::Read, &Machine::Write);
        c.brk_report = 0;
        c.pea_c2ae_clears_y = rng.next() & 1;
        c.flag_e = mode == 4;
        // Modes 2 and 3 set M, modes 1 and 3 set X, and mode 4 sets both along with E.
        c.flag_m = mode >= 2;
        c.flag_x = mode & 1 || mode == 4;
        c.a = uint16_t(rng.next());
        c.x = uint16_t(rng.next());
        c.y = uint16_t(rng.next());
        c.s = uint16_t(rng.next());
        c.d = uint16_t(rng.next());
        if (trial & 1) c.d &= 0xFF00;  // exercise DL = 0 (the emulation-mode page wrap)
        if ((trial & 7) == 2) c.x &= 0x00FF, c.y &= 0x00FF;
        c.pc = uint16_t(rng.next());
        // The opcode sits at 0xFFFE and its first operand byte at 0xFFFF; any further ones come
        // from 0x0000 of the same bank.
        if ((trial & 15) == 4) c.pc = 0xFFFE;  // operands wrap inside the bank
        c.k = uint8_t(rng.next());
        c.db = uint8_t(rng.next());
        const uint32_t f = rng.next();
        c.flag_c = f & 1, c.flag_z = (f >> 1) & 1, c.flag_v = (f >> 2) & 1, c.flag_n = (f >> 3) & 1;
        c.flag_i = (f >> 4) & 1, c.flag_d = (f >> 5) & 1;
        // Random values must respect the register rules first: s in page 1 in emulation mode, and
        // x and y below 0x100 with 8-bit indexes. The reference is copied from the adjusted state.
        if (c.flag_e) c.s = uint16_t(0x0100 | (c.s & 0xFF));
        if (c.flag_e || c.flag_x) c.x &= 0xFF, c.y &= 0xFF;
        const uint32_t at = uint32_t(c.k) << 16 | c.pc;
        // Stored directly rather than through Write, so the opcode does not show up in m.writes
        // and upset the comparison.
        m.mem[at] = uint8_t(op);
        m.write_order.push_back(at);  // restored with the rest

        Ref r;
        r.a = c.a, r.x = c.x, r.y = c.y, r.s = c.s, r.pc = c.pc, r.d = c.d, r.k = c.k, r.db = c.db;
        r.c = c.flag_c, r.z = c.flag_z, r.v = c.flag_v, r.n = c.flag_n, r.i = c.flag_i, r.dec = c.flag_d;
        r.mf = c.flag_m, r.xf = c.flag_x, r.e = c.flag_e, r.wait = r.stop = false, r.pea = c.pea_c2ae_clears_y;
        r.base = m.mem.get();
        // The reference goes first because it reads the machine's memory through base, which the
        // core is about to modify.
        Execute(r);

        const unsigned cycles = interp816_runOpcode(&c);
        std::map<uint32_t, uint8_t> written = m.writes;
        // Comparing the two maps checks both addresses and final values, so a stray or missing
        // write fails the trial as well.
        bool ok = cycles == unsigned(r.cyc) && written == r.w && c.a == r.a && c.x == r.x && c.y == r.y &&
                  c.s == r.s && c.pc == r.pc && c.d == r.d && c.k == r.k && c.db == r.db && c.flag_c == r.c &&
                  c.flag_z == r.z && c.flag_v == r.v && c.flag_n == r.n && c.flag_i == r.i && c.flag_d == r.dec &&
                  c.flag_m == r.mf && c.flag_x == r.xf && c.flag_e == r.e && c.waiting == r.wait &&
                  c.stopped == r.stop && !m.bad_address;
        if (!ok) {
          ++failures;
          // Each pair in the message is the core's value, then the reference's.
          ADD_FAILURE() << std::hex << "opcode " << op << " (" << kMatrix[op].mn << ") " << mode_names[mode]
                        << " trial " << std::dec << trial << std::hex << ": cycles " << cycles << "/" << r.cyc
                        << " a " << c.a << "/" << r.a << " x " << c.x << "/" << r.x << " y " << c.y << "/" << r.y
                        << " s " << c.s << "/" << r.s << " pc " << c.pc << "/" << r.pc << " d " << c.d << "/"
                        << r.d << " k " << unsigned(c.k) << "/" << r.k << " db " << unsigned(c.db) << "/" << r.db
                        << " p " << unsigned(interp816_getFlags(&c)) << "/" << unsigned(r.p()) << " e "
                        << unsigned(c.flag_e) << "/" << r.e << " writes " << written.size() << "/" << r.w.size();
          // Leaves the trial loop; the next mode of the same opcode still runs.
          break;
        }
      }
    }
  }
}

}  // namespace
