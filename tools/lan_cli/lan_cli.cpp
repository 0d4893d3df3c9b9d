// A developer's tool for serverless rooms: host or join a Direct-IP room,
// edit the same-machine room file, announce or listen for LAN rooms. Events
// are printed one per line on standard output, so two of these (or a test)
// can play the room side of a match by hand.
//
//   lan_cli host --bind 127.0.0.1:7777 --game Tindral --version 1.0 [--password PW] [--name Ana]
//            [--room NAME] [--file PATH] [--seconds N]      (commands on stdin: start, kick, close,
//                                                             chat TEXT, ping, quit)
//   lan_cli join --host 127.0.0.1:7777 --game Tindral --version 1.0 [--password PW] [--name Bo]
//            [--timeout MS] [--say TEXT] [--swap] [--seconds N] [--leave] [--until-eof]
//            (--until-eof: stays until standard input ends, --seconds still bounding it)
//   lan_cli file PATH publish|read|join|leave-guest|leave-host|kick|started N|host-slot N [options]
//   lan_cli beacon announce --id ID --endpoint E [--room NAME] [--port P] [--seconds N]
//   lan_cli beacon listen [--port P] [--seconds N] [--first]
#include <poll.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "net/lobby/lan_beacon.h"
#include "net/lobby/lan_room.h"
#include "net/lobby/lan_room_file.h"

namespace {

// Filled by parse_options before a run function starts. Keys have no leading dashes, and a
// repeated option keeps its last value.
std::map<std::string, std::string> g_opt;
std::set<std::string> g_flag;

// The result points into g_opt, so it holds only while that entry is left alone. An option given
// as an empty string returns that empty string, not the fallback, and the fallback may be null.
const char *opt(const char *key, const char *fallback = "") {
  auto it = g_opt.find(key);
  return it == g_opt.end() ? fallback : it->second.c_str();
}
bool flag(const char *key) { return g_flag.count(key) != 0; }

// An option outside the bare set takes the next word as its value whatever it looks like: "--room
// --first" names the room "--first" and sets no flag. Unknown option names are stored without
// complaint, but one with no word after it ends the process with status 2.
void parse_options(int argc, char **argv, int from) {
  static const std::set<std::string> bare = {"--leave", "--first", "--swap", "--until-eof"};
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    if (bare.count(a)) g_flag.insert(a.substr(2));
    else if (a.rfind("--", 0) == 0 && i + 1 < argc) g_opt[a.substr(2)] = argv[++i];
    else {
      std::fprintf(stderr, "lan_cli: unexpected argument \"%s\"\n", a.c_str());
      std::exit(2);
    }
  }
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Flushes after each line because stdout is fully buffered on a pipe, where a script waiting for
// an event would otherwise not see it in time.
void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
}

// Cuts text that is too long to size - 1 characters and still terminates it. Passing src through
// "%s" keeps percent signs in names as plain text.
void copy(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src); }

// The password is the field to keep out of this line, which goes to standard output.
void print_room(const RNetLanRoom &r) {
  say("ROOM name=%s game=%s version=%s endpoint=%s host=%s guest=%s started=%d slot=%d delay=%d rollback=%d "
      "prediction=%d session=%u variant=%d mods=%s",
      r.room_name, r.game, r.version, r.endpoint, r.host_name, r.guest_name, r.started, r.host_slot, r.input_delay,
      r.rollback, r.input_prediction, r.session_id, r.session_variant, r.mod_plan);
}

// Fractions count: 1.5 gives a deadline 1500 ms from now. With 0 the plain while loops below do
// not run at all.
uint64_t deadline_from(double seconds) { return rnet_os_monotonic_ms() + (uint64_t)(seconds * 1000.0); }

