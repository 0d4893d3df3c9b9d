/*
 * Draws a translucent controller over the picture and turns finger positions into pad bits. One
 * layout function serves both drawing and hit-testing, so what is seen and what reacts stay
 * aligned. Finger events fill a small table of positions as fractions of the output, and the
 * button query scales them by the size the latest draw stored, so no bits appear before a draw
 * with a real size. Other input hides the pad and the next finger event shows it again.
 * Initialisation must come first, since the pad stays off until the switches are read.
 */
#include "host/input/touch_pad.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_api.h"

namespace {

constexpr int kFingers = 10;
// A full picture with each button pressed takes about 3,100 vertices, so there is room to spare; a
// more detailed drawing must raise this.
constexpr int kMaxVertices = 6144;
constexpr float kPi = 3.14159265358979f;

struct Finger {
  // Only meaningful while active is set; a freed slot keeps its old id.
  SDL_FingerID id;
  float x, y;
  bool active;
};
struct Point {
  float x, y;
};
struct Rect {
  float x, y, w, h;
  // A positive grow widens the rectangle on all four sides, which makes the touch area larger than
  // the drawn shape.
  bool Contains(float px, float py, float grow) const {
    return px >= x - grow && px <= x + w + grow && py >= y - grow && py <= y + h + grow;
  }
};

bool s_enabled = false, s_visible = false;
Finger s_fingers[kFingers];
Point s_test[kFingers];
int s_test_count = 0;
unsigned long s_test_from = 0;
int s_out_w = 0, s_out_h = 0;
unsigned long s_draws = 0;
SDL_Vertex s_vertices[kMaxVertices];
int s_vertex_count = 0;

// Eight 45-degree sectors, counter-clockwise from right. Diagonals join two directions: 0x90 is
// right (0x80) with up (0x10).
const uint16_t kSector[8] = {0x80, 0x90, 0x10, 0x50, 0x40, 0x60, 0x20, 0xA0};
enum { kA, kB, kY, kX };
const uint16_t kFaceBits[4] = {0x100, 0x1, 0x2, 0x200};
const char *const kFaceLetters[4] = {"A", "B", "Y", "X"};

// Where everything sits on a width by height output (y down).
struct Layout {
  float S, m, R, b, s;
  Point dpad;
  Point face[4];
  Rect shoulder[2];  // L, R
  Rect select, start;
};

Layout MakeLayout(int W, int H) {
  Layout l{};
  // Sizes are fractions of the shorter side, so the pad keeps its proportions in both
  // orientations. At 1920 by 1080, S is 1080, the margin 48.6 and the d-pad radius 216, which puts
  // the d-pad's centre at (264.6, 815.4).
  l.S = float(std::min(W, H));
  const float S = l.S;
  l.m = 0.045f * S;
  l.R = 0.2f * S;
  l.b = 0.075f * S;
  l.s = 0.13f * S;
  l.dpad = {l.m + l.R, H - l.m - l.R};
  // Centre of the face-button diamond, placed so that the outer edges of A and B end exactly one
  // margin from the right and bottom. At 1920 by 1080 it is (1650, 810).
  Point F = {W - l.m - l.s - l.b, H - l.m - l.s - l.b};
  l.face[kA] = {F.x + l.s, F.y};
  l.face[kB] = {F.x, F.y + l.s};
  l.face[kY] = {F.x - l.s, F.y};
  l.face[kX] = {F.x, F.y - l.s};
  const float sw = 0.3f * S, sh = 0.11f * S, pw = 0.19f * S, ph = 0.065f * S;
  // In portrait, Select and Start sit just above the d-pad's top and the shoulders above them. In
  // landscape the shoulders take the top corners and the pills the bottom middle, where 0.095 is
  // half a pill's width.
  if (W < H) {
    float pill_top = (H - l.m - 2 * l.R) - 0.05f * S - ph;
    l.select = {W / 2.0f - 0.04f * S - pw, pill_top, pw, ph};
    l.start = {W / 2.0f + 0.04f * S, pill_top, pw, ph};
    float shoulder_top = pill_top - 0.06f * S - sh;
    l.shoulder[0] = {l.m, shoulder_top, sw, sh};
    l.shoulder[1] = {W - l.m - sw, shoulder_top, sw, sh};
  } else {
    l.shoulder[0] = {0.025f * S, 0.025f * S, sw, sh};
    l.shoulder[1] = {W - 0.025f * S - sw, 0.025f * S, sw, sh};
    float pill_top = H - 0.035f * S - ph;
    l.select = {W / 2.0f - 0.12f * S - 0.095f * S, pill_top, pw, ph};
    l.start = {W / 2.0f + 0.12f * S - 0.095f * S, pill_top, pw, ph};
  }
  return l;
}

// Colours are packed with red in the low byte and alpha in the high byte.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
constexpr uint32_t kIdle = Rgba(255, 255, 255, 46);
constexpr uint32_t kOutline = Rgba(255, 255, 255, 110);
constexpr uint32_t kPressed = Rgba(160, 200, 255, 150);
constexpr uint32_t kText = Rgba(255, 255, 255, 190);

void Vertex(float x, float y, uint32_t c) {
  // Surplus vertices are dropped rather than written past the array.
  if (s_vertex_count >= kMaxVertices) return;
  SDL_Vertex &v = s_vertices[s_vertex_count++];
  v.position = {x, y};
  v.color = {float(c & 255) / 255.0f, float(c >> 8 & 255) / 255.0f, float(c >> 16 & 255) / 255.0f,
             float(c >> 24) / 255.0f};
  v.tex_coord = {0, 0};
}
void Triangle(Point a, Point b, Point c, uint32_t colour) {
  Vertex(a.x, a.y, colour);
  Vertex(b.x, b.y, colour);
  Vertex(c.x, c.y, colour);
}
void DrawRect(float x, float y, float w, float h, uint32_t c) {
  Triangle({x, y}, {x + w, y}, {x + w, y + h}, c);
  Triangle({x, y}, {x + w, y + h}, {x, y + h}, c);
}
void DrawRing(float cx, float cy, float inner, float outer, uint32_t c) {
  constexpr int kSegments = 40;
  for (int i = 0; i < kSegments; i++) {
    float a0 = 2 * kPi * i / kSegments, a1 = 2 * kPi * (i + 1) / kSegments;
    Point o0 = {cx + outer * std::cos(a0), cy + outer * std::sin(a0)};
    Point o1 = {cx + outer * std::cos(a1), cy + outer * std::sin(a1)};
    // An inner radius of zero gives a filled disc, one triangle per segment instead of two.
    if (inner <= 0) {
      Triangle({cx, cy}, o0, o1, c);
      continue;
    }
    Point i0 = {cx + inner * std::cos(a0), cy + inner * std::sin(a0)};
    Point i1 = {cx + inner * std::cos(a1), cy + inner * std::sin(a1)};
    Triangle(i0, o0, o1, c);
    Triangle(i0, o1, i1, c);
  }
}
// A capsule: half circles of radius h/2 at both ends, fanned from the centre.
void DrawPill(const Rect &r, uint32_t c) {
  constexpr int kArc = 16;
  const float rad = r.h / 2, cy = r.y + rad;
  Point centre = {r.x + r.w / 2, cy};
  Point rim[2 * (kArc + 1)];
  int n = 0;
  for (int i = 0; i <= kArc; i++) {  // right end, top to bottom
    float a = -kPi / 2 + kPi * i / kArc;
    rim[n++] = {r.x + r.w - rad + rad * std::cos(a), cy + rad * std::sin(a)};
  }
  for (int i = 0; i <= kArc; i++) {  // left end, bottom to top
    float a = kPi / 2 + kPi * i / kArc;
    rim[n++] = {r.x + rad + rad * std::cos(a), cy + rad * std::sin(a)};
  }
  for (int i = 0; i + 1 < n; i++) Triangle(centre, rim[i], rim[i + 1], c);
}

// 3 by 5 block glyphs, rows from the top, bit 2 the left column.
struct Glyph {
  char ch;
  uint8_t rows[5];
};
const Glyph kGlyphs[] = {
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {3, 4, 4, 4, 3}}, {'E', {7, 4, 6, 4, 7}},
    {'L', {4, 4, 4, 4, 7}}, {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
    {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}},
};
void DrawText(const char *text, float cx, float cy, float size) {
  const int len = int(std::strlen(text));
  // A glyph is three cells wide plus a one-cell gap, and the last gap does not count: "SELECT" is
  // 4 * 6 - 1 = 23 cells wide. A character without a glyph still takes its space.
  float x = cx - (4 * len - 1) * size / 2, y = cy - 2.5f * size;
  for (int i = 0; i < len; i++, x += 4 * size) {
    for (const Glyph &g : kGlyphs) {
      if (g.ch != text[i]) continue;
      // 4 >> col walks the columns from the left, so a row value of 5 fills the left and right
      // cells and leaves the middle empty.
      for (int row = 0; row < 5; row++)
        for (int col = 0; col < 3; col++)
          if (g.rows[row] & (4 >> col)) DrawRect(x + col * size, y + row * size, size, size, kText);
    }
  }
}

