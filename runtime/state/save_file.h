// Writing a save file so that it is never torn: the bytes go to "<name>.tmp",
// are flushed and forced to the device, and the temporary file is renamed
// over the old one. With a backup, the previous file is first moved to
// "<name>.bak" (and moved back when the rename fails), so one complete copy
// exists at every moment. The file operations are a replaceable table so tests
// can make any step fail (a full disk, a failed rename).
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
};

// Installs a table (copied); null restores the C library's operations.
void save_file_set_ops(const SaveFileOps *ops);
const SaveFileOps &save_file_ops();

enum class SaveFileStep {
  kDone,
  kCreate,   // the temporary file could not be created
  kWrite,    // writing, flushing, committing or closing it failed
  kRotate,   // the old file could not become the backup
  kPublish,  // the temporary file could not replace the old one
};

// Publishes `size` bytes as the new content of `path`. On any failure the
// temporary file is removed and the old file (or its backup) is left whole.
SaveFileStep save_file_publish(const char *path, const void *data, size_t size, bool keep_backup);
// True when the file opens for reading (through the table).
bool save_file_exists(const char *path);
// Reads a whole file of at most `limit` bytes; false when it
// does not open, is empty, is larger than the limit or reads short.
bool save_file_read_all(const char *path, size_t limit, std::vector<uint8_t> *out);
