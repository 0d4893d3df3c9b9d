// Places the object line into a screen's line buffer.
#include "ppu/ppu_sprites.h"

#include <algorithm>

#include "ppu/ppu.h"
#include "ppu/ppu_window.h"

// Entries are taken from obj_line, which has to hold this line's objects before the call; bit 4 of
// the masks stands for the object layer.
extern "C" void PpuDrawSprites(Ppu *ppu, int line, int sub, bool copy) {
  const uint8_t screen_layers = sub ? ppu->ts : ppu->tm;
  if (!(screen_layers & 0x10) || !(g_snes_ppu_dbg_layer_mask & 0x10)) return;

  PpuWindows win;
  if ((sub ? ppu->tsw : ppu->tmw) & 0x10) {
    PpuWindows_CalcWithExtra(&win, ppu, 4, line, ppu->ws_left, ppu->ws_right);
  } else {
    win.edges[0] = int16_t(-ppu->ws_left);
    win.edges[1] = int16_t(256 + ppu->ws_right);
    win.count = 1;
    win.masked = 0;
  }
  // A HUD that stays visible keeps its sprites across both full margins.
  const int w = ppu->ws_extra;
  // Widening needs a single unmasked span, so a real object window is never overwritten by the HUD
  // case.
  if ((ppu->ws_hud & 0x80) && ppu->ws_hud_oam_band && (line >= 224 || line < ppu->ws_hud_oam_band) &&
      (ppu->ws_oam_shift_count || ppu->ws_oam_shift2_count) && win.count == 1 && !win.masked && w) {
    win.edges[0] = int16_t(-w);
    win.edges[1] = int16_t(256 + w);
  }

  uint16_t *dst = sub ? ppu->sub_line : ppu->main_line;
  const uint16_t *src = ppu->obj_line;
  for (int i = 0; i < win.count; i++) {
    if (win.masked & (1 << i)) continue;
    // Edges are screen positions that can be negative; adding the origin makes them buffer
    // indexes, and the clamp keeps them inside it.
    const int a = std::clamp(win.edges[i] + kPpuLineOrigin, 0, int(kPpuLineEntries));
    const int b = std::clamp(win.edges[i + 1] + kPpuLineOrigin, 0, int(kPpuLineEntries));
    if (copy) {
      // The max turns an inverted span into an empty copy.
      std::copy(src + a, src + std::max(a, b), dst + a);
    } else {
      for (int x = a; x < b; x++) dst[x] = std::max(dst[x], src[x]);
    }
  }
}
