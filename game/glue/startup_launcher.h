// The game's side of the launcher before the game, which the desktop host
// runs as its own start-up step (seeded from config.ini and applied back):
// the setup form always opens it (it cannot play; its first-run setup
// generates and rebuilds the game), the playable forms unless "Skip launcher
// on boot" is set. A rebuild result starts the deferred rebuild and ends the
// process; a play result in the setup form ends it too (nothing to play).
#pragma once

struct DesktopGameDescriptor;

// Installs the step into the host and the launcher configuration hook into
// `game` (the identity note, and in the setup form the regeneration host).
void tnd_install_startup_launcher(DesktopGameDescriptor *game, bool setup_form);
