// A fixture that starts and ends every test with none of the netplay
// variables set and the netplay modules' process-wide state cleared.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/os_layer.h"
#include "net/transport/session.h"
#include "netplay/host_gates.h"
#include "netplay/netplay_lobby_seam.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_session.h"

extern char **environ;

inline void ClearNetEnv() {
  std::vector<std::string> names;
  for (char **e = environ; *e; e++) {
    std::string s(*e);
    if (s.rfind("SNES_", 0) == 0 || s.rfind("RNET_", 0) == 0 || s.rfind("QUILLON_NET_", 0) == 0)
      names.push_back(s.substr(0, s.find('=')));
  }
  for (const std::string &n : names) unsetenv(n.c_str());
  snes_netplay_config_reset_process_state();
}

class NetplayEnvTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    snes_netplay_reset_for_tests();
    snes_host_gates_reset();
    snes_netplay_set_lobby_ops(nullptr);
    rnet_session_reset_process_state();
    rnet_os_clock_reset();
    ClearNetEnv();
  }
};
