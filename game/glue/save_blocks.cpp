#include "game/glue/save_blocks.h"

#include <cstring>

#include "game/glue/game_records.h"
#include "game/glue/plugin_hooks.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "runtime/state/execution_state.h"

namespace tnd {

namespace {

ExecutionStateFns s_exec{RtlSaveExecutionState, RtlLoadExecutionState, RtlApplyExecutionState};
void (*s_after_load)(uint32_t) = nullptr;

constexpr uint32_t kPickerPadding = 393216;  // every snapshot the player or the runtime takes
constexpr uint32_t kPickerHeader = 20;

// The picker's block without the picker: idle, one player, no resume
// snapshot, the fixed padding as a stretch of zeros (which a rewind slot that
// holds them from its last snapshot does not write again).
void PickerSave(StateStream *st) {
  uint8_t head[kPickerHeader] = {'B', 'N', 'C', '2'};
  put32(head + 8, 1);
  put32(head + 16, kPickerPadding);
  ss_bytes(st, head, sizeof head);
  ss_save_zeros(st, kPickerPadding);
}

bool PickerHeaderValid(const uint8_t *h) {
  const uint32_t state = get32(h + 4), players = get32(h + 8), resume = get32(h + 12), padded = get32(h + 16);
  const bool picking = state == 1 || state == 3 || state == 7;
  const bool known = picking || state == 0 || state == 2 || state == 6;
  return std::memcmp(h, "BNC2", 4) == 0 && known && players >= 1 && players <= 5 &&
         (padded == 0 || padded == kPickerPadding) && resume <= padded && (picking ? resume > 0 : resume == 0);
}

void PickerLoad(StateStream *st) {
  uint8_t head[kPickerHeader];
  ss_bytes(st, head, sizeof head);
  if (state_stream_failed(st) || !PickerHeaderValid(head)) {
    RtlStateStreamFail(st);
    return;
  }
  // Without the picker a held resume snapshot has no use: it is read past.
  uint8_t chunk[4096];
  for (uint32_t left = get32(head + 16); left > 0 && !state_stream_failed(st);) {
    const uint32_t n = left < sizeof chunk ? left : uint32_t(sizeof chunk);
    ss_bytes(st, chunk, n);
    left -= n;
  }
}

}  // namespace

void set_execution_state(const ExecutionStateFns &fns) { s_exec = fns; }
void set_after_load(void (*fn)(uint32_t)) { s_after_load = fn; }

void default_block_save(int block, StateStream *st) {
  const Block b = Block(block);
  if (b == Block::kNormalCharacter) return PickerSave(st);
  const BlockInfo &info = block_info(b);
  uint8_t buf[256] = {};
  std::memcpy(buf, info.tag, 4);
  ss_bytes(st, buf, info.size);
}

void default_block_load(int block, StateStream *st) {
  const Block b = Block(block);
  if (b == Block::kNormalCharacter) return PickerLoad(st);
  // A snapshot written before this block existed loads with its defaults.
  if (RtlStateBytesRemaining(st) == 0) return;
  const BlockInfo &info = block_info(b);
  uint8_t buf[256];
  const uint32_t fixed = info.size - info.optional_tail;
  ss_bytes(st, buf, fixed);
  if (info.optional_tail && RtlStateBytesRemaining(st) > info.tail_threshold)
    ss_bytes(st, buf + fixed, info.optional_tail);
  if (state_stream_failed(st) || std::memcmp(buf, info.tag, 4) != 0) RtlStateStreamFail(st);
}

}  // namespace tnd

extern "C" {

void GameSaveExtra(StateStream *st) {
  if (tnd::s_exec.save) tnd::s_exec.save(st);
  for (int i = 0; i < int(tnd::Block::kCount); i++) {
    if (tnd::SaveFn fn = tnd::block_save(tnd::Block(i)))
      fn(st);
    else
      tnd::default_block_save(i, st);
  }
}

void GameLoadExtra(StateStream *st, uint32_t version) {
  if (tnd::s_exec.load && !tnd::s_exec.load(st)) {
    RtlStateStreamFail(st);
    return;
  }
  for (int i = 0; i < int(tnd::Block::kCount) && !state_stream_failed(st); i++) {
    if (tnd::LoadFn fn = tnd::block_load(tnd::Block(i)))
      fn(st, version);
    else
      tnd::default_block_load(i, st);
  }
}

void GameAfterLoad(uint32_t version) {
  if (tnd::s_after_load)
    tnd::s_after_load(version);
  else if (tnd::s_exec.apply)
    tnd::s_exec.apply();
}

}  // extern "C"
