// The updater as the tests cut it short: after the number of replaced files
// given by TND_TEST_KILL_AFTER it kills itself, as a power cut or a closed
// terminal would. Only the tests build this program; the shipped updater has
// no such switch.
#include <cstdlib>

#include "updater/install_tree.h"
#include "updater/updater_run.h"

int main(int argc, char **argv) {
  const char *after = std::getenv("TND_TEST_KILL_AFTER");
  g_kill_after_files = after ? std::atol(after) : 0;
  return TndUpdaterRun(argc, argv);
}
