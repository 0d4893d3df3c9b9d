#include "host/loop/present.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/monotonic_clock.h"
#include "host/config/config.h"
#include "host/host_api.h"
#include "host/loop/frame_profile.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_tools.h"
#include "host/video/frame_blend.h"
#include "host/video/opengl_renderer.h"
#include "host/video/ppm_writer.h"
#include "host/video/renderer.h"
#include "overlays/osd.h"
#include "overlays/overlay_blit.h"
#include "overlays/rewind.h"
#include "overlays/savestate_menu.h"
#include "runtime/base/hashes.h"

namespace {

constexpr int kMaxFrameWidth = 1024;
constexpr int kMaxFrameHeight = 240;
constexpr size_t kBlendBytes = 768000;    // 800 x 240, the largest frame blended
constexpr size_t kFrozenBytes = 983040;   // 1,024 x 240
static_assert(kFrozenBytes == size_t(kMaxFrameWidth) * kMaxFrameHeight * 4, "the two frames trade places");
// The picture processor draws into one of these while the other holds the
// frozen frame. A frame drawn since the last present and shown as it was
// drawn (no game present, no blend) becomes the frozen frame as it stands,
// and the picture processor draws the next one into the other: the picture
// is not copied once more through the cache each frame. Any other picture is
// made from the drawn frame into the frozen one. Each starts a cache line,
// as its rows (1,024 bytes apart) then do: the stretch into the window reads
// them 64 bytes a load, and a load across two lines costs two.
constexpr size_t kCacheLine = 64;
alignas(kCacheLine) uint32_t s_frame_a[kFrozenBytes / 4];
alignas(kCacheLine) uint32_t s_frame_b[kFrozenBytes / 4];
uint32_t *s_frozen = s_frame_b;
bool s_fresh = false;          // a frame was begun with PreparePpuFrame since the last present
bool s_drawn_is_frozen = false;  // the frame drawn last is the frozen frame
int g_last_drawable_width = 0, g_last_drawable_height = 0;

uint32_t *Row(uint32_t *base, size_t pitch, int y) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(base) + size_t(y) * pitch);
}
void CopyRows(uint32_t *dst, size_t dst_pitch, uint32_t *src, size_t src_pitch, int w, int h) {
  for (int y = 0; y < h; y++) std::memcpy(Row(dst, dst_pitch, y), Row(src, src_pitch, y), size_t(w) * 4);
}

const char *Switch(const char *name) { return HostGetenv(name); }
unsigned long SwitchNumber(const char *name, unsigned long fallback) {
  const char *v = Switch(name);
  return v ? std::strtoul(v, nullptr, 0) : fallback;
}

// The picture: the game's custom present when it takes the frame, else the
// widescreen copy.
void Picture(uint32_t *dst, size_t pitch, int w, int h) {
  if (g_game && g_game->custom_present && g_game->custom_present(dst, pitch, g_my_pixels, w, h, g_present_alpha))
    return;
  quillon_host_runtime()->widescreen_present(dst, pitch, g_my_pixels, w, h);
}

// SCREENSHOT, SCREENSHOT_DIR and PRESENT_LOG: read once, kept for the run.
struct PresentLog {
  bool read = false;
  long shot_frame = -2;
  bool shot_done = false;
  const char *dir = nullptr;
  const char *log_path = nullptr;
  unsigned long from = 0, to = 2147483647;
  FILE *csv = nullptr;
  uint32_t presents = 0;
};
PresentLog s_log;

HostFrameSwitch s_screenshot("SCREENSHOT");  // looked at every frame until the shot is taken

