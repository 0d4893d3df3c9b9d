#pragma once
// The flat C entry points of the mod runtime are exception boundaries: an
// exception is reported through mod_boundary_exception and the call answers 0.

#include <exception>
#include <utility>

#include "mods/mod_runtime.h"

namespace Quillon {

// Runs body and answers what it answers (a count or a code); 0 after an exception.
template <typename F>
int mod_boundary_int(const char *name, F &&body) {
  try {
    return static_cast<int>(std::forward<F>(body)());
  } catch (const std::exception &e) {
    mod_boundary_exception(name, e.what());
  } catch (...) {
    mod_boundary_exception(name, "unknown exception");
  }
  return 0;
}

// Runs a body that answers yes or no: 1 or 0, and 0 after an exception.
template <typename F>
int mod_boundary_flag(const char *name, F &&body) {
  return mod_boundary_int(name, [&] { return std::forward<F>(body)() ? 1 : 0; });
}

// Runs a body that answers nothing.
template <typename F>
void mod_boundary_void(const char *name, F &&body) {
  try {
    std::forward<F>(body)();
  } catch (const std::exception &e) {
    mod_boundary_exception(name, e.what());
  } catch (...) {
    mod_boundary_exception(name, "unknown exception");
  }
}

}  // namespace Quillon
