/*
 * Keeps the status line, toast and volume bar as state in g_osd and turns them into two pixel
 * buffers on demand. Setters change the state and mark an image stale; the image getters first
 * drop what has expired, then redraw only what is stale, so an unchanged display costs no drawing.
 * The frame meter feeds the status line through refresh_status. When something vanishes,
 * clear_request keeps snes_osd_needs_present true until snes_osd_present_done, which must
 * therefore come after the frame is composed, or the old picture could stay on screen.
 */
#include "overlays/osd.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "overlays/font8x8.h"
#include "overlays/overlay_draw.h"
#include "overlays/overlay_image.h"

namespace {

constexpr int kFpsHistory = 64;
constexpr int kTextBuf = kSnesOsdTextMax + 1;
constexpr int kLineCharsWhole = 64;  // a line the text never fills: the toast on one line
constexpr int kCellWidth = 16, kLineStep = 18, kBorder = 4;
constexpr uint32_t kPanelBack = 0xFF202020u, kWhite = 0xFFFFFFFFu;
constexpr uint32_t kVolumeBack = 0xC0202020u, kVolumeTrack = 0xFF505050u, kVolumeTick = 0xFFC0C0C0u;

uint32_t steady_ticks_ms() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so this tick wraps after about 49.7 days.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
uint64_t steady_counter() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}
uint64_t steady_frequency() {
  using P = std::chrono::steady_clock::period;
  // The period is num/den seconds, so its inverse is ticks per second: 1/1,000,000,000 gives
  // 1,000,000,000.
  return static_cast<uint64_t>(P::den / P::num);
}
constexpr SnesOsdClock kSteadyClock{steady_ticks_ms, steady_counter, steady_frequency};

struct Meter {
  bool visible = false;
  std::array<float, kFpsHistory> history{};
  int pos = 0;
  bool filled = false;
  // Sum of history divided by 64, even while fewer samples exist; snes_osd_fps corrects for that.
  float average = 0;
  // Counter at the last noted frame; 0 means there is none to measure from.
  uint64_t previous = 0;
};

struct TimedText {
  char text[kTextBuf] = {};
  bool active = false;
  uint32_t expiry = 0;
};

struct Volume {
  // -1 lies outside 0..100, so the first level noted always counts as a change and gets the bar
  // drawn.
  int last_percent = -1;
  bool active = false;
  uint32_t expiry = 0;
  bool dirty = false;
};

struct Osd {
  SnesOsdClock clock = kSteadyClock;
  Meter meter;
  bool turbo = false;
  TimedText status;  // expiry unused: the status line stays while it has text
  TimedText toast;
  int panel_width = 0, panel_height = 0;
  int panel_line_chars = kLineCharsWhole;  // where the panel's toast is broken into lines
  // True while the pixels match the texts and line width; whatever changes either must clear it.
  bool panel_current = false;
  Volume volume;
  bool clear_request = false;
  uint32_t held_ms = 0;  // the tick a held clock reads
};

Osd g_osd;
// Image buffers are kept outside the state record so a reset does not clear 170 KiB.
uint32_t g_panel_pixels[kSnesOsdPanelMaxWidth * kSnesOsdPanelMaxHeight];
uint32_t g_volume_pixels[kSnesOsdVolumeWidth * kSnesOsdVolumeHeight];

uint32_t now_ms() { return g_osd.clock.ticks_ms(); }
uint32_t held_ticks_ms() { return g_osd.held_ms; }

// True once `expiry` is reached; the signed difference keeps this right across
// the wrap of the 32-bit tick.
bool passed(uint32_t expiry) { return static_cast<int32_t>(now_ms() - expiry) >= 0; }

// Cuts at 63 characters and always terminates; a null src gives an empty text. Passing src through
// "%s" keeps percent signs in it literal. src must not overlap dst.
void copy_text(char (&dst)[kTextBuf], const char *src) {
  std::snprintf(dst, sizeof dst, "%s", src ? src : "");
}

void expire_toast() {
  if (!g_osd.toast.active || !passed(g_osd.toast.expiry)) return;
  g_osd.toast.text[0] = '\0';
  g_osd.toast.active = false;
  g_osd.clear_request = true;
  g_osd.panel_current = false;
}

