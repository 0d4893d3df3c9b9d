// The replay writer: a bounded, asynchronous recorder of play. The emulation
// thread posts commands (begin a replay, store a snapshot, append a line,
// record a frame's digests, remove a file, end the replay) into a 16 MiB
// queue and never waits on the disk; the worker "snes-replay-writer" carries
// them out in order. A replay is a text file of the caller's lines and the
// writer's "S" (snapshot) and "H" (frame digest) records, with ".sav" (the
// snapshots back to back), ".config.ini", ".mods.toml" and ".mods.txt" beside
// it. Overload or failure latches an error the producer sees at once.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kReplayQueueBytes = 16u << 20;  // 16,777,216
constexpr size_t kReplayHeaderBytes = 28;
constexpr size_t kReplayBeginBytes = 20576;
constexpr size_t kReplayPathField = 1280, kReplayHeaderField = 512, kReplayConfigField = 1200,
                 kReplayManifestField = 1200, kReplayModsField = 16384;
constexpr size_t kReplayRemoveMax = 1400;
constexpr size_t kReplayMaxPart = 16777215;
constexpr size_t kReplayMaxPayload = 16777188;  // a payload this large or larger is refused
constexpr uint64_t kReplayFlushMs = 100;

struct SnesReplayWriter;

// A writer with its worker running and no replay open, or null.
SnesReplayWriter *SnesReplayWriterCreate();
// Starts a replay at `replay_path` (closing one that is open) with its header
// text, copies of the configuration file and the mod manifest (each only when
// it exists) and the mods text.
bool SnesReplayWriterBegin(SnesReplayWriter *writer, const char *replay_path, const char *header,
                           const char *config_path, const char *mods_manifest_path, const char *mods_text);
// Appends a snapshot to ".sav" and its "S offset length fnv" record.
bool SnesReplayWriterSnapshot(SnesReplayWriter *writer, const void *data, size_t length);
// Appends the text as it is (no newline added).
bool SnesReplayWriterLine(SnesReplayWriter *writer, const char *text);
// Writes "H frame fnv0 fnv1 fnv2 fnv3" of the four parts (not the parts).
bool SnesReplayWriterFrame(SnesReplayWriter *writer, uint32_t frame, const void *part0, size_t length0,
                           const void *part1, size_t length1, const void *part2, size_t length2, const void *part3,
                           size_t length3);
// Deletes a file (a missing one is fine).
bool SnesReplayWriterRemove(SnesReplayWriter *writer, const char *path);
// Closes the open replay.
bool SnesReplayWriterEnd(SnesReplayWriter *writer);
// The latched error's text, or null.
const char *SnesReplayWriterError(const SnesReplayWriter *writer);
// Carries out every queued command, closes what is open, frees the writer;
// the latched error's text (a constant) or null.
const char *SnesReplayWriterDestroy(SnesReplayWriter *writer);

// 32-bit FNV-1a (basis 0x811C9DC5, prime 0x01000193).
uint32_t ReplayFnv1a(const void *data, size_t length, uint32_t hash = 0x811C9DC5u);

// Test seams: a worker that holds off while paused; the flush clock (null:
// the monotonic clock, in milliseconds; process-wide).
void SnesReplayWriterPauseForTests(SnesReplayWriter *writer, bool paused);
// Bytes queued and not yet carried out.
size_t SnesReplayWriterQueuedForTests(const SnesReplayWriter *writer);
void SnesReplayWriterSetClockForTests(uint64_t (*now_ms)());
