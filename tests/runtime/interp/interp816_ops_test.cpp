// Instruction vectors worked out by hand from the 65C816 data sheet's operation
// and addressing-mode definitions, plus this core's documented deviations
// (interrupt frames, TXS/TCS, branch and BRK/COP/RTI cycle rules).
#include <gtest/gtest.h>

#include "tests/runtime/interp/interp816_test_machine.h"

namespace {

using interp816_test::Case;
using interp816_test::Machine;
using interp816_test::RunCase;

// Each row holds a name, the starting state, the instruction bytes, the memory contents as
// address=byte, and the expected result. Addresses and register values are hex; in the result, w:
// marks a byte written and cyc gives the cycle count in decimal. A row with no pc runs at 8000,
// which is why so many expected addresses below start from there.
void RunAll(const std::vector<Case> &cases) {
  // One Machine is built on the first call and shared by each later call in the process. Nothing
  // here clears it between rows, so every row relies on RunCase to set up its own starting state.
  static Machine m;
  // Rows run in table order, and no outcome is looked at between them. A fatal gtest assertion
  // returns only from the function it sits in, so one raised directly in RunCase would not keep
  // the later rows from running.
  for (const auto &tc : cases) RunCase(m, tc);
}

// Direct-page addresses stay in bank 0: d=FF00 plus FF reads 00FFFF, and the high byte then comes
// from 000000, not 010000. In emulation with a zero low byte in D, the index is added inside the
// page, so 0100+F0+20 gives 0110. With d=0101 the full sum 0211 is used. A nonzero low byte in D
// also costs a cycle, which is why those two rows take 4 and 5.
TEST(Interp816Addressing, LoadsThroughEveryModeWithWrapping) {
  // Some rows fill both candidate addresses so that the value loaded tells which pointer was used.
  // With d=0201 and operand FE, the pointer's low byte is at 02FF. Emulation (dp,X) takes the high
  // byte from 0200 and loads 5A through 7E4000; native (dp,X) and emulation (dp) take it from 0300
  // and load 5B through 7E4100. Indexed absolute reads pay one cycle for a page cross or for a
  // 16-bit index, but not both: 12F8+10 and 1200+10 with X=0 both cost 5.
  RunAll({
      {"LDA # 8-bit keeps B", "M=1 X=1 a=1200", "A9 80", "", "a=1280 N=1 cyc=2"},
      {"LDA # 16-bit costs one more", "M=0 a=FFFF", "A9 00 00", "", "a=0000 Z=1 cyc=3"},
      {"LDA # emulation", "E=1 a=3400", "A9 7F", "", "a=347F cyc=2"},
      {"LDX # 16", "X=0", "A2 34 12", "", "x=1234 cyc=3"},
      {"LDX # 8", "X=1 M=1", "A2 FF", "", "x=00FF N=1 cyc=2"},
      {"LDY # 16", "X=0", "A0 00 80", "", "y=8000 N=1 cyc=3"},
      {"LDY # emulation", "E=1 y=0005", "A0 00", "", "y=0000 Z=1 cyc=2"},
      {"dp", "M=1 X=1", "A5 10", "000010=42", "a=0042 cyc=3"},
      {"dp with DL != 0", "M=1 X=1 d=0001", "A5 10", "000011=42", "a=0042 cyc=4"},
      {"dp 16-bit wraps in bank 0", "M=0 d=FF00", "A5 FF", "00FFFF=34 000000=12", "a=1234 cyc=4"},
      {"dp,X native wraps in bank 0 (DL != 0 costs one)", "M=0 X=0 d=FFF0 x=0020", "B5 00", "000010=CD 000011=AB",
       "a=ABCD N=1 cyc=6"},
      {"dp,X native 8-bit index crosses the page", "M=1 X=1 x=0020", "B5 F0", "000110=77", "a=0077 cyc=4"},
      {"dp,X emulation DL=0 wraps in the page", "E=1 d=0100 x=0020", "B5 F0", "000110=55", "a=0055 cyc=4"},
      {"dp,X emulation DL!=0 does not", "E=1 d=0101 x=0020", "B5 F0", "000211=66", "a=0066 cyc=5"},
      {"dp,Y (LDX)", "M=1 X=1 y=0005", "B6 10", "000015=80", "x=0080 N=1 cyc=4"},
      {"dp,Y emulation wraps in the page", "E=1 y=0020", "B6 F0", "000010=01", "x=0001 cyc=4"},
      {"(dp)", "M=1 X=1 db=12", "B2 20", "000020=00 000021=80 128000=99", "a=0099 N=1 cyc=5"},
      {"(dp) emulation pointer wraps in the page", "E=1 db=12", "B2 FF", "0000FF=34 000000=56 125634=AA",
       "a=00AA N=1 cyc=5"},
      {"(dp) native pointer crosses the page", "M=1 X=1 db=12", "B2 FF", "0000FF=34 000100=56 125634=AB",
       "a=00AB N=1 cyc=5"},
      {"(dp) 16-bit data crosses the bank", "M=0 db=12", "B2 20", "000020=FF 000021=FF 12FFFF=34 130000=12",
       "a=1234 cyc=6"},
      {"(dp,X)", "M=1 X=1 x=0004 db=7E", "A1 10", "000014=00 000015=20 7E2000=5A", "a=005A cyc=6"},
      {"(dp,X) emulation wraps to the page start", "E=1 x=0010 db=7E", "A1 F0", "000000=00 000001=30 7E3000=11",
       "a=0011 cyc=6"},
      {"(dp,X) emulation pointer high byte wraps", "E=1 x=000F db=7E", "A1 F0", "0000FF=00 000000=31 7E3100=22",
       "a=0022 cyc=6"},
      {"(dp,X) emulation DL!=0 takes the high byte from the same page", "E=1 d=0201 db=7E", "A1 FE",
       "0002FF=00 000200=40 000300=41 7E4000=5A 7E4100=5B", "a=005A cyc=7"},
      {"(dp,X) native DL!=0 takes the high byte from the next page", "M=1 X=1 d=0201 db=7E", "A1 FE",
       "0002FF=00 000200=40 000300=41 7E4000=5A 7E4100=5B", "a=005B cyc=7"},
      {"(dp) emulation DL!=0 is unchanged: the next page", "E=1 d=0201 db=7E", "B2 FE",
       "0002FF=00 000200=40 000300=41 7E4000=5A 7E4100=5B", "a=005B cyc=6"},
      {"(dp),Y same page", "M=1 X=1 y=0010 db=7E", "B1 20", "000020=00 000021=20 7E2010=44", "a=0044 cyc=5"},
      {"(dp),Y page crossed", "M=1 X=1 y=0010 db=7E", "B1 20", "000020=F8 000021=20 7E2108=45", "a=0045 cyc=6"},
      {"(dp),Y 16-bit index", "M=1 X=0 y=0010 db=7E", "B1 20", "000020=00 000021=20 7E2010=46", "a=0046 cyc=6"},
      {"(dp),Y carries into the bank", "M=1 X=0 y=8000 db=7E", "B1 20", "000020=00 000021=FF 7F7F00=33",
       "a=0033 cyc=6"},
      {"[dp]", "M=1 X=1", "A7 30", "000030=00 000031=90 000032=40 409000=66", "a=0066 cyc=6"},
      {"[dp] emulation pointer does not wrap", "E=1", "A7 FE", "0000FE=00 0000FF=90 000100=40 409000=67",
       "a=0067 cyc=6"},
      {"[dp],Y carries into the bank", "M=1 X=1 y=0001", "B7 30", "000030=FF 000031=FF 000032=40 410000=68",
       "a=0068 cyc=6"},
      {"abs uses DB", "M=1 X=1 db=7E", "AD 34 12", "7E1234=01", "a=0001 cyc=4"},
      {"abs 16-bit high byte in the next bank", "M=0 db=7E", "AD FF FF", "7EFFFF=CD 7F0000=AB", "a=ABCD N=1 cyc=5"},
      {"abs,X same page", "M=1 X=1 x=0010", "BD 00 12", "001210=05", "a=0005 cyc=4"},
      {"abs,X page crossed", "M=1 X=1 x=0010", "BD F8 12", "001308=06", "a=0006 cyc=5"},
      {"abs,X 16-bit index", "M=1 X=0 x=0010", "BD 00 12", "001210=07", "a=0007 cyc=5"},
      {"abs,X carries into the bank", "M=1 X=0 x=0002 db=7E", "BD FF FF", "7F0001=08", "a=0008 cyc=5"},
      {"abs,Y page crossed", "M=1 X=1 y=0001", "B9 FF 12", "001300=09", "a=0009 cyc=5"},
      {"long", "M=1 X=1", "AF 56 34 12", "123456=09", "a=0009 cyc=5"},
      {"long,X crosses banks without penalty", "M=1 X=1 x=0001", "BF FF FF 12", "130000=0A", "a=000A cyc=5"},
      {"long,X wraps at 24 bits", "M=1 X=0 x=0002", "BF FF FF FF", "000001=0B", "a=000B cyc=5"},
      {"sr,S", "M=1 X=1 s=01F0", "A3 05", "0001F5=0B", "a=000B cyc=4"},
      {"sr,S 16-bit wraps in bank 0", "M=0 s=FFF0", "A3 0F", "00FFFF=22 000000=11", "a=1122 cyc=5"},
      {"(sr,S),Y", "M=1 X=1 s=01F0 y=0002 db=7E", "B3 03", "0001F3=00 0001F4=40 7E4002=0C", "a=000C cyc=7"},
      {"LDX abs,Y 16-bit index penalty", "X=0 y=0001", "BE 00 12", "001201=34 001202=12", "x=1234 cyc=6"},
      {"LDY abs,X page crossed", "M=1 X=1 x=00FF", "BC 01 12", "001300=01", "y=0001 cyc=5"},
      {"LDY dp,X", "M=1 X=1 x=0001", "B4 10", "000011=02", "y=0002 cyc=4"},
      {"LDX abs 16", "X=0 db=7E", "AE FF FF", "7EFFFF=01 7F0000=80", "x=8001 N=1 cyc=5"},
      {"LDY abs", "X=1 M=1", "AC 00 20", "002000=03", "y=0003 cyc=4"},
      {"LDX dp", "X=1 M=1", "A6 10", "000010=04", "x=0004 cyc=3"},
      {"LDY dp 16", "X=0", "A4 10", "000010=05 000011=00", "y=0005 cyc=4"},
  });
}

// An indexed store has a fixed count that already includes the cycle a load pays only for a page
// cross or a wide index. STA abs,X therefore costs 5, the same as the LDA abs,X row that crosses a
// page. A 16-bit value still adds one cycle for its second byte, so STA abs goes from 4 to 5.
TEST(Interp816Addressing, StoresWriteLowThenHighWithoutIndexPenalty) {
  // Where the high byte lands depends on the mode. An absolute store at 7EFFFF carries into the
  // next bank and puts it at 7F0000, while a direct-page store at 00FFFF wraps and puts it at
  // 000000. The pointer modes resolve the pointer first: s=01F0 plus 1 reads 5000 from 01F1 and
  // 01F2, then Y=1 gives 5001. STX and STY take their width from X rather than M.
  RunAll({
      {"STA abs 8", "M=1 X=1 a=1234 db=7E", "8D 00 20", "", "w:7E2000=34 cyc=4"},
      {"STA abs 16 across the bank", "M=0 a=1234 db=7E", "8D FF FF", "", "w:7EFFFF=34 w:7F0000=12 cyc=5"},
      {"STA dp 16 wraps in bank 0", "M=0 a=BEEF d=FF00", "85 FF", "", "w:00FFFF=EF w:000000=BE cyc=4"},
      {"STA abs,X page crossed", "M=1 X=0 x=0010 a=0077", "9D F8 12", "", "w:001308=77 cyc=5"},
      {"STA abs,Y", "M=1 X=1 a=0057 y=0001", "99 FF 00", "", "w:000100=57 cyc=5"},
      {"STA (dp),Y page crossed", "M=1 X=1 y=0010 a=0033", "91 20", "000020=F8 000021=20", "w:002108=33 cyc=6"},
      {"STA (dp)", "M=1 X=1 a=00AA db=01", "92 40", "000040=00 000041=30", "w:013000=AA cyc=5"},
      {"STA (dp,X)", "M=1 X=1 a=0001 x=0002", "81 10", "000012=00 000013=31", "w:003100=01 cyc=6"},
      {"STA sr,S", "M=1 X=1 a=0001 s=01F0", "83 01", "", "w:0001F1=01 cyc=4"},
      {"STA (sr,S),Y 16", "M=0 X=1 a=1234 s=01F0 y=0001", "93 01", "0001F1=00 0001F2=50",
       "w:005001=34 w:005002=12 cyc=8"},
      {"STA dp,X", "M=1 X=1 a=0011 x=0001", "95 10", "", "w:000011=11 cyc=4"},
      {"STA dp,X emulation wraps", "E=1 a=0059 x=0001", "95 FF", "", "w:000000=59 cyc=4"},
      {"STA [dp]", "M=1 X=1 a=0055", "87 10", "000010=00 000011=00 000012=7F", "w:7F0000=55 cyc=6"},
      {"STA [dp],Y", "M=1 X=1 a=0056 y=0003", "97 10", "000010=00 000011=00 000012=7F", "w:7F0003=56 cyc=6"},
      {"STA long 16", "M=0 a=ABCD", "8F 00 00 7E", "", "w:7E0000=CD w:7E0001=AB cyc=6"},
      {"STA long,X", "M=1 X=1 a=0058 x=0005", "9F 00 00 7E", "", "w:7E0005=58 cyc=5"},
      {"STA abs emulation", "E=1 a=1234", "8D 00 03", "", "w:000300=34 cyc=4"},
      {"STX dp 8", "X=1 M=1 x=0042", "86 10", "", "w:000010=42 cyc=3"},
      {"STX dp 16", "X=0 x=1234", "86 10", "", "w:000010=34 w:000011=12 cyc=4"},
      {"STX abs 16", "X=0 x=BEEF", "8E 00 21", "", "w:002100=EF w:002101=BE cyc=5"},
      {"STX dp,Y", "X=1 M=1 x=0099 y=0001", "96 10", "", "w:000011=99 cyc=4"},
      {"STY dp", "X=1 M=1 y=0012", "84 20", "", "w:000020=12 cyc=3"},
      {"STY abs 16", "X=0 y=5678", "8C 00 30", "", "w:003000=78 w:003001=56 cyc=5"},
      {"STY dp,X 16", "X=0 y=5678 x=0002", "94 20", "", "w:000022=78 w:000023=56 cyc=5"},
      {"STY dp,X emulation", "E=1 y=0001 x=0001", "94 FF", "", "w:000000=01 cyc=4"},
      {"STZ dp 8", "M=1 X=1", "64 10", "000010=FF", "w:000010=00 cyc=3"},
      {"STZ dp 16", "M=0", "64 10", "000010=FF 000011=FF", "w:000010=00 w:000011=00 cyc=4"},
      {"STZ dp,X", "M=1 X=1 x=0001", "74 10", "", "w:000011=00 cyc=4"},
      {"STZ abs", "M=1 X=1 db=7E", "9C 00 20", "", "w:7E2000=00 cyc=4"},
      {"STZ abs,X 16", "M=0 X=0 x=0100", "9E 00 20", "", "w:002100=00 w:002101=00 cyc=6"},
      {"STZ emulation", "E=1", "64 10", "", "w:000010=00 cyc=3"},
  });
}

// An 8-bit operation works on the low half of A, leaves the high half alone and takes its flags
// from the low half only, so 12F0 AND 0F leaves 1200 with Z=1. Subtraction adds the inverted
// operand plus C, so C=0 afterwards means a borrow: 50-F0 is 50+0F+1=60 with no carry out. V marks
// a signed result that does not fit, as in 50+50=A0, where two positive values give a negative
// one.
TEST(Interp816Alu, LogicArithmeticAndCompareFlags) {
  // A compare sets C when the register is at least the operand, and takes N from the difference,
  // so 8000 against 0001 gives 7FFF with C=1 and N=0. BIT copies the top two bits of memory into N
  // and V, except in the immediate form: operand C0 has both bits set, yet that row expects only Z
  // to change. Cycle costs add up: ORA dp,X takes 4, plus one for 16 bits and one for the low byte
  // of D, giving 6.
  RunAll({
      {"ORA 8", "M=1 X=1 a=1201", "09 80", "", "a=1281 N=1 cyc=2"},
      {"ORA 16", "M=0 a=0F00", "09 00 F0", "", "a=FF00 N=1 cyc=3"},
      {"AND 8 keeps B", "M=1 X=1 a=12F0", "29 0F", "", "a=1200 Z=1 cyc=2"},
      {"AND 16", "M=0 a=F0F0", "29 0F 0F", "", "a=0000 Z=1 cyc=3"},
      {"EOR 8", "M=1 X=1 a=00FF", "49 FF", "", "a=0000 Z=1 cyc=2"},
      {"EOR 16", "M=0 a=8000", "49 00 00", "", "N=1 cyc=3"},
      {"ADC 8 signed overflow", "M=1 X=1 a=0050", "69 50", "", "a=00A0 V=1 N=1 cyc=2"},
      {"ADC 8 carry out", "M=1 X=1 a=00FF", "69 01", "", "a=0000 C=1 Z=1 cyc=2"},
      {"ADC 8 carry in", "M=1 X=1 a=0001 C=1", "69 01", "", "a=0003 C=0 cyc=2"},
      {"ADC 16 signed overflow", "M=0 a=7FFF", "69 01 00", "", "a=8000 V=1 N=1 cyc=3"},
      {"ADC 16 carry out", "M=0 a=FFFF", "69 01 00", "", "a=0000 C=1 Z=1 cyc=3"},
      {"ADC emulation", "E=1 a=0010", "69 20", "", "a=0030 cyc=2"},
      {"SBC 8 borrow", "M=1 X=1 a=0050 C=1", "E9 F0", "", "a=0060 C=0 cyc=2"},
      {"SBC 8 signed overflow", "M=1 X=1 a=0080 C=1", "E9 01", "", "a=007F V=1 C=1 cyc=2"},
      {"SBC 8 below zero", "M=1 X=1 a=0000 C=1", "E9 01", "", "a=00FF N=1 C=0 cyc=2"},
      {"SBC 16 signed overflow", "M=0 a=8000 C=1", "E9 01 00", "", "a=7FFF V=1 C=1 cyc=3"},
      {"SBC 16 borrow in", "M=0 a=0005 C=0", "E9 02 00", "", "a=0002 C=1 cyc=3"},
      {"CMP 8 equal", "M=1 X=1 a=1250", "C9 50", "", "Z=1 C=1 cyc=2"},
      {"CMP 8 less", "M=1 X=1 a=0050", "C9 60", "", "N=1 C=0 cyc=2"},
      {"CMP 16", "M=0 a=8000", "C9 01 00", "", "C=1 cyc=3"},
      {"CPX 16 equal", "X=0 x=1000", "E0 00 10", "", "Z=1 C=1 cyc=3"},
      {"CPX 8 less", "X=1 M=1 x=0005", "E0 06", "", "N=1 cyc=2"},
      {"CPX dp 16", "X=0 x=0001", "E4 10", "000010=00 000011=01", "N=1 cyc=4"},
      {"CPX abs 8", "X=1 M=1 x=0080", "EC 00 20", "002000=7F", "C=1 cyc=4"},
      {"CPY 8", "X=1 M=1 y=0080", "C0 80", "", "Z=1 C=1 cyc=2"},
      {"CPY dp emulation", "E=1 y=0001", "C4 10", "000010=02", "N=1 cyc=3"},
      {"CPY abs 16", "X=0 y=2000", "CC 00 20", "002000=00 002001=10", "C=1 cyc=5"},
      {"BIT # changes Z only", "M=1 X=1 a=0001 N=1", "89 C0", "", "Z=1 cyc=2"},
      {"BIT # 16", "M=0 a=0100", "89 00 01", "", "cyc=3"},
      {"BIT dp 8 copies N and V", "M=1 X=1 a=0001", "24 10", "000010=C0", "Z=1 N=1 V=1 cyc=3"},
      {"BIT dp 16", "M=0 a=FFFF", "24 10", "000010=00 000011=40", "V=1 cyc=4"},
      {"BIT abs", "M=1 X=1 a=00FF", "2C 00 20", "002000=80", "N=1 cyc=4"},
      {"BIT dp,X", "M=1 X=1 a=00FF x=0001", "34 10", "000011=40", "V=1 cyc=4"},
      {"BIT abs,X page crossed", "M=1 X=1 a=00FF x=0001", "3C FF 20", "002100=01", "cyc=5"},
      {"ORA dp,X 16 with DL", "M=0 X=0 d=0001 x=0002", "15 10", "000013=01 000014=80", "a=8001 N=1 cyc=6"},
      {"AND (dp),Y emulation", "E=1 a=00FF y=0001", "31 10", "000010=FF 000011=20 002100=0F",
       "a=000F cyc=6"},
      {"EOR [dp],Y 16", "M=0 X=1 a=FFFF y=0002", "57 10", "000010=00 000011=20 000012=7E 7E2002=FF 7E2003=00",
       "a=FF00 N=1 cyc=7"},
      {"ADC long,X 16", "M=0 X=0 a=0001 x=0001", "7F 00 00 7E", "7E0001=01 7E0002=00", "a=0002 cyc=6"},
      {"SBC (sr,S),Y", "M=1 X=1 a=0010 C=1 s=01F0 y=0001", "F3 01", "0001F1=00 0001F2=20 002001=01",
       "a=000F cyc=7"},
      {"CMP abs,Y 16", "M=0 X=0 a=1234 y=0001", "D9 00 20", "002001=34 002002=12", "Z=1 C=1 cyc=6"},
  });
}

// Each decimal digit passes its carry to the next. For 58+46+1, the low digits sum to 15, leaving
// 5 and a carry; the high digits then sum to 10, leaving 0 and C=1, so A is 05. V is set there
// because the top digit reached A hex before its adjustment, which looks negative after adding two
// positive values. Decimal mode adds no cycles: the counts equal those of the binary immediate
// forms.
TEST(Interp816Alu, DecimalAdcSbcIn8And16Bits) {
  // The 16-bit rows carry or borrow through all four digits, so 0999+0001 ripples through three of
  // them to reach 1000. C is an inverted borrow on entry as well as on exit: 50-25 with C=0 takes
  // away one more and gives 24. N and Z come from the adjusted result, so 00-01 ends at 99 with
  // N=1.
  RunAll({
      {"09+01 -> 10", "M=1 X=1 D=1 a=0009", "69 01", "", "a=0010 cyc=2"},
      {"99+01 -> 00 carry", "M=1 X=1 D=1 a=0099", "69 01", "", "a=0000 C=1 Z=1 cyc=2"},
      {"58+46+1 -> 05 carry, V from the binary sum", "M=1 X=1 D=1 a=0058 C=1", "69 46", "", "a=0005 C=1 V=1 cyc=2"},
      {"50+50 -> 00 carry, V from the binary sum", "M=1 X=1 D=1 a=0050", "69 50", "", "a=0000 C=1 Z=1 V=1 cyc=2"},
      {"79+00+1 -> 80 with V", "M=1 X=1 D=1 a=0079 C=1", "69 00", "", "a=0080 N=1 V=1 C=0 cyc=2"},
      {"emulation 15+27 -> 42", "E=1 D=1 a=0015", "69 27", "", "a=0042 cyc=2"},
      {"16: 0999+0001 -> 1000", "M=0 D=1 a=0999", "69 01 00", "", "a=1000 cyc=3"},
      {"16: 9999+0001 -> 0000 carry", "M=0 D=1 a=9999", "69 01 00", "", "a=0000 C=1 Z=1 cyc=3"},
      {"16: 1234+4321 -> 5555", "M=0 D=1 a=1234", "69 21 43", "", "a=5555 cyc=3"},
      {"16: 5000+5000 -> 0000 carry V", "M=0 D=1 a=5000", "69 00 50", "", "a=0000 C=1 Z=1 V=1 cyc=3"},
      {"10-01 -> 09", "M=1 X=1 D=1 a=0010 C=1", "E9 01", "", "a=0009 C=1 cyc=2"},
      {"00-01 -> 99 borrow", "M=1 X=1 D=1 a=0000 C=1", "E9 01", "", "a=0099 N=1 C=0 cyc=2"},
      {"50-25-1 -> 24", "M=1 X=1 D=1 a=0050 C=0", "E9 25", "", "a=0024 C=1 cyc=2"},
      {"16: 1000-0001 -> 0999", "M=0 D=1 a=1000 C=1", "E9 01 00", "", "a=0999 C=1 cyc=3"},
      {"16: 0000-0001 -> 9999 borrow", "M=0 D=1 a=0000 C=1", "E9 01 00", "", "a=9999 N=1 C=0 cyc=3"},
      {"16: 4321-1234 -> 3087", "M=0 D=1 a=4321 C=1", "E9 34 12", "", "a=3087 C=1 cyc=3"},
  });
}

// Digits above 9, worked digit by digit as the chip does: an add adjusts a digit
// whose sum is 10 or more by 6 and carries; a subtract adjusts a digit that
// borrowed by 6. V is the signed overflow of the top digit's sum before its
// adjustment; C is the adjusted carry (add) or the binary carry (subtract).
TEST(Interp816Alu, DecimalWithInvalidDigits) {
  // In FF+FF+1 each digit sums to 1F hex; adding 6 gives 25, so the digit is 5 and just one carry
  // moves on, making 55. In 00-0F the low digit borrows and leaves 1, and taking 6 away gives B;
  // the high digit then borrows too and becomes F less 6, which is 9, making 9B. A digit that did
  // not borrow is left as it is, so 0A-00 stays 0A. The first row also checks that the high byte
  // AB survives an 8-bit add.
  RunAll({
      {"0F+00 -> 15", "M=1 X=1 D=1 a=AB0F", "69 00", "", "a=AB15 C=0 V=0 N=0 Z=0 cyc=2"},
      {"0A+00 -> 10", "M=1 X=1 D=1 a=000A", "69 00", "", "a=0010 cyc=2"},
      {"FF+FF+1 -> 55 carry", "M=1 X=1 D=1 a=00FF C=1", "69 FF", "", "a=0055 C=1 cyc=2"},
      {"7F+00 -> 85 with V", "M=1 X=1 D=1 a=007F", "69 00", "", "a=0085 V=1 N=1 cyc=2"},
      {"F0+00 -> 50 carry", "M=1 X=1 D=1 a=00F0", "69 00", "", "a=0050 C=1 cyc=2"},
      {"1A+1A -> 3A", "M=1 X=1 D=1 a=001A", "69 1A", "", "a=003A cyc=2"},
      {"9A+00 -> 00 carry", "M=1 X=1 D=1 a=009A", "69 00", "", "a=0000 C=1 Z=1 cyc=2"},
      {"00-0F -> 9B borrow", "M=1 X=1 D=1 a=0000 C=1", "E9 0F", "", "a=009B C=0 N=1 cyc=2"},
      {"0A-00 -> 0A", "M=1 X=1 D=1 a=000A C=1", "E9 00", "", "a=000A C=1 cyc=2"},
      {"10-0F -> 0B", "M=1 X=1 D=1 a=0010 C=1", "E9 0F", "", "a=000B C=1 cyc=2"},
      {"FF-FF -> 00", "M=1 X=1 D=1 a=00FF C=1", "E9 FF", "", "a=0000 C=1 Z=1 cyc=2"},
      {"00-FF -> AB borrow", "M=1 X=1 D=1 a=0000 C=1", "E9 FF", "", "a=00AB C=0 N=1 cyc=2"},
      {"80-0A -> 70 with V", "M=1 X=1 D=1 a=0080 C=1", "E9 0A", "", "a=0070 C=1 V=1 cyc=2"},
      {"16: 0FFF+0001 -> 1666", "M=0 D=1 a=0FFF", "69 01 00", "", "a=1666 cyc=3"},
      {"16: FFFF+FFFF+1 -> 5555 carry", "M=0 D=1 a=FFFF C=1", "69 FF FF", "", "a=5555 C=1 cyc=3"},
      {"16: 7FFA+0000 -> 8660 with V", "M=0 D=1 a=7FFA", "69 00 00", "", "a=8660 V=1 N=1 cyc=3"},
      {"16: 0000-000F -> 999B borrow", "M=0 D=1 a=0000 C=1", "E9 0F 00", "", "a=999B C=0 N=1 cyc=3"},
      {"16: A000-0001 -> 9999", "M=0 D=1 a=A000 C=1", "E9 01 00", "", "a=9999 C=1 N=1 cyc=3"},
      {"16: 8000-00AA -> 79F0 with V", "M=0 D=1 a=8000 C=1", "E9 AA 00", "", "a=79F0 C=1 V=1 cyc=3"},
  });
}

// Every valid BCD pair: the decimal result and carry must be the arithmetic ones.
TEST(Interp816Alu, DecimalMatchesArithmeticForAllValidBcd) {
  // This test drives the CPU fields and memory directly instead of going through the row format,
  // since its expected values are computed rather than listed. Its Machine is local, separate from
  // the one that RunAll shares.
  Machine m;
  // The value must be below 100. 42 becomes 4<<4 | 2, which is 42 hex, but 100 would put ten in
  // the upper digit and give A0 hex, which is not valid BCD.
  auto bcd = [](unsigned v) { return (v / 10) << 4 | (v % 10); };
  // The four loops cover 100 x 100 operand pairs, both carry inputs and both operations: 40,000
  // instructions. Any failed ASSERT ends the whole test, the 16-bit part included.
  for (unsigned a = 0; a < 100; ++a) {
    for (unsigned b = 0; b < 100; ++b) {
      for (unsigned cin = 0; cin < 2; ++cin) {
        for (int sub = 0; sub < 2; ++sub) {
          // The previous instruction changed A, the flags and PC, so each case sets the machine up
          // again from a cleared state.
          m.clear();
          Interp816 &c = m.cpu;
          // M=1 selects the 8-bit accumulator, and with it a one-byte immediate operand. If M were
          // 0, the instruction would also take the byte at 8002 as its high half.
          c.flag_m = c.flag_x = 1;
          c.flag_d = 1;
          // The same input bit means opposite things to the two operations: with ADC a 1 adds one
          // more, while with SBC a 0 takes one more away.
          c.flag_c = uint8_t(cin);
          c.a = uint16_t(bcd(a));
          c.pc = 0x8000;
          // E9 is SBC immediate and 69 is ADC immediate. Both have the same length, so one layout
          // serves either case.
          m.poke(0x8000, sub ? 0xE9 : 0x69);
          m.poke(0x8001, uint8_t(bcd(b)));
          // One call executes the single instruction placed at PC, without the wait, stop and
          // interrupt handling that the step rows further down exercise.
          interp816_runOpcode(&c);
          // The casts to int matter because a subtraction can go below zero: 0-1 with cin=1 must
          // be -1, where unsigned arithmetic would wrap to a huge value and spoil the sign test
          // below. The term 1-cin is the borrow.
          int r = sub ? int(a) - int(b) - int(1 - cin) : int(a + b + cin);
          // Carry has to be taken from the raw result, before the next line folds it into range
          // and loses the sign and the hundreds. SBC sets C when no borrow was needed, so a result
          // of exactly 0 counts as carry.
          const bool carry = sub ? r >= 0 : r >= 100;
          // The raw result lies between -100 (0-99-1) and 199 (99+99+1). Adding 100 first keeps
          // the remainder from being negative: -1 becomes 99, -100 becomes 0 and 199 becomes 99.
          r = (r + 100) % 100;
          // This compares all 16 bits of A. The high byte started at zero, so an 8-bit operation
          // that spilled a carry into it would fail here, for example 99+01 leaving 0100 instead
          // of 0000.
          ASSERT_EQ(c.a, bcd(unsigned(r))) << a << (sub ? "-" : "+") << b << " c=" << cin;
          ASSERT_EQ(c.flag_c, carry) << a << (sub ? "-" : "+") << b << " c=" << cin;
          // Z must follow the adjusted decimal result, not the binary sum: 99+01 is 9A in binary
          // but 00 in BCD. N and V are not compared in this loop; the tables above cover them for
          // 8 bits.
          ASSERT_EQ(c.flag_z, r == 0);
        }
      }
    }
  }
  // 16 bits, sampled over the 10^8 pairs.
  auto bcd16 = [&](unsigned v) { return bcd(v / 100) << 8 | bcd(v % 100); };
  // The fixed seed gives the same sequence on each run, so a failing sample can be reproduced.
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    // The generator depends on uint32_t arithmetic wrapping modulo 2^32, which is well defined for
    // unsigned values. It is stepped once for each operand.
    seed = seed * 1664525u + 1013904223u;
    // The remainder keeps the operand within 0 to 9999, the four digits that bcd16 can encode.
    const unsigned a = (seed >> 8) % 10000;
    seed = seed * 1664525u + 1013904223u;
    const unsigned b = (seed >> 8) % 10000;
    const unsigned cin = seed & 1;
    const int sub = (seed >> 1) & 1;
    m.clear();
    Interp816 &c = m.cpu;
    // M is not set in this loop, so the 16-bit accumulator rests on the state that clear() leaves.
    // The operand below is laid out as two bytes to match.
    c.flag_d = 1;
    c.flag_c = uint8_t(cin);
    c.a = uint16_t(bcd16(a));
    c.pc = 0x8000;
    m.poke(0x8000, sub ? 0xE9 : 0x69);
    // The operand is stored low byte first, and the cast drops the upper half: 1234 puts 34 at
    // 8001 and 12 at 8002.
    m.poke(0x8001, uint8_t(bcd16(b)));
    m.poke(0x8002, uint8_t(bcd16(b) >> 8));
    interp816_runOpcode(&c);
    int r = sub ? int(a) - int(b) - int(1 - cin) : int(a + b + cin);
    // The 16-bit carry follows the same rule with a limit of 10000, and again it must be read
    // before the result is folded. Raw results run from -10000 to 19999.
    const bool carry = sub ? r >= 0 : r >= 10000;
    r = (r + 10000) % 10000;
    // A mismatch prints the operands in decimal with the operation and the carry input, while
    // gtest prints the two BCD values as plain integers, so convert those to hex to read their
    // digits.
    ASSERT_EQ(c.a, bcd16(unsigned(r))) << a << (sub ? "-" : "+") << b << " c=" << cin;
    ASSERT_EQ(c.flag_c, carry) << a << (sub ? "-" : "+") << b << " c=" << cin;
    // N is bit 15 of the adjusted result, so it is set for decimal results from 8000 to 9999. The
    // 8-bit loop leaves N out, and this loop leaves out Z.
    ASSERT_EQ(c.flag_n, (c.a >> 15) & 1);
  }
}

