// Audio-port reads that find the audio unit already at the CPU's time skip
// the lock: programs that poll the ports give, frame after frame, the same
// whole-console state as with every read locked and synced.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/rtl_state.h"
#include "tests/support/bench_programs.h"
#include "tests/support/rom_builder.h"

namespace {

std::vector<std::vector<uint8_t>> run_frames(const std::vector<uint8_t> &rom, bool lockless, int frames) {
  snes_set_lockless_port_reads_for_tests(lockless);
  std::vector<std::vector<uint8_t>> out;
  RtlRegisterGame(rtl_interpreted_game_info());
  if (SnesInit(rom.data(), rom.size())) {
    for (int f = 0; f < frames; ++f) {
      RtlRunFrame(0);
      std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
      blob.resize(RtlRollbackSaveToMemory(blob.data(), blob.size()));
      out.push_back(std::move(blob));
    }
  }
  rtl_console_shutdown();
  snes_set_lockless_port_reads_for_tests(true);
  return out;
}

TEST(LocklessPortReads, SameStateAsLockedReads) {
  struct Case {
    const char *name;
    std::vector<uint8_t> rom;
  } cases[] = {
      {"port handshake", test_support::HandshakeRom()},
      {"boot upload and eight voices", test_support::AudioHeavyRom()},
#ifdef TINDRAL_APU_TRAFFIC_PROGRAM
      {"port traffic", test_support::ProgramCartridge(TINDRAL_APU_TRAFFIC_PROGRAM, "APU TRAFFIC")},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kFrames = 40;
    const auto locked = run_frames(c.rom, false, kFrames);
    const auto lockless = run_frames(c.rom, true, kFrames);
    ASSERT_EQ(locked.size(), size_t(kFrames));
    ASSERT_EQ(lockless.size(), size_t(kFrames));
    for (int f = 0; f < kFrames; ++f) {
      ASSERT_FALSE(locked[f].empty());
      ASSERT_TRUE(locked[f] == lockless[f]) << "frame " << f;
    }
  }
}

}  // namespace