// The local room is the host's working copy: pump updates it, swap requests and commands edit it,
// and it is then passed on to the guest or the room file. Each pass handles the network first and
// typed commands last.
int run_host() {
  RNetLanRoom room{};
  copy(room.room_name, sizeof room.room_name, opt("room", "LAN Lobby"));
  copy(room.game, sizeof room.game, opt("game", "Tindral"));
  copy(room.version, sizeof room.version, opt("version", "1.0"));
  copy(room.endpoint, sizeof room.endpoint, opt("bind"));
  copy(room.host_name, sizeof room.host_name, opt("name", "Host"));
  copy(room.password, sizeof room.password, opt("password"));
  room.host_slot = 1;
  room.input_delay = std::atoi(opt("delay", "3"));
  room.input_prediction = 0;
  const char *file = opt("file");
  RNetLanDirectHost *h = nullptr;
  int rc = rnet_lan_direct_host_open(&h, opt("bind"), &room);
  if (rc != 0) {
    say("OPEN_FAILED %d", rc);
    return 1;
  }
  // Published only once the open has succeeded, so a failed open leaves the room file untouched.
  if (*file) rnet_lan_lobby_publish(file, &room);
  say("HOSTING %s", room.endpoint);
  uint64_t end = deadline_from(std::atof(opt("seconds", "20")));
  bool stdin_open = true;
  char line[512];
  std::string pending;
  while (rnet_os_monotonic_ms() < end) {
    // Reset on each pass; a value of 0 or more after the pump is a new measurement, and -1 means
    // there was none.
    int rtt = -1;
    if (rnet_lan_direct_host_pump(h, &room, &rtt)) {
      // A nonzero pump result does not tell a join from a leave; the guest name does, being empty
      // once the seat is free.
      if (room.guest_name[0]) say("JOINED %s", room.guest_name);
      else say("LEFT");
      if (*file) rnet_lan_lobby_publish(file, &room);
    }
    if (rtt >= 0) say("RTT %d", rtt);
    RNetLanChatLine cl;
    while (rnet_lan_direct_host_take_chat(h, &cl)) say("CHAT %s %s: %s", cl.sender_id, cl.sender_name, cl.text);
    if (rnet_lan_direct_host_take_swap_request(h)) {
      // Each request is granted. The slot flips between 1 and 0 before the room is sent, so the
      // guest gets the answer and then the new seating.
      room.host_slot = room.host_slot ? 0 : 1;
      rnet_lan_direct_host_send_swap_result(h, 1);
      rnet_lan_direct_host_notify_room(h, &room);
      say("SWAPPED slot=%d", room.host_slot);
    }
    struct pollfd pfd = {0, POLLIN, 0};
    // This wait of up to 10 ms also paces the loop; without it the loop would spin while nothing
    // is typed.
    if (stdin_open && poll(&pfd, 1, 10) > 0) {
      ssize_t n = read(0, line, sizeof line - 1);
      // End of input or a read error ends hosting through the normal close below, so a host
      // started with standard input from /dev/null closes at once.
      if (n <= 0) {
        stdin_open = false;
        break;
      }
      pending.append(line, (size_t)n);
    } else if (!stdin_open) {
      usleep(10000);
    }
    size_t nl;
    // Only whole lines run, and a partial one waits in pending: reads of "sta" and then
    // "rt\nping\n" give start and then ping.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string cmd = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Makes the outer loop's test fail. Commands already in pending after quit still run first.
      if (cmd == "quit") end = 0;
      else if (cmd == "start") {
        // Both fields must be set before notify_start, which is handed the room. The session id is
        // a fixed value, 24301 in decimal.
        room.started = 1;
        room.session_id = 0x5EED;
        say("START rc=%d", rnet_lan_direct_host_notify_start(h, &room));
      } else if (cmd == "kick") {
        // The seat is emptied before the publish below, so the room file shows no guest.
        room.guest_name[0] = 0;
        room.started = 0;
        say("KICK rc=%d", rnet_lan_direct_host_notify_kick(h));
        if (*file) rnet_lan_lobby_publish(file, &room);
      } else if (cmd == "close") {
        // Only notifies; the loop goes on until quit, end of input or the deadline.
        say("CLOSE rc=%d", rnet_lan_direct_host_notify_close(h));
      } else if (cmd == "ping") {
        say("PING rc=%d", rnet_lan_direct_host_ping(h));
      } else if (cmd.rfind("chat ", 0) == 0) {
        rnet_lan_direct_host_send_chat(h, "host", room.host_name, cmd.c_str() + 5);
      }
    }
  }
  // The notice needs the open handle, so it goes before the close. The room file is left last,
  // with 1 for the host's side.
  rnet_lan_direct_host_notify_close(h);
  rnet_lan_direct_host_close(&h);
  if (*file) rnet_lan_lobby_leave(file, 1);
  say("CLOSED");
  return 0;
}

