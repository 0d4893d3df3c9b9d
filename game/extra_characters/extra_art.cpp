/*
 * Checks the game's animation data before it is relied on, measures where two figures stand, and
 * lends unused sprite tiles to pictures from a canvas. The checks follow a table pointer to an
 * animation step, from there to a frame and on to its pieces. For drawing, borrow_block finds four
 * tiles and paint_block fills them from the canvas in g_blocks. Each word overwritten there or
 * through save_oam and save_cgram is first noted in one shared list. restore_blocks puts the list
 * back and ends all borrowing.
 */
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_memory.h"

#include <algorithm>
#include <cstring>

#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

Blocks g_blocks;

namespace {

int16_t RomI16(uint32_t address) { return int16_t(Rom16(address)); }

// A table pointer kept in bank $C0: 16-bit offset, then the bank byte.
uint32_t TablePointer(uint32_t at) { return uint32_t(Rom(at + 2)) << 16 | Rom16(at); }
// Entry n (1-based) of a table of 16-bit offsets into the table's bank.
uint32_t Entry(uint32_t table, uint32_t n) { return (table & 0xFF0000) | Rom16(table + 2 * n - 2); }

// Used in two stages: the constants below hold the addresses of pointers, and Resolve returns the
// addresses of the tables themselves. StepFrame and Frame need the resolved kind.
struct Tables {
  uint32_t animations, frames;
};
uint8_t StepFrame(const Tables &t, uint32_t animation, uint32_t step) {
  return Rom(Entry(t.animations, animation) + 2 * step);
}
uint32_t Frame(const Tables &t, uint32_t id) { return Entry(t.frames, id); }
uint8_t PieceCount(uint32_t frame) { return Rom(frame); }
// A frame is a count byte and then 7 bytes per piece: x, y and tile as 16-bit words and a flag
// byte. Piece 2 starts at frame + 15 and its tile is at frame + 19.
uint32_t Piece(uint32_t frame, uint32_t k) { return frame + 1 + 7 * k; }
uint16_t PieceTile(uint32_t frame, uint32_t k) { return Rom16(Piece(frame, k) + 4); }

const Tables kBase = {0xC01744, 0xC016F3}, kGrelkor = {0xC01747, 0xC016F6}, kReference = {0xC0174D, 0xC016FC};
constexpr uint32_t kChampionRecord = 0xC0172F, kChampionFrames = 0xC016DE;

Tables Resolve(const Tables &t) { return {TablePointer(t.animations), TablePointer(t.frames)}; }

bool BaseStep(const Tables &t, uint32_t animation, uint32_t step) {
  const uint8_t id = StepFrame(t, animation, step);
  // Frame ids count from 1; an id of 0 would make Entry read the word before the table.
  if (id < 1 || id > 150) return false;
  const uint32_t frame = Frame(t, id);
  const uint8_t n = PieceCount(frame);
  if (n < 1 || n > 16) return false;
  for (uint32_t k = 0; k < n; k++)
    if (PieceTile(frame, k) >> 8) return false;
  return true;
}

// 1..24 pieces, at least one on a tile held in Grelkor's buffer.
bool GrelkorFrame(const Tables &t, uint32_t id) {
  const uint32_t frame = Frame(t, id);
  const uint8_t n = PieceCount(frame);
  if (n < 1 || n > 24) return false;
  for (uint32_t k = 0; k < n; k++)
    if (PieceTile(frame, k) < 0xF4) return true;
  return false;
}

// Starts inside out, so that a frame without pieces fails Usable and leaves the anchors as they
// were.
struct Box {
  int left = 127, right = -128, bottom = -128;
};
Box Measure(uint32_t frame, uint32_t pieces) {
  Box b;
  for (uint32_t k = 0; k < pieces; k++) {
    const uint32_t p = Piece(frame, k);
    const int x = RomI16(p), y = RomI16(p + 2), size = (Rom(p + 6) & 1) ? 16 : 8;
    b.left = std::min(b.left, x);
    b.right = std::max(b.right, x + size);
    b.bottom = std::max(b.bottom, y + size);
  }
  return b;
}
bool Usable(const Box &b) { return b.left < b.right && b.bottom >= -63 && b.bottom <= 63; }

struct ObjEntry {
  uint16_t tile;
  uint8_t y;
  bool large;
};
// The high table packs two bits per sprite, the upper one being the size: sprite 5 is in byte 1,
// shifted down by 2. Bit 8 of the second word is the tile number's ninth bit.
ObjEntry ReadObj(const Ppu *ppu, int i) {
  const uint16_t w0 = ppu->oam[2 * i], w1 = ppu->oam[2 * i + 1];
  const uint8_t high = uint8_t(ppu->high_oam[i >> 2] >> (2 * (i & 3)));
  return {uint16_t((w1 & 0xFF) | (w1 >> 8 & 1) << 8), uint8_t(w0 >> 8), (high & 2) != 0};
}

bool Taken(const Ppu *ppu, int u) {
  for (int k = 0; k < g_blocks.borrowed_count; k++) {
    const int b = g_blocks.borrowed[k];
    if (u == b || u == b + 1 || u == b + 16 || u == b + 17) return true;
  }
  // Size setting 0 pairs 8 x 8 with 16 x 16 sprites, so a large one also covers the tiles to the
  // right, below and diagonally below.
  const bool large_blocks = (ppu->obsel >> 5) == 0;
  for (int i = 0; i < 128; i++) {
    const ObjEntry e = ReadObj(ppu, i);
    if ((e.y >> 4) == 0xE) continue;  // parked off screen
    const int n = e.tile;
    if (n == u) return true;
    if (e.large && large_blocks && (u == n + 1 || u == n + 16 || u == n + 17)) return true;
  }
  return false;
}

uint8_t CanvasAt(uint32_t row, uint32_t column) {
  return row < uint32_t(Blocks::kRows) && column < uint32_t(Blocks::kColumns) ? g_blocks.canvas[row][column] : 0;
}

}  // namespace

