// The save root and the quick-save root, the folders under them and the names
// of the save-state slot files; RtlSaveLoad saves or loads one slot.
// Slot 12 is the quick slot. Main thread only.
#pragma once
#include <cstddef>

constexpr int kQuickSaveSlot = 12;
constexpr size_t kSaveRootChars = 95;

extern "C" {

// Null or empty restores "saves"; otherwise copied (cut at 95 characters) with
// trailing "/" and "\" removed while more than one character remains.
void RtlSetSaveRoot(const char *path);
// For roots that come from session data (a peer, a session file): the same as
// RtlSetSaveRoot, but a root that could leave the program's folders (an
// absolute path, a drive letter, a ".." component) is refused and the current
// root kept. False when refused.
bool RtlSetSessionSaveRoot(const char *path);
const char *RtlSaveRoot(void);
// Null or empty clears it (the save root then serves the quick slot too).
void RtlSetQuickSaveRoot(const char *path);
// Creates the save root (and "saves" first for "saves/..." roots), and the
// quick-save root when set and different. Failures are left to the next open.
void RtlEnsureSaveDir(void);
// The slot's file name, cut to the buffer; returns the formatted length.
int RtlSaveSlotPath(int slot, char *buffer, size_t size);
// Command 1 saves the slot, anything else loads it.
bool RtlSaveLoad(int command, int slot);

}  // extern "C"

// True when a relative root stays below the current folder: not absolute, no
// drive letter, no ".." component.
bool save_root_is_contained(const char *path);
