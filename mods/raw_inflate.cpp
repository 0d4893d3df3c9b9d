#include "mods/raw_inflate.h"

#include <zlib.h>

namespace Quillon {

bool raw_inflate(const uint8_t *input, uint32_t input_size, uint32_t size, std::vector<uint8_t> *out) {
  // One spare byte: a stream longer than declared fills it and is refused.
  out->resize(size_t(size) + 1);
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  zs.next_in = const_cast<Bytef *>(input);
  zs.avail_in = input_size;
  zs.next_out = out->data();
  zs.avail_out = uInt(out->size());
  const int rc = inflate(&zs, Z_FINISH);
  const uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced != size) {
    out->clear();
    return false;
  }
  out->resize(size);
  return true;
}

}  // namespace Quillon