// A 16-bit read-modify-write on memory costs two more cycles than the 8-bit form, one for reading
// the second byte and one for writing it: ASL dp goes from 5 to 7. The accumulator forms cost 2 at
// either width. The abs,X forms take a fixed 7 in 8 bits, whether the index crosses a page
// (12F8+10) or not (2000+01).
TEST(Interp816Rmw, ShiftsRotatesIncDecTsbTrb) {
  // Bits and carries must pass between the two bytes: LSR turns 0100 into 0080, and INC turns 00FF
  // into 0100 even with its bytes in two banks. TSB and TRB take Z from A AND the old memory
  // value, not from what they write, so 0F against F0 writes FF and still sets Z. They leave N
  // alone, which is why the TRB dp row starts with N=1 while writing 02.
  RunAll({
      {"ASL A 8", "M=1 X=1 a=1281", "0A", "", "a=1202 C=1 cyc=2"},
      {"ASL A 16", "M=0 a=8001", "0A", "", "a=0002 C=1 cyc=2"},
      {"LSR A 8", "M=1 X=1 a=0001", "4A", "", "a=0000 C=1 Z=1 cyc=2"},
      {"LSR A 16", "M=0 a=8000", "4A", "", "a=4000 cyc=2"},
      {"ROL A 8 carry in", "M=1 X=1 a=0080 C=1", "2A", "", "a=0001 C=1 cyc=2"},
      {"ROL A 16", "M=0 a=4000 C=1", "2A", "", "a=8001 N=1 C=0 cyc=2"},
      {"ROR A 8 carry in", "M=1 X=1 a=0001 C=1", "6A", "", "a=0080 C=1 N=1 cyc=2"},
      {"ROR A 16 carry in", "M=0 a=0001 C=1", "6A", "", "a=8000 C=1 N=1 cyc=2"},
      {"INC A 8 keeps B", "M=1 X=1 a=12FF", "1A", "", "a=1200 Z=1 cyc=2"},
      {"DEC A 16", "M=0 a=0000", "3A", "", "a=FFFF N=1 cyc=2"},
      {"ASL A emulation", "E=1 a=0040", "0A", "", "a=0080 N=1 cyc=2"},
      {"ASL dp 8", "M=1 X=1", "06 10", "000010=81", "w:000010=02 C=1 cyc=5"},
      {"ASL dp 16", "M=0", "06 10", "000010=01 000011=80", "w:000010=02 w:000011=00 C=1 cyc=7"},
      {"ASL abs", "M=1 X=1", "0E 00 20", "002000=40", "w:002000=80 N=1 cyc=6"},
      {"ASL dp,X emulation wraps", "E=1 x=0001", "16 FF", "000000=01", "w:000000=02 cyc=6"},
      {"ASL abs,X no index penalty", "M=1 X=1 x=0010", "1E F8 12", "001308=01", "w:001308=02 cyc=7"},
      {"LSR dp 16", "M=0", "46 10", "000010=00 000011=01", "w:000010=80 w:000011=00 cyc=7"},
      {"LSR abs 8", "M=1 X=1", "4E 00 20", "002000=01", "w:002000=00 Z=1 C=1 cyc=6"},
      {"LSR dp,X", "M=1 X=1 x=0001", "56 10", "000011=02", "w:000011=01 cyc=6"},
      {"LSR abs,X 16", "M=0 X=0 x=0001", "5E 00 20", "002001=02 002002=00", "w:002001=01 w:002002=00 cyc=9"},
      {"ROL dp", "M=1 X=1 C=1", "26 10", "000010=00", "w:000010=01 C=0 cyc=5"},
      {"ROL abs 16", "M=0 C=0", "2E 00 20", "002000=00 002001=80", "w:002000=00 w:002001=00 C=1 Z=1 cyc=8"},
      {"ROL dp,X", "M=1 X=1 x=0001", "36 10", "000011=80", "w:000011=00 C=1 Z=1 cyc=6"},
      {"ROL abs,X", "M=1 X=1 x=0001", "3E 00 20", "002001=01", "w:002001=02 cyc=7"},
      {"ROR dp 16", "M=0 C=1", "66 10", "000010=00 000011=00", "w:000010=00 w:000011=80 N=1 C=0 cyc=7"},
      {"ROR abs", "M=1 X=1", "6E 00 20", "002000=03", "w:002000=01 C=1 cyc=6"},
      {"ROR dp,X", "M=1 X=1 x=0001 C=1", "76 10", "000011=00", "w:000011=80 N=1 C=0 cyc=6"},
      {"ROR abs,X", "M=1 X=1 x=0001", "7E 00 20", "002001=02", "w:002001=01 cyc=7"},
      {"INC dp", "M=1 X=1", "E6 10", "000010=7F", "w:000010=80 N=1 cyc=5"},
      {"INC abs 16 across the bank", "M=0 db=7E", "EE FF FF", "7EFFFF=FF 7F0000=00",
       "w:7EFFFF=00 w:7F0000=01 cyc=8"},
      {"INC dp,X", "M=1 X=1 x=0001", "F6 10", "000011=FF", "w:000011=00 Z=1 cyc=6"},
      {"INC abs,X", "M=1 X=1 x=0001", "FE 00 20", "002001=01", "w:002001=02 cyc=7"},
      {"DEC dp with DL", "M=1 X=1 d=0001", "C6 10", "000011=01", "w:000011=00 Z=1 cyc=6"},
      {"DEC abs", "M=1 X=1", "CE 00 20", "002000=00", "w:002000=FF N=1 cyc=6"},
      {"DEC dp,X 16", "M=0 X=1 x=0001", "D6 10", "000011=00 000012=00", "w:000011=FF w:000012=FF N=1 cyc=8"},
      {"DEC abs,X page crossed", "M=1 X=1 x=0010", "DE F8 12", "001308=02", "w:001308=01 cyc=7"},
      {"TSB dp 8 Z from A and M", "M=1 X=1 a=000F", "04 10", "000010=F0", "w:000010=FF Z=1 cyc=5"},
      {"TSB abs 16", "M=0 a=0101", "0C 00 20", "002000=01 002001=00", "w:002000=01 w:002001=01 cyc=8"},
      {"TRB dp 8", "M=1 X=1 a=0001 N=1", "14 10", "000010=03", "w:000010=02 cyc=5"},
      {"TRB abs 16", "M=0 a=00FF", "1C 00 20", "002000=FF 002001=FF", "w:002000=00 w:002001=FF cyc=8"},
      {"TSB emulation", "E=1 a=0080", "04 10", "000010=00", "w:000010=80 Z=1 cyc=5"},
  });
}

