// A copy whose stores go around the caches, for a destination that is read
// long after, if at all: a rewind ring's slot, written a whole ring before it
// is written again. Such a copy neither reads the slot's old bytes in first
// nor pushes the console's own memory out of the caches to make room for them.
#pragma once
#include <cstddef>

// The bytes come out as memcpy's; a copy shorter than this takes memcpy, as
// the fence after the streaming stores would cost more than it saves.
constexpr size_t kStreamingCopyMin = 4096;

void streaming_copy(void *dst, const void *src, size_t n);
