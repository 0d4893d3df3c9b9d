// Digest throughput over a 4 MiB buffer, the size of the game's ROM image
// (identity checks hash the whole image once at start-up).
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/base/hashes.h"

namespace {

// Built on the first call and then shared by every case, which fetches it before its timed loop so
// that the fill is not measured. The reference is mutable: a case that wrote to it would change
// the input of the later ones.
std::vector<uint8_t> &Image() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v(4u << 20);
    // Keeps bits 24-31 of the product: i = 1 gives 0x9E, i = 2 gives 0x3C.
    for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t(i * 2654435761u >> 24);
    return v;
  }();
  return img;
}

void BM_Crc32Table(benchmark::State &state) {
  auto &img = Image();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(img.data(), img.size()));
  // Widened before multiplying: at 4 MiB a pass, 512 iterations already reach 2^31.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
void BM_Crc32Bitwise(benchmark::State &state) {
  auto &img = Image();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(img.data(), img.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
void BM_Sha1(benchmark::State &state) {
  auto &img = Image();
  uint8_t d[20];
  for (auto _ : state) {
    snes_sha1_compute(img.data(), img.size(), d);
    // The digest comes back through d, so d is what must count as used.
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
void BM_Sha256(benchmark::State &state) {
  auto &img = Image();
  uint8_t d[32];
  for (auto _ : state) {
    sha256_compute(img.data(), img.size(), d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}

BENCHMARK(BM_Crc32Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Bitwise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

}  // namespace