// The destination register decides the width of a transfer. TAX with X=0 copies all of 1234
// although M=1, and with X=1 it copies only 34 although M=0. TXA with M=1 replaces just the low
// byte, giving FF34. TXS and TCS change no flags, and in this core they copy all 16 bits in
// emulation too, so S can leave page 1 (s=0034).
TEST(Interp816Index, IncrementsDecrementsAndTransfers) {
  // TSC, TCD and TDC move 16 bits whatever M says, and take N from bit 15. XBA swaps the halves of
  // A and then sets N and Z from the new low byte alone, so 00FF becomes FF00 with Z=1 although A
  // is not zero. An 8-bit INX or DEX wraps between FF and 00 and keeps the high byte at zero.
  RunAll({
      {"INX 8", "X=1 M=1 x=00FF", "E8", "", "x=0000 Z=1 cyc=2"},
      {"INX 16", "X=0 x=FFFF", "E8", "", "x=0000 Z=1 cyc=2"},
      {"INY 16", "X=0 y=7FFF", "C8", "", "y=8000 N=1 cyc=2"},
      {"DEX 8", "X=1 M=1 x=0000", "CA", "", "x=00FF N=1 cyc=2"},
      {"DEY emulation", "E=1 y=0001", "88", "", "y=0000 Z=1 cyc=2"},
      {"TAX 8 from the low byte", "M=0 X=1 a=1234", "AA", "", "x=0034 cyc=2"},
      {"TAX 16 regardless of M", "M=1 X=0 a=1234", "AA", "", "x=1234 cyc=2"},
      {"TAY 16", "X=0 a=8000", "A8", "", "y=8000 N=1 cyc=2"},
      {"TAY emulation", "E=1 a=1200", "A8", "", "y=0000 Z=1 cyc=2"},
      {"TXA 8 keeps B", "M=1 X=0 a=FF00 x=1234", "8A", "", "a=FF34 cyc=2"},
      {"TXA 16 from 8-bit X", "M=0 X=1 a=FFFF x=0034", "8A", "", "a=0034 cyc=2"},
      {"TYA 16", "M=0 X=0 y=8001", "98", "", "a=8001 N=1 C=0 cyc=2"},
      {"TYA emulation", "E=1 a=1200 y=0080", "98", "", "a=1280 N=1 cyc=2"},
      {"TXY 16", "X=0 x=1234", "9B", "", "y=1234 cyc=2"},
      {"TXY emulation", "E=1 x=0000 y=0001", "9B", "", "y=0000 Z=1 cyc=2"},
      {"TYX 8", "X=1 M=1 y=0080", "BB", "", "x=0080 N=1 cyc=2"},
      {"TSX 8", "X=1 M=1 s=01F0", "BA", "", "x=00F0 N=1 cyc=2"},
      {"TSX 16", "X=0 s=01F0", "BA", "", "x=01F0 cyc=2"},
      {"TSX emulation", "E=1 s=0100", "BA", "", "x=0000 Z=1 cyc=2"},
      {"TXS native 16", "X=0 x=1234", "9A", "", "s=1234 cyc=2"},
      {"TXS emulation copies 16 bits", "E=1 x=0034", "9A", "", "s=0034 cyc=2"},
      {"TCS", "a=1234", "1B", "", "s=1234 cyc=2"},
      {"TCS emulation copies 16 bits", "E=1 a=1234", "1B", "", "s=1234 cyc=2"},
      {"TSC 16 bits with M=1", "M=1 X=1 s=8000", "3B", "", "a=8000 N=1 cyc=2"},
      {"TSC emulation", "E=1 s=01F0", "3B", "", "a=01F0 cyc=2"},
      {"TCD", "M=1 X=1 a=8000", "5B", "", "d=8000 N=1 cyc=2"},
      {"TCD emulation", "E=1 a=0000 d=1234", "5B", "", "d=0000 Z=1 cyc=2"},
      {"TDC", "a=1234", "7B", "", "a=0000 Z=1 cyc=2"},
      {"TDC emulation", "E=1 d=0100", "7B", "", "a=0100 cyc=2"},
      {"XBA", "a=1200", "EB", "", "a=0012 cyc=3"},
      {"XBA Z and N from the new low byte", "M=1 X=1 a=80FF", "EB", "", "a=FF80 N=1 cyc=3"},
      {"XBA emulation", "E=1 a=00FF", "EB", "", "a=FF00 Z=1 cyc=3"},
  });
}

