/*
 * Packs the processor registers, clocks, sound port queue, interpreter bridge and picture state
 * into one fixed-layout record and restores them. exec_state_build and exec_state_apply must agree
 * on each offset, and both work under the APU lock. Loading has two steps: RtlLoadExecutionState
 * reads a record into s_held and checks it, then RtlApplyExecutionState copies it to the live
 * console. Version 6 records, which end before the 32-byte frame clock, are still accepted.
 */
#include "runtime/state/execution_state.h"

#include <cstring>

#include "ppu/ppu.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "runtime/cart/cart.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/dma.h"
#include "runtime/console/mod_audio.h"
#include "runtime/console/snes.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/services/host_services.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"
#include "sound/apu.h"
#include "sound/coprocessors/cx4.h"

namespace {

// Byte offsets within a stored record; moving one breaks records already saved. The register file
// has the 56 bytes from 8 to 64, and the port queue the 16440 bytes from 64 to 16504.
enum : size_t {
  kOffCpu = 8,
  kOffPortQueue = 64,
  kOffMasterClock = 16504,
  kOffPaceEstimate = 16512,
  kOffLastSyncCycles = 16520,
  kOffLastSyncMaster = 16528,
  kOffFrameStartMaster = 16536,
  kOffMainCpuEstimate = 16544,
  kOffFrameCounter = 16552,
  kOffFrameTimeValid = 16556,
  kOffBridge = 16560,
  kBridgeArea = 1024,
  kOffPpuPort = 17552,  // the last 32 bytes of the bridge area, which its record leaves zero
  kOffMemsel = 17584,
  kOffLastHdmaen = 17585,
  kOffInterpApu = 17586,
  kOffRefresh0 = 17592,
  kOffRefresh1 = 17600,
  kOffHdmaPending = 17608,
  kOffPpuResidue = 17616,
  kOffFrameClock = 18536,
};
// These tie the offsets to sizes defined elsewhere, so a size change stops the build instead of
// letting two areas overlap.
static_assert(kOffPortQueue + kApuPortSchedStateBytes == kOffMasterClock, "port queue area");
static_assert(kOffPpuResidue + size_t(kPpuRbResidueSize) == kOffFrameClock, "picture residue area");
static_assert(kOffPpuPort + kPpuPortStateSize == kOffMemsel, "picture port state closes the bridge area");
static_assert(kOffFrameClock == kExecStateV6Bytes && kOffFrameClock + 32 == kExecStateBytes, "frame clock area");

// The register file at its fixed offsets; the work-RAM pointer stays zero.
void put_cpu(uint8_t *b, const CpuState &c) {
  put16(b + 0, c.a);
  put16(b + 2, c.x);
  put16(b + 4, c.y);
  put16(b + 6, c.s);
  put16(b + 8, c.d);
  b[10] = c.db;
  b[11] = c.pb;
  b[12] = c.host_return_valid;
  b[13] = c.p;
  const uint8_t flags[9] = {c.flag_m, c.flag_x, c.flag_e, c.flag_n, c.flag_v, c.flag_z, c.flag_c, c.flag_i, c.flag_d};
  std::memcpy(b + 14, flags, sizeof flags);
  b[23] = c.open_bus;
  // Bytes 24 to 31 are not written, so the caller must have cleared the record.
  put64(b + 32, c.cpu_cycles);
  put64(b + 40, c.master_clock);
  put64(b + 48, c.last_coproc_sync);
}

// Mirror of put_cpu: offsets and flag order must match it. c.ram is not touched.
void get_cpu(const uint8_t *b, CpuState &c) {
  c.a = get16(b + 0);
  c.x = get16(b + 2);
  c.y = get16(b + 4);
  c.s = get16(b + 6);
  c.d = get16(b + 8);
  c.db = b[10];
  c.pb = b[11];
  c.host_return_valid = b[12];
  c.p = b[13];
  uint8_t *flags[9] = {&c.flag_m, &c.flag_x, &c.flag_e, &c.flag_n, &c.flag_v, &c.flag_z, &c.flag_c, &c.flag_i, &c.flag_d};
  for (int i = 0; i < 9; ++i) *flags[i] = b[14 + i];
  c.open_bus = b[23];
  c.cpu_cycles = get64(b + 32);
  c.master_clock = get64(b + 40);
  c.last_coproc_sync = get64(b + 48);
}

// Writes four 64-bit words, 32 bytes, the part a version 6 record lacks.
void put_frame_clock(uint8_t *b) {
  for (int i = 0; i < 4; ++i) put64(b + 8 * i, g_apu_frame_clock[i]);
}

// The record RtlLoadExecutionState holds until it is applied.
uint8_t s_held[kExecStateBytes];
bool s_held_valid = false;
// Set when the held record ends before the frame clock, which must then be filled in from the live
// one.
bool s_held_v6 = false;

Cx4 *console_cx4() { return g_snes && g_snes->cart ? g_snes->cart->cx4 : nullptr; }

}  // namespace

