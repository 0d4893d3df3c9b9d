#include "runtime/base/env_switch.h"

#include <atomic>
#include <cstdlib>

namespace {
// Bumped by env_switch_reset; a switch whose generation differs reads again.
// Starts at 1 so a fresh switch (generation 0) always reads.
std::atomic<uint32_t> s_generation{1};
}  // namespace

const std::optional<std::string> &EnvSwitch::load() {
  const uint32_t now = s_generation.load(std::memory_order_relaxed);
  if (generation_ != now) {
    const char *v = std::getenv(name_);
    value_ = v ? std::optional<std::string>(v) : std::nullopt;
    generation_ = now;
  }
  return value_;
}

void env_switch_reset() { s_generation.fetch_add(1, std::memory_order_relaxed); }
