// The snapshot loaders ("SLTR", plain and inside "RSGUARD") over a running
// console: any input is refused or loaded without a fault, and after a load
// the console is put back to the same base state so every input meets the
// same console.
//
// TINDRAL_FUZZ_SEED_DIR=<dir> writes the seed inputs (the base state's snapshot
// made by the console's own writer, and a short guarded one) there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/snapshot.h"
#include "runtime/state/snapshot_guard.h"
#include "tests/support/rom_builder.h"

namespace {

std::vector<uint8_t> g_base;  // the base state's snapshot

// A LoROM game with 8 KiB of battery RAM that turns the screen on, enables
// NMI and then loops in place.
std::vector<uint8_t> BaseRom() {
  test_support::RomBuilder rom(test_support::RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  rom.header().chipset = 0x02;
  rom.header().ram_size_code = 0x03;
  rom.code(0x008000, {0x78, 0x18, 0xFB,          // sei; clc; xce
                      0xA9, 0x0F, 0x8D, 0x00, 0x21,  // lda #$0F; sta $2100
                      0xA9, 0x81, 0x8D, 0x00, 0x42,  // lda #$81; sta $4200
                      0x58, 0x80, 0xFE});            // cli; bra *
  rom.code(0x009000, {0x40});                      // rti
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEA, 0x9000);
  rom.vector(0xFFEE, 0x9000);
  return rom.build();
}

void WriteSeed(const char *dir, const char *name, const std::vector<uint8_t> &bytes) {
  const std::string path = std::string(dir) + "/" + name;
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static const std::vector<uint8_t> rom = BaseRom();
  RtlRegisterGame(rtl_interpreted_game_info());
  if (!SnesInit(rom.data(), rom.size())) std::abort();
  for (int i = 0; i < 3; ++i) RtlRunFrame(0);
  g_base.resize(RtlSaveSnapshotToMemory(nullptr, 0));
  if (g_base.empty() || RtlSaveSnapshotToMemory(g_base.data(), g_base.size()) != g_base.size()) std::abort();
  if (const char *dir = std::getenv("TINDRAL_FUZZ_SEED_DIR")) {
    WriteSeed(dir, "base.sltr", g_base);
    // A small guarded one: the wrapper around the snapshot's first bytes.
    std::vector<uint8_t> small(kSnapshotGuardOverhead + 64);
    std::copy(g_base.begin(), g_base.begin() + 64, small.begin() + kSnapshotGuardHeader);
    small.resize(snes_snapshot_guard_finish(small.data(), small.size(), 64, snapshot_peer_identity()));
    WriteSeed(dir, "short_peer.rsguard", small);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  bool loaded = RtlLoadSnapshotFromMemory(data, size);
  loaded |= RtlLoadSnapshotFromPeer(data, size);
  // The same bytes wrapped for this game with a correct CRC, so the fuzzer's
  // changes reach the payload's walk through the peer path as well.
  if (const char *identity = snapshot_peer_identity(); identity && size >= 4 && std::memcmp(data, "SLTR", 4) == 0) {
    std::vector<uint8_t> wrapped(kSnapshotGuardOverhead + size);
    std::copy(data, data + size, wrapped.begin() + kSnapshotGuardHeader);
    const size_t n = snes_snapshot_guard_finish(wrapped.data(), wrapped.size(), size, identity);
    if (n) loaded |= RtlLoadSnapshotFromPeer(wrapped.data(), n);
  }
  if (loaded && !RtlLoadSnapshotFromMemory(g_base.data(), g_base.size())) std::abort();
  return 0;
}
