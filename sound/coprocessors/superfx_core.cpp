// SuperFX instruction core: the GSU's bus, the clock costs of its memory
// accesses, the instruction cache, the ROM and RAM buffers, the instruction
// set with its ALT and B prefixes, and PLOT/RPIX through the pixel caches.
#include <cstring>

#include "runtime/base/byte_order.h"
#include "sound/coprocessors/superfx.h"

namespace {

inline uint32_t Wait(const SuperFx *g) { return g->clsr ? 0 : 1; }  // the slow clock adds one per access
inline uint32_t MemoryCost(const SuperFx *g) { return 5 + Wait(g); }

uint8_t BusRead(const SuperFx *g, uint8_t bank, uint16_t address) {
  if (bank <= 0x3F) return g->rom[(uint32_t(bank) << 15 | (address & 0x7FFF)) & g->romMask];
  if (bank >= 0x40 && bank <= 0x5F) return g->rom[(uint32_t(bank) << 16 | address) & g->romMask];
  if (bank == 0x70 || bank == 0x71) return g->ram[(uint32_t(bank) << 16 | address) & g->ramMask];
  return 0;
}

inline uint8_t *RamAt(SuperFx *g, uint8_t bank, uint16_t address) {
  return &g->ram[(uint32_t(bank) << 16 | address) & g->ramMask];
}
inline uint8_t RamBank(const SuperFx *g) { return uint8_t(0x70 + g->rambr); }

// Clocks pass: the owed time goes down and the ROM and RAM buffers count
// towards their fill and their posted store.
inline void Tick(SuperFx *g, uint32_t clocks) {
  g->owed -= clocks;
  if (__builtin_expect(g->romCountdown != 0, 0)) {
    if (clocks >= g->romCountdown) {
      g->romCountdown = 0;
      g->sfr &= uint16_t(~kSfrRomPending);
    } else {
      g->romCountdown -= clocks;
    }
  }
  if (__builtin_expect(g->ramCountdown != 0, 0)) {
    if (clocks >= g->ramCountdown) {
      g->ramCountdown = 0;
      *RamAt(g, RamBank(g), g->ramBufferAddr) = g->ramBufferByte;
    } else {
      g->ramCountdown -= clocks;
    }
  }
}

void WaitRom(SuperFx *g) {
  if (g->romCountdown) Tick(g, g->romCountdown);
}
void WaitRam(SuperFx *g) {
  if (g->ramCountdown) Tick(g, g->ramCountdown);
}

// One byte of the program stream at R15's address, with its cost.
[[gnu::always_inline]] inline uint8_t Fetch(SuperFx *g, uint16_t address) {
  const uint16_t window = uint16_t(address - g->cbr);
  if (window < 512) {
    const uint32_t at = address & 0x1FF, line = at >> 4;
    if (!g->cacheValid[line]) {
      const uint16_t first = uint16_t(address & 0xFFF0);
      for (int i = 0; i < 16; ++i) {
        Tick(g, MemoryCost(g));
        g->cache[(line << 4) | uint32_t(i)] = BusRead(g, g->pbr, uint16_t(first + i));
      }
      g->cacheValid[line] = 1;
    }
    Tick(g, 1 + Wait(g));
    return g->cache[at];
  }
  if (g->pbr < 0x60) WaitRom(g);
  else WaitRam(g);
  Tick(g, MemoryCost(g));
  return BusRead(g, g->pbr, address);
}

// An operand byte through the pipeline: the byte already fetched is taken and
// the pipeline refills from the next address.
uint8_t Operand(SuperFx *g) {
  g->r[15].v++;
  const uint8_t v = g->pipeline;
  g->nextPc = uint32_t(g->pbr) << 16 | g->r[15].v;
  g->pipeline = Fetch(g, g->r[15].v);
  return v;
}

void SetReg(SuperFx *g, unsigned n, uint16_t v) {
  g->r[n].v = v;
  if (n == 14) superfx_start_rom_fetch(g);
  if (n == 15) g->r15Written = 1;
}
inline void SetDest(SuperFx *g, uint16_t v) { SetReg(g, g->dreg, v); }
inline uint16_t Src(const SuperFx *g) { return g->r[g->sreg].v; }

inline void SetFlag(SuperFx *g, uint16_t bit, bool on) {
  if (on) g->sfr |= bit;
  else g->sfr &= uint16_t(~bit);
}
inline void SetSz(SuperFx *g, uint16_t v) {
  SetFlag(g, kSfrS, v & 0x8000);
  SetFlag(g, kSfrZ, v == 0);
}

// RAM through the data bus: loads wait for a posted store, stores are posted.
uint8_t LoadByte(SuperFx *g, uint16_t address) {
  WaitRam(g);
  return *RamAt(g, RamBank(g), address);
}
uint16_t LoadWord(SuperFx *g, uint16_t address) {
  WaitRam(g);
  g->ramAddr = address;
  return uint16_t(*RamAt(g, RamBank(g), address) | *RamAt(g, RamBank(g), address ^ 1) << 8);
}
void StoreByte(SuperFx *g, uint16_t address, uint8_t value) {
  WaitRam(g);
  g->ramBufferAddr = address;
  g->ramBufferByte = value;
  g->ramCountdown = MemoryCost(g);
}
// A word: the low byte goes straight in behind the wait, the high byte is posted.
void StoreWord(SuperFx *g, uint16_t address, uint16_t value) {
  WaitRam(g);
  g->ramAddr = address;
  *RamAt(g, RamBank(g), address) = uint8_t(value);
  StoreByte(g, address ^ 1, uint8_t(value >> 8));
}

uint8_t ColourFor(const SuperFx *g, uint8_t c) {
  if (g->por & 0x04) return uint8_t((g->colr & 0xF0) | (c >> 4));  // high nibble
  if (g->por & 0x08) return uint8_t((g->colr & 0xF0) | (c & 0x0F));  // freeze high
  return c;
}

// Pixel geometry of the frame: bitplanes per colour mode and character layout.
inline int Bitplanes(const SuperFx *g) {
  static const int kPlanes[4] = {2, 4, 4, 8};
  return kPlanes[g->scmr & 3];
}
inline bool EightBit(const SuperFx *g) { return (g->scmr & 3) == 3; }

uint32_t CharRowAddress(const SuperFx *g, uint32_t x, uint32_t y) {
  const int height = (g->por & 0x10) ? 3 : ((g->scmr >> 2) & 1) | ((g->scmr >> 4) & 2);
  uint32_t cn;
  switch (height) {
    case 0: cn = (x >> 3) * 16 + (y >> 3); break;
    case 1: cn = (x >> 3) * 20 + (y >> 3); break;
    case 2: cn = (x >> 3) * 24 + (y >> 3); break;
    default: cn = ((y & 0x80) << 2) | ((x & 0x80) << 1) | ((y & 0x78) << 1) | ((x & 0x78) >> 3); break;
  }
  return (uint32_t(g->scbr) << 10) + cn * uint32_t(8 * Bitplanes(g)) + (y & 7) * 2;
}
inline uint32_t PlaneOffset(int n) { return uint32_t(n & 1) + uint32_t(n >> 1) * 16; }

void FlushPixelCache(SuperFx *g, SuperFxPixelCache &p) {
  if (!p.pending) return;
  WaitRam(g);  // a posted store lands before the frame is touched
  const uint32_t y = (p.offset >> 5) & 0xFF, x = (p.offset & 31) << 3;
  const uint32_t base = CharRowAddress(g, x, y);
  // The eight pixels as one word, pixel i in byte i: plane n's bits, one per
  // byte, multiplied together so that pixel i's lands on bit 7 - i of the
  // top byte (the partial products below it do not overlap, so no carry).
  uint64_t pixels;
  static_assert(sizeof p.data == sizeof pixels, "eight pixels");
  if (kHostLittleEndian) {
    std::memcpy(&pixels, p.data, sizeof pixels);
  } else {
    pixels = 0;
    for (int i = 0; i < 8; ++i) pixels |= uint64_t(p.data[i]) << (8 * i);
  }
  const uint8_t pending = p.pending;
  const int planes = Bitplanes(g);
  for (int n = 0; n < planes; ++n) {
    const uint8_t bits = uint8_t((((pixels >> n) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
    uint8_t *at = RamAt(g, 0x70, uint16_t(base + PlaneOffset(n)));
    *at = pending == 0xFF ? bits : uint8_t((*at & ~pending) | (bits & pending));
  }
  // Each plane's byte is read (unless all eight pixels are new) and written.
  // The clocks pass in one go: no store is posted meanwhile, and the ROM
  // buffer counts the same over their sum as over each access in turn.
  Tick(g, uint32_t(planes) * MemoryCost(g) * (pending == 0xFF ? 1 : 2));
  p.pending = 0;
}

bool Transparent(const SuperFx *g, uint8_t c) {
  if (g->por & 0x01) return false;
  if (EightBit(g) && !(g->por & 0x08)) return c == 0;
  return (c & 0x0F) == 0;
}

uint8_t PlotColour(const SuperFx *g, uint32_t dither_x, uint32_t y) {
  if ((g->por & 0x02) && !EightBit(g)) return uint8_t((g->colr >> (((dither_x ^ y) & 1) * 4)) & 15);
  return g->colr;
}

[[gnu::noinline]] void EnhancedPlot(SuperFx *g) {
  const uint32_t x = g->r[1].v, y = g->r[2].v;
  const uint8_t c = PlotColour(g, x - g->wsExtra, y);
  g->r[1].v++;
  if (Transparent(g, c) || x >= g->wsPitch || y >= g->wsHeight || !g->wsDrawColour) return;
  const uint8_t depth = uint8_t((1u << Bitplanes(g)) - 1);
  const uint8_t v = uint8_t(c & depth);
  g->wsDrawColour[y * g->wsPitch + x] = v;
  g->wsDrawMask[y * g->wsPitch + x] = v ? 1 : 0;
}

// A colour into the pixel caches at (x, y): a new row of eight pushes the
// older cache out to the frame, a full row goes out at once.
[[gnu::always_inline]] inline void PlotPixel(SuperFx *g, uint32_t x, uint32_t y, uint8_t c) {
  const uint16_t offset = uint16_t(y << 5 | x >> 3);
  SuperFxPixelCache &p0 = g->pixel[0];
  if (offset != p0.offset) {
    FlushPixelCache(g, g->pixel[1]);
    g->pixel[1] = p0;
    p0.offset = offset;
    p0.pending = 0;
  }
  p0.data[x & 7] = c;
  p0.pending |= uint8_t(0x80 >> (x & 7));
  if (p0.pending == 0xFF) FlushPixelCache(g, p0);
}

// Whether PLOT's colour is the colour register as it stands and goes to the
// pixel caches (no dither, no widescreen re-render): then it is the same for
// every pixel of a span.
inline bool PlainPlot(const SuperFx *g) {
  return !(g->wsEnhancedPlot && g->mode == kSuperFxModeWidescreen) && !((g->por & 0x02) && !EightBit(g));
}

[[gnu::always_inline]] inline void Plot(SuperFx *g) {
  if (__builtin_expect(g->wsEnhancedPlot && g->mode == kSuperFxModeWidescreen, 0)) {
    EnhancedPlot(g);
    return;
  }
  const uint32_t x = g->r[1].v & 0xFF, y = g->r[2].v & 0xFF;
  const uint8_t c = PlotColour(g, x, y);
  g->r[1].v++;
  if (Transparent(g, c)) return;
  PlotPixel(g, x, y, c);
}

uint16_t Rpix(SuperFx *g) {
  const uint32_t x = g->r[1].v, y = g->r[2].v;
  if (g->wsEnhancedPlot && g->mode == kSuperFxModeWidescreen) {
    const bool inside = x < g->wsPitch && y < g->wsHeight && g->wsDrawColour;
    return inside ? g->wsDrawColour[x + y * g->wsPitch] : 0;
  }
  superfx_flush_pixel_caches(g);
  for (int n = 0; n < Bitplanes(g); ++n) Tick(g, MemoryCost(g));
  return superfx_read_pixel(g, x & 0xFF, y & 0xFF);
}

inline void Stop(SuperFx *g) {
  g->sfr &= uint16_t(~kSfrGo);
  if (!(g->cfgr & 0x80)) {
    g->sfr |= kSfrIrq;
    g->irq = 1;
  }
  g->pipeline = 0x01;
  superfx_job_stopped(g);
}

inline uint16_t Add(SuperFx *g, uint16_t a, uint16_t b, bool carry_in) {
  const uint32_t r = uint32_t(a) + b + (carry_in ? 1 : 0);
  SetFlag(g, kSfrOv, ~(a ^ b) & (b ^ r) & 0x8000);
  SetFlag(g, kSfrCy, r >= 0x10000);
  SetSz(g, uint16_t(r));
  return uint16_t(r);
}
inline uint16_t Sub(SuperFx *g, uint16_t a, uint16_t b, bool borrow_in) {
  const int32_t r = int32_t(a) - b - (borrow_in ? 1 : 0);
  SetFlag(g, kSfrOv, (a ^ b) & (a ^ uint32_t(r)) & 0x8000);
  SetFlag(g, kSfrCy, r >= 0);
  SetSz(g, uint16_t(r));
  return uint16_t(r);
}

void Branch(SuperFx *g, bool taken) {
  const int8_t e = int8_t(Operand(g));
  if (taken) SetReg(g, 15, uint16_t(g->r[15].v + e));
}

// Executes one opcode; returns true for a prefix, which keeps ALT, B and the
// register selection for the next instruction.
[[gnu::always_inline]] inline bool Execute(SuperFx *g, uint8_t op) {
  const unsigned n = op & 15;
  // The prefixes and the source register, read where an instruction uses them.
  const auto alt1 = [g] { return (g->sfr & kSfrAlt1) != 0; };
  const auto alt2 = [g] { return (g->sfr & kSfrAlt2) != 0; };
  const auto alt = [g] { return unsigned(g->sfr >> 8) & 3u; };
  const auto s = [g] { return Src(g); };
  switch (op >> 4) {
    case 0x0:
      switch (op) {
        case 0x00: Stop(g); return false;
        case 0x01: return false;
        case 0x02:
          if ((g->r[15].v & 0xFFF0) != g->cbr) {
            g->cbr = g->r[15].v & 0xFFF0;
            superfx_flush_cache(g);
          }
          return false;
        case 0x03: {
          const uint16_t v = uint16_t(s() >> 1);
          SetFlag(g, kSfrCy, s() & 1);
          SetSz(g, v);
          SetDest(g, v);
          return false;
        }
        case 0x04: {
          const uint16_t v = uint16_t(s() << 1 | ((g->sfr & kSfrCy) ? 1 : 0));
          SetFlag(g, kSfrCy, s() & 0x8000);
          SetSz(g, v);
          SetDest(g, v);
          return false;
        }
        default: {
          const uint16_t f = g->sfr;
          const bool z = f & kSfrZ, cy = f & kSfrCy, sgn = f & kSfrS, ov = f & kSfrOv;
          bool taken = false;
          switch (op) {
            case 0x05: taken = true; break;
            case 0x06: taken = sgn == ov; break;
            case 0x07: taken = sgn != ov; break;
            case 0x08: taken = !z; break;
            case 0x09: taken = z; break;
            case 0x0A: taken = !sgn; break;
            case 0x0B: taken = sgn; break;
            case 0x0C: taken = !cy; break;
            case 0x0D: taken = cy; break;
            case 0x0E: taken = !ov; break;
            default: taken = ov; break;
          }
          Branch(g, taken);
          return true;  // a branch keeps the prefixes for the delay slot
        }
      }
    case 0x1:
      if (g->sfr & kSfrB) {
        SetReg(g, n, s());  // MOVE
        return false;
      }
      g->dreg = uint8_t(n);
      return true;
    case 0x2:
      g->sreg = g->dreg = uint8_t(n);
      g->sfr |= kSfrB;
      return true;
    case 0x3:
      if (n <= 11) {
        if (alt1()) StoreByte(g, g->r[n].v, uint8_t(s()));
        else StoreWord(g, g->r[n].v, s());
        return false;
      }
      if (n == 12) {  // LOOP
        const uint16_t v = uint16_t(g->r[12].v - 1);
        g->r[12].v = v;
        SetSz(g, v);
        if (v) SetReg(g, 15, g->r[13].v);
        return false;
      }
      if (n == 13) g->sfr = uint16_t((g->sfr & ~kSfrAlt2) | kSfrAlt1);
      else if (n == 14) g->sfr = uint16_t((g->sfr & ~kSfrAlt1) | kSfrAlt2);
      else g->sfr |= kSfrAlt1 | kSfrAlt2;
      return true;
    case 0x4:
      if (n <= 11) {
        const uint16_t v = alt1() ? LoadByte(g, g->r[n].v) : LoadWord(g, g->r[n].v);
        SetDest(g, v);
        return false;
      }
      switch (n) {
        case 12:
          if (alt1()) {
            const uint16_t v = Rpix(g);
            SetSz(g, v);
            SetDest(g, v);
          } else {
            Plot(g);
          }
          return false;
        case 13: {
          const uint16_t v = uint16_t(s() >> 8 | s() << 8);
          SetSz(g, v);
          SetDest(g, v);
          return false;
        }
        case 14:
          if (alt1()) g->por = s() & 0x1F;
          else g->colr = ColourFor(g, uint8_t(s()));
          return false;
        default: {
          const uint16_t v = uint16_t(~s());
          SetSz(g, v);
          SetDest(g, v);
          return false;
        }
      }
    case 0x5: {
      const uint16_t b = (alt() & 2) ? uint16_t(n) : g->r[n].v;
      SetDest(g, Add(g, s(), b, (alt() & 1) && (g->sfr & kSfrCy)));
      return false;
    }
    case 0x6: {
      const uint16_t b = (alt() == 2) ? uint16_t(n) : g->r[n].v;
      const uint16_t v = Sub(g, s(), b, alt() == 1 && !(g->sfr & kSfrCy));
      if (alt() != 3) SetDest(g, v);  // CMP keeps the result out
      return false;
    }
    case 0x7: {
      uint16_t v;
      if (n == 0) {  // MERGE
        v = uint16_t((g->r[7].v & 0xFF00) | (g->r[8].v >> 8));
        SetFlag(g, kSfrOv, v & 0xC0C0);
        SetFlag(g, kSfrS, v & 0x8080);
        SetFlag(g, kSfrCy, v & 0xE0E0);
        SetFlag(g, kSfrZ, v & 0xF0F0);  // set when a high nibble is non-zero, like the other three
      } else {
        const uint16_t b = (alt() & 2) ? uint16_t(n) : g->r[n].v;
        v = (alt() & 1) ? uint16_t(s() & ~b) : uint16_t(s() & b);
        SetSz(g, v);
      }
      SetDest(g, v);
      return false;
    }
    case 0x8: {
      const uint16_t b = (alt() & 2) ? uint16_t(n) : g->r[n].v;
      const uint16_t v = (alt() & 1) ? uint16_t(uint8_t(s()) * uint8_t(b)) : uint16_t(int8_t(s()) * int8_t(b));
      if (!(g->cfgr & 0x20)) Tick(g, 1 + Wait(g));
      SetSz(g, v);
      SetDest(g, v);
      return false;
    }
    case 0x9:
      switch (n) {
        case 0x0: StoreWord(g, g->ramAddr, s()); return false;  // SBK
        case 0x1: case 0x2: case 0x3: case 0x4:
          SetReg(g, 11, uint16_t(g->r[15].v + n));  // LINK
          return false;
        case 0x5: {
          const uint16_t v = uint16_t(int16_t(int8_t(s())));
          SetSz(g, v);
          SetDest(g, v);
          return false;
        }
        case 0x6: {
          const uint16_t v = (alt1() && s() == 0xFFFF) ? 0 : uint16_t(int16_t(s()) >> 1);  // DIV2 rounds -1 to 0
          SetFlag(g, kSfrCy, s() & 1);
          SetSz(g, v);
          SetDest(g, v);
          return false;
        }
        case 0x7: {
          const uint16_t v = uint16_t(s() >> 1 | ((g->sfr & kSfrCy) ? 0x8000 : 0));
          SetFlag(g, kSfrCy, s() & 1);
          SetSz(g, v);
          SetDest(g, v);
          return false;
        }
        case 0xE: {
          const uint16_t v = s() & 0xFF;
          SetFlag(g, kSfrS, v & 0x80);
          SetFlag(g, kSfrZ, v == 0);
          SetDest(g, v);
          return false;
        }
        case 0xF: {
          const int32_t product = int32_t(int16_t(s())) * int16_t(g->r[6].v);
          Tick(g, uint32_t((g->cfgr & 0x20) ? 3 : 7) << Wait(g));
          const uint16_t v = uint16_t(uint32_t(product) >> 16);
          if (alt1()) g->r[4].v = uint16_t(product);
          SetFlag(g, kSfrCy, product & 0x8000);
          SetSz(g, v);
          SetDest(g, v);
          return false;
        }
        default:
          if (alt1()) {  // LJMP
            g->pbr = g->r[n].v & 0x7F;
            SetReg(g, 15, s());
            g->cbr = s() & 0xFFF0;
            superfx_flush_cache(g);
          } else {
            SetReg(g, 15, g->r[n].v);
          }
          return false;
      }
    case 0xA: {
      const uint8_t imm = Operand(g);
      if (alt1()) SetReg(g, n, LoadWord(g, uint16_t(imm << 1)));
      else if (alt2()) StoreWord(g, uint16_t(imm << 1), g->r[n].v);
      else SetReg(g, n, uint16_t(int16_t(int8_t(imm))));
      return false;
    }
    case 0xB:
      if (g->sfr & kSfrB) {  // MOVES
        const uint16_t v = g->r[n].v;
        SetFlag(g, kSfrOv, v & 0x80);
        SetSz(g, v);
        SetDest(g, v);
        return false;
      }
      g->sreg = uint8_t(n);
      return true;
    case 0xC: {
      uint16_t v;
      if (n == 0) {  // HIB
        v = s() >> 8;
        SetFlag(g, kSfrS, v & 0x80);
        SetFlag(g, kSfrZ, v == 0);
      } else {
        const uint16_t b = (alt() & 2) ? uint16_t(n) : g->r[n].v;
        v = (alt() & 1) ? uint16_t(s() ^ b) : uint16_t(s() | b);
        SetSz(g, v);
      }
      SetDest(g, v);
      return false;
    }
    case 0xD:
      if (n < 15) {
        const uint16_t v = uint16_t(g->r[n].v + 1);
        SetSz(g, v);
        SetReg(g, n, v);
        return false;
      }
      if (alt() == 2) {  // RAMB
        WaitRam(g);
        g->rambr = s() & 1;
      } else if (alt() == 3) {  // ROMB
        WaitRom(g);
        g->rombr = s() & 0x7F;
      } else {  // GETC
        WaitRom(g);
        g->colr = ColourFor(g, g->romBuffer);
      }
      return false;
    case 0xE:
      if (n < 15) {
        const uint16_t v = uint16_t(g->r[n].v - 1);
        SetSz(g, v);
        SetReg(g, n, v);
        return false;
      }
      WaitRom(g);
      switch (alt()) {
        case 0: SetDest(g, g->romBuffer); break;
        case 1: SetDest(g, uint16_t((s() & 0xFF) | g->romBuffer << 8)); break;
        case 2: SetDest(g, uint16_t((s() & 0xFF00) | g->romBuffer)); break;
        default: SetDest(g, uint16_t(int16_t(int8_t(g->romBuffer)))); break;
      }
      return false;
    default: {
      const uint8_t lo = Operand(g);
      const uint16_t imm = uint16_t(lo | Operand(g) << 8);
      if (alt1()) SetReg(g, n, LoadWord(g, imm));
      else if (alt2()) StoreWord(g, imm, g->r[n].v);
      else SetReg(g, n, imm);
      return false;
    }
  }
}

}  // namespace

void superfx_tick(SuperFx *g, uint32_t clocks) { Tick(g, clocks); }

void superfx_start_rom_fetch(SuperFx *g) {
  g->romBuffer = BusRead(g, g->rombr, g->r[14].v);
  g->romCountdown = MemoryCost(g);
  g->sfr |= kSfrRomPending;
}

void superfx_flush_pixel_caches(SuperFx *g) {
  FlushPixelCache(g, g->pixel[1]);
  FlushPixelCache(g, g->pixel[0]);
}

uint8_t superfx_read_pixel(const SuperFx *g, uint32_t x, uint32_t y) {
  const uint32_t base = CharRowAddress(g, x, y);
  uint8_t v = 0;
  for (int n = 0; n < Bitplanes(g); ++n) {
    const uint8_t bits = g->ram[(0x700000u | ((base + PlaneOffset(n)) & 0xFFFF)) & g->ramMask];
    v |= uint8_t(((bits >> (7 - (x & 7))) & 1) << n);
  }
  return v;
}

namespace {

// One instruction of a running chip: its hooks, the pipeline's next byte, the
// instruction, R15.
template <bool kHooks>
[[gnu::always_inline]] inline void Step(SuperFx *g) {
  if (kHooks && g->hookCount != 0 && superfx_run_hooks(g)) return;
  const uint8_t op = g->pipeline;
  g->nextPc = uint32_t(g->pbr) << 16 | g->r[15].v;
  g->pipeline = Fetch(g, g->r[15].v);
  g->r15Written = 0;
  ++g->instructions;
  if (!Execute(g, op)) {
    g->sfr &= uint16_t(~(kSfrAlt1 | kSfrAlt2 | kSfrB));
    g->sreg = g->dreg = 0;
  }
  if (!g->r15Written) g->r[15].v++;
  if (!(g->sfr & kSfrGo)) g->nextPc = kSuperFxNoPc;
}

}  // namespace

void superfx_run_one(SuperFx *g) {
  if (!(g->sfr & kSfrGo)) {
    Tick(g, 6);
    return;
  }
  Step<true>(g);
}

namespace {

// What the enhancements do after the step that stopped a job, when there is any.
inline bool AfterStepWork(const SuperFx *g) { return (g->replay && g->replay->pending) || g->wsRenderRequest; }

}  // namespace

namespace {

// LOOP with no prefix and, in its delay slot, PLOT: the loop programs draw a
// line of pixels with (R13 holding the LOOP's address). Both steps as Step
// makes them, without the decoding: the LOOP (the pipeline refills from R15,
// R12 counts down, R15 goes to R13 while R12 is not 0), then, where the byte
// fetched is PLOT and the loop would make another step, the PLOT. Returns
// the steps made (1 or 2); the chip stays as Step leaves it after each, so
// the loop goes on with whatever follows.
[[gnu::always_inline]] inline bool AtSpan(const SuperFx *g) {
  return g->pipeline == 0x3C && !(g->sfr & (kSfrAlt1 | kSfrAlt2 | kSfrB)) && g->sreg == 0 && g->dreg == 0;
}

[[gnu::always_inline]] inline uint32_t SpanSteps(SuperFx *g, bool may_plot) {
  const uint16_t loop_at = g->r[15].v;
  g->nextPc = uint32_t(g->pbr) << 16 | loop_at;
  g->pipeline = Fetch(g, loop_at);
  ++g->instructions;
  const uint16_t left = uint16_t(g->r[12].v - 1);
  g->r[12].v = left;
  SetSz(g, left);
  g->r15Written = left != 0;
  g->r[15].v = left ? g->r[13].v : uint16_t(loop_at + 1);
  if (!may_plot || g->pipeline != 0x4C || g->owed < 6) return 1;
  const uint16_t plot_at = g->r[15].v;
  g->nextPc = uint32_t(g->pbr) << 16 | plot_at;
  g->pipeline = Fetch(g, plot_at);
  g->r15Written = 0;
  ++g->instructions;
  Plot(g);
  g->r[15].v = uint16_t(plot_at + 1);
  return 2;
}

// The same span, pixel after pixel, while its LOOP at R13 and its PLOT after
// it come from ROM outside the cache's window with neither buffer pending
// (then each fetch only costs its clocks, and nothing in the span starts a
// buffer: PLOT stores the frame through the pixel caches, which wait for a
// posted store first), from the state a PLOT that went back to the LOOP
// leaves: R15 past the LOOP, the LOOP in the pipeline. Each pair of steps is
// made only where the sync's loop would make both; returns the steps made.
[[gnu::always_inline]] inline uint32_t SpanRun(SuperFx *g, uint32_t steps, uint32_t max_steps) {
  const uint16_t head = g->r[13].v;
  if (g->r[15].v != uint16_t(head + 1) || g->pbr >= 0x60 || g->romCountdown || g->ramCountdown ||
      uint16_t(head - g->cbr) < 512 || uint16_t(head + 1 - g->cbr) < 512 || BusRead(g, g->pbr, head) != 0x3C ||
      BusRead(g, g->pbr, uint16_t(head + 1)) != 0x4C)
    return steps;
  const uint32_t cost = MemoryCost(g);
  const uint32_t loop_pc = uint32_t(g->pbr) << 16 | uint16_t(head + 1), plot_pc = uint32_t(g->pbr) << 16 | head;
  // Nothing in the span changes the colour, the plot options, the mode or the line.
  const bool plain = PlainPlot(g);
  const uint8_t colour = g->colr;
  const bool clear = Transparent(g, colour);
  while (steps + 2 <= max_steps && g->owed >= 6 && g->pipeline == 0x3C) {
    g->nextPc = loop_pc;
    g->owed -= cost;  // (the PLOT's fetch)
    g->pipeline = 0x4C;
    ++g->instructions;
    const uint16_t left = uint16_t(g->r[12].v - 1);
    g->r[12].v = left;
    SetSz(g, left);
    if (!left) {
      g->r15Written = 0;
      g->r[15].v = uint16_t(head + 2);
      return steps + 1;
    }
    g->r15Written = 1;
    g->r[15].v = head;
    if (g->owed < 6) return steps + 1;
    g->nextPc = plot_pc;
    g->owed -= cost;  // (the LOOP's fetch)
    g->pipeline = 0x3C;
    g->r15Written = 0;
    ++g->instructions;
    if (plain) {
      const uint32_t x = g->r[1].v & 0xFF;
      g->r[1].v++;
      if (!clear) PlotPixel(g, x, g->r[2].v & 0xFF, colour);
    } else {
      Plot(g);
    }
    g->r[15].v = uint16_t(head + 1);
    steps += 2;
  }
  return steps;
}

}  // namespace

uint32_t superfx_run_owed(SuperFx *g, uint32_t max_steps) {
  uint32_t steps = 0;
  if (__builtin_expect(g->hookCount == 0 && !AfterStepWork(g), 1)) {
    // Without hooks nothing runs between the steps but the enhancements'
    // after-step work, which only a STOP calls for; a STOP also clears GO,
    // which ends the loop, so it is served once after the loop.
    while (steps < max_steps && g->owed >= 6 && (g->sfr & kSfrGo)) {
      if (AtSpan(g)) {
        const uint32_t made = SpanSteps(g, steps + 1 < max_steps);
        steps += made;
        if (made == 2) steps = SpanRun(g, steps, max_steps);
        continue;
      }
      Step<false>(g);
      ++steps;
    }
    if (__builtin_expect(AfterStepWork(g), 0)) superfx_serve_after_step(g);
    return steps;
  }
  while (steps < max_steps && g->owed >= 6 && (g->sfr & kSfrGo)) {
    Step<true>(g);
    ++steps;
    if (__builtin_expect(AfterStepWork(g), 0)) superfx_serve_after_step(g);
  }
  return steps;
}

void superfx_refill_pipeline(SuperFx *g, uint16_t address) {
  g->nextPc = uint32_t(g->pbr) << 16 | address;
  g->pipeline = Fetch(g, address);
  g->r[15].v = uint16_t(address + 1);
}

bool superfx_run_until_stop(SuperFx *g, uint32_t max_steps) {
  for (uint32_t i = 0; i < max_steps && (g->sfr & kSfrGo); ++i) superfx_run_one(g);
  return !(g->sfr & kSfrGo);
}
