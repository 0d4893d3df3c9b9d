// Room operations, chat and reports, mod readiness, the ICE hand-over and the
// signal rules, against a client attached to a socket pair.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "net/lobby/lobby_ice_handover.h"
#include "net/lobby/lobby_net_ops.h"
#include "net/lobby/lobby_room_chat.h"
#include "net/lobby/lobby_rooms.h"

namespace {

using Rooms = LobbyFixture;

// The exact texts of the frames written since the last read.
std::vector<std::string> frames(int fd, std::string &carry) {
  std::vector<std::string> out;
  // Only the payload text is kept, so the tests can compare whole frames byte for byte. Many calls
  // drop the result on purpose: they drain what the setup wrote, so that the next read holds only
  // the frames of the operation under test.
  for (auto &f : read_client_frames(fd, carry, 5)) out.push_back(f.payload);
  return out;
}

// The usual room as its host sees it: "created" makes p1, our own player, the host in seat 0. Bo
// carries no ready flag and so holds back a start, Cy is ready, and seat 3 of the four is free as
// a target for moves.
const char *kHostRoom =
    R"({"op":"created","lobby_id":"L1","player_count":3,"max_slots":4,
        "slots":[{"slot":0,"player_id":"p1","display_name":"Ana","ready":true},
                 {"slot":1,"player_id":"g1","display_name":"Bo"},
                 {"slot":2,"player_id":"g2","display_name":"Cy","ready":true}]})";

TEST_F(Rooms, CreateAndJoinSendTheirExactFrames) {
  rnet_lobby_set_game_identity("Tindral", "1.2");
  welcome();
  rnet_lobby_set_display_name("Ana \"A\"");
  frames(sv_[1], carry_);
  ASSERT_EQ(rnet_lobby_create("My \"room\"\t1", nullptr, nullptr, "pw", nullptr, nullptr, 9), 0);
  auto f = frames(sv_[1], carry_);
  ASSERT_EQ(f.size(), 1u);
  // Seat limit 4 by default; the tab and quotes escaped.
  EXPECT_EQ(f[0],
            "{\"op\":\"create\",\"name\":\"My \\\"room\\\"\\t1\",\"game_name\":\"Tindral\",\"game_version\":\"1.2\","
            "\"password\":\"pw\",\"max_slots\":4,\"allow_spectators\":false,\"host_bind\":\"0.0.0.0:7777\","
            "\"display_name\":\"Ana \\\"A\\\"\"}");
  EXPECT_STREQ(rec().local_bind_endpoint, "0.0.0.0:7777");
  // Defaults: "Lobby", 1 seat raised to 2, spectators allowed by the preference.
  rnet_lobby_set_allow_spectators(5);
  // Any non-zero preference is stored as 1, so the 5 given above reads back as 1.
  EXPECT_EQ(rnet_lobby_allow_spectators_pref(), 1);
  // An explicit game name with an empty version gives "dev", not the 1.2 of the identity. The
  // empty password leaves the password key with nothing to protect, and the seat count of 1 is
  // lifted to 2.
  ASSERT_EQ(rnet_lobby_create("", "Other", "", "", "0.0.0.0:9000", nullptr, 1), 0);
  f = frames(sv_[1], carry_);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("\"name\":\"Lobby\",\"game_name\":\"Other\",\"game_version\":\"dev\""), std::string::npos) << f[0];
  EXPECT_NE(f[0].find("\"max_slots\":2,\"allow_spectators\":true,\"host_bind\":\"0.0.0.0:9000\""), std::string::npos);
  // The name given to create stays in the record: the join below sends "Other" and "dev" instead
  // of the identity's Tindral 1.2.
  EXPECT_STREQ(rec().game_name, "Other");

  // Join with a given bind keeps it; the mod offer follows.
  rnet_lobby_set_mod_offer_supplier(
      [](RNetLobbyModPackage *rows, int max, void *) {
        // The supplier may fill at most 16 rows and returns how many it used. It writes only id,
        // ver and nf, yet the frame below shows n and f as empty strings, so it relies on getting
        // zeroed rows.
        EXPECT_EQ(max, 16);
        std::strcpy(rows[0].id, "hats");
        std::strcpy(rows[0].ver, "1");
        std::strcpy(rows[0].nf, "a.bin");
        return 1;
      },
      nullptr);
  ASSERT_EQ(rnet_lobby_join("L9", "", "10.0.0.5:4000"), 0);
  f = frames(sv_[1], carry_);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0],
            "{\"op\":\"join\",\"lobby_id\":\"L9\",\"password\":\"\",\"guest_bind\":\"10.0.0.5:4000\","
            "\"display_name\":\"Ana \\\"A\\\"\",\"game_name\":\"Other\",\"game_version\":\"dev\","
            "\"mod_offer\":{\"pkgs\":[{\"id\":\"hats\",\"ver\":\"1\",\"n\":\"\",\"f\":\"\",\"nf\":\"a.bin\"}]}}");
  // An empty lobby id is refused before anything is written to the socket.
  EXPECT_EQ(rnet_lobby_join("", "", nullptr), -1);
  EXPECT_TRUE(frames(sv_[1], carry_).empty());
}

