// Reading and writing the JSON of lobby messages. Server messages are parsed
// with a real JSON parser and their keys read at the top level of the object
// (or of the nested object a caller hands in), never by searching the text,
// so a value can never be read out of another key's string.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

extern "C" {
// The integer under the top-level key of a JSON object text; the default when
// the text is not an object or the key is missing; 0 for a value of another type.
int rnet_lobby_json_get_int(const char *text, const char *key, int default_value);
// true 1, false 0, anything else or missing: the default.
int rnet_lobby_json_get_bool(const char *text, const char *key, int default_value);
// Clears out, then copies the string value (cut to size - 1 bytes, whole code
// points); null for a null text or key.
char *rnet_lobby_json_get_str(const char *text, const char *key, char *out, size_t size);
// Escapes source for a JSON string into out (at most size - 2 bytes); its length.
size_t rnet_lobby_json_escape(const char *source, char *out, size_t size);
}

namespace lobby_json {

using Json = nlohmann::json;

// The object in the text, or nothing when the text is not one JSON object.
std::optional<Json> parse_object(std::string_view text);
// Key readers over an object (a non-object reads as missing keys).
int get_int(const Json &obj, const char *key, int default_value);
int get_bool(const Json &obj, const char *key, int default_value);
// Copies a string value into out; clears out when the key is missing or not a
// string. Returns whether a string was found.
bool get_str(const Json &obj, const char *key, char *out, size_t size);
// The same, but leaves out alone unless a string is found.
bool get_str_keep(const Json &obj, const char *key, char *out, size_t size);
// get_str for a text a player reads on one line (a name, a room's name, a
// chat line): lobby_utf8::one_line, then cut.
bool get_line(const Json &obj, const char *key, char *out, size_t size);
// The nested object under the key, or null.
const Json *get_object(const Json &obj, const char *key);
// The array under the key, or null.
const Json *get_array(const Json &obj, const char *key);
// Copies text into out cut to size - 1 bytes, never inside a UTF-8 sequence.
void copy_cut(std::string_view text, char *out, size_t size);

}  // namespace lobby_json
