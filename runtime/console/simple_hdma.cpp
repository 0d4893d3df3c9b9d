/*
 * Plays one HDMA channel's table a line at a time. Init turns the channel's addresses into host
 * pointers, and each DoLine call either counts a line down or reads the next entry and writes its
 * bytes to the picture processor. A null table pointer means finished, whether the table ended or
 * a read left the allowed memory.
 */
#include "runtime/console/simple_hdma.h"

#include "ppu/ppu.h"
#include "ppu/ppu_wlog.h"
#include "runtime/cart/cart.h"
#include "runtime/console/dma.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"

namespace {

bool readable(const uint8_t *p) {
  const Snes *s = g_snes;
  if (!p || !s) return false;
  if (s->wram && p >= s->wram && p < s->wram + kSnesWramSize) return true;
  const Cart *c = s->cart;
  return c && c->rom && p >= c->rom && p < c->rom + c->rom_size;
}

// Reads the byte at *p and steps it; false (channel finished) when *p is out of bounds.
bool take(SimpleHdma *st, const uint8_t **p, uint8_t *out) {
  if (!readable(*p)) {
    st->table = nullptr;
    return false;
  }
  *out = *(*p)++;
  return true;
}

}  // namespace

extern "C" {

const uint8_t *SimpleHdma_GetPtr(uint32_t a) {
  const uint8_t bank = static_cast<uint8_t>(a >> 16);
  const uint16_t off = static_cast<uint16_t>(a);
  uint8_t *wram = g_snes ? g_snes->wram : nullptr;
  // Bank 0x7F is the second 64 KB of work RAM, so 0x7F0010 gives wram + 0x10010. The first 8 KB
  // also show through at the bottom of banks without bit 0x40.
  if (bank == 0x7F) return wram ? wram + 0x10000 + off : nullptr;
  if (bank == 0x7E || (off < 0x2000 && !(bank & 0x40))) return wram ? wram + off : nullptr;
  return RomPtr(a & 0xFFFFFF);
}

void SimpleHdma_Init(SimpleHdma *st, const DmaChannel *ch) {
  // Runs before the channel is checked, so even an inactive channel takes HDMA off the beam.
  snes_set_hdma_beam_enabled(g_snes, false);
  *st = SimpleHdma{};
  if (!ch || !ch->hdmaActive) return;
  st->table = SimpleHdma_GetPtr(static_cast<uint32_t>(ch->aBank) << 16 | ch->aAdr);
  st->rep_count = 0;
  st->mode = static_cast<uint8_t>((ch->mode & 7) | ch->indirect << 6);
  st->ppu_addr = ch->bAdr;
  st->indir_bank = ch->indBank;
}

void SimpleHdma_DoLine(SimpleHdma *st) {
  if (!st || !st->table) return;
  uint8_t count = static_cast<uint8_t>(st->rep_count);
  // Without the repeat bit an entry transfers on its first line only: 0x03 writes once and then
  // skips two lines. With it, 0x82 writes on two lines running.
  if ((count & 0x7F) != 0 && !(count & 0x80)) {
    st->rep_count = static_cast<int8_t>(count - 1);
    return;
  }
  const bool indirect = st->mode & 0x40;
  if ((count & 0x7F) == 0) {
    if (!take(st, &st->table, &count)) return;
    if (count == 0) {
      st->table = nullptr;
      return;
    }
    if (indirect) {
      uint8_t lo, hi;
      if (!take(st, &st->table, &lo) || !take(st, &st->table, &hi)) return;
      st->indir_ptr = SimpleHdma_GetPtr(static_cast<uint32_t>(st->indir_bank) << 16 | hi << 8 | lo);
    }
  }
  const int mode = st->mode & 7;
  Ppu *ppu = g_snes ? g_snes->ppu : nullptr;
  for (int i = 0; i < kDmaUnitBytes[mode]; ++i) {
    uint8_t v;
    if (!take(st, indirect ? &st->indir_ptr : &st->table, &v)) return;
    if (ppu) {
      // Tags the logged write as HDMA, then sets the tag back to the CPU.
      g_ppu_wlog_src = kPpuWlogSrcHdma;
      ppu_write(ppu, static_cast<uint8_t>(st->ppu_addr + kDmaBOffsets[mode][i]), v);
      g_ppu_wlog_src = kPpuWlogSrcCpu;
    }
  }
  st->rep_count = static_cast<int8_t>(count - 1);
}

}  // extern "C"
