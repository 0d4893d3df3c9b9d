// A freshly formatted PlayStation memory card: 128 KiB, 16 blocks of 64
// frames of 128 bytes. Block 0 holds the "MC" header, fifteen free directory
// frames, an empty broken-frame list and the write-test copy of the header;
// blocks 1..15 are erased (0xFF). Every frame written carries its XOR checksum
// in its last byte. The reader tells used blocks from the directory frames.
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
// Reads a card's directory: bit n of *mask set when data block n + 1 holds a
// save (a directory state 0x51, 0x52 or 0x53). False when the file cannot be
// read or is no card ("MC" header, 8 KiB of directory).
bool recompui_memcard_used_blocks(const char *path, uint32_t *mask);

}  // extern "C"
