// Small text helpers shared by the launcher model: bounded copies and
// appends into fixed buffers (always cut, never overflowed), ASCII case, and
// the cleaning of values written into ini files.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

extern "C" {

// Appends formatted text to a NUL-terminated buffer when at least one byte is
// free; returns the formatter's result, or the unchanged length when full.
int lm_appendf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Whole-string equality ignoring ASCII case; null operands give 0.
int lps_streq_ci(const char *a, const char *b);

}  // extern "C"

// Copies src (null: empty) into dst, cut to at most `max_chars` characters and
// to the buffer; dst is always terminated.
void lm_copy(char *dst, size_t dst_size, const char *src, size_t max_chars = static_cast<size_t>(-1));
template <size_t N>
inline void lm_copy(char (&dst)[N], const char *src, size_t max_chars = N - 1) {
  lm_copy(dst, N, src, max_chars);
}
inline char launcher_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
// The text without bytes below 32 and without DEL, so it cannot start a new line.
std::string launcher_strip_controls(const char *text);
// The text after the last "/" or "\".
const char *launcher_file_name_part(const char *path);
// Opens for reading (a folder does not count).
bool launcher_file_readable(const char *path);
