#include "runtime/state/rollback.h"

#include <cstring>

#include "ppu/ppu.h"
#include "runtime/base/byte_order.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/host_services.h"
#include "runtime/state/snapshot.h"
#include "sound/apu.h"
#include "sound/dsp.h"

namespace {
int s_unrestored_wram = -1;

Dsp *console_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

// Ring copies kept statically: 32 KiB each, too large for every caller's stack.
DspOutputRingState s_live_ring;
DspOutputRingState s_saved_ring;

// Runs `write` with the S-DSP's output ring blanked, then puts the ring back.
template <typename Write>
auto with_blank_ring(Write &&write) -> decltype(write()) {
  {
    ApuLockGuard lock;
    dsp_output_ring_save(console_dsp(), &s_saved_ring);
    static const DspOutputRingState kBlank{};
    dsp_output_ring_restore(console_dsp(), &kBlank);
  }
  auto result = write();
  ApuLockGuard lock;
  dsp_output_ring_restore(console_dsp(), &s_saved_ring);
  return result;
}

}  // namespace

extern "C" {

bool RtlIsRollbackLoad(void) { return snapshot_rollback_load_flag(); }

size_t RtlRollbackSnapshotBound(void) {
  const RtlGameInfo *g = g_rtl_game_info;
  return (g && g->exec_state_bound ? g->exec_state_bound() : 0) + kRollbackBaseBound;
}

size_t RtlRollbackSaveToMemory(uint8_t *buffer, size_t capacity) {
  if (!buffer || !g_snes) return 0;
  const size_t n = RtlSaveSnapshotToMemory(buffer, capacity);
  if (n == 0 || capacity < kRollbackTail || capacity - kRollbackTail < n) return 0;
  const RtlGameInfo *g = g_rtl_game_info;
  size_t l = 0;
  if (g && g->exec_state_save) {
    l = g->exec_state_save(buffer + n, capacity - n - kRollbackTail);
    if (l == 0 || l > capacity - n - kRollbackTail || l > UINT32_MAX) return 0;
  }
  put32(buffer + n + l, uint32_t(l));
  static uint8_t record[kExecStateBytes];
  exec_state_build(record);
  std::memcpy(buffer + n + l + 4, record, sizeof record);
  return n + l + kRollbackTail;
}

bool RtlRollbackLoadFromMemory(const uint8_t *bytes, size_t length) {
  if (!bytes || !g_snes || length < kRollbackTail + 1) return false;
  // The self-test's test switch: one work-RAM byte keeps its live value.
  const int keep = s_unrestored_wram;
  const uint8_t kept = keep >= 0 && g_snes->wram ? g_snes->wram[keep] : 0;
  struct KeepByte {
    int at;
    uint8_t value;
    ~KeepByte() {
      if (at >= 0 && g_snes && g_snes->wram) g_snes->wram[at] = value;
    }
  } keep_byte{keep, kept};
  const uint8_t *record = bytes + length - kExecStateBytes;
  if (!exec_state_valid(record, kExecStateBytes)) return false;  // version 6 is not a blob's
  const size_t l = get32(record - 4);
  const size_t rest = length - kRollbackTail;
  if (rest < l) return false;
  const RtlGameInfo *g = g_rtl_game_info;
  if (l != 0 && !(g && g->exec_state_load)) return false;

  {
    ApuLockGuard lock;
    dsp_output_ring_save(console_dsp(), &s_live_ring);
  }
  // What the snapshot load does not undo by itself when the game's execution
  // blob is refused afterwards: the execution-state record of the live state
  // (register file, clocks, frame counter, picture residue), which a game's
  // own snapshot part may already have replaced with the blob's.
  static uint8_t live_record[kExecStateBytes];
  exec_state_build(live_record);

  const uint64_t generation = RtlStateGeneration();
  const bool was_rollback = snapshot_rollback_load_flag();
  snapshot_set_rollback_load_flag(true);
  bool ok = RtlLoadSnapshotFromMemory(bytes, rest - l);
  snapshot_set_rollback_load_flag(was_rollback);
  const bool snapshot_loaded = ok;
  if (ok && l != 0) ok = g->exec_state_load(bytes + rest - l, l);
  if (snapshot_loaded && !ok) {
    snapshot_backup_restore();
    exec_state_apply(live_record);
  }
  rtl_set_state_generation(generation);  // a rollback load never counts as a new state

  ApuLockGuard lock;
  dsp_output_ring_restore(console_dsp(), &s_live_ring);
  if (ok) exec_state_apply(record);
  return ok;
}

size_t RtlNetplaySnapshotHashedBytes(size_t size) { return size > kExecStateBytes ? size - kExecStateBytes : 0; }

size_t RtlNetplaySnapshotToMemory(uint8_t *buffer, size_t capacity) {
  if (!g_snes) return 0;
  return with_blank_ring([&] { return RtlRollbackSaveToMemory(buffer, capacity); });
}

bool RtlSaveSnapshotRingBlanked(const char *path) {
  if (!g_snes) return false;
  return with_blank_ring([&] { return RtlSaveSnapshot(path); });
}

void RtlRollbackTestLeaveWramUnrestored(int offset) {
  s_unrestored_wram = offset >= 0 && uint32_t(offset) < kSnesWramSize ? offset : -1;
}

uint32_t RtlAudioProducerCursor(void) {
  if (!g_snes) return 0;
  ApuLockGuard lock;
  return dsp_output_producer_position(console_dsp());
}

void RtlAudioRewindProducer(uint32_t position) {
  if (!g_snes) return;
  ApuLockGuard lock;
  dsp_output_ring_set_write(console_dsp(), position);
}

void RtlAudioReplayProducerFrom(uint32_t position) {
  if (!g_snes) return;
  ApuLockGuard lock;
  dsp_output_ring_replay_from(console_dsp(), position);
}

}  // extern "C"