TEST_F(Rooms, APasswordTheConnectionMayNotCarryRefusesTheRoom) {
  welcome();
  frames(sv_[1], carry_);
  rec().secrets_allowed = 0;  // plain ws:// to a server off this machine and its LAN
  EXPECT_EQ(rnet_lobby_create("Locked", nullptr, nullptr, "pw", nullptr, nullptr, 2), -1);
  EXPECT_STREQ(rnet_lobby_join_info()->error_code, "password_unencrypted");
  // The error is wiped between the two refusals, so the second check proves that join sets the
  // code itself and does not just show what create left behind.
  rnet_lobby_clear_last_error();
  EXPECT_EQ(rnet_lobby_join("L9", "pw", "10.0.0.5:4000"), -1);
  EXPECT_STREQ(rnet_lobby_join_info()->error_code, "password_unencrypted");
  EXPECT_TRUE(frames(sv_[1], carry_).empty());  // never a room that only looks locked
  EXPECT_EQ(rec().in_room, 0);
  // Without a password both go as before.
  EXPECT_EQ(rnet_lobby_create("Open", nullptr, nullptr, "", nullptr, nullptr, 2), 0);
  EXPECT_EQ(rnet_lobby_join("L9", "", "10.0.0.5:4000"), 0);
  EXPECT_EQ(frames(sv_[1], carry_).size(), 2u);
}

TEST_F(Rooms, NamesAreCutOnACharacterBoundary) {
  // 62 ASCII bytes then a three-byte character: 65 bytes, cut to the 62.
  std::string name = std::string(62, 'a') + "日";
  rnet_lobby_set_display_name(name.c_str());
  // A cut by bytes alone would leave the first part of the three-byte character behind the 62
  // letters, which is not valid UTF-8. A character that does not fit whole is therefore dropped
  // whole.
  EXPECT_EQ(std::string(rnet_lobby_display_name()), std::string(62, 'a'));
  name = std::string(60, 'a') + "日";  // 63 bytes: fits whole
  rnet_lobby_set_display_name(name.c_str());
  EXPECT_EQ(std::string(rnet_lobby_display_name()), name);
}

TEST_F(Rooms, JoinSearchesAFreePortFrom7778) {
  welcome();
  // Hold 7778 so the search must move past it (when nobody else holds it already).
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(7778);
  // The bind fails when another process already has 7778. The test then goes on without the check
  // that 7778 was skipped, and the range check still applies.
  bool held = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  // None of these is a usable bind: port 0, an empty text, a text that is no endpoint, and a port
  // above 65535. Each must lead to the port search instead of being sent on or refused.
  for (const char *bind_text : {"0.0.0.0:0", "", "nonsense", "1.2.3.4:70000"}) {
    ASSERT_EQ(rnet_lobby_join("L1", nullptr, bind_text), 0);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    std::string b = m[0]["guest_bind"];
    ASSERT_EQ(b.rfind("0.0.0.0:", 0), 0u) << b;
    int port = std::stoi(b.substr(8));
    EXPECT_GE(port, 7778);
    EXPECT_LE(port, 7809);
    if (held) {
      EXPECT_NE(port, 7778);
    }
    // The endpoint told to the server must be the one kept in the record, because a later launch
    // hands that one to the game as its local bind.
    EXPECT_EQ(b, rec().local_bind_endpoint);
  }
  close(s);
}

TEST_F(Rooms, OversizedModOffers) {
  welcome();
  rnet_lobby_set_mod_offer_supplier(
      [](RNetLobbyModPackage *rows, int max, void *) {
        // Every row is filled to push the offer past 2048 bytes. With 16 rows the f texts alone
        // take 1600 bytes and the JSON keys and punctuation of 40 bytes a row another 640, which
        // makes 2240 before any id is counted. The 100 bytes of f get no terminator of their own
        // and lean on the zeroed row.
        for (int i = 0; i < max; i++) {
          std::snprintf(rows[i].id, sizeof rows[i].id, "package-%02d-%s", i, std::string(60, 'x').c_str());
          std::strcpy(rows[i].ver, "1.0");
          std::memset(rows[i].f, 'f', 100);
        }
        return max;
      },
      nullptr);
  testing::internal::CaptureStderr();
  // A join whose offer is too large fails as a whole, with an error code and no frame. Once in a
  // room the same offer costs only the announcement: set_ready still succeeds and leaves the offer
  // out.
  EXPECT_EQ(rnet_lobby_join("L1", "", "0.0.0.0:7790"), -1);
  EXPECT_STREQ(rec().join.error_code, "mod_offer_too_large");
  EXPECT_TRUE(frames(sv_[1], carry_).empty());
  // In a room the ready op goes out without the offer.
  feed(R"({"op":"joined","lobby_id":"L1","host_player_id":"h","slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"}]})");
  frames(sv_[1], carry_);
  ASSERT_EQ(rnet_lobby_set_ready(1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  auto f = frames(sv_[1], carry_);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], "{\"op\":\"set_ready\",\"ready\":true}");
  EXPECT_NE(err.find("over the lobby server's 2048-byte limit; it was not announced"), std::string::npos);
  EXPECT_NE(err.find("the host will see this peer as having none"), std::string::npos);
}

