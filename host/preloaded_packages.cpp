/*
 * Installs the game's template manifests in the mods folder, each with a target table for one game
 * id and ROM hash added at its end. The exported function checks its arguments, lists the
 * templates, and for each one reads the text, picks out the id and version and builds the finished
 * manifest in memory. That text is compared with the manifest already in place, so only a missing
 * or different one is written. A template that fails is reported and left out of the count, and
 * the rest still go on.
 */
#include "host/preloaded_packages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/base/file_replace.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kTemplateSizeLimit = 256 * 1024;  // a manifest is a few KiB

// A package id or version that is safe as one folder name.
bool FolderName(const std::string &s) {
  // Both dot names would pass the character test below, yet as a folder they would lead out of the
  // package's own place.
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

// The quoted value of a top-level `key = "value"` line (before the first
// table header), or empty.
std::string TopLevelValue(const std::string &text, const char *key) {
  std::istringstream in(text);
  std::string line;
  // The opening quote is part of the match, so the value starts right after it: for id = "a.b" the
  // match is 6 characters, the closing quote is at 9 and the value is 3 long.
  const std::string want = std::string(key) + " = \"";
  while (std::getline(in, line)) {
    if (line.rfind("[[", 0) == 0 || line.rfind("[", 0) == 0) break;
    if (line.rfind(want, 0) != 0) continue;
    const size_t end = line.find('"', want.size());
    return end == std::string::npos ? std::string() : line.substr(want.size(), end - want.size());
  }
  return {};
}

bool ReadSmallFile(const fs::path &path, std::string *out) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kTemplateSizeLimit || ec) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

bool Sha256Text(const char *text, std::string *lower) {
  std::string s = text ? text : "";
  if (s.size() != 64 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return false;
  // One case for the digits keeps the built manifest the same for either spelling of the hash, so
  // the comparison with the installed file holds.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  *lower = s;
  return true;
}

}  // namespace

extern "C" int HostWritePreloadedPackages(const char *templates_dir, const char *mods_dir, const char *game_id,
                                          const char *rom_sha256) {
  std::string sha;
  if (!templates_dir || !mods_dir || !game_id || !*game_id || !Sha256Text(rom_sha256, &sha)) return 0;
  std::error_code ec;
  std::vector<fs::path> templates;
  // An error ends the listing without throwing; templates found before it are still handled, and a
  // missing folder gives 0.
  for (fs::directory_iterator it(templates_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".toml") templates.push_back(it->path());
  std::sort(templates.begin(), templates.end());
  int in_place = 0;
  for (const fs::path &t : templates) {
    std::string text;
    if (!ReadSmallFile(t, &text)) {
      std::fprintf(stderr, "mods: the game's package %s cannot be read; skipped\n", t.c_str());
      continue;
    }
    const std::string id = TopLevelValue(text, "id"), version = TopLevelValue(text, "version");
    if (!FolderName(id) || !FolderName(version)) {
      std::fprintf(stderr, "mods: the game's package %s has no usable id and version; skipped\n", t.c_str());
      continue;
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    // The table has to come last, because in TOML a key after a table header belongs to that table
    // and no longer to the top level.
    text += "\n# The ROM this program was made for.\n[[target]]\ngame_id = \"" + std::string(game_id) +
            "\"\nrom_sha256 = \"" + sha + "\"\n";
    const fs::path folder = fs::path(mods_dir) / "packages" / id / version;
    const fs::path manifest = folder / "manifest.toml";
    std::string now;
    // A manifest that is missing, unreadable or over the size limit counts as different and is
    // written anew.
    if (ReadSmallFile(manifest, &now) && now == text) {
      in_place++;
      continue;
    }
    char why[256] = "";
    fs::create_directories(folder, ec);
    if (ec || !ReplaceFileContents(manifest.c_str(), text.data(), text.size(), why, sizeof why)) {
      std::fprintf(stderr, "mods: cannot write the game's package %s: %s\n", manifest.c_str(),
                   ec ? ec.message().c_str() : why);
      continue;
    }
    in_place++;
  }
  return in_place;
}
