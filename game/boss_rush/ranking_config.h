// The ranking's configuration: the webhook URL and the board message's id,
// from TND_BOSS_RUSH_WEBHOOK and TND_BOSS_RUSH_BOARD, else from
// "boss_rush_ranking.cfg" in the game root ("webhook=" and "board=" lines).
// A URL stands only on the chat service's webhook hosts over https (or the
// plain-http loopback test server when TND_BOSS_RUSH_TEST_SERVER is set).
#pragma once
#include <cstddef>

struct BrConfig {
  char webhook[512];
  char board[32];
  bool configured;
};

// Where the values come from (null: absent).
struct BrConfigSources {
  const char *env_webhook;
  const char *env_board;
  const char *test_server;
  const char *root_dir;  // the game root (the file is read there)
};

// Reads and checks the configuration; never logs the URL.
BrConfig br_config_read(const BrConfigSources &sources);
// Whether the URL may be used (after trailing '/' were removed).
bool br_config_url_ok(const char *url, bool test_server);
