// DSP-1 math coprocessor on the cartridge bus. With the player's firmware the
// chip's processor runs instruction by instruction against the master clock;
// without it a firmware-free engine answers the same host protocol for the
// commands it implements. Every entry point accepts a null record and then does
// nothing or returns 0. Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

constexpr uint32_t kDsp1FirmwareBytes = 8192;
constexpr uint32_t kDsp1StateBytes = 716;
constexpr uint32_t kDsp1MasterHz = 21477272;
constexpr uint32_t kDsp1ChipHz = 7600000;

// Projection state of the firmware-free engine (38 bytes when saved).
struct Dsp1HleState {
  int16_t sinAzimuth, cosAzimuth, sinZenith, cosZenith;
  int16_t normalX, normalY, normalZ;
  int16_t originX, originY, originZ;
  int16_t screenMantissa, screenExponent, screenDistance;
  int16_t planeMantissa, planeExponent;
  int16_t verticalOffset;
  int16_t secantMantissa, secantExponent;
  bool parameterValid;
};

// Per-accumulator flags.
struct Dsp1Flags {
  bool ov0, ov1, z, c, s0, s1;
};

struct Dsp1AccessLogEntry {
  uint64_t master;
  uint8_t value, write, flags, phase, command, inputByte, outputByte;
};

enum Dsp1HlePhase : uint8_t { kDsp1AwaitCommand = 0, kDsp1Receiving = 1, kDsp1Sending = 2, kDsp1Stopped = 3 };

struct Dsp1 {
  uint32_t programRom[2048];
  uint16_t dataRom[1024];
  uint16_t dataRam[256];
  uint16_t stack[16];
  uint16_t pc, rp, dp;
  uint8_t sp;
  uint16_t si, so;
  int16_t k, l, m, n, a, b;
  uint16_t tr, trb, dr;
  bool p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm;
  bool siack, soack;
  Dsp1Flags flagA, flagB;
  uint32_t firmwareLoaded;
  uint32_t hleMode;
  uint32_t missingReports;
  uint32_t inSync;
  uint64_t lastMaster;
  uint32_t clockRemainder;
  int64_t budget;
  uint64_t instructionsExecuted;
  uint64_t hostReads, hostWrites;
  uint64_t commandCounts[256];
  uint64_t traceStageStart;
  uint8_t traceCommand;
  uint16_t traceStage;
  uint16_t traceInputs[7];
  uint8_t traceInputCount;
  Dsp1AccessLogEntry accessLog[32];
  uint64_t accessLogCount;
  // Firmware-free engine.
  Dsp1HleState hleState;
  int16_t hleInputs[7];
  int16_t hleOutputs[4];
  uint8_t hlePhase;
  uint8_t hleCommand;
  uint8_t hleInputWords, hleOutputWords;
  uint8_t hleInputByte, hleOutputByte;
  bool hleWroteDuringOutput;
  uint8_t hleFailedCommand;
  uint32_t hleLatency;
  int16_t hleSavedParameter[7];
  uint64_t hleLastAccessTime;
  bool hleHasLastAccess;
};

Dsp1 *dsp1_create(void);
void dsp1_destroy(Dsp1 *dsp1);
// Searches the default places (and the ROM's folder when a path is given) for
// the firmware; without one the firmware-free engine takes over and this
// returns false.
bool dsp1_load_firmware(Dsp1 *dsp1, const char *rom_path);
// One candidate file: exactly 8,192 bytes in either byte order.
bool dsp1_load_firmware_file(Dsp1 *dsp1, const char *path);
// Returns the chip to power-on; its clock is anchored at `master_clock` (the
// console's time now), so the next sync runs only the time after the reset.
void dsp1_reset(Dsp1 *dsp1, uint64_t master_clock);
// Runs the chip up to master-clock time `master_time`.
void dsp1_sync(Dsp1 *dsp1, uint64_t master_time);
// select bit 0: 1 status register, 0 data register.
uint8_t dsp1_read(Dsp1 *dsp1, uint8_t select);
void dsp1_write(Dsp1 *dsp1, uint8_t select, uint8_t value);
// Byte access to data RAM for tools: bits 1-8 the word, bit 0 the byte.
uint8_t dsp1_read_data_ram(Dsp1 *dsp1, uint16_t address);
void dsp1_write_data_ram(Dsp1 *dsp1, uint16_t address, uint8_t value);
// The 716-byte state block. A damaged block (short stream) is refused and
// leaves the chip as it was; indexes from a loaded block are kept in range.
void dsp1_saveload(Dsp1 *dsp1, StateStream *st);

uint32_t dsp1_firmware_loaded(const Dsp1 *dsp1);
uint32_t dsp1_hle_active(const Dsp1 *dsp1);
uint32_t dsp1_hle_failed(const Dsp1 *dsp1);
uint8_t dsp1_hle_failed_command(const Dsp1 *dsp1);
uint64_t dsp1_instructions_executed(const Dsp1 *dsp1);
uint64_t dsp1_host_reads(const Dsp1 *dsp1);
uint64_t dsp1_host_writes(const Dsp1 *dsp1);
uint64_t dsp1_command_count(const Dsp1 *dsp1, uint8_t command);

// Firmware-free command set.
bool dsp1_hle_command_shape(uint8_t command, uint8_t *inputs, uint8_t *outputs);
bool dsp1_hle_execute_state(Dsp1HleState *state, uint8_t command, const int16_t *inputs, uint32_t input_count,
                            int16_t *outputs, uint32_t output_capacity, uint32_t *produced);
bool dsp1_hle_execute(uint8_t command, const int16_t *inputs, uint32_t input_count, int16_t *outputs,
                      uint32_t output_capacity, uint32_t *produced);
void dsp1_hle_state_reset(Dsp1HleState *state);
void dsp1_hle_fail(Dsp1 *dsp1, uint8_t command);
// The computed sine and cosine (a full turn is 65,536) and the inverse.
int16_t dsp1_sin(int16_t angle);
int16_t dsp1_cos(int16_t angle);
void dsp1_inverse(int16_t c, int16_t e, int16_t *ic, int16_t *ie);

}  // extern "C"

// Internal to the chip's files.
void dsp1_core_execute(Dsp1 *dsp1, uint32_t opcode);
uint16_t dsp1_core_status_word(const Dsp1 *dsp1);
void dsp1_hle_reset(Dsp1 *dsp1);
void dsp1_hle_sync(Dsp1 *dsp1, uint64_t cycles);
uint8_t dsp1_hle_read(Dsp1 *dsp1);
void dsp1_hle_write(Dsp1 *dsp1, uint8_t value);
uint32_t dsp1_hle_latency(const Dsp1 *dsp1);
void dsp1_hle_saveload(Dsp1 *dsp1, uint8_t *block, bool saving);
