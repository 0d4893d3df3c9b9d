/*
 * Turns guest memory writes into text lines in up to two files. The bus observer hands each write
 * first to the scope log, then to the address watch; the two note functions feed the watch alone.
 * Scope enter and exit, connected through the shadow stack hooks, decide when the log takes
 * writes. Both traces keep their state in file-level structs, settled from the environment on
 * first use and held until write_log_reset, so changing a switch after that has no effect.
 */
#include "runtime/translated/write_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"
#include "runtime/interp/bridge_rings.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/translated/cpu_bus.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/shadow_stack.h"
#include "runtime/translated/translated_program.h"

namespace {

EnvSwitch s_sw_wlog("QUILLON_WLOG");
EnvSwitch s_sw_maxcalls("QUILLON_WLOG_MAXCALLS");
EnvSwitch s_sw_addr("QUILLON_WLOG_ADDR");
EnvSwitch s_sw_addr_cap("QUILLON_WLOG_ADDR_CAP");
EnvSwitch s_sw_state("QUILLON_WLOG_STATE");
EnvSwitch s_sw_halt("QUILLON_WLOG_ADDR_HALT");

// Write log.
struct Log {
  int configured = -1;  // undecided
  FILE *file = nullptr;
  int max_calls = 3;
  int calls = 0;
  // open lasts from enter to exit, active lets writes through, and wrote records that the call's
  // header line is already in the file.
  bool open = false, wrote = false, active = false;
  uint16_t a = 0, x = 0, y = 0;
  uint8_t m = 0, xf = 0, db = 0, pb = 0;
  char name[80] = {};
} s_log;

// Address watch.
struct Watch {
  int enabled = -1;  // undecided
  // Starts as an empty range, low end above high end, which no address matches.
  uint16_t lo = 0xFFFF, hi = 0;
  FILE *file = nullptr;
  uint64_t lines = 0;
  uint64_t cap = 2000000;
  bool state = false;
  long halt_offset = -1;
  unsigned halt_min = 0;
} s_watch;

bool log_configured() {
  if (s_log.configured < 0) {
    s_log.configured = 0;
    const char *path = s_sw_wlog.value();
    if (path && *path) {
      s_log.file = std::fopen(path, "w");
      s_log.configured = s_log.file ? 1 : 0;
    }
    // Text that is not a number gives 0, which leaves no call to log.
    if (const char *m = s_sw_maxcalls.value(); m && *m) s_log.max_calls = std::atoi(m);
  }
  return s_log.configured == 1;
}

bool watch_enabled() {
  if (s_watch.enabled < 0) {
    s_watch.enabled = 0;
    unsigned lo = 0, hi = 0;
    char path[512] = {};
    const char *v = s_sw_addr.value();
    // Takes two hex bounds and a path, as in 0100:01FF:out.txt. The path runs to the end of the
    // line, so it may hold colons and spaces; if one of the three parts is absent the watch stays
    // off.
    if (v && std::sscanf(v, "%x:%x:%511[^\n]", &lo, &hi, path) == 3 && path[0]) {
      s_watch.file = std::fopen(path, "w");
      if (s_watch.file) {
        // Unbuffered, so lines already printed survive an abrupt end of the process.
        std::setvbuf(s_watch.file, nullptr, _IONBF, 0);
        s_watch.enabled = 1;
        s_watch.lo = uint16_t(lo);
        s_watch.hi = uint16_t(hi);
      }
    }
    if (const char *c = s_sw_addr_cap.value(); c && *c) s_watch.cap = std::strtoull(c, nullptr, 0);
    s_watch.state = s_sw_state.present();
    unsigned off = 0, min = 0;
    if (const char *h = s_sw_halt.value(); h && std::sscanf(h, "%x:%x", &off, &min) == 2) {
      s_watch.halt_offset = long(off);
      s_watch.halt_min = min;
    }
  }
  return s_watch.enabled == 1;
}

void log_write(uint8_t bank, uint16_t addr, uint16_t value, int width) {
  if (!s_log.active || !s_log.file) return;
  // The header waits for the first write, so a call that writes nothing leaves no lines. It prints
  // the registers saved at entry, not the current ones.
  if (!s_log.wrote) {
    std::fprintf(s_log.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", s_log.calls,
                 s_log.name, s_log.a, s_log.x, s_log.y, s_log.m, s_log.xf, s_log.db, s_log.pb);
    s_log.wrote = true;
  }
  std::fprintf(s_log.file, "%02X:%04X=%0*X w%d\n", bank, addr, width == 2 ? 4 : 2,
               width == 2 ? value : (value & 0xFF), width);
}

// The work-RAM offset a write lands at, or -1.
long wram_offset(uint8_t bank, uint16_t addr) {
  if (bank == 0x7E) return addr;
  if (bank == 0x7F) return 0x10000 + long(addr);
  // Banks $00-$3F and $80-$BF show the first 8 KB of work RAM at $0000-$1FFF: $80:0100 gives
  // offset 0x100, the same as $7E:0100.
  if ((bank & 0x40) == 0 && addr <= 0x1FFF) return addr;
  return -1;
}

[[noreturn]] void halt(uint8_t byte, long offset) {
  std::fprintf(stderr, "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for post-mortem\n",
               byte, offset, int(snes_frame_counter), g_last_recomp_func ? g_last_recomp_func : "?",
               g_interp_wlog_pc24);
  if (g_interp_recent_dump_hook) g_interp_recent_dump_hook(512, stderr);
  // _Exit does not promise to flush open streams, and the write log is buffered, so everything is
  // flushed first.
  std::fflush(nullptr);
  std::_Exit(42);
}

void watch_write(uint8_t bank, uint16_t addr, uint16_t value, int width, const char *via) {
  // Only the 16-bit address is compared, so a range of 0100-01FF matches in every bank. The halt
  // test further down is reached only by writes that pass both this filter and the line cap.
  if (addr < s_watch.lo || addr > s_watch.hi) return;
  if (s_watch.lines >= s_watch.cap) return;
  ++s_watch.lines;
  FILE *f = s_watch.file;
  std::fprintf(f, "f%-6d %02X:%04X=%0*X w%d %s%s%s", int(snes_frame_counter), bank, addr, width == 2 ? 4 : 2,
               width == 2 ? value : (value & 0xFF), width, g_last_recomp_func ? g_last_recomp_func : "?",
               via ? " via=" : "", via ? via : "");
  if (s_watch.state) {
    CpuState *c = &g_cpu;
    // Reads bank 0 relative to the direct page register; the cast wraps the sum at 64 KB.
    auto b = [&](uint16_t o) { return cpu_read8(c, 0, uint16_t(c->d + o)); };
    auto w = [&](uint16_t o) { return cpu_read16(c, 0, uint16_t(c->d + o)); };
    std::fprintf(f,
                 " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
                 "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
                 c->a, c->x, c->y, c->s, c->d, c->db, c->flag_m, c->flag_x,
                 g_interp_wlog_pc24, b(0x36), w(0x34), w(0x38), w(0x3C), w(0x3E), b(0x42),
                 b(0x46), b(0x4A), b(0x4E), b(0x52), b(0x53), w(0x54), b(0x56), b(0x57));
  }
  std::fputc('\n', f);
  if (s_watch.halt_offset < 0) return;
  const long off = wram_offset(bank, addr);
  if (off < 0) return;
  int byte = -1;
  // A word covers two bytes: with a halt offset of 0x100, writing $1234 at offset 0xFF tests its
  // high byte, $12. A minimum of 0 stops on any value.
  if (off == s_watch.halt_offset) byte = value & 0xFF;
  else if (width == 2 && off + 1 == s_watch.halt_offset) byte = value >> 8;
  if (byte >= 0 && unsigned(byte) >= s_watch.halt_min) halt(uint8_t(byte), s_watch.halt_offset);
}

// Every accessor write: the write log while a scope is active, then the watch.
void observe(uint8_t bank, uint16_t addr, uint16_t value, int width) {
  // Settles the log's setting even outside a scope; left at -1, it would keep the observer
  // connected.
  log_configured();
  log_write(bank, addr, value, width);
  wlog_addr_note_via(bank, addr, value, width, nullptr);
  // Neither trace is on: stop offering writes (both are read once per process).
  if (s_log.configured == 0 && s_watch.enabled == 0) cpu_bus_set_write_observer(nullptr);
}

}  // namespace

