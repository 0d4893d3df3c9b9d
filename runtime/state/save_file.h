// Writing a save file so that it is never torn and never missing: the bytes go
// to "<name>.tmp", are flushed and forced to the device, and the temporary file
// is renamed over the old one in one step, so "<name>" holds the old bytes or
// the new ones at every moment. With a backup, the old file is first linked
// (or, where the file system has no links, copied) as "<name>.bak.tmp", which
// then takes the old backup's place in one rename, so "<name>.bak" is never
// missing either. The file
// operations are a replaceable table so tests can make any step fail (a full
// disk, a failed rename).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

struct SaveFileOps {
  FILE *(*open)(const char *path, const char *mode);
  size_t (*write)(const void *data, size_t size, FILE *file);  // bytes written
  int (*flush)(FILE *file);                                     // 0 on success
  int (*commit)(FILE *file);                                    // to the device; 0 on success
  int (*close)(FILE *file);                                     // 0 on success
  int (*rename)(const char *from, const char *to);              // 0 on success
  int (*remove)(const char *path);                              // 0 on success
  int (*link)(const char *from, const char *to);                // a second name; 0 on success
};

// Installs a table (copied); null restores the C library's operations.
void save_file_set_ops(const SaveFileOps *ops);
const SaveFileOps &save_file_ops();

enum class SaveFileStep {
  kDone,
  kCreate,     // the temporary file could not be created
  kWrite,      // writing, flushing, committing or closing it failed
  kRotate,     // the old file could not be kept as the backup
  kPublish,    // the temporary file could not replace the old one
};

// Publishes `size` bytes as the new content of `path`. On any failure the
// temporary file is removed and the old file (and its backup) is left whole;
// `error`, when given, receives the system's error number of the failed step
// (0 when none was known).
SaveFileStep save_file_publish(const char *path, const void *data, size_t size, bool keep_backup,
                               int *error = nullptr);
// True when the file opens for reading (through the table).
bool save_file_exists(const char *path);
// True when something that is not a regular file (nor a link to one) holds
// the name: a FIFO, a device, a socket, a folder.
bool save_file_blocked(const char *path);
// The cause of a failed step as the player reads it ("No space left on
// device"); "" when no cause is known.
const char *save_file_cause(int error);
// Reads a whole file of at most `limit` bytes; false when it
// does not open, is empty, is larger than the limit or reads short.
bool save_file_read_all(const char *path, size_t limit, std::vector<uint8_t> *out);
