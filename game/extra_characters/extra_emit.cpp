// The last step of every composed figure: the canvas becomes sprites in
// borrowed VRAM blocks and OAM entries (native first, then free, then entries
// free only below a line), plus the effect entry points of the special
// abilities and their colour-window tint boxes.
#include <cstring>

#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

// Cuts the shared canvas into 16x16 blocks and shows them as large sprites. emit() finds the drawn
// area, claims VRAM blocks and OAM entries, and writes OAM once the claims have succeeded, so a
// failed figure is not left half drawn. Where the game still needs an entry higher up the screen,
// the block is queued in late_places for a later line. The effect functions work while effect_ppu
// is set; the two that draw pictures pick a palette, fill the canvas and end in emit(). Tint boxes
// are collected first, then program_tint() sets the registers line by line until restore_tint()
// puts the saved ones back.
Frame g_frame;

namespace {

bool BlockUsed(int bx, int by) {
  for (int r = by; r < by + 16 && r < Blocks::kRows; r++)
    for (int c = bx; c < bx + 16 && c < Blocks::kColumns; c++)
      if (g_blocks.canvas[r][c]) return true;
  return false;
}

// High OAM packs two bits per entry, four entries to a byte: bit 8 of x, then the size flag. Entry
// 6 sits in byte 1 at shift 4, so its size flag is bit 5.
bool Large(const Ppu *ppu, int entry) { return ppu->high_oam[entry >> 2] >> (2 * (entry & 3)) & 2; }
int EntryPalette(const Ppu *ppu, int entry) { return ppu->oam[2 * entry + 1] >> 9 & 7; }

// Four bits per layer, in the order BG1 to BG4, sprites, colour window. Bits 20 to 23 therefore
// belong to the colour window; the odd bits enable a window and the even bits invert it.
uint32_t WindowWord(const Ppu *ppu) {
  return uint32_t(ppu->windowsel[0]) | uint32_t(ppu->windowsel[1]) << 8 | uint32_t(ppu->windowsel[2]) << 16 |
         uint32_t(ppu->windowsel[3]) << 24;
}
void SetWindowWord(Ppu *ppu, uint32_t w) {
  for (int k = 0; k < 4; k++) ppu->windowsel[k] = uint8_t(w >> (8 * k));
}

}  // namespace

// A negative x works through its two's complement: -5 has bit 8 set and low byte $FB, which the
// PPU shows as x = 507, five pixels left of the screen. save_oam() does not cover these bits; they
// return through saved_high.
void set_high_bits(Ppu *ppu, int entry, bool large, uint32_t x) {
  const int shift = 2 * (entry & 3);
  uint8_t &b = ppu->high_oam[(entry >> 2) & 31];
  b = uint8_t((b & ~(3 << shift)) | ((x >> 8 & 1) | (large ? 2 : 0)) << shift);
}

bool entry_hidden(const Ppu *ppu, int entry) { return (ppu->oam[2 * entry] >> 12) == 0xE; }

