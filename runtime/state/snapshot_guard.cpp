/*
 * Wraps a payload for one identity text and takes such a wrapper apart again. The payload is never
 * moved: finishing fills in the bytes around one that already stands at offset 48, and opening
 * hands back a pointer into the caller's own bytes, which must therefore outlive its use.
 */
#include "runtime/state/snapshot_guard.h"

#include <cstring>

#include "runtime/base/byte_order.h"
#include "runtime/base/hashes.h"

namespace {
constexpr uint8_t kMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};
}

bool snapshot_guard_has_magic(const uint8_t *bytes, size_t length) {
  return bytes && length >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

extern "C" {

bool snes_snapshot_guard_identity_valid(const char *identity) {
  if (!identity || !identity[0]) return false;
  // The closing zero has to fall within 32 bytes, so 31 characters pass and 32 do not. Both
  // functions below rely on this when they copy strlen bytes into the field.
  return ::memchr(identity, 0, kSnapshotGuardIdentityBytes) != nullptr;
}

size_t snes_snapshot_guard_finish(uint8_t *buffer, size_t capacity, size_t payload_length, const char *identity) {
  if (!snes_snapshot_guard_identity_valid(identity)) return 0;
  // Keeps the sum from wrapping round to a small total that would pass the capacity check.
  if (payload_length >= SIZE_MAX - kSnapshotGuardOverhead) return 0;
  const size_t total = payload_length + kSnapshotGuardOverhead;
  if (!buffer) return total;
  if (capacity < total) return 0;
  std::memcpy(buffer, kMagic, sizeof kMagic);
  put64(buffer + 8, payload_length);
  std::memset(buffer + 16, 0, kSnapshotGuardIdentityBytes);
  std::memcpy(buffer + 16, identity, std::strlen(identity));
  put32(buffer + kSnapshotGuardHeader + payload_length,
        crc32_compute(buffer, kSnapshotGuardHeader + payload_length));
  return total;
}

bool snes_snapshot_guard_open(const uint8_t *bytes, size_t length, const char *identity, const uint8_t **payload,
                              size_t *payload_length) {
  if (!bytes || !payload || !payload_length) return false;
  if (snapshot_guard_has_magic(bytes, length)) {
    if (!snes_snapshot_guard_identity_valid(identity) || length < kSnapshotGuardOverhead) return false;
    // A 100-byte payload opens only from exactly 152 bytes.
    if (get64(bytes + 8) != uint64_t(length - kSnapshotGuardOverhead)) return false;
    uint8_t want[kSnapshotGuardIdentityBytes] = {};
    std::memcpy(want, identity, std::strlen(identity));
    if (std::memcmp(bytes + 16, want, sizeof want) != 0) return false;
    if (get32(bytes + length - 4) != crc32_compute(bytes, length - 4)) return false;
    *payload = bytes + kSnapshotGuardHeader;
    *payload_length = length - kSnapshotGuardOverhead;
    return true;
  }
  if (identity) return false;
  *payload = bytes;
  *payload_length = length;
  return true;
}

}  // extern "C"
