// The portal labels' plug-in and line observer: at line 1 each visible
// portal's label is lettered into a free run of BG3 tiles with its outline
// and mapped over the portal; at line 224 every VRAM word and the two layer
// registers are put back.
#include "game/portal_labels/portal_labels.h"

#include <algorithm>
#include <cstring>

#include "game/glue/draw_edits.h"
#include "game/glue/plugin_hooks.h"
#include "game/menu_font.h"
#include "mods/mod_runtime_c.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace portal {

namespace {

constexpr uint32_t kBg3Chars = 0x5000;  // VRAM word of BG3's character data
constexpr int kTilesPerLabel = 15;      // 5 columns by 3 rows
constexpr int kLabelColumns = 5;

bool s_enabled = false;
bool s_drawn = false;
uint8_t s_screen = 0, s_window = 0;  // TM and TMW before the labels
tnd::DrawEdits s_saved;

uint16_t Ram16(uint32_t at) { return uint16_t(g_ram[at] | g_ram[at + 1] << 8); }

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

void Set(Canvas *c, int row, int column) {
  if (row >= 0 && row < 24 && column >= 0 && column < 40) c->px[row][column] = 1;
}

// The gate object standing at the portal's screen place, shown by a sprite.
bool GateAt(const Ppu *ppu, int x, int y) {
  // Slots are even byte offsets, 48 of them, since the position fields are 16-bit words. The
  // gate's own position lies 8 pixels left of and 8 below (x, y); DrawLabel has already refused x
  // below 8, so x - 8 is never negative against the unsigned word.
  for (int s = 0; s <= 94; s += 2)
    if (g_ram[0x03D7 + s] == 0x38 && g_ram[0x04A0 + s] == 0x26 && g_ram[0x04FF + s] == 6 &&
        Ram16(0x055F + uint32_t(s)) == x - 8 && Ram16(0x05BF + uint32_t(s)) == y + 8 && gate_visible(ppu, s, x, y))
      return true;
  return false;
}

// Letters one portal's label into its tiles and over the BG3 map.
void DrawLabel(Ppu *ppu, const Portal &p, uint32_t map_base, int first_tile) {
  // Scroll is read as signed: map_x 8 gives x = 128 with scroll 0, and 144 with scroll 0xFFF0
  // (-16).
  const int x = 16 * p.map_x - int16_t(Ram16(kScrollX));
  const int y = 16 * p.map_y - int16_t(Ram16(kScrollY));
  if (x < 8 || x > 255 || y < 16 || y > 207) return;
  if (!GateAt(ppu, x, y)) return;
  char text[16];
  label_text(p.destination, p.sub, text, sizeof text);
  const int width = label_width(text);
  // Centres the text on x: "Z2-7" is 23 pixels wide, so x = 128 gives x0 = 117 and the text spans
  // 117 to 139. x0 must stay at least 1 to leave a column for the outline.
  const int x0 = x - (width - 1) / 2;
  if (x0 <= 0 || x0 + width > 256) return;
  // The 14-row form ends at 222 at most (y = 197), so the clamp only acts on the 10-row form: from
  // y = 203 on, top is held at 213.
  const int h = y < 198 ? 14 : 10;
  const int top = y + 11 + h > 223 ? 223 - h : y + 11;
  // Runs from 1 to 8, so the canvas always has an empty row above the text for the outline. The
  // pen column passed to label_draw follows the same scheme.
  const int o = top % 8 + 1;
  static Canvas canvas;
  std::memset(&canvas, 0, sizeof canvas);
  const int pen_end = label_draw(&canvas, text, (x0 - 1) % 8 + 1, o, h);
  // Counts only the tiles the text and its outline touch. With x0 = 117 the pen runs from 5 to 28,
  // which needs 4 columns. A form like "Z3-C2" takes 30 pixels, so even from column 8 it ends at
  // 38 and fits the five.
  const int columns = std::min((pen_end + 7) / 8, kLabelColumns), rows = std::min((o + h + 8) / 8, 3);
  for (int tr = 0; tr < rows; tr++)
    for (int tc = 0; tc < columns; tc++) {
      // The stride stays 5 for narrower labels too, so their unused tiles are simply left alone.
      const int tile = first_tile + tr * kLabelColumns + tc;
      for (int row = 0; row < 8; row++) {
        uint8_t plane0 = 0, plane1 = 0;
        const int cy = tr * 8 + row;
        for (int px = 0; px < 8; px++) {
          const int cx = tc * 8 + px;
          // A pixel counts as near when it or one of its eight neighbours is text. Near sets plane
          // 0 and text also sets plane 1, so text becomes colour 3 and the outline colour 1.
          bool near = false;
          for (int dy = -1; dy <= 1 && !near; dy++)
            for (int dx = -1; dx <= 1 && !near; dx++) {
              const int ny = cy + dy, nx = cx + dx;
              near = ny >= 0 && ny < 24 && nx >= 0 && nx < 40 && canvas.px[ny][nx];
            }
          if (near) plane0 |= uint8_t(0x80 >> px);
          if (canvas.px[cy][cx]) plane1 |= uint8_t(0x80 >> px);
        }
        tnd::draw_edit_vram(&s_saved, ppu, kBg3Chars + 8u * uint32_t(tile) + uint32_t(row),
                            uint16_t(plane0 | plane1 << 8));
      }
      const uint32_t entry = map_base + 32u * uint32_t(top / 8 + tr) + uint32_t((x0 - 1) / 8 + tc);
      // 0x2000 is the map entry's priority bit; palette and flip bits stay 0.
      tnd::draw_edit_vram(&s_saved, ppu, entry, uint16_t(tile | 0x2000));
    }
}

void LineOne(Ppu *ppu) {
  // s_drawn must block a second pass before the undo: the log is emptied further down, and the
  // words it still held would be lost.
  if (!s_enabled || s_drawn || !ppu || g_ram[kPaused]) return;
  // Requires mode 1 and BG3 characters at word 0x5000, matching kBg3Chars. Sprite base 3 is word
  // 0x6000, just above the last label tile (511 ends at 0x5FFF). A map 64 tiles wide is refused
  // because DrawLabel counts 32 words to a row.
  if ((ppu->bgmode & 7) != 1 || (ppu->bg34nba & 0x0F) != 5 || (ppu->obsel & 7) != 3 || (ppu->bgsc[2] & 1)) return;
  Portal list[kMaxPortals];
  const int n = portals(list);
  if (!n) return;
  const uint32_t base = uint32_t(ppu->bgsc[2] >> 2) * 1024u;
  const uint32_t size = (ppu->bgsc[2] & 2) ? 4096u : 1024u;
  if (base + size > kBg3Chars) return;
  bool used[512] = {};
  for (uint32_t i = 0; i < size; i++) {
    const uint16_t tile = ppu->vram[base + i] & 0x3FF;
    if (tile < 512) used[tile] = true;
  }
  int first = -1;
  // The run is always sized for five labels, 75 tiles, so the last start is 437 and the last tile
  // 511. If tile 300 is the only one in use, the search settles on 301.
  for (int t = 256; t <= 437 && first < 0; t++) {
    bool free = true;
    for (int k = t; k < t + kTilesPerLabel * kMaxPortals && free; k++) free = !used[k];
    if (free) first = t;
  }
  if (first < 0) return;
  s_screen = ppu->tm;
  s_window = ppu->tmw;
  s_saved.count = 0;
  for (int k = 0; k < n; k++) DrawLabel(ppu, list[k], base, first + kTilesPerLabel * k);
  if (!s_saved.count) return;
  s_drawn = true;
  // Puts BG3 on the main screen and takes it out of the main-screen window mask, so a window
  // cannot cut the labels away.
  ppu->tm |= 0x04;
  ppu->tmw &= uint8_t(~0x04);
  ppu->vram_writes++;
}

void reset_plugin() {
  s_enabled = false;
}

void activate() { s_enabled = true; }

}  // namespace

