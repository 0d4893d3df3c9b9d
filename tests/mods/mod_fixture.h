// Shared pieces of the mod runtime tests: a temporary folder removed at the
// end of the test, file writing, and a small valid manifest to vary.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mods/mod_runtime.h"

namespace mods_test {

namespace fs = std::filesystem;

// 64 lowercase hex digits that stand for the accepted ROM in most tests.
inline const std::string kRomSha(64, 'a');
inline const std::string kGameId = "tindral";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "mods_test_XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A manifest with one target for (kGameId, kRomSha) and one feature "main";
// `extra` is appended after the feature section.
inline std::string manifest(const std::string &id = "demo.pack", const std::string &version = "1.0.0",
                            const std::string &extra = "", const std::string &rom_sha = kRomSha) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"Demo\"\n\n[[target]]\ngame_id = \"" + kGameId + "\"\nrom_sha256 = \"" + rom_sha +
         "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n" + extra;
}

// Installs a manifest as mods_dir/packages/<folder_id>/<folder_version>/manifest.toml.
inline fs::path install(const fs::path &mods_dir, const std::string &folder_id, const std::string &folder_version,
                        const std::string &text) {
  const fs::path p = mods_dir / "packages" / folder_id / folder_version / "manifest.toml";
  write_file(p, text);
  return p;
}

// Initialises the runtime on mods_dir for (kGameId, kRomSha).
inline Quillon::Runtime &init_runtime(const fs::path &mods_dir) {
  std::string error;
  EXPECT_TRUE(Quillon::mod_runtime_initialize(mods_dir, kGameId, kRomSha, &error)) << error;
  return Quillon::state();
}

}  // namespace mods_test
