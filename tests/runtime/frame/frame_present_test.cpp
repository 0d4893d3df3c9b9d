// RtlWidescreenPresent: the row copy with its pitch, and BMP captures that an
// image reader opens (decoded here with stb_image).
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/console/snes.h"
#include "runtime/frame/frame_present.h"
#include "runtime/frame/rtl_game.h"

namespace {

namespace fs = std::filesystem;

// The process id in the name keeps test processes running at the same time apart, and a folder
// left under that name is emptied first. The caller removes the folder when done.
fs::path TempDir(const char *name) {
  fs::path p = fs::temp_directory_path() / (std::string("frame_present_") + name + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// A 5x3 picture with distinct colours (0x00RRGGBB).
std::vector<uint32_t> Picture() {
  std::vector<uint32_t> px(15);
  // Each channel steps by its own amount and stays within a byte: pixel 14 is red 224, green 143,
  // blue 42. Swapped channels or flipped rows therefore show up as a mismatch.
  for (int i = 0; i < 15; ++i) px[size_t(i)] = uint32_t(i * 16) << 16 | uint32_t(255 - i * 8) << 8 | uint32_t(i * 3);
  return px;
}

// Asks the decoder for three channels, so data holds R, G, B bytes from the top row down. The
// ASSERT leaves only this helper; the calling test goes on.
void ExpectBmpShows(const fs::path &file, const std::vector<uint32_t> &px) {
  int w = 0, h = 0, n = 0;
  unsigned char *data = stbi_load(file.c_str(), &w, &h, &n, 3);
  ASSERT_NE(data, nullptr) << file << ": " << stbi_failure_reason();
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(data[i * 3 + 0], uint8_t(px[size_t(i)] >> 16)) << i;
    EXPECT_EQ(data[i * 3 + 1], uint8_t(px[size_t(i)] >> 8)) << i;
    EXPECT_EQ(data[i * 3 + 2], uint8_t(px[size_t(i)])) << i;
  }
  stbi_image_free(data);
}

TEST(FramePresent, CopiesRowsWithThePitch) {
  const std::vector<uint32_t> px = Picture();
  // Rows are 8 pixels apart (a pitch of 32 bytes) but only 5 are drawn, so the filler in the last
  // three columns must survive.
  std::vector<uint32_t> dst(8 * 3, 0xDEADBEEF);
  RtlWidescreenPresent(dst.data(), 8 * 4, px.data(), 5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst[size_t(y * 8 + x)], px[size_t(y * 5 + x)]);
    for (int x = 5; x < 8; ++x) EXPECT_EQ(dst[size_t(y * 8 + x)], 0xDEADBEEFu);
  }
}

TEST(FramePresent, NumberedCapturesAsTheFrameCounterPassesThem) {
  const fs::path dir = TempDir("dir");
  setenv("QUILLON_FRAME_BMP_DIR", dir.c_str(), 1);
  rtl_frame_present_reset_for_tests();
  const std::vector<uint32_t> px = Picture();
  // Files are named after the multiple of 60 reached, not the counter itself: 61 gives
  // frame_000060 and 130 gives frame_000120, while 30 gives no file.
  for (uint32_t frame : {0u, 30u, 61u, 130u}) {
    snes_frame_counter = frame;
    RtlWidescreenPresent(nullptr, 0, px.data(), 5, 3);
  }
  snes_frame_counter = 0;
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory iterator returns entries in no set order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp"}));
  ExpectBmpShows(dir / "frame_000120.bmp", px);
  // 14 bytes of file header and 40 of info header, then 4 bytes a pixel: 114 in all.
  EXPECT_EQ(fs::file_size(dir / "frame_000000.bmp"), 54u + 15u * 4u);
  fs::remove_all(dir);
}

TEST(FramePresent, OneCaptureAtAFrame) {
  const fs::path dir = TempDir("one");
  const fs::path file = dir / "shot.bmp";
  setenv("QUILLON_FRAME_BMP", file.c_str(), 1);
  setenv("QUILLON_FRAME_BMP_FRAME", "5", 1);
  rtl_frame_present_reset_for_tests();
  std::vector<uint32_t> px = Picture();
  snes_frame_counter = 4;
  RtlWidescreenPresent(nullptr, 0, px.data(), 5, 3);
  EXPECT_FALSE(fs::exists(file));
  snes_frame_counter = 5;
  RtlWidescreenPresent(nullptr, 0, px.data(), 5, 3);
  ASSERT_TRUE(fs::exists(file));
  ExpectBmpShows(file, px);
  // Once per run: a later picture does not replace it.
  const std::vector<uint32_t> first = px;
  // Pixel 0 was pure green, so a second capture over the file would fail the comparison with the
  // first picture.
  px[0] = 0x00FFFFFF;
  snes_frame_counter = 6;
  RtlWidescreenPresent(nullptr, 0, px.data(), 5, 3);
  ExpectBmpShows(file, first);
  snes_frame_counter = 0;
  fs::remove_all(dir);
}

TEST(FramePresent, UnwritableCaptureIsSkipped) {
  setenv("QUILLON_FRAME_BMP", "/nonexistent-folder/x/shot.bmp", 1);
  rtl_frame_present_reset_for_tests();
  const std::vector<uint32_t> px = Picture();
  // The pitch equals the row length, so the whole vectors can be compared: the copy must succeed
  // although the capture cannot be written.
  std::vector<uint32_t> dst(15);
  RtlWidescreenPresent(dst.data(), 5 * 4, px.data(), 5, 3);
  EXPECT_EQ(dst, px);
  EXPECT_FALSE(rtl_write_bmp("/nonexistent-folder/x/shot.bmp", px.data(), 5, 3));
}

}  // namespace
