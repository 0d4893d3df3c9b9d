// Small text and file helpers for the readers of config files and presets:
// whole-file reads, in-place splitting of writable text into lines, fields,
// tokens and key-value pairs, a growable byte array, and two lookups into
// packed data blocks that translated code uses. Only ASCII letters have case.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// A growable byte buffer; `data` is owned.
struct ByteArray {
  uint8_t *data;
  uint64_t size;
  uint64_t capacity;
};

// A read-only view of a packed block.
struct MemBlk {
  const uint8_t *ptr;
  uint64_t size;
};

// The splitters take a cursor into writable text (null when used up), cut the
// text with NUL characters and move the cursor on.
//
// Skips spaces and tabs, cuts the field at the next `delim` (the cursor moves
// past it) or takes the rest (the cursor becomes null). Null when the cursor was null.
char *NextDelim(char **cursor, int delim);
// The next line with a "#" comment and trailing blanks (space, tab, CR, LF)
// removed and leading spaces and tabs skipped; null when the cursor was null.
char *NextLineStripComments(char **cursor);
// The same, except that a value in double quotes right after the line's first
// "=" keeps its "#" characters: "key = \"a#b\" # note" gives "key = \"a#b\"".
// The closing quote is the first one followed only by blanks or a comment.
char *NextLineStripCommentsKeepQuoted(char **cursor);
// The next blank-separated token, or a double-quoted one without its quotes.
// The cursor then rests on the following token (on the final NUL at the end,
// so further calls give empty tokens).
char *NextPossiblyQuotedString(char **cursor);
// For "key = value": cuts the key (trailing blanks removed) and returns the
// value with leading blanks skipped; null and the line untouched without "=".
char *SplitKeyValue(char *line);
// The text after `prefix` when text begins with it exactly, else null.
const char *SkipPrefix(const char *text, const char *prefix);
bool StringEqualsNoCase(const char *a, const char *b);
// The text after `prefix` when text begins with it ignoring case, else null.
const char *StringStartsWithNoCase(const char *text, const char *prefix);
// "0/1/false/true/no/yes/off/on" in any case. With `result`: stores the value
// and returns whether the text was recognised. Without: returns the value
// (false for unrecognised text).
bool ParseBool(const char *text, bool *result);

// Reads a whole file into a new NUL-terminated buffer (free it with free()),
// storing its length when `length` is given. Null when the file cannot be
// opened, sized, allocated or fully read (a line on standard error says which).
uint8_t *ReadWholeFile(const char *path, size_t *length);
// A new string (free() it): the folder part of path up to its last slash or
// backslash, followed by new_name.
char *ReplaceFilenameWithNewPath(const char *path, const char *new_name);
// Replaces the owned text with a copy of new_text (null clears it).
void StrSet(char **owned, const char *new_text);

// Sets size, growing capacity to max(new size, capacity * 1.5 + 8) when
// needed. Out of memory ends the program ("memory allocation failed").
void ByteArray_Resize(ByteArray *array, uint64_t new_size);
void ByteArray_AppendData(ByteArray *array, const void *data, uint64_t count);
void ByteArray_Destroy(ByteArray *array);

// Element `index` of an indexed block, or an empty view when it is absent or
// the block's tables do not fit it.
void FindIndexInMemblk(MemBlk *out, MemBlk block, int index);
// Pointer into an address block for a 24-bit address, or null.
const uint8_t *FindAddrInMemblk(MemBlk block, uint32_t address);

}  // extern "C"

// Why a bounded read failed.
enum class ReadFileStatus { kOk, kCannotOpen, kEmpty, kTooLarge, kOutOfMemory, kShortRead };
// Reads a whole file of 1 to `limit` bytes (free() the result); null with the
// reason otherwise. The size is checked before anything is allocated.
uint8_t *ReadFileBounded(const char *path, size_t limit, size_t *length, ReadFileStatus *status);
