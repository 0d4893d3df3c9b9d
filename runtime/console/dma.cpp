#include "runtime/console/dma.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ppu/ppu.h"
#include "ppu/ppu_wlog.h"
#include "runtime/base/byte_order.h"
#include "runtime/cart/cart.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/bus_pages.h"
#include "runtime/console/snes.h"
#include "sound/coprocessors/sdd1.h"

const uint8_t kDmaUnitBytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};
const uint8_t kDmaBOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

namespace {

DmaVramNotifyHook g_vram_notify_hook = nullptr;
bool s_offmap_reported = false;

EnvSwitch s_dma_debug("QUILLON_DMA_DEBUG");
int s_cfg_lines[3] = {0, 0, 0};  // $43x2, $43x3, $43x4 traces
int s_arm_lines = 0;             // "[DMA_CH%d]" traces
int s_cgram_lines = 0;
int s_sdd1_arm_lines = 0;
int s_sdd1_byte_lines = 0;
constexpr int kSdd1ArmLinesMax = 20;
constexpr int kSdd1ByteLinesMax = 30;
constexpr int kCfgLinesMax = 40;
constexpr int kArmLinesMax = 50;
constexpr int kCgramLinesMax = 30;

constexpr uint8_t kPpu0Tag[4] = {'P', 'P', 'U', '0'};
constexpr uint32_t kPpu0Payload = 66656;

uint32_t addr24(uint8_t bank, uint16_t a) { return static_cast<uint32_t>(bank) << 16 | a; }

uint8_t a_read(Dma *dma, uint8_t bank, uint16_t a) { return snes_read(dma->snes, addr24(bank, a)); }

// The S-DD1 of an S-DD1 board whose chip is present, else null.
Sdd1 *board_sdd1(const Dma *dma) {
  const Snes *s = dma->snes;
  return s && s->cart && s->cart->type == kCartSdd1 ? s->cart->sdd1 : nullptr;
}

void b_write(Dma *dma, uint8_t b, uint8_t v, uint8_t source) {
  g_ppu_wlog_src = source;
  snes_writeBBus(dma->snes, b, v);
  g_ppu_wlog_src = kPpuWlogSrcCpu;
}

// The A-bus side of a general transfer cannot reach the B bus or the CPU's
// own registers ($2100-$21FF, $4200-$421F, $4300-$437F of a system bank), as
// on the console: such reads give 0 and writes are dropped. Otherwise a
// transfer could restart itself through $420B from inside itself, or rewrite
// its own count and never end.
bool a_bus_io(uint8_t bank, uint16_t a) {
  if (bank & 0x40) return false;  // banks $40-$7F and $C0-$FF have no registers
  return (a >= 0x2100 && a <= 0x21FF) || (a >= 0x4200 && a <= 0x421F) || (a >= 0x4300 && a <= 0x437F);
}

void transfer_byte(Dma *dma, uint16_t a_adr, uint8_t a_bank, uint8_t b_adr, bool from_b, int channel) {
  if (from_b) {
    const uint8_t v = snes_readBBus(dma->snes, b_adr);
    if (!a_bus_io(a_bank, a_adr)) snes_write(dma->snes, addr24(a_bank, a_adr), v);
    return;
  }
  // An S-DD1 decompressing for this channel supplies the bytes itself.
  Sdd1 *sdd1 = board_sdd1(dma);
  if (sdd1 && sdd1_dma_active(sdd1, channel)) {
    const uint8_t v = sdd1_dma_get_byte(sdd1, channel);
    if (s_dma_debug.present() && s_sdd1_byte_lines < kSdd1ByteLinesMax) {
      ++s_sdd1_byte_lines;
      std::fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_adr, v);
    }
    b_write(dma, b_adr, v, kPpuWlogSrcDma);
    return;
  }
  const uint8_t v = a_bus_io(a_bank, a_adr) ? 0 : a_read(dma, a_bank, a_adr);
  if (s_dma_debug.present() && (b_adr == 0x21 || b_adr == 0x22) && s_cgram_lines < kCgramLinesMax) {
    ++s_cgram_lines;
    std::fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel, b_adr, v,
                 a_bank, a_adr, addr24(a_bank, a_adr));
  }
  b_write(dma, b_adr, v, kPpuWlogSrcDma);
}

