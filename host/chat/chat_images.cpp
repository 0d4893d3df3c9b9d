/*
 * Draws the chat into pixel buffers on the CPU and lists them as quads. host_chat_overlay redraws
 * a seat's tag when its name or height changed, places it over the picture, then calls
 * host_chat_render for the window. That function gathers lines and notice with their fade, wraps
 * them into rows from the bottom up, and repaints only when a key of its inputs differs. g_img
 * owns the buffers, and the quads borrow them until the next redraw or reset. The font size must
 * be set before metrics or glyphs are read, and the target before glyphs are drawn.
 */
#include "host/chat/chat_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/chat/chat_font.h"

namespace {

// The size must stay 8, because chat_name_colour picks an entry with the low three bits of a hash.
constexpr int kNameColors[8] = {0x4FC3F7, 0xBA68C8, 0x81C784, 0xF06292, 0x4DD0E1, 0x9FA8FF, 0xFF7A7A, 0xC5E1A5};
constexpr int kOwnName = 0xFFD54F, kMessageText = 0xF5F1E6, kSystemText = 0x7CE38B, kNoticeText = 0xFFB347;
constexpr int kInputText = 0xFFFFFF, kUnderline = 0xFFD54F, kTagText = 0xFFFFFF, kTagOutline = 0x101010;

// Holds its own copy of the cells, because the array they are wrapped in is reused for the next
// entry.
struct Row {
  ChatCell cells[kChatMaxCells];
  int count;
  int width;
  float alpha;
};

// name and pixel_height tell what the image was drawn from; pixels is owned and null until the
// first drawing.
struct TagImage {
  char name[64];
  int pixel_height;
  uint32_t *pixels;
  int w, h, anchor_x, anchor_y;
  int generation;
};

// The chat window's image and the name tags' images, with what each was drawn from.
struct ChatImagesState {
  uint32_t *buf = nullptr;  // the chat window image
  // Counted in pixels, not bytes.
  size_t buf_cap = 0;
  int buf_w = 0, buf_h = 0, buf_x = 0, buf_y = 0;
  int generation = 0;
  std::vector<int64_t> last_key;  // what the window image shows
  int gen_counter = 0;
  Row rows[kChatMaxRows] = {};
  TagImage tag_images[kHostChatSeats] = {};
  WindowOverlayQuad quads[kChatQuads] = {};
};

ChatImagesState g_img;

int RoundHalfAway(double v) { return (int)std::lround(v); }

struct Entry {
  const HostChatLine *line;  // null for the notice
  float alpha;
};

// Full strength during the show time, then a straight line to 0: a quarter of the way through the
// fade gives 0.75.
float FadeAlpha(double popup, double now) {
  const double age = now - popup;
  if (age < kHostChatShowSeconds) return 1.f;
  if (age >= kHostChatShowSeconds + kHostChatFadeSeconds) return 0.f;
  return (float)(1.0 - (age - kHostChatShowSeconds) / kHostChatFadeSeconds);
}

// A line from the system or without a name gets no "name: " prefix and is drawn in the system
// colour.
int EntryCells(const Entry &e, ChatCell *cells) {
  if (!e.line) return push_text(cells, 0, host_chat_notice_text(), kNoticeText);
  const HostChatMessage &m = e.line->msg;
  if (!m.system && m.name[0]) {
    const int c = chat_name_colour(m);
    int n = push_text(cells, 0, m.name, c);
    n = push_text(cells, n, ": ", c);
    return push_text(cells, n, m.text, kMessageText);
  }
  return push_text(cells, 0, m.text, kSystemText);
}

}  // namespace

