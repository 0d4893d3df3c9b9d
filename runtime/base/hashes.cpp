/*
 * Computes CRC-32, SHA-1, SHA-256 and HMAC-SHA256 over byte buffers and writes digests as
 * hexadecimal text. SHA-1 hands its whole input to Md64, which splits and pads it for a block
 * function. SHA-256 keeps its progress in a Sha256State and pads in sha256_final, so a message can
 * arrive in pieces; the one-call form and the HMAC run the same init, update, final sequence. The
 * CRC functions share compile-time tables, except crc32, which reaches the same value bit by bit.
 * Nothing is remembered between calls outside the caller's arguments.
 */
#include "runtime/base/hashes.h"

#include <array>
#include <cstring>

namespace {

// Built at compile time, so the tables are complete before any thread reads them.
// Table k is the CRC of a byte followed by k zero bytes, for eight bytes a step.
constexpr int kCrcSlices = 8;
constexpr std::array<std::array<uint32_t, 256>, kCrcSlices> MakeCrcTables() {
  std::array<std::array<uint32_t, 256>, kCrcSlices> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    // Eight shifts push the byte out through the low bit, folding in the polynomial whenever a 1
    // falls out. For i = 128 the first seven only shift it down to 1, and the eighth gives
    // t[0][128] = 0xEDB88320.
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // One more zero byte is an ordinary byte step with zero input, so t[0] must be complete first
  // and each table builds on the one before.
  for (int k = 1; k < kCrcSlices; k++)
    for (uint32_t i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr auto kCrcTables = MakeCrcTables();

// n must stay within 1 to 31, here and in Rotr: with n = 0 the other shift would be by 32, which
// is undefined for a 32-bit value.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// Reads byte by byte, so p needs no alignment and the host's byte order does not matter: 12 34 56
// 78 gives 0x12345678. The casts come before the shifts because a byte would otherwise promote to
// signed int.
inline uint32_t LoadBe32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void StoreBe32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// Runs `block` over every whole 64-byte block of the input straight from the
// caller's buffer, then over the padded tail (one or two blocks).
template <typename BlockFn>
void Md64(const uint8_t *p, size_t n, BlockFn block) {
  size_t whole = n / 64;
  for (size_t i = 0; i < whole; i++) block(p + i * 64);
  uint8_t tail[128] = {};
  size_t rest = n % 64;
  if (rest) std::memcpy(tail, p + whole * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8-byte length must fit behind the rest: 55 + 1 + 8 = 64 still fills
  // one block, while a rest of 56 needs a second. Empty input gives one block of padding alone.
  size_t tail_len = rest < 56 ? 64 : 128;
  uint64_t bits = uint64_t(n) * 8;
  // The bit count goes in big-endian, its lowest byte last; the zeros between marker and length
  // come from the array's initialiser.
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
  block(tail);
  if (tail_len == 128) block(tail + 64);
}

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

extern "C" uint32_t crc32_update(uint32_t c, const void *data, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  const auto &t = kCrcTables;
  const auto &t0 = kCrcTables[0];
  const auto &t1 = kCrcTables[1];
  size_t i = 0;
  // The widest step runs first and the narrower ones finish: 15 bytes take one step of eight,
  // three of two and one single byte.
  for (; i + 8 <= length; i += 8) {
    // The running CRC only reaches the first four bytes, so hi is loaded without it.
    const uint32_t lo = c ^ (uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24);
    const uint32_t hi = uint32_t(p[i + 4]) | uint32_t(p[i + 5]) << 8 | uint32_t(p[i + 6]) << 16 | uint32_t(p[i + 7]) << 24;
    // The table number is the count of bytes that still follow within the step: the first byte has
    // seven behind it and uses t[7], the last uses t[0].
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; i + 2 <= length; i += 2) {
    uint32_t x = c ^ (uint32_t(p[i]) | uint32_t(p[i + 1]) << 8);
    // Only the low 16 bits of c meet the two bytes; the upper half moves down and is folded in
    // unchanged.
    c = (c >> 16) ^ t1[x & 0xFF] ^ t0[(x >> 8) & 0xFF];
  }
  if (i < length) c = (c >> 8) ^ t0[(c ^ p[i]) & 0xFF];
  return c;
}

extern "C" uint32_t crc32_compute(const void *data, size_t length) {
  if (length == 0) return 0;
  return ~crc32_update(0xFFFFFFFFu, data, length);
}

extern "C" uint32_t crc32(const void *data, size_t length) {
  if (length == 0) return 0;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; i++) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

extern "C" void snes_sha1_compute(const void *data, size_t length, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  // The lambda holds h by reference, so each block continues from the values the previous one
  // left; Md64 must therefore call it in input order.
  Md64(static_cast<const uint8_t *>(data), length, [&](const uint8_t *b) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) w[i] = LoadBe32(b + 4 * i);
    for (int i = 16; i < 80; i++) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
      uint32_t f, k;
      if (i < 20) { f = (bb & c) | (~bb & d); k = 0x5A827999; }
      else if (i < 40) { f = bb ^ c ^ d; k = 0x6ED9EBA1; }
      else if (i < 60) { f = (bb & c) | (bb & d) | (c & d); k = 0x8F1BBCDC; }
      else { f = bb ^ c ^ d; k = 0xCA62C1D6; }
      uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten, and t was computed from all the old ones.
      e = d; d = c; c = Rotl(bb, 30); bb = a; a = t;
    }
    h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e;
  });
  for (int i = 0; i < 5; i++) StoreBe32(out + 4 * i, h[i]);
}

namespace {

// Folds one 64-byte block into h. It does no padding or counting; sha256_update calls it with full
// blocks only.
void Sha256Block(uint32_t h[8], const uint8_t *b) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++) w[i] = LoadBe32(b + 4 * i);
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = hh + S1 + ch + kSha256K[i] + w[i];
    uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    uint32_t maj = (a & bb) ^ (a & c) ^ (bb & c);
    uint32_t t2 = S0 + maj;
    // e must take the old d before d is replaced, and a comes last because bb needs its old value.
    hh = g; g = f; f = e; e = d + t1; d = c; c = bb; bb = a; a = t1 + t2;
  }
  h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}

}  // namespace

