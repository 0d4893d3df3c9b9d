// The execution-state record "RBRS": what a snapshot leaves out but a
// mid-frame resume needs (the register file, pending audio-port writes, the
// audio pacing counters, the interpreter bridge's scheduling state, the
// picture processor's residue). Version 7, 18,568 bytes, little-endian:
//       0 "RBRS", 4 version (u32)
//       8 register file (56 bytes, work-RAM pointer stored as 0)
//      64 pending audio-port writes (16,440)
//   16504 console master clock, 16512 pace estimate, 16520 last sync cycles,
//   16528 last sync master, 16536 frame start master, 16544 main CPU
//         cycle estimate (u64 each)
//   16552 snes_frame_counter (u32), 16556 frame timeline valid (byte)
//   16560 interpreter bridge scheduling state (its record, zero-padded)
//   17552 picture ports ("PPUP", 32 bytes; zero in records written without
//         them, which then keep the live ports)
//   17584 g_memsel, 17585 last $420C, 17586 interpreter drives the audio unit
//   17592, 17600 refresh-charge words, 17608 HDMA pending-init flag
//   17616 picture residue (920), 18536 audio frame clock (32)
// Version 6 is the same without the frame clock (18,536 bytes).
// Emulation thread only; build and apply hold the APU mutex.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

constexpr size_t kExecStateBytes = 18568;
constexpr size_t kExecStateV6Bytes = 18536;
constexpr uint32_t kExecStateVersion = 7;

extern "C" {

// Stream form: u32 length, the record, then the CX4's clock on a CX4 cartridge.
void RtlSaveExecutionState(StateStream *st);
// Reads the stream form into the held record; false when it is not a record.
bool RtlLoadExecutionState(StateStream *st);
// Applies the held record, if any, and drops it.
void RtlApplyExecutionState(void);
// Frame counter, audio frame timeline, pacing counters and refresh charging
// back to their start values at the current master clock; mod voices stop.
void rtl_reset_host_pacing(void);

}  // extern "C"

// The record from live state (takes the APU mutex).
void exec_state_build(uint8_t out[kExecStateBytes]);
// Applies a version-7 record to live state (takes the APU mutex).
void exec_state_apply(const uint8_t in[kExecStateBytes]);
// Forgets a held record without applying it (a load that was walked back).
void exec_state_drop_held();
// True for "RBRS" with the version that matches the length (7 for 18,568
// bytes, 6 for 18,536), whose register-file and console clocks lie at most
// kSnesMaxSyncSpan apart and below kSnesMaxMasterClock.
bool exec_state_valid(const uint8_t *record, size_t length);
