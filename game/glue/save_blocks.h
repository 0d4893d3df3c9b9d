// The snapshot extension: the runtime's execution-state record and the nine
// tagged plug-in blocks after the console state of every snapshot. A block
// whose plug-in has not filled its position is written with its tag, the
// fresh-session values (zero) and its full size, and read back by tag and
// size, so every snapshot has the same layout whatever is built.
#pragma once
#include <cstdint>

struct StateStream;

namespace tnd {

// The execution-state record written in front of the picker's block: save,
// load into the held record (false: the stream fails) and apply after a
// successful load: the runtime's own (RtlSaveExecutionState and its pair) unless
// replaced. Empty: nothing is written or read in front of the block.
struct ExecutionStateFns {
  void (*save)(StateStream *st);
  bool (*load)(StateStream *st);
  void (*apply)(void);
};
void set_execution_state(const ExecutionStateFns &fns);
// The picker's after-load hook; empty: the execution state is applied.
void set_after_load(void (*fn)(uint32_t version));

// The default walks of a block whose plug-in is absent.
void default_block_save(int block, StateStream *st);
void default_block_load(int block, StateStream *st);

}  // namespace tnd
