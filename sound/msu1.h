// MSU-1: the enhancement chip's eight registers at $2000-$2007, its data file
// and its streamed 44,100 Hz stereo tracks. Off unless QUILLON_MSU1 asks for
// it; the pack is the ROM's path without its extension ("1", "on", "auto",
// "true") or an explicit base, which may name a folder holding the pack.
//
// Threads: the registers and the track stream run on the emulation thread,
// which does every file operation and feeds a ring of track frames at the
// guest's pace (msu1_advance, once a frame). The audio thread only drains that
// ring (msu1_mix): no file I/O, no allocation, and the stream keeps step with
// the console's own audio. The ring and the mixer state are guarded by the APU
// mutex; everything else belongs to the emulation thread.
#pragma once
#include <cstdint>

struct StateStream;

constexpr double kMsu1TrackRate = 44100.0;
constexpr uint32_t kMsu1RingFrames = 16384;  // ~370 ms of track audio
// Queued track frames before the mixer starts: the same time as the console
// renderer keeps queued (2,136 frames at 32,040 Hz).
constexpr uint32_t kMsu1PrimeFrames = 2940;
// Audio-unit cycles per 44,100 track frames (32 cycles per 32,040 Hz sample).
constexpr uint64_t kMsu1CyclesPerSecond = 1025280;
constexpr int kMsu1BaseSize = 1024;
constexpr int kMsu1TrackPathSize = 1056;

extern "C" {

// Produces the path of a track; true with a terminated, non-empty path.
typedef bool (*Msu1TrackResolver)(void *context, const char *base, uint32_t track, char *out, uint32_t out_size);

// Closes what a previous run opened, clears the state (volume 255) and reads
// QUILLON_MSU1. Returns 1.
int msu1_init(void);
// Automatic mode: the ROM path without its extension becomes the pack base.
void msu1_set_rom_path(const char *rom_path);
// Enabled with a usable pack base.
bool msu1_enabled(void);
// Track naming of a game or mod; null restores base-N.pcm.
void msu1_set_track_resolver(Msu1TrackResolver fn, void *context);
// Register access (address modulo 8); nothing (reads 0) unless enabled.
uint8_t msu1_read(uint32_t address);
void msu1_write(uint32_t address, uint8_t value);
// Emulation thread, once a frame: streams the track audio of that many
// audio-unit cycles into the ring (reading the file), loops or ends the track.
void msu1_advance(uint64_t apu_cycles);
// Audio thread, APU mutex held: adds the queued track audio into count
// interleaved stereo frames; step = track frames per output frame.
void msu1_mix(int16_t *frames, int count, double step);
// APU mutex held: keeps only the newest frames of the ring (fast-forward).
void msu1_trim(uint32_t keep);
// Walks the registers, data position and track position (the queued audio
// itself is not state: a load that lands on audio already queued keeps it).
void msu1_saveload(StateStream *stream);

}  // extern "C"

// Closes the files and forgets everything, the environment switch included (tests).
void msu1_shutdown();
// Track frames waiting in the ring (tests).
uint32_t msu1_ring_frames();
// Folder detection: the prefix with the most tracks in the folder, as
// folder/prefix; false when the folder holds no track file.
bool msu_resolve_base_if_dir(const char *path, char *out, int out_size, int *tracks_out);
