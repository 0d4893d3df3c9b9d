// Draw-time edits of a line observer: every VRAM, OAM, high-OAM or CGRAM
// value an observer overwrites while the picture is drawn is recorded, and
// at line 224 the edits are put back newest first and the picture
// processor's VRAM and OAM change counters bumped, so emulated state,
// snapshots and state digests never see them. An edit the record has no room
// for is not made: a writer asks draw_edits_free first and skips an item
// that would not fit whole, so the screen never shows half of it.
#pragma once
#include <cstdint>

struct Ppu;

namespace tnd {

struct DrawEdits {
  enum Target : uint8_t { kVram, kOam, kHighOam, kCgram };
  struct Edit {
    Target target;
    uint16_t index;
    uint16_t old_value;
  };
  static constexpr int kMax = 8192;
  Edit edits[kMax];
  int count = 0;
};

// Each writes one word (a byte for high OAM) after recording the old value;
// false when the index is out of range or the record is full (nothing written).
bool draw_edit_vram(DrawEdits *e, Ppu *ppu, uint32_t word, uint16_t value);
bool draw_edit_oam(DrawEdits *e, Ppu *ppu, uint32_t word, uint16_t value);
bool draw_edit_high_oam(DrawEdits *e, Ppu *ppu, uint32_t byte, uint8_t value);
bool draw_edit_cgram(DrawEdits *e, Ppu *ppu, uint32_t colour, uint16_t value);
// Entries still free.
inline int draw_edits_free(const DrawEdits *e) { return e ? DrawEdits::kMax - e->count : 0; }
// Puts everything back, newest first, bumps the counters for what it restored
// and empties the record.
void draw_edits_restore(DrawEdits *e, Ppu *ppu);

}  // namespace tnd
