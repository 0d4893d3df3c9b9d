// SuperFX: the record, the main CPU's view of the chip ($3000-$32FF, ROM and
// RAM ownership), the clock and the saved block.
#include "sound/coprocessors/superfx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sound/coprocessors/block_packer.h"

namespace {

// What the main CPU reads from ROM while the GSU owns it: the interrupt
// vectors point into a tiny loop the game waits in.
bool s_stepwise_sync_for_tests = false;  // a sync runs superfx_run_one a step at a time (the tests' reference)

// Indexed by the low four bits of the ROM offset, so the same 16 bytes repeat through the whole
// ROM while the GSU holds it.
constexpr uint8_t kRomWhileOwned[16] = {0x00, 0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01,
                                        0x00, 0x01, 0x08, 0x01, 0x00, 0x01, 0x0C, 0x01};

// The SFR bits a loaded block may set; Sanitize clears the rest, then derives kSfrRomPending again
// from the ROM countdown.
constexpr uint16_t kSfrSaved = kSfrZ | kSfrCy | kSfrS | kSfrOv | kSfrGo | kSfrRomPending | kSfrAlt1 | kSfrAlt2 |
                               kSfrIl | kSfrIh | kSfrB | kSfrIrq;

// Turns a size into an offset mask: 0x8000 gives 0x7FFF. Offsets wrap evenly only for power-of-two
// sizes; size 0 gives mask 0, which sends every offset to 0.
uint32_t MaskFor(uint32_t size) { return size ? size - 1 : 0; }

// Replaces one half of a register and keeps the other: with 0x1234 held, a high write of 0xAB
// leaves 0xAB34. The merge comes first because the R14 and R15 side effects below depend on the
// new value.
void WriteRegisterByte(SuperFx *g, unsigned n, bool high, uint8_t value) {
  SuperFxReg &reg = g->r[n];
  reg.v = high ? uint16_t((reg.v & 0x00FF) | value << 8) : uint16_t((reg.v & 0xFF00) | value);
  reg.modified = 1;
  if (n == 14) superfx_start_rom_fetch(g);
  // Only the high half of R15 starts the GSU, so the CPU has to write the low half first or the
  // job begins at a half-updated address.
  if (n == 15 && high) {
    g->sfr |= kSfrGo;
    superfx_job_started(g);
  }
}

// Walks the saved block; pad bytes stay zero.
void PackBlock(SuperFx *g, BlockPacker &k) {
  // The same walk serves saving and loading, with the packer's flag choosing the direction. Field
  // order, widths and pads are therefore the saved format; moving one shifts everything after it.
  for (SuperFxReg &reg : g->r) {
    k.le(reg.v);
    k.le(reg.modified);
    k.pad(1);
  }
  k.le(g->sfr);
  k.le(g->pbr);
  k.le(g->rombr);
  k.le(g->rambr);
  k.pad(1);
  k.le(g->cbr);
  for (uint8_t *b : {&g->scbr, &g->scmr, &g->colr, &g->por, &g->bramr, &g->vcr, &g->cfgr, &g->clsr, &g->pipeline})
    k.le(*b);
  k.pad(1);
  k.le(g->ramAddr);
  k.le(g->sreg);
  k.le(g->dreg);
  k.pad(2);
  k.le(g->romCountdown);
  k.le(g->romBuffer);
  k.pad(3);
  k.le(g->ramCountdown);
  k.le(g->ramBufferAddr);
  k.le(g->ramBufferByte);
  k.raw(g->cache, sizeof g->cache);
  k.raw(g->cacheValid, sizeof g->cacheValid);
  k.pad(1);
  for (SuperFxPixelCache &p : g->pixel) {
    k.le(p.offset);
    k.le(p.pending);
    k.raw(p.data, sizeof p.data);
    k.pad(1);
  }
  k.le(g->lastSync);
  k.le(g->owed);
  k.le(g->irq);
  // Fills the block up to its fixed size; a new field has to fit within this remainder.
  k.pad(kSuperFxStateBytes - k.at);
}

// A loaded block may come from a damaged file: every field is brought back to
// the values the chip itself can hold, and the register indexes into range.
void Sanitize(SuperFx *g) {
  for (SuperFxReg &reg : g->r) reg.modified = reg.modified ? 1 : 0;
  g->sfr &= kSfrSaved;
  g->pbr &= 0x7F;
  g->rombr &= 0x7F;
  g->rambr &= 1;
  // The cache base stays a multiple of 16, matching the 16-byte lines that cacheValid tracks.
  g->cbr &= 0xFFF0;
  g->scmr &= 0x3F;
  g->por &= 0x1F;
  g->bramr &= 1;
  g->cfgr &= 0xA0;
  g->clsr &= 1;
  // sreg and dreg select one of the 16 registers, so a larger value would index past the array.
  if (g->sreg > 15) g->sreg = 0;
  if (g->dreg > 15) g->dreg = 0;
  // A buffer is never further off than one memory access (6 clocks at most).
  g->romCountdown = std::min<uint32_t>(g->romCountdown, 6);
  g->ramCountdown = std::min<uint32_t>(g->ramCountdown, 6);
  // The flag follows the countdown, so a loaded block can't claim a pending fetch that has no
  // clocks left to finish it.
  if (g->romCountdown) g->sfr |= kSfrRomPending;
  else g->sfr &= uint16_t(~kSfrRomPending);
  for (uint8_t &v : g->cacheValid) v = v ? 1 : 0;
  for (SuperFxPixelCache &p : g->pixel)
    if (p.offset != 0xFFFF) p.offset &= 0x1FFF;
  // Debt or credit beyond a few steps cannot arise from running; a damaged
  // value must not stall the next sync or run it for ages.
  g->owed = std::clamp<int64_t>(g->owed, -4096, 4096);
  g->irq = g->irq ? 1 : 0;
}

}  // namespace

