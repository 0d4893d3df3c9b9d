// TindralUpdater: updates an installation of the game from the latest
// published release (see updater_run.h for the command line and exit codes).
#include "updater/updater_run.h"

int main(int argc, char **argv) { return TndUpdaterRun(argc, argv); }
