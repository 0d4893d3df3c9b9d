// The SDL renderer: one streaming ARGB8888 texture for the frame, scaled into
// the letterbox rectangle, and a 16-slot texture cache for window-overlay
// quads that are re-uploaded only when their generation changes. SDL's
// software renderer draws into the window's own surface: with nearest
// filtering the frame goes straight into that surface at the rectangle,
// stretched (the pixels SDL's own blit would pick) or one to one, before the
// overlays are drawn over it. SDL's scaled blit converts and steps every
// output pixel on its own, and a texture of the frame would be one more copy
// of the picture through the cache each frame.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/base/breadcrumbs.h"
#include "host/base/die.h"
#include "host/config/config.h"
#include "host/host_api.h"
#include "host/video/letterbox.h"
#include "host/video/nearest_stretch.h"
#include "host/video/renderer.h"

SDL_Renderer *g_renderer = nullptr;
RendererFuncs g_renderer_funcs;

namespace {

constexpr int kQuadSlots = 16;
SDL_Texture *g_texture = nullptr;
SDL_FRect g_sdl_present_rect;
SDL_Rect g_sdl_renderer_rect;
int g_present_rect_i[4];
SDL_Texture *g_chat_sdl_texture[kQuadSlots];
int g_chat_sdl_w[kQuadSlots], g_chat_sdl_h[kQuadSlots], g_chat_sdl_generation[kQuadSlots];
WindowOverlayFn s_window_overlay = nullptr;
RendererGeometryFn s_geometry = nullptr;
bool s_capture_next = false;
SDL_Surface *s_capture = nullptr;
bool s_software = false;       // the renderer is SDL's software one
bool s_frame_locked = false;   // g_texture is locked for this frame
int s_output_w = 0, s_output_h = 0;  // the output's size as this draw began, which its end uses

// The software renderer's frame of this draw: drawn into `frame` (or the
// picture DrawFrom named) and put into the window's surface at the end of the
// draw, stretched when the rectangle is not the frame's size. Where the
// surface cannot take it, the stretch goes into `texture` (the rectangle's
// size) and the frame one to one into g_texture, which SDL then copies.
struct SoftwareFrame {
  bool on = false;
  bool stretched = false;
  std::vector<uint32_t> frame;
  int frame_w = 0, frame_h = 0;
  const uint32_t *source = nullptr;
  size_t source_pitch = 0;
  SDL_Texture *texture = nullptr;
  NearestStretch tables;
};
SoftwareFrame s_soft;

SDL_ScaleMode ScaleMode() { return g_config.linear_filtering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST; }

void ApplyVsync() {
  int interval = VSyncInterval();
  if (!SDL_SetRenderVSync(g_renderer, interval) && interval == -1) SDL_SetRenderVSync(g_renderer, 1);
}

SDL_Texture *FrameTexture(int w, int h) {
  SDL_Texture *t = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (t) {
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(t, ScaleMode());
  }
  return t;
}

// The texture of the stretched picture, made again only when its size changes.
bool StretchTexture(int w, int h) {
  SDL_Texture *&t = s_soft.texture;
  if (t && t->w == w && t->h == h) return true;
  if (t) SDL_DestroyTexture(t);
  t = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) return false;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, SDL_SCALEMODE_NEAREST);
  return true;
}

// Whether this frame (w x h into the rectangle r) is put into the window's
// surface here: on the software renderer with nearest filtering, a rectangle
// that is not the frame's own size taking the stretch.
bool UseSoftwareFrame(int w, int h, const HostRect &r) {
  if (!s_software || g_config.linear_filtering || r.w <= 0 || r.h <= 0) return false;
  s_soft.stretched = r.w != w || r.h != h;
  return !s_soft.stretched || NearestStretchPrepare(&s_soft.tables, w, h, r.w, r.h);
}

