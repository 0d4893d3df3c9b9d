/*
 * Feeds table text and table files to the translation reader and checks the entries it builds, the
 * error text a refusal leaves, and how the single-value parsers treat odd input. Results land in
 * one shared object behind state(), so the tests that load tables empty it around themselves. Text
 * cases go straight to read_table_text; path cases go through snes_text_xlate_init_c, whose
 * failures are read back with snes_text_xlate_last_error_c. The last test hands raw values, quotes
 * included, directly to the parsers.
 */
#include "mods/translation/translation_table.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mods/translation/translation_engine.h"
#include "tests/mods/mod_fixture.h"

using namespace Quillon::xlate;
using mods_test::TempDir;
using mods_test::write_file;

namespace {

// Clears the shared state at both ends of a test; the destructor also runs when a failed ASSERT
// returns early, so the next test inherits nothing.
struct Fresh {
  Fresh() { state() = State{}; }
  ~Fresh() { state() = State{}; }
};

// Empties the state first, so what is found afterwards, even after a refusal, came from this text
// alone.
bool Read(const std::string &text) {
  state() = State{};
  return read_table_text(text);
}

}  // namespace

TEST(TranslationTable, EverySectionWithItsKeys) {
  Fresh fresh;
  ASSERT_TRUE(Read(R"(# a table
default_lang = "pt"
fallback_pt = "es"
en_fallback = "pt"
ignored = "x"

[[glyph]]
char = "ã"
hex = "01 02-03:04_05"
[[glyph]]
utf8 = "#"   # a quoted '#' is text
bytes_hex = "0A"
[[glyph]]
char = "odd"
hex = "123"

[[rom_patch]]
addr = 0x10
src_hex = "41 42"
pt_hex = "61 62"
es = "xy"

[[ram_patch]]
address = 16
source_hex = "4142"
pt = "ab"
pt_hex = "6162"
fr = 7

[[entry]]
addr = "12"
[[glyph_label]]
addr = 1
[[vram_patch]]
addr = 0x0B58
src_hex = "01 00"
guard_address = 0x100
guard_hex = "EE"
pt = "A"
[[notes]]
addr = 5
[[]]
default_lang = "es"
)"));
  const State &st = state();
  EXPECT_TRUE(st.loaded);
  EXPECT_EQ(st.default_language, "es");  // the empty header went back to the top level
  EXPECT_EQ(st.fallbacks.at("pt"), "es");
  // Both spellings name the language that falls back: fallback_pt and en_fallback give pt to es
  // and en to pt.
  EXPECT_EQ(st.fallbacks.at("en"), "pt");
  EXPECT_EQ(st.fallbacks.size(), 2u);
  ASSERT_EQ(st.glyphs.size(), 2u);  // the glyph with three hex digits kept no bytes and was dropped
  EXPECT_EQ(st.glyphs[0].text, "ã");
  // Space, dash, colon and underscore each pass as separators between the hex pairs.
  EXPECT_EQ(st.glyphs[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(st.glyphs[1].text, "#");
  ASSERT_EQ(st.rom_patches.size(), 1u);
  EXPECT_EQ(st.rom_patches[0].kind, "rom_patch");
  EXPECT_EQ(st.rom_patches[0].address, 16u);
  EXPECT_EQ(st.rom_patches[0].bytes_by_language.at("pt"), (std::vector<uint8_t>{0x61, 0x62}));
  EXPECT_EQ(st.rom_patches[0].text_by_language.at("es"), "xy");
  // The entry and glyph_label sections share this list with ram_patch, in table order, and kind
  // tells them apart. The notes section adds to none of the lists.
  ASSERT_EQ(st.ram_patches.size(), 3u);
  EXPECT_EQ(st.ram_patches[0].address, 16u);  // decimal and 0x forms agree
  EXPECT_EQ(st.ram_patches[0].text_by_language.at("pt"), "ab");
  EXPECT_EQ(st.ram_patches[0].bytes_by_language.at("pt"), (std::vector<uint8_t>{0x61, 0x62}));
  EXPECT_EQ(st.ram_patches[0].text_by_language.count("fr"), 0u);  // not a quoted string
  EXPECT_EQ(st.ram_patches[1].kind, "entry");
  EXPECT_EQ(st.ram_patches[1].address, 0u);  // a quoted number is no number...
  EXPECT_EQ(st.ram_patches[1].text_by_language.at("addr"), "12");  // ...but a text for a language "addr"
  EXPECT_EQ(st.ram_patches[2].kind, "glyph_label");
  ASSERT_EQ(st.vram_patches.size(), 1u);
  EXPECT_EQ(st.vram_patches[0].guard_address, 0x100u);
  EXPECT_EQ(st.vram_patches[0].guard, (std::vector<uint8_t>{0xEE}));
}

TEST(TranslationTable, DamagedLinesAndFilesAreRefusedWithTheirMessages) {
  Fresh fresh;
  EXPECT_FALSE(Read("default_lang = \"pt\"\n\n[glyph]\nchar = \"a\"\n"));
  EXPECT_EQ(state().error, "invalid translation line 3");
  EXPECT_FALSE(state().loaded);
  EXPECT_EQ(state().default_language, "pt");  // what was read stays, unused

  EXPECT_FALSE(snes_text_xlate_init_c(nullptr, "pt"));
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing translation table path");
  EXPECT_FALSE(snes_text_xlate_init_c("", "pt"));
  EXPECT_FALSE(snes_text_xlate_init_c("/nonexistent/table.txt", "pt"));
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "cannot open translation table: /nonexistent/table.txt");

  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test.
  const std::string fifo = (dir.path() / "fifo.txt").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(snes_text_xlate_init_c(fifo.c_str(), "pt"));  // not waited on
  EXPECT_EQ(std::string(snes_text_xlate_last_error_c()), "cannot open translation table: " + fifo);
  const std::string big = (dir.path() / "big.txt").string();
  // One byte over the limit, and nothing but '#', so the text itself offers no bad line to refuse.
  write_file(big, std::string(kTableSizeLimit + 1, '#'));
  EXPECT_FALSE(snes_text_xlate_init_c(big.c_str(), "pt"));
  EXPECT_EQ(std::string(snes_text_xlate_last_error_c()), "translation table is larger than 4 MiB: " + big);

  const std::string good = (dir.path() / "good.txt").string();
  write_file(good, "[[glyph]]\nchar = \"a\"\n");  // a glyph without bytes: an empty map
  // A null language still loads the table and selects "off".
  ASSERT_TRUE(snes_text_xlate_init_c(good.c_str(), nullptr));
  EXPECT_EQ(state().language, "off");
  EXPECT_TRUE(state().glyphs.empty());
  EXPECT_EQ(state().table_path, good);
}

TEST(TranslationTable, ValueParsers) {
  // The values include their own quotes. Only the outermost pair delimits, so an inner quote is
  // kept; an unknown escape, a backslash just before the last quote and a lone quote are refused.
  struct StringCase {
    const char *value;
    bool ok;
    const char *out;
  } strings[] = {{"\"\"", true, ""},        {"\"a\\tb\"", true, "a\tb"}, {"\"q\"q\"", true, "q\"q"},
                 {"\"\\x\"", false, ""},    {"\"a\\\"", false, ""},      {"x", false, ""},
                 {"\"", false, ""},         {" \"pad\" ", true, "pad"}};
  for (const StringCase &c : strings) {
    std::string out;
    EXPECT_EQ(parse_string(c.value, &out), c.ok) << c.value;
    // The output is compared only after success; what a refusal leaves in it is not pinned down.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.value;
    }
  }
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(parse_hex("\"\"", &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(parse_hex("\"aB cd\"", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_FALSE(parse_hex("\"zz\"", &bytes));
  // Valid digits are still refused without quotes.
  EXPECT_FALSE(parse_hex("ab", &bytes));
  uint32_t n = 0;
  EXPECT_TRUE(parse_u32("0xFFFFFFFF", &n));
  EXPECT_EQ(n, 0xFFFFFFFFu);
  EXPECT_TRUE(parse_u32("4294967295", &n));
  // One past the 32-bit maximum must fail, not wrap to 0.
  EXPECT_FALSE(parse_u32("4294967296", &n));
  EXPECT_FALSE(parse_u32("0x", &n));
  EXPECT_FALSE(parse_u32("", &n));
  EXPECT_FALSE(parse_u32("12a", &n));
  EXPECT_FALSE(parse_u32("-1", &n));
}
