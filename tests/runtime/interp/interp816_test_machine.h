// A flat 16 MiB memory behind an interpreter instance, with a small case
// language so instruction vectors read like a data-sheet table:
//   init   "E=1" or "M=0 X=1", registers a x y s pc d k db (hex), flags C Z V N I D (0/1), steps=N
//   code   hex bytes placed at k:pc
//   mem    "7E1234=56 ..." bytes poked before the run
//   expect final registers and flags that differ from the start (pc defaults to
//          pc + code length), cyc=N (total cycles), and "w:ADDR=VAL" for every
//          byte the run wrote (writes to other addresses fail the case)
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/interp/interp816.h"

namespace interp816_test {

struct Machine {
  std::unique_ptr<uint8_t[]> mem{new uint8_t[1u << 24]()};
  std::vector<uint32_t> touched;  // addresses to zero before the next case
  std::map<uint32_t, uint8_t> writes;
  std::vector<uint32_t> write_order;
  std::vector<uint32_t> read_order;
  bool bad_address = false;
  Interp816 cpu;

  Machine() { interp816_init_in_place(&cpu, this, &Read, &Write); }

  static uint8_t Read(void *u, uint32_t a) {
    auto *m = static_cast<Machine *>(u);
    if (a >= (1u << 24)) m->bad_address = true;
    m->read_order.push_back(a);
    return m->mem[a & 0xFFFFFF];
  }
  static void Write(void *u, uint32_t a, uint8_t v) {
    auto *m = static_cast<Machine *>(u);
    if (a >= (1u << 24)) m->bad_address = true;
    a &= 0xFFFFFF;
    m->mem[a] = v;
    m->writes[a] = v;
    m->write_order.push_back(a);
    m->touched.push_back(a);
  }
  void poke(uint32_t a, uint8_t v) {
    mem[a & 0xFFFFFF] = v;
    touched.push_back(a & 0xFFFFFF);
  }
  void clear() {
    for (uint32_t a : touched) mem[a] = 0;
    touched.clear();
    writes.clear();
    write_order.clear();
    read_order.clear();
    bad_address = false;
    const bool pea = cpu.pea_c2ae_clears_y;
    interp816_init_in_place(&cpu, this, &Read, &Write);
    cpu.pea_c2ae_clears_y = pea;
    cpu.brk_report = 0;  // only the BRK report test prints
  }
};

inline std::vector<std::string> Tokens(const char *s) {
  std::vector<std::string> out;
  std::istringstream in(s ? s : "");
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

inline uint32_t Hex(const std::string &s) { return uint32_t(std::strtoul(s.c_str(), nullptr, 16)); }

// Reference to a register-block field by its case-language key.
inline bool Field(Interp816 &c, const std::string &key, uint16_t **w, uint8_t **b) {
  *w = nullptr;
  *b = nullptr;
  if (key == "a") *w = &c.a;
  else if (key == "x") *w = &c.x;
  else if (key == "y") *w = &c.y;
  else if (key == "s") *w = &c.s;
  else if (key == "pc") *w = &c.pc;
  else if (key == "d") *w = &c.d;
  else if (key == "k") *b = &c.k;
  else if (key == "db") *b = &c.db;
  else if (key == "C") *b = &c.flag_c;
  else if (key == "Z") *b = &c.flag_z;
  else if (key == "V") *b = &c.flag_v;
  else if (key == "N") *b = &c.flag_n;
  else if (key == "I") *b = &c.flag_i;
  else if (key == "D") *b = &c.flag_d;
  else if (key == "X") *b = &c.flag_x;
  else if (key == "M") *b = &c.flag_m;
  else if (key == "E") *b = &c.flag_e;
  else if (key == "irq") *b = &c.irq_wanted;
  else if (key == "nmi") *b = &c.nmi_wanted;
  else if (key == "wait") *b = &c.waiting;
  else if (key == "stop") *b = &c.stopped;
  else return false;
  return true;
}

struct Case {
  const char *name;
  const char *init;
  const char *code;
  const char *mem;
  const char *expect;
};

inline void Assign(Interp816 &c, const std::string &tok) {
  const auto eq = tok.find('=');
  ASSERT_NE(eq, std::string::npos) << tok;
  uint16_t *w;
  uint8_t *b;
  ASSERT_TRUE(Field(c, tok.substr(0, eq), &w, &b)) << tok;
  const uint32_t v = Hex(tok.substr(eq + 1));
  if (w) *w = uint16_t(v);
  if (b) *b = uint8_t(v);
}

inline bool SameBlock(const Interp816 &l, const Interp816 &r, std::string *diff) {
  std::ostringstream o;
  auto chk = [&](const char *n, unsigned a, unsigned b) {
    if (a != b) o << n << ": got " << std::hex << a << " want " << b << "; ";
  };
  chk("a", l.a, r.a), chk("x", l.x, r.x), chk("y", l.y, r.y), chk("s", l.s, r.s), chk("pc", l.pc, r.pc);
  chk("d", l.d, r.d), chk("k", l.k, r.k), chk("db", l.db, r.db);
  chk("C", l.flag_c, r.flag_c), chk("Z", l.flag_z, r.flag_z), chk("V", l.flag_v, r.flag_v);
  chk("N", l.flag_n, r.flag_n), chk("I", l.flag_i, r.flag_i), chk("D", l.flag_d, r.flag_d);
  chk("X", l.flag_x, r.flag_x), chk("M", l.flag_m, r.flag_m), chk("E", l.flag_e, r.flag_e);
  chk("irq", l.irq_wanted, r.irq_wanted), chk("nmi", l.nmi_wanted, r.nmi_wanted);
  chk("wait", l.waiting, r.waiting), chk("stop", l.stopped, r.stopped);
  *diff = o.str();
  return diff->empty();
}

// Runs one case on the machine; failures name the case.
inline void RunCase(Machine &m, const Case &tc) {
  SCOPED_TRACE(tc.name);
  m.clear();
  Interp816 &c = m.cpu;
  c.s = 0x01FF;
  c.pc = 0x8000;
  unsigned steps = 1;
  for (const auto &t : Tokens(tc.init)) {
    if (t.rfind("steps=", 0) == 0) {
      steps = unsigned(std::atoi(t.c_str() + 6));
      continue;
    }
    Assign(c, t);
  }
  if (c.flag_e) c.flag_m = c.flag_x = 1;
  const auto code = Tokens(tc.code);
  const uint32_t start = uint32_t(c.k) << 16 | c.pc;
  for (size_t i = 0; i < code.size(); ++i) m.poke((start & 0xFF0000) | ((start + i) & 0xFFFF), uint8_t(Hex(code[i])));
  for (const auto &t : Tokens(tc.mem)) {
    const auto eq = t.find('=');
    m.poke(Hex(t.substr(0, eq)), uint8_t(Hex(t.substr(eq + 1))));
  }
  Interp816 want = c;
  want.pc = uint16_t(c.pc + code.size());
  int want_cycles = -1;
  std::map<uint32_t, uint8_t> want_writes;
  for (const auto &t : Tokens(tc.expect)) {
    if (t.rfind("cyc=", 0) == 0) {
      want_cycles = std::atoi(t.c_str() + 4);
    } else if (t.rfind("w:", 0) == 0) {
      const auto eq = t.find('=');
      want_writes[Hex(t.substr(2, eq - 2))] = uint8_t(Hex(t.substr(eq + 1)));
    } else {
      Assign(want, t);
    }
  }
  unsigned total = 0;
  for (unsigned i = 0; i < steps; ++i) total += interp816_runOpcode(&c);
  std::string diff;
  EXPECT_TRUE(SameBlock(c, want, &diff)) << diff;
  if (want_cycles >= 0) {
    EXPECT_EQ(total, unsigned(want_cycles)) << "cycles";
  }
  EXPECT_EQ(m.writes, want_writes) << "bytes written";
  EXPECT_FALSE(m.bad_address) << "an address above 24 bits reached the bus";
}

}  // namespace interp816_test
