// Window spans of one layer on one line.
#include "ppu/ppu_window.h"

#include "ppu/ppu.h"
#include "ppu/ppu_bands.h"

namespace {

// The layer's reach into the margins: BG layers stay inside the picture when
// a widescreen rule keeps them out (their margins are filled elsewhere or
// not at all).
void layer_extent(const Ppu *ppu, int layer, int line, int left, int right, int *L, int *R) {
  *L = left;
  *R = right;
  if (layer > 3) return;
  const uint8_t bit = uint8_t(1 << layer);
  const bool out = (ppu->ws_layer_mask && !(ppu->ws_layer_mask & bit)) ||
                   ((ppu->ws_clamp_mask | ppu->ws_mirror_mask | ppu->ws_repeat_mask) & bit) ||
                   ppu_inBand(ppu->ws_clamp_band, layer, line) || ppu_inBand(ppu->ws_repeat_band, layer, line) ||
                   ppu_inBand(ppu->ws_stretch_band, layer, line) ||
                   (layer == 2 && (ppu->ws_bg3_widen == 0 || ppu->ws_bg3_widen > line));
  if (out) *L = *R = 0;
}

// Inserts an edge into the ascending list; repeats and edges at or beyond
// the last edge (or at or before the first) are dropped.
void insert_edge(PpuWindows *w, int edge) {
  const int n = w->count + 1;
  if (edge <= w->edges[0] || edge >= w->edges[n - 1]) return;
  int i = 1;
  while (w->edges[i] < edge) i++;
  if (w->edges[i] == edge) return;
  for (int k = n; k > i; k--) w->edges[k] = w->edges[k - 1];
  w->edges[i] = int16_t(edge);
  w->count++;
}

uint8_t window_set(const PpuWindows *w, bool enabled, bool invert, int left, int right) {
  uint8_t set = 0;
  if (enabled && left <= right) {
    for (int i = 0; i < w->count; i++)
      if (w->edges[i] >= left && w->edges[i] <= right) set |= uint8_t(1 << i);
  }
  if (enabled && invert) set = uint8_t(~set);
  return set;
}

}  // namespace

extern "C" {

PpuWindows *PpuWindows_Clear(PpuWindows *win, const Ppu *ppu, int layer, int line) {
  int L, R;
  layer_extent(ppu, layer, line, ppu->ws_left, ppu->ws_right, &L, &R);
  win->edges[0] = int16_t(-L);
  win->edges[1] = int16_t(256 + R);
  win->count = 1;
  win->masked = 0;
  return win;
}

PpuWindows *PpuWindows_CalcWithExtra(PpuWindows *win, const Ppu *ppu, int layer, int line, int left,
                                     int right) {
  int L, R;
  layer_extent(ppu, layer, line, left, right, &L, &R);
  win->edges[0] = int16_t(-L);
  win->edges[1] = int16_t(256 + R);
  win->count = 1;
  win->masked = 0;

  const uint8_t sel = uint8_t((ppu->windowsel[layer >> 1] >> ((layer & 1) * 4)) & 15);
  const bool w1_on = sel & 2, w1_inv = sel & 1, w2_on = sel & 8, w2_inv = sel & 4;
  int w1l = ppu->window[0], w1r = ppu->window[1], w2l = ppu->window[2], w2r = ppu->window[3];
  if (L || R) {
    // A window touching a picture edge also covers that margin.
    if (w1l == 0) w1l = -L;
    if (w2l == 0) w2l = -L;
    if (w1r == 255) w1r = 255 + R;
    if (w2r == 255) w2r = 255 + R;
  }
  if (ppu->ws_window_expand & (1 << layer)) {
    const auto widen = [&](int &wl, int &wr) {
      wl = wl - left < -L ? -L : wl - left;
      wr = wr + right > 255 + R ? 255 + R : wr + right;
    };
    if ((ppu->ws_window_expand_which & 1) && w1l <= w1r) widen(w1l, w1r);
    if ((ppu->ws_window_expand_which & 2) && w2l <= w2r) widen(w2l, w2r);
  }
  if (w1_on && w1l <= w1r) {
    insert_edge(win, w1l);
    insert_edge(win, w1r + 1);
  }
  if (w2_on && w2l <= w2r) {
    insert_edge(win, w2l);
    insert_edge(win, w2r + 1);
  }
  const uint8_t s1 = window_set(win, w1_on, w1_inv, w1l, w1r);
  const uint8_t s2 = window_set(win, w2_on, w2_inv, w2l, w2r);
  uint8_t m;
  if (w1_on && w2_on) {
    const int logic = (ppu->wbgobjlog[layer >> 2] >> ((layer & 3) * 2)) & 3;
    switch (logic) {
      case 0: m = s1 | s2; break;
      case 1: m = s1 & s2; break;
      case 2: m = s1 ^ s2; break;
      default: m = uint8_t(~(s1 ^ s2)); break;
    }
  } else {
    m = s1 | s2;
  }
  win->masked = uint8_t(m & ((1u << win->count) - 1));
  return win;
}

}  // extern "C"
