/*
 * Applies IPS, IPS32 and BPS patches in memory and reads files into memory for that purpose.
 * rom_patch_apply looks at the patch's first bytes and passes it to bps_apply or ips_apply, which
 * build the result in a new buffer and leave the source unchanged. The functions that return a
 * buffer first clear both outputs and set them only on success; the caller then owns the buffer
 * and releases it with free. BPS carries checksums for source, target and patch, whereas IPS has
 * none, so an IPS patch for another ROM can still apply.
 */
#include "launcher/model/launcher_rom_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/hashes.h"

namespace {

// Assembles the value byte by byte, so neither alignment nor the machine's byte order matters.
uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The IPS output: a copy of the source that only grows, capacity doubling.
struct IpsOut {
  uint8_t *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  ~IpsOut() { std::free(data); }
  // Makes room for [0, end); bytes between the old length and `end` read as 0.
  bool grow_to(size_t end) {
    // The limit is tested before any memory is requested, so a record with a huge offset costs
    // nothing.
    if (end > kLmPatchMaxOutput) return false;
    if (end > capacity) {
      // capacity must not be 0, or the doubling below would never reach end; ips_apply starts with
      // at least one byte. From 4096, an end of 10000 gives 8192 and then 16384.
      size_t cap = capacity;
      while (cap < end) cap = cap > kLmPatchMaxOutput / 2 ? kLmPatchMaxOutput : cap * 2;
      // Kept apart from data, because realloc leaves the old block in place on failure and the
      // destructor still has to free it.
      uint8_t *p = static_cast<uint8_t *>(std::realloc(data, cap));
      if (!p) return false;
      data = p;
      capacity = cap;
    }
    if (end > length) {
      std::memset(data + length, 0, end - length);
      length = end;
    }
    return true;
  }
};

}  // namespace

extern "C" {

// Returns 1 for IPS, 2 for IPS32, 3 for BPS and 0 for anything else. Only the signature is
// checked, not the rest of the patch.
int ips_detect_format(const uint8_t *d, size_t n) {
  if (!d || n < 4) return 0;
  if (n > 4 && std::memcmp(d, "PATCH", 5) == 0) return 1;
  if (n > 4 && std::memcmp(d, "IPS32", 5) == 0) return 2;
  if (std::memcmp(d, "BPS1", 4) == 0) return 3;
  return 0;
}

// Walks the records in order and writes each over a copy of the source, so later records win where
// they overlap. A record past the end enlarges the output and the gap reads as zero; the output
// never becomes shorter than the source.
bool ips_apply(const uint8_t *src, size_t src_size, const uint8_t *patch, size_t size, uint8_t **out,
               size_t *out_size) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  if (!out || !out_size || !patch || size <= 4 || size > kLmPatchMaxPatch) return false;
  size_t offset_bytes, marker_len;
  const char *marker;
  // The least size is the 5-byte signature plus the end marker: 8 for IPS, 9 for IPS32.
  if (std::memcmp(patch, "PATCH", 5) == 0 && size >= 8) {
    offset_bytes = 3, marker = "EOF", marker_len = 3;
  } else if (std::memcmp(patch, "IPS32", 5) == 0 && size >= 9) {
    offset_bytes = 4, marker = "EEOF", marker_len = 4;
  } else {
    return false;
  }
  if (src_size && !src) return false;
  if (src_size > kLmPatchMaxOutput) return false;
  IpsOut o;
  o.capacity = src_size ? src_size : 4096;
  o.data = static_cast<uint8_t *>(std::malloc(o.capacity));
  if (!o.data) return false;
  if (src_size) std::memcpy(o.data, src, src_size);
  o.length = src_size;
  size_t pos = 5;
  for (;;) {
    if (size - pos < marker_len) break;  // nothing but a short tail: done
    // Tested before the record is parsed, as the marker stands where an offset would. Bytes after
    // it are not read.
    if (std::memcmp(patch + pos, marker, marker_len) == 0) break;
    // pos never exceeds size, so these subtractions cannot wrap, whereas adding to pos would need
    // a check of its own.
    if (size - pos < offset_bytes + 2) return false;
    size_t offset = 0;
    // Offsets are stored with the high byte first: 01 02 03 is 0x010203.
    for (size_t i = 0; i < offset_bytes; i++) offset = offset << 8 | patch[pos + i];
    pos += offset_bytes;
    const size_t n = size_t(patch[pos]) << 8 | patch[pos + 1];
    pos += 2;
    if (n > 0) {
      if (size - pos < n) return false;
      // offset < 2^32 and n < 2^16: the sum cannot wrap, and grow_to caps it.
      if (!o.grow_to(std::max(o.length, offset + n))) return false;
      std::memcpy(o.data + offset, patch + pos, n);
      pos += n;
    } else {
      // A length of 0 marks a run: two bytes of count, then the byte to repeat. 00 10 FF writes
      // sixteen bytes of FF.
      if (size - pos < 3) return false;
      const size_t count = size_t(patch[pos]) << 8 | patch[pos + 1];
      const uint8_t fill = patch[pos + 2];
      pos += 3;
      if (!o.grow_to(std::max(o.length, offset + count))) return false;
      std::memset(o.data + offset, fill, count);
    }
  }
  *out_size = o.length;
  *out = o.data;
  // The buffer now belongs to the caller, so the destructor must not free it.
  o.data = nullptr;
  return true;
}