TEST_F(Rooms, SeatOperationsAndTheirGuards) {
  welcome();
  // Outside a room only create, join, leave and blocks go out.
  EXPECT_EQ(rnet_lobby_kick(1), -1);
  EXPECT_EQ(rnet_lobby_seat_move_self(1), -1);
  EXPECT_EQ(rnet_lobby_set_ready(1), -1);
  EXPECT_EQ(rnet_lobby_set_blocks("x;;y"), 0);
  EXPECT_EQ(frames(sv_[1], carry_), std::vector<std::string>{"{\"op\":\"set_blocks\",\"accounts\":[\"x\",\"y\"]}"});
  feed(kHostRoom);
  frames(sv_[1], carry_);
  // Valid seats come in two ranges: the player seats from 0 and four spectator seats from 64. Seat
  // 12 falls in the gap between them and 68 is one past the last spectator seat, while 64 and 67
  // are accepted here.
  EXPECT_EQ(rnet_lobby_kick(12), -1);
  EXPECT_EQ(rnet_lobby_kick(-1), -1);
  EXPECT_EQ(rnet_lobby_kick(68), -1);
  EXPECT_EQ(rnet_lobby_kick(64), 0);
  EXPECT_EQ(rnet_lobby_move(1, 1), -1);
  EXPECT_EQ(rnet_lobby_move(1, 12), -1);
  EXPECT_EQ(rnet_lobby_move(1, 3), 0);
  EXPECT_EQ(rnet_lobby_seat_move_self(67), 0);
  EXPECT_EQ(rnet_lobby_seat_swap_request(2), 0);
  EXPECT_EQ(rnet_lobby_seat_swap_request(1), -1);  // ours is still waiting
  // The outgoing swap reads 1 while waiting, 2 once accepted and 0 when there is none. Clearing
  // does not cancel a waiting request, so the state stays 1 below; only after the server's result
  // does a clear bring it back to 0.
  EXPECT_EQ(rnet_lobby_seat_swap_outgoing(), 1);
  rnet_lobby_seat_swap_clear();
  EXPECT_EQ(rnet_lobby_seat_swap_outgoing(), 1);
  EXPECT_EQ(rnet_lobby_seat_swap_respond(1), -1);  // nothing incoming
  feed(R"({"op":"seat_swap_ask","asker_player_id":"g1","asker_name":"Bo","from_slot":1})");
  char name[64];
  int slot = -1;
  ASSERT_EQ(rnet_lobby_seat_swap_incoming(name, sizeof name, &slot), 1);
  EXPECT_STREQ(name, "Bo");
  EXPECT_EQ(slot, 1);
  // Answering uses up the incoming request, so the next query finds none. The frame names the
  // asker, g1, whose id came with the ask.
  EXPECT_EQ(rnet_lobby_seat_swap_respond(0), 0);
  EXPECT_EQ(rnet_lobby_seat_swap_incoming(name, sizeof name, &slot), 0);
  feed(R"({"op":"seat_swap_result","accept":true})");
  EXPECT_EQ(rnet_lobby_seat_swap_outgoing(), 2);
  rnet_lobby_seat_swap_clear();
  EXPECT_EQ(rnet_lobby_seat_swap_outgoing(), 0);
  // Only the accepted calls left a frame, in the order they were made. The refused ones and the
  // two clears wrote nothing.
  EXPECT_EQ(frames(sv_[1], carry_),
            (std::vector<std::string>{"{\"op\":\"kick\",\"slot\":64}", "{\"op\":\"move\",\"from_slot\":1,\"to_slot\":3}",
                                      "{\"op\":\"seat_move\",\"to_slot\":67}",
                                      "{\"op\":\"seat_swap_request\",\"target_slot\":2}",
                                      "{\"op\":\"seat_swap_answer\",\"accept\":false,\"asker_player_id\":\"g1\"}"}));
  // A guest may not kick or move.
  feed(R"({"op":"joined","lobby_id":"L2","host_player_id":"h","slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"}]})");
  frames(sv_[1], carry_);
  // These seats are valid and occupied, so it is the missing host role that refuses the calls.
  EXPECT_EQ(rnet_lobby_kick(0), -1);
  EXPECT_EQ(rnet_lobby_move(0, 1), -1);
  EXPECT_EQ(rnet_lobby_request_start(nullptr), -1);
  // The spectator base of the room moves the valid seats.
  feed(R"({"op":"lobby_update","spectator_slot_base":20,"slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"}]})");
  ASSERT_EQ(rec().join.spectator_slot_base, 20);
  // With the base at 20 the four spectator seats are 20 to 23. Seat 64 stops being valid,
  // spectator index 3 gives 20 + 3 = 23, and index 4 is past the end.
  EXPECT_EQ(rnet_lobby_seat_valid(64), 0);
  EXPECT_EQ(rnet_lobby_seat_valid(23), 1);
  EXPECT_EQ(rnet_lobby_spectator_slot(3), 23);
  EXPECT_EQ(rnet_lobby_spectator_slot(4), -1);
}

TEST_F(Rooms, BlocksSkipBadNamesAndStayBounded) {
  welcome();
  std::string list = std::string(40, 'L') + ";ok;";
  // Each name is 31 to 33 characters, or 34 to 36 bytes with quotes and comma, so 400 of them come
  // to about 14,000 bytes and cannot all fit. The 40-letter name at the front is left out, which
  // makes "ok" the first account.
  for (int i = 0; i < 400; i++) list += std::string(30, 'a' + i % 26) + std::to_string(i) + ";";
  ASSERT_EQ(rnet_lobby_set_blocks(list.c_str()), 0);
  auto f = frames(sv_[1], carry_);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_LE(f[0].size(), 10500u);
  // The lower bound shows that the list is filled close to its limit and not cut off early. The
  // parse that follows shows that the cut falls between names, leaving valid JSON.
  EXPECT_GT(f[0].size(), 10000u);
  auto j = nlohmann::json::parse(f[0]);
  EXPECT_EQ(j["accounts"][0], "ok");
  // A null list still sends a frame, since an empty array is what clears the blocks on the server.
  ASSERT_EQ(rnet_lobby_set_blocks(nullptr), 0);
  EXPECT_EQ(frames(sv_[1], carry_), std::vector<std::string>{"{\"op\":\"set_blocks\",\"accounts\":[]}"});
}

