// The seats' head sprites in play: the game draws a 16x16 head of the base
// character for each seat's face object; a seat on an extra character gets
// its own head, painted once per figure key into a borrowed block. The first
// failure ends the pass, so the heads of the seats after it stay the game's.
#include <cstring>

#include "game/drav_kings/vrl_rom.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_memory.h"
#include "game/extra_characters/extra_palette.h"
#include "game/extra_characters/extra_seats.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

namespace {

// Replaces the game's head sprites by repainting what they point to. For each seat on an extra
// character, face_pass() finds the face object in work RAM, then the OAM entries that stand
// exactly where that object is drawn. It gets a palette, composes and paints the head on first use
// of its key, and changes the tile and palette of the entry while its position stays the game's.
// ComposeFace() works in the shared canvas, so its result must be painted before anything else is
// composed.
constexpr uint32_t kMode = 0x1031, kTeams = 0x1D1A, kSeatHidden = 0x16C2, kSeatFace = 0x35C5;
constexpr uint32_t kObjKind = 0x04FF, kObjAnimation = 0x079F, kObjX = 0x055F, kObjY = 0x05BF;
// The two animations of the game's face objects (at image offsets $21470 and $512FE).
constexpr uint32_t kFaceAnimations[2] = {0xC21470, 0xC512FE};
constexpr uint32_t kFaceKind = 6, kAnimBase[2] = {30, 43}, kAll = 0xFFFFFFFFu;
constexpr int kKeys = 72, kTop = 42, kLeft = 8, kSize = 16;

int EntryX(const Ppu *ppu, int n) {
  return (ppu->oam[2 * n] & 0xFF) | (ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 1) << 8;
}
bool EntryLarge(const Ppu *ppu, int n) { return ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 2; }

// The face of a family into canvas rows 42..57, columns 8..23; false when
// there is nothing to draw.
bool ComposeFace(int family) {
  const State &st = g_state;
  clear_canvas();
  if (family == 8) {
    const uint32_t list = step_piece_list(kGrelkorAnimations, kGrelkorFrames, 58, 2);
    if (!list) return false;
    // Sets the figure's centre on column 16 and its bottom on row 63; the head is then the 16 rows
    // from the first drawn one.
    compose_pieces(list, st.grelkor, kGrelkorBytes, 16 - st.grelkor_cx, 63 - st.grelkor_bottom, true, kAll);
    const int top = canvas_top();
    if (top >= Blocks::kRows) return false;
    // The head goes through a buffer because its source rows can overlap rows 42 to 57, and the
    // rest of the figure has to be cleared away.
    uint8_t rows[kSize][kSize] = {};
    for (int r = 0; r < kSize && top + r < Blocks::kRows; r++)
      std::memcpy(rows[r], &g_blocks.canvas[top + r][kLeft], kSize);
    clear_canvas();
    for (int r = 0; r < kSize; r++) std::memcpy(&g_blocks.canvas[kTop + r][kLeft], rows[r], kSize);
    return true;
  }
  if (family >= 2 && family <= 7) {
    static VrlPicture picture;
    if (!VrlFrame(family - 2, 6, picture)) return false;
    int left = 32, right = -1, first = -1;
    for (int i = 0; i < 32; i++)
      for (int j = 0; j < 32; j++)
        if (picture[32 * i + j]) {
          if (first < 0) first = i;
          if (j < left) left = j;
          if (j > right) right = j;
        }
    if (first < 0) return false;
    // Centres the drawn width on column 16: columns 6 to 21 give a shift of 2 and land on 8 to 23.
    // Wider pictures are cut at both sides.
    const int shift = 16 - (left + right + 1) / 2;
    for (int i = 0; i < kSize && first + i < 32; i++)
      for (int j = 0; j < 32; j++) {
        const int c = shift + j;
        if (c >= kLeft && c < kLeft + kSize) g_blocks.canvas[kTop + i][c] = picture[32 * (first + i) + j];
      }
    return true;
  }
  if (family == 0 || family == 1) {
    const uint32_t list = step_piece_list(kArchiveAnimations, kArchiveFrames, kAnimBase[family] + 1, 0);
    if (!list) return false;
    compose_pieces(list, st.archive, kArchiveBytes, 16, 64, true, kAll);
    return true;
  }
  return false;
}

}  // namespace

void face_pass(Ppu *ppu) {
  if (!ppu) return;
  const uint8_t mode = Ram(kMode);
  const int seats = (Ram(kTeams) & 1) ? 5 : (mode == 8 || (mode >= 13 && mode <= 115)) ? 2 : 5;
  int32_t blocks[kKeys];
  for (int32_t &b : blocks) b = -1;
  const uint8_t face_a = Rom(kFaceAnimations[0]), face_b = Rom(kFaceAnimations[1]);
  for (int s = 0; s < seats; s++) {
    const int family = seat_family(s);
    if (family < 0 || Ram(kSeatHidden + uint32_t(s))) continue;
    // Families 2 to 7 have five colourings, each with its own key: family 3 with colour 7 gives 24
    // + 2 = 26. The largest key, for family 8, is 64 and fits in blocks.
    const uint32_t key = uint32_t(family) * 8 + (family >= 2 && family <= 7 ? Ram(kSeatColors + uint32_t(s)) % 5 : 0);
    const uint32_t o = Ram(kSeatFace + uint32_t(s));
    // The object arrays lie 96 bytes apart, so a larger index would read from the next array.
    if (o >= 96 || Ram(kObjKind + o) != kFaceKind) continue;
    const uint8_t animation = Ram(kObjAnimation + o);
    if (animation != face_a && animation != face_b) continue;
    const int x = Ram16(kObjX + o) & 0x1FF, y = (Ram16(kObjY + o) - 17) & 0xFF;
    // A head that starts above the screen has a wrapped y: 250 becomes -6, so figure_palette()
    // gets a range of lines that runs upwards from its bottom without a jump.
    const int32_t top = y >= 240 ? y - 256 : y;
    for (int n = 0; n < 128; n++) {
      if (entry_hidden(ppu, n) || !EntryLarge(ppu, n) || EntryX(ppu, n) != x || (ppu->oam[2 * n] >> 8) != y)
        continue;
      const int32_t one[1] = {n};
      const int32_t palette = figure_palette(ppu, key, ppu->oam[2 * n + 1] >> 9 & 7, one, 1, top, top + kSize - 1);
      if (palette < 0) return;
      // Seats with the same key share one block, so a second head costs no VRAM.
      if (blocks[key] < 0) {
        const int borrowed = g_blocks.borrowed_count;
        const int32_t tile = borrow_block(ppu);
        if (tile < 0) return;
        if (!ComposeFace(family)) {
          // Gives the block back, since nothing was painted into it.
          g_blocks.borrowed_count = borrowed;
          return;
        }
        paint_block(ppu, uint32_t(tile), kLeft, kTop);
        blocks[key] = tile;
      }
      const uint32_t w = uint32_t(2 * n + 1);
      // Keeps the flip and priority bits (12 to 15) and replaces the palette and the 9-bit tile
      // number.
      save_oam(ppu, w, uint16_t((ppu->oam[w] & 0xF000) | uint32_t(blocks[key]) | uint32_t(palette) << 9));
    }
  }
}

}  // namespace extra_characters
