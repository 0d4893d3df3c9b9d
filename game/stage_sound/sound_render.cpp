/*
 * Boots a private audio unit, uploads driver and sample data through its four ports, then sends
 * one command and records the result. Both entry points build a Render, whose methods layer the
 * transfer: single bytes, blocks, whole streams, sample sets. Each stream ends by starting the
 * uploaded program, and the next one begins with a new handshake. Any failed read or expired
 * budget passes up as false and ends in an empty clip.
 */
#include "game/stage_sound/sound_render.h"

#include <algorithm>
#include <cstdlib>

#include "sound/apu.h"
#include "sound/dsp.h"

namespace stage_sound {
namespace {

constexpr uint32_t kPrequelStreams = 0x000190;
constexpr uint32_t kStageStreams = 0x05F69B;
constexpr uint32_t kSampleSets = 0x1AC2E0;
constexpr uint32_t kSampleBase = 0x1A0000;
constexpr uint32_t kSampleLengths = 0x1AD1BF;
constexpr uint32_t kSampleSources = 0x1AD042;
constexpr uint32_t kStageCommands = 0x0086D0;
constexpr int kMaxStageBlocks = 64;
constexpr int kMaxSamples = 60;

// Owns the audio unit and frees it on every return path. It must not be copied, as each copy would
// free the same unit.
struct Unit {
  Apu *apu = apu_init();
  ~Unit() { apu_free(apu); }
};

// The entry points fill this by position, so the order of the fields matters.
struct Render {
  Apu *apu;
  Source src;
  uint32_t pos = 0;     // read position in the source image
  uint8_t counter = 0;  // the boot protocol's transfer counter
  uint8_t toggle = 0;   // bit 7 of every sound command
  uint64_t budget;

  // All waiting goes through here, so one budget covers every upload of a render: 200000000 cycles
  // allow 3125000 steps. The fixed runs in Boot and Capture are not charged.
  bool step() {
    if (budget < 64) return false;
    budget -= 64;
    apu_runCycles(apu, 64);
    return true;
  }
  void put(int port, uint8_t v) { apu_writePortNow(apu, uint8_t(port), v); }
  uint8_t out(int port) const { return apu->toCpu[port]; }
  bool wait_echo(uint8_t v) {
    while (out(0) != v)
      if (!step()) return false;
    return true;
  }
  bool byte(uint32_t offset, uint8_t *v) const { return src.byte(src.user, offset & 0x3FFFFF, v); }
  bool word(uint32_t offset, uint16_t *v) const {
    uint8_t lo, hi;
    if (!byte(offset, &lo) || !byte(offset + 1, &hi)) return false;
    *v = uint16_t(lo | hi << 8);
    return true;
  }
  // Turns a 24-bit console pointer into an image offset by dropping the top two bits: $C5F69B
  // becomes $05F69B.
  bool long_address(uint32_t offset, uint32_t *v) const {
    uint16_t a;
    uint8_t bank;
    if (!word(offset, &a) || !byte(offset + 2, &bank)) return false;
    *v = (uint32_t(bank) << 16 | a) & 0x3FFFFF;
    return true;
  }

