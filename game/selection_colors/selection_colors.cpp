#include "game/selection_colors/selection_colors.h"

#include <cstring>
#include <initializer_list>

#include "game/extra_characters/extra_queries.h"
#include "game/glue/draw_edits.h"
#include "game/glue/plugin_hooks.h"
#include "game/selection_colors/palette_records.h"
#include "game/subordinate/subordinate.h"
#include "mods/mod_runtime_c.h"
#include "ppu/ppu.h"
#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"

namespace {

using palette_records::rom;

// Also the number of pads read, one for each seat.
constexpr int kSeats = 5;
constexpr uint32_t kMode = 0x1031, kSubMode = 0x1032;
constexpr uint32_t kHandlerLow = 0x0C90, kHandlerMid = 0x0CB8, kHandlerHigh = 0x0CE0;
constexpr uint32_t kSeatCharacter = 0x625F, kSeatColour = 0x6264, kPadSeat = 0x62AB, kSeatPlayer = 0x62B5;
constexpr uint32_t kSeatFigure = 0x62BF, kGameCharacter = 0x16C2, kGamePalette = 0x16DA;
constexpr uint32_t kObjectSlot = 0x06DF, kSlotRefs = 0x0349, kSlotOwner = 0x2B10, kSlotState = 0x2B18;
constexpr uint32_t kColours = 0x2910, kUpload = 0x0351, kSettingA = 0x1038, kSettingB = 0x103A;
constexpr uint32_t kPaletteBase = 0xC0BB4D, kPortraitIds = 0xC21304, kPortraitPlaces = 0xC21301;
// Reaching this handler starts a fresh selection with the default colours.
constexpr uint32_t kEnterHandler = 0xC68E68;
constexpr uint16_t kPadL = 1 << 10, kPadR = 1 << 11;
// Five cursors with three tiles each take 0x1F0 to 0x1FE, the range DrawHints checks.
constexpr uint16_t kHintTile = 0x1F0;

bool s_enabled = false, s_live = false, s_pending = false, s_drawn = false;
uint8_t s_colors[kSeats];
// Pad states of the frame before, needed to tell a new press from a held button.
uint16_t s_previous[kSeats];
// The sprite table as it was before the hints. It is valid only while s_drawn is set.
uint16_t s_saved_oam[256];
uint8_t s_saved_high[32];
tnd::DrawEdits s_vram;

// The mask keeps any address within the 128 KB of work RAM.
uint8_t ram(uint32_t a) { return g_ram[a & 0x1FFFF]; }
void set_ram(uint32_t a, uint8_t v) { g_ram[a & 0x1FFFF] = v; }

// The 24-bit handler address is kept as three separate bytes and put together here.
uint32_t Handler() { return uint32_t(ram(kHandlerLow) | ram(kHandlerMid) << 8 | ram(kHandlerHigh) << 16); }
// 1: the selection screen's own handlers; 2: the second range (sub-mode 5); 0: neither.
int Range() {
  const uint32_t h = Handler();
  if (h >= 0xC68B48 && h <= 0xC68EE3) return 1;
  if (h >= 0xC6A300 && h <= 0xC6A7FF && ram(kSubMode) == 5) return 2;
  return 0;
}
bool OnScreen() { return ram(kMode) == 4 && Range() != 0; }
unsigned MaxGameCharacter() { return SubordinateEnabled() ? 10 : 9; }

void WriteColours() {
  for (int s = 0; s < kSeats; s++) set_ram(kSeatColour + uint32_t(s), s_colors[s]);
}

void Clear() {
  s_live = s_pending = false;
  std::memset(s_colors, 0, sizeof s_colors);
  std::memset(s_previous, 0, sizeof s_previous);
}

// Copies colours from the ROM into the game's colour table, writing only
// what differs and asking for an upload when anything did.
void upload_palette(uint32_t rom_offset, uint32_t first, uint32_t count) {
  // Offset 0 is how palette_records::record says there is no record. The table holds 256 colours
  // of two bytes.
  if (rom_offset == 0 || first + count > 256) return;
  bool changed = false;
  for (uint32_t i = 0; i < 2 * count; i++) {
    const uint8_t v = rom(palette_records::at(rom_offset + i));
    const uint32_t a = kColours + 2 * first + i;
    // This runs every frame, so without the comparison the game would be asked for an upload every
    // frame.
    if (ram(a) != v) {
      set_ram(a, v);
      changed = true;
    }
  }
  if (changed) set_ram(kUpload, 1);
}

void activate() { s_enabled = true; }
void reset_plugin() {
  Clear();
  s_enabled = false;
}

// Each picker figure its own palette slot k, when the five hold one
// reference each of slots 0 to 4 between them.
void PrivatePalettes() {
  // Works on a copy of the reference counts and takes one away for each figure. If slots 0 to 4
  // all reach 0, nobody else uses them and they can be dealt out anew. Counts 2, 1, 1, 1, 0 with
  // figures on slots 0, 0, 1, 2, 3 pass.
  uint8_t refs[8];
  for (int i = 0; i < 8; i++) refs[i] = ram(kSlotRefs + uint32_t(i));
  uint8_t objects[kSeats];
  for (int k = 0; k < kSeats; k++) {
    const uint8_t o = ram(kSeatFigure + uint32_t(k));
    if (o >= 0x60) return;
    const uint8_t slot = ram(kObjectSlot + o);
    if (slot >= 8 || ram(kSlotState + slot) != 0 || refs[slot] == 0) return;
    refs[slot]--;
    objects[k] = o;
  }
  for (int i = 0; i < 5; i++)
    if (refs[i] != 0) return;
  // Writing starts only after every check has passed, so a refusal leaves the game's tables
  // untouched. Once the slots are private, a repeat writes the same values.
  for (int k = 0; k < kSeats; k++) {
    set_ram(kObjectSlot + objects[k], uint8_t(k));
    set_ram(kSlotRefs + uint32_t(k), 1);
    set_ram(kSlotState + uint32_t(k), 0);
  }
}

void GameCharacterColour(int s, unsigned c) {
  const uint32_t seat = uint32_t(s);
  // A choice that stands on another base character has no colours to pick here and stays at 0.
  if (ExtraBaseChoice(c) != c) {
    s_colors[s] = 0;
    set_ram(kSeatColour + seat, 0);
    return;
  }
  if (c == 0 || c > MaxGameCharacter()) return;
  set_ram(kSeatColour + seat, s_colors[s]);
  // A character's palettes have consecutive ids, so the colour is added to the first one.
  const uint32_t id = uint32_t(rom(kPaletteBase + c)) + s_colors[s];
  const uint8_t figure = ram(kSeatFigure + seat);
  // The upload goes to slot s, so the figure must be that slot's only user; otherwise another
  // figure would change colour too.
  if (figure < 0x60 && ram(kObjectSlot + figure) == s && ram(kSlotState + seat) == 0 && ram(kSlotRefs + seat) == 1) {
    set_ram(kSlotOwner + seat, uint8_t(id));
    // Sprite colours start at 128, with 16 to a slot: seat 2 fills 160 to 168. The four bytes
    // before the record's colours are skipped.
    if (uint32_t rec = palette_records::record(id)) upload_palette(rec + 4, 128 + 16 * seat, 9);
  }
  if (ram(kSeatPlayer + seat) != 1) return;
  const uint32_t cells = PickerCellCharacters();
  for (uint32_t cell = 0; cell < 10; cell++) {
    if (ram(cells + cell) != c) continue;
    set_ram(PickerCellColors() + cell, s_colors[s]);
    // Character 10 gets its cell colour but no portrait palette from this table.
    if (c != 10) {
      const uint32_t id2 = rom(kPortraitIds + 7 * c + s_colors[s]);
      const uint32_t u = rom(kPortraitPlaces + cell);
      const uint32_t b = (u >> 3) & 1;
      // When bit 3 of the place is set, the first colour is left out on both sides. Place 0x40
      // fills 0x40 to 0x47, while 0x48 fills only 0x49 to 0x4F. The limit 0xF8 keeps the end
      // within 256.
      if (uint32_t rec = palette_records::record(id2); rec && u <= 0xF8) upload_palette(rec + 4 + 2 * b, u + b, 8 - b);
    }
    break;
  }
}

void SeatColours() {
  for (int s = 0; s < kSeats; s++) {
    const unsigned c = ram(kSeatCharacter + uint32_t(s));
    // A count of 0 marks one of the game's own characters, and 1 a character with nothing to
    // choose.
    const unsigned n = ExtraCharacterColorCount(c);
    if (n == 1) {
      s_colors[s] = 0;
      set_ram(kSeatColour + uint32_t(s), 0);
    } else if (n == 0) {
      GameCharacterColour(s, c);
    } else {
      // The seat may have moved here from a character with more colours: 4 of 3 becomes 1.
      s_colors[s] = uint8_t(s_colors[s] % n);
      set_ram(kSeatColour + uint32_t(s), s_colors[s]);
      if (ram(kSeatPlayer + uint32_t(s)) == 1)
        for (uint32_t cell = 10; cell < PickerCellCount(); cell++)
          if (ram(PickerCellCharacters() + cell) == c) set_ram(PickerCellColors() + cell, s_colors[s]);
    }
  }
}

void Leave() {
  // Runs on each frame spent off the screen. The first one decides from the two settings whether
  // the choice is to be carried on; otherwise it is dropped.
  const uint8_t a = ram(kSettingA), b = ram(kSettingB);
  if (s_live && b >= 1 && b <= 5 && a >= b) {
    s_pending = true;
  } else if (!s_pending) {
    s_live = false;
    return;
  }
  s_live = false;
  WriteColours();
  for (int s = 0; s < kSeats; s++) {
    // The choice counts as taken over once every seat's character and palette in the game match
    // it. The game numbers characters from 0, so base 3 is stored as 2. Any mismatch returns with
    // s_pending still set, and the next frame tries again.
    const unsigned base = ExtraBaseChoice(ram(kSeatCharacter + uint32_t(s)));
    if (base == 0 || base > MaxGameCharacter() || ram(kGameCharacter + uint32_t(s)) != base - 1 ||
        ram(kGamePalette + uint32_t(s)) != uint8_t(s_colors[s] + rom(kPaletteBase + base)))
      return;
  }
  s_pending = false;
}

// ---- The hint beside each cursor ----

struct Entry {
  int index;
  uint16_t x;  // 9 bits
  uint8_t y, tile_low, attr;
  uint16_t tile() const { return uint16_t(tile_low | (attr & 1) << 8); }
};

Entry Read(const Ppu *ppu, int i) {
  const uint16_t w0 = ppu->oam[2 * i], w1 = ppu->oam[2 * i + 1];
  // The second table holds two bits per sprite, X bit 8 and size. Sprite 5 has its pair in byte 1,
  // shifted by 2.
  const uint8_t high = uint8_t(ppu->high_oam[i >> 2] >> (2 * (i & 3)));
  return {i, uint16_t((w0 & 0xFF) | (high & 1) << 8), uint8_t(w0 >> 8), uint8_t(w1), uint8_t(w1 >> 8)};
}

// The VRAM word address of a 4-bit object tile's first word.
uint32_t TileWord(const Ppu *ppu, uint16_t tile) {
  // The low bits of obsel choose the base in steps of 0x2000 words, and tiles from 0x100 up lie in
  // a second page beyond an adjustable gap. With obsel 0, tile 0x1F0 starts at word 0x1F00.
  uint32_t base = uint32_t(ppu->obsel & 7) << 13;
  if (tile & 0x100) base += (uint32_t((ppu->obsel >> 3) & 3) + 1) << 12;
  return (base + uint32_t(tile & 0xFF) * 16) & 0x7FFF;
}

void DecodeTile(const Ppu *ppu, uint16_t tile, uint8_t px[8][8]) {
  const uint32_t w = TileWord(ppu, tile);
  for (int r = 0; r < 8; r++) {
    // Each word carries two planes, the first in its low byte; planes 2 and 3 are eight words
    // further on.
    const uint16_t a = ppu->vram[(w + uint32_t(r)) & 0x7FFF], b = ppu->vram[(w + 8 + uint32_t(r)) & 0x7FFF];
    for (int x = 0; x < 8; x++) {
      const int bit = 7 - x;
      px[r][x] = uint8_t((a >> bit & 1) | (a >> (8 + bit) & 1) << 1 | (b >> bit & 1) << 2 | (b >> (8 + bit) & 1) << 3);
    }
  }
}

// Writes a tile of colour indices; false when the record had no room (the
// words already written stay recorded and are put back at line 224).
bool EncodeTile(Ppu *ppu, uint16_t tile, const uint8_t px[8][8]) {
  // A tile needs 16 words, so the room is tested before the first write and no tile is left half
  // drawn.
  if (tnd::draw_edits_free(&s_vram) < 16) return false;
  const uint32_t w = TileWord(ppu, tile);
  for (int r = 0; r < 8; r++) {
    uint16_t a = 0, b = 0;
    for (int x = 0; x < 8; x++) {
      const int bit = 7 - x;
      const uint8_t c = px[r][x];
      a |= uint16_t((c & 1) << bit | (c >> 1 & 1) << (8 + bit));
      b |= uint16_t((c >> 2 & 1) << bit | (c >> 3 & 1) << (8 + bit));
    }
    // Goes through the edit record, not straight into VRAM, so that Restore can bring back the old
    // word.
    tnd::draw_edit_vram(&s_vram, ppu, (w + uint32_t(r)) & 0x7FFF, a);
    tnd::draw_edit_vram(&s_vram, ppu, (w + 8 + uint32_t(r)) & 0x7FFF, b);
  }
  return true;
}

void HintTile(Ppu *ppu, uint16_t source, int pos, uint16_t target) {
  uint8_t px[8][8];
  DecodeTile(ppu, source, px);
  bool mask[8][8] = {};
  // Takes the stroke colour from the cursor's own tile, so the hint matches that cursor. Indices 0
  // and 1 do not count as strokes, and a tile without any leaves the target as it was.
  uint8_t w = 0;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      if (px[r][c] > 1) {
        mask[r][c] = true;
        w = px[r][c];
      }
  if (w == 0) return;
  // The first tile becomes an L and the second a plus sign. The third keeps the source's shape
  // with two pixels added.
  if (pos == 0) {
    std::memset(mask, 0, sizeof mask);
    for (int r = 1; r <= 5; r++) mask[r][2] = true;
    for (int c = 2; c <= 4; c++) mask[6][c] = true;
  } else if (pos == 1) {
    std::memset(mask, 0, sizeof mask);
    mask[2][3] = mask[4][3] = true;
    for (int c = 2; c <= 4; c++) mask[3][c] = true;
  } else {
    mask[5][3] = mask[6][4] = true;
  }
  uint8_t out[8][8] = {};
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) {
      if (mask[r][c]) {
        out[r][c] = w;
        continue;
      }
      // Pixels touching a stroke, diagonals included, become outline 1, and the rest stay
      // transparent.
      for (int dr = -1; dr <= 1 && !out[r][c]; dr++)
        for (int dc = -1; dc <= 1; dc++) {
          const int rr = r + dr, cc = c + dc;
          if (rr >= 0 && rr < 8 && cc >= 0 && cc < 8 && mask[rr][cc]) {
            out[r][c] = 1;
            break;
          }
        }
    }
  EncodeTile(ppu, target, out);
}

