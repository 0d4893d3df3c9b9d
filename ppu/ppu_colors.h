// Output colour tables: an optional re-colouring of finished frames that imitates a
// television (CRT, composite set, aperture-grille tube). One process-wide table of
// 32,768 entries, built once per kind; mapping is one lookup per pixel.
#pragma once

#include <cstdint>

extern "C" {

// Kinds of table. 0 is "raw": no table, frames are copied unchanged.
enum SnesColorLutKind : int {
  kSnesColorLutRaw = 0,
  kSnesColorLutCrt = 1,
  kSnesColorLutComposite = 2,
  kSnesColorLutTrinitron = 3,
};

// Parses "raw", "crt", "composite" or "trinitron" (exact case) into *out; false otherwise.
bool snes_color_lut_kind_from_name(const char* name, int* out);
// Display name of a kind ("Raw" for anything unknown).
const char* snes_color_lut_kind_name(int kind);
// Builds the table for a kind and switches mapping on: 1 built, 0 kind 0 (off),
// -1 unknown kind or allocation failure. Mapping is always off first.
int snes_color_lut_setup_kind(int kind);
// Builds the kind named by QUILLON_SCREEN; false when unset, "raw", unknown or failed.
bool snes_color_lut_setup(void);
// True while a built table is used by snes_color_lut_map.
bool snes_color_lut_active(void);
// Maps count frame pixels from src to dst (in place allowed); copies when inactive.
void snes_color_lut_map(const uint32_t* src, uint32_t* dst, int count);
// The table entry for a 15-bit colour (red bits 0-4), or 0 when no table was built.
uint32_t snes_color_lut_entry(int index15);

}  // extern "C"