void expire_volume() {
  if (!g_osd.volume.active || !passed(g_osd.volume.expiry)) return;
  g_osd.volume.active = false;
  g_osd.clear_request = true;
}

void refresh_status() {
  char text[kTextBuf];
  // Rounds to the nearest whole rate: 59.6 shows as 60.
  const int fps = static_cast<int>(snes_osd_fps() + 0.5f);
  if (g_osd.meter.visible && g_osd.turbo)
    std::snprintf(text, sizeof text, "%d FPS  TURBO", fps);
  else if (g_osd.meter.visible)
    std::snprintf(text, sizeof text, "%d FPS", fps);
  else
    copy_text(text, g_osd.turbo ? "TURBO" : "");
  // Runs on each measured frame while the meter is visible, so an unchanged text must stop here or
  // the panel would be redrawn every time.
  if (std::strcmp(text, g_osd.status.text) == 0) return;
  const bool was_active = g_osd.status.active;
  copy_text(g_osd.status.text, text);
  g_osd.status.active = text[0] != '\0';
  if (was_active && !g_osd.status.active) g_osd.clear_request = true;
  g_osd.panel_current = false;
}

void reset_meter() { g_osd.meter = Meter{true}; }

// One line of the display's text: FONT8X8 at scale 2, lower case kept, codes
// outside space..~ drawn as '?'; glyph pixel (k, j) covers 2 by 2 pixels at
// (x + 2k, 2 * (text_row + j)).
void draw_osd_text(uint32_t *pixels, int width, int height, int x, int text_row, const char *text,
                   size_t length = kLineCharsWhole) {
  for (size_t i = 0; i < std::min<size_t>(length, 64) && text[i]; ++i) {
    unsigned code = static_cast<unsigned char>(text[i]);
    if (code < 32 || code > 126) code = '?';
    snes_ovl_draw_glyph(pixels, width, height, x + kCellWidth * int(i), 2 * text_row, FONT8X8 + 8 * (code - 32),
                        kWhite, 2);
  }
}

struct TextLine {
  const char *text;
  size_t length;
};

// The toast's lines of at most `chars` characters: broken at the last space that
// fits (the space dropped), or inside a word longer than a line; at most three.
int break_toast(const char *text, size_t chars, TextLine *lines) {
  // Lines point into text and are not terminated, so they need their length. chars must be at
  // least 1 for the loop to advance. "Slot 3 loaded" at 8 characters: the search starts at index
  // 8, finds the space at 6, and yields "Slot 3" and "loaded".
  int count = 0;
  size_t left = std::strlen(text);
  while (left > 0 && count < kSnesOsdToastLinesMax) {
    size_t take = std::min(left, chars), next = take;
    if (take < left) {
      // Starting one past the line lets a word that fills it exactly stay whole. text[take] is
      // readable because take < left.
      size_t space = take;
      while (space > 0 && text[space] != ' ') --space;
      if (space > 0) take = space, next = space + 1;
    }
    lines[count++] = {text, take};
    text += next;
    left -= next;
  }
  return count;
}

void render_panel() {
  const bool status = g_osd.status.active, toast = g_osd.toast.active;
  TextLine toast_lines[kSnesOsdToastLinesMax];
  const int toast_count = toast ? break_toast(g_osd.toast.text, size_t(g_osd.panel_line_chars), toast_lines) : 0;
  const int lines = (status ? 1 : 0) + toast_count;
  size_t len = status ? std::strlen(g_osd.status.text) : 0;
  for (int i = 0; i < toast_count; ++i) len = std::max(len, toast_lines[i].length);
  len = std::min<size_t>(64, len);
  g_osd.panel_width = static_cast<int>(len) * kCellWidth + 2 * kBorder;
  // The last line has no gap below it, hence the -2: one line is 18 - 2 + 8 = 24 pixels high, four
  // are 78.
  g_osd.panel_height = lines > 0 ? lines * kLineStep - 2 + 2 * kBorder : 0;
  const int w = g_osd.panel_width, h = g_osd.panel_height;
  std::fill_n(g_panel_pixels, static_cast<size_t>(w) * h, kPanelBack);
  if (status) draw_osd_text(g_panel_pixels, w, h, kBorder, 2, g_osd.status.text);
  for (int i = 0; i < toast_count; ++i)  // text rows are 2 pixels each
    draw_osd_text(g_panel_pixels, w, h, kBorder, 2 + (kLineStep / 2) * ((status ? 1 : 0) + i), toast_lines[i].text,
                  toast_lines[i].length);
  g_osd.panel_current = true;
}

