// Interpreter instance lifecycle, register block walk, flag packing, the owner's
// word callbacks, the BRK report and the owner-enabled PEA rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/interp/interp816.h"
#include "tests/runtime/interp/interp816_test_machine.h"

namespace {

using interp816_test::Machine;

TEST(Interp816State, InitGivesZeroedInstanceWithBrkReportOn) {
  int user = 0;
  Interp816 *c = interp816_init(&user, &Machine::Read, &Machine::Write);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->user, &user);
  EXPECT_EQ(c->read_word, nullptr);
  EXPECT_EQ(c->write_word, nullptr);
  EXPECT_EQ(c->brk_report, 1);
  EXPECT_EQ(c->pea_c2ae_clears_y, 0);
  // Joining the fields with OR lets one comparison catch a set bit in any of them.
  EXPECT_EQ(c->a | c->x | c->y | c->s | c->pc | c->d, 0);
  EXPECT_EQ(c->flag_e | c->flag_m | c->flag_x | c->stopped | c->waiting, 0);
  interp816_free(c);
  // Freeing a null instance and calling either setter on one must be harmless.
  interp816_free(nullptr);
  interp816_set_brk_hook_enabled(nullptr, 1);
  interp816_set_pea_c2ae_clears_y(nullptr, 1);
}

TEST(Interp816State, ResetReadsTheVectorWithTwoByteReads) {
  Machine m;
  m.poke(0x00FFFC, 0x34);
  m.poke(0x00FFFD, 0x92);
  // A word callback that answers everything must not be asked for the reset vector.
  m.cpu.read_word = [](void *, uint32_t, uint32_t, uint16_t *out) {
    *out = 0xDEAD;
    return true;
  };
  Interp816 &c = m.cpu;
  // Every field is given a value that reset must replace or keep; otherwise a zero left from
  // construction could pass for a cleared one.
  c.a = c.x = c.y = 0x1234;
  c.d = 0x4000;
  c.k = c.db = 0x7E;
  c.flag_c = c.flag_d = c.flag_n = 1;
  c.stopped = c.waiting = c.irq_wanted = c.nmi_wanted = 1;
  c.brk_report = 0;
  c.pea_c2ae_clears_y = 1;
  interp816_reset(&c);
  EXPECT_EQ(interp816_getFlags(&c), 0x34);
  EXPECT_EQ(c.s, 0x0100);
  EXPECT_EQ(c.pc, 0x9234);
  EXPECT_EQ(c.flag_e, 1);
  EXPECT_EQ(c.a | c.x | c.y | c.d | c.k | c.db, 0);
  EXPECT_EQ(c.stopped | c.waiting | c.irq_wanted | c.nmi_wanted | c.cycles, 0);
  EXPECT_EQ(c.brk_report, 0) << "reset keeps the report setting";
  EXPECT_EQ(c.pea_c2ae_clears_y, 1) << "reset keeps the owner's PEA rule";
  // Exactly two byte reads, low address first, show that the word callback did not serve the
  // vector.
  EXPECT_EQ(m.read_order, (std::vector<uint32_t>{0x00FFFC, 0x00FFFD}));
}

