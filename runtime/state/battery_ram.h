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
// Loads battery RAM from its file (from the backup when the file is damaged,
// from a whole "save.srm.tmp" when a cut-off write left no file); a missing
// file (a new or cleared save) leaves it unchanged and the backup unread.
void RtlReadSram(void);
// Writes it; false when any step failed (the previous file is kept).
bool RtlTryWriteSram(void);
bool RtlWriteSram(void);

}  // extern "C"
