// DSP-1: record, firmware search, clock, host port, statistics and state.
#include "sound/coprocessors/dsp1.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "sound/coprocessors/block_packer.h"

namespace {

// Owns the chip record and connects the host port to one of two engines, chosen by hleMode: the
// instruction loop in RunFirmware or the firmware-free engine behind the dsp1_hle calls. dsp1_sync
// turns master-clock time into chip cycles and spends them, while dsp1_read and dsp1_write
// exchange data through dr, with rqm, drs and drc as the handshake. The host calls do not call
// dsp1_sync here, so the caller must bring the chip up to date before a bus access.
constexpr uint32_t kFirstInstruction = 0x97C000;
bool s_guard_reported = false;

bool TimingTraceOn() {
  static EnvSwitch s_trace("QUILLON_DSP1_TIMING_TRACE");
  const char *v = s_trace.value();
  return v && v[0] == '1';
}

// Shared by firmware loading and reset. Data RAM, both ROMs and the statistics are left as they
// are.
void ClearRegisters(Dsp1 *d) {
  std::memset(d->stack, 0, sizeof d->stack);
  d->pc = d->rp = d->dp = 0;
  d->sp = 0;
  d->si = d->so = 0;
  d->k = d->l = d->m = d->n = d->a = d->b = 0;
  d->tr = d->trb = d->dr = 0;
  d->p0 = d->p1 = d->ei = d->sic = d->soc = d->drc = d->dma = d->drs = d->usf0 = d->usf1 = d->rqm = false;
  d->siack = d->soack = false;
  d->flagA = d->flagB = Dsp1Flags{};
}

// A finished host transfer (a word, or a byte in 8-bit mode) for the timing trace.
void TraceTransfer(Dsp1 *d, bool written_word, uint16_t word) {
  d->traceStage++;
  d->traceStageStart = d->instructionsExecuted;
  // The bound matches traceInputs, and seven words is also the longest input list in the command
  // table.
  if (written_word && d->traceInputCount < 7) d->traceInputs[d->traceInputCount++] = word;
}

// Reports how many instructions ran between the last finished transfer and the moment the chip
// asked for the next one.
void TraceRqmRise(Dsp1 *d) {
  if (!TimingTraceOn()) return;
  const unsigned long long cycles = d->instructionsExecuted - d->traceStageStart;
  std::fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->traceCommand, d->traceStage,
               cycles);
  uint8_t inputs = 0;
  // The command byte is stage 1 and each input adds one, so a two-input command reaches stage 3
  // when its last input arrives. The rise of rqm at that stage measures the computation itself.
  if (dsp1_hle_command_shape(d->traceCommand, &inputs, nullptr) && d->traceStage == inputs + 1u) {
    std::fprintf(stderr, "[dsp1-compute] command=%02x input=", d->traceCommand);
    for (int i = 0; i < d->traceInputCount; ++i) std::fprintf(stderr, i ? ",%04x" : "%04x", d->traceInputs[i]);
    std::fprintf(stderr, " dsp_cycles=%llu\n", cycles);
  }
}

// Chip cycles for the master clocks since the last sync; no fraction is lost.
// The product is taken in 128 bits so no span can overflow it.
uint64_t ElapsedCycles(Dsp1 *d, uint64_t master_time) {
  // The remainder carries the fraction over. Three steps of 100 master clocks give 35, 35 and 36
  // cycles, the same 106 as one step of 300.
  const unsigned __int128 total =
      (unsigned __int128)(master_time - d->lastMaster) * kDsp1ChipHz + d->clockRemainder;
  d->clockRemainder = uint32_t(total % kDsp1MasterHz);
  d->lastMaster = master_time;
  // One sync covers at most a second of chip time: after a state load the
  // unsaved anchor may lie far back, and the chip only waits on the host then.
  const unsigned __int128 cycles = total / kDsp1MasterHz;
  return cycles > kDsp1ChipHz ? kDsp1ChipHz : uint64_t(cycles);
}

