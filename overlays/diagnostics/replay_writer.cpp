// Single producer, single consumer, no lock, as the trace writer: the
// producer publishes the write position after a command's bytes; the worker
// publishes the read position once it has finished with a command.
#include "overlays/diagnostics/replay_writer.h"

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
#include <time.h>

#include "overlays/diagnostics/writer_ring.h"

namespace {

// Indexed by the latched error code. Code 0 maps to null, so "no error" needs no extra test, and
// the texts are constants that outlive the writer.
const char *const kErrorText[4] = {
    nullptr,
    "replay disk writer fell behind; bounded queue full",
    "invalid or oversized replay write",
    "replay file write failed",
};

// The values travel through the queue as the first header word. Worker refuses a kind above kEnd,
// so kEnd has to stay the largest.
enum Kind : uint32_t { kBegin = 0, kSnapshot = 1, kLine = 2, kFrame = 3, kRemove = 4, kEnd = 5 };

// Offsets of the begin record's texts.
constexpr size_t kPathAt = 0, kHeaderAt = kPathAt + kReplayPathField, kConfigAt = kHeaderAt + kReplayHeaderField,
                 kManifestAt = kConfigAt + kReplayConfigField, kModsAt = kManifestAt + kReplayManifestField;
// The fields start at 0, 1280, 1792, 2992 and 4192; the last one adds 16384, which gives 20576.
static_assert(kModsAt + kReplayModsField == kReplayBeginBytes, "begin record layout");

std::atomic<uint64_t (*)()> g_replay_clock{nullptr};

uint64_t NowMs() { return DiagNowMs(g_replay_clock); }

// Bytes borrowed from the caller. Enqueue copies them into the queue before it returns, so the
// caller may reuse its buffer at once.
struct Part {
  const void *data;
  size_t length;
};

}  // namespace

struct SnesReplayWriter {
  std::thread thread;
  std::atomic<int> stop{0};
  std::atomic<int> error{0};
  std::atomic<uint32_t> read_pos{0};
  std::atomic<uint32_t> write_pos{0};
  // The producer's own copy of the write position. It needs no atomic because Enqueue alone uses
  // it; write_pos is what the worker sees.
  uint32_t producer_pos = 0;
  std::unique_ptr<uint8_t[]> queue;
  std::atomic<bool> paused{false};

  // Worker-only state.
  FILE *replay = nullptr;
  FILE *sav = nullptr;
  // Where the next snapshot starts in ".sav"; printed in its "S" record and set back to 0 by
  // Begin.
  uint64_t sav_offset = 0;
  uint64_t last_flush_ms = 0;
  // True when a command has run since the last flush, so an idle worker does not flush again and
  // again.
  bool ran_since_flush = false;
  // Lent to the two streams by setvbuf, so they must outlive the open files. The worker closes
  // both files before it ends, and the writer is freed only after the join.
  std::unique_ptr<char[]> replay_buffer, sav_buffer;
  // Scratch for the begin and remove commands, whose texts may wrap in the queue but are needed in
  // one piece. Commands run one at a time, so one buffer is enough.
  char command[kReplayBeginBytes];
};

