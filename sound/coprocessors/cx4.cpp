// CX4: record, main-CPU window, chip bus, clock and state.
#include "sound/coprocessors/cx4.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sound/coprocessors/block_packer.h"

namespace {

// Keeps the CX4 in step with the main CPU. cx4_sync turns elapsed master clocks into chip cycles
// in `owed`, and Run spends them through cx4_step on cache loads, DMA, suspension or instructions
// until the count is zero or below. The main CPU reaches data RAM and registers through cx4_read
// and cx4_write, and register writes start the work that a later sync carries out. Chip-side
// accesses are sorted by AreaOf into ROM, cartridge RAM or that same window. cx4_read and
// cx4_write do not advance the clock, so a caller that needs current values syncs first.
bool s_guard_reported = false;

enum class Area { kRom, kRam, kWindow, kNone };

// Sorts a 24-bit address and gives the offset inside its area; on kNone `*offset` is left
// untouched. The order of tests matters: the window test has no upper limit because ROM has
// already claimed $8000 and up.
Area AreaOf(uint32_t address, uint32_t *offset) {
  const uint8_t bank = uint8_t(address >> 16);
  const uint16_t off = uint16_t(address);
  const bool system = (bank & 0x40) == 0;
  if ((system && off >= 0x8000) || bank >= 0xC0) {
    *offset = uint32_t(bank & 0x7F) << 15 | (off & 0x7FFF);
    return Area::kRom;
  }
  if (bank >= 0x70 && bank <= 0x77 && off < 0x8000) {
    *offset = uint32_t(bank & 7) << 15 | off;
    return Area::kRam;
  }
  if (system && off >= 0x6000) {
    *offset = off;
    return Area::kWindow;
  }
  return Area::kNone;
}

// Leaves the clock fields, data ROM, run ring and counters alone; cx4_reset sets the clock itself.
void PowerOn(Cx4 *c) {
  std::memset(c->programRam, 0, sizeof c->programRam);
  std::memset(c->dataRam, 0, sizeof c->dataRam);
  c->r = Cx4Registers{};
  c->io = Cx4Io{};
  std::memset(c->stack, 0, sizeof c->stack);
  c->io.halt = 1;
  c->io.romFlag = 1;
  c->io.romWait = 3;
  c->io.ramWait = 3;
  c->irqPending = 0;
}

// Work that occupies the bus. Idle, the status byte and cx4_owns_bus all rest on this one test.
bool Busy(const Cx4 *c) { return c->io.cacheEnable || c->io.dmaEnable || c->io.busEnable; }

uint8_t Status(const Cx4 *c) {
  uint8_t v = uint8_t((c->io.suspendEnable ? 1 : 0) | (c->r.i ? 2 : 0));
  if (Busy(c)) return uint8_t(v | 0xC0);
  if (!c->io.halt || c->io.busEnable) v |= 0x40;
  if (c->io.busEnable) v |= 0x80;
  return v;
}

uint8_t ReadRegister(Cx4 *c, uint16_t reg) {
  Cx4Io &io = c->io;
  if (reg >= 0x7F60 && reg <= 0x7F7F) return io.vectors[reg & 0x1F];
  if ((reg >= 0x7F80 && reg <= 0x7FAF) || (reg >= 0x7FC0 && reg <= 0x7FEF)) {
    // Three byte addresses per 24-bit register, and the 0x3F mask makes $7FC0 mirror $7F80. $7F85
    // gives 5, so register 1, byte 2.
    const int n = (reg & 0x3F) / 3;
    return uint8_t(c->r.gpr[n] >> (8 * ((reg & 0x3F) % 3)));
  }
  switch (reg) {
    case 0x7F40: return uint8_t(io.dmaSource);
    case 0x7F41: return uint8_t(io.dmaSource >> 8);
    case 0x7F42: return uint8_t(io.dmaSource >> 16);
    case 0x7F43: return uint8_t(io.dmaLength);
    case 0x7F44: return uint8_t(io.dmaLength >> 8);
    case 0x7F45: return uint8_t(io.dmaTarget);
    case 0x7F46: return uint8_t(io.dmaTarget >> 8);
    case 0x7F47: return uint8_t(io.dmaTarget >> 16);
    case 0x7F48: return io.cachePage;
    case 0x7F49: return uint8_t(io.cacheBase);
    case 0x7F4A: return uint8_t(io.cacheBase >> 8);
    case 0x7F4B: return uint8_t(io.cacheBase >> 16);
    case 0x7F4C: return uint8_t(io.cacheLock[0] | io.cacheLock[1] << 1);
    case 0x7F4D: return uint8_t(io.cachePb);
    case 0x7F4E: return uint8_t(io.cachePb >> 8);
    case 0x7F4F: return io.cachePc;
    case 0x7F50: return uint8_t(io.ramWait | io.romWait << 4);
    case 0x7F51: return io.irqDisable;
    case 0x7F52: return io.romFlag;
    case 0x7F53: case 0x7F54: case 0x7F55: case 0x7F56: case 0x7F57: case 0x7F59:
    case 0x7F5B: case 0x7F5C: case 0x7F5D: case 0x7F5E: case 0x7F5F:
      return Status(c);
    default: return 0;
  }
}

// Replaces one byte and keeps the others. With `byte` from 0 to 2, a 24-bit value stays within 24
// bits.
void SetByte(uint32_t &v, int byte, uint8_t value) {
  v = (v & ~(0xFFu << (8 * byte))) | uint32_t(value) << (8 * byte);
}

void WriteRegister(Cx4 *c, uint16_t reg, uint8_t value) {
  Cx4Io &io = c->io;
  if (reg >= 0x7F60 && reg <= 0x7F7F) {
    io.vectors[reg & 0x1F] = value;
    return;
  }
  if ((reg >= 0x7F80 && reg <= 0x7FAF) || (reg >= 0x7FC0 && reg <= 0x7FEF)) {
    SetByte(c->r.gpr[(reg & 0x3F) / 3], (reg & 0x3F) % 3, value);
    return;
  }
  if (reg >= 0x7F56 && reg <= 0x7F5C) {
    io.suspendEnable = 1;
    // The address itself selects the length: $7F56 gives 32 cycles and $7F5C gives 7 * 32 = 224,
    // which still fits the byte.
    io.suspendDuration = uint8_t((reg - 0x7F55) * 32);
    return;
  }
  switch (reg) {
    case 0x7F40: case 0x7F41: case 0x7F42: SetByte(io.dmaSource, reg - 0x7F40, value); break;
    case 0x7F43: io.dmaLength = uint16_t((io.dmaLength & 0xFF00) | value); break;
    case 0x7F44: io.dmaLength = uint16_t((io.dmaLength & 0x00FF) | value << 8); break;
    case 0x7F45: case 0x7F46: case 0x7F47:
      SetByte(io.dmaTarget, reg - 0x7F45, value);
      // The high target byte is the trigger, so source, length and the lower target bytes have to
      // be written before it. While a program runs, the write only stores the byte.
      if (reg == 0x7F47 && io.halt) io.dmaEnable = 1;
      break;
    case 0x7F48:
      io.cachePage = value & 1;
      if (io.halt) io.cacheEnable = 1;
      break;
    case 0x7F49: case 0x7F4A: case 0x7F4B: SetByte(io.cacheBase, reg - 0x7F49, value); break;
    case 0x7F4C:
      io.cacheLock[0] = value & 1;
      io.cacheLock[1] = (value >> 1) & 1;
      break;
    case 0x7F4D: io.cachePb = uint16_t((io.cachePb & 0x7F00) | value); break;
    case 0x7F4E: io.cachePb = uint16_t((io.cachePb & 0x00FF) | (value & 0x7F) << 8); break;
    case 0x7F4F:
      io.cachePc = value;
      // Starts a program only from halt; on a running chip the write changes cachePc and leaves
      // the program counter alone.
      if (io.halt) {
        io.halt = 0;
        c->r.pb = io.cachePb;
        c->r.pc = value;
        // ringCount keeps growing and serves as the sequence number; only the slot wraps, so the
        // newest entry overwrites the oldest.
        c->ring[c->ringCount % kCx4RunRingEntries] = {c->ringCount, io.cachePb, value, io.cacheBase};
        c->ringCount++;
      }
      break;
    case 0x7F50:
      io.ramWait = value & 7;
      io.romWait = (value >> 4) & 7;
      break;
    case 0x7F51:
      io.irqDisable = value & 1;
      if (io.irqDisable) {
        c->r.i = false;
        c->irqPending = 0;
      }
      break;
    case 0x7F52: io.romFlag = value & 1; break;
    case 0x7F53:
      // Releases the lock that Dma sets. Setting `halt` directly, not through cx4_halt, stops the
      // program without raising an interrupt.
      io.lock = 0;
      io.halt = 1;
      break;
    case 0x7F55:
      io.suspendEnable = 1;
      // Zero means no time limit: Run keeps letting time pass until $7F5D clears the suspension.
      io.suspendDuration = 0;
      break;
    case 0x7F5D: io.suspendEnable = 0; break;
    case 0x7F5E:
      // The I flag is the chip's interrupt request: clearing it also drops
      // the request to the main CPU, or the line would stay raised forever.
      c->r.i = false;
      c->irqPending = 0;
      break;
    default: break;
  }
}

// Copies the whole block in one call, even past the owed time; `owed` then goes negative and later
// syncs pay it back. A length of zero copies nothing.
void Dma(Cx4 *c) {
  Cx4Io &io = c->io;
  // Cleared first so that neither the lock exit nor a finished copy makes Run start the same
  // transfer again.
  io.dmaEnable = 0;
  uint32_t so = 0, to = 0;
  const Area sa = AreaOf(io.dmaSource, &so), ta = AreaOf(io.dmaTarget, &to);
  if (sa == ta && (sa == Area::kRom || sa == Area::kRam)) {
    io.lock = 1;  // both ends on one memory: the chip waits for the main CPU
    return;
  }
  for (uint32_t i = 0; i < io.dmaLength; ++i) {
    const uint32_t src = (io.dmaSource + i) & 0xFFFFFF, dst = (io.dmaTarget + i) & 0xFFFFFF;
    // Each end is charged separately: from ROM with a wait of 3 to the window costs 4 + 1 = 5
    // cycles a byte.
    cx4_step(c, cx4_bus_wait(c, src));
    const uint8_t b = cx4_bus_read(c, src);
    cx4_step(c, cx4_bus_wait(c, dst));
    cx4_bus_write(c, dst, b);
  }
}

// True when passing time could change nothing. A locked or suspended chip does not count as idle,
// although it executes nothing.
bool Idle(const Cx4 *c) {
  return !Busy(c) && c->io.halt && !c->io.lock && !c->io.suspendEnable;
}

// Each pass does one whole piece of work, so the loop may end with `owed` below zero. Suspension
// is tested before cache loads and DMA and holds both back.
void Run(Cx4 *c) {
  // Some passes cost no cycles, such as a cache request that already hits or a DMA of length zero.
  // The extra 4096 passes leave room for those; 100 owed cycles allow 4196 passes.
  int64_t allowance = c->owed + 4096;
  while (c->owed > 0) {
    if (allowance-- <= 0) {
      if (!s_guard_reported) std::fprintf(stderr, "[cx4] sync guard tripped \xe2\x80\x94 DSP is not converging\n");
      s_guard_reported = true;
      c->owed = 0;
      return;
    }
    Cx4Io &io = c->io;
    if (Idle(c)) {  // halted with nothing pending: the rest of the time passes idle
      c->owed = 0;
      return;
    }
    // Locked, or suspended without limit: only the clock (and a bus access)
    // moves, so the owed time passes at once.
    if (io.lock || (io.suspendEnable && !io.suspendDuration)) {
      cx4_step(c, uint32_t(c->owed));
    } else if (!io.suspendEnable) {
      if (io.cacheEnable) {
        // Cleared before the load so one request is served once. If both pages are locked the load
        // fails, and cx4_halt raises the interrupt unless it is disabled.
        io.cacheEnable = 0;
        if (!cx4_cache(c)) cx4_halt(c);
      } else if (io.dmaEnable) {
        Dma(c);
      } else if (io.halt) {
        // Reached when only a bus access is left after a halt; single cycles let it finish.
        cx4_step(c, 1);
      } else {
        cx4_execute(c);
      }
    } else if (io.suspendDuration) {
      cx4_step(c, io.suspendDuration);
      io.suspendEnable = 0;
      io.suspendDuration = 0;
    }
  }
}

}  // namespace

