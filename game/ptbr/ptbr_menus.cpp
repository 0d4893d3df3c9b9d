// The Portuguese menus: the title menu with the boss-rush entry (in both
// languages), the fixed labels of the game's menus and option pages, the two
// sprite-drawn battle titles and the co-op player-count menu (both
// languages). Recognition reads only what the picture processor is about to
// show, and a few work-RAM bytes that tell whether a battle or stage runs.
#include <cstdio>
#include <cstring>

#include "game/boss_rush/boss_rush.h"
#include "game/coop/coop_queries.h"
#include "game/ptbr/ptbr_draw.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace ptbr {

namespace {

// Layers are counted from 0, as map_base and char_base expect. BG3 is the layer drawn with 2 bits
// a pixel; the others get 4.
constexpr int kBG1 = 0, kBG3 = 2;
// Tile 0 with the priority bit. title_menu numbers its own tiles from 1 and so leaves tile 0
// alone.
constexpr uint16_t kBlank = 0x2000;

// The game's menu labels: where its English text stands (layer, tile
// position, the two tiles there and an optional guard tile elsewhere) and
// what replaces it.
const TextRequest kLabels[71] = {
    {2, 16, 8, 18, 16, 258, 259, 3, 320, 1, 0, 0, 0, "PRESSIONE START"},  // 0
    {2, 18, 11, 12, 16, 277, 278, 2, 356, 1, 0, 0, 0, "JOGO NORMAL"},  // 1
    {2, 20, 11, 12, 16, 279, 281, 2, 380, 1, 0, 0, 0, "MODO BATALHA"},  // 2
    {2, 22, 11, 12, 16, 278, 279, 2, 404, 1, 0, 0, 0, "OP\xC3\x87\xC3\x95" "ES"},  // 3
    {0, 10, 12, 10, 16, 314, 315, 4, 544, 0, 0, 0, 0, "Novo jogo"},  // 4
    {0, 13, 12, 10, 16, 328, 329, 4, 564, 0, 0, 0, 0, "Continuar"},  // 5
    {0, 16, 12, 10, 16, 342, 343, 4, 584, 0, 0, 0, 0, "Apagar"},  // 6
    {2, 18, 11, 14, 16, 302, 261, 2, 356, 1, 0, 0, 0, "1 JOGADOR"},  // 7
    {2, 20, 11, 14, 16, 278, 261, 2, 384, 1, 0, 0, 0, "2 JOGADORES"},  // 8
    {0, 5, 7, 18, 16, 272, 273, 4, 604, 2, 0, 0, 0, "MODO NORMAL"},  // 9
    {0, 5, 6, 20, 16, 363, 364, 4, 544, 2, 0, 0, 0, "ESCOLHA ARQUIVO"},  // 10
    {0, 10, 9, 10, 16, 347, 348, 4, 584, 0, 0, 0, 0, "Arquivo 1"},  // 11
    {0, 13, 9, 10, 16, 347, 348, 4, 604, 0, 0, 0, 0, "Arquivo 2"},  // 12
    {0, 16, 9, 10, 16, 347, 348, 4, 624, 0, 0, 0, 0, "Arquivo 3"},  // 13
    {0, 3, 10, 12, 16, 374, 375, 4, 544, 2, 0, 0, 0, "OP\xC3\x87\xC3\x95" "ES"},  // 14
    {0, 8, 6, 7, 16, 408, 409, 4, 568, 0, 0, 0, 0, "Senha"},  // 15
    {0, 12, 6, 5, 16, 422, 423, 4, 582, 0, 0, 0, 0, "Som"},  // 16
    {0, 16, 6, 11, 16, 422, 423, 4, 592, 0, 0, 0, 0, "Teste de som"},  // 17
    {0, 12, 20, 7, 16, 452, 453, 4, 614, 0, 0, 0, 0, "Est\xC3\xA9reo"},  // 18
    {0, 5, 7, 18, 16, 147, 148, 4, 544, 2, 9, 9, 192, "MODO BATALHA"},  // 19
    {0, 9, 9, 15, 16, 192, 193, 4, 580, 0, 0, 0, 0, "Batalha livre"},  // 20
    {0, 13, 9, 15, 16, 212, 213, 4, 610, 0, 0, 0, 0, "Dravixia"},  // 21
    {0, 17, 9, 15, 16, 230, 231, 4, 640, 0, 0, 0, 0, "Configura\xC3\xA7\xC3\xA3o"},  // 22
    {0, 5, 7, 18, 16, 147, 148, 4, 544, 2, 9, 11, 193, "TIPO DE BATALHA"},  // 23
    {0, 9, 11, 16, 16, 193, 194, 4, 580, 0, 0, 0, 0, "Todos contra todos"},  // 24
    {0, 13, 11, 14, 16, 213, 214, 4, 612, 0, 0, 0, 0, "Por equipes"},  // 25
    {0, 6, 10, 10, 16, 308, 309, 4, 544, 0, 6, 10, 308, "Jogador 1"},  // 26
    {0, 6, 20, 6, 16, 357, 358, 4, 564, 0, 6, 10, 308, "Humano"},  // 27
    {0, 10, 10, 10, 16, 324, 325, 4, 576, 0, 6, 10, 308, "Jogador 2"},  // 28
    {0, 10, 20, 6, 16, 357, 358, 4, 596, 0, 6, 10, 308, "Humano"},  // 29
    {0, 14, 10, 10, 16, 330, 331, 4, 608, 0, 6, 10, 308, "Jogador 3"},  // 30
    {0, 14, 20, 6, 16, 357, 358, 4, 628, 0, 6, 10, 308, "Humano"},  // 31
    {0, 18, 10, 10, 16, 345, 346, 4, 640, 0, 6, 10, 308, "Jogador 4"},  // 32
    {0, 18, 20, 6, 16, 357, 358, 4, 660, 0, 6, 10, 308, "Humano"},  // 33
    {0, 22, 10, 10, 16, 350, 346, 4, 672, 0, 6, 10, 308, "Jogador 5"},  // 34
    {0, 22, 20, 6, 16, 357, 358, 4, 692, 0, 6, 10, 308, "Humano"},  // 35
    {0, 2, 6, 20, 16, 260, 261, 4, 704, 2, 6, 10, 308, "JOGADORES"},  // 36
    {0, 3, 8, 16, 16, 462, 463, 4, 544, 2, 0, 0, 0, "Teste de som"},  // 37
    {0, 9, 7, 8, 16, 493, 494, 4, 576, 0, 0, 0, 0, "M\xC3\xBAsica"},  // 38
    {0, 13, 7, 8, 16, 500, 501, 4, 592, 0, 0, 0, 0, "Efeitos"},  // 39
    {0, 17, 7, 8, 16, 506, 507, 4, 608, 0, 0, 0, 0, "Narrador"},  // 40
    {0, 2, 3, 26, 16, 288, 289, 4, 544, 2, 0, 0, 0, "ESCOLHA O PERSONAGEM"},  // 41
    {1, 3, 8, 17, 32, 80, 81, 4, 544, 3, 0, 0, 0, "Senha"},  // 42
    {0, 2, 6, 20, 16, 260, 261, 4, 544, 2, 6, 8, 308, "REGRAS"},  // 43
    {0, 6, 8, 9, 16, 308, 309, 4, 584, 0, 6, 8, 308, "N\xC3\xADvel CPU"},  // 44
    {0, 9, 8, 8, 16, 324, 325, 4, 602, 0, 6, 8, 308, "Rodadas"},  // 45
    {0, 12, 8, 5, 16, 336, 337, 4, 618, 0, 6, 8, 308, "Tempo"},  // 46
    {0, 15, 8, 11, 16, 342, 343, 4, 628, 0, 6, 8, 308, "Morte s\xC3\xBA" "bita"},  // 47
    {0, 18, 8, 9, 16, 361, 362, 4, 650, 0, 6, 8, 308, "Revanche"},  // 48
    {0, 21, 8, 11, 16, 379, 380, 4, 668, 0, 6, 8, 308, "Boliche"},  // 49
    {0, 6, 22, 6, 16, 423, 380, 4, 690, 0, 6, 8, 308, "Baixo"},  // 50
    {0, 15, 22, 8, 16, 457, 458, 4, 702, 0, 6, 8, 308, "Aleat\xC3\xB3rio"},  // 51
    {0, 21, 22, 6, 16, 448, 449, 4, 718, 0, 6, 8, 308, "Sim"},  // 52
    {0, 12, 20, 7, 16, 445, 423, 4, 614, 0, 0, 0, 0, "Mono"},  // 53
    {0, 18, 22, 8, 16, 342, 468, 4, 730, 0, 6, 8, 308, "Super"},  // 54
    {0, 6, 22, 6, 16, 414, 380, 4, 690, 0, 6, 8, 308, "Normal"},  // 55
    {0, 6, 22, 6, 16, 405, 406, 4, 690, 0, 6, 8, 308, "Forte"},  // 56
    {0, 15, 22, 8, 16, 448, 449, 4, 702, 0, 6, 8, 308, "Sim"},  // 57
    {0, 15, 22, 8, 16, 452, 453, 4, 702, 0, 6, 8, 308, "N\xC3\xA3o"},  // 58
    {0, 18, 22, 8, 16, 448, 449, 4, 730, 0, 6, 8, 308, "Sim"},  // 59
    {0, 18, 22, 8, 16, 452, 453, 4, 730, 0, 6, 8, 308, "N\xC3\xA3o"},  // 60
    {0, 21, 22, 6, 16, 452, 453, 4, 718, 0, 6, 8, 308, "N\xC3\xA3o"},  // 61
    {0, 5, 4, 24, 16, 412, 413, 4, 644, 2, 0, 0, 0, "CONTINUAR DE"},  // 62
    {0, 5, 3, 26, 16, 376, 453, 4, 692, 2, 0, 0, 0, "APAGAR QUAL ARQUIVO?"},  // 63
    {2, 0, 3, 10, 16, 13, 14, 3, 356, 5, 1, 3, 29, "APERTE START"},  // 64
    {2, 0, 3, 10, 16, 67, 64, 3, 356, 0, 1, 3, 83, "FIM DE JOGO"},  // 65
    {2, 0, 21, 10, 16, 13, 14, 3, 376, 5, 1, 21, 29, "APERTE START"},  // 66
    {2, 0, 21, 10, 16, 67, 64, 3, 376, 0, 1, 21, 83, "FIM DE JOGO"},  // 67
    {0, 2, 6, 20, 16, 374, 375, 4, 544, 0, 2, 6, 374, "PR\xC3\x8AMIO POR CHEGAR A"},  // 68
    {0, 4, 6, 20, 16, 413, 414, 4, 584, 0, 2, 6, 374, "100% DE CONCLUS\xC3\x83O"},  // 69
    {0, 6, 7, 18, 16, 450, 451, 4, 624, 0, 2, 6, 374, "UMA SENHA SECRETA!"},  // 70
};
// Positions in kLabels of the entries on map row 0, the only ones looked for while a battle or
// stage runs. They must be changed if entries are inserted before them.
constexpr int kStatusLabelsFirst = 64, kStatusLabelsLast = 67;

struct ObjectLabel {
  uint32_t first_tile, palette;
  const char *text;
};
// first_tile is the tile of sprite 0, and palette the sprite palette number; sprite_titles derives
// the other eight tiles from the first.
const ObjectLabel kObjectLabels[2] = {{128, 0, "ESCOLHA A FASE"}, {162, 1, "IN\xC3\x8D" "CIO DA BATALHA"}};

// Listed from top to bottom: entry k is drawn at map row 14 + 2 * k, and entry 0 is the one left
// out when the start line is hidden.
const char *const kBossRushTitle[5] = {"PRESSIONE START", "JOGO NORMAL", "MODO BATALHA", "CORRIDA DE CHEFES",
                                       "OP\xC3\x87\xC3\x95" "ES"};
const char *const kGoldHyper[2] = {"HYPER", "Hiper"};

// Saved registers of the two laid-out menus (their cursor moves go through
// the undo log).
bool s_rush_applied = false, s_coop_applied = false;
// The window mask as it was before each menu changed it. Each value counts only while its applied
// flag is set.
uint8_t s_rush_windowed = 0, s_coop_windowed = 0;

// Compares the ten tile bits only, so a highlighted entry in another palette still matches.
bool MapIs(const Ppu *ppu, int layer, int row, int column, uint32_t tile) {
  return (map_at(ppu, layer, row, column) & 0x3FF) == tile;
}

// A line of text in the white font as 2-bit tiles on BG3: the top half's
// tiles from `first` to row, the bottom half's from first + width to row + 1.
void WhiteLine(Ppu *ppu, const Canvas &canvas, int row, int column, int width, uint32_t first) {
  const uint32_t base = map_base(ppu, kBG3), chars = char_base(ppu, kBG3);
  for (int h = 0; h < 2; h++)
    for (int l = 0; l < width; l++) {
      // With first 37 and width 18, the top half uses tiles 37 to 54 and the bottom half 55 to 72.
      const uint32_t t = first + uint32_t(h * width + l);
      put_vram(ppu, map_word(base, row + h, column + l), uint16_t(t | 0x2000));
      // A 2-bit tile takes 8 words, hence t * 8.
      put_tile(ppu, chars + t * 8, canvas, 8 * l, 8 * h, 2);
    }
}

// Both ends are included. The callers' budgets count on that: rows 14 to 23 by columns 6 to 29 are
// 240 writes, rows 10 to 23 by columns 6 to 27 are 308.
void Blank(Ppu *ppu, int layer, int row0, int row1, int col0, int col1, uint16_t value) {
  const uint32_t base = map_base(ppu, layer);
  for (int r = row0; r <= row1; r++)
    for (int c = col0; c <= col1; c++) put_vram(ppu, map_word(base, r, c), value);
}

// The menu cursor sprite (tiles $E8 to $EE, attributes $2B) at X 64.
bool MenuCursor(const Ppu *ppu) {
  // Clearing bits 1 and 2 lets the four tiles E8, EA, EC and EE through in one comparison; the low
  // byte of word 0 is X.
  return (sprite_word(ppu, 0, 1) & ~6) == 0x2BE8 && (sprite_word(ppu, 0, 0) & 0xFF) == 64;
}

bool HidesPushStart(const Ppu *ppu) { return (ppu->windowsel[1] & 8) != 0; }

bool BattleOrStageRunning() {
  const uint8_t m = g_ram[0x1031];
  const bool battle = g_ram[0x1D1A] & 1;
  // The mode byte has to agree with the battle bit: 116 or more with it set, 13 to 115 with it
  // clear. A value of 50 with the bit set counts as not running.
  if (!((battle && m >= 116) || (!battle && m >= 13 && m <= 115))) return false;
  // One of these four bytes with bit 7 clear is enough; the two bytes in the last line decide only
  // when all four have it set.
  for (uint32_t a = 0x17FA; a <= 0x17FD; a++)
    if (!(g_ram[a] & 0x80)) return true;
  return g_ram[0x0AEE] != 0 || !(g_ram[0x17FE] & 0x80);
}

bool LabelMatches(const Ppu *ppu, const TextRequest &l) {
  const int layer = int(l.layer);
  // The expected maps are 0x3000, 0x3800 and 0x4000 for layers 0, 1 and 2.
  if (map_base(ppu, layer) != 0x3000 + uint32_t(layer) * 0x800) return false;
  if (!MapIs(ppu, layer, int(l.row), int(l.column), l.tile_a) ||
      !MapIs(ppu, layer, int(l.row), int(l.column) + 1, l.tile_b))
    return false;
  // A guard tile of 0 means no guard. Guards separate screens whose label looks the same: entries
  // 19 and 23 both start with tiles 147 and 148 at row 5, column 7, but one needs tile 192 at
  // column 9 of row 9 and the other 193 at column 11.
  return !l.guard_tile || MapIs(ppu, layer, int(l.guard_row), int(l.guard_column), l.guard_tile);
}

void DrawLabel(Ppu *ppu, const TextRequest &l, uint16_t bits) {
  if (l.height < 8 || l.width == 0) return;
  // One map word plus the 8 or 16 words of its tile, for each cell.
  const uint32_t rows = l.height / 8, per_tile = l.layer == uint32_t(kBG3) ? 9 : 17;
  // Entry 0 needs 18 * 2 * 9 = 324 entries. A label without room is skipped whole, and the next
  // one still gets its chance. The 64-bit product cannot overflow before the comparison.
  if (int64_t(l.width) * rows * per_tile > log_free()) return;
  Canvas canvas;
  render_text(&canvas, l);
  const int layer = int(l.layer), bpp = layer == kBG3 ? 2 : 4;
  const uint32_t base = map_base(ppu, layer), chars = char_base(ppu, layer);
  for (uint32_t k = 0; k < rows; k++)
    for (uint32_t c = 0; c < l.width; c++) {
      // Tiles run on from the top row to the bottom one: entry 4, 10 wide from 544, takes 544 to
      // 563, and entry 5 starts at 564. Labels shown together must not share tiles, or the later
      // one spoils the earlier.
      const uint32_t t = (l.first_tile + l.width * k + c) & 0x3FF;
      put_vram(ppu, map_word(base, int(l.row + k), int(l.column + c)), uint16_t(t | bits));
      put_tile(ppu, chars + t * uint32_t(bpp == 2 ? 8 : 16), canvas, int(8 * c), int(8 * k), bpp);
    }
}

}  // namespace

