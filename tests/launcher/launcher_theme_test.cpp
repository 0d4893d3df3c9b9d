/*
 * Looks launcher themes up by console key and pins what comes back. The first test tells themes
 * apart by the red part of their accent, one number per key, and the second requires the
 * per-console constructors to give the same bytes as the lookup. The later tests hold the shared
 * sizes and state colours fixed over nine keys, then check a few link and text colours of single
 * themes. The tests share no state, as each asks for its themes afresh.
 */
#include "launcher/launcher_theme.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Raw bytes are compared, so padding inside the struct would count too, and 0.0f would differ from
// -0.0f.
bool same(const LauncherTheme &a, const LauncherTheme &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each theme told apart by its accent (red component) from the table.
float accent_r(const char *key) { return launcher_theme_by_name(key).accent.r; }

TEST(LauncherTheme, KeyLookupTable) {
  struct Case {
    const char *key;
    float accent_r;  // 0.604 default, 0.18 PlayStation, 0.463 GBA, 0.859 GBC, 0.545 GB,
                     // 0.09 Genesis, 0.078 DS, 0.878 N64, 0.898 NES
  } cases[] = {
      {nullptr, 0.604f}, {"", 0.604f},      {"snes", 0.604f},   {"SNES", 0.604f},  {"smsgg", 0.604f},
      {"vb", 0.604f},    {"psx", 0.18f},    {"PS2", 0.18f},     {"Ps", 0.18f},     {"p", 0.604f},
      {"pc", 0.604f},    {"GBA", 0.463f},   {"gbc", 0.859f},    {"GBColor", 0.859f}, {"gb", 0.545f},
      {"gbx", 0.545f},   {"genesis", 0.09f}, {"Gen", 0.09f},    {"ge", 0.09f},     {"g", 0.604f},
      {"gc", 0.604f},    {"nds", 0.078f},   {"N64", 0.878f},    {"nes", 0.898f},   {"NES", 0.898f},
      {"nesx", 0.898f},  {"nd", 0.604f},    {"nx", 0.604f},     {"n", 0.604f},
  };
  for (const Case &c : cases) EXPECT_FLOAT_EQ(accent_r(c.key), c.accent_r) << (c.key ? c.key : "null");
}

TEST(LauncherTheme, ConstructorsMatchTheLookup) {
  EXPECT_TRUE(same(launcher_theme_by_name("n64"), launcher_theme_n64()));
  EXPECT_TRUE(same(launcher_theme_by_name("nes"), launcher_theme_nes()));
  EXPECT_TRUE(same(launcher_theme_by_name("gbc"), launcher_theme_gbc()));
  EXPECT_TRUE(same(launcher_theme_by_name("gb"), launcher_theme_gb()));
  EXPECT_TRUE(same(launcher_theme_by_name("genesis"), launcher_theme_genesis()));
  EXPECT_TRUE(same(launcher_theme_by_name(nullptr), launcher_theme_by_name("snes")));
}

TEST(LauncherTheme, EveryThemeSharesSizesAndStateColoursAndOnlyThreeDrawScanlines) {
  struct Case {
    const char *key;
    int overlay;
  } cases[] = {{"snes", 1}, {"psx", 0}, {"gba", 0}, {"gbc", 0}, {"gb", 0},
               {"genesis", 1}, {"nds", 0}, {"n64", 0}, {"nes", 1}};
  for (const Case &c : cases) {
    const LauncherTheme t = launcher_theme_by_name(c.key);
    EXPECT_EQ(t.scanline_overlay, c.overlay) << c.key;
    EXPECT_EQ(t.space_xs, 4);
    EXPECT_EQ(t.space_s, 8);
    EXPECT_EQ(t.space_m, 16);
    EXPECT_EQ(t.space_l, 24);
    EXPECT_EQ(t.rounding_s, 6);
    EXPECT_EQ(t.rounding_l, 14);
    EXPECT_EQ(t.row_height, 44);
    EXPECT_EQ(t.font_size, 18);
    // 2.5 is exact in binary, so plain equality holds; decimal fractions such as 0.89 are compared
    // with a tolerance.
    EXPECT_EQ(t.focus_width, 2.5f);
    EXPECT_FLOAT_EQ(t.success.g, 0.89f);
    EXPECT_FLOAT_EQ(t.warning.r, 0.961f);
    EXPECT_FLOAT_EQ(t.focus.b, 0.902f);
    EXPECT_FLOAT_EQ(t.scanline.a, 0.18f);
    EXPECT_EQ(t.scanline.r, 0.0f);
    EXPECT_EQ(t.bg.a, 1.0f);
  }
}

TEST(LauncherTheme, HandheldThemesKeepTheDefaultLinkAndDarkTextOnBrightAccents) {
  const LauncherTheme d = launcher_theme_by_name(nullptr);
  EXPECT_FLOAT_EQ(launcher_theme_gbc().link.r, d.link.r);
  EXPECT_FLOAT_EQ(launcher_theme_gb().link.b, d.link.b);
  EXPECT_FLOAT_EQ(launcher_theme_gb().on_accent.r, 0.043f);
  EXPECT_FLOAT_EQ(launcher_theme_by_name("nds").on_accent.b, 0.055f);
  EXPECT_FLOAT_EQ(launcher_theme_by_name("nds").link.g, 0.573f);
  EXPECT_FLOAT_EQ(launcher_theme_n64().link.b, 0.878f);
  EXPECT_EQ(d.on_accent.r, 1.0f);
}

}  // namespace
