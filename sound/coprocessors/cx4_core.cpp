// CX4 instruction core: cache pages, program flow, the ALU and multiplier,
// data RAM and data ROM access and the register file the opcodes address.
#include <cstdio>

#include "sound/coprocessors/cx4.h"

namespace {

// Executes the chip's 16-bit instructions from two 256-word cache pages. cx4_execute makes sure
// the current block is cached, fetches a word, moves the program counter on, spends a cycle and
// hands the word to Instruction. Jumps only change the block and counter; the next cx4_execute
// loads the page if needed. Bus accesses started by register numbers 0x2E and 0x2F run beside the
// program, and cx4_step completes them through MDR. Values are kept masked to 24 bits, which the
// carry and sign logic depends on.
constexpr uint32_t kMask24 = 0xFFFFFF;
constexpr uint32_t kConstants[15] = {0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF, 0x008000,
                                     0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Only starts the access; the data moves once cx4_step has counted busPending down. The address is
// copied here, so MAR may change meanwhile, but a second start replaces an access still pending.
void StartBus(Cx4 *c, bool rom, bool write) {
  Cx4Io &io = c->io;
  io.busEnable = 1;
  io.busReading = write ? 0 : 1;
  io.busWriting = write ? 1 : 0;
  io.busPending = uint8_t(1 + (rom ? io.romWait : io.ramWait));
  io.busAddress = c->r.mar & kMask24;
}

// Reading 0x2E or 0x2F has a side effect: it starts a ROM or RAM read and returns 0, and the byte
// arrives later in MDR. Call it once per operand.
uint32_t ReadReg(Cx4 *c, uint8_t reg) {
  Cx4Registers &r = c->r;
  if (reg >= 0x60) return r.gpr[reg & 15];
  if (reg >= 0x51 && reg <= 0x5F) return kConstants[reg - 0x51];
  switch (reg) {
    case 0x01: return uint32_t(r.mul >> 24) & kMask24;
    case 0x02: return uint32_t(r.mul) & kMask24;
    case 0x03: return r.mdr;
    case 0x08: return r.romData;
    case 0x0C: return r.ramData;
    case 0x13: return r.mar;
    case 0x1C: return r.dpr;
    case 0x20: return r.pc;
    case 0x28: return r.p;
    case 0x2E: StartBus(c, true, false); return 0;
    case 0x2F: StartBus(c, false, false); return 0;
    default: return 0;
  }
}

void WriteReg(Cx4 *c, uint8_t reg, uint32_t v) {
  Cx4Registers &r = c->r;
  v &= kMask24;
  if (reg >= 0x60) {
    r.gpr[reg & 15] = v;
    return;
  }
  switch (reg) {
    // The 48-bit product is written in halves, each keeping the other.
    case 0x01: r.mul = (r.mul & 0xFFFFFF) | uint64_t(v) << 24; break;
    case 0x02: r.mul = (r.mul & 0xFFFFFF000000ull) | v; break;
    case 0x03: r.mdr = v; break;
    case 0x08: r.romData = v; break;
    case 0x0C: r.ramData = v; break;
    case 0x13: r.mar = v; break;
    case 0x1C: r.dpr = v; break;
    case 0x20: r.pc = uint8_t(v); break;
    case 0x28: r.p = uint16_t(v & 0x7FFF); break;
    // The written value is ignored; the byte sent is the low byte of MDR.
    case 0x2E: StartBus(c, true, true); break;
    case 0x2F: StartBus(c, false, true); break;
    default: break;
  }
}

void SetNz(Cx4 *c, uint32_t v) {
  c->r.n = (v >> 23) & 1;
  c->r.z = (v & kMask24) == 0;
}

// Both inputs must fit 24 bits so that the carry shows in bit 24. 0xFFFFFF + 1 gives 0 with C and
// Z set; 0x7FFFFF + 1 gives 0x800000 with V and N set.
uint32_t Add(Cx4 *c, uint32_t x, uint32_t y) {
  const uint32_t r = x + y;
  c->r.c = r > kMask24;
  c->r.v = (~(x ^ y) & (x ^ r) & 0x800000) != 0;
  SetNz(c, r);
  return r & kMask24;
}

uint32_t Sub(Cx4 *c, uint32_t x, uint32_t y) {
  const uint32_t r = x - y;
  // Equal values set C and Z; 0 - 1 clears C and gives 0xFFFFFF.
  c->r.c = x >= y;  // no borrow
  c->r.v = ((x ^ y) & (x ^ r) & 0x800000) != 0;
  SetNz(c, r);
  return r & kMask24;
}

// Moves bit 23 up to the sign bit and back, so 0xFFFFFF becomes -1.
int64_t Signed24(uint32_t v) { return int64_t(int32_t(v << 8) >> 8); }

// Folds the top 1 KiB of the 4 KiB range back, so 0xC05 reads 0x805 and the index stays inside the
// 3072 bytes.
uint16_t DataRamIndex(uint32_t address) {
  const uint16_t i = address & 0xFFF;
  return i >= 0xC00 ? uint16_t(i - 0x400) : i;
}

void ReadDataRom(Cx4 *c, uint16_t index) {
  index &= 0x3FF;
  if (!c->dataRomLoaded && !c->rdromWarned) {
    c->rdromWarned = 1;
    std::fprintf(stderr,
                 "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xe2\x80\x94\n"
                 "[cx4] every result derived from it will be wrong (reading zeros).\n"
                 "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
  }
  c->r.romData = c->dataRom[index] & kMask24;
  c->rdromHits++;
  c->rdromMap[index >> 3] |= uint8_t(1 << (index & 7));
  c->rdromBlockHits[index >> 8]++;
  // The valid flag makes the first read set both ends; without it the zeroed lowest index could
  // not rise to the true one.
  if (!c->rdromRangeValid || index < c->rdromLowest) c->rdromLowest = index;
  if (!c->rdromRangeValid || index > c->rdromHighest) c->rdromHighest = index;
  c->rdromRangeValid = 1;
}

// Eight levels deep: a ninth nested call loses the oldest entry. The counter has already moved on,
// so the saved place is the word after the call.
void Push(Cx4 *c) {
  for (int i = 7; i > 0; --i) c->stack[i] = c->stack[i - 1];
  c->stack[0] = uint32_t(c->r.pb) << 8 | c->r.pc;
}

void Pull(Cx4 *c) {
  const uint32_t v = c->stack[0];
  for (int i = 0; i < 7; ++i) c->stack[i] = c->stack[i + 1];
  // Zero fills the bottom, so a return with no saved entry goes to block 0, word 0.
  c->stack[7] = 0;
  c->r.pb = uint16_t((v >> 8) & 0x7FFF);
  c->r.pc = uint8_t(v);
}

// Moves to the next instruction word; past the end of page 0 the program
// continues on page 1 with the block in P, past the end of page 1 it halts.
void Advance(Cx4 *c) {
  if (++c->r.pc != 0) return;
  if (c->io.cachePage == 1) {
    cx4_halt(c);
    return;
  }
  c->io.cachePage = 1;
  if (c->io.cacheLock[1]) {
    cx4_halt(c);
    return;
  }
  c->r.pb = c->r.p;
  if (!cx4_cache(c)) cx4_halt(c);
}

bool Condition(const Cx4 *c, int which) {
  switch (which) {
    case 0: return true;
    case 1: return c->r.z;
    case 2: return c->r.c;
    case 3: return c->r.n;
    default: return c->r.v;
  }
}

void Instruction(Cx4 *c, uint16_t op) {
  Cx4Registers &r = c->r;
  static const int kShift[4] = {0, 1, 8, 16};
  const int family = op >> 10;
  const int sel = (op >> 8) & 3;
  const uint8_t low = uint8_t(op);
  // Taken before the operand is read; the families that use `as` work on A shifted left by 0, 1, 8
  // or 16 bits.
  const uint32_t as = (r.a << kShift[sel]) & kMask24;
  const bool imm = family & 1;
  // Odd families take the low byte as an unsigned constant, even ones as a register number. A call
  // can start a bus access, so each case calls it at most once.
  auto operand = [&] { return imm ? uint32_t(low) : ReadReg(c, low); };
  switch (family) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
      if (Condition(c, family - 0x02)) {
        // Bit 9 makes the jump far by taking the block from P.
        if (op & 0x200) r.pb = r.p;
        r.pc = low;
        cx4_step(c, 2);
      }
      break;
    case 0x07:
      // Stepping by exactly the pending count completes the access, so MDR is ready for the next
      // instruction.
      if (c->io.busEnable) cx4_step(c, c->io.busPending);
      break;
    case 0x09: {
      const bool flags[4] = {r.v, r.c, r.z, r.n};
      if (flags[sel] == bool(op & 1)) {
        // Skipping goes through Advance so that it also works across the end of a page.
        Advance(c);
        cx4_step(c, 1);
      }
      break;
    }
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
      if (Condition(c, family - 0x0A)) {
        Push(c);
        if (op & 0x200) r.pb = r.p;
        r.pc = low;
        cx4_step(c, 2);
      }
      break;
    case 0x0F:
      Pull(c);
      cx4_step(c, 2);
      break;
    case 0x10: r.mar = (r.mar + 1) & kMask24; break;
    // A compare: the flags are set and the difference is dropped.
    case 0x12: case 0x13: Sub(c, operand(), as); break;
    case 0x14: case 0x15: Sub(c, as, operand()); break;
    case 0x16:
      // Sign extension: 0x000080 becomes 0xFFFF80. Selectors 0 and 3 leave A alone but still set N
      // and Z.
      if (sel == 1) r.a = uint32_t(int32_t(int8_t(r.a))) & kMask24;
      else if (sel == 2) r.a = uint32_t(int32_t(int16_t(r.a))) & kMask24;
      SetNz(c, r.a);
      break;
    case 0x18: case 0x19: {
      const uint32_t v = operand();
      if (sel == 0) r.a = v & kMask24;
      else if (sel == 1) r.mdr = v & kMask24;
      else if (sel == 2) r.mar = v & kMask24;
      else r.p = uint16_t(v & (imm ? 0xFF : 0x7FFF));
      break;
    }
    case 0x1A: case 0x1B:
      if (sel < 3) {
        const uint32_t address = imm ? low + r.dpr : r.a;
        const uint32_t byte = c->dataRam[DataRamIndex(address)];
        // Replaces one byte lane of the RAM buffer, so three loads build a 24-bit value.
        r.ramData = (r.ramData & ~(0xFFu << (8 * sel))) | byte << (8 * sel);
      }
      break;
    case 0x1C: ReadDataRom(c, uint16_t(r.a)); break;
    case 0x1D: ReadDataRom(c, op & 0x3FF); break;
    case 0x1F:
      if (op & 0x100) r.p = uint16_t((r.p & 0x00FF) | (low & 0x7F) << 8);
      else r.p = uint16_t((r.p & 0x7F00) | low);
      break;
    case 0x20: case 0x21: r.a = Add(c, as, operand()); break;
    case 0x22: case 0x23: r.a = Sub(c, operand(), as); break;
    case 0x24: case 0x25: r.a = Sub(c, as, operand()); break;
    case 0x26: case 0x27: {
      const int64_t rhs = imm ? int64_t(low) : Signed24(ReadReg(c, low));
      // A signed product cut to 48 bits: -2 * 3 is stored as 0xFFFFFFFFFFFA. An immediate is not
      // sign-extended, so 0xFF multiplies by 255.
      r.mul = uint64_t(Signed24(r.a) * rhs) & 0xFFFFFFFFFFFFull;
      break;
    }
    case 0x28: case 0x29: r.a = ~(as ^ operand()) & kMask24; SetNz(c, r.a); break;
    case 0x2A: case 0x2B: r.a = (as ^ operand()) & kMask24; SetNz(c, r.a); break;
    case 0x2C: case 0x2D: r.a = (as & operand()) & kMask24; SetNz(c, r.a); break;
    case 0x2E: case 0x2F: r.a = (as | operand()) & kMask24; SetNz(c, r.a); break;
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37: {
      uint32_t n = operand() & 0x1F;
      // Amounts 25 to 31 act as no shift at all, while 24 clears A in the logical shifts and is a
      // full turn for the rotate.
      if (n > 24) n = 0;
      const uint32_t a = r.a & kMask24;
      switch ((family - 0x30) >> 1) {
        case 0: r.a = n >= 24 ? 0 : a >> n; break;
        case 1: r.a = uint32_t(Signed24(a) >> n) & kMask24; break;
        // Rotates within 24 bits: 0x000001 turned right by 1 gives 0x800000.
        case 2: r.a = n == 0 || n == 24 ? a : ((a >> n) | (a << (24 - n))) & kMask24; break;
        default: r.a = n >= 24 ? 0 : (a << n) & kMask24; break;
      }
      SetNz(c, r.a);
      break;
    }
    case 0x38: WriteReg(c, low, sel == 0 ? r.a : r.mdr); break;
    case 0x3A: case 0x3B:
      if (sel < 3) {
        const uint32_t address = imm ? low + r.dpr : r.a;
        c->dataRam[DataRamIndex(address)] = uint8_t(r.ramData >> (8 * sel));
      }
      break;
    case 0x3C: {
      const uint32_t t = r.a;
      r.a = r.gpr[low & 15] & kMask24;
      r.gpr[low & 15] = t & kMask24;
      break;
    }
    case 0x3E: r.a = 0; r.p = 0; r.ramData = 0; r.dpr = 0; break;
    case 0x3F: cx4_halt(c); break;
    default: break;
  }
}

}  // namespace

// Finds or loads the block for PB and leaves cachePage on it. The current page is tried first,
// then the other, which is also the preferred one to overwrite. Locked pages can still hit but are
// not replaced; false means both are locked.
bool cx4_cache(Cx4 *c) {
  Cx4Io &io = c->io;
  // A block is 256 words of 2 bytes, hence 512: base 0x8000 and block 3 give 0x8600.
  const uint32_t address = (io.cacheBase + uint32_t(c->r.pb) * 512) & kMask24;
  if (io.cacheAddress[io.cachePage] == address) return true;
  io.cachePage ^= 1;
  if (io.cacheAddress[io.cachePage] == address) return true;
  if (io.cacheLock[io.cachePage]) io.cachePage ^= 1;
  if (io.cacheLock[io.cachePage]) return false;
  io.cacheAddress[io.cachePage] = address;
  for (int i = 0; i < 256; ++i) {
    const uint32_t at = (address + 2 * uint32_t(i)) & kMask24;
    // Charged once per word, not per byte; a page from ROM with a wait of 3 costs 256 * 4 = 1024
    // cycles.
    cx4_step(c, cx4_bus_wait(c, at));
    c->programRam[io.cachePage][i] =
        uint16_t(cx4_bus_read(c, at) | cx4_bus_read(c, (at + 1) & kMask24) << 8);
  }
  return true;
}

void cx4_execute(Cx4 *c) {
  if (!cx4_cache(c)) {
    cx4_halt(c);
    return;
  }
  // Fetched before Advance, which may switch or reload the page. If Advance halts the chip, this
  // last word is still carried out.
  const uint16_t op = c->programRam[c->io.cachePage & 1][c->r.pc];
  Advance(c);
  // The cycle passes before the instruction acts, so an access finishing now is visible to it, and
  // one it starts is not charged for this cycle.
  cx4_step(c, 1);
  Instruction(c, op);
  c->instructionsExecuted++;
}