// For 1920 by 1080: e is 32 (32.4 rounded), font 32, line height 42, pad 9, margin 14, shadow 2,
// panel width 691 and bottom gap 19.
ChatLayout chat_layout(int wn, int hn) {
  ChatLayout l{};
  l.e = RoundHalfAway(hn * 0.03);
  l.font_px = std::clamp(l.e, 12, 48);
  const int f = l.font_px;
  l.line_h = RoundHalfAway(f * 1.3);
  l.margin = 6;
  l.pad = 3;
  // The thresholds test e before clamping, so small windows keep the fixed pad and margin above.
  if (l.e >= 14) l.pad = (3 * f) / 10;
  if (l.e >= 16) l.margin = (45 * f) / 100;
  l.shadow = l.e >= 32 ? f / 16 : 1;
  // At least 14 font sizes or 36% of the window, whichever is larger, but no wider than the window
  // less both margins.
  l.panel_w = std::min(std::max(14 * f, (int)(wn * 0.36)), wn - 2 * l.margin);
  l.bottom_gap = (6 * f) / 10;
  return l;
}

// FNV-1a, which relies on unsigned wraparound. The text must not be null.
uint32_t chat_fnv1a(const char *text) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) h = (h ^ *p) * 16777619u;
  return h;
}

int chat_name_colour(const HostChatMessage &m) {
  if (m.self) return kOwnName;
  // Keyed by account id where there is one, so a sender keeps the colour after a change of name. A
  // hash ending in binary 101 picks entry 5, 0x9FA8FF.
  return kNameColors[chat_fnv1a(m.account_id[0] ? m.account_id : m.name) & 7];
}

// Appends from index first and returns the new count, so calls can be chained. Null text adds
// nothing, text beyond kChatMaxCells is dropped, and a malformed byte becomes one '?'.
int push_text(ChatCell *cells, int first, const char *utf8, int colour) {
  int n = first;
  if (n >= kChatMaxCells || !utf8) return n;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8);
  while (*p && n < kChatMaxCells) {
    int cp, len;
    if (*p < 0x80) {
      cp = *p;
      len = 1;
    } else {
      int extra = *p >= 0xC0 && *p <= 0xDF ? 1 : *p >= 0xE0 && *p <= 0xEF ? 2 : *p >= 0xF0 && *p <= 0xF7 ? 3 : -1;
      bool ok = extra > 0;
      // Stops at the first byte that is no continuation, the terminator included, so it does not
      // read past the end.
      for (int i = 1; ok && i <= extra; ++i) ok = p[i] >= 0x80 && p[i] <= 0xBF;
      if (!ok) {
        cp = '?';
        len = 1;
      } else {
        // The mask keeps the payload bits of the lead byte. For E2 82 AC extra is 2, the mask 0x0F
        // leaves 2, and the two steps below give 130 and then 8364, which is 0x20AC.
        cp = *p & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) cp = cp << 6 | (p[i] & 0x3F);
        len = extra + 1;
      }
    }
    cells[n++] = ChatCell{cp, colour};
    p += len;
  }
  return n;
}

void fill_rect(int y, int width, int height, int colour, int alpha) {
  if (alpha <= 0 || !g_img.buf) return;
  // Rows above the image are taken off the height, so the lower edge stays where it was asked for.
  if (y < 0) {
    height += y;
    y = 0;
  }
  const int y_end = std::min(y + height, g_img.buf_h);
  const int w = std::min(width, g_img.buf_w);
  colour &= 0xFFFFFF;
  for (int row = y; row < y_end; ++row)
    for (int col = 0; col < w; ++col) {
      uint32_t &px = g_img.buf[(size_t)row * g_img.buf_w + col];
      // Pixels hold colour not multiplied by alpha, so an empty pixel takes the colour as it is
      // and only a painted one needs blending.
      if (alpha >= 255) px = 0xFF000000u | (uint32_t)colour;
      else if ((px >> 24) == 0) px = (uint32_t)alpha << 24 | (uint32_t)colour;
      else px = chat_composite(px, colour, alpha);
    }
}

void draw_cells(const ChatCell *cells, int count, int x, int baseline, int alpha, int shadow) {
  float pen = (float)x;
  for (int i = 0; i < count; ++i) {
    const ChatGlyph &g = glyph((unsigned)cells[i].cp);
    // Rounding the running sum keeps errors from adding up: advances of 7.4 put glyphs at 0, 7, 15
    // and 22.
    const int px = RoundHalfAway(pen);
    draw_glyph(g, px + shadow, baseline + shadow, 0x000000, alpha * 220 / 255);
    draw_glyph(g, px, baseline, cells[i].colour, alpha);
    pen += g.advance;
  }
}