// One step of a general transfer.
void do_dma(Dma *dma) {
  if (dma->dma_cycle_count) {
    dma->dma_cycle_count = dma->dma_cycle_count > 2 ? dma->dma_cycle_count - 2 : 0;
    return;
  }
  int i = 0;
  while (i < 8 && !dma->channel[i].dmaActive) ++i;
  if (i == 8) {
    dma->dma_busy = 0;
    return;
  }
  DmaChannel &ch = dma->channel[i];
  const uint32_t count_before = dma->dma_cycle_count;
  const uint8_t b = static_cast<uint8_t>(ch.bAdr + kDmaBOffsets[ch.mode & 7][ch.offIndex & 3]);
  ch.offIndex = (ch.offIndex + 1) & 3;
  transfer_byte(dma, ch.aAdr, ch.aBank, b, ch.fromB, i);
  dma->dma_cycle_count += 6;
  if (!ch.fixed) ch.aAdr = static_cast<uint16_t>(ch.decrement ? ch.aAdr - 1 : ch.aAdr + 1);
  ch.size = static_cast<uint16_t>(ch.size - 1);
  if (ch.size == 0) {  // a count of 0 ran 65,536 bytes before coming back here
    ch.offIndex = 0;
    ch.dmaActive = 0;
    dma->dma_cycle_count = count_before + 14;
  }
}

bool s_stepwise_for_tests = false;  // every transfer byte by byte (the tests' reference)

// Bytes left in a channel's transfer: a count of 0 runs 65,536.
inline uint32_t bytes_left(const DmaChannel &ch) { return ch.size ? ch.size : 0x10000u; }

// The plain loop: n of the steps' bytes one after another, each read and
// then written through the maps.
void run_bytes(Dma *dma, DmaChannel &ch, int i, const uint8_t *offsets, int step, uint32_t n) {
  for (; n > 0; --n) {
    const uint8_t b = static_cast<uint8_t>(ch.bAdr + offsets[ch.offIndex & 3]);
    ch.offIndex = (ch.offIndex + 1) & 3;
    transfer_byte(dma, ch.aAdr, ch.aBank, b, ch.fromB, i);
    ch.aAdr = static_cast<uint16_t>(ch.aAdr + step);
    ch.size = static_cast<uint16_t>(ch.size - 1);
  }
}

constexpr uint32_t kPageBytes = kBusPageMask + 1;

// The A bus of one general transfer as its steps read it: byte for byte what
// transfer_byte reads (the register windows giving 0), taken straight from
// host memory on the pages that read plainly.
struct ABusReader {
  Dma *dma;
  Cart *cart;
  const SnesBusPages *pages;
  // The board's chips, which a cartridge read brings up to the console's
  // time, are there already (a sync at the time of the last one does nothing).
  bool chips_synced = false;

  ABusReader(Dma *d) : dma(d), cart(d->snes->cart), pages(d->snes->bus_pages) {}

  // The host bytes of the 4 KiB page holding bank:address, or null when its
  // reads go through the memory map one by one.
  const uint8_t *page(uint8_t bank, uint16_t address) {
    const uint32_t a = addr24(bank, address);
    const bool work_ram = (bank & 0xFE) == 0x7E || (!(bank & 0x40) && address < 0x2000);
    if (work_ram || !cart) return pages ? pages->read[a >> kBusPageShift] : nullptr;
    if (!(bank & 0x40) && address < 0x6000) return nullptr;  // registers, ports and their mirrors
    if (cart->type == kCartSuperFx) return cart_plain_page(cart, bank, address);
    const uint8_t *p = pages ? pages->read[a >> kBusPageShift] : nullptr;
    if (p && cart->type >= kCartCx4 && !chips_synced) {
      cart_sync_coprocessors(cart, cart->master_clock_source ? *cart->master_clock_source : 0);
      chips_synced = true;
    }
    return p;
  }

  // n bytes from bank:address on, the address stepping by step within its bank.
  void read(uint8_t bank, uint16_t address, int step, uint8_t *out, int n) {
    while (n > 0) {
      const uint32_t in_page = address & kBusPageMask;
      int run = n;
      if (step > 0) run = std::min<int>(n, static_cast<int>(kPageBytes - in_page));
      else if (step < 0) run = std::min<int>(n, static_cast<int>(in_page + 1));
      if (const uint8_t *p = page(bank, address)) {
        if (step > 0) std::memcpy(out, p + in_page, static_cast<size_t>(run));
        else if (step < 0) for (int k = 0; k < run; ++k) out[k] = p[in_page - k];
        else std::memset(out, p[in_page], static_cast<size_t>(run));
      } else {
        for (int k = 0; k < run; ++k) {
          const uint16_t at = static_cast<uint16_t>(address + step * k);
          out[k] = a_bus_io(bank, at) ? 0 : a_read(dma, bank, at);
        }
      }
      address = static_cast<uint16_t>(address + step * run);
      out += run;
      n -= run;
    }
  }
};

