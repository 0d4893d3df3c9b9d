// What the other consoles' binding files share: their line reader, key names
// with the files' own aliases, and writing a file without tearing it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace console_ini {

std::string trim(const std::string &s);
// Lines of the file split at line feeds, a carriage return before one dropped,
// each cut to `max_line` characters. False when the file cannot be read.
bool read_lines(const char *path, size_t max_line, std::vector<std::string> *lines);
// The common reader: comments (# ;) and blank lines skipped, "[name]" sets the
// section, "key = value" lines reach `fn` trimmed. False when unreadable.
bool each_entry(const char *path, size_t max_line,
                const std::function<void(const std::string &section, const std::string &key,
                                         const std::string &value)> &fn);
// Replaces the file whole (through a temporary file). False on failure.
bool write_file(const char *path, const std::string &text);
// The lines joined, each followed by a line feed.
std::string join_lines(const std::vector<std::string> &lines);

// A key name to its code: the SDL name, else the alias table (lower case,
// 31 characters at most); `psx` adds the Alt keys and the mouse buttons. 0 when unknown.
int32_t key_code(const std::string &name, bool psx);
// A code's name as written: SDL's name, "Mouse1".."Mouse5" for 513..517 when
// `psx`, "None" for 0 or a code without a name.
std::string key_name(int32_t code, bool psx);
// `path`, or `fallback` when it is null or empty.
inline const char *path_or(const char *path, const char *fallback) { return (path && *path) ? path : fallback; }
std::string lower(std::string s);
bool starts_key(const std::string &line, const std::string &key);  // after white space: key, white space, "="

}  // namespace console_ini