// REP clears and SEP sets the status bits given in the operand; 30 covers M and X. In emulation
// those two cannot be cleared, so REP #$31 changes only C. Whenever X becomes 1, the high bytes of
// both index registers are lost: 1234 turns into 0034, and a later REP does not bring the 12 back.
TEST(Interp816Flags, FlagInstructionsRepSepXce) {
  // XCE exchanges C and E, so the old mode can be read from C afterwards. Entering emulation
  // forces M and X to 1, cuts the index registers to 8 bits and sets the high byte of S to 01,
  // turning 1234 into 0134. Going back to native undoes none of that: M and X stay 1 until a REP
  // clears them. With C=0 and E=0 nothing changes, and X keeps its 16 bits.
  RunAll({
      {"CLC", "C=1", "18", "", "C=0 cyc=2"},
      {"SEC", "E=1", "38", "", "C=1 cyc=2"},
      {"CLI", "I=1", "58", "", "I=0 cyc=2"},
      {"SEI", "E=1", "78", "", "I=1 cyc=2"},
      {"CLD", "D=1", "D8", "", "D=0 cyc=2"},
      {"SED", "E=1", "F8", "", "D=1 cyc=2"},
      {"CLV", "V=1", "B8", "", "V=0 cyc=2"},
      {"CLV emulation", "E=1 V=1", "B8", "", "V=0 cyc=2"},
      {"REP #$30", "M=1 X=1", "C2 30", "", "M=0 X=0 cyc=3"},
      {"REP in emulation keeps M and X", "E=1 C=1", "C2 31", "", "C=0 cyc=3"},
      {"SEP #$10 clears the index high bytes", "X=0 x=1234 y=5678", "E2 10", "", "X=1 x=0034 y=0078 cyc=3"},
      {"SEP #$CF", "M=0 X=0", "E2 CF", "", "N=1 V=1 D=1 I=1 Z=1 C=1 cyc=3"},
      {"SEP emulation", "E=1", "E2 01", "", "C=1 cyc=3"},
      {"XCE into emulation", "C=1 M=0 X=0 s=1234 x=1234 y=5678", "FB", "",
       "E=1 C=0 M=1 X=1 s=0134 x=0034 y=0078 cyc=2"},
      {"XCE into native keeps 8-bit widths", "E=1 C=0", "FB", "", "E=0 C=1 cyc=2"},
      {"XCE native stays native", "C=0 M=0 X=0 x=1234", "FB", "", "cyc=2"},
  });
}

