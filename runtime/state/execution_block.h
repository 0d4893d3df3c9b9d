// The game's save-state block for games whose execution position lives in the
// runtime: the execution-state record in its stream form, then the game's own
// execution blob (u32 length, bytes; the frame driver's "BFD2" for the
// interpreter-only program). A game installs these as its save_extra,
// load_extra and after_load hooks, or calls them first from its own, so that
// a slot snapshot resumes exactly where it was saved.
#pragma once
#include <cstdint>

struct StateStream;

extern "C" {

void rtl_execution_block_save(StateStream *st);
// Reads the record (held until after_load) and applies the game's blob; a
// damaged block fails the stream, so the whole load is refused.
void rtl_execution_block_load(StateStream *st, uint32_t version);
// Applies the held record.
void rtl_execution_block_after_load(uint32_t version);

}  // extern "C"
