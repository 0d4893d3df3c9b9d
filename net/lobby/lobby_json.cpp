/*
 * Turns the text of a lobby message into one JSON object and reads typed values out of it into
 * ints and fixed-size C buffers. parse_object mends bad text and parses it; the readers then look
 * up a single key through find and report a missing one as the caller's default, false or null.
 * The string readers end in copy_cut, which cuts to the buffer and terminates it. The extern "C"
 * getters parse the whole text again on each call and keep nothing between calls.
 */
#include "lobby_json.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "utf8_text.h"

namespace lobby_json {

std::optional<Json> parse_object(std::string_view text) {
  // A malformed byte reads as U+FFFD: one bad name must not cost the whole message.
  std::string repaired;
  if (!lobby_utf8::valid(text)) {
    repaired = lobby_utf8::repaired(text);
    // text now views repaired, which therefore has to outlive both parse attempts.
    text = repaired;
  }
  // The last argument turns exceptions off: a syntax error gives a discarded value to test instead
  // of a throw.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) {
    // An escaped lone surrogate is the same fault written as an escape.
    const std::string escaped = lobby_utf8::json_surrogates_repaired(text);
    j = Json::parse(escaped.begin(), escaped.end(), nullptr, false);
  }
  // Valid JSON that is an array or a bare value is refused as well, so callers can rely on holding
  // an object.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// The pointer leads into obj and is good only as long as obj lives unchanged.
static const Json *find(const Json &obj, const char *key) {
  if (!key || !obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Out-of-range numbers are clamped, not wrapped: 4294967296 gives INT_MAX, and 2.9 gives 2. The
// default stands for a missing key only; a string or null under the key gives 0.
int get_int(const Json &obj, const char *key, int default_value) {
  const Json *v = find(obj, key);
  if (!v) return default_value;
  if (v->is_number_integer()) {
    // Unsigned values are compared as uint64_t, since one above INT64_MAX would turn negative when
    // read as int64_t.
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      return u > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(u);
    }
    auto s = v->get<int64_t>();
    if (s > INT_MAX) return INT_MAX;
    if (s < INT_MIN) return INT_MIN;
    return static_cast<int>(s);
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (!std::isfinite(d)) return 0;
    // The limits are tested before the cast because converting an out-of-range double to int is
    // undefined.
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(d);
  }
  return 0;
}

// Only a real true or false counts: a 1 under the key gives the default.
int get_bool(const Json &obj, const char *key, int default_value) {
  const Json *v = find(obj, key);
  if (!v || !v->is_boolean()) return default_value;
  return v->get<bool>() ? 1 : 0;
}

// With size 4 and "ab" followed by a two-byte letter, n starts at 3, in the middle of the letter;
// k backs off to 2 and "ab" is copied.
void copy_cut(std::string_view text, char *out, size_t size) {
  if (!out || size == 0) return;
  size_t n = text.size();
  if (n > size - 1) {
    n = size - 1;
    // Back off to the start of a code point so the cut text stays valid UTF-8.
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) k--;
    // A UTF-8 sequence has at most 4 bytes. A longer run of continuation bytes is no sequence, so
    // it is cut at the plain limit.
    if (n - k < 4) n = k;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  // A \u0000 in the value ends the C text there.
}

bool get_str_keep(const Json &obj, const char *key, char *out, size_t size) {
  const Json *v = find(obj, key);
  if (!v || !v->is_string() || !out || size == 0) return false;
  copy_cut(v->get_ref<const std::string &>(), out, size);
  return true;
}

bool get_str(const Json &obj, const char *key, char *out, size_t size) {
  if (out && size) out[0] = '\0';
  return get_str_keep(obj, key, out, size);
}

bool get_line(const Json &obj, const char *key, char *out, size_t size) {
  if (out && size) out[0] = '\0';
  const Json *v = find(obj, key);
  if (!v || !v->is_string() || !out || size == 0) return false;
  // one_line runs before the cut, so the size limit applies to the text as it will be shown.
  copy_cut(lobby_utf8::one_line(v->get_ref<const std::string &>()), out, size);
  return true;
}

const Json *get_object(const Json &obj, const char *key) {
  const Json *v = find(obj, key);
  return v && v->is_object() ? v : nullptr;
}

const Json *get_array(const Json &obj, const char *key) {
  const Json *v = find(obj, key);
  return v && v->is_array() ? v : nullptr;
}

}  // namespace lobby_json

using namespace lobby_json;

extern "C" {

int rnet_lobby_json_get_int(const char *text, const char *key, int default_value) {
  if (!text || !key) return default_value;
  auto j = parse_object(text);
  return j ? get_int(*j, key, default_value) : default_value;
}

int rnet_lobby_json_get_bool(const char *text, const char *key, int default_value) {
  if (!text || !key) return default_value;
  auto j = parse_object(text);
  return j ? get_bool(*j, key, default_value) : default_value;
}

// With a text and key given, out is returned even when no string was found, and then holds an
// empty text.
char *rnet_lobby_json_get_str(const char *text, const char *key, char *out, size_t size) {
  if (out && size) out[0] = '\0';
  if (!text || !key) return nullptr;
  auto j = parse_object(text);
  if (j) get_str_keep(*j, key, out, size);
  return out;
}

size_t rnet_lobby_json_escape(const char *source, char *out, size_t size) {
  if (!source || !out || size <= 2) {
    if (out && size) out[0] = '\0';
    return 0;
  }
  // With size 5 the limit is 3: a"b becomes a\" and the b no longer fits.
  size_t limit = size - 2;
  size_t at = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(source); *p; p++) {
    char esc = 0;
    switch (*p) {
      case '"': esc = '"'; break;
      case '\\': esc = '\\'; break;
      case '\t': esc = 't'; break;
      case '\n': esc = 'n'; break;
      case '\r': esc = 'r'; break;
      default: break;
    }
    if (esc) {
      // Both bytes of an escape must fit, else a lone backslash at the end would escape the
      // closing quote.
      if (at + 1 >= limit) break;
      out[at++] = '\\';
      out[at++] = esc;
    } else if (*p < 0x20) {
      // Other control bytes are dropped, as JSON does not allow them raw inside a string.
      continue;
    } else {
      if (at >= limit) break;
      out[at++] = static_cast<char>(*p);
    }
  }
  out[at] = '\0';
  return at;
}

}  // extern "C"
