/*
 * Applies IPS and BPS patches to a ROM image held in memory and hands back a newly allocated
 * result. The general entry point clears its outputs, picks the format from the leading bytes and
 * passes the job to the matching applier; a second entry point takes BPS only and returns a bare
 * pointer. Both appliers build the result in a GrowBuffer, which frees itself on an early return
 * and gives up its memory only once the whole patch has been accepted. A failed call therefore
 * leaves no partial image behind, and a successful one gives the caller a block to release with
 * free.
 */
#include "runtime/cart/rom_patch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/base/byte_order.h"
#include "runtime/base/hashes.h"

namespace {

// Most significant byte first, as IPS stores its fields: 01 02 03 gives 0x010203. Neither reader
// checks bounds, so the caller must first make sure the bytes are there.
uint32_t Be24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// Growing image buffer: doubling from 32 KiB, capped at the limit, new bytes zero.
struct GrowBuffer {
  uint8_t *data = nullptr;
  size_t capacity = 0;
  size_t limit = 0;
  ~GrowBuffer() { std::free(data); }
  // Passes ownership to the caller; clearing the pointer keeps the destructor from freeing the
  // block.
  uint8_t *release() {
    uint8_t *d = data;
    data = nullptr;
    return d;
  }
  // 0 ok, 4 past the limit, 5 out of memory.
  int reserve(size_t n) {
    if (n > limit) return kRomPatchTooLarge;
    if (capacity >= n && data) return kRomPatchOk;
    // Example: with a limit of 100000 and n = 70000, capacity goes 32768, 65536, then straight to
    // 100000, because another doubling would pass the limit.
    size_t cap = capacity ? capacity : 32768;
    while (cap < n) cap = cap > limit / 2 ? limit : cap * 2;
    cap = std::min(std::max(cap, n), limit);
    if (cap == 0) cap = 1;
    uint8_t *p = static_cast<uint8_t *>(std::realloc(data, cap));
    // A failed realloc leaves the old block valid and still held in data, so the destructor frees
    // it.
    if (!p) return kRomPatchOutOfMemory;
    // IPS records may start beyond the current end of the image; zeroing here gives such gaps a
    // defined content.
    std::memset(p + capacity, 0, cap - capacity);
    data = p;
    capacity = cap;
    return kRomPatchOk;
  }
};

// Copies the source, then lays each record over it in patch order, so later records win where they
// overlap. The caller must have checked for "PATCH" and at least 8 bytes. Since pos advances only
// over bytes already checked, size - pos cannot wrap.
int ApplyIps(const uint8_t *src, size_t src_size, const uint8_t *patch, size_t size, size_t limit, uint8_t **out,
             size_t *out_size) {
  if (src_size > limit) return kRomPatchTooLarge;
  GrowBuffer buf;
  buf.limit = limit;
  size_t initial = 32768;
  while (initial < src_size) initial *= 2;
  if (int st = buf.reserve(std::min(initial, limit))) return st;
  if (src_size) std::memcpy(buf.data, src, src_size);
  size_t length = src_size;
  size_t pos = 5;
  for (;;) {
    if (size - pos < 3) return kRomPatchInvalid;  // ran out before "EOF"
    // Tested before the record header is required, since the marker may be the last three bytes. A
    // record at offset 0x454F46 would read as this marker.
    if (std::memcmp(patch + pos, "EOF", 3) == 0) break;
    if (size - pos < 5) return kRomPatchInvalid;
    size_t offset = Be24(patch + pos);
    size_t n = Be16(patch + pos + 3);
    pos += 5;
    size_t end;
    if (n != 0) {
      if (size - pos < n) return kRomPatchInvalid;
      end = offset + n;
      if (end > limit) return kRomPatchTooLarge;
      if (int st = buf.reserve(end)) return st;
      std::memcpy(buf.data + offset, patch + pos, n);
      pos += n;
    } else {
      // A zero length marks a run: a two-byte count and one fill byte, so 00 10 FF writes sixteen
      // bytes of FF.
      if (size - pos < 3) return kRomPatchInvalid;
      size_t count = Be16(patch + pos);
      uint8_t fill = patch[pos + 2];
      pos += 3;
      if (count == 0) return kRomPatchInvalid;
      end = offset + count;
      if (end > limit) return kRomPatchTooLarge;
      if (int st = buf.reserve(end)) return st;
      std::memset(buf.data + offset, fill, count);
    }
    length = std::max(length, end);
  }
  pos += 3;
  // Exactly three bytes after "EOF" give a final length, which can shorten the image but not
  // extend it; any other remainder is rejected.
  if (size - pos == 3) {
    size_t trunc = Be24(patch + pos);
    if (trunc < length) length = trunc;
  } else if (size != pos) {
    return kRomPatchInvalid;
  }
  *out = buf.release();
  *out_size = length;
  return kRomPatchOk;
}

// Reads BPS numbers from the action area [pos, end).
struct BpsReader {
  const uint8_t *p;
  size_t pos;
  size_t end;
  // Seven bits per byte, lowest group first, with the high bit set on the last byte. Adding shift
  // after each continued byte gives every value a single encoding: 80 is 0, while 00 80 is 128,
  // not another 0.
  bool number(uint64_t *out) {
    uint64_t data = 0, shift = 1;
    for (int i = 0; i < 9; i++) {
      if (pos >= end) return false;
      uint8_t x = p[pos++];
      data += uint64_t(x & 0x7F) * shift;
      if (x & 0x80) {
        *out = data;
        return true;
      }
      shift <<= 7;
      data += shift;
    }
    return false;  // longer than nine bytes
  }
};

// Selects the CRC routine and the order of the checks: kPlain tests the source checksum first,
// kLimited the patch checksum first, so a patch failing both reports a different status.
enum class BpsMode { kLimited, kPlain };

// The BPS decoder both appliers share. The limited form reports a status and
// grows its buffer within the limit; the plain form allocates the target once.
int ApplyBpsCommon(const uint8_t *src, size_t src_size, const uint8_t *patch, size_t size, size_t limit,
                   BpsMode mode, uint8_t **out, size_t *out_size) {
  if (size < 16 || std::memcmp(patch, "BPS1", 4) != 0) return kRomPatchInvalid;
  // The last 12 bytes hold the source, target and patch checksums; the patch checksum covers
  // everything before itself.
  const size_t actions_end = size - 12;
  const uint32_t stored_source = get32(patch + size - 12);
  const uint32_t stored_target = get32(patch + size - 8);
  const uint32_t stored_patch = get32(patch + size - 4);
  auto crc = [&](const uint8_t *d, size_t n) { return mode == BpsMode::kPlain ? crc32(d, n) : crc32_compute(d, n); };
  if (mode == BpsMode::kPlain) {
    if (crc(src, src_size) != stored_source) return kRomPatchWrongSource;
    if (crc(patch, size - 4) != stored_patch) return kRomPatchInvalid;
  } else if (crc(patch, size - 4) != stored_patch) {
    return kRomPatchInvalid;
  }
  BpsReader r{patch, 4, actions_end};
  uint64_t source_size, target_size, meta_size;
  if (!r.number(&source_size) || !r.number(&target_size) || !r.number(&meta_size)) return kRomPatchInvalid;
  if (source_size != src_size) return kRomPatchWrongSource;
  if (mode == BpsMode::kLimited && crc(src, src_size) != stored_source) return kRomPatchWrongSource;
  if (target_size > limit) return kRomPatchTooLarge;
  // The whole target at once (at least one byte), exactly its size.
  GrowBuffer buf;
  // An empty target still gets one byte, so success always yields a non-null pointer.
  buf.limit = std::max<size_t>(size_t(target_size), 1);
  if (buf.reserve(buf.limit)) return kRomPatchOutOfMemory;
  if (meta_size > actions_end - r.pos) return kRomPatchInvalid;
  r.pos += size_t(meta_size);
  uint8_t *t = buf.data;
  size_t outpos = 0;
  int64_t src_rel = 0, tgt_rel = 0;
  while (r.pos < actions_end) {
    uint64_t n;
    if (!r.number(&n)) return kRomPatchInvalid;
    // The low two bits choose the action and the rest is the length minus one: 13 means action 1
    // with length 4.
    const unsigned action = unsigned(n & 3);
    const uint64_t len = (n >> 2) + 1;
    // Keeps outpos within target_size, so the subtraction cannot wrap and every write below stays
    // inside the buffer.
    if (len > target_size - outpos) return kRomPatchInvalid;
    switch (action) {
      case 0:  // SourceRead
        if (outpos + len > src_size) return kRomPatchInvalid;
        std::memcpy(t + outpos, src + outpos, size_t(len));
        break;
      case 1:  // TargetRead
        if (len > actions_end - r.pos) return kRomPatchInvalid;
        std::memcpy(t + outpos, patch + r.pos, size_t(len));
        r.pos += size_t(len);
        break;
      case 2:  // SourceCopy
      case 3: {  // TargetCopy
        uint64_t d;
        if (!r.number(&d)) return kRomPatchInvalid;
        if ((d >> 1) > uint64_t(INT64_MAX / 2)) return kRomPatchInvalid;
        // The lowest bit is the sign: 4 moves forward 2, 5 moves back 2.
        int64_t delta = (d & 1) ? -int64_t(d >> 1) : int64_t(d >> 1);
        // Each copy kind keeps its own cursor between commands, and the delta counts from where
        // its previous copy ended.
        int64_t &cur = action == 2 ? src_rel : tgt_rel;
        cur += delta;
        if (cur < 0) return kRomPatchInvalid;
        if (action == 2) {
          if (uint64_t(cur) > src_size || len > src_size - uint64_t(cur)) return kRomPatchInvalid;
          std::memcpy(t + outpos, src + cur, size_t(len));
        } else {
          // Starting below outpos is enough, as each byte read was written earlier. With outpos 1,
          // cursor 0 and length 4, the first byte is repeated four times; memcpy does not allow
          // such overlap.
          if (uint64_t(cur) >= outpos) return kRomPatchInvalid;
          // Byte by byte, so a run that overlaps its own output repeats.
          for (uint64_t i = 0; i < len; i++) t[outpos + i] = t[size_t(cur) + i];
        }
        cur += int64_t(len);
        break;
      }
    }
    outpos += size_t(len);
  }
  if (outpos != target_size) return kRomPatchInvalid;
  if (crc(t, outpos) != stored_target) return kRomPatchBadResult;
  *out = buf.release();
  *out_size = outpos;
  return kRomPatchOk;
}

}  // namespace

