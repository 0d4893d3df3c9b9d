/*
 * Checks the JSON form of the match caps in both directions: what rnet_lobby_caps_json_build
 * writes and what rnet_lobby_parse_match_caps_object makes of such text. Most tests start from
 * base_caps, build the member into a local buffer and read it back, so a key that is written but
 * not understood shows up as a lost value. Exact strings fix the key order, and further cases
 * cover clamping, the size limit and a codec that adds game keys. Where nothing can be published,
 * the expected output is an empty string.
 */
#include "net/lobby/match_caps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The builder must have written something: with no brace in the text, find gives npos and substr
// throws std::out_of_range, which fails the test.
RNetMatchCaps read_caps(const std::string &member) {
  // The member begins ,"match_caps":{ ... }; the object starts after the colon.
  size_t at = member.find('{');
  RNetMatchCaps caps{};
  rnet_lobby_parse_match_caps_object(member.substr(at).c_str(), &caps, nullptr);
  return caps;
}

RNetMatchCaps base_caps() {
  RNetMatchCaps c{};
  // Without valid the builder writes an empty string, as the end of the first test checks.
  c.valid = 1;
  c.input_delay = 4;
  c.rollback = 1;
  return c;
}

TEST(MatchCaps, WriterKeyOrderAndOptionalPieces) {
  RNetMatchCaps c = base_caps();
  // The quotes inside the name show that strings are escaped on writing and restored on reading.
  std::strcpy(c.mod_set, "set \"A\"");
  char out[4608];
  rnet_lobby_caps_json_build(out, sizeof out, &c, "create", nullptr, 0);
  EXPECT_STREQ(out,
               ",\"match_caps\":{\"v\":1,\"input_delay\":4,\"force_turn\":false,\"force_input_relay\":false,"
               "\"rollback\":true,\"mod_plan\":[],\"mod_set\":\"set \\\"A\\\"\",\"mod_cosmetic_allow\":\"\"}");
  RNetMatchCaps back = read_caps(out);
  EXPECT_EQ(back.valid, 1u);
  EXPECT_EQ(back.input_prediction, 0);
  EXPECT_EQ(back.session_variant, 0);
  EXPECT_STREQ(back.mod_set, "set \"A\"");

  // These keys were absent from the first output because their values were zero; now they must
  // appear, at fixed places among the others.
  c.input_prediction = 1;
  c.session_variant = 3;
  c.match_live = 1;
  c.relay_host = 1;
  c.force_turn = 1;
  rnet_lobby_caps_json_build(out, sizeof out, &c, "create", nullptr, 1);
  EXPECT_NE(std::strstr(out, "\"input_delay\":4,\"input_prediction\":1,\"session_variant\":3,"
                              "\"match_live\":true,\"lobby_kind\":256,\"force_turn\":true"),
            nullptr)
      << out;
  EXPECT_NE(std::strstr(out, "\"relay\":\"host\",\"relay_via\":\"ice\",\"rollback\":true,\"mod_plan\""), nullptr) << out;
  back = read_caps(out);
  EXPECT_EQ(back.input_prediction, 2);  // 1 is read back as 2
  EXPECT_EQ(back.session_variant, 3);
  EXPECT_EQ(back.match_live, 1u);
  EXPECT_EQ(back.relay_host, 1u);
  EXPECT_EQ(back.relay_via_ice, 1u);
  EXPECT_EQ(back.force_turn, 1u);

  RNetMatchCaps invalid{};
  rnet_lobby_caps_json_build(out, sizeof out, &invalid, "create", nullptr, 0);
  EXPECT_STREQ(out, "");
}

TEST(MatchCaps, ReaderClampsAndDefaults) {
  struct Case {
    const char *json;
    int delay, prediction, rollback;
  } cases[] = {
      {"{}", 6, 0, 1},
      {R"({"input_delay":25})", 20, 0, 1},
      {R"({"input_delay":0,"input_prediction":-3})", 2, 0, 1},
      {R"({"input_delay":7,"input_prediction":40,"rollback":false})", 7, 16, 0},
      {R"({"input_prediction":1})", 6, 2, 1},
  };
  // The rows show the limits: a delay of 25 becomes 20 and 0 becomes 2, a prediction of -3 becomes
  // 0 and 40 becomes 16. Missing keys give delay 6, prediction 0 and rollback on.
  for (const Case &k : cases) {
    RNetMatchCaps c{};
    rnet_lobby_parse_match_caps_object(k.json, &c, nullptr);
    EXPECT_EQ(c.valid, 1u) << k.json;
    EXPECT_EQ(c.input_delay, k.delay) << k.json;
    EXPECT_EQ(c.input_prediction, k.prediction) << k.json;
    EXPECT_EQ(static_cast<int>(c.rollback), k.rollback) << k.json;
  }
  RNetMatchCaps keep = base_caps();
  // 9 is neither the default 6 nor the 3 in the text, so both a parse and a reset would show.
  keep.input_delay = 9;
  rnet_lobby_parse_match_caps_object(" {\"input_delay\":3}", &keep, nullptr);
  EXPECT_EQ(keep.input_delay, 9);  // not starting with "{": untouched
  rnet_lobby_parse_match_caps_object("[1]", &keep, nullptr);
  EXPECT_EQ(keep.input_delay, 9);
}

