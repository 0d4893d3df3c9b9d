/*
 * Cuts writable text into lines, fields and tokens by writing NUL characters into it, reads whole
 * files into malloc'd buffers, grows byte arrays and finds entries in packed blocks. The splitters
 * share a caller-held cursor and return pointers into the caller's own text, so that text must
 * outlive the results. Both file readers take the size from OpenSized, read exactly that many
 * bytes and add a NUL that the reported length leaves out. The block lookups check their tables
 * against the block's size first and return views into the block, not copies.
 */
#include "runtime/base/text_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>

#include "host/base/die.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/regular_file.h"

namespace {
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline uint32_t Le24(const uint8_t *p) { return get16(p) | uint32_t(p[2]) << 16; }

// Opens and sizes a regular file; -1 size when that cannot be told.
FILE *OpenSized(const char *path, long *size) {
  *size = -1;
  // Only regular files are read: a FIFO or a device would block or never end.
  FILE *f = OpenRegularFile(path);
  if (!f) return nullptr;
  if (std::fseek(f, 0, SEEK_END) == 0) *size = std::ftell(f);
  // The position must be back at the start before a read. A failed rewind counts as an unknown
  // size, and the file is still handed back open, so the caller closes it in that case too.
  if (*size < 0 || std::fseek(f, 0, SEEK_SET) != 0) *size = -1;
  return f;
}
}  // namespace

extern "C" char *NextDelim(char **cursor, int delim) {
  char *s = *cursor;
  if (!s) return nullptr;
  while (IsBlank(*s)) s++;
  // strchr also finds the terminating NUL when delim is 0. The test of delim below then takes the
  // rest of the text instead of moving the cursor past its end.
  char *end = std::strchr(s, delim);
  if (end && delim != 0) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return s;
}

