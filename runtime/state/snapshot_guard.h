// The "RSGUARD" wrapper: binds a snapshot to one game by an identity text and
// a CRC-32 over header and payload. Layout (little-endian):
//   0 "RSGUARD" 0x01, 8 payload length L (u64), 16 identity (32 bytes, zero
//   padded), 48 payload, 48 + L CRC-32 of the first 48 + L bytes.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSnapshotGuardHeader = 48;
constexpr size_t kSnapshotGuardOverhead = 52;  // header and CRC trailer
constexpr size_t kSnapshotGuardIdentityBytes = 32;

extern "C" {

// True for a non-null identity of 1 to 31 characters.
bool snes_snapshot_guard_identity_valid(const char *identity);
// Wraps a payload already at offset 48 of the buffer; returns the total length
// (payload + 52), or 0 for an invalid identity or too small a buffer. A null
// buffer measures.
size_t snes_snapshot_guard_finish(uint8_t *buffer, size_t capacity, size_t payload_length, const char *identity);
// Unwraps. Guarded input needs a valid identity that matches, the exact
// length and the CRC; unguarded input is the payload itself, and is refused
// when an identity is asked for.
bool snes_snapshot_guard_open(const uint8_t *bytes, size_t length, const char *identity, const uint8_t **payload,
                              size_t *payload_length);

}  // extern "C"

// True when the bytes begin with the guard's 8-byte magic.
bool snapshot_guard_has_magic(const uint8_t *bytes, size_t length);