// Returns 1 for IPS, 2 for BPS and 0 for neither. The minimum sizes let the appliers read the
// fixed parts without checking again.
extern "C" int snes_rom_patch_detect(const uint8_t *bytes, size_t size) {
  if (!bytes) return 0;
  if (size >= 8 && std::memcmp(bytes, "PATCH", 5) == 0) return 1;
  if (size >= 16 && std::memcmp(bytes, "BPS1", 4) == 0) return 2;
  return 0;
}

extern "C" int snes_rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch,
                                    size_t patch_size, size_t size_limit, uint8_t **out_image, size_t *out_size) {
  if (out_image) *out_image = nullptr;
  if (out_size) *out_size = 0;
  // A null source is refused even when its size is zero.
  if (!out_image || !out_size || size_limit == 0 || !patch || !source) return kRomPatchInvalid;
  if (patch_size < 8) return kRomPatchInvalid;
  // The caller can lower the built-in ceiling but not raise it.
  const size_t limit = std::min(size_limit, kRomPatchMaxOutput);
  switch (snes_rom_patch_detect(patch, patch_size)) {
    case 1:
      return ApplyIps(source, source_size, patch, patch_size, limit, out_image, out_size);
    case 2:
      return ApplyBpsCommon(source, source_size, patch, patch_size, limit, BpsMode::kLimited, out_image, out_size);
    default:
      return kRomPatchInvalid;
  }
}

extern "C" const char *snes_rom_patch_status_text(int status) {
  switch (status) {
    case 0: return "ok";
    case 1: return "patch is not a valid IPS or BPS file";
    case 2: return "patch was made for a different source ROM";
    case 3: return "patched result failed its own checksum";
    case 4: return "patched result exceeds the size limit";
    case 5: return "out of memory";
    default: return "unknown patch error";
  }
}

// BPS only, with the reason for a failure reduced to null. The size output is optional and stays 0
// on failure.
extern "C" uint8_t *ApplyBps(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                             size_t *out_target_size) {
  if (out_target_size) *out_target_size = 0;
  if (!source || !patch) return nullptr;
  uint8_t *out = nullptr;
  size_t n = 0;
  if (ApplyBpsCommon(source, source_size, patch, patch_size, kRomPatchMaxOutput, BpsMode::kPlain, &out, &n) != 0)
    return nullptr;
  if (out_target_size) *out_target_size = n;
  return out;
}
