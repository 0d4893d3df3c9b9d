// The few operating-system services the lobby needs before the transport's OS
// layer is linked in: a monotonic clock with a test seam and crypto random.
#pragma once
#include <cstddef>
#include <cstdint>

// Milliseconds of the monotonic clock, or of the test clock when one is set.
uint64_t lobby_os_now_ms();
// Installs a test clock (null restores the real one).
void lobby_os_set_clock(uint64_t (*now_ms)(void *user), void *user);
// Wall-clock seconds since the epoch, or the test clock's seconds when set.
int64_t lobby_os_wall_seconds();
void lobby_os_set_wall_clock(int64_t (*now_s)(void *user), void *user);
// Fills the buffer from the kernel's random generator; 0 or -1.
int lobby_os_random_bytes(void *buffer, size_t length);
