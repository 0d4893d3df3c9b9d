// Register write log: a fixed ring, one 12-byte store per logged write.
#include "ppu/ppu_wlog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "ppu/ppu_console.h"

uint8_t g_ppu_wlog_src = kPpuWlogSrcCpu;

namespace {

constexpr int16_t kAfterLastLine = 225;  // stamp of writes after line 224

std::array<PpuWriteLogEntry, kPpuWlogCapacity> s_wlog;
uint32_t s_wlog_head = 0;  // entries ever written (mod 2^32)
bool s_wlog_wrapped = false;  // the ring has been filled once; survives the count wrapping
int16_t s_wlog_line = kAfterLastLine;
uint32_t s_wlog_line_frame = 0xFFFFFFFFu;

int16_t current_stamp(uint32_t frame) { return frame == s_wlog_line_frame ? s_wlog_line : 0; }

}  // namespace

extern "C" {

void ppu_wlog_note_reg(uint16_t reg, uint8_t value) {
  const uint32_t frame = ppu_console_frame();
  PpuWriteLogEntry &e = s_wlog[s_wlog_head++ % kPpuWlogCapacity];
  if (s_wlog_head > kPpuWlogCapacity) s_wlog_wrapped = true;
  e.frame = frame;
  e.line = current_stamp(frame);
  e.reg = reg;
  e.value = value;
  e.source = g_ppu_wlog_src;
  e.reserved[0] = e.reserved[1] = 0;
}

void ppu_wlog_note_run(uint16_t base, const uint8_t pattern[4], unsigned first, const uint8_t *values, size_t n) {
  // An entry is its first eight bytes (frame, stamp, register), the same for
  // every write to a register in the run, and its last four (value, source,
  // the reserved bytes' zeros), each one store on a little-endian host.
  static_assert(offsetof(PpuWriteLogEntry, value) == 8, "write log entry layout");
  const uint32_t frame = ppu_console_frame();
  const uint64_t stamp = frame | uint64_t(uint16_t(current_stamp(frame))) << 32;
  uint64_t heads[4];
  for (unsigned k = 0; k < 4; ++k) heads[k] = stamp | uint64_t(base | pattern[(first + k) & 3]) << 48;
  const uint32_t source = uint32_t(g_ppu_wlog_src) << 8;
  size_t i = 0;
  while (i < n) {
    // The stretch of the ring up to its end, without a wrap inside.
    const uint32_t at = s_wlog_head % kPpuWlogCapacity;
    const size_t run = std::min<size_t>(n - i, kPpuWlogCapacity - at);
    if constexpr (std::endian::native == std::endian::little) {
      unsigned char *out = reinterpret_cast<unsigned char *>(&s_wlog[at]);
      const auto put = [&](uint64_t head, uint8_t value) {
        const uint32_t tail = value | source;
        std::memcpy(out, &head, 8);
        std::memcpy(out + 8, &tail, 4);
        out += sizeof(PpuWriteLogEntry);
      };
      // Four at a time, each with its register's head held.
      const uint64_t h0 = heads[i & 3], h1 = heads[(i + 1) & 3], h2 = heads[(i + 2) & 3], h3 = heads[(i + 3) & 3];
      size_t k = 0;
      for (; k + 4 <= run; k += 4, i += 4) {
        put(h0, values[i]);
        put(h1, values[i + 1]);
        put(h2, values[i + 2]);
        put(h3, values[i + 3]);
      }
      for (; k < run; ++k, ++i) put(heads[i & 3], values[i]);
    } else {
      for (size_t k = 0; k < run; ++k, ++i) {
        PpuWriteLogEntry &e = s_wlog[at + k];
        e.frame = uint32_t(heads[i & 3]);
        e.line = int16_t(heads[i & 3] >> 32);
        e.reg = uint16_t(heads[i & 3] >> 48);
        e.value = values[i];
        e.source = uint8_t(source >> 8);
        e.reserved[0] = e.reserved[1] = 0;
      }
    }
    // As one store at a time would: the ring has filled once when a count
    // after a store passed its size (counted without the 32-bit wrap).
    if (uint64_t(s_wlog_head) + run > kPpuWlogCapacity) s_wlog_wrapped = true;
    s_wlog_head += uint32_t(run);
  }
}

void ppu_wlog_note_line(int line) {
  s_wlog_line = int16_t(line + 1);
  s_wlog_line_frame = ppu_console_frame();
}

void ppu_wlog_position(uint32_t *out_frame, int16_t *out_line) {
  const uint32_t frame = ppu_console_frame();
  if (out_frame) *out_frame = frame;
  if (out_line) *out_line = current_stamp(frame);
}

int ppu_wlog_collect(uint32_t frame, PpuWriteLogEntry *out, int capacity, int *out_evicted) {
  if (out_evicted) *out_evicted = 0;
  if ((s_wlog_head == 0 && !s_wlog_wrapped) || capacity < 1 || !out) return 0;
  const uint32_t prev = frame - 1;
  const bool wrapped = s_wlog_wrapped;
  const uint32_t first = wrapped ? s_wlog_head - kPpuWlogCapacity : 0;
  if (wrapped && out_evicted) {
    const PpuWriteLogEntry &oldest = s_wlog[first % kPpuWlogCapacity];
    // "Frame F or later" in wrapping frame arithmetic: at most half the
    // counter's range ahead of F.
    const bool at_or_after = int32_t(oldest.frame - frame) >= 0;
    const bool prev_vblank = oldest.frame == prev && oldest.line >= kAfterLastLine;
    *out_evicted = (at_or_after || prev_vblank) ? 1 : 0;
  }
  int n = 0;
  for (uint32_t i = first; i != s_wlog_head && n < capacity; i++) {
    const PpuWriteLogEntry &e = s_wlog[i % kPpuWlogCapacity];
    if (e.frame == prev && e.line >= kAfterLastLine) {
      out[n] = e;
      out[n].frame = frame;
      out[n].line = -1;
      n++;
    } else if (e.frame == frame && e.line <= 224) {
      out[n++] = e;
    }
  }
  return n;
}

const char *ppu_wlog_source_name(uint8_t source) {
  switch (source) {
    case kPpuWlogSrcCpu: return "cpu";
    case kPpuWlogSrcDma: return "dma";
    case kPpuWlogSrcHdma: return "hdma";
    case kPpuWlogSrcReplay: return "replay";
    default: return "?";
  }
}

}  // extern "C"

void ppu_wlog_clear_for_test() {
  s_wlog_head = 0;
  s_wlog_wrapped = false;
  s_wlog_line = kAfterLastLine;
  s_wlog_line_frame = 0xFFFFFFFFu;
  g_ppu_wlog_src = kPpuWlogSrcCpu;
}