void title_menu(Ppu *ppu, bool portuguese) {
  if (!BossRushTitleMenu() || !bg_mode_is(ppu, 1) || map_base(ppu, kBG3) != 0x4000) return;
  // These cells identify the menu, and they also hold the letters that the English line copies
  // further down, so the check covers both languages.
  static const struct {
    int row, column;
    uint32_t tile;
  } kTitle[] = {{18, 11, 277}, {18, 12, 278}, {18, 13, 279}, {20, 11, 279}, {20, 12, 281}, {22, 11, 278},
                {22, 12, 279}, {22, 17, 297}, {25, 15, 304}, {25, 16, 304}, {16, 8, 258}};
  for (const auto &t : kTitle)
    if (!MapIs(ppu, kBG3, t.row, t.column, t.tile)) return;
  // The whole layout or nothing: 240 blanks and five lines of 36 map words
  // and 36 two-bit tiles (Portuguese), or eight map rows (English), and the
  // cursor.
  const int need = portuguese ? 240 + 5 * (36 + 36 * 8) + 1 : 8 * 32 + 1;
  // That is 240 + 5 * 324 + 1 = 1861 entries for Portuguese and 257 for English. It comes before
  // the register and the cursor are touched, so a refusal changes nothing.
  if (need > log_free()) return;
  s_rush_applied = true;
  s_rush_windowed = ppu->tmw;
  // Bit 2 of TMW lets the windows mask BG3 on the main screen. With it cleared, a start line
  // hidden by the window would show, so that line is left out by hand below. The old value must be
  // saved first, for restore_menus.
  ppu->tmw = uint8_t(ppu->tmw & ~4);
  if (MenuCursor(ppu)) {
    const uint16_t first = sprite_word(ppu, 0, 0);
    // Up by 16 lines, the two map rows by which the menu moves; X in the low byte is kept.
    put_oam(ppu, 0, uint16_t((((first >> 8) - 16) & 0xFF) << 8 | (first & 0xFF)));
    ppu->oam_writes++;
  }
  const bool hidden = HidesPushStart(ppu);
  const uint32_t base = map_base(ppu, kBG3);
  if (portuguese) {
    Blank(ppu, kBG3, 14, 23, 6, 29, kBlank);
    // Five lines of two rows fill rows 14 to 23 exactly. Tiles start at k * 36 + 1, so the last
    // line ends at tile 180.
    for (int k = hidden ? 1 : 0; k < 5; k++) {
      Canvas canvas;
      render_text(&canvas, TextRequest{.width = 18, .height = 16, .colour = uint32_t(k == 0 ? 3 : 2),
                                       .style = kWhite, .text = kBossRushTitle[k]});
      WhiteLine(ppu, canvas, 14 + 2 * k, k == 0 ? 8 : 11, 18, uint32_t(k * 36 + 1));
    }
    return;
  }
  // English: the game's menu two rows up and a BOSS RUSH line spelt with
  // letter tiles already on screen.
  uint16_t before[32][32];
  // A copy of the map is needed because the loop below overwrites rows 18 and 19, and the letters
  // are still taken from row 18 afterwards.
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) before[r][c] = vram(ppu, map_word(base, r, c));
  // Row 16 goes to row 14 and so on, which frees rows 20 and 21 for the new line, while the
  // options entry stays at row 22.
  for (int r = 14; r <= 19; r++)
    for (int c = 0; c < 32; c++)
      put_vram(ppu, map_word(base, r, c), hidden && r <= 15 ? kBlank : before[r + 2][c]);
  // Row and column of the top half of each letter, for columns 11 to 19. The fifth cell is the gap
  // between the words.
  static const int kLetters[9][2] = {{20, 11}, {18, 12}, {22, 17}, {22, 17}, {18, 17},
                                     {18, 13}, {25, 16}, {22, 17}, {25, 15}};
  for (int c = 0; c < 32; c++) {
    uint16_t top = kBlank, bottom = kBlank;
    if (c >= 11 && c <= 19) {
      const int *at = kLetters[c - 11];
      top = before[at[0]][at[1]];
      bottom = before[(at[0] + 1) & 31][at[1]];
    }
    // All 32 columns are written, so what the game had in these two rows beside the new words is
    // blanked.
    put_vram(ppu, map_word(base, 20, c), top);
    put_vram(ppu, map_word(base, 21, c), bottom);
  }
}