// Each control byte has the mode in its top three bits and the run length less one in the low
// five. Mode 0 copies bytes from the source, 1 counts up from the last byte, 2 repeats it, and 3
// to 7 copy from 2 to 64 bytes back. 0x45 is mode 2 with length 6. Reaching back before the start
// gives 0, as the ring starts cleared.
bool decompress(uint32_t source, uint8_t *out, uint32_t length, uint32_t expected_end) {
  static constexpr uint32_t kBack[8] = {0, 0, 0, 2, 4, 16, 32, 64};
  uint8_t ring[256] = {};
  uint32_t at = source, i = 0;
  while (i < length) {
    const uint8_t c = Rom(at++);
    const uint32_t n = (c & 31u) + 1, mode = c >> 5u;
    uint32_t k = 0;
    for (; k < n && i < length; k++, i++) {
      uint8_t v;
      switch (mode) {
        case 0: v = Rom(at++); break;
        case 1: v = uint8_t(ring[(i - 1) & 255] + 1); break;
        case 2: v = ring[(i - 1) & 255]; break;
        default: v = ring[(i - kBack[mode]) & 255]; break;
      }
      ring[i & 255] = v;
      out[i] = v;
    }
    // The next control byte is read as soon as a run is spent, even after the
    // last output byte.
    if (k == n && i == length) at++;
  }
  // The end position is the only check on the data; out is already filled when this answers false.
  return (at & 0xFFFFFF) == (expected_end & 0xFFFFFF);
}

bool check_art() {
  const Tables t = Resolve(kBase);
  struct Pass {
    uint32_t first, last, steps;
  };
  // First and last animation and the steps of each: 20 + 20 + 20 + 12 = 72 steps in all.
  static constexpr Pass kPasses[4] = {{30, 34, 4}, {35, 38, 5}, {43, 47, 4}, {48, 51, 3}};
  for (const Pass &p : kPasses)
    for (uint32_t a = p.first; a <= p.last; a++)
      for (uint32_t s = 0; s < p.steps; s++)
        if (!BaseStep(t, a, s)) return false;
  return true;
}

