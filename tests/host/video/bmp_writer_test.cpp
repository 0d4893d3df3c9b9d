// Screenshot files: the BMP header byte by byte, and names that never
// replace an earlier screenshot taken in the same second.
#include "host/video/bmp_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/config/temp_folder.h"

namespace {

TEST(BmpWriter, HeaderIsTheFiftyFourBytesOfA32BitBottomUpPicture) {
  uint8_t h[kBmpHeaderBytes];
  BmpHeader(h, 3, 2);
  // 3 x 2 x 4 = 24 bytes of pixels; file 78 bytes.
  const uint8_t want[kBmpHeaderBytes] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                                         40,  0,   0,  0, 3, 0, 0, 0, 2, 0, 0, 0,        // size, width, height
                                         1,   0,   32, 0, 0, 0, 0, 0, 24, 0, 0, 0,       // planes, bpp, BI_RGB, image
                                         0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(h, h + kBmpHeaderBytes), std::vector<uint8_t>(want, want + kBmpHeaderBytes));
  BmpHeader(h, 1920, 1080);
  uint32_t file = uint32_t(h[2]) | uint32_t(h[3]) << 8 | uint32_t(h[4]) << 16 | uint32_t(h[5]) << 24;
  EXPECT_EQ(file, 1920u * 1080u * 4u + 54u);
}

TEST(BmpWriter, WritesHeaderThenThePixelsAsGiven) {
  TempFolder dir;
  const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  FILE *f = std::fopen("a.bmp", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(WriteBmp(f, px, 2, 1));
  std::fclose(f);
  std::string s = ReadText("a.bmp");
  ASSERT_EQ(s.size(), 62u);
  EXPECT_EQ(s.substr(54), std::string("\1\2\3\4\5\6\7\10", 8));
}

TEST(BmpWriter, ScreenshotsInOneSecondGetDistinctNames) {
  TempFolder dir;
  std::filesystem::create_directory("shots");
  struct tm t {};
  t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 17, t.tm_hour = 4, t.tm_min = 5, t.tm_sec = 9;
  const char *want[] = {"shots/screenshot_20261217_040509.bmp", "shots/screenshot_20261217_040509_2.bmp",
                        "shots/screenshot_20261217_040509_3.bmp"};
  for (const char *name : want) {
    char path[256];
    FILE *f = OpenScreenshotFile("shots", &t, path, sizeof path);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_STREQ(path, name);
    std::fputs(name, f);
    std::fclose(f);
  }
  // The first file still holds what was written to it.
  EXPECT_EQ(ReadText(want[0]), want[0]);

  char path[256];
  FILE *f = OpenScreenshotFile("shots", nullptr, path, sizeof path);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_STREQ(path, "shots/screenshot_19000100_000000.bmp");
  // A folder that does not exist: no file, the name for the message.
  EXPECT_EQ(OpenScreenshotFile("absent", &t, path, sizeof path), nullptr);
  EXPECT_STREQ(path, "absent/screenshot_20261217_040509.bmp");
}

}  // namespace
