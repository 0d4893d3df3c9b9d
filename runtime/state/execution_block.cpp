/*
 * Writes and reads the execution record followed by a length-prefixed game blob. Saving writes the
 * length even when it is 0, so loading finds the same layout either way. The blob takes effect
 * during the load, while the record waits for rtl_execution_block_after_load.
 */
#include "runtime/state/execution_block.h"

#include <vector>

#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/execution_state.h"

namespace {

// Far above any game's execution blob; a larger stored length is damage.
constexpr uint32_t kMaxGameBlob = 16u * 1024u * 1024u;

// Scratch shared by save and load; it only grows, so repeated snapshots reuse the allocation.
std::vector<uint8_t> s_blob;

}  // namespace

extern "C" {

void rtl_execution_block_save(StateStream *st) {
  RtlSaveExecutionState(st);
  const RtlGameInfo *g = g_rtl_game_info;
  uint32_t length = 0;
  if (g && g->exec_state_bound && g->exec_state_save) {
    const size_t bound = g->exec_state_bound();
    if (bound > 0 && bound <= kMaxGameBlob) {
      if (s_blob.size() < bound) s_blob.resize(bound);
      length = uint32_t(g->exec_state_save(s_blob.data(), bound));
      if (length > bound) length = 0;
    }
  }
  ss_u32(st, length);
  if (length) ss_bytes(st, s_blob.data(), length);
}

void rtl_execution_block_load(StateStream *st, uint32_t) {
  if (!RtlLoadExecutionState(st)) {
    RtlStateStreamFail(st);
    return;
  }
  uint32_t length = 0;
  ss_u32(st, length);
  // Checked before the resize, so a damaged length cannot cause a huge allocation.
  if (length > kMaxGameBlob || length > RtlStateBytesRemaining(st)) {
    RtlStateStreamFail(st);
    return;
  }
  if (length == 0) return;
  if (s_blob.size() < length) s_blob.resize(length);
  ss_bytes(st, s_blob.data(), length);
  const RtlGameInfo *g = g_rtl_game_info;
  // A stored blob with no hook to take it fails the load instead of being skipped.
  if (state_stream_failed(st) || !g || !g->exec_state_load || !g->exec_state_load(s_blob.data(), length))
    RtlStateStreamFail(st);
}

void rtl_execution_block_after_load(uint32_t) { RtlApplyExecutionState(); }

}  // extern "C"
