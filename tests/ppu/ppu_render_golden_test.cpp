// Golden 256x224 frames of synthetic scenes, compared by hash. Set TINDRAL_WRITE_GOLDEN
// to a folder to get every frame as a PNG; a mismatching frame is always written.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ppu/ppu_golden_scenes.h"
#include "tests/support/golden_image.h"

namespace {

using namespace scene;

// Renders synthetic scenes one after another and compares each finished frame with a stored hash.
// A scene gives its name, a function that sets up the Ppu, an optional function called with a line
// number to change registers down the picture, and the expected hash. The name also labels
// failures and the picture file, so it should stay unique. The last test feeds the comparison
// helper a small hand-made picture instead, to check that it really fails and leaves a file when a
// pixel differs.
void RunScenes(const std::vector<Scene>& scenes) {
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    Frame f;
    RenderScene(s, f, kPpuRenderLayered);
    // A non-fatal check, so one wrong frame does not keep the remaining scenes from being rendered
    // and compared.
    EXPECT_TRUE(golden::MatchesGolden(s.name, f.px.data(), 256, 224, 256, s.hash));
  }
}

// Scene functions that take a second argument are wrapped in lambdas, because a setup function
// receives only the Ppu. A null third field means that registers stay as set up for the whole
// frame.
TEST(PpuRenderGolden, BackgroundModes) {
  RunScenes({
      {"mode0_four_layers", Mode0Scene, nullptr, 0x9062b33e922aad9eull},
      {"mode1_bg3_priority", Mode1Scene, nullptr, 0xd674b10d963a1985ull},
      {"mode2_offset_per_tile", Mode2Scene, nullptr, 0x83c77ae6e418d945ull},
      {"mode3_8bpp", [](Ppu* p) { Mode3Scene(p, false); }, nullptr, 0x8ae99270e67d2f25ull},
      {"mode3_direct_colour", [](Ppu* p) { Mode3Scene(p, true); }, nullptr, 0x38c56fd1b31d5465ull},
      {"mode1_16x16_tiles", BigTileScene, nullptr, 0xb8cadddb2d406a95ull},
      {"mosaic_bands", MosaicScene, MosaicLines, 0xc6429815008f64b5ull},
      {"mode5_hires", [](Ppu* p) { HiresScene(p, 5); }, nullptr, 0x004aa1e84757159eull},
      {"mode6_hires_offset_per_tile", [](Ppu* p) { HiresScene(p, 6); }, nullptr, 0xc79d6dd291eb26b8ull},
  });
}

TEST(PpuRenderGolden, Mode7) {
  RunScenes({
      {"mode7_rotate_repeat",
       [](Ppu* p) {
         Mode7Plane(p);
         Mode7Matrix(p, 0.5, 0.5, 20, 20);
       },
       nullptr, 0xf5f10f06ef73a84cull},
      {"mode7_outside_transparent",
       [](Ppu* p) {
         Mode7Plane(p);
         Mode7Matrix(p, 0.3, 1.0, 30, 1000);
         // Bit 7 stops the plane from repeating, and with bit 6 clear the area outside it is
         // transparent. The next scene uses the same matrix with 0xC0, so only the filling with
         // tile 0 differs.
         p->m7sel = 0x80;
       },
       nullptr, 0x07e67fe81874b9c1ull},
      {"mode7_outside_tile0",
       [](Ppu* p) {
         Mode7Plane(p);
         Mode7Matrix(p, 0.3, 1.0, 30, 1000);
         p->m7sel = 0xC0;
       },
       nullptr, 0xbb5d0b4004608465ull},
      {"mode7_flips",
       [](Ppu* p) {
         Mode7Plane(p);
         Mode7Matrix(p, 0.0, 1.0, 1000, 20);
         p->m7sel = 0x83;  // both flips, transparent outside
       },
       nullptr, 0x54e6267596f50983ull},
      {"mode7_perspective_sprites",
       [](Ppu* p) {
         Mode7Plane(p);
         Mode7Sprites(p);
         Mode7Matrix(p, 0.2, 1.0, 512, 512);
       },
       [](Ppu* p, int line) {
         const double z = 256.0 / (line + 16);
         // Matrix entries are 8.8 fixed point, hence the factor 256; even z = 16 gives at most
         // 4096, which fits int16_t.
         const double c = std::cos(0.2) * z * 256, s = std::sin(0.2) * z * 256;
         p->m7matrix[0] = static_cast<int16_t>(c);
         p->m7matrix[1] = static_cast<int16_t>(s);
         p->m7matrix[2] = static_cast<int16_t>(-s);
         p->m7matrix[3] = static_cast<int16_t>(c);
       },
       0xda3b86db482e3a37ull},
      {"mode7_mosaic",
       [](Ppu* p) {
         Mode7Plane(p);
         Mode7Matrix(p, 0.7, 1.5, 300, 300);
         // The high digit is the block size less one, so these are blocks of 6 on BG1.
         p->mosaic = 0x51;
       },
       nullptr, 0xa77d5d1d16224925ull},
  });
}