// The cases together fix the order of the checks: missing mods, then missing files, then our own
// launch block, then an unready peer. The block set early on stays in force and Bo stays unready
// through both mod cases, yet the mod and file errors are the ones reported.
TEST_F(Rooms, StartRefusalsInOrder) {
  welcome();
  rnet_lobby_set_display_name("Ana");
  feed(kHostRoom);
  frames(sv_[1], carry_);
  // Bo not ready (mods and files are fine: no plan yet).
  testing::internal::CaptureStderr();
  EXPECT_EQ(rnet_lobby_request_start(nullptr), -1);
  EXPECT_STREQ(rec().join.error_code, "peer_not_ready");
  // Launch blocked comes before an unready peer.
  rnet_lobby_set_launch_blocked(1);
  // Setting the block announces not ready at once, without a call to rnet_lobby_set_ready. Lifting
  // it near the end announces ready in the same way.
  EXPECT_EQ(frames(sv_[1], carry_), std::vector<std::string>{"{\"op\":\"set_ready\",\"ready\":false}"});
  EXPECT_EQ(rnet_lobby_request_start(nullptr), -1);
  EXPECT_STREQ(rec().join.error_code, "local_not_ready");
  // A plan: Bo lacks a file of "maps", Cy has announced nothing.
  RNetMatchCaps caps{};
  caps.valid = 1;
  caps.input_delay = 3;
  caps.mod_plan_count = 2;
  std::strcpy(caps.mod_plan[0].id, "maps");
  std::strcpy(caps.mod_plan[0].ver, "2");
  // The empty item between the commas must not count as a file.
  std::strcpy(caps.mod_plan[0].f, "a.bin,,b.bin");
  std::strcpy(caps.mod_plan[1].id, "hats");
  std::strcpy(caps.mod_plan[1].ver, "1");
  // The readiness queries below take no caps argument, so the plan has to be in the record as well
  // as in the caps handed to rnet_lobby_request_start.
  rec().caps = caps;
  feed(R"({"op":"lobby_update","slots":[{"slot":0,"player_id":"p1","display_name":"Ana","ready":true},
      {"slot":1,"player_id":"g1","display_name":"Bo","mod_offer":{"pkgs":[{"id":"maps","ver":"9","nf":"b.bin"},{"id":"hats","ver":"1"}]}},
      {"slot":2,"player_id":"g2","display_name":"Cy","ready":true}]})");
  EXPECT_EQ(rnet_lobby_request_start(&caps), -1);
  EXPECT_STREQ(rec().join.error_code, "peer_needs_mods");
  char name[64], pkg[64], files[128];
  // Bo is passed over here because he lists both package ids, even though his maps is version 9
  // and the plan wants 2. Cy has sent no offer at all and so lacks the first planned package,
  // maps@2.
  EXPECT_EQ(rnet_lobby_match_blocked_by_mods(name, sizeof name, pkg, sizeof pkg), 2);
  EXPECT_STREQ(name, "Cy");
  EXPECT_STREQ(pkg, "maps@2");
  EXPECT_EQ(rnet_lobby_match_blocked_by_files(name, sizeof name, files, sizeof files), 1);
  EXPECT_STREQ(name, "Bo");
  EXPECT_STREQ(files, "maps/b.bin");
  int missing = -1, nfiles = -1;
  ASSERT_EQ(rnet_lobby_member_mod_readiness(1, &missing, &nfiles, files, sizeof files), 1);
  EXPECT_EQ(missing, 0);  // another version of the same id counts as present
  EXPECT_EQ(nfiles, 1);
  // Seat 3 is empty, so there is no readiness to give.
  EXPECT_EQ(rnet_lobby_member_mod_readiness(3, &missing, &nfiles, files, sizeof files), 0);
  // Cy announces both packages: now the files refusal.
  feed(R"({"op":"lobby_update","slots":[{"slot":0,"player_id":"p1","display_name":"Ana","ready":true},
      {"slot":1,"player_id":"g1","display_name":"Bo","mod_offer":{"pkgs":[{"id":"maps","ver":"9","nf":"b.bin"},{"id":"hats","ver":"1"}]}},
      {"slot":2,"player_id":"g2","display_name":"Cy","ready":true,"mod_offer":{"pkgs":[{"id":"maps","ver":"2"},{"id":"hats","ver":"1"}]}}]})");
  EXPECT_EQ(rnet_lobby_request_start(&caps), -1);
  EXPECT_STREQ(rec().join.error_code, "peer_needs_files");
  // One capture spans all the refusals above, so the text holds a line for each reason. The checks
  // look for parts of it and do not depend on their order.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not starting -- Bo is not ready (no game image selected, or still settling)."), std::string::npos);
  EXPECT_NE(err.find("not starting -- this peer has no bootable game image."), std::string::npos);
  EXPECT_NE(err.find("not starting -- Cy does not have maps@2 (and possibly more). They can download it from you"),
            std::string::npos);
  EXPECT_NE(err.find("not starting -- Bo has not selected the files maps/b.bin needs (and possibly more)."),
            std::string::npos);
  EXPECT_NE(err.find("no bootable game image; announcing not ready"), std::string::npos);
  EXPECT_TRUE(frames(sv_[1], carry_).empty());  // nothing was sent by a refused start

  // Everything in place: start goes out with the caps.
  feed(R"({"op":"lobby_update","slots":[{"slot":0,"player_id":"p1","display_name":"Ana","ready":true},
      {"slot":1,"player_id":"g1","display_name":"Bo","ready":true,"mod_offer":{"pkgs":[{"id":"maps","ver":"2"},{"id":"hats","ver":"1"}]}},
      {"slot":2,"player_id":"g2","display_name":"Cy","ready":true,"mod_offer":{"pkgs":[{"id":"maps","ver":"2"},{"id":"hats","ver":"1"}]}}]})");
  rnet_lobby_set_launch_blocked(0);
  EXPECT_EQ(frames(sv_[1], carry_), std::vector<std::string>{"{\"op\":\"set_ready\",\"ready\":true}"});
  ASSERT_EQ(rnet_lobby_request_start(&caps), 0);
  auto f = frames(sv_[1], carry_);
  ASSERT_EQ(f.size(), 1u);
  // Only the start of the frame is compared, so further caps fields can follow without changing
  // this check.
  EXPECT_EQ(f[0].rfind("{\"op\":\"start\",\"match_caps\":{\"v\":1,\"input_delay\":3,", 0), 0u) << f[0];
}

