// The variant panel, painted over the finished picture while the menu is
// open: the picture darkened, a framed panel with the title, the stage, the
// highlighted variant's preview and description, the list with the
// highlighted entry boxed, and the button legend.
#include <cstdio>

#include "game/battle_variants/battle_variants.h"
#include "game/battle_variants/stage_previews.h"
#include "game/menu_font.h"
#include "game/ptbr/ptbr.h"
#include "ppu/ppu.h"
#include "runtime/frame/rtl_game.h"

namespace {

constexpr uint32_t kBright = 0xFFF8F8F8, kDim = 0xFFB8B0C8, kGold = 0xFFF0C040;
constexpr uint32_t kPanel = 0xFF24132E, kOuter = 0xFFE8B830, kInner = 0xFF8A5A10, kSelection = 0xFF5A3A80;
constexpr uint32_t kKeyA = 0xFF3CB43C, kKeyB = 0xFFD83C3C, kMissing = 0xFF000000;

const char *const kNamesPt[5] = {"ORIGINAL", "VARIANTE 1", "VARIANTE 2", "VARIANTE 3", "VARIANTE 4"};
const char *const kNamesEn[5] = {"ORIGINAL", "VARIANT 1", "VARIANT 2", "VARIANT 3", "VARIANT 4"};
const char *const kInfoPt[5] = {"LAYOUT ORIGINAL DA ARENA", "SENHA 5827", "SENHA 3164", "SENHA 9402",
                                "SENHA 6719 - BLOCOS VIRAM ITENS"};
const char *const kInfoEn[5] = {"ORIGINAL ARENA LAYOUT", "PASSWORD 5827", "PASSWORD 3164", "PASSWORD 9402",
                                "PASSWORD 6719 - BLOCKS ARE ITEMS"};

// Both corners are inclusive, so 4..251 paints 248 columns. The loops clamp the start to 0 and
// stop at the surface's edge, which lets callers pass rectangles that hang over it; with x1 below
// x0 nothing is painted.
void Fill(const MenuSurface &s, int x0, int y0, int x1, int y1, uint32_t c) {
  for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < s.height; y++)
    for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < s.width; x++) s.pixels[y * s.stride + x] = c;
}

void Frame(const MenuSurface &s, int x0, int y0, int x1, int y1, uint32_t c) {
  Fill(s, x0, y0, x1, y0, c);
  Fill(s, x0, y1, x1, y1, c);
  Fill(s, x0, y0, x0, y1, c);
  Fill(s, x1, y0, x1, y1, c);
}

// Counts 6 * scale pixels for each byte up to the terminator: CHOOSE at scale 1 is 36.
int Width(const char *text, int scale) {
  int n = 0;
  while (text[n]) n++;
  return 6 * scale * n;
}

}  // namespace

void BattleVariantsDraw() {
  if (!g_ppu || !g_ppu->render_target || !BattleVariantsEnabled() || !BattleVariantsMenuOpen()) return;
  // Must come before the image lookup below; once the pictures exist the call does nothing.
  stage_previews::prepare_all();
  const MenuSurface s = menu_surface_from_ppu(g_ppu);
  if (!s.pixels) return;
  const bool pt = PtbrEnabled();
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) {
      uint32_t &p = s.pixels[y * s.stride + x];
      // Quarters all channels in one shift; the mask drops the two bits that slide in from the
      // channel above, and alpha is forced back to opaque. 0xF8 becomes 0x3E.
      p = ((p >> 2) & 0x3F3F3F) | 0xFF000000u;
    }
  Fill(s, 4, 4, 251, 219, kPanel);
  Frame(s, 4, 4, 251, 219, kOuter);
  Frame(s, 5, 5, 250, 218, kInner);
  // The two starts centre the titles by Width's measure: 18 bytes of 12 pixels from 21 and 16
  // bytes from 33 both have their middle at 129.
  menu_text_at(s, pt ? 21 : 33, 14, pt ? "ESCOLHA A VARIA\x01\x02O" : "CHOOSE A VARIANT", kBright, 2);
  const int stage = g_ram[variants_ram::kStage];
  char line[16];
  std::snprintf(line, sizeof line, "%s%d", pt ? "FASE " : "STAGE ", stage);
  menu_text_at(s, 12, 38, line, kGold, 1);
  const int n = BattleVariantsCount();
  const int cursor = BattleVariantsState().cursor;
  // A cursor at or past the count shows entry 0; only this local index changes, not the stored
  // cursor.
  const int h = cursor < n ? cursor : 0;
  const uint32_t *image = stage_previews::image(stage, h);
  if (image) {
    for (int y = 0; y < stage_previews::kHeight; y++)
      for (int x = 0; x < stage_previews::kWidth; x++)
        if (12 + x < s.width && 50 + y < s.height)
          s.pixels[(50 + y) * s.stride + 12 + x] = image[y * stage_previews::kWidth + x];
  } else {
    Fill(s, 12, 50, 12 + stage_previews::kWidth - 1, 50 + stage_previews::kHeight - 1, kMissing);
  }
  char info[40];
  std::snprintf(info, sizeof info, "%s", (pt ? kInfoPt : kInfoEn)[h]);
  menu_text_at(s, 12, 176, info, kDim, 1);
  for (int i = 0; i < n; i++) {
    // Rows are 22 apart and the box covers t..t+21, so neighbours touch without overlapping: entry
    // 4 starts at 138 and ends at 159, above the description at 176.
    const int t = 50 + 22 * i;
    if (i == h) {
      Fill(s, 119, t, 250, t + 21, kSelection);
      Frame(s, 119, t, 250, t + 21, kOuter);
      menu_text_at(s, 121, t + 7, ">", kGold, 1);
    }
    menu_text_at(s, 129, t + 4, (pt ? kNamesPt : kNamesEn)[i], i == h ? kBright : kDim, 2);
  }
  menu_text_at(s, 14, 198, "^v", kBright, 1);
  const char *choose = pt ? "ESCOLHER" : "CHOOSE", *confirm = pt ? "CONFIRMAR" : "CONFIRM",
             *back = pt ? "VOLTAR" : "BACK";
  menu_text_at(s, 30, 198, choose, kDim, 1);
  // Each legend item starts from the measured end of the word before it, so one code path serves
  // both languages. In English e is 66, the A key spans 76..86 and f is 91 + 42 = 133.
  const int e = 30 + Width(choose, 1);
  Fill(s, e + 10, 196, e + 20, 206, kKeyA);
  menu_text_at(s, e + 13, 198, "A", kBright, 1);
  menu_text_at(s, e + 25, 198, confirm, kDim, 1);
  const int f = e + 25 + Width(confirm, 1);
  Fill(s, f + 10, 196, f + 20, 206, kKeyB);
  menu_text_at(s, f + 13, 198, "B", kBright, 1);
  menu_text_at(s, f + 25, 198, back, kDim, 1);
}
