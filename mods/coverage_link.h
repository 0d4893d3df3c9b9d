// The mod runtime's link to the console's coverage capture, whose built-in
// package feature switches it. The capture's owner installs its functions;
// until then the selection alone decides and the package is not offered.
#pragma once

extern "C" {

struct ModCoverageCapture {
  void (*set_selection)(int selected);  // records the feature's state and recomputes
  int (*enabled)(void);                 // non-zero when capture is on (its overrides win)
  int (*exposed)(void);                 // non-zero when the package is offered to the player
  const char *(*setting_source)(void);  // where the capture's setting came from, for the launcher
};
// Installs the capture's functions (copied); null restores the default.
void snes_mod_runtime_set_coverage_capture_c(const ModCoverageCapture *capture);

}  // extern "C"

namespace Quillon {

void coverage_set_selection(bool selected);
bool coverage_enabled();
bool coverage_exposed();
// "selection" until the capture says otherwise.
const char *coverage_setting_source();
// No capture installed and no selection remembered (tests).
void coverage_link_reset();

}  // namespace Quillon