TEST(Interp816State, RegisterBlockWalkHasTheFixedLayoutAndRoundTrips) {
  Machine m;
  Interp816 &c = m.cpu;
  // The register bytes count up from 1 in stream order, low byte first, so a swapped byte or field
  // shows in the comparison. The flags cannot be told apart that way and mostly alternate.
  c.a = 0x0201, c.x = 0x0403, c.y = 0x0605, c.s = 0x0807, c.pc = 0x0A09, c.d = 0x0C0B;
  c.k = 0x0D, c.db = 0x0E;
  c.flag_c = 1, c.flag_z = 0, c.flag_v = 1, c.flag_n = 0, c.flag_i = 1, c.flag_d = 0, c.flag_x = 1, c.flag_m = 0;
  c.flag_e = 1, c.irq_wanted = 1, c.nmi_wanted = 0, c.waiting = 1, c.stopped = 0, c.brk_report = 1;

  // The same walk measures, saves or loads depending on the stream it is handed, so the three
  // cannot disagree about the layout.
  auto measure = state_stream_measure();
  interp816_saveload(&c, &measure.ops);
  EXPECT_EQ(measure.position, kInterp816RegisterBlockSize);

  uint8_t buf[32] = {};
  auto save = state_stream_memory_save(buf, sizeof buf);
  interp816_saveload(&c, &save.ops);
  ASSERT_FALSE(state_stream_failed(&save.ops));
  // Six words, two bank bytes and fourteen one-byte flags make 28 bytes. Changing their order or
  // width breaks state that was saved before.
  const uint8_t want[28] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x0D, 0x0E,
                            1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1};
  EXPECT_EQ(0, std::memcmp(buf, want, sizeof want));

  Machine other;
  auto load = state_stream_memory_load(buf, sizeof buf);
  interp816_saveload(&other.cpu, &load.ops);
  ASSERT_FALSE(state_stream_failed(&load.ops));
  std::string diff;
  EXPECT_TRUE(interp816_test::SameBlock(other.cpu, c, &diff)) << diff;
  EXPECT_EQ(other.cpu.brk_report, 1);

  // A truncated block fails the stream instead of reading past it.
  auto shortload = state_stream_memory_load(buf, 20);
  // Twenty bytes cover the registers, the banks and the first six flags, so the load runs out at
  // flag_x.
  Machine third;
  interp816_saveload(&third.cpu, &shortload.ops);
  EXPECT_TRUE(state_stream_failed(&shortload.ops));
}

TEST(Interp816State, FlagPackingAndWidthRules) {
  Machine m;
  Interp816 &c = m.cpu;
  for (unsigned p = 0; p < 256; ++p) {
    c.flag_e = 0;
    // Refilled on each pass because setting X (0x10) cuts both index registers to their low byte,
    // and clearing it later does not bring the high byte back.
    c.x = c.y = 0xABCD;
    interp816_setFlags(&c, uint8_t(p));
    EXPECT_EQ(interp816_getFlags(&c), p);
    const uint16_t want_index = (p & 0x10) ? 0x00CD : 0xABCD;
    EXPECT_EQ(c.x, want_index);
    EXPECT_EQ(c.y, want_index);
  }
  c.flag_e = 1;
  c.s = 0x1234;
  c.x = c.y = 0xABCD;
  // In emulation mode the packed value cannot clear M or X: 0x00 reads back as 0x30. The same call
  // moves S to page 1, keeping its low byte, and cuts the index registers.
  interp816_setFlags(&c, 0x00);
  EXPECT_EQ(interp816_getFlags(&c), 0x30) << "emulation forces M and X";
  EXPECT_EQ(c.s, 0x0134);
  EXPECT_EQ(c.x, 0x00CD);
  EXPECT_EQ(c.y, 0x00CD);
}

TEST(Interp816State, PeaRuleIsAnOwnerProperty) {
  Machine m;
  // The setting stays in force for the next three cases. Only the operand $C2AE triggers it; the
  // push, the final S and the five cycles are the same with the rule on or off.
  interp816_set_pea_c2ae_clears_y(&m.cpu, 1);
  interp816_test::RunCase(m, {"PEA $C2AE with the rule on clears Y", "y=1234", "F4 AE C2", "",
                              "y=0000 w:0001FF=C2 w:0001FE=AE s=01FD cyc=5"});
  interp816_test::RunCase(m, {"PEA $C2AF with the rule on leaves Y", "y=1234", "F4 AF C2", "",
                              "w:0001FF=C2 w:0001FE=AF s=01FD cyc=5"});
  interp816_test::RunCase(m, {"PEA $C2AE in emulation with the rule on", "E=1 y=0012", "F4 AE C2", "",
                              "y=0000 w:0001FF=C2 w:0001FE=AE s=01FD cyc=5"});
  interp816_set_pea_c2ae_clears_y(&m.cpu, 0);
  interp816_test::RunCase(m, {"PEA $C2AE with the rule off", "y=1234", "F4 AE C2", "",
                              "w:0001FF=C2 w:0001FE=AE s=01FD cyc=5"});
}

// A bus that serves words in one call and logs what it was offered.
struct WordBus : Machine {
  struct Call {
    char kind;  // 'r' read word, 'w' write word
    uint32_t lo, hi;
    uint16_t value;
    // 0 for a plain store, 1 for the write-back of a read-modify-write instruction.
    int high_first;
  };
  std::vector<Call> calls;
  // When false, both callbacks still log the offer but decline it, which sends the interpreter to
  // its byte accesses.
  bool answer = true;

