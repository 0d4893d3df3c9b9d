// The release's checksum list ("SHA256SUMS": a digest of 64 lower-case
// hexadecimal digits, spaces and/or "*", a file name per line), the package's
// own digest, and the list's Ed25519 signature when a release key is set.
#pragma once
#include <cstddef>

// 1 and the listed digest (64 digits as they stand, terminated) in `out` (65
// bytes) when `name` is listed; the first such line counts.
int TndExpectedDigest(const char *list, size_t length, const char *name, char out[65]);
// 1 and the file's SHA-256 as 64 lower-case hexadecimal digits, or 0 when it
// cannot be read (or is larger than the updater takes, 4 GiB).
int digest_file(const char *path, char out[65]);
// Checks `signature` (64 bytes, or 128 hexadecimal digits with optional white
// space) over `data` with the Ed25519 public key `key_hex` (64 hexadecimal
// digits). 1 when valid; 0 with the reason in `why` otherwise.
int TndVerifySignature(const char *key_hex, const void *data, size_t length, const void *signature,
                       size_t signature_length, char *why, size_t why_size);
