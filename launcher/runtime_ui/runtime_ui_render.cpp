/*
 * Draws the settings menu, or just its toast, by writing 32-bit pixels straight into the caller's
 * frame. The entry function checks the buffer, picks a whole-number scale s from the height and
 * lays out title, rows, hint and status in multiples of s. Boxes and glyph dots alike go through
 * rect, which clips them to the frame. Rows and selection are asked from the menu model on each
 * call; the status countdown is the one field this code itself changes.
 */
#include "launcher/runtime_ui/runtime_ui_render.h"

#include <cstring>

#include "launcher/launcher_theme.h"
#include "launcher/runtime_ui/runtime_ui_state.h"

// Indexed by character code minus 32. The extern declaration in the header gives this const table
// external linkage; without that include it would be private to this file.
const uint64_t kMenuFont5x7[64] = {
    0x000000000, 0x100421084, 0x100420A2E, 0x015F52BEA, 0x100420A2E, 0x460821051, 0x100420A2E, 0x000000884,
    0x088842082, 0x208210888, 0x100420A2E, 0x0084F9080, 0x10C600000, 0x0000F8000, 0x18C000000, 0x410820841,
    0x3A39ACE2E, 0x388421184, 0x7D041062E, 0x78217043E, 0x085F928C2, 0x7821F421F, 0x3A31F420E, 0x21082083F,
    0x3A317462E, 0x38217C62E, 0x008401080, 0x100420A2E, 0x088882082, 0x001F07C00, 0x208208888, 0x10041062E,
    0x100420A2E, 0x4631FC62E, 0x7A31F463E, 0x3A308422E, 0x7A318C63E, 0x7E10F421F, 0x4210F421F, 0x3E31BC22E,
    0x4631FC631, 0x38842108E, 0x325210847, 0x4654C5251, 0x7E1084210, 0x4631AD771, 0x46319D731, 0x3A318C62E,
    0x4210F463E, 0x36558C62E, 0x4654F463E, 0x78217420F, 0x10842109F, 0x3A318C631, 0x11518C631, 0x2AB5AC631,
    0x462A22A31, 0x108422A31, 0x7E082083F, 0x39084210E, 0x100420A2E, 0x38421084E, 0x100420A2E, 0x7C0000000,
};

