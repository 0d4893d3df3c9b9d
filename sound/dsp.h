// S-DSP: eight BRR voices with Gaussian interpolation, ADSR/GAIN envelopes,
// noise, pitch modulation and an echo with an 8-tap FIR. One call to
// dsp_cycle produces one stereo frame (every 32 audio cycles) and appends it
// to an 8,192-frame output ring that the audio thread drains.
#pragma once
#include <cstdint>

struct StateStream;
struct DspShadow;

constexpr uint32_t kDspRingFrames = 8192;       // output ring capacity in stereo frames
constexpr uint32_t kDspRingMask = kDspRingFrames - 1;
constexpr uint32_t kDspStateBytes = 33664;      // size of the dsp_saveload block
constexpr uint32_t kDspVoiceStateBytes = 86;    // one voice inside that block
constexpr uint16_t kDspRateCounterSpan = 30720; // the rate counter runs from 30,719 down to 0, and round

struct DspFrame {
  int16_t left;
  int16_t right;
};

struct DspVoice {
  uint16_t pitch;            // P(L) | (P(H) & $3F) << 8
  uint16_t pitchCounter;     // bits 12-15 sample in block, bits 4-11 interpolation fraction
  bool pitchModulation;      // PMON bit
  int16_t decoded[19];       // 0-2: tail of the previous block, 3-18: current block
  uint8_t sourceNumber;      // SRCN
  uint16_t brrAddress;       // next BRR byte
  uint8_t brrFlags;          // end (bit 0) and loop (bit 1) of the block now playing
  int16_t brrOld, brrOlder;  // filter history
  bool useNoise;             // NON bit
  uint16_t attackPeriod, decayPeriod, sustainPeriod, gainPeriod;  // rate-table entries
  int16_t hiddenLevel;       // the level the envelope worked out on the last frame, kept or not
  uint8_t envPhase;          // 0 attack, 1 decay, 2 sustain, 4 release
  uint16_t sustainLevel;     // ((ADSR2 >> 5) + 1) * 256 (the envelope reads ADSR2's bits itself)
  bool useGain;              // ADSR1 bit 7 clear
  uint8_t gainMode;          // GAIN bits 5-6
  bool directGain;           // GAIN bit 7 clear
  uint16_t gainValue;        // GAIN * 16 in direct mode
  uint16_t envelope;         // 0-$7FF
  bool keyOn, keyOff;        // pending key-on; key-off level
  int16_t output;            // output after the envelope (pitch-modulation source)
  int8_t volumeLeft, volumeRight;
  bool echoOn;               // EON bit
};

struct Dsp {
  uint8_t *ram;              // owner's 64 KiB audio RAM (not owned)
  DspShadow *shadow;         // optional shadow mixer, owned; null when off
  uint8_t regs[128];         // register file as read through $F3
  DspVoice voices[8];
  uint16_t dirPage;          // DIR * 256
  bool evenSample;           // key-on/off are looked at only on even frames
  bool mute;                 // FLG bit 6
  bool softReset;            // FLG bit 7
  int8_t masterLeft, masterRight;
  int16_t noise;
  uint16_t noisePeriod;
  uint16_t rateCounter;      // the one counter the envelopes' and the noise's rates read (counts down)
  bool echoWrites;           // FLG bit 5 clear
  int8_t echoLeft, echoRight;
  int8_t feedback;           // EFB
  uint16_t echoBase;         // ESA * 256
  uint16_t echoFrames;       // echo ring length in 4-byte frames (EDL * 512, or 1)
  uint16_t echoRemain;       // frames before the echo ring wraps
  uint16_t echoIndex;        // current frame in the echo ring
  uint8_t firIndex;          // slot of the newest FIR history entry (0-7)
  int8_t fir[8];             // C0-C7
  int16_t firLeft[8], firRight[8];
  DspFrame ring[kDspRingFrames];
  uint32_t ringWrite;        // free-running; slot = cursor & kDspRingMask
  uint32_t ringRead;
  // How far the producer stands behind the write cursor (not saved): after
  // a rewind, the frames it makes again replace those not yet read in place
  // and leave out those read, whose time the player has already heard.
  uint32_t ringBack;
  bool fullPath;             // tests: every step computed, no short cuts (not saved; kept by reset)
};

// What rollback and rewind keep of the output ring.
struct DspOutputRingState {
  DspFrame frames[kDspRingFrames];
  uint32_t ringWrite;
  uint32_t ringRead;
};

extern "C" {

// Zeroed record over the given audio RAM, with a shadow mixer when switched on.
Dsp *dsp_init(uint8_t *ram);
// Frees the shadow mixer and the record (null allowed).
void dsp_free(Dsp *dsp);
// Power-on state; empties the output ring.
void dsp_reset(Dsp *dsp);
// Runs all voices, the mixer and the echo for one stereo frame.
void dsp_cycle(Dsp *dsp);
// Register file read ($00-$7F; the address is masked).
uint8_t dsp_read(Dsp *dsp, uint8_t address);
// Register write with its effect ($00-$7F; the address is masked).
void dsp_write(Dsp *dsp, uint8_t address, uint8_t value);
// Gaussian interpolation of one voice over decoded[sampleIndex..+3].
int16_t dsp_getSample(Dsp *dsp, int voice, int sampleIndex, int fraction);
// Walks the 33,664-byte state block.
void dsp_saveload(Dsp *dsp, StateStream *stream);

// Output ring, consumer side (callers hold the APU mutex).
uint32_t dsp_available(Dsp *dsp);
void dsp_peek(Dsp *dsp, uint32_t offset, int16_t *left, int16_t *right);
void dsp_advance(Dsp *dsp, int count);
int dsp_getSamples(Dsp *dsp, int16_t *destination, int count);
uint32_t dsp_trimSamples(Dsp *dsp, int keep);

// Output ring, producer side (rollback and rewind); null records do nothing.
// The ring's write cursor: where the next frame queued goes.
uint32_t dsp_output_ring_write(Dsp *dsp);
// Where the producer stands in the sound's time: the write cursor less the
// frames it is still making again after a rewind. A rewind takes it back to
// a position this gave.
uint32_t dsp_output_producer_position(Dsp *dsp);
// Cuts the queue back to a position: what was made after it is dropped (a
// position the reader has passed leaves out the frames up to the reader).
void dsp_output_ring_set_write(Dsp *dsp, uint32_t cursor);
// Takes the producer back to a position to make its frames again (a
// rollback's replay): the queue stays readable meanwhile, each frame made
// again replaces the one the reader has not read yet and is left out where
// the reader has read it. A position ahead of the producer does nothing.
void dsp_output_ring_replay_from(Dsp *dsp, uint32_t position);
void dsp_output_ring_save(Dsp *dsp, DspOutputRingState *state);
void dsp_output_ring_restore(Dsp *dsp, const DspOutputRingState *state);

}  // extern "C"

// After cursors come from a saved block: a ring claiming more than its
// capacity is made to read as full, so consumers never see a larger count.
void dsp_ring_clamp_cursors(Dsp *dsp);
