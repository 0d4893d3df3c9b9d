// Output ring of the S-DSP: the consumer operations of the audio thread and
// the producer-cursor operations of rollback and rewind. Cursors run free;
// frame i lives at slot i & kDspRingMask.
#include <algorithm>
#include <iterator>

#include "runtime/services/diag_services.h"
#include "sound/dsp.h"

void dsp_ring_clamp_cursors(Dsp *dsp) {
  if (dsp->ringWrite - dsp->ringRead > kDspRingFrames) dsp->ringRead = dsp->ringWrite - kDspRingFrames;
}

extern "C" uint32_t dsp_available(Dsp *dsp) { return dsp->ringWrite - dsp->ringRead; }

extern "C" void dsp_peek(Dsp *dsp, uint32_t offset, int16_t *left, int16_t *right) {
  const DspFrame &f = dsp->ring[(dsp->ringRead + offset) & kDspRingMask];
  *left = f.left;
  *right = f.right;
}

extern "C" void dsp_advance(Dsp *dsp, int count) {
  if (count <= 0) return;
  uint32_t old = dsp->ringRead;
  uint32_t n = std::min(uint32_t(count), dsp->ringWrite - old);
  if (n == 0) return;
  dsp->ringRead = old + n;
  audio_trace_on_consume(old, n, dsp->ringWrite - dsp->ringRead);
}

extern "C" int dsp_getSamples(Dsp *dsp, int16_t *destination, int count) {
  if (count <= 0) return 0;
  uint32_t old = dsp->ringRead;
  uint32_t n = std::min(uint32_t(count), dsp->ringWrite - old);
  for (uint32_t i = 0; i < n; i++) {
    const DspFrame &f = dsp->ring[(old + i) & kDspRingMask];
    destination[2 * i] = f.left;
    destination[2 * i + 1] = f.right;
  }
  if (n == 0) return 0;
  dsp->ringRead = old + n;
  audio_trace_on_consume(old, n, dsp->ringWrite - dsp->ringRead);
  return int(n);
}

extern "C" uint32_t dsp_trimSamples(Dsp *dsp, int keep) {
  uint32_t k = keep > 0 ? uint32_t(keep) : 0;
  uint32_t available = dsp->ringWrite - dsp->ringRead;
  if (available <= k) return 0;
  uint32_t dropped = available - k;
  dsp->ringRead += dropped;
  return dropped;
}

extern "C" uint32_t dsp_output_ring_write(Dsp *dsp) { return dsp ? dsp->ringWrite : 0; }

// A position taken while frames are still made again stands before the
// write cursor: a rewind to it must take the producer back there, or the
// sound of the frames between is heard twice.
extern "C" uint32_t dsp_output_producer_position(Dsp *dsp) { return dsp ? dsp->ringWrite - dsp->ringBack : 0; }

extern "C" void dsp_output_ring_set_write(Dsp *dsp, uint32_t cursor) {
  if (!dsp) return;
  // A rewind behind the reader (a correction deeper than the sound queued
  // ahead) makes the frames up to the reader again: they stand for time the
  // player has heard, so they are left out, not heard a second time.
  const int32_t behind = int32_t(dsp->ringRead - cursor);
  dsp->ringBack = behind > 0 ? std::min(uint32_t(behind), kDspRingFrames) : 0;
  dsp->ringWrite = behind > 0 ? dsp->ringRead : cursor;
  dsp_ring_clamp_cursors(dsp);  // a cursor far ahead must not claim more than the ring holds
}

// The queue is not cut back while the frames are made again: cut, it would
// run dry under a reader that comes for sound during the replay, and a
// player would hear that silence at every correction deeper than it.
extern "C" void dsp_output_ring_replay_from(Dsp *dsp, uint32_t position) {
  if (!dsp) return;
  const int32_t back = int32_t(dsp->ringWrite - position);
  if (back >= 0) dsp->ringBack = uint32_t(back);
}

extern "C" void dsp_output_ring_save(Dsp *dsp, DspOutputRingState *state) {
  if (!dsp || !state) return;
  std::copy(std::begin(dsp->ring), std::end(dsp->ring), state->frames);
  state->ringWrite = dsp->ringWrite;
  state->ringRead = dsp->ringRead;
}

extern "C" void dsp_output_ring_restore(Dsp *dsp, const DspOutputRingState *state) {
  if (!dsp || !state) return;
  std::copy(std::begin(state->frames), std::end(state->frames), dsp->ring);
  dsp->ringWrite = state->ringWrite;
  dsp->ringRead = state->ringRead;
  dsp_ring_clamp_cursors(dsp);  // a damaged record cannot claim more frames than the ring holds
}