// Returns 3 if the join is refused and 4 if the guest is dropped; a start, the deadline or end of
// input all return 0.
int run_join() {
  RNetLanRoom room{};
  RNetLanDirectGuest *g = nullptr;
  int rc = rnet_lan_direct_guest_join(opt("host"), opt("game", "Tindral"), opt("version", "1.0"), opt("password"),
                                      opt("name", "Player"), nullptr, std::atoi(opt("timeout", "2000")), &room, &g);
  if (rc != 0) {
    say("REFUSED %d", rc);
    return 3;
  }
  say("JOINED host=%s guest=%s", room.host_name, room.guest_name);
  print_room(room);
  if (*opt("say")) rnet_lan_direct_guest_send_chat(g, "guest", opt("say"));
  if (flag("swap")) rnet_lan_direct_guest_send_swap_request(g);
  rnet_lan_direct_guest_ping(g);
  // Counted from after the join, so time spent joining is not taken from --seconds.
  uint64_t end = deadline_from(std::atof(opt("seconds", "1")));
  int result = 0;
  while (rnet_os_monotonic_ms() < end) {
    int rtt = -1;
    int ev = rnet_lan_direct_guest_pump(g, &room, &rtt);
    if (ev == 3) say("RTT %d", rtt);
    if (ev == 1) {
      say("START session=%u delay=%d prediction=%d", room.session_id, room.input_delay, room.input_prediction);
      break;
    }
    if (ev == 2) {
      say("DROPPED");
      result = 4;
      break;
    }
    RNetLanChatLine cl;
    while (rnet_lan_direct_guest_take_chat(g, &cl)) say("CHAT %s %s: %s", cl.sender_id, cl.sender_name, cl.text);
    int accepted = 0;
    if (rnet_lan_direct_guest_take_swap_result(g, &accepted)) say("SWAPRES %d", accepted);
    if (flag("until-eof")) {
      struct pollfd in = {0, POLLIN, 0};
      char byte;
      // The zero timeout keeps this check from delaying the pump. One byte is read and dropped per
      // pass, and only end of input or a read error leaves the loop.
      if (poll(&in, 1, 0) > 0 && read(0, &byte, 1) <= 0) break;
    }
    // Waits for the socket only when the pump reported nothing, so events already queued are
    // handled back to back.
    if (ev == 0) rnet_os_poll_recv(g->sock, 10);
  }
  // After DROPPED no leave is sent; after a start or a timeout it still is.
  if (flag("leave") && result == 0) say("LEAVE rc=%d", rnet_lan_direct_guest_leave(g));
  rnet_lan_direct_guest_close(&g);
  return result;
}

int run_file(const char *path, const std::string &op, const char *arg) {
  // Zeroed, so publish writes a room with no guest and started at 0.
  RNetLanRoom room{};
  int rc;
  if (op == "publish") {
    copy(room.room_name, sizeof room.room_name, opt("room", "LAN Lobby"));
    copy(room.game, sizeof room.game, opt("game", "Tindral"));
    copy(room.version, sizeof room.version, opt("version", "1.0"));
    copy(room.endpoint, sizeof room.endpoint, opt("endpoint"));
    copy(room.host_name, sizeof room.host_name, opt("name", "Host"));
    copy(room.password, sizeof room.password, opt("password"));
    room.host_slot = 1;
    room.input_delay = std::atoi(opt("delay", "2"));
    rc = rnet_lan_lobby_publish(path, &room);
  } else if (op == "read") {
    // Without --game or --version this passes null, whereas join falls back to the defaults.
    rc = rnet_lan_lobby_read(path, opt("game", nullptr), opt("version", nullptr), &room);
  } else if (op == "join") {
    rc = rnet_lan_lobby_join(path, opt("game", "Tindral"), opt("version", "1.0"), opt("password"),
                             opt("name", "Player"), &room);
  } else if (op == "leave-guest") {
    rc = rnet_lan_lobby_leave(path, 0);
  } else if (op == "leave-host") {
    rc = rnet_lan_lobby_leave(path, 1);
  } else if (op == "kick") {
    rc = rnet_lan_lobby_kick(path);
  } else if (op == "started") {
    rc = rnet_lan_lobby_set_started(path, std::atoi(arg));
  } else if (op == "host-slot") {
    rc = rnet_lan_lobby_set_host_slot(path, std::atoi(arg));
  } else {
    std::fprintf(stderr, "lan_cli: unknown file operation \"%s\"\n", op.c_str());
    return 2;
  }
  say("RC %d", rc);
  // Of the operations, only these two are given the room to fill in.
  if (rc == 0 && (op == "read" || op == "join")) print_room(room);
  return rc == 0 ? 0 : 1;
}