bool check_champion() {
  const uint32_t record = TablePointer(kChampionRecord), frames = TablePointer(kChampionFrames);
  const uint32_t lists[2] = {Rom16(record + 0x9E), Rom16(record + 0x9A)};
  for (uint32_t offset : lists) {
    const uint32_t list = (record & 0xFF0000) | offset;
    uint32_t s = 0;
    for (;; s++) {
      // Bounds the walk through a list that lacks its 0 end mark. With the test after the loop, a
      // list passes with 2 to 7 steps.
      if (s == 8) return false;  // still running
      const uint8_t id = Rom(list + 2 * s);
      if (id == 0) break;
      if (Rom(list + 2 * s + 1) == 0) return false;
      const uint32_t frame = Entry(frames, id);
      const uint8_t n = PieceCount(frame);
      if (n < 1 || n > 16) return false;
      for (uint32_t k = 0; k < n; k++)
        if (PieceTile(frame, k) > 0x58) return false;
    }
    if (s < 2) return false;
  }
  return true;
}

bool check_grelkor() {
  struct Anim {
    uint8_t id, steps;
  };
  static constexpr Anim kGrelkorAnims[21] = {{57, 8}, {58, 8}, {59, 8}, {60, 8}, {61, 3}, {62, 3}, {63, 3},
                                             {64, 3}, {65, 8}, {66, 8}, {67, 8}, {68, 8}, {69, 3}, {70, 3},
                                             {71, 3}, {72, 3}, {73, 4}, {78, 2}, {81, 3}, {82, 4}, {83, 1}};
  const Tables t = Resolve(kGrelkor);
  for (const Anim &a : kGrelkorAnims)
    for (uint32_t s = 0; s < a.steps; s++) {
      const uint8_t id = StepFrame(t, a.id, s);
      if (id < 1 || id > 200 || !GrelkorFrame(t, id)) return false;
    }
  // These frames are checked by id and not through an animation.
  for (uint32_t id = 152; id <= 169; id++)
    if (!GrelkorFrame(t, id)) return false;
  return true;
}

// The anchor is the middle of the frame's width and its lower edge: edges at -12 and 20 give a
// centre of 4. A box that is not usable keeps the earlier values.
void drav_anchor() {
  State &st = g_state;
  const Tables ref = Resolve(kReference);
  const uint32_t frame = Frame(ref, StepFrame(ref, 71, 0));
  const uint8_t n = PieceCount(frame);
  if (n < 1 || n > 16) return;
  const Box b = Measure(frame, n);
  if (Usable(b)) {
    st.drav_cx = (b.left + b.right) / 2;
    st.drav_bottom = b.bottom;
  }
  if (!st.grelkor_ready) return;
  const Tables g = Resolve(kGrelkor);
  const uint32_t gf = Frame(g, StepFrame(g, 58, 2));
  // GrelkorFrame lets up to 24 pieces pass; only the first 16 are measured.
  const Box gb = Measure(gf, std::min<uint32_t>(PieceCount(gf), 16));
  if (Usable(gb)) {
    st.grelkor_cx = (gb.left + gb.right) / 2;
    st.grelkor_bottom = gb.bottom;
  }
}

uint8_t grelkor_frame(uint32_t animation, uint32_t step) { return StepFrame(Resolve(kGrelkor), animation, step); }

bool row_empty(uint32_t row) {
  if (row >= uint32_t(Blocks::kRows)) return true;
  for (uint8_t v : g_blocks.canvas[row])
    if (v) return false;
  return true;
}

// Searches from the top down; the highest block ends at 0x1DE + 17 = 0x1EF. Noting the block in
// g_blocks makes Taken refuse it to the next caller before any sprite uses it. The answer is -1
// when nothing is free or the list is full.
int32_t borrow_block(const Ppu *ppu) {
  if (!ppu || g_blocks.borrowed_count >= Blocks::kMaxBorrowed) return -1;
  for (int t = 0x1DE; t >= 0; t--) {
    if ((t & 0xF) == 0xF) continue;  // would run into the next row of tiles
    if (Taken(ppu, t) || Taken(ppu, t + 1) || Taken(ppu, t + 16) || Taken(ppu, t + 17)) continue;
    g_blocks.borrowed[g_blocks.borrowed_count++] = uint16_t(t);
    return t;
  }
  return -1;
}

