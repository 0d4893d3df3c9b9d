// Each pass on a fake console (ROM, work RAM and VRAM arrays): known content,
// lengths, guards, the language chain and its fallbacks, encoding, and the
// debug JSON.
#include "mods/translation/translation_engine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mods/plugin_registry.h"
#include "ppu/ppu.h"
#include "runtime/services/mod_services.h"

using namespace Quillon::xlate;

namespace {

struct FakeConsole {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0);
  std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize, 0);
  std::vector<uint16_t> vram = std::vector<uint16_t>(kVramBytes / 2, 0);
  Memory memory() { return Memory{rom.data(), rom.size(), wram.data(), vram.data()}; }
  void put(std::vector<uint8_t> &mem, size_t at, const std::string &text) {
    std::memcpy(mem.data() + at, text.data(), text.size());
  }
  std::string get(const std::vector<uint8_t> &mem, size_t at, size_t n) const {
    return std::string(reinterpret_cast<const char *>(mem.data() + at), n);
  }
};

struct Loaded : ::testing::Test {
  void Load(const std::string &table, const char *language) {
    state() = State{};
    state().language = language;
    ASSERT_TRUE(read_table_text(table)) << state().error;
  }
  void TearDown() override { state() = State{}; }
  FakeConsole c;
};

const char *kTable = R"(
default_lang = "en"
fallback_br = "pt"
[[glyph]]
char = "ç"
hex = "7B"
[[glyph]]
char = "ã"
hex = "7C"

[[rom_patch]]
addr = 0x100
src_hex = "48 45 4C 4C 4F"   # HELLO
pt = "OLÁ!!"
es = "HOLA!"

[[ram_patch]]
addr = 0x7E0010
src_hex = "59 45 53"         # YES
pt = "SIM"
[[entry]]
addr = 0x7F0000
src_hex = "4E 4F"            # NO
pt_hex = "4E 41"
[[glyph_label]]
addr = 0x1FFFF
src_hex = "41 42"
pt = "ZZ"

[[vram_patch]]
addr = 0x0B58
src_hex = "01 00 02 00"
pt_hex = "04 00 06 00"
[[vram_patch]]
addr = 0x0C00
src_hex = "11 22"
guard_address = 0x0D01
guard_hex = "AA"
pt_hex = "33 44"
)";

}  // namespace

TEST_F(Loaded, EachPassWritesOnlyOverKnownText) {
  Load(kTable, "pt");
  c.put(c.rom, 0x100, "HELLO");
  c.put(c.wram, 0x10, "YES");
  c.put(c.wram, 0x10000, "NO");
  c.put(c.wram, 0x1FFFF, "A");  // the patch's end is past work RAM
  c.vram[0x0B58 / 2] = 0x0001;
  c.vram[0x0B5A / 2] = 0x0002;
  c.vram[0x0C00 / 2] = 0x2211;  // guarded: the guard decides, not the text
  c.vram[0x0D00 / 2] = 0xAA00;  // byte 0x0D01 is the high byte of word 0x0680

  apply_frame(c.memory());
  // "OLÁ!!": Á has no glyph and is not ASCII, so Portuguese is skipped for the ROM; no fallback, no write.
  EXPECT_EQ(c.get(c.rom, 0x100, 5), "HELLO");
  EXPECT_EQ(state().error, "missing glyph mapping for '\xC3\x81'");
  EXPECT_EQ(c.get(c.wram, 0x10, 3), "SIM");
  EXPECT_EQ(c.get(c.wram, 0x10000, 2), "NA");
  EXPECT_EQ(c.wram[0x1FFFF], 'A');
  EXPECT_EQ(c.vram[0x0B58 / 2], 0x0004);
  EXPECT_EQ(c.vram[0x0B5A / 2], 0x0006);
  EXPECT_EQ(c.vram[0x0C00 / 2], 0x4433);
  EXPECT_EQ(state().ram_applies, 2u);
  EXPECT_EQ(state().vram_applies, 2u);
  EXPECT_FALSE(state().rom_dirty);
  EXPECT_FALSE(state().vram_dirty);

  // RAM that holds something else is left alone; once the game puts the text back it is translated again.
  c.put(c.wram, 0x10, "XYZ");
  apply_frame(c.memory());
  EXPECT_EQ(c.get(c.wram, 0x10, 3), "XYZ");
  c.put(c.wram, 0x10, "YES");
  apply_frame(c.memory());
  EXPECT_EQ(c.get(c.wram, 0x10, 3), "SIM");

  // The game uploads VRAM again: without a write the pass does not run; after one it does.
  c.vram[0x0B58 / 2] = 0x0001;
  c.vram[0x0B5A / 2] = 0x0002;
  apply_frame(c.memory());
  EXPECT_EQ(c.vram[0x0B58 / 2], 0x0001);
  on_vram_write();
  apply_frame(c.memory());
  EXPECT_EQ(c.vram[0x0B58 / 2], 0x0004);

  // A guard that does not match leaves VRAM as it was, whatever the text bytes are.
  c.vram[0x0C00 / 2] = 0x2211;
  c.vram[0x0D00 / 2] = 0xAB00;
  on_vram_write();
  apply_frame(c.memory());
  EXPECT_EQ(c.vram[0x0C00 / 2], 0x2211);
  // With the guard back it is written even over unknown text.
  c.vram[0x0C00 / 2] = 0x9999;
  c.vram[0x0D00 / 2] = 0xAA00;
  on_vram_write();
  apply_frame(c.memory());
  EXPECT_EQ(c.vram[0x0C00 / 2], 0x4433);
}