TEST_F(Rooms, DiscFingerprint) {
  std::string good(64, 'A');
  good[5] = '9';
  struct Case {
    std::string in;
    bool kept;
  } cases[] = {{good, true}, {std::string(63, 'a'), false}, {std::string(65, 'a'), false},
               {std::string(63, 'a') + "g", false}, {"", false}};
  for (auto &c : cases) {
    // A good value goes in before each case, so a rejected input is seen to clear the stored
    // fingerprint and not merely to leave it unset.
    rnet_lobby_set_disc_fp(good.c_str());
    rnet_lobby_set_disc_fp(c.in.c_str());
    // An accepted fingerprint is 64 hex digits and is stored in lower case: five letters, the 9 at
    // index 5, then 58 more letters.
    std::string want = c.kept ? std::string("aaaaa9") + std::string(58, 'a') : "";
    EXPECT_EQ(rnet_lobby_disc_fp(), want) << c.in;
  }
  rnet_lobby_set_disc_fp(nullptr);
  EXPECT_STREQ(rnet_lobby_disc_fp(), "");
}

TEST_F(Rooms, LaunchRecordAndMemberLatency) {
  welcome();
  RNetLobbyJoinInfo info{};
  EXPECT_EQ(rnet_lobby_try_fill_launch(&info), 0);
  ASSERT_EQ(rnet_lobby_join("L1", "", "0.0.0.0:7791"), 0);
  feed(R"({"op":"joined","lobby_id":"L1","host_player_id":"h","host_endpoint":"198.51.100.7:7777",
      "guest_endpoint":"203.0.113.9:7791","slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"},
      {"slot":2,"player_id":"g2"}]})");
  sent();
  EXPECT_EQ(rnet_lobby_try_fill_launch(&info), 0);  // no launch yet
  feed(R"({"op":"launch","host_endpoint":"198.51.100.7:7777","guest_endpoint":"203.0.113.9:7791",
      "slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"},{"slot":2,"player_id":"g2"}]})");
  ASSERT_EQ(rnet_lobby_launch_pending(), 1);
  // The record joins two sources: the local bind chosen at join time and, for a guest, the host's
  // endpoint as the peer. It can be filled only while a launch is pending, and a null target is
  // refused even then.
  ASSERT_EQ(rnet_lobby_try_fill_launch(&info), 1);
  EXPECT_STREQ(info.local_bind, "0.0.0.0:7791");
  EXPECT_STREQ(info.peer_endpoint, "198.51.100.7:7777");
  EXPECT_EQ(rnet_lobby_try_fill_launch(nullptr), 0);
  rnet_lobby_clear_launch_pending();
  EXPECT_EQ(rnet_lobby_try_fill_launch(&info), 0);

  // Latency: own seat -1; the host's seat reads our own measured round trip.
  rec().member_latency[1] = 42;
  rec().member_latency[2] = 17;
  EXPECT_EQ(rnet_lobby_member_latency_ms(1), -1);
  // A guest's path to the host is the one it measures itself, so the host's seat reads the entry
  // of our own seat, 1, which holds 42. Other members read their own entry, as seat 2 does with
  // 17.
  EXPECT_EQ(rnet_lobby_member_latency_ms(0), 42);
  EXPECT_EQ(rnet_lobby_member_latency_ms(2), 17);
  EXPECT_EQ(rnet_lobby_member_latency_ms(9), -1);
  // Spectator seats do not index the table directly: seat 64, the first of them, reads entry 8.
  rec().member_latency[8] = 5;
  EXPECT_EQ(rnet_lobby_member_latency_ms(64), 5);
  EXPECT_EQ(rnet_lobby_member_is_host(0), 1);
  EXPECT_EQ(rnet_lobby_member_is_host(1), 0);

  // Leave clears the room at once and sends the op.
  EXPECT_EQ(rnet_lobby_leave(), 0);
  EXPECT_EQ(sent_ops(), std::vector<std::string>{"leave"});
  // The room is gone before the server has answered, so the caller need not wait for a reply.
  EXPECT_EQ(rnet_lobby_in_lobby(), 0);
  EXPECT_EQ(rnet_lobby_member_count(), 0);
  EXPECT_EQ(rec().caps.input_delay, 6);
}

