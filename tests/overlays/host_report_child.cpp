// A small program for the crash-report tests: it starts the way the desktop
// host does (crash plumbing, then the report), parks a named thread, leaves a
// breadcrumb per main-loop tick and calls the crash drill each tick. Run in
// the folder given as its argument; QUILLON_CRASH_TEST chooses the drill.
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "overlays/host_report.h"

int main(int argc, char **argv) {
  if (argc < 2 || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: host_report_child <folder>\n");
    return 64;
  }
  if (!host_report_install_crash_handlers()) return 65;
  host_report_init("Tindral", "test-1");

  // Never destroyed: the parked thread still waits on them while the process exits.
  static std::mutex &m = *new std::mutex;
  static std::condition_variable &cv = *new std::condition_variable;
  static bool started = false;
  std::thread parked([] {
    pthread_setname_np(pthread_self(), "parked");
    std::unique_lock<std::mutex> hold(m);
    started = true;
    cv.notify_all();
    cv.wait(hold, [] { return false; });  // until the process ends
  });
  parked.detach();
  {
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [] { return started; });
  }

  for (int tick = 1; tick <= 200; tick++) {
    host_report_breadcrumb("tick %d", tick);
    host_report_crash_test_tick();
  }
  host_report_breadcrumb("loop done");
  return 0;
}