// Trailing spaces do not count, so the backdrop ends at the last visible character. The result
// depends on the font size set last.
int chat_text_width(const ChatCell *cells, int count) {
  while (count > 0 && cells[count - 1].cp == ' ') --count;
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += glyph((unsigned)cells[i].cp).advance;
  return (int)std::ceil(sum);
}

int chat_wrap(const ChatCell *cells, int count, int limit, int *row_start, int *row_end, int max_rows) {
  int rows = 0, i = 0;
  while (i < count && rows < max_rows) {
    double sum = 0;
    int j = i;
    while (j < count) {
      const float adv = glyph((unsigned)cells[j].cp).advance;
      // The j > i test lets a row take one cell even when that cell is wider than the limit;
      // without it the outer loop would never advance.
      if (j > i && sum + adv > limit) break;
      sum += adv;
      ++j;
    }
    int end = j;
    if (j < count) {
      int space = -1;
      for (int k = i + 1; k < j; ++k)
        if (cells[k].cp == ' ') space = k;
      // Breaks after the last space that fits, or in mid-word when there is none. With 10-pixel
      // cells and a limit of 50, "ab cdef" fits five cells, breaks after index 2 and gives rows 0
      // to 3 and 3 to 7, ends excluded.
      end = space > 0 ? space + 1 : j;
    }
    row_start[rows] = i;
    row_end[rows] = end;
    ++rows;
    i = end;
    while (i < count && cells[i].cp == ' ') ++i;
  }
  return rows;
}

