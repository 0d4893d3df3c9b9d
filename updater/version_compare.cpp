/*
 * Splits both strings into three numbers and a suffix, then lets the first difference decide;
 * equal versions give 0.
 */
#include "updater/version_compare.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Version {
  long n[3] = {0, 0, 0};
  std::string pre;  // empty: a release
};

Version parse(const char *s) {
  Version v;
  // Null, like text without digits, yields 0.0.0.
  if (!s) return v;
  while (*s && !std::isdigit((unsigned char)*s)) s++;
  const char *p = s;
  for (int i = 0; i < 3; i++) {
    char *end = nullptr;
    v.n[i] = std::strtol(p, &end, 10);
    p = end;
    // The dot is consumed only before a digit, so "3.2" keeps a zero third number and equals
    // "3.2.0".
    if (i < 2 && p[0] == '.' && std::isdigit((unsigned char)p[1])) {
      p++;
      continue;
    }
    break;
  }
  if (*p == '-') {  // the suffix runs to build text ("+...") or the end
    const size_t len = std::strcspn(p + 1, "+");
    // A bare "-" is stored as the suffix, so "3.2.2-" still ranks below "3.2.2".
    v.pre = len ? std::string(p + 1, len) : std::string(1, '-');
  }
  return v;
}

}  // namespace

int TndVersionNewer(const char *a, const char *b) {
  const Version x = parse(a), y = parse(b);
  for (int i = 0; i < 3; i++)
    if (x.n[i] != y.n[i]) return x.n[i] > y.n[i] ? 1 : 0;
  if (x.pre.empty() != y.pre.empty()) return x.pre.empty() ? 1 : 0;
  return x.pre.compare(y.pre) > 0 ? 1 : 0;
}