void render_volume() {
  uint32_t *px = g_volume_pixels;
  const int w = kSnesOsdVolumeWidth, h = kSnesOsdVolumeHeight;
  const int pct = g_osd.volume.last_percent;
  snes_ovl_fill_rect(px, w, h, 0, 0, w, h, kVolumeBack);
  snes_ovl_fill_rect(px, w, h, 22, 4, 16, 128, kVolumeTrack);
  // Rounded to the nearest row, and drawn upward from y = 132. 50 % gives n = 32, so the fill
  // starts at 132 - 64 = 68, level with the middle mark.
  const int n = (pct * 64 + 50) / 100;  // level in 2-pixel rows
  snes_ovl_fill_rect(px, w, h, 22, 132 - 2 * n, 16, 2 * n, kWhite);
  for (int row : {36, 68, 100}) {  // the 75, 50 and 25 % marks
    snes_ovl_fill_rect(px, w, h, 20, row, 2, 2, kVolumeTick);
    snes_ovl_fill_rect(px, w, h, 38, row, 2, 2, kVolumeTick);
  }
  char text[8];
  const int len = std::snprintf(text, sizeof text, "%d%%", pct);
  // Centres the label in the 30 two-pixel columns. "50%" starts at x = 6; "100%" is 64 pixels
  // wide, starts at x = -2 and loses 2 pixels on each side to clipping.
  const int half = (30 - 8 * len) >> 1;  // halved toward minus infinity
  draw_osd_text(px, w, h, 2 * half, 69, text);
  g_osd.volume.dirty = false;
}

void push_slot(const char *format, int slot) {
  char text[kTextBuf];
  // format must hold exactly one %d, which receives the one-based number.
  std::snprintf(text, sizeof text, format, slot + 1);
  snes_osd_push(text, kSnesOsdToastDefaultMs);
}

}  // namespace

extern "C" {

void snes_osd_set_clock(const SnesOsdClock *clock) {
  g_osd.clock = kSteadyClock;
  if (!clock) return;
  if (clock->ticks_ms) g_osd.clock.ticks_ms = clock->ticks_ms;
  if (clock->counter) g_osd.clock.counter = clock->counter;
  if (clock->frequency) g_osd.clock.frequency = clock->frequency;
}

void snes_osd_hold_ticks(void) {
  // Read the tick before swapping the function, as held_ticks_ms only returns held_ms. Holding
  // twice keeps the first tick.
  g_osd.held_ms = now_ms();
  g_osd.clock.ticks_ms = held_ticks_ms;
}

void snes_osd_toggle_fps(void) { snes_osd_set_fps_visible(!g_osd.meter.visible); }

void snes_osd_set_fps_visible(int visible) {
  const bool on = visible != 0;
  // Turning on a meter that is already on must not throw away its samples.
  if (on == g_osd.meter.visible) return;
  if (on)
    reset_meter();
  else
    g_osd.meter.visible = false;
  refresh_status();
}

int snes_osd_fps_visible(void) { return g_osd.meter.visible ? 1 : 0; }

void snes_osd_note_frame(void) {
  Meter &m = g_osd.meter;
  const uint64_t now = g_osd.clock.counter();
  const uint64_t freq = g_osd.clock.frequency();
  // The first frame after a restart only sets previous. Equal counters or a zero frequency give no
  // usable rate and are skipped too.
  if (now != m.previous && freq != 0 && m.previous != 0) {
    const float sample = static_cast<float>(static_cast<double>(freq) / static_cast<double>(now - m.previous));
    // Swaps the oldest sample for the new one in the running mean, without summing all 64; unused
    // slots hold 0.
    m.average += (sample - m.history[m.pos]) / kFpsHistory;
    m.history[m.pos] = sample;
    m.pos = (m.pos + 1) % kFpsHistory;
    if (m.pos == 0) m.filled = true;
    if (m.visible) refresh_status();
  }
  m.previous = now;
}

float snes_osd_fps(void) {
  const Meter &m = g_osd.meter;
  if (m.filled) return m.average;
  // Rescales from 64 slots to those filled: three samples of 60 leave average at 2.8125, and
  // 2.8125 * 64 / 3 = 60.
  if (m.pos != 0) return m.average * kFpsHistory / m.pos;
  return 0;
}

void snes_osd_set_turbo(int on) {
  if ((on != 0) == g_osd.turbo) return;
  g_osd.turbo = on != 0;
  refresh_status();
}

int snes_osd_turbo(void) { return g_osd.turbo ? 1 : 0; }

void snes_osd_push(const char *text, int duration_ms) {
  if (!text || !*text) return;
  copy_text(g_osd.toast.text, text);
  // The sum may wrap, which passed() allows for.
  g_osd.toast.expiry = now_ms() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : kSnesOsdToastDefaultMs);
  g_osd.toast.active = true;
  // The new toast forces a present by itself, and its own expiry will raise the request again.
  g_osd.clear_request = false;
  g_osd.panel_current = false;
}