// Cycles for one access: the wait setting plus one, so the power-on setting of 3 costs 4. The
// window and unmapped space cost 1.
uint32_t cx4_bus_wait(const Cx4 *c, uint32_t address) {
  uint32_t off = 0;
  switch (AreaOf(address, &off)) {
    case Area::kRom: return 1u + c->io.romWait;
    case Area::kRam: return 1u + c->io.ramWait;
    default: return 1;
  }
}

uint8_t cx4_bus_read(Cx4 *c, uint32_t address) {
  uint32_t off = 0;
  switch (AreaOf(address, &off)) {
    // The modulo repeats a small image across the area, and the size test keeps it from dividing
    // by zero.
    case Area::kRom: return c->rom && c->romSize ? c->rom[off % c->romSize] : 0;
    case Area::kRam: return c->ram && c->ramSize ? c->ram[off % c->ramSize] : 0;
    // The chip sees its own data RAM and registers here, by the same decoding as the main CPU.
    case Area::kWindow: return cx4_read(c, uint16_t(off));
    default: return 0;
  }
}

void cx4_bus_write(Cx4 *c, uint32_t address, uint8_t value) {
  uint32_t off = 0;
  switch (AreaOf(address, &off)) {
    case Area::kRam:
      if (c->ram && c->ramSize) c->ram[off % c->ramSize] = value;
      break;
    case Area::kWindow: cx4_write(c, uint16_t(off), value); break;
    default: break;  // ROM and unmapped space ignore writes
  }
}

