#include "net/lobby/lobby_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LobbyJson, ReadersKeepTheDefaults) {
  const char *t = R"({"n":42,"neg":-7,"q":"12","b":true,"f":false,"s":"hi","x":3.9,"nested":{"n":5}})";
  EXPECT_EQ(rnet_lobby_json_get_int(t, "n", -1), 42);
  EXPECT_EQ(rnet_lobby_json_get_int(t, "neg", -1), -7);
  EXPECT_EQ(rnet_lobby_json_get_int(t, "q", -1), 0);  // a quoted number reads as 0
  EXPECT_EQ(rnet_lobby_json_get_int(t, "b", -1), 0);  // so does true
  EXPECT_EQ(rnet_lobby_json_get_int(t, "x", -1), 3);
  EXPECT_EQ(rnet_lobby_json_get_int(t, "missing", -1), -1);
  EXPECT_EQ(rnet_lobby_json_get_int(nullptr, "n", 9), 9);
  EXPECT_EQ(rnet_lobby_json_get_bool(t, "b", 7), 1);
  EXPECT_EQ(rnet_lobby_json_get_bool(t, "f", 7), 0);
  EXPECT_EQ(rnet_lobby_json_get_bool(t, "n", 7), 7);
  char out[8] = "junk";
  EXPECT_EQ(rnet_lobby_json_get_str(t, "s", out, sizeof out), out);
  EXPECT_STREQ(out, "hi");
  rnet_lobby_json_get_str(t, "n", out, sizeof out);
  EXPECT_STREQ(out, "");  // not a string: cleared, nothing written
  EXPECT_EQ(rnet_lobby_json_get_str(nullptr, "s", out, sizeof out), nullptr);
}

TEST(LobbyJson, KeysAreReadAtTheTopLevelOnly) {
  // A key inside a nested object or inside a string never stands in for the
  // top-level one, whatever comes first in the text.
  const char *t = R"({"nested":{"player_id":"inner"},"note":"\"player_id\":\"fake\"","player_id":"p1"})";
  char out[40];
  rnet_lobby_json_get_str(t, "player_id", out, sizeof out);
  EXPECT_STREQ(out, "p1");
  EXPECT_EQ(rnet_lobby_json_get_int(R"({"a":{"n":1}})", "n", 99), 99);
}

TEST(LobbyJson, EscapesAndCutsStrings) {
  char out[64];
  rnet_lobby_json_get_str(R"({"s":"a\"b\\c\nd\u00e9\u0041"})", "s", out, sizeof out);
  EXPECT_STREQ(out, "a\"b\\c\nd\xC3\xA9" "A");
  // Cut to size - 1 bytes, never inside a UTF-8 sequence: "ab" + "é" at 4 bytes of room.
  char small[4];
  rnet_lobby_json_get_str(R"({"s":"ab\u00e9"})", "s", small, sizeof small);
  EXPECT_STREQ(small, "ab");
  // Not one JSON object: defaults.
  EXPECT_EQ(rnet_lobby_json_get_int("{\"n\":1", "n", 5), 5);
  EXPECT_EQ(rnet_lobby_json_get_int("[1]", "n", 5), 5);
}

TEST(LobbyJson, WritingRule) {
  struct Case {
    const char *in;
    size_t size;
    const char *out;
  } cases[] = {
      {"plain", 16, "plain"},
      {"q\"b\\", 16, "q\\\"b\\\\"},
      {"t\tn\nr\r", 16, "t\\tn\\nr\\r"},
      {"bell\x07x", 16, "bellx"},
      {"abcdef", 6, "abcd"},     // at most size - 2 bytes
      {"abc\"", 6, "abc"},       // an escape pair that would pass the bound ends the output
      {"ab\"", 6, "ab\\\""},
      {"x", 2, ""},
  };
  for (const Case &c : cases) {
    char out[32];
    size_t n = rnet_lobby_json_escape(c.in, out, c.size);
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_EQ(n, std::strlen(c.out));
  }
  char out[4];
  EXPECT_EQ(rnet_lobby_json_escape(nullptr, out, sizeof out), 0u);
}

}  // namespace

TEST(LobbyJson, MalformedTextReadsAsTheReplacementCharacter) {
  struct Case {
    const char *name, *json, *want;
  } cases[] = {
      {"a stray byte", "{\"n\":\"a\xff" "b\"}", "a\xEF\xBF\xBD" "b"},
      {"a cut sequence", "{\"n\":\"a\xe6\x97\"}", "a\xEF\xBF\xBD"},
      {"an overlong slash", "{\"n\":\"\xc0\xaf\"}", "\xEF\xBF\xBD"},
      {"an escaped lone high surrogate", R"({"n":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},
      {"an escaped lone low surrogate", R"({"n":"\udc00"})", "\xEF\xBF\xBD"},
      {"an escaped pair stays", R"({"n":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"an escaped backslash before u", R"({"n":"\\ud800"})", "\\ud800"},
  };
  for (const auto &c : cases) {
    char out[64];
    rnet_lobby_json_get_str(c.json, "n", out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.name;
  }
}
