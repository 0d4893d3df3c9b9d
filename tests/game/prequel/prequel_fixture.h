// A synthetic prequel image for the drav-kings reader's tests: 4 MiB of a
// fixed pattern whose SHA-256 the test makes the accepted digest, with art
// and streams planted at the reader's offsets; temporary folders that are
// removed again; and the reader's state reset around every test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/drav_kings/drav_kings.h"
#include "game/drav_kings/vrl_rom.h"
#include "host/base/paths.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/hashes.h"

namespace prequel_test {

inline std::vector<uint8_t> PatternImage(uint8_t seed = 0) {
  std::vector<uint8_t> image(kVrlImageBytes);
  uint32_t x = 0x12345678u + seed;
  for (uint8_t &b : image) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 24);
  }
  return image;
}

inline std::vector<uint8_t> Digest(const std::vector<uint8_t> &body) {
  std::vector<uint8_t> d(32);
  sha256_compute(body.data(), body.size(), d.data());
  return d;
}

inline void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> WithHeader(const std::vector<uint8_t> &body) {
  std::vector<uint8_t> out(kVrlHeaderBytes, 0xEE);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A fresh folder that becomes the working folder (and the executable's
// folder, so the game root, rom.cfg and every ROM search folder lie inside).
class PrequelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/prequel_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::current_path(dir_);
    quillon_paths_set_exe_path_override((dir_ / "bin" / "TindralRecomp").c_str());
    unsetenv("TND_VRL_ROM");
    unsetenv("TND_VRL_SHA256");
    env_switch_reset();
    vrl::reset_for_tests();
    drav_kings::reset_for_tests();
    body_ = PatternImage();
    digest_ = Digest(body_);
    VrlRomSetDigestForTests(digest_.data());
  }
  void TearDown() override {
    vrl::reset_for_tests();
    drav_kings::reset_for_tests();
    VrlRomSetDigestForTests(nullptr);
    unsetenv("TND_VRL_ROM");
    unsetenv("TND_VRL_SHA256");
    env_switch_reset();
    quillon_paths_set_exe_path_override(nullptr);
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Accept a changed body from now on.
  void Accept(const std::vector<uint8_t> &body) {
    body_ = body;
    digest_ = Digest(body_);
    VrlRomSetDigestForTests(digest_.data());
  }

  std::filesystem::path dir_, old_cwd_;
  std::vector<uint8_t> body_, digest_;
};

}  // namespace prequel_test
