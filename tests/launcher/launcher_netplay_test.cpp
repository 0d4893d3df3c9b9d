// The netplay screens against a recording fake of the callback table: each
// action and dialog step (the error codes' texts, joins, a locked room, the
// host dialog's port checks, invites and their 30-second limit), the footers'
// width thresholds and the match start's delay and prediction table, the
// network settings file, the UDP port and endpoint functions, and frames of
// the three netplay views drawn over a real model.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_imgui/launcher_main_window.h"
#include "launcher/launcher_imgui/launcher_netplay_actions.h"
#include "launcher/launcher_imgui/launcher_netplay_views.h"
#include "launcher/launcher_imgui/launcher_netplay_widgets.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_settings.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_theme.h"
#include "launcher/platform/launcher_udp.h"
#include "launcher_fake_netplay.h"
#include "launcher_fixture.h"
#include "launcher_ui_frame.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WorkDir;
using launcher_test::WriteFile;

// A UDP socket bound to a port for the test's lifetime (0: any free port).
struct HeldPort {
  // With port 0 the system picks the port, so the real number is read back with getsockname. The
  // parameter hides the member of the same name, hence this->port. A failed bind shows in bound
  // alone, so a test should check that before it relies on the port.
  explicit HeldPort(int port = 0) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The wildcard address takes the port on all local IPv4 addresses, so a probe on one of them
    // finds it in use.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    bound = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    this->port = ntohs(a.sin_port);
  }
  // Closing the socket frees the port again, so the object must stay in scope for as long as the
  // test needs the port taken.
  ~HeldPort() { close(fd); }
  int fd, port;
  bool bound;
};

// Puts a real model over the fake callback table: fake_ writes each call as text into calls and
// answers with the results a test stores in its fields. The views and the moderation list keep
// state in the process, so both are reset before and after each test.
class Netplay : public WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    launcher_netplay_views_reset();
    recomp_moderation_reset();
    RecompLauncherCConfig config{};
    config.title = "Test Game";
    config.netplay_offered = 1;
    config.netplay = &fake_.table;
    // This is the room limit; the test of online hosting sees a request for 12 players cut to
    // these 8.
    config.players = 8;
    RecompLauncherCSettings settings{};
    std::strcpy(settings.netplay_name, "Ana");
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), &settings, &config, "");
    // A short name for the object that model_ owns; it must not be deleted or outlive model_.
    m = model_.get();
    // Mode 2 is the online lobby and mode 1 the LAN list, so tests begin online unless they change
    // it.
    m->netplay_mode = 2;
    // Drops whatever was recorded while the model was set up, so that a test sees its own calls
    // and can compare the whole list.
    fake_.calls.clear();
    theme_ = launcher_theme_default();
  }
  void TearDown() override {
    launcher_netplay_views_reset();
    recomp_moderation_reset();
    // Done here as well as in the test that sets it, because a test that stops early would leave
    // the variable to the next one.
    unsetenv("SNES_NET_MODE");
    WorkDir::TearDown();
  }
  FakeNetplay fake_;
  std::unique_ptr<LauncherModel> model_;
  LauncherModel *m = nullptr;
  LauncherTheme theme_;
};

// ---- Error codes

