// The frame dump's files, compared with bytes built here from the layouts
// (BMP header fields, JSON texts), not with the writer's own output.
#include "overlays/diagnostics/frame_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/base/env_switch.h"
#include "runtime/services/diag_services.h"
#include "tests/host/config/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Every test starts and ends with the four switches unset and the dump's own state reset, because
// both belong to the whole process and would carry over into the next test.
class FrameDump : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : {"QUILLON_FRAMEDUMP_PIXELS", "QUILLON_FRAMEDUMP_START", "QUILLON_FRAMEDUMP_END",
                          "QUILLON_FRAMEDUMP_VIDEO"})
      unsetenv(v);
    FrameDump_ResetForTests();
  }
  void TearDown() override {
    SetUp();
  }
  static void Init() {
    // The text printed by FrameDump_Init is captured so that tests can compare the announced
    // folder and range; the next Init replaces it.
    testing::internal::CaptureStderr();
    FrameDump_Init("dump");
    message_ = testing::internal::GetCapturedStderr();
  }
  TempFolder dir_;
  static std::string message_;
};
std::string FrameDump::message_;

std::string Bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }
void Le(std::string *s, uint32_t v, int n) {
  // Lowest byte first, whatever the host's byte order: Le(&s, 70, 4) appends 46 00 00 00.
  for (int i = 0; i < n; i++) s->push_back(char(uint8_t(v >> (8 * i))));
}

TEST_F(FrameDump, TheRangeComesFromTheSwitchesInAnyBase) {
  setenv("QUILLON_FRAMEDUMP_START", "100", 1);
  setenv("QUILLON_FRAMEDUMP_END", "0x6f", 1);
  Init();
  EXPECT_EQ(message_, "framedump: writing to 'dump' frames 100..111\n");
  EXPECT_EQ(g_framedump_callback, framedump_callback);
  std::vector<uint8_t> wram(kFrameDumpWramSize, 0);
  // Frames 98 to 113 go two beyond the range on each side, which shows that both 100 and 111 are
  // included.
  for (uint32_t f = 98; f < 114; f++) g_framedump_callback(f, wram.data());
  for (uint32_t f = 98; f < 114; f++) {
    char name[64];
    std::snprintf(name, sizeof name, "dump/frame_%06u.json", f);
    EXPECT_EQ(fs::exists(name), f >= 100 && f <= 111) << f;
  }
  // Octal with a leading zero; nonsense reads as 0.
  FrameDump_ResetForTests();
  setenv("QUILLON_FRAMEDUMP_START", "010", 1);
  setenv("QUILLON_FRAMEDUMP_END", "lots", 1);
  Init();
  EXPECT_EQ(message_, "framedump: writing to 'dump' frames 8..0\n");
  FrameDump_ResetForTests();
  unsetenv("QUILLON_FRAMEDUMP_START");
  unsetenv("QUILLON_FRAMEDUMP_END");
  Init();
  EXPECT_EQ(message_, "framedump: writing to 'dump' frames 0..4294967295\n");
}

TEST_F(FrameDump, TheWorkRamFilesCarryItsCrc) {
  Init();
  std::vector<uint8_t> wram(kFrameDumpWramSize);
  // The factor 7 is odd, so each run of 256 bytes holds every byte value once before the pattern
  // repeats.
  for (size_t i = 0; i < wram.size(); i++) wram[i] = uint8_t(i * 7);
  framedump_callback(7, wram.data());
  framedump_callback(1234567, wram.data());  // seven digits
  framedump_callback(8, nullptr);
  // 0x684735A1: CRC-32 of this pattern, worked out with another implementation (zlib).
  EXPECT_EQ(ReadText("dump/frame_000007.json"),
            "{\n  \"frame\": 7,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x684735A1\"\n}\n");
  EXPECT_EQ(ReadText("dump/frame_000007_wram.bin"), Bytes(wram));
  EXPECT_TRUE(fs::exists("dump/frame_1234567.json"));
  EXPECT_FALSE(fs::exists("dump/frame_000008.json"));
  // Without the pixel switch no picture is written.
  std::vector<uint32_t> px(4, 0xFF112233u);
  FrameDump_Present(7, px.data(), 8, 2, 2);
  EXPECT_FALSE(fs::exists("dump/frame_000007.bmp"));
  // Nothing but the three files of this folder: no temporary files are left.
  int files = 0;
  for (const auto &e : fs::directory_iterator("dump")) files += e.is_regular_file();
  // Two frames were written, 7 and 1234567, each with a JSON and a work RAM file; the null and
  // picture calls add none.
  EXPECT_EQ(files, 4);
}

