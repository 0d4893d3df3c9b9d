/*
 * Checks the launcher's window layer, from plain arithmetic up to a window opened through SDL
 * without a display. Sizing, placement, text parsing and metrics take numbers or strings and need
 * no window, so tables cover them. The colour key works on pixels in memory, and the loaders on
 * small files in the test's temporary folder. The window tests depend on order: headless mode and
 * any forced scale come before the open, and textures are loaded and freed while the window's
 * renderer is active.
 */
#include "launcher/platform/launcher_platform.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_fake_shell_model.h"

namespace {

// Each axis keeps 64 free, and one factor scales both sides. 1280 x 720 leaves 1216 x 656; 656/880
// is the smaller ratio, so 1100 becomes 820. On 900 x 700 the factor 636/880 would give a width of
// 795, which the minimum lifts to 820.
TEST(LauncherPlatformSizing, FirstSizeTable) {
  struct Case {
    int W, H, uw, uh, w, h;
  } cases[] = {
      {1100, 880, 1280, 720, 820, 656},    // f = 656/880: the height limits
      {1100, 880, 3000, 2000, 1100, 880},  // fits the offered room
      {1100, 880, 64, 720, 1100, 880},     // usable area below 65: untouched
      {1100, 880, 1280, 64, 1100, 880},
      {1100, 880, 0, 0, 1100, 880},
      {1100, 880, 800, 600, 670, 536},     // small screen: scaled, no minimum
      {1100, 880, 900, 700, 820, 636},     // width raised to 820 (usable >= 884), height cut to the room
      {0, 880, 1280, 720, 0, 880},         // no wanted size: unchanged
  };
  for (const Case &c : cases) {
    int32_t w = 0, h = 0;
    launcher_platform_first_size(c.W, c.H, c.uw, c.uh, &w, &h);
    EXPECT_EQ(w, c.w) << c.W << "x" << c.H << " on " << c.uw << "x" << c.uh;
    EXPECT_EQ(h, c.h) << c.W << "x" << c.H << " on " << c.uw << "x" << c.uh;
  }
}

TEST(LauncherPlatformSizing, SecondPlacementMaximisesWhenTheWantedSizeDoesNotFit) {
  // 1280 x 720, no borders, density 1: room 1248 x 688; 880 does not fit.
  const LauncherPlacement p = launcher_platform_place(1100, 880, 1.0f, 0, 0, 1280, 720, LauncherBorders{});
  // The sides are limited separately here, not by a common factor: 1100 fits into 1248 and stays,
  // while only the height is cut to 688.
  EXPECT_EQ(p.w, 1100);
  EXPECT_EQ(p.h, 688);
  EXPECT_TRUE(p.maximise);
  EXPECT_EQ(p.x, 90);  // (1280 - 1100) / 2
  EXPECT_EQ(p.y, 16);  // (720 - 688) / 2
}

TEST(LauncherPlatformSizing, SecondPlacementCentresAFittingWindowInsideItsBorders) {
  // The values are top, left, bottom and right, as the sums below use them. The frame is centred
  // as a whole, then the position moves in by the left and top border: x is 100 + 2 + 406 = 508, y
  // is 50 + 30 + 83 = 163.
  const LauncherBorders b{30, 2, 4, 6};
  const LauncherPlacement p = launcher_platform_place(1100, 880, 1.0f, 100, 50, 1920, 1080, b);
  EXPECT_EQ(p.w, 1100);
  EXPECT_EQ(p.h, 880);
  EXPECT_FALSE(p.maximise);
  EXPECT_EQ(p.x, 100 + 2 + (1920 - (2 + 1100 + 6)) / 2);
  EXPECT_EQ(p.y, 50 + 30 + (1080 - (30 + 880 + 4)) / 2);
  // Density 2: the target doubles in window units, the margin too (64).
  const LauncherPlacement d = launcher_platform_place(1100, 880, 2.0f, 0, 0, 2400, 1824, LauncherBorders{});
  // The room is 2336 x 1760, so the height fits with nothing to spare and an exact fit does not
  // maximise.
  EXPECT_EQ(d.w, 2200);
  EXPECT_EQ(d.h, 1760);
  EXPECT_FALSE(d.maximise);
  // No room at all: the target is kept and placed, not maximised.
  const LauncherPlacement n = launcher_platform_place(1100, 880, 1.0f, 0, 0, 20, 20, LauncherBorders{});
  EXPECT_EQ(n.w, 1100);
  EXPECT_FALSE(n.maximise);
  // Centring alone would give (20 - 1100) / 2 = -540; the position stops at the left edge of the
  // usable area.
  EXPECT_EQ(n.x, 0);
}

TEST(LauncherPlatformSizing, UsableBoundsOverride) {
  struct Case {
    const char *text;
    bool ok;
    int w, h;
  } cases[] = {{"800x600", true, 800, 600}, {"800", false, 0, 0}, {"0x600", false, 0, 0},
               {"800x-1", false, 0, 0},    {"", false, 0, 0},    {nullptr, false, 0, 0}};
  for (const Case &c : cases) {
    int32_t w = 0, h = 0;
    EXPECT_EQ(launcher_platform_parse_bounds(c.text, &w, &h), c.ok) << (c.text ? c.text : "null");
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

// A result of 0 means no forced scale. Values out of range are dropped, not clamped: 4 is
// accepted, but 4.5 gives 0.
TEST(LauncherPlatformMetrics, ForcedScaleCountsOnlyAboveOneUpToFour) {
  struct Case {
    const char *text;
    float scale;
  } cases[] = {{"1", 0}, {"0", 0}, {"-2", 0}, {"4.5", 0}, {"abc", 0}, {"", 0}, {"1.5", 1.5f}, {"4", 4.0f}, {"2", 2.0f}};
  for (const Case &c : cases) EXPECT_EQ(launcher_platform_parse_forced_scale(c.text), c.scale) << c.text;
}

// The sizes passed are window, then pixels. density is window units per logical unit, not pixels
// per unit, so it stays 1 when 1100 window units cover 2200 pixels.
TEST(LauncherPlatformMetrics, LogicalSizeAndDensity) {
  LauncherPlatform p{};
  launcher_platform_compute_metrics(1100, 880, 1100, 880, 1.0f, &p);
  EXPECT_EQ(p.logical_w, 1100);
  EXPECT_EQ(p.logical_h, 880);
  EXPECT_EQ(p.density, 1.0f);
  // Window units are pixels (pixel size equals window size) at scale 2: halve the layout.
  launcher_platform_compute_metrics(2200, 1760, 2200, 1760, 2.0f, &p);
  EXPECT_EQ(p.logical_w, 1100);
  EXPECT_EQ(p.logical_h, 880);
  EXPECT_EQ(p.density, 2.0f);
  EXPECT_EQ(p.scale, 2.0f);
  // High-density windows report points: the layout stays in window units.
  launcher_platform_compute_metrics(1100, 880, 2200, 1760, 2.0f, &p);
  EXPECT_EQ(p.logical_w, 1100);
  EXPECT_EQ(p.density, 1.0f);
  EXPECT_EQ(p.pixel_w, 2200);
  // 1.5 on 1000 pixels: logical 666, density 1000/666.
  launcher_platform_compute_metrics(1000, 700, 1000, 700, 1.5f, &p);
  // 1000 / 1.5 is cut down to 666, and density is taken from that whole number, about 1.5015
  // instead of 1.5, so that 666 logical units span the full 1000.
  EXPECT_EQ(p.logical_w, 666);
  EXPECT_EQ(p.logical_h, 466);
  EXPECT_FLOAT_EQ(p.density, 1000.0f / 666.0f);
}

std::vector<uint8_t> image(std::initializer_list<uint32_t> rgb) {
  std::vector<uint8_t> px;
  for (uint32_t c : rgb) px.insert(px.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
  return px;
}

TEST(LauncherImages, ColourKeyClearsOnlyPixelsNearTheCornerColour) {
  // Top-left magenta: 24 off on every channel is keyed, 25 off on one is not.
  auto px = image({0xFF00FF, 0xE818E8, 0xE600FF, 0xFF00E7, 0x000000, 0xFF0000, 0x00FF00, 0xF010F0});
  // Channels are compared one by one, and the limit is included. 0xE818E8 is 23, 24 and 23 away
  // from the corner and is cleared; 0xE600FF is 25 away on red alone and stays.
  launcher_image_colour_key(px.data(), 4, 2, 24);
  const uint8_t want_alpha[] = {0, 0, 255, 0, 255, 255, 255, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i * 4 + 3], want_alpha[i]) << "pixel " << i;
  EXPECT_EQ(px[4], 0xE8);  // colours are kept
  // A negative tolerance matches the key exactly.
  auto exact = image({0xFF00FF, 0xFE00FF, 0xFF00FF});
  // The tolerance acts as 0: 0xFE is one off and stays opaque, while the key pixel still clears
  // itself.
  launcher_image_colour_key(exact.data(), 3, 1, -5);
  EXPECT_EQ(exact[3], 0);
  EXPECT_EQ(exact[7], 255);
  EXPECT_EQ(exact[11], 0);
}

std::string temp_path(const char *name) { return std::string(testing::TempDir()) + "/" + name; }

TEST(LauncherImages, MissingOrBrokenFilesGiveEmptyResults) {
  // Starting at -1 makes a write to the sizes by a failed load visible.
  int32_t w = -1, h = -1;
  EXPECT_EQ(launcher_image_load_rgba(nullptr, &w, &h), nullptr);
  EXPECT_EQ(launcher_image_load_rgba("", &w, &h), nullptr);
  EXPECT_EQ(launcher_image_load_rgba("/nonexistent/x.png", &w, &h), nullptr);
  const std::string junk = temp_path("junk.png");
  FILE *f = std::fopen(junk.c_str(), "wb");
  std::fputs("not an image", f);
  std::fclose(f);
  EXPECT_EQ(launcher_image_load_rgba(junk.c_str(), &w, &h), nullptr);
  EXPECT_EQ(w, -1);  // sizes only on success
  launcher_image_free(nullptr);
  const LauncherTexture t = launcher_texture_load("/nonexistent/x.tga");
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.texture, nullptr);
  LauncherTexture empty{};
  launcher_texture_free(&empty);
  launcher_texture_free(nullptr);
  char text[32] = {};
  EXPECT_EQ(launcher_gl_context_version(nullptr, nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, "(SDL_Renderer)");
}

// The record is all zero, so there is no window or renderer to work on. Apart from the last line
// nothing is compared: the calls only have to return.
TEST(LauncherPlatformWindow, ClosingANeverOpenedRecordIsHarmless) {
  LauncherPlatform p{};
  launcher_platform_close(&p);
  launcher_platform_close(nullptr);
  launcher_platform_refresh_metrics(&p);
  launcher_platform_present(&p);
  launcher_platform_set_icon(&p, "x.png");
  EXPECT_FALSE(launcher_platform_open(nullptr, "x", 10, 10));
}

TEST(LauncherPlatformWindow, OpensTheWantedLogicalSizeLoadsKeyedTexturesAndCloses) {
  use_headless_sdl();
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, nullptr, 1100, 880));
  EXPECT_NE(p.window, nullptr);
  // The texture loaders below take no renderer argument, so open has to publish its own and close
  // has to clear it again.
  EXPECT_EQ(launcher_platform_active_renderer(), p.renderer);
  EXPECT_STREQ(p.renderer_name, "software");
  EXPECT_STREQ(SDL_GetWindowTitle(p.window), "Launcher");
  EXPECT_EQ(p.logical_w, 1100);
  EXPECT_EQ(p.logical_h, 880);
  EXPECT_EQ(p.density, 1.0f);

  // A 2x1 TGA keyed on its magenta corner becomes a 2x1 texture.
  const std::string path = temp_path("keyed.tga");
  const uint8_t rgb[] = {255, 0, 255, 10, 20, 30};
  ASSERT_TRUE(stbi_write_tga(path.c_str(), 2, 1, 3, rgb));
  LauncherTexture t = launcher_texture_load_colorkey(path.c_str(), 24);
  EXPECT_EQ(t.id, 1u);
  EXPECT_EQ(t.w, 2);
  EXPECT_EQ(t.h, 1);
  EXPECT_NE(t.texture, nullptr);
  // Freed before the close, because SDL destroys a renderer's textures along with it and the
  // pointer in t would be left dangling.
  launcher_texture_free(&t);
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.texture, nullptr);

  launcher_platform_set_icon(&p, "/nonexistent/icon.png");
  launcher_platform_set_icon(&p, path.c_str());
  launcher_platform_close(&p);
  EXPECT_EQ(p.window, nullptr);
  EXPECT_EQ(p.renderer, nullptr);
  EXPECT_EQ(launcher_platform_active_renderer(), nullptr);
}

TEST(LauncherPlatformWindow, ForcedScaleDoublesThePixelsAndKeepsTheLogicalSize) {
  use_headless_sdl();
  // Set before the open, which sizes the window by it: 1100 x 880 at scale 2 becomes 2200 x 1760
  // pixels, and 2200 / 1100 gives the density of 2.
  setenv("RUV_FORCE_SCALE", "2", 1);
  env_switch_reset();
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "Scaled", 1100, 880));
  EXPECT_EQ(p.scale, 2.0f);
  EXPECT_EQ(p.logical_w, 1100);
  EXPECT_EQ(p.logical_h, 880);
  EXPECT_EQ(p.pixel_w, 2200);
  EXPECT_EQ(p.pixel_h, 1760);
  EXPECT_EQ(p.density, 2.0f);
  launcher_platform_close(&p);
}

}  // namespace