TEST_F(Netplay, EveryRoomErrorCodeBecomesItsTextOnceAndIsCleared) {
  // Known codes have fixed sentences, two of them sharing one. The last two rows have no sentence
  // of their own, so the code itself is placed in brackets inside a general one.
  const struct {
    const char *code, *text;
  } cases[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy dizire-vov-aderad main."},
      {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
      {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
      {"local_not_ready", "Cannot start yet: select your copy of the game first."},
      {"peer_needs_files",
       "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
      {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
      {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
      {"password_unencrypted", "this server is not encrypted; a password cannot be sent"},
      {"too_many_attempts", "Too many wrong passwords for this room: wait 30 seconds, then try again."},
      {"lobby_closed", "The host closed the lobby."},
      {"kicked", "The host removed you from the lobby."},
      {"no_such_lobby", "That lobby is gone: it closed, or its host left."},
      {"lobby_not_found", "That lobby is gone: it closed, or its host left."},
      {"lobby_full", "That lobby is full."},
      {"bad_password", "Incorrect password."},
      {"not_in_lobby", "You are no longer in that lobby."},
      {"slot_taken", "That seat is taken."},
      {"no_such_player", "That player is no longer in the lobby."},
      {"unknown_op", "The lobby server did not understand this game's request (it may run another version)."},
      {"no_such_code", "The lobby server refused that (no_such_code)."},
      {"%s%n", "The lobby server refused that (%s%n)."},  // a server's code is text, never a format
  };
  // Each round takes the error in twice. The first call writes the text and clears the code once;
  // the status is then emptied by hand, and the second call must leave it empty. If the code were
  // not cleared, the same message would come back on each later call.
  for (const auto &c : cases) {
    fake_.last_error = c.code;
    fake_.calls.clear();
    m->netplay_status[0] = 0;
    np_ingest_last_error(m, &fake_.table);
    EXPECT_STREQ(m->netplay_status, c.text) << c.code;
    EXPECT_EQ(fake_.count("clear_last_error"), 1) << c.code;
    m->netplay_status[0] = 0;
    np_ingest_last_error(m, &fake_.table);  // shown once
    EXPECT_STREQ(m->netplay_status, "") << c.code;
  }
}

TEST_F(Netplay, RelayCodesCooldownAndTheNameCodes) {
  fake_.last_error = "relay_unavailable";
  fake_.relay_via_ice = 1;
  np_ingest_last_error(m, &fake_.table);
  // The status holds 159 characters and a terminator, so the expected relay text is cut to that
  // length before the two are compared.
  EXPECT_EQ(std::string(m->netplay_status), std::string(launcher_model_relay_error_text("relay_unavailable", 1)).substr(0, 159));
  fake_.last_error = "cooldown";
  np_ingest_last_error(m, &fake_.table);
  EXPECT_STREQ(m->netplay_status, "Matchmaking: Cooldown For Declining");
  // The same code again, now with a text from the matchmaking side: that text replaces the fixed
  // phrase after "Matchmaking:".
  fake_.last_error = "cooldown";
  fake_.automatch_error = "wait 30 s";
  np_ingest_last_error(m, &fake_.table);
  EXPECT_STREQ(m->netplay_status, "Matchmaking: wait 30 s");

  // A marker that must survive both name errors, because they go to a dialog and not to the status
  // line. A refused player name is erased from the settings and the name prompt opens with the
  // reason.
  std::strcpy(m->netplay_status, "kept");
  fake_.last_error = "name_rejected";
  np_ingest_last_error(m, &fake_.table);
  EXPECT_STREQ(m->netplay_status, "kept");
  EXPECT_STREQ(m->settings.netplay_name, "");
  EXPECT_EQ(m->name_prompt_open, 1);
  EXPECT_EQ(m->name_prompt_auto_shown, 1);
  EXPECT_STREQ(m->name_prompt_message, "That name can't be used. Please pick another one.");
  // A refused lobby name opens the host dialog instead, with its own message field.
  fake_.last_error = "lobby_name_rejected";
  np_ingest_last_error(m, &fake_.table);
  EXPECT_EQ(m->host_dialog_open, 1);
  EXPECT_STREQ(m->host_dialog_message, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_STREQ(m->netplay_status, "kept");
}

// ---- Joining

TEST_F(Netplay, JoinSelectedRoom) {
  // Two ways to have no room: nothing is selected, and then row 0 is selected while the list is
  // empty. Each has its own text.
  np_join_selected(m);
  EXPECT_STREQ(m->netplay_status, "Select a lobby from the server list.");
  m->np_room_selected = 0;
  np_join_selected(m);
  EXPECT_STREQ(m->netplay_status, "Selected lobby is no longer available.");

  fake_.rooms = {FakeNetplay::room("r1", "Open", 4), FakeNetplay::room("r2", "Locked", 2, 1),
                 FakeNetplay::room("lan:192.168.1.5:7777", "LAN - Bob", 2)};
  // A password left from another room must be gone when the prompt opens, or it could be sent to
  // this one.
  std::strcpy(m->join_password, "old");
  m->np_room_selected = 1;
  np_join_selected(m);  // a locked room asks for the password and never joins
  EXPECT_EQ(m->join_password_open, 1);
  EXPECT_STREQ(m->join_password, "");
  EXPECT_FALSE(fake_.called("join("));

  m->np_room_selected = 0;
  // The fake gives this value as the answer to the next joins: -3 and -1 have a text each, and 0
  // is success.
  fake_.join_result = -3;
  np_join_selected(m);
  EXPECT_STREQ(m->netplay_status, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  fake_.join_result = -1;
  np_join_selected(m);
  EXPECT_STREQ(m->netplay_status, "Could not join lobby.");
  EXPECT_EQ(m->room_max_players, launcher_model_netplay_room_max_players(m, 0));  // unchanged by failures
  fake_.join_result = 0;
  // Success is what copies the room's size into the model, so the value moves to 4 here after
  // staying put through both failures.
  np_join_selected(m);
  EXPECT_EQ(fake_.calls.back(), "join(r1,,guest)");
  EXPECT_EQ(m->np_lan_room, 0);
  EXPECT_EQ(m->room_max_players, 4);
  // This room's id begins with "lan:". That marks it as a LAN room, and the rest of the id, the
  // address with its port, is kept as the room's address.
  m->np_room_selected = 2;
  np_join_selected(m);
  EXPECT_EQ(m->np_lan_room, 1);
  EXPECT_STREQ(m->np_lan_room_address, "192.168.1.5:7777");
  EXPECT_EQ(m->room_max_players, 2);
}

TEST_F(Netplay, JoinLobbyPasswordAndJoinDirect) {
  fake_.rooms = {FakeNetplay::room("r2", "Locked", 3, 1)};
  m->np_room_selected = 0;
  m->join_password_open = 1;
  std::strcpy(m->join_password, "pw");
  fake_.join_result = -2;
  // The function returns true when the join went through, and closes the prompt in that case; a
  // wrong password leaves it open with the reason in the status line.
  EXPECT_FALSE(np_join_password_submit(m));
  EXPECT_STREQ(m->netplay_status, "Incorrect password.");
  EXPECT_EQ(m->join_password_open, 1);  // stays open to correct the password
  // A password the connection may not carry: the join is refused with its reason.
  fake_.join_result = -1;
  // Result -1 has a general text, but an error code waiting in the table explains the refusal
  // better and is shown in its place.
  fake_.last_error = "password_unencrypted";
  EXPECT_FALSE(np_join_password_submit(m));
  EXPECT_STREQ(m->netplay_status, "this server is not encrypted; a password cannot be sent");
  fake_.last_error.clear();
  fake_.join_result = 0;
  EXPECT_TRUE(np_join_password_submit(m));
  EXPECT_EQ(fake_.calls.back(), "join(r2,pw,guest)");
  EXPECT_EQ(m->join_password_open, 0);
  EXPECT_EQ(m->room_max_players, 3);

  std::strcpy(m->direct_ip, "10.0.0.9");
  std::strcpy(m->direct_port, "7790");
  m->join_password[0] = 0;
  m->join_direct_open = 1;
  fake_.join_result = -3;
  EXPECT_FALSE(np_join_direct_submit(m));
  // The typed address and port are put together as a room id with the "lan:" prefix, so a direct
  // join goes through the same join callback as a listed room.
  EXPECT_EQ(fake_.calls.back(), "join(lan:10.0.0.9:7790,,guest)");
  EXPECT_STREQ(m->netplay_status, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                                  "forwarded, and the firewall allows the game port.");
  // 5 has no text of its own, so it falls to the general sentence.
  fake_.join_result = 5;
  np_join_direct_submit(m);
  EXPECT_STREQ(m->netplay_status, "Could not join (lobby full, already started, or game/version mismatch).");
  fake_.join_result = 0;
  EXPECT_TRUE(np_join_direct_submit(m));
  EXPECT_EQ(m->np_lan_room, 1);
  EXPECT_STREQ(m->np_lan_room_address, "10.0.0.9:7790");
  EXPECT_EQ(m->join_direct_open, 0);
  std::strcpy(m->direct_port, "0");
  fake_.calls.clear();
  EXPECT_FALSE(np_join_direct_submit(m));  // an invalid port never reaches join
  EXPECT_FALSE(fake_.called("join("));
}

TEST_F(Netplay, InviteFromTheClipboardText) {
  np_join_from_invite_text(m, "anything");  // no invite reader: nothing
  EXPECT_STREQ(m->netplay_status, "");
  static std::string accepted;
  // The reader decides what counts as an invite and returns 1 to accept it. A lambda without
  // captures is needed for the plain function pointer, which is why accepted is static.
  m->invite_accept = [](void *, const char *t) {
    accepted = t;
    return std::strstr(t, "tindral://") ? 1 : 0;
  };
  const char *kNone =
      "No room invite in the clipboard. Copy your friend's whole invite message, then press Join from Invite.";
  np_join_from_invite_text(m, "");
  EXPECT_STREQ(m->netplay_status, kNone);
  m->netplay_status[0] = 0;
  np_join_from_invite_text(m, "hello");
  EXPECT_STREQ(m->netplay_status, kNone);
  m->netplay_status[0] = 0;
  // An accepted invite leaves the status empty, and the reader receives the whole clipboard text
  // rather than the link alone.
  np_join_from_invite_text(m, "join me tindral://room/abc");
  EXPECT_STREQ(m->netplay_status, "");
  EXPECT_EQ(accepted, "join me tindral://room/abc");
}

// ---- The pending invite

struct InviteQueue {
  static std::string &next() {
    static std::string s;
    return s;
  }
  // Hands out the queued id once: it copies the text, empties the queue and returns 1, and later
  // polls return 0 until a test sets the next id. The text lives in a function static because the
  // callback is a plain function pointer.
  static int poll(void *, char *out, size_t size) {
    if (next().empty()) return 0;
    std::snprintf(out, size, "%s", next().c_str());
    next().clear();
    return 1;
  }
};

TEST_F(Netplay, InviteConnectsOnceAndGivesUpAfter30Seconds) {
  m->poll_external_join = InviteQueue::poll;
  InviteQueue::next() = "room42";
  // Starts on another page, so the step itself has to bring the player to the Netplay page, view
  // 3.
  m->view = 0;
  np_invite_step(m, 100.0);
  EXPECT_EQ(m->invite_pending, 1);
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->netplay_mode, 2);
  EXPECT_EQ(fake_.count("connect()"), 1);
  EXPECT_STREQ(m->netplay_status, "Joining your friend's room…");
  // While a connection attempt is under way the later steps must not start another, so the count
  // of connect() stays at 1.
  fake_.connecting = 1;
  np_invite_step(m, 110.0);
  np_invite_step(m, 130.0);  // exactly 30 s: still waiting
  EXPECT_EQ(fake_.count("connect()"), 1);
  EXPECT_EQ(m->invite_pending, 1);
  // The clock began with the step at 100.0 and the limit is passed when more than 30 seconds are
  // gone: 130.0 still waits, 130.01 gives up. Clearing invite_pending keeps a late connection from
  // joining after all.
  np_invite_step(m, 130.01);
  EXPECT_EQ(m->invite_pending, 0);
  EXPECT_STREQ(m->netplay_status, "Could not reach the lobby server to join the invite.");
  EXPECT_FALSE(fake_.called("join("));
}

TEST_F(Netplay, InviteJoinsByIdOrAsksForThePassword) {
  m->poll_external_join = InviteQueue::poll;
  fake_.connected = 1;
  // The invited room is the second row, so a join by the wrong row would show. Its size of 6 is
  // taken over as for a join from the list.
  fake_.rooms = {FakeNetplay::room("other", "Other"), FakeNetplay::room("room42", "Friend", 6)};
  InviteQueue::next() = "room42";
  np_invite_step(m, 1.0);
  EXPECT_EQ(fake_.calls.back(), "join(room42,,guest)");
  EXPECT_EQ(m->invite_pending, 0);
  EXPECT_EQ(m->room_max_players, 6);
  EXPECT_STREQ(m->netplay_status, "");

  // With a password on the room, the step selects its row and opens the password prompt, just as a
  // click on a locked room does.
  fake_.rooms[1].password = 1;
  fake_.calls.clear();
  InviteQueue::next() = "room42";
  np_invite_step(m, 2.0);
  EXPECT_EQ(m->join_password_open, 1);
  EXPECT_EQ(m->np_room_selected, 1);
  EXPECT_FALSE(fake_.called("join("));

  // A room not in the list is joined by its id; the answers become texts.
  fake_.join_result = -2;
  InviteQueue::next() = "unlisted";
  np_invite_step(m, 3.0);
  EXPECT_EQ(fake_.calls.back(), "join(unlisted,,guest)");
  EXPECT_STREQ(m->netplay_status, "That room needs a password: join it from the list.");
  fake_.join_result = -1;
  InviteQueue::next() = "unlisted";
  np_invite_step(m, 4.0);
  EXPECT_STREQ(m->netplay_status, "Could not join your friend's room (it may be full, closed, or on another version).");

  // An invite does not pull the player out of a room they are already in; it is dropped with a
  // message, and no join is sent.
  fake_.in_lobby = 1;
  InviteQueue::next() = "room42";
  fake_.calls.clear();
  np_invite_step(m, 5.0);
  EXPECT_STREQ(m->netplay_status, "Leave your current room first to join the invite.");
  EXPECT_EQ(m->invite_pending, 0);
  EXPECT_FALSE(fake_.called("join("));
}

// ---- Connect, refresh, addresses

TEST_F(Netplay, ADroppedConnectionIsExplainedAndTriedAgainWithBackOff) {
  m->netplay_mode = 2;
  fake_.connected = 1;
  // np_lobby_watch answers with the seconds until the next try, 0 while a try is being made, and
  // -1 when there is nothing to wait for. The time is an argument, so the test moves the clock and
  // needs no sleeping.
  EXPECT_EQ(np_lobby_watch(m, 100.0), -1);
  // The server closes with a reason: it is shown, and the first try waits a second.
  fake_.connected = 0;
  fake_.end_reason = "server restarting";
  fake_.calls.clear();
  EXPECT_DOUBLE_EQ(np_lobby_watch(m, 100.0), 1.0);
  EXPECT_STREQ(m->netplay_status, "server restarting");
  EXPECT_FALSE(fake_.called("connect("));
  // The first look at 100.0 fixed the next try at 101.0. Looking again counts down to that time
  // and does not push it back, which matters because the watch runs on each frame.
  EXPECT_DOUBLE_EQ(np_lobby_watch(m, 100.5), 0.5);
  EXPECT_FALSE(fake_.called("connect("));
  // Tries at 101, then 2, 4, 8 and 15 seconds apart, and every 15 from then
  // on; each fails at once, which the next look (the next frame) sees.
  fake_.end_reason.clear();
  const double tries[] = {101, 103, 107, 115, 130, 145, 160};
  // Each round looks three times. A quarter of a second early nothing may be called; at the due
  // time one connect and a list request go out; the look after that finds the try failed and gives
  // the next gap, such as 107 - 103 = 4. The last time in the table just ends the final gap, so
  // the loop stops one short.
  for (int i = 0; i + 1 < int(sizeof tries / sizeof tries[0]); i++) {
    const double at = tries[i];
    fake_.calls.clear();
    EXPECT_DOUBLE_EQ(np_lobby_watch(m, at - 0.25), 0.25) << at;
    EXPECT_FALSE(fake_.called("connect(")) << at;
    EXPECT_EQ(np_lobby_watch(m, at), 0) << at;
    EXPECT_EQ(fake_.count("connect("), 1) << at;
    EXPECT_TRUE(fake_.called("request_list(")) << at;
    EXPECT_DOUBLE_EQ(np_lobby_watch(m, at), tries[i + 1] - at) << at;
  }
  // Tries that never got in add nothing to the server's own reason.
  EXPECT_STREQ(m->netplay_status, "server restarting");
  // Back: the explanation goes.
  fake_.connected = 1;
  EXPECT_EQ(np_lobby_watch(m, 150), -1);
  EXPECT_STREQ(m->netplay_status, "");
  // A drop with nothing said gives the plain text.
  fake_.connected = 0;
  np_lobby_watch(m, 200);
  EXPECT_STREQ(m->netplay_status, "Could not reach lobby server.");
  // The page's first connect that fails is tried again the same way.
  launcher_netplay_views_reset();
  m->netplay_status[0] = 0;
  // Marks that the page has asked for its list already. With that set and no connection, the watch
  // takes the first connect as failed and plans the next try in a second.
  m->lobby_list_requested = 1;
  fake_.calls.clear();
  EXPECT_DOUBLE_EQ(np_lobby_watch(m, 400), 1.0);
  EXPECT_STREQ(m->netplay_status, "Could not reach lobby server.");
  EXPECT_EQ(np_lobby_watch(m, 401), 0);
  EXPECT_EQ(fake_.count("connect("), 1);
  // LAN mode has no lobby connection to watch.
  launcher_netplay_views_reset();
  m->netplay_mode = 1;
  m->netplay_status[0] = 0;
  fake_.connected = 1;
  np_lobby_watch(m, 300);
  fake_.connected = 0;
  EXPECT_EQ(np_lobby_watch(m, 301), -1);
  EXPECT_STREQ(m->netplay_status, "");
}

// A server that accepts and then closes before its welcome and room list
// counts as a failed try each time, so the tries spread out (1, 2, 4, 8 and
// then every 15 s) instead of starting over at a second; a connection that
// was live starts them over; a policy refusal waits a minute.
TEST_F(Netplay, TriesSpreadOutAgainstAServerThatClosesAtOnce) {
  m->netplay_mode = 2;
  m->lobby_list_requested = 1;
  fake_.connected = 1;
  fake_.link = kNpLobbyLinkSettingUp;
  EXPECT_EQ(np_lobby_watch(m, 100.0), -1);
  double t = 100.2;
  fake_.connected = 0;
  fake_.link = kNpLobbyLinkClosed;
  fake_.end_reason = "The connection to the lobby server was lost.";
  // Times such as 100.2 have no exact binary form, so the differences are compared within a small
  // tolerance. The test before this one gets by with quarter seconds, which are exact.
  EXPECT_NEAR(np_lobby_watch(m, t), 1.0, 1e-9);
  EXPECT_STREQ(m->netplay_status, "The connection to the lobby server was lost.");
  // Each try is accepted and closed a tenth of a second later.
  const double waits[] = {2, 4, 8, 15, 15};
  double next = t + 1;
  // next is the moment a try is due. In each round the try goes out at next, is seen setting up at
  // next + 0.1 and closed at next + 0.2; the new wait counts from that close, so next moves on by
  // 0.2 + wait.
  for (double wait : waits) {
    fake_.calls.clear();
    EXPECT_GT(np_lobby_watch(m, next - 0.05), 0) << next;
    EXPECT_FALSE(fake_.called("connect(")) << next;
    EXPECT_EQ(np_lobby_watch(m, next), 0) << next;
    EXPECT_EQ(fake_.count("connect("), 1) << next;
    fake_.connected = 1;
    fake_.link = kNpLobbyLinkSettingUp;
    // An open socket that has not become live still counts as a try in progress. If it were taken
    // for success here, the waits would begin at a second again and the server would be called
    // without a pause.
    EXPECT_EQ(np_lobby_watch(m, next + 0.1), 0) << "trying again";
    fake_.connected = 0;
    fake_.link = kNpLobbyLinkClosed;
    EXPECT_NEAR(np_lobby_watch(m, next + 0.2), wait, 1e-9) << next;
    next += 0.2 + wait;
  }
  // A try that was live and dropped between two looks (the page saw it only
  // set up) starts the tries over too.
  EXPECT_EQ(np_lobby_watch(m, next), 0);
  fake_.connected = 1;
  fake_.link = kNpLobbyLinkSettingUp;
  EXPECT_EQ(np_lobby_watch(m, next + 0.1), 0);
  fake_.connected = 0;
  // The link value is what differs from the rounds above: it tells that the connection had been
  // live, so the wait falls from 15 seconds back to 1.
  fake_.link = kNpLobbyLinkEndedLive;
  EXPECT_NEAR(np_lobby_watch(m, next + 0.2), 1.0, 1e-9);
  // The 0.2 seconds up to the close, plus the wait of one second.
  next += 1.2;
  // A try that reaches the list is live: the explanation goes, and the next drop starts at a second.
  EXPECT_EQ(np_lobby_watch(m, next), 0);
  fake_.connected = 1;
  fake_.link = kNpLobbyLinkLive;
  EXPECT_EQ(np_lobby_watch(m, next + 0.1), -1);
  EXPECT_STREQ(m->netplay_status, "");
  fake_.connected = 0;
  fake_.link = kNpLobbyLinkEndedLive;
  EXPECT_NEAR(np_lobby_watch(m, next + 5), 1.0, 1e-9);
  // A policy close is said, and tried again only after a minute.
  EXPECT_EQ(np_lobby_watch(m, next + 6), 0);
  fake_.connected = 1;
  fake_.link = kNpLobbyLinkLive;
  np_lobby_watch(m, next + 7);
  fake_.connected = 0;
  fake_.link = kNpLobbyLinkRefused;
  fake_.end_reason = "The lobby server refused this connection: banned";
  // The minute counts from the look that saw the refusal, at next + 8. At next + 67 one second is
  // left, and at next + 68 the try goes out.
  EXPECT_NEAR(np_lobby_watch(m, next + 8), 60.0, 1e-9);
  EXPECT_STREQ(m->netplay_status, "The lobby server refused this connection: banned");
  fake_.calls.clear();
  EXPECT_NEAR(np_lobby_watch(m, next + 67), 1.0, 1e-9);
  EXPECT_FALSE(fake_.called("connect("));
  EXPECT_EQ(np_lobby_watch(m, next + 68), 0);
  EXPECT_EQ(fake_.count("connect("), 1);
  // Refused again before the page saw the try open: another minute.
  EXPECT_NEAR(np_lobby_watch(m, next + 68.1), 60.0, 1e-9);
}

// Until the server's welcome and room list have come, an empty list says it
// is connecting (or not connected), not that there are no rooms.
TEST_F(Netplay, AnEmptyListSaysWhyWhileTheServerIsNotLive) {
  const struct {
    int mode, connected, link;
    const char *text;
  } cases[] = {
      {2, 1, kNpLobbyLinkSettingUp, "Connecting to the lobby server…"},
      {2, 0, kNpLobbyLinkClosed, "Not connected to the lobby server."},
      {2, 0, kNpLobbyLinkRefused, "Not connected to the lobby server."},
      {2, 1, kNpLobbyLinkLive, nullptr},
      {1, 0, kNpLobbyLinkClosed, nullptr},  // a LAN list has no server
  };
  for (const auto &c : cases) {
    m->netplay_mode = c.mode;
    fake_.connected = c.connected;
    fake_.link = c.link;
    // A null answer means that the list may speak for itself. Both sides replace null with the
    // same words, so that the two compare equal and a failure prints something readable.
    const char *text = np_room_list_waiting(m);
    EXPECT_STREQ(text ? text : "(the server's list)", c.text ? c.text : "(the server's list)") << c.link;
  }
}

// Going back from the online list closes a connection that holds no room and
// starts the page afresh.
TEST_F(Netplay, LeavingTheOnlinePageDropsTheConnection) {
  m->netplay_mode = 2;
  m->lobby_list_requested = 1;
  std::strcpy(m->netplay_status, "Connecting to lobby server…");
  np_leave_online(m);
  // Comparing the whole list shows that leaving makes this one call and no other. Clearing
  // lobby_list_requested lets the next visit ask for the list again.
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"lobby_link(1)"});
  EXPECT_EQ(m->lobby_list_requested, 0);
  EXPECT_STREQ(m->netplay_status, "");
  // LAN mode has no lobby connection to drop.
  fake_.calls.clear();
  m->netplay_mode = 1;
  np_leave_online(m);
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(Netplay, ConnectAndRefreshByMode) {
  // The name is set before the connection is opened, and the list is asked for last. Once
  // connected, the second refresh leaves out connect() and shows no connecting text.
  np_refresh_lobby_list(m);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"set_player_name(Ana)", "connect()", "request_list()"}));
  EXPECT_STREQ(m->netplay_status, "Connecting to lobby server…");
  EXPECT_EQ(m->lobby_list_requested, 1);
  fake_.calls.clear();
  fake_.connected = 1;
  m->netplay_status[0] = 0;
  // A refresh drops the selection, because row 3 of the new list may be another room.
  m->np_room_selected = 3;
  np_refresh_lobby_list(m);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"set_player_name(Ana)", "request_list()"}));
  EXPECT_STREQ(m->netplay_status, "");
  EXPECT_EQ(m->np_room_selected, -1);
  fake_.calls.clear();
  // In LAN mode the refresh sets the list scope and asks for the rows; it neither sends the name
  // nor connects, and an old status is cleared.
  m->netplay_mode = 1;
  std::strcpy(m->netplay_status, "old");
  np_refresh_lobby_list(m);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"list_scope_set(1)", "request_list()"}));
  EXPECT_STREQ(m->netplay_status, "");
}