void Diagnostics(uint32_t *target, size_t pitch, int w, int h) {
  if (s_log.shot_frame == -2) s_log.shot_frame = long(SwitchNumber("SCREENSHOT_FRAME", 1));
  if (!s_log.shot_done) {
    const char *path = s_screenshot.value();
    if (path && long(g_present_frame) >= s_log.shot_frame) {
      WritePpm(path, target, pitch, w, h, g_present_frame, true);
      s_log.shot_done = true;
    }
  }
  if (!s_log.read) {
    s_log.read = true;
    s_log.dir = Switch("SCREENSHOT_DIR");
    s_log.log_path = Switch("PRESENT_LOG");
    s_log.from = SwitchNumber("SCREENSHOT_FROM", 0);
    s_log.to = SwitchNumber("SCREENSHOT_TO", 2147483647);
  }
  if (!(s_log.dir || s_log.log_path) || g_present_frame < s_log.from || g_present_frame > s_log.to) return;
  if (!s_log.csv) {
    char path[1024];
    if (s_log.log_path)
      std::snprintf(path, sizeof path, "%s", s_log.log_path);
    else
      std::snprintf(path, sizeof path, "%s/presents.csv", s_log.dir);
    s_log.csv = std::fopen(path, "w");
    if (s_log.csv) std::fputs("present,frame,alpha,crc32,luma\n", s_log.csv);
  }
  if (s_log.csv) {
    uint32_t crc = 0;
    double luma = 0;
    for (int y = 0; y < h; y++) {
      const uint32_t *row = Row(target, pitch, y);
      crc = crc32_update(crc, row, size_t(w) * 4);
      for (int x = 0; x < w; x++) luma += double((row[x] >> 16 & 255) + (row[x] >> 8 & 255) + (row[x] & 255));
    }
    luma = w > 0 && h > 0 ? luma / (double(h) * w * 3.0) : 0.0;
    std::fprintf(s_log.csv, "%u,%u,%.4f,%08x,%.3f\n", s_log.presents, g_present_frame, g_present_alpha, crc, luma);
    std::fflush(s_log.csv);
  }
  if (s_log.dir) {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/present_%06u.ppm", s_log.dir, s_log.presents);
    WritePpm(path, target, pitch, w, h, g_present_frame, false);
  }
  s_log.presents++;
}

}  // namespace

void present_diagnostics_reset() {
  if (s_log.csv) std::fclose(s_log.csv);
  s_log = PresentLog{};
}

uint32_t *g_my_pixels = s_frame_a;
uint8_t g_ws_active = 0;
int g_ws_extra = 0;
uint32_t g_ppu_render_flags = 0;
int g_frozen_w = 0, g_frozen_h = 0;

namespace {

// The frame's size from the output and the game, and the picture processor's
// target: g_my_pixels.
void PointPictureProcessor() {
  int dw = 0, dh = 0;
  if (g_renderer_funcs.GetOutputSize) g_renderer_funcs.GetOutputSize(&dw, &dh);
  if ((dw <= 0 || dh <= 0) && g_window) SDL_GetWindowSize(g_window, &dw, &dh);
  if (dw > 0 && dh > 0) {
    g_last_drawable_width = dw, g_last_drawable_height = dh;
  } else {
    dw = g_last_drawable_width, dh = g_last_drawable_height;
  }
  int w = quillon_desktop_initial_frame_width(g_game), h = quillon_desktop_initial_frame_height(g_game);
  if (g_game && g_game->frame_size) g_game->frame_size(dw, dh, &w, &h);
  bool adaptive = g_game && g_game->adaptive_widescreen;
  if (w < 1 || w > (adaptive ? 800 : kMaxFrameWidth)) w = 256;
  if (h < 1 || h > kMaxFrameHeight) h = 224;
  g_snes_width = w, g_snes_height = h;
  g_ws_extra = adaptive ? (int16_t(w) - 256) / 2 : 0;
  g_ws_active = g_ws_extra != 0;
  g_ppu_render_flags = (g_ppu_render_flags & ~8u) | (g_config.no_sprite_limits ? 8u : 0u);
  uint32_t flags = g_ppu_render_flags | (g_ws_active ? 1u : 0u);
  // Rows are one frame width apart (1,024 bytes for the 256-pixel frame), as
  // the widescreen copy reads them.
  // The margin goes whole (an 800-pixel frame has 272 a side; a byte would wrap it to 16).
  constexpr int kWidestMargin = 272;  // the picture processor's widest margin a side
  const unsigned margin = unsigned(std::clamp(g_ws_extra, 0, kWidestMargin));
  quillon_host_runtime()->begin_drawing(g_my_pixels, size_t(w) * 4, flags, margin);
}

// The two frames trade places: the drawn one is frozen, the picture processor
// draws into the other.
void TradeFrames() {
  std::swap(g_my_pixels, s_frozen);
  s_drawn_is_frozen = !s_drawn_is_frozen;
  PointPictureProcessor();
}

}  // namespace

