// The player's name in the [Netplay] section of config.ini beside the
// executable ("config.ini" in the working folder when that path cannot be
// built). The store rewrites the whole file through a temporary file and a
// rename, keeping every other line.
#pragma once
#include <cstddef>

extern "C" {

// 1 when a non-empty PlayerName was found (cut to size).
int snes_netplay_identity_load(char *out, size_t size);
// 1 when written. Control bytes (CR, LF and the rest) never reach the file.
int snes_netplay_identity_store(const char *name);

// The same over a given file (tests, and the two operations above).
int snes_netplay_identity_load_from(const char *path, char *out, size_t size);
int snes_netplay_identity_store_to(const char *path, const char *name);

}  // extern "C"