// The one place where chip time passes. Any code that spends cycles has to come through here, or a
// pending bus access would not count down.
void cx4_step(Cx4 *c, uint32_t cycles) {
  c->owed -= cycles;
  Cx4Io &io = c->io;
  if (!io.busEnable) return;
  // With 4 pending and steps of 1, the count goes 3, 2, 1 and the fourth step completes the
  // access.
  if (io.busPending > cycles) {
    io.busPending = uint8_t(io.busPending - cycles);
    return;
  }
  io.busPending = 0;
  io.busEnable = 0;
  // The byte replaces all of MDR, so the upper 16 bits become zero.
  if (io.busReading) c->r.mdr = cx4_bus_read(c, io.busAddress);
  // MDR is sampled when the access completes, not when it starts, so changing it in between
  // changes the byte written.
  if (io.busWriting) cx4_bus_write(c, io.busAddress, uint8_t(c->r.mdr));
  io.busReading = io.busWriting = 0;
}

void cx4_halt(Cx4 *c) {
  c->io.halt = 1;
  if (!c->io.irqDisable) {
    c->irqPending = 1;
    c->r.i = true;
  }
}

extern "C" {

// The record borrows the ROM and RAM buffers: they must outlive it, and cx4_destroy frees only the
// record. A null buffer gets size 0, which the bus functions test.
Cx4 *cx4_create(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size) {
  auto *c = static_cast<Cx4 *>(std::calloc(1, sizeof(Cx4)));
  if (!c) return nullptr;
  c->rom = rom;
  c->romSize = rom ? rom_size : 0;
  c->ram = ram;
  c->ramSize = ram ? ram_size : 0;
  PowerOn(c);
  return c;
}

void cx4_destroy(Cx4 *c) { std::free(c); }

void cx4_reset(Cx4 *c, uint64_t master_clock) {
  if (!c) return;
  PowerOn(c);
  c->lastSync = master_clock;
  c->remainder = 0;
  c->owed = 0;
}

void cx4_sync(Cx4 *c, uint64_t master_clock) {
  // A nested call during Run would spend the same owed cycles twice over, so it returns at once.
  if (!c || c->inSync) return;
  // A clock that stands still or moves back only re-anchors; the unsigned subtraction below would
  // otherwise wrap to a huge span.
  if (master_clock <= c->lastSync) {
    c->lastSync = master_clock;
    return;
  }
  // The remainder carries the fraction between syncs. One master clock gives 0 cycles and
  // remainder 20000000; the next makes 40000000, so 1 cycle and remainder 18522728. 128 bits keep
  // a long span from overflowing the product.
  const unsigned __int128 total = (unsigned __int128)(master_clock - c->lastSync) * kCx4ChipHz + c->remainder;
  c->remainder = uint32_t(total % kCx4MasterHz);
  c->lastSync = master_clock;
  // At most a second of chip time per sync: the owed count stays bounded even
  // when the last sync lies far back.
  const unsigned __int128 cycles = total / kCx4MasterHz;
  c->owed += cycles > kCx4ChipHz ? int64_t(kCx4ChipHz) : int64_t(cycles);
  // Still paying off an earlier overrun.
  if (c->owed <= 0) return;
  if (Idle(c)) {
    // Time spent idle is dropped, so a program started later does not begin with a backlog.
    c->owed = 0;
    return;
  }
  c->inSync = 1;
  Run(c);
  c->inSync = 0;
}

// Data RAM shows at $6000-$6BFF and again at $7000-$7BFF. The top 1 KiB of each half is registers,
// folded to one range: $6F4F becomes $7F4F.
uint8_t cx4_read(Cx4 *c, uint16_t address) {
  if (!c) return 0;
  const uint16_t low = address & 0xFFF;
  if (address >= 0x6000 && address < 0x8000 && low < 0xC00) return c->dataRam[low];
  if (address >= 0x6000 && address < 0x8000) return ReadRegister(c, uint16_t(0x7C00 | (address & 0x3FF)));
  return 0;
}

void cx4_write(Cx4 *c, uint16_t address, uint8_t value) {
  if (!c) return;
  const uint16_t low = address & 0xFFF;
  if (address >= 0x6000 && address < 0x8000 && low < 0xC00) c->dataRam[low] = value;
  else if (address >= 0x6000 && address < 0x8000) WriteRegister(c, uint16_t(0x7C00 | (address & 0x3FF)), value);
}

int cx4_owns_bus(Cx4 *c) { return c && Busy(c) ? 1 : 0; }

uint8_t cx4_read_vector_override(Cx4 *c, uint16_t address) {
  // $FFE0-$FFFF land on the vector bytes: $FFEA becomes $7F6A, vector byte 10. $FFC0-$FFDF land on
  // $7F40-$7F5F.
  return c ? ReadRegister(c, uint16_t(0x7F40 | (address & 0x3F))) : 0;
}

uint8_t *cx4_ram_ptr(Cx4 *c, uint16_t address) {
  if (!c || address < 0x6000 || address >= 0x8000 || (address & 0xFFF) >= 0xC00) return nullptr;
  return &c->dataRam[address & 0xFFF];
}

// The sequence of calls below is the block format, with pads filling it to kCx4StateBytes; moving
// or resizing one shifts everything after it. Data ROM, the run ring and the counters are not part
// of it.
void cx4_saveload(Cx4 *c, StateStream *st) {
  if (!c || !st) return;
  uint8_t block[kCx4StateBytes];
  // A stream without a `peek` is taken as a saving one.
  const bool saving = st->peek == nullptr;
  if (!saving) {
    std::memset(block, 0, sizeof block);
    ss_bytes(st, block, sizeof block);
    if (state_stream_failed(st)) return;  // refused: the chip stays as it was
  }
  BlockPacker k{block, saving};
  for (auto &page : c->programRam)
    for (uint16_t &w : page) k.le(w);
  k.raw(c->dataRam, kCx4DataRamBytes);
  Cx4Registers &r = c->r;
  k.le(r.pb);
  k.le(r.pc);
  for (bool *f : {&r.n, &r.z, &r.c, &r.v, &r.i}) k.flag(*f);
  k.le(r.a);
  k.le(r.p);
  k.pad(2);
  k.le(r.mul);
  for (uint32_t *w : {&r.mdr, &r.romData, &r.ramData, &r.mar, &r.dpr}) k.le(*w);
  for (uint32_t &g : r.gpr) k.le(g);
  k.pad(4);
  Cx4Io &io = c->io;
  for (uint8_t *b : {&io.lock, &io.halt, &io.irqDisable, &io.romFlag}) k.le(*b);
  k.raw(io.vectors, 32);
  for (uint8_t *b : {&io.romWait, &io.ramWait, &io.suspendEnable, &io.suspendDuration, &io.cacheEnable,
                     &io.cachePage, &io.cacheLock[0], &io.cacheLock[1]})
    k.le(*b);
  k.le(io.cacheAddress[0]);
  k.le(io.cacheAddress[1]);
  k.le(io.cacheBase);
  k.le(io.cachePb);
  k.le(io.cachePc);
  k.pad(1);
  k.le(io.dmaEnable);
  k.pad(3);
  k.le(io.dmaSource);
  k.le(io.dmaTarget);
  k.le(io.dmaLength);
  k.pad(2);
  for (uint8_t *b : {&io.busEnable, &io.busReading, &io.busWriting, &io.busPending}) k.le(*b);
  k.le(io.busAddress);
  for (uint32_t &s : c->stack) k.le(s);
  k.le(c->irqPending);
  k.le(c->owed);
  k.le(c->remainder);
  if (saving) {
    ss_bytes(st, block, sizeof block);
    return;
  }
  // Keep every loaded index and width in range, and the owed time bounded so
  // a damaged block cannot stall the next sync.
  io.cachePage &= 1;
  io.cacheLock[0] &= 1;
  io.cacheLock[1] &= 1;
  io.romWait &= 7;
  io.ramWait &= 7;
  io.cacheBase &= 0xFFFFFF;
  io.cachePb &= 0x7FFF;
  io.dmaSource &= 0xFFFFFF;
  io.dmaTarget &= 0xFFFFFF;
  io.busAddress &= 0xFFFFFF;
  r.pb &= 0x7FFF;
  r.p &= 0x7FFF;
  r.a &= 0xFFFFFF;
  r.mul &= 0xFFFFFFFFFFFFull;
  for (uint32_t *w : {&r.mdr, &r.romData, &r.ramData, &r.mar, &r.dpr}) *w &= 0xFFFFFF;
  for (uint32_t &g : r.gpr) g &= 0xFFFFFF;
  // A stack entry is a 15-bit block above an 8-bit counter, 23 bits in all.
  for (uint32_t &s : c->stack) s &= 0x7FFFFF;
  // cx4_sync relies on a remainder below the divisor.
  c->remainder %= kCx4MasterHz;
  c->owed = std::clamp<int64_t>(c->owed, -(int64_t(1) << 24), int64_t(1) << 16);
}

void cx4_saveload_clock(Cx4 *c, StateStream *st) {
  if (c && st) ss_u64(st, c->lastSync);
}

uint8_t cx4_irq_pending(const Cx4 *c) { return c ? c->irqPending : 0; }
void cx4_irq_acknowledge(Cx4 *c) {
  if (c) c->irqPending = 0;
}
uint8_t cx4_firmware_loaded(const Cx4 *c) { return c ? c->dataRomLoaded : 0; }
uint8_t cx4_locked(const Cx4 *c) { return c ? c->io.lock : 0; }
uint64_t cx4_instructions_executed(const Cx4 *c) { return c ? c->instructionsExecuted : 0; }
uint32_t cx4_rdrom_hits(const Cx4 *c) { return c ? c->rdromHits : 0; }
uint32_t cx4_rdrom_block_hits(const Cx4 *c, int block) {
  return c && block >= 0 && block < 4 ? c->rdromBlockHits[block] : 0;
}
// One bit per data ROM entry, so repeated reads of an entry count once.
uint32_t cx4_rdrom_distinct(const Cx4 *c) {
  if (!c) return 0;
  uint32_t n = 0;
  for (uint8_t b : c->rdromMap) n += uint32_t(__builtin_popcount(b));
  return n;
}
void cx4_rdrom_index_range(const Cx4 *c, uint16_t *lowest, uint16_t *highest) {
  const bool valid = c && c->rdromRangeValid;
  if (lowest) *lowest = valid ? c->rdromLowest : 0;
  if (highest) *highest = valid ? c->rdromHighest : 0;
}
uint32_t cx4_run_ring_count(const Cx4 *c) { return c ? c->ringCount : 0; }
// Copies the newest entries, oldest of them first. With ringCount 5000 and count 3, slots 901 to
// 903 give sequences 4997 to 4999.
uint32_t cx4_run_ring_copy(const Cx4 *c, Cx4RunEntry *out, uint32_t count) {
  if (!c || !out || !count) return 0;
  const uint32_t n = std::min({count, c->ringCount, kCx4RunRingEntries});
  for (uint32_t i = 0; i < n; ++i) out[i] = c->ring[(c->ringCount - n + i) % kCx4RunRingEntries];
  return n;
}

}  // extern "C"
