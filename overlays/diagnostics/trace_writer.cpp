// Single producer, single consumer, no lock: the producer publishes the write
// position after the row's bytes, the worker publishes the read position after
// copying a row out, so each side only ever touches bytes the other has
// handed over.
#include "overlays/diagnostics/trace_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include "overlays/diagnostics/writer_ring.h"

namespace {

// The latched code is the index: 0 no error, 1 no room, 2 a bad row or length, 3 a failed file
// operation. A new code for Latch needs an entry here too. The texts are constants, so a caller
// may keep one after the writer is freed.
const char *const kErrorText[4] = {
    nullptr,
    "disk writer fell behind; bounded queue full",
    "diagnostic row exceeds its bounded buffer",
    "cannot write diagnostic file",
};

std::atomic<uint64_t (*)()> g_trace_clock{nullptr};

uint64_t NowMs() { return DiagNowMs(g_trace_clock); }

}  // namespace

// The settings and the ring's pointer are filled in before the thread starts and stay unchanged
// after that, so the worker reads them without a lock. The atomics carry all that changes between
// the two threads.
struct SnesTraceWriter {
  std::thread thread;
  std::atomic<int> stop{0};
  std::atomic<int> error{0};
  std::atomic<uint32_t> read_pos{0};
  std::atomic<uint32_t> write_pos{0};
  // The producer's own copy of the write position. write_pos is its published twin and moves only
  // once a whole row lies in the ring.
  uint32_t producer_pos = 0;
  char base_path[kTraceBasePathMax] = {};
  std::string header;
  uint64_t segment_limit = 0;
  int32_t segments_kept = 0;
  size_t ring_size = 0;
  std::unique_ptr<uint8_t[]> ring;
  std::atomic<bool> paused{false};

  // Worker-only state.
  FILE *segment = nullptr;
  uint32_t segment_number = 0;
  uint64_t segment_bytes = 0;
  bool dirty = false;
  uint64_t last_flush_ms = 0;
  std::unique_ptr<char[]> stream_buffer;
  uint8_t row[kTraceMaxRow];
};