// A transfer whose B addresses include the work-RAM port, which can write
// the memory the transfer reads: each byte read and written in turn, as the
// steps do, the reads from host memory where the page is plain.
void run_to_wram_port(Dma *dma, DmaChannel &ch, const uint8_t *offsets, int step, uint32_t n) {
  ABusReader bus(dma);
  const uint8_t *page = nullptr;
  uint32_t page_of = ~0u;
  for (; n > 0; --n) {
    const uint8_t b = static_cast<uint8_t>(ch.bAdr + offsets[ch.offIndex & 3]);
    ch.offIndex = (ch.offIndex + 1) & 3;
    const uint32_t here = addr24(ch.aBank, ch.aAdr) >> kBusPageShift;
    if (here != page_of) {
      page = bus.page(ch.aBank, ch.aAdr);
      page_of = here;
    }
    uint8_t v;
    if (page) v = page[ch.aAdr & kBusPageMask];  // (a store through the port shows in it at once)
    else bus.read(ch.aBank, ch.aAdr, 0, &v, 1);
    b_write(dma, b, v, kPpuWlogSrcDma);
    ch.aAdr = static_cast<uint16_t>(ch.aAdr + step);
    ch.size = static_cast<uint16_t>(ch.size - 1);
  }
}

// Up to `count` bytes of channel i's armed transfer, with the bytes, their
// order and what each register does with them as the steps above make them,
// the channel record ending where the steps leave it (the transfer ends when
// its count runs out); returns the bytes moved. The model moves them at one
// beam position (the transfer's time is charged around them), and nothing on
// the B bus can change what the A bus reads (its register windows read 0), so
// the bytes go over in runs: read from host memory where the page is plain,
// written to the picture processor a run at a time.
uint32_t run_channel(Dma *dma, int i, uint32_t count) {
  DmaChannel &ch = dma->channel[i];
  if (!ch.dmaActive || count == 0) return 0;
  const uint32_t moved = std::min(count, bytes_left(ch));
  const uint8_t *const offsets = kDmaBOffsets[ch.mode & 7];
  const int step = ch.fixed ? 0 : ch.decrement ? -1 : 1;
  Sdd1 *const sdd1 = board_sdd1(dma);
  Ppu *const ppu = dma->snes->ppu;
  if (s_stepwise_for_tests || ch.fromB || (sdd1 && sdd1_dma_active(sdd1, i)) || !ppu || s_dma_debug.present()) {
    run_bytes(dma, ch, i, offsets, step, moved);
  } else {
    uint8_t pattern[4];
    bool picture = true, wram_port = false, vram = true;
    for (int k = 0; k < 4; ++k) {
      pattern[k] = static_cast<uint8_t>(ch.bAdr + offsets[k]);
      picture = picture && pattern[k] <= 0x3F;
      wram_port = wram_port || (pattern[k] >= 0x80 && pattern[k] <= 0x83);
      vram = vram && (pattern[k] & 0xFE) == 0x18;
    }
    if (wram_port) {
      run_to_wram_port(dma, ch, offsets, step, moved);
    } else {
      // VRAM's data port goes straight to VRAM while nothing watches it: the
      // port is neither logged nor captured.
      vram = vram && !ppu_vramPortWatched();
      // Whether the run's bytes from step `at` on go low, high, low, high (as a
      // transfer of two registers to $2118 does).
      const auto pairs = [&](unsigned at) {
        for (unsigned k = 0; k < 4; ++k)
          if ((pattern[(at + k) & 3] & 1) != (k & 1)) return false;
        return true;
      };
      ABusReader bus(dma);
      constexpr uint32_t kRun = 1024;
      uint8_t values[kRun], highs[kRun];
      uint16_t address = ch.aAdr;
      unsigned index = ch.offIndex & 3;
      g_ppu_wlog_src = kPpuWlogSrcDma;
      for (uint32_t left = moved; left > 0;) {
        const int n = static_cast<int>(std::min(left, kRun));
        bus.read(ch.aBank, address, step, values, n);
        if (vram && pairs(index) && n % 2 == 0) {
          ppu_writeVramDataWords(ppu, values, static_cast<size_t>(n / 2));
        } else if (vram) {
          for (int k = 0; k < n; ++k) highs[k] = pattern[(index + static_cast<unsigned>(k)) & 3] & 1;
          ppu_writeVramDataRun(ppu, values, highs, static_cast<size_t>(n));
        } else if (picture) {
          ppu_writeRun(ppu, pattern, index, values, static_cast<size_t>(n));
        } else {
          for (int k = 0; k < n; ++k)
            snes_writeBBus(dma->snes, pattern[(index + static_cast<unsigned>(k)) & 3], values[k]);
        }
        address = static_cast<uint16_t>(address + step * n);
        index = (index + static_cast<unsigned>(n)) & 3;
        left -= static_cast<uint32_t>(n);
      }
      g_ppu_wlog_src = kPpuWlogSrcCpu;
      ch.aAdr = address;
      ch.size = static_cast<uint16_t>(ch.size - moved);
      ch.offIndex = static_cast<uint8_t>(index);
    }
  }
  if (ch.size == 0) {
    ch.offIndex = 0;
    ch.dmaActive = 0;
  }
  return moved;
}