int run_beacon(const std::string &mode) {
  uint16_t port = (uint16_t)std::atoi(opt("port", "48777"));
  uint64_t end = deadline_from(std::atof(opt("seconds", "5")));
  RNetLanBeacon *b = nullptr;
  if (mode == "announce") {
    if (rnet_lan_beacon_publish_open(&b, port) != 0) {
      say("OPEN_FAILED");
      return 1;
    }
    if (rnet_lan_beacon_publish_set(b, opt("id"), opt("endpoint"), opt("room", "LAN Lobby")) != 0) {
      say("REFUSED endpoint");
      rnet_lan_beacon_close(&b);
      return 1;
    }
    // The first announcement goes out however late this process got the
    // processor; the run's length then only limits how many follow it.
    int sent = 0;
    do {
      // A tick can succeed without sending. A changed next_send_ms marks a real announcement, so
      // SENT counts those and not the 20 ms ticks.
      uint64_t before = b->next_send_ms;
      if (rnet_lan_beacon_publish_tick(b) != 0) say("SEND_FAILED errno=%d", rnet_os_last_error());
      else if (b->next_send_ms != before) ++sent;
      usleep(20000);
    } while (rnet_os_monotonic_ms() < end);
    say("SENT %d", sent);
  } else if (mode == "listen") {
    if (rnet_lan_beacon_listen_open(&b, port) != 0) {
      say("OPEN_FAILED");
      return 1;
    }
    say("LISTENING %u", port);
    // Ids already printed, so a room that repeats its announcement gives one HEARD line. This set
    // also decides the exit status, while ROOMS prints the beacon's own count.
    std::set<std::string> heard;
    while (rnet_os_monotonic_ms() < end) {
      rnet_lan_beacon_listen_pump(b);
      RNetLanBeaconRoom r;
      for (int i = 0; rnet_lan_beacon_get(b, i, &r); ++i) {
        if (heard.insert(r.id).second) say("HEARD %s %s %s", r.id, r.endpoint, r.room_name);
      }
      // Tested after the whole list is walked, so several rooms found in one pass are all printed.
      if (flag("first") && !heard.empty()) break;
      rnet_os_poll_recv(b->sock, 20);
    }
    say("ROOMS %d", rnet_lan_beacon_count(b));
    if (heard.empty()) {
      rnet_lan_beacon_close(&b);
      return 1;
    }
  } else {
    std::fprintf(stderr, "lan_cli: beacon announce or listen\n");
    return 2;
  }
  rnet_lan_beacon_close(&b);
  return 0;
}

}  // namespace

// Status 2 marks a command line that cannot be run. A file or beacon mode with too few words, such
// as "lan_cli file PATH", falls through to the last message.
int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lan_cli host|join|file|beacon ... (see the top of lan_cli.cpp)\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "host" || mode == "join") {
    parse_options(argc, argv, 2);
    return mode == "host" ? run_host() : run_join();
  }
  if (mode == "file" && argc >= 4) {
    std::string op = argv[3];
    // These two operations have N at argv[4], so their options begin at 5; for the others they
    // begin at 4.
    bool takes_arg = op == "started" || op == "host-slot";
    if (takes_arg && argc < 5) return 2;
    parse_options(argc, argv, takes_arg ? 5 : 4);
    return run_file(argv[2], op, takes_arg ? argv[4] : "");
  }
  if (mode == "beacon" && argc >= 3) {
    parse_options(argc, argv, 3);
    return run_beacon(argv[2]);
  }
  std::fprintf(stderr, "lan_cli: unknown mode\n");
  return 2;
}