// Returns 1 with the outputs filled, or 0 with them untouched when there is nothing to show or the
// buffer cannot grow.
extern "C" int host_chat_render(int wn, int hn, double now, const uint32_t **pixels, int *out_x, int *out_y, int *out_w,
                                int *out_h, int *generation) {
  if (wn < 64 || hn < 64 || !host_chat_active() || !host_chat_font_loaded()) return 0;
  const ChatLayout l = chat_layout(wn, hn);
  // Tags set a size of their own in slot 1, so the window's size must be set again before anything
  // is measured.
  set_font_px(0, l.font_px);
  const ChatFontMetrics &fm = chat_font_metrics();
  const int L = l.line_h, P = l.pad, PW = l.panel_w;
  const bool typing = host_chat_typing();

  // One place for each line and one for the notice.
  static Entry entries[kHostChatLines + 1];
  int n_entries = 0;
  for (int i = 0; i < host_chat_line_count(); ++i) {
    const HostChatLine *line = host_chat_line(i);
    // Typing shows the whole history at full strength; otherwise lines with a negative popup stay
    // out and the others fade.
    if (typing) {
      entries[n_entries++] = Entry{line, 1.f};
    } else if (line->popup >= 0) {
      const float a = FadeAlpha(line->popup, now);
      if (a > 0) entries[n_entries++] = Entry{line, a};
    }
  }
  if (host_chat_notice_time() >= 0) {
    const float a = FadeAlpha(host_chat_notice_time(), now);
    // Added last, so the notice becomes the lowest entry.
    if (a > 0) entries[n_entries++] = Entry{nullptr, a};
    if (now - host_chat_notice_time() >= kHostChatShowSeconds + kHostChatFadeSeconds) host_chat_clear_notice();
  }
  if (n_entries == 0 && !typing) return 0;

  static ChatCell input[kChatMaxCells];
  int n_input = 0, input_start = 0, caret = 0;
  if (typing) {
    n_input = push_text(input, 0, host_chat_input(), kInputText);
    // On for the first half of each second: 0.3 s gives 0, which is even and on; 0.7 s gives 1,
    // which is off.
    caret = ((long long)(2 * (now - host_chat_open_time())) % 2) == 0;
    if (caret && n_input < kChatMaxCells) input[n_input++] = ChatCell{'_', kInputText};
    // Drops characters from the front until the end of the text and the caret fit.
    while (input_start < n_input && chat_text_width(input + input_start, n_input - input_start) > PW - 2 * P)
      ++input_start;
  }

  int bottom = hn - l.bottom_gap;
  if (typing) bottom -= L + L / 4;
  // At 1080 pixels and line height 42, typing leaves 1009 down to 270, room for 17 rows; otherwise
  // 1061 down to 540 holds 12.
  const int top_limit = typing ? hn / 4 : hn / 2;
  int placed = 0;  // g_img.rows[0] is the lowest row
  static ChatCell cells[kChatMaxCells];
  static int rs[kChatMaxCells], re[kChatMaxCells];
  bool full = false;
  // Goes from the newest entry and its last row upwards, so the oldest text is cut when space runs
  // out.
  for (int e = n_entries - 1; e >= 0 && !full; --e) {
    const int nc = EntryCells(entries[e], cells);
    const int nr = chat_wrap(cells, nc, PW - 2 * P, rs, re, kChatMaxCells);
    for (int r = nr - 1; r >= 0; --r) {
      if (bottom - L < top_limit || placed >= kChatMaxRows) {
        full = true;
        break;
      }
      Row &row = g_img.rows[placed++];
      row.count = re[r] - rs[r];
      std::memcpy(row.cells, cells + rs[r], sizeof(ChatCell) * row.count);
      row.width = chat_text_width(row.cells, row.count);
      row.alpha = entries[e].alpha;
      bottom -= L;
    }
  }
  if (placed == 0 && !typing) return 0;

  const int x = l.margin, y = bottom, w = PW, h = (hn - l.bottom_gap) - y;
  // What shapes the picture must be in this key, or a change to it would leave the old image on
  // screen.
  std::vector<int64_t> key = {wn, hn, typing, caret, placed, n_entries};
  if (typing)
    for (const char *p = host_chat_input(); *p; ++p) key.push_back((unsigned char)*p);
  for (int e = 0; e < n_entries; ++e) {
    key.push_back(entries[e].line ? (int64_t)entries[e].line->msg.seq : -1);
    key.push_back(entries[e].line ? (int64_t)chat_fnv1a(entries[e].line->msg.text) << 32 | chat_fnv1a(entries[e].line->msg.name)
                                  : (int64_t)chat_fnv1a(host_chat_notice_text()));
    // In steps of 1/64, so a fade repaints only when the step changes: 0.50 and 0.51 both give 32.
    key.push_back((int64_t)(entries[e].alpha * 64));
  }
  auto done = [&] {
    if (pixels) *pixels = g_img.buf;
    if (out_x) *out_x = g_img.buf_x;
    if (out_y) *out_y = g_img.buf_y;
    if (out_w) *out_w = g_img.buf_w;
    if (out_h) *out_h = g_img.buf_h;
    if (generation) *generation = g_img.generation;
    return 1;
  };
  // Hands back the old generation, so renderers can keep the image they have.
  if (g_img.buf && key == g_img.last_key && w == g_img.buf_w && h == g_img.buf_h && x == g_img.buf_x && y == g_img.buf_y) return done();

  const size_t need = (size_t)w * h;
  if (need > g_img.buf_cap) {
    auto *grown = static_cast<uint32_t *>(std::realloc(g_img.buf, need * sizeof(uint32_t)));
    if (!grown) {
      // A failed realloc leaves the old block allocated, so it is freed here; the cleared key
      // makes the next call start afresh.
      std::free(g_img.buf);
      g_img.buf = nullptr;
      g_img.buf_cap = 0;
      g_img.last_key.clear();
      return 0;
    }
    g_img.buf = grown;
    g_img.buf_cap = need;
  }
  // Zero alpha marks a pixel as empty, which fill_rect relies on.
  std::memset(g_img.buf, 0, need * sizeof(uint32_t));
  // Must be set before drawing, since fill_rect clips to these sizes.
  g_img.buf_w = w;
  g_img.buf_h = h;
  g_img.buf_x = x;
  g_img.buf_y = y;
  chat_set_target(g_img.buf, w, h);
  const int centre = fm.ascent + (L - fm.ascent - fm.descent) / 2;
  for (int k = 0; k < placed; ++k) {
    // Rows were stored from the lowest up, so with three placed the top one is rows[2].
    const Row &row = g_img.rows[placed - 1 - k];
    const int ry = k * L;
    const int a = RoundHalfAway(row.alpha * 255.0);
    // The backdrop hugs the text up to the panel width and fades with it; at full strength its
    // alpha is 165.
    fill_rect(ry, std::min(row.width + 2 * P, PW), L, 0x000000, a * 165 / 255);
    draw_cells(row.cells, row.count, P, ry + centre, a, l.shadow);
  }
  if (typing) {
    // The input bar fills the last line; the quarter-line gap above it stays transparent.
    fill_rect(h - L, w, L, 0x000000, 200);
    fill_rect(h - 2, w, 2, kUnderline, 200);
    draw_cells(input + input_start, n_input - input_start, P, h - L + centre, 255, l.shadow);
  }
  // Leaves the font code no pointer to a buffer that may later move or be freed.
  chat_set_target(nullptr, 0, 0);
  // Stored once the picture is complete, so a call that fails earlier is not taken for a match.
  g_img.last_key.swap(key);
  g_img.generation = ++g_img.gen_counter;
  return done();
}

