// Every SPC700 opcode, one instruction at a time: final registers, flags,
// the whole audio RAM (so stray writes show) and the cycle count.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sound/apu_test_machine.h"

namespace {

// Every case places its instruction here and starts PC here. The value also shows up in expected
// stack bytes: a three-byte CALL returns to 0x0403, so its case expects 0x04 and 0x03 to be
// pushed. Changing it means changing those bytes too, while expected PCs written as kCode plus an
// offset follow by themselves.
constexpr uint16_t kCode = 0x0400;

// One byte of audio RAM. The same type describes memory set up before the instruction and memory
// expected to differ after it.
struct Poke {
  uint16_t addr;
  uint8_t value;
};

// -1 fields mean "as on entry" (outputs) or the default (inputs).
struct Regs {
  // These are int rather than uint8_t so that -1 stays distinct from every real register value; an
  // explicit 0 is therefore a real expectation. As inputs, A, X and Y default to 0 and SP to 0xEF.
  int a = -1, x = -1, y = -1, sp = -1;
  // Flags have no "as on entry" marker. An empty string means that all eight are clear, so a case
  // whose instruction preserves a flag has to repeat that letter in its output.
  const char *flags = "";  // letters of the set flags, from "NVPBHIZC"
  int pc = -1;             // output only; -1 = just past the instruction
};

struct OpCase {
  std::string name;
  // The length matters as well as the bytes: when out.pc is left at -1, the expected PC is kCode
  // plus this size.
  std::vector<uint8_t> code;  // opcode and operands, placed at kCode
  Regs in;
  // Applied after the code bytes, so a poke inside the instruction would overwrite it.
  std::vector<Poke> pre;
  Regs out;
  std::vector<Poke> post;  // every RAM byte that changes
  // There is no default, so every case must supply it; it is compared with the return value of
  // spc_runOpcode.
  int cycles;
};

// A letter's index in kLetters is its bit number, so "NZ" gives 0x80 | 0x02 = 0x82. Order and
// repeated letters make no difference, because the bits are ORed together.
uint8_t flagsByte(const char *f) {
  static const char kLetters[] = "CZIHBPVN";  // bit 0 upwards
  uint8_t v = 0;
  for (; *f; ++f) {
    const char *p = std::strchr(kLetters, *f);
    // This has to be EXPECT and not ASSERT, since a fatal assertion needs a function returning
    // void. The null test below then skips the bad letter, so no shift is computed from a null
    // pointer.
    EXPECT_NE(p, nullptr) << "bad flag letter " << *f;
    if (p) v |= static_cast<uint8_t>(1 << (p - kLetters));
  }
  return v;
}

// The reverse of flagsByte, used so that a mismatch prints as letters and not as a number: 0x83
// becomes "NZC".
std::string flagsText(uint8_t v) {
  std::string s;
  const char *order = "NVPBHIZC";
  // Bit 7 is visited first and maps to order[0], so the text comes out in one fixed order whatever
  // order a table used.
  for (int bit = 7; bit >= 0; --bit)
    if (v & (1 << bit)) s += order[7 - bit];
  return s;
}

// Runs one case: load memory and registers, snapshot RAM, execute a single opcode, then compare
// everything. The checks are non-fatal, so one wrong opcode reports all its differences together
// and later cases still run.
void runCase(const OpCase &c) {
  SCOPED_TRACE(c.name);
  // A new machine for each case keeps memory and registers changed by one opcode from reaching the
  // next.
  ApuTestMachine m;
  Spc *s = m.spc;
  for (size_t k = 0; k < c.code.size(); ++k) m.apu->ram[kCode + k] = c.code[k];
  for (const Poke &p : c.pre) m.apu->ram[p.addr] = p.value;
  s->a = static_cast<uint8_t>(c.in.a < 0 ? 0 : c.in.a);
  s->x = static_cast<uint8_t>(c.in.x < 0 ? 0 : c.in.x);
  s->y = static_cast<uint8_t>(c.in.y < 0 ? 0 : c.in.y);
  // With the default of 0xEF the first pushed byte lands at 0x01EF, which is why the stack cases
  // expect their writes at 0x1EF downwards.
  s->sp = static_cast<uint8_t>(c.in.sp < 0 ? 0xEF : c.in.sp);
  spc_setFlags(s, flagsByte(c.in.flags));
  s->pc = kCode;
  // The snapshot must come after the code and the pre bytes are in place and before the opcode
  // runs. That way post only has to list bytes the instruction changes, and everything else must
  // match the setup.
  std::vector<uint8_t> expectRam(m.apu->ram, m.apu->ram + kApuRamBytes);
  for (const Poke &p : c.post) expectRam[p.addr] = p.value;
  // Kept because the opcode modifies the registers in place; these are the values compared when an
  // output field is -1.
  uint8_t in_a = s->a, in_x = s->x, in_y = s->y, in_sp = s->sp;

  int cycles = spc_runOpcode(s);

  EXPECT_EQ(cycles, c.cycles);
  EXPECT_EQ(s->a, c.out.a < 0 ? in_a : c.out.a) << "A";
  EXPECT_EQ(s->x, c.out.x < 0 ? in_x : c.out.x) << "X";
  EXPECT_EQ(s->y, c.out.y < 0 ? in_y : c.out.y) << "Y";
  EXPECT_EQ(s->sp, c.out.sp < 0 ? in_sp : c.out.sp) << "SP";
  // The sign is tested before the cast, so -1 selects the address just past the instruction and
  // never turns into a huge size_t. A two-byte case without an explicit PC expects 0x0402.
  EXPECT_EQ(s->pc, c.out.pc < 0 ? kCode + c.code.size() : static_cast<size_t>(c.out.pc)) << "PC";
  // The expected letters go through flagsByte and back, which puts them in the same order as the
  // actual text; the string comparison would otherwise depend on how a table spelled them.
  EXPECT_EQ(flagsText(spc_getFlags(s)), flagsText(flagsByte(c.out.flags))) << "flags";
  // Each differing byte adds its own failure, so a store to the wrong address shows up twice: once
  // where the byte landed and once where it was expected. The int casts make the bytes print as
  // numbers and not as characters.
  for (uint32_t a = 0; a < kApuRamBytes; ++a)
    if (m.apu->ram[a] != expectRam[a])
      ADD_FAILURE() << "ram[" << std::hex << a << "] = " << int(m.apu->ram[a]) << ", expected "
                    << int(expectRam[a]);
}

void runAll(const std::vector<OpCase> &cases) {
  for (const OpCase &c : cases) runCase(c);
}

// ---------------------------------------------------------------------------
// ALU family (OR, AND, EOR, CMP, ADC, SBC) across every addressing mode.

struct AluOp {
  const char *name;
  // The other addressing modes are found by adding a fixed offset to this value. The base 0x64 is
  // also how the builders recognise CMP, the one operation here that stores no result.
  uint8_t base;  // opcode of the dp form (x4)
  // The order matters for CMP and SBC, which compute a - m.
  uint8_t a, m;  // left operand (A or destination), right operand (memory/source)
  // Carry takes part in ADC and SBC. "ADC plain" has C set, so 0x12 + 0x34 + 1 = 0x47. For SBC a
  // clear C means a borrow: 0x05 - 0x03 - 1 = 0x01 in "SBC borrow in".
  const char *flagsIn;
  uint8_t result;  // CMP: the left operand unchanged
  // The complete flag state afterwards, including flags the operation leaves alone, such as V for
  // CMP. After SBC, C and H mean "no borrow": 0x10 - 0x01 borrows only from the high nibble, so C
  // is set and H is clear.
  const char *flagsOut;
};

// Results worked out by hand from the chip's documented flag rules.
const AluOp kAluOps[] = {
    {"OR", 0x04, 0x0F, 0xF0, "VHI", 0xFF, "NVHI"},
    {"OR zero", 0x04, 0x00, 0x00, "N", 0x00, "Z"},
    {"AND", 0x24, 0xF0, 0x3C, "C", 0x30, "C"},
    {"AND zero", 0x24, 0x0F, 0xF0, "", 0x00, "Z"},
    {"EOR", 0x44, 0xFF, 0x0F, "Z", 0xF0, "N"},
    {"CMP equal", 0x64, 0x40, 0x40, "NV", 0x40, "VZC"},
    {"CMP less", 0x64, 0x40, 0x41, "C", 0x40, "N"},
    {"CMP greater", 0x64, 0x80, 0x01, "H", 0x40 + 0x40, "HC"},
    {"ADC signed overflow", 0x84, 0x7F, 0x01, "", 0x80, "NVH"},
    {"ADC carry in and out", 0x84, 0xFF, 0x01, "C", 0x01, "HC"},
    {"ADC plain", 0x84, 0x12, 0x34, "C", 0x47, ""},
    {"ADC zero", 0x84, 0x80, 0x80, "", 0x00, "VZC"},
    {"SBC signed overflow", 0xA4, 0x80, 0x01, "C", 0x7F, "VC"},
    {"SBC half borrow", 0xA4, 0x10, 0x01, "C", 0x0F, "C"},
    {"SBC borrow out", 0xA4, 0x00, 0x01, "C", 0xFF, "N"},
    {"SBC borrow in", 0xA4, 0x05, 0x03, "", 0x01, "HC"},
    {"SBC zero", 0xA4, 0x33, 0x33, "C", 0x00, "HZC"},
};

struct AluMode {
  const char *name;
  uint8_t offset;  // added to the x4 opcode
  int cycles;
};

// One addressing mode: builds the case with the right operand placed at V.
OpCase aluAMode(const AluOp &op, int mode) {
  OpCase c;
  uint8_t v = op.m;
  // CMP only sets flags, so its case must expect A to keep the left operand.
  bool cmp = op.base == 0x64;
  c.in.a = op.a;
  c.in.flags = op.flagsIn;
  c.out.a = cmp ? op.a : op.result;
  c.out.flags = op.flagsOut;
  // Modes run from 0 to 8, with 8 handled by default. Each branch sets the code, the cycle count
  // and a mode name, and places the operand where that mode should find it. For OR, with base
  // 0x04, the opcodes are 0x04 to 0x08 and 0x14 to 0x17.
  switch (mode) {
    case 0: c.name = "dp"; c.code = {uint8_t(op.base), 0x10}; c.pre = {{0x0010, v}}; c.cycles = 3; break;
    // Absolute operands are stored low byte first, so 0x34, 0x12 addresses 0x1234. The uint8_t
    // casts are needed because the sum is an int, which a braced list will not narrow.
    case 1: c.name = "abs"; c.code = {uint8_t(op.base + 1), 0x34, 0x12}; c.pre = {{0x1234, v}}; c.cycles = 4; break;
    case 2: c.name = "(X)"; c.code = {uint8_t(op.base + 2)}; c.in.x = 0x20; c.pre = {{0x0020, v}}; c.cycles = 3; break;
    case 3:
      c.name = "[dp+X]";
      c.code = {uint8_t(op.base + 3), 0x10};
      c.in.x = 2;
      // X is added before the pointer is fetched: 0x10 + 2 = 0x12, where the bytes 0x00, 0x30
      // point to 0x3000.
      c.pre = {{0x0012, 0x00}, {0x0013, 0x30}, {0x3000, v}};
      c.cycles = 6;
      break;
    case 4: c.name = "#imm"; c.code = {uint8_t(op.base + 4), v}; c.cycles = 2; break;
    case 5:
      c.name = "dp+X wraps in page";
      // 0xF0 + 0x25 is 0x115, but the direct page index keeps only the low eight bits, so the
      // operand sits at 0x0015. An emulator that carried into the next page would read 0x0115
      // instead.
      c.code = {uint8_t(op.base + 0x10), 0xF0};
      c.in.x = 0x25;
      c.pre = {{0x0015, v}};
      c.cycles = 4;
      break;
    case 6:
      c.name = "abs+X";
      // 0x12FF + 1 = 0x1300, so here the index must carry into the high byte, unlike in the direct
      // page modes.
      c.code = {uint8_t(op.base + 0x11), 0xFF, 0x12};
      c.in.x = 1;
      c.pre = {{0x1300, v}};
      c.cycles = 5;
      break;
    case 7:
      c.name = "abs+Y";
      c.code = {uint8_t(op.base + 0x12), 0xFF, 0x12};
      c.in.y = 2;
      c.pre = {{0x1301, v}};
      c.cycles = 5;
      break;
    default:
      c.name = "[dp]+Y";
      c.code = {uint8_t(op.base + 0x13), 0x10};
      c.in.y = 3;
      // Here Y is added after the pointer is fetched: 0x30FE + 3 = 0x3101, which also crosses a
      // page.
      c.pre = {{0x0010, 0xFE}, {0x0011, 0x30}, {0x3101, v}};
      c.cycles = 6;
      break;
  }
  c.name = std::string(op.name) + " A," + c.name;
  return c;
}

// Builds the forms that work on memory without using A. The destination, holding the left operand,
// is at 0x0030 in all three modes, so one expected write at the end serves them all; the right
// operand comes from 0x0020 or from the instruction.
OpCase aluMMode(const AluOp &op, int mode) {
  OpCase c;
  bool cmp = op.base == 0x64;
  // This value matches no operand or result in kAluOps, so a form that wrongly used or wrote A
  // would stand out. With out.a left at -1, A must still be 0x99 afterwards.
  c.in.a = 0x99;  // A is not involved
  c.in.flags = op.flagsIn;
  c.out.flags = op.flagsOut;
  switch (mode) {
    case 0:
      c.name = "dd,ss";
      c.code = {uint8_t(op.base + 5), 0x20, 0x30};  // source first
      c.pre = {{0x0020, op.m}, {0x0030, op.a}};
      c.cycles = 6;
      break;
    case 1:
      c.name = "dp,#imm";
      c.code = {uint8_t(op.base + 0x14), op.m, 0x30};  // immediate first
      c.pre = {{0x0030, op.a}};
      c.cycles = 5;
      break;
    default:
      c.name = "(X),(Y)";
      c.code = {uint8_t(op.base + 0x15)};
      // X points at the destination and Y at the source. Swapping them would still pass for
      // commutative operations with equal operands, but not for the write address, which must be
      // 0x0030.
      c.in.x = 0x30;
      c.in.y = 0x20;
      c.pre = {{0x0030, op.a}, {0x0020, op.m}};
      c.cycles = 5;
      break;
  }
  // For CMP post stays empty, so the RAM comparison requires the destination to be untouched. For
  // "ADC plain" the byte at 0x0030 must change from 0x12 to 0x47.
  if (!cmp) c.post = {{0x0030, op.result}};
  c.name = std::string(op.name) + " " + c.name;
  return c;
}

// Crosses each row of kAluOps with each accumulator mode, so a new row is covered in nine modes at
// once. The loop bound must match the switch in aluAMode, because a higher mode number would just
// repeat the default branch.
TEST(SpcOps, AluWithAccumulatorEveryMode) {
  std::vector<OpCase> cases;
  for (const AluOp &op : kAluOps)
    for (int mode = 0; mode < 9; ++mode) cases.push_back(aluAMode(op, mode));
  runAll(cases);
}

TEST(SpcOps, AluMemoryToMemoryEveryMode) {
  std::vector<OpCase> cases;
  for (const AluOp &op : kAluOps)
    for (int mode = 0; mode < 3; ++mode) cases.push_back(aluMMode(op, mode));
  runAll(cases);
}

// The rows here and below list name, code, input, pre, output, post and cycles. C after a compare
// means that no borrow occurred: 0x10 - 0x20 borrows and leaves 0xF0, giving N without C, while
// 0x80 - 0x01 gives 0x7F and C alone. V is carried through, and X and Y must not change.
TEST(SpcOps, CompareXY) {
  runAll({
      {"CMP X,#imm less", {0xC8, 0x20}, {.x = 0x10, .flags = "C"}, {}, {.flags = "N"}, {}, 2},
      {"CMP X,dp equal", {0x3E, 0x10}, {.x = 0x20}, {{0x10, 0x20}}, {.flags = "ZC"}, {}, 3},
      {"CMP X,abs greater", {0x1E, 0x00, 0x20}, {.x = 0x80}, {{0x2000, 0x01}}, {.flags = "C"}, {}, 4},
      {"CMP Y,#imm equal", {0xAD, 0x05}, {.y = 5, .flags = "V"}, {}, {.flags = "VZC"}, {}, 2},
      {"CMP Y,dp less", {0x7E, 0x10}, {.y = 0}, {{0x10, 0x01}}, {.flags = "N"}, {}, 3},
      {"CMP Y,abs", {0x5E, 0x00, 0x20}, {.y = 0xFF}, {{0x2000, 0x00}}, {.flags = "NC"}, {}, 4},
  });
}

// Loads set N and Z from the value and leave the other flags. Several rows fix address limits:
// abs+X from 0xFFFF with X = 2 wraps to 0x0001, and with P set the pointer at 0xFF takes its high
// byte from 0x0100, not 0x0200. The row with P set also puts a different byte at 0x10, so reading
// the wrong page gives the wrong A.
TEST(SpcOps, Loads) {
  runAll({
      {"MOV A,#imm", {0xE8, 0x80}, {.flags = "Z"}, {}, {.a = 0x80, .flags = "N"}, {}, 2},
      {"MOV A,(X)", {0xE6}, {.a = 5, .x = 0x20}, {{0x20, 0x00}}, {.a = 0, .flags = "Z"}, {}, 3},
      {"MOV A,(X)+", {0xBF}, {.x = 0x20}, {{0x20, 0x42}}, {.a = 0x42, .x = 0x21}, {}, 4},
      {"MOV A,dp", {0xE4, 0x10}, {}, {{0x10, 0x7F}}, {.a = 0x7F}, {}, 3},
      {"MOV A,dp with P set", {0xE4, 0x10}, {.flags = "P"}, {{0x10, 0x01}, {0x110, 0x92}}, {.a = 0x92, .flags = "NP"}, {}, 3},
      {"MOV A,dp+X", {0xF4, 0xF0}, {.x = 0x20}, {{0x10, 0x33}}, {.a = 0x33}, {}, 4},
      {"MOV A,abs", {0xE5, 0x34, 0x12}, {}, {{0x1234, 0x81}}, {.a = 0x81, .flags = "N"}, {}, 4},
      {"MOV A,abs+X wraps", {0xF5, 0xFF, 0xFF}, {.x = 2}, {{0x0001, 0x11}}, {.a = 0x11}, {}, 5},
      {"MOV A,abs+Y", {0xF6, 0x00, 0x12}, {.y = 0x34}, {{0x1234, 0x22}}, {.a = 0x22}, {}, 5},
      {"MOV A,[dp+X] pointer wraps in page", {0xE7, 0xFE}, {.x = 1, .flags = "P"}, {{0x1FF, 0x00}, {0x100, 0x30}, {0x3000, 0x44}}, {.a = 0x44, .flags = "P"}, {}, 6},
      {"MOV A,[dp]+Y", {0xF7, 0x20}, {.y = 0x10}, {{0x20, 0xF8}, {0x21, 0x2F}, {0x3008, 0x55}}, {.a = 0x55}, {}, 6},
      {"MOV X,#imm", {0xCD, 0x00}, {.x = 9}, {}, {.x = 0, .flags = "Z"}, {}, 2},
      {"MOV X,dp", {0xF8, 0x10}, {}, {{0x10, 0xC0}}, {.x = 0xC0, .flags = "N"}, {}, 3},
      {"MOV X,dp+Y", {0xF9, 0x10}, {.y = 0xF5}, {{0x05, 0x12}}, {.x = 0x12}, {}, 4},
      {"MOV X,abs", {0xE9, 0x00, 0x30}, {}, {{0x3000, 0x01}}, {.x = 1}, {}, 4},
      {"MOV Y,#imm", {0x8D, 0xFF}, {}, {}, {.y = 0xFF, .flags = "N"}, {}, 2},
      {"MOV Y,dp", {0xEB, 0x10}, {.y = 3}, {{0x10, 0x00}}, {.y = 0, .flags = "Z"}, {}, 3},
      {"MOV Y,dp+X", {0xFB, 0x10}, {.x = 1}, {{0x11, 0x66}}, {.y = 0x66}, {}, 4},
      {"MOV Y,abs", {0xEC, 0x00, 0x30}, {}, {{0x3000, 0x77}}, {.y = 0x77}, {}, 4},
  });
}

// A store must not touch N or Z, so flags given on entry are repeated in the output. "MOV dd,ss"
// copies a zero with N and Z both set, a pair that a flag update from the value would break. In
// "MOV (X)+,A" the byte goes to 0xFF before X wraps to 0.
TEST(SpcOps, StoresLeaveFlags) {
  runAll({
      {"MOV (X),A", {0xC6}, {.a = 0x55, .x = 0x20, .flags = "Z"}, {}, {.flags = "Z"}, {{0x20, 0x55}}, 4},
      {"MOV (X)+,A", {0xAF}, {.a = 0x56, .x = 0xFF}, {}, {.x = 0x00}, {{0xFF, 0x56}}, 4},
      {"MOV dp,A", {0xC4, 0x10}, {.a = 0x80}, {}, {}, {{0x10, 0x80}}, 4},
      {"MOV dp,A with P set", {0xC4, 0x10}, {.a = 0x80, .flags = "P"}, {}, {.flags = "P"}, {{0x110, 0x80}}, 4},
      {"MOV dp+X,A", {0xD4, 0xFF}, {.a = 1, .x = 2}, {}, {}, {{0x01, 0x01}}, 5},
      {"MOV abs,A", {0xC5, 0x34, 0x12}, {.a = 2}, {}, {}, {{0x1234, 0x02}}, 5},
      {"MOV abs+X,A", {0xD5, 0x34, 0x12}, {.a = 3, .x = 1}, {}, {}, {{0x1235, 0x03}}, 6},
      {"MOV abs+Y,A", {0xD6, 0x34, 0x12}, {.a = 4, .y = 2}, {}, {}, {{0x1236, 0x04}}, 6},
      {"MOV [dp+X],A", {0xC7, 0x10}, {.a = 5, .x = 2}, {{0x12, 0x00}, {0x13, 0x30}}, {}, {{0x3000, 0x05}}, 7},
      {"MOV [dp]+Y,A", {0xD7, 0x10}, {.a = 6, .y = 1}, {{0x10, 0xFF}, {0x11, 0x2F}}, {}, {{0x3000, 0x06}}, 7},
      {"MOV dp,X", {0xD8, 0x10}, {.x = 7}, {}, {}, {{0x10, 0x07}}, 4},
      {"MOV dp+Y,X", {0xD9, 0x10}, {.x = 8, .y = 1}, {}, {}, {{0x11, 0x08}}, 5},
      {"MOV abs,X", {0xC9, 0x00, 0x30}, {.x = 9}, {}, {}, {{0x3000, 0x09}}, 5},
      {"MOV dp,Y", {0xCB, 0x10}, {.y = 10}, {}, {}, {{0x10, 10}}, 4},
      {"MOV dp+X,Y", {0xDB, 0x10}, {.x = 1, .y = 11}, {}, {}, {{0x11, 11}}, 5},
      {"MOV abs,Y", {0xCC, 0x00, 0x30}, {.y = 12}, {}, {}, {{0x3000, 12}}, 5},
      {"MOV dd,ss", {0xFA, 0x20, 0x30}, {.flags = "NZ"}, {{0x20, 0x00}}, {.flags = "NZ"}, {{0x30, 0x00}}, 5},
      {"MOV dd,ss copies", {0xFA, 0x20, 0x30}, {}, {{0x20, 0x9A}}, {}, {{0x30, 0x9A}}, 5},
      {"MOV dp,#imm", {0x8F, 0xAB, 0x30}, {}, {}, {}, {{0x30, 0xAB}}, 5},
  });
}

// Moving 0 from SP to X sets Z, while moving 0 from X to SP leaves the flags clear; the two rows
// pin down that difference. The explicit .sp = 0x00 is a real entry value and not the 0xEF
// default.
TEST(SpcOps, RegisterTransfers) {
  runAll({
      {"MOV A,X", {0x7D}, {.a = 1, .x = 0x80}, {}, {.a = 0x80, .flags = "N"}, {}, 2},
      {"MOV A,Y", {0xDD}, {.a = 1, .y = 0}, {}, {.a = 0, .flags = "Z"}, {}, 2},
      {"MOV X,A", {0x5D}, {.a = 0x12}, {}, {.x = 0x12}, {}, 2},
      {"MOV Y,A", {0xFD}, {.a = 0xFE}, {}, {.y = 0xFE, .flags = "N"}, {}, 2},
      {"MOV X,SP", {0x9D}, {.sp = 0x00}, {}, {.x = 0, .flags = "Z"}, {}, 2},
      {"MOV SP,X sets no flags", {0xBD}, {.x = 0x00}, {}, {.sp = 0}, {}, 2},
  });
}

// Shifts put the bit that falls out into C, and only rotates bring the old C in: with C set, ASL
// of 0x40 gives 0x80 and clears C, whereas ROL of 0x00 gives 0x01. INC and DEC change N and Z but
// keep C, as with INC A from 0xFF, which ends with Z and C.
TEST(SpcOps, ShiftsRotatesIncDec) {
  runAll({
      {"ASL A", {0x1C}, {.a = 0x81}, {}, {.a = 0x02, .flags = "C"}, {}, 2},
      {"ASL dp", {0x0B, 0x10}, {.flags = "C"}, {{0x10, 0x40}}, {.flags = "N"}, {{0x10, 0x80}}, 4},
      {"ASL dp+X", {0x1B, 0x10}, {.x = 1}, {{0x11, 0x80}}, {.flags = "ZC"}, {{0x11, 0x00}}, 5},
      {"ASL abs", {0x0C, 0x00, 0x30}, {}, {{0x3000, 0x01}}, {}, {{0x3000, 0x02}}, 5},
      {"ROL A", {0x3C}, {.a = 0x80, .flags = "C"}, {}, {.a = 0x01, .flags = "C"}, {}, 2},
      {"ROL dp", {0x2B, 0x10}, {}, {{0x10, 0x40}}, {.flags = "N"}, {{0x10, 0x80}}, 4},
      {"ROL dp+X", {0x3B, 0x10}, {.x = 1}, {{0x11, 0x80}}, {.flags = "ZC"}, {{0x11, 0x00}}, 5},
      {"ROL abs", {0x2C, 0x00, 0x30}, {.flags = "C"}, {{0x3000, 0x00}}, {}, {{0x3000, 0x01}}, 5},
      {"LSR A", {0x5C}, {.a = 0x01}, {}, {.a = 0, .flags = "ZC"}, {}, 2},
      {"LSR dp", {0x4B, 0x10}, {.flags = "NC"}, {{0x10, 0x80}}, {}, {{0x10, 0x40}}, 4},
      {"LSR dp+X", {0x5B, 0x10}, {.x = 1}, {{0x11, 0x03}}, {.flags = "C"}, {{0x11, 0x01}}, 5},
      {"LSR abs", {0x4C, 0x00, 0x30}, {}, {{0x3000, 0xFE}}, {}, {{0x3000, 0x7F}}, 5},
      {"ROR A", {0x7C}, {.a = 0x01, .flags = "C"}, {}, {.a = 0x80, .flags = "NC"}, {}, 2},
      {"ROR dp", {0x6B, 0x10}, {}, {{0x10, 0x01}}, {.flags = "ZC"}, {{0x10, 0x00}}, 4},
      {"ROR dp+X", {0x7B, 0x10}, {.x = 1, .flags = "C"}, {{0x11, 0x00}}, {.flags = "N"}, {{0x11, 0x80}}, 5},
      {"ROR abs", {0x6C, 0x00, 0x30}, {}, {{0x3000, 0x04}}, {}, {{0x3000, 0x02}}, 5},
      {"INC A", {0xBC}, {.a = 0xFF, .flags = "C"}, {}, {.a = 0, .flags = "ZC"}, {}, 2},
      {"INC X", {0x3D}, {.x = 0x7F}, {}, {.x = 0x80, .flags = "N"}, {}, 2},
      {"INC Y", {0xFC}, {.y = 1}, {}, {.y = 2}, {}, 2},
      {"INC dp", {0xAB, 0x10}, {}, {{0x10, 0xFF}}, {.flags = "Z"}, {{0x10, 0x00}}, 4},
      {"INC dp+X", {0xBB, 0x10}, {.x = 1}, {{0x11, 0x7F}}, {.flags = "N"}, {{0x11, 0x80}}, 5},
      {"INC abs", {0xAC, 0x00, 0x30}, {}, {{0x3000, 0x41}}, {}, {{0x3000, 0x42}}, 5},
      {"DEC A", {0x9C}, {.a = 0}, {}, {.a = 0xFF, .flags = "N"}, {}, 2},
      {"DEC X", {0x1D}, {.x = 1}, {}, {.x = 0, .flags = "Z"}, {}, 2},
      {"DEC Y", {0xDC}, {.y = 0x80}, {}, {.y = 0x7F}, {}, 2},
      {"DEC dp", {0x8B, 0x10}, {}, {{0x10, 0x01}}, {.flags = "Z"}, {{0x10, 0x00}}, 4},
      {"DEC dp+X", {0x9B, 0x10}, {.x = 1}, {{0x11, 0x00}}, {.flags = "N"}, {{0x11, 0xFF}}, 5},
      {"DEC abs", {0x8C, 0x00, 0x30}, {}, {{0x3000, 0x43}}, {}, {{0x3000, 0x42}}, 5},
  });
}

// A word is low byte first in memory, with A as its low half and Y as its high half; Z covers all
// 16 bits and N is bit 15. ADDW and SUBW ignore the incoming C, and H comes from bit 11: 0x0800 +
// 0x0800 = 0x1000 sets H alone. "MOVW YA,dp zero" pokes nothing, so it relies on a new machine
// having zeros at 0x10 and 0x11.
TEST(SpcOps, WordOperations) {
  runAll({
      {"MOVW YA,dp", {0xBA, 0x10}, {}, {{0x10, 0x34}, {0x11, 0x82}}, {.a = 0x34, .y = 0x82, .flags = "N"}, {}, 5},
      {"MOVW YA,dp zero", {0xBA, 0x10}, {.a = 1, .y = 1}, {}, {.a = 0, .y = 0, .flags = "Z"}, {}, 5},
      {"MOVW YA,dp high byte wraps in page", {0xBA, 0xFF}, {.flags = "P"}, {{0x1FF, 0x01}, {0x100, 0x02}, {0x200, 0x77}}, {.a = 1, .y = 2, .flags = "P"}, {}, 5},
      {"MOVW dp,YA", {0xDA, 0x10}, {.a = 0x34, .y = 0x12, .flags = "Z"}, {}, {.flags = "Z"}, {{0x10, 0x34}, {0x11, 0x12}}, 5},
      {"INCW carries into high byte", {0x3A, 0x10}, {.flags = "C"}, {{0x10, 0xFF}, {0x11, 0x00}}, {.flags = "C"}, {{0x10, 0x00}, {0x11, 0x01}}, 6},
      {"INCW wraps to zero", {0x3A, 0x10}, {}, {{0x10, 0xFF}, {0x11, 0xFF}}, {.flags = "Z"}, {{0x10, 0x00}, {0x11, 0x00}}, 6},
      {"INCW to negative", {0x3A, 0x10}, {}, {{0x10, 0xFF}, {0x11, 0x7F}}, {.flags = "N"}, {{0x10, 0x00}, {0x11, 0x80}}, 6},
      {"DECW borrows", {0x1A, 0x10}, {}, {{0x10, 0x00}, {0x11, 0x01}}, {}, {{0x10, 0xFF}, {0x11, 0x00}}, 6},
      {"DECW wraps negative", {0x1A, 0x10}, {}, {{0x10, 0x00}, {0x11, 0x00}}, {.flags = "N"}, {{0x10, 0xFF}, {0x11, 0xFF}}, 6},
      {"DECW to zero", {0x1A, 0x10}, {.flags = "N"}, {{0x10, 0x01}, {0x11, 0x00}}, {.flags = "Z"}, {{0x10, 0x00}}, 6},
      {"ADDW signed overflow, H from bit 11", {0x7A, 0x10}, {.a = 0xFF, .y = 0x7F}, {{0x10, 0x01}, {0x11, 0x00}}, {.a = 0x00, .y = 0x80, .flags = "NVH"}, {}, 5},
      {"ADDW carry out to zero", {0x7A, 0x10}, {.a = 0xFF, .y = 0xFF}, {{0x10, 0x01}, {0x11, 0x00}}, {.a = 0, .y = 0, .flags = "HZC"}, {}, 5},
      {"ADDW ignores carry in", {0x7A, 0x10}, {.a = 0x34, .y = 0x12, .flags = "C"}, {{0x10, 0x11}, {0x11, 0x11}}, {.a = 0x45, .y = 0x23}, {}, 5},
      {"ADDW half carry only", {0x7A, 0x10}, {.a = 0x00, .y = 0x08}, {{0x10, 0x00}, {0x11, 0x08}}, {.a = 0x00, .y = 0x10, .flags = "H"}, {}, 5},
      {"SUBW signed overflow", {0x9A, 0x10}, {.a = 0x00, .y = 0x80}, {{0x10, 0x01}, {0x11, 0x00}}, {.a = 0xFF, .y = 0x7F, .flags = "VC"}, {}, 5},
      {"SUBW equal", {0x9A, 0x10}, {.a = 0x34, .y = 0x12}, {{0x10, 0x34}, {0x11, 0x12}}, {.a = 0, .y = 0, .flags = "HZC"}, {}, 5},
      {"SUBW borrow out", {0x9A, 0x10}, {.a = 0, .y = 0, .flags = "C"}, {{0x10, 0x01}, {0x11, 0x00}}, {.a = 0xFF, .y = 0xFF, .flags = "N"}, {}, 5},
      {"SUBW ignores borrow in", {0x9A, 0x10}, {.a = 0x05, .y = 0x10}, {{0x10, 0x03}, {0x11, 0x00}}, {.a = 0x02, .y = 0x10, .flags = "HC"}, {}, 5},
      {"CMPW equal", {0x5A, 0x10}, {.a = 0x34, .y = 0x12, .flags = "VH"}, {{0x10, 0x34}, {0x11, 0x12}}, {.flags = "VHZC"}, {}, 4},
      {"CMPW less", {0x5A, 0x10}, {.a = 0x00, .y = 0x10, .flags = "C"}, {{0x10, 0x00}, {0x11, 0x20}}, {.flags = "N"}, {}, 4},
      {"CMPW greater", {0x5A, 0x10}, {.a = 0x01, .y = 0x00}, {{0x10, 0x00}, {0x11, 0x00}}, {.flags = "C"}, {}, 4},
  });
}

// MUL leaves the high byte in Y and takes N and Z from it: 0x80 * 0x02 = 0x0100 gives A = 0 with Z
// clear. DIV puts the quotient in A and the remainder in Y: 0x0123 / 0x10 gives 0x12 and 3. V
// marks a quotient above 255, and H depends on the low nibbles of Y and X, not on the result.
TEST(SpcOps, MultiplyDivide) {
  // For the overflow row with X = 0x10 and YA = 0x4000, YA - X*512 is 0x2000, or 8192. Divided by
  // 240 that is 34 remainder 32, so A = 255 - 34 = 0xDD and Y = 16 + 32 = 0x30. One step below the
  // limit, at Y = 2X - 1, the ordinary quotient 0x1FF is still kept to its low byte, 0xFF.
  runAll({
      {"MUL", {0xCF}, {.a = 0x34, .y = 0x12}, {}, {.a = 0xA8, .y = 0x03}, {}, 9},
      {"MUL flags from Y, not the low byte", {0xCF}, {.a = 0x02, .y = 0x80, .flags = "Z"}, {}, {.a = 0x00, .y = 0x01}, {}, 9},
      {"MUL negative high byte", {0xCF}, {.a = 0xFF, .y = 0xFF}, {}, {.a = 0x01, .y = 0xFE, .flags = "N"}, {}, 9},
      {"MUL zero", {0xCF}, {.a = 0x05, .y = 0x00}, {}, {.a = 0, .y = 0, .flags = "Z"}, {}, 9},
      {"DIV", {0x9E}, {.a = 0x23, .x = 0x10, .y = 0x01}, {}, {.a = 0x12, .y = 0x03, .flags = "H"}, {}, 12},
      {"DIV without H", {0x9E}, {.a = 0x00, .x = 0x02, .y = 0x01}, {}, {.a = 0x80, .y = 0x00, .flags = "N"}, {}, 12},
      {"DIV quotient over 255", {0x9E}, {.a = 0x34, .x = 0x10, .y = 0x12}, {}, {.a = 0x23, .y = 0x04, .flags = "VH"}, {}, 12},
      {"DIV quotient 256", {0x9E}, {.a = 0x00, .x = 0x0F, .y = 0x0F}, {}, {.a = 0x00, .y = 0x00, .flags = "VHZ"}, {}, 12},
      {"DIV by zero", {0x9E}, {.a = 0x56, .x = 0x00, .y = 0x00}, {}, {.a = 0xFF, .y = 0x56, .flags = "NVH"}, {}, 12},
      // Past Y >= 2X the chip gives 255 - (YA - X*512) / (256 - X), remainder X + (YA - X*512) % (256 - X).
      {"DIV by zero with Y set", {0x9E}, {.a = 0x07, .x = 0x00, .y = 0x3C}, {}, {.a = 0xC3, .y = 0x07, .flags = "NVH"}, {}, 12},
      {"DIV overflow Y >= 2X", {0x9E}, {.a = 0x00, .x = 0x10, .y = 0x40}, {}, {.a = 0xDD, .y = 0x30, .flags = "NVH"}, {}, 12},
      {"DIV at Y = 2X - 1", {0x9E}, {.a = 0xFF, .x = 0x10, .y = 0x1F}, {}, {.a = 0xFF, .y = 0x0F, .flags = "NVH"}, {}, 12},
      {"DIV clears V", {0x9E}, {.a = 0x09, .x = 0x03, .y = 0x00, .flags = "V"}, {}, {.a = 0x03, .y = 0x00, .flags = ""}, {}, 12},
  });
}

// DAA adds 0x60 when A is above 0x99 or C is set, and 6 when the low digit is above 9 or H is set:
// 0x9A + 0x66 wraps to 0x00 with C. DAS subtracts the same amounts, but there a clear C or H asks
// for the correction, so 0xFF with both clear becomes 0x99. H itself is left as it was.
TEST(SpcOps, DecimalAdjust) {
  runAll({
      {"DAA over 99 sets carry", {0xDF}, {.a = 0x9A}, {}, {.a = 0x00, .flags = "ZC"}, {}, 3},
      {"DAA low digit", {0xDF}, {.a = 0x0F}, {}, {.a = 0x15}, {}, 3},
      {"DAA half carry", {0xDF}, {.a = 0x12, .flags = "H"}, {}, {.a = 0x18, .flags = "H"}, {}, 3},
      {"DAA carry in", {0xDF}, {.a = 0x23, .flags = "C"}, {}, {.a = 0x83, .flags = "NC"}, {}, 3},
      {"DAA nothing to do", {0xDF}, {.a = 0x45}, {}, {.a = 0x45}, {}, 3},
      {"DAS half borrow", {0xBE}, {.a = 0x0F, .flags = "C"}, {}, {.a = 0x09, .flags = "C"}, {}, 3},
      {"DAS full borrow", {0xBE}, {.a = 0xFF}, {}, {.a = 0x99, .flags = "N"}, {}, 3},
      {"DAS nothing to do", {0xBE}, {.a = 0x45, .flags = "HC"}, {}, {.a = 0x45, .flags = "HC"}, {}, 3},
      {"DAS over 99 clears carry", {0xBE}, {.a = 0x9A, .flags = "HC"}, {}, {.a = 0x34, .flags = "H"}, {}, 3},
  });
}

TEST(SpcOps, ConditionalBranchesTakenCostTwoMore) {
  // takenFlags is a flag state in which the branch is followed, notTakenFlags one in which it is
  // not. The same string is used as input and output, since branches must not alter flags.
  struct B {
    uint8_t op;
    const char *takenFlags, *notTakenFlags;
  };
  const B branches[] = {{0x10, "", "N"}, {0x30, "N", ""}, {0x50, "", "V"}, {0x70, "V", ""},
                        {0x90, "", "C"}, {0xB0, "C", ""}, {0xD0, "", "Z"}, {0xF0, "Z", ""}};
  std::vector<OpCase> cases;
  for (const B &b : branches) {
    char name[32];
    std::snprintf(name, sizeof name, "%02X taken", b.op);
    // The displacement counts from the end of the two-byte instruction: 0x0402 + 0x10 = 0x0412.
    // OpCase stores the name as a std::string, so the local buffer can be reused for the next row.
    cases.push_back({name, {b.op, 0x10}, {.flags = b.takenFlags}, {}, {.flags = b.takenFlags, .pc = kCode + 2 + 0x10}, {}, 4});
    std::snprintf(name, sizeof name, "%02X taken backwards", b.op);
    // The displacement is signed: 0xFC is -4, and 0x0402 - 4 = kCode - 2.
    cases.push_back({name, {b.op, 0xFC}, {.flags = b.takenFlags}, {}, {.flags = b.takenFlags, .pc = kCode - 2}, {}, 4});
    std::snprintf(name, sizeof name, "%02X not taken", b.op);
    // The PC is left at -1, so execution must continue at 0x0402 at the lower cost of two cycles.
    cases.push_back({name, {b.op, 0x10}, {.flags = b.notTakenFlags}, {}, {.flags = b.notTakenFlags}, {}, 2});
  }
  cases.push_back({"BRA", {0x2F, 0x7F}, {}, {}, {.pc = kCode + 2 + 0x7F}, {}, 4});
  // 0x7F and 0x80 are the two ends of the signed range, +127 and -128, so the targets are 0x0481
  // and 0x0382.
  cases.push_back({"BRA backwards", {0x2F, 0x80}, {}, {}, {.pc = kCode + 2 - 0x80}, {}, 4});
  runAll(cases);
}

TEST(SpcOps, BitBranchesSetClearAndTest) {
  std::vector<OpCase> cases;
  for (int bit = 0; bit < 8; ++bit) {
    // The bit number occupies the top three bits of the opcode. For bit 3 this gives 0x63 and 0x73
    // here, and 0x62 and 0x72 for SET1 and CLR1 below.
    uint8_t bbs = static_cast<uint8_t>(bit << 5 | 0x03), bbc = static_cast<uint8_t>(bit << 5 | 0x13);
    uint8_t set1 = static_cast<uint8_t>(bit << 5 | 0x02), clr1 = static_cast<uint8_t>(bit << 5 | 0x12);
    // For bit 3 these are 0x08 and 0xF7. Having the tested bit differ from all seven others means
    // that an opcode looking at the wrong bit takes the wrong path.
    uint8_t only = static_cast<uint8_t>(1 << bit), others = static_cast<uint8_t>(~only);
    std::string b = std::to_string(bit);
    cases.push_back({"BBS bit " + b + " set", {bbs, 0x10, 0x05}, {}, {{0x10, only}}, {.pc = kCode + 3 + 5}, {}, 7});
    cases.push_back({"BBS bit " + b + " clear", {bbs, 0x10, 0x05}, {}, {{0x10, others}}, {}, {}, 5});
    // 0xFB is -5, counted from the end of the three-byte instruction, so the target is 0x0403 - 5
    // = 0x03FE.
    cases.push_back({"BBC bit " + b + " clear", {bbc, 0x10, 0xFB}, {}, {{0x10, others}}, {.pc = kCode + 3 - 5}, {}, 7});
    cases.push_back({"BBC bit " + b + " set", {bbc, 0x10, 0xFB}, {}, {{0x10, only}}, {}, {}, 5});
    // Z is set on entry and must survive although the stored byte is not zero, which shows that
    // SET1 leaves the flags alone.
    cases.push_back({"SET1 bit " + b, {set1, 0x10}, {.flags = "Z"}, {{0x10, 0x00}}, {.flags = "Z"}, {{0x10, only}}, 4});
    cases.push_back({"CLR1 bit " + b, {clr1, 0x10}, {}, {{0x10, 0xFF}}, {}, {{0x10, others}}, 4});
  }
  // With P set the direct page moves to 0x0100, so the write is expected at 0x0110. Nothing is
  // poked there first, so the result 0x01 relies on that byte starting at zero.
  cases.push_back({"SET1 with P set", {0x02, 0x10}, {.flags = "P"}, {}, {.flags = "P"}, {{0x110, 0x01}}, 4});
  runAll(cases);
}

// CBNE compares and DBNZ decrements without touching flags, so entry flags are repeated even when
// the result is zero. A counter of 0 wraps to 0xFF and therefore branches. In "DBNZ Y loops" the
// displacement 0xFE is -2, which returns to the instruction itself.
TEST(SpcOps, CompareAndDecrementBranches) {
  runAll({
      {"CBNE dp equal", {0x2E, 0x10, 0x20}, {.a = 5, .flags = "NC"}, {{0x10, 5}}, {.flags = "NC"}, {}, 5},
      {"CBNE dp differs", {0x2E, 0x10, 0x20}, {.a = 5}, {{0x10, 6}}, {.pc = kCode + 3 + 0x20}, {}, 7},
      {"CBNE dp+X equal", {0xDE, 0x10, 0x20}, {.a = 7, .x = 1}, {{0x11, 7}}, {}, {}, 6},
      {"CBNE dp+X differs", {0xDE, 0x10, 0xF0}, {.a = 7, .x = 1}, {{0x11, 8}}, {.pc = kCode + 3 - 0x10}, {}, 8},
      {"DBNZ dp to zero", {0x6E, 0x10, 0x20}, {.flags = "N"}, {{0x10, 1}}, {.flags = "N"}, {{0x10, 0}}, 5},
      {"DBNZ dp wraps", {0x6E, 0x10, 0x20}, {.flags = "Z"}, {{0x10, 0}}, {.flags = "Z", .pc = kCode + 3 + 0x20}, {{0x10, 0xFF}}, 7},
      {"DBNZ Y to zero", {0xFE, 0x20}, {.y = 1}, {}, {.y = 0}, {}, 4},
      {"DBNZ Y loops", {0xFE, 0xFE}, {.y = 2, .flags = "Z"}, {}, {.y = 1, .flags = "Z", .pc = kCode}, {}, 6},
  });
}

TEST(SpcOps, JumpsCallsReturns) {
  std::vector<OpCase> cases = {
      {"JMP abs", {0x5F, 0x34, 0x12}, {}, {}, {.pc = 0x1234}, {}, 3},
      {"JMP [abs+X]", {0x1F, 0x00, 0x30}, {.x = 2}, {{0x3002, 0x78}, {0x3003, 0x56}}, {.pc = 0x5678}, {}, 6},
      {"CALL", {0x3F, 0x34, 0x12}, {.flags = "C"}, {}, {.sp = 0xED, .flags = "C", .pc = 0x1234}, {{0x1EF, 0x04}, {0x1EE, 0x03}}, 8},
      {"CALL stack wraps in page 1", {0x3F, 0x34, 0x12}, {.sp = 0x00}, {}, {.sp = 0xFE, .pc = 0x1234}, {{0x100, 0x04}, {0x1FF, 0x03}}, 8},
      {"PCALL", {0x4F, 0x80}, {}, {}, {.sp = 0xED, .pc = 0xFF80}, {{0x1EF, 0x04}, {0x1EE, 0x02}}, 6},
      {"BRK", {0x0F}, {.flags = "NIC"}, {{0xFFDE, 0x00}, {0xFFDF, 0x90}},
       {.sp = 0xEC, .flags = "NBC", .pc = 0x9000}, {{0x1EF, 0x04}, {0x1EE, 0x01}, {0x1ED, 0x85}}, 8},
      {"RET", {0x6F}, {.sp = 0xED}, {{0x1EE, 0x34}, {0x1EF, 0x12}}, {.sp = 0xEF, .pc = 0x1234}, {}, 5},
      {"RETI", {0x7F}, {.sp = 0xEC, .flags = "Z"}, {{0x1ED, 0xE3}, {0x1EE, 0x34}, {0x1EF, 0x12}},
       {.sp = 0xEF, .flags = "NVPZC", .pc = 0x1234}, {}, 6},
      {"RETI restores B, H, I", {0x7F}, {.sp = 0xEC}, {{0x1ED, 0x1C}, {0x1EE, 0x00}, {0x1EF, 0x20}},
       {.sp = 0xEF, .flags = "BHI", .pc = 0x2000}, {}, 6},
  };
  for (int n = 0; n < 16; ++n) {
    // The vectors run downwards from 0xFFDE for TCALL 0 to 0xFFC0 for TCALL 15. BRK goes through
    // the same vector as TCALL 0.
    uint16_t vec = static_cast<uint16_t>(0xFFDE - 2 * n);
    // Each vector's low byte holds n, so the final PC of 0x5000 + n shows which vector was read.
    // The pushed return address is 0x0401, because the instruction is one byte long.
    cases.push_back({"TCALL " + std::to_string(n), {static_cast<uint8_t>(n << 4 | 0x01)}, {}, {{vec, uint8_t(n)}, {uint16_t(vec + 1), 0x50}},
                     {.sp = 0xED, .pc = 0x5000 + n}, {{0x1EF, 0x04}, {0x1EE, 0x01}}, 8});
  }
  runAll(cases);
}

// A push stores at SP and then decrements; a pop increments first and then reads. POP Y from SP =
// 0xFF therefore wraps to 0 and reads 0x0100. Register pops leave the flags alone, even for 0x00
// or 0x80, while POP PSW loads them all: 0x29 is P, H and C.
TEST(SpcOps, Stack) {
  runAll({
      {"PUSH A", {0x2D}, {.a = 0x11}, {}, {.sp = 0xEE}, {{0x1EF, 0x11}}, 4},
      {"PUSH X", {0x4D}, {.x = 0x22}, {}, {.sp = 0xEE}, {{0x1EF, 0x22}}, 4},
      {"PUSH Y", {0x6D}, {.y = 0x33}, {}, {.sp = 0xEE}, {{0x1EF, 0x33}}, 4},
      {"PUSH PSW", {0x0D}, {.flags = "NVPBHIZC"}, {}, {.sp = 0xEE, .flags = "NVPBHIZC"}, {{0x1EF, 0xFF}}, 4},
      {"POP A sets no flags", {0xAE}, {.sp = 0xEE}, {{0x1EF, 0x00}}, {.a = 0, .sp = 0xEF}, {}, 4},
      {"POP X", {0xCE}, {.sp = 0xEE}, {{0x1EF, 0x80}}, {.x = 0x80, .sp = 0xEF}, {}, 4},
      {"POP Y", {0xEE}, {.sp = 0xFF}, {{0x100, 0x44}}, {.y = 0x44, .sp = 0x00}, {}, 4},
      {"POP PSW", {0x8E}, {.sp = 0xEE}, {{0x1EF, 0x29}}, {.sp = 0xEF, .flags = "PHC"}, {}, 4},
  });
}

TEST(SpcOps, MemoryBitOperations) {
  // m.b operand: bit in the top 3 bits, 13-bit address below (bit 5 of $0123).
  const uint8_t lo = 0x23, hi = 0xA1;
  // The operand bytes form 0xA123: the top three bits give bit 5, the rest address 0x0123, so the
  // mask is 0x20 and 0xDF is every bit but that one. A slash in a name means that the bit is
  // inverted before use. TSET1 and TCLR1 set N and Z from A minus the old memory byte, not from
  // the stored result, and keep C.
  runAll({
      {"TSET1", {0x0E, 0x00, 0x30}, {.a = 0x0F}, {{0x3000, 0x30}}, {.flags = "N"}, {{0x3000, 0x3F}}, 6},
      {"TSET1 equal", {0x0E, 0x00, 0x30}, {.a = 0x30}, {{0x3000, 0x30}}, {.flags = "Z"}, {}, 6},
      {"TCLR1", {0x4E, 0x00, 0x30}, {.a = 0x30}, {{0x3000, 0x3F}}, {.flags = "N"}, {{0x3000, 0x0F}}, 6},
      {"TCLR1 clears nothing", {0x4E, 0x00, 0x30}, {.a = 0x40, .flags = "NC"}, {{0x3000, 0x0F}}, {.flags = "C"}, {}, 6},
      {"OR1 C,m.b with bit set", {0x0A, lo, hi}, {}, {{0x0123, 0x20}}, {.flags = "C"}, {}, 5},
      {"OR1 C,m.b keeps C", {0x0A, lo, hi}, {.flags = "C"}, {{0x0123, 0xDF}}, {.flags = "C"}, {}, 5},
      {"OR1 C,/m.b", {0x2A, lo, hi}, {}, {{0x0123, 0xDF}}, {.flags = "C"}, {}, 5},
      {"OR1 C,/m.b bit set", {0x2A, lo, hi}, {}, {{0x0123, 0x20}}, {}, {}, 5},
      {"AND1 C,m.b clears", {0x4A, lo, hi}, {.flags = "C"}, {{0x0123, 0xDF}}, {}, {}, 4},
      {"AND1 C,m.b keeps", {0x4A, lo, hi}, {.flags = "C"}, {{0x0123, 0x20}}, {.flags = "C"}, {}, 4},
      {"AND1 C,/m.b", {0x6A, lo, hi}, {.flags = "C"}, {{0x0123, 0x20}}, {}, {}, 4},
      {"AND1 C,/m.b keeps", {0x6A, lo, hi}, {.flags = "C"}, {{0x0123, 0x00}}, {.flags = "C"}, {}, 4},
      {"EOR1 C,m.b", {0x8A, lo, hi}, {.flags = "C"}, {{0x0123, 0x20}}, {}, {}, 5},
      {"EOR1 C,m.b sets", {0x8A, lo, hi}, {}, {{0x0123, 0x20}}, {.flags = "C"}, {}, 5},
      {"MOV1 C,m.b", {0xAA, lo, hi}, {.flags = "C"}, {{0x0123, 0xDF}}, {}, {}, 4},
      {"MOV1 C,m.b sets", {0xAA, lo, hi}, {}, {{0x0123, 0x20}}, {.flags = "C"}, {}, 4},
      {"MOV1 m.b,C sets", {0xCA, lo, hi}, {.flags = "C"}, {{0x0123, 0x00}}, {.flags = "C"}, {{0x0123, 0x20}}, 6},
      {"MOV1 m.b,C clears", {0xCA, lo, hi}, {}, {{0x0123, 0xFF}}, {}, {{0x0123, 0xDF}}, 6},
      {"NOT1 m.b", {0xEA, lo, hi}, {}, {{0x0123, 0x21}}, {}, {{0x0123, 0x01}}, 5},
      {"NOT1 m.b bit 7 of $1FFF", {0xEA, 0xFF, 0xFF}, {}, {{0x1FFF, 0x00}}, {}, {{0x1FFF, 0x80}}, 5},
  });
}

// CLRV clears H along with V, so only N and C remain of the four flags set. XCN swaps the nibbles
// and takes N and Z from the swapped value: 0x08 becomes 0x80 with N. SLEEP and STOP are expected
// to return after three cycles with PC past the opcode.
TEST(SpcOps, FlagsAndMisc) {
  runAll({
      {"NOP", {0x00}, {.flags = "NZ"}, {}, {.flags = "NZ"}, {}, 2},
      {"CLRC", {0x60}, {.flags = "NC"}, {}, {.flags = "N"}, {}, 2},
      {"SETC", {0x80}, {}, {}, {.flags = "C"}, {}, 2},
      {"NOTC", {0xED}, {.flags = "C"}, {}, {}, {}, 3},
      {"NOTC sets", {0xED}, {}, {}, {.flags = "C"}, {}, 3},
      {"CLRV clears V and H", {0xE0}, {.flags = "NVHC"}, {}, {.flags = "NC"}, {}, 2},
      {"CLRP", {0x20}, {.flags = "P"}, {}, {}, {}, 2},
      {"SETP", {0x40}, {}, {}, {.flags = "P"}, {}, 2},
      {"EI", {0xA0}, {}, {}, {.flags = "I"}, {}, 3},
      {"DI", {0xC0}, {.flags = "IZ"}, {}, {.flags = "Z"}, {}, 3},
      {"XCN", {0x9F}, {.a = 0x12}, {}, {.a = 0x21}, {}, 5},
      {"XCN negative", {0x9F}, {.a = 0x08}, {}, {.a = 0x80, .flags = "N"}, {}, 5},
      {"XCN zero", {0x9F}, {.a = 0x00}, {}, {.a = 0x00, .flags = "Z"}, {}, 5},
      {"SLEEP", {0xEF}, {}, {}, {}, {}, 3},
      {"STOP", {0xFF}, {}, {}, {}, {}, 3},
  });
}

// Every opcode appears in at least one case above.
TEST(SpcOps, TablesCoverEveryOpcode) {
  std::array<bool, 256> seen{};
  for (const AluOp &op : kAluOps) {
    // The builders are called only for the opcode in the first code byte; nothing is executed
    // here. The loop bounds have to match those of the two ALU tests above.
    for (int mode = 0; mode < 9; ++mode) seen[aluAMode(op, mode).code[0]] = true;
    for (int mode = 0; mode < 3; ++mode) seen[aluMMode(op, mode).code[0]] = true;
  }
  // The hand-written tables, listed by opcode (kept in step with the tests above).
  const uint8_t others[] = {
      0xC8, 0x3E, 0x1E, 0xAD, 0x7E, 0x5E,                                                        // compares
      0xE8, 0xE6, 0xBF, 0xE4, 0xF4, 0xE5, 0xF5, 0xF6, 0xE7, 0xF7, 0xCD, 0xF8, 0xF9, 0xE9,      // loads
      0x8D, 0xEB, 0xFB, 0xEC,
      0xC6, 0xAF, 0xC4, 0xD4, 0xC5, 0xD5, 0xD6, 0xC7, 0xD7, 0xD8, 0xD9, 0xC9, 0xCB, 0xDB, 0xCC,  // stores
      0xFA, 0x8F, 0x7D, 0xDD, 0x5D, 0xFD, 0x9D, 0xBD,
      0x1C, 0x0B, 0x1B, 0x0C, 0x3C, 0x2B, 0x3B, 0x2C, 0x5C, 0x4B, 0x5B, 0x4C, 0x7C, 0x6B, 0x7B, 0x6C,
      0xBC, 0x3D, 0xFC, 0xAB, 0xBB, 0xAC, 0x9C, 0x1D, 0xDC, 0x8B, 0x9B, 0x8C,
      0xBA, 0xDA, 0x3A, 0x1A, 0x7A, 0x9A, 0x5A, 0xCF, 0x9E, 0xDF, 0xBE,
      0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0, 0x2F, 0x2E, 0xDE, 0x6E, 0xFE,
      0x5F, 0x1F, 0x3F, 0x4F, 0x0F, 0x6F, 0x7F, 0x2D, 0x4D, 0x6D, 0x0D, 0xAE, 0xCE, 0xEE, 0x8E,
      0x0E, 0x4E, 0x0A, 0x2A, 0x4A, 0x6A, 0x8A, 0xAA, 0xCA, 0xEA,
      0x00, 0x60, 0x80, 0xED, 0xE0, 0x20, 0x40, 0xA0, 0xC0, 0x9F, 0xEF, 0xFF,
  };
  // These entries are marked from the list and not from the tables, so adding or removing a
  // hand-written case means editing the list as well.
  for (uint8_t op : others) seen[op] = true;
  for (int n = 0; n < 16; ++n) {
    seen[n << 4 | 0x01] = true;  // TCALL
    // For SET1/CLR1, and likewise BBS/BBC below, an even n is the first form and an odd n the
    // second, because bit 4 of the opcode selects between them. For example, 0x62 sets bit 3 and
    // 0x72 clears it.
    seen[n << 4 | 0x02] = true;  // SET1/CLR1
    seen[n << 4 | 0x03] = true;  // BBS/BBC
  }
  // The counter is an int because a uint8_t could never reach 256 and the loop would not end. Each
  // opcode without a case is reported separately, in hexadecimal.
  for (int op = 0; op < 256; ++op) EXPECT_TRUE(seen[op]) << "opcode " << std::hex << op << " has no case";
}

}  // namespace