// The frame's HDMA as the run walked it, for a driver that draws the frame
// later: the channels before the frame start's set-up, and before each line's
// HDMA where something besides HDMA's own walk changed them since the line
// before (the CPU's register writes, $420C, a general DMA's bytes, a state
// load). Replayed from these, the drawing's HDMA sees each line's channels as
// the run did, whatever the frame did to them after.
struct HdmaJournal {
  const Dma *owner = nullptr;  // the unit recorded; null: nothing to replay
  bool dirty = false;
  Dma start{};
  struct Entry {
    int line;
    Dma state;
  };
  Entry entries[kSnesLastActiveLine + 1];
  int count = 0;
  int next = 0;  // replay's position in the entries
};
HdmaJournal s_journal;

// Something besides HDMA's walk changed the unit's channels.
inline void journal_touch(const Dma *dma) {
  if (dma == s_journal.owner) s_journal.dirty = true;
}
// The recording no longer describes the unit's frame (a reset, a load).
inline void journal_forget(const Dma *dma) {
  if (dma == s_journal.owner) s_journal.owner = nullptr;
}
inline void journal_line(const Dma *dma) {
  if (dma != s_journal.owner || !s_journal.dirty) return;
  s_journal.dirty = false;
  if (s_journal.count >= static_cast<int>(std::size(s_journal.entries))) return;
  const int line = dma->snes ? dma->snes->beam_v : 0;
  s_journal.entries[s_journal.count++] = {line, *dma};
}

// What HDMA takes from the CPU, in master clocks, as the console's public
// timing notes give it: every bus access of the unit is 8 clocks; a line on
// which any channel works (and the frame start, when any is enabled) costs 18
// more for the unit to take the bus and give it back.
constexpr uint32_t kHdmaBusAccess = 8;
constexpr uint32_t kHdmaOverhead = 18;
// A channel's turn on a line (its line counter) is one access; a new indirect
// address is two more.
constexpr uint32_t kHdmaChannelTurn = kHdmaBusAccess;
constexpr uint32_t kHdmaIndirectLoad = 2 * kHdmaBusAccess;

// Loads the next table entry; returns the clocks of the indirect address it
// read (the entry's line counter is counted with the channel's turn).
uint32_t hdma_load_descriptor(Dma *dma, DmaChannel &ch) {
  ch.repCount = a_read(dma, ch.aBank, ch.tableAdr++);
  ch.terminated = ch.repCount == 0;
  uint32_t clocks = 0;
  if (ch.indirect && !ch.terminated) {
    const uint8_t lo = a_read(dma, ch.aBank, ch.tableAdr++);
    const uint8_t hi = a_read(dma, ch.aBank, ch.tableAdr++);
    ch.size = static_cast<uint16_t>(lo | hi << 8);
    clocks = kHdmaIndirectLoad;
  }
  ch.doTransfer = !ch.terminated;
  return clocks;
}

// HDMA's own work on a channel (its set-up, its turn on a line) ends a
// general DMA under way on that channel, as on the console: the two share the
// channel's registers, and HDMA has the bus first. The DMA's bytes moved so
// far stay moved and its registers stay where they stopped (the address
// stepped, the count counted down); HDMA takes them as they are.
inline void hdma_takes_channel(DmaChannel &ch) {
  if (!ch.dmaActive) return;
  ch.dmaActive = 0;
  ch.offIndex = 0;
}

uint32_t hdma_start_channel(Dma *dma, int i) {
  DmaChannel &ch = dma->channel[i];
  hdma_takes_channel(ch);
  dma->hdma_pending_init &= static_cast<uint8_t>(~(1u << i));
  ch.tableAdr = ch.aAdr;
  const uint32_t clocks = kHdmaChannelTurn + hdma_load_descriptor(dma, ch);
  ch.offIndex = 0;
  return clocks;
}

