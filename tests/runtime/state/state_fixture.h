// A running console for the state tests: the console integration program
// (DMA, HDMA, NMI, a V-timer IRQ and a sound program playing voice 0) on a
// LoROM cartridge with 8 KiB of battery RAM, run through the interpreter-only
// program; digests of the whole state, the picture and the audio ring.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/frame/beam_frame_driver.h"
#include "runtime/state/rtl_state.h"
#include "runtime/state/save_file.h"
#include "tests/runtime/frame/frame_fixture.h"

namespace state_test {

inline std::vector<uint8_t> ConsoleProgramRom() {
#ifdef TINDRAL_CONSOLE_PROGRAM
  return test_support::ProgramCartridge(TINDRAL_CONSOLE_PROGRAM, "STATE TESTS", nullptr, [](auto &h) {
    h.chipset = 0x02;
    h.ram_size_code = 0x03;  // 8 KiB of battery RAM
  });
#else
  return {};
#endif
}

// Keeps the optimiser from assuming a size for a copied vector (it otherwise
// warns about writes into a buffer it imagines empty).
inline void Opaque(std::vector<uint8_t> &b) { asm volatile("" : : "r"(b.data()) : "memory"); }

inline uint64_t Fnv(const uint8_t *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The snapshot bytes of the live state.
inline std::vector<uint8_t> Snapshot() {
  const size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> out(n);
  EXPECT_EQ(RtlSaveSnapshotToMemory(out.data(), out.size()), n);
  return out;
}

inline std::vector<uint8_t> RollbackBlob() {
  std::vector<uint8_t> out(RtlRollbackSnapshotBound());
  out.resize(RtlRollbackSaveToMemory(out.data(), out.size()));
  EXPECT_FALSE(out.empty());
  return out;
}

// Everything a resumed game depends on: the snapshot, the game's execution
// blob and the execution-state record, with the audio output ring blanked
// (sound already produced is not game state; rollback loads keep it live).
inline uint64_t StateDigest() {
  std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
  blob.resize(RtlNetplaySnapshotToMemory(blob.data(), blob.size()));
  EXPECT_FALSE(blob.empty());
  return Fnv(blob.data(), blob.size());
}

// The stereo frames the S-DSP produced since `from`, hashed; then the ring is
// drained as the host's audio callback would.
inline uint64_t DrainAudio(uint32_t from) {
  Dsp *d = g_snes->apu->dsp;
  uint64_t h = 1469598103934665603ull ^ (d->ringWrite - from);
  for (uint32_t i = from; i != d->ringWrite; ++i) {
    const DspFrame &f = d->ring[i & kDspRingMask];
    h = (h ^ uint16_t(f.left) ^ uint32_t(uint16_t(f.right)) << 16) * 1099511628211ull;
  }
  d->ringRead = d->ringWrite;
  return h;
}

// The console program on a fresh console, registered with `game` (the
// interpreter-only program's record unless given), in a scratch folder.
class StateTest : public testing::Test {
 protected:
  void SetUp() override {
    rom_ = ConsoleProgramRom();
    if (rom_.empty()) GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
    char tmpl[] = "/tmp/tindral_state_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    RtlSetSaveRoot(nullptr);
    RtlSetQuickSaveRoot(nullptr);
    game_ = *rtl_interpreted_game_info();
  }
  void TearDown() override {
    console_.reset();
    snapshot_release_backup();
    save_file_set_ops(nullptr);
    if (!dir_.empty()) {
      ::chdir("/");
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  // Starts the console with the game record as it stands now.
  void Start(int frames = 0) {
    console_ = std::make_unique<FrameConsole>(rom_, &game_);
    ASSERT_TRUE(console_->loaded);
    Run(frames);
  }
  FrameConsole &console() { return *console_; }
  // Frames with the audio ring drained after each, so it never fills.
  void Run(int frames, uint32_t inputs = 0) {
    for (int i = 0; i < frames; ++i) {
      const uint32_t from = g_snes->apu->dsp->ringWrite;
      console_->run(1, inputs);
      DrainAudio(from);
    }
  }

  RtlGameInfo game_{};
  std::vector<uint8_t> rom_;
  std::string dir_;
  std::unique_ptr<FrameConsole> console_;
};

}  // namespace state_test
