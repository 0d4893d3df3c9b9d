// Replacing a file without ever leaving it torn: the new bytes go to a
// temporary file in the same folder ("<name>.tmp<pid>-<n>"), are flushed to
// the device, and the temporary file is renamed over the old one. A failure at
// any step leaves the old file as it was. Temporary files of the same file
// that a writer killed before its rename left (their process is gone) are
// removed by the next write.
#pragma once
#include <cstddef>

// Writes `size` bytes as the new content of `path` (a symbolic link is
// followed, so the file it points at is replaced). An existing file keeps its
// permission bits; a new one gets the usual ones. False on failure, with the
// system's reason in `why` when given (cut to fit).
bool ReplaceFileContents(const char *path, const void *data, size_t size, char *why = nullptr,
                         size_t why_size = 0);
// The same for a file that holds a secret: the temporary file is created
// readable and writable by its owner only (0600), and the file keeps that mode
// whatever it had before.
bool ReplacePrivateFileContents(const char *path, const void *data, size_t size, char *why = nullptr,
                                size_t why_size = 0);
