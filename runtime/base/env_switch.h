// Diagnostic switches: environment variables read once per process and cached,
// so every switch behaves the same way and tests can make the cache forget.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// One cached switch; keep it in a static next to its user. The first read takes
// the environment, later reads return the cached value until env_switch_reset.
class EnvSwitch {
 public:
  explicit EnvSwitch(const char *name) : name_(name) {}
  // Set at all (even to an empty value).
  bool present() { return load().has_value(); }
  // Set, non-empty and not starting with "0" (how QUILLON_NO_ switches act).
  bool on() {
    const auto &v = load();
    return v && !v->empty() && (*v)[0] != '0';
  }
  // The value, or null when unset. Valid until the next env_switch_reset.
  const char *value() {
    const auto &v = load();
    return v ? v->c_str() : nullptr;
  }
  const char *name() const { return name_; }

 private:
  // Inline: hot loops ask once per run; only a changed generation reads the environment.
  const std::optional<std::string> &load() {
    if (__builtin_expect(generation_ == env_switch_generation(), 1)) return value_;
    return reload();
  }
  const std::optional<std::string> &reload();
  static uint32_t env_switch_generation();
  const char *name_;
  uint32_t generation_ = 0;
  std::optional<std::string> value_;
};

// Forgets every cached switch: the next read of each looks at the environment again (tests).
void env_switch_reset();

// Bumped by env_switch_reset (starts at 1, so a fresh switch reads); readers that
// cache what they derive from switches compare it.
extern std::atomic<uint32_t> g_env_switch_generation;
inline uint32_t EnvSwitch::env_switch_generation() { return g_env_switch_generation.load(std::memory_order_relaxed); }
