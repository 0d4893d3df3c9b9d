/*
 * Forwards console events to hooks held in one table, s_mod, and shields the C callers from them.
 * An empty hook yields a neutral result, and a C++ exception is caught, printed to stderr and
 * replaced by a default. Installing overwrites the whole table, so hooks left null in the new one
 * are switched off.
 */
#include "runtime/services/mod_services.h"

#include <cstdio>
#include <exception>

namespace {

ModRuntimeServices s_mod{};

// Last-resort guard: the mod runtime reports its own exceptions; anything that
// still escapes is printed here and ends the call with the default result.
void report_escape(const char *site, const char *what) {
  std::fprintf(stderr, "[mod] exception escaped %s: %s\n", site, what);
}

}  // namespace

extern "C" {

void mod_services_install(const ModRuntimeServices *services) { s_mod = services ? *services : ModRuntimeServices{}; }

void snes_mod_runtime_frame_tick_c(void) {
  if (!s_mod.frame_tick) return;
  try {
    s_mod.frame_tick();
  } catch (const std::exception &e) {
    report_escape("snes_mod_runtime_frame_tick_c", e.what());
  } catch (...) {
    report_escape("snes_mod_runtime_frame_tick_c", "unknown exception");
  }
}

int snes_mod_runtime_filter_apu_write_c(unsigned address, unsigned value) {
  if (!s_mod.filter_apu_write) return 0;
  try {
    // Any nonzero answer becomes 1. After an exception the result is 0, so the write counts as not
    // consumed.
    return s_mod.filter_apu_write(address, value) ? 1 : 0;
  } catch (const std::exception &e) {
    report_escape("snes_mod_runtime_filter_apu_write_c", e.what());
  } catch (...) {
    report_escape("snes_mod_runtime_filter_apu_write_c", "unknown exception");
  }
  return 0;
}

int snes_mod_runtime_synthetic_sram_size_c(void) {
  if (!s_mod.synthetic_sram_size) return 0;
  try {
    // Passed on unchanged, unlike the yes-or-no answers, which are reduced to 0 or 1.
    return s_mod.synthetic_sram_size();
  } catch (...) {
    report_escape("snes_mod_runtime_synthetic_sram_size_c", "exception");
  }
  return 0;
}

int snes_text_xlate_watches_vram_c(void) {
  // Without a receiver the answer is 0 even if watches_vram is set.
  if (!s_mod.on_vram_write) return 0;
  if (!s_mod.watches_vram) return 1;
  try {
    return s_mod.watches_vram() ? 1 : 0;
  } catch (...) {
    report_escape("snes_text_xlate_watches_vram_c", "exception");
  }
  return 1;  // a watcher that cannot answer still gets every note
}

void snes_text_xlate_on_vram_write_c(unsigned vram_word_address, unsigned unused) {
  if (!s_mod.on_vram_write) return;
  try {
    s_mod.on_vram_write(vram_word_address, unused);
  } catch (...) {
    report_escape("snes_text_xlate_on_vram_write_c", "exception");
  }
}

}  // extern "C"
