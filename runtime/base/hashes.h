// Standard digests over whole buffers: CRC-32 (ISO 3309 / zlib), SHA-1 and
// SHA-256 (FIPS 180-4), FNV-1a-32. Digests come back as raw bytes in their
// standard byte order; callers make hexadecimal forms.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// CRC-32 of the buffer (initial $FFFFFFFF, reflected $EDB88320, final
// inversion); 0 for an empty buffer. Table-driven, two bytes per step.
uint32_t crc32_compute(const void *data, size_t length);
// Carries a running CRC over more bytes without the initial and final
// inversions (start from $FFFFFFFF, invert at the end).
uint32_t crc32_update(uint32_t running, const void *data, size_t length);
// The same CRC-32 as crc32_compute, bit by bit without the table. Hidden from
// the dynamic symbol table: the program exports its symbols for the crash
// report, and an exported crc32 would take the place of zlib's (another
// signature) inside the libraries the program loads, such as the GL driver.
__attribute__((visibility("hidden"))) uint32_t crc32(const void *data, size_t length);
// SHA-1 of the buffer into 20 bytes.
void snes_sha1_compute(const void *data, size_t length, uint8_t out[20]);
// SHA-256 of the buffer into 32 bytes.
void sha256_compute(const void *data, size_t length, uint8_t out[32]);

}  // extern "C"

constexpr uint32_t kFnv1aBasis = 0x811C9DC5u;
constexpr uint32_t kFnv1aPrime = 16777619u;
// FNV-1a-32, optionally continuing from a previous value.
inline uint32_t fnv1a32(const void *data, size_t length, uint32_t h = kFnv1aBasis) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < length; i++) h = (h ^ p[i]) * kFnv1aPrime;
  return h;
}

// Lower-case hexadecimal of a digest into out (2 * length + 1 bytes).
void hash_to_hex(const uint8_t *digest, size_t length, char *out);
