// The IPS, IPS32 and BPS appliers over arbitrary patches. The first byte
// picks a source size (0..255 bytes of a fixed pattern) so BPS source checks
// and IPS growth from an empty source are both reached.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/model/launcher_rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> source(data[0]);
  for (size_t i = 0; i < source.size(); i++) source[i] = uint8_t(i * 7 + 1);
  const uint8_t *patch = data + 1;
  const size_t patch_size = size - 1;
  uint8_t *out = nullptr;
  size_t out_size = 0;
  if (rom_patch_apply(source.data(), source.size(), patch, patch_size, &out, &out_size)) {
    if (out_size > kLmPatchMaxOutput) std::abort();
    volatile uint8_t sink = out_size ? out[out_size - 1] : 0;
    (void)sink;
  } else if (out) {
    std::abort();
  }
  std::free(out);
  size_t pos = 0;
  uint64_t v;
  while (bps_read_number(patch, patch_size, &pos, &v)) {
  }
  return 0;
}