namespace {

// Keeps the first error only: the exchange succeeds just while the code is still 0. If the queue
// fills (1) and the disk then fails (3), the reported reason stays 1.
void Latch(SnesTraceWriter *w, int code) {
  int expected = 0;
  w->error.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
}

// The number is padded to three digits but not limited to them: 7 gives "-007.csv", 1000 gives
// "-1000.csv".
void SegmentPath(const SnesTraceWriter *w, uint32_t n, char *out, size_t size) {
  std::snprintf(out, size, "%s-%03u.csv", w->base_path, n);
}

void CopyOut(const SnesTraceWriter *w, uint32_t at, uint8_t *out, size_t length) {
  DiagRingCopyOut(w->ring.get(), w->ring_size, at, out, length);
}

void CopyIn(SnesTraceWriter *w, uint32_t at, const uint8_t *in, size_t length) {
  DiagRingCopyIn(w->ring.get(), w->ring_size, at, in, length);
}

// Closing flushes what stdio still holds, so a full disk may show up only here; that is why the
// result counts as a write error. Without an open segment it succeeds.
bool CloseSegment(SnesTraceWriter *w) {
  if (!w->segment) return true;
  const bool ok = std::fclose(w->segment) == 0;
  w->segment = nullptr;
  return ok;
}

// Deletes the segment that falls out of the kept window, then creates segment
// n with its header.
bool OpenSegment(SnesTraceWriter *w, uint32_t n) {
  char path[kTraceBasePathMax + 32];
  // With 3 segments kept, opening number 4 removes number 1 and leaves 2, 3 and 4. A segment that
  // is already gone is no error.
  if (n > uint32_t(w->segments_kept)) {
    SegmentPath(w, n - uint32_t(w->segments_kept), path, sizeof(path));
    if (std::remove(path) != 0 && errno != ENOENT) return false;
  }
  SegmentPath(w, n, path, sizeof(path));
  w->segment = std::fopen(path, "wb");
  if (!w->segment) return false;
  w->segment_number = n;
  // setvbuf has to come before the first write to the stream. The one buffer serves each segment
  // in turn, which works because the old segment is closed before the next is opened.
  if (std::setvbuf(w->segment, w->stream_buffer.get(), _IOFBF, kTraceStreamBuffer) != 0) return false;
  if (!w->header.empty() && std::fwrite(w->header.data(), 1, w->header.size(), w->segment) != w->header.size())
    return false;
  // The header counts towards the segment limit.
  w->segment_bytes = w->header.size();
  w->dirty = !w->header.empty();
  return true;
}

// Makes the last folder level only: for "out/run/trace" it makes "out/run" and needs "out" to
// exist. The result of mkdir is ignored, since the folder may already be there and a missing one
// makes the fopen that follows fail.
void MakeFolderOf(const char *path) {
  const char *slash = std::strrchr(path, '/'), *back = std::strrchr(path, '\\');
  const char *cut = slash > back ? slash : back;
  if (!cut || cut == path) return;
  std::string folder(path, size_t(cut - path));
  ::mkdir(folder.c_str(), 0777);
}

void Worker(SnesTraceWriter *w) {
  // Thread names are cut to 15 characters by the system.
  pthread_setname_np(pthread_self(), "snes-trace-writ");
  MakeFolderOf(w->base_path);
  w->last_flush_ms = NowMs();
  if (!OpenSegment(w, 1)) {
    Latch(w, 3);
    CloseSegment(w);
    return;
  }
  uint32_t read = w->read_pos.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t write = w->write_pos.load(std::memory_order_acquire);
    // A stop overrides a pause, so closing a paused writer still drains its rows instead of
    // waiting for ever.
    const bool paused = w->paused.load(std::memory_order_acquire) && !w->stop.load(std::memory_order_acquire);
    if (read != write && !paused) {
      uint8_t len_bytes[4];
      CopyOut(w, read, len_bytes, 4);
      const uint32_t length = uint32_t(len_bytes[0]) | uint32_t(len_bytes[1]) << 8 | uint32_t(len_bytes[2]) << 16 |
                              uint32_t(len_bytes[3]) << 24;
      if (length < 1 || length > kTraceMaxRow) {
        Latch(w, 2);
        break;
      }
      CopyOut(w, uint32_t((read + 4) % w->ring_size), w->row, length);
      read = uint32_t((read + 4 + length) % w->ring_size);
      // From here the producer may overwrite these bytes, so the row is written to disk from the
      // private copy in w->row.
      w->read_pos.store(read, std::memory_order_release);
      // The test comes before the write, so a row is never split and a segment may pass the limit
      // by part of its last row. With a limit of 100, a segment at 95 still takes a 20-byte row
      // and ends at 115; the next row opens a new one.
      if (w->segment_bytes >= w->segment_limit) {
        if (!CloseSegment(w) || !OpenSegment(w, w->segment_number + 1)) {
          Latch(w, 3);
          break;
        }
      }
      if (std::fwrite(w->row, 1, length, w->segment) != length) {
        Latch(w, 3);
        break;
      }
      w->segment_bytes += length;
      w->dirty = true;
    } else if (read == write && (w->stop.load(std::memory_order_acquire) || w->error.load(std::memory_order_acquire))) {
      // Rows published just before stop are still drained.
      if (w->write_pos.load(std::memory_order_acquire) != read) continue;
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The timer is not restarted while nothing is dirty, so the first row after a quiet second or
    // more is flushed at once.
    if (w->dirty && NowMs() - w->last_flush_ms >= kTraceFlushMs) {
      if (std::fflush(w->segment) != 0) {
        Latch(w, 3);
        break;
      }
      w->dirty = false;
      w->last_flush_ms = NowMs();
    }
  }
  if (!CloseSegment(w)) Latch(w, 3);
}

}  // namespace