namespace {

// Paints one glyph's coverage as the tag outline (235/255 of the coverage).
void OutlineGlyph(TagImage &t, const ChatGlyph &g, int x, int baseline) {
  if (!g.bitmap) return;
  for (int row = 0; row < g.height; ++row) {
    const int ty = baseline + g.y_offset + row;
    if (ty < 0 || ty >= t.h) continue;
    for (int col = 0; col < g.width; ++col) {
      const int tx = x + g.x_offset + col;
      if (tx < 0 || tx >= t.w) continue;
      const uint32_t k = g.bitmap[row * g.width + col];
      // Coverage 1 would scale to 0 below, so it is skipped together with 0.
      if (k <= 1) continue;
      // Fixed-point form of k * 235 / 255: coverage 255 gives 235, and the product still fits in
      // 32 bits.
      const uint32_t n = (k * 7730795u) >> 23;
      uint32_t &px = t.pixels[(size_t)ty * t.w + tx];
      const uint32_t pa = px >> 24;
      if (pa == 0) {
        px = n << 24 | (uint32_t)kTagOutline;
        continue;
      }
      // n covers the old pixel and p is what remains of its alpha. Dividing by q keeps the colour
      // unmultiplied; q is not 0, as n is at least 1.
      const uint32_t p = pa * (255 - n) / 255, q = n + p;
      uint32_t out = q << 24;
      // 16 is each channel of kTagOutline, so a new outline colour must be changed here too.
      for (int sh = 0; sh <= 16; sh += 8) out |= ((n * 16 + ((px >> sh) & 0xFF) * p) / q) << sh;
      px = out;
    }
  }
}

bool DrawTag(TagImage &t, const char *name, int th, int r) {
  set_font_px(1, th);
  const ChatFontMetrics &fm = chat_font_metrics();
  static ChatCell cells[kChatMaxCells];
  // A tag shows at most the first 16 characters.
  const int n = std::min(push_text(cells, 0, name, kTagText), 16);
  const int w = chat_text_width(cells, n) + 2 * r + 2;
  const int h = fm.ascent + fm.descent + 2 * r + 1;
  // Allocated before the old image is freed, so on failure the tag keeps its earlier picture and
  // record.
  auto *px = static_cast<uint32_t *>(std::calloc((size_t)w * h, sizeof(uint32_t)));
  if (!px) return false;
  std::free(t.pixels);
  t.pixels = px;
  t.w = w;
  t.h = h;
  const int baseline = fm.ascent + r;
  // Stamps the text at each offset in a square around the centre: r = 1 gives 8 stamps, r = 2
  // gives 24.
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      if (dx == 0 && dy == 0) continue;
      float pen = (float)(r + 1 + dx);
      for (int i = 0; i < n; ++i) {
        const ChatGlyph &g = glyph((unsigned)cells[i].cp);
        OutlineGlyph(t, g, RoundHalfAway(pen), baseline + dy);
        pen += g.advance;
      }
    }
  chat_set_target(t.pixels, w, h);
  float pen = (float)(r + 1);
  for (int i = 0; i < n; ++i) {
    const ChatGlyph &g = glyph((unsigned)cells[i].cp);
    const int x = RoundHalfAway(pen);
    draw_glyph(g, x, baseline, 0x000000, 220);
    draw_glyph(g, x, baseline, kTagText, 255);
    pen += g.advance;
  }
  chat_set_target(nullptr, 0, 0);
  for (size_t i = 0; i < (size_t)w * h; ++i) {
    // Scales alpha by about 191/255, so 255 becomes 191. Doing it last, over the finished image,
    // treats overlapping strokes as one.
    const uint32_t a = ((px[i] >> 24) * 6283327u) >> 23;
    px[i] = (px[i] & 0xFFFFFFu) | a << 24;
  }
  t.anchor_x = w / 2;
  t.anchor_y = h;
  t.pixel_height = th;
  // The overlay compares this and pixel_height to decide on a redraw.
  std::snprintf(t.name, sizeof t.name, "%.63s", name);
  t.generation = ++g_img.gen_counter;
  return true;
}

}  // namespace