void coop_menu(Ppu *ppu, bool portuguese) {
  if (!NormalCoopPlayerMenu() || !bg_mode_is(ppu, 1) || map_base(ppu, kBG3) != 0x4000) return;
  // 308 blanks and six lines of 40 map words and 40 two-bit tiles, and the cursor.
  if (308 + 6 * (40 + 40 * 8) + 1 > log_free()) return;
  // Set only after the room check, so restore_menus never puts back a value that was not saved in
  // this frame.
  s_coop_applied = true;
  s_coop_windowed = ppu->tmw;
  ppu->tmw = uint8_t(ppu->tmw & ~4);
  // Used for both the cursor and the drawing, so that the cursor is placed by the length of the
  // very text shown. The leading spaces leave room for it.
  auto line_text = [&](unsigned k, char *out, size_t size) {
    if (k == 0) {
      std::snprintf(out, size, "%s", portuguese ? "APERTE START" : "PUSH START BUTTON");
      return;
    }
    const char *word = portuguese ? (k == 1 ? "JOGADOR" : "JOGADORES") : (k == 1 ? "PLAYER" : "PLAYERS");
    std::snprintf(out, size, "  %u %s", k, word);
  };
  char text[32];
  if (MenuCursor(ppu)) {
    unsigned n = NormalCoopPlayerCount();
    // A count outside 1 to 5 has no line of its own, so the cursor falls back to the first.
    if (n < 1 || n > 5) n = 1;
    const uint16_t first = sprite_word(ppu, 0, 0), second = sprite_word(ppu, 0, 1);
    const int y0 = first >> 8;
    // Line n starts at map row 12 + 2 * n, for n = 1 at pixel 112, and a sprite shows one line
    // below its Y value, hence 111.
    int y = 95 + 16 * int(n);
    // For the other cursor tiles the game's own vertical shift is kept, measured from Y 127 or
    // 143, whichever the cursor is near: y0 = 125 gives 125 + 16 - 143 = -2.
    if (second != 0x2BE8) y += y0 + (y0 < 0x87 ? 16 : 0) - 143;
    line_text(n, text, sizeof text);
    // The text field is 160 pixels wide from X 48, and 40 puts the cursor 8 pixels left of the
    // centred text: 10 characters give 40 + 80 / 2 = 80.
    const int x = 40 + (160 - 8 * int(std::strlen(text))) / 2;
    put_oam(ppu, 0, uint16_t((y & 0xFF) << 8 | (x & 0xFF)));
    ppu->oam_writes++;
  }
  // Must come before the lines, since they lie inside this area.
  Blank(ppu, kBG3, 10, 23, 6, 27, kBlank);
  for (unsigned k = HidesPushStart(ppu) ? 1 : 0; k <= 5; k++) {
    line_text(k, text, sizeof text);
    Canvas canvas;
    render_text(&canvas, TextRequest{.width = 20, .height = 16, .colour = 3, .style = kWhite, .text = text});
    if (k >= 1)
      for (auto &row : canvas.px)
        for (uint8_t &p : row)
          if (p == 3) p = 2;
    // The lines take rows 12 to 23, and 40 tiles each, up to tile 239.
    WhiteLine(ppu, canvas, 12 + 2 * int(k), 6, 20, k * 40);
  }
}