// The offset is signed and counts from the address after the instruction: 8000+2+5=8007, and F0 is
// -16, so 8002-16=7FF2. A taken branch costs 3 cycles and one not taken costs 2. Crossing a page
// adds nothing in this core, even in emulation, so both 7FF2 rows expect 3.
TEST(Interp816Branch, TakenCostsOneMoreWithNoPagePenalty) {
  // The sum wraps at 16 bits and K never changes: in bank 01, FFFE+2 is 0000, and an offset of 1
  // gives 0001 in the same bank. BRL has three bytes and a 16-bit offset, so FFFD (-3) leads from
  // 8003 back to 8000, and 1000 leads to 9003.
  RunAll({
      {"BPL taken", "N=0", "10 05", "", "pc=8007 cyc=3"},
      {"BPL not taken", "N=1", "10 05", "", "cyc=2"},
      {"BMI taken", "E=1 N=1", "30 05", "", "pc=8007 cyc=3"},
      {"BMI not taken", "N=0", "30 05", "", "cyc=2"},
      {"BVC taken", "V=0", "50 05", "", "pc=8007 cyc=3"},
      {"BVC not taken", "E=1 V=1", "50 05", "", "cyc=2"},
      {"BVS taken", "V=1", "70 05", "", "pc=8007 cyc=3"},
      {"BVS not taken", "E=1", "70 05", "", "cyc=2"},
      {"BCC taken", "E=1", "90 05", "", "pc=8007 cyc=3"},
      {"BCC not taken", "C=1", "90 05", "", "cyc=2"},
      {"BCS taken", "C=1", "B0 05", "", "pc=8007 cyc=3"},
      {"BCS not taken", "E=1", "B0 05", "", "cyc=2"},
      {"BNE taken", "Z=0", "D0 05", "", "pc=8007 cyc=3"},
      {"BNE not taken", "E=1 Z=1", "D0 05", "", "cyc=2"},
      {"BEQ taken", "E=1 Z=1", "F0 05", "", "pc=8007 cyc=3"},
      {"BEQ not taken", "Z=0", "F0 05", "", "cyc=2"},
      {"BNE back across a page", "Z=0", "D0 F0", "", "pc=7FF2 cyc=3"},
      {"BNE back across a page in emulation", "E=1 Z=0", "D0 F0", "", "pc=7FF2 cyc=3"},
      {"branch wraps inside the bank", "k=01 pc=FFFE", "80 01", "", "pc=0001 cyc=3"},
      {"BRA", "", "80 FE", "", "pc=8000 cyc=3"},
      {"BRA emulation across a page", "E=1", "80 80", "", "pc=7F82 cyc=3"},
      {"BRL", "", "82 FD FF", "", "pc=8000 cyc=4"},
      {"BRL emulation", "E=1", "82 00 10", "", "pc=9003 cyc=4"},
  });
}