TEST_F(FrameDump, ThePictureIsATopDown32BitBmp) {
  // Only the exact text "1" turns pictures on, so a trailing space or a second digit must leave
  // them off.
  for (const char *almost : {"1 ", "11"}) {
    setenv("QUILLON_FRAMEDUMP_PIXELS", almost, 1);
    FrameDump_ResetForTests();
    Init();
    const uint32_t px[4] = {1, 2, 3, 4};
    FrameDump_Present(0, px, 8, 2, 2);
    EXPECT_FALSE(fs::exists("dump/frame_000000.bmp")) << almost;
  }
  setenv("QUILLON_FRAMEDUMP_PIXELS", "1", 1);
  FrameDump_ResetForTests();
  Init();
  // 2 x 2 with a pitch of 3 pixels: the third pixel of each row is not written.
  const uint32_t px[6] = {0x00112233u, 0x80445566u, 0xDEADBEEFu, 0x01020304u, 0xFFFFFFFFu, 0xDEADBEEFu};
  // The pitch is in bytes, 12 for three pixels. 0xDEADBEEF marks the padding and would show up in
  // the file if whole pitches were copied.
  FrameDump_Present(5, px, 12, 2, 2);
  std::string want = "BM";
  // 14 bytes of file header and 40 of info header make 54; four pixels of 4 bytes add 16, so this
  // field is 70.
  Le(&want, 54 + 16, 4);
  Le(&want, 0, 4);
  Le(&want, 54, 4);
  Le(&want, 40, 4);
  Le(&want, 2, 4);
  // In a BMP a negative height means that the first stored row is the top one, so the rows below
  // follow in source order.
  Le(&want, 0xFFFFFFFEu, 4);  // -2
  Le(&want, 1, 2);
  Le(&want, 32, 2);
  Le(&want, 0, 4);
  Le(&want, 16, 4);
  want += std::string(16, '\0');
  // Each pixel goes out whole, with its top byte unchanged (00, 80, 01, FF).
  for (uint32_t v : {px[0], px[1], px[3], px[4]}) Le(&want, v, 4);
  EXPECT_EQ(ReadText("dump/frame_000005.bmp"), want);

  // 257 x 224: the size and height fields.
  std::vector<uint32_t> wide(257 * 224, 0xFF000000u);
  FrameDump_Present(6, wide.data(), 257 * 4, 257, 224);
  std::string bmp = ReadText("dump/frame_000006.bmp");
  ASSERT_EQ(bmp.size(), 54u + 257 * 224 * 4);
  std::string size_field, height_field;
  Le(&size_field, 54 + 257 * 224 * 4, 4);
  Le(&height_field, uint32_t(-224), 4);
  EXPECT_EQ(bmp.substr(2, 4), size_field);
  EXPECT_EQ(bmp.substr(22, 4), height_field);

  // Sizes it refuses.
  struct Case {
    uint32_t pitch, w, h;
  } bad[] = {{7, 2, 2}, {8, 0, 2}, {8, 2, 0}, {65540, 16385, 1}, {8, 2, 16385}};
  // In turn: a pitch shorter than a row (7 < 2 x 4), no width, no height, a width of 16,385 whose
  // pitch does fit, and a height of 16,385.
  for (const Case &c : bad) {
    // There is room for four rows only, so the tall case relies on being refused before its pixels
    // are read.
    std::vector<uint32_t> big(size_t(c.pitch / 4 + 1) * 4, 0);
    FrameDump_Present(9, big.data(), c.pitch, c.w, c.h);
    EXPECT_FALSE(fs::exists("dump/frame_000009.bmp")) << c.pitch << " " << c.w << " " << c.h;
  }
  FrameDump_Present(9, nullptr, 8, 2, 2);
  EXPECT_FALSE(fs::exists("dump/frame_000009.bmp"));
}