// Builds one address row. The row is zeroed first, and snprintf cuts a text that is too long for
// its array and still terminates it.
RecompLauncherCNetplayAddressRow addr(const char *a, const char *label) {
  RecompLauncherCNetplayAddressRow r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.address, sizeof r.address, "%s", a);
  std::snprintf(r.adapter, sizeof r.adapter, "%s", label);
  return r;
}

TEST_F(Netplay, HostAddressList) {
  fake_.addresses = {addr("10.0.0.2", "eth0"), addr("", "empty"), addr("10.0.0.2", "dup"), addr("192.168.1.4", "wlan0")};
  for (int i = 0; i < 6; ++i) fake_.addresses.push_back(addr(("172.16.0." + std::to_string(i)).c_str(), "x"));
  std::strcpy(m->np_preferred_ip, "192.168.1.4");
  np_refresh_host_ip(m);
  EXPECT_EQ(m->host_address_count, 6);  // 8 asked, the empty and the repeated rows skipped
  EXPECT_FALSE(fake_.called("local_address_get(8)"));
  EXPECT_STREQ(m->host_addresses[1].address, "192.168.1.4");
  EXPECT_STREQ(m->np_host_address, "192.168.1.4");
  std::strcpy(m->np_preferred_ip, "10.9.9.9");  // gone: the first row replaces it
  np_refresh_host_ip(m);
  EXPECT_STREQ(m->np_host_address, "10.0.0.2");
  EXPECT_STREQ(m->np_preferred_ip, "10.0.0.2");

  fake_.addresses.clear();
  fake_.local_ip = "10.1.1.1";
  np_refresh_host_ip(m);
  ASSERT_EQ(m->host_address_count, 1);
  EXPECT_STREQ(m->host_addresses[0].adapter, "Local network");
  fake_.local_ip.clear();
  np_refresh_host_ip(m);
  EXPECT_STREQ(m->np_host_address, "Unavailable");
  EXPECT_STREQ(m->np_preferred_ip, "10.1.1.1");  // kept
  np_save_network_settings(m);
  EXPECT_NE(ReadFile(kNpNetworkSettingsPath).find("preferred_ip=10.1.1.1\n"), std::string::npos);
}