// Reads a BPS number, seven bits per byte with the low group first; the high bit marks the last
// byte. Failure leaves *out untouched, but *pos may have moved.
bool bps_read_number(const uint8_t *d, size_t end, size_t *pos, uint64_t *out) {
  if (!d || !pos || !out) return false;
  // Wider than the result, so that an oversized number shows up in the comparison below instead of
  // wrapping.
  unsigned __int128 value = 0, shift = 1;
  for (int i = 0; i < 10; i++) {
    if (*pos >= end) return false;
    const uint8_t b = d[(*pos)++];
    // The tenth byte stands for 2^63 and up, and that much was already added for it, so it may
    // only carry the end mark.
    if (i == 9 && b != 0x80) return false;
    value += (unsigned __int128)(b & 0x7F) * shift;
    if (b & 0x80) {
      if (value > UINT64_MAX) return false;
      *out = uint64_t(value);
      return true;
    }
    shift <<= 7;
    // Adding the shift gives every number a single encoding. 80 is 0 and FF is 127, while 00 80 is
    // 128 instead of a second form of 0.
    value += shift;
  }
  return false;
}

bool bps_apply(const uint8_t *src, size_t src_size, const uint8_t *patch, size_t size, uint8_t **out,
               size_t *out_size) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  // 19 bytes are the least possible: 4 for the signature, one for each of three numbers and 12 for
  // the checksums.
  if (!out || !out_size || !patch || size < 19 || size > kLmPatchMaxPatch) return false;
  if (std::memcmp(patch, "BPS1", 4) != 0) return false;
  if (src_size && !src) return false;
  // Everything is read up to here and no further, so a damaged action cannot take the checksums
  // for data.
  const size_t footer = size - 12;
  const uint32_t want_source = Le32(patch + footer);
  const uint32_t want_target = Le32(patch + footer + 4);
  const uint32_t want_patch = Le32(patch + footer + 8);
  // Both checks come before anything is allocated.
  if (crc32_compute(patch, size - 4) != want_patch) return false;
  if (crc32_compute(src, src_size) != want_source) return false;
  size_t pos = 4;
  uint64_t source_size, target_size, meta_size;
  if (!bps_read_number(patch, footer, &pos, &source_size) || !bps_read_number(patch, footer, &pos, &target_size) ||
      !bps_read_number(patch, footer, &pos, &meta_size))
    return false;
  // Sizes are compared before the target is allocated, and the target's size is capped.
  if (source_size != src_size || target_size > kLmPatchMaxOutput) return false;
  if (meta_size > footer - pos) return false;
  pos += size_t(meta_size);
  const size_t tsize = size_t(target_size);
  // At least one byte is requested, because malloc(0) may return null and would look like a
  // failure.
  uint8_t *t = static_cast<uint8_t *>(std::malloc(tsize ? tsize : 1));
  if (!t) return false;
  auto fail = [&] {
    std::free(t);
    return false;
  };
  size_t outpos = 0;
  // The source and target cursors are separate and persist between actions; each copy moves its
  // own cursor relative to where the last one ended.
  int64_t src_cur = 0, tgt_cur = 0;
  while (outpos < tsize) {
    uint64_t n;
    if (!bps_read_number(patch, footer, &pos, &n)) return fail();
    // The low two bits choose the action and the rest is the length minus one. 13 means action 1
    // with 4 bytes.
    const uint64_t len = (n >> 2) + 1;
    if (len > tsize - outpos) return fail();
    const size_t l = size_t(len);
    switch (n & 3) {
      case 0:  // source read, at the output's own position
        if (outpos > src_size || l > src_size - outpos) return fail();
        std::memcpy(t + outpos, src + outpos, l);
        break;
      case 1:  // target read, from the patch
        if (l > footer - pos) return fail();
        std::memcpy(t + outpos, patch + pos, l);
        pos += l;
        break;
      default: {  // 2 source copy, 3 target copy, from a moving cursor
        uint64_t d;
        if (!bps_read_number(patch, footer, &pos, &d)) return fail();
        const uint64_t mag = d >> 1;
        int64_t &cur = (n & 3) == 2 ? src_cur : tgt_cur;
        if (mag > uint64_t(INT64_MAX)) return fail();
        // The lowest bit is the sign: 6 moves the cursor forward by 3, 7 moves it back by 3. Both
        // range checks come before the arithmetic, because signed overflow is undefined.
        if (d & 1) {
          if (cur < INT64_MIN + int64_t(mag)) return fail();
          cur -= int64_t(mag);
        } else {
          if (cur > INT64_MAX - int64_t(mag)) return fail();
          cur += int64_t(mag);
        }
        if (cur < 0) return fail();
        const uint64_t start = uint64_t(cur);
        if ((n & 3) == 2) {
          if (start > src_size || len > src_size - start) return fail();
          std::memcpy(t + outpos, src + start, l);
        } else {
          // Byte by byte below the output position, so an overlapping copy
          // repeats what it has just written.
          if (start >= outpos) return fail();
          // With start one below outpos, this repeats the last byte l times; memcpy does not allow
          // such an overlap.
          for (size_t i = 0; i < l; i++) t[outpos + i] = t[size_t(start) + i];
        }
        cur += int64_t(l);
        break;
      }
    }
    outpos += l;
  }
  // The actions must use up the patch exactly; leftover bytes mean it does not describe this
  // target.
  if (pos != footer) return fail();
  if (crc32_compute(t, tsize) != want_target) return fail();
  *out = t;
  *out_size = tsize;
  return true;
}