// Shared by create and reset. It leaves the memory pointers, masks, lastSync and the ws fields
// alone, so callers set those themselves.
void superfx_power_on(SuperFx *g) {
  for (SuperFxReg &reg : g->r) reg = SuperFxReg{};
  g->sfr = 0;
  g->pbr = g->rombr = g->rambr = 0;
  g->cbr = 0;
  g->scbr = g->scmr = g->colr = g->por = g->bramr = g->cfgr = g->clsr = 0;
  g->vcr = 4;
  g->pipeline = 0x01;  // NOP
  g->ramAddr = 0;
  g->sreg = g->dreg = 0;
  g->romCountdown = g->ramCountdown = 0;
  g->romBuffer = g->ramBufferByte = 0;
  g->ramBufferAddr = 0;
  std::memset(g->cache, 0, sizeof g->cache);
  std::memset(g->cacheValid, 0, sizeof g->cacheValid);
  // Offset 0xFFFF marks an empty pixel cache, since 0 is a usable offset; Sanitize lets this value
  // through for the same reason.
  for (SuperFxPixelCache &p : g->pixel) p = SuperFxPixelCache{0xFFFF, 0, {}};
  g->owed = 0;
  g->irq = 0;
  g->nextPc = kSuperFxNoPc;
  g->r15Written = 0;
  g->redirectRequest = 0;
  g->redirectAddress = 0;
}

// Clears only the valid flags; the bytes stay and remain readable through the CPU's cache window.
void superfx_flush_cache(SuperFx *g) { std::memset(g->cacheValid, 0, sizeof g->cacheValid); }

