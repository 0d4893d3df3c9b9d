/*
 * Runs text through the chat filter and checks the masked output, the match count and the on/off
 * switch, then checks the JSON text of a chat report. The filter keeps its word list in
 * process-wide state, so each filter test except the folding table depends on a reset having
 * loaded the right list first. The fixture loads a small known list, while the built-in test
 * passes null to get the shipped one. The report test needs no list.
 */
#include "net/lobby/chat_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Six words count: the CR after the Cyrillic word is not part of it, and the empty and blank lines
// add nothing. A leading "~" marks a word that matches inside other words.
constexpr char kTestList[] = "darn\n~heck\npoo\nmerde\nхрен\r\n\n  \nab\n";

class ChatFilter : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("RNET_CHAT_FILTER");
    rnet_chat_filter_reset_for_tests(kTestList);
  }
  // Null brings back the built-in list, so neither the test words nor a switch value reaches a
  // later test.
  void TearDown() override {
    unsetenv("RNET_CHAT_FILTER");
    rnet_chat_filter_reset_for_tests(nullptr);
  }
  // The int is the number of matches, not a length. The buffer is copied into the string before it
  // goes out of scope.
  static std::pair<std::string, int> filter(const std::string &in) {
    char buf[512];
    int n = rnet_chat_filter_copy(in.c_str(), buf, sizeof buf);
    return {buf, n};
  }
};

TEST_F(ChatFilter, LoadsTheListSkippingEmptyLines) {
  EXPECT_EQ(rnet_chat_filter_word_count(), 6);
  EXPECT_TRUE(rnet_chat_filter_enabled());
}