void DrawPad(int W, int H) {
  const Layout l = MakeLayout(W, H);
  // The same query the game input uses, so the highlights also show test fingers.
  const uint16_t pressed = touch_pad_buttons();
  const float cx = l.dpad.x, cy = l.dpad.y, R = l.R;
  DrawRing(cx, cy, 0, R, kIdle);
  DrawRing(cx, cy, 0.94f * R, R, kOutline);
  const float half = 0.18f * R, reach = 0.86f * R;
  DrawRect(cx - half, cy - reach, 2 * half, 2 * reach, kIdle);
  DrawRect(cx - reach, cy - half, 2 * reach, 2 * half, kIdle);
  // Lit arms start at the edge of the cross's centre, so the two arms of a diagonal do not overlap
  // and blend twice.
  if (pressed & 0x10) DrawRect(cx - half, cy - reach, 2 * half, reach - half, kPressed);
  if (pressed & 0x20) DrawRect(cx - half, cy + half, 2 * half, reach - half, kPressed);
  if (pressed & 0x40) DrawRect(cx - reach, cy - half, reach - half, 2 * half, kPressed);
  if (pressed & 0x80) DrawRect(cx + half, cy - half, reach - half, 2 * half, kPressed);
  for (int i = 0; i < 4; i++) {
    const Point &f = l.face[i];
    DrawRing(f.x, f.y, 0, l.b, (pressed & kFaceBits[i]) ? kPressed : kIdle);
    DrawRing(f.x, f.y, 0.87f * l.b, l.b, kOutline);
    DrawText(kFaceLetters[i], f.x, f.y, 0.0192f * l.S);
  }
  const uint16_t shoulder_bits[2] = {0x400, 0x800};
  const char *const shoulder_names[2] = {"L", "R"};
  for (int i = 0; i < 2; i++) {
    const Rect &r = l.shoulder[i];
    DrawPill(r, (pressed & shoulder_bits[i]) ? kPressed : kIdle);
    DrawText(shoulder_names[i], r.x + r.w / 2, r.y + r.h / 2, 0.0168f * l.S);
  }
  DrawPill(l.select, (pressed & 0x4) ? kPressed : kIdle);
  DrawText("SELECT", l.select.x + l.select.w / 2, l.select.y + l.select.h / 2, 0.0084f * l.S);
  DrawPill(l.start, (pressed & 0x8) ? kPressed : kIdle);
  DrawText("START", l.start.x + l.start.w / 2, l.start.y + l.start.h / 2, 0.0084f * l.S);
}