// A small entry with X bit 8 clear.
void PutEntry(Ppu *ppu, int i, uint16_t x, uint8_t y, uint16_t tile, uint8_t attr_without_tile_bit) {
  ppu->oam[2 * i] = uint16_t((x & 0xFF) | y << 8);
  ppu->oam[2 * i + 1] = uint16_t((tile & 0xFF) | ((attr_without_tile_bit & 0xFE) | (tile >> 8 & 1)) << 8);
  const int shift = 2 * (i & 3);
  // Clears both bits of the pair, X bit 8 and size, so the sprite is small and starts within the
  // left 256 columns.
  ppu->high_oam[i >> 2] = uint8_t(ppu->high_oam[i >> 2] & ~(3 << shift));
}

void DrawHints(Ppu *ppu) {
  for (int i = 0; i < 128; i++) {
    const Entry e = Read(ppu, i);
    // If a visible sprite already uses these tiles, drawing over them would spoil it, so no hints
    // appear.
    if (e.y < 0xE0 && e.tile() >= kHintTile && e.tile() <= 0x1FE) return;
  }
  // The copy must be taken before the first change, because Restore writes it back whole.
  std::memcpy(s_saved_oam, ppu->oam, sizeof s_saved_oam);
  std::memcpy(s_saved_high, ppu->high_oam, sizeof s_saved_high);
  s_vram.count = 0;
  bool placed = false;
  for (int k = 0; k < 5; k++) {
    int left = -1, right = -1;
    for (int i = 0; i < 128; i++) {
      const Entry e = Read(ppu, i);
      // A cursor half is recognised by palette 6, priority 3, no flipping and its tile: 6 and 7
      // for the first cursor, 8 and 9 for the second.
      if (e.y >= 0xE0 || ((e.attr >> 1) & 7) != 6 || ((e.attr >> 4) & 3) != 3 || (e.attr & 0xC0)) continue;
      if (e.tile() == 6 + 2 * k) left = i;
      if (e.tile() == 7 + 2 * k) right = i;
    }
    if (left < 0 || right < 0) continue;
    const Entry l = Read(ppu, left), r = Read(ppu, right);
    if (l.y != r.y || l.y > 0xB0 || r.x != ((l.x + 8) & 0x1FF)) continue;
    int free[3], found = 0;
    // Looks in the live table, so entries used for one cursor's hint are visible by now and are
    // not handed out again.
    for (int i = 0; i < 128 && found < 3; i++)
      if (Read(ppu, i).y >= 0xE0) free[found++] = i;
    if (found < 3) continue;
    for (int pos = 0; pos < 3; pos++) {
      const uint16_t tile = uint16_t(kHintTile + 3 * k + pos);
      HintTile(ppu, r.tile(), pos, tile);
      // Three tiles are 24 pixels wide and the cursor 16, so starting 4 pixels to the left centres
      // the hint.
      PutEntry(ppu, free[pos], uint16_t((l.x - 4 + 8 * pos) & 0xFF), l.y, tile, r.attr);
    }
    // The hint takes the cursor's place, and the cursor itself moves down 40 lines.
    for (int half : {left, right}) ppu->oam[2 * half] = uint16_t((ppu->oam[2 * half] & 0xFF) | uint8_t(l.y + 40) << 8);
    placed = true;
  }
  if (placed) {
    s_drawn = true;
    ppu->vram_writes++;
    ppu->oam_writes++;
  } else {
    s_drawn = false;
  }
}

