/*
 * Moves state fields between the caller's variables and a memory buffer or stdio file, through
 * function pointers at the head of each stream. A walk calls transfer for each field in a fixed
 * order; the stream's saving flag decides the direction, and a memory stream with no buffer merely
 * counts. Failure is sticky: once failed is set, later transfers do nothing, so a walk can check
 * once at its end. The ss_ helpers add fixed byte order and quick handling of long padding.
 */
#include "runtime/base/state_stream.h"

#include <algorithm>
#include <cstring>

#include "runtime/base/streaming_copy.h"

namespace {

// The transfer pointer doubles as the type tag. The cast relies on ops being the first member, and
// a stream with another transfer function gives null.
MemoryStateStream *as_memory(StateStream *st) {
  return st && st->transfer == memory_sli_func ? reinterpret_cast<MemoryStateStream *>(st) : nullptr;
}
FileStateStream *as_file(StateStream *st) {
  return st && st->transfer == file_sli_func ? reinterpret_cast<FileStateStream *>(st) : nullptr;
}

}  // namespace

// Either the whole length is moved and position advances, or failed is set and neither data nor
// position changes.
extern "C" void memory_sli_func(StateStream *st, void *data, uint64_t length) {
  auto *m = reinterpret_cast<MemoryStateStream *>(st);
  if (m->failed) return;
  if (m->position + length < m->position) {  // 64-bit overflow
    m->failed = 1;
    return;
  }
  // Measuring has no capacity to respect, so only the position grows; loading without a buffer
  // fails, even for zero bytes.
  if (!m->base) {
    if (m->saving) m->position += length;
    else m->failed = 1;
    return;
  }
  // Comparing with the room left avoids a sum that could wrap, and the first test keeps the
  // subtraction from going below zero. At position 90 of 100, a length of 10 fits and 11 fails.
  if (m->position > m->capacity || length > m->capacity - m->position) {
    m->failed = 1;
    return;
  }
  if (length) {
    if (m->saving && m->streaming && m->zero_lines.bits)
      streaming_copy_over_zeros(m->base + m->position, data, length, m->zero_lines);
    else if (m->saving && m->streaming) streaming_copy(m->base + m->position, data, length);
    else if (m->saving) std::memcpy(m->base + m->position, data, length);
    else std::memcpy(data, m->base + m->position, length);
  }
  m->position += length;
}

// Reads ahead without moving position, and a refusal does not mark the stream failed. At position
// 40 of 100, offset 50 allows up to 10 bytes.
extern "C" bool memory_sli_peek(StateStream *st, uint64_t offset, void *dst, uint64_t length) {
  auto *m = reinterpret_cast<MemoryStateStream *>(st);
  if (m->saving || m->failed || !m->base) return false;
  if (m->position > m->capacity) return false;
  uint64_t left = m->capacity - m->position;
  if (offset > left || length > left - offset) return false;
  if (length) std::memcpy(dst, m->base + m->position + offset, length);
  return true;
}

extern "C" void file_sli_func(StateStream *st, void *data, uint64_t length) {
  auto *f = reinterpret_cast<FileStateStream *>(st);
  if (f->failed) return;
  size_t n = f->saving ? std::fwrite(data, 1, length, f->file) : std::fread(data, 1, length, f->file);
  // A short read or write fails the stream, but the bytes already moved stay moved, unlike in the
  // memory variant.
  if (n != length) f->failed = 1;
}

extern "C" bool file_sli_peek(StateStream *st, uint64_t offset, void *dst, uint64_t length) {
  auto *f = reinterpret_cast<FileStateStream *>(st);
  if (f->saving || f->failed) return false;
  long pos = std::ftell(f->file);
  if (pos < 0) return false;
  if (offset > uint64_t(INT32_MAX) - uint64_t(pos)) return false;
  if (std::fseek(f->file, pos + long(offset), SEEK_SET) != 0) return false;
  size_t n = std::fread(dst, 1, length, f->file);
  bool back = std::fseek(f->file, pos, SEEK_SET) == 0;
  // The position is restored even after a short read, as the next transfer depends on it; if that
  // seek fails, the peek counts as failed though the bytes arrived.
  return n == length && back;
}

extern "C" void RtlStateStreamFail(StateStream *st) {
  if (auto *m = as_memory(st)) m->failed = 1;
  else if (auto *f = as_file(st)) f->failed = 1;
}

extern "C" uint64_t RtlStateBytesRemaining(StateStream *st) {
  if (auto *m = as_memory(st)) {
    if (m->saving || m->failed || m->position > m->capacity) return UINT64_MAX;
    return m->capacity - m->position;
  }
  if (auto *f = as_file(st)) {
    if (f->saving || f->failed) return UINT64_MAX;
    long pos = std::ftell(f->file);
    if (pos < 0 || std::fseek(f->file, 0, SEEK_END) != 0) return UINT64_MAX;
    long end = std::ftell(f->file);
    // Measuring moved the file to its end, so the next read would find nothing without this seek.
    bool back = std::fseek(f->file, pos, SEEK_SET) == 0;
    if (end < pos || !back) return UINT64_MAX;
    return uint32_t(end - pos);
  }
  return UINT64_MAX;
}