namespace {

// Keeps the first error: the exchange succeeds only while the code is still 0. Producer and worker
// may both call it, so a plain store could replace the cause with a later effect.
void Latch(SnesReplayWriter *w, int code) {
  int expected = 0;
  w->error.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
}

uint32_t Wrap(size_t at) { return uint32_t(at % kReplayQueueBytes); }

void CopyIn(SnesReplayWriter *w, uint32_t at, const void *data, size_t length) {
  DiagRingCopyIn(w->queue.get(), kReplayQueueBytes, at, data, length);
}

void CopyOut(const SnesReplayWriter *w, uint32_t at, void *out, size_t length) {
  DiagRingCopyOut(w->queue.get(), kReplayQueueBytes, at, out, length);
}

// The queue bytes [at, at + length) as at most two runs.
template <typename Fn>
bool EachRun(const SnesReplayWriter *w, uint32_t at, size_t length, Fn fn) {
  // With `at` 16777210 and length 10, the first run has 6 bytes and the second has 4 from the
  // queue's start. `at` must be below the queue size or the subtraction wraps.
  const size_t first = std::min(length, kReplayQueueBytes - at);
  if (first && !fn(&w->queue[at], first)) return false;
  if (length > first && !fn(&w->queue[0], length - first)) return false;
  return true;
}

bool Put(FILE *f, const void *data, size_t length) { return length == 0 || std::fwrite(data, 1, length, f) == length; }

// Producer side of the queue. It checks first, copies the header and the parts, and publishes
// last, so a refused command leaves nothing for the worker to see.
bool Enqueue(SnesReplayWriter *w, uint32_t kind, uint32_t value, const Part *parts, int n_parts) {
  if (!w || w->stop.load(std::memory_order_acquire) || w->error.load(std::memory_order_acquire)) return false;
  size_t payload = 0;
  for (int i = 0; i < n_parts; i++) {
    // A null pointer is accepted only with length 0.
    if (parts[i].length && !parts[i].data) {
      Latch(w, 2);
      return false;
    }
    payload += parts[i].length;
  }
  // The limit is the queue size less the 28 header bytes. Such a payload could not fit even an
  // empty queue, so it counts as invalid (2), not as overload (1).
  if (payload >= kReplayMaxPayload) {
    Latch(w, 2);
    return false;
  }
  // Pairs with the worker's release store. An older value only makes the queue look fuller than it
  // is.
  const uint32_t read = w->read_pos.load(std::memory_order_acquire);
  // Adding the queue size first keeps the difference positive after a wrap: producer at 100 and
  // reader at 16777200 give 116 bytes used.
  const size_t used = (w->producer_pos + kReplayQueueBytes - read) % kReplayQueueBytes;
  // One byte stays free, because equal positions mean empty and a completely full queue would look
  // the same.
  if (kReplayQueueBytes - used < kReplayHeaderBytes + payload + 1) {
    Latch(w, 1);
    return false;
  }
  // Kind, payload length, value and up to four part lengths: seven words, 28 bytes. The part
  // lengths let Run split a frame's payload again.
  uint32_t header[7] = {kind, uint32_t(payload), value, 0, 0, 0, 0};
  for (int i = 0; i < n_parts && i < 4; i++) header[3 + i] = uint32_t(parts[i].length);
  uint8_t bytes[kReplayHeaderBytes];
  // Written low byte first; Worker puts the words together in the same order.
  for (int i = 0; i < 7; i++)
    for (int b = 0; b < 4; b++) bytes[4 * i + b] = uint8_t(header[i] >> (8 * b));
  uint32_t at = w->producer_pos;
  CopyIn(w, at, bytes, sizeof(bytes));
  at = Wrap(at + kReplayHeaderBytes);
  for (int i = 0; i < n_parts; i++) {
    if (parts[i].length) CopyIn(w, at, parts[i].data, parts[i].length);
    at = Wrap(at + parts[i].length);
  }
  w->producer_pos = at;
  // The release store makes the copied bytes visible to the worker together with the new position.
  // Storing it before the copies would let the worker read unfinished data.
  w->write_pos.store(at, std::memory_order_release);
  return true;
}

// Closes both files even if the first close fails, and clears the pointers either way, since a
// stream must not be closed twice. Buffered data is written here, so a full disk may show up only
// now.
bool CloseBoth(SnesReplayWriter *w) {
  bool ok = true;
  if (w->sav) ok = std::fclose(w->sav) == 0 && ok;
  if (w->replay) ok = std::fclose(w->replay) == 0 && ok;
  w->sav = w->replay = nullptr;
  return ok;
}

// Copies a file that may be missing; any other failure fails.
bool copy_optional(const std::string &source, const std::string &destination) {
  FILE *in = std::fopen(source.c_str(), "rb");
  // A missing source counts as success, and no destination is created.
  if (!in) return errno == ENOENT;
  FILE *out = std::fopen(destination.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char chunk[8192];
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) ok = std::fwrite(chunk, 1, n, out) == n;
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  ok = ok && !std::ferror(in);
  ok = std::fclose(in) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  return ok;
}

// Opens the new replay from the texts in `command`. On failure it leaves open files as they are:
// the worker then stops and closes them on its way out.
bool Begin(SnesReplayWriter *w) {
  if (!CloseBoth(w)) return false;
  const std::string path(w->command + kPathAt);
  w->replay = std::fopen(path.c_str(), "wb");
  if (!w->replay) return false;
  // setvbuf has to come before any other use of the stream, and 65536 must match the size
  // allocated in SnesReplayWriterCreate.
  if (std::setvbuf(w->replay, w->replay_buffer.get(), _IOFBF, 65536) != 0) return false;
  w->sav = std::fopen((path + ".sav").c_str(), "wb");
  if (!w->sav) return false;
  if (std::setvbuf(w->sav, w->sav_buffer.get(), _IOFBF, 65536) != 0) return false;
  const char *header = w->command + kHeaderAt;
  if (!Put(w->replay, header, std::strlen(header))) return false;
  if (!copy_optional(w->command + kConfigAt, path + ".config.ini")) return false;
  if (!copy_optional(w->command + kManifestAt, path + ".mods.toml")) return false;
  FILE *mods = std::fopen((path + ".mods.txt").c_str(), "wb");
  if (!mods) return false;
  const char *text = w->command + kModsAt;
  const bool wrote = Put(mods, text, std::strlen(text));
  // The close comes first in the test so that the file is closed even when the write failed.
  if (std::fclose(mods) != 0 || !wrote) return false;
  w->sav_offset = 0;
  return true;
}

// Carries out the command at `at`; false on failure (error 3).
bool Run(SnesReplayWriter *w, const uint32_t header[7], uint32_t at) {
  const uint32_t length = header[1];
  switch (header[0]) {
    case kBegin:
      if (length != kReplayBeginBytes) return false;
      CopyOut(w, at, w->command, kReplayBeginBytes);
      // Guarantees that the strlen of the last field, the mods text, ends inside the buffer.
      w->command[kReplayBeginBytes - 1] = 0;
      return Begin(w);
    case kSnapshot: {
      if (!w->sav) return false;
      // Carried from one run to the next, so a snapshot that wraps gets the same hash as one in a
      // single piece.
      uint32_t hash = 0x811C9DC5u;
      if (!EachRun(w, at, length, [&](const uint8_t *p, size_t n) {
            hash = ReplayFnv1a(p, n, hash);
            return Put(w->sav, p, n);
          }))
        return false;
      // Prints the offset before it advances: after a first snapshot of 100 bytes at offset 0, the
      // second is recorded at offset 100.
      if (w->replay && std::fprintf(w->replay, "S %zu %u %08x\n", size_t(w->sav_offset), length, hash) < 0)
        return false;
      w->sav_offset += length;
      return true;
    }
    case kLine:
      if (!w->replay) return false;
      return EachRun(w, at, length, [&](const uint8_t *p, size_t n) { return Put(w->replay, p, n); });
    case kFrame: {
      if (!w->replay) return false;
      uint32_t hashes[4];
      uint32_t part_at = at;
      // Hashes each part where it lies in the queue, using the header's lengths to find the next
      // one. An empty part yields the starting value, 811c9dc5.
      for (int i = 0; i < 4; i++) {
        hashes[i] = 0x811C9DC5u;
        EachRun(w, part_at, header[3 + i], [&](const uint8_t *p, size_t n) {
          hashes[i] = ReplayFnv1a(p, n, hashes[i]);
          return true;
        });
        part_at = Wrap(part_at + header[3 + i]);
      }
      return std::fprintf(w->replay, "H %u %08x %08x %08x %08x\n", header[2], hashes[0], hashes[1], hashes[2],
                          hashes[3]) >= 0;
    }
    case kRemove: {
      if (length == 0 || length > kReplayRemoveMax) return false;
      // The length includes the terminating zero that SnesReplayWriterRemove queued.
      CopyOut(w, at, w->command, length);
      w->command[length - 1] = 0;
      return std::remove(w->command) == 0 || errno == ENOENT;
    }
    case kEnd:
      // Succeeds as well when no replay is open.
      return CloseBoth(w);
    default:
      return false;
  }
}

// Hands the buffered bytes to the operating system but does not force them onto the disk. Both
// files are tried even if one fails.
bool Flush(SnesReplayWriter *w) {
  bool ok = true;
  if (w->sav) ok = std::fflush(w->sav) == 0 && ok;
  if (w->replay) ok = std::fflush(w->replay) == 0 && ok;
  return ok;
}

void Worker(SnesReplayWriter *w) {
  pthread_setname_np(pthread_self(), "snes-replay-wri");  // names are cut to 15 characters
  w->last_flush_ms = NowMs();
  // Relaxed is enough: only this thread stores read_pos once it runs.
  uint32_t read = w->read_pos.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t write = w->write_pos.load(std::memory_order_acquire);
    // Stopping overrides the pause; otherwise a paused worker would never drain the queue and the
    // join in SnesReplayWriterDestroy would hang.
    const bool paused = w->paused.load(std::memory_order_acquire) && !w->stop.load(std::memory_order_acquire);
    if (read != write && !paused) {
      uint8_t bytes[kReplayHeaderBytes];
      CopyOut(w, read, bytes, sizeof(bytes));
      uint32_t header[7];
      for (int i = 0; i < 7; i++)
        header[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                    uint32_t(bytes[4 * i + 3]) << 24;
      // After a failure the commands still queued are dropped, and the latched error makes Enqueue
      // refuse new ones.
      if (header[0] > kEnd || !Run(w, header, Wrap(read + kReplayHeaderBytes))) {
        Latch(w, 3);
        break;
      }
      read = Wrap(size_t(read) + kReplayHeaderBytes + header[1]);
      // Published only after Run, which reads payloads straight from the queue. Any earlier, the
      // producer could overwrite bytes still in use.
      w->read_pos.store(read, std::memory_order_release);
      w->ran_since_flush = true;
      // Needed besides the idle flush below, because a steady stream of commands might never let
      // the worker go idle.
      if (w->replay && NowMs() - w->last_flush_ms >= kReplayFlushMs) {
        if (!Flush(w)) {
          Latch(w, 3);
          break;
        }
        w->last_flush_ms = NowMs();
        w->ran_since_flush = false;
      }
    } else if (read == write && (w->stop.load(std::memory_order_acquire) || w->error.load(std::memory_order_acquire))) {
      // A command may have been published between the load of `write` and the sight of the stop or
      // error flag. Looking again keeps it from being lost.
      if (w->write_pos.load(std::memory_order_acquire) != read) continue;
      break;
    } else {
      // Reached when the queue is empty or the worker is paused. The producer sends no wake-up, so
      // the worker polls.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (w->ran_since_flush && NowMs() - w->last_flush_ms >= kReplayFlushMs) {
        if (!Flush(w)) {
          Latch(w, 3);
          break;
        }
        w->last_flush_ms = NowMs();
        w->ran_since_flush = false;
      }
    }
  }
  // Runs on every way out of the loop. A close failure is latched only if no earlier error is.
  if (!CloseBoth(w)) Latch(w, 3);
}

}  // namespace

