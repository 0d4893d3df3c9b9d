// The CPU side of the audio ports: port writes reach the audio unit as
// time-stamped queue entries (or at once on the legacy path), port reads first
// bring the audio unit up to the CPU, and observers may watch or take over the
// traffic.
#pragma once
#include <cstdint>

#include "runtime/console/snes.h"

struct CpuState;

extern "C" {

// Audio-unit cycles per guest frame.
constexpr uint64_t kApuCyclesPerFrame = 17088;
// Most audio cycles one guest-clock sync runs before it reports a timeout.
constexpr uint64_t kApuSyncBudget = 1048576;
// Audio cycles the legacy catch-up owes per master clock the interpreter ran.
constexpr double kApuCyclesPerMasterClock = 0.0478162566318193;

// Frame timeline (the frame loop keeps it; rollback carries it).
extern uint8_t g_apu_frame_time_valid;
extern uint8_t g_extended_frame_timing;
extern uint64_t g_apu_frame_start_master;
extern uint64_t g_apu_frame_clock[4];
// Legacy catch-up counters.
extern uint64_t g_apu_pace_cycles_estimate;
extern uint64_t g_apu_last_sync_cycles;
extern uint64_t g_apu_last_sync_master;
extern uint64_t g_main_cpu_cycles_estimate;
// What a CPU access of an I/O register adds to those estimates.
constexpr uint64_t kIoAccessEstimate = 256;
// Set while the interpreter bridge drives the audio unit itself.
extern uint8_t g_interp_apu_driving;

// A CPU write to an audio port ($2140-$217F; port = address & 3).
void RtlApuWrite(uint32_t address, uint8_t value);
// Brings the audio unit up to the CPU's time; the caller holds the APU lock.
void rtl_sync_apu_to_cpu_locked(void);
// The legacy path's accounting; the caller holds the APU lock.
void rtl_accumulate_apu_catchup(void);
// Audio-clock target for the current master clock (valid frame timeline).
// Inline: the interpreter's deferred catch-ups take it thousands of times a frame.
inline uint64_t rtl_apu_target_for_master(uint64_t m) {
  if (g_extended_frame_timing) {
    const uint64_t elapsed = m > g_apu_frame_clock[0] ? m - g_apu_frame_clock[0] : 0;
    return g_apu_frame_clock[1] + elapsed * kApuCyclesPerFrame / kSnesClocksPerFrame;
  }
  const uint64_t elapsed =
      std::min<uint64_t>(m > g_apu_frame_start_master ? m - g_apu_frame_start_master : 0, kSnesClocksPerFrame - 1);
  return static_cast<uint64_t>(snes_frame_counter) * kApuCyclesPerFrame +
         elapsed * kApuCyclesPerFrame / kSnesClocksPerFrame;
}

typedef int (*ApuPortWriteObserver)(uint32_t address, uint8_t value);
typedef int (*ApuPortReadObserver)(uint32_t address, uint8_t *value);
// 1 on success (already listed counts); 0 for null or a full list (8).
int RtlAddApuPortObserver(ApuPortWriteObserver fn);
int RtlRemoveApuPortObserver(ApuPortWriteObserver fn);
int RtlAddApuPortReadObserver(ApuPortReadObserver fn);
int RtlRemoveApuPortReadObserver(ApuPortReadObserver fn);
// Read observers in order on a copy of the byte, stopping at the first that
// returns non-zero; returns the (possibly changed) byte.
uint8_t rtl_apu_port_observers_read(uint32_t address, uint8_t value);
// True while a read observer is installed.
bool rtl_apu_port_reads_observed(void);
// Every write observer is called; true when any claimed the write.
bool rtl_apu_port_observers_filter(uint32_t address, uint8_t value);

// Run-ahead tells the legacy catch-up whether it is on: its look-ahead frames
// and the restores behind them would make the wall-clock drive count time twice.
void rtl_apu_note_runahead(bool on);

// Called by the generated program: once a frame has run and at least 1,024
// master clocks passed since the last sync, syncs the audio unit under the lock.
void rtl_apu_pace_check(void);
// The frame start and timeline flag, as rollback saves and restores them
// (either out pointer may be null).
void rtl_apu_snapshot_pacing(uint64_t *master_out, uint8_t *valid_out);
void rtl_apu_restore_pacing(uint64_t master, uint8_t valid);
// How many nominal frames the last frame lasted (1.0 when not known).
double RtlLastFramePeriods(void);
// Time spent in frame-boundary syncs and their count; the frame loop adds
// one boundary sync's time with rtl_apu_note_boundary_time.
void rtl_apu_perf_snapshot(uint64_t *ns_out, uint64_t *calls_out);
void rtl_apu_note_boundary_time(uint64_t ns);
// Session start, menu resume and synced loads of the netplay glue; nothing to do.
void RtlNetplayAudioReset(void);

bool rtl_apu_frame_timeline_active(void);
void RtlEnableExtendedFrameTiming(void);
bool rtl_apu_extended_frame_timing(void);

// The frame clock, as the frame loop drives it:
// console reset: back to the legacy path, the clocks anchored at the CPU's time;
void rtl_apu_reset_frame_timeline(void);
// start of every frame: the timeline is in use, this frame's base is the
// target the previous frame reached;
void rtl_apu_begin_frame(void);
// end of every (non-speculative) frame: under the APU lock, runs the audio unit
// to the frame's audio target, then streams the frame's MSU-1 audio. False
// when the audio unit did not get there within its budget (reported once).
bool rtl_apu_finish_frame(void);

// SPC700 upload shortcut from the 24-bit stream pointer at the direct page:
// boot-ROM mode / live mode / boot-ROM mode leaving the registers as the
// game's routine does. False (with one line) when the stream is bad or a
// handshake timed out.
bool RtlUploadSpcImageFromDp(CpuState *cpu);
bool RtlUploadSpcImageFromDpLive(CpuState *cpu);
bool RtlHandleSpcUpload(CpuState *cpu);

}  // extern "C"

// The common body of the three upload calls.
bool RtlUploadSpcImageFromDpInternal(CpuState *cpu, bool finish_registers, bool live);

// Empties both observer lists (tests).
void rtl_apu_observers_clear_for_tests();