bool SdlRenderer_Init(SDL_Window *window) {
  if (g_config.shader && *g_config.shader)
    std::fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  g_renderer = SDL_CreateRenderer(window, g_config.output_method == kOutputSdlSoftware ? "software" : nullptr);
  if (!g_renderer) {
    std::printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  if (g_config.output_method != kOutputSdlSoftware) ApplyVsync();
  int vsync = -2;
  if (!SDL_GetRenderVSync(g_renderer, &vsync)) vsync = -2;
  const char *name = SDL_GetRendererName(g_renderer);
  s_software = name && std::strcmp(name, SDL_SOFTWARE_RENDERER) == 0;
  host_report_breadcrumb("sdl renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)", name ? name : "(unknown)",
                         vsync, DisplayRefresh(), g_simulation_hz);
  g_texture = FrameTexture(g_snes_width, g_snes_height);
  if (!g_texture) {
    std::printf("Failed to create texture: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

void SdlRenderer_Destroy(void) {
  for (int i = 0; i < kQuadSlots; i++) {
    if (g_chat_sdl_texture[i]) SDL_DestroyTexture(g_chat_sdl_texture[i]);
    g_chat_sdl_texture[i] = nullptr;
  }
  if (g_texture) SDL_DestroyTexture(g_texture);
  if (s_soft.texture) SDL_DestroyTexture(s_soft.texture);
  s_soft = SoftwareFrame{};
  s_software = s_frame_locked = false;
  s_output_w = s_output_h = 0;
  if (s_capture) SDL_DestroySurface(s_capture);
  s_capture = nullptr;
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  g_texture = nullptr;
  g_renderer = nullptr;
}

void SdlRenderer_GetOutputSize(int *w, int *h) {
  if (!g_renderer || !SDL_GetCurrentRenderOutputSize(g_renderer, w, h)) *w = *h = 0;
}

void SdlRenderer_BeginDraw(int w, int h, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  if (!g_renderer) return;
  if (!g_texture || g_texture->w != w || g_texture->h != h) {
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = FrameTexture(w, h);
    if (!g_texture) Die("SDL texture allocation failed");
  }
  int &ow = s_output_w, &oh = s_output_h;
  SdlRenderer_GetOutputSize(&ow, &oh);
  HostRect r = HostLetterbox(w, h, ow, oh, g_config.display_aspect, g_config.ignore_aspect_ratio);
  if (g_game && g_game->viewport) g_game->viewport(w, h, ow, oh, &r.x, &r.y, &r.w, &r.h);
  g_present_rect_i[0] = r.x, g_present_rect_i[1] = r.y, g_present_rect_i[2] = r.w, g_present_rect_i[3] = r.h;
  g_sdl_present_rect = SDL_FRect{float(r.x), float(r.y), float(r.w), float(r.h)};
  g_sdl_renderer_rect = SDL_Rect{0, 0, w, h};
  s_soft.on = UseSoftwareFrame(w, h, r);
  s_soft.source = nullptr;
  if (s_soft.on) {
    s_soft.frame.resize(size_t(w) * size_t(h));
    s_soft.frame_w = w, s_soft.frame_h = h;
    *pixels = s_soft.frame.data();
    *pitch = w * 4;
    return;
  }
  void *p = nullptr;
  if (!SDL_LockTexture(g_texture, &g_sdl_renderer_rect, &p, pitch)) {
    std::printf("Failed to lock texture: %s\n", SDL_GetError());
    return;
  }
  s_frame_locked = true;
  *pixels = static_cast<uint32_t *>(p);
}

// The surface SDL's software renderer draws the window into, its queued
// drawing (the bars' clear) done, when the frame can go straight into it: no
// render target, scale or viewport offset the rectangle would pass through,
// the rectangle inside it and its pixels laid out as the frame's. Null when
// not.
SDL_Surface *WindowSurface() {
  float sx = 0, sy = 0;
  SDL_Rect viewport{};
  if (SDL_GetRenderTarget(g_renderer) || !SDL_GetRenderScale(g_renderer, &sx, &sy) || sx != 1.0f || sy != 1.0f ||
      !SDL_GetRenderViewport(g_renderer, &viewport) || viewport.x != 0 || viewport.y != 0 ||
      SDL_RenderClipEnabled(g_renderer) || !SDL_FlushRenderer(g_renderer))
    return nullptr;
  SDL_Surface *surface = SDL_GetWindowSurface(g_window);
  const int *r = g_present_rect_i;
  if (!surface || !surface->pixels || surface->format != SDL_PIXELFORMAT_XRGB8888 || r[0] < 0 || r[1] < 0 ||
      r[0] + r[2] > surface->w || r[1] + r[3] > surface->h)
    return nullptr;
  return surface;
}

// The frame into the window's surface at the rectangle; false when the
// surface cannot take it.
bool PutIntoWindowSurface(const uint32_t *frame, size_t frame_pitch) {
  SDL_Surface *surface = WindowSurface();
  if (!surface) return false;
  if (SDL_MUSTLOCK(surface) && !SDL_LockSurface(surface)) return false;
  const size_t pitch = size_t(surface->pitch);
  uint32_t *at = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(surface->pixels) +
                                              size_t(g_present_rect_i[1]) * pitch) + g_present_rect_i[0];
  if (s_soft.stretched) {
    NearestStretchRun(s_soft.tables, frame, frame_pitch, at, pitch);
  } else {
    const uint8_t *in = reinterpret_cast<const uint8_t *>(frame);
    uint8_t *out = reinterpret_cast<uint8_t *>(at);
    for (int y = 0; y < s_soft.frame_h; y++)
      std::memcpy(out + size_t(y) * pitch, in + size_t(y) * frame_pitch, size_t(s_soft.frame_w) * 4);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  return true;
}

// The frame through a texture SDL copies into the window: the stretch into
// one of the rectangle's size, or the frame one to one into g_texture.
void DrawThroughTexture(const uint32_t *frame, size_t frame_pitch) {
  if (!s_soft.stretched) {
    if (g_texture && SDL_UpdateTexture(g_texture, &g_sdl_renderer_rect, frame, int(frame_pitch))) {
      SDL_FRect src{0, 0, float(g_sdl_renderer_rect.w), float(g_sdl_renderer_rect.h)};
      SDL_RenderTexture(g_renderer, g_texture, &src, &g_sdl_present_rect);
    }
    return;
  }
  void *p = nullptr;
  int pitch = 0;
  if (!StretchTexture(g_present_rect_i[2], g_present_rect_i[3]) || !SDL_LockTexture(s_soft.texture, nullptr, &p, &pitch)) {
    std::printf("Failed to lock texture: %s\n", SDL_GetError());
    return;
  }
  NearestStretchRun(s_soft.tables, frame, frame_pitch, static_cast<uint32_t *>(p), size_t(pitch));
  SDL_UnlockTexture(s_soft.texture);
  SDL_RenderTexture(g_renderer, s_soft.texture, nullptr, &g_sdl_present_rect);
}

void DrawSoftwareFrame() {
  const uint32_t *frame = s_soft.source ? s_soft.source : s_soft.frame.data();
  const size_t frame_pitch = s_soft.source ? s_soft.source_pitch : size_t(s_soft.frame_w) * 4;
  if (!PutIntoWindowSurface(frame, frame_pitch)) DrawThroughTexture(frame, frame_pitch);
}

// The software renderer reads the picture where it was drawn; the texture path copies it.
bool SdlRenderer_DrawFrom(const uint32_t *pixels, int pitch) {
  if (!s_soft.on || !pixels || pitch < s_soft.frame_w * 4) return false;
  s_soft.source = pixels;
  s_soft.source_pitch = size_t(pitch);
  return true;
}

void DrawQuad(const WindowOverlayQuad &q) {
  if (!q.pixels || q.w <= 0 || q.h <= 0 || q.slot < 0 || q.slot >= kQuadSlots) return;
  int s = q.slot;
  SDL_Texture *&t = g_chat_sdl_texture[s];
  if (!t || g_chat_sdl_w[s] != q.w || g_chat_sdl_h[s] != q.h) {
    if (t) SDL_DestroyTexture(t);
    t = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, q.w, q.h);
    if (!t) return;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    g_chat_sdl_w[s] = q.w, g_chat_sdl_h[s] = q.h;
    g_chat_sdl_generation[s] = q.generation;
    SDL_UpdateTexture(t, nullptr, q.pixels, q.w * 4);
  } else if (g_chat_sdl_generation[s] != q.generation) {
    SDL_UpdateTexture(t, nullptr, q.pixels, q.w * 4);
    g_chat_sdl_generation[s] = q.generation;
  }
  SDL_FRect dst{float(q.x), float(q.y), float(q.w), float(q.h)};
  SDL_RenderTexture(g_renderer, t, nullptr, &dst);
}

void SdlRenderer_EndDraw(void) {
  if (!g_renderer) return;
  if (s_frame_locked) SDL_UnlockTexture(g_texture);
  s_frame_locked = false;
  // No event is taken between the two ends of a draw: the output is the size it was as the draw began.
  const int ow = s_output_w, oh = s_output_h;
  // The frame drawn opaque over the whole output leaves no bar to clear.
  const bool covers = g_texture && g_present_rect_i[0] <= 0 && g_present_rect_i[1] <= 0 &&
                      g_present_rect_i[0] + g_present_rect_i[2] >= ow && g_present_rect_i[1] + g_present_rect_i[3] >= oh;
  if (!covers) {
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
  }
  if (s_soft.on) {
    DrawSoftwareFrame();
  } else if (g_texture) {
    SDL_FRect src{0, 0, float(g_sdl_renderer_rect.w), float(g_sdl_renderer_rect.h)};
    SDL_RenderTexture(g_renderer, g_texture, &src, &g_sdl_present_rect);
  }
  if (s_window_overlay) {
    WindowOverlayQuad quads[kQuadSlots];
    int n = s_window_overlay(ow, oh, g_present_rect_i, g_sdl_renderer_rect.w, g_sdl_renderer_rect.h, quads,
                             kQuadSlots);
    for (int i = 0; i < n && i < kQuadSlots; i++) DrawQuad(quads[i]);
  }
  if (s_geometry) {
    s_geometry(g_renderer, ow, oh);
  }
  if (s_capture_next) {
    // Read back before the present: afterwards the back buffer's content is undefined.
    s_capture_next = false;
    if (s_capture) SDL_DestroySurface(s_capture);
    s_capture = SDL_RenderReadPixels(g_renderer, nullptr);
  }
  SDL_RenderPresent(g_renderer);
}

void SdlRenderer_Reconfigure(void) {
  if (!g_renderer) return;
  if (g_config.output_method != kOutputSdlSoftware) ApplyVsync();
  if (g_texture) SDL_SetTextureScaleMode(g_texture, ScaleMode());
}

}  // namespace

extern "C" {

const RendererFuncs kSdlRendererFuncs = {SdlRenderer_Init,      SdlRenderer_Destroy,  SdlRenderer_GetOutputSize,
                                         SdlRenderer_BeginDraw, SdlRenderer_EndDraw, SdlRenderer_Reconfigure,
                                         SdlRenderer_DrawFrom};

void quillon_set_window_overlay(WindowOverlayFn fn) { s_window_overlay = fn; }
void quillon_set_renderer_geometry(RendererGeometryFn fn) { s_geometry = fn; }
WindowOverlayFn quillon_window_overlay(void) { return s_window_overlay; }

void SdlRenderer_CaptureNextPresent(void) { s_capture_next = true; }
SDL_Surface *SdlRenderer_TakeCapture(void) {
  SDL_Surface *s = s_capture;
  s_capture = nullptr;
  return s;
}

}  // extern "C"