// One HDMA unit, always A bus to B bus. Without `kWrite` the channel steps
// over its data as the console does and puts nothing on the B bus.
template <bool kWrite>
uint32_t hdma_write_unit(Dma *dma, DmaChannel &ch) {
  const int mode = ch.mode & 7;
  const int bytes = kDmaUnitBytes[mode];
  if (!kWrite) {
    if (ch.indirect) ch.size = static_cast<uint16_t>(ch.size + bytes);
    else ch.tableAdr = static_cast<uint16_t>(ch.tableAdr + bytes);
    return static_cast<uint32_t>(bytes) * kHdmaBusAccess;
  }
  for (int i = 0; i < bytes; ++i) {
    uint8_t v;
    if (ch.indirect) v = a_read(dma, ch.indBank, ch.size++);
    else v = a_read(dma, ch.aBank, ch.tableAdr++);
    b_write(dma, static_cast<uint8_t>(ch.bAdr + kDmaBOffsets[mode][i]), v, kPpuWlogSrcHdma);
  }
  return static_cast<uint32_t>(bytes) * kHdmaBusAccess;
}

template <bool kWrite>
uint32_t hdma_line(Dma *dma) {
  uint8_t any = 0;  // most frames have no channel enabled: one look at all eight
  for (const DmaChannel &ch : dma->channel) any |= ch.hdmaActive;
  if (!any) return 0;
  uint32_t clocks = 0;
  for (int i = 0; i < 8; ++i) {
    DmaChannel &ch = dma->channel[i];
    if (!ch.hdmaActive) continue;
    if (dma->hdma_pending_init & (1u << i)) {
      clocks += hdma_start_channel(dma, i);  // enabled mid-frame: load now, write from the next line
      continue;
    }
    if (ch.terminated) continue;
    hdma_takes_channel(ch);
    clocks += kHdmaChannelTurn;
    if (ch.doTransfer) clocks += hdma_write_unit<kWrite>(dma, ch);
    ch.repCount = static_cast<uint8_t>(ch.repCount - 1);
    ch.doTransfer = ch.repCount >> 7;
    if ((ch.repCount & 0x7F) == 0) clocks += hdma_load_descriptor(dma, ch);
  }
  return clocks ? clocks + kHdmaOverhead : 0;
}

}  // namespace

void dma_reset_offmap_report_for_tests() { s_offmap_reported = false; }
void dma_set_stepwise_for_tests(bool stepwise) { s_stepwise_for_tests = stepwise; }

