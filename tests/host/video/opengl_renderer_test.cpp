// The OpenGL renderer on a real GL 3.3 core context: SDL's offscreen driver
// (EGL on Mesa), or an X window when SDL_VIDEODRIVER=x11 under xvfb-run. A
// frame goes through the present path; the window's picture is read back
// just before the swap (or from the screenshot file).
#include "host/video/opengl_renderer.h"

#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/base/paths.h"
#include "host/config/config.h"
#include "host/desktop_game.h"
#include "host/loop/game_runtime.h"
#include "host/loop/present.h"
#include "host/video/preset_preparation.h"
#include "host/video/renderer.h"
#include "host/input/input_commands.h"
#include "overlays/osd.h"
#include "runtime/base/env_switch.h"
#include "tests/host/config/temp_folder.h"
#include "tests/support/golden_image.h"
#include "tests/support/rom_builder.h"

// Mesa's driver leaves an allocation behind when it is unloaded at exit;
// nothing of ours is involved.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

// Standard error without the lines a preset's first draw writes (that it is
// being prepared, and how long it took when that was long).
std::string WithoutPrepareLines(const std::string &err, int *preparing = nullptr) {
  std::string kept, line;
  std::istringstream in(err);
  int n = 0;
  while (std::getline(in, line)) {
    if (line.rfind("[video] Preparing shader preset '", 0) == 0) {
      ++n;
      continue;
    }
    if (line.rfind("[video] Shader preset '", 0) == 0 && line.find("' ready after ") != std::string::npos) continue;
    // Where the driver binds the context to one thread's window (EGL) the
    // preset is prepared on the frame loop, and that is said once.
    if (line.rfind("[video] This GL driver lets no other thread use the window's context", 0) == 0) continue;
    if (line.find("] shader preset ") != std::string::npos && line.find(" on the frame loop in ") != std::string::npos)
      continue;
    if (line.find("] shader preset ") != std::string::npos &&
        (line.find(" prepared in ") != std::string::npos || line.find(": preparing") != std::string::npos))
      continue;
    kept += line + "\n";
  }
  if (preparing) *preparing = n;
  return kept;
}

namespace fs = std::filesystem;

uint32_t *s_target;
size_t s_pitch;
void Begin(uint32_t *pixels, size_t pitch, uint32_t, unsigned) { s_target = pixels, s_pitch = pitch; }

// Every pixel of the 256 x 224 test frame differs from its neighbours.
uint32_t Pattern(int x, int y) { return 0xff000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x ^ y) & 255); }
// A picture a person can read: colour bars over a grey ramp, a white frame
// one pixel wide and a checkerboard in the middle.
uint32_t Scene(int x, int y) {
  if (x == 0 || y == 0 || x == 255 || y == 223) return 0xffffffffu;
  if (x >= 96 && x < 160 && y >= 80 && y < 144) return ((x / 8 + y / 8) & 1) ? 0xff000000u : 0xffffff00u;
  if (y < 112) {
    static const uint32_t kBars[8] = {0xffffffff, 0xffffff00, 0xff00ffff, 0xff00ff00,
                                      0xffff00ff, 0xffff0000, 0xff0000ff, 0xff202020};
    return kBars[x / 32];
  }
  uint32_t g = uint32_t(x);
  return 0xff000000u | g << 16 | g << 8 | g;
}
uint32_t (*s_picture)(int, int) = Pattern;

void Paint() {
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++)
      reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(s_target) + y * s_pitch)[x] = s_picture(x, y);
}

struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0xAARRGGBB, top row first
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)] & 0xffffffu; }
};

// The window's picture expected for a frame scaled by two into rectangle
// (x0, y0, 512, 448) of a w x h window, bars black.
Image Expected(int w, int h, int x0, int y0) {
  Image e{w, h, std::vector<uint32_t>(size_t(w) * size_t(h), 0)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int sx = x - x0, sy = y - y0;
      if (sx >= 0 && sy >= 0 && sx < 512 && sy < 448) e.px[size_t(y) * size_t(w) + size_t(x)] = s_picture(sx / 2, sy / 2);
    }
  return e;
}

// The same from window row y0 down (below an on-screen line at the top).
int DifferencesBelow(const Image &a, const Image &b, int y0) {
  if (a.w != b.w || a.h != b.h) return -1;
  int bad = 0;
  for (int y = y0; y < a.h; y++)
    for (int x = 0; x < a.w; x++) bad += a.at(x, y) != b.at(x, y);
  return bad;
}