void labels(Ppu *ppu, bool portuguese, bool hyper) {
  const bool running = BattleOrStageRunning();
  bool matched[71];
  uint16_t bits[71];
  // Every label is recognised before the first is drawn, because drawing replaces tiles that
  // others are recognised by. Entry 26 overwrites tile 308 at row 6, column 10, the guard of
  // entries 27 to 36, which would then no longer match.
  for (int i = 0; i < 71; i++) {
    matched[i] = (!running || (i >= kStatusLabelsFirst && i <= kStatusLabelsLast)) && LabelMatches(ppu, kLabels[i]);
    // Palette and priority of the game's first cell, without the flips. The redrawn label keeps
    // the highlight this way.
    bits[i] = matched[i] ? map_at(ppu, int(kLabels[i].layer), int(kLabels[i].row), int(kLabels[i].column)) & 0x3C00 : 0;
  }
  for (int i = 0; i < 71; i++) {
    if (!matched[i]) continue;
    // A copy, since the text may be swapped while the table is constant.
    TextRequest l = kLabels[i];
    // Row 18, column 22 belongs to entries 54, 59 and 60. With hyper set their text is replaced in
    // both languages; in English no other label is drawn.
    if (hyper && l.row == 18 && l.column == 22) l.text = kGoldHyper[portuguese ? 1 : 0];
    else if (!portuguese) continue;
    DrawLabel(ppu, l, bits[i]);
  }
}

