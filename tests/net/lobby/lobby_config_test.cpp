/*
 * Checks how the lobby client takes its settings from a config struct and from environment
 * variables, and what it reports before any connection. The settings are process-wide, so the
 * fixture clears the variables and resets the lobby state around each test. A test passes a config
 * or identity in, sometimes sets a variable that overrides it, then reads the result back through
 * the getters. Where an override should be announced, stderr is captured and compared too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"

namespace {

class Config : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : {"RNET_LOBBY_URL", "SNES_NET_LOBBY_URL", "RNET_LOBBY_GAME_VERSION", "SNES_NET_GAME_VERSION"})
      unsetenv(v);
    lobby::reset_for_tests();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(Config, ConfigureClampsSeatsAndKeepsIdentity) {
  // Counts outside the range move to its nearest end, so 1 becomes 2 and 9 becomes 8. Zero and
  // negative counts give 4, not the minimum of 2.
  struct Case {
    int seats, stored;
  } cases[] = {{1, 2}, {9, 8}, {0, 4}, {-3, 4}, {5, 5}};
  for (const Case &c : cases) {
    RNetLobbyConfig cfg{"Tindral", "2.1", "snes", c.seats, 4, "SNES_NET_"};
    rnet_lobby_configure(&cfg);
    EXPECT_EQ(lobby::seat_limit(), c.stored) << c.seats;
  }
  EXPECT_EQ(lobby::automatch_seats(), 4);
  EXPECT_STREQ(lobby::platform_name(), "snes");
  EXPECT_STREQ(rnet_lobby_game_version(), "2.1");
  EXPECT_STREQ(rnet_lobby_client()->game_name, "Tindral");
  // Only a version: the game name stays.
  RNetLobbyConfig v{nullptr, "3.0", nullptr, 0, 2, nullptr};
  // Null fields are not all treated alike: a null game name keeps the earlier one, while a null
  // platform goes back to "unknown".
  rnet_lobby_configure(&v);
  EXPECT_STREQ(rnet_lobby_client()->game_name, "Tindral");
  EXPECT_STREQ(rnet_lobby_game_version(), "3.0");
  EXPECT_STREQ(lobby::platform_name(), "unknown");
  EXPECT_EQ(lobby::automatch_seats(), 2);
  rnet_lobby_set_game_identity("Tindral", "");
  EXPECT_STREQ(rnet_lobby_game_version(), "dev");
  // Null must be accepted; the check is simply that the call returns.
  rnet_lobby_configure(nullptr);
}

TEST_F(Config, UrlChoiceAndThePrefixedAlternative) {
  RNetLobbyConfig cfg{nullptr, nullptr, nullptr, 0, 0, "SNES_NET_"};
  rnet_lobby_configure(&cfg);
  EXPECT_EQ(std::string(rnet_lobby_default_url()).rfind("ws://", 0), 0u);
  EXPECT_NE(std::string(rnet_lobby_default_url()).find(":8765"), std::string::npos);
  setenv("SNES_NET_LOBBY_URL", "ws://127.0.0.1:9000/b", 1);
  EXPECT_STREQ(rnet_lobby_default_url(), "ws://127.0.0.1:9000/b");
  setenv("RNET_LOBBY_URL", "ws://127.0.0.1:9001/a", 1);
  testing::internal::CaptureStderr();
  EXPECT_STREQ(rnet_lobby_default_url(), "ws://127.0.0.1:9001/a");
  // The repeated call must add nothing to stderr, because the capture is compared with exactly one
  // line.
  EXPECT_STREQ(rnet_lobby_default_url(), "ws://127.0.0.1:9001/a");
  std::string err = testing::internal::GetCapturedStderr();
  // Said once per process.
  std::string line = "rnet_lobby: RNET_LOBBY_URL=\"ws://127.0.0.1:9001/a\" and SNES_NET_LOBBY_URL=\"ws://127.0.0.1:9000/b\" disagree; using RNET_LOBBY_URL\n";
  EXPECT_EQ(err, line);
}

TEST_F(Config, ForcedGameVersion) {
  RNetLobbyConfig cfg{nullptr, nullptr, nullptr, 0, 0, "SNES_NET_"};
  rnet_lobby_configure(&cfg);
  setenv("RNET_LOBBY_GAME_VERSION", "9.9", 1);
  testing::internal::CaptureStderr();
  rnet_lobby_set_game_identity("Tindral", "1.0");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(rnet_lobby_game_version(), "9.9");
  EXPECT_TRUE(lobby::version_forced());
  EXPECT_EQ(err,
            "rnet_lobby: game_version FORCED to \"9.9\" by RNET_LOBBY_GAME_VERSION / SNES_NET_GAME_VERSION (this "
            "build is really \"1.0\"). Testing override -- both peers must be the same build.\n");
  unsetenv("RNET_LOBBY_GAME_VERSION");
  // The identity is given again after the variable is gone, and only then is the forced flag
  // expected to be clear.
  rnet_lobby_set_game_identity("Tindral", "1.0");
  EXPECT_FALSE(lobby::version_forced());
}

TEST_F(Config, DisconnectedDefaults) {
  EXPECT_FALSE(rnet_lobby_connected());
  EXPECT_FALSE(rnet_lobby_ready());
  EXPECT_STREQ(rnet_lobby_url(), "");
  EXPECT_EQ(rnet_lobby_server_rtt_ms(), -1);
  EXPECT_EQ(rnet_lobby_send_signal(1, 0, "x"), -1);
  // An empty queue is 0, not an error, even with null outputs; sending while disconnected gives
  // -1.
  EXPECT_EQ(rnet_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(rnet_lobby_request_turn_credentials(), -1);
  EXPECT_EQ(rnet_lobby_match_caps()->input_delay, 6);
  EXPECT_EQ(rnet_lobby_set_match_live(1), -1);
  // -1 means not measured, since 0 could pass for a real latency.
  for (int i = 0; i < 12; i++) EXPECT_EQ(rnet_lobby_client()->member_latency[i], -1);
}

}  // namespace
