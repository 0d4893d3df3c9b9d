// Standard digests: CRC-32 (ISO 3309 / zlib), SHA-1 and SHA-256 (FIPS 180-4;
// SHA-256 also in pieces), HMAC-SHA256 (RFC 2104), FNV-1a-32. Digests come
// back as raw bytes in their standard byte order; callers make hexadecimal forms.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// CRC-32 of the buffer (initial $FFFFFFFF, reflected $EDB88320, final
// inversion); 0 for an empty buffer. Table-driven, eight bytes per step.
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
// SHA-256 over data given in pieces: init, any number of updates, final.
typedef struct Sha256State {
  uint32_t h[8];
  uint64_t total;  // bytes taken so far
  uint8_t block[64];
  uint32_t fill;   // bytes waiting in block
} Sha256State;
void sha256_init(Sha256State *state);
void sha256_update(Sha256State *state, const void *data, size_t length);
void sha256_final(Sha256State *state, uint8_t out[32]);
// HMAC-SHA256 (RFC 2104) of the message under the key into 32 bytes.
void hmac_sha256(const void *key, size_t key_length, const void *message, size_t message_length, uint8_t out[32]);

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