int Differences(const Image &a, const Image &b) {
  if (a.w != b.w || a.h != b.h) return -1;
  int bad = 0;
  for (int y = 0; y < a.h; y++)
    for (int x = 0; x < a.w; x++) bad += a.at(x, y) != b.at(x, y);
  return bad;
}

class GlRenderer : public testing::Test {
 protected:
  // SDL once for all tests of a process: the X server of xvfb-run is opened once.
  static void SetUpTestSuite() {
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    s_sdl_up = SDL_Init(SDL_INIT_VIDEO);
    if (!s_sdl_up) s_sdl_error = SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    ASSERT_TRUE(s_sdl_up) << s_sdl_error;
    HostGameRuntime rt{};
    rt.begin_drawing = Begin;
    quillon_host_set_runtime(&rt);
    g_config.display_aspect = 1;  // 8:7: a 448-pixel-tall window holds the frame exactly twice
    g_config.linear_filtering = false;
    g_config.ignore_aspect_ratio = false;
    g_config.output_method = 2;
    g_config.frame_blend = 0;
    ConfigSetShader(nullptr);
    s_picture = Pattern;
  }
  void TearDown() override {
    Close();
    quillon_opengl_set_window_overlay(nullptr);
    OpenGLRenderer_SetFlashClock(nullptr);
  }

  void OpenGl(int w, int h) {
    OpenGLRenderer_Create(&g_renderer_funcs);
    g_window = SDL_CreateWindow("opengl renderer test", w, h, SDL_WINDOW_OPENGL);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  }
  void OpenSdl(int w, int h) {
    g_renderer_funcs = kSdlRendererFuncs;
    g_window = SDL_CreateWindow("sdl renderer test", w, h, 0);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  }
  void Close() {
    if (!g_window) return;
    g_renderer_funcs.Destroy();
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
  }

  // One frame through the present path, read back from the GL window.
  Image PresentGl() {
    PreparePpuFrame();
    Paint();
    OpenGLRenderer_CaptureNextPresent();
    DrawPpuFrameWithPerf();
    Image out;
    uint32_t *px = OpenGLRenderer_TakeCapture(&out.w, &out.h);
    if (px) out.px.assign(px, px + size_t(out.w) * size_t(out.h));
    std::free(px);
    return out;
  }
  // The picture once a preset chosen before it is in use: the first present
  // starts the preset's preparation, with the plain picture meanwhile.
  Image PresentWithPreset() {
    PresentGl();
    OpenGLRenderer_AwaitPreset();
    return PresentGl();
  }
  Image PresentSdl() {
    PreparePpuFrame();
    Paint();
    SdlRenderer_CaptureNextPresent();
    DrawPpuFrameWithPerf();
    Image out;
    SDL_Surface *shot = SdlRenderer_TakeCapture();
    if (!shot) return out;
    SDL_Surface *argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(shot);
    if (!argb) return out;
    out.w = argb->w, out.h = argb->h;
    for (int y = 0; y < argb->h; y++) {
      const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(argb->pixels) + y * argb->pitch);
      out.px.insert(out.px.end(), row, row + argb->w);
    }
    SDL_DestroySurface(argb);
    return out;
  }

  TempFolder dir_;
  static bool s_sdl_up;
  static std::string s_sdl_error;
};
bool GlRenderer::s_sdl_up = false;
std::string GlRenderer::s_sdl_error;

TEST_F(GlRenderer, PlainPictureMatchesTheSdlRendererInsideTheLetterbox) {
  // 600 x 448 with 8:7: the picture is 512 x 448 at x = 44, bars of 44 on either side.
  OpenSdl(600, 448);
  Image sdl = PresentSdl();
  Close();
  OpenGl(600, 448);
  Image gl = PresentGl();
  ASSERT_EQ(gl.w, 600);
  ASSERT_EQ(gl.h, 448);
  EXPECT_EQ(Differences(gl, sdl), 0);
  EXPECT_EQ(Differences(gl, Expected(600, 448, 44, 0)), 0);
}