TEST_F(Rooms, ChatAndReports) {
  rnet_lobby_set_game_identity("Tindral", "");
  welcome();
  EXPECT_EQ(rnet_lobby_send_chat("hi"), -1);  // not in a room
  ASSERT_EQ(rnet_lobby_send_server_chat("a\"b"), 0);
  // Sent from outside a room with null texts: the lobby id is empty, the partition becomes "?" and
  // the exempt list is empty. Hashes are padded to eight hex digits, so 0xabc goes out as
  // 00000abc.
  RNetLobbyDesyncReport r{1234, nullptr, 0xabc, 0xdeadbeef, 0, nullptr};
  ASSERT_EQ(rnet_lobby_report_desync(&r), 0);
  EXPECT_EQ(frames(sv_[1], carry_),
            (std::vector<std::string>{
                "{\"op\":\"server_chat\",\"game_name\":\"Tindral\",\"text\":\"a\\\"b\"}",
                "{\"op\":\"desync_report\",\"v\":1,\"lobby_id\":\"\",\"game_version\":\"dev\",\"tick\":1234,"
                "\"partition\":\"?\",\"mine\":\"00000abc\",\"theirs\":\"deadbeef\",\"role\":\"guest\",\"disc_fp\":\"\","
                "\"mod_exempt\":\"\"}"}));
  feed(kHostRoom);
  frames(sv_[1], carry_);
  // Only an empty text is refused; a lone tab counts as a message.
  EXPECT_EQ(rnet_lobby_send_chat(""), -1);
  ASSERT_EQ(rnet_lobby_send_chat("\t"), 0);
  // What goes is what a chat line shows: its 255 bytes, cut before a
  // character that would not fit whole (é is two bytes).
  ASSERT_EQ(rnet_lobby_send_chat(std::string(600, 'z').c_str()), 0);
  ASSERT_EQ(rnet_lobby_send_chat((std::string(254, 'y') + "\xC3\xA9").c_str()), 0);
  rnet_lobby_set_disc_fp(std::string(64, 'b').c_str());
  RNetLobbyDesyncReport r2{7, "vram", 1, 2, 1, "cosmetic"};
  ASSERT_EQ(rnet_lobby_report_desync(&r2), 0);
  auto f = frames(sv_[1], carry_);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "{\"op\":\"chat\",\"text\":\"\\t\"}");
  EXPECT_EQ(nlohmann::json::parse(f[1])["text"].get<std::string>(), std::string(255, 'z'));
  // The 254 letters and the two-byte character make 256 bytes, one over the limit, so the
  // character goes and 254 remain.
  EXPECT_EQ(nlohmann::json::parse(f[2])["text"].get<std::string>(), std::string(254, 'y'));
  auto d = nlohmann::json::parse(f[3]);
  EXPECT_EQ(d["lobby_id"], "L1");
  EXPECT_EQ(d["role"], "host");
  EXPECT_EQ(d["disc_fp"], std::string(64, 'b'));
  EXPECT_EQ(d["partition"], "vram");
  // A chat report carries the room's context.
  const char *ids[] = {"m1"};
  ASSERT_EQ(rnet_lobby_report_chat(ids, 1, "abuse", "note"), 0);
  f = frames(sv_[1], carry_);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("\"m1\""), std::string::npos);
  EXPECT_NE(f[0].find("\"lobby\""), std::string::npos);
  // The 65th line replaces the oldest.
  for (int i = 0; i < 65; i++) feed("{\"op\":\"chat\",\"text\":\"line" + std::to_string(i) + "\",\"from\":\"Bo\"}");
  RNetLobbyChatLine line{};
  EXPECT_EQ(rnet_lobby_chat_count(), 64);
  ASSERT_EQ(rnet_lobby_chat_get(0, &line), 1);
  EXPECT_STREQ(line.text, "line1");
  EXPECT_EQ(rnet_lobby_chat_get(64, &line), 0);
}

struct Agents {
  int destroyed = 0;
};
// The destroy hook is a lambda without captures, so it can reach the test's counter only through a
// global.
Agents *g_agents = nullptr;

