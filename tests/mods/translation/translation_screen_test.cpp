// The translation through the real frame loop: the picture-processor
// self-test draws PASS from its BG1 map; a table turns the map's text into
// FALA (its font has F, A and L), and the picture shows it. The expected
// picture is the same program with the map words written by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mods/plugin_registry.h"
#include "mods/translation/translation_engine.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/golden_image.h"

#ifdef TINDRAL_PPU_SELFTEST
namespace {

using namespace Quillon;

std::vector<uint8_t> SelftestRom() {
  std::ifstream in(TINDRAL_PPU_SELFTEST, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Glyph codes of the self-test's font; "PASS" sits at map word $05AC (row 13,
// column 12 of the map at word $0400), i.e. byte $0B58. Each map entry is a
// tile number and a zero attribute byte.
const char *kTable = R"(
default_lang = "pt"
[[glyph]]
char = "F"
hex = "04 00"
[[glyph]]
char = "A"
hex = "02 00"
[[glyph]]
char = "L"
hex = "06 00"
[[vram_patch]]
addr = 0x0B58
src_hex = "01 00 02 00 03 00 03 00"   # P A S S
pt = "FALA"
)";

}  // namespace

TEST(TranslationScreen, VramTextIsReplacedOnScreenThroughTheFrameLoop) {
  install_runtime_services();  // the frame loop's mod tick and the VRAM hook reach the engine
  const std::vector<uint8_t> rom = SelftestRom();

  // The expected picture: the untranslated program, its map words then set to F A L A by hand.
  std::vector<uint32_t> expected;
  {
    FrameConsole console(rom);
    ASSERT_TRUE(console.loaded);
    console.run(10);
    const uint16_t fala[4] = {4, 2, 6, 2};
    for (int i = 0; i < 4; i++) g_ppu->vram[0x05AC + i] = fala[i];
    console.draw_hash();
    expected = console.pixels;
  }

  xlate::state() = xlate::State{};
  xlate::state().language = "pt";
  ASSERT_TRUE(xlate::read_table_text(kTable)) << xlate::state().error;
  FrameConsole console(rom);
  ASSERT_TRUE(console.loaded);
  console.run(10);
  console.draw_hash();
  EXPECT_EQ(g_ppu->vram[0x05AC], 4);
  EXPECT_EQ(g_ppu->vram[0x05AD], 2);
  EXPECT_EQ(g_ppu->vram[0x05AE], 6);
  EXPECT_EQ(g_ppu->vram[0x05AF], 2);
  EXPECT_EQ(xlate::state().vram_applies, 1u);
  EXPECT_EQ(console.pixels, expected);
  golden::WritePng(std::string(TINDRAL_XLATE_PNG_DIR) + "/translated_selftest.png", console.pixels.data(), 256, 224, 256);
  xlate::state() = xlate::State{};
}
#endif