// The picture processor hands each byte written to VRAM's port to the
// translation only while a table is loaded; with none, a DMA into VRAM goes
// over as a block, as on a console without mods.
TEST_F(Loaded, VramWritesAreWatchedOnlyWhileATableIsLoaded) {
  Quillon::install_runtime_services();
  state() = State{};
  EXPECT_EQ(snes_text_xlate_watches_vram_c(), 0);
  EXPECT_FALSE(ppu_vramPortWatched());
  snes_text_xlate_on_vram_write_c(0x0B58 / 2, 0);
  EXPECT_FALSE(state().loaded);

  Load(kTable, "pt");
  apply_frame(c.memory());
  ASSERT_FALSE(state().vram_dirty);
  EXPECT_EQ(snes_text_xlate_watches_vram_c(), 1);
  EXPECT_TRUE(ppu_vramPortWatched());
  snes_text_xlate_on_vram_write_c(0x0B58 / 2, 0);
  EXPECT_TRUE(state().vram_dirty);

  state() = State{};
  EXPECT_FALSE(ppu_vramPortWatched());
}

TEST_F(Loaded, LanguagesFallBackAndOffRestoresTheRom) {
  Load(kTable, "es");
  c.put(c.rom, 0x100, "HELLO");
  apply_frame(c.memory());
  EXPECT_EQ(c.get(c.rom, 0x100, 5), "HOLA!");
  EXPECT_EQ(state().rom_applies, 1u);
  // Brazilian falls back to Portuguese, which has RAM text.
  snes_text_xlate_set_language_c("br");
  c.put(c.wram, 0x10, "YES");
  apply_frame(c.memory());
  EXPECT_EQ(c.get(c.wram, 0x10, 3), "SIM");
  // "off": the ROM gets its source back (it holds a known translation); RAM is not written.
  snes_text_xlate_set_language_c("off");
  c.put(c.wram, 0x10, "YES");
  apply_frame(c.memory());
  EXPECT_EQ(c.get(c.rom, 0x100, 5), "HELLO");
  EXPECT_EQ(c.get(c.wram, 0x10, 3), "YES");
  // An empty language means the default ("en"), which has no text here.
  state().language = "";
  apply_frame(c.memory());
  EXPECT_EQ(c.get(c.wram, 0x10, 3), "YES");
  // A ROM patch past the image's end is never written.
  Load("[[rom_patch]]\naddr = 0x7FFE\nsrc_hex = \"0000 00\"\npt_hex = \"010101\"\n", "pt");
  apply_frame(c.memory());
  EXPECT_EQ(state().rom_applies, 0u);
}

TEST_F(Loaded, ChainEncodingAndJson) {
  Load("fallback_a = \"b\"\nfallback_b = \"a\"\nfallback_c = \"off\"\n"
       "fallback_1 = \"2\"\nfallback_2 = \"3\"\nfallback_3 = \"4\"\nfallback_4 = \"5\"\nfallback_5 = \"6\"\n"
       "fallback_6 = \"7\"\nfallback_7 = \"8\"\nfallback_8 = \"9\"\nfallback_9 = \"10\"\n"
       "[[glyph]]\nchar = \"é\"\nhex = \"80 81\"\n",
       "a");
  EXPECT_EQ(language_chain("a"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(language_chain("c"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(language_chain("off"), (std::vector<std::string>{}));
  EXPECT_EQ(language_chain(""), (std::vector<std::string>{"en"}));
  EXPECT_EQ(language_chain("1").size(), 8u);

  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(encode_text("Aé!", &out, &error));
  EXPECT_EQ(out, (std::vector<uint8_t>{'A', 0x80, 0x81, '!'}));
  EXPECT_FALSE(encode_text("€", &out, &error));
  EXPECT_EQ(error, "missing glyph mapping for '\xE2\x82\xAC'");
  ASSERT_TRUE(encode_text("", &out, &error));
  EXPECT_TRUE(out.empty());
  // A lead byte whose sequence runs past the end stands alone (and is not ASCII).
  EXPECT_FALSE(encode_text("\xE2\x82", &out, &error));

  char json[512];
  const int n = snes_text_xlate_debug_json_c(nullptr, json, sizeof json);
  EXPECT_EQ(size_t(n), std::strlen(json));
  EXPECT_STREQ(json,
               "{\"ok\":true,\"language\":\"a\",\"effective_language\":\"b\",\"table\":\"\",\"rom_patches\":0,"
               "\"ram_patches\":0,\"vram_patches\":0,\"glyphs\":1,\"language_fallbacks\":12,\"rom_applies\":0,"
               "\"ram_applies\":0,\"vram_applies\":0}");
  EXPECT_GT(snes_text_xlate_debug_json_c("stats", json, 8), 8);
  EXPECT_STREQ(json, "{\"ok\":t");
  snes_text_xlate_debug_json_c("reload", json, sizeof json);
  EXPECT_STREQ(json, "{\"ok\":false,\"error\":\"unsupported xlate command\"}");
  EXPECT_EQ(json_escape("a\"b\\c\td\n"), "a\\\"b\\\\c\\td\\n");

  char id[3];
  EXPECT_EQ(snes_text_xlate_identity_c(id, sizeof id), 1);
  EXPECT_STREQ(id, "a");
  snes_text_xlate_shutdown_c();
  EXPECT_EQ(snes_text_xlate_identity_c(id, sizeof id), 2);
  EXPECT_STREQ(id, "of");
  EXPECT_EQ(snes_text_xlate_identity_c(nullptr, 5), 0);
}
