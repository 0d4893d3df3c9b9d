// Writes the settings back into config.ini while keeping the rest of the file
// as the player wrote it: comments, blank lines, unknown keys and sections,
// and the order of lines. Each setting replaces the line the reader keeps
// (the last active one; a commented-out one only when no active line
// exists); missing keys go to the end of their section and missing sections
// to the end of the file. The new text replaces the file in one step.
#pragma once
#include <cstddef>

#include "runtime/base/text_utils.h"

extern "C" {

constexpr int kCfgRowCount = 38;
constexpr size_t kCfgValueSize = 600;

// One setting of the writer: its place in the file and its value text.
struct CfgRow {
  const char *section;
  const char *key;
  char value[kCfgValueSize];
  bool done;  // written, or taking no part in this rewrite
};

// Rewrites `path` (null: "config.ini") from g_config. A missing file gets
// only the appended sections. A file that exists but cannot be read, one the
// player made read-only, or a failed write, prints "Warning: unable to write
// config file %s" and leaves the file as it was; false then.
bool WriteConfigFile(const char *path);
// Whether WriteConfigFile can save into `path` (null: "config.ini"): false
// with one sentence for the player (a read-only file, a folder that cannot be
// written) in `why`.
bool ConfigFileWritable(const char *path, char *why, size_t why_size);
// Formats the value of the row named by section and key (both
// case-insensitive); a pair that is not in the table ends the program.
void CfgSet(CfgRow *rows, const char *section, const char *key, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Appends "key = value" and a line feed.
void CfgBuf_EmitKV(ByteArray *buffer, const CfgRow *row);
// The start-up migrations: when the reader moved the volume keys off
// Shift+= / Shift+-, or met the former dead-zone default, leave a breadcrumb
// and rewrite the file (twice when both apply).
void ConfigApplyMigrations(const char *path);

}  // extern "C"
