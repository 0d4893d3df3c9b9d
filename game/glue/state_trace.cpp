/*
 * Counts the game's own frames and, at multiples of a period read once from the environment,
 * prints the frame number, a hash of work RAM and one mode byte.
 */
#include "game/glue/state_trace.h"

#include <cerrno>
#include <cstdlib>

#include "runtime/base/hashes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/translated_program.h"

namespace {

bool s_read = false;
long s_period = 0;
uint32_t s_frames = 0;

long ReadPeriod() {
  const char *v = std::getenv("TND_STATE_TRACE");
  if (!v || !*v) return 0;
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(v, &end, 10);
  // Overflow or trailing text gives 0, which turns the trace off: "60" prints at frames 60 and
  // 120, "60x" never.
  return errno || *end ? 0 : n;
}

}  // namespace

void tnd_state_trace_frame(FILE *out) {
  // Run-ahead's frames are thrown away: the trace follows the game's own frames.
  if (g_rtl_speculative_frame) return;
  if (!s_read) {
    s_read = true;
    s_period = ReadPeriod();
  }
  ++s_frames;
  if (s_period <= 0 || s_frames % uint32_t(s_period) != 0) return;
  std::fprintf(out, "tnd state frame=%u wram=%08x mode=%02x\n", s_frames, fnv1a32(g_ram, sizeof g_ram), g_ram[0x1031]);
}

void tnd_state_trace_reset_for_tests() {
  s_read = false;
  s_period = 0;
  s_frames = 0;
}
