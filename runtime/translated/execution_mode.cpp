/*
 * Decides once whether optimized replacements may run and whether their results or the floor's
 * count, then keeps that answer until reset. The first query combines the build default with two
 * environment switches and logs the outcome. Registrations and fallbacks are counted separately,
 * and registrations made before that query appear in its log.
 */
#include "runtime/translated/execution_mode.h"

#include <cstdio>
#include <strings.h>

#include "runtime/base/env_switch.h"

namespace {

struct ModeName {
  const char *name;
  int mode;
};
// "lle" and "hle" are older names of "off" and "on".
constexpr ModeName kModeNames[] = {{"off", 0},    {"on", 1},  {"force", 2}, {"verify", 3},
                                   {"auto", 4},   {"lle", 0}, {"hle", 1}};

bool s_resolved = false;
int s_mode = 0;
// Name pointers are kept, not copied, so the strings must outlive the registry.
const char *s_names[kExecutionModeStoredNames] = {};
uint32_t s_registered = 0;
uint32_t s_fallbacks = 0;

EnvSwitch s_env_mode("QUILLON_EXECUTION_MODE");
EnvSwitch s_env_force_floor("QUILLON_FORCE_FLOOR");

}  // namespace

void quillon_execution_mode_reset() {
  s_resolved = false;
  s_mode = 0;
  s_registered = 0;
  s_fallbacks = 0;
}

const char *quillon_execution_optimization_at(uint32_t index) {
  return (index < s_registered && index < kExecutionModeStoredNames) ? s_names[index] : nullptr;
}

extern "C" {

// Only the first call uses build_default; later calls return the stored mode whatever they pass.
int quillon_execution_mode(int build_default) {
  if (s_resolved) return s_mode;
  int mode = build_default;
  const char *source = "build default";
  const char *v = s_env_mode.value();
  // An empty value counts as unset, and an unknown one is reported and leaves the default in
  // place.
  if (v && v[0]) {
    bool known = false;
    for (const ModeName &m : kModeNames) {
      if (strcasecmp(v, m.name) == 0) {
        mode = m.mode;
        known = true;
        break;
      }
    }
    if (known) {
      source = "QUILLON_EXECUTION_MODE";
    } else {
      std::fprintf(stderr, "[execution_mode] ignoring QUILLON_EXECUTION_MODE='%s' (expected off|on|force|verify|auto)\n",
                   v);
    }
  }
  // Tested after the mode name so that it wins: "force" together with this switch still gives mode
  // 0.
  if (s_env_force_floor.on()) {
    mode = 0;
    source = "QUILLON_FORCE_FLOOR";
  }
  std::fprintf(stderr,
               "[execution_mode] policy=%s (default %s, from %s) — optimized=%s publishes=%s registered=%u\n",
               quillon_execution_mode_name(mode), quillon_execution_mode_name(build_default), source,
               quillon_execution_optimized_allowed(mode) ? "allowed" : "blocked",
               quillon_execution_publishes_floor(mode) ? "floor" : "optimized", s_registered);
  // The count can exceed the table: after 40 registrations 32 names are listed.
  const uint32_t stored = s_registered < uint32_t(kExecutionModeStoredNames) ? s_registered : uint32_t(kExecutionModeStoredNames);
  for (uint32_t i = 0; i < stored; ++i) std::fprintf(stderr, "[execution_mode]   optimization[%u]=%s\n", i, s_names[i]);
  if (stored == 0) {
    std::fputs(
        "[execution_mode] no optimized replacements are registered in this build — every policy runs the faithful "
        "floor.\n",
        stderr);
  }
  s_mode = mode;
  s_resolved = true;
  return s_mode;
}

const char *quillon_execution_mode_name(int mode) {
  switch (mode) {
    case 1: return "on";
    case 2: return "force";
    case 3: return "verify";
    case 4: return "auto";
    default: return "off";
  }
}

bool quillon_execution_optimized_allowed(int mode) { return mode != 0; }

// In verify mode (3) optimized code may run, yet the floor's results are the ones that count.
bool quillon_execution_publishes_floor(int mode) { return mode == 0 || mode == 3; }

bool quillon_execution_fallback_is_failure(int mode) { return mode == 2; }

// A name past the 32nd is counted but not stored, and registering the same name twice counts
// twice. Null or empty names are ignored.
void quillon_execution_register_optimization(const char *name) {
  if (!name || !name[0]) return;
  if (s_registered < kExecutionModeStoredNames) s_names[s_registered] = name;
  ++s_registered;
  std::fprintf(stderr, "[execution_mode] registered optimization: %s\n", name);
}

uint32_t quillon_execution_optimization_count(void) { return s_registered; }

uint32_t quillon_execution_note_fallback(const char *name) {
  const uint32_t n = ++s_fallbacks;
  // Logs the first 8 fallbacks and then every 256th, so a replacement that keeps failing does not
  // flood the log.
  if (n <= 8 || n % 256 == 0) {
    std::fprintf(stderr, "[execution_mode] FALLBACK to floor: %s (total %u)\n", name ? name : "(unnamed)", n);
  }
  return n;
}

uint32_t quillon_execution_fallback_count(void) { return s_fallbacks; }

}  // extern "C"