void ParseTestFingers(const char *text) {
  s_test_count = 0;
  const char *p = text;
  while (p && *p && s_test_count < kFingers) {
    char *end = nullptr;
    float x = std::strtof(p, &end);
    // A malformed pair ends the parse and keeps the pairs already read. "0.1,0.8;0.9,0.7" gives
    // two fingers; a null text gives none.
    if (end == p || *end != ',') break;
    p = end + 1;
    float y = std::strtof(p, &end);
    if (end == p) break;
    s_test[s_test_count++] = {x, y};
    p = end;
    while (*p && *p != ';') p++;
    if (*p == ';') p++;
  }
}

}  // namespace

extern "C" {

void touch_pad_init(void) {
  const char *on = HostGetenv("TOUCH_PAD");
  // Unset, empty or starting with '0' means off; any other value means on.
  s_enabled = on && *on && *on != '0';
  s_visible = s_enabled;
  std::memset(s_fingers, 0, sizeof s_fingers);
  ParseTestFingers(HostGetenv("TOUCH_PAD_TEST"));
  const char *from = HostGetenv("TOUCH_PAD_TEST_FROM");
  s_test_from = from ? std::strtoul(from, nullptr, 0) : 0;
  if (s_enabled) std::fprintf(stderr, "[touch_pad] on-screen controller enabled%s\n", s_test_count ? " (test fingers)" : "");
}

bool touch_pad_enabled(void) { return s_enabled; }

bool touch_pad_handle_event(const SDL_Event *e) {
  if (!s_enabled) return false;
  if (e->type != SDL_EVENT_FINGER_DOWN && e->type != SDL_EVENT_FINGER_UP && e->type != SDL_EVENT_FINGER_MOTION &&
      e->type != SDL_EVENT_FINGER_CANCELED)
    return false;
  // Even a finger without a slot brings the pad back, and the event still counts as consumed.
  s_visible = true;
  const SDL_TouchFingerEvent &f = e->tfinger;
  // The id is looked up first for each event type, so a repeated down event reuses its slot
  // instead of taking a second one.
  int slot = -1;
  for (int i = 0; i < kFingers && slot < 0; i++)
    if (s_fingers[i].active && s_fingers[i].id == f.fingerID) slot = i;
  if (slot < 0 && e->type == SDL_EVENT_FINGER_DOWN)
    for (int i = 0; i < kFingers && slot < 0; i++)
      if (!s_fingers[i].active) slot = i;
  if (slot < 0) return true;  // an 11th finger, or a finger we never saw go down
  if (e->type == SDL_EVENT_FINGER_UP || e->type == SDL_EVENT_FINGER_CANCELED) {
    s_fingers[slot].active = false;
  } else {
    s_fingers[slot] = {f.fingerID, f.x, f.y, true};
  }
  return true;
}

void touch_pad_note_other_input(void) {
  // Test fingers must keep working while a real keyboard or gamepad is in use.
  if (s_test_count) return;
  s_visible = false;
  // A finger still resting on the screen loses its slot here; moving it shows the pad again but
  // presses nothing until it is lifted and put down anew.
  for (Finger &f : s_fingers) f.active = false;
}

uint16_t touch_pad_buttons(void) {
  if (!s_enabled || !s_visible) return 0;
  uint16_t bits = 0;
  // Bits from several fingers are joined, so a direction and a face button can be held together.
  for (const Finger &f : s_fingers)
    if (f.active) bits |= touch_pad_hit(f.x * s_out_w, f.y * s_out_h, s_out_w, s_out_h);
  if (s_draws >= s_test_from)
    for (int i = 0; i < s_test_count; i++)
      bits |= touch_pad_hit(s_test[i].x * s_out_w, s_test[i].y * s_out_h, s_out_w, s_out_h);
  return bits;
}

uint16_t touch_pad_hit(float x, float y, int W, int H) {
  if (W < 1 || H < 1) return 0;
  const Layout l = MakeLayout(W, H);
  uint16_t bits = 0;
  float dx = x - l.dpad.x, dy = y - l.dpad.y;
  float d = std::sqrt(dx * dx + dy * dy);
  // The middle of the d-pad is a dead zone, and the touch area reaches beyond the drawn circle.
  // With a radius of 216, distances from about 39 to 292 pixels count.
  if (d >= 0.18f * l.R && d <= 1.35f * l.R) {
    // Screen y grows downwards, so dy is negated to put up at 90 degrees.
    float angle = std::atan2(-dy, dx) * 180.0f / kPi;
    if (angle < 0) angle += 360.0f;
    // Half a sector is added to centre each sector on its direction. 350 degrees gives 372.5 / 45,
    // cut to 8, and the remainder brings it back to 0, right.
    bits |= kSector[int((angle + 22.5f) / 45.0f) % 8];
  }
  // Larger than the drawn radius, so neighbouring areas overlap and one finger between A and B
  // presses both.
  const float reach = 1.45f * l.b;
  for (int i = 0; i < 4; i++) {
    float fx = x - l.face[i].x, fy = y - l.face[i].y;
    if (fx * fx + fy * fy <= reach * reach) bits |= kFaceBits[i];
  }
  if (l.shoulder[0].Contains(x, y, 0.0275f * l.S)) bits |= 0x400;
  if (l.shoulder[1].Contains(x, y, 0.0275f * l.S)) bits |= 0x800;
  if (l.select.Contains(x, y, 0.026f * l.S)) bits |= 0x4;
  if (l.start.Contains(x, y, 0.026f * l.S)) bits |= 0x8;
  return bits;
}

void touch_pad_draw(SDL_Renderer *renderer, int width, int height) {
  // An empty size keeps the last good one. Size and count are updated even when nothing is drawn,
  // because the button query depends on both.
  if (width > 0 && height > 0) s_out_w = width, s_out_h = height;
  s_draws++;
  if (!renderer || !s_enabled || !s_visible) return;
  s_vertex_count = 0;
  DrawPad(s_out_w, s_out_h);
  // Geometry without a texture follows the renderer's draw blend mode, which the translucent
  // colours need. The mode stays set afterwards.
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  SDL_RenderGeometry(renderer, nullptr, s_vertices, s_vertex_count, nullptr, 0);
}

int touch_pad_vertex_count(void) { return s_vertex_count; }

void touch_pad_reset_for_tests(void) {
  s_enabled = s_visible = false;
  std::memset(s_fingers, 0, sizeof s_fingers);
  s_test_count = 0;
  s_test_from = 0;
  s_out_w = s_out_h = 0;
  s_draws = 0;
  s_vertex_count = 0;
}

}  // extern "C"
