// Launch planning: seat planning, the wanted-set expansion, the refusals and
// the launch record a started room becomes.
#include <gtest/gtest.h>

#include <vector>

#include "netplay_host_fixture.h"

namespace {

// Checks the path from a room to a launch record at two levels. The seat planner, the wanted-set
// expansion and the LAN room conversion are plain functions, called with hand-built structs and
// compared with worked results. The fixture tests go through the launcher's callbacks instead:
// Init, a join, a local bind endpoint in rec(), a launch message through feed, then
// cb_fill_launch, which either fills the record or refuses and leaves its reason in cb_last_error.
// The lobby's pending launch and the fake mods' counters carry over between steps, so the order of
// the calls matters.
struct SeatCase {
  const char *name;
  std::vector<int> seats;
  int host_seat, local_seat, is_host, seats_are_slots;
  // Bit n of mask is slot n. With seats as slots, 5 and 2 set bits 5 and 2 (0b100100) and the
  // count is 6, one past the highest; compacted, they fill slots 0 and 1, so 0b11 and 2. The
  // repeated 2 and the seat 9 add nothing, and a guest on seat 9 gets local_slot -1. A single seat
  // still gives a count of 2.
  int local_slot, seat_count, mask;
  std::vector<int> map;  // the first entries; the rest -1
};

TEST(SeatPlanning, TheWorkedCases) {
  const SeatCase cases[] = {
      {"seats as slots", {5, 2, 2, 9}, 5, 2, 0, 1, 2, 6, 0b100100, {-1, -1, 2, -1, -1, 5}},
      {"compact, host", {5, 2, 2, 9}, 5, 5, 1, 0, 0, 2, 0b11, {5, 2}},
      {"compact, guest on seat 2", {5, 2, 2, 9}, 5, 2, 0, 0, 1, 2, 0b11, {5, 2}},
      {"compact, guest on seat 9", {5, 2, 2, 9}, 5, 9, 0, 0, -1, 2, 0b11, {5, 2}},
      {"compact, one seat", {3}, 3, 3, 1, 0, 0, 2, 1, {3}},
      {"seats as slots, one seat", {0}, 0, 0, 1, 1, 0, 2, 1, {0}},
      // A host in the gallery takes slot 0 without a seat; eight guests follow.
      {"compact, host without a seat", {0, 1, 2, 3, 4, 5, 6, 7}, -1, -1, 1, 0, 0, 9, 0b111111110,
       {-1, 0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const SeatCase &c : cases) {
    // Left uninitialised, so the planner itself has to write every field compared below, the -1
    // entries past the last seat included.
    RecompNetplaySeatPlan plan;
    recomp_netplay_plan_seats(c.seats.data(), int(c.seats.size()), c.host_seat, c.local_seat, c.is_host,
                              c.seats_are_slots, &plan);
    EXPECT_EQ(plan.local_slot, c.local_slot) << c.name;
    EXPECT_EQ(plan.seat_count, c.seat_count) << c.name;
    EXPECT_EQ(plan.playing_mask, c.mask) << c.name;
    for (int i = 0; i < 9; i++)
      EXPECT_EQ(plan.seat_map[i], i < int(c.map.size()) ? c.map[i] : -1) << c.name << " entry " << i;
  }
}

// Caps whose plan holds one mod, hud 1.2, at index 0; only the mod set varies. The empty name
// between the two commas of "map,,bars" must produce no line when the plan is expanded.
RNetMatchCaps PlanCaps(const char *set) {
  RNetMatchCaps caps{};
  caps.valid = 1;
  caps.mod_plan_count = 1;
  std::snprintf(caps.mod_plan[0].id, sizeof caps.mod_plan[0].id, "hud");
  std::snprintf(caps.mod_plan[0].ver, sizeof caps.mod_plan[0].ver, "1.2");
  std::snprintf(caps.mod_plan[0].f, sizeof caps.mod_plan[0].f, "map,,bars");
  std::snprintf(caps.mod_set, sizeof caps.mod_set, "%s", set);
  return caps;
}

TEST(WantedSet, PlainCompactPlanOnlyAndUnreadable) {
  struct Case {
    const char *name;
    RNetMatchCaps caps;
    int result;
    const char *text;
  };
  // Carries a set that would expand, so the 0 can only come from the valid flag.
  RNetMatchCaps invalid = PlanCaps("hud@1.2/map");
  invalid.valid = 0;
  // Valid but with neither set nor plan: "(none)" is an answer of its own, distinct from the 0 of
  // invalid caps.
  RNetMatchCaps vanilla{};
  vanilla.valid = 1;
  const Case cases[] = {
      {"plain", PlanCaps("hud@1.2/map;x@2/y"), 1, "hud@1.2/map\nx@2/y\n"},
      {"compact", PlanCaps("~0/map;x@2/y"), 1, "hud@1.2/map\nx@2/y\n"},
      {"compact, index outside the plan", PlanCaps("~3/map"), -1, ""},
      {"plan only", PlanCaps(""), 1, "hud@1.2/map\nhud@1.2/bars\n"},
      {"too large", PlanCaps("(plan-too-large)"), -1, ""},
      {"invalid", invalid, 0, ""},
      {"vanilla", vanilla, 1, "(none)\n"},
  };
  for (const Case &c : cases) {
    char out[4096];
    EXPECT_EQ(recomp_netplay_expand_wanted_set(&c.caps, out, sizeof out), c.result) << c.name;
    // The buffer is compared only on success; for 0 and -1 the table's empty text is a filler.
    if (c.result == 1) {
      EXPECT_STREQ(out, c.text) << c.name;
    }
  }
  // A compact set whose expansion outgrows the output is unreadable.
  RNetMatchCaps big = PlanCaps("~0/abcdefghijklmnopqrstuvwxyz;0/abcdefghijklmnopqrstuvwxyz");
  char small[40];
  EXPECT_EQ(recomp_netplay_expand_wanted_set(&big, small, sizeof small), -1);
}

using Launch = HostFixture;

// p3 is listed at slot 9, beyond max_slots 2. The guest's record below leaves that entry out, and
// the refusal test joins as p3 to end up without a seat.
const char *kLaunch =
    R"({"op":"launch","session_id":77,"host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7779",
        "player_count":2,"max_slots":2,"host_player_id":"p1",
        "slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"},{"slot":9,"player_id":"p3"}]})";