  WordBus() {
    // The cast requires the user pointer to be the address of this object. The call is logged
    // before the answer is decided, so declined offers appear in the log too.
    cpu.read_word = [](void *u, uint32_t lo, uint32_t hi, uint16_t *out) {
      auto *b = static_cast<WordBus *>(u);
      b->calls.push_back({'r', lo, hi, 0, 0});
      if (!b->answer) return false;
      *out = uint16_t(b->mem[lo] | b->mem[hi] << 8);
      return true;
    };
    cpu.write_word = [](void *u, uint32_t lo, uint32_t hi, uint16_t v, int high_first) {
      auto *b = static_cast<WordBus *>(u);
      b->calls.push_back({'w', lo, hi, v, high_first});
      if (!b->answer) return false;
      b->mem[lo] = uint8_t(v);
      b->mem[hi] = uint8_t(v >> 8);
      // The bytes go straight into mem here, so their addresses are added to touched by hand.
      b->touched.push_back(lo);
      b->touched.push_back(hi);
      return true;
    };
  }
  // Readies the bus for one instruction at 00:8000. The two callbacks are saved and put back
  // around clear() so that they survive it, and the log is emptied so that call indexes start at
  // 0. The answer setting is left alone, so a test sets it once for all its programs. Data must be
  // poked after this call.
  void prepare(std::initializer_list<uint8_t> code) {
    const auto rw = cpu.read_word;
    const auto ww = cpu.write_word;
    clear();
    cpu.read_word = rw;
    cpu.write_word = ww;
    calls.clear();
    uint32_t a = 0x8000;
    for (uint8_t b : code) poke(a++, b);
    cpu.pc = 0x8000;
    cpu.s = 0x01FF;
  }
};

TEST(Interp816State, WordCallbacksServeDataPointersAndVectors) {
  WordBus b;
  // LDA abs 16: one word read of DB:abs and abs+1 across the bank.
  b.prepare({0xAD, 0xFF, 0xFF});
  // The operand $FFFF puts the low byte at 7E:FFFF, and the high byte carries into the next bank
  // at 7F:0000.
  b.cpu.db = 0x7E;
  b.poke(0x7EFFFF, 0x34);
  b.poke(0x7F0000, 0x12);
  interp816_runOpcode(&b.cpu);
  EXPECT_EQ(b.cpu.a, 0x1234);
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].lo, 0x7EFFFFu);
  EXPECT_EQ(b.calls[0].hi, 0x7F0000u);
  EXPECT_EQ(b.read_order.size(), 3u) << "only the three program bytes went through the byte read";

  // LDA (dp),Y: the pointer is a word read in bank 0, then the data.
  b.prepare({0xB1, 0xFF});
  // D + $FF is $00FFFF, so the pointer's high byte comes from $000000. That gives $2000, and Y = 1
  // leads to the data at $002001. With M set the data is a single byte, so the pointer is the only
  // word call.
  b.cpu.d = 0xFF00;
  b.cpu.flag_m = 1;
  b.poke(0x00FFFF, 0x00);
  b.poke(0x000000, 0x20);
  b.poke(0x002001, 0x77);
  b.cpu.y = 1;
  interp816_runOpcode(&b.cpu);
  EXPECT_EQ(b.cpu.a & 0xFF, 0x77);
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].lo, 0x00FFFFu);
  EXPECT_EQ(b.calls[0].hi, 0x000000u) << "direct-page pointers wrap in bank 0";

  // STA abs 16 offers the word with the store flag.
  b.prepare({0x8D, 0x00, 0x21});
  b.cpu.a = 0xBEEF;
  interp816_runOpcode(&b.cpu);
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].kind, 'w');
  EXPECT_EQ(b.calls[0].value, 0xBEEF);
  EXPECT_EQ(b.calls[0].high_first, 0);
  EXPECT_TRUE(b.write_order.empty());

  // INC abs 16: read word, then the write-back with the read-modify-write flag.
  b.prepare({0xEE, 0x00, 0x21});
  // Only the low byte is set: $00FF + 1 = $0100, which shows the carry reaching the high byte.
  b.poke(0x002100, 0xFF);
  interp816_runOpcode(&b.cpu);
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[1].kind, 'w');
  EXPECT_EQ(b.calls[1].value, 0x0100);
  EXPECT_EQ(b.calls[1].high_first, 1);

  // NMI vector through the word callback.
  b.prepare({});
  b.poke(0x00FFEA, 0x00);
  b.poke(0x00FFEB, 0xC0);
  // In native mode the NMI vector is at $00FFEA. This step only enters the handler, and the single
  // logged call shows that the stack pushes are not offered as words.
  b.cpu.nmi_wanted = 1;
  interp816_runOpcode(&b.cpu);
  EXPECT_EQ(b.cpu.pc, 0xC000);
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].lo, 0x00FFEAu);
  EXPECT_EQ(b.calls[0].hi, 0x00FFEBu);
}