TEST_F(GlRenderer, FrameSizeChangesRespecifyThePictureTexture) {
  OpenGl(512, 448);
  auto present = [](int w, int h, uint32_t colour) {
    uint32_t *px = nullptr;
    int pitch = 0;
    g_renderer_funcs.BeginDraw(w, h, &px, &pitch);
    EXPECT_EQ(pitch, w * 4);
    for (int i = 0; i < w * h; i++) px[i] = colour + uint32_t(i % w == 0);  // first column differs by one
    OpenGLRenderer_CaptureNextPresent();
    g_renderer_funcs.EndDraw();
    Image out;
    uint32_t *c = OpenGLRenderer_TakeCapture(&out.w, &out.h);
    out.px.assign(c, c + size_t(out.w) * size_t(out.h));
    std::free(c);
    return out;
  };
  // 256 x 224 fills the window; 512 x 224 at 8:7 is 512 x 224 centred (bars above and below).
  Image a = present(256, 224, 0xff102030);
  EXPECT_EQ(a.at(0, 0), 0x102031u);
  EXPECT_EQ(a.at(2, 447), 0x102030u);
  Image b = present(512, 224, 0xff405060);
  EXPECT_EQ(b.at(256, 111), 0u);
  EXPECT_EQ(b.at(0, 112), 0x405061u);
  EXPECT_EQ(b.at(511, 335), 0x405060u);
  EXPECT_EQ(b.at(256, 336), 0u);
  Image c = present(256, 224, 0xff708090);
  EXPECT_EQ(c.at(1, 0), 0x708091u);
  EXPECT_EQ(c.at(511, 447), 0x708090u);
  // Shut-down destroys the context before the window goes.
  ASSERT_NE(SDL_GL_GetCurrentContext(), nullptr);
  g_renderer_funcs.Destroy();
  EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
  g_renderer_funcs.Destroy();  // a second time does nothing
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
}

TEST_F(GlRenderer, TwoPassPresetWithAHalfViewportFirstPassMatchesItsGoldenImage) {
  // Sharp bilinear at half the viewport, then scanlines drawn with linear filtering.
  fs::copy_file(std::string(TINDRAL_SHADER_DIR) + "/sharp-bilinear.glsl", "sharp-bilinear.glsl");
  fs::copy_file(std::string(TINDRAL_SHADER_DIR) + "/scanlines.glsl", "scanlines.glsl");
  fs::copy_file(std::string(TINDRAL_SHADER_DIR) + "/quad-vertex.inc", "quad-vertex.inc");
  WriteText("half.glslp",
            "shaders = 2\n"
            "shader0 = \"sharp-bilinear.glsl\"  # half the viewport\n"
            "filter_linear0 = true\nscale_type0 = viewport\nscale0 = 0.5\n"
            "shader1 = scanlines.glsl\nfilter_linear1 = true\n");
  ConfigSetShader("half.glslp");
  g_config.display_aspect = 0;  // 4:3: 533 x 400 at x = 33 in a 600 x 400 window
  s_picture = Scene;
  testing::internal::CaptureStderr();
  OpenGl(600, 400);
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  Image img = PresentWithPreset();
  err += testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Unable"), std::string::npos) << err;
  ASSERT_EQ(img.w, 600);
  // Bars stay black; the picture's first pass ran at 266 x 200.
  EXPECT_EQ(img.at(10, 200), 0u);
  EXPECT_EQ(img.at(590, 200), 0u);
  EXPECT_TRUE(golden::MatchesGolden("opengl_two_pass_half_viewport", img.px.data(), img.w, img.h, img.w,
                                    0x91802367d06376beull));
}


// Reads a screenshot file: its header fields and its pixels as an Image.
Image ReadBmp(const std::string &path, std::string *header_error) {
  std::string b = ReadText(path);
  Image img;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
    *header_error = "not a BMP";
    return img;
  }
  img.w = int(u32(18));
  img.h = int(u32(22));
  if (u32(2) != b.size() || u32(10) != 54 || u32(14) != 40 || (u32(26) & 0xffff) != 1 || (u32(26) >> 16) != 32 ||
      u32(30) != 0 || u32(34) != uint32_t(img.w) * uint32_t(img.h) * 4 || b.size() != 54 + size_t(img.w) * img.h * 4) {
    *header_error = "bad header fields";
    return img;
  }
  img.px.resize(size_t(img.w) * size_t(img.h));
  for (int y = 0; y < img.h; y++)
    for (int x = 0; x < img.w; x++) {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(b.data()) + 54 + (size_t(img.h - 1 - y) * img.w + x) * 4;
      img.px[size_t(y) * img.w + x] = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  return img;
}

