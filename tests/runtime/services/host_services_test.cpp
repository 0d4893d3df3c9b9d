// The APU mutex: recursion, depth, and the producer pacing against the ring.
#include <gtest/gtest.h>

#include <thread>

#include "runtime/services/host_services.h"

namespace {

// A fake clock: every sleep takes 1 ms and lets the consumer drain the ring.
struct FakeWorld {
  static inline uint64_t now = 0;
  static inline int sleeps = 0;
  static inline int ring = 0;
  static inline int drain_per_sleep = 0;
  static uint64_t now_ms() { return now; }
  static void sleep_1ms() {
    ++now;
    ++sleeps;
    ring -= drain_per_sleep;
  }
  static int ring_available() { return ring; }
  static void reset(int fill, int drain) {
    now = 1000;
    sleeps = 0;
    ring = fill;
    drain_per_sleep = drain;
  }
};

struct PacingFixture {
  PacingFixture() {
    HostPacingClock c{&FakeWorld::now_ms, &FakeWorld::sleep_1ms};
    host_set_pacing_clock(&c);
    host_set_ring_available_fn(&FakeWorld::ring_available);
    g_audio_high_water = 4096;
    g_audio_producer_active = 0;
    g_audio_consumer_stalled = 0;
  }
  ~PacingFixture() {
    host_set_pacing_clock(nullptr);
    host_set_ring_available_fn(nullptr);
    g_audio_producer_active = 0;
    g_audio_consumer_stalled = 0;
  }
};

TEST(HostServices, LockIsRecursiveAndCountsDepth) {
  EXPECT_EQ(g_apu_lock_depth, 0);
  RtlApuLock();
  RtlApuLock();
  EXPECT_EQ(g_apu_lock_depth, 2);
  bool other_got_it = true;
  std::thread([&] { other_got_it = host_audio_mutex().try_lock(); }).join();
  EXPECT_FALSE(other_got_it);
  RtlApuUnlock();
  RtlApuUnlock();
  EXPECT_EQ(g_apu_lock_depth, 0);
  std::thread([&] {
    other_got_it = host_audio_mutex().try_lock();
    if (other_got_it) host_audio_mutex().unlock();
  }).join();
  EXPECT_TRUE(other_got_it);
  RtlApuUnlock();  // unbalanced: ignored
  EXPECT_EQ(g_apu_lock_depth, 0);
}

TEST(HostServices, PacingHoldsTheProducerUntilTheRingDrains) {
  PacingFixture p;
  // Not the producer: no pacing whatever the ring holds.
  FakeWorld::reset(8000, 1000);
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(FakeWorld::sleeps, 0);

  // The producer waits until the ring is at or below the mark, only on the outermost release.
  g_audio_producer_active = 1;
  FakeWorld::reset(7096, 1000);
  RtlApuLock();
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(FakeWorld::sleeps, 0);
  RtlApuUnlock();
  EXPECT_EQ(FakeWorld::sleeps, 3);
  EXPECT_EQ(FakeWorld::ring, 4096);
  EXPECT_EQ(g_audio_producer_active, 1);
  EXPECT_EQ(g_apu_lock_depth, 0);
}

TEST(HostServices, PacingGivesUpOnAStalledConsumer) {
  PacingFixture p;
  g_audio_producer_active = 1;
  g_audio_callback_count = 7;
  FakeWorld::reset(9000, 0);  // nobody drains
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(FakeWorld::sleeps, 250);
  EXPECT_EQ(g_audio_consumer_stalled, 1);
  EXPECT_EQ(g_audio_producer_active, 0);

  // Marked as producer again, it still skips pacing until the callback ran.
  g_audio_producer_active = 1;
  FakeWorld::reset(9000, 0);
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(FakeWorld::sleeps, 0);
  g_audio_callback_count = 8;
  FakeWorld::reset(5096, 1000);
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(FakeWorld::sleeps, 1);
  EXPECT_EQ(g_audio_consumer_stalled, 0);
}

TEST(HostServices, SpcPlayerReset) {
  static int resets = 0;
  host_spc_player_reset();  // none: nothing
  SpcPlayerHead player{nullptr, nullptr, [](void *) { ++resets; }};
  g_spc_player = &player;
  host_spc_player_reset();
  g_spc_player = nullptr;
  EXPECT_EQ(resets, 1);
}

}  // namespace
