// Sound output: the SDL playback stream whose pull callback renders one mixing
// block (a 60th of a second of native samples) at a time from the console's
// output ring, with an adaptive cushion before playback starts, the output
// volume, pausing and the timeline reset after loads and resets.
//
// Threads: AudioStreamCallback runs on SDL's audio thread and holds the APU
// mutex (runtime/services/host_services.h) while it touches the block or the
// ring; everything else runs on the main thread. The emulation side is held
// back by the throttle in RtlApuUnlock, whose high-water mark the callback
// raises together with the cushion.
#pragma once
#include <cstdint>

struct SDL_AudioStream;

extern "C" {

// Where the sound comes from: the console's output ring (stereo frames
// waiting), the renderer that turns ring samples into device frames, and the
// device rate it renders at. The program installs the console's; until then
// the ring is empty and nothing is rendered. Tests install a fake ring.
struct HostAudioSource {
  int (*ring_available)(void);
  void (*render)(int16_t *out, int frames, int channels);
  void (*set_output_rate)(double rate);
};
// Copies the table; null or null slots fall back to the silent source.
void quillon_host_set_audio_source(const HostAudioSource *source);

constexpr uint32_t kAudioPrefillStart = 2136;  // four 534-sample frames
constexpr uint32_t kAudioPrefillMax = 4608;
constexpr uint32_t kAudioHighWaterStart = 4096;

extern SDL_AudioStream *g_audio_stream;
extern uint32_t g_audio_device;
extern int32_t g_frames_per_block;
extern uint32_t g_audio_request_max;
extern uint32_t g_audio_prefill;
extern bool g_audio_primed;
extern uint32_t g_audio_underflow_blocks;
// The rate the console's sound is rendered at while the stream is open, else 0.
extern int32_t g_audio_rate_hz;
extern int32_t g_sdl_audio_mixer_volume;  // 0 to 128

// Stereo frames of one block at a device rate: the device frames matching 534
// native samples, rounded to nearest (800 at 48,000 Hz, 735 at 44,100 Hz).
int32_t AudioFramesPerBlock(int rate);
// The mixer volume (0 to 128) of a Volume setting of 0 to 100.
int32_t AudioMixerVolume(int volume);

// Sets the mixer volume (0 to 128) under the APU mutex, as the callback reads it there.
void AudioSetMixerVolume(int32_t volume);

// Sizes the mixing block for a device rate and starts the cushion, the high
// water and the counters afresh (the device open does it; tests call it).
void AudioOutputPrepare(int rate);
// Opens the default playback device as a paused 16-bit stereo stream at
// AudioFreq; false (with the breadcrumb and message) when there is none.
bool OpenAudioOutput(void);
// Pauses and destroys the stream and frees the block.
void CloseAudioOutput(void);

// The SDL pull callback.
void AudioStreamCallback(void *userdata, SDL_AudioStream *stream, int additional_amount, int total_amount);
// Drops the rest of the current block and the primed state (playback restarts
// once the cushion refilled), then clears what the stream holds.
void ResetAudioTimeline(void);
// Pauses or resumes the stream's device; nothing without a stream.
void SetAudioPaused(bool paused);

// The staging and fill steps of the callback without a stream: fills `bytes`
// of out as the device would receive them (tests drive it directly).
void AudioOutputFill(uint8_t *out, int bytes);

// What held the sound's producer back when the output ran dry. The frame
// loop says whether it holds a due tick for the other seats of a match and
// from when on it is behind its own schedule; a silence is put down, whole,
// to what held as it began: waiting for the peers, behind the schedule (its
// own ticks, a correction it replays, or a machine that did not run it in
// time), or neither (the loop kept its schedule and the sound still ran
// out). Silences before the first sound and after a timeline reset are
// nobody's.
enum AudioSilenceCause : int {
  kSilenceOnSchedule = 0,
  kSilenceWaitingForPeers = 1,
  kSilenceBehindSchedule = 2,
  kSilenceCauses = 3,
};
void AudioNoteProducerWaiting(bool waiting);
// The producer replays ticks of a correction (the sound it made of them on
// predicted input taken back and made again).
void AudioNoteProducerCorrecting(bool correcting);
// The producer is behind its schedule from this moment (MonotonicSeconds) on; 0: it keeps none.
void AudioNoteProducerLateAfter(double seconds);
// Device frames played as silence for a cause since the device was prepared.
uint64_t AudioSilentFrames(int cause);
// The clock the causes are judged by (tests give their own; null: MonotonicSeconds).
void AudioSetSilenceClock(double (*now)(void));

}  // extern "C"
