/*
 * Feeds the small parsers and checks behind the manifest with texts at and just past their limits.
 * Most tests loop over a table of input and expected outcome, and print the input when a check
 * fails. The parsers report success by their return value and write the result through a pointer,
 * so the result is compared only after a success.
 */
#include "mods/manifest_values.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quillon;

TEST(ManifestValues, TrimAndComments) {
  // Vertical tab and form feed count as white space at the ends; the space between x and y stays.
  EXPECT_EQ(trim(" \t\v\f\r\n x y \r\n"), "x y");
  EXPECT_EQ(trim(""), "");
  // Stripping a comment does not trim, so the blank before the # is kept. When a quote is never
  // closed, the rest of the line counts as quoted and its # stays.
  struct Case {
    const char *line, *kept;
  } cases[] = {
      {"a = 1 # note", "a = 1 "},
      {"a = \"x # y\" # z", "a = \"x # y\" "},
      {"a = \"x \\\" # y\" # z", "a = \"x \\\" # y\" "},  // escaped quote does not end the quoted part
      {"a = \"x \\# y\"", "a = \"x \\# y\""},
      {"# all comment", ""},
      {"a = \"open # never closed", "a = \"open # never closed"},
  };
  for (const Case &c : cases) EXPECT_EQ(strip_comment(c.line), c.kept) << c.line;
}

TEST(ManifestValues, ParseString) {
  // The value is trimmed and must then begin and end with a double quote; a lone quote cannot be
  // both. The known escapes are backslash, quote, n, r and t, and others are refused. The inputs
  // are escaped twice, once for C++ and once for the manifest.
  struct Case {
    const char *value;
    bool ok;
    const char *out;
  } cases[] = {
      {"\"plain\"", true, "plain"},
      {"  \"padded\"  ", true, "padded"},
      {"\"\"", true, ""},
      {"\"a\\\\b\\\"c\\nd\\re\\tf\"", true, "a\\b\"c\nd\re\tf"},
      {"\"in\"side\"", true, "in\"side"},  // an unescaped inner quote is copied
      {"\"bad \\x escape\"", false, ""},
      {"\"ends with \\\"", false, ""},  // backslash right before the closing quote
      {"\"", false, ""},
      {"bare", false, ""},
      {"'single'", false, ""},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(parse_string(c.value, &out), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.value;
    }
  }
}