uint32_t ReplayFnv1a(const void *data, size_t length, uint32_t hash) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // The product wraps at 32 bits by design. From the default start, the single byte 0x61 gives
  // E40C292C.
  for (size_t i = 0; i < length; i++) hash = (hash ^ p[i]) * 0x01000193u;
  return hash;
}

SnesReplayWriter *SnesReplayWriterCreate() {
  std::unique_ptr<SnesReplayWriter> w(new (std::nothrow) SnesReplayWriter());
  if (!w) return nullptr;
  w->queue.reset(new (std::nothrow) uint8_t[kReplayQueueBytes]());
  w->replay_buffer.reset(new (std::nothrow) char[65536]);
  w->sav_buffer.reset(new (std::nothrow) char[65536]);
  if (!w->queue || !w->replay_buffer || !w->sav_buffer) return nullptr;
  try {
    // The thread starts last, because Worker uses the queue and buffers at once. If it cannot
    // start, the unique_ptr frees everything.
    w->thread = std::thread(Worker, w.get());
  } catch (const std::system_error &) {
    return nullptr;
  }
  return w.release();
}

bool SnesReplayWriterBegin(SnesReplayWriter *w, const char *replay_path, const char *header, const char *config_path,
                           const char *mods_manifest_path, const char *mods_text) {
  if (!w || w->stop.load() || w->error.load()) return false;
  struct Field {
    const char *text;
    size_t at, size;
  } fields[5] = {{replay_path, kPathAt, kReplayPathField},
                 {header, kHeaderAt, kReplayHeaderField},
                 {config_path, kConfigAt, kReplayConfigField},
                 {mods_manifest_path, kManifestAt, kReplayManifestField},
                 {mods_text, kModsAt, kReplayModsField}};
  for (const Field &f : fields) {
    // A text must leave room for its terminating zero, so a path may have at most 1279 characters.
    // strnlen stops at the field's end even if the text goes on.
    if (!f.text || strnlen(f.text, f.size) >= f.size) {
      Latch(w, 2);
      return false;
    }
  }
  // Built on the producer's stack: no allocation on this path.
  char record[kReplayBeginBytes] = {};
  // Copies no terminators; the zero-filled record supplies them.
  for (const Field &f : fields) std::memcpy(record + f.at, f.text, std::strlen(f.text));
  const Part part{record, sizeof(record)};
  return Enqueue(w, kBegin, 0, &part, 1);
}

