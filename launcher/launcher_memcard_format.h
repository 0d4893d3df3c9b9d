// A freshly formatted PlayStation memory card: 128 KiB, 16 blocks of 64
// frames of 128 bytes. Block 0 holds the "MC" header, fifteen free directory
// frames, an empty broken-frame list and the write-test copy of the header;
// blocks 1..15 are erased (0xFF). Every frame written carries its XOR checksum
// in its last byte.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

constexpr size_t kMemcardBytes = 131072;
constexpr size_t kMemcardFrameBytes = 128;

// Lays the blank image out in `out` (kMemcardBytes bytes).
void recompui_memcard_build_image(uint8_t *out);
// Writes the blank image to `path`, replacing any file there: 0 when all
// 131,072 bytes were written and the file closed cleanly, -1 otherwise (null or
// empty path, the file could not be created, a short write, a failed flush or close).
int recompui_memcard_format_file(const char *path);

}  // extern "C"
