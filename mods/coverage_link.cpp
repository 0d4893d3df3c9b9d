/*
 * Keeps a copied table of capture functions and a remembered selection; each query asks the
 * table's function when it is set and otherwise uses a fallback.
 */
#include "mods/coverage_link.h"

namespace {

ModCoverageCapture s_capture{};
bool s_selection = false;  // the default's memory of the last selection

}  // namespace

extern "C" void snes_mod_runtime_set_coverage_capture_c(const ModCoverageCapture *capture) {
  s_capture = capture ? *capture : ModCoverageCapture{};
}

namespace Quillon {

void coverage_set_selection(bool selected) {
  // Remembered even while a capture is installed, so coverage_enabled still has an answer once
  // null clears the table.
  s_selection = selected;
  if (s_capture.set_selection) s_capture.set_selection(selected ? 1 : 0);
}

bool coverage_enabled() { return s_capture.enabled ? s_capture.enabled() != 0 : s_selection; }

bool coverage_exposed() { return s_capture.exposed && s_capture.exposed() != 0; }

const char *coverage_setting_source() {
  const char *source = s_capture.setting_source ? s_capture.setting_source() : nullptr;
  return source && *source ? source : "selection";
}

void coverage_link_reset() {
  s_capture = ModCoverageCapture{};
  s_selection = false;
}

}  // namespace Quillon