void paint_block(Ppu *ppu, uint32_t tile, uint32_t x, uint32_t y) {
  if (!ppu) return;
  // Tiles 0 to 255 and 256 to 511 have separate bases, counted in words. With obsel 2 they are
  // 0x4000 and 0x5000, so tile 0x105 is at 0x5050. The choice is made per tile because a block at
  // 0xF0 has its lower half in the second table.
  const uint32_t base = uint32_t(ppu->obsel & 7) * 8192;
  const uint32_t second = base + ((uint32_t(ppu->obsel >> 3) & 3) + 1) * 4096;
  for (uint32_t q = 0; q < 4; q++) {
    const uint32_t u = tile + (q & 1) + 16 * (q >> 1);
    const uint32_t word = (((u & 0x100) ? second : base) + (u & 255) * 16) & 0x7FFF;
    for (uint32_t r = 0; r < 8; r++) {
      uint16_t low = 0, high = 0;
      for (uint32_t c = 0; c < 8; c++) {
        const uint8_t v = CanvasAt(y + 8 * (q >> 1) + r, x + 8 * (q & 1) + c);
        const int bit = 7 - int(c);
        // Planes 0 and 1 share one word and planes 2 and 3 the word eight further on, the lower
        // plane in the low byte.
        low = uint16_t(low | (v & 1) << bit | ((v >> 1) & 1) << (bit + 8));
        high = uint16_t(high | ((v >> 2) & 1) << bit | ((v >> 3) & 1) << (bit + 8));
      }
      const uint32_t at[2] = {(word + r) & 0x7FFF, (word + r + 8) & 0x7FFF};
      const uint16_t values[2] = {low, high};
      for (int w = 0; w < 2; w++) {
        // A word that cannot be put back is not written.
        if (g_blocks.saved_count >= Blocks::kMaxSaved) break;
        g_blocks.saved[g_blocks.saved_count++] = {uint16_t(at[w]), ppu->vram[at[w]], Blocks::kVram};
        ppu->vram[at[w]] = values[w];
      }
    }
  }
  ppu->vram_writes++;
}

void restore_blocks(Ppu *ppu) {
  if (ppu) {
    bool vram = false, oam = false;
    // Runs backwards so that a word saved twice ends with its oldest value: 5 overwritten by 7 and
    // then 9 left entries 5 and 7, and 5 is written last. Without a ppu the entries are just
    // dropped.
    for (int k = g_blocks.saved_count - 1; k >= 0; k--) {
      const Blocks::Saved &s = g_blocks.saved[k];
      switch (s.memory) {
        case Blocks::kVram: ppu->vram[s.word & 0x7FFF] = s.value; vram = true; break;
        case Blocks::kOam: ppu->oam[s.word & 0xFF] = s.value; oam = true; break;
        case Blocks::kCgram: ppu->cgram[s.word & 0xFF] = s.value; break;
      }
    }
    if (vram) ppu->vram_writes++;
    if (oam) ppu->oam_writes++;
  }
  g_blocks.saved_count = 0;
  g_blocks.borrowed_count = 0;
}

namespace {
bool Save(Blocks::Memory memory, uint16_t *slot, uint32_t index, uint16_t value) {
  // With the list full the slot keeps its value and the caller gets false, since a change that is
  // not noted could not be undone.
  if (g_blocks.saved_count >= Blocks::kMaxSaved) return false;
  g_blocks.saved[g_blocks.saved_count++] = {uint16_t(index), *slot, memory};
  *slot = value;
  return true;
}
}  // namespace

bool save_oam(Ppu *ppu, uint32_t word, uint16_t value) {
  return ppu && word < 256 && Save(Blocks::kOam, &ppu->oam[word], word, value);
}
bool save_cgram(Ppu *ppu, uint32_t colour, uint16_t value) {
  return ppu && colour < 256 && Save(Blocks::kCgram, &ppu->cgram[colour], colour, value);
}

}  // namespace extra_characters