bool SnesReplayWriterSnapshot(SnesReplayWriter *w, const void *data, size_t length) {
  // A null writer falls through to Enqueue, which returns false. Lengths from 16777188 up to this
  // limit pass here and are refused there with the same error.
  if (w && length > kReplayMaxPart && !w->stop.load() && !w->error.load()) {
    Latch(w, 2);
    return false;
  }
  const Part part{data, length};
  return Enqueue(w, kSnapshot, 0, &part, 1);
}

bool SnesReplayWriterLine(SnesReplayWriter *w, const char *text) {
  // Unlike the other refusals of bad input, a null text latches no error.
  if (!text) return false;
  const size_t n = strnlen(text, kReplayQueueBytes);
  if (w && n >= kReplayQueueBytes && !w->stop.load() && !w->error.load()) {
    Latch(w, 2);
    return false;
  }
  const Part part{text, n};
  return Enqueue(w, kLine, 0, &part, 1);
}

bool SnesReplayWriterFrame(SnesReplayWriter *w, uint32_t frame, const void *part0, size_t length0, const void *part1,
                           size_t length1, const void *part2, size_t length2, const void *part3, size_t length3) {
  const Part parts[4] = {{part0, length0}, {part1, length1}, {part2, length2}, {part3, length3}};
  // Bounding each part first keeps the sum in Enqueue from overflowing and each length within its
  // 32-bit header word.
  for (const Part &p : parts) {
    if (w && p.length > kReplayMaxPart && !w->stop.load() && !w->error.load()) {
      Latch(w, 2);
      return false;
    }
  }
  return Enqueue(w, kFrame, frame, parts, 4);
}