TEST(Interp816State, DeclinedWordAccessesFallBackToBytesInHardwareOrder) {
  WordBus b;
  // Prepare does not change this, so all three instructions below run with word accesses declined.
  b.answer = false;
  b.prepare({0x8D, 0x00, 0x21});  // STA abs 16
  b.cpu.a = 0xBEEF;
  interp816_runOpcode(&b.cpu);
  EXPECT_EQ(b.write_order, (std::vector<uint32_t>{0x002100, 0x002101})) << "stores write low then high";

  b.prepare({0xEE, 0x00, 0x21});  // INC abs 16
  b.poke(0x002100, 0xFF);
  interp816_runOpcode(&b.cpu);
  // The write order is the reverse of a plain store, which matters for hardware registers that
  // react to each byte written.
  EXPECT_EQ(b.write_order, (std::vector<uint32_t>{0x002101, 0x002100})) << "write-back is high then low";
  EXPECT_EQ(b.mem[0x002100], 0x00);
  EXPECT_EQ(b.mem[0x002101], 0x01);
  ASSERT_EQ(b.calls.size(), 2u) << "both accesses were offered first";

  b.prepare({0xAD, 0x00, 0x21});  // LDA abs 16
  b.poke(0x002100, 0x34);
  b.poke(0x002101, 0x12);
  interp816_runOpcode(&b.cpu);
  EXPECT_EQ(b.cpu.a, 0x1234);
  // Three program bytes come first, then the data, low byte before high.
  EXPECT_EQ(b.read_order, (std::vector<uint32_t>{0x008000, 0x008001, 0x008002, 0x002100, 0x002101}));
}

TEST(Interp816State, StepCyclesFieldMatchesTheResult) {
  Machine m;
  m.clear();
  m.cpu.flag_m = 0;
  // A direct page register whose low byte is not zero costs one extra cycle, and the 16-bit
  // accumulator another: 3 + 1 + 1 = 5.
  m.cpu.d = 0x0001;
  m.cpu.pc = 0x8000;
  m.poke(0x8000, 0x65);  // ADC dp: 3 + DL + 16-bit
  m.poke(0x8001, 0x10);
  const unsigned n = interp816_runOpcode(&m.cpu);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(m.cpu.cycles, 5);
}

TEST(Interp816State, BrkReportsAtMostEightTimesPerProcess) {
  interp816_reset_reports();  // earlier tests of this process may have reported
  Machine m;
  // Clearing the machine leaves zeros in memory, and opcode 00 is BRK, so each pass executes one
  // at 12:3456. Bank 0 afterwards shows that the vector was taken, whether or not a report was
  // printed.
  auto run_brks = [&](int n, uint8_t report) {
    for (int i = 0; i < n; ++i) {
      m.clear();
      m.cpu.brk_report = report;
      m.cpu.k = 0x12;
      m.cpu.pc = 0x3456;
      m.cpu.flag_m = 1;
      m.cpu.s = 0x1FF;
      interp816_runOpcode(&m.cpu);
      EXPECT_EQ(m.cpu.k, 0) << "the BRK still executes";
    }
  };
  testing::internal::CaptureStderr();
  // Silent BRKs must not use up the allowance: after these three, the next run still prints all
  // eight lines.
  run_brks(3, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "reporting off prints nothing";
  testing::internal::CaptureStderr();
  // Ten BRKs with reporting on go past the limit, so the last two print nothing.
  run_brks(10, 1);
  const std::string out = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 8u);
  // Only the first line is compared. It shows S as it was before the BRK pushed anything.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "[brk] architectural BRK at $12:3456 (m=1 x=0 e=0 sp=$01FF) -- vectoring; a guest that reaches BRK is "
            "off the rails\n");
}

}  // namespace
