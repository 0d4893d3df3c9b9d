// One player of a mod download between two processes, through the console's
// lobby glue and the launcher's table as the launcher drives them, with the
// real mod runtime on a mods folder of its own:
//
//   netplay_mod_xfer_peer host  URL MODS_DIR SECONDS   hosts a room and serves its plan
//   netplay_mod_xfer_peer guest URL MODS_DIR SECONDS   joins the room, downloads what it lacks
//
// The host prints "ROOM" once its room is in the lobby. The guest prints
// "INSTALLED <id>@<version>" for each package of the room's plan it holds at
// the end, or "FAILED <text>"; both exit 0 when their part went as it should.
// SECONDS and the minute of each step only bound a hang. ICE gathers on
// loopback only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "host/base/paths.h"
#include "mods/launcher_provider.h"
#include "mods/mod_runtime_c.h"
#include "net/lobby/mod_transfer.h"
#include "net/transport/os_layer.h"
#include "netplay/snes_lobby_glue.h"

namespace {

const RecompLauncherCNetplayCallbacks *t = nullptr;
constexpr double kStepBoundSeconds = 60;  // connecting, listing, joining: a hang bound

bool PumpUntil(double seconds, bool (*done)()) {
  const uint64_t end = rnet_os_monotonic_ms() + uint64_t(seconds * 1000);
  while (rnet_os_monotonic_ms() < end) {
    t->cb_pump(t->user);
    if (done && done()) return true;
    rnet_os_sleep_micros(5000);
  }
  return false;
}

bool Connected() { return t->cb_connected(t->user) == 1 && !t->cb_connecting(t->user); }
bool InRoom() { return t->cb_in_lobby(t->user) != 0; }
bool Listed() { return t->cb_list_count(t->user) > 0; }
bool HasPlan() { return t->cb_in_lobby(t->user) && t->cb_lobby_mods_count(t->user) > 0; }
bool GuestSeated() { return t->cb_member_count(t->user) >= 2; }
bool Settled() { return t->cb_lobby_mods_missing(t->user) == 0 || t->cb_mod_xfer_progress(t->user) == -2; }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: netplay_mod_xfer_peer host|guest URL MODS_DIR SECONDS\n");
    return 2;
  }
  const std::string role = argv[1];
  const double seconds = std::atof(argv[4]);
  // What a program keeps beside itself (config.ini, the LAN room file's lock)
  // goes to the working folder the test gave this peer, not the build tree.
  char here[kQuillonPathMax];
  if (getcwd(here, sizeof here)) quillon_paths_set_exe_path_override((std::string(here) + "/peer").c_str());
  if (!snes_mod_runtime_initialize_c(argv[3], "tindral", std::string(64, 'a').c_str())) {
    std::fprintf(stderr, "FAILED the mod runtime: %s\n", snes_mod_runtime_last_error_c());
    return 1;
  }
  lobby::mod_xfer_set_link_for_tests("127.0.0.1", 0);
  SnesHostLobbyIdentity identity{"Tindral", "1.0", "netplay_lan_lobby.txt", "Netplay Lobby"};
  SnesHostLobbyOptions options{};
  if (snes_host_lobby_init(&identity, &options) != 0) return 1;
  t = snes_host_lobby_callbacks();
  t->cb_set_player_name(t->user, role == "host" ? "Ana" : "Bo");
  t->cb_set_url(t->user, argv[2]);
  if (t->cb_connect(t->user) != 0 || !PumpUntil(kStepBoundSeconds, Connected)) {
    std::printf("FAILED could not connect\n");
    return 1;
  }
  char bind[64] = "127.0.0.1:0";
  if (role == "host") {
    if (t->cb_create(t->user, "mods", bind, "", nullptr, 0, 2) != 0 || !PumpUntil(kStepBoundSeconds, InRoom)) {
      std::printf("FAILED could not create the room\n");
      return 1;
    }
    std::printf("ROOM\n");
    std::fflush(stdout);
    // Vanilla until the guest is seated (the lobby refuses a guest who lacks
    // the plan at the door); then the host turns its package on, as on the
    // launcher's mods page, and the room's plan names it.
    if (!PumpUntil(seconds, GuestSeated)) {
      std::printf("FAILED no guest came\n");
      return 1;
    }
    const RecompLauncherCModProvider *mods = snes_mod_runtime_launcher_provider_c();
    if (!mods || !mods->feature_enable(mods->user_data, "demo.pack", "main", 1)) {
      std::printf("FAILED could not enable the package\n");
      return 1;
    }
    PumpUntil(seconds, nullptr);
    std::printf("HOSTED %d plan package(s)\n", t->cb_lobby_mods_count(t->user));
    snes_host_lobby_shutdown();
    return 0;
  }
  t->cb_request_list(t->user);
  if (!PumpUntil(kStepBoundSeconds, Listed)) {
    std::printf("FAILED no room listed\n");
    return 1;
  }
  RecompLauncherCNetplayLobbyRow row{};
  t->cb_list_get(t->user, 0, &row);
  if (t->cb_join(t->user, row.id, "", bind) != 0 || !PumpUntil(kStepBoundSeconds, HasPlan)) {
    std::printf("FAILED could not join a room with a plan\n");
    return 1;
  }
  std::printf("MISSING %d\n", t->cb_lobby_mods_missing(t->user));
  if (t->cb_lobby_mods_download(t->user) != 0) {
    std::printf("FAILED the download did not start\n");
    return 1;
  }
  PumpUntil(seconds, Settled);
  char text[256] = "";
  if (t->cb_mod_xfer_failed(t->user, text, sizeof text)) std::printf("FAILED %s\n", text);
  for (int i = 0, n = t->cb_lobby_mods_count(t->user); i < n; i++) {
    RecompLauncherCNetplayModRow m{};
    if (t->cb_lobby_mods_get(t->user, i, &m) && m.installed) std::printf("INSTALLED %s@%s\n", m.id, m.version);
  }
  std::fflush(stdout);
  const int missing = t->cb_lobby_mods_missing(t->user);
  snes_host_lobby_shutdown();
  return missing == 0 ? 0 : 1;
}