int label_width(const char *text) {
  int w = 0;
  // These advances must match those in label_draw, because DrawLabel centres with this width.
  // "Z2-7" is 7 + 6 + 4 + 6 = 23; null text gives 0.
  for (const char *c = text; c && *c; c++) w += IsLetter(*c) ? 7 : *c == '-' ? 4 : 6;
  return w;
}

int label_draw(Canvas *c, const char *text, int column, int row, int h) {
  int pen = column;
  for (const char *ch = text; c && ch && *ch; ch++) {
    const uint8_t *glyph = TndMenuGlyph(*ch);
    const bool letter = IsLetter(*ch), dash = *ch == '-';
    for (int r = 0; glyph && r < h; r++) {
      // Stretches the glyph's seven rows over h: 14 doubles each row, while 10 takes rows 0, 0, 1,
      // 2, 2, 3, 4, 4, 5, 6.
      const uint8_t bits = glyph[7 * r / h];
      for (int k = 0; k < 5; k++) {
        if (!(bits & (0x10 >> k))) continue;
        if (dash) {
          // A dash keeps its middle three columns, moved one to the left to suit its advance of 4.
          if (k >= 1 && k <= 3) Set(c, row + r, pen + k - 1);
        } else {
          Set(c, row + r, pen + k);
          // Letters are thickened by one column, hence their advance of 7 against 6 for digits.
          if (letter) Set(c, row + r, pen + k + 1);
        }
      }
    }
    pen += letter ? 7 : dash ? 4 : 6;
  }
  return pen;
}

