/*
 * Opens and closes the launcher's SDL window and renderer, keeps its size metrics and turns image
 * files into textures. Opening takes two passes: the window is created at a size fitted to the
 * primary display, then resized and centred once its real density and display are known. The
 * sizing arithmetic sits in functions that make no SDL calls, and the open path feeds them what
 * SDL reports. Texture loading depends on the shared s_renderer, which a successful open sets and
 * close clears, so textures can be loaded only in between.
 */
#include "launcher/platform/launcher_platform.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED  // the launcher runs inside the program's own main
#include <SDL3/SDL_main.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_shell_model.h"
#include "runtime/base/env_switch.h"

namespace {

// Non-zero while this code is the one to shut SDL down; a host that goes on using SDL clears it
// through launcher_platform_set_quit_sdl.
uint8_t s_quit_sdl = 1;
// Borrowed from the open LauncherPlatform, which destroys it on close.
SDL_Renderer *s_renderer = nullptr;

EnvSwitch g_force_scale("RUV_FORCE_SCALE");
EnvSwitch g_force_bounds("RUV_FORCE_USABLE_BOUNDS");
EnvSwitch g_render_driver("RUV_RENDER_DRIVER");
EnvSwitch g_script("RUV_SCRIPT");
EnvSwitch g_test_hidden("RUV_TEST_HIDDEN");

void quit_sdl_if_owned() {
  if (s_quit_sdl) SDL_Quit();
}

// The usable area override, or the given display's usable bounds.
bool usable_bounds(SDL_DisplayID display, SDL_Rect *out) {
  int32_t w = 0, h = 0;
  // Tried before the display is looked at, so an override works even when no display is known. Its
  // area starts at 0,0.
  if (launcher_platform_parse_bounds(g_force_bounds.value(), &w, &h)) {
    *out = SDL_Rect{0, 0, w, h};
    return true;
  }
  // SDL uses 0 for an invalid display.
  if (display == 0) return false;
  SDL_Rect r{};
  if (!SDL_GetDisplayUsableBounds(display, &r)) return false;
  *out = r;
  return true;
}

// A negative tolerance means no colour key. A file that does not load, a missing renderer or a
// failed upload all give the zero record, and the decoded pixels are freed whichever way the
// upload goes.
LauncherTexture load_impl(const char *path, int32_t tolerance) {
  LauncherTexture t{};
  int32_t w = 0, h = 0;
  uint8_t *px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return t;
  if (tolerance >= 0) launcher_image_colour_key(px, w, h, tolerance);
  if (s_renderer) {
    // On a little-endian machine ABGR8888 lies in memory as R, G, B, A, the byte order stb_image
    // delivers.
    SDL_Texture *tex = SDL_CreateTexture(s_renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (tex && SDL_UpdateTexture(tex, nullptr, px, w * 4)) {
      SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
      SDL_SetTextureScaleMode(tex, SDL_SCALEMODE_LINEAR);
      // The id is 1 for every loaded image, so it only tells loaded from empty; the texture
      // pointer tells images apart.
      t = LauncherTexture{1, w, h, tex};
    } else if (tex) {
      SDL_DestroyTexture(tex);
    }
  }
  launcher_image_free(px);
  return t;
}

}  // namespace

bool launcher_platform_parse_bounds(const char *text, int32_t *w, int32_t *h) {
  if (!text || !*text) return false;
  int a = 0, b = 0;
  // "1280x720" gives 1280 and 720; "1280" and "1280x0" are refused with the outputs untouched.
  // Text after the second number is ignored.
  if (std::sscanf(text, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

float launcher_platform_parse_forced_scale(const char *text) {
  if (!text || !*text) return 0.0f;
  char *end = nullptr;
  const float v = static_cast<float>(std::strtod(text, &end));
  if (end == text) return 0.0f;
  // "1.5" gives 1.5, while "1" and "5" give 0. The comparisons also turn a NaN into 0.
  return (v > 1.0f && v <= 4.0f) ? v : 0.0f;
}

// Shrinks the wanted size, keeping its proportions, to the usable area less 64 units each way. For
// 1100x880 on 1366x768 the room is 1302x704, the factor is 704/880 = 0.8 and the result is
// 880x704.
void launcher_platform_first_size(int32_t W, int32_t H, int32_t uw, int32_t uh, int32_t *out_w, int32_t *out_h) {
  *out_w = W;
  *out_h = H;
  // Below 65 nothing would remain after the 64 are taken off, so the wanted size stands.
  if (W <= 0 || H <= 0 || uw < 65 || uh < 65) return;
  const int32_t ow = uw - 64, oh = uh - 64;
  if (W <= ow && H <= oh) return;
  const float f = std::min(static_cast<float>(ow) / static_cast<float>(W), static_cast<float>(oh) / static_cast<float>(H));
  if (!(f > 0.0f) || !(f < 1.0f)) return;
  int32_t w = static_cast<int32_t>(static_cast<float>(W) * f);
  int32_t h = static_cast<int32_t>(static_cast<float>(H) * f);
  // Keep the layout usable on mid-sized screens, but never beyond the offered room.
  if (uw >= 884) w = std::max(w, 820);
  // 884 - 64 = 820 and 664 - 64 = 600, so each minimum applies only where the room can hold it. It
  // may change the proportions: 1100x880 on 1024x690 scales to a width of 782, which is then
  // raised to 820.
  if (uh >= 664) h = std::max(h, 600);
  w = std::min(w, ow);
  h = std::min(h, oh);
  *out_w = w > 0 ? w : W;
  *out_h = h > 0 ? h : H;
}

// Scales the wanted size by the density and centres it, borders included, in the bounds. For
// 1100x880 at density 1.5 in 1920x1080 with a top border of 30, the size is 1650x1320 and the room
// 1872x1002, so the height becomes 1002, maximise is set and the position is 135,54.
LauncherPlacement launcher_platform_place(int32_t W, int32_t H, float d, int32_t bx, int32_t by, int32_t bw,
                                          int32_t bh, LauncherBorders b) {
  if (!(d > 0.0f)) d = 1.0f;
  LauncherPlacement p{};
  int32_t w2 = static_cast<int32_t>(static_cast<float>(W) * d);
  int32_t h2 = static_cast<int32_t>(static_cast<float>(H) * d);
  const int32_t margin = 2 * static_cast<int32_t>(16.0f * d);
  const int32_t room_w = bw - margin - (b.left + b.right);
  const int32_t room_h = bh - margin - (b.top + b.bottom);
  // With no positive room left after margin and borders, the size is kept as it is rather than cut
  // to zero or less.
  if (room_w > 0 && room_h > 0 && (w2 > room_w || h2 > room_h)) {
    w2 = std::min(w2, room_w);
    h2 = std::min(h2, room_h);
    p.maximise = true;
  }
  p.w = w2;
  p.h = h2;
  // x and y place the client area, so the left and top borders are added. The 0 keeps an oversized
  // window from starting left of or above the bounds.
  p.x = bx + b.left + std::max(0, (bw - (b.left + w2 + b.right)) / 2);
  p.y = by + b.top + std::max(0, (bh - (b.top + h2 + b.bottom)) / 2);
  return p;
}

// Equal window and drawable widths with a scale above 1 mean that window units are pixels:
// 1650x1320 at 1.5 becomes 1100x880 logical with density 1.5. With 1100 window units over 2200
// pixels, the window size is already logical and density stays 1.
void launcher_platform_compute_metrics(int32_t ww, int32_t wh, int32_t pw, int32_t ph, float scale,
                                       LauncherPlatform *p) {
  p->pixel_w = pw;
  p->pixel_h = ph;
  p->scale = scale > 0.0f ? scale : 1.0f;
  p->density = 1.0f;
  p->logical_w = ww;
  p->logical_h = wh;
  // Systems that report window sizes in pixels: lay out in logical units of the scale.
  if (p->scale > 1.0f && ww > 0 && pw == ww) {
    p->logical_w = static_cast<int32_t>(static_cast<float>(ww) / p->scale);
    p->logical_h = static_cast<int32_t>(static_cast<float>(ph) / p->scale);
    // Taken from the truncated width, so that logical_w times density leads back to the window
    // width: 1000 at 1.5 gives 666 and about 1.5015. A logical width of 0 would divide by zero.
    if (p->logical_w > 0) p->density = static_cast<float>(ww) / static_cast<float>(p->logical_w);
  }
}

void launcher_image_colour_key(uint8_t *px, int32_t w, int32_t h, int32_t tol) {
  if (!px || w <= 0 || h <= 0) return;
  if (tol < 0) tol = 0;
  const int kr = px[0], kg = px[1], kb = px[2];
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t i = 0; i < n; ++i) {
    uint8_t *q = px + i * 4;
    // Each channel is compared on its own, over the whole image and not just the area joined to
    // the corner. With key 255,0,255 and tolerance 8, 250,6,255 turns transparent and 246,0,255
    // stays. RGB is left as it was.
    if (std::abs(q[0] - kr) <= tol && std::abs(q[1] - kg) <= tol && std::abs(q[2] - kb) <= tol) q[3] = 0;
  }
}

extern "C" {

bool launcher_platform_open(LauncherPlatform *p, const char *title, int32_t W, int32_t H) {
  if (!p) return false;
  *p = LauncherPlatform{};
  launcher_shell_mark("rui:platform_open:begin");
  // With SDL_MAIN_HANDLED defined, SDL has to be told before SDL_Init that the program's main is
  // set up.
  SDL_SetMainReady();
  // Set before SDL_Init so that the gamepad subsystem starts with it.
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  const int v = SDL_GetVersion();
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", SDL_VERSIONNUM_MAJOR(v), SDL_VERSIONNUM_MINOR(v),
               SDL_VERSIONNUM_MICRO(v), SDL_GetRevision());

  SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  // Hiding needs both switches; RUV_TEST_HIDDEN alone still shows the window.
  if (g_script.present() && g_test_hidden.present()) flags |= SDL_WINDOW_HIDDEN;

  int32_t cw = W, ch = H;
  if (W > 0 && H > 0) {
    SDL_Rect u{};
    // The window does not exist yet, so the primary display stands in for the one it will open on.
    if (usable_bounds(SDL_GetPrimaryDisplay(), &u)) launcher_platform_first_size(W, H, u.w, u.h, &cw, &ch);
  }
  p->window = SDL_CreateWindow(title ? title : "Launcher", cw, ch, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    quit_sdl_if_owned();
    return false;
  }

  // SDL picks the best driver for this desktop unless one is named.
  const char *driver = g_render_driver.value();
  if (driver && *driver) {
    p->renderer = SDL_CreateRenderer(p->window, driver);
    if (!p->renderer) std::fprintf(stderr, "[launcher] SDL_CreateRenderer(%s) failed: %s\n", driver, SDL_GetError());
  }
  // Reached with no driver named or after the named one failed, so a bad RUV_RENDER_DRIVER does
  // not stop the launcher.
  if (!p->renderer) p->renderer = SDL_CreateRenderer(p->window, nullptr);
  if (!p->renderer) {
    std::fprintf(stderr, "[launcher] SDL_CreateRenderer(%s) failed: %s\n", "default", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    quit_sdl_if_owned();
    return false;
  }
  s_renderer = p->renderer;
  p->renderer_name = SDL_GetRendererName(p->renderer);
  SDL_SetRenderVSync(p->renderer, 1);
  std::fprintf(stderr, "[launcher] renderer %s\n", p->renderer_name ? p->renderer_name : "?");
  launcher_platform_refresh_metrics(p);

  // Second pass: now that the density is known, size the window in window units
  // and centre it in the room its display leaves.
  if (W > 0 && H > 0) {
    const float d = p->density > 0.0f ? p->density : 1.0f;
    SDL_Rect bounds{};
    // Without known bounds there is nothing to fit into, so the window is only scaled by the
    // density and centred; at density 1 the first size stays.
    if (!usable_bounds(SDL_GetDisplayForWindow(p->window), &bounds) || bounds.w <= 0 || bounds.h <= 0) {
      if (d != 1.0f) {
        SDL_SetWindowSize(p->window, static_cast<int>(static_cast<float>(W) * d), static_cast<int>(static_cast<float>(H) * d));
        SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      }
    } else {
      LauncherBorders b{};
      SDL_GetWindowBordersSize(p->window, &b.top, &b.left, &b.bottom, &b.right);
      const LauncherPlacement pl = launcher_platform_place(W, H, d, bounds.x, bounds.y, bounds.w, bounds.h, b);
      SDL_SetWindowSize(p->window, pl.w, pl.h);
      SDL_SetWindowPosition(p->window, pl.x, pl.y);
      if (pl.maximise) SDL_MaximizeWindow(p->window);
      // SDL3 may carry out size, position and maximise requests later; waiting here lets the
      // refresh below read the sizes they led to.
      SDL_SyncWindow(p->window);
    }
    launcher_platform_refresh_metrics(p);
  }
  launcher_shell_mark("rui:platform_open:window+gl_ready");
  return true;
}

// The metrics are a snapshot, so they have to be read again after the window's size or display
// scale changes.
void launcher_platform_refresh_metrics(LauncherPlatform *p) {
  if (!p || !p->window) return;
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(p->window, &ww, &wh);
  SDL_GetWindowSizeInPixels(p->window, &pw, &ph);
  float scale = SDL_GetWindowDisplayScale(p->window);
  if (!(scale > 0.0f)) scale = 1.0f;
  const float forced = launcher_platform_parse_forced_scale(g_force_scale.value());
  // Replaces the display's own scale rather than multiplying it.
  if (forced > 0.0f) scale = forced;
  launcher_platform_compute_metrics(ww, wh, pw, ph, scale, p);
}

void launcher_platform_set_icon(LauncherPlatform *p, const char *path) {
  if (!p || !p->window || !path || !*path) return;
  int32_t w = 0, h = 0;
  uint8_t *px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return;
  if (SDL_Surface *s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, px, w * 4)) {
    SDL_SetWindowIcon(p->window, s);
    // The surface borrows px without copying it, so it goes before the pixels are freed.
    SDL_DestroySurface(s);
  }
  launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform *p) {
  if (p && p->renderer) SDL_RenderPresent(p->renderer);
}

// Destroying the renderer also destroys its textures, so each LauncherTexture must be freed before
// this call, not after. The renderer goes before its window, and SDL itself last.
void launcher_platform_close(LauncherPlatform *p) {
  if (!p) return;
  if (p->renderer) {
    SDL_DestroyRenderer(p->renderer);
    p->renderer = nullptr;
    p->renderer_name = nullptr;
    s_renderer = nullptr;
  }
  if (p->gl_context) {
    SDL_GL_DestroyContext(static_cast<SDL_GLContext>(p->gl_context));
    p->gl_context = nullptr;
  }
  if (p->window) {
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
  }
  quit_sdl_if_owned();
}

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit ? 1 : 0; }

SDL_Renderer *launcher_platform_active_renderer(void) { return s_renderer; }

uint8_t *launcher_image_load_rgba(const char *path, int32_t *out_w, int32_t *out_h) {
  if (!path || !*path) return nullptr;
  int w = 0, h = 0, n = 0;
  // The 4 makes stb_image convert every file to RGBA; n receives the file's own channel count.
  stbi_uc *px = stbi_load(path, &w, &h, &n, 4);
  if (!px) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(px);
    return nullptr;
  }
  if (out_w) *out_w = w;
  if (out_h) *out_h = h;
  return px;
}

void launcher_image_free(uint8_t *pixels) {
  if (pixels) stbi_image_free(pixels);
}

LauncherTexture launcher_texture_load(const char *path) { return load_impl(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char *path, int32_t tolerance) {
  // Raises a negative tolerance to 0, since load_impl would take it to mean no colour key.
  return load_impl(path, tolerance > 0 ? tolerance : 0);
}

void launcher_texture_free(LauncherTexture *t) {
  if (!t || !t->texture) return;
  SDL_DestroyTexture(t->texture);
  // The null pointer turns a second call into a no-op.
  t->texture = nullptr;
  t->id = 0;
}

// The two version numbers are not written, so a caller must not read them afterwards.
int launcher_gl_context_version(int *, int *, char *text, uint32_t size) {
  if (text && size) {
    std::snprintf(text, size, "%s", "(SDL_Renderer)");
  }
  return 0;
}

}  // extern "C"
