// Battery RAM in "<save root>/save.srm": read once after start-up, written at
// exit and on netplay save requests through "save.srm.tmp", with the previous
// file kept as "save.srm.bak"; a one-time move from the old per-game name
// "saves/<id>.srm". Main thread only.
#pragma once
#include <cstddef>

extern "C" {

// The battery-RAM file name; returns the formatted length.
int RtlSramFilePath(char *buffer, size_t size);
// Copies "saves/<id>.srm" to "saves/save.srm" once, when the root is "saves"
// and the new file does not exist yet; the old file stays.
void RtlMigrateLegacySram(const char *game_id);
// Loads battery RAM from its file (or, when a crash left only the backup, from
// the backup); a missing file leaves it unchanged.
void RtlReadSram(void);
// Writes it; false when any step failed (the previous file is kept).
bool RtlTryWriteSram(void);
bool RtlWriteSram(void);

}  // extern "C"
