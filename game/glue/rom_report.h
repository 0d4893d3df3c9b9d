// The ROM check of `TindralRecomp --check-rom`:
// choose the ROM (command line, "rom.cfg" beside the executable, or the
// picker), verify its identity, load it as a cartridge and report the board.
#pragma once
#include <cstdio>

#include "runtime/cart/rom_identity.h"

// The identity of the dump this build is made for.
extern const SnesRomIdentity kTindralRomIdentity;

// Chooses, checks, loads and describes the ROM, writing the report to `out`.
// `identity` is the build's own (null: kTindralRomIdentity); when it names no
// SHA-256, the identity the player or packager supplied is used instead
// (rom_identity_setting.h). Returns the exit status: 0 for a verified ROM
// that can be played, 1 otherwise (also when no identity is known and so
// nothing can be verified).
int TindralRomReport(int argc, char **argv, const SnesRomIdentity *identity, FILE *out);
