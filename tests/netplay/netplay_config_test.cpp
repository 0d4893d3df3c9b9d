// The netplay configuration: defaults, the environment table and its parse
// rules, and the start-up default of the mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/netplay_config.h"
#include "tests/netplay/netplay_env.h"

namespace {

class NetplayConfig : public NetplayEnvTest {};

TEST_F(NetplayConfig, WithNoVariableTheRecordIsTheDefaults) {
  SnesNetplayConfig a, b;
  // Filling b with 0xAB first means a byte that the defaults leave unwritten keeps that value and
  // can show up as a difference in the memcmp below.
  std::memset(&b, 0xAB, sizeof b);
  snes_netplay_config_defaults(&a);
  snes_netplay_config_defaults(&b);
  // Only b goes through the environment step, so equality with a shows that unset variables change
  // no byte of the record.
  snes_netplay_apply_env(&b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.enabled, 0u);
  EXPECT_EQ(a.slots, 2);
  EXPECT_EQ(a.input_player, -1);
  EXPECT_EQ(a.input_delay, 2);
  EXPECT_EQ(a.rollback, 1u);
  EXPECT_EQ(a.session_id, 1u);
  EXPECT_STREQ(a.bind, "0.0.0.0:7777");
  EXPECT_STREQ(a.peer, "127.0.0.1:7778");
  for (size_t i = std::strlen(a.bind); i < sizeof a.bind; i++) EXPECT_EQ(a.bind[i], 0);
  // Both calls only have to return when given null; there is no result to check.
  snes_netplay_config_defaults(nullptr);
  snes_netplay_apply_env(nullptr);
}

struct EnvCase {
  const char *name, *value;
  size_t offset;  // the field, as an offset in the record
  // Signed 64 bits hold both extremes of the table, -2 and 4000000000, which no single 32-bit type
  // does.
  int64_t expect;
};

TEST_F(NetplayConfig, EachVariableSetsItsFieldByItsRule) {
  // Numbers are read up to the first character that is no digit, so "12x" gives 12 and "abc" gives
  // 0. Mode words match by exact case, and any other non-empty word selects 0, even "1".
  const EnvCase cases[] = {
      {"SNES_NETPLAY", "1", offsetof(SnesNetplayConfig, enabled), 1},
      {"SNES_NETPLAY", "yes", offsetof(SnesNetplayConfig, enabled), 1},
      {"SNES_NETPLAY", "0", offsetof(SnesNetplayConfig, enabled), 0},
      {"SNES_NET_SLOT", "3", offsetof(SnesNetplayConfig, slot), 3},
      {"SNES_NET_SLOT", "-2", offsetof(SnesNetplayConfig, slot), -2},
      {"SNES_NET_SLOTS", "12x", offsetof(SnesNetplayConfig, slots), 12},
      {"SNES_NET_INPUT_PLAYER", "1", offsetof(SnesNetplayConfig, input_player), 1},
      {"SNES_NET_DELAY", "abc", offsetof(SnesNetplayConfig, input_delay), 0},
      {"SNES_NET_DELAY", "40", offsetof(SnesNetplayConfig, input_delay), 40},  // clamped at start only
      {"SNES_NET_SESSION_ID", "0", offsetof(SnesNetplayConfig, session_id), 0},
      {"SNES_NET_SESSION_ID", "4000000000", offsetof(SnesNetplayConfig, session_id), 4000000000ll},
      {"SNES_RB_PREDICTION", "7", offsetof(SnesNetplayConfig, prediction), 7},
      {"SNES_NET_MODE", "rb", offsetof(SnesNetplayConfig, rollback), 1},
      {"SNES_NET_MODE", "rollback", offsetof(SnesNetplayConfig, rollback), 1},
      {"SNES_NET_MODE", "Rb", offsetof(SnesNetplayConfig, rollback), 0},
      {"SNES_NET_MODE", "1", offsetof(SnesNetplayConfig, rollback), 0},
      {"SNES_NET_MODE", "delay", offsetof(SnesNetplayConfig, rollback), 0},
      {"SNES_NET_MODE", "", offsetof(SnesNetplayConfig, rollback), 1},  // empty counts as unset
      {"SNES_NET_TRANSPORT", "ice", offsetof(SnesNetplayConfig, transport), 1},
      {"SNES_NET_TRANSPORT", "ICE", offsetof(SnesNetplayConfig, transport), 1},
      {"SNES_NET_TRANSPORT", "Ice", offsetof(SnesNetplayConfig, transport), 0},
      {"SNES_NET_TRANSPORT", "lan", offsetof(SnesNetplayConfig, transport), 2},
      {"SNES_NET_TRANSPORT", "LAN", offsetof(SnesNetplayConfig, transport), 2},
  };
  for (const EnvCase &c : cases) {
    // setenv changes the whole process, so variables from earlier rows would otherwise still be
    // set when this row is applied.
    ClearNetEnv();
    setenv(c.name, c.value, 1);
    SnesNetplayConfig cfg;
    // The defaults must come first: apply_env leaves a field alone when its variable is unset or
    // empty, and the empty SNES_NET_MODE row expects the default 1.
    snes_netplay_config_defaults(&cfg);
    snes_netplay_apply_env(&cfg);
    int64_t got;
    // These four fields are read as unsigned: as int32_t, a session_id of 4000000000 would come
    // out as -294967296. A row for another unsigned field that can exceed 2147483647 needs its
    // offset added here.
    if (c.offset == offsetof(SnesNetplayConfig, session_id) || c.offset == offsetof(SnesNetplayConfig, enabled) ||
        c.offset == offsetof(SnesNetplayConfig, rollback) || c.offset == offsetof(SnesNetplayConfig, transport)) {
      uint32_t v;
      // Exactly four bytes are copied, so a row may only name a 32-bit field, not bind or peer.
      std::memcpy(&v, reinterpret_cast<const char *>(&cfg) + c.offset, 4);
      got = v;
    } else {
      int32_t v;
      std::memcpy(&v, reinterpret_cast<const char *>(&cfg) + c.offset, 4);
      got = v;
    }
    EXPECT_EQ(got, c.expect) << c.name << "=" << c.value;
  }
}

TEST_F(NetplayConfig, EndpointsAreCutAt63Characters) {
  const std::string longer(100, 'b');
  setenv("SNES_NET_BIND", longer.c_str(), 1);
  setenv("SNES_NET_PEER", "10.0.0.9:1234", 1);
  SnesNetplayConfig cfg;
  snes_netplay_config_defaults(&cfg);
  snes_netplay_apply_env(&cfg);
  // Building the string stops at the first zero byte, so this also proves that the terminator
  // directly follows the 63rd character.
  EXPECT_EQ(std::string(cfg.bind), longer.substr(0, 63));
  EXPECT_STREQ(cfg.peer, "10.0.0.9:1234");
}

TEST_F(NetplayConfig, SnesNetplayZeroNeverClearsAnEnabledRecord) {
  setenv("SNES_NETPLAY", "0", 1);
  SnesNetplayConfig cfg;
  snes_netplay_config_defaults(&cfg);
  // Starting from 1 shows what the table's "0" row cannot, as the default there is already 0: the
  // value "0" leaves the field as it was.
  cfg.enabled = 1;
  snes_netplay_apply_env(&cfg);
  EXPECT_EQ(cfg.enabled, 1u);
}

TEST_F(NetplayConfig, EnvUnsignedReadsDigitsOrTheFallback) {
  EXPECT_EQ(env_u("SNES_NET_TEST_U", 77), 77u);
  setenv("SNES_NET_TEST_U", "", 1);
  // An empty value counts as unset and gives the fallback, not 0.
  EXPECT_EQ(env_u("SNES_NET_TEST_U", 77), 77u);
  setenv("SNES_NET_TEST_U", "123ms", 1);
  EXPECT_EQ(env_u("SNES_NET_TEST_U", 77), 123u);
  unsetenv("SNES_NET_TEST_U");
}

// The game's defaults never override the player's choice, and the launch
// apply can tell the default from the player's choice.
TEST_F(NetplayConfig, StartUpDefaultsKeepThePlayersChoice) {
  snes_netplay_set_env_defaults();
  // The record's own default is rollback 1, but this word in the environment makes a later
  // apply_env set it to 0.
  EXPECT_STREQ(std::getenv("SNES_NET_MODE"), "delay");
  EXPECT_STREQ(std::getenv("SNES_NET_HOST_AUTHORITY"), "1");
  // SNES_NET_MODE is set by now, so its mere presence cannot be what marks a player's choice.
  EXPECT_EQ(snes_netplay_mode_set_by_player(), 0);
  EXPECT_EQ(snes_netplay_player_net_mode(), nullptr);  // the default is no choice of the player's

  // Removes the defaults written above. The second call in the same process must then reach a new
  // answer, from 0 to 1.
  ClearNetEnv();
  setenv("SNES_NET_MODE", "rollback", 1);
  setenv("SNES_NET_HOST_AUTHORITY", "0", 1);
  snes_netplay_set_env_defaults();
  EXPECT_STREQ(std::getenv("SNES_NET_MODE"), "rollback");
  // "0" is a value like any other here and must not be taken for unset.
  EXPECT_STREQ(std::getenv("SNES_NET_HOST_AUTHORITY"), "0");
  EXPECT_EQ(snes_netplay_mode_set_by_player(), 1);
  EXPECT_STREQ(snes_netplay_player_net_mode(), "rollback");
}

}  // namespace