void RunFirmware(Dsp1 *d) {
  if (!d->firmwareLoaded) {
    if (d->missingReports++ == 0)
      std::fprintf(stderr,
                   "[dsp1] firmware missing; DSP-1 will not execute. Set QUILLON_DSP1_ROM or place "
                   "dsp1b.rom/dsp1.rom nearby.\n");
    // Time that cannot be spent is dropped, so it does not pile up from one sync to the next.
    d->budget = 0;
    return;
  }
  int64_t allowance = d->budget + 4096;
  while (d->budget > 0) {
    if (allowance-- <= 0) {
      if (!s_guard_reported) std::fprintf(stderr, "[dsp1] sync guard tripped; DSP is not converging\n");
      s_guard_reported = true;
      d->budget = 0;
      break;
    }
    // Taken before execution so that only a change from clear to set is traced, not an rqm that
    // was already up.
    const bool rqm_before = d->rqm;
    const uint32_t opcode = d->programRom[d->pc & 0x7FF];
    // The counter advances before the instruction runs: a call then pushes the address after
    // itself, and a jump can simply overwrite pc.
    d->pc = (d->pc + 1) & 0x7FF;
    dsp1_core_execute(d, opcode);
    // The multiplier runs after every instruction, so the next one sees the product of k and l as
    // this one left them. The product is doubled and split into m (high) and n (low): 0x4000 times
    // 0x4000 gives m = 0x2000 and n = 0.
    const int32_t p = int32_t(d->k) * int32_t(d->l);
    d->m = int16_t(p >> 15);
    d->n = int16_t(uint32_t(p) << 1);
    d->instructionsExecuted++;
    if (!rqm_before && d->rqm) TraceRqmRise(d);
    d->budget--;
  }
}

}  // namespace

extern "C" {

// The zeroed record has neither firmware nor the firmware-free engine selected; dsp1_load_firmware
// makes that choice.
Dsp1 *dsp1_create(void) { return static_cast<Dsp1 *>(std::calloc(1, sizeof(Dsp1))); }

void dsp1_destroy(Dsp1 *dsp1) { std::free(dsp1); }

bool dsp1_load_firmware_file(Dsp1 *d, const char *path) {
  if (!d || !path) return false;
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  // One byte more than the expected size is requested, so a longer file shows up in the count and
  // is refused like a short one. The record is untouched until the size check has passed.
  std::vector<uint8_t> bytes(kDsp1FirmwareBytes + 1);
  uint8_t *buf = bytes.data();
  const size_t got = std::fread(buf, 1, bytes.size(), f);
  std::fclose(f);
  if (got != kDsp1FirmwareBytes) {
    std::fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path, unsigned(got));
    return false;
  }
  const uint32_t le = buf[0] | buf[1] << 8 | uint32_t(buf[2]) << 16;
  const uint32_t be = uint32_t(buf[0]) << 16 | buf[1] << 8 | buf[2];
  bool big;
  // The usual first word settles the order: bytes 00 C0 97 are low byte first, 97 C0 00 high byte
  // first. For other firmware, a first byte with both top bits set, as in a load instruction, and
  // a last byte without them selects high byte first; anything else is read low byte first.
  if (le == kFirstInstruction) big = false;
  else if (be == kFirstInstruction) big = true;
  else big = (buf[2] & 0xC0) != 0xC0 && (buf[0] & 0xC0) == 0xC0;
  for (int i = 0; i < 2048; ++i) {
    const uint8_t *p = buf + 3 * i;
    d->programRom[i] = big ? uint32_t(p[0]) << 16 | p[1] << 8 | p[2] : p[0] | p[1] << 8 | uint32_t(p[2]) << 16;
  }
  for (int i = 0; i < 1024; ++i) {
    // The 2,048 program words of three bytes fill the first 6,144 bytes; the data words follow and
    // share the same byte order.
    const uint8_t *p = buf + 6144 + 2 * i;
    d->dataRom[i] = uint16_t(big ? p[0] << 8 | p[1] : p[0] | p[1] << 8);
  }
  d->firmwareLoaded = 1;
  d->budget = 0;
  d->clockRemainder = 0;
  d->lastMaster = 0;
  ClearRegisters(d);
  std::fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, big ? "reversed" : "ares");
  return true;
}

