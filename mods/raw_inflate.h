// A raw DEFLATE stream (no zlib or gzip wrapper) decoded by zlib into a
// buffer of exactly the size the caller expects. Kept apart from the rest of
// the reader because zlib's header claims names the hash helpers also use.
#pragma once
#include <cstdint>
#include <vector>

namespace Quillon {

// True when the stream ends having produced exactly `size` bytes; a stream
// that would produce more is refused after one byte beyond the size.
bool raw_inflate(const uint8_t *input, uint32_t input_size, uint32_t size, std::vector<uint8_t> *out);

}  // namespace Quillon
