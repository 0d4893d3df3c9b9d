// Room-list probe and answer slots, with real ICE agents on loopback (no
// STUN) and the lobby side driven through a socket pair.
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "net/lobby/lobby_probes.h"
#include "tests/support/hang_bound.h"

namespace {

class Probes : public LobbyFixture {
 protected:
  void SetUp() override {
    LobbyFixture::SetUp();
    lobby::list_probes_set_ice_available_for_tests([] { return 1; });
    // On loopback: a machine whose only interface is loopback can run the
    // probes too, and nothing leaves the machine.
    lobby::list_probes_set_bind_address_for_tests("127.0.0.1");
    rnet_lobby_set_game_identity("Tindral", "1.0");
  }
  std::string rooms(int n, const char *extra = "") {
    std::string s = "{\"op\":\"lobby_list\",\"lobbies\":[";
    for (int i = 0; i < n; i++)
    {
      if (i) s += ',';
      s += "{\"lobby_id\":\"R" + std::to_string(i) + "\",\"game_name\":\"Tindral\",\"game_version\":\"1.0\",\"host_rtt_ms\":10}";
    }
    return s + extra + "]}";
  }
  std::vector<int> states() {
    std::vector<int> out;
    for (int i = 0; i < kRNetListProbeSlots; i++) {
      const RNetListProbe *p = rnet_lobby_list_probe_slot(i);
      if (p->active) out.push_back(p->state);
    }
    return out;
  }
};

TEST_F(Probes, ArmedListsQueueFourRunAndTheRestWait) {
  welcome();
  feed(rooms(3));  // the list on welcome probes nothing
  EXPECT_TRUE(states().empty());
  rnet_lobby_request_list();
  sent();
  feed(rooms(5, ",{\"lobby_id\":\"P\",\"game_name\":\"Tindral\",\"game_version\":\"1.0\",\"has_password\":true}"));
  EXPECT_EQ(rnet_lobby_list_count(), 6);
  EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 1, 1}));  // the password room is not probed
  rnet_lobby_pump();
  EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 1}));
  // The offers go out as probe_signal with the slot's room and generation, no addressee.
  bool offer = false;
  const HangBound bound("the probe's offer");
  while (!offer && bound.waiting()) {
    rnet_lobby_pump();
    for (auto &m : sent())
      if (m.value("op", "") == "probe_signal" && m.value("type", 0) == 1) {
        offer = true;
        EXPECT_EQ(m["to_player_id"], "");
        EXPECT_GE(m["flag"].get<int>(), 1);
        EXPECT_EQ(m["lobby_id"].get<std::string>()[0], 'R');
      }
    usleep(10000);
  }
  EXPECT_TRUE(offer) << bound.message();
  // A list without "lobbies" empties the rows and leaves the probes.
  feed(R"({"op":"lobby_list","players":[]})");
  EXPECT_EQ(rnet_lobby_list_count(), 0);
  EXPECT_EQ(states().size(), 5u);
  // Nobody answers: after 6 s the running ones finish and the fifth starts.
  now_ += 6001;
  rnet_lobby_pump();
  EXPECT_EQ(states(), (std::vector<int>{3, 3, 3, 3, 2}));
  // Rooms that leave the list free their slots; finished probes started over 3 s ago queue again.
  rnet_lobby_request_list();
  feed(rooms(2));
  EXPECT_EQ(states(), (std::vector<int>{1, 1}));
  int measured = 9;
  EXPECT_EQ(rnet_lobby_list_latency_ms(0, &measured), -1);  // no probe result, no server figure yet
  EXPECT_EQ(measured, 0);
  // The server refusing probe_signal finishes every queued or running slot.
  feed(R"({"op":"error","code":"bad_op","detail":"probe_signal"})");
  EXPECT_EQ(states(), (std::vector<int>{3, 3}));
  rnet_lobby_request_list();
  feed(rooms(2));
  EXPECT_EQ(states(), (std::vector<int>{3, 3}));
}

TEST_F(Probes, OwnRoomIsNotProbedAndAHostAnswersWhileListed) {
  welcome();
  feed(R"({"op":"created","lobby_id":"R0","slots":[{"slot":0,"player_id":"p1"}]})");
  sent();
  rnet_lobby_request_list();
  feed(rooms(2));
  EXPECT_EQ(states(), (std::vector<int>{1}));  // R1 only
  auto offer = [&](const char *from, int gen) {
    feed(std::string("{\"op\":\"probe_signal\",\"lobby_id\":\"R0\",\"type\":1,\"flag\":") + std::to_string(gen) +
         ",\"text\":\"x\",\"from_player_id\":\"" + from + "\"}");
  };
  std::vector<std::string> active;
  auto answers = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < kRNetListAnswerSlots; i++)
      if (rnet_lobby_list_answer_slot(i)->active)
        out.push_back(std::string(rnet_lobby_list_answer_slot(i)->prober_id) + "/" +
                      std::to_string(rnet_lobby_list_answer_slot(i)->generation));
    return out;
  };
  offer("a", 7);
  EXPECT_EQ(answers(), std::vector<std::string>{"a/7"});
  offer("a", 8);  // a new generation restarts it
  EXPECT_EQ(answers(), std::vector<std::string>{"a/8"});
  feed(R"({"op":"probe_signal","lobby_id":"R0","type":3,"flag":8,"text":"c","from_player_id":"b"})");
  EXPECT_EQ(answers().size(), 1u);  // a candidate needs an answer slot
  feed(R"({"op":"probe_signal","lobby_id":"R0","type":1,"flag":0,"text":"x","from_player_id":"b"})");
  feed(R"({"op":"probe_signal","lobby_id":"R0","type":2,"flag":1,"text":"x","from_player_id":"b"})");
  feed(R"({"op":"probe_signal","lobby_id":"R0","type":1,"flag":1,"text":"x"})");
  EXPECT_EQ(answers().size(), 1u);  // bad generation, type or sender
  for (int i = 0; i < 7; i++) {
    now_ += 10;
    std::string who = "q";
    who += std::to_string(i);
    offer(who.c_str(), 1);
  }
  EXPECT_EQ(answers().size(), 8u);
  now_ += 10;
  offer("ninth", 2);  // replaces the oldest, "a"
  auto a = answers();
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(std::count(a.begin(), a.end(), "a/8"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "ninth/2"), 1);
  // A live match is no longer listed: answers close, offers are ignored.
  rec().caps.valid = 1;
  rec().caps.match_live = 1;
  rnet_lobby_pump();
  EXPECT_TRUE(answers().empty());
  offer("late", 3);
  EXPECT_TRUE(answers().empty());
  rec().caps.match_live = 0;
  offer("fresh", 4);
  EXPECT_EQ(answers(), std::vector<std::string>{"fresh/4"});
  now_ += 15001;
  rnet_lobby_pump();
  EXPECT_TRUE(answers().empty());
  // Closing the connection clears every slot.
  rnet_lobby_disconnect();
  EXPECT_TRUE(states().empty());
}

}  // namespace
