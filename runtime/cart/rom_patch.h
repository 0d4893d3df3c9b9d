// IPS and BPS patches applied to a ROM image in memory, with a size limit and
// a status that has a fixed text to show the player.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

enum : int {
  kRomPatchOk = 0,
  kRomPatchInvalid = 1,         // "patch is not a valid IPS or BPS file"
  kRomPatchWrongSource = 2,     // "patch was made for a different source ROM"
  kRomPatchBadResult = 3,       // "patched result failed its own checksum"
  kRomPatchTooLarge = 4,        // "patched result exceeds the size limit"
  kRomPatchOutOfMemory = 5,     // "out of memory"
};

// No patch result may grow past this, whatever limit a caller passes (well
// above the largest cartridge).
constexpr size_t kRomPatchMaxOutput = 16u * 1024u * 1024u;

// 1 for IPS ("PATCH", at least 8 bytes), 2 for BPS ("BPS1", at least 16), else 0.
int snes_rom_patch_detect(const uint8_t *bytes, size_t size);
// Applies an IPS or BPS patch. On kRomPatchOk *out_image is a new malloc'd
// image the caller frees (its allocation may be larger than *out_size); on any
// other status both outputs are null and 0. The limit is capped at
// kRomPatchMaxOutput.
int snes_rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                         size_t size_limit, uint8_t **out_image, size_t *out_size);
// The fixed text of a status ("unknown patch error" for other codes).
const char *snes_rom_patch_status_text(int status);
// Applies a BPS patch into a new malloc'd image of exactly the target size
// (at most kRomPatchMaxOutput), or null when the patch is refused.
uint8_t *ApplyBps(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                  size_t *out_target_size);

}  // extern "C"