extern "C" {

Dma *dma_init(Snes *snes) {
  auto *dma = static_cast<Dma *>(std::calloc(1, sizeof(Dma)));
  if (dma) dma->snes = snes;
  return dma;
}

void dma_free(Dma *dma) { std::free(dma); }

void dma_reset(Dma *dma) {
  if (!dma) return;
  journal_forget(dma);
  for (DmaChannel &ch : dma->channel) {
    ch = DmaChannel{};
    ch.bAdr = 0xFF;
    ch.aAdr = 0xFFFF;
    ch.aBank = 0xFF;
    ch.size = 0;  // the byte count is 0 at power-on (a general DMA then moves 65,536 bytes)
    ch.indBank = 0xFF;
    ch.tableAdr = 0xFFFF;
    ch.repCount = 0xFF;
    ch.spareByte = 0xFF;
    ch.mode = 7;
    ch.fixed = ch.decrement = ch.indirect = ch.fromB = ch.spareBit = 1;
  }
  dma->hdma_pending_init = 0;
  dma->dma_cycle_count = 0;
  dma->dma_busy = 0;
}

uint8_t dma_read(Dma *dma, uint16_t address) {
  const DmaChannel &ch = dma->channel[(address >> 4) & 7];
  switch (address & 0xF) {
    case 0x0:
      return static_cast<uint8_t>((ch.mode & 7) | ch.fixed << 3 | ch.decrement << 4 | ch.spareBit << 5 |
                                  ch.indirect << 6 | ch.fromB << 7);
    case 0x1: return ch.bAdr;
    case 0x2: return static_cast<uint8_t>(ch.aAdr);
    case 0x3: return static_cast<uint8_t>(ch.aAdr >> 8);
    case 0x4: return ch.aBank;
    case 0x5: return static_cast<uint8_t>(ch.size);
    case 0x6: return static_cast<uint8_t>(ch.size >> 8);
    case 0x7: return ch.indBank;
    case 0x8: return static_cast<uint8_t>(ch.tableAdr);
    case 0x9: return static_cast<uint8_t>(ch.tableAdr >> 8);
    case 0xA: return ch.repCount;
    case 0xB:
    case 0xF: return ch.spareByte;
    default: return 0;
  }
}

void dma_write(Dma *dma, uint16_t address, uint8_t v) {
  const int c = (address >> 4) & 7;
  const int reg = address & 0xF;
  DmaChannel &ch = dma->channel[c];
  journal_touch(dma);
  switch (reg) {
    case 0x0:
      ch.mode = v & 7;
      ch.fixed = v >> 3 & 1;
      ch.decrement = v >> 4 & 1;
      ch.spareBit = v >> 5 & 1;
      ch.indirect = v >> 6 & 1;
      ch.fromB = v >> 7 & 1;
      break;
    case 0x1: ch.bAdr = v; break;
    case 0x2:
      ch.aAdr = static_cast<uint16_t>((ch.aAdr & 0xFF00) | v);
      if (s_dma_debug.present() && s_cfg_lines[0] < kCfgLinesMax) {
        ++s_cfg_lines[0];
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", c, 0x10 * c + reg, v, ch.aAdr);
      }
      break;
    case 0x3:
      ch.aAdr = static_cast<uint16_t>((ch.aAdr & 0x00FF) | v << 8);
      if (s_dma_debug.present() && s_cfg_lines[1] < kCfgLinesMax) {
        ++s_cfg_lines[1];
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", c, 0x10 * c + reg, v, ch.aAdr);
      }
      break;
    case 0x4:
      if (s_dma_debug.present() && s_cfg_lines[2] < kCfgLinesMax) {
        ++s_cfg_lines[2];
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", c, 0x10 * c + reg, v,
                     ch.aBank, v, ch.aAdr);
      }
      ch.aBank = v;
      break;
    case 0x5: ch.size = static_cast<uint16_t>((ch.size & 0xFF00) | v); break;
    case 0x6: ch.size = static_cast<uint16_t>((ch.size & 0x00FF) | v << 8); break;
    case 0x7: ch.indBank = v; break;
    case 0x8: ch.tableAdr = static_cast<uint16_t>((ch.tableAdr & 0xFF00) | v); break;
    case 0x9: ch.tableAdr = static_cast<uint16_t>((ch.tableAdr & 0x00FF) | v << 8); break;
    case 0xA: ch.repCount = v; break;
    case 0xB:
    case 0xF: ch.spareByte = v; break;
    default: break;
  }
}

bool dma_source_is_offmap(uint8_t board_type, uint8_t fromB, uint8_t bank, uint16_t address) {
  return (board_type == kCartLoRom || board_type == kCartDsp1LoRom) && !fromB && address < 0x8000 && bank >= 0x80;
}

void dma_startDma(Dma *dma, uint8_t v, bool hdma) {
  if (!dma) return;
  journal_touch(dma);
  if (hdma) {
    for (int i = 0; i < 8; ++i) {
      DmaChannel &ch = dma->channel[i];
      const uint8_t bit = static_cast<uint8_t>(1u << i);
      if (!(v & bit)) dma->hdma_pending_init &= static_cast<uint8_t>(~bit);
      else if (!ch.hdmaActive) dma->hdma_pending_init |= bit;
      ch.hdmaActive = (v & bit) ? 1 : 0;
    }
    return;
  }
  Snes *s = dma->snes;
  if (s && s->cart && !s_offmap_reported) {
    for (int i = 0; i < 8; ++i) {
      const DmaChannel &ch = dma->channel[i];
      if ((v & (1 << i)) && dma_source_is_offmap(s->cart->type, ch.fromB, ch.aBank, ch.aAdr)) {
        std::fprintf(stderr,
                     "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to "
                     "$21%02X)\n",
                     i, ch.aBank, ch.aAdr, static_cast<unsigned>(ch.size), ch.bAdr);
        s_offmap_reported = true;
        break;
      }
    }
  }
  for (int i = 0; i < 8; ++i) dma->channel[i].dmaActive = (v >> i) & 1;
  dma->dma_busy = v != 0;
  if (v) dma->dma_cycle_count += 16;
  if (s_dma_debug.present() && s && s->cart && s->cart->type == kCartSdd1 && s_sdd1_arm_lines < kSdd1ArmLinesMax) {
    const uint8_t r4800 = sdd1_read(s->cart->sdd1, 0x4800);
    const uint8_t r4801 = sdd1_read(s->cart->sdd1, 0x4801);
    for (int i = 0; i < 8; ++i) {
      if (!(v & (1 << i))) continue;
      const DmaChannel &ch = dma->channel[i];
      ++s_sdd1_arm_lines;
      std::fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n",
                   i, ch.mode, ch.bAdr, ch.aBank, ch.aAdr, ch.size, r4800, r4801);
    }
  }
  // The S-DD1 prepares a decompressed stream for each channel that reads its banks.
  if (Sdd1 *sdd1 = board_sdd1(dma)) {
    for (int i = 0; i < 8; ++i) {
      const DmaChannel &ch = dma->channel[i];
      if ((v & (1 << i)) && !ch.fromB && ch.aBank >= 0xC0) sdd1_dma_init(sdd1, i, addr24(ch.aBank, ch.aAdr), ch.size);
    }
  }
  if (v && s && s->ppu) {
    for (int i = 0; i < 8; ++i) {
      if (!(v & (1 << i))) continue;
      const DmaChannel &ch = dma->channel[i];
      if ((ch.bAdr == 0x18 || ch.bAdr == 0x19) && g_vram_notify_hook)
        g_vram_notify_hook(ch.aBank, ch.aAdr, s->ppu->vram_addr, ch.size);
      if (s_dma_debug.present() && (ch.bAdr == 0x18 || ch.bAdr == 0x19 || ch.bAdr == 0x21 || ch.bAdr == 0x22) &&
          s_arm_lines < kArmLinesMax) {
        ++s_arm_lines;
        std::fprintf(stderr,
                     "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n", i,
                     ch.mode, ch.bAdr, ch.aBank, ch.aAdr, ch.size, s->ppu->vram_addr, ch.fixed, ch.decrement, ch.fromB);
      }
    }
  }
}

