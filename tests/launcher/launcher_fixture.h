// Shared pieces of the launcher tests: a private working folder per test (the
// launcher reads and writes config.ini, sidecars and status files in it) and
// small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/base/paths.h"

namespace launcher_test {

namespace fs = std::filesystem;

// Makes a fresh folder the working folder (and the program's folder) for the
// test and removes it after.
class WorkDir : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) /
            ("launcher_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    old_ = fs::current_path();
    fs::current_path(base_);
    // The launcher also keeps its sidecars beside the program: here that is
    // the test's folder, not the build tree beside the test binary.
    quillon_paths_set_exe_path_override((base_ / "launcher").c_str());
  }
  void TearDown() override {
    quillon_paths_set_exe_path_override(nullptr);
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  std::string Path(const std::string &name) const { return (base_ / name).string(); }

  fs::path base_, old_;
};

inline void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}
inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}
inline std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace launcher_test
