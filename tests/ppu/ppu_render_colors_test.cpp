// Output colour tables: names, the build switch, the values of every kind, mapping.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_colors.h"
#include "runtime/base/env_switch.h"

namespace {

// Checks the table that turns 15-bit colours into the 24-bit colours of a chosen screen kind. That
// table is state shared by the whole process: setting up a kind builds it or switches it off, and
// the entry lookup and the mapping then use whatever was set last. Tests that read colours
// therefore set a kind first and do not depend on the order they run in. The kind can also come
// from an environment switch, which takes the same lower-case names.
TEST(PpuColorLut, KindNames) {
  const struct {
    const char* name;
    bool ok;
    int kind;
  } cases[] = {{"raw", true, 0}, {"crt", true, 1}, {"composite", true, 2}, {"trinitron", true, 3},
               {"CRT", false, -7}, {"", false, -7}, {"crt ", false, -7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // -7 is no kind's number, so it shows that a rejected name leaves the output untouched.
    int kind = -7;
    EXPECT_EQ(snes_color_lut_kind_from_name(c.name, &kind), c.ok);
    EXPECT_EQ(kind, c.kind);
  }
  int kind = -7;
  EXPECT_FALSE(snes_color_lut_kind_from_name(nullptr, &kind));
  EXPECT_STREQ(snes_color_lut_kind_name(0), "Raw");
  EXPECT_STREQ(snes_color_lut_kind_name(1), "CRT");
  EXPECT_STREQ(snes_color_lut_kind_name(2), "Composite");
  EXPECT_STREQ(snes_color_lut_kind_name(3), "Trinitron");
  EXPECT_STREQ(snes_color_lut_kind_name(4), "Raw");
}

// Values worked out independently from the primaries, gamma, gain and black level.
TEST(PpuColorLut, TableValuesPerKind) {
  const struct {
    int kind;
    uint32_t black, white, red, green, blue, grey16;
  } cases[] = {
      {1, 0x0D0D0D, 0xF6F6F6, 0xEF270D, 0x3FF20D, 0x1F26F6, 0x797979},
      {2, 0x1D1D1D, 0xF4F4F4, 0xED2E1D, 0x43F01D, 0x282DF4, 0x767676},
      {3, 0x070707, 0xF9F9F9, 0xFF2C0C, 0x07F531, 0x1C23F6, 0x7C7C7C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(snes_color_lut_setup_kind(c.kind), 1);
    EXPECT_TRUE(snes_color_lut_active());
    EXPECT_EQ(snes_color_lut_entry(0), c.black);  // black is lifted, never 0 here
    EXPECT_EQ(snes_color_lut_entry(0x7FFF), c.white);
    // The index holds red in its low five bits, but the result holds it in the high byte: for kind
    // 1, 0x001F gives 0xEF270D.
    EXPECT_EQ(snes_color_lut_entry(0x001F), c.red);
    EXPECT_EQ(snes_color_lut_entry(0x03E0), c.green);
    EXPECT_EQ(snes_color_lut_entry(0x7C00), c.blue);
    // Mid grey has 16 in each field: 16 << 10 | 16 << 5 | 16 = 0x4210.
    EXPECT_EQ(snes_color_lut_entry(0x4210), c.grey16);
  }
}

TEST(PpuColorLut, MapUsesTopFiveBitsAndKeepsTopByte) {
  ASSERT_EQ(snes_color_lut_setup_kind(2), 1);
  // Pure red 0xF8 in the frame's format is 15-bit index 31; low bits are ignored.
  std::vector<uint32_t> src = {0x00000000, 0xAB000000, 0x00FF0707, 0x12F80000, 0x00FFFFFF};
  std::vector<uint32_t> dst(src.size());
  snes_color_lut_map(src.data(), dst.data(), static_cast<int>(src.size()));
  EXPECT_EQ(dst[0], 0x001D1D1Du);
  EXPECT_EQ(dst[1], 0xAB1D1D1Du);
  // 0xFF >> 3 is 31 and 0x07 >> 3 is 0, so 0x00FF0707 lands on pure red.
  EXPECT_EQ(dst[2], snes_color_lut_entry(31));
  EXPECT_EQ(dst[3], 0x12000000u | snes_color_lut_entry(31));
  EXPECT_EQ(dst[4], 0x00F4F4F4u);
  // In place gives the same.
  snes_color_lut_map(src.data(), src.data(), static_cast<int>(src.size()));
  EXPECT_EQ(src, dst);
}

TEST(PpuColorLut, KindZeroAndBadKindSwitchMappingOff) {
  // A working table comes first, so that switching it off is a visible change.
  ASSERT_EQ(snes_color_lut_setup_kind(1), 1);
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  EXPECT_FALSE(snes_color_lut_active());
  std::vector<uint32_t> src = {0x00123456, 0xFF000000};
  std::vector<uint32_t> dst(2);
  snes_color_lut_map(src.data(), dst.data(), 2);
  EXPECT_EQ(dst, src);
  ASSERT_EQ(snes_color_lut_setup_kind(3), 1);
  EXPECT_EQ(snes_color_lut_setup_kind(4), -1);
  EXPECT_FALSE(snes_color_lut_active());
}

TEST(PpuColorLut, ScreenSwitch) {
  const struct {
    const char* value;  // null: unset
    bool built;
  } cases[] = {{nullptr, false}, {"", false}, {"raw", false}, {"CRT", false}, {"bogus", false}, {"crt", true},
               {"trinitron", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Drops the table of the case before, which could otherwise pass for one built here.
    snes_color_lut_setup_kind(0);
    if (c.value)
      setenv("QUILLON_SCREEN", c.value, 1);
    else
      unsetenv("QUILLON_SCREEN");
    // Must follow the change to the environment and precede the setup that reads it.
    env_switch_reset();
    EXPECT_EQ(snes_color_lut_setup(), c.built);
    EXPECT_EQ(snes_color_lut_active(), c.built);
  }
  unsetenv("QUILLON_SCREEN");
}

}  // namespace
