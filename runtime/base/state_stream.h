// State stream: every save, load, measurement and digest walks the console's
// state through one of these, so one walk routine serves every direction.
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/base/streaming_copy.h"

extern "C" {

struct StateStream;
typedef void (*StateStreamTransferFn)(StateStream *st, void *data, uint64_t length);
typedef bool (*StateStreamPeekFn)(StateStream *st, uint64_t offset, void *dst, uint64_t length);

// Common head of every variant: slot 0 transfer, slot 1 peek (null when saving).
struct StateStream {
  StateStreamTransferFn transfer;
  StateStreamPeekFn peek;
};

// Memory variant. A null base with saving = 1 only measures.
struct MemoryStateStream {
  StateStream ops;
  uint8_t *base;
  uint64_t capacity;
  uint64_t position;
  uint8_t saving;
  uint8_t failed;
  // Saving over a buffer whose bytes in [kept_zeros_from, kept_zeros_to) are
  // already zero (the stretch the snapshot written there before left): a
  // stretch of zeros saved there writes only the bytes outside it. A walk only
  // moves forward, so bytes past the position still hold what was there.
  uint64_t kept_zeros_from = 0, kept_zeros_to = 0;
  // The longest stretch of zeros this walk saved, for the next walk over it.
  uint64_t zeros_from = 0, zeros_to = 0;
  // Saving into a buffer read long after, if at all (a rewind ring's slot):
  // large transfers are written around the caches.
  uint8_t streaming = 0;
  // With streaming, the buffer's lines known to hold zeros (none when null):
  // a large transfer leaves such a line of zeros as it lies, and every write
  // keeps the bits true of the buffer.
  ZeroLines zero_lines = {};
};

// File variant over a caller-opened stdio file ("wb" to save, "rb" to load).
struct FileStateStream {
  StateStream ops;
  FILE *file;
  uint8_t saving;
  uint8_t failed;
};

void memory_sli_func(StateStream *st, void *data, uint64_t length);
bool memory_sli_peek(StateStream *st, uint64_t offset, void *dst, uint64_t length);
void file_sli_func(StateStream *st, void *data, uint64_t length);
bool file_sli_peek(StateStream *st, uint64_t offset, void *dst, uint64_t length);

// Marks a memory or file stream failed; ignores null and other variants.
void RtlStateStreamFail(StateStream *st);
// Bytes left to read, or UINT64_MAX when that cannot be told.
uint64_t RtlStateBytesRemaining(StateStream *st);

}  // extern "C"

// Builders for the two variants (the stream lives on the caller's stack).
MemoryStateStream state_stream_memory_save(uint8_t *base, uint64_t capacity, uint64_t position = 0);
MemoryStateStream state_stream_memory_load(const uint8_t *base, uint64_t capacity, uint64_t position = 0);
MemoryStateStream state_stream_measure(uint64_t position = 0);
FileStateStream state_stream_file_save(FILE *f);
FileStateStream state_stream_file_load(FILE *f);

// True when the stream is a memory or file variant with its failed flag set.
bool state_stream_failed(const StateStream *st);
// True when the stream is a memory or file variant that saves (or measures):
// a walk may then leave out reading its fields back.
bool state_stream_saving(const StateStream *st);

// Walk helpers: a field transferred in place, the same call saving or loading.
inline void ss_bytes(StateStream *st, void *data, uint64_t n) { st->transfer(st, data, n); }
template <typename T>
inline void ss_field(StateStream *st, T &v) { st->transfer(st, &v, sizeof(T)); }
// A stretch of n zero bytes saved, and n bytes of a load passed over unread,
// a memory stream's in one step (a block's fixed-size padding).
void ss_save_zeros(StateStream *st, uint64_t n);
void ss_skip(StateStream *st, uint64_t n);
// Little-endian fixed-width fields, independent of the host's layout.
void ss_u8(StateStream *st, uint8_t &v);
void ss_u16(StateStream *st, uint16_t &v);
void ss_u32(StateStream *st, uint32_t &v);
void ss_u64(StateStream *st, uint64_t &v);
void ss_bool(StateStream *st, bool &v);