TEST_F(FrameDump, PictureProcessorFilesNeedTheVideoSwitch) {
  setenv("QUILLON_FRAMEDUMP_PIXELS", "1", 1);
  Init();
  std::unique_ptr<Ppu> ppu(new Ppu());
  ppu->bgmode = 1;
  // The two bytes are joined with bg34nba on top: 0x4321 is the 17185 in the JSON. The three
  // windowsel bytes join the same way, the first lowest, into 0x030201, which is 197121.
  ppu->bg12nba = 0x21;
  ppu->bg34nba = 0x43;
  const uint8_t bgsc[4] = {0x10, 0x20, 0x30, 0x40};
  for (int i = 0; i < 4; i++) {
    ppu->bgsc[i] = bgsc[i];
    ppu->hscroll[i] = uint16_t(100 + i);
    ppu->vscroll[i] = uint16_t(1000 + i);
    ppu->window[i] = uint8_t(200 + i);
  }
  ppu->tm = 0x13, ppu->ts = 0x04, ppu->tmw = 0x01, ppu->tsw = 0x02;
  ppu->cgadsub = 0x81, ppu->cgwsel = 0x02, ppu->fixed_color = 0x7FFF;
  ppu->windowsel[0] = 0x01, ppu->windowsel[1] = 0x02, ppu->windowsel[2] = 0x03;
  for (int i = 0; i < 32768; i++) ppu->vram[i] = uint16_t(i * 3);
  for (int i = 0; i < 256; i++) ppu->cgram[i] = uint16_t(0x7C00 | i);

  FrameDump_Ppu(3, ppu.get());
  EXPECT_FALSE(fs::exists("dump/frame_000003_ppu.json"));
  setenv("QUILLON_FRAMEDUMP_VIDEO", "1", 1);
  env_switch_reset();  // the switch is read again after a reset
  FrameDump_Ppu(3, ppu.get());
  FrameDump_Ppu(4, nullptr);
  EXPECT_EQ(ReadText("dump/frame_000003_ppu.json"),
            "{\"frame\":3,\"bgmode\":1,\"bg_tile_address\":17185,\"bg_maps\":[16,32,48,64],"
            "\"hscroll\":[100,101,102,103],\"vscroll\":[1000,1001,1002,1003],\"screen_enabled\":[19,4],"
            "\"screen_windowed\":[1,2],\"cgadsub\":129,\"cgwsel\":2,\"fixed_color\":32767,\"windowsel\":197121,"
            "\"window_positions\":[200,201,202,203]}\n");
  std::string vram, cgram;
  // The product passes 16 bits from i = 21846, where 65538 is stored as 2, so the cast must match
  // the one that filled the memory.
  for (int i = 0; i < 32768; i++) Le(&vram, uint16_t(i * 3), 2);
  for (int i = 0; i < 256; i++) Le(&cgram, uint16_t(0x7C00 | i), 2);
  EXPECT_EQ(ReadText("dump/frame_000003_vram.bin"), vram);
  EXPECT_EQ(ReadText("dump/frame_000003_cgram.bin"), cgram);
  EXPECT_FALSE(fs::exists("dump/frame_000004_ppu.json"));
}

}  // namespace
