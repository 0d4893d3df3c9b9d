/*
 * Bounded text and path helpers that take a null string as empty or as a plain no.
 */
#include "launcher/launcher_text.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "runtime/base/text_utils.h"

extern "C" int lm_appendf(char *buf, size_t size, const char *format, ...) {
  if (!buf || size == 0) return 0;
  size_t len = std::strlen(buf);
  // With size 8 and 7 characters held, 7 + 1 >= 8: nothing is added and 7 is returned.
  if (len + 1 >= size) return int(len);
  va_list ap;
  va_start(ap, format);
  int r = std::vsnprintf(buf + len, size - len, format, ap);
  va_end(ap);
  // Counts the appended text alone, at its uncut length, so it can exceed what was stored.
  return r;
}

extern "C" int lps_streq_ci(const char *a, const char *b) { return a && b && StringEqualsNoCase(a, b) ? 1 : 0; }

void lm_copy(char *dst, size_t dst_size, const char *src, size_t max_chars) {
  if (!dst || dst_size == 0) return;
  size_t n = src ? std::strlen(src) : 0;
  if (n > max_chars) n = max_chars;
  if (n > dst_size - 1) n = dst_size - 1;
  // memmove, so src may lie inside dst. With dst_size 4, "abcdef" is stored as "abc".
  if (n) std::memmove(dst, src, n);
  dst[n] = 0;
}

std::string launcher_strip_controls(const char *text) {
  std::string out;
  for (const char *p = text ? text : ""; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 32 && c != 127) out += char(c);
  }
  return out;
}

const char *launcher_file_name_part(const char *path) {
  if (!path) return "";
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  // "a/b\c.txt" gives "c.txt"; a path ending in a separator gives "".
  return name;
}

bool launcher_file_readable(const char *path) {
  if (!path || !*path) return false;
  struct stat st;
  if (::stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // stat does not prove read permission, so the file is opened as well.
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}