bool gate_visible(const Ppu *ppu, int slot, int x, int y) {
  if (!ppu || slot < 0 || slot > 94 || !g_ram[0x049F + slot]) return false;
  const uint8_t palette = g_ram[0x06DF + slot];
  if (palette > 7) return false;
  for (int i = 0; i < 128; i++) {
    const uint16_t w0 = ppu->oam[2 * i], w1 = ppu->oam[2 * i + 1];
    if ((w1 >> 9 & 7) != palette) continue;
    // Bit 8 of a sprite's x is the low bit of its pair in high OAM. For x = 128, y = 100 a sprite
    // in the slot's palette matches at x 120 or 128 and y 60 to 107.
    const int sx = (w0 & 0xFF) | (ppu->high_oam[i / 4] >> (2 * (i % 4)) & 1) << 8;
    const int sy = w0 >> 8;
    if ((sx == x - 8 || sx == x) && sy >= y + 8 - 48 && sy <= y + 7) return true;
  }
  return false;
}

int undo_used() { return s_saved.count; }
bool drawn() { return s_drawn; }

}  // namespace portal

bool PortalLabelsEnabled() { return portal::s_enabled; }

void PortalLabelsObserve(Ppu *ppu, int line, void *) {
  using namespace portal;
  if (line == 1) {
    LineOne(ppu);
  } else if (line == 224 && s_drawn && ppu) {
    tnd::draw_edits_restore(&s_saved, ppu);
    ppu->tm = s_screen;
    ppu->tmw = s_window;
    s_drawn = false;
  }
}

void register_portal_labels() {
  snes_mod_register_reset_callback(portal::reset_plugin);
  snes_mod_register_presentation_plugin("tindral.normal.portal-labels", portal::activate);
  tnd::set_observer(tnd::Observer::kPortalLabels, PortalLabelsObserve);
  tnd::set_overlay_query(tnd::OverlayQuery::kPortalLabels, PortalLabelsEnabled);
  // The name tags are no plug-in of their own; they ride with the labels'
  // registration so the glue always calls them.
  tnd::set_after_frame(tnd::AfterFrame::kNameTags, NameTagsAfterFrame);
}
