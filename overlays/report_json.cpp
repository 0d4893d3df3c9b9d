/*
 * Copies text byte by byte into a fixed buffer as the inside of a JSON string, without the
 * surrounding quotes, and ends it with a zero.
 */
#include "overlays/report_json.h"

extern "C" size_t host_report_json_escape(const char *text, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  const size_t limit = out_size - 1;
  size_t n = 0;
  static const char kHex[] = "0123456789abcdef";
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; ++p) {
    if (n + 6 > limit) break;
    const unsigned char c = *p;
    if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\') {
      out[n++] = '\\';
      out[n++] = c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : char(c);
    } else if (c < 32) {
      out[n++] = '\\';
      out[n++] = 'u';
      out[n++] = '0';
      out[n++] = '0';
      // Byte 27 (0x1B) gives 1 and then b; as c is below 32, the first digit is 0 or 1.
      out[n++] = kHex[c >> 4];
      out[n++] = kHex[c & 15];
    } else {
      out[n++] = char(c);
    }
  }
  out[n] = 0;
  return n;
}
