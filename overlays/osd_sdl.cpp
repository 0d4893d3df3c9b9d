#include "overlays/osd_sdl.h"

#include <SDL3/SDL.h>

#include "overlays/osd.h"

namespace {

// The one texture the panel is uploaded into, kept while size and renderer stay.
struct SdlCache {
  SDL_Texture *texture = nullptr;
  int width = 0, height = 0;
  SDL_Renderer *renderer = nullptr;
};
SdlCache g_sdl;

uint32_t sdl_ticks() { return static_cast<uint32_t>(SDL_GetTicks()); }
uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }

bool ensure_texture(SDL_Renderer *renderer, int w, int h) {
  // A renderer destroyed and re-created at the same address took our texture with
  // it, so the texture is also asked which renderer it belongs to.
  if (g_sdl.texture && g_sdl.renderer == renderer && g_sdl.width == w && g_sdl.height == h &&
      SDL_GetRendererFromTexture(g_sdl.texture) == renderer)
    return true;
  if (g_sdl.texture && SDL_GetRendererFromTexture(g_sdl.texture)) SDL_DestroyTexture(g_sdl.texture);
  g_sdl = SdlCache{};
  SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) return false;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  g_sdl = SdlCache{t, w, h, renderer};
  return true;
}

}  // namespace

extern "C" {

void snes_osd_draw_sdl(SDL_Renderer *renderer) {
  if (!renderer) return;
  const uint32_t *pixels = nullptr;
  int w = 0, h = 0;
  if (snes_osd_image(&pixels, &w, &h) && ensure_texture(renderer, w, h)) {
    SDL_UpdateTexture(g_sdl.texture, nullptr, pixels, w * 4);
    const SDL_FRect dst{8.0f, 8.0f, static_cast<float>(w), static_cast<float>(h)};
    SDL_RenderTexture(renderer, g_sdl.texture, nullptr, &dst);
  }
  snes_osd_present_done();
}

void snes_osd_use_sdl_clock(void) {
  const SnesOsdClock clock{sdl_ticks, sdl_counter, sdl_frequency};
  snes_osd_set_clock(&clock);
}

}  // extern "C"
