// Opening the player's files for reading without ever blocking: a FIFO, a
// device or a folder where a settings file or a save is expected is refused at
// once instead of waiting for a writer that never comes (the open itself does
// not block, and nothing but a regular file is read).
#pragma once
#include <cstdio>

// The file at `path` opened for binary reading when it is a regular file;
// null otherwise, with errno set (ENOENT and the like from the open, EINVAL
// for anything that is not a regular file).
FILE *OpenRegularFile(const char *path);
// The reason for the last failed OpenRegularFile, as the player reads it.
const char *RegularFileReason(int error);
