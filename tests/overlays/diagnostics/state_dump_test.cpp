// The state dump's family of files from a console state set up here by hand;
// the expected bytes follow the layouts (BMP fields, JSON and TSV lines).
#include "overlays/diagnostics/state_dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_wlog.h"
#include "runtime/cart/cart.h"
#include "runtime/console/dma.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"
#include "tests/host/config/temp_folder.h"

namespace {

namespace fs = std::filesystem;

void Le(std::string *s, uint32_t v, int n) {
  // With n = 3 the top byte is dropped, as the 24-bit picture needs: 0xEE010005 becomes 05 00 01.
  for (int i = 0; i < n; i++) s->push_back(char(uint8_t(v >> (8 * i))));
}

// The console parts the dump reads, owned by the test and put back after.
class StateDump : public testing::Test {
 protected:
  void SetUp() override {
    // The globals are saved before they are replaced, and snes_ is cleared before its dma and cart
    // pointers are set, since the assignment would wipe them.
    saved_ppu_ = g_ppu, saved_snes_ = g_snes, saved_clock_ = g_cpu.master_clock;
    saved_hdmaen_ = g_quillon_last_hdmaen;
    ppu_.reset(new Ppu());
    snes_ = Snes{};
    dma_ = Dma{};
    cart_ = Cart{};
    snes_.dma = &dma_;
    snes_.cart = &cart_;
    g_ppu = ppu_.get();
    g_snes = &snes_;
    // The register log is shared by the whole process; emptied here, it holds only the writes a
    // test makes itself.
    ppu_wlog_clear_for_test();
  }
  void TearDown() override {
    // The globals must stop pointing at this fixture's members before those are destroyed.
    g_ppu = saved_ppu_, g_snes = saved_snes_, g_cpu.master_clock = saved_clock_;
    g_quillon_last_hdmaen = saved_hdmaen_;
    ppu_wlog_clear_for_test();
  }
  TempFolder dir_;
  std::unique_ptr<Ppu> ppu_;
  Snes snes_;
  Dma dma_;
  Cart cart_;
  Ppu *saved_ppu_;
  Snes *saved_snes_;
  uint64_t saved_clock_;
  uint8_t saved_hdmaen_;
};

TEST_F(StateDump, EveryFileOfAFixedMoment) {
  Ppu &p = *ppu_;
  p.inidisp = 0x0F, p.obsel = 0x03, p.bgmode = 0x09, p.mosaic = 0x10;
  for (int i = 0; i < 4; i++) p.bgsc[i] = uint8_t(0x11 * (i + 1)), p.hscroll[i] = uint16_t(i), p.vscroll[i] = uint16_t(500 + i);
  // Joined with bg34nba on top, these give 0x0201, the 513 of bg_tile_adr.
  p.bg12nba = 0x01, p.bg34nba = 0x02;
  p.m7sel = 0x80, p.setini = 0x04;
  // Negative entries show that the matrix is printed as signed 16-bit numbers: -1 must not come
  // out as 65535.
  const int16_t m7[8] = {256, -1, 0, 256, -4096, 4095, 12, -12};
  for (int i = 0; i < 8; i++) p.m7matrix[i] = m7[i];
  // The windowsel bytes join with the first lowest: 0xAA and, in the fourth place, 0x01 give
  // 0x010000AA, or 16777386. In the same way wbgobjlog gives 0x0105, or 261.
  p.fixed_color = 0x1234, p.windowsel[0] = 0xAA, p.windowsel[3] = 0x01, p.wbgobjlog[0] = 0x05, p.wbgobjlog[1] = 0x01;
  for (int i = 0; i < 4; i++) p.window[i] = uint8_t(10 * i);
  p.tm = 0x17, p.ts = 0x02, p.tmw = 0x01, p.tsw = 0x10, p.cgwsel = 0x30, p.cgadsub = 0x42;
  for (int i = 0; i < 32768; i++) p.vram[i] = uint16_t(i ^ 0x5555);
  for (int i = 0; i < 256; i++) p.cgram[i] = uint16_t(i * 129), p.oam[i] = uint16_t(0xFF00 | i);
  for (int i = 0; i < 32; i++) p.high_oam[i] = uint8_t(0xA0 + i);
  g_quillon_last_hdmaen = 0x06;
  for (int ch = 0; ch < 8; ch++) {
    // Most fields depend on the channel number, so a record in the wrong place shows up; fromB is
    // set on channel 7 only and hdmaActive on channel 2 only.
    DmaChannel &c = dma_.channel[ch];
    c.mode = uint8_t(ch), c.indirect = ch & 1, c.fromB = ch == 7, c.bAdr = uint8_t(0x18 + ch);
    c.aBank = 0x7E, c.aAdr = uint16_t(0x1000 * ch), c.indBank = 0x01, c.size = uint16_t(ch * 100), c.hdmaActive = ch == 2;
  }
  std::vector<uint8_t> sram(2048);
  for (size_t i = 0; i < sram.size(); i++) sram[i] = uint8_t(i * 5);
  cart_.ram = sram.data();
  cart_.ram_size = 2048;
  for (size_t i = 0; i < sizeof(g_ram); i++) g_ram[i] = uint8_t(i * 3 + 1);
  // Larger than 32 bits can hold, so a clock cut short on its way to the JSON would be noticed.
  g_cpu.master_clock = 123456789012ull;
  snes_.beam_v = 225, snes_.beam_h = 1000;
  // Two register writes of the current frame.
  uint32_t frame;
  int16_t line;
  // The log itself says which frame and line it will stamp on the writes. The same frame number
  // goes to the dump, and the expected rows are built from both.
  ppu_wlog_position(&frame, &line);
  // The source is a global that applies to the writes noted after it, so it is set before each one
  // and put back to the CPU at the end.
  g_ppu_wlog_src = kPpuWlogSrcCpu;
  ppu_wlog_note_reg(0x2100, 0x0F);
  g_ppu_wlog_src = kPpuWlogSrcHdma;
  ppu_wlog_note_reg(0x2122, 0x7C);
  g_ppu_wlog_src = kPpuWlogSrcCpu;

  // A host frame of 260 pixels a row (a 2-pixel margin each side), 3 rows.
  const int stride = 260, rows = 3;
  // Each pixel carries its own position: row 1, column 5 is 0xEE010005. A wrong margin, stride or
  // row order therefore changes the bytes.
  std::vector<uint32_t> host(size_t(stride) * rows);
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < stride; x++) host[size_t(y) * stride + size_t(x)] = 0xEE000000u | uint32_t(y << 16 | x);
  testing::internal::CaptureStderr();
  // The dump does not create its folder; a missing one makes it fail with -1. Its complaint is
  // captured to keep it out of the test output.
  EXPECT_EQ(snes_state_dump("out", "s", host.data(), stride * 4, 2, rows, frame), -1);  // no folder "out" yet
  testing::internal::GetCapturedStderr();
  fs::create_directory("out");
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_state_dump("out", "s", host.data(), stride * 4, 2, rows, frame), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  std::string fb, bmp = "BM";
  // The margin of 2 is skipped, so columns 2 to 257 of the host frame become the 256 of the
  // picture. This raw file keeps all four bytes of a pixel.
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < 256; x++) Le(&fb, host[size_t(y) * stride + size_t(x) + 2], 4);
  EXPECT_EQ(ReadText("out/s.fb.bgrx"), fb);
  // A row is 256 x 3 = 768 bytes, already a multiple of 4, so BMP needs no row padding; the whole
  // file is 54 + 2,304 = 2,358 bytes.
  Le(&bmp, 54 + 3 * 768, 4);
  Le(&bmp, 0, 4);
  Le(&bmp, 54, 4);
  Le(&bmp, 40, 4);
  Le(&bmp, 256, 4);
  Le(&bmp, 3, 4);
  Le(&bmp, 1, 2);
  Le(&bmp, 24, 2);
  Le(&bmp, 0, 4);
  Le(&bmp, 3 * 768, 4);
  bmp += std::string(16, '\0');
  // The height field above is positive, which in a BMP means bottom-up, so the last row comes
  // first.
  for (int y = rows - 1; y >= 0; y--)
    for (int x = 0; x < 256; x++) Le(&bmp, host[size_t(y) * stride + size_t(x) + 2], 3);
  EXPECT_EQ(ReadText("out/s.fb.bmp"), bmp);
  EXPECT_EQ(ReadText("out/s.wram.bin"), std::string(reinterpret_cast<const char *>(g_ram), sizeof(g_ram)));
  std::string vram, cgram, oam;
  for (int i = 0; i < 32768; i++) Le(&vram, uint16_t(i ^ 0x5555), 2);
  for (int i = 0; i < 256; i++) Le(&cgram, uint16_t(i * 129), 2), Le(&oam, uint16_t(0xFF00 | i), 2);
  // The 32 high bytes follow the 256 words directly, which makes 544 bytes in one file.
  for (int i = 0; i < 32; i++) oam.push_back(char(0xA0 + i));
  EXPECT_EQ(ReadText("out/s.vram.bin"), vram);
  EXPECT_EQ(ReadText("out/s.cgram.bin"), cgram);
  EXPECT_EQ(ReadText("out/s.oam.bin"), oam);
  EXPECT_EQ(ReadText("out/s.sram.bin"), std::string(sram.begin(), sram.end()));
  std::string regs = "{\n  \"frame\": " + std::to_string(frame) + ",\n" +
                     "  \"inidisp\": 15, \"obsel\": 3, \"bgmode\": 9, \"mosaic\": 16,\n"
                     "  \"bgsc\": [17, 34, 51, 68], \"bg_tile_adr\": 513,\n"
                     "  \"hscroll\": [0, 1, 2, 3], \"vscroll\": [500, 501, 502, 503],\n"
                     "  \"m7sel\": 128, \"setini\": 4, \"m7matrix\": [256, -1, 0, 256, -4096, 4095, 12, -12],\n"
                     "  \"fixed_color\": 4660, \"windowsel\": 16777386, \"wbgobjlog\": 261,\n"
                     "  \"window\": [0, 10, 20, 30],\n"
                     "  \"tm\": 23, \"ts\": 2, \"tmw\": 1, \"tsw\": 16,\n"
                     "  \"cgwsel\": 48, \"cgadsub\": 66,\n"
                     "  \"hdmaen_last\": 6,\n  \"dma\": [\n";
  // Each channel has a line of its own, with a comma after all but the last to keep the JSON
  // valid.
  for (int ch = 0; ch < 8; ch++)
    regs += "    {\"ch\": " + std::to_string(ch) + ", \"mode\": " + std::to_string(ch) + ", \"indirect\": " +
            std::to_string(ch & 1) + ", \"fromB\": " + std::to_string(ch == 7) + ", \"bAdr\": " +
            std::to_string(0x18 + ch) + ", \"aBank\": 126, \"aAdr\": " + std::to_string(0x1000 * ch) +
            ", \"indBank\": 1, \"size\": " + std::to_string(ch * 100) + ", \"hdmaActive\": " +
            std::to_string(ch == 2) + "}" + (ch < 7 ? "," : "") + "\n";
  regs += "  ]\n}\n";
  EXPECT_EQ(ReadText("out/s.regs.json"), regs);
  const std::string f = std::to_string(frame), l = std::to_string(line);
  EXPECT_EQ(ReadText("out/s.ppuw.tsv"),
            "# frame\tline\taddr\tvalue\tsource\n" + f + "\t" + l + "\t2100\t0F\tcpu\n" + f + "\t" + l + "\t2122\t7C\thdma\n");
  // Only register writes were noted by this test, so the transfer and sound logs hold nothing but
  // their heading lines.
  EXPECT_EQ(ReadText("out/s.dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  EXPECT_EQ(ReadText("out/s.apu.tsv"), "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n");
  EXPECT_FALSE(fs::exists("out/s.gsu.tsv"));  // no SuperFX on this board
  EXPECT_EQ(ReadText("out/s.info.json"),
            "{\"frame\": " + f +
                ", \"fb_width\": 256, \"fb_height\": 3, \"pixel_format\": \"BGRX8888\", \"source\": \"quillon\", "
                "\"layer_mask\": " +
                std::to_string(g_snes_ppu_dbg_layer_mask) +
                ", \"sram_size\": 2048, \"master_clock\": 123456789012, \"vpos\": 225, \"hpos\": 1000}\n");
}

TEST_F(StateDump, MissingPartsAreSkipped) {
  // Without a picture processor, save RAM or host frame the dump still returns 0; it leaves out
  // the files that depend on them and writes the rest.
  g_ppu = nullptr;
  cart_.ram = nullptr;
  cart_.ram_size = 0;
  // No folder: the files go to the working folder with no leading "/".
  EXPECT_EQ(snes_state_dump("", "bare", nullptr, 0, 0, 224, 5), 0);
  EXPECT_FALSE(fs::exists("bare.fb.bgrx"));
  EXPECT_FALSE(fs::exists("bare.fb.bmp"));
  EXPECT_FALSE(fs::exists("bare.vram.bin"));
  EXPECT_FALSE(fs::exists("bare.sram.bin"));
  EXPECT_TRUE(fs::exists("bare.wram.bin"));
  EXPECT_EQ(ReadText("bare.regs.json"), "");
  // 224 rows were asked for, but with no pixels to write the recorded height is 0.
  EXPECT_NE(ReadText("bare.info.json").find("\"fb_height\": 0,"), std::string::npos);
  EXPECT_NE(ReadText("bare.info.json").find("\"sram_size\": 0,"), std::string::npos);
  g_snes = nullptr;
  // A null folder works like the empty one above, and without a console the beam position is
  // reported as 0.
  EXPECT_EQ(snes_state_dump(nullptr, "none", nullptr, 0, 0, 0, 5), 0);
  EXPECT_NE(ReadText("none.info.json").find("\"vpos\": 0, \"hpos\": 0}"), std::string::npos);
  // A full picture: 54 + 224 x 768 bytes.
  std::vector<uint32_t> frame(256 * 224, 0xFF102030u);
  // A pitch of 1,024 bytes is exactly 256 pixels, so here the rows have no margin.
  EXPECT_EQ(snes_state_dump(nullptr, "full", frame.data(), 1024, 0, 224, 5), 0);
  EXPECT_EQ(fs::file_size("full.fb.bmp"), 172086u);
}

}  // namespace