void sprite_titles(Ppu *ppu) {
  // Quick test before the full one: sprite 0 at X 56, Y 19, with the size pair whose large sprites
  // are 16 x 16.
  if (ppu->obsel > 0x1F || map_base(ppu, kBG1) != 0x3000 || sprite_word(ppu, 0, 0) != 0x1338) return;
  for (const ObjectLabel &o : kObjectLabels) {
    const uint32_t c = (o.first_tile >> 1) & 7;
    bool match = true;
    for (uint32_t k = 0; k < 9 && match; k++) {
      // Eight 16-pixel sprites fit in a pair of tile rows, then the numbers jump by 32 to the next
      // pair. For first_tile 162, c is 1, so k = 0 gives 162, k = 6 gives 174, k = 7 gives 192 and
      // k = 8 gives 194.
      const uint32_t tile = (o.first_tile & 0xF0) + ((c + k) & ~7u) * 4 + ((c + k) & 7) * 2;
      match = sprite_high(ppu, int(k)) == 2 && sprite_word(ppu, int(k), 0) == (19 << 8 | (56 + 16 * k)) &&
              sprite_word(ppu, int(k), 1) == (0x2000 | o.palette << 9 | tile);
    }
    if (!match) continue;
    // Nine sprites of four 16-word tiles each.
    if (log_free() < 576) return;
    Canvas canvas;
    render_text(&canvas, TextRequest{.width = 18, .height = 16, .colour = 0, .style = kLargeRemap, .text = o.text});
    for (int k = 0; k < 9; k++) {
      // The sprites stay where they are and keep their tile numbers; only the pixels in those
      // tiles change.
      const uint32_t t = sprite_word(ppu, k, 1) & 0x1FF;
      put_tile(ppu, sprite_tile_word(ppu, t), canvas, 16 * k, 0, 4);
      put_tile(ppu, sprite_tile_word(ppu, t + 1), canvas, 16 * k + 8, 0, 4);
      put_tile(ppu, sprite_tile_word(ppu, t + 16), canvas, 16 * k, 8, 4);
      put_tile(ppu, sprite_tile_word(ppu, t + 17), canvas, 16 * k + 8, 8, 4);
    }
    // Sprite 0 can hold the first tile of one title only, so after a match there is nothing more
    // to look for.
    return;
  }
}

void restore_menus(Ppu *ppu) {
  // Newest save first: should both menus apply in one frame, TMW gets the
  // game's value back.
  if (s_coop_applied) ppu->tmw = s_coop_windowed;
  if (s_rush_applied) ppu->tmw = s_rush_windowed;
  // With the flags down, a frame in which neither menu is drawn leaves TMW alone.
  s_coop_applied = s_rush_applied = false;
}

void reset_screens() {
  // Drops the saves without writing them back, so a value from before the reset cannot reach TMW
  // at the next restore_menus.
  s_coop_applied = s_rush_applied = false;
  reset_arena();
}

}  // namespace ptbr
