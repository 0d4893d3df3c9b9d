// The Portuguese certificate and tips screens after the game's ending (one
// of 33 ranks, recognised from the English rank title's tiles), and the
// game-over screen's sprite-drawn words re-drawn.
#include <cstring>
#include <initializer_list>

#include "game/ptbr/ptbr_draw.h"
#include "ppu/ppu.h"

namespace ptbr {

namespace {

constexpr uint32_t kMap = 0x3000;
// kFillBlank is tile 205 with the priority bit 0x2000; kFillSolid is tile 766 with the same bit,
// and ending_screens must build that tile before the signature shows it.
constexpr uint16_t kRankBlank = 205, kFillBlank = 0x20CD, kFillSolid = 0x22FE;

struct Ending {
  // FindRank compares entries 2 to 21 only. Entries 0, 1, 22 and 23 stand for columns its first
  // test already requires to be blank, so a title reaching them could not be told apart.
  uint16_t tiles[24];  // the English rank title at columns 4 to 27 of its row
  const char *title;
  const char *lines[3];
};
// The strings are UTF-8. A literal is split after an escape when the next letter is a hex digit,
// since "\x87A" would be read as one longer escape.
const Ending kEndings[33] = {
    {{205, 205, 205, 205, 205, 205, 205, 493, 494, 493, 263, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205, 205},
     "DRAV BEB\xC3\x8A", "LEIA O MANUAL", "COM ATEN\xC3\x87\xC3\x83O E", "TENTE OUTRA VEZ"},
    {{205, 205, 205, 205, 205, 205, 508, 509, 489, 495, 495, 490, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV SEM GRA\xC3\x87" "A", "INICIANTE HEIN?", "TENTE SE ESFOR\xC3\x87" "AR", "UM POUCO MAIS"},
    {{205, 205, 205, 286, 514, 515, 516, 263, 517, 286, 494, 515, 516, 263, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205},
     "DRAV INDECISO", "NESSE RITMO LEVAR\xC3\x81", "DEZ ANOS PARA", "TERMINAR O JOGO"},
    {{205, 205, 205, 205, 205, 489, 516, 514, 489, 520, 497, 509, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV MEDROSO", "N\xC3\x83O ENFRENTOU O CHEFE?", "O QUE HOUVE?", "FICOU COM MEDO?"},
    {{205, 205, 205, 205, 205, 205, 490, 497, 494, 522, 497, 498, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV L\xC3\x8D" "DER", "NADA MAL!", "CONTINUE ASSIM!", ""},
    {{205, 205, 205, 205, 205, 205, 205, 523, 495, 495, 522, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205, 205},
     "DRAV BOM", "EXCELENTE TRABALHO!", "CONTINUE ASSIM!", ""},
    {{205, 205, 205, 205, 205, 286, 497, 494, 520, 490, 514, 509, 523, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205},
     "DRAV FRACOTE", "VOC\xC3\x8A PRECISA", "PRATICAR MUITO MAIS", ""},
    {{205, 205, 205, 205, 205, 205, 515, 498, 497, 497, 522, 263, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV VELOZ", "VOC\xC3\x8A \xC3\x89 BEM R\xC3\x81PIDO!", "TENTE AS OUTRAS", "FASES TAMB\xC3\x89M!"},
    {{205, 205, 205, 493, 495, 515, 515, 517, 520, 514, 490, 490, 497, 498, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205},
     "DRAV CA\xC3\x87" "A CHEFES", "QUE CORAGEM ENFRENTAR", "OS CHEFES PRIMEIRO!", ""},
    {{205, 205, 205, 205, 205, 515, 498, 490, 497, 509, 522, 514, 522, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205},
     "DRAV ESPL\xC3\x8ANDIDO", "ESPL\xC3\x8ANDIDO!", "VOC\xC3\x8A EST\xC3\x81 INDO", "MUITO BEM!"},
    {{205, 205, 205, 205, 205, 205, 515, 516, 494, 493, 493, 263, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV DESLEIXADO", "AINDA FALTA MUITO", "CAMINHO PELA FRENTE", "CONTINUE TENTANDO!"},
    {{205, 205, 205, 205, 205, 205, 515, 488, 498, 495, 509, 523, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV FORTE", "NADA MAL MESMO!", "VOC\xC3\x8A \xC3\x89 FORTE!", ""},
    {{205, 205, 205, 205, 205, 494, 496, 494, 488, 497, 508, 498, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV AMADOR", "AINDA N\xC3\x83O CHEGOU", "AO FINAL?", "QUE LENTID\xC3\x83O!"},
    {{205, 205, 205, 205, 205, 205, 515, 495, 517, 515, 495, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205, 205},
     "DRAV RAZO\xC3\x81VEL", "TUDO BEM IR DEVAGAR", "MAS VAMOS L\xC3\x81!", ""},
    {{205, 205, 523, 497, 488, 488, 514, 509, 523, 517, 488, 516, 497, 498, 497, 205, 493, 495, 496, 493, 497, 498, 205, 205},
     "DRAV PROMISSOR", "VOC\xC3\x8A J\xC3\x81 TERMINOU", "OU AINDA EST\xC3\x81", "TENTANDO?"},
    {{205, 205, 205, 205, 509, 495, 488, 517, 531, 508, 514, 488, 497, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205},
     "DRAV QUASE L\xC3\x81", "CONCLUIU TANTA COISA", "MAS AINDA N\xC3\x83O", "CHEGOU AO FINAL"},
    {{205, 205, 205, 205, 205, 205, 515, 488, 497, 494, 522, 263, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV CONSTANTE", "DEVAGAR E SEMPRE", "SE VAI LONGE", ""},
    {{205, 205, 205, 205, 205, 205, 523, 498, 497, 497, 522, 263, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV GANANCIOSO", "N\xC3\x83O EST\xC3\x81 NA HORA", "DE TERMINAR O JOGO?", ""},
    {{205, 205, 205, 205, 205, 205, 523, 498, 497, 494, 488, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205, 205},
     "DRAV GRANDIOSO", "VOC\xC3\x8A CHEGOU LONGE", "TEM TODO O", "NOSSO RESPEITO"},
    {{205, 205, 205, 205, 497, 489, 489, 497, 509, 488, 498, 514, 489, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205},
     "DRAV EXC\xC3\x8ANTRICO", "VOC\xC3\x8A \xC3\x89 UM JOGADOR", "MUITO EXC\xC3\x8ANTRICO!", ""},
    {{205, 205, 205, 205, 205, 205, 497, 263, 498, 497, 498, 488, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV ESPECIALISTA", "FALTA POUCO PARA 100%!", "CONTINUE ASSIM!", ""},
    {{205, 205, 205, 205, 205, 498, 494, 488, 514, 497, 509, 488, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV PACIENTE", "PODE TERMINAR O JOGO", "MAS N\xC3\x83O QUER", "QUE INTERESSANTE"},
    {{205, 205, 205, 495, 516, 517, 515, 495, 517, 489, 490, 495, 515, 497, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205},
     "DRAV POR UM TRIZ", "VOC\xC3\x8A TEM HABILIDADE", "FALTA S\xC3\x93 UM PASSO", "PARA A VIT\xC3\x93RIA!"},
    {{205, 205, 205, 205, 205, 535, 514, 489, 488, 495, 498, 263, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV VITORIOSO", "NA PR\xC3\x93XIMA VEZ", "BUSQUE OS 100%!", ""},
    {{205, 205, 205, 205, 205, 493, 494, 522, 205, 497, 509, 522, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV FINAL RUIM", "N\xC3\x83O PERCA A ESPERAN\xC3\x87" "A", "BUSQUE O FINAL", "VERDADEIRO!"},
    {{205, 205, 205, 205, 205, 493, 490, 508, 509, 522, 497, 498, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV ATRAPALHADO", "UM FINAL RUIM DEPOIS", "DE TANTO ESFOR\xC3\x87O", "\xC3\x89 AT\xC3\x89 ENGRA\xC3\x87" "ADO"},
    {{205, 205, 205, 205, 205, 498, 497, 498, 537, 497, 489, 488, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV PERFEITO", "PARAB\xC3\x89NS!", "VOC\xC3\x8A CONCLUIU TUDO!", ""},
    {{205, 205, 205, 205, 205, 205, 523, 508, 488, 515, 263, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205, 205},
     "DRAV VALENTE", "CHEGOU NAS FASES", "SECRETAS MOSTRE", "DO QUE \xC3\x89 CAPAZ!"},
    {{205, 205, 205, 205, 205, 205, 523, 514, 537, 488, 497, 522, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV TALENTOSO", "\xC3\x89 PRECISO TALENTO", "PARA CHEGAR", "T\xC3\x83O LONGE!"},
    {{205, 205, 205, 205, 205, 205, 496, 494, 515, 488, 497, 498, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV MESTRE", "SE CHEGOU AT\xC3\x89 AQUI", "J\xC3\x81 \xC3\x89 UM MESTRE!", ""},
    {{205, 205, 205, 205, 205, 205, 523, 497, 509, 514, 508, 515, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205},
     "DRAV G\xC3\x8ANIO", "VOC\xC3\x8A \xC3\x89 INCR\xC3\x8DVEL!", "UM VERDADEIRO G\xC3\x8ANIO!", ""},
    {{205, 205, 205, 205, 205, 205, 205, 515, 494, 523, 497, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205, 205},
     "DRAV S\xC3\x81" "BIO", "SUA DEDICA\xC3\x87\xC3\x83O \xC3\x89", "A DE UM S\xC3\x81" "BIO", "FALTA POUCO!"},
    {{205, 205, 205, 205, 205, 205, 205, 523, 495, 522, 205, 493, 495, 496, 493, 497, 498, 205, 205, 205, 205, 205, 205, 205},
     "DRAV DIVINO", "100% NAS FASES", "SECRETAS VOC\xC3\x8A \xC3\x89 O", "DEUS DO DRAVIX!"},
};

// Each text has to fit the width its EndingText call gives, or the line is dropped without a sign:
// kRankIntro has 12 characters for 17 cells.
const char kCertificate[] = "CERTIFICADO";
const char kCleared[] = "FASES CONCLU\xC3\x8D" "DAS";
const char kRankIntro[] = "SEU T\xC3\x8DTULO \xC3\x89";
const char kRankAward[] = "RECEBA O T\xC3\x8DTULO DE";
const char kSignature[] = "N\xC3\x93S OS DRAVIXS";
const char kTips[] = "DICAS";
const char kProgress[] = "PROGRESSO";

// Which characters of one screen already have their two tiles.
struct Placement {
  // Top tile of each character, indexed by its one-byte code. 0 means not drawn yet, which works
  // because the tiles handed out start at 544 or 672. The bottom tile is the one after it.
  uint16_t tile[256];
  uint32_t next;
  int fill;
};

// Forgetting the tiles matters when the fill changes: a letter drawn on the blank background would
// show the wrong colour behind it on the solid one.
void Reset(Placement *p, uint32_t next, int fill) {
  std::memset(p->tile, 0, sizeof p->tile);
  p->next = next;
  p->fill = fill;
}

uint16_t MapWord(const Ppu *ppu, int row, int column) { return vram(ppu, map_word(kMap, row, column)); }

// The most entries one line can take: its two blanked rows, its map words
// and two tiles for each character.
int LineCost(int width) { return 4 * width + 32 * width; }

// One centred line in 8 x 16 character cells on BG1 (character base 0).
void EndingText(Ppu *ppu, Placement *p, int row, int column, int width, const char *text) {
  const int chars = count_chars(text);
  // Tested before the blanking, so a text that is too long leaves its rows untouched.
  if (chars > width) return;
  const uint16_t fill = p->fill ? kFillSolid : kFillBlank;
  // The whole field is cleared, not just the cells the new text covers, so that no English letters
  // stay on either side of a shorter line.
  for (int r = row; r <= row + 1; r++)
    for (int c = column; c < column + width; c++) put_vram(ppu, map_word(kMap, r, c), fill);
  // An odd spare cell goes to the right: 5 characters in 24 cells from column 4 start at 4 + 19 /
  // 2 = 13.
  int c = column + (width - chars) / 2;
  for (const char *s = text; *s; c++) {
    // next_char moves s on, by two bytes for an accented letter, while c moves one cell for each
    // character.
    const uint8_t ch = next_char(s);
    // A space keeps the fill written above and costs no tile; c still advances.
    if (ch == ' ') continue;
    // A character is converted once per Placement. Later uses on the same screen write just the
    // two map words, which is why LineCost is an upper limit and not the exact cost.
    if (!p->tile[ch]) {
      char one[3];
      encode_char(ch, one);
      Canvas canvas;
      render_text(&canvas, TextRequest{.width = 1, .height = 16, .colour = 2, .style = kSmall, .text = one});
      // Background pixels become colour 1, the colour of tile 766, so each letter cell blends into
      // the filled strip around it.
      if (p->fill)
        for (int r = 0; r < 16; r++)
          for (int x = 0; x < 8; x++)
            if (!canvas.px[r][x]) canvas.px[r][x] = 1;
      p->tile[ch] = uint16_t(p->next);
      // A 4-bit tile takes 16 words, so tile 544 starts at word 0x2200. No character base is
      // added: the caller has checked that it is 0.
      put_tile(ppu, p->next * 16, canvas, 0, 0, 4);
      put_tile(ppu, (p->next + 1) * 16, canvas, 0, 8, 4);
      p->next += 2;
    }
    put_vram(ppu, map_word(kMap, row, c), uint16_t((p->tile[ch] & 0x3FF) | 0x2000));
    put_vram(ppu, map_word(kMap, row + 1, c), uint16_t(((p->tile[ch] + 1) & 0x3FF) | 0x2000));
  }
}

// Both ends are included, and the budget in ending_screens depends on it: rows 4 to 9 by columns 3
// to 28 are 6 * 26 = 156 writes, rows 12 to 19 by columns 4 to 27 are 192.
void BlankRows(Ppu *ppu, int row0, int row1, int col0, int col1) {
  for (int r = row0; r <= row1; r++)
    for (int c = col0; c <= col1; c++) put_vram(ppu, map_word(kMap, r, c), kFillBlank);
}

// Returns the index into kEndings, or -1 when the row holds no known title. Only the ten tile bits
// are compared, so palette, priority and flips do not matter.
int FindRank(const Ppu *ppu, int row) {
  for (int c : {4, 5, 26, 27})
    if ((MapWord(ppu, row, c) & 0x3FF) != kRankBlank) return -1;
  for (int j = 0; j < 33; j++) {
    bool same = true;
    for (int i = 2; i < 22 && same; i++) same = (MapWord(ppu, row, 4 + i) & 0x3FF) == kEndings[j].tiles[i];
    if (same) return j;
  }
  return -1;
}

// One block of the game-over screen: the game's own 16 x 16 sprites whose
// tiles receive the text.
void DefeatStrip(Ppu *ppu, int x, int y, int across, int rows, uint32_t first, const char *text) {
  // Room for the largest block, 4 across by 2 rows; a bigger one needs a larger array.
  int sprites[8];
  int cells = 0;
  for (int r = 0; r < rows; r++)
    for (int i = 0; i < across; i++) {
      // Tile numbers run 16 to a row and a 16 x 16 sprite covers two columns and two rows, hence
      // steps of 2 and 32. With first 8, the second sprite of the second row is tile 42 and covers
      // 42, 43, 58 and 59.
      const uint32_t tile = first + uint32_t(32 * r + 2 * i);
      // Priority 2, palette 2, no flips, first name table.
      const uint16_t want = uint16_t(tile | 0x2400);
      const int cx = x + 16 * i, cy = y + 16 * r;
      int found = -1, count = 0;
      for (int s = 0; s < 128; s++)
        if (sprite_word(ppu, s, 1) == want && (sprite_word(ppu, s, 0) >> 8) < 0xE0) {
          found = s;
          count++;
        }
      // Exactly one sprite must hold the tile, at the expected place, large and with X bit 8
      // clear. The count is tested first because found is -1 when there was no match. One missing
      // sprite leaves the whole block in English.
      if (count != 1 || sprite_word(ppu, found, 0) != uint16_t(cy << 8 | cx) || sprite_high(ppu, found) != 2) return;
      sprites[cells++] = found;
    }
  // Four tiles of 16 words for each sprite, so a block of 8 needs 512 entries. Asked before the
  // first write, so a block is never half drawn.
  if (cells * 64 > log_free()) return;
  Canvas canvas;
  // The width is in 8-pixel cells and the height in pixels: 4 sprites across make 8 cells.
  render_text(&canvas, TextRequest{.width = uint32_t(across * 2), .height = uint32_t(rows * 16), .colour = 12,
                                   .style = rows == 2 ? kLargeRemap : kSmall, .text = text});
  for (int k = 0; k < cells; k++) {
    const uint32_t t = sprite_word(ppu, sprites[k], 1) & 0x1FF;
    // The sprites were stored row by row, so with 4 across, k = 5 takes the canvas part at (16,
    // 16).
    const int cx = 16 * (k % across), cy = 16 * (k / across);
    put_tile(ppu, sprite_tile_word(ppu, t), canvas, cx, cy, 4);
    put_tile(ppu, sprite_tile_word(ppu, t + 1), canvas, cx + 8, cy, 4);
    // The lower half of a 16 x 16 sprite lies one tile row on, 16 numbers higher.
    put_tile(ppu, sprite_tile_word(ppu, t + 16), canvas, cx, cy + 8, 4);
    put_tile(ppu, sprite_tile_word(ppu, t + 17), canvas, cx + 8, cy + 8, 4);
  }
}

}  // namespace

void defeat_screen(Ppu *ppu) {
  // An obsel above 0x1F selects another size pair than 8 x 8 and 16 x 16, and the large sprites
  // would not be 16 pixels wide. Mode 7 does not take its map from the BG1 map register, so that
  // value only helps recognise the screen.
  if (!bg_mode_is(ppu, 7) || ppu->obsel > 0x1F || map_base(ppu, 0) != kMap) return;
  // Each strip may decline on its own, so the log's count tells whether any of them wrote.
  const int before = undo_log().count;
  DefeatStrip(ppu, 62, 23, 4, 2, 0, "FIM");
  DefeatStrip(ppu, 134, 23, 4, 2, 8, "DE JOGO");
  DefeatStrip(ppu, 98, 159, 4, 1, 64, "CONTINUAR");
  DefeatStrip(ppu, 98, 183, 2, 1, 72, "SAIR");
  if (undo_log().count != before) ppu->vram_writes++;
}

void ending_screens(Ppu *ppu) {
  // EndingText works with fixed addresses, a map at kMap and characters from word 0, so both bases
  // must match before anything is drawn.
  if (!bg_mode_is(ppu, 1) || map_base(ppu, 0) != kMap || char_base(ppu, 0) != 0) return;
  // Whole map words are compared here, palette and priority included, unlike the rank test below.
  const bool certificate = MapWord(ppu, 10, 4) == 0x2107 && MapWord(ppu, 10, 5) == 0x2108;
  const bool tips = !certificate && MapWord(ppu, 5, 14) == 0x21E8 && MapWord(ppu, 25, 6) == 0x21E9;
  if (!certificate && !tips) return;
  const int rank = FindRank(ppu, certificate ? 19 : 8);
  // An empty log means no other writer has logged anything this frame, so this also stops a second
  // pass over a screen already drawn.
  if (rank < 0 || !log_empty()) return;
  const Ending &e = kEndings[rank];
  // The screen whole or not at all.
  const int need = certificate ? 156 + 4 * LineCost(24) + LineCost(17) + 16 + LineCost(20)
                               : 192 + 5 * LineCost(24) + LineCost(13);
  // The certificate needs at most 156 + 4 * 864 + 612 + 16 + 720 = 4960 entries, the tips 192 + 5
  // * 864 + 468 = 4980. A line added below must be added to this sum too.
  if (need > log_free()) return;
  Placement p;
  // Tiles are handed out from 544, leaving room for 64 different characters before the signature's
  // set at 672.
  Reset(&p, 544, 0);
  if (certificate) {
    // Has to come before the heading, whose rows 6 and 7 lie inside this area.
    BlankRows(ppu, 4, 9, 3, 28);
    EndingText(ppu, &p, 6, 4, 24, kCertificate);
    EndingText(ppu, &p, 10, 4, 24, kCleared);
    EndingText(ppu, &p, 13, 11, 17, kRankIntro);
    EndingText(ppu, &p, 16, 4, 24, kRankAward);
    EndingText(ppu, &p, 19, 4, 24, e.title);
    // A fresh set of tiles with the solid background; the letters above stay on screen, so theirs
    // cannot be changed.
    Reset(&p, 672, 1);
    // Tile 766: solid colour 1, the signature's background.
    for (uint32_t r = 0; r < 8; r++) {
      // 0x00FF sets plane 0 and clears plane 1, and the zeros below clear planes 2 and 3. The tile
      // ends at word 0x2FEF, just under the map at 0x3000.
      put_vram(ppu, 766 * 16 + r, 0x00FF);
      put_vram(ppu, 766 * 16 + 8 + r, 0);
    }
    EndingText(ppu, &p, 24, 9, 20, kSignature);
  } else {
    EndingText(ppu, &p, 5, 4, 24, kTips);
    EndingText(ppu, &p, 8, 4, 24, e.title);
    // The three lines take rows 12 and 13, 15 and 16, 18 and 19. This also clears rows 14 and 17
    // between them, which EndingText would not touch.
    BlankRows(ppu, 12, 19, 4, 27);
    for (int i = 0; i < 3; i++) EndingText(ppu, &p, 12 + 3 * i, 4, 24, e.lines[i]);
    EndingText(ppu, &p, 22, 6, 13, kProgress);
  }
  ppu->vram_writes++;
}

}  // namespace ptbr
