// The joined room's mod dialogs: "Lobby Mods" (the host switches the mod
// features everyone runs and the room learns the set; a guest sees the room's
// plan, what is missing here, and downloads from the host) and "Mod files
// needed" (the files from the player's own copies of other games that the
// room's mods still need here; it comes back by itself when a file is added).
#pragma once
#include <string>

#include "launcher/launcher_imgui/launcher_lobby_view.h"

struct LauncherModel;
struct LauncherTheme;

void draw_lobby_mods(LauncherModel *model, const LauncherTheme &theme, const RecompLauncherCNetplayCallbacks *table,
                     const LobbySnapshot &snapshot);
void draw_lobby_files(LauncherModel *model, const LauncherTheme &theme, const RecompLauncherCNetplayCallbacks *table,
                      const LobbySnapshot &snapshot);
// The missing files' key ("mod/feature/resource;" each) seen: true when
// "Mod files needed" is wanted open afterwards (a longer key opens it, an empty one closes it).
bool lobby_files_key_seen(const std::string &key);
// "Later": closed until the key grows again.
void lobby_files_later(void);
std::string lobby_files_key(const std::vector<LobbyMissingFile> &files);
void launcher_lobby_mods_reset(void);
