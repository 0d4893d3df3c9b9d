/*
 * Serves time and random bytes straight from the kernel, except that an installed clock function
 * takes over its reading completely, called with the user pointer stored beside it.
 */
#include "lobby_os.h"

#include <sys/random.h>
#include <time.h>

#include <cerrno>

namespace {
uint64_t (*g_clock)(void *) = nullptr;
void *g_clock_user = nullptr;
int64_t (*g_wall)(void *) = nullptr;
void *g_wall_user = nullptr;
}  // namespace

uint64_t lobby_os_now_ms() {
  if (g_clock) return g_clock(g_clock_user);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void lobby_os_set_clock(uint64_t (*now_ms)(void *), void *user) {
  g_clock = now_ms;
  g_clock_user = user;
}

int64_t lobby_os_wall_seconds() {
  if (g_wall) return g_wall(g_wall_user);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

void lobby_os_set_wall_clock(int64_t (*now_s)(void *), void *user) {
  g_wall = now_s;
  g_wall_user = user;
}

int lobby_os_random_bytes(void *buffer, size_t length) {
  if (!buffer && length) return -1;
  auto *p = static_cast<unsigned char *>(buffer);
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues until the buffer is full.
  while (length) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}