void snes_osd_push_slot_saved(int slot) { push_slot("Slot %d saved", slot); }
void snes_osd_push_slot_loaded(int slot) { push_slot("Slot %d loaded", slot); }
void snes_osd_push_slot_empty(int slot) { push_slot("Slot %d empty", slot); }

void snes_osd_note_volume(int percent) {
  percent = std::clamp(percent, 0, 100);
  // Repeating the same level only extends the time shown; the bar is not redrawn.
  if (percent != g_osd.volume.last_percent) {
    g_osd.volume.last_percent = percent;
    g_osd.volume.dirty = true;
  }
  g_osd.volume.active = true;
  g_osd.volume.expiry = now_ms() + kSnesOsdVolumeMs;
}

int snes_osd_image(const uint32_t **pixels, int *width, int *height) {
  return snes_osd_image_within(kSnesOsdPanelMaxWidth, pixels, width, height);
}

int snes_osd_image_within(int max_width, const uint32_t **pixels, int *width, int *height) {
  // A width of 256 gives (256 - 8) / 16 = 15 characters. Only the toast is broken to this; a
  // longer status line still widens the panel.
  const int chars = std::clamp((max_width - 2 * kBorder) / kCellWidth, 1, kLineCharsWhole);
  if (chars != g_osd.panel_line_chars) {
    g_osd.panel_line_chars = chars;
    g_osd.panel_current = false;
  }
  // Must precede the visibility test, so that an expired toast is neither shown nor left in a
  // panel that stays up for the status line.
  expire_toast();
  const bool visible = g_osd.toast.active || g_osd.status.active;
  if (visible && !g_osd.panel_current) render_panel();
  return snes_ovl_hand_out(visible, g_panel_pixels, g_osd.panel_width, g_osd.panel_height, pixels, width, height);
}

int snes_osd_volume_image(const uint32_t **pixels, int *width, int *height) {
  expire_volume();
  const bool visible = g_osd.volume.active;
  if (visible && g_osd.volume.dirty) render_volume();
  return snes_ovl_hand_out(visible, g_volume_pixels, kSnesOsdVolumeWidth, kSnesOsdVolumeHeight, pixels, width,
                           height);
}

int snes_osd_needs_present(void) {
  // Expiry is checked here too, so a host that only polls still learns that something vanished and
  // presents once more.
  expire_toast();
  expire_volume();
  if (g_osd.toast.active || g_osd.status.active || g_osd.volume.active) return 1;
  return g_osd.clear_request ? 1 : 0;
}

void snes_osd_present_done(void) { g_osd.clear_request = false; }

// Points into the live state, so a later push or reset changes it. It does not check expiry: the
// text stays until a panel request or snes_osd_needs_present drops it.
const char *snes_osd_toast_text(void) { return g_osd.toast.text; }
const char *snes_osd_status_text(void) { return g_osd.status.text; }

// Also ends a held tick, since the clock is part of the state. The pixel buffers keep old
// contents, but panel_current and last_percent go back to values that force a redraw before either
// is shown.
void snes_osd_reset(void) { g_osd = Osd{}; }

}  // extern "C"