// A fresh page shows 127.0.0.1 until the addresses are read; without the
// player's choice a LAN room goes on the machine's first-ranked address (the
// rows come as the system ranks them, loopback last), which a player on
// another machine can reach, and a loopback address the player picked stays.
TEST_F(Netplay, AFreshHostDialogAdvertisesTheFirstRankedAddressNotLoopback) {
  ASSERT_STREQ(m->np_host_address, "127.0.0.1");
  ASSERT_STREQ(m->np_preferred_ip, "");
  struct Case {
    const char *preferred;
    std::vector<RecompLauncherCNetplayAddressRow> rows;
    const char *shown;
  };
  const Case cases[] = {
      {"", {addr("192.168.1.20", "wlan0"), addr("10.0.0.5", "vpn"), addr("127.0.0.1", "lo")}, "192.168.1.20"},
      {"", {addr("10.79.0.1", "tap0"), addr("127.0.0.1", "lo")}, "10.79.0.1"},
      {"", {addr("127.0.0.1", "lo")}, "127.0.0.1"},  // nothing else to offer
      {"127.0.0.1", {addr("192.168.1.20", "wlan0"), addr("127.0.0.1", "lo")}, "127.0.0.1"},
      {"10.0.0.5", {addr("192.168.1.20", "wlan0"), addr("10.0.0.5", "vpn"), addr("127.0.0.1", "lo")}, "10.0.0.5"},
  };
  for (const Case &c : cases) {
    // np_refresh_host_ip writes both fields, so both are put back in each round; a preferred
    // address left by the case before would pass for the player's choice.
    std::strcpy(m->np_host_address, "127.0.0.1");
    std::strcpy(m->np_preferred_ip, c.preferred);
    fake_.addresses = c.rows;
    np_refresh_host_ip(m);
    EXPECT_STREQ(m->np_host_address, c.shown) << c.preferred << " over " << c.rows.size() << " rows";
    EXPECT_STREQ(m->np_preferred_ip, c.shown) << c.preferred << " over " << c.rows.size() << " rows";
  }

  // The LAN room a fresh launcher hosts goes on that address.
  std::strcpy(m->np_host_address, "127.0.0.1");
  m->np_preferred_ip[0] = 0;
  fake_.addresses = {addr("10.79.0.1", "tap0"), addr("127.0.0.1", "lo")};
  m->netplay_mode = 1;
  np_host_action(m);
  ASSERT_EQ(m->host_dialog_open, 1);
  ASSERT_EQ(m->host_dialog_lan, 1);
  // The port has to be free on the real machine, because creating a LAN room tests it with a
  // socket and refuses one that is taken.
  const int port = launcher_udp_find_free_port(47000, 32);
  ASSERT_GT(port, 0);
  std::snprintf(m->np_port, sizeof m->np_port, "%d", port);
  fake_.calls.clear();
  char status[160];
  ASSERT_TRUE(np_host_create(m, status, sizeof status)) << status;
  // The pattern stops before the last argument, the number of players, which this test leaves
  // open. The empty part is the password, and the 1 marks a LAN room.
  EXPECT_TRUE(fake_.called("create(Ana's Lobby,10.79.0.1:" + std::to_string(port) + ",,1,")) << fake_.calls.back();
  EXPECT_STREQ(m->np_lan_room_address, ("10.79.0.1:" + std::to_string(port)).c_str());
  EXPECT_NE(ReadFile(kNpNetworkSettingsPath).find("preferred_ip=10.79.0.1\n"), std::string::npos);
}

// ---- Network settings file

TEST_F(Netplay, NetworkSettingsFileRoundTripAndLineRules) {
  std::strcpy(m->np_lobby_url, "wss://example.invalid/ws");
  std::strcpy(m->np_preferred_ip, "10.0.0.7");
  std::strcpy(m->np_port, "7790");
  np_save_network_settings(m);
  EXPECT_EQ(ReadFile(kNpNetworkSettingsPath),
            "lobby_url=wss://example.invalid/ws\npreferred_ip=10.0.0.7\npreferred_port=7790\n");

  // The lines end in CR LF, and neither character may stay in a value. A line without an equals
  // sign is passed over.
  WriteFile(kNpNetworkSettingsPath,
            "lobby_url=ws://127.0.0.1:9/ws\r\nlobby_url=\r\npreferred_port =1\r\nnoequals\r\npreferred_port=7800\r\n"
            "preferred_ip=10.0.0.8\r\n");
  std::strcpy(m->np_port, "7777");
  // The address in the file is the second row here, so showing it proves that the stored choice
  // wins over the first rank.
  fake_.addresses = {addr("10.0.0.1", "a"), addr("10.0.0.8", "b")};
  np_load_network_settings(m);
  EXPECT_STREQ(m->np_lobby_url, "ws://127.0.0.1:9/ws");  // the empty value later keeps it
  EXPECT_STREQ(m->np_port, "7800");                      // "preferred_port " is another key
  EXPECT_STREQ(m->np_host_address, "10.0.0.8");
  // Loading does more than fill the model: the server address and the two relay switches are
  // passed on to the callback table at once.
  EXPECT_TRUE(fake_.called("set_url(ws://127.0.0.1:9/ws)"));
  EXPECT_TRUE(fake_.called("relay_via_ice_set(1)"));
  EXPECT_TRUE(fake_.called("relay_host_set(1)"));

  // A line longer than the reader's buffer is read in pieces: the tail is no key.
  WriteFile(kNpNetworkSettingsPath, "lobby_url=" + std::string(400, 'a') + "preferred_port=1\n");
  std::strcpy(m->np_port, "7777");
  np_load_network_settings(m);
  EXPECT_STREQ(m->np_port, "7777");
  // The value had 400 characters; the field keeps 255 and a terminator.
  EXPECT_EQ(std::strlen(m->np_lobby_url), 255u);
}

// ---- UDP ports and endpoints

TEST(NetplayUdp, EndpointPortAndSetPort) {
  // Texts with their expected ports. A missing, zero, negative or too large port gives 7777. The
  // number is read after the last colon, which is why "[::1]:9:10" gives 10.
  const struct {
    const char *text;
    int port;
  } ports[] = {{nullptr, 7777}, {"", 7777},         {"host", 7777},   {"host:", 7777}, {"h:0", 7777},
               {"h:65536", 7777}, {"h:65535", 65535}, {"1.2.3.4:8000", 8000}, {"[::1]:9:10", 10}, {"h:-5", 7777}};
  for (const auto &c : ports) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");

  char ep[32] = "10.0.0.1:7777";
  EXPECT_EQ(launcher_endpoint_set_port(ep, sizeof ep, 7801), 0);
  EXPECT_STREQ(ep, "10.0.0.1:7801");
  std::strcpy(ep, ":7777");
  EXPECT_EQ(launcher_endpoint_set_port(ep, sizeof ep, 80), 0);
  EXPECT_STREQ(ep, "0.0.0.0:80");
  std::strcpy(ep, "");
  EXPECT_EQ(launcher_endpoint_set_port(ep, sizeof ep, 81), 0);
  EXPECT_STREQ(ep, "0.0.0.0:81");
  std::strcpy(ep, "keep:1");
  // Port 0 is refused before the buffer is written, so the old endpoint is still there afterwards.
  EXPECT_EQ(launcher_endpoint_set_port(ep, sizeof ep, 0), -1);
  EXPECT_STREQ(ep, "keep:1");
  EXPECT_EQ(launcher_endpoint_set_port(ep, 3, 80), -1);
  // No colon in this text, so the result would be "abcdef:7777", 11 characters for a buffer of 8
  // bytes.
  char small[8] = "abcdef";
  EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 7777), -1);  // cut, terminated
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST(NetplayUdp, PortTestsBindRealSockets) {
  HeldPort held;
  ASSERT_TRUE(held.bound);
  EXPECT_EQ(launcher_udp_port_available(held.port), 0);
  EXPECT_EQ(launcher_udp_port_available(0), 0);
  EXPECT_EQ(launcher_udp_port_available(65536), 0);
  // The search begins with the given port itself. That one is held, so the answer must lie above
  // it; with a count of 1 there is no other port to look at and the answer is -1.
  const int next = launcher_udp_find_free_port(held.port, 4);
  EXPECT_GT(next, held.port);
  EXPECT_EQ(launcher_udp_find_free_port(held.port, 1), -1);
  // 32 ports from 65530 would run up to 65561, so the search has to end at 65535 instead.
  const int top = launcher_udp_find_free_port(65530, 32);
  EXPECT_TRUE(top == -1 || (top >= 65530 && top <= 65535));
  char bind[64];
  ASSERT_EQ(launcher_udp_prepare_guest_bind(bind, sizeof bind), 0);
  const int port = std::atoi(bind + 8);
  EXPECT_EQ(std::string(bind, 8), "0.0.0.0:");
  EXPECT_GE(port, 7778);
  EXPECT_LE(port, 7809);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(bind, 15), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
}