extern "C" {

SuperFx *superfx_create(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size) {
  // Zeroed memory matters here: power-on doesn't touch lastSync, the ws fields or the replay
  // pointer.
  auto *g = static_cast<SuperFx *>(std::calloc(1, sizeof(SuperFx)));
  if (!g) return nullptr;
  g->rom = rom;
  g->romSize = rom ? rom_size : 0;
  g->romMask = MaskFor(g->romSize);
  g->ram = ram;
  g->ramSize = ram ? ram_size : 0;
  g->ramMask = MaskFor(g->ramSize);
  superfx_power_on(g);
  return g;
}

void superfx_destroy(SuperFx *g) {
  if (!g) return;
  superfx_release_owned(g);
  std::free(g);
}

void superfx_reset(SuperFx *g, uint64_t master_clock) {
  if (!g) return;
  superfx_power_on(g);
  // Counting restarts from this clock, so the next sync doesn't run the time before the reset.
  g->lastSync = master_clock;
  g->instructions = 0;
  // The enhancement configuration survives; its per-job state does not.
  g->wsPitch = 0;
  g->wsHeight = 0;
  g->wsCaptureArmed = g->wsRenderRequest = g->wsEnhancedPlot = g->wsFrameReady = g->wsFrameValid = 0;
  std::memset(g->wsZeroWords, 0, sizeof g->wsZeroWords);
  g->wsZeroCount = 0;
  g->wsLeft = g->wsRight = 0;
  g->wsTriggerPbr = 0;
  g->wsTriggerR15 = 0;
  g->wsLeftPos = g->wsRightPos = 0;
  g->wsDrawColour = g->wsDrawMask = nullptr;
  if (g->replay) g->replay->armed = g->replay->pending = 0;
}

bool superfx_is_running(const SuperFx *g) { return g && (g->sfr & kSfrGo); }

void superfx_sync(SuperFx *g, uint64_t master_clock) {
  if (!g) return;
  // A clock that went backwards would wrap the unsigned difference below into a huge debt, so the
  // chip just takes the new time and owes nothing.
  if (master_clock < g->lastSync) {
    g->lastSync = master_clock;
    g->owed = 0;
    return;
  }
  g->owed += int64_t(master_clock - g->lastSync);
  g->lastSync = master_clock;
  // Fewer than 6 owed clocks, or debt left when the step limit is reached, stay in owed for the
  // next sync.
  for (uint32_t steps = 0; g->owed >= 6 && steps < kSuperFxSyncSteps;) {
    if (!(g->sfr & kSfrGo)) {
      // Stopped: the idle steps of 6 clocks that remain this sync, at once.
      const uint64_t idle = std::min<uint64_t>(uint64_t(g->owed - 6) / 6 + 1, kSuperFxSyncSteps - steps);
      // With 100 clocks owed, idle is 94 / 6 + 1 = 16 steps, or 96 clocks. Only 12 of them go to
      // superfx_tick, enough to run out buffer countdowns of at most 6.
      const uint32_t buffers = uint32_t(std::min<uint64_t>(idle * 6, 12));
      superfx_tick(g, buffers);
      // Subtracts only the clocks not handed to superfx_tick: 96 - 12 = 84 in the example above.
      g->owed -= int64_t(idle * 6) - buffers;
      steps += uint32_t(idle);
      continue;
    }
    if (s_stepwise_sync_for_tests) {
      superfx_run_one(g);
      superfx_serve_after_step(g);
      ++steps;
      continue;
    }
    steps += superfx_run_owed(g, kSuperFxSyncSteps - steps);
  }
}

uint8_t superfx_cpu_read_io(SuperFx *g, uint16_t address) {
  if (!g) return 0;  // a board whose chip could not be allocated reads as empty
  const uint16_t a = address & 0x3FF;
  if (a < 0x20) return uint8_t(g->r[a >> 1].v >> ((a & 1) * 8));
  // The window is relative to the cache base and wraps at 512 bytes: with cbr 0x8010, address
  // 0x100 reads cache byte 0x10.
  if (a >= 0x100 && a < 0x300) return g->cache[((a - 0x100) + g->cbr) & 0x1FF];
  switch (a) {
    case 0x30: return uint8_t(g->sfr);
    // Reading the high byte acknowledges the interrupt, so the value is taken before the flag and
    // irq are cleared. Reading the low byte at 0x30 has no such effect.
    case 0x31: {
      const uint8_t v = uint8_t(g->sfr >> 8);
      g->sfr &= uint16_t(~kSfrIrq);
      g->irq = 0;
      return v;
    }
    case 0x34: return g->pbr;
    case 0x36: return g->rombr;
    case 0x3B: return g->vcr;
    case 0x3C: return g->rambr;
    case 0x3E: return uint8_t(g->cbr);
    case 0x3F: return uint8_t(g->cbr >> 8);
    default: return 0;
  }
}

void superfx_cpu_write_io(SuperFx *g, uint16_t address, uint8_t value) {
  if (!g) return;
  const uint16_t a = address & 0x3FF;
  if (a < 0x20) {
    WriteRegisterByte(g, a >> 1, a & 1, value);
    return;
  }
  if (a >= 0x100 && a < 0x300) {
    const uint32_t at = ((a - 0x100) + g->cbr) & 0x1FF;
    g->cache[at] = value;
    if ((at & 15) == 15) g->cacheValid[at >> 4] = 1;
    return;
  }
  switch (a) {
    case 0x30: {
      // Sampled before the write, because only a change from running to stopped resets the cache
      // base and drops the cached code.
      const bool was_running = g->sfr & kSfrGo;
      g->sfr = uint16_t((g->sfr & 0xFF00) | value);
      if (was_running && !(g->sfr & kSfrGo)) {
        g->cbr = 0;
        superfx_flush_cache(g);
        g->nextPc = kSuperFxNoPc;
      }
      break;
    }
    case 0x31: g->sfr = uint16_t((g->sfr & 0x00FF) | value << 8); break;
    case 0x33: g->bramr = value & 1; break;
    case 0x34:
      g->pbr = value & 0x7F;
      // Lines cached under the old program bank must not be executed as code of the new one.
      superfx_flush_cache(g);
      break;
    case 0x37: g->cfgr = value & 0xA0; break;
    case 0x38: g->scbr = value; break;
    case 0x39: g->clsr = value & 1; break;
    case 0x3A: g->scmr = value & 0x3F; break;
    default: break;
  }
}

uint8_t superfx_cpu_read_rom(SuperFx *g, uint32_t offset) {
  if (!g) return 0;
  // The GSU owns ROM only while it is running and SCMR bit 4 is set; bit 3 does the same for RAM.
  if ((g->sfr & kSfrGo) && (g->scmr & 0x10)) return kRomWhileOwned[offset & 15];
  return g->rom[offset & g->romMask];
}

uint8_t superfx_cpu_read_ram(SuperFx *g, uint32_t offset, uint8_t open_bus) {
  if (!g) return open_bus;
  if ((g->sfr & kSfrGo) && (g->scmr & 0x08)) return open_bus;
  return g->ram[offset & g->ramMask];
}

// Gives direct access to RAM, or null while the GSU owns it, in which case mask is left unwritten.
// Ownership can change with any register write or sync, so a view must not be kept across them.
const uint8_t *superfx_cpu_ram_view(const SuperFx *g, uint32_t *mask) {
  if (!g || ((g->sfr & kSfrGo) && (g->scmr & 0x08))) return nullptr;
  *mask = g->ramMask;
  return g->ram;
}

const uint8_t *superfx_cpu_rom_view(const SuperFx *g, uint32_t *mask) {
  if (!g || ((g->sfr & kSfrGo) && (g->scmr & 0x10))) return nullptr;
  *mask = g->romMask;
  return g->rom;
}

void superfx_cpu_write_ram(SuperFx *g, uint32_t offset, uint8_t value) {
  if (g) g->ram[offset & g->ramMask] = value;
}

void superfx_saveload(SuperFx *g, StateStream *st) {
  if (!g || !st) return;
  uint8_t block[kSuperFxStateBytes];
  // A stream without a peek function is one being written.
  const bool saving = st->peek == nullptr;
  if (saving) {
    BlockPacker k{block, true};
    PackBlock(g, k);
    ss_bytes(st, block, sizeof block);
    return;
  }
  std::memset(block, 0, sizeof block);
  ss_bytes(st, block, sizeof block);
  if (state_stream_failed(st)) return;  // refused: the chip stays as it was
  uint8_t before[kSuperFxStateBytes];
  BlockPacker current{before, true};
  PackBlock(g, current);
  // Loading a state identical to the current one returns here, leaving nextPc and any pending
  // redirect untouched.
  if (std::memcmp(before, block, sizeof block) == 0) return;
  BlockPacker k{block, false};
  PackBlock(g, k);
  Sanitize(g);
  // nextPc isn't in the block, so it is rebuilt as R15 minus one within the program bank: pbr 1
  // and R15 0x8001 give 0x018000, and R15 0 wraps to 0xFFFF in the same bank.
  g->nextPc = (g->sfr & kSfrGo) ? uint32_t(g->pbr) << 16 | uint16_t(g->r[15].v - 1) : kSuperFxNoPc;
  g->redirectRequest = 0;
}

}  // extern "C"

// The switch is global and affects every SuperFx record, not just one.
void superfx_set_stepwise_sync_for_tests(bool stepwise) { s_stepwise_sync_for_tests = stepwise; }
