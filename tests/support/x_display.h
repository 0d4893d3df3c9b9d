// The X display of the tests that open real windows: the server DISPLAY
// names, or else a virtual one (Xvfb) started for this test process on the
// first call, named in DISPLAY for the process and the programs it starts,
// and stopped when the process ends (or dies: the server follows it).
#pragma once
#include <stdlib.h>

#include <optional>
#include <string>

#include "runtime/base/sanitizer_build.h"

// Empty once DISPLAY names a server; otherwise why there is none.
std::string test_x_display();

// Whether a window test without DISPLAY is left to its X server entry in
// ctest: so in the address-sanitized tree, where the X and GL libraries keep
// allocations past exit that the leak checker would report against the whole
// binary, and those entries run with leak checks off.
inline bool test_x_display_left_to_its_entry() {
#if TINDRAL_ASAN_BUILD
  const char *display = getenv("DISPLAY");
  return !display || !*display;
#else
  return false;
#endif
}

// The opening of a window test: a display (a virtual server when DISPLAY
// names none), or the test fails; skipped only as said above.
#define ASSERT_TEST_X_DISPLAY()                                                       \
  do {                                                                                \
    if (test_x_display_left_to_its_entry())                                           \
      GTEST_SKIP() << "the sanitized tree runs this window test in its X server entry"; \
    const std::string no_display_ = test_x_display();                                 \
    ASSERT_EQ(no_display_, "");                                                       \
  } while (0)

// SDL's video driver named for one window test, the value before it back
// afterwards: a later test in the process (or a program it starts) keeps the
// driver it asks for.
class ScopedVideoDriver {
 public:
  explicit ScopedVideoDriver(const char *driver);
  ~ScopedVideoDriver();
  ScopedVideoDriver(const ScopedVideoDriver &) = delete;
  ScopedVideoDriver &operator=(const ScopedVideoDriver &) = delete;

 private:
  std::optional<std::string> before_;
};
