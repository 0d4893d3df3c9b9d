// The rollback blob: a snapshot, the game's execution blob and the
// execution-state record in one buffer, read from its end:
//   snapshot (n) | game execution blob (L) | L (u32) | "RBRS" record (18,568)
// Run-ahead, rollback netplay and the save-state blocks of the game plug-ins
// use it to resume bit-exactly in the middle of a frame. The netplay variants
// blank the audio output ring first so that every peer's bytes agree.
// Emulation thread only; nothing is allocated per call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/state/execution_state.h"

constexpr size_t kRollbackTail = kExecStateBytes + 4;        // 18,572
constexpr size_t kRollbackSnapshotReserve = 1048576;          // room kept for the snapshot
constexpr size_t kRollbackBaseBound = kRollbackSnapshotReserve + kRollbackTail;  // 1,067,148

extern "C" {

size_t RtlRollbackSaveToMemory(uint8_t *buffer, size_t capacity);
// Loads a blob; on any failure the running game is left as it was (the sound
// already produced keeps playing either way).
bool RtlRollbackLoadFromMemory(const uint8_t *bytes, size_t length);
// Test switch for the rollback self-test: a load leaves the work-RAM byte at
// the offset as it was (-1, the default: everything is restored).
void RtlRollbackTestLeaveWramUnrestored(int offset);
// True while a rollback blob's snapshot is being loaded.
bool RtlIsRollbackLoad(void);
// Buffer size a rollback blob may need.
size_t RtlRollbackSnapshotBound(void);

// A rollback blob written with a blank audio output ring.
size_t RtlNetplaySnapshotToMemory(uint8_t *buffer, size_t capacity);
// Leading blob bytes netplay digests cover (the record is never hashed).
size_t RtlNetplaySnapshotHashedBytes(size_t size);
// RtlSaveSnapshot with a blank audio output ring.
bool RtlSaveSnapshotRingBlanked(const char *path);

// Where the S-DSP's sound producer stands (0 without a console), and taking
// it back there: a position behind the read cursor leaves out the frames
// made again up to it, as the player heard their time already. Both take the
// APU mutex.
uint32_t RtlAudioProducerCursor(void);
void RtlAudioRewindProducer(uint32_t position);
// Takes the producer back to a position whose frames a replay makes again,
// the queue left readable meanwhile (each frame made again replaces the one
// not yet read); takes the APU mutex.
void RtlAudioReplayProducerFrom(uint32_t position);

}  // extern "C"