// An online host whose port is taken must not move into the guests' 7778..7809:
// a guest on the same machine takes its port at join, before the host's match
// binds, and both then named one endpoint (the guest took the relay road to
// it, the host the direct one to itself, and each waited out 30 s alone).
TEST(NetplayUdp, AHostsFreePortPassesOverTheGuestsPorts) {
  HeldPort held;
  ASSERT_TRUE(held.bound);
  EXPECT_EQ(launcher_udp_find_free_host_port(held.port, 1), -1);
  // The first guest port, one from the middle and the last. The count of 4 applies after the jump
  // to 7810; counted from 7778 it would run out at 7781, still among the guests' ports.
  for (int start : {7778, 7790, 7809}) {
    const int port = launcher_udp_find_free_host_port(start, 4);
    SCOPED_TRACE(start);
    // 7810 to 7813 (or none free there on a busy machine), never a guest's.
    EXPECT_TRUE(port == -1 || (port >= 7810 && port <= 7813)) << port;
  }
  // Below the range the search is the plain one, and a count of ports skips none.
  const int below = launcher_udp_find_free_host_port(7700, 3);
  EXPECT_TRUE(below == -1 || (below >= 7700 && below <= 7702)) << below;
}

// ---- Host Lobby

TEST(NetplayHostDialog, PortTextAndCreateButton) {
  // Digits alone, with a value from 1 to 65535. Leading zeros are allowed, so "00080" passes,
  // while a blank, a sign or a letter does not. The eleven-digit number must not wrap round into
  // the range.
  for (const char *ok : {"1", "7777", "65535", "00080"}) EXPECT_TRUE(np_port_text_valid(ok)) << ok;
  for (const char *bad : {"", "0", "65536", "80a", " 80", "-1", "99999999999"}) EXPECT_FALSE(np_port_text_valid(bad)) << bad;
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  std::strcpy(m->np_port, "7777");
  std::strcpy(m->np_host_address, "10.0.0.2");
  EXPECT_TRUE(np_host_create_enabled(m.get()));
  // The first two are texts that the address field shows while it has no address, so they must
  // count as empty and keep the button off.
  for (const char *ip : {"Detecting...", "Unavailable", ""}) {
    std::strcpy(m->np_host_address, ip);
    EXPECT_FALSE(np_host_create_enabled(m.get())) << ip;
  }
  std::strcpy(m->np_host_address, "10.0.0.2");
  std::strcpy(m->np_port, "65536");
  EXPECT_FALSE(np_host_create_enabled(m.get()));
  std::strcpy(m->np_port, "7777");
  // The address and the port are both good again here, so the note by itself is what turns the
  // button off.
  m->netplay_disc_note = "Mount it.";
  EXPECT_FALSE(np_host_create_enabled(m.get()));
}

TEST_F(Netplay, CreateLanRoomNeedsItsPortFree) {
  HeldPort held;
  m->host_dialog_lan = 1;
  m->host_dialog_open = 1;
  std::strcpy(m->np_host_address, "127.0.0.1");
  std::snprintf(m->np_port, sizeof m->np_port, "%d", held.port);
  char status[160];
  // A LAN room keeps to the port the player gave: if it is taken, the dialog stays open with the
  // reason and create() is not reached. An online room, in the next test, moves on to a free port
  // instead.
  EXPECT_FALSE(np_host_create(m, status, sizeof status));
  EXPECT_EQ(std::string(status), "Port " + std::to_string(held.port) +
                                     " is already in use. Choose a different port for this LAN lobby.");
  EXPECT_FALSE(fake_.called("create("));
  EXPECT_EQ(m->host_dialog_open, 1);
}