bool emit(Ppu *ppu, int32_t x, int32_t y, int32_t palette, int32_t priority, const int32_t *native_slots,
          int native_count, uint8_t *taken) {
  if (!ppu || !taken || palette < 0 || palette > 7) return false;
  if (native_count < 0 || !native_slots) native_count = 0;
  for (int k = 0; k < native_count; k++)
    if (native_slots[k] < 0 || native_slots[k] > 127) return false;
  const auto &canvas = g_blocks.canvas;
  // An empty canvas leaves e at 32, so the one column tested lies outside the canvas and no block
  // is used. The call then hides the native slots and still succeeds.
  int e = 32;
  for (int c = 0; c < 32 && e == 32; c++)
    for (int r = 0; r < Blocks::kRows; r++)
      if (canvas[r][c]) {
        e = c;
        break;
      }
  int f = 63;
  for (int r = 0; r < 63; r++)
    if (!row_empty(uint32_t(r))) {
      f = r;
      break;
    }
  int g = f;
  for (int r = 63; r > f; r--)
    if (!row_empty(uint32_t(r))) {
      g = r;
      break;
    }
  // Rounds the height up to whole 16-row bands: rows 10 to 42 are 33 rows, and (42 - 10 + 16) / 16
  // gives 3. The full 64 rows give 4, which with two columns fills blocks exactly.
  const int bands = (g - f + 16) / 16;
  // Moves the first band up when the last would pass row 64. With f = 50 and g = 63 one band would
  // end at 66, so it starts at 48 instead.
  const int t = f + 16 * bands > 64 ? 64 - 16 * bands : f;

  struct Block {
    int bx, by, tile, entry;
    bool late;
  };
  Block blocks[2 * 4];
  int used = 0;
  for (int column = 0; column < (e <= 16 ? 2 : 1); column++)
    for (int j = 0; j < bands; j++) {
      const int bx = e + 16 * column, by = t + 16 * j;
      if (BlockUsed(bx, by)) blocks[used++] = {bx, by, 0, -1, false};
    }

  // Blocks borrowed by this call are handed back by resetting the count, which keeps those of
  // earlier figures.
  const int borrowed_on_entry = g_blocks.borrowed_count;
  for (int k = 0; k < used; k++) {
    const int32_t tile = borrow_block(ppu);
    if (tile < 0) {
      g_blocks.borrowed_count = borrowed_on_entry;
      return false;
    }
    blocks[k].tile = tile;
  }

  // Native slots are claimed before the search, so a block beyond native_count cannot pick one of
  // them. They stay claimed if the call fails; fail() releases just the entries found by the
  // search.
  for (int k = 0; k < native_count; k++) taken[native_slots[k]] = 1;
  int marked[8], marked_count = 0;
  auto fail = [&] {
    for (int m = 0; m < marked_count; m++) taken[marked[m]] = 0;
    g_blocks.borrowed_count = borrowed_on_entry;
    return false;
  };
  for (int k = 0; k < used; k++) {
    Block &b = blocks[k];
    if (k < native_count) {
      b.entry = native_slots[k];
      continue;
    }
    for (int n = 127; n >= 0 && b.entry < 0; n--)
      if (entry_hidden(ppu, n) && !taken[n]) b.entry = n;
    // Tests for room for all of this figure's blocks at once, so the queue cannot overflow halfway
    // through it.
    if (b.entry < 0 && g_frame.late_line >= 0 && g_frame.late_count + used <= Frame::kLatePlaces) {
      for (int n = 127; n >= 0 && b.entry < 0; n--) {
        const uint16_t w0 = ppu->oam[2 * n];
        if (taken[n] || w0 >= 0xE000) continue;
        // The game's sprite must be finished by the time its entry is reused: a large one at y =
        // 100 needs a late_line of at least 118, a small one 110.
        if (int(w0 >> 8) + 10 + (Large(ppu, n) ? 8 : 0) <= g_frame.late_line) {
          b.entry = n;
          b.late = true;
        }
      }
    }
    if (b.entry < 0) return fail();
    taken[b.entry] = 1;
    marked[marked_count++] = b.entry;
  }

  // Parks the native sprites at y = $E0 and keeps their x byte. Slots that carry a block are
  // rewritten below; surplus ones stay hidden.
  for (int k = 0; k < native_count; k++) {
    const uint32_t w = uint32_t(2 * native_slots[k]);
    save_oam(ppu, w, uint16_t((ppu->oam[w] & 0xFF) | 0xE000));
  }
  g_frame.emitted_count = 0;
  if (!used) return true;

  for (int k = 0; k < used; k++) {
    const Block &b = blocks[k];
    const int32_t sx = x + b.bx, sy = y + b.by;
    if (!b.late && g_frame.emitted_count < Frame::kEmitted) g_frame.emitted_slots[g_frame.emitted_count++] = b.entry;
    paint_block(ppu, uint32_t(b.tile), uint32_t(b.bx), uint32_t(b.by));
    // The entry still shows the game's sprite at this point, so its new position and attributes
    // wait in the queue. The tile is painted at once.
    if (b.late) {
      g_frame.late_places[g_frame.late_count++] = {g_frame.late_line, b.entry, sx & 0x1FF, sy & 0xFF,
                                                   b.tile,             palette, priority};
      continue;
    }
    const uint32_t w = uint32_t(2 * b.entry);
    if (save_oam(ppu, w, uint16_t((sy & 0xFF) << 8 | (sx & 0xFF))))
      save_oam(ppu, w + 1, uint16_t(b.tile | palette << 9 | (priority & 3) << 12));
    set_high_bits(ppu, b.entry, true, uint32_t(sx));
  }
  return true;
}

}  // namespace extra_characters

using namespace extra_characters;

bool ExtraEmitPixels(int32_t x, int32_t y, const uint8_t *pixels, int32_t stride, int32_t rows,
                     const uint16_t *colours, int32_t priority) {
  Ppu *ppu = g_frame.effect_ppu;
  if (!ppu || !pixels || !colours || rows > Blocks::kRows || stride > Blocks::kColumns || rows < 0 || stride < 0)
    return false;
  int chosen = -1;
  // Goes from palette 7 down. One already given this frame is shared when colours 1 to 15 match;
  // another qualifies when no visible entry uses it. Colour 0 is transparent in sprites and is not
  // compared.
  for (int p = 7; p >= 0 && chosen < 0; p--) {
    if (g_frame.palette_given[p]) {
      bool same = true;
      for (int i = 1; i < 16 && same; i++) same = ppu->cgram[128 + 16 * p + i] == colours[i];
      if (same) chosen = p;
      continue;
    }
    bool in_use = false;
    for (int n = 0; n < 128 && !in_use; n++) in_use = !entry_hidden(ppu, n) && EntryPalette(ppu, n) == p;
    if (!in_use) chosen = p;
  }
  if (chosen < 0) return false;
  if (!g_frame.palette_given[chosen]) {
    for (int i = 1; i < 16; i++) save_cgram(ppu, uint32_t(128 + 16 * chosen + i), colours[i]);
    g_frame.palette_given[chosen] = true;
  }
  clear_canvas();
  for (int r = 0; r < rows; r++) std::memcpy(g_blocks.canvas[r], pixels + size_t(r) * size_t(stride), size_t(stride));
  return emit(ppu, x, y, chosen, priority, nullptr, 0, g_frame.effect_taken);
}