bool SnesReplayWriterRemove(SnesReplayWriter *w, const char *path) {
  if (!w || w->stop.load() || w->error.load()) return false;
  if (!path || strnlen(path, kReplayRemoveMax) >= kReplayRemoveMax) {
    Latch(w, 2);
    return false;
  }
  // Counts the terminating zero, so the worker receives a complete string.
  const Part part{path, std::strlen(path) + 1};
  return Enqueue(w, kRemove, 0, &part, 1);
}

bool SnesReplayWriterEnd(SnesReplayWriter *w) { return Enqueue(w, kEnd, 0, nullptr, 0); }

const char *SnesReplayWriterError(const SnesReplayWriter *w) {
  return w ? kErrorText[w->error.load(std::memory_order_acquire)] : nullptr;
}

const char *SnesReplayWriterDestroy(SnesReplayWriter *w) {
  if (!w) return nullptr;
  // Lets the worker drain the queue and close its files before the join returns. The error is read
  // after that, since the last writes may still latch one. No other call may use the writer during
  // or after this.
  w->stop.store(1, std::memory_order_release);
  if (w->thread.joinable()) w->thread.join();
  const char *text = kErrorText[w->error.load(std::memory_order_acquire)];
  delete w;
  return text;
}

void SnesReplayWriterPauseForTests(SnesReplayWriter *w, bool paused) {
  if (w) w->paused.store(paused, std::memory_order_release);
}

void SnesReplayWriterSetClockForTests(uint64_t (*now_ms)()) { g_replay_clock.store(now_ms, std::memory_order_release); }

size_t SnesReplayWriterQueuedForTests(const SnesReplayWriter *w) {
  if (!w) return 0;
  const uint32_t read = w->read_pos.load(std::memory_order_acquire), write = w->write_pos.load(std::memory_order_acquire);
  // Counts the headers too, and a command still being carried out.
  return (write + kReplayQueueBytes - read) % kReplayQueueBytes;
}