extern "C" {

bool wlog_scope_available(void) { return log_configured() && s_log.calls < s_log.max_calls; }

// Saves the entry registers for a header that may be printed later. There is one scope, not a
// stack: another enter before the exit replaces the saved registers and name.
void wlog_scope_enter(const char *name) {
  if (!log_configured()) return;
  if (s_log.calls < s_log.max_calls) {
    s_log.a = g_cpu.a;
    s_log.x = g_cpu.x;
    s_log.y = g_cpu.y;
    s_log.m = g_cpu.flag_m & 1;
    s_log.xf = g_cpu.flag_x & 1;
    s_log.db = g_cpu.db;
    s_log.pb = g_cpu.pb;
    std::snprintf(s_log.name, sizeof s_log.name, "%s", name ? name : "");
    s_log.open = true;
    s_log.wrote = false;
    s_log.active = true;
  } else {
    s_log.active = false;
  }
}

void wlog_scope_exit(void) {
  if (!s_log.open) return;
  s_log.open = false;
  s_log.active = false;
  if (!s_log.wrote || !s_log.file) return;
  std::fprintf(s_log.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", s_log.calls, g_cpu.a, g_cpu.x,
               g_cpu.y, g_cpu.flag_m & 1, g_cpu.flag_x & 1, g_cpu.db);
  // Counted only when the call wrote something, so silent calls do not use up the maximum. Raised
  // after the exit line, which therefore carries the same number as its header.
  ++s_log.calls;
  std::fflush(s_log.file);
}

void wlog_addr_note_via(uint8_t bank, uint16_t addr, uint16_t value, int width, const char *via) {
  if (!watch_enabled()) return;
  watch_write(bank, addr, value, width, via);
}

void wlog_addr_note_direct(uint32_t wram_offset, uint8_t value, const char *via) {
  // Offset 0x10123 becomes $7F:0123; the cast drops the bit that chose the bank.
  wlog_addr_note_via(wram_offset > 0xFFFF ? 0x7F : 0x7E, uint16_t(wram_offset), value, 1, via);
}

}  // extern "C"

void write_log_install() {
  ShadowStackWriteLog hooks;
  hooks.configured = wlog_scope_available;
  hooks.scope_enter = wlog_scope_enter;
  hooks.scope_exit = wlog_scope_exit;
  shadow_stack_set_write_log(hooks);
  // An undecided trace (-1) counts as possibly on: the observer is connected and settles the
  // question at the first write. Once both are known to be off it is not connected again.
  if (s_log.configured != 0 || s_watch.enabled != 0) cpu_bus_set_write_observer(observe);
}

void write_log_reset() {
  if (s_log.file) std::fclose(s_log.file);
  if (s_watch.file) std::fclose(s_watch.file);
  // Back to undecided, so the next use opens the files again in "w" mode, emptying them. The
  // observer and the shadow stack hooks are left as they are.
  s_log = Log{};
  s_watch = Watch{};
}
