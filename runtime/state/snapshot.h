// Snapshots: the whole running game (the console walk followed by the game's
// extra save) in the "SLTR" format, optionally wrapped in "RSGUARD" for games
// that declare an identity. Layout: "SLTR", version (u32, 11 written, 6-11
// read), the console walk of that version, then the game's extra bytes.
//
// A load that fails part-way leaves the running game as it was: the loaders
// take an in-memory copy of the live state first and walk it back in when the
// stored one turns out to be damaged.
//
// Emulation thread only; the walks hold the APU mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kSnapshotVersion = 11;
constexpr uint32_t kSnapshotOldestVersion = 6;
constexpr size_t kSnapshotHeader = 8;
// Largest snapshot file the loader reads into memory (far above any real one).
constexpr size_t kSnapshotMaxFileSize = 64u * 1024u * 1024u;

extern "C" {

// Writes a snapshot file (through a temporary file renamed into place).
bool RtlSaveSnapshot(const char *path);
// Writes into the buffer; returns the size, 0 on failure. A null buffer
// measures (guard wrapper included).
size_t RtlSaveSnapshotToMemory(uint8_t *buffer, size_t capacity);
// A buffer's stretch of zeros, as offsets [from, to); empty when from == to;
// and the buffer's 64-byte lines known to hold zeros (ZeroLines), which
// count for the buffer and capacity named beside them only.
struct RtlSnapshotZeros {
  uint64_t from = 0, to = 0;
  std::vector<uint64_t> lines;
  const uint8_t *lines_buffer = nullptr;
  size_t lines_capacity = 0;
};
// As RtlSaveSnapshotToMemory, into a buffer that holds zeros in `zeros` (the
// stretch the snapshot written there last left, and the lines known to hold
// zeros; none for a new buffer), which are not written again; `zeros` then
// names this snapshot's longest stretch of zeros, empty when the save failed,
// and the lines the buffer now holds zeros in. The bytes come out the same;
// large blocks go around the caches, as such a buffer (a rewind ring's slot)
// is read back only on a rewind.
size_t RtlSaveSnapshotOver(uint8_t *buffer, size_t capacity, RtlSnapshotZeros *zeros);
bool RtlLoadSnapshot(const char *path);
// Guarded or plain input, as the game's identity hook demands.
bool RtlLoadSnapshotFromMemory(const uint8_t *bytes, size_t length);
// Header plus console walk only (no game extra); 11 in *out_version when given.
size_t RtlSnapshotGuestSize(uint32_t *out_version);

// Snapshots that travel between machines are always guarded: by the game's
// identity when it has one, else by its id. The loader refuses anything that
// is not wrapped for this game or whose CRC does not match.
size_t RtlSaveSnapshotForPeer(uint8_t *buffer, size_t capacity);
bool RtlLoadSnapshotFromPeer(const uint8_t *bytes, size_t length);

}  // extern "C"

// The identity peer snapshots are wrapped with, or null when there is none.
const char *snapshot_peer_identity();
// The flag RtlIsRollbackLoad reports; the rollback loader sets it around its
// snapshot load (mod voices keep playing and the generation is kept).
bool snapshot_rollback_load_flag();
void snapshot_set_rollback_load_flag(bool on);
// Releases the copy of the live state kept for failed loads.
void snapshot_release_backup();

// The undo copy the loaders keep. take() saves the live state (console walk
// and the game's extra save) into a buffer owned here; restore() walks it back
// in. Rollback loads use it around the game's execution blob as well.
bool snapshot_backup_take();
void snapshot_backup_restore();