std::vector<std::string> Screenshots() {
  std::vector<std::string> names;
  if (!fs::exists("screenshots")) return names;
  for (auto &e : fs::directory_iterator("screenshots")) names.push_back("screenshots/" + e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two window-overlay quads: an opaque red block at the window's top-left
// corner (on the bar) and a half-transparent white one over the picture.
uint32_t s_red[40 * 40], s_white[20 * 10];
int s_generation = 1;
int TwoQuads(int, int, const int *, int, int, WindowOverlayQuad *quads, int max) {
  if (max < 2) return 0;
  quads[0] = WindowOverlayQuad{s_red, 0, 0, 40, 40, s_generation, 0};
  quads[1] = WindowOverlayQuad{s_white, 100, 200, 20, 10, 7, 1};
  return 2;
}

TEST_F(GlRenderer, ScreenshotCommandWritesABmpWithTheBarsAndWithoutTheOverlay) {
  for (uint32_t &p : s_red) p = 0xffff0000u;
  for (uint32_t &p : s_white) p = 0x80ffffffu;
  quillon_opengl_set_window_overlay(TwoQuads);
  // The clock stands still: the frame after the screenshot shows the flash at
  // its start however long the file took to write.
  OpenGLRenderer_SetFlashClock([] { return 100.0; });
  OpenGl(600, 448);
  RequestScreenshot();
  testing::internal::CaptureStdout();
  Image window = PresentGl();
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> shots = Screenshots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(std::regex_match(shots[0], std::regex("screenshots/screenshot_[0-9]{8}_[0-9]{6}\\.bmp"))) << shots[0];
  EXPECT_EQ(out, "Screenshot saved: " + shots[0] + "\n");
  std::string bad;
  Image shot = ReadBmp(shots[0], &bad);
  ASSERT_EQ(bad, "");
  ASSERT_EQ(shot.w, 600);
  ASSERT_EQ(shot.h, 448);
  // The scaled picture with its black bars; the overlay quads are not in it.
  EXPECT_EQ(Differences(shot, Expected(600, 448, 44, 0)), 0);
  // The window itself shows the red quad and the flash starting at half
  // opacity: the black bar below the quad turns grey (at most half white).
  uint32_t quad = window.at(20, 20);
  EXPECT_EQ(quad >> 16, 0xffu);
  EXPECT_EQ((quad >> 8) & 0xff, quad & 0xff);
  EXPECT_LE(quad & 0xff, 0x80u);
  uint32_t bar = window.at(20, 300);
  EXPECT_GT(bar & 0xff, 0u);
  EXPECT_LE(bar & 0xff, 0x80u);
  EXPECT_EQ(bar >> 16, bar & 0xff);
}

TEST_F(GlRenderer, ScreenshotsWithinOneSecondGetDistinctFiles) {
  OpenGl(512, 448);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; i++) {
    OpenGLRenderer_RequestScreenshot();
    PresentGl();
  }
  testing::internal::GetCapturedStdout();
  std::vector<std::string> shots = Screenshots();
  ASSERT_EQ(shots.size(), 3u);
  for (const std::string &name : shots) {
    std::string bad;
    EXPECT_EQ(Differences(ReadBmp(name, &bad), Expected(512, 448, 0, 0)), 0) << name << bad;
  }
}

TEST_F(GlRenderer, FlashStartsAtHalfOpacityAndLastsFifteenHundredthsOfASecond) {
  struct {
    double t;
    float alpha;
  } cases[] = {{0.0, 0.5f}, {0.075, 0.25f}, {0.12, 0.1f}, {0.15, -1.0f}, {1.0, -1.0f}};
  for (auto &c : cases) EXPECT_NEAR(OpenGLRenderer_FlashAlpha(c.t), c.alpha, 1e-5) << c.t;
}

TEST_F(GlRenderer, OverlayQuadsAreBlendedAtWindowPositionsAndUploadedOnNewGenerations) {
  for (uint32_t &p : s_red) p = 0xffff0000u;
  for (uint32_t &p : s_white) p = 0x80ffffffu;
  quillon_opengl_set_window_overlay(TwoQuads);
  // The clock stands still: the frame after the screenshot shows the flash at
  // its start however long the file took to write.
  OpenGLRenderer_SetFlashClock([] { return 100.0; });
  g_config.ignore_aspect_ratio = true;  // 1280 x 720: the picture fills the window, 5 by 3.2142 per pixel
  s_picture = [](int, int) { return 0xff000000u; };
  OpenGl(1280, 720);
  Image a = PresentGl();
  ASSERT_EQ(a.h, 720);
  // The red quad at y = 0, 40 tall, covers the top 40 rows (GL viewport y = 680).
  EXPECT_EQ(a.at(0, 0), 0xff0000u);
  EXPECT_EQ(a.at(39, 39), 0xff0000u);
  EXPECT_EQ(a.at(40, 39), 0u);
  EXPECT_EQ(a.at(0, 40), 0u);
  // Half-transparent white over black: 0x80 / 255 of white.
  uint32_t w = a.at(105, 205);
  EXPECT_NEAR(int(w & 0xff), 0x80, 1);
  EXPECT_EQ(w >> 16, w & 0xff);
  EXPECT_EQ(a.at(99, 205), 0u);
  EXPECT_EQ(a.at(120, 205), 0u);
  // New pixels under the same generation are not uploaded again; a new generation is.
  for (uint32_t &p : s_red) p = 0xff00ff00u;
  EXPECT_EQ(PresentGl().at(10, 10), 0xff0000u);
  s_generation++;
  EXPECT_EQ(PresentGl().at(10, 10), 0x00ff00u);
}

TEST_F(GlRenderer, MissingPresetFallsBackToPlainDrawingWithAMessage) {
  ConfigSetShader("missing.glslp");
  OpenGl(600, 448);
  // Said at the first frame, which is drawn plain; nothing is prepared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Differences(PresentGl(), Expected(600, 448, 44, 0)), 0);
  EXPECT_EQ(OpenGLRenderer_PreparingPreset(), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to read file 'missing.glslp'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[video] Shader 'missing.glslp' could not be loaded; drawing without it\n"), std::string::npos)
      << err;
  EXPECT_EQ(Differences(PresentGl(), Expected(600, 448, 44, 0)), 0);
  // The same path is not tried again on a settings change.
  testing::internal::CaptureStderr();
  g_renderer_funcs.Reconfigure();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Channel c of a pixel times the scanline shade, rounded as GL does (within one).
bool Shaded(uint32_t got, uint32_t plain, double shade) {
  for (int s = 0; s < 24; s += 8) {
    double want = double((plain >> s) & 255) * shade;
    if (std::abs(double((got >> s) & 255) - want) > 1.0) return false;
  }
  return true;
}

TEST_F(GlRenderer, ShippedPresetsLoadRenderAndAreReplacedOnReconfigure) {
  // At an exact 2x scale sharp bilinear samples every source pixel at its
  // centre: the plain picture. The scanline preset darkens the lower of the
  // two window rows of every source line to 0.6.
  OpenGl(512, 448);
  Image plain = PresentGl();
  EXPECT_EQ(Differences(plain, Expected(512, 448, 0, 0)), 0);

  testing::internal::CaptureStderr();
  ConfigSetShader((std::string(TINDRAL_SHADER_DIR) + "/sharp-bilinear.glslp").c_str());
  g_renderer_funcs.Reconfigure();
  Image sharp = PresentWithPreset();
  ConfigSetShader((std::string(TINDRAL_SHADER_DIR) + "/scanlines.glslp").c_str());
  g_renderer_funcs.Reconfigure();
  Image lines = PresentWithPreset();
  PresentGl();  // the preset holds no history: a second frame draws the same
  Image again = PresentGl();
  std::string err = testing::internal::GetCapturedStderr();
  int preparing = 0;
  EXPECT_EQ(WithoutPrepareLines(err, &preparing), "");
  EXPECT_EQ(preparing, 2) << err;  // once for each preset, before its first picture
  EXPECT_NE(err.find("[video] Preparing shader preset 'scanlines.glslp' "), std::string::npos) << err;
  EXPECT_EQ(Differences(sharp, plain), 0);
  EXPECT_EQ(Differences(again, lines), 0);
  int bad = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++) bad += !Shaded(lines.at(x, y), plain.at(x, y), y % 2 ? 0.6 : 1.0);
  EXPECT_EQ(bad, 0);

  ConfigSetShader(nullptr);
  g_renderer_funcs.Reconfigure();
  EXPECT_EQ(Differences(PresentGl(), plain), 0);
}

// The worker's hold: it stands for a driver's long compile. The test waits
// until the worker holds (or found no context) and lets it go: no clock.
struct PreparationHold {
  std::mutex lock;
  std::condition_variable changed;
  bool reached = false, context = false, released = false;
};
PreparationHold *s_hold;
void HoldPreparation(bool has_context) {
  std::unique_lock<std::mutex> l(s_hold->lock);
  s_hold->reached = true;
  s_hold->context = has_context;
  s_hold->changed.notify_all();
  s_hold->changed.wait(l, [] { return s_hold->released; });
}

// The worker's hand-over without GL: a context it cannot make current ends
// the preparation at once with the preset's records handed back untouched
// (the renderer then prepares on its own thread); done is seen only after the
// worker has finished, and the record can be started again.
TEST(PresetPreparationHandOver, AWorkerWithoutAContextHandsTheRecordsBack) {
  static bool s_had_context = true;
  PresetPreparation_SetHoldForTests([](bool has_context) { s_had_context = has_context; });
  PresetPreparation prep;
  GlslShader *records = GlslShader_ReadFile((std::string(TINDRAL_SHADER_DIR) + "/scanlines.glslp").c_str());
  ASSERT_NE(records, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    prep.read = records;
    ASSERT_TRUE(PresetPreparation_Start(&prep));
    EXPECT_FALSE(PresetPreparation_Start(&prep)) << "one preparation at a time";
    PresetPreparation_Join(&prep);
    EXPECT_FALSE(PresetPreparation_Finished(&prep)) << "joined: no longer running";
    EXPECT_FALSE(s_had_context);
    EXPECT_TRUE(prep.no_context);
    EXPECT_FALSE(prep.has_context.load());
    EXPECT_TRUE(prep.done.load());
    EXPECT_EQ(prep.read, records) << "the records stay the renderer's";
    EXPECT_EQ(prep.shader, nullptr);
  }
  PresetPreparation_SetHoldForTests(nullptr);
  GlslShader_FreeRecords(records);
}

// A preset the driver compiles slowly is prepared away from the frame loop:
// every frame meanwhile presents the plain picture with the title and the
// on-screen line saying so, and the next frame after it is ready shows it.
// Escape (the key, through the host's input) keeps the plain picture: the
// preparation ends unseen. Drivers that bind a context to one thread's window
// prepare on the frame loop (the offscreen driver); the X window case runs
// under xvfb-run.
TEST_F(GlRenderer, APresetIsPreparedAwayFromTheFrameLoopAndEscapeKeepsThePlainPicture) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape pressed" : "left to finish");
    PreparationHold hold;
    s_hold = &hold;
    PresetPreparation_SetHoldForTests(HoldPreparation);
    ConfigSetShader((std::string(TINDRAL_SHADER_DIR) + "/scanlines.glslp").c_str());
    OpenGl(512, 448);
    SDL_SetWindowTitle(g_window, "Tindral");
    testing::internal::CaptureStderr();
    const Image plain = PresentGl();  // starts the preparation
    {
      // The bound only ends a run whose preparation never started.
      std::unique_lock<std::mutex> l(hold.lock);
      const bool started = hold.changed.wait_for(l, std::chrono::minutes(5), [&] { return hold.reached; });
      if (!started) {
        l.unlock();
        testing::internal::GetCapturedStderr();
        PresetPreparation_SetHoldForTests(nullptr);
        FAIL() << "no preparation of the preset started";
      }
    }
    if (!hold.context) {
      {
        std::lock_guard<std::mutex> l(hold.lock);
        hold.released = true;
      }
      hold.changed.notify_all();
      OpenGLRenderer_AwaitPreset();
      testing::internal::GetCapturedStderr();
      PresetPreparation_SetHoldForTests(nullptr);
      GTEST_SKIP() << "this GL driver lets no other thread use the window's context (the X window entry runs it)";
    }
    EXPECT_EQ(Differences(plain, Expected(512, 448, 0, 0)), 0);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      // The on-screen line takes the picture's top (a toast of one line, 26
      // pixels of the frame at twice the size): the rest is the plain picture.
      const Image shown = PresentGl();
      EXPECT_EQ(DifferencesBelow(shown, Expected(512, 448, 0, 0), 64), 0) << "the plain picture while preparing";
      EXPECT_GT(Differences(shown, Expected(512, 448, 0, 0)), 0) << "the line is drawn over it";
      ASSERT_NE(OpenGLRenderer_PreparingPreset(), nullptr);
      EXPECT_STREQ(OpenGLRenderer_PreparingPreset(), "scanlines.glslp");
      EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tindral - preparing shader preset scanlines.glslp...");
      EXPECT_STREQ(snes_osd_toast_text(), "Preparing shader scanlines.glslp... Esc: plain picture");
    }
    if (escape) {
      SDL_Event key{};
      key.type = SDL_EVENT_KEY_DOWN;
      key.key.key = SDLK_ESCAPE;
      key.key.down = true;
      EXPECT_TRUE(HostInputHandleEvent(&key));
      EXPECT_EQ(OpenGLRenderer_PreparingPreset(), nullptr);
      EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tindral");
      EXPECT_STREQ(snes_osd_toast_text(), "Shader preset scanlines.glslp left off");
    }
    {
      std::lock_guard<std::mutex> l(hold.lock);
      hold.released = true;
    }
    hold.changed.notify_all();
    OpenGLRenderer_AwaitPreset();
    const Image after = PresentGl();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(OpenGLRenderer_PreparingPreset(), nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tindral");
    EXPECT_NE(err.find("[video] Preparing shader preset 'scanlines.glslp' (it can take minutes on a software GL "
                       "driver; the plain picture is shown meanwhile, Escape keeps it)\n"),
              std::string::npos)
        << err;
    int shaded = 0;
    for (int y = 64; y < 448; y++)
      for (int x = 0; x < 512; x++) shaded += after.at(x, y) != plain.at(x, y);
    if (escape) {
      EXPECT_EQ(shaded, 0) << "the plain picture stays";
      EXPECT_NE(err.find("left off for this run"), std::string::npos) << err;
      // Not prepared again by a settings change with the same preset.
      g_renderer_funcs.Reconfigure();
      EXPECT_EQ(DifferencesBelow(PresentGl(), plain, 64), 0);
      EXPECT_EQ(OpenGLRenderer_PreparingPreset(), nullptr);
    } else {
      EXPECT_GT(shaded, 512 * 384 / 4) << "the scanlines are drawn";
    }
    PresetPreparation_SetHoldForTests(nullptr);
    snes_osd_reset();
    Close();
  }
}

