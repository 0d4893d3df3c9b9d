/*
 * Builds a 44-byte RIFF header and the sample bytes in memory, then writes both to the file.
 */
#include "tests/support/wav_writer.h"

#include <cstdio>
#include <vector>

#include "runtime/base/byte_order.h"

bool write_wav_s16(const char *path, const int16_t *samples, size_t frames, uint32_t channels, uint32_t rate) {
  const uint32_t data_bytes = uint32_t(frames * channels * 2);
  uint8_t head[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                      16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0,
                      'd', 'a', 't', 'a', 0, 0, 0, 0};
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data: 100 stereo
  // frames give 36 + 400 = 436.
  put32(head + 4, 36 + data_bytes);
  put16(head + 22, uint16_t(channels));
  put32(head + 24, rate);
  put32(head + 28, rate * channels * 2);
  put16(head + 32, uint16_t(channels * 2));
  put32(head + 40, data_bytes);
  std::vector<uint8_t> body(data_bytes);
  for (size_t i = 0; i < frames * channels; ++i) put16(body.data() + 2 * i, uint16_t(samples[i]));
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head &&
                  std::fwrite(body.data(), 1, body.size(), f) == body.size();
  // Closes even after a short write, and a failed close also counts as failure.
  return std::fclose(f) == 0 && ok;
}
