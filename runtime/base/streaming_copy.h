// A copy whose stores go around the caches, for a destination that is read
// long after, if at all: a rewind ring's slot, written a whole ring before it
// is written again. Such a copy neither reads the slot's old bytes in first
// nor pushes the console's own memory out of the caches to make room for them.
#pragma once
#include <cstddef>
#include <cstdint>

// The bytes come out as memcpy's; a copy shorter than this takes memcpy, as
// the fence after the streaming stores would cost more than it saves.
constexpr size_t kStreamingCopyMin = 4096;

void streaming_copy(void *dst, const void *src, size_t n);

// What a buffer that is written over again and again holds: bit i of `bits`
// set says that the 64-byte line at address (first << 6) + 64 i holds only
// zeros. A clear bit says nothing. A line of zeros saved over one known to
// hold zeros need not be written again, and most of a console's memory (its
// unused work RAM, sound RAM and video RAM) is zeros, snapshot after snapshot.
struct ZeroLines {
  uint64_t *bits = nullptr;
  uintptr_t first = 0;
};
constexpr size_t kZeroLineBytes = 64;
// The bits a buffer of `capacity` bytes at `buffer` needs (the lines it touches, in 64-bit words).
size_t zero_lines_words(const void *buffer, size_t capacity);
ZeroLines zero_lines_of(const void *buffer, uint64_t *bits);
// The lines the n bytes at p touch are no longer known to hold zeros (they
// were written some other way).
void zero_lines_forget(ZeroLines z, const void *p, size_t n);
// As streaming_copy, into a buffer whose zero lines `z` knows: a whole line
// of zeros over a line known to hold them is left as it lies; afterwards `z`
// knows the whole lines of this copy that hold zeros and forgets the lines it
// only partly wrote.
void streaming_copy_over_zeros(void *dst, const void *src, size_t n, ZeroLines z);
