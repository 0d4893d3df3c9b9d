/*
 * Routes VRAM and sprite writes into one shared undo log and turns the picture processor's
 * registers into VRAM word addresses. A writer takes a base from the register helpers, adds a map
 * cell or tile offset, and writes through put_vram, which put_tile also uses for converted canvas
 * pixels. The readers mask their index, so a number past the end wraps round.
 */
#include "game/ptbr/ptbr_draw.h"

#include "ppu/ppu.h"

namespace ptbr {

namespace {
tnd::DrawEdits s_saved;
}  // namespace

tnd::DrawEdits &undo_log() { return s_saved; }

bool put_vram(Ppu *ppu, uint32_t word, uint16_t value) { return tnd::draw_edit_vram(&s_saved, ppu, word & 0x7FFF, value); }
bool put_oam(Ppu *ppu, int word, uint16_t value) { return tnd::draw_edit_oam(&s_saved, ppu, uint32_t(word), value); }
bool put_high_oam(Ppu *ppu, int byte, uint8_t value) {
  return tnd::draw_edit_high_oam(&s_saved, ppu, uint32_t(byte), value);
}

uint32_t map_base(const Ppu *ppu, int layer) { return uint32_t(ppu->bgsc[layer & 3] & 0xFC) << 8; }

uint32_t char_base(const Ppu *ppu, int layer) {
  const uint32_t both = ppu->bg12nba | uint32_t(ppu->bg34nba) << 8;
  // A base nibble counts steps of 0x1000 words, so nibble 8 wraps round to word 0.
  return ((both >> (4 * (layer & 3)) & 0xF) << 12) & 0x7FFF;
}

uint32_t sprite_tile_word(const Ppu *ppu, uint32_t t) {
  uint32_t at = (uint32_t(ppu->obsel & 7) << 13) + (t & 0x1FF) * 16;
  // With obsel 0x0A, tile 0x101 gives 0x4000 + 0x1010, and the gap of 0x1000 makes it 0x6010.
  if (t & 0x100) at += uint32_t(ppu->obsel >> 3 & 3) << 12;
  return at & 0x7FFF;
}

uint16_t vram(const Ppu *ppu, uint32_t word) { return ppu->vram[word & 0x7FFF]; }

uint16_t map_at(const Ppu *ppu, int layer, int row, int column) {
  return vram(ppu, map_word(map_base(ppu, layer), row, column));
}

void put_tile(Ppu *ppu, uint32_t at, const Canvas &canvas, int x, int y, int bits) {
  auto px = [&](int r, int c) -> uint8_t {
    const int yy = y + r, xx = x + c;
    return yy >= 0 && yy < kCanvasHeight && xx >= 0 && xx < kCanvasWidth ? canvas.px[yy][xx] : 0;
  };
  for (int r = 0; r < 8; r++) {
    uint16_t low = 0, high = 0;
    for (int c = 0; c < 8; c++) {
      const uint8_t v = px(r, c);
      const int bit = 7 - c;
      // Column 0 lands in bit 7, so colour 2 there sets bit 15 of low.
      low = uint16_t(low | (v & 1) << bit | (v >> 1 & 1) << (bit + 8));
      high = uint16_t(high | (v >> 2 & 1) << bit | (v >> 3 & 1) << (bit + 8));
    }
    put_vram(ppu, at + uint32_t(r), low);
    if (bits == 4) put_vram(ppu, at + 8 + uint32_t(r), high);
  }
}

uint16_t sprite_word(const Ppu *ppu, int sprite, int word) { return ppu->oam[(2 * sprite + word) & 255]; }

int sprite_high(const Ppu *ppu, int sprite) { return ppu->high_oam[(sprite >> 2) & 31] >> (2 * (sprite & 3)) & 3; }

bool bg_mode_is(const Ppu *ppu, int mode) { return (ppu->bgmode & 7) == mode; }

}  // namespace ptbr