void Restore(Ppu *ppu) {
  std::memcpy(ppu->oam, s_saved_oam, sizeof s_saved_oam);
  std::memcpy(ppu->high_oam, s_saved_high, sizeof s_saved_high);
  // The counters are set from values kept beforehand, so the whole restore counts as one write to
  // each memory, however many words were put back.
  const uint32_t vram_writes = ppu->vram_writes, oam_writes = ppu->oam_writes;
  tnd::draw_edits_restore(&s_vram, ppu);
  ppu->vram_writes = vram_writes + 1;
  ppu->oam_writes = oam_writes + 1;
  s_drawn = false;
}

}  // namespace

// Only connects the hooks. They do nothing of note until activate sets s_enabled.
void register_selection_colors() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.selection.colors", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kSelectionColor, SelectionColorBeforeFrame);
  tnd::set_after_frame(tnd::AfterFrame::kSelectionColor, SelectionColorAfterFrame);
  tnd::set_observer(tnd::Observer::kSelectionColor, SelectionColorObserve);
  tnd::set_overlay_query(tnd::OverlayQuery::kSelectionColor, SelectionColorEnabled);
  tnd::set_reset(tnd::Reset::kSelectionColor, SelectionColorReset);
  tnd::set_block(tnd::Block::kSelectionColor, SelectionColorSave, SelectionColorLoad);
}

