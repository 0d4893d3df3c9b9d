// The expected identity of the player's dump (SHA-256 and CRC-32). A build
// that carries the digests uses its own; otherwise the player or a packager
// supplies them, in this order:
//   1. the environment: TND_ROM_SHA256 and TND_ROM_CRC32;
//   2. the file "rom_identity.txt" in the game root (beside the executable, or
//      in one of its three nearest ancestors), lines "sha256 = <64 hex digits>"
//      and "crc32 = <8 hex digits>", "#" starting a comment.
// Both digests must be given and well formed, or the setting is refused with
// the reason and nothing verifies.
#pragma once
#include <cstddef>

#include "runtime/cart/rom_identity.h"

enum class TindralIdentitySource { kNone, kBuiltIn, kEnvironment, kFile };

struct TindralIdentitySetting {
  TindralIdentitySource source;
  char sha256_hex[65];  // lower case; empty without an identity
  char crc32_hex[9];    // upper case; empty when unknown (a built-in identity may lack it)
  char origin[1100];    // where it came from, for messages
  char error[512];      // why a supplied setting was refused; empty when none was
};

// Name of the identity file in the game root.
extern const char kTindralIdentityFileName[];

// Fills `out` from the built-in identity when it names a SHA-256 (its CRC-32
// from the revision table entry with that SHA-256, when there is one), else
// from the environment, else from the identity file. Returns true when an
// identity is in force; false with `error` set when a supplied one was
// refused, and with `error` empty when none was supplied.
bool TindralResolveIdentitySetting(const SnesRomIdentity *built_in, TindralIdentitySetting *out);

// Parses the identity file's text (cut in place). False with the reason in
// `error` for an unknown key, a malformed line or digest, or a missing one.
bool TindralParseIdentityText(char *text, char *sha256_hex, char *crc32_hex, char *error, size_t error_size);