namespace {

constexpr int kQuestionGlyph = '?' - 32;
constexpr const char *kHintSelect = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
constexpr const char *kHintFolder = "ENTER OPEN  ESC BACK";

// A view of the caller's pixels, not owned. pitch counts bytes, not pixels, so rows are found
// through a byte pointer.
struct Frame {
  uint8_t *base;
  int w, h, pitch;
  uint32_t *row(int y) const { return reinterpret_cast<uint32_t *>(base + size_t(y) * size_t(pitch)); }
};

// Clamps each channel to 0..255 and truncates: 0.5 becomes 127.5, then 127. The top byte is fixed
// at 255, so opacity is passed to rect separately.
uint32_t pixel_of(const LauncherColour &c) {
  auto ch = [](float v) {
    const float x = v * 255.0f;
    return uint32_t(x <= 0 ? 0 : x >= 255 ? 255 : int(x));
  };
  return 0xFF000000u | ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// Blends a filled box over the frame. A channel of 200 under black at alpha 238 becomes 200 * 17 /
// 255 = 13.
void rect(const Frame &f, int x, int y, int w, int h, uint32_t colour, int alpha) {
  // The far edges are taken before x and y are clamped, so a box at x = -3 with w = 10 still ends
  // at 7.
  int x1 = x + w, y1 = y + h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x1 > f.w) x1 = f.w;
  if (y1 > f.h) y1 = f.h;
  if (x >= x1 || y >= y1 || alpha <= 0) return;
  if (alpha > 255) alpha = 255;
  const uint32_t cr = (colour >> 16) & 255, cg = (colour >> 8) & 255, cb = colour & 255;
  const uint32_t a = uint32_t(alpha), ia = 255 - a;
  for (int py = y; py < y1; py++) {
    uint32_t *p = f.row(py);
    if (a == 255) {
      for (int px = x; px < x1; px++) p[px] = colour | 0xFF000000u;
      continue;
    }
    for (int px = x; px < x1; px++) {
      const uint32_t v = p[px];
      const uint32_t r = (((v >> 16) & 255) * ia + cr * a) / 255;
      const uint32_t g = (((v >> 8) & 255) * ia + cg * a) / 255;
      const uint32_t b = ((v & 255) * ia + cb * a) / 255;
      p[px] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

void outline(const Frame &f, int x, int y, int w, int h, int t, uint32_t colour) {
  rect(f, x, y, w, t, colour, 255);
  rect(f, x, y + h - t, w, t, colour, 255);
  rect(f, x, y, t, h, colour, 255);
  rect(f, x + w - t, y, t, h, colour, 255);
}

// Needs a within 0..255, as a larger value would wrap keep around; the caller caps it.
void darken(const Frame &f, int a) {
  const uint32_t keep = uint32_t(255 - a);
  for (int y = 0; y < f.h; y++) {
    uint32_t *p = f.row(y);
    for (int x = 0; x < f.w; x++) {
      const uint32_t v = p[x];
      p[x] = 0xFF000000u | ((((v >> 16) & 255) * keep) / 255) << 16 | ((((v >> 8) & 255) * keep) / 255) << 8 |
             (((v & 255) * keep) / 255);
    }
  }
}

// Each character takes five columns and a gap, the last one included. Bytes from 128 up are left
// out because draw_text skips them too; the two must agree for right-aligned text.
int text_width(const char *text, int s) {
  int n = 0;
  if (text)
    for (const char *p = text; *p; p++)
      if (uint8_t(*p) < 128) n++;
  return 6 * s * n;
}

// Stops before the first glyph that would cross limit. Lower case is drawn as capitals: 'a' (97)
// becomes 65, index 33. Characters the table lacks show the question mark.
void draw_text(const Frame &f, int x, int y, int s, uint32_t colour, const char *text, int limit) {
  if (!text) return;
  for (const char *p = text; *p; p++) {
    int c = uint8_t(*p);
    if (c >= 128) continue;
    if (x + 5 * s > limit) return;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    const int index = (c < 32 || c > 95) ? kQuestionGlyph : c - 32;
    const uint64_t g = kMenuFont5x7[index];
    for (int r = 0; r < 7; r++)
      for (int col = 0; col < 5; col++)
        if ((g >> (5 * r)) & (uint64_t(16) >> col)) rect(f, x + s * col, y + s * r, s, s, colour, 255);
    x += 6 * s;
  }
}

// Splits a hint that is longer than `fit` characters at its last gap that
// leaves a first part of at most `fit`: a double space (between two hints)
// first, else a single one, else after `fit` characters. The first part goes
// into `first`; the return is the rest (without its leading spaces), or null
// when the hint fits whole.
const char *hint_break(const char *hint, int fit, char *first, size_t size) {
  runtime_ui_copy(first, size, hint);
  const int n = int(std::strlen(first));
  if (n <= fit || fit < 1) return nullptr;
  int cut = -1;
  // The search may start at fit itself, since fit characters still stand before it. The default
  // hint has 47 characters; with fit 38 the double space at 33 and 34 is found, and "ENTER ACCEPT"
  // is the rest.
  for (int i = fit; i > 0 && cut < 0; i--)
    if (first[i] == ' ' && first[i - 1] == ' ') cut = i - 1;
  for (int i = fit; i > 0 && cut < 0; i--)
    if (first[i] == ' ') cut = i;
  if (cut < 0) cut = fit;
  // Points into the caller's hint, not the copy, so the rest is not cut to size.
  const char *rest = hint + cut;
  while (*rest == ' ') rest++;
  first[cut] = '\0';
  return *rest ? rest : nullptr;
}

// The title counts as one of at most eight lines; further body lines are dropped. Three lines at s
// = 1 make a box 6 + 27 = 33 pixels high.
void render_toast_argb(const RecompRuntimeUi *ui, const Frame &f, int s, const LauncherTheme &theme) {
  if (!ui->toast_title[0] && !ui->toast_body[0]) return;
  // Splitting overwrites line feeds with terminators, so it works on a copy; the menu's text is
  // needed again next frame.
  char body[320];
  runtime_ui_copy(body, sizeof body, ui->toast_body);
  const char *lines[8];
  int count = 0;
  bool has_title = false;
  if (ui->toast_title[0]) {
    lines[count++] = ui->toast_title;
    has_title = true;
  }
  char *p = body;
  while (*p && count < 8) {
    lines[count++] = p;
    char *lf = std::strchr(p, '\n');
    if (!lf) break;
    *lf = '\0';
    p = lf + 1;
  }
  int widest = 0;
  for (int i = 0; i < count; i++) {
    const int w = text_width(lines[i], s);
    if (w > widest) widest = w;
  }
  int bw = widest + 8 * s;
  if (bw > f.w - 2 * s) bw = f.w - 2 * s;
  const int bh = 6 * s + 9 * s * count;
  const int x = (f.w - bw) / 2, y = 4 * s;
  const uint32_t surface = pixel_of(theme.surface), link = pixel_of(theme.link), text = pixel_of(theme.text);
  rect(f, x, y, bw, bh, surface, int(ui->opacity * 230.0f));
  outline(f, x, y, bw, bh, s < 3 ? 1 : s / 2, link);
  for (int i = 0; i < count; i++)
    draw_text(f, x + 4 * s, 8 * s + 9 * s * i, s, (i == 0 && has_title) ? link : text, lines[i], x + bw - 4 * s);
}

}  // namespace

extern "C" void recomp_runtime_ui_render_argb8888(RecompRuntimeUi *ui, uint32_t *pixels, int32_t width,
                                                  int32_t height, int32_t pitch) {
  if (!ui || !pixels || width <= 0 || height <= 0 || int64_t(pitch) < int64_t(width) * 4) return;
  const Frame f{reinterpret_cast<uint8_t *>(pixels), width, height, pitch};
  // Heights of 224, 448 and 720 give 1, 2 and 3.
  const int s = height >= 224 ? height / 224 : 1;
  const LauncherTheme theme = launcher_theme_by_name(ui->config.theme_key);
  if (!ui->open) {
    render_toast_argb(ui, f, s, theme);
    return;
  }
  const uint32_t c_surface = pixel_of(theme.surface), c_link = pixel_of(theme.link), c_text = pixel_of(theme.text),
                 c_muted = pixel_of(theme.text_muted), c_border = pixel_of(theme.border),
                 c_bar = pixel_of(theme.control_hover);

  // A dim of 0.5882353 darkens by about 130, a dim of 1 by about 221.
  float a = ui->dim * 130.0f / 0.5882353f;
  if (a > 255.0f) a = 255.0f;
  darken(f, int(a));

  int pw = 244 * s;
  if (pw > width - 12 * s) pw = width - 12 * s;
  const int ph = height - 12 * s;
  const int x0 = (width - pw) / 2, y0 = 6 * s;
  rect(f, x0, y0, pw, ph, c_surface, int(ui->opacity * 238.0f));
  outline(f, x0, y0, pw, ph, s, c_link);
  const int L = x0 + 8 * s, R = x0 + pw - 8 * s;

  const char *title = ui->config.title ? ui->config.title : "Settings";
  draw_text(f, L, 14 * s, s, c_link, title, R);
  char page[256];
  const char *subtitle = ui->config.subtitle;
  if (ui->in_section && ui->depth > 0) {
    recomp_runtime_ui_page_title(ui, page, sizeof page);
    subtitle = page;
  }
  // Extra height, needed when title and subtitle don't fit side by side: the subtitle then drops a
  // line and the rows start lower.
  int d = 0;
  if (subtitle && subtitle[0]) {
    const int sw = text_width(subtitle, s);
    if (text_width(title, s) + sw + 4 * s > pw - 16 * s) d = 10 * s;
    draw_text(f, R - sw > L ? R - sw : L, 14 * s + d, s, c_muted, subtitle, R);
  }
  rect(f, L, 30 * s + d, R - L, s, c_border, 255);

  const int top = 38 * s + d;
  const int F = y0 + ph - 28 * s;
  // On a 256 x 224 frame top is 38 and F is 190, so 152 / 15 gives 10 rows, or 9 with the subtitle
  // on its own line.
  int V = (F - top) / (15 * s);
  if (V < 1) V = 1;
  const uint64_t N = recomp_runtime_ui_view_row_count(ui);
  const uint64_t S = recomp_runtime_ui_view_selected_row(ui);
  // No scroll position is stored; it follows from the selection. With V = 10 and row 12 selected,
  // first is 3 and the selection is the last visible row.
  const uint64_t first = S < uint64_t(V) ? 0 : S - uint64_t(V) + 1;
  RecompRuntimeUiRow row;
  for (int i = 0; i < V && first + uint64_t(i) < N; i++) {
    const uint64_t index = first + uint64_t(i);
    const int y = top + 15 * s * i;
    const bool selected = index == S;
    if (selected) rect(f, x0 + 4 * s, y - 3 * s, pw - 8 * s, 15 * s, c_bar, 255);
    if (!recomp_runtime_ui_view_row(ui, index, &row)) continue;
    if (!row.item) {
      draw_text(f, L, y, s, selected ? c_text : c_muted, row.label, R - 12 * s);
      draw_text(f, R - 5 * s, y, s, selected ? c_link : c_muted, ">", R);
      continue;
    }
    const bool lit = selected && row.enabled;
    const int w = text_width(row.value, s);
    draw_text(f, L, y, s, lit ? c_text : c_muted, row.label, R - w - 8 * s);
    draw_text(f, R - w, y, s, lit ? c_link : c_muted, row.value, R);
  }

  rect(f, L, F - 4 * s, R - L, s, c_border, 255);
  const char *hint = kHintSelect;
  if (ui->in_section && S < N) {
    const RecompRuntimeUiItem *item = nullptr;
    char name[4];
    // Only whether the row has an item matters here, so a tiny buffer that cuts the folder name is
    // enough.
    if (runtime_ui_page_row(ui, S, &item, name, sizeof name)) {
      if (!item)
        hint = kHintFolder;
      else if (item->help && item->help[0])
        hint = item->help;
    }
  }
  // A hint wider than the column (the default one is at any scale) breaks at
  // a gap and goes on in the status line's row, left of the status.
  const int status_y = y0 + ph - 12 * s;
  const bool status = ui->status_frames > 0;
  const int status_w = status ? text_width(ui->status, s) : 0;
  char hint_line[256];
  const char *rest = hint_break(hint, (R - L) / (6 * s), hint_line, sizeof hint_line);
  draw_text(f, L, F + 3 * s, s, c_muted, hint_line, R);
  if (rest) draw_text(f, L, status_y, s, c_muted, rest, status ? R - status_w - 6 * s : R);

  if (status) {
    draw_text(f, R - status_w, status_y, s, c_link, ui->status, R);
    // Counts calls, not time: drawing twice per displayed frame would halve how long the status
    // shows.
    ui->status_frames--;
  }
  render_toast_argb(ui, f, s, theme);
}