extern "C" {

void PreparePpuFrame(void) {
  // The frame begun here is drawn into g_my_pixels, never into the frozen frame.
  s_drawn_is_frozen = false;
  s_fresh = true;
  PointPictureProcessor();
}

const uint32_t *quillon_drawn_frame(void) { return s_drawn_is_frozen ? s_frozen : g_my_pixels; }

void ComposeOsd(uint32_t *dst, int pitch, int width, int height, unsigned divisor, const OsdMessageBox *message_box) {
  if (divisor == 0) divisor = 1;
  const uint32_t *img;
  int iw, ih;
  int d = int(divisor);
  const bool message = snes_osd_image(&img, &iw, &ih) && img && iw > 0 && ih > 0;
  if (message && !message_box) {
    // Wider than the picture: the toast broken into lines that fit, not cut at its edge.
    const int room = width - 2 * (4 / d);
    if (iw / d > room && room > 0) snes_osd_image_within(room * d, &img, &iw, &ih);
    snes_ovl_blit_panel_rect(dst, pitch, width, height, img, iw, ih, 4 / d, 4 / d, iw / d, ih / d);
  } else if (message) {
    // Only the box's part inside the picture is drawn into.
    const int bx = std::max(message_box->x, 0), by = std::max(message_box->y, 0);
    const int bw = std::min(message_box->x + message_box->w, width) - bx;
    const int bh = std::min(message_box->y + message_box->h, height) - by;
    if (bw > 0 && bh > 0) {
      const int md = iw / d <= message_box->w && ih / d <= message_box->h ? d : 2 * d;
      // Too wide even at half size: the toast broken into lines as wide as the box.
      if (iw / md > message_box->w) snes_osd_image_within(message_box->w * md, &img, &iw, &ih);
      const int mw = iw / md, mh = ih / md;
      const int mx = message_box->x + std::max(message_box->w - mw, 0), my = message_box->y + (message_box->h - mh) / 2;
      uint32_t *box = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst) + size_t(by) * size_t(pitch)) + bx;
      snes_ovl_blit_panel_rect(box, pitch, bw, bh, img, iw, ih, mx - bx, my - by, mw, mh);
    }
  }
  if (snes_osd_volume_image(&img, &iw, &ih) && img && iw > 0 && ih > 0)
    snes_ovl_blit_panel_rect(dst, pitch, width, height, img, iw, ih, width - (4 / d + iw / d), (height - ih / d) / 2,
                             iw / d, ih / d);
  snes_osd_present_done();
}

// While the OpenGL renderer prepares a shader preset, a line over the plain
// picture says so (the window's title may be hidden), renewed before it fades.
void SayPresetPreparing() {
  static double s_said = -1;
  const char *name = OpenGLRenderer_PreparingPreset();
  if (!name) {
    s_said = -1;
    return;
  }
  const double now = MonotonicSeconds();
  if (s_said >= 0 && now - s_said < 0.5) return;
  s_said = now;
  char line[kSnesOsdTextMax + 1];
  std::snprintf(line, sizeof line, "Preparing shader %.24s... Esc: plain picture", name);
  snes_osd_push(line, 1500);
}

