/*
 * Rereads a switch's environment variable once its generation differs from the global counter; a
 * reset only bumps that counter, so values refresh lazily.
 */
#include "runtime/base/env_switch.h"

#include <cstdlib>

std::atomic<uint32_t> g_env_switch_generation{1};

const std::optional<std::string> &EnvSwitch::reload() {
  const uint32_t now = env_switch_generation();
  const char *v = std::getenv(name_);
  value_ = v ? std::optional<std::string>(v) : std::nullopt;
  generation_ = now;
  return value_;
}

void env_switch_reset() { g_env_switch_generation.fetch_add(1, std::memory_order_relaxed); }