// The bank of the pointer depends on the mode. JMP (abs) and JML [abs] read it from bank 0
// whatever K and DB hold, while the (abs,X) forms of JMP and JSR read it from bank K, so k=05 with
// x=0002 reads 053002. JSR pushes the address of its own last byte, 8002, and RTS adds one to what
// it pulls, reaching 8003. The two must stay in step.
TEST(Interp816Jump, JumpsCallsAndReturns) {
  // In emulation S wraps within page 1 in both directions: a push at 0100 continues at 01FF, and a
  // pull with S=01FF reads 0100 next. JSL pushes K before the address, so RTL pulls K last. The
  // increment in RTL stays in 16 bits: a pulled FFFF becomes 0000 and K remains 12 instead of
  // moving to 13.
  RunAll({
      {"JMP abs stays in K", "k=05", "4C 34 12", "", "pc=1234 cyc=3"},
      {"JMP abs emulation", "E=1", "4C 34 12", "", "pc=1234 cyc=3"},
      {"JML long", "", "5C 56 34 12", "", "k=12 pc=3456 cyc=4"},
      {"JML emulation", "E=1", "5C 56 34 12", "", "k=12 pc=3456 cyc=4"},
      {"JMP (abs) reads bank 0", "k=05 db=06", "6C 00 30", "003000=78 003001=56", "pc=5678 cyc=5"},
      {"JMP (abs) pointer wraps in bank 0", "E=1", "6C FF FF", "00FFFF=34 000000=12", "pc=1234 cyc=5"},
      {"JMP (abs,X) reads bank K", "k=05 x=0002", "7C 00 30", "053002=78 053003=56", "pc=5678 cyc=6"},
      {"JMP (abs,X) emulation", "E=1 x=0002", "7C 00 30", "003002=78 003003=56", "pc=5678 cyc=6"},
      {"JML [abs]", "k=05", "DC 00 30", "003000=78 003001=56 003002=34", "k=34 pc=5678 cyc=6"},
      {"JML [abs] emulation", "E=1", "DC 00 30", "003000=78 003001=56 003002=34", "k=34 pc=5678 cyc=6"},
      {"JSR pushes the last operand byte's address", "", "20 34 12", "",
       "w:0001FF=80 w:0001FE=02 s=01FD pc=1234 cyc=6"},
      {"JSR emulation at S=$0100 stays in page 1", "E=1 s=0100", "20 34 12", "",
       "w:000100=80 w:0001FF=02 s=01FE pc=1234 cyc=6"},
      {"JSL", "k=01", "22 56 34 12", "", "w:0001FF=01 w:0001FE=80 w:0001FD=03 s=01FC k=12 pc=3456 cyc=8"},
      {"JSL emulation", "E=1 s=0101", "22 56 34 12", "",
       "w:000101=00 w:000100=80 w:0001FF=03 s=01FE k=12 pc=3456 cyc=8"},
      {"JSR (abs,X)", "k=02 x=0004", "FC 00 90", "029004=00 029005=A0",
       "w:0001FF=80 w:0001FE=02 s=01FD pc=A000 cyc=8"},
      {"JSR (abs,X) emulation", "E=1 x=0004", "FC 00 90", "009004=00 009005=A0",
       "w:0001FF=80 w:0001FE=02 s=01FD pc=A000 cyc=8"},
      {"RTS", "s=01FD", "60", "0001FE=02 0001FF=80", "pc=8003 s=01FF cyc=6"},
      {"RTS emulation wraps S in page 1", "E=1 s=01FF", "60", "000100=33 000101=12", "pc=1234 s=0101 cyc=6"},
      {"RTL", "s=01FC", "6B", "0001FD=03 0001FE=80 0001FF=12", "k=12 pc=8004 s=01FF cyc=6"},
      {"RTL emulation", "E=1 s=01FC", "6B", "0001FD=FF 0001FE=FF 0001FF=12", "k=12 pc=0000 s=01FF cyc=6"},
  });
}

