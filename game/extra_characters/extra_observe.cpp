// The extra characters' line observer. Line 1 composes every figure of the
// frame into borrowed blocks, OAM entries and palettes; the lines after it
// load palettes, place late entries and move the tint window as the beam
// passes; line 224 puts the console's memories and registers back exactly as
// the game left them, so no change outlives the picture.
#include <cstring>

#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_memory.h"
#include "game/extra_characters/extra_palette.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

namespace {

constexpr uint32_t kMode = 0x1031;
void (*s_effect_drawer)() = nullptr;

bool PagelessMounts() { return pageless_mounts(); }

void Bump(Ppu *ppu) {
  ppu->vram_writes++;
  ppu->oam_writes++;
}

void EndOfPicture(Ppu *ppu) {
  Frame &fr = g_frame;
  fr.line_load_count = 0;
  fr.late_count = 0;
  if (fr.tinting) restore_tint(ppu);
  fr.tint_count = 0;
  if (!fr.drawn) return;
  // The counters are read before the restore and set afterwards, so the undo moves each on by
  // exactly one, however many words restore_blocks() writes.
  const uint32_t vram = ppu->vram_writes, oam = ppu->oam_writes;
  restore_blocks(ppu);
  // High OAM is copied back whole because set_high_bits() writes to it without an undo record.
  std::memcpy(ppu->high_oam, fr.saved_high, sizeof fr.saved_high);
  ppu->vram_writes = vram + 1;
  ppu->oam_writes = oam + 1;
  fr.drawn = false;
}

void PlaceLate(Ppu *ppu, int line) {
  bool placed = false;
  for (int k = 0; k < g_frame.late_count; k++) {
    const LatePlace &p = g_frame.late_places[k];
    if (p.line != line || p.entry < 0 || p.entry > 127) continue;
    const uint32_t w = uint32_t(2 * p.entry);
    if (save_oam(ppu, w, uint16_t((p.x & 0xFF) | p.y << 8)))
      save_oam(ppu, w + 1, uint16_t(p.tile | p.palette << 9 | (p.priority & 3) << 12));
    set_high_bits(ppu, p.entry, true, uint32_t(p.x));
    placed = true;
  }
  if (placed) ppu->oam_writes++;
}

void StartOfPicture(Ppu *ppu) {
  const State &st = g_state;
  bool full;
  if (st.enabled && st.patched) {
    // A value of $20 or more selects sprite sizes other than 8x8 and 16x16, and the emitters build
    // on 16x16 large sprites.
    if (ppu->obsel >= 0x20) return;
    if (st.art_ready)
      full = true;
    else if (PagelessMounts())
      full = false;
    else
      return;
  } else {
    if (ppu->obsel >= 0x20 || !PagelessMounts()) return;
    full = false;
  }
  Frame &fr = g_frame;
  // Comes before new boxes can be taken, since ExtraTintBox() saves the registers it finds and
  // must find the game's.
  if (fr.tinting) restore_tint(ppu);
  fr.tint_count = 0;
  g_blocks.saved_count = 0;
  g_blocks.borrowed_count = 0;
  fr.line_load_count = 0;
  fr.late_count = 0;
  fr.late_line = -1;
  std::memcpy(fr.saved_high, ppu->high_oam, sizeof fr.saved_high);
  std::memcpy(fr.frame_obj_colors, ppu->cgram + 128, sizeof fr.frame_obj_colors);
  uint8_t taken[128] = {};
  for (int32_t &k : fr.key_palette) k = -1;
  std::memset(fr.palette_given, 0, sizeof fr.palette_given);

  bool tinted = false;
  const uint8_t mode = Ram(kMode);
  // Three bytes, low to high, form a 24-bit address; the picker pass runs while it lies in the
  // range tested below.
  const uint32_t picker = Ram(0x0C90) | Ram(0x0CB8) << 8 | Ram(0x0CE0) << 16;
  if (full && mode == 4 && picker >= 0xC68B48 && picker <= 0xC68EE3) {
    picker_pass(ppu, taken);
    apply_line_loads(ppu, 1);
  } else if (mode >= 5) {
    // The passes share one taken map and one supply of blocks, so an earlier pass has first choice
    // and the effects get what is left.
    if (mode >= 13 && mode <= 115) pageless_pass(ppu, taken);
    if (full) {
      pose_log();
      seat_pass(ppu, taken);
      face_pass(ppu);
      fr.effect_ppu = ppu;
      fr.effect_taken = taken;
      if (s_effect_drawer) s_effect_drawer();
      // Cleared before returning: taken is a local array, and the effect functions refuse to draw
      // once effect_ppu is null.
      fr.effect_ppu = nullptr;
      fr.effect_taken = nullptr;
    }
    apply_line_loads(ppu, 1);
    if (fr.tint_count > 0) {
      program_tint(ppu, 1);
      tinted = true;
    }
  }
  if (g_blocks.saved_count || fr.line_load_count || fr.late_count || tinted) {
    fr.drawn = true;
    Bump(ppu);
  }
}

}  // namespace

void set_effect_drawer(void (*draw)()) { s_effect_drawer = draw; }

// Restores come first and figure palettes second, so when both are due for one palette on the same
// line the figure's colours stay. Colour 0 is skipped as transparent; colour 1 of palette 3 is
// CGRAM word 177.
void apply_line_loads(Ppu *ppu, int line) {
  auto due = [line](const LineLoad &l) { return l.line == line || (line == 1 && l.line <= 0); };
  for (int k = 0; k < g_frame.line_load_count; k++) {
    const LineLoad &l = g_frame.line_loads[k];
    if (!due(l) || l.key != kRestoreKey || l.palette < 0 || l.palette > 7) continue;
    for (int i = 1; i < 16; i++)
      save_cgram(ppu, uint32_t(128 + 16 * l.palette + i), g_frame.frame_obj_colors[16 * l.palette + i]);
  }
  for (int k = 0; k < g_frame.line_load_count; k++) {
    const LineLoad &l = g_frame.line_loads[k];
    if (due(l) && l.key != kRestoreKey) load_palette(ppu, l.palette, l.key);
  }
}

}  // namespace extra_characters

using namespace extra_characters;

void ExtraCharactersObserve(Ppu *ppu, int line, void *) {
  if (!ppu || line < 1 || line > 224) return;
  if (line == 224) {
    EndOfPicture(ppu);
    return;
  }
  if (line == 1) {
    StartOfPicture(ppu);
    return;
  }
  Frame &fr = g_frame;
  if (fr.drawn && fr.line_load_count > 0) apply_line_loads(ppu, line);
  if (fr.tint_count > 0) program_tint(ppu, line);
  if (fr.drawn && fr.late_count > 0) PlaceLate(ppu, line);
}