TEST_F(Launch, AGuestsRecordFromTheRoomAndItsSeat) {
  Init();
  JoinAsGuest(R"({"input_delay":25,"input_prediction":1,"rollback":true})");
  // The bind endpoint is taken from here and not from the message, whose guest_endpoint has the
  // same port on another address; the peer endpoint is the message's host_endpoint.
  std::snprintf(rec().local_bind_endpoint, sizeof rec().local_bind_endpoint, "0.0.0.0:7779");
  feed(kLaunch);
  ASSERT_TRUE(t_->cb_launch_pending(t_->user));
  RecompLauncherCNetplayLaunch l{};
  ASSERT_TRUE(t_->cb_fill_launch(t_->user, &l));
  EXPECT_EQ(l.valid, 1);
  EXPECT_EQ(l.local_slot, 1);
  EXPECT_EQ(l.session_id, 77u);
  EXPECT_STREQ(l.bind_endpoint, "0.0.0.0:7779");
  EXPECT_STREQ(l.peer_endpoint, "127.0.0.1:7777");
  EXPECT_EQ(l.input_delay, 20);       // the room's 25 held to 20
  EXPECT_EQ(l.input_prediction, 2);   // 1 becomes 2
  EXPECT_EQ(l.rollback, 1);
  EXPECT_EQ(l.slot_count, 2);
  EXPECT_EQ(l.seat_count, 2);
  EXPECT_EQ(l.playing_mask, 0b11);
  EXPECT_EQ(l.seat_map_valid, 1);
  EXPECT_EQ(l.seat_map[0], 0);
  EXPECT_EQ(l.seat_map[1], 1);
  EXPECT_EQ(l.seat_map[2], -1);
}

TEST_F(Launch, APeerOutsideTheSeatTableIsRefusedOncePerSession) {
  Init();
  welcome("p3");
  // Names local_slot 1 although the slots list puts p3 at 9; the refusal is expected all the same.
  feed(R"({"op":"joined","lobby_id":"L1","session_id":77,"host_player_id":"p1","max_slots":2,"local_slot":1,
           "slots":[{"slot":0,"player_id":"p1"},{"slot":9,"player_id":"p3"}],"match_caps":{"input_delay":4}})");
  std::snprintf(rec().local_bind_endpoint, sizeof rec().local_bind_endpoint, "0.0.0.0:7779");
  feed(kLaunch);
  RecompLauncherCNetplayLaunch l{};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(t_->cb_fill_launch(t_->user, &l));
  // The same session is started a second time: it must be refused again, but without a second log
  // line.
  feed(kLaunch);
  EXPECT_FALSE(t_->cb_fill_launch(t_->user, &l));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(t_->cb_last_error(t_->user), "not_in_seat_table");
  const std::string line = "netplay: refusing to launch session 77 - this peer is not in the start's seat table";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The first and last match coincide only if the line occurs once; the check above rules out both
  // being npos.
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;
  EXPECT_FALSE(rnet_lobby_launch_pending());  // the refusal clears the pending launch
  EXPECT_EQ(l.valid, 0);
}

