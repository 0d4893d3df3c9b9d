// The trace writer: a bounded, asynchronous writer of diagnostic rows (CSV
// lines, say). One producer thread hands rows in and never waits on the disk;
// the worker "snes-trace-writer" writes them into rotating segments
// "<base>-NNN.csv", each opening with the header, and keeps the newest few.
// When the disk cannot keep up the writer latches an error, refuses further
// rows and names the reason at close; it never blocks and never drops rows
// silently.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kTraceRingBytes = 4u << 20;  // 4,194,304
constexpr size_t kTraceMaxRow = 8192;
constexpr size_t kTraceBasePathMax = 2048;
constexpr size_t kTraceStreamBuffer = 65536;
constexpr uint64_t kTraceFlushMs = 1000;

struct SnesTraceWriter;

// A writer over segments "<base_path>-001.csv", "-002.csv", ..., started anew
// once one holds `segment_limit` bytes, at most `segments_kept` of them on
// disk. Null for a null or zero argument, a base path of 2,048 characters or
// more, or no memory or thread.
SnesTraceWriter *SnesTraceWriterOpen(const char *base_path, const char *header, uint64_t segment_limit,
                                     int32_t segments_kept);
// Queues one row (1 to 8,192 bytes); false when it was not queued: no writer,
// an error latched, close begun, a bad row (error 2) or no room (error 1).
bool SnesTraceWriterWrite(SnesTraceWriter *writer, const void *row, size_t length);
// The latched error's text, or null.
const char *SnesTraceWriterError(const SnesTraceWriter *writer);
// Writes every queued row, closes the last segment, frees the writer; the
// latched error's text (a constant) or null.
const char *SnesTraceWriterClose(SnesTraceWriter *writer);

// Test seams: a writer with a smaller ring; a worker that holds off reading
// while paused; the clock the flush timing reads (null: the monotonic clock,
// in milliseconds). Process-wide clock; tests put it back with null.
SnesTraceWriter *SnesTraceWriterOpenWithRing(const char *base_path, const char *header, uint64_t segment_limit,
                                             int32_t segments_kept, size_t ring_bytes);
void SnesTraceWriterPauseForTests(SnesTraceWriter *writer, bool paused);
// Bytes queued and not yet taken by the worker (length words included).
size_t SnesTraceWriterQueuedForTests(const SnesTraceWriter *writer);
void SnesTraceWriterSetClockForTests(uint64_t (*now_ms)());