// The high byte is pushed first, so a word lies in memory with its low byte at the lower address.
// M sets the width for PHA and PLA, and X for the index registers. PHB, PHK and PHP always push
// one byte; PHD, PEA, PEI and PER always push two, even with 8-bit registers. Pulls set N and Z at
// the width pulled, so PLD of 8000 gives N=1 although M=1; PLP loads the flags from the byte
// itself.
TEST(Interp816Stack, PushesAndPullsByWidthAndMode) {
  // The PHP value B1 is N (80), M (20), X (10) and C (01). In emulation the M and X positions read
  // as ones, so C alone gives 31, and a PLP of 00 cannot clear them. PER pushes an address
  // relative to the next instruction without reading memory there: 8003+1000=9003. PEI reads its
  // word through the direct page, so a nonzero low byte in D costs it a cycle, 7 instead of 6.
  RunAll({
      {"PHA 8", "M=1 X=1 a=1234", "48", "", "w:0001FF=34 s=01FE cyc=3"},
      {"PHA 16 high byte first", "M=0 a=1234", "48", "", "w:0001FF=12 w:0001FE=34 s=01FD cyc=4"},
      {"PHA emulation at S=$0100", "E=1 a=0042 s=0100", "48", "", "w:000100=42 s=01FF cyc=3"},
      {"PLA 8", "M=1 X=1 s=01FE a=FF00", "68", "0001FF=80", "a=FF80 N=1 s=01FF cyc=4"},
      {"PLA 16", "M=0 s=01FD a=FFFF", "68", "0001FE=00 0001FF=00", "a=0000 Z=1 s=01FF cyc=5"},
      {"PLA emulation wraps to $0100", "E=1 s=01FF", "68", "000100=07", "a=0007 s=0100 cyc=4"},
      {"PHX 8", "X=1 M=1 x=0012", "DA", "", "w:0001FF=12 s=01FE cyc=3"},
      {"PHX 16", "X=0 x=1234", "DA", "", "w:0001FF=12 w:0001FE=34 s=01FD cyc=4"},
      {"PHY emulation", "E=1 y=0056", "5A", "", "w:0001FF=56 s=01FE cyc=3"},
      {"PHY 16", "X=0 y=5678", "5A", "", "w:0001FF=56 w:0001FE=78 s=01FD cyc=4"},
      {"PLX 16", "X=0 s=01FD", "FA", "0001FE=00 0001FF=80", "x=8000 N=1 s=01FF cyc=5"},
      {"PLX 8", "X=1 M=1 s=01FE", "FA", "0001FF=00", "x=0000 Z=1 s=01FF cyc=4"},
      {"PLY emulation", "E=1 s=01FE", "7A", "0001FF=01", "y=0001 s=01FF cyc=4"},
      {"PLY 16", "X=0 s=01FD", "7A", "0001FE=34 0001FF=12", "y=1234 s=01FF cyc=5"},
      {"PHP", "C=1 N=1 M=1 X=1", "08", "", "w:0001FF=B1 s=01FE cyc=3"},
      {"PHP emulation", "E=1 C=1", "08", "", "w:0001FF=31 s=01FE cyc=3"},
      {"PLP sets X and clears the index high bytes", "X=0 x=1234 y=5678 s=01FE", "28", "0001FF=10",
       "X=1 x=0034 y=0078 s=01FF cyc=4"},
      {"PLP emulation forces M and X", "E=1 s=01FE C=1", "28", "0001FF=00", "C=0 s=01FF cyc=4"},
      {"PHB", "db=7E", "8B", "", "w:0001FF=7E s=01FE cyc=3"},
      {"PHB emulation", "E=1 db=7F", "8B", "", "w:0001FF=7F s=01FE cyc=3"},
      {"PLB", "s=01FE", "AB", "0001FF=80", "db=80 N=1 s=01FF cyc=4"},
      {"PLB emulation", "E=1 s=01FE db=12", "AB", "0001FF=00", "db=00 Z=1 s=01FF cyc=4"},
      {"PHD", "d=1234", "0B", "", "w:0001FF=12 w:0001FE=34 s=01FD cyc=4"},
      {"PHD emulation at S=$0100", "E=1 d=1234 s=0100", "0B", "", "w:000100=12 w:0001FF=34 s=01FE cyc=4"},
      {"PLD Z and N from 16 bits", "s=01FD M=1 X=1", "2B", "0001FE=00 0001FF=80", "d=8000 N=1 s=01FF cyc=5"},
      {"PLD emulation", "E=1 s=01FD d=1111", "2B", "0001FE=00 0001FF=00", "d=0000 Z=1 s=01FF cyc=5"},
      {"PHK", "k=05", "4B", "", "w:0001FF=05 s=01FE cyc=3"},
      {"PHK emulation", "E=1", "4B", "", "w:0001FF=00 s=01FE cyc=3"},
      {"PEA", "y=1234", "F4 34 12", "", "w:0001FF=12 w:0001FE=34 s=01FD cyc=5"},
      {"PEA $C2AE leaves Y alone unless the owner asks", "y=1234", "F4 AE C2", "",
       "w:0001FF=C2 w:0001FE=AE s=01FD cyc=5"},
      {"PEA emulation at S=$0100", "E=1 s=0100", "F4 34 12", "", "w:000100=12 w:0001FF=34 s=01FE cyc=5"},
      {"PEI", "", "D4 10", "000010=CD 000011=AB", "w:0001FF=AB w:0001FE=CD s=01FD cyc=6"},
      {"PEI with DL", "d=0001", "D4 10", "000011=CD 000012=AB", "w:0001FF=AB w:0001FE=CD s=01FD cyc=7"},
      {"PEI emulation", "E=1", "D4 10", "000010=02 000011=01", "w:0001FF=01 w:0001FE=02 s=01FD cyc=6"},
      {"PER", "", "62 00 10", "", "w:0001FF=90 w:0001FE=03 s=01FD cyc=6"},
      {"PER emulation", "E=1", "62 FD FF", "", "w:0001FF=80 w:0001FE=00 s=01FD cyc=6"},
  });
}