TEST_F(Launch, ModRefusals) {
  // Without mod support a room that needs mods is refused.
  Init(false);
  JoinAsGuest(R"({"input_delay":4,"mod_set":"hud@1.2/map"})");
  std::snprintf(rec().local_bind_endpoint, sizeof rec().local_bind_endpoint, "0.0.0.0:7779");
  feed(kLaunch);
  RecompLauncherCNetplayLaunch l{};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(t_->cb_fill_launch(t_->user, &l));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(t_->cb_last_error(t_->user), "mods_unsupported");
  EXPECT_NE(err.find("the host requires mods and this build has no mod support"), std::string::npos) << err;

  // With mods that do not match and a player who does not agree to adopt the host's set.
  recomp_netplay_host_reset_for_tests();
  Init(true);
  // A nonzero result reports a mismatch, and the reason must turn up in the mod_set_mismatch log
  // line.
  fake_mods().check_result = 1;
  fake_mods().check_reason = "hud is missing";
  JoinAsGuest(R"({"input_delay":4,"mod_set":"hud@1.2/map"})");
  std::snprintf(rec().local_bind_endpoint, sizeof rec().local_bind_endpoint, "0.0.0.0:7779");
  feed(R"({"op":"launch","session_id":78,"host_endpoint":"127.0.0.1:7777","player_count":2,"max_slots":2})");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(t_->cb_fill_launch(t_->user, &l));
  err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(t_->cb_last_error(t_->user), "mod_set_mismatch");
  // The mods are handed the expanded form, with its closing newline, not the room's raw string.
  EXPECT_EQ(fake_mods().last_wanted, "hud@1.2/map\n");
  EXPECT_EQ(fake_mods().adopted, 1);  // asked once; the refusal is remembered
  EXPECT_NE(err.find("netplay: cannot match the host's mod set: the player said no"), std::string::npos) << err;
  EXPECT_NE(err.find("netplay: mod_set_mismatch (guest, online): hud is missing"), std::string::npos) << err;
  EXPECT_NE(err.find("refusing to launch session 78 - the host's mod configuration could not be matched"),
            std::string::npos)
      << err;
  // The same failed set is not adopted again on the next pump.
  testing::internal::CaptureStderr();
  t_->cb_pump(t_->user);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake_mods().adopted, 1);
}

TEST_F(Launch, ARoomWithAConnectionTypeThisBuildLacksIsRefused) {
  Init();
  JoinAsGuest(R"({"input_delay":4,"session_variant":1})");
  std::snprintf(rec().local_bind_endpoint, sizeof rec().local_bind_endpoint, "0.0.0.0:7779");
  feed(kLaunch);
  RecompLauncherCNetplayLaunch l{};
  testing::internal::CaptureStderr();
  // Kept in a variable so that the stderr capture is ended before either branch, the skip
  // included.
  const int filled = t_->cb_fill_launch(t_->user, &l);
  testing::internal::GetCapturedStderr();
  if (rnet_lobby_match_caps()->session_variant == 1) {
    EXPECT_FALSE(filled);
    EXPECT_STREQ(t_->cb_last_error(t_->user), "unsupported_session_variant");
  } else {
    GTEST_SKIP() << "the lobby does not carry a session variant in match_caps";
  }
}

}  // namespace

namespace {

TEST(LanRoomCaps, TheRoomRecordHeldToItsRanges) {
  RNetLanRoom room{};
  // Each of these three values is out of range: the delay 0 is raised to 2, the prediction 1
  // becomes 2, and the rollback 7 is reduced to 1.
  room.input_delay = 0;
  room.input_prediction = 1;
  room.rollback = 7;
  // Of five entries two survive. noat/x has no @, @1/z has no id, and a/b@c has its slash before
  // the @; each is dropped without spoiling its neighbours.
  std::snprintf(room.mod_plan, sizeof room.mod_plan, "hud@1.2/map,bars extra;noat/x;@1/z;a/b@c;big@2/%s",
                std::string(300, 'f').c_str());
  RNetMatchCaps caps;
  recomp_netplay_lan_room_caps(&room, &caps);
  EXPECT_EQ(caps.valid, 1u);
  EXPECT_EQ(caps.input_delay, 2);
  EXPECT_EQ(caps.input_prediction, 2);
  EXPECT_EQ(caps.rollback, 1u);
  // The set keeps the room's whole string, dropped entries included; only the plan is filtered.
  EXPECT_STREQ(caps.mod_set, room.mod_plan);
  // An ASSERT, since the lines below read both entries.
  ASSERT_EQ(caps.mod_plan_count, 2);
  EXPECT_STREQ(caps.mod_plan[0].id, "hud");
  EXPECT_STREQ(caps.mod_plan[0].ver, "1.2");
  // The room's string has no separate display text, so n repeats the id.
  EXPECT_STREQ(caps.mod_plan[0].n, "hud");
  EXPECT_STREQ(caps.mod_plan[0].f, "map,bars");  // the detail ends at the first space
  EXPECT_STREQ(caps.mod_plan[1].id, "big");
  EXPECT_EQ(std::strlen(caps.mod_plan[1].f), 191u);  // cut to 191 characters
}

}  // namespace
