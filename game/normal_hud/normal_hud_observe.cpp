// The HUD faces' line observer: at line 1, for each seat with a live face,
// the middle rows of the fixed head picture are painted over, the text cells
// under the face cleared and, for a seat whose state byte has bit 7 set, the
// ten text cells squeezed into eight; at line 224 every VRAM word is put back.
#include <initializer_list>

#include "game/glue/draw_edits.h"
#include "game/normal_hud/normal_hud.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace normal_hud {

namespace {

constexpr uint32_t kBg3Chars = 0x5000;
constexpr uint16_t kBlank = 0x2000;  // tile 0, priority

bool s_drawn = false;
tnd::DrawEdits s_saved;  // one frame logs at most 540 entries

void Log(Ppu *ppu, uint32_t word, uint16_t value) { tnd::draw_edit_vram(&s_saved, ppu, word, value); }

bool AllowedMode(uint8_t m) { return m == 8 || (m >= 13 && m <= 102); }

// The ten text cells of a dead seat drawn as eight: a 64 x 16 picture
// sampled from the 80 x 16 cells into tiles i to i + 15.
void Squeeze(Ppu *ppu, uint32_t base, int seat, int first) {
  const uint32_t c = seat ? 21 : 3, d = seat ? 22 : 5;
  static uint8_t picture[16][64];
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 64; x++) {
      const int sx = (x * 80) >> 6;
      const uint16_t w = ppu->vram[base + 32u * uint32_t(y >> 3) + c + uint32_t(sx >> 3)];
      const int col = (sx & 7) ^ ((w & 0x4000) ? 7 : 0);
      const int row = (y & 7) ^ ((w & 0x8000) ? 7 : 0);
      const uint16_t bits = ppu->vram[(kBg3Chars + 8u * (w & 0x3FFu) + uint32_t(row)) & 0x7FFF];
      picture[y][x] = uint8_t((bits >> (7 - col) & 1) | (bits >> (15 - col) & 1) << 1);
    }
  for (uint32_t j = 0; j < 10; j++) {
    Log(ppu, base + c + j, kBlank);
    Log(ppu, base + 32 + c + j, kBlank);
  }
  for (int j = 0; j < 16; j++) {
    const int tile = first + j, top = j < 8 ? 0 : 8, left = 8 * (j % 8);
    for (int row = 0; row < 8; row++) {
      uint8_t plane0 = 0, plane1 = 0;
      for (int px = 0; px < 8; px++) {
        const uint8_t v = picture[top + row][left + px];
        if (v & 1) plane0 |= uint8_t(0x80 >> px);
        if (v & 2) plane1 |= uint8_t(0x80 >> px);
      }
      Log(ppu, kBg3Chars + 8u * uint32_t(tile) + uint32_t(row), uint16_t(plane0 | plane1 << 8));
    }
  }
  for (uint32_t j = 0; j < 8; j++) {
    Log(ppu, base + d + j, uint16_t(kBlank + first + int(j)));
    Log(ppu, base + 32 + d + j, uint16_t(kBlank + first + 8 + int(j)));
  }
}

void LineOne(Ppu *ppu) {
  if (s_drawn || !NormalHudEnabled() || !ppu || !AllowedMode(g_ram[0x1031]) || (g_ram[0x1D1A] & 1)) return;
  if ((ppu->bgmode & 7) != 1 || (ppu->bg34nba & 0x0F) != 5 || (ppu->obsel & 7) != 3 || (ppu->bgsc[2] & 1)) return;
  const uint32_t base = uint32_t(ppu->bgsc[2] >> 2) * 1024u;
  const uint32_t span = (ppu->bgsc[2] & 2) ? 4096u : 1024u;
  if (base > 0x4C00 || base + span > kBg3Chars) return;
  bool used[512] = {};
  for (uint32_t i = 0; i < span; i++) {
    const uint16_t tile = ppu->vram[base + i] & 0x3FF;
    if (tile < 512) used[tile] = true;
  }
  s_saved.count = 0;
  for (int seat = 0; seat < 2; seat++) {
    if (!face_live(seat)) continue;
    hide_fixed_head(ppu, seat);
    if (g_ram[0x15A2 + seat] & 0x80) {
      int first = -1;
      for (int i = 256; i <= 496 && first < 0; i++) {
        bool free = true;
        for (int k = i; k < i + 16 && free; k++) free = !used[k];
        if (free) first = i;
      }
      if (first < 0) continue;  // no room: the text and the cells under the face stay
      Squeeze(ppu, base, seat, first);
      for (int k = first; k < first + 16; k++) used[k] = true;
    }
    const uint32_t e = seat ? 20 : 3;
    for (uint32_t at : {base + e, base + e + 1, base + 32 + e, base + 33 + e}) Log(ppu, at, kBlank);
  }
  if (!s_saved.count) return;
  ppu->vram_writes++;
  s_drawn = true;
}

}  // namespace

void hide_fixed_head(Ppu *ppu, int seat) {
  if (!ppu || seat < 0 || seat > 1) return;
  if (ppu->bg12nba != 0 || (ppu->bgsc[0] & 0xFC) != 0x30 || ppu->bgsc[1] != 0x3A) return;
  static const uint16_t kHead[2][6] = {{0x3C03, 0x3C04, 0x3C23, 0x3C24, 0x3C43, 0x3C44},
                                       {0x3C14, 0x3C15, 0x3C34, 0x3C35, 0x3C54, 0x3C55}};
  const uint16_t base_tile = seat ? 0xF4 : 0xEE;
  for (int k = 0; k < 6; k++)
    if (ppu->vram[kHead[seat][k]] != 0x2000 + base_tile + k) return;
  bool used[768] = {};
  uint32_t bg1 = 1024;
  if (ppu->bgsc[0] & 1) bg1 *= 2;
  if (ppu->bgsc[0] & 2) bg1 *= 2;
  auto mark = [&](uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
      const uint16_t tile = ppu->vram[(from + i) & 0x7FFF] & 0x3FF;
      if (tile < 768) used[tile] = true;
    }
  };
  mark(0x3000, bg1);
  mark(0x3800, 2048);
  int t = -1;
  for (int s = 640; s <= 762 && t < 0; s++) {
    bool free = true;
    for (int k = s; k < s + 6 && free; k++) free = !used[k];
    if (free) t = s;
  }
  if (t < 0) return;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 2; c++) {
      const uint16_t map = kHead[seat][2 * r + c];
      const uint32_t from = 16u * (ppu->vram[map] & 0x3FFu), to = 16u * uint32_t(t + 2 * r + c);
      for (int k = 0; k < 8; k++) {
        const int y = 8 * r + k;
        const bool keep = y <= 3 || y >= 21;
        Log(ppu, to + uint32_t(k), keep ? ppu->vram[from + uint32_t(k)] : 0x0000);
        Log(ppu, to + 8 + uint32_t(k), keep ? ppu->vram[from + 8 + uint32_t(k)] : 0x00FF);
      }
      Log(ppu, map, uint16_t(0x2000 + t + 2 * r + c));
    }
}

bool drawn() { return s_drawn; }
int undo_used() { return s_saved.count; }

}  // namespace normal_hud

void NormalHudObserve(Ppu *ppu, int line, void *) {
  using namespace normal_hud;
  if (line == 224) {
    if (!s_drawn || !ppu) return;
    tnd::draw_edits_restore(&s_saved, ppu);
    s_drawn = false;
  } else if (line == 1) {
    LineOne(ppu);
  }
}
