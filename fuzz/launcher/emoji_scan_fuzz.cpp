// The emoji scanner over any bytes: names and chat lines come from other
// players. Every sequence found lies inside the text, after the one before,
// and the walk always ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launcher/emoji/emoji.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  size_t at = 0, start = 0, length = 0;
  while (recomp_emoji_scan(text, size, at, &start, &length)) {
    if (start < at || length == 0 || start + length > size) std::abort();
    char a = 0, b = 0;
    if (recomp_emoji_flags_code(text + start, length, &a, &b) && (a < 'A' || a > 'Z' || b < 'A' || b > 'Z'))
      std::abort();
    at = start + length;
  }
  for (size_t i = 0; i < size; ++i)
    if (emoji_scan_element(data + i, size - i) > size - i) std::abort();
  return 0;
}
