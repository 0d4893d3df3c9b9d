// A fresh folder that a test works in (it becomes the working folder, since
// the reader looks for "config.local.ini" there), removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

// The working folder belongs to the whole process, so objects must not overlap across threads, and
// nested ones must end in reverse order.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/tindral_config_XXXXXX";
    const char *made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "/tmp";
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempFolder() {
    // Step out before the folder is deleted.
    std::filesystem::current_path(old_);
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path old_;
};

inline void WriteText(const std::string &path, const std::string &text) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