// Anything not recognized as BPS goes to ips_apply, which rejects unknown signatures itself.
bool rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                     uint8_t **out, size_t *out_size) {
  if (ips_detect_format(patch, patch_size) == 3) return bps_apply(source, source_size, patch, patch_size, out, out_size);
  return ips_apply(source, source_size, patch, patch_size, out, out_size);
}

bool lm_read_whole_file(const char *path, uint8_t **out, size_t *out_size, size_t limit) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  if (!path || !*path || !out || !out_size) return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  long n = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
  // The limit is applied before the buffer is allocated.
  if (n < 0 || size_t(n) > limit || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return false;
  }
  // An empty file succeeds with size 0 and a buffer that still has to be freed.
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(n ? size_t(n) : 1));
  if (!buf) {
    std::fclose(f);
    return false;
  }
  const size_t got = n ? std::fread(buf, 1, size_t(n), f) : 0;
  // A file that grew while being read is read no further than its measured size.
  const bool ok = got == size_t(n) && !std::ferror(f);
  std::fclose(f);
  if (!ok) {
    std::free(buf);
    return false;
  }
  *out = buf;
  *out_size = size_t(n);
  return true;
}

// Returns a pointer into path, dot included, or the constant ".rom". Only the part after the last
// slash or backslash is searched, so "/a.b/game" gives ".rom". An extension longer than 12
// characters with its dot is replaced as well.
const char *lm_path_extension(const char *path) {
  if (!path) return ".rom";
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char *dot = std::strrchr(name, '.');
  if (!dot || std::strlen(dot) >= 13) return ".rom";
  return dot;
}

void recompui_sha1_compute(const uint8_t *data, size_t size, uint8_t out[20]) { snes_sha1_compute(data, size, out); }

// out takes 40 hex digits and the terminator.
void recompui_sha1_hex(const uint8_t digest[20], char out[41]) { hash_to_hex(digest, 20, out); }

}  // extern "C"