TEST(Interp816Interrupts, BrkCopRtiWaiStpWdmNop) {
  // RTI pulls P, the two PC bytes and then K, and uses the address as it stands, without the
  // increment RTS makes. A pulled P of 30 sets X, so x=1234 is cut to 0034. WAI and STP only raise
  // a flag here; the next test shows how stepping acts on it. WDM reads past one operand byte and
  // otherwise acts as a two-cycle NOP.
  RunAll({
      {"BRK native pushes K, PC after the signature, P", "k=12 pc=3456 I=0 D=1 M=1 X=1", "00 EE",
       "00FFE6=00 00FFE7=90",
       "w:0001FF=12 w:0001FE=34 w:0001FD=58 w:0001FC=38 s=01FB I=1 D=0 k=00 pc=9000 cyc=7"},
      {"BRK emulation: no K, P with bit 4", "E=1 pc=3456", "00 EE", "00FFFE=00 00FFFF=A0",
       "w:0001FF=34 w:0001FE=58 w:0001FD=30 s=01FC I=1 pc=A000 cyc=7"},
      {"COP native", "k=01 M=1 X=1 C=1", "02 00", "00FFE4=00 00FFE5=B0",
       "w:0001FF=01 w:0001FE=80 w:0001FD=02 w:0001FC=31 s=01FB I=1 k=00 pc=B000 cyc=8"},
      {"COP emulation takes the native steps", "E=1", "02 00", "00FFE4=00 00FFE5=B0",
       "w:0001FF=00 w:0001FE=80 w:0001FD=02 w:0001FC=30 s=01FB I=1 pc=B000 cyc=8"},
      {"RTI native", "s=01FB x=1234", "40", "0001FC=30 0001FD=34 0001FE=12 0001FF=7E",
       "M=1 X=1 x=0034 pc=1234 k=7E s=01FF cyc=7"},
      {"RTI emulation pulls K too", "E=1 s=01FB", "40", "0001FC=01 0001FD=34 0001FE=12 0001FF=7E",
       "C=1 pc=1234 k=7E s=01FF cyc=7"},
      {"WAI", "", "CB", "", "wait=1 cyc=3"},
      {"WAI emulation", "E=1", "CB", "", "wait=1 cyc=3"},
      {"STP", "", "DB", "", "stop=1 cyc=3"},
      {"STP emulation", "E=1", "DB", "", "stop=1 cyc=3"},
      {"WDM skips its operand", "", "42 00", "", "cyc=2"},
      {"WDM emulation", "E=1", "42 FF", "", "cyc=2"},
      {"NOP", "", "EA", "", "cyc=2"},
      {"NOP emulation", "E=1", "EA", "", "cyc=2"},
  });
}

TEST(Interp816Interrupts, StepLoopNmiIrqWaitStop) {
  // Rows with no instruction bytes enter a handler during the step, so they expect PC at the
  // vector's target and the request flag cleared. The frame is K, PC high, PC low and P, in
  // emulation as well, where NMI also uses the vector at FFEA. PC is pushed unchanged because no
  // instruction has run. K then becomes 0, since the handler address is in bank 0.
  RunAll({
      {"NMI in emulation: native frame via $FFEA, 8 cycles", "nmi=1 E=1 pc=1234", "", "00FFEA=00 00FFEB=C0",
       "w:0001FF=00 w:0001FE=12 w:0001FD=34 w:0001FC=30 s=01FB I=1 pc=C000 nmi=0 cyc=8"},
      {"NMI native", "nmi=1 k=7E pc=1234 D=1", "", "00FFEA=00 00FFEB=C0",
       "w:0001FF=7E w:0001FE=12 w:0001FD=34 w:0001FC=08 s=01FB I=1 D=0 k=00 pc=C000 nmi=0 cyc=8"},
      {"IRQ with I=0 via $FFEE", "irq=1 I=0 pc=1234", "", "00FFEE=00 00FFEF=D0",
       "w:0001FF=00 w:0001FE=12 w:0001FD=34 w:0001FC=00 s=01FB I=1 pc=D000 irq=0 cyc=8"},
      {"IRQ with I=1 is not taken", "irq=1 I=1", "EA", "", "cyc=2"},
      {"WAI held without an interrupt", "wait=1", "EA", "", "pc=8000 cyc=1"},
      {"WAI with I=1 ends on IRQ without entering it", "wait=1 irq=1 I=1", "EA", "", "wait=0 cyc=2"},
      {"WAI with I=0 ends into the IRQ", "wait=1 irq=1 I=0", "", "00FFEE=00 00FFEF=D0",
       "w:0001FF=00 w:0001FE=80 w:0001FD=00 w:0001FC=00 s=01FB I=1 pc=D000 irq=0 wait=0 cyc=8"},
      {"NMI ends WAI", "wait=1 nmi=1 I=1", "", "00FFEA=00 00FFEB=C0",
       "w:0001FF=00 w:0001FE=80 w:0001FD=00 w:0001FC=04 s=01FB pc=C000 nmi=0 wait=0 cyc=8"},
      {"STP holds even an NMI", "stop=1 nmi=1", "EA", "", "pc=8000 cyc=1"},
  });
}

// A holds the byte count less one, and the move ends when A passes 0 to FFFF, so A=2 moves three
// bytes. Each step moves one byte for 7 cycles, 21 in all, and leaves PC on the instruction until
// the last byte. X, Y and A hold the whole progress, so the move can go on from them at the next
// step.
TEST(Interp816BlockMove, MvnMvpOneBytePerStep) {
  // The first operand byte is the destination bank, which also stays in DB, and the second is the
  // source bank: 54 7E 7F reads 7F1000 and writes 7E2000. MVP counts down, so X and Y must start
  // at the last byte of each block. A counts in 16 bits even when M=1. With 8-bit indexes X and Y
  // wrap inside page 0 of the bank, so the byte after 0200FF comes from 020000.
  RunAll({
      {"MVN with A=2 moves 3 bytes in three steps", "a=0002 x=1000 y=2000 steps=3", "54 7E 7F",
       "7F1000=11 7F1001=22 7F1002=33", "w:7E2000=11 w:7E2001=22 w:7E2002=33 a=FFFF x=1003 y=2003 db=7E cyc=21"},
      {"MVN one step repeats the instruction", "a=0005 x=1000 y=2000", "54 7E 7F", "7F1000=11",
       "w:7E2000=11 a=0004 x=1001 y=2001 db=7E pc=8000 cyc=7"},
      {"MVP counts down", "a=0001 x=1001 y=2001 steps=2", "44 7E 7F", "7F1000=AA 7F1001=BB",
       "w:7E2001=BB w:7E2000=AA a=FFFF x=0FFF y=1FFF db=7E cyc=14"},
      {"MVN 8-bit index wraps X and Y", "X=1 M=1 a=0001 x=00FF y=00FF steps=2", "54 01 02",
       "0200FF=5A 020000=6B", "w:0100FF=5A w:010000=6B a=FFFF x=0001 y=0001 db=01 cyc=14"},
      {"MVP emulation", "E=1 a=0000 x=0000 y=0010", "44 01 02", "020000=5C",
       "w:010010=5C a=FFFF x=00FF y=000F db=01 cyc=7"},
  });
}

}  // namespace
