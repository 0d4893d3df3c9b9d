#include "overlays/osd_sdl.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "overlays/osd.h"

namespace {

constexpr uint32_t kBack = 0xFF103050u;

// A software renderer drawing into a surface: no display needed.
struct SurfaceRenderer {
  SDL_Surface *surface = SDL_CreateSurface(320, 80, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer *renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  ~SurfaceRenderer() {
    if (renderer) SDL_DestroyRenderer(renderer);
    if (surface) SDL_DestroySurface(surface);
  }
  void clear() {
    SDL_SetRenderDrawColor(renderer, 0x10, 0x30, 0x50, 0xFF);
    SDL_RenderClear(renderer);
  }
  // The pixels drawn so far, as 0xAARRGGBB words.
  std::vector<uint32_t> read() {
    std::vector<uint32_t> out;
    SDL_Surface *s = SDL_RenderReadPixels(renderer, nullptr);
    if (!s) return out;
    SDL_Surface *c = SDL_ConvertSurface(s, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(s);
    if (!c) return out;
    out.resize(size_t(c->w) * c->h);
    for (int y = 0; y < c->h; ++y)
      std::memcpy(&out[size_t(y) * c->w], static_cast<uint8_t *>(c->pixels) + size_t(y) * c->pitch, size_t(c->w) * 4);
    SDL_DestroySurface(c);
    return out;
  }
};

void expect_panel_at_8_8(SurfaceRenderer &r) {
  const uint32_t *panel = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(snes_osd_image(&panel, &w, &h), 1);
  const std::vector<uint32_t> got = r.read();
  ASSERT_EQ(got.size(), 320u * 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool in = x >= 8 && y >= 8 && x < 8 + w && y < 8 + h;
      const uint32_t want = in ? panel[size_t(y - 8) * w + (x - 8)] : kBack;
      ASSERT_EQ(got[size_t(y) * 320 + x] | 0xFF000000u, want) << x << "," << y;
    }
}

TEST(OsdSdl, DrawsThePanelAtEightEightAndClearsTheRequest) {
  SurfaceRenderer r;
  ASSERT_NE(r.renderer, nullptr) << SDL_GetError();
  snes_osd_draw_sdl(nullptr);  // nothing to draw with
  snes_osd_push("Saved!", 0);
  r.clear();
  snes_osd_draw_sdl(r.renderer);
  expect_panel_at_8_8(r);

  snes_osd_push("A longer toast now", 0);  // new size: a new texture
  r.clear();
  snes_osd_draw_sdl(r.renderer);
  expect_panel_at_8_8(r);

  // A renderer made after the first one was destroyed gets a texture of its own.
  {
    SurfaceRenderer other;
    other.clear();
    snes_osd_draw_sdl(other.renderer);
    expect_panel_at_8_8(other);
  }
  snes_osd_reset();
  snes_osd_set_turbo(1);
  snes_osd_set_turbo(0);  // the status line went away: a clear request
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_draw_sdl(r.renderer);  // nothing visible: only clears the request
  EXPECT_EQ(snes_osd_needs_present(), 0);
}

TEST(OsdSdl, SdlClockDrivesExpiry) {
  ASSERT_TRUE(SDL_Init(0));
  snes_osd_use_sdl_clock();
  snes_osd_push("tick", 1);
  // A hang bound: the toast lasts 1 ms. The wait ends when the toast is gone
  // (asking whether a present is needed lets the display expire it); the
  // display then still asks for the present that takes it off the picture.
  const uint64_t until = SDL_GetTicks() + 30000;
  while (snes_osd_needs_present() && snes_osd_toast_text()[0] != '\0' && SDL_GetTicks() < until) SDL_Delay(1);
  EXPECT_STREQ(snes_osd_toast_text(), "");
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_reset();
  SDL_Quit();
}

}  // namespace