// The list is reused by the next call. One quad for each seat and one for the window must fit in
// kChatQuads.
extern "C" int host_chat_overlay(int wn, int hn, const int rect[4], int fw, int fh, double now,
                                 const WindowOverlayQuad **out) {
  if (out) *out = g_img.quads;
  if (!host_chat_active() || !host_chat_font_loaded()) return 0;
  int n = 0;
  // Without a usable picture rectangle the tags are left out, but the window is still drawn.
  if (rect && rect[2] > 0 && rect[3] > 0 && fw > 0 && fh > 0) {
    const double sy = (double)rect[3] / fh;
    // A picture 672 high for a frame of 224 gives sy 3, height 23 (22.5 rounded) and outline 2.
    const int th = std::clamp(RoundHalfAway(7.5 * sy), 11, 44);
    const int r = std::max(th, 15) / 8;
    for (unsigned seat = 0; seat < kHostChatSeats; ++seat) {
      if (!host_chat_tag_visible(seat)) continue;
      const char *name = host_chat_seat_name(seat);
      TagImage &t = g_img.tag_images[seat];
      if (!t.pixels || t.pixel_height != th || std::strcmp(t.name, name) != 0)
        if (!DrawTag(t, name, th, r)) continue;
      int tx = 0, ty = 0;
      host_chat_tag_point(seat, &tx, &ty);
      int qx = rect[0] + RoundHalfAway((double)rect[2] / fw * tx) - t.w / 2;
      // Keeps the tag inside the picture's sides. The left edge is applied last and wins when the
      // tag is wider than the picture.
      qx = std::max(std::min(qx, rect[0] + rect[2] - t.w), rect[0]);
      // The tag's bottom edge sits on the seat's point.
      const int qy = rect[1] + RoundHalfAway(ty * sy) - t.h;
      g_img.quads[n++] = WindowOverlayQuad{t.pixels, qx, qy, t.w, t.h, t.generation, (int)seat + 1};
    }
  }
  const uint32_t *px = nullptr;
  int x, y, w, h, gen;
  if (host_chat_render(wn, hn, now, &px, &x, &y, &w, &h, &gen)) g_img.quads[n++] = WindowOverlayQuad{px, x, y, w, h, gen, 0};
  return n;
}

// The state holds raw pointers and has no destructor, so the buffers are freed before it is
// replaced. Quads handed out earlier become invalid.
void chat_images_reset_for_tests(void) {
  std::free(g_img.buf);
  for (TagImage &t : g_img.tag_images) std::free(t.pixels);
  g_img = ChatImagesState{};
}
