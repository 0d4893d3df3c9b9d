/*
 * Checks a downloaded package in three independent steps: an Ed25519 signature over a checksum
 * list, the SHA-256 digest that list gives for a file name, and the digest of a file on disk. The
 * steps share no state and don't call one another, so the caller orders them and compares the two
 * digests. Each returns 1 on success and 0 on any failure.
 */
#include "updater/checksums.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/hashes.h"

namespace {

// 4 GiB; the long long operand keeps the shift from overflowing int. A file of exactly this size
// still passes.
constexpr long long kMaxPackage = 4LL << 30;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal text (white space ignored) into exactly `want` bytes.
bool from_hex(const char *text, size_t length, size_t want, std::vector<unsigned char> *out) {
  out->clear();
  // The pending high digit, or -1 between pairs. "4f" stores 4 here, then pushes 0x4f; an odd
  // digit count leaves it set and fails at the end.
  int hi = -1;
  for (size_t i = 0; i < length; i++) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int v = hex_value(c);
    if (v < 0) return false;
    if (hi < 0) {
      hi = v;
    } else {
      out->push_back((unsigned char)(hi << 4 | v));
      hi = -1;
    }
  }
  return hi < 0 && out->size() == want;
}

void say_why(char *why, size_t size, const char *text) {
  if (why && size) std::snprintf(why, size, "%s", text);
}

}  // namespace

// Finds the first line holding 64 hex digits, a run of spaces or asterisks, then exactly `name`.
// The digest keeps the list's letter case, and `out` is untouched when nothing matches.
int TndExpectedDigest(const char *list, size_t length, const char *name, char out[65]) {
  if (!list || !name) return 0;
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && list[end] != '\n') end++;
    const std::string line(list + start, end - start);
    start = end + 1;
    // 64 digits, two separator characters and a name of at least one.
    if (line.size() < 67) continue;
    bool digits = true;
    for (size_t i = 0; i < 64 && digits; i++) digits = hex_value(line[i]) >= 0;
    if (!digits) continue;  // not a digest line
    size_t f = 64;
    while (f < line.size() && (line[f] == ' ' || line[f] == '*')) f++;
    if (f == 64) continue;  // no separator after the digest
    size_t e = line.size();
    while (e > f && (line[e - 1] == ' ' || line[e - 1] == '\r')) e--;
    if (line.compare(f, e - f, name) != 0 || e - f != std::strlen(name)) continue;
    std::memcpy(out, line.data(), 64);
    out[64] = 0;
    return 1;
  }
  return 0;
}

int digest_file(const char *path, char out[65]) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  struct stat st;
  // Checked on the open stream, so the type and size belong to the very file read below.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPackage) {
    std::fclose(f);
    return 0;
  }
  // In pieces: a package is never held in memory whole.
  Sha256State sha;
  sha256_init(&sha);
  std::vector<unsigned char> piece(1 << 16);
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) sha256_update(&sha, piece.data(), n);
  // fread returns 0 at the end and on an error alike; without this a partial read would yield a
  // digest.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) return 0;
  uint8_t d[32];
  sha256_final(&sha, d);
  hash_to_hex(d, 32, out);
  return 1;
}

int TndVerifySignature(const char *key_hex, const void *data, size_t length, const void *signature,
                       size_t signature_length, char *why, size_t why_size) {
  std::vector<unsigned char> key, sig;
  if (!key_hex || !from_hex(key_hex, std::strlen(key_hex), 32, &key)) {
    say_why(why, why_size, "the release key setting is not 64 hexadecimal digits");
    return 0;
  }
  // Exactly 64 bytes means a raw signature; as hex, 64 digits would give only 32 bytes. Other
  // lengths must decode from text, such as 128 digits and a newline.
  if (signature_length == 64) {
    const unsigned char *s = static_cast<const unsigned char *>(signature);
    sig.assign(s, s + 64);
  } else if (!signature || !from_hex(static_cast<const char *>(signature), signature_length, 64, &sig)) {
    say_why(why, why_size, "the signature file is not an Ed25519 signature");
    return 0;
  }
  EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  int ok = 0;
  // Ed25519 does its own hashing, so no digest is named and the data goes through in one call.
  if (pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1)
    ok = EVP_DigestVerify(ctx, sig.data(), sig.size(), static_cast<const unsigned char *>(data), length) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) say_why(why, why_size, "the signature does not match the checksum list");
  return ok;
}
