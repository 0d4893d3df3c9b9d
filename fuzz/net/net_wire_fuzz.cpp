// Any bytes given to the peer datagram decoder are refused or decoded into a
// record whose counts and lengths stay inside its arrays; a decoded datagram
// also goes through the epoch tag and decodes again tagged.
#include <cstdint>
#include <cstring>

#include "net/transport/input_ring.h"
#include "net/transport/wire_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  static RNetProtoMsg msg;
  int len = int(size);
  if (rnet_proto_decode(data, len, RNET_PROTO_MAGIC, &msg) != 0) return 0;
  if (msg.sample_count > RNET_MAX_BUNDLE_SAMPLES || msg.ack_count > RNET_MAX_ACKS ||
      msg.chunk_length > RNET_MAX_CHUNK_BYTES || msg.seal_count > RNET_MAX_SEAL_ROWS ||
      msg.text_length > RNET_MODSET_TEXT_MAX || msg.text[msg.text_length] != '\0')
    __builtin_trap();
  static RNetInputRing ring;
  for (uint32_t i = 0; i < msg.sample_count; i++) {
    RNetInputSample s = msg.samples[i];
    if (s.length > RNET_MAX_SAMPLE_BYTES) __builtin_trap();
    s.valid = 1;
    rnet_ring_store(&ring, &s);
  }
  if (rnet_proto_is_rb_control(msg.kind) && msg.epoch == 0 && size + 2 <= 1200) {
    const auto kind = msg.kind;
    static uint8_t buf[1202];
    memcpy(buf, data, size);
    int tagged = rnet_proto_tag_rb_epoch(buf, len, int(sizeof buf), 0x1234);
    if (tagged != len + 2 || rnet_proto_decode(buf, tagged, RNET_PROTO_MAGIC, &msg) != 0 || msg.epoch != 0x1234) {
      // Epoch 0 also reads from a datagram that already carries a tag of 0;
      // that one, without its tag and sealed again, is the same message.
      if (size >= 20) {
        memcpy(buf, data, size - 6);
        const uint32_t h = rnet_proto_checksum(buf, size - 6);
        for (int i = 0; i < 4; i++) buf[size - 6 + i] = uint8_t(h >> (8 * i));
        if (rnet_proto_decode(buf, len - 2, RNET_PROTO_MAGIC, &msg) == 0 && msg.kind == kind && msg.epoch == 0)
          return 0;
      }
      __builtin_trap();
    }
  }
  return 0;
}
