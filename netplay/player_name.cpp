/*
 * Reads and rewrites one setting, the PlayerName value under [Netplay], in an ini-style text file.
 * The text is cut into raw lines and each is classified; loading and storing both walk that list
 * while tracking whether they are inside the section, so they agree on what counts as the name.
 * Loading stops at the first non-empty value, while storing copies the raw lines into a new text
 * with one name line put in. No state is kept between calls.
 */
#include "netplay/player_name.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/base/paths.h"
#include "runtime/base/file_replace.h"

namespace {

// Classification looks at no more than this many characters of a line, so a longer value loads cut
// short, while storing still copies other long lines whole.
constexpr size_t kLineChars = 511;

std::string Trim(const std::string &s) {
  size_t a = 0, b = s.size();
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (a < b && ws(s[a])) a++;
  while (b > a && ws(s[b - 1])) b--;
  return s.substr(a, b - a);
}

bool EqualNoCase(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits the file's text into lines, each kept with its own line break.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

enum class Kind { Other, Skip, NetplayHeader, OtherHeader, NameKey };

// How a line reads, with its value for a PlayerName line.
Kind Classify(const std::string &raw, std::string *value) {
  std::string line = Trim(raw.size() > kLineChars ? raw.substr(0, kLineChars) : raw);
  if (line.empty() || line[0] == '#' || line[0] == ';') return Kind::Skip;
  if (EqualNoCase(line, "[Netplay]")) return Kind::NetplayHeader;
  if (line[0] == '[') return Kind::OtherHeader;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return Kind::Other;
  if (!EqualNoCase(Trim(line.substr(0, eq)), "PlayerName")) return Kind::Other;
  // Only the first equals sign splits the line, so "PlayerName = a=b" gives "a=b".
  if (value) *value = Trim(line.substr(eq + 1));
  return Kind::NameKey;
}

bool ConfigPath(char *out, size_t size) {
  if (quillon_exe_dir_path("config.ini", out, size)) return true;
  std::snprintf(out, size, "%s", "config.ini");
  return true;
}

bool ReadAll(const char *path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

}  // namespace

extern "C" {

int snes_netplay_identity_load_from(const char *path, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  std::string text;
  if (!path || !ReadAll(path, &text)) return 0;
  bool in_section = false;
  for (const std::string &raw : Lines(text)) {
    std::string value;
    Kind k = Classify(raw, &value);
    if (k == Kind::NetplayHeader) in_section = true;
    else if (k == Kind::OtherHeader) in_section = false;
    else if (k == Kind::NameKey && in_section && !value.empty()) {
      // An empty value does not end the search, so a later PlayerName in the section can still
      // answer. With a size of 1 only the terminator fits and the result is 0.
      std::snprintf(out, size, "%s", value.c_str());
      return out[0] ? 1 : 0;
    }
  }
  return 0;
}

int snes_netplay_identity_store_to(const char *path, const char *name) {
  if (!path) return 0;
  // A name is one line of text: control bytes would split or end the line.
  std::string clean;
  // Compared as unsigned, bytes from 0x80 up, such as those of UTF-8 letters, are kept; where char
  // is signed they would otherwise be negative and dropped. A null name stores an empty value.
  for (const char *p = name ? name : ""; *p; p++)
    if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) clean.push_back(*p);
  clean = Trim(clean);
  const std::string name_line = "PlayerName = " + clean + "\n";
  std::string text;
  // The result is ignored because a missing file just means starting from empty text.
  ReadAll(path, &text);
  std::string out;
  bool in_section = false, seen_section = false, written = false;
  for (const std::string &raw : Lines(text)) {
    Kind k = Classify(raw, nullptr);
    if (k == Kind::OtherHeader || k == Kind::NetplayHeader) {
      // The section ends here without a name line, so one goes in before the next header: with
      // [Netplay], Port = 1, [Video], it lands between Port and [Video].
      if (in_section && !written) {
        out += name_line;
        written = true;
      }
      in_section = k == Kind::NetplayHeader;
      if (in_section) seen_section = true;
      out += raw;
      if (!raw.empty() && raw.back() != '\n') out += "\n";
      continue;
    }
    if (in_section && !written && k == Kind::NameKey) {
      out += name_line;
      written = true;
      continue;
    }
    out += raw;
  }
  if (!written) {
    if (out.empty()) {
      out = "[Netplay]\n" + name_line;
    } else {
      // The last line may lack its break; without one added, the new text would join onto it.
      if (out.back() != '\n') out += "\n";
      if (in_section) out += "\n" + name_line;
      else if (!seen_section) out += "[Netplay]\n" + name_line;
    }
  }
  return ReplaceFileContents(path, out.data(), out.size()) ? 1 : 0;
}

int snes_netplay_identity_load(char *out, size_t size) {
  char path[1024];
  ConfigPath(path, sizeof path);
  return snes_netplay_identity_load_from(path, out, size);
}

int snes_netplay_identity_store(const char *name) {
  char path[1024];
  ConfigPath(path, sizeof path);
  return snes_netplay_identity_store_to(path, name);
}

}  // extern "C"