  // The boot program is ready when it shows $AA/$BB.
  bool handshake() {
    put(1, 0x10);
    for (uint32_t steps = 0; out(0) != 0xAA || out(1) != 0xBB; steps++) {
      // The request is written again after a long wait without the ready mark; the budget still
      // ends the loop.
      if (steps == 4096) {
        put(1, 0x10);
        steps = 0;
      }
      if (!step()) return false;
    }
    // The boot ROM takes $CC on port 0 as the start of the first transfer.
    counter = 0xCC;
    return true;
  }
  // One block of length bytes read from offset, to dest in audio RAM.
  bool block(uint16_t dest, uint32_t offset, uint32_t length) {
    // A nonzero port 1 announces data, not a program start. Port 0 is written last because its
    // change makes the boot program read the other ports.
    put(1, 0xFF);
    put(2, uint8_t(dest));
    put(3, uint8_t(dest >> 8));
    put(0, counter);
    if (!wait_echo(counter)) return false;
    uint8_t last = 0;
    for (uint32_t i = 0; i < length; i++) {
      uint8_t v;
      if (!byte(offset + i, &v)) return false;
      // The data byte goes out before its index for the same reason, and the echo shows that it
      // was taken.
      put(1, v);
      last = uint8_t(i);
      put(0, last);
      if (!wait_echo(last)) return false;
    }
    // The next counter must skip the value the boot program expects for another data byte, and
    // must not be 0. A 300-byte block ends with index 43 and gives 45; a last index of 254 would
    // wrap to 0, so 1 is used.
    counter = last >= 254 ? 1 : uint8_t(last + 2);
    return true;
  }
  // The stream's blocks up to its zero length; pos is left at the entry address.
  bool blocks(int max_blocks) {
    for (int n = 0;; n++) {
      uint16_t length, dest;
      if (!word(pos, &length)) return false;
      pos += 2;
      if (length == 0) return true;
      // The limit stops a damaged stream that never shows a zero length.
      if (n >= max_blocks || !word(pos, &dest)) return false;
      pos += 2;
      if (!block(dest, pos, length)) return false;
      pos += length;
    }
  }
  bool start() {
    uint16_t entry;
    if (!word(pos, &entry)) return false;
    put(1, 0);
    put(2, uint8_t(entry));
    put(3, uint8_t(entry >> 8));
    // Keeps the echo of this start distinct from the $AA that the next handshake waits for.
    if (counter == 0xAA) counter = 0xAB;
    put(0, counter);
    return wait_echo(counter);
  }
  // Table entries are three-byte pointers: entry 49 of the table at $190 is read at $223.
  bool stream_at(uint32_t table, int index, int max_blocks) {
    if (!long_address(table + 3 * uint32_t(index), &pos)) return false;
    return handshake() && blocks(max_blocks) && start();
  }
  // Sends a stream and its samples in one transfer. The record at p holds a stream pointer, a
  // destination and a list of sample numbers ended by $FF. Samples are packed one after another
  // from the destination, and pos stays on the stream's entry address until start reads it.
  bool sample_set(int set) {
    uint16_t p, stream, dest;
    if (!word(kSampleSets + 2 * uint32_t(set), &p) || !word(kSampleBase + p, &stream) ||
        !word(kSampleBase + 2 + p, &dest))
      return false;
    pos = kSampleBase + stream;
    if (!handshake() || !blocks(kMaxStageBlocks)) return false;
    for (int k = 0; k < kMaxSamples; k++) {
      uint8_t n;
      if (!byte(kSampleBase + 4 + p + uint32_t(k), &n)) return false;
      if (n == 0xFF) break;
      uint16_t length;
      uint32_t source;
      if (!word(kSampleLengths + 2 * uint32_t(n), &length) || !long_address(kSampleSources + 3 * uint32_t(n), &source) ||
          length == 0)
        return false;
      if (!block(dest, source, length)) return false;
      dest = uint16_t(dest + length);
    }
    return start();
  }
  // A command the driver echoes: written as command - $80 until port 0 shows it
  // (repeat), or written once.
  bool command(uint8_t cmd, bool repeat) {
    // Subtracting $80 flips bit 7: for $92, $12 is written and the driver answers $92.
    put(0, uint8_t(cmd - 0x80));
    while (out(0) != cmd) {
      if (!step()) return false;
      if (repeat) put(0, uint8_t(cmd - 0x80));
    }
    return true;
  }
};

void Boot(Apu *apu) {
  apu_reset(apu);
  apu_runCycles(apu, 20000);
}

// Steps 3 to 5: settle, drop what was produced, command, capture.
std::vector<int16_t> Capture(Render &r, uint8_t cmd, bool repeat) {
  apu_runCycles(r.apu, 102400);
  // Without this, output from the uploads and the settling time would open the clip.
  dsp_advance(r.apu->dsp, int(dsp_available(r.apu->dsp)));
  if (!r.command(cmd, repeat)) return {};
  std::vector<int16_t> buffer(size_t(kCaptureFrames) * 2);
  uint32_t used = 0, loud_end = 0;
  bool loud = false;
  while (used < kCaptureFrames) {
    apu_runCycles(r.apu, 8192);
    // The request never exceeds the room left in the buffer.
    const int n = dsp_getSamples(r.apu->dsp, buffer.data() + 2 * used, int(std::min<uint32_t>(256, kCaptureFrames - used)));
    if (n <= 0) break;
    for (int i = 0; i < n; i++) {
      const int16_t *f = &buffer[2 * (used + uint32_t(i))];
      if (std::abs(int(f[0])) > kLoud || std::abs(int(f[1])) > kLoud) {
        loud = true;
        loud_end = used + uint32_t(i) + 1;
      }
    }
    used += uint32_t(n);
    // If the last loud frame is 9999, loud_end is 10000; capture ends once 16400 frames are in,
    // and the clip is cut back to 10000.
    if (loud && used - loud_end >= kTailFrames) break;
    if (!loud && used >= kSilentFrames) return {};
  }
  if (!loud) return {};
  buffer.resize(size_t(loud_end) * 2);
  return buffer;
}

}  // namespace

std::vector<int16_t> render_prequel(const Source &image, int id) {
  Unit unit;
  if (!unit.apu) return {};
  Render r{unit.apu, image, 0, 0, 0, kPrequelBudget};
  Boot(r.apu);
  for (int stream : {49, 46, 47})
    if (!r.stream_at(kPrequelStreams, stream, 1 << 30)) return {};
  // Bit 7 is made the opposite of the last counter written to port 0, so the command differs from
  // it. After counter $15, id 5 is sent as command $85.
  r.toggle = uint8_t(~r.counter & 0x80);
  return Capture(r, uint8_t((id & 0x7F) | r.toggle), false);
}

std::vector<int16_t> render_stage(const Source &rom, uint32_t stage, uint16_t sound) {
  if (stage != 24 || sound < 0x200 || sound > 0x2FF) return {};
  Unit unit;
  if (!unit.apu) return {};
  Render r{unit.apu, rom, 0, 0, 0, kStageBudget};
  uint8_t command;
  // Checked before booting, so a sound without a command costs no upload.
  if (!r.byte(kStageCommands + (sound & 0xFF), &command) || command == 0) return {};
  Boot(r.apu);
  if (!r.stream_at(kStageStreams, 88, kMaxStageBlocks) || !r.stream_at(kStageStreams, 86, kMaxStageBlocks) ||
      !r.sample_set(0))
    return {};
  if (!r.command(uint8_t(r.toggle | 1), true)) return {};
  // The next command needs the other state of bit 7 to be told from this one.
  r.toggle ^= 0x80;
  for (int stream : {1, 13, 38, 63})
    if (!r.stream_at(kStageStreams, stream, kMaxStageBlocks)) return {};
  if (!r.sample_set(24)) return {};
  return Capture(r, uint8_t(command | r.toggle), true);
}

}  // namespace stage_sound