bool SelectionColorEnabled() { return s_enabled; }

int SelectionColorSeat(int seat) {
  // -1 tells the caller that no choice is in force, since 0 is a valid colour.
  if (!s_enabled || seat < 0 || seat >= kSeats || !(s_live || s_pending)) return -1;
  return s_colors[seat];
}

void SelectionColorReset() { Clear(); }

void SelectionColorBeforeFrame() {
  if (!s_enabled) return;
  // Written before the game's frame runs, so the game sees the chosen colours while it takes them
  // over.
  if (s_pending) WriteColours();
  uint16_t pressed[kSeats];
  for (int p = 0; p < kSeats; p++) {
    const uint16_t pad = RtlGetPadState(p);
    // Keeps only buttons that have just gone down. This is tracked off the screen as well, so a
    // button held while entering does not count as a press.
    pressed[p] = uint16_t(pad & ~s_previous[p]);
    s_previous[p] = pad;
  }
  if (!s_live || !OnScreen()) return;
  for (int p = 0; p < kSeats; p++) {
    // A pad acts on the seat it currently controls, which need not have its own number.
    const uint8_t s = ram(kPadSeat + uint32_t(p));
    if (s >= kSeats || ram(kSeatPlayer + s) != 1) continue;
    unsigned n = ExtraCharacterColorCount(ram(kSeatCharacter + s));
    // The game's own characters have six colours.
    if (n == 0) n = 6;
    const bool l = pressed[p] & kPadL, r = pressed[p] & kPadR;
    // Adding n - 1 steps back without going negative: from 0 of 6 it gives 5. L and R pressed
    // together cancel out.
    if (l && !r) s_colors[s] = uint8_t((s_colors[s] + n - 1) % n);
    if (r && !l) s_colors[s] = uint8_t((s_colors[s] + 1) % n);
    set_ram(kSeatColour + s, s_colors[s]);
  }
}