TEST(PpuRenderGolden, Sprites) {
  RunScenes({
      {"sprite_sizes_8-16_8-32_8-64", [](Ppu* p) { SpriteSizes(p, 0); }, SizeBands(0), 0x437e1a05315de565ull},
      {"sprite_sizes_16-32_16-64_32-64", [](Ppu* p) { SpriteSizes(p, 3); }, SizeBands(3), 0xd7a00375d71ef4eaull},
      // Pairs 6 and 7 are rectangular; the third band wraps to pair 0.
      {"sprite_sizes_16x32-32x64_16x32-32x32_8-16", [](Ppu* p) { SpriteSizes(p, 6); }, SizeBands(6), 0x2354ac008b213934ull},
      {"sprite_limits", SpriteLimits, nullptr, 0x8787bb5289ed2a04ull},
  });
}

// Each scene here has a line function, so one frame can cover several register settings in bands.
TEST(PpuRenderGolden, WindowsAndColourMath) {
  RunScenes({
      {"windows_or_and_xor_xnor", WindowScene, WindowBands, 0x996e97e29ba1d044ull},
      {"colour_window_clip_prevent", ClipScene, ClipBands, 0x66a6e8a8fb99fa35ull},
      {"colour_math_add_sub_half", MathScene, MathBands, 0x31623b2723cdec96ull},
      {"brightness_and_forced_blank", BrightnessScene, BrightnessBands, 0x2120fad80172a5ddull},
  });
}

// The helper itself: a mismatch fails, names the hash and leaves a PNG behind.
TEST(PpuRenderGolden, MismatchWritesAPicture) {
  // With the variable set every frame is written, so the file found below would not prove that the
  // mismatch caused it.
  unsetenv("TINDRAL_WRITE_GOLDEN");
  std::vector<uint32_t> px(16 * 8, 0x00FF8040);
  const uint64_t h = golden::FrameHash(px.data(), 16, 8, 16);
  EXPECT_TRUE(golden::MatchesGolden("helper_ok", px.data(), 16, 8, 16, h));
  px[5] ^= 0xFF000000u;  // the top byte is not part of the picture
  EXPECT_EQ(golden::FrameHash(px.data(), 16, 8, 16), h);
  // Changes the lowest blue bit of one pixel, 0x40 to 0x41: the smallest visible difference must
  // already fail.
  px[5] ^= 1;
  const auto r = golden::MatchesGolden("helper_mismatch", px.data(), 16, 8, 16, h);
  EXPECT_FALSE(r);
  const std::string msg = r.message();
  EXPECT_NE(msg.find("helper_mismatch.png"), std::string::npos) << msg;
  const auto path = std::filesystem::path(::testing::TempDir()) / "helper_mismatch.png";
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  // Fatal, because the reads below need an open file.
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  // A PNG file starts with the byte 0x89, followed by these three letters.
  EXPECT_EQ(sig[1], 'P');
  EXPECT_EQ(sig[2], 'N');
  EXPECT_EQ(sig[3], 'G');
  // A file left behind could satisfy the next run even if the helper wrote nothing.
  std::filesystem::remove(path);
}

}  // namespace