bool dma_cycle(Dma *dma) {
  if (!dma || !dma->dma_busy) return false;
  journal_touch(dma);
  do_dma(dma);
  return true;
}

void dma_runGeneral(Dma *dma) {
  if (!dma || !dma->dma_busy) return;
  journal_touch(dma);
  if (s_stepwise_for_tests) {
    while (dma_cycle(dma)) {
    }
    return;
  }
  // The steps pay out the owed count between bytes and after the last one,
  // which changes nothing else; the count ends at 0 either way.
  for (int i = 0; i < 8; ++i) run_channel(dma, i, 0x10000);
  dma->dma_cycle_count = 0;
  dma->dma_busy = 0;
}

uint32_t dma_runGeneralBytes(Dma *dma, int channel, uint32_t count) {
  if (!dma || channel < 0 || channel > 7) return 0;
  journal_touch(dma);
  return run_channel(dma, channel, count);
}

void dma_endGeneral(Dma *dma) {
  if (!dma) return;
  journal_touch(dma);
  for (DmaChannel &ch : dma->channel) ch.dmaActive = 0;
  dma->dma_cycle_count = 0;
  dma->dma_busy = 0;
}

uint32_t dma_initHdma(Dma *dma) {
  if (!dma) return 0;
  uint32_t clocks = 0;
  for (int i = 0; i < 8; ++i)
    if (dma->channel[i].hdmaActive) clocks += hdma_start_channel(dma, i);
  return clocks ? clocks + kHdmaOverhead : 0;
}

uint32_t dma_initHdmaForReplay(Dma *dma) {
  if (!dma) return 0;
  s_journal.owner = dma;
  s_journal.dirty = false;
  s_journal.start = *dma;
  s_journal.count = 0;
  return dma_initHdma(dma);
}

uint32_t dma_doHdma(Dma *dma) { return dma ? hdma_line<true>(dma) : 0; }

uint32_t dma_stepHdma(Dma *dma) {
  if (!dma) return 0;
  journal_line(dma);
  return hdma_line<false>(dma);
}

bool dma_replayHdmaBegin(Dma *dma) {
  if (!dma || dma != s_journal.owner) return false;
  *dma = s_journal.start;
  s_journal.next = 0;
  dma_initHdma(dma);
  return true;
}

void dma_replayHdmaLine(Dma *dma, int line) {
  if (!dma) return;
  if (dma == s_journal.owner) {
    // Entries come in line order; one made for a line already past is skipped.
    while (s_journal.next < s_journal.count && s_journal.entries[s_journal.next].line < line) ++s_journal.next;
    if (s_journal.next < s_journal.count && s_journal.entries[s_journal.next].line == line)
      *dma = s_journal.entries[s_journal.next++].state;
  }
  hdma_line<true>(dma);
}

void dma_primeHdmaFirstLine(Dma *dma) {
  // The transfer at the end of line 0, which line 1 shows. It is a real one:
  // the channels move on, so the transfer after line 1 brings the next unit.
  dma_doHdma(dma);
}