bool ExtraEmitSkinFrame(uint32_t character, uint32_t animation, uint32_t step, int32_t x, int32_t y) {
  if (character > 1 || !g_frame.effect_ppu || !g_state.art_ready) return false;
  clear_canvas();
  const uint32_t list = step_piece_list(kArchiveAnimations, kArchiveFrames, animation, step);
  if (list) compose_pieces(list, g_state.archive, kArchiveBytes, 16, 42, true, 0xFFFFFFFFu);
  // ExtraEmitPixels() clears the canvas before it copies its input, so the picture has to be moved
  // out of the canvas first.
  static uint8_t picture[Blocks::kRows * Blocks::kColumns];
  std::memcpy(picture, g_blocks.canvas, sizeof picture);
  uint16_t colours[16];
  for (uint32_t i = 0; i < 16; i++) {
    const uint8_t *lo = g_rom ? SnesRomPtr(0xC00000 | ((kSkinPalette[character] + 2 * i) & 0x3FFFFF)) : nullptr;
    const uint8_t *hi = g_rom ? SnesRomPtr(0xC00000 | ((kSkinPalette[character] + 2 * i + 1) & 0x3FFFFF)) : nullptr;
    colours[i] = uint16_t(((lo ? *lo : 0xFF) | (hi ? *hi : 0xFF) << 8) & 0x7FFF);
  }
  // Takes off the 16, 42 offset used in composing, so x, y is the figure's anchor rather than its
  // corner.
  return ExtraEmitPixels(x - 16, y - 42, picture, Blocks::kColumns, Blocks::kRows, colours, 3);
}

bool ExtraTintBox(int32_t left, int32_t top, int32_t right, int32_t bottom, uint16_t colour) {
  Ppu *ppu = g_frame.effect_ppu;
  if (g_frame.tint_count >= 2 || !ppu) return false;
  if (right > 255) right = 255;
  if (left < 0) left = 0;
  if (bottom > 223) bottom = 223;
  if (top < 2) top = 1;
  if (right < left || bottom < top) return false;
  // The registers are saved with the first box, before program_tint() has changed them; a second
  // box keeps that copy. Both boxes share one colour, that of the last accepted call.
  if (g_frame.tint_count == 0) {
    // A tint is only laid over a picture that uses no colour math or windows.
    if (ppu->cgadsub || (ppu->cgwsel & 0x30) || (WindowWord(ppu) & 0xAAAAAA)) return false;
    g_frame.tint_cgwsel = ppu->cgwsel;
    g_frame.tint_fixed = ppu->fixed_color;
    g_frame.tint_windowsel = WindowWord(ppu);
    std::memcpy(g_frame.tint_window, ppu->window, 4);
  }
  g_frame.tints[g_frame.tint_count++] = {left, top, right, bottom};
  g_frame.tint_color = colour;
  return true;
}

namespace extra_characters {

void program_tint(Ppu *ppu, int line) {
  const Frame &fr = g_frame;
  // Limits colour math to the inside of the colour window and clears bit 1, so the fixed colour is
  // added instead of the subscreen.
  ppu->cgwsel = uint8_t((fr.tint_cgwsel & 0x0D) | 0x10);
  ppu->cgadsub = 0x53;
  ppu->fixed_color = fr.tint_color;
  SetWindowWord(ppu, (fr.tint_windowsel & 0xFFFFF) | 0x200000 | (fr.tint_count > 1 ? 0x800000 : 0));
  for (int b = 0; b < 2; b++) {
    if (b >= fr.tint_count) {
      ppu->window[2 * b] = fr.tint_window[2 * b];
      ppu->window[2 * b + 1] = fr.tint_window[2 * b + 1];
      continue;
    }
    const TintBox &box = fr.tints[b];
    const bool inside = line >= box.top && line <= box.bottom;
    // Left 255 with right 0 is an empty window, which switches the box off on lines outside it.
    ppu->window[2 * b] = uint8_t(inside ? box.left : 255);
    ppu->window[2 * b + 1] = uint8_t(inside ? box.right : 0);
  }
  g_frame.tinting = true;
}

void restore_tint(Ppu *ppu) {
  ppu->cgwsel = g_frame.tint_cgwsel;
  ppu->cgadsub = 0;
  ppu->fixed_color = g_frame.tint_fixed;
  SetWindowWord(ppu, g_frame.tint_windowsel);
  std::memcpy(ppu->window, g_frame.tint_window, 4);
  g_frame.tinting = false;
}

}  // namespace extra_characters
