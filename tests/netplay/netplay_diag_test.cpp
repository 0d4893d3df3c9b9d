// The notice the picture shows while a match waits for silent seats.
#include <gtest/gtest.h>

#include <string>

#include "netplay/netplay_diag.h"

namespace {

const char *Names(unsigned seat) {
  static const char *const kNames[8] = {"Hana", "Gil", "", "Ana", "Bo", "", "", "Maximiliana-Theodora-Von-Lange"};
  return kNames[seat];
}

TEST(WaitNotice, NamesTheSilentSeatsAndTheLongestSilence) {
  struct Case {
    uint32_t silent, longest_ms;
    bool names;
    const char *text;
  } const cases[] = {
      {0x02, 2400, true, "Waiting for P2 Gil (2 s)"},
      {0x02, 2500, true, "Waiting for P2 Gil (3 s)"},   // rounded to whole seconds
      {0x02, 499, false, "Waiting for P2 (0 s)"},
      {0x0C, 700, true, "Waiting for P3, P4 Ana (1 s)"},  // seat 3 has no name
      {0x01, 6000, true, "Waiting for P1 Hana (6 s)"},
      // Too long for the 63 characters of a notice: the count of players.
      {0xF2, 5200, true, "Waiting for 5 players (5 s)"},
  };
  for (const Case &c : cases) {
    char out[64];
    snes_netplay_wait_notice_text(c.silent, c.longest_ms, c.names ? Names : nullptr, out, sizeof out);
    EXPECT_EQ(std::string(out), c.text) << c.silent;
  }
}

}  // namespace