uint32_t dma_hdmaMasterEstimate(Dma *dma) {
  if (!dma) return 0;
  uint32_t per_line = 0;
  bool any = false;
  for (const DmaChannel &ch : dma->channel) {
    if (!ch.hdmaActive) continue;
    any = true;
    per_line += 8 + 8 * kDmaUnitBytes[ch.mode & 7] + (ch.indirect ? 16 : 0);
  }
  return any ? 224 * per_line + 4160 : 0;
}

uint8_t dma_hdma_pending_init_get(Dma *dma) { return dma ? dma->hdma_pending_init : 0; }
void dma_hdma_pending_init_set(Dma *dma, uint8_t value) {
  if (!dma) return;
  journal_touch(dma);
  dma->hdma_pending_init = value;
}

void dma_set_vram_notify_hook(DmaVramNotifyHook hook) { g_vram_notify_hook = hook; }

void dma_forgetHdmaReplay(Dma *dma) { journal_forget(dma); }

void dma_channel_write(const DmaChannel *ch, uint8_t b[kDmaChannelStateSize]) {
  std::memset(b, 0, kDmaChannelStateSize);
  b[0] = ch->bAdr;
  put16(b + 2, ch->aAdr);
  b[4] = ch->aBank;
  put16(b + 6, ch->size);
  b[8] = ch->indBank;
  put16(b + 10, ch->tableAdr);
  b[12] = ch->repCount;
  b[13] = ch->spareByte;
  b[14] = ch->dmaActive;
  b[15] = ch->hdmaActive;
  b[16] = ch->mode;
  b[17] = ch->fixed;
  b[18] = ch->decrement;
  b[19] = ch->indirect;
  b[20] = ch->fromB;
  b[21] = ch->spareBit;
  b[22] = ch->doTransfer;
  b[23] = ch->terminated;
  b[24] = ch->offIndex;
}

void dma_channel_read(DmaChannel *ch, const uint8_t b[kDmaChannelStateSize]) {
  ch->bAdr = b[0];
  ch->aAdr = get16(b + 2);
  ch->aBank = b[4];
  ch->size = get16(b + 6);
  ch->indBank = b[8];
  ch->tableAdr = get16(b + 10);
  ch->repCount = b[12];
  ch->spareByte = b[13];
  // Flags become 0/1 and the pattern indices are masked, so a crafted block
  // cannot index outside the pattern tables.
  ch->dmaActive = b[14] ? 1 : 0;
  ch->hdmaActive = b[15] ? 1 : 0;
  ch->mode = b[16] & 7;
  ch->fixed = b[17] ? 1 : 0;
  ch->decrement = b[18] ? 1 : 0;
  ch->indirect = b[19] ? 1 : 0;
  ch->fromB = b[20] ? 1 : 0;
  ch->spareBit = b[21] ? 1 : 0;
  ch->doTransfer = b[22] ? 1 : 0;
  ch->terminated = b[23] ? 1 : 0;
  ch->offIndex = b[24] & 3;
}

bool dma_stream_has_legacy_block(StateStream *st) {
  if (!st || !st->peek) return false;
  uint8_t b[8];
  if (!st->peek(st, kDmaLegacyStateSize, b, sizeof b)) return false;
  return std::memcmp(b, kPpu0Tag, 4) == 0 && get32(b + 4) == kPpu0Payload;
}

void dma_saveload(Dma *dma, StateStream *st) {
  if (!state_stream_saving(st)) journal_forget(dma);
  const bool legacy = dma_stream_has_legacy_block(st);
  const int size = legacy ? kDmaLegacyStateSize : kDmaStateSize;
  uint8_t b[kDmaStateSize] = {};
  for (int i = 0; i < 8; ++i) dma_channel_write(&dma->channel[i], b + i * kDmaChannelStateSize);
  // Current form: 208 channel bytes, 2 reserved, count at 210, busy at 214.
  // Legacy form: count at 208, busy at 212.
  const int count_at = legacy ? 208 : 210;
  put32(b + count_at, dma->dma_cycle_count);
  b[count_at + 4] = dma->dma_busy;
  ss_bytes(st, b, static_cast<uint64_t>(size));
  for (int i = 0; i < 8; ++i) dma_channel_read(&dma->channel[i], b + i * kDmaChannelStateSize);
  // A live transfer never owes more than a few dozen steps; a crafted count would spin for seconds.
  dma->dma_cycle_count = std::min<uint32_t>(get32(b + count_at), kDmaMaxOwedCycles);
  dma->dma_busy = b[count_at + 4] ? 1 : 0;
}

}  // extern "C"