TEST_F(GlRenderer, APresetWrittenAsPlayersWriteThemDrawsThePicture) {
  // Three passes: a licence comment before "#version", the look-up texture's
  // keys before the "textures" line (mirrored), and a last pass that shows
  // the source picture through PassPrev3. The window shows the plain picture.
  const uint32_t grey = 0x808080;
  ASSERT_TRUE(golden::WritePng(dir_.path() + "/mask.png", &grey, 1, 1, 1));
  WriteText("first.glsl",
            "/* Copyright (C) someone.\n   Licence text. */\n\n#version 330\n" +
                std::string("#include \"") + TINDRAL_SHADER_DIR + "/quad-vertex.inc\"\n"
            "#if defined(FRAGMENT)\n"
            "in vec2 uv; out vec4 color; uniform sampler2D mask;\n"
            "void main() { color = texture(mask, uv * 3.0); }\n"
            "#endif\n");
  WriteText("second.glsl",
            std::string("#include \"") + TINDRAL_SHADER_DIR + "/quad-vertex.inc\"\n"
            "#if defined(FRAGMENT)\n"
            "in vec2 uv; out vec4 color; uniform sampler2D Texture;\n"
            "void main() { color = texture(Texture, uv).bgra; }\n"
            "#endif\n");
  WriteText("last.glsl",
            "// Shows the source picture.\n#version 330\n"
            "#if defined(VERTEX)\n"
            "in vec2 VertexCoord; in vec2 PassPrev3TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
            "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); uv = PassPrev3TexCoord; }\n"
            "#else\n"
            "in vec2 uv; out vec4 color; uniform sampler2D PassPrev3Texture;\n"
            "void main() { color = texture(PassPrev3Texture, uv); }\n"
            "#endif\n");
  WriteText("player.glslp",
            "shaders = \"3\"\n"
            "mask = \"mask.png\"\n"
            "mask_wrap_mode = \"mirrored_repeat\"\n"
            "shader0 = \"first.glsl\"\n"
            "scale_type0 = source\n"
            "shader1 = \"second.glsl\"\n"
            "shader2 = \"last.glsl\"\n"
            "filter_linear2 = false\n"
            "textures = \"mask\"\n");
  ConfigSetShader("player.glslp");
  OpenGl(512, 448);
  testing::internal::CaptureStderr();
  Image shown = PresentWithPreset();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(WithoutPrepareLines(err), "");
  EXPECT_EQ(Differences(shown, Expected(512, 448, 0, 0)), 0);
}

