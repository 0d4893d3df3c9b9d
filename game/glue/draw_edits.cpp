/*
 * Overwrites picture memory through a record that can undo it. The four draw_edit functions funnel
 * into Edit, which has Slot find the target cell, saves the old value and then writes the new one.
 * draw_edits_restore walks the same record backwards through Slot and empties it. The record must
 * be restored against the same Ppu it was filled from, since entries hold an index and no pointer.
 */
#include "game/glue/draw_edits.h"

#include "ppu/ppu.h"

namespace tnd {

namespace {

// High OAM is made of bytes, so its cell comes back through byte with a null return; both null
// means the index is out of range.
uint16_t *Slot(Ppu *ppu, DrawEdits::Target t, uint32_t index, uint8_t **byte) {
  *byte = nullptr;
  switch (t) {
    case DrawEdits::kVram:
      return index < 32768 ? &ppu->vram[index] : nullptr;
    case DrawEdits::kOam:
      return index < 256 ? &ppu->oam[index] : nullptr;
    case DrawEdits::kCgram:
      return index < 256 ? &ppu->cgram[index] : nullptr;
    case DrawEdits::kHighOam:
      if (index < 32) *byte = &ppu->high_oam[index];
      return nullptr;
  }
  return nullptr;
}

bool Edit(DrawEdits *e, Ppu *ppu, DrawEdits::Target t, uint32_t index, uint16_t value) {
  if (!e || !ppu || e->count >= DrawEdits::kMax) return false;
  uint8_t *byte;
  uint16_t *word = Slot(ppu, t, index, &byte);
  // Checked before count moves, so a refused edit leaves no entry. It also bounds the index below
  // 32768, which makes the narrowing to 16 bits lossless.
  if (!word && !byte) return false;
  e->edits[e->count++] = {t, uint16_t(index), uint16_t(word ? *word : *byte)};
  if (word)
    *word = value;
  else
    *byte = uint8_t(value);
  return true;
}

}  // namespace

bool draw_edit_vram(DrawEdits *e, Ppu *ppu, uint32_t word, uint16_t value) {
  return Edit(e, ppu, DrawEdits::kVram, word, value);
}
bool draw_edit_oam(DrawEdits *e, Ppu *ppu, uint32_t word, uint16_t value) {
  return Edit(e, ppu, DrawEdits::kOam, word, value);
}
bool draw_edit_high_oam(DrawEdits *e, Ppu *ppu, uint32_t byte, uint8_t value) {
  return Edit(e, ppu, DrawEdits::kHighOam, byte, value);
}
bool draw_edit_cgram(DrawEdits *e, Ppu *ppu, uint32_t colour, uint16_t value) {
  return Edit(e, ppu, DrawEdits::kCgram, colour, value);
}

void draw_edits_restore(DrawEdits *e, Ppu *ppu) {
  if (!e || !ppu) return;
  bool vram = false, oam = false;
  // Order matters when a cell was edited twice: going from A to B to C records A, then B, and
  // undoing backwards writes B, then A. Forwards would leave B behind.
  for (int i = e->count - 1; i >= 0; i--) {
    const DrawEdits::Edit &d = e->edits[i];
    uint8_t *byte;
    uint16_t *word = Slot(ppu, d.target, d.index, &byte);
    if (word)
      *word = d.old_value;
    else if (byte)
      *byte = uint8_t(d.old_value);
    vram |= d.target == DrawEdits::kVram;
    oam |= d.target == DrawEdits::kOam || d.target == DrawEdits::kHighOam;
  }
  // One bump covers the whole restore, however many cells changed; CGRAM edits bump neither
  // counter.
  if (vram) ppu->vram_writes++;
  if (oam) ppu->oam_writes++;
  e->count = 0;
}

}  // namespace tnd