SnesTraceWriter *SnesTraceWriterOpenWithRing(const char *base_path, const char *header, uint64_t segment_limit,
                                             int32_t segments_kept, size_t ring_bytes) {
  // The smallest row takes 6 bytes of room (a 4-byte length, 1 byte of data, 1 byte kept free),
  // which a ring of 8 can hold. Positions are 32 bits wide, hence the upper bound.
  if (!base_path || !header || !segment_limit || segments_kept <= 0 || ring_bytes < 8 || ring_bytes > UINT32_MAX)
    return nullptr;
  const size_t n = std::strlen(base_path);
  if (n == 0 || n >= kTraceBasePathMax) return nullptr;
  std::unique_ptr<SnesTraceWriter> w(new (std::nothrow) SnesTraceWriter());
  if (!w) return nullptr;
  w->ring.reset(new (std::nothrow) uint8_t[ring_bytes]());
  w->stream_buffer.reset(new (std::nothrow) char[kTraceStreamBuffer]);
  if (!w->ring || !w->stream_buffer) return nullptr;
  try {
    w->header = header;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  std::memcpy(w->base_path, base_path, n + 1);
  w->segment_limit = segment_limit;
  w->segments_kept = segments_kept;
  w->ring_size = ring_bytes;
  try {
    // The worker uses the raw pointer from here on, so all its settings must be in place. The
    // folder and first file are made on that thread: a path that cannot be written still returns a
    // writer here, and the error shows later in Write, Error or Close.
    w->thread = std::thread(Worker, w.get());
  } catch (const std::system_error &) {
    return nullptr;
  }
  return w.release();
}

SnesTraceWriter *SnesTraceWriterOpen(const char *base_path, const char *header, uint64_t segment_limit,
                                     int32_t segments_kept) {
  return SnesTraceWriterOpenWithRing(base_path, header, segment_limit, segments_kept, kTraceRingBytes);
}

bool SnesTraceWriterWrite(SnesTraceWriter *w, const void *row, size_t length) {
  if (!w || w->error.load(std::memory_order_acquire) || w->stop.load(std::memory_order_acquire)) return false;
  if (!row || length == 0 || length > kTraceMaxRow) {
    Latch(w, 2);
    return false;
  }
  const uint32_t read = w->read_pos.load(std::memory_order_acquire);
  // Example with a ring of 16, producer at 3 and reader at 12: (3 + 16 - 12) % 16 = 7 bytes used,
  // 9 free, so the longest row that fits is 4 bytes.
  const size_t used = (w->producer_pos + w->ring_size - read) % w->ring_size;
  const size_t free = w->ring_size - used;
  // Four bytes for the length word and one that always stays empty. Without that spare byte a full
  // ring would have equal positions and look like an empty one.
  if (free < length + 5) {
    Latch(w, 1);
    return false;
  }
  const uint8_t len_bytes[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  CopyIn(w, w->producer_pos, len_bytes, 4);
  CopyIn(w, uint32_t((w->producer_pos + 4) % w->ring_size), static_cast<const uint8_t *>(row), length);
  w->producer_pos = uint32_t((w->producer_pos + 4 + length) % w->ring_size);
  w->write_pos.store(w->producer_pos, std::memory_order_release);
  return true;
}

const char *SnesTraceWriterError(const SnesTraceWriter *w) {
  return w ? kErrorText[w->error.load(std::memory_order_acquire)] : nullptr;
}

// The join comes before the error is read, so a failure in the final drain or close is reported as
// well. The producer must have finished with the writer, which is deleted here.
const char *SnesTraceWriterClose(SnesTraceWriter *w) {
  if (!w) return nullptr;
  w->stop.store(1, std::memory_order_release);
  if (w->thread.joinable()) w->thread.join();
  const char *text = kErrorText[w->error.load(std::memory_order_acquire)];
  delete w;
  return text;
}

void SnesTraceWriterPauseForTests(SnesTraceWriter *w, bool paused) {
  if (w) w->paused.store(paused, std::memory_order_release);
}

void SnesTraceWriterSetClockForTests(uint64_t (*now_ms)()) { g_trace_clock.store(now_ms, std::memory_order_release); }

size_t SnesTraceWriterQueuedForTests(const SnesTraceWriter *w) {
  if (!w) return 0;
  const uint32_t read = w->read_pos.load(std::memory_order_acquire), write = w->write_pos.load(std::memory_order_acquire);
  return (write + w->ring_size - read) % w->ring_size;
}