// Clearing the flag is enough: RtlApplyExecutionState then does nothing, whatever bytes remain in
// s_held.
void exec_state_drop_held() { s_held_valid = false; }

bool exec_state_valid(const uint8_t *r, size_t length) {
  if (!r || std::memcmp(r, "RBRS", 4) != 0) return false;
  const uint32_t version = get32(r + 4);
  // Length and version must match as a pair: 18568 bytes with the current version, or 18536 with
  // version 6.
  if (!((length == kExecStateBytes && version == kExecStateVersion) || (length == kExecStateV6Bytes && version == 6)))
    return false;
  // The register file's clock and the console's run together (the beam
  // catches up at least every frame); clocks further apart than a sync walks,
  // or past what years of play reach, come from no running console and
  // would stall the next frame.
  const uint64_t cpu_clock = get64(r + kOffCpu + 40), console_clock = get64(r + kOffMasterClock);
  // Takes the smaller from the larger, since unsigned subtraction would otherwise wrap: 1000 and
  // 1500 give 500 in either order.
  const uint64_t skew = cpu_clock > console_clock ? cpu_clock - console_clock : console_clock - cpu_clock;
  return cpu_clock <= kSnesMaxMasterClock && console_clock <= kSnesMaxMasterClock && skew <= kSnesMaxSyncSpan;
}

void exec_state_build(uint8_t *b) {
  // Taking the lock also runs work this thread still owes the audio unit, so the record captures
  // the settled state.
  ApuLockGuard lock;
  // The port queue's record is written whole in place; the rest is cleared.
  const bool queue = g_snes && g_snes->apu;
  if (queue) {
    std::memset(b, 0, kOffPortQueue);
    // Clears the 2064 bytes from 16504 to the end, so fields skipped below for an absent console
    // part are stored as zero.
    std::memset(b + kOffPortQueue + kApuPortSchedStateBytes, 0, kExecStateBytes - kOffPortQueue - kApuPortSchedStateBytes);
    apu_port_sched_save_bytes(g_snes->apu, b + kOffPortQueue);
  } else {
    std::memset(b, 0, kExecStateBytes);
  }
  std::memcpy(b, "RBRS", 4);
  put32(b + 4, kExecStateVersion);
  put_cpu(b + kOffCpu, g_cpu);
  put64(b + kOffMasterClock, g_snes ? g_snes->master_clock : 0);
  put64(b + kOffPaceEstimate, g_apu_pace_cycles_estimate);
  put64(b + kOffLastSyncCycles, g_apu_last_sync_cycles);
  put64(b + kOffLastSyncMaster, g_apu_last_sync_master);
  put64(b + kOffFrameStartMaster, g_apu_frame_start_master);
  put64(b + kOffMainCpuEstimate, g_main_cpu_cycles_estimate);
  put32(b + kOffFrameCounter, snes_frame_counter);
  b[kOffFrameTimeValid] = g_apu_frame_time_valid ? 1 : 0;
  // The bridge may use 992 of its 1024 bytes (17552 - 16560), because the last 32 carry the
  // picture port state. A larger bridge state is left out and its area stays zero.
  if (interp_bridge_rb_state_size() <= kOffPpuPort - kOffBridge) interp_bridge_rb_state_save(b + kOffBridge);
  b[kOffMemsel] = g_memsel;
  b[kOffLastHdmaen] = g_quillon_last_hdmaen;
  b[kOffInterpApu] = g_interp_apu_driving ? 1 : 0;
  uint64_t r0 = 0, r1 = 0;
  snes_refresh_state_get(&r0, &r1);
  put64(b + kOffRefresh0, r0);
  put64(b + kOffRefresh1, r1);
  if (g_snes && g_snes->dma) b[kOffHdmaPending] = dma_hdma_pending_init_get(g_snes->dma);
  if (g_snes && g_snes->ppu) {
    PpuRbResidue residue;
    ppu_rb_residue_get(g_snes->ppu, &residue);
    std::memcpy(b + kOffPpuResidue, residue.bytes, sizeof residue.bytes);
    ppu_port_state_get(g_snes->ppu, b + kOffPpuPort);
  }
  put_frame_clock(b + kOffFrameClock);
}

