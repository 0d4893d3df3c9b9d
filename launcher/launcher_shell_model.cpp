/*
 * Keeps one table copy for the process; an install overwrites it in place, so pointers handed out
 * earlier see the new slots.
 */
#include "launcher/launcher_shell_model.h"

namespace {
LauncherShellModelOps g_ops{};
}

extern "C" {

void launcher_shell_model_install(const LauncherShellModelOps *ops) { g_ops = ops ? *ops : LauncherShellModelOps{}; }

const LauncherShellModelOps *launcher_shell_model(void) { return &g_ops; }

void launcher_shell_mark(const char *label) {
  if (g_ops.timing_mark && label) g_ops.timing_mark(label);
}

}  // extern "C"
