/*
 * Packs a slot file and an optional thumbnail into one byte vector, and splits such a blob back
 * into pointers after checking its header. Both directions go through the same little-endian
 * helpers, so the layout does not depend on the host. The parser does not look inside the two
 * parts; the content checks at the end are separate calls.
 */
#include "netplay/slot_blob.h"

#include <cstring>

#include "overlays/savestate_menu.h"

namespace {

uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void Put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

bool slot_blob_build(const uint8_t *file, size_t file_size, const uint8_t *thumb, size_t thumb_size,
                     std::vector<uint8_t> *out) {
  if (!out || !file || file_size == 0 || file_size > kSlotFileMax) return false;
  // An oversized thumbnail does not fail the build. A slot file of 8388600 bytes plus the header
  // fills the blob exactly, so even a one-byte thumbnail is dropped.
  const bool with_thumb = thumb && thumb_size && kSlotBlobHeader + file_size + thumb_size <= kSlotBlobMax;
  out->assign(kSlotBlobHeader + file_size + (with_thumb ? thumb_size : 0), 0);
  Put32(out->data(), kSlotBlobMagic);
  Put32(out->data() + 4, uint32_t(file_size));
  std::memcpy(out->data() + kSlotBlobHeader, file, file_size);
  if (with_thumb) std::memcpy(out->data() + kSlotBlobHeader + file_size, thumb, thumb_size);
  return true;
}

bool slot_blob_parse(const uint8_t *bytes, size_t size, SlotBlobParts *out, const char **reason) {
  const char *why = nullptr;
  // Must come first: the later tests read eight bytes and subtract the header from size, which
  // would wrap for a shorter blob.
  if (!bytes || size < kSlotBlobHeader) why = "shorter than its header";
  else if (Le32(bytes) != kSlotBlobMagic) why = "not a slot blob (wrong magic)";
  else if (Le32(bytes + 4) == 0) why = "empty slot file";
  else if (Le32(bytes + 4) > kSlotFileMax) why = "slot file above the cap";
  else if (Le32(bytes + 4) > size - kSlotBlobHeader) why = "slot file length beyond the blob";
  if (reason) *reason = why ? why : "";
  if (why) return false;
  const size_t n = Le32(bytes + 4);
  if (out) {
    // The parts point into the caller's bytes, which must outlive them.
    out->file = bytes + kSlotBlobHeader;
    out->file_size = n;
    const size_t rest = size - kSlotBlobHeader - n;
    out->thumb = rest ? bytes + kSlotBlobHeader + n : nullptr;
    out->thumb_size = rest;
  }
  return true;
}

bool slot_thumb_bytes_valid(const uint8_t *bytes, size_t size) {
  return bytes && size == kSnesThumbFileSize && Le32(bytes) == kSnesThumbMagic &&
         Le32(bytes + 4) == uint32_t(kSnesThumbWidth) && Le32(bytes + 8) == uint32_t(kSnesThumbHeight);
}

bool slot_file_bytes_plausible(const uint8_t *bytes, size_t size) {
  // Eight bytes are needed for the longer magic compare.
  if (!bytes || size < 8 || size > kSlotFileMax) return false;
  return std::memcmp(bytes, "SLTR", 4) == 0 || std::memcmp(bytes, "RSGUARD\x01", 8) == 0;
}
