// The slot blob that carries a save slot between seats: "PNST", the slot
// file's length N (u32, little-endian), the slot file, then the slot's
// thumbnail file when one exists. Also the checks a received blob and a
// received thumbnail pass before anything is written. Pure functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kSlotBlobMagic = 0x54534E50u;  // "PNST"
constexpr size_t kSlotBlobHeader = 8;
// Largest slot file read or accepted; with the header it fits one state transfer.
constexpr size_t kSlotFileMax = 8388600;
constexpr size_t kSlotBlobMax = 8388608;

struct SlotBlobParts {
  const uint8_t *file;
  size_t file_size;
  const uint8_t *thumb;  // null when the blob carries none
  size_t thumb_size;
};

// Builds a blob; the thumbnail is left out when it would not fit. False for
// an empty or oversized slot file.
bool slot_blob_build(const uint8_t *file, size_t file_size, const uint8_t *thumb, size_t thumb_size,
                     std::vector<uint8_t> *out);
// Splits a received blob. False, with the reason, for a blob shorter than its
// header, another magic, a slot file length of 0, beyond the blob or above the cap.
bool slot_blob_parse(const uint8_t *bytes, size_t size, SlotBlobParts *out, const char **reason);
// True for the bytes of a whole ".thumb" file: "STHB", 128 by 112, the pixels, nothing after.
bool slot_thumb_bytes_valid(const uint8_t *bytes, size_t size);
// True for bytes that can be a save-state slot file: 1..kSlotFileMax bytes
// starting with the snapshot's "SLTR" or the guard's "RSGUARD" magic.
bool slot_file_bytes_plausible(const uint8_t *bytes, size_t size);
