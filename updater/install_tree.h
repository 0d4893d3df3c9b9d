// Copying an unpacked release over an installation: every program file is
// replaced atomically (written beside it as "<name>.tndnew", then renamed over
// it), and every path that belongs to the player is left alone.
// Installation-relative paths use "/" and no leading separator; a folder's
// path is tested with a trailing "/".
#pragma once
#include <cstddef>
#include <cstdint>

struct TndProgress;

// Installation counters: files replaced, player files and folders left alone,
// files that could not be replaced.
extern int32_t g_copied, g_kept, g_failed;
// The progress line shown while copying, or null.
extern TndProgress *g_copy_progress;
// Clears the counters and the progress line.
void install_tree_reset(void);

// 1 when the installation-relative path belongs to the player (case-sensitive).
int TndPlayerOwned(const char *rel);
// Tests only: after this many replaced files the process kills itself, as a
// power cut would (0: never).
extern long g_kill_after_files;
// Copies the tree at `src` over `dst`; `rel` is the source's relative path ("" at the top).
// At the top the "VERSION" file comes last, and only when every other file was
// replaced, so an installation cut short keeps claiming its old version.
void TndCopyTree(const char *src, const char *dst, const char *rel);
// 1 when `dst` now holds the bytes (and permission bits) of `src`.
int copy_file(const char *src, const char *dst);
// Number of files (not folders) in the tree.
int count_files(const char *dir);
// Creates the folder and its parents; failures are ignored.
void mkdirs(const char *path);