// Expects a full kExecStateBytes record that has passed exec_state_valid, as nothing is checked
// here. State belonging to an absent console part is skipped.
void exec_state_apply(const uint8_t *b) {
  // Owed sound work runs here, before the restore, so it acts on the old state and not on the
  // restored one.
  ApuLockGuard lock;
  // The work-RAM pointer belongs to the running process and has no value in the record, so the
  // live one is kept.
  uint8_t *ram = g_cpu.ram;
  get_cpu(b + kOffCpu, g_cpu);
  g_cpu.ram = ram;
  if (g_snes && g_snes->apu) {
    ApuPortSchedState q;
    std::memcpy(q.bytes, b + kOffPortQueue, sizeof q.bytes);
    apu_port_sched_restore(g_snes->apu, &q);
  }
  if (g_snes) g_snes->master_clock = get64(b + kOffMasterClock);
  snes_frame_counter = get32(b + kOffFrameCounter);
  g_apu_pace_cycles_estimate = get64(b + kOffPaceEstimate);
  g_apu_last_sync_cycles = get64(b + kOffLastSyncCycles);
  g_apu_last_sync_master = get64(b + kOffLastSyncMaster);
  g_apu_frame_start_master = get64(b + kOffFrameStartMaster);
  g_main_cpu_cycles_estimate = get64(b + kOffMainCpuEstimate);
  g_apu_frame_time_valid = b[kOffFrameTimeValid] ? 1 : 0;
  g_memsel = b[kOffMemsel];
  g_quillon_last_hdmaen = b[kOffLastHdmaen];
  g_interp_apu_driving = b[kOffInterpApu] ? 1 : 0;
  snes_refresh_state_set(get64(b + kOffRefresh0), get64(b + kOffRefresh1));
  interp_bridge_rb_state_load(b + kOffBridge);
  if (g_snes && g_snes->dma) dma_hdma_pending_init_set(g_snes->dma, b[kOffHdmaPending]);
  if (g_snes && g_snes->ppu) {
    PpuRbResidue residue;
    std::memcpy(residue.bytes, b + kOffPpuResidue, sizeof residue.bytes);
    ppu_rb_residue_set(g_snes->ppu, &residue);
    ppu_port_state_set(g_snes->ppu, b + kOffPpuPort);  // records without it keep the live ports
  }
  for (int i = 0; i < 4; ++i) g_apu_frame_clock[i] = get64(b + kOffFrameClock + 8 * i);
}

extern "C" {

void RtlSaveExecutionState(StateStream *st) {
  // Being static, the buffer is shared by all calls, so two saves must not overlap.
  static uint8_t record[kExecStateBytes];  // 18 KiB: kept off the stack of nested walks
  exec_state_build(record);
  uint32_t length = kExecStateBytes;
  ss_u32(st, length);
  ss_bytes(st, record, sizeof record);
  // The Cx4 clock follows the record in the stream, and RtlLoadExecutionState reads it at the same
  // place.
  cx4_saveload_clock(console_cx4(), st);
}

bool RtlLoadExecutionState(StateStream *st) {
  // Dropped first, so a load that fails leaves nothing to apply.
  s_held_valid = false;
  uint32_t length = 0;
  ss_u32(st, length);
  if (length != kExecStateBytes && length != kExecStateV6Bytes) return false;
  // Keeps the tail of an earlier, longer record from showing behind a shorter one.
  std::memset(s_held, 0, sizeof s_held);
  ss_bytes(st, s_held, length);
  cx4_saveload_clock(console_cx4(), st);
  s_held_v6 = length == kExecStateV6Bytes;
  s_held_valid = !state_stream_failed(st) && exec_state_valid(s_held, length);
  return s_held_valid;
}

void RtlApplyExecutionState(void) {
  if (!s_held_valid) return;
  // exec_state_apply copies a frame clock in every case; putting the live values in the gap makes
  // that copy change nothing.
  if (s_held_v6) put_frame_clock(s_held + kOffFrameClock);  // keeps the live clock
  exec_state_apply(s_held);
  // A held record is applied once; a second call returns at the top.
  s_held_valid = false;
}

void rtl_reset_host_pacing(void) {
  ApuLockGuard lock;
  snes_frame_counter = 0;
  g_apu_frame_time_valid = 0;
  for (uint64_t &w : g_apu_frame_clock) w = 0;
  // These marks restart at the current clock and not at 0, so spans measured from them exclude the
  // time before the reset.
  g_apu_frame_start_master = g_apu_last_sync_master = g_cpu.master_clock;
  g_main_cpu_cycles_estimate = g_apu_pace_cycles_estimate = g_apu_last_sync_cycles = 0;
  snes_mod_audio_stop_all();
  snes_refresh_state_set(0, g_cpu.master_clock);
}

}  // extern "C"