TEST(MatchCaps, ModPlanRoundTripAndTheSizeLimit) {
  RNetMatchCaps c = base_caps();
  c.mod_plan_count = 3;
  std::strcpy(c.mod_plan[0].id, "pt-br");
  std::strcpy(c.mod_plan[0].ver, "1.2");
  std::strcpy(c.mod_plan[0].n, "Portugu\xC3\xAAs");
  std::strcpy(c.mod_plan[0].f, "a.bin,b.bin");
  std::strcpy(c.mod_plan[1].id, "no-version");  // skipped: no ver
  std::strcpy(c.mod_plan[2].id, "hud");
  std::strcpy(c.mod_plan[2].ver, "2");
  std::strcpy(c.mod_plan[2].nf, "x.pak");
  char out[4608];
  rnet_lobby_caps_json_build(out, sizeof out, &c, "set_match_caps", nullptr, 0);
  RNetMatchCaps back = read_caps(out);
  // Three rows went in and two come back, so "hud" moves from index 2 to index 1.
  ASSERT_EQ(back.mod_plan_count, 2);
  EXPECT_STREQ(back.mod_plan[0].id, "pt-br");
  EXPECT_STREQ(back.mod_plan[0].n, "Portugu\xC3\xAAs");
  EXPECT_STREQ(back.mod_plan[0].f, "a.bin,b.bin");
  EXPECT_STREQ(back.mod_plan[1].id, "hud");
  EXPECT_STREQ(back.mod_plan[1].nf, "x.pak");

  // Sixteen rows with long file lists: over 4,000 characters, nothing published.
  RNetMatchCaps big = base_caps();
  big.mod_plan_count = 16;
  for (int i = 0; i < 16; i++) {
    std::snprintf(big.mod_plan[i].id, sizeof big.mod_plan[i].id, "mod-%02d", i);
    std::strcpy(big.mod_plan[i].ver, "1.0");
    // 191 characters leave the zeroed byte after them as terminator. The lists alone make 16 * 191
    // = 3056 characters, and mod_set adds 400; ids, versions and key names do the rest.
    std::memset(big.mod_plan[i].f, 'f', 191);
  }
  std::memset(big.mod_set, 's', 400);
  testing::internal::CaptureStderr();
  rnet_lobby_caps_json_build(out, sizeof out, &big, "start", nullptr, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(out, "");
  EXPECT_NE(err.find("with 16 mod(s)"), std::string::npos) << err;
  EXPECT_NE(err.find("would not serialise for `start`"), std::string::npos) << err;
}

TEST(MatchCaps, CodecWritesAndReadsTheGamePart) {
  RNetLobbyCapsCodec codec{};
  // The text starts with a comma because it is placed right after the rollback key, and the return
  // value is its length.
  codec.write = [](const RNetMatchCaps *caps, char *out, int cap, void *) {
    return std::snprintf(out, static_cast<size_t>(cap), ",\"ws\":%d,\"lobby_kind\":512", caps->game[0]);
  };
  codec.parse = [](const char *json, RNetMatchCaps *caps, void *) {
    caps->game[0] = static_cast<uint8_t>(rnet_lobby_json_get_int(json, "ws", 0));
  };
  RNetMatchCaps c = base_caps();
  c.game[0] = 2;
  c.match_live = 1;
  char out[4608];
  rnet_lobby_caps_json_build(out, sizeof out, &c, "create", &codec, 0);
  EXPECT_NE(std::strstr(out, "\"rollback\":true,\"ws\":2,\"lobby_kind\":512,\"mod_plan\""), nullptr) << out;
  EXPECT_EQ(std::strstr(out, "256"), nullptr);  // the game part already names lobby_kind
  RNetMatchCaps back{};
  // read_caps passes no codec, so the parser is called directly here; otherwise game[0] would stay
  // 0.
  rnet_lobby_parse_match_caps_object(std::strchr(out, '{'), &back, &codec);
  EXPECT_EQ(back.game[0], 2);

  codec.write = [](const RNetMatchCaps *, char *out, int cap, void *) {
    std::memset(out, 'x', static_cast<size_t>(cap));
    // As with snprintf, a length equal to cap means that the text and its terminator did not fit.
    // The builder must then publish nothing rather than cut JSON.
    return cap;  // did not fit
  };
  testing::internal::CaptureStderr();
  rnet_lobby_caps_json_build(out, sizeof out, &c, "create", &codec, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(out, "");
  EXPECT_NE(err.find("keys did not fit"), std::string::npos);
}

}  // namespace