// Boundaries look at the typed character, not the folded one: "1" and "!" fold to "i" and "X" to
// "x", yet a word may start after them. Asterisks count code points, so the 13-byte word with
// curly apostrophes gives seven. Its literal is split after \x99 because the hex escape would
// otherwise swallow the "a".
TEST_F(ChatFilter, MasksByTheRules) {
  struct Case {
    const char *in;
    const char *out;
    int count;
  } cases[] = {
      {"darn", "****", 1},
      {"oh darn it", "oh **** it", 1},
      {"xdarn", "xdarn", 0},              // a lower-case letter before a whole word
      {"1darn", "1****", 1},              // a digit before it is a boundary
      {"!darn", "!****", 1},
      {"Xdarn", "X****", 1},              // so is a typed upper-case letter
      {"darnit", "darnit", 0},            // and a letter after it is not
      {"D4RN", "****", 1},                // folding: case and digits
      {"d.a.r.n", "*******", 1},          // joiners inside a word of four letters
      {"d-a-r-n!", "*******!", 1},
      {"d\xE2\x80\x99" "a\xE2\x80\x99r\xE2\x80\x99n", "*******", 1},
      {"daaaarnnn", "*********", 1},      // repeated letters
      {"p.o.o", "p.o.o", 0},              // a three-letter word must be contiguous
      {"poooo", "*****", 1},
      {"myheckyes", "my****yes", 1},      // "~": anywhere
      {"ohheck", "o*****", 1},            // the repeated h is absorbed
      {"m\xC3\xA9rd\xC3\xA9", "*****", 1}, // accented: five code points, five asterisks
      {"\xD0\xA5\xD0\xA0\xD0\x95\xD0\x9D", "****", 1},  // Cyrillic capitals fold
      {"\xEF\xBD\x84\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x8E", "****", 1},  // full-width letters
      {"darn darn", "**** ****", 2},
      {"ab", "**", 1},
      {"crab", "crab", 0},
      {"darn \xFF", "darn \xFF", 0},      // malformed UTF-8: unchanged
      {"", "", 0},
  };
  for (const Case &c : cases) {
    auto [out, n] = filter(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(n, c.count) << c.in;
  }
}

TEST_F(ChatFilter, TooLongAndCutTexts) {
  std::string longer(1025, 'a');
  longer.replace(0, 4, "darn");
  char buf[2048];
  EXPECT_EQ(rnet_chat_filter_copy(longer.c_str(), buf, sizeof buf), 0);  // over 1,024 code points
  // In place, within the capacity only.
  char text[16] = "darn";
  EXPECT_EQ(rnet_chat_filter_apply(text, sizeof text), 1);
  EXPECT_STREQ(text, "****");
  EXPECT_EQ(rnet_chat_filter_apply(nullptr, 4), 0);
  // Room for two characters and the terminator. The text is cut before matching, so "da" matches
  // nothing; masking first would have left "**".
  char small[3];
  EXPECT_EQ(rnet_chat_filter_copy("darn", small, sizeof small), 0);
  EXPECT_STREQ(small, "da");
}

// "off" is not one of the values that switch the filter off.
TEST_F(ChatFilter, TheSwitch) {
  struct Case {
    const char *value;
    bool on;
  } cases[] = {{"off", true}, {"on", true}, {"1", true}, {"0", false}, {"false", false},
               {"False", false}, {"no", false}, {"N", false}};
  for (const Case &c : cases) {
    setenv("RNET_CHAT_FILTER", c.value, 1);
    // The reset follows setenv, so nothing kept from the previous value can decide this case.
    rnet_chat_filter_reset_for_tests(kTestList);
    EXPECT_EQ(rnet_chat_filter_enabled() != 0, c.on) << c.value;
    EXPECT_EQ(filter("darn").second, c.on ? 1 : 0) << c.value;
  }
}

// Code points without a mapping come back unchanged, such as 0xD7, the multiplication sign amid
// the accented Latin letters. Mappings chain: full-width 0xFF01 becomes "!" and then "i".
TEST_F(ChatFilter, Folding) {
  struct Case {
    unsigned in, out;
  } cases[] = {{'A', 'a'}, {'!', 'i'}, {'1', 'i'}, {'$', 's'}, {'5', 's'}, {'+', 't'}, {'7', 't'}, {'0', 'o'},
               {'3', 'e'}, {'4', 'a'}, {'@', 'a'}, {'|', 'l'}, {'#', '#'}, {0xC0, 'a'}, {0xD7, 0xD7},
               {0xDF, 's'}, {0xFF, 'y'}, {0x141, 'l'}, {0x17F, 's'}, {0x391, 0x3B1}, {0x38F, 0x3C9},
               {0x3C2, 0x3C3}, {0x401, 0x435}, {0x410, 0x430}, {0x490, 0x491}, {0xFF21, 'a'}, {0xFF01, 'i'},
               {0x20AC, 'e'}, {0x4E00, 0x4E00}};
  for (const Case &c : cases) EXPECT_EQ(rnet_chat_filter_fold(c.in), c.out) << std::hex << c.in;
}

// No fixture here, so the test clears the variable and loads the list itself. "p0rra" and "sh1t"
// match only through digit folding.
TEST(ChatFilterBuiltIn, MasksCommonWordsAndLeavesPlainOnes) {
  unsetenv("RNET_CHAT_FILTER");
  rnet_chat_filter_reset_for_tests(nullptr);
  EXPECT_GT(rnet_chat_filter_word_count(), 100);
  struct Case {
    const char *in;
    bool masked;
  } cases[] = {{"what the fuck", true}, {"p0rra", true}, {"sh1t happens", true}, {"SCHEISSE", true},
               {"class assignment", false}, {"meu computador", false}, {"hello there", false},
               {"good game", false}};
  for (const Case &c : cases) {
    char buf[256];
    EXPECT_EQ(rnet_chat_filter_copy(c.in, buf, sizeof buf) > 0, c.masked) << c.in;
  }
}

TEST(ChatReport, BuildsTheMessage) {
  const char *ids[20];
  std::string store[20];
  for (int i = 0; i < 20; i++) {
    // The pointers stay valid because the array never moves and each string is set before its
    // c_str() is taken.
    store[i] = i == 2 ? std::string() : std::string("m").append(std::to_string(i));
    ids[i] = store[i].c_str();
  }
  RNetChatReportContext ctx{"Tindral", "1.0", "snes", "ws://127.0.0.1:1", "L1", "room"};
  char out[4096];
  // The empty id at index 2 is skipped before the cap of 16 applies, so the list ends at m16, not
  // m15. An empty reason becomes "other".
  int n = rnet_chat_report_build(out, sizeof out, ids, 20, "", "bad \"words\"\x01", &ctx);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(out),
            "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"bad \\\"words\\\"\\u0001\","
            "\"game\":\"Tindral\",\"game_version\":\"1.0\",\"platform\":\"snes\",\"server\":\"ws://127.0.0.1:1\","
            "\"lobby\":\"L1\",\"scope\":\"room\",\"mids\":[\"m0\",\"m1\",\"m3\",\"m4\",\"m5\",\"m6\",\"m7\",\"m8\","
            "\"m9\",\"m10\",\"m11\",\"m12\",\"m13\",\"m14\",\"m15\",\"m16\"]}");
  const char *empty[2] = {"", ""};
  EXPECT_EQ(rnet_chat_report_build(out, sizeof out, empty, 2, "spam", "", nullptr), 0);
  // The one id is usable, so the 0 comes from the capacity alone: a report is written whole or
  // refused.
  EXPECT_EQ(rnet_chat_report_build(out, 32, ids, 1, "spam", "", nullptr), 0);
  EXPECT_EQ(rnet_chat_report_build(out, 80, ids, 1, "spam", "", nullptr), 0);  // does not fit
}

}  // namespace