TEST_F(GlRenderer, APresetWithHistoryHandsBackAPictureTextureThatOutlivesIt) {
  // The preset shows the frame before the last one (Prev1); after two frames
  // with it the picture texture is one the history ring gave back, and it
  // must stay valid once the preset is gone.
  WriteText("prev1.glsl",
            std::string("#include \"") + TINDRAL_SHADER_DIR + "/quad-vertex.inc\"\n"
            "#if defined(FRAGMENT)\n"
            "in vec2 uv; out vec4 color; uniform sampler2D Texture; uniform sampler2D Prev1Texture;\n"
            "uniform vec2 Prev1TextureSize;\n"
            "void main() { color = Prev1TextureSize.x > 0.0 ? texture(Prev1Texture, uv) : vec4(0.0, 0.0, 1.0, 1.0); }\n"
            "#endif\n");
  ConfigSetShader("prev1.glsl");
  OpenGl(512, 448);
  // Prepared on a picture of its own: the frames drawn while preparing are
  // not in the history the game's first frames meet.
  s_picture = [](int, int) { return 0xff770000u; };
  PresentGl();
  OpenGLRenderer_AwaitPreset();
  uint32_t colours[4] = {0xff110000u, 0xff220000u, 0xff330000u, 0xff440000u};
  std::vector<uint32_t> shown;
  static uint32_t s_colour;
  for (uint32_t c : colours) {
    s_colour = c;
    s_picture = [](int, int) { return s_colour; };
    shown.push_back(PresentGl().at(100, 100));
  }
  // Blue until two earlier frames exist, then the frame two before.
  EXPECT_EQ(shown, (std::vector<uint32_t>{0x0000ffu, 0x0000ffu, 0x110000u, 0x220000u}));
  ConfigSetShader(nullptr);
  g_renderer_funcs.Reconfigure();
  s_picture = Pattern;
  EXPECT_EQ(Differences(PresentGl(), Expected(512, 448, 0, 0)), 0);
}