void DrawPpuFrameWithPerf(void) {
  SayPresetPreparing();
  double t0 = ProfileStart();
  PointPictureProcessor();
  int w = g_snes_width, h = g_snes_height;
  uint32_t *pixels = nullptr;
  int pitch = 0;
  g_renderer_funcs.BeginDraw(w, h, &pixels, &pitch);
  // Each stage starts where the one before it ended: one clock read between two.
  const double t1 = ProfileEnd(kStageAcquire, t0);
  if (!pixels) {
    g_renderer_funcs.EndDraw();
    return;
  }
  // The picture is drawn (and blended) once, into the frozen frame that the
  // overlays and the thumbnails read, and presented from there when nothing
  // goes over it; with the on-screen display it is copied into the renderer's
  // buffer and the display drawn there, so the frozen frame never holds it.
  uint32_t *target = pixels;
  size_t tpitch = size_t(pitch);
  const bool freeze = w > 0 && h > 0 && size_t(w) * 4 * h <= kFrozenBytes;
  const bool blend = freeze && g_config.frame_blend && g_blend && size_t(w) * h * 4 <= kBlendBytes;
  const bool as_drawn = freeze && !blend && !(g_game && g_game->custom_present);
  // A picture made from the drawn frame reads it where the picture processor left it.
  if (s_drawn_is_frozen && !as_drawn) TradeFrames();
  const bool traded = as_drawn && s_fresh && !s_drawn_is_frozen;
  if (traded) TradeFrames();
  s_fresh = false;
  if (freeze) target = s_frozen, tpitch = size_t(w) * 4;
  if (s_drawn_is_frozen)
    quillon_host_runtime()->widescreen_present(nullptr, 0, s_frozen, w, h);  // its captures
  else
    Picture(target, tpitch, w, h);
  if (blend) {
    if (int(g_present_frame) == g_blend_frame) {
      recomp_frame_blend_apply_holding(g_blend, target, w, h, tpitch);
    } else {
      recomp_frame_blend_apply(g_blend, target, w, h, tpitch);
      g_blend_frame = int(g_present_frame);
    }
  }
  if (freeze) g_frozen_w = w, g_frozen_h = h;
  // The save-state menu's picture is the frozen frame, wherever it now lies.
  if (traded) snes_savestate_menu_note_frame(s_frozen, w, h);
  // The rewind's thumbnail of it, when the next snapshot takes it, while it is in the cache.
  snes_rewind_note_presented(freeze ? s_frozen : nullptr, w, h);
  const bool drawn_from = freeze && !snes_osd_needs_present() && g_renderer_funcs.DrawFrom &&
                          g_renderer_funcs.DrawFrom(target, int(tpitch));
  if (drawn_from) {
    snes_osd_present_done();
  } else {
    if (freeze) {
      CopyRows(pixels, size_t(pitch), target, tpitch, w, h);
      target = pixels, tpitch = size_t(pitch);
    }
    ComposeOsd(target, int(tpitch), w, h, 2);
  }
  Diagnostics(target, tpitch, w, h);
  if (const auto dump = quillon_host_tool_hooks()->framedump_present) {
    const uint32_t counter = quillon_host_runtime()->frame_counter ? quillon_host_runtime()->frame_counter() : 0;
    dump(counter ? counter - 1 : 0, target, uint32_t(tpitch), uint32_t(w), uint32_t(h));
  }
  const double t2 = ProfileEnd(kStageCompose, t1);
  g_renderer_funcs.EndDraw();
  const double presented = ProfileEnd(kStagePresent, t2);
  if (g_profile) ProfileAppendFrameTiming(g_present_frame, presented, quillon_host_runtime()->last_frame_periods());
}

void RtlDrawPpuFrame(uint32_t *dst, size_t pitch) {
  if (dst) Picture(dst, pitch, g_snes_width, g_snes_height);
}

const uint32_t *quillon_frozen_frame(void) { return g_frozen_w > 0 && g_frozen_h > 0 ? s_frozen : nullptr; }

void RequestScreenshot(void) {
  static double s_last_screenshot_time = -1000;
  double now = MonotonicSeconds();
  if (now - s_last_screenshot_time < 0.5) return;
  s_last_screenshot_time = now;
  // The OpenGL renderer takes screenshots of its presented frame; the SDL one cannot.
  if (g_config.output_method == kOutputOpenGl) {
    OpenGLRenderer_RequestScreenshot();
    return;
  }
  std::fprintf(stderr, "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
}

}  // extern "C"
