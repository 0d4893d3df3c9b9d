// Path services of the desktop host: the executable's folder, the game root
// (found by marker files), the portable form in which paths are stored, the
// canonical form of a path, the ROM search folders, and resolving a stored
// path back to an existing file. Paths are byte strings of at most 1,024
// bytes; "\" and "/" both separate components, the canonical form uses "/".
// Output buffers are always left terminated (empty on failure).
#pragma once
#include <cstddef>

extern "C" {

constexpr size_t kQuillonPathMax = 1024;

// Absolute form of a path (relative ones joined to the working folder and
// made canonical). False for an empty path or a result that does not fit.
bool quillon_abspath(const char *path, char *out, size_t out_size);
// The running executable's full path.
bool quillon_exe_path(char *out, size_t out_size);
// The executable's file name without folder and without a final ".exe".
bool quillon_exe_basename(char *out, size_t out_size);
// The executable's folder (with its trailing separator) followed by `name`;
// false when there is no usable executable folder or it does not fit.
bool quillon_exe_dir_path(const char *name, char *out, size_t out_size);
// Makes the executable's folder the working folder when it is writable.
bool quillon_anchor_to_exe_dir(void);
// The game root: the first of the executable's folder and its three nearest
// ancestors that holds "rom_identity.txt" or "quillon/quillon_cli.py", else
// the executable's folder (the working folder without a usable one).
bool quillon_game_root_dir(char *out, size_t out_size);
// The stored form of a path: relative to the game root when inside it, else
// absolute; canonical with "/". The root prefix is compared as the file system
// compares names: exactly on Linux (ignoring ASCII case where names fold).
bool quillon_portable_path(const char *path, char *out, size_t out_size);
// Canonical form: "/" separators, "." and empty parts dropped, ".." folded;
// "." for an empty result. Returns the length written.
size_t normalise_path(const char *path, char *out, size_t out_size);
// Appends folder (or folder/sub) in canonical form unless the list is full,
// the folder is empty or the same folder is listed (same text, compared as the
// file system compares names).
void add_dir(char (*dirs)[kQuillonPathMax], int *count, int capacity, const char *folder, const char *sub);
// The ROM search folders: the game root and its "roms", the executable's
// folder and its "roms", the working folder and its "roms"; no duplicates.
int quillon_rom_search_dirs(char (*dirs)[kQuillonPathMax], int capacity);
// Finds the file a stored path means: absolute as it is; relative against the
// game root, the executable's folder, the working folder; then by file name
// in the ROM search folders. False when nothing opens, with a best guess left
// in out (the game-root join of a relative path, else the path itself).
bool quillon_resolve_stored_path(const char *stored, char *out, size_t out_size);

// Creates one directory: 0 on success, nonzero when it fails or exists.
int MkDir(const char *path);

// Tests and tools: pretend the executable lives at `path` (null: the real one).
void quillon_paths_set_exe_path_override(const char *path);

}  // extern "C"