TEST_F(Netplay, CreateOnlineRoomTakesTheNextFreePort) {
  HeldPort held;
  // Found with the search before the room is made, so the test knows which port the room must end
  // up with while held keeps the first one busy.
  const int free_next = launcher_udp_find_free_port(held.port, 32);
  ASSERT_GT(free_next, 0);
  m->host_dialog_lan = 0;
  m->host_dialog_open = 1;
  m->host_max_players = 12;  // clamped to the room limit
  fake_.connected = 1;
  std::strcpy(m->np_host_address, "10.0.0.2");
  std::snprintf(m->np_port, sizeof m->np_port, "%d", held.port);
  std::strcpy(m->np_room_name, "Ana's Lobby");
  char status[160];
  // Three failures with three kinds of text: -4 names the port the search began at, 1 has the
  // general sentence, and -1 with an error code waiting shows that code's text.
  fake_.create_result = -4;
  EXPECT_FALSE(np_host_create(m, status, sizeof status));
  EXPECT_EQ(std::string(status), "No free UDP port near " + std::to_string(held.port) + ". Try again.");
  fake_.create_result = 1;
  np_host_create(m, status, sizeof status);
  EXPECT_STREQ(status, "Could not create lobby.");
  fake_.create_result = -1;
  fake_.last_error = "password_unencrypted";
  EXPECT_FALSE(np_host_create(m, status, sizeof status));
  EXPECT_STREQ(status, "this server is not encrypted; a password cannot be sent");
  fake_.last_error.clear();
  fake_.create_result = 0;
  fake_.calls.clear();
  ASSERT_TRUE(np_host_create(m, status, sizeof status));
  const std::string ep = "10.0.0.2:" + std::to_string(free_next);
  // The arguments are name, endpoint, password, LAN mark and players: no password, not a LAN room,
  // and 8 from the clamped 12.
  EXPECT_EQ(fake_.calls.back(), "create(Ana's Lobby," + ep + ",,0,8)");
  EXPECT_TRUE(fake_.called("rollback_set("));
  EXPECT_TRUE(fake_.called("input_delay_set("));
  EXPECT_EQ(std::string(m->np_port), std::to_string(free_next));
  EXPECT_EQ(std::string(m->np_lan_room_address), ep);
  EXPECT_EQ(m->room_max_players, 8);
  EXPECT_EQ(m->np_lan_room, 0);  // connected online room
  EXPECT_EQ(m->host_dialog_open, 0);
  // The file receives the port the room really uses and not the one that was typed.
  EXPECT_NE(ReadFile(kNpNetworkSettingsPath).find("preferred_port=" + std::to_string(free_next)), std::string::npos);

  // A refused name is noticed before create() is called, and its message goes to the dialog, where
  // the name can be changed.
  fake_.name_rejected = 1;
  m->host_dialog_open = 1;
  fake_.calls.clear();
  EXPECT_FALSE(np_host_create(m, status, sizeof status));
  EXPECT_STREQ(m->host_dialog_message, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_FALSE(fake_.called("create("));
}

TEST_F(Netplay, HostActionAsksForANameThenOpensTheDialog) {
  // Hosting needs a player name. Without one the name prompt opens, and the host dialog does not
  // open behind it.
  m->settings.netplay_name[0] = 0;
  np_host_action(m);
  EXPECT_EQ(m->name_prompt_open, 1);
  EXPECT_EQ(m->host_dialog_open, 0);
  m->name_prompt_open = 0;
  std::strcpy(m->settings.netplay_name, "Bea");
  // Opening the dialog prepares its fields: an empty room name is made from the player's name, the
  // password of an earlier room is erased, and the host address is read afresh. For an online room
  // the connection is started too.
  m->np_room_name[0] = 0;
  std::strcpy(m->host_password, "old");
  fake_.addresses = {addr("10.0.0.2", "eth0")};
  np_host_action(m);
  EXPECT_EQ(m->host_dialog_open, 1);
  EXPECT_EQ(m->host_dialog_lan, 0);
  EXPECT_STREQ(m->np_room_name, "Bea's Lobby");
  EXPECT_STREQ(m->host_password, "");
  EXPECT_STREQ(m->np_host_address, "10.0.0.2");
  EXPECT_TRUE(fake_.called("connect()"));
  // A disc note stops the action before the dialog opens and is shown as the status instead.
  m->netplay_disc_note = "Mount the disc.";
  m->host_dialog_open = 0;
  np_host_action(m);
  EXPECT_STREQ(m->netplay_status, "Mount the disc.");
  EXPECT_EQ(m->host_dialog_open, 0);
}

// ---- Footers

TEST_F(Netplay, FooterCompactBelow708Or888) {
  m->netplay_mode = 1;
  EXPECT_EQ(np_footer_compact_below(m), 708.0f);
  m->netplay_mode = 2;
  EXPECT_EQ(np_footer_compact_below(m), 708.0f);  // no invite reader
  // The reader's mere presence adds 180 to the threshold, 708 + 180 = 888, and it does so in
  // online mode alone; the LAN footer stays at 708.
  m->invite_accept = [](void *, const char *) { return 0; };
  EXPECT_EQ(np_footer_compact_below(m), 888.0f);
  m->netplay_mode = 1;
  EXPECT_EQ(np_footer_compact_below(m), 708.0f);
  // 707 is compact, 708 inline; 887 and 888 online with invites.
  m->netplay_mode = 1;
  EXPECT_TRUE(707.0f < np_footer_compact_below(m));
  EXPECT_FALSE(708.0f < np_footer_compact_below(m));
  m->netplay_mode = 2;
  EXPECT_TRUE(887.0f < np_footer_compact_below(m));
  EXPECT_FALSE(888.0f < np_footer_compact_below(m));
}

TEST(NetplayStart, DelayAndPredictionTable) {
  const struct {
    int32_t budget, rollback_delay, delay_based;
  } rows[] = {
      // With rollback: the one-way trip L / 2 in frames of 16.67 ms, rounded
      // up (L x 0.03), within 2 to 10; 4 when nothing was measured.
      {0, 4, 4},     {1, 2, 4},     {33, 2, 4},   {34, 2, 5},   {49, 2, 5},   {50, 2, 5},   {60, 2, 5},
      {66, 2, 5},    {67, 3, 6},    {79, 3, 6},   {80, 3, 6},   {100, 3, 7},  {101, 4, 7},  {119, 4, 7},
      {120, 4, 7},   {159, 5, 8},   {160, 5, 8},  {199, 6, 10}, {200, 6, 10}, {300, 9, 13}, {301, 10, 13},
      {561, 10, 20}, {562, 10, 20}, {5000, 10, 20}};
  // Each row is the budget in milliseconds, the delay with rollback and the delay without. For 101
  // the first is 101 x 0.03 = 3.03, rounded up to 4. The second is 101 / 33 rounded up plus 3, so
  // 4 + 3 = 7, with 20 as its upper limit.
  for (const auto &r : rows) {
    EXPECT_EQ(np_start_input_delay(r.budget, true), r.rollback_delay) << r.budget;
    EXPECT_EQ(np_start_input_delay(r.budget, false), r.delay_based) << r.budget;
  }
  // The prediction is the delay plus 4, held within 6 and 16: 5 gives 9, while 0 is raised to 6
  // and 20 is cut to 16.
  const int32_t pred[][2] = {{0, 6}, {2, 6}, {3, 7}, {4, 8}, {5, 9}, {10, 14}, {12, 16}, {20, 16}};
  for (const auto &p : pred) EXPECT_EQ(np_start_prediction(p[0]), p[1]) << p[0];
  // The budget is the sum of the two largest latencies, 90 + 70 = 160 with or without the third
  // player's 10. A latency of -1 is unknown and adds nothing, so two of them give 0, the case with
  // the fixed delay of 4.
  const int32_t one[] = {60}, two[] = {90, 70}, three[] = {10, 90, 70}, unknown[] = {-1, -1};
  EXPECT_EQ(np_latency_budget(one, 1), 60);
  EXPECT_EQ(np_latency_budget(two, 2), 160);
  EXPECT_EQ(np_latency_budget(three, 3), 160);
  EXPECT_EQ(np_latency_budget(unknown, 2), 0);
  // Rollback needs the room's switch and a mode text that is missing or says "rollback";
  // "lockstep" and "delay" turn it off.
  EXPECT_TRUE(np_start_uses_rollback(true, nullptr));
  EXPECT_TRUE(np_start_uses_rollback(true, "rollback"));
  EXPECT_FALSE(np_start_uses_rollback(true, "lockstep"));
  EXPECT_FALSE(np_start_uses_rollback(true, "delay"));
  EXPECT_FALSE(np_start_uses_rollback(false, nullptr));
}

TEST_F(Netplay, HostStartSetsDelayAndPredictionFromTheMembers) {
  fake_.is_host = 1;
  // Each case lists the guests' latencies, the room's rollback switch, the environment value and
  // the calls expected first. For 90 and 70 the budget is 160: 160 x 0.03 = 4.8 gives delay 5 and
  // prediction 9, or without rollback 5 + 3 = 8. In the last case the room's switch is still sent
  // as 1, but the delay follows the other rule.
  const struct {
    std::vector<int> others;
    int rollback;
    const char *env;
    std::vector<std::string> want;
  } cases[] = {
      {{60}, 1, nullptr, {"rollback_set(1)", "input_delay_set(2)", "input_prediction_set(6)"}},
      {{80}, 1, nullptr, {"rollback_set(1)", "input_delay_set(3)", "input_prediction_set(7)"}},
      {{60}, 0, nullptr, {"rollback_set(0)", "input_delay_set(5)"}},
      {{90, 70}, 1, nullptr, {"rollback_set(1)", "input_delay_set(5)", "input_prediction_set(9)"}},
      {{90, 70}, 0, nullptr, {"rollback_set(0)", "input_delay_set(8)"}},
      {{-1, -1}, 1, nullptr, {"rollback_set(1)", "input_delay_set(4)", "input_prediction_set(8)"}},
      {{60}, 1, "lockstep", {"rollback_set(1)", "input_delay_set(5)"}},
  };
  for (const auto &c : cases) {
    fake_.members = {FakeNetplay::member(0, 1)};
    for (int l : c.others) fake_.members.push_back(FakeNetplay::member(l, 0));
    m->np_rollback = uint8_t(c.rollback);
    if (c.env) setenv("SNES_NET_MODE", c.env, 1);
    else unsetenv("SNES_NET_MODE");
    fake_.calls.clear();
    np_lobby_host_start(m);
    // Takes as many calls from the front as the case lists, so their order counts. What comes
    // between them and the closing request_start() is left open.
    std::vector<std::string> got(fake_.calls.begin(), fake_.calls.begin() + long(c.want.size()));
    EXPECT_EQ(got, c.want) << c.others.size() << " rollback " << c.rollback;
    EXPECT_EQ(fake_.calls.back(), "request_start()");
    EXPECT_STREQ(m->netplay_status, "Starting match…");
  }
  // A program whose start-up put SNES_NET_MODE=delay into its environment as a
  // default installs the reader of the player's own choice: the room's
  // rollback then stands at 80 ms (3 and 7, as above, not the delay-sync
  // rule's ceil(80 / 33) + 3 = 6), and a player's "delay" still wins.
  setenv("SNES_NET_MODE", "delay", 1);
  // Static, because the reader must be a lambda without captures. Null stands for a player who has
  // made no choice.
  static const char *s_player_mode = nullptr;
  np_set_player_net_mode([] { return s_player_mode; });
  for (const char *player : {static_cast<const char *>(nullptr), "delay"}) {
    s_player_mode = player;
    fake_.members = {FakeNetplay::member(0, 1), FakeNetplay::member(80, 0)};
    m->np_rollback = 1;
    fake_.calls.clear();
    np_lobby_host_start(m);
    const std::vector<std::string> want = player ? std::vector<std::string>{"rollback_set(1)", "input_delay_set(6)"}
                                                 : std::vector<std::string>{"rollback_set(1)", "input_delay_set(3)",
                                                                            "input_prediction_set(7)"};
    std::vector<std::string> got(fake_.calls.begin(), fake_.calls.begin() + long(want.size()));
    EXPECT_EQ(got, want) << (player ? player : "no choice of the player's");
  }
  // The installed reader outlives the test and TearDown does not remove it, so it has to be taken
  // out here; otherwise later starts would still ask it for the mode.
  np_set_player_net_mode(nullptr);
  unsetenv("SNES_NET_MODE");
  // A delay set by hand is kept and not sent again at the start. The prediction still follows from
  // it: 12 + 4 = 16.
  m->input_delay_manual = 1;
  m->np_input_delay = 12;
  fake_.calls.clear();
  np_lobby_host_start(m);
  EXPECT_FALSE(fake_.called("input_delay_set("));
  EXPECT_EQ(m->np_input_delay, 12);
  EXPECT_TRUE(fake_.called("input_prediction_set(16)"));
  fake_.start_result = -1;
  np_lobby_host_start(m);
  EXPECT_STREQ(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
  // With mods of the lobby missing, the start call takes this player's ready mark back.
  fake_.lobby_mods_missing = 2;
  fake_.calls.clear();
  np_lobby_host_start(m);
  EXPECT_TRUE(fake_.called("set_ready(0)"));
}

TEST_F(Netplay, TakingAMatchStart) {
  // A waiting start is cleared once it has been refused or taken. While its details are incomplete
  // it stays pending, so that a later call can take it.
  fake_.launch_pending = 1;
  np_try_launch(m);  // no game file chosen
  EXPECT_STREQ(m->netplay_status, "Cannot start: select your ROM first.");
  EXPECT_TRUE(fake_.called("clear_launch_pending()"));
  EXPECT_EQ(m->pending_action, 0);
  fake_.launch_pending = 1;
  fake_.launch_valid = 0;  // not complete yet: stays pending
  fake_.calls.clear();
  np_try_launch(m);
  EXPECT_FALSE(fake_.called("clear_launch_pending()"));
  EXPECT_EQ(fake_.launch_pending, 1);
  // A rematch from the room the last match returned to: its reason goes as the match starts.
  m->rom_loaded = 1;
  fake_.launch_valid = 1;
  std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s", "The other player left the match.");
  np_try_launch(m);
  EXPECT_TRUE(fake_.called("clear_launch_pending()"));
  EXPECT_EQ(m->pending_action, 1);
  EXPECT_STREQ(m->netplay_status, "");
}

TEST_F(Netplay, AutomatchAction) {
  // One button with three meanings: it cancels a running search, opens the dialog when there is
  // more than one ruleset to pick from, and joins the queue directly when there is one.
  fake_.automatch_state = 1;
  np_automatch_action(m);
  EXPECT_EQ(fake_.calls.back(), "automatch_cancel()");
  fake_.automatch_state = 0;
  fake_.ruleset_count = 2;
  np_automatch_action(m);
  EXPECT_EQ(m->automatch_dialog_open, 1);
  fake_.ruleset_count = 1;
  // A failed queue request shows the table's own error when there is one and a general sentence
  // otherwise. A request that succeeds clears the message of the failure before it.
  fake_.automatch_queue_result = 1;
  np_automatch_action(m);
  EXPECT_EQ(fake_.calls.back(), "automatch_queue()");
  EXPECT_STREQ(m->netplay_status, "Could not join the automatch queue.");
  fake_.automatch_error = "Queue closed";
  np_automatch_action(m);
  EXPECT_STREQ(m->netplay_status, "Queue closed");
  fake_.automatch_queue_result = 0;
  np_automatch_action(m);
  EXPECT_STREQ(m->netplay_status, "");
}

TEST_F(Netplay, ReportMessage) {
  EXPECT_STREQ(np_report_reason_label(7), "Harassment");
  EXPECT_STREQ(np_report_reason_id(7), "harassment");
  EXPECT_STREQ(np_report_reason_id(6), "other");
  m->report_dialog_open = 1;
  EXPECT_FALSE(np_report_send(m));  // no message id
  std::strcpy(m->report_target, "msg-9");
  m->report_reason = 7;
  std::strcpy(m->report_note, "rude");
  // A report that could not be sent keeps the dialog and shows the reason inside it, so the note
  // is not lost. Success closes the dialog, and its message goes to the status line of the page.
  fake_.chat_report_result = -1;
  EXPECT_FALSE(np_report_send(m));
  EXPECT_STREQ(m->report_status, "Could not send the report. Are you still connected?");
  EXPECT_EQ(m->report_dialog_open, 1);
  fake_.chat_report_result = 0;
  EXPECT_TRUE(np_report_send(m));
  // The report carries the reason's id, not the label the player sees, with the note joined on
  // after a colon.
  EXPECT_EQ(fake_.calls.back(), "chat_report(msg-9,1,harassment: rude)");
  EXPECT_EQ(m->report_dialog_open, 0);
  EXPECT_STREQ(m->netplay_status, "Report sent to the moderation queue.");
}

// ---- Entry views

TEST_F(Netplay, OnlineCardAndTheQuietSignIn) {
  NpOnlineCard c = np_online_card(m, 10.0);
  EXPECT_FALSE(c.accounts);
  EXPECT_STREQ(c.text, "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.");
  np_online_card_click(m);  // no accounts: straight to the Netplay page
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->netplay_mode, 2);
  EXPECT_STREQ(m->netplay_status, "Connecting to lobby server…");

  fake_.account_available = 1;
  fake_.account_state = 1;
  // The quiet time starts with the first look that finds the sign-in being checked, at 20.0, and
  // lasts five seconds: 24.9 is still quiet and 25.0 is not. The check itself goes on, so checking
  // stays true.
  c = np_online_card(m, 20.0);
  EXPECT_TRUE(c.quiet);
  EXPECT_STREQ(c.text, "Checking your saved sign-in…");
  c = np_online_card(m, 24.9);
  EXPECT_TRUE(c.quiet);
  c = np_online_card(m, 25.0);
  EXPECT_FALSE(c.quiet);
  EXPECT_TRUE(c.checking);
  EXPECT_STREQ(c.text, "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.");
  // Once the quiet time is over, a click leads to the sign-in view, 9. With account state 2 the
  // same click goes straight to the Netplay page.
  np_online_card_click(m);
  EXPECT_EQ(m->view, 9);
  fake_.account_state = 2;
  np_online_card(m, 26.0);
  np_online_card_click(m);
  EXPECT_EQ(m->view, 3);

  // Retry appears when more than ten seconds have passed since the start time: 15.0 is not enough
  // after 5.0, and 15.01 is. A start time of 0 means that no sign-in has begun, so the 100 seconds
  // do not count.
  EXPECT_FALSE(np_signin_retry_shown(5.0, 15.0));
  EXPECT_TRUE(np_signin_retry_shown(5.0, 15.01));
  EXPECT_FALSE(np_signin_retry_shown(0, 100));
  np_lan_card_click(m);
  EXPECT_EQ(m->netplay_mode, 1);
  EXPECT_EQ(m->lobby_list_requested, 0);
}

TEST_F(Netplay, PlayersColumnFrom880AndTheBlockListPush) {
  // 880 is the smallest width that has the column. In LAN mode even 1200 does not bring it.
  EXPECT_TRUE(np_players_column(m, 880));
  EXPECT_FALSE(np_players_column(m, 879));
  m->netplay_mode = 1;
  EXPECT_FALSE(np_players_column(m, 1200));

  char label[96];
  np_room_label("", 0, 1, label, sizeof label);
  EXPECT_STREQ(label, "Unnamed lobby  [locked]");
  np_room_label("%s%n", 1, 1, label, sizeof label);
  EXPECT_STREQ(label, "%s%n  [PSX-Link] [locked]");
  np_room_label("Live", 256, 0, label, sizeof label);  // the match bit is no kind
  EXPECT_STREQ(label, "Live");
  // The match mark is a bit of its own beside the kind: 257 is kind 1 in a match, and 1 alone is
  // the same kind without one.
  EXPECT_TRUE(np_room_in_match(256));
  EXPECT_TRUE(np_room_in_match(257));
  EXPECT_FALSE(np_room_in_match(1));

  // The result tells whether the list was sent. That happens on a new connection and after the
  // list has changed, but not twice for the same list on the same connection.
  EXPECT_FALSE(np_push_blocks(m));  // not connected
  fake_.connected = 1;
  EXPECT_TRUE(np_push_blocks(m));
  EXPECT_FALSE(np_push_blocks(m));  // same list, same connection
  recomp_moderation_set("acct-1", "Troll", 2);
  EXPECT_TRUE(np_push_blocks(m));
  EXPECT_NE(fake_.last_blocks.find("acct-1"), std::string::npos);
  fake_.connected = 0;
  // The answer is not checked here. The call lets the function see that the connection is gone;
  // without it, the next one would look like the connection that already has the list.
  np_push_blocks(m);
  fake_.connected = 1;
  EXPECT_TRUE(np_push_blocks(m));  // a new connection gets it again
}

// ---- Frames over the real model

class NetplayFrame : public Netplay {
 protected:
  // Draws one whole frame of the launcher over the model. w should be the width the UiFrame was
  // made with. Tests often draw twice in a row, because ImGui settles window sizes from one frame
  // to the next.
  void frame(UiFrame &ui, float w) {
    ui.begin();
    draw_ui(m, &theme_, w);
    ui.end();
  }
};

TEST_F(NetplayFrame, NetplayPageColumnsChatAndTheFooter) {
  fake_.connected = 1;
  // Room and player names come from other people, so they contain percent signs here. Used as a
  // format, such a name would make the drawing code read arguments that do not exist.
  fake_.rooms = {FakeNetplay::room("r1", "%s%n ##x", 4), FakeNetplay::room("lan:1.2.3.4:7777", "LAN - Bob", 2, 1)};
  RecompLauncherCNetplayOnlineRow me{}, other{};
  std::strcpy(me.name, "Ana");
  me.self = 1;
  std::strcpy(other.name, "%n%n");
  std::strcpy(other.account, "acct-2");
  other.in_room = 1;
  fake_.online = {me, other};
  m->view = 3;
  // This width and the 860 below lie on either side of 880, the least that shows the players
  // column.
  UiFrame wide(1100, 880);
  frame(wide, 1100);
  frame(wide, 1100);
  EXPECT_TRUE(wide.drawn("netplay_lobbies"));
  EXPECT_TRUE(wide.drawn("netplay_online"));
  EXPECT_EQ(m->lobby_list_requested, 1);
  EXPECT_TRUE(fake_.called("list_scope_set(2)"));
  UiFrame narrow(860, 880);
  frame(narrow, 860);
  frame(narrow, 860);
  EXPECT_TRUE(narrow.drawn("netplay_lobbies"));
  EXPECT_FALSE(narrow.drawn("netplay_online"));
}

// The top of the room table on the last frame.
float room_table_top() {
  // Looks through ImGui's internal table pool, where a slot may be empty. A table counts when it
  // was drawn in the current frame, its outer window belongs to netplay_lobbies and its id is the
  // one that window gives to netplay_lobby_table. Renaming either in the view makes this return
  // -1.
  for (int i = 0; i < GImGui->Tables.GetMapSize(); i++)
    if (ImGuiTable *t = GImGui->Tables.TryGetMapData(i))
      if (t->LastFrameActive == GImGui->FrameCount && t->OuterWindow &&
          std::strstr(t->OuterWindow->Name, "netplay_lobbies") && t->ID == t->OuterWindow->GetID("netplay_lobby_table"))
        return t->OuterRect.Min.y;
  return -1;
}

// The status line has its own place: the rows stay where the player aims
// whether a message comes, wraps to a second line or goes.
TEST_F(NetplayFrame, TheStatusLineNeverMovesTheRooms) {
  fake_.connected = 1;
  fake_.rooms = {FakeNetplay::room("r1", "One", 4)};
  m->view = 3;
  UiFrame ui(1100, 880);
  frame(ui, 1100);
  frame(ui, 1100);
  const float none = room_table_top();
  // Also rules out the -1 for a table that was not found, which would compare equal to itself in
  // the checks below.
  ASSERT_GT(none, 0);
  std::strcpy(m->netplay_status, "The host closed the lobby.");
  frame(ui, 1100);
  EXPECT_FLOAT_EQ(room_table_top(), none);
  std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s", std::string(150, 'w').c_str());
  frame(ui, 1100);
  EXPECT_FLOAT_EQ(room_table_top(), none) << "a status of two lines";
}

// The display size choice the mode page, the Netplay page and the joined
// room share: shown for two sizes or more, a stored choice out of range falls
// back to the first size; with one size nothing is drawn or changed.
TEST_F(NetplayFrame, TheDisplayChoiceShowsForTwoSizesAndHoldsTheStoredOneInRange) {
  const char *const sizes[] = {"1x", "2x", "3x"};
  m->netplay_displays = sizes;
  UiFrame ui(1100, 880);
  // Draws the choice alone in a window and tells whether it appeared: the last item's id must be
  // the one the combo has in this window. Both ids are read before End(), while the window is
  // still the current one.
  auto draw = [&] {
    ui.begin();
    ImGui::Begin("page");
    np_display_size_choice(m);
    const ImGuiID combo = ImGui::GetID("Your display##netplay_view");
    const bool drawn = ImGui::GetItemID() == combo;
    ImGui::End();
    ui.end();
    return drawn;
  };
  m->netplay_display_count = 1;
  m->settings.netplay_display = 5;
  EXPECT_FALSE(draw());
  EXPECT_EQ(m->settings.netplay_display, 5);
  m->netplay_display_count = 3;
  m->settings.netplay_display = 2;
  EXPECT_TRUE(draw());
  EXPECT_EQ(m->settings.netplay_display, 2);
  // Three sizes have the indexes 0 to 2, so 3 is the first value past the end. It and the -1 below
  // both fall back to 0.
  m->settings.netplay_display = 3;
  EXPECT_TRUE(draw());
  EXPECT_EQ(m->settings.netplay_display, 0);
  m->settings.netplay_display = -1;
  draw();
  EXPECT_EQ(m->settings.netplay_display, 0);
}

TEST_F(NetplayFrame, ModeAndSignInViewsAndTheDialogsDraw) {
  fake_.account_available = 1;
  fake_.account_state = 3;
  // The account error is shown on the sign-in view, so it too is given percent signs that must
  // come out as plain text.
  fake_.account_error = "%s%s%n";
  m->view = 8;
  UiFrame ui(1100, 880);
  frame(ui, 1100);
  frame(ui, 1100);
  m->view = 9;
  frame(ui, 1100);
  fake_.account_state = 2;
  frame(ui, 1100);
  EXPECT_EQ(m->view, 3);  // signed in: on to the Netplay page
  m->network_dialog_open = 1;
  frame(ui, 1100);
  frame(ui, 1100);
  EXPECT_TRUE(ui.drawn("Network Settings"));
  // One dialog is closed and another opened in the same step. After two frames the first must be
  // gone and the second drawn, so no leftover popup may block the new one.
  m->network_dialog_open = 0;
  m->host_dialog_open = 1;
  frame(ui, 1100);
  frame(ui, 1100);
  EXPECT_FALSE(ui.drawn("Network Settings"));
  EXPECT_TRUE(ui.drawn("Host Lobby"));
}

TEST_F(NetplayFrame, JoinedRoomShowsItsSeatsAndLeavesWhenTheRoomIsGone) {
  fake_.connected = 1;
  fake_.in_lobby = 1;
  fake_.is_host = 1;
  RecompLauncherCNetplayMemberRow host = FakeNetplay::member(-1, 1), guest = FakeNetplay::member(40, 0);
  std::strcpy(host.name, "Ana");
  host.host = 1;
  std::strcpy(guest.name, "%s%n");
  // Gives the guest the second seat, so that the room has two occupied seats to draw.
  guest.slot = 1;
  fake_.members = {host, guest};
  m->view = 3;
  UiFrame ui(1100, 880);
  frame(ui, 1100);  // in a room: the main window moves to the room
  frame(ui, 1100);
  EXPECT_EQ(m->view, 7);
  EXPECT_TRUE(ui.drawn("lobby_seats"));
  // Nobody presses Leave here: the lost room alone takes the view from 7 back to the Netplay page
  // on the next frame.
  fake_.in_lobby = 0;
  frame(ui, 1100);
  EXPECT_EQ(m->view, 3);
}

TEST_F(NetplayFrame, ALongChatNameIsCutToItsShareOfTheLog) {
  UiFrame ui(1100, 880);
  // Text can be measured while a frame is open, because CalcTextSize needs the current font; that
  // is why the whole test runs between begin() and end().
  ui.begin();
  // 63 characters, the longest name a server sends.
  char name[128];
  std::snprintf(name, sizeof name, "%s", std::string(63, 'W').c_str());
  const float whole = ImGui::CalcTextSize(name).x;
  np_fit_name(name, sizeof name, 100);
  const std::string cut = name;
  EXPECT_LE(ImGui::CalcTextSize(name).x, 100.0f);
  EXPECT_LT(100.0f, whole);
  // The ellipsis is one character but three bytes in UTF-8, so the shortest cut name accepted here
  // is one letter and those three bytes. The checks below take the last three bytes off as one
  // piece.
  ASSERT_GE(cut.size(), 4u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "…");
  EXPECT_EQ(cut.substr(0, cut.size() - 3), std::string(cut.size() - 3, 'W'));
  // Cut on a character's first byte: no piece of 語 is left before the ellipsis.
  std::snprintf(name, sizeof name, "%s", "語語語語語語語語語語語語語語語語語語語語");
  np_fit_name(name, sizeof name, 40);
  std::string kept = name;
  kept = kept.substr(0, kept.size() - 3);
  // Each 語 is three bytes as well, so a rest that divides by three is the first sign of whole
  // characters; the loop then compares them one by one.
  EXPECT_EQ(kept.size() % 3, 0u) << kept;
  for (size_t i = 0; i < kept.size(); i += 3) EXPECT_EQ(kept.substr(i, 3), "語");
  // A name that fits stays as it was.
  std::snprintf(name, sizeof name, "%s", "Ana");
  np_fit_name(name, sizeof name, 100);
  EXPECT_STREQ(name, "Ana");
  ui.end();
}

struct ChatLog {
  // The lines and the answer are function statics because send is a plain callback. They outlast a
  // test, so a test that uses them clears the list and sets the result first.
  static std::vector<std::string> &sent() {
    static std::vector<std::string> v;
    return v;
  }
  static int &result() {
    static int r = 0;
    return r;
  }
  static int send(void *, const char *t) {
    sent().push_back(t);
    return result();
  }
};

TEST_F(Netplay, ChatInputTrimmingAndAFailedSendKeepsTheText) {
  ChatLog::sent().clear();
  ChatLog::result() = 0;
  char input[256] = "  hello there   ";
  NpChatPanel p{};
  p.send = ChatLog::send;
  p.input = input;
  p.input_size = sizeof input;
  p.unavailable = "Chat is not available in this room.";
  // Blanks at both ends are cut before the text is sent, and the input is emptied once the send
  // has succeeded.
  EXPECT_TRUE(np_chat_send_input(m, p));
  EXPECT_EQ(ChatLog::sent().back(), "hello there");
  EXPECT_STREQ(input, "");
  std::strcpy(input, "   ");
  EXPECT_FALSE(np_chat_send_input(m, p));
  EXPECT_STREQ(input, "   ");  // only spaces: unchanged, nothing sent
  EXPECT_EQ(ChatLog::sent().size(), 1u);
  std::strcpy(input, "\tgg  ");  // a tab is no blank
  ChatLog::result() = -1;
  // After a failed send the trimmed text stays in the input, so the player can try again; the
  // trailing blanks are gone and the tab in front is kept. The panel's own text goes to the status
  // line.
  EXPECT_FALSE(np_chat_send_input(m, p));
  EXPECT_EQ(ChatLog::sent().back(), "\tgg");
  EXPECT_STREQ(input, "\tgg");
  EXPECT_STREQ(m->netplay_status, "Chat is not available in this room.");
}

TEST_F(NetplayFrame, ServerChatScrollsToTheNewestLine) {
  fake_.connected = 1;
  // Static, so that the callbacks below can reach it without a capture. It is cleared first
  // because it lives on after the test.
  static std::vector<RecompLauncherCNetplayChatLine> lines;
  lines.clear();
  // The numbers leave a gap on purpose: the last sequence seen must come out as 9, and neither the
  // count of 2 nor an index could be mistaken for it.
  for (int seq : {5, 9}) {
    RecompLauncherCNetplayChatLine l{};
    std::snprintf(l.name, sizeof l.name, "%s", "Bo%s");
    std::snprintf(l.account, sizeof l.account, "acct-%d", seq);
    std::snprintf(l.text, sizeof l.text, "%s", "%n%n hi");
    l.seq = seq;
    lines.push_back(l);
  }
  // The callbacks are written straight into this fixture's table. gtest makes a new fixture for
  // each test, so they do not reach the next one.
  fake_.table.cb_server_chat_send = [](void *, const char *) { return 0; };
  fake_.table.cb_server_chat_count = [](void *) { return int(lines.size()); };
  // Returns 0 for an index outside the list and leaves out untouched; 1 means that a line was
  // copied.
  fake_.table.cb_server_chat_get = [](void *, int i, RecompLauncherCNetplayChatLine *out) {
    if (i < 0 || i >= int(lines.size())) return 0;
    *out = lines[size_t(i)];
    return 1;
  };
  recomp_moderation_set("acct-9", "Bo", 1);  // ignored: hidden, but its sequence still counts
  m->view = 3;
  UiFrame ui(1100, 880);
  frame(ui, 1100);
  frame(ui, 1100);
  EXPECT_TRUE(ui.drawn("netplay_server_chat"));
  EXPECT_EQ(m->server_chat_seen, 9);
}

}  // namespace
