// Peer datagrams per second through encode + decode: a typical two-seat INPUT
// bundle (4 samples of 2 bytes, the delay-3 window) and a full 1,120-byte state
// chunk. A session at 60 ticks sends ~60-120 INPUT datagrams a second per peer
// and a state transfer a few thousand chunks, so either figure divided by those
// is the headroom.
#include <benchmark/benchmark.h>
#include <string.h>

#include "net/transport/wire_protocol.h"

namespace {

void BM_InputEncodeDecode(benchmark::State &state) {
  RNetInputSample samples[4] = {};
  for (int i = 0; i < 4; i++) {
    samples[i].tick = uint32_t(100 + i);
    samples[i].length = 2;
    samples[i].bytes[0] = uint8_t(i);
  }
  uint8_t buf[RNET_DATAGRAM_MAX];
  static RNetProtoMsg msg;
  uint32_t tick = 0;
  for (auto _ : state) {
    samples[0].tick = tick++;
    int len = rnet_proto_encode_input(buf, sizeof buf, RNET_PROTO_MAGIC, 7, 1, 0, tick, samples, 4);
    int rc = rnet_proto_decode(buf, len, RNET_PROTO_MAGIC, &msg);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(msg.samples[0].tick);
  }
  state.counters["datagrams/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InputEncodeDecode);

void BM_StateChunkEncodeDecode(benchmark::State &state) {
  static uint8_t data[RNET_MAX_CHUNK_BYTES];
  for (int i = 0; i < RNET_MAX_CHUNK_BYTES; i++) data[i] = uint8_t(i * 13);
  uint8_t buf[RNET_DATAGRAM_MAX];
  static RNetProtoMsg msg;
  uint32_t offset = 0;
  for (auto _ : state) {
    int len =
        rnet_proto_encode_state_chunk(buf, sizeof buf, RNET_PROTO_MAGIC, 7, 0, 1, offset, data, RNET_MAX_CHUNK_BYTES);
    offset += RNET_MAX_CHUNK_BYTES;
    int rc = rnet_proto_decode(buf, len, RNET_PROTO_MAGIC, &msg);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(msg.chunk[0]);
  }
  state.counters["datagrams/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * RNET_MAX_CHUNK_BYTES);
}
BENCHMARK(BM_StateChunkEncodeDecode);

}  // namespace