bool dsp1_load_firmware(Dsp1 *d, const char *rom_path) {
  if (!d) return false;
  // Both mode marks are cleared before the search, so a load that succeeds leaves hleMode at 0 and
  // the instruction loop in charge.
  d->firmwareLoaded = 0;
  d->hleMode = 0;
  static const char *const kNames[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin"};
  static EnvSwitch s_rom("QUILLON_DSP1_ROM");
  const char *env = s_rom.value();
  // An unusable file named by the variable is not final; the search goes on with the default
  // places.
  if (env && env[0] && dsp1_load_firmware_file(d, env)) return true;
  for (const char *folder : {"", "firmware/"})
    for (const char *name : kNames)
      if (dsp1_load_firmware_file(d, (std::string(folder) + name).c_str())) return true;
  if (rom_path && std::strlen(rom_path) <= 1003) {
    std::string dir(rom_path);
    const size_t cut = dir.find_last_of("/\\");
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    for (const char *name : kNames)
      if (dsp1_load_firmware_file(d, (dir + name).c_str())) return true;
  }
  // Must be set before the reset, which resets the firmware-free engine only in this mode.
  d->hleMode = 1;
  dsp1_reset(d, 0);
  std::fprintf(stderr,
               "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and request "
               "firmware.\n");
  return false;
}

void dsp1_reset(Dsp1 *d, uint64_t master_clock) {
  if (!d) return;
  d->budget = 0;
  d->clockRemainder = 0;
  d->lastMaster = master_clock;
  ClearRegisters(d);
  if (d->hleMode) dsp1_hle_reset(d);
}

void dsp1_sync(Dsp1 *d, uint64_t master_time) {
  // inSync blocks a nested call from running the instruction loop while it is already active.
  if (!d || d->inSync) return;
  if (master_time <= d->lastMaster) {
    d->lastMaster = master_time;  // time moving backwards after a load costs nothing
    return;
  }
  const uint64_t cycles = ElapsedCycles(d, master_time);
  if (d->hleMode) {
    // The firmware-free engine receives the cycles directly; budget belongs to the instruction
    // loop.
    dsp1_hle_sync(d, cycles);
    return;
  }
  d->budget += int64_t(cycles);
  // A loaded state may carry a negative budget, which new cycles must first pay off before an
  // instruction runs.
  if (d->budget <= 0) return;
  d->inSync = 1;
  RunFirmware(d);
  d->inSync = 0;
}

uint8_t dsp1_read(Dsp1 *d, uint8_t select) {
  if (!d) return 0;
  d->hostReads++;
  // This is the high byte of the core's status word, answered the same way for both engines.
  // Reading it changes none of the handshake flags.
  if (select & 1)
    return uint8_t(d->rqm << 7 | d->usf1 << 6 | d->usf0 << 5 | (d->drs && !d->drc) << 4 | d->dma << 3 |
                   d->drc << 2 | d->soc << 1 | d->sic);
  if (d->hleMode) return dsp1_hle_read(d);
  // With drc set, one byte is a whole transfer, so rqm drops at once.
  if (d->drc) {
    d->rqm = false;
    TraceTransfer(d, false, 0);
    return uint8_t(d->dr);
  }
  // In 16-bit mode drs marks that the low byte has gone. With dr = 0x1234 the host reads 0x34,
  // then 0x12, and rqm stays up until the second read.
  if (!d->drs) {
    d->drs = true;
    return uint8_t(d->dr);
  }
  d->rqm = false;
  d->drs = false;
  TraceTransfer(d, false, 0);
  return uint8_t(d->dr >> 8);
}

void dsp1_write(Dsp1 *d, uint8_t select, uint8_t value) {
  // The status register cannot be written from the host; such a write is dropped without being
  // counted.
  if (!d || (select & 1)) return;
  d->hostWrites++;
  if (d->hleMode) {
    dsp1_hle_write(d, value);
    return;
  }
  if (d->drc) {
    // A byte that arrives in 8-bit mode while the chip is asking counts as a new command. The
    // trace restarts here, and the TraceTransfer call below then makes the command byte stage 1.
    if (d->rqm) {
      d->commandCounts[value]++;
      d->traceCommand = value;
      d->traceStage = 0;
      d->traceInputCount = 0;
    }
    d->rqm = false;
    d->dr = uint16_t((d->dr & 0xFF00) | value);
    TraceTransfer(d, false, 0);
    return;
  }
  if (!d->drs) {
    d->drs = true;
    // The low byte waits in dr while rqm stays up; only the high byte completes the word.
    d->dr = uint16_t((d->dr & 0xFF00) | value);
    return;
  }
  d->rqm = false;
  d->drs = false;
  d->dr = uint16_t(value << 8 | (d->dr & 0xFF));
  TraceTransfer(d, true, d->dr);
}

uint8_t dsp1_read_data_ram(Dsp1 *d, uint16_t address) {
  if (!d) return 0;
  // Addresses repeat every 512 bytes: 0x1FF and 0x3FF both reach the high byte of word 0xFF.
  const uint16_t w = d->dataRam[(address >> 1) & 0xFF];
  return uint8_t((address & 1) ? w >> 8 : w);
}

void dsp1_write_data_ram(Dsp1 *d, uint16_t address, uint8_t value) {
  if (!d) return;
  uint16_t &w = d->dataRam[(address >> 1) & 0xFF];
  w = (address & 1) ? uint16_t((w & 0x00FF) | value << 8) : uint16_t((w & 0xFF00) | value);
}

void dsp1_saveload(Dsp1 *d, StateStream *st) {
  if (!d || !st) return;
  uint8_t block[kDsp1StateBytes];
  const bool saving = st->peek == nullptr;
  // Loading reads the whole block first; a short or failed stream leaves the
  // chip untouched.
  if (!saving) {
    std::memset(block, 0, sizeof block);
    ss_bytes(st, block, sizeof block);
    if (state_stream_failed(st)) return;
  }
  // One list of fields serves both directions, so its order and padding are the saved format, and
  // any change breaks existing states. The ROMs and lastMaster are not packed in this list.
  BlockPacker k{block, saving};
  for (uint16_t &w : d->dataRam) k.le(w);
  for (uint16_t &w : d->stack) k.le(w);
  k.le(d->pc);
  k.le(d->rp);
  k.le(d->dp);
  k.le(d->sp);
  k.pad(1);
  k.le(d->si);
  k.le(d->so);
  for (int16_t *r : {&d->k, &d->l, &d->m, &d->n, &d->a, &d->b}) k.le(*r);
  k.le(d->tr);
  k.le(d->trb);
  k.le(d->dr);
  for (bool *b : {&d->p0, &d->p1, &d->ei, &d->sic, &d->soc, &d->drc, &d->dma, &d->drs, &d->usf0, &d->usf1, &d->rqm,
                  &d->siack, &d->soack})
    k.flag(*b);
  k.pad(1);
  for (Dsp1Flags *f : {&d->flagA, &d->flagB})
    for (bool *b : {&f->ov0, &f->ov1, &f->z, &f->c, &f->s0, &f->s1}) k.flag(*b);
  k.le(d->budget);
  k.le(d->clockRemainder);
  dsp1_hle_saveload(d, block + k.at, saving);
  if (saving) {
    ss_bytes(st, block, sizeof block);
    return;
  }
  // Keep every loaded index inside its table and the owed time bounded, so a
  // damaged block cannot reach outside the chip or stall the next sync.
  d->pc &= 0x7FF;
  d->rp &= 0x3FF;
  d->dp &= 0xFF;
  d->sp &= 0x0F;
  // ElapsedCycles leaves a remainder below the divisor, and this restores that rule for a loaded
  // value.
  d->clockRemainder %= kDsp1MasterHz;
  d->budget = std::clamp<int64_t>(d->budget, -(int64_t(1) << 24), int64_t(1) << 16);
}

uint32_t dsp1_firmware_loaded(const Dsp1 *d) { return d ? d->firmwareLoaded : 0; }
uint32_t dsp1_hle_active(const Dsp1 *d) { return d ? d->hleMode : 0; }
// The phase counts only while the firmware-free engine is selected; a leftover phase is not
// reported as a failure under firmware.
uint32_t dsp1_hle_failed(const Dsp1 *d) { return d && d->hleMode && d->hlePhase == kDsp1Stopped ? 1 : 0; }
uint8_t dsp1_hle_failed_command(const Dsp1 *d) { return d ? d->hleFailedCommand : 0; }
uint64_t dsp1_instructions_executed(const Dsp1 *d) { return d ? d->instructionsExecuted : 0; }
uint64_t dsp1_host_reads(const Dsp1 *d) { return d ? d->hostReads : 0; }
uint64_t dsp1_host_writes(const Dsp1 *d) { return d ? d->hostWrites : 0; }
uint64_t dsp1_command_count(const Dsp1 *d, uint8_t command) { return d ? d->commandCounts[command] : 0; }

}  // extern "C"
