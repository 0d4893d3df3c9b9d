// Presence wired to the lobby, the netplay session, the game's work RAM and
// the launcher: the per-frame update of the running game, and the launcher's
// external-join poll and invite callbacks.
#pragma once
#include <cstddef>

struct RecompLauncherCConfig;

extern "C" {

// Once per game frame: at most once a second, the game's activity and a pump.
void TndDiscordFrame(void);
// Installs the join poll and the invite callbacks in the launcher's configuration.
void TndDiscordConfigureLauncher(RecompLauncherCConfig *config);

// The launcher's callbacks (user is unused).
int poll_external_join(void *user, char *out, size_t size);
int room_invite_text(void *user, char *out, size_t size);
int room_invite_accept(void *user, const char *text);
}

// Builds the activity of the launcher or the game from the lobby and session.
void dc_update_activity(bool launcher);
