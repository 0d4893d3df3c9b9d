// Cost of walking a console-sized state (about 200 KiB in 4-byte and bulk fields)
// through the memory stream: the per-frame price of a rollback snapshot.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/base/state_stream.h"

static void walk(StateStream *st, std::vector<uint8_t> &ram, std::vector<uint32_t> &fields) {
  ss_bytes(st, ram.data(), ram.size());
  for (auto &f : fields) ss_u32(st, f);
}

static void BM_StateStreamSave(benchmark::State &state) {
  std::vector<uint8_t> ram(0x20000 + 0x10000 + 0x10000, 0x5A);
  std::vector<uint32_t> fields(2048, 7);
  std::vector<uint8_t> buf(ram.size() + fields.size() * 4);
  for (auto _ : state) {
    auto st = state_stream_memory_save(buf.data(), buf.size());
    walk(&st.ops, ram, fields);
    benchmark::DoNotOptimize(st.position);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_StateStreamSave);

static void BM_StateStreamMeasure(benchmark::State &state) {
  std::vector<uint8_t> ram(0x40000);
  std::vector<uint32_t> fields(2048);
  for (auto _ : state) {
    auto st = state_stream_measure();
    walk(&st.ops, ram, fields);
    benchmark::DoNotOptimize(st.position);
  }
}
BENCHMARK(BM_StateStreamMeasure);
