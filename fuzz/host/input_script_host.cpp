// What an input script needs of the host around it, for the fuzz target: the
// frame loop's counter and turbo flag, resets that do nothing and no switches
// set. The host's runtime table stays empty, so a "loadstate" line finds no slot.
#include "host/host_api.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"

extern "C" {

HostLoop g_loop{};
bool g_turbo = false;

const char *HostGetenv(const char *) { return nullptr; }
void GameReset(void) {}
void ConsoleReset(void) {}

const HostGameRuntime *quillon_host_runtime(void) {
  static const HostGameRuntime kNone = [] {
    HostGameRuntime r{};
    r.name = "none";
    r.save_load = [](int, int) { return false; };
    return r;
  }();
  return &kNone;
}

}  // extern "C"