// The two last values are saving and failed. The zero stretches, streaming and zero_lines keep
// their defaults until the caller sets them.
MemoryStateStream state_stream_memory_save(uint8_t *base, uint64_t capacity, uint64_t position) {
  return MemoryStateStream{{memory_sli_func, nullptr}, base, capacity, position, 1, 0};
}
MemoryStateStream state_stream_memory_load(const uint8_t *base, uint64_t capacity, uint64_t position) {
  // Loading never writes through base; the record keeps one pointer type for both directions.
  return MemoryStateStream{{memory_sli_func, memory_sli_peek}, const_cast<uint8_t *>(base), capacity, position, 0, 0};
}
MemoryStateStream state_stream_measure(uint64_t position) {
  return MemoryStateStream{{memory_sli_func, nullptr}, nullptr, 0, position, 1, 0};
}
FileStateStream state_stream_file_save(FILE *f) { return FileStateStream{{file_sli_func, nullptr}, f, 1, 0}; }
FileStateStream state_stream_file_load(FILE *f) { return FileStateStream{{file_sli_func, file_sli_peek}, f, 0, 0}; }

// The const_cast only lets the lookup helpers be reused; nothing is written through it.
bool state_stream_failed(const StateStream *st) {
  auto *s = const_cast<StateStream *>(st);
  if (auto *m = as_memory(s)) return m->failed;
  if (auto *f = as_file(s)) return f->failed;
  return false;
}

bool state_stream_saving(const StateStream *st) {
  auto *s = const_cast<StateStream *>(st);
  if (auto *m = as_memory(s)) return m->saving;
  if (auto *f = as_file(s)) return f->saving;
  return false;
}

namespace {

constexpr uint64_t kStretchChunk = 4096;  // other variants take a stretch a chunk at a time

// The checks of a memory transfer of n bytes: false (the stream failed) when
// it does not fit.
bool memory_fits(MemoryStateStream *m, uint64_t n) {
  if (m->failed) return false;
  // Without a base only the wrap of the position counts, so measuring is not held to its capacity
  // of 0.
  if (m->position + n < m->position || (m->base && (m->position > m->capacity || n > m->capacity - m->position))) {
    m->failed = 1;
    return false;
  }
  return true;
}

}  // namespace

void ss_save_zeros(StateStream *st, uint64_t n) {
  if (MemoryStateStream *m = as_memory(st); m && m->saving) {
    if (!memory_fits(m, n)) return;
    const uint64_t from = m->position, to = m->position + n;
    // Zeros written over a line known to hold zeros leave it so: the lines known stay true.
    if (m->base && n) {
      // Only the part outside the overlap is cleared. Saving 50 zeros at 100 with [120, 140)
      // already zero writes 100 to 119 and 140 to 149.
      const uint64_t kept_from = std::max(from, m->kept_zeros_from), kept_to = std::min(to, m->kept_zeros_to);
      if (kept_from < kept_to) {
        std::memset(m->base + from, 0, kept_from - from);
        std::memset(m->base + kept_to, 0, to - kept_to);
      } else {
        std::memset(m->base + from, 0, n);
      }
    }
    // Strictly longer, so the first of equal stretches stays. Adjacent calls are not joined, and
    // measuring records the stretch too.
    if (n > m->zeros_to - m->zeros_from) {
      m->zeros_from = from;
      m->zeros_to = to;
    }
    m->position = to;
    return;
  }
  uint8_t zeros[kStretchChunk] = {};
  // 10000 bytes go as 4096, 4096 and 1808. The failed test ends the loop early on a full disk or a
  // short file.
  for (uint64_t left = n; left > 0 && !state_stream_failed(st);) {
    const uint64_t part = left < kStretchChunk ? left : kStretchChunk;
    st->transfer(st, zeros, part);
    left -= part;
  }
}

void ss_skip(StateStream *st, uint64_t n) {
  if (MemoryStateStream *m = as_memory(st); m && !m->saving) {
    // Matches memory_sli_func, where a load without a buffer fails; a skip of 0 bytes is let
    // through.
    if (!m->base && n) m->failed = 1;
    if (!memory_fits(m, n)) return;
    m->position += n;
    return;
  }
  uint8_t chunk[kStretchChunk];
  for (uint64_t left = n; left > 0 && !state_stream_failed(st);) {
    const uint64_t part = left < kStretchChunk ? left : kStretchChunk;
    st->transfer(st, chunk, part);
    left -= part;
  }
}

namespace {
// Saves and loads with one sequence: v is laid out low byte first, transferred, then rebuilt from
// b. Saving leaves v with its own value, and a refused memory load does too, because b still holds
// the old bytes. The 16-bit value 0x1234 travels as 34 12.
template <typename T, int N>
void ss_le(StateStream *st, T &v) {
  uint8_t b[N];
  for (int i = 0; i < N; i++) b[i] = uint8_t(uint64_t(v) >> (8 * i));
  st->transfer(st, b, N);
  uint64_t r = 0;
  for (int i = 0; i < N; i++) r |= uint64_t(b[i]) << (8 * i);
  v = T(r);
}
}  // namespace

void ss_u8(StateStream *st, uint8_t &v) { st->transfer(st, &v, 1); }
void ss_u16(StateStream *st, uint16_t &v) { ss_le<uint16_t, 2>(st, v); }
void ss_u32(StateStream *st, uint32_t &v) { ss_le<uint32_t, 4>(st, v); }
void ss_u64(StateStream *st, uint64_t &v) { ss_le<uint64_t, 8>(st, v); }
// Goes through a byte because a bool may hold only 0 or 1; any nonzero byte loads as true.
void ss_bool(StateStream *st, bool &v) {
  uint8_t b = v ? 1 : 0;
  st->transfer(st, &b, 1);
  v = b != 0;
}
