// The S-DD1's decompression algorithm: Golomb-coded runs from eight bit
// generators, a 33-state probability evolution and a 32-context model, with
// two-bitplane or whole-byte output. The input comes from a byte source.
#pragma once
#include <cstdint>

// Supplies compressed byte i of the stream (the header is byte 0).
typedef uint8_t (*Sdd1ByteSource)(const void *user, uint32_t index);

// Decodes `length` bytes (1..65,536) into `output` and returns how many input
// bytes were consumed (the index just past the last byte a codeword used).
// With `trace`, every decoded bit prints its steps to standard error.
uint32_t sdd1_decode(Sdd1ByteSource source, const void *user, uint8_t *output, uint32_t length, bool trace = false);
