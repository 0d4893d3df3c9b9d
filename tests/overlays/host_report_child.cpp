// A small program for the crash-report tests: it starts the way the desktop
// host does (crash plumbing, then the report), parks a named thread, leaves a
// breadcrumb per main-loop tick and calls the crash drill each tick. Run in
// the folder given as its argument; QUILLON_CRASH_TEST chooses the drill.
//
// With HOST_REPORT_CHILD_MODE=malloc-abort it instead crashes inside malloc:
// the parked thread holds the locks of standard output and standard error,
// and a double free makes malloc abort while it holds its arena's lock, so a
// crash handler that allocated or used stdio would hang. With
// HOST_REPORT_CHILD_MODE=thread-segv a second thread ("worker") crashes while
// the main thread waits for it; with section-segv the game's report section
// crashes while the exit report is written. With blocked-threads four threads
// that block every signal (as a graphics driver's do) start before the parked
// one, then the segv drill runs; with thread-overflow a second thread
// overflows its stack.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  const char *mode = std::getenv("HOST_REPORT_CHILD_MODE");
  if (mode && std::strcmp(mode, "blocked-threads") == 0) {
    static std::atomic<int> ready{0};
    for (int i = 0; i < 4; i++) {
      std::thread([] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pthread_setname_np(pthread_self(), "blocker");
        ready++;
        for (;;) pause();
      }).detach();
    }
    while (ready.load() < 4) std::this_thread::yield();
  }
  static const bool malloc_abort = mode && std::strcmp(mode, "malloc-abort") == 0;
  std::thread parked([] {
    pthread_setname_np(pthread_self(), "parked");
    if (malloc_abort) {
      flockfile(stdout);
      flockfile(stderr);
    }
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

  if (malloc_abort) {
    // Beyond the small-block caches, so the block goes back into the heap's
    // top; freeing it again makes malloc abort under its lock.
    void *volatile block = std::malloc(64 * 1024 - 64);
    std::free(block);
    std::free(block);
    return 70;  // not reached
  }

  if (mode && std::strcmp(mode, "thread-segv") == 0) {
    // pthread_create blocks every signal of its caller until the new thread
    // is made, so a worker crashing at once could find the main thread
    // unable to answer: it waits until its creator is back.
    std::atomic<bool> created{false};
    std::thread worker([&created] {
      while (!created.load()) sched_yield();
      pthread_setname_np(pthread_self(), "worker");
      host_report_breadcrumb("worker crashing");
      host_report_crash_drill_fault();
    });
    created.store(true);
    worker.join();
    return 70;  // not reached
  }
  if (mode && std::strcmp(mode, "thread-overflow") == 0) {
    std::thread worker([] {
      pthread_setname_np(pthread_self(), "worker");
      host_report_breadcrumb("worker recursing");
      // 4 KiB a level: a million levels (4 GiB) outgrow any thread's stack
      // long before the depth ends the walk.
      struct Deep {
        static int Down(volatile char *prev, int n) {
          volatile char pad[4096];
          pad[0] = char(n);
          pad[4095] = prev ? prev[0] : 0;
          if (n >= 1 << 20) return pad[4095];
          return Down(pad, n + 1) + pad[4095];
        }
      };
      std::printf("%d\n", Deep::Down(nullptr, 0));
    });
    worker.join();
    return 70;  // not reached
  }
  if (mode && std::strcmp(mode, "section-segv") == 0) {
    recomp_post_mortem_set_game_section([](FILE *f) {
      std::fputs("  \"game_section_started\": true,\n", f);
      host_report_crash_drill_fault();
    });
    host_report_breadcrumb("leaving main");
    return 0;  // the exit report runs the section
  }

  for (int tick = 1; tick <= 200; tick++) {
    host_report_breadcrumb("tick %d", tick);
    host_report_crash_test_tick();
  }
  host_report_breadcrumb("loop done");
  return 0;
}