TEST_F(GlRenderer, ViewportHookMovesThePicture) {
  quillon_opengl_set_viewport([](int, int, int, int, int *x, int *y, int *w, int *h) {
    *x = 0, *y = 0, *w = 256, *h = 224;  // bottom-left quarter, at 1x
  });
  OpenGl(512, 448);
  Image img = PresentGl();
  quillon_opengl_set_viewport(nullptr);
  int bad = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++) {
      uint32_t want = x < 256 && y >= 224 ? Pattern(x, y - 224) & 0xffffffu : 0u;
      bad += img.at(x, y) != want;
    }
  EXPECT_EQ(bad, 0);
}


TEST_F(GlRenderer, SwapIntervalFollowsTheSettingsAndAdaptiveFallsBackToOn) {
  OpenGl(256, 224);
  int interval = -2;
  ASSERT_TRUE(SDL_GL_GetSwapInterval(&interval));
  if (interval != 1) GTEST_SKIP() << "this GL driver offers no swap control";
  // Not handed in: 0 with DisableFrameDelay.
  g_config.disable_frame_delay = true;
  g_renderer_funcs.Reconfigure();
  ASSERT_TRUE(SDL_GL_GetSwapInterval(&interval));
  EXPECT_EQ(interval, 0);
  g_config.disable_frame_delay = false;
  // Adaptive: kept when the driver takes it, else on.
  quillon_opengl_set_vsync(-1);
  g_renderer_funcs.Reconfigure();
  ASSERT_TRUE(SDL_GL_GetSwapInterval(&interval));
  bool adaptive_taken = SDL_GL_SetSwapInterval(-1);
  EXPECT_EQ(interval, adaptive_taken ? -1 : 1);
  quillon_opengl_set_vsync(0);
  g_renderer_funcs.Reconfigure();
  ASSERT_TRUE(SDL_GL_GetSwapInterval(&interval));
  EXPECT_EQ(interval, 0);
}