TEST_F(Rooms, IceHandOverTakes) {
  Agents agents;
  g_agents = &agents;
  RNetLobbyNetOps ops{};
  ops.agent_destroy = [](RNetIceAgent *) { g_agents->destroyed++; };
  rnet_lobby_set_net_ops(&ops);
  // Only the addresses of these ints are used, as distinct agent pointers to compare. The destroy
  // hook above does not read through them.
  int storage[6];
  // This is a reference to the live hand-over state, so the writes below stage a finished ICE
  // launch without running any agents.
  RNetLobbyIceLaunch &l = lobby::ice_launch();
  l.active = 1;
  l.is_host = 1;
  l.agent_count = 5;
  for (int i = 0; i < 5; i++) {
    l.entries[i].slot = i + 1;
    std::snprintf(l.entries[i].player_id, sizeof l.entries[i].player_id, "g%d", i);
    l.entries[i].agent = reinterpret_cast<RNetIceAgent *>(&storage[i]);
  }
  RNetLobbyIceLaunchEntry out[8];
  // Four places cannot hold five agents. The take is all or nothing: it stays pending, so the
  // caller can try again with a larger array, as happens below.
  EXPECT_EQ(rnet_lobby_ice_take_hub(out, 4), -1);
  EXPECT_STREQ(rnet_lobby_ice_launch_error(), "output array too small for 5 seats");
  EXPECT_EQ(l.active, 1);  // kept
  EXPECT_EQ(rnet_lobby_ice_take_guest_agent(), nullptr);
  EXPECT_STREQ(rnet_lobby_ice_launch_error(), "output array too small for 5 seats");  // first error kept
  EXPECT_EQ(rnet_lobby_ice_take_hub(out, 8), 5);
  EXPECT_EQ(out[4].slot, 5);
  EXPECT_STREQ(out[4].player_id, "g4");
  EXPECT_EQ(out[4].agent, reinterpret_cast<RNetIceAgent *>(&storage[4]));
  EXPECT_EQ(rnet_lobby_ice_take_hub(out, 8), -1);
  // The successful take also dropped the old refusal text, so this new failure can report its own
  // reason.
  EXPECT_STREQ(rnet_lobby_ice_launch_error(), "no ICE hub handover is pending");
  EXPECT_EQ(agents.destroyed, 0);  // the caller owns them now

  // Guest side.
  std::memset(&l, 0, sizeof l);
  l.active = 1;
  l.guest_agent = reinterpret_cast<RNetIceAgent *>(&storage[5]);
  // A guest's hand-over has no hub to take. The failed try must leave the guest agent in place, as
  // the take below still gets it.
  EXPECT_EQ(rnet_lobby_ice_take_hub(out, 8), -1);
  // The failed hub take left its text here and the first text is kept, so it is emptied before the
  // guest's own error is checked.
  std::memset(l.refusal, 0, sizeof l.refusal);
  EXPECT_EQ(rnet_lobby_ice_take_guest_agent(), reinterpret_cast<RNetIceAgent *>(&storage[5]));
  EXPECT_EQ(rnet_lobby_ice_take_guest_agent(), nullptr);
  EXPECT_STREQ(rnet_lobby_ice_launch_error(), "no ICE guest handover is pending");
  // Untaken agents die with a discard.
  l.active = 1;
  l.guest_agent = reinterpret_cast<RNetIceAgent *>(&storage[5]);
  rnet_lobby_ice_discard();
  // The count of one covers only the agent that was still pending. The five hub agents and the
  // guest agent taken earlier are not destroyed again.
  EXPECT_EQ(agents.destroyed, 1);
  EXPECT_EQ(l.active, 0);
  // The hook counts in a local of this test, so it is removed before that local goes out of scope.
  rnet_lobby_set_net_ops(nullptr);
}

TEST_F(Rooms, SessionIceSignalsOnlyFromOurPeer) {
  welcome();
  feed(R"({"op":"joined","lobby_id":"L1","host_player_id":"h","slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"p1"},{"slot":2,"player_id":"g2"}]})");
  sent();
  testing::internal::CaptureStderr();
  // A guest's only peer is the host. Dropped in turn are a fellow guest, an id that is not in the
  // room and a signal without a sender; only the one from h reaches the queue.
  feed(R"({"op":"signal","type":1,"text":"evil","from_player_id":"g2"})");
  feed(R"({"op":"signal","type":3,"text":"evil","from_player_id":"zz"})");
  feed(R"({"op":"signal","type":3,"text":"evil"})");
  feed(R"({"op":"signal","type":3,"text":"cand","from_player_id":"h","to_player_id":"p1"})");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rnet_lobby_ice_signals_dropped(), 3);
  EXPECT_NE(err.find("dropping ICE signal type=1 from a member who is not our peer"), std::string::npos);
  char text[16];
  int type = 0;
  ASSERT_EQ(rnet_lobby_poll_signal(&type, nullptr, text, sizeof text), 1);
  EXPECT_STREQ(text, "cand");
  EXPECT_EQ(rnet_lobby_poll_signal(&type, nullptr, text, sizeof text), 0);
  // The host takes a member's signal, not a stranger's.
  feed(kHostRoom);
  sent();
  feed(R"({"op":"signal","type":1,"text":"offer","from_player_id":"g1"})");
  feed(R"({"op":"signal","type":1,"text":"x","from_player_id":"zz"})");
  // The count runs on from the 3 of the guest part, as taking a new room does not reset it. The
  // stranger zz adds one.
  EXPECT_EQ(rnet_lobby_ice_signals_dropped(), 4);
  ASSERT_EQ(rnet_lobby_poll_signal(&type, nullptr, text, sizeof text), 1);
  EXPECT_STREQ(text, "offer");
  EXPECT_EQ(rnet_lobby_poll_signal(&type, nullptr, text, sizeof text), 0);
}

