// The start-up launcher: the setup form always opens it (it cannot play; its
// first-run setup generates and rebuilds the game), the rebuilt form when
// started with --launcher (as the rebuild starts it). A play result hands the
// chosen ROM to the desktop host; a relaunch result starts the deferred
// rebuild and ends the process.
#pragma once
#include <string>

struct DesktopGameDescriptor;

// -1 to go on into the game with `rom_out` (empty: the host chooses), else the
// process's exit status. `setup_form`: this program cannot play.
int tnd_startup_launcher(const DesktopGameDescriptor *game, bool setup_form, int argc, char **argv,
                         std::string *rom_out);
