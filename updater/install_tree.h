// Copying an unpacked release over an installation: every program file is
// replaced atomically (written beside it as "<name>.tndnew", then renamed over
// it), and every path that belongs to the player is left alone.
// Installation-relative paths use "/" and no leading separator; a folder's
// path is tested with a trailing "/".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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
// A file not replaced is said with its cause ("  could not replace X: Read-only file system").
// At the top the "VERSION" file comes last, and only when every other file was
// replaced, so an installation cut short keeps claiming its old version.
void TndCopyTree(const char *src, const char *dst, const char *rel);
// 1 when `dst` now holds the bytes (and permission bits) of `src`; otherwise
// the system's error number of the failed step goes to `error` when given.
int copy_file(const char *src, const char *dst, int *error = nullptr);
// Before the first file is replaced: whether the tree at `src` can be copied
// over `dst` whole. Refused (0, with the reason in `why`) are a folder of the
// installation that is a link the copy does not follow (to a missing place, a
// file, or a folder of another user or that others may write to; a link to
// the player's own folder is followed), a file where the release has a folder
// or the other way round, a folder that cannot be written (read-only, no
// permission) and a disk without room for the new files, the largest file's
// copy beside it and `kept_bytes` more in the installation.
int TndCheckInstall(const char *src, const char *dst, int64_t kept_bytes, std::string *why);
// The error number most of the files not replaced failed with, the first
// one's of as many (0: none).
int install_tree_failure_cause(void);
// Number of files (not folders) in the tree.
int count_files(const char *dir);
// Creates the folder and its parents; failures are ignored.
void mkdirs(const char *path);
