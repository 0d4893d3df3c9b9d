// The launcher's ROM patch appliers (IPS, IPS32 and BPS), the whole-file
// reader they are fed from, and the SHA-1 helpers that name patched copies.
// Patches come from the player's disk and are hostile until applied: every
// record is bounds-checked, the output never grows past kLmPatchMaxOutput,
// and a patch file larger than kLmPatchMaxPatch is refused before reading.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

constexpr size_t kLmPatchMaxOutput = 32u * 1024u * 1024u;
constexpr size_t kLmPatchMaxPatch = 16u * 1024u * 1024u;

// 1 "PATCH" and 2 "IPS32" (both need more than 4 bytes), 3 "BPS1", else 0
// (also for fewer than 4 bytes).
int ips_detect_format(const uint8_t *data, size_t size);
// Chooses the applier by magic ("PATCH"/"IPS32" IPS, "BPS1" BPS; anything
// else goes to the IPS applier, which refuses it). On success *out is a new
// malloc'd buffer the caller frees; on failure nothing is left allocated and
// *out is null.
bool rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                     uint8_t **out, size_t *out_size);
bool ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
               size_t *out_size);
bool bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
               size_t *out_size);
// One BPS number at *pos, reading only below `end`: 7-bit groups, least
// significant first, a set top bit ends it; at most 10 bytes (the tenth may
// only be 0x80). False when it runs past `end` or does not fit 64 bits.
bool bps_read_number(const uint8_t *data, size_t end, size_t *pos, uint64_t *out);
// Reads a whole file into a new malloc'd buffer (one byte allocated for an
// empty file). False when it cannot be opened or read, or is larger than `limit`.
bool lm_read_whole_file(const char *path, uint8_t **out, size_t *out_size, size_t limit = kLmPatchMaxOutput);
// The extension of the last path component, dot included, when it is shorter
// than 13 characters; else ".rom".
const char *lm_path_extension(const char *path);
void recompui_sha1_compute(const uint8_t *data, size_t size, uint8_t out[20]);
void recompui_sha1_hex(const uint8_t digest[20], char out[41]);

}  // extern "C"