TEST(ManifestValues, ParseIntAndBool) {
  int64_t v = 0;
  EXPECT_TRUE(parse_int(" 42 ", &v));
  EXPECT_EQ(v, 42);
  // The smallest value has a magnitude one above the largest positive one, so the sign must be
  // part of the range check.
  EXPECT_TRUE(parse_int("-9223372036854775808", &v));
  EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(parse_int("+9223372036854775807", &v));
  EXPECT_EQ(v, std::numeric_limits<int64_t>::max());
  // The two long numbers lie one step outside the 64-bit range. Hex is refused here, although
  // parse_hex_u32 takes it.
  for (const char *bad : {"", "-", "+", "9223372036854775808", "-9223372036854775809", "5.0", "5x", "0x10", "1 2"})
    EXPECT_FALSE(parse_int(bad, &v)) << bad;

  bool b = false;
  EXPECT_TRUE(parse_bool(" true ", &b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(parse_bool("false", &b));
  EXPECT_FALSE(b);
  for (const char *bad : {"True", "1", "yes", "on", ""}) EXPECT_FALSE(parse_bool(bad, &b)) << bad;
}

TEST(ManifestValues, ParseHexU32) {
  // The prefix picks the base: 0x is hex and a leading 0 octal, so 017 is 8 + 7 = 15 and 08 fails
  // on its digit. Double quotes are optional, and a minus sign is refused instead of wrapping
  // round.
  struct Case {
    const char *value;
    bool ok;
    uint32_t out;
  } cases[] = {
      {"0x8000", true, 0x8000},   {"0X1f", true, 0x1F},         {"\"0x8000\"", true, 0x8000},
      {"\" 12 \"", true, 12},     {"017", true, 15},            {"0", true, 0},
      {"4294967295", true, 0xFFFFFFFFu}, {"4294967296", false, 0}, {"0x100000000", false, 0},
      {"0x", false, 0},           {"08", false, 0},             {"'0x10'", false, 0},
      {"-1", false, 0},           {"", false, 0},               {"\"\"", false, 0},
      {"12z", false, 0},
  };
  for (const Case &c : cases) {
    uint32_t out = 0;
    EXPECT_EQ(parse_hex_u32(c.value, &out), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.value;
    }
  }
}

TEST(ManifestValues, WramPredicateAndBootPokes) {
  uint32_t a = 0;
  uint8_t v = 0;
  EXPECT_TRUE(parse_wram_predicate("0x1FFFF=255", &a, &v));
  EXPECT_EQ(a, 0x1FFFFu);
  EXPECT_EQ(v, 255);
  EXPECT_TRUE(parse_wram_predicate(" 0x10 = 0x2 ", &a, &v));
  EXPECT_EQ(a, 0x10u);
  EXPECT_EQ(v, 2);
  // 0x20000 is one past the highest address and 256 one past a byte; both sides of the equals sign
  // are needed.
  for (const char *bad : {"0x20000=1", "0x10=256", "0x10", "=1", "0x10="})
    EXPECT_FALSE(parse_wram_predicate(bad, &a, &v)) << bad;

  std::vector<BootPoke> pokes;
  EXPECT_TRUE(parse_boot_pokes("0x7E0010=1, ,0xFFFFFF=0xFF", &pokes));
  ASSERT_EQ(pokes.size(), 2u);
  EXPECT_EQ(pokes[0].address, 0x7E0010u);
  EXPECT_EQ(pokes[0].value, 1);
  EXPECT_EQ(pokes[1].address, 0xFFFFFFu);
  EXPECT_EQ(pokes[1].value, 0xFF);
  // An empty text succeeds and also empties the list, which still held the two pokes from the call
  // above.
  EXPECT_TRUE(parse_boot_pokes("", &pokes));
  EXPECT_TRUE(pokes.empty());
  // Eight pokes are the most allowed; the ninth below makes the whole call fail.
  EXPECT_TRUE(parse_boot_pokes("1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8", &pokes));
  EXPECT_EQ(pokes.size(), 8u);
  EXPECT_FALSE(parse_boot_pokes("1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9", &pokes));
  EXPECT_FALSE(parse_boot_pokes("0x1000000=1", &pokes));
  EXPECT_FALSE(parse_boot_pokes("0x10=256", &pokes));
  EXPECT_FALSE(parse_boot_pokes("0x10", &pokes));
}

TEST(ManifestValues, IdentifierVersionAndDigestRules) {
  // Ids are lower-case and at most 96 characters long; versions may have capitals and a plus sign
  // but stop at 31. Neither may start or end with a dot or hold a slash, while two dots inside, as
  // in a..b, pass.
  struct Case {
    std::string text;
    bool id, version;
  } cases[] = {
      {"a.b-c_d9", true, true},
      {"a..b", true, true},
      {std::string(96, 'a'), true, false},
      {std::string(97, 'a'), false, false},
      {std::string(31, 'a'), true, true},
      {std::string(32, 'a'), true, false},
      {"", false, false},
      {".a", false, false},
      {"a.", false, false},
      {"Abc", false, true},
      {"1.0.0+build-7", false, true},
      {"a b", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"..", false, false},
      {"v1:2", false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(valid_id(c.text), c.id) << c.text;
    EXPECT_EQ(valid_version(c.text), c.version) << c.text;
  }
  EXPECT_TRUE(valid_sha256(std::string(64, 'f')));
  EXPECT_FALSE(valid_sha256(std::string(64, 'F')));
  EXPECT_FALSE(valid_sha256(std::string(63, 'f')));
  EXPECT_FALSE(valid_sha256(std::string(63, 'f') + "g"));
  EXPECT_TRUE(valid_sha1(std::string(40, '0')));
  EXPECT_FALSE(valid_sha1(std::string(41, '0')));
}

TEST(ManifestValues, OptionValueCheck) {
  Option integer;
  integer.label = "Speed";
  integer.type = OptionType::kInteger;
  integer.min = 0;
  integer.max = 10;
  // Values count in steps from min: 3 is in range but off the step, and -5 is on the step but
  // below min.
  integer.step = 5;
  std::string error;
  for (const char *ok : {"0", "5", "10"}) EXPECT_TRUE(validate_option_value(integer, ok, &error)) << ok;
  for (const char *bad : {"3", "11", "-5", "5.0", "5x", ""}) {
    // Cleared so that a message from the previous value cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(validate_option_value(integer, bad, &error)) << bad;
    EXPECT_EQ(error, "Speed is outside its allowed range");
  }
  // No value fits a step of zero, not even min itself. The null error pointer shows that the
  // message is optional.
  integer.step = 0;
  EXPECT_FALSE(validate_option_value(integer, "0", nullptr));
  // The whole 64-bit range: (max - min) does not overflow the check.
  integer.min = std::numeric_limits<int64_t>::min();
  integer.max = std::numeric_limits<int64_t>::max();
  integer.step = 1;
  // The distance from min is 2^64 - 1 here, which fits an unsigned 64-bit number but not a signed
  // one.
  EXPECT_TRUE(validate_option_value(integer, "9223372036854775807", nullptr));

  Option boolean;
  boolean.label = "Shiny";
  EXPECT_TRUE(validate_option_value(boolean, "true", nullptr));
  EXPECT_TRUE(validate_option_value(boolean, "false", nullptr));
  // The text must match exactly: " true" fails here, though parse_bool trims it.
  for (const char *bad : {"True", "1", "yes", " true"}) {
    EXPECT_FALSE(validate_option_value(boolean, bad, &error)) << bad;
    EXPECT_EQ(error, "Shiny must be true or false");
  }

  Option choice;
  choice.label = "Colour";
  choice.type = OptionType::kChoice;
  EXPECT_FALSE(validate_option_value(choice, "red", &error));  // no choices accepts nothing
  EXPECT_EQ(error, "Colour has an unknown choice");
  choice.choices = {{"red", "Red"}, {"blue", "Blue"}};
  EXPECT_TRUE(validate_option_value(choice, "blue", nullptr));
  // Choices are matched by value, and "Blue" is just the label of "blue".
  EXPECT_FALSE(validate_option_value(choice, "Blue", nullptr));
}