extern "C" void sha256_init(Sha256State *s) {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(s->h, kInit, sizeof kInit);
  s->total = 0;
  s->fill = 0;
}

// Between calls fill stays below 64, since a block is hashed as soon as it is full. With 60 bytes
// waiting and 10 arriving, 4 complete the block and the other 6 wait at its start.
extern "C" void sha256_update(Sha256State *s, const void *data, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  s->total += length;
  if (s->fill) {
    size_t take = 64 - s->fill < length ? 64 - s->fill : length;
    std::memcpy(s->block + s->fill, p, take);
    s->fill += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    // The input is used up here; going on would reset fill to the remaining length, 0, and lose
    // the waiting bytes.
    if (s->fill < 64) return;
    Sha256Block(s->h, s->block);
    s->fill = 0;
  }
  // Whole blocks straight from the caller's buffer.
  for (; length >= 64; p += 64, length -= 64) Sha256Block(s->h, p);
  if (length) std::memcpy(s->block, p, length);
  s->fill = static_cast<uint32_t>(length);
}

// Feeds the padding through sha256_update, which leaves h altered and fill at 0. The state needs
// sha256_init before it takes another message.
extern "C" void sha256_final(Sha256State *s, uint8_t out[32]) {
  uint64_t bits = s->total * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving 8 for the length. A fill of 3 gives 53, and 3 + 53 + 8 =
  // 64; a fill of 60 gives 60, and the sum is 128. The longest case, fill 56, uses all 72 bytes of
  // pad.
  size_t pad_len = s->fill < 56 ? 56 - s->fill : 120 - s->fill;
  for (int i = 0; i < 8; i++) pad[pad_len + i] = uint8_t(bits >> (56 - 8 * i));
  // The update below counts the padding as data, so the message's own total is put back
  // afterwards.
  uint64_t total = s->total;
  sha256_update(s, pad, pad_len + 8);
  s->total = total;
  for (int i = 0; i < 8; i++) StoreBe32(out + 4 * i, s->h[i]);
}

extern "C" void sha256_compute(const void *data, size_t length, uint8_t out[32]) {
  Sha256State s;
  sha256_init(&s);
  sha256_update(&s, data, length);
  sha256_final(&s, out);
}

extern "C" void hmac_sha256(const void *key, size_t key_length, const void *message, size_t message_length,
                            uint8_t out[32]) {
  // RFC 2104: a key longer than the block is hashed first, then zero-padded.
  uint8_t k[64] = {};
  // A key of exactly 64 bytes is used as it is. A hashed key fills the first 32 bytes of k and the
  // rest stay zero.
  if (key_length > 64) sha256_compute(key, key_length, k);
  else if (key_length) std::memcpy(k, key, key_length);
  uint8_t pad[64];
  uint8_t inner[32];
  Sha256State s;
  for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x36;
  sha256_init(&s);
  // The pad is one whole block, so it is hashed at once and the message starts on a block
  // boundary.
  sha256_update(&s, pad, 64);
  sha256_update(&s, message, message_length);
  sha256_final(&s, inner);
  for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x5c;
  // The same state serves the outer hash, so it must start afresh; inner already holds the first
  // digest.
  sha256_init(&s);
  sha256_update(&s, pad, 64);
  sha256_update(&s, inner, 32);
  sha256_final(&s, out);
}

// Writes the high half of each byte first, 0xAF becoming "af". The buffers must not overlap,
// because out grows twice as fast as digest is read.
void hash_to_hex(const uint8_t *digest, size_t length, char *out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < length; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[2 * length] = 0;
}