TEST_F(Rooms, TurnCacheRenewsAndExpires) {
  welcome();
  now_ = 1000000000ull * 1000;  // wall clock in ms
  feed(R"({"op":"turn_credentials","ok":true,"turn_host":"127.0.0.1","username":"u","password":"p","ttl_secs":600})");
  ASSERT_EQ(rnet_lobby_turn_credentials()->valid, 1);
  now_ += 30 * 1000;
  // The call returns 0 both when the cached credentials will do and when new ones are needed, so
  // only the frames show whether the server was asked.
  EXPECT_EQ(rnet_lobby_request_turn_credentials(), 0);
  EXPECT_TRUE(sent().empty());  // still 570 s left
  now_ += 520 * 1000;           // 550 s old: 50 s left, under a minute
  EXPECT_EQ(rnet_lobby_request_turn_credentials(), 0);
  rnet_lobby_pump();
  auto ops = sent_ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "get_turn_credentials"), ops.end());
  EXPECT_EQ(rec().turn_requested, 1);
  EXPECT_EQ(rnet_lobby_turn_credentials()->valid, 1);  // usable until it runs out
  now_ += 50 * 1000;
  // The credentials are now 550 + 50 = 600 s old, exactly their lifetime, and that already counts
  // as expired.
  EXPECT_EQ(rnet_lobby_turn_credentials()->valid, 0);
  // A clock that went back before the receive time clears them.
  feed(R"({"op":"turn_credentials","ok":true,"turn_host":"127.0.0.1","username":"u","password":"p","ttl_secs":600})");
  ASSERT_EQ(rnet_lobby_turn_credentials()->valid, 1);
  now_ -= 5 * 1000;
  EXPECT_EQ(rnet_lobby_turn_credentials()->valid, 0);
}

TEST_F(Rooms, ListVersionFilterAndLatencyEstimate) {
  // Each row tests one rule: A has another game name and is dropped in every case, B matches
  // fully, C has an older version and D an empty one. A strict filter keeps B alone, a loose one
  // keeps B, C and D.
  const char *list = R"({"op":"lobby_list","lobbies":[
      {"lobby_id":"A","game_name":"Other","game_version":"1.0"},
      {"lobby_id":"B","game_name":"Tindral","game_version":"1.0","host_rtt_ms":30},
      {"lobby_id":"C","game_name":"Tindral","game_version":"0.9"},
      {"lobby_id":"D","game_name":"Tindral","game_version":""}]})";
  struct Case {
    const char *version;
    const char *forced;
    const char *request;
    int rows;
  } cases[] = {
      {"1.0", nullptr, "{\"op\":\"list\",\"game_name\":\"Tindral\",\"game_version\":\"1.0\"}", 1},
      {"1.0+local", nullptr, "{\"op\":\"list\",\"game_name\":\"Tindral\"}", 3},
      {"1.0", "0.9", "{\"op\":\"list\",\"game_name\":\"Tindral\"}", 3},
  };
  for (auto &c : cases) {
    if (c.forced) setenv("RNET_LOBBY_GAME_VERSION", c.forced, 1);
    rnet_lobby_set_game_identity("Tindral", c.version);
    welcome();
    // A "+" in the version or a forced version turns strict matching off. The request then leaves
    // out game_version, and rows are matched by game name only.
    EXPECT_EQ(rnet_lobby_version_filter_strict(), c.forced || std::strchr(c.version, '+') ? 0 : 1);
    rnet_lobby_request_list();
    auto f = frames(sv_[1], carry_);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], c.request);
    feed(list);
    EXPECT_EQ(rnet_lobby_list_count(), c.rows) << c.version;
    unsetenv("RNET_LOBBY_GAME_VERSION");
  }
  // A dev row ("" read as "dev") and 33 rows of our game: at most 32 kept, others skipped free.
  std::string many = "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"x\",\"game_name\":\"Other\"}";
  for (int i = 0; i < 40; i++) many += ",{\"lobby_id\":\"r" + std::to_string(i) + "\",\"game_name\":\"Tindral\"}";
  many += "],\"players\":[";
  for (int i = 0; i < 70; i++) {
    if (i) many += ',';
    many += "{\"display_name\":\"n" + std::to_string(i) + "\"}";
  }
  many += "]}";
  feed(many);
  // The row of the other game comes first but takes no place, so r0 is at index 0. Of our 40 rows
  // 32 are kept, and of the 70 players 64.
  EXPECT_EQ(rnet_lobby_list_count(), 32);
  EXPECT_EQ(rnet_lobby_online_count(), 64);
  RNetLobbyRoom row{};
  ASSERT_EQ(rnet_lobby_list_get(0, &row), 1);
  EXPECT_STREQ(row.lobby_id, "r0");

  // Estimate: the host's round trip plus ours, only when both are known.
  feed(list);
  // The loose filter of the last case still applies although the variable has been unset, so B, C
  // and D all stay.
  ASSERT_EQ(rnet_lobby_list_count(), 3);
  EXPECT_EQ(rnet_lobby_list_latency_estimate_ms(0), -1);  // our own not measured yet
  rnet_lobby_pump();
  sent();
  now_ += 20;
  feed(R"({"op":"pong"})");
  ASSERT_EQ(rnet_lobby_server_rtt_ms(), 20);
  // Row 0 is B: the host's 30 ms plus our own 20 ms, the time that passed between the pump and the
  // pong.
  EXPECT_EQ(rnet_lobby_list_latency_estimate_ms(0), 50);
  EXPECT_EQ(rnet_lobby_list_latency_estimate_ms(1), -1);  // no host figure
  int measured = 7;
  EXPECT_EQ(rnet_lobby_list_latency_ms(0, &measured), 50);
  // With no finished probe the latency falls back to the estimate, and the flag is set to 0 to
  // tell the caller so.
  EXPECT_EQ(measured, 0);
  EXPECT_EQ(rnet_lobby_list_latency_ms(5, &measured), -1);
}

}  // namespace