// The whole program with OutputMethod = OpenGL and a fake game: it starts the
// OpenGL renderer, falls back to plain drawing for a missing preset, and ends
// normally after RUN_FRAMES.
const int kGameRecord = 0;
bool FakeInit(const RtlGameInfo *, const char *, const uint8_t *, size_t size) { return size > 0; }
void FakeDraw() { Paint(); }

TEST(GlProgram, RunsWithOutputMethodOpenGLAndAMissingPreset) {
  TempFolder dir;
  ASSERT_TRUE(test_support::WriteFileBytes("game.sfc", test_support::PlainCartridge()));
  std::ofstream("config.ini") << "[Graphics]\nOutputMethod = OpenGL\nShader = absent.glslp\n";
  auto run = [&] {
    setenv("SDL_VIDEODRIVER", std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("QUILLON_RUN_FRAMES", "3", 1);
    setenv("QUILLON_NO_FRAME_SKIP", "1", 1);
    setenv("QUILLON_PRESENT_LOG", "presents.csv", 1);
    env_switch_reset();
    present_diagnostics_reset();  // earlier tests of this process presented without the log
    // The program lives in the test's folder: what it keeps beside itself stays there.
    quillon_paths_set_exe_path_override((dir.path() + "/game").c_str());
    HostGameRuntime rt{};
    rt.init = FakeInit;
    rt.begin_drawing = Begin;
    rt.draw = FakeDraw;
    quillon_host_set_runtime(&rt);
    DesktopGameDescriptor game{};
    game.display_name = "Tindral";
    game.game_info = reinterpret_cast<const RtlGameInfo *>(&kGameRecord);
    char a0[] = "game", a1[] = "--config", a2[] = "config.ini", a3[] = "game.sfc";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    std::exit(quillon_desktop_main(&game, 4, argv));
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0),
              "renderer initialized: opengl(.|\n)*Unable to read file 'absent.glslp'\n(.|\n)*"
              "exit: RUN_FRAMES reached after 3 frames");
  // Three presents of the fake picture were logged.
  std::string csv = ReadText("presents.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
}

}  // namespace