void SelectionColorAfterFrame() {
  if (!s_enabled) return;
  const int range = ram(kMode) == 4 ? Range() : 0;
  if (range == 0) {
    Leave();
    return;
  }
  if (range == 1 && !s_live && Handler() == kEnterHandler) {
    s_live = true;
    s_pending = false;
    // The seats start with colours 0 to 4, all different.
    for (int s = 0; s < kSeats; s++) s_colors[s] = uint8_t(s);
  }
  if (!s_live) return;
  // Has to come before SeatColours, which uploads a figure's palette only when the figure has its
  // own slot.
  PrivatePalettes();
  SeatColours();
}

void SelectionColorObserve(Ppu *ppu, int line, void *) {
  if (!ppu) return;
  // Tested before anything else, so the hints are removed even if the plug-in was reset in the
  // middle of the picture.
  if (line == 224) {
    if (s_drawn) Restore(ppu);
    return;
  }
  // Values from 0x20 up select other sprite sizes than 8 and 16 pixels.
  if (line != 1 || !s_enabled || !s_live || !OnScreen() || ppu->obsel >= 0x20) return;
  DrawHints(ppu);
}

void SelectionColorSave(StateStream *stream) {
  // Twenty bytes: a four-byte tag, the two flags, five colours and five pad states, low byte
  // first.
  uint8_t b[20] = {'S', 'C', 'L', '1'};
  b[4] = uint8_t((s_live ? 1 : 0) | (s_pending ? 2 : 0));
  std::memcpy(b + 5, s_colors, 5);
  for (int i = 0; i < kSeats; i++) {
    b[10 + 2 * i] = uint8_t(s_previous[i]);
    b[11 + 2 * i] = uint8_t(s_previous[i] >> 8);
  }
  ss_bytes(stream, b, sizeof b);
}

void SelectionColorLoad(StateStream *stream, uint32_t) {
  // An empty block is accepted and leaves this cleared state in place.
  Clear();
  if (RtlStateBytesRemaining(stream) == 0) return;
  uint8_t b[20] = {};
  ss_bytes(stream, b, sizeof b);
  bool ok = !state_stream_failed(stream) && std::memcmp(b, "SCL1", 4) == 0 && b[4] < 4;
  // Colours run from 0 to 5. A block that breaks this, has a wrong tag or has unknown flags fails
  // the whole load before any of it is used.
  for (int i = 0; i < kSeats && ok; i++) ok = b[5 + i] <= 5;
  if (!ok) {
    RtlStateStreamFail(stream);
    return;
  }
  s_live = b[4] & 1;
  s_pending = b[4] & 2;
  std::memcpy(s_colors, b + 5, 5);
  for (int i = 0; i < kSeats; i++) s_previous[i] = uint16_t(b[10 + 2 * i] | b[11 + 2 * i] << 8);
}
