// Two diagnostic traces of guest memory writes made through the bus accessors,
// both off unless an environment switch names the output file: the write log
// (every write while a chosen translated function or interpreted target runs,
// framed by the registers at entry and exit, for a bounded number of calls) and
// the address watch (every write to an address range, optionally with the
// register state, and an optional stop when a work-RAM byte reaches a value).
// They compare the translated program's memory traffic with the interpreter's.
// Files are written only where the user's own environment points them.
#pragma once
#include <cstdint>

extern "C" {

// True when the write log is configured and fewer calls than the maximum were logged.
bool wlog_scope_available(void);
void wlog_scope_enter(const char *name);
void wlog_scope_exit(void);
// Offers one write (width 1 or 2) to the address watch; via names a path other than the accessors.
void wlog_addr_note_via(uint8_t bank, uint16_t addr, uint16_t value, int width, const char *via);
// A work-RAM byte written without the accessors (bank $7F above $FFFF, else $7E).
void wlog_addr_note_direct(uint32_t wram_offset, uint8_t value, const char *via);

}  // extern "C"

// Connects both traces to the bus accessors and the shadow stack (at start-up,
// and again in tests after cpu_bus_reset or shadow_stack_reset).
void write_log_install();
// Closes the files and forgets the configuration (tests).
void write_log_reset();
