// A bound on a wait for something that runs on the real clock outside the
// test: a libnice agent's checks, a server the test started, another
// program. It ends a wait that would never end, and nothing more: minutes of
// real time, so a machine under heavy load only makes the wait longer, never
// the test red; no verdict ever rests on it. When it runs out, its message
// names the wait.
//
//   HangBound bound("the ICE connection of the two agents");
//   while (!connected() && bound.waiting()) { pump(); usleep(2000); }
//   ASSERT_TRUE(connected()) << bound.message();
#pragma once
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

class HangBound {
 public:
  using Clock = std::chrono::steady_clock;
  // Four minutes: longer than any of these waits on a machine with several
  // runnable processes a core, and shorter than ctest's five-minute bound on
  // a test, so a hang ends with this message rather than a kill.
  static constexpr std::chrono::seconds kDefault{240};

  explicit HangBound(std::string what, std::chrono::seconds limit = kDefault)
      : what_(std::move(what)), start_(Clock::now()), limit_(limit) {}

  // True while the bound has not run out.
  bool waiting() const { return Clock::now() - start_ < limit_; }
  bool ran_out() const { return !waiting(); }
  // Seconds since the wait began.
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  // "the wait for <what> ended after 12.3 s" (or "ran out after 240 s").
  std::string message() const {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f s", seconds());
    return "the wait for " + what_ + (ran_out() ? " ran out after " : " ended after ") + s;
  }

 private:
  std::string what_;
  Clock::time_point start_;
  std::chrono::seconds limit_;
};