namespace {
// The end of a double-quoted value that opens right after the first '=' of
// the line (blanks between): the first later quote after which only blanks,
// or blanks and a '#' comment, follow. Null when the line has no such value.
char *QuotedValueEnd(char *line) {
  char *eq = std::strchr(line, '=');
  if (!eq) return nullptr;
  char *hash = std::strchr(line, '#');
  // A '#' ahead of the first '=' puts that '=' inside a comment, so there is no value to protect.
  if (hash && hash < eq) return nullptr;
  char *v = eq + 1;
  while (IsBlank(*v)) v++;
  if (*v != '"') return nullptr;
  // In `k = "a"b" # n` the quote after a is followed by b and is passed over; the one after b is
  // followed by a blank and '#', so it closes the value.
  for (char *q = std::strchr(v + 1, '"'); q; q = std::strchr(q + 1, '"')) {
    const char *after = q + 1;
    while (IsBlank(*after) || *after == '\r') after++;
    if (*after == 0 || *after == '#') return q;
  }
  return nullptr;
}

char *NextLine(char **cursor, bool keep_quoted) {
  char *s = *cursor;
  if (!s) return nullptr;
  // Text that ends in a newline yields one last empty line: "a\n" gives "a", then "", then null.
  char *nl = std::strchr(s, '\n');
  if (nl) {
    *nl = 0;
    *cursor = nl + 1;
  } else {
    *cursor = nullptr;
  }
  // The search for '#' starts at the closing quote when there is one, so each '#' inside the
  // quotes survives.
  char *from = s;
  if (keep_quoted) {
    if (char *q = QuotedValueEnd(s)) from = q;
  }
  if (char *hash = std::strchr(from, '#')) *hash = 0;
  // A line of blanks or of a comment alone comes out as an empty string, not null; null is kept
  // for the end of the text.
  size_t n = std::strlen(s);
  while (n > 0 && (IsBlank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
  while (IsBlank(*s)) s++;
  return s;
}
}  // namespace

extern "C" char *NextLineStripComments(char **cursor) { return NextLine(cursor, false); }

extern "C" char *NextLineStripCommentsKeepQuoted(char **cursor) { return NextLine(cursor, true); }

extern "C" char *NextPossiblyQuotedString(char **cursor) {
  char *s = *cursor;
  if (!s) return nullptr;
  while (IsBlank(*s)) s++;
  char *token;
  if (*s == '"') {
    // There is no escape character: the token runs to the next quote, or to the end of the text
    // when none follows.
    token = ++s;
    while (*s && *s != '"') s++;
  } else {
    token = s;
    while (*s && !IsBlank(*s)) s++;
  }
  // Steps over the cut character only if there is one, which keeps the cursor from passing the
  // final NUL.
  if (*s) *s++ = 0;
  while (IsBlank(*s)) s++;
  *cursor = s;
  return token;
}

extern "C" char *SplitKeyValue(char *line) {
  if (!line) return nullptr;
  char *eq = std::strchr(line, '=');
  if (!eq) return nullptr;
  *eq = 0;
  // Works back from the '=' and stops at the start of the line, so "=x" gives an empty key. Blanks
  // after the value are left in place; the NextLine functions have already removed them from their
  // lines.
  for (char *k = eq; k > line && IsBlank(k[-1]);) *--k = 0;
  char *v = eq + 1;
  while (IsBlank(*v)) v++;
  return v;
}

extern "C" const char *SkipPrefix(const char *text, const char *prefix) {
  size_t n = std::strlen(prefix);
  return std::strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

extern "C" bool StringEqualsNoCase(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (Lower(*a) != Lower(*b)) return false;
  // At least one text has ended here, so they are equal only if both have: "ab" against "abc"
  // compares NUL with 'c'.
  return *a == *b;
}

extern "C" const char *StringStartsWithNoCase(const char *text, const char *prefix) {
  for (; *prefix; text++, prefix++)
    if (!*text || Lower(*text) != Lower(*prefix)) return nullptr;
  return text;
}

extern "C" bool ParseBool(const char *text, bool *result) {
  // False and true words alternate, so the lowest bit of the index is the value: "yes" is entry 5,
  // and 5 & 1 is 1. A new pair must keep that order.
  static const char *const kWords[] = {"0", "1", "false", "true", "no", "yes", "off", "on"};
  for (int i = 0; i < 8; i++) {
    if (text && StringEqualsNoCase(text, kWords[i])) {
      if (result) *result = (i & 1) != 0;
      return result ? true : (i & 1) != 0;
    }
  }
  return false;
}

uint8_t *ReadFileBounded(const char *path, size_t limit, size_t *length, ReadFileStatus *status) {
  ReadFileStatus dummy;
  if (!status) status = &dummy;
  if (length) *length = 0;
  long size;
  FILE *f = OpenSized(path, &size);
  if (!f) {
    *status = ReadFileStatus::kCannotOpen;
    return nullptr;
  }
  if (size < 0) {
    std::fclose(f);
    *status = ReadFileStatus::kCannotOpen;
    return nullptr;
  }
  if (size == 0) {
    std::fclose(f);
    *status = ReadFileStatus::kEmpty;
    return nullptr;
  }
  // Compared in 64 bits and before the allocation, so an oversized file costs no memory.
  if (uint64_t(size) > limit) {
    std::fclose(f);
    *status = ReadFileStatus::kTooLarge;
    return nullptr;
  }
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(size_t(size) + 1));
  if (!buf) {
    std::fclose(f);
    *status = ReadFileStatus::kOutOfMemory;
    return nullptr;
  }
  size_t got = std::fread(buf, 1, size_t(size), f);
  std::fclose(f);
  if (got != size_t(size)) {
    std::free(buf);
    *status = ReadFileStatus::kShortRead;
    return nullptr;
  }
  buf[size] = 0;
  if (length) *length = size_t(size);
  *status = ReadFileStatus::kOk;
  return buf;
}

extern "C" uint8_t *ReadWholeFile(const char *path, size_t *length) {
  if (length) *length = 0;
  long size;
  // Unlike ReadFileBounded, an empty file is a success here: a one-byte buffer holding the NUL,
  // with length 0.
  FILE *f = OpenSized(path, &size);
  if (!f) {
    // Saved first because fprintf may change errno; it is put back for the caller. A missing file
    // prints nothing.
    const int error = errno;  // the caller may tell a missing file from one that is not usable
    if (error != ENOENT) std::fprintf(stderr, "ReadWholeFile: cannot read %s: %s\n", path, RegularFileReason(error));
    errno = error;
    return nullptr;
  }
  if (size < 0) {
    std::fclose(f);
    std::fprintf(stderr, "ReadWholeFile: cannot size %s\n", path);
    return nullptr;
  }
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(size_t(size) + 1));
  if (!buf) {
    std::fclose(f);
    std::fprintf(stderr, "ReadWholeFile: malloc failed for %s\n", path);
    return nullptr;
  }
  size_t got = std::fread(buf, 1, size_t(size), f);
  std::fclose(f);
  // A short read is a failure for the caller to report, not a reason to end
  // the program: the file may have shrunk or sit on a failing device.
  if (got != size_t(size)) {
    std::free(buf);
    std::fprintf(stderr, "ReadWholeFile: fread failed for %s\n", path);
    return nullptr;
  }
  buf[size] = 0;
  if (length) *length = size_t(size);
  return buf;
}

extern "C" char *ReplaceFilenameWithNewPath(const char *path, const char *new_name) {
  // Ends as the length of the folder part, slash included: "a/b.txt" with "c.ini" has dir 2 and
  // gives "a/c.ini". Without a slash it stays 0 and the result is new_name alone.
  size_t dir = 0;
  for (size_t i = 0; path[i]; i++)
    if (path[i] == '/' || path[i] == '\\') dir = i + 1;
  size_t n = std::strlen(new_name);
  char *out = static_cast<char *>(std::malloc(dir + n + 1));
  if (!out) Die("memory allocation failed");
  std::memcpy(out, path, dir);
  std::memcpy(out + dir, new_name, n + 1);
  return out;
}

extern "C" void StrSet(char **owned, const char *new_text) {
  char *copy = nullptr;
  if (new_text) {
    // Copied before the old text is freed, so new_text may point into the text it replaces.
    copy = strdup(new_text);
    if (!copy) Die("memory allocation failed");
  }
  std::free(*owned);
  *owned = copy;
}

extern "C" void ByteArray_Resize(ByteArray *array, uint64_t new_size) {
  if (array->capacity < new_size) {
    // From capacity 8 the growth step is 8 + 4 + 8 = 20: a new size of 9 allocates 20, a new size
    // of 100 allocates 100. A smaller size keeps the allocation, and bytes gained by growing are
    // not cleared.
    uint64_t grown = array->capacity + array->capacity / 2 + 8;
    uint64_t cap = new_size > grown ? new_size : grown;
    if (cap > SIZE_MAX) Die("memory allocation failed");
    void *p = std::realloc(array->data, size_t(cap));
    if (!p) Die("memory allocation failed");
    array->data = static_cast<uint8_t *>(p);
    array->capacity = cap;
  }
  array->size = new_size;
}

extern "C" void ByteArray_AppendData(ByteArray *array, const void *data, uint64_t count) {
  // Taken before the resize changes it. The data must not lie inside the array itself, as realloc
  // may move the array.
  uint64_t at = array->size;
  ByteArray_Resize(array, at + count);
  if (count) std::memcpy(array->data + at, data, size_t(count));
}

extern "C" void ByteArray_Destroy(ByteArray *array) {
  std::free(array->data);
  array->data = nullptr;
}

extern "C" void FindIndexInMemblk(MemBlk *out, MemBlk block, int index) {
  *out = MemBlk{nullptr, 0};
  const uint8_t *p = block.ptr;
  uint64_t L = block.size;
  if (!p || L < 2 || index < 0) return;
  // The last word describes the block: bit 15 chooses 2-byte over 4-byte offsets, bit 14 says a
  // remap table is present, and the low 12 bits hold the highest element index or, with a remap,
  // the highest index the remap takes.
  uint32_t t = get16(p + L - 2);
  uint64_t i = uint64_t(index);
  uint64_t n, end;
  if (!(t & 0x4000)) {
    n = t & 0xFFF;
    end = L - 2;
  } else {
    if (L < 4) return;
    n = get16(p + L - 4);
    uint64_t r = t & 0xFFF;
    // The remap ends with spare bytes (one or two) before the count; both
    // must fit inside the block.
    if (n < 256) {
      if (i > r || r + 1 > L - 4) return;
      // The remap lies right before the count. With L = 20 and r = 3 it fills bytes 12 to 15, the
      // count is at 16 and the describing word at 18.
      uint64_t start = L - 4 - 1 - r;
      i = p[start + i];
      end = start;
    } else {
      if (i > r || 2 * r + 2 > L - 4) return;
      uint64_t start = L - 4 - 2 - 2 * r;
      i = get16(p + start + 2 * i);
      end = start;
    }
  }
  uint64_t w = (t & 0x8000) ? 2 : 4;
  uint64_t table = n * w;
  if (i > n || table > end) return;
  auto off = [&](uint64_t k) -> uint64_t { return w == 2 ? get16(p + k * 2) : get32(p + k * 4); };
  // n offsets bound n + 1 elements: element 0 starts right behind the table, and the last one runs
  // to `end`. With n = 2 and 2-byte offsets the table takes 4 bytes, and element 1 spans 4 +
  // off(0) to 4 + off(1).
  uint64_t s = table + (i == 0 ? 0 : off(i - 1));
  uint64_t e = i == n ? end : table + off(i);
  if (e < s || e > end) return;
  *out = MemBlk{p + s, e - s};
}

extern "C" const uint8_t *FindAddrInMemblk(MemBlk block, uint32_t address) {
  const uint8_t *p = block.ptr;
  uint64_t L = block.size;
  if (!p || L < 2) return nullptr;
  uint32_t n = get16(p);
  // Behind the count come n three-byte keys, then n three-byte positions, hence 6 bytes an entry.
  // The keys must ascend for the binary search to work.
  if (L < 2 + 6ull * n || n == 0) return nullptr;
  // Last key not above the address.
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (Le24(p + 2 + 3 * mid) <= address) lo = mid + 1; else hi = mid;
  }
  // lo is now the number of keys not above the address; 0 means that the address lies before the
  // first key.
  if (lo == 0) return nullptr;
  uint32_t k = lo - 1;
  // Positions count from the start of the block: a key of 0x8000 at position 100 puts address
  // 0x8005 at 105.
  uint64_t pos = uint64_t(address) - Le24(p + 2 + 3 * k) + Le24(p + 2 + 3ull * n + 3 * k);
  if (pos >= L) return nullptr;
  return p + pos;
}
