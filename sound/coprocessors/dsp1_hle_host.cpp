// DSP-1 firmware-free host protocol: command, parameter and result phases on
// the data port, the busy time after each transfer, the access log and the
// engine's stop on a command it does not implement.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sound/coprocessors/block_packer.h"
#include "sound/coprocessors/dsp1.h"

namespace {

// Plays the DSP-1's side of the byte-wide data port as a state machine. dsp1_hle_write and
// dsp1_hle_read first poll, then move the phase from awaiting a command through receiving
// parameters to sending results, and back. drc is low during a transfer, drs tells which half of a
// word comes next, and rqm stays low while hleLatency runs, until dsp1_hle_sync or repeated polls
// use it up. Accesses go into a 32-entry ring that dsp1_hle_fail prints when the engine stops.
void Log(Dsp1 *d, uint8_t value, bool write) {
  Dsp1AccessLogEntry &e = d->accessLog[d->accessLogCount++ & 31];
  e.master = d->lastMaster;
  e.value = value;
  e.write = write ? 1 : 0;
  e.flags = uint8_t(d->rqm << 7 | d->drs << 4 | d->drc << 2);
  e.phase = d->hlePhase;
  e.command = d->hleCommand;
  e.inputByte = d->hleInputByte;
  e.outputByte = d->hleOutputByte;
}

// No time passing between two data-port accesses still counts as polling.
void Poll(Dsp1 *d) {
  // If lastMaster has not moved since the previous access, the poll itself takes 6 cycles off the
  // wait. A latency of 40 is gone after seven such polls, so a host loop that runs without time
  // advancing still sees rqm rise.
  if (d->hleHasLastAccess && d->hleLastAccessTime == d->lastMaster && d->hleLatency) {
    if (d->hleLatency > 6) {
      d->hleLatency -= 6;
    } else {
      d->hleLatency = 0;
      d->rqm = true;
    }
  }
  d->hleLastAccessTime = d->lastMaster;
  d->hleHasLastAccess = true;
}

// cycles must not be zero: dsp1_hle_sync and Poll both ignore a zero latency, so nothing would
// raise rqm again.
void Busy(Dsp1 *d, uint32_t cycles) {
  d->hleLatency = cycles;
  d->rqm = false;
}

void ToAwaitCommand(Dsp1 *d) {
  d->hlePhase = kDsp1AwaitCommand;
  d->drc = true;
  d->drs = false;
}

// Runs the current command on the received parameters; false stops the engine.
bool Execute(Dsp1 *d) {
  uint32_t produced = 0;
  // The 4 is the room in hleOutputs in words, matching the reader's clamp to index 3.
  if (!dsp1_hle_execute_state(&d->hleState, d->hleCommand, d->hleInputs, d->hleInputWords, d->hleOutputs, 4,
                              &produced)) {
    dsp1_hle_fail(d, d->hleCommand);
    return false;
  }
  // The count really produced replaces the one taken from the command table.
  d->hleOutputWords = uint8_t(produced);
  d->hleOutputByte = 0;
  d->hleWroteDuringOutput = false;
  if (produced) {
    d->hlePhase = kDsp1Sending;
    d->drc = false;
    d->drs = false;
  } else {
    ToAwaitCommand(d);
  }
  return true;
}

// Depends on words 0 and 5 of the last 0x02 command as well as on the current parameters. With s0
// = x = 0x0EE0, s5 = 0x00C0 and y = 0x0A50 the result is 342. x and y are compared unsigned, so
// negative parameters count as large.
uint32_t ProjectLatency(const Dsp1 *d) {
  const int16_t s0 = d->hleSavedParameter[0], s5 = d->hleSavedParameter[5];
  const uint16_t x = uint16_t(d->hleInputs[0]), y = uint16_t(d->hleInputs[1]);
  if (s0 == 0x0800) return y < 0x0B10 ? 336 : 334;
  if (s0 != 0x0EE0) return 338;
  if (x < 0x0431) return s5 == 0x00C0 ? 327 : s5 == -0x8000 ? 339 : 334;
  if (x == 0x0EE0) {
    if (s5 == -0x8000) return 321;
    if (s5 == 0x00C0) return (y == 0x0BD0 || y == 0x0B10) ? 346 : y == 0x0A50 ? 342 : 344;
    return y == 0x0BD0 ? 298 : 338;
  }
  if (x == 0x0E60) {
    if (s5 == 0x00C0) return (y & 0x80) ? 351 : 353;
    return s5 == -0x8000 ? 353 : 356;
  }
  return 338;
}

// Consumes one result byte (a read, or a write while results are pending);
// true after the high byte of a word.
bool AdvanceOutput(Dsp1 *d) {
  // Going from byte 0 to 1 sets drs and returns false; going from 1 to 2 clears it and returns
  // true.
  d->hleOutputByte++;
  d->drs = d->hleOutputByte & 1;
  return !(d->hleOutputByte & 1);
}

bool OutputsDone(const Dsp1 *d) { return d->hleOutputByte >= 2 * d->hleOutputWords; }

}  // namespace

// Busy time after the last parameter byte. It reads hleInputs, so it must be called before another
// command clears them.
uint32_t dsp1_hle_latency(const Dsp1 *d) {
  switch (d->hleCommand) {
    case 0x00: case 0x04: case 0x0C: case 0x20: return 4;
    case 0x08: case 0x18: return 6;
    case 0x10: return 40;
    case 0x28: return 65;
    case 0x0A: return 130;
    case 0x02: {
      const int16_t base_x = d->hleInputs[0], azimuth = d->hleInputs[5];
      if (base_x == 0x0EE0) return azimuth == -0x8000 ? 505 : azimuth == 0x00C0 ? 517 : 521;
      return base_x == 0x0880 ? 529 : base_x == 0x0800 ? 483 : 503;
    }
    case 0x06: return ProjectLatency(d);
    default: return 2;
  }
}

// The access log, its count and commandCounts are left as they are.
void dsp1_hle_reset(Dsp1 *d) {
  d->hleState = Dsp1HleState{};
  std::memset(d->hleInputs, 0, sizeof d->hleInputs);
  std::memset(d->hleOutputs, 0, sizeof d->hleOutputs);
  d->hlePhase = kDsp1AwaitCommand;
  d->hleCommand = d->hleInputWords = d->hleOutputWords = d->hleInputByte = d->hleOutputByte = 0;
  d->hleWroteDuringOutput = false;
  d->hleFailedCommand = 0;
  d->hleLatency = 0;
  std::memset(d->hleSavedParameter, 0, sizeof d->hleSavedParameter);
  d->hleLastAccessTime = 0;
  d->hleHasLastAccess = false;
  d->drc = true;
  d->drs = false;
  d->rqm = true;
}

void dsp1_hle_sync(Dsp1 *d, uint64_t cycles) {
  if (!d->hleLatency) return;
  // Compared in 64 bits before narrowing, so a very long span cannot wrap and leave the port busy.
  if (cycles >= d->hleLatency) {
    d->hleLatency = 0;
    d->rqm = true;
  } else {
    d->hleLatency -= uint32_t(cycles);
  }
}

// A write is taken whatever rqm says, while dsp1_hle_read moves on only with rqm high.
void dsp1_hle_write(Dsp1 *d, uint8_t value) {
  Poll(d);
  Log(d, value, true);
  switch (d->hlePhase) {
    case kDsp1AwaitCommand: {
      // Counted before the table lookup, so commands the engine rejects show up too.
      d->commandCounts[value]++;
      d->hleCommand = value;
      uint8_t in = 0, out = 0;
      if (!dsp1_hle_command_shape(value, &in, &out)) {
        dsp1_hle_fail(d, value);
        return;
      }
      d->hleInputWords = in;
      d->hleOutputWords = out;
      d->hleInputByte = d->hleOutputByte = 0;
      d->hleWroteDuringOutput = false;
      std::memset(d->hleInputs, 0, sizeof d->hleInputs);
      // A command without parameters runs at once and is charged the flat 2 cycles below, not
      // dsp1_hle_latency.
      if (in) {
        d->hlePhase = kDsp1Receiving;
        d->drc = false;
        d->drs = false;
      } else if (!Execute(d)) {
        return;
      }
      Busy(d, 2);
      return;
    }
    case kDsp1Receiving: {
      const int word = d->hleInputByte >> 1;
      if (word < d->hleInputWords && word < 7) {
        uint16_t w = uint16_t(d->hleInputs[word]);
        // The low byte comes first: 0x34 then 0x12 gives 0x1234.
        w = (d->hleInputByte & 1) ? uint16_t((w & 0x00FF) | value << 8) : uint16_t((w & 0xFF00) | value);
        d->hleInputs[word] = int16_t(w);
      }
      d->hleInputByte++;
      d->drs = d->hleInputByte & 1;
      // A low byte costs no busy time; the wait follows each full word.
      if (d->hleInputByte & 1) return;
      if (d->hleInputByte < 2 * d->hleInputWords) {
        Busy(d, 2);
        return;
      }
      // ProjectLatency needs these after later commands have overwritten hleInputs.
      if (d->hleCommand == 0x02) std::memcpy(d->hleSavedParameter, d->hleInputs, sizeof d->hleSavedParameter);
      // No Busy after a failure: a running latency would let dsp1_hle_sync raise rqm on a stopped
      // engine.
      if (!Execute(d)) return;
      Busy(d, dsp1_hle_latency(d));
      return;
    }
    case kDsp1Sending:
      // A write here uses up a result byte just as a read does, and marks the result so that
      // command 0x0A does not repeat.
      d->hleWroteDuringOutput = true;
      if (!AdvanceOutput(d)) return;
      if (OutputsDone(d)) {
        ToAwaitCommand(d);
        Busy(d, 3);
      } else {
        Busy(d, 2);
      }
      return;
    default:
      return;  // stopped
  }
}

uint8_t dsp1_hle_read(Dsp1 *d) {
  Poll(d);
  uint8_t value = 0;
  // A read while busy or outside the sending phase returns 0 and leaves the byte position alone.
  if (d->hlePhase == kDsp1Sending && d->rqm && !OutputsDone(d)) {
    const uint16_t w = uint16_t(d->hleOutputs[std::min(d->hleOutputByte >> 1, 3)]);
    value = uint8_t((d->hleOutputByte & 1) ? w >> 8 : w);
    if (AdvanceOutput(d)) {
      if (!OutputsDone(d)) {
        Busy(d, 2);
      } else if (d->hleCommand == 0x0A && !d->hleWroteDuringOutput) {
        // The raster continues with the next line while the host keeps reading.
        d->hleInputs[0] = int16_t(d->hleInputs[0] + 1);
        // Execute sets the byte position back to 0, so the host simply reads on. A repeated line
        // costs 121 cycles against 130 for the first.
        if (Execute(d)) Busy(d, 121);
      } else {
        ToAwaitCommand(d);
        Busy(d, 3);
      }
    }
  }
  // Logged after the transfer, so the flags show the state the read left behind; a write is logged
  // before it acts.
  Log(d, value, false);
  return value;
}

extern "C" void dsp1_hle_fail(Dsp1 *d, uint8_t command) {
  if (!d) return;
  d->hlePhase = kDsp1Stopped;
  d->hleFailedCommand = command;
  d->drc = true;
  d->drs = false;
  d->rqm = false;
  // Prints oldest first. With 40 accesses logged, i runs from 8 to 39 and wraps onto slots 8 to
  // 31, then 0 to 7.
  const uint64_t shown = std::min<uint64_t>(d->accessLogCount, 32);
  for (uint64_t i = d->accessLogCount - shown; i < d->accessLogCount; ++i) {
    const Dsp1AccessLogEntry &e = d->accessLog[i & 31];
    std::fprintf(stderr,
                 "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
                 static_cast<unsigned long long>(e.master), e.write ? 'W' : 'R', e.value, e.flags, e.phase,
                 e.command, e.inputByte, e.outputByte);
  }
  std::fprintf(stderr,
               "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
               command);
}

// The order of fields and pads is the block's layout, shared by saving and loading.
void dsp1_hle_saveload(Dsp1 *d, uint8_t *block, bool saving) {
  BlockPacker k{block, saving};
  Dsp1HleState &s = d->hleState;
  for (int16_t *w : {&s.sinAzimuth, &s.cosAzimuth, &s.sinZenith, &s.cosZenith, &s.normalX, &s.normalY, &s.normalZ,
                     &s.originX, &s.originY, &s.originZ, &s.screenMantissa, &s.screenExponent, &s.screenDistance,
                     &s.planeMantissa, &s.planeExponent, &s.verticalOffset, &s.secantMantissa, &s.secantExponent})
    k.le(*w);
  k.flag(s.parameterValid);
  k.pad(1);
  for (int16_t &w : d->hleInputs) k.le(w);
  for (int16_t &w : d->hleOutputs) k.le(w);
  for (uint8_t *b : {&d->hlePhase, &d->hleCommand, &d->hleInputWords, &d->hleOutputWords, &d->hleInputByte,
                     &d->hleOutputByte})
    k.le(*b);
  k.flag(d->hleWroteDuringOutput);
  k.le(d->hleFailedCommand);
  k.le(d->hleLatency);
  for (int16_t &w : d->hleSavedParameter) k.le(w);
  k.pad(2);
  k.le(d->hleLastAccessTime);
  k.flag(d->hleHasLastAccess);
  k.pad(7);
  if (saving) return;
  // A loaded phase must describe a transfer the engine can continue: word
  // counts from the command table and byte positions inside them.
  uint8_t in = 0, out = 0;
  const bool known = dsp1_hle_command_shape(d->hleCommand, &in, &out);
  const bool transferring = d->hlePhase == kDsp1Receiving || d->hlePhase == kDsp1Sending;
  // transferring keeps the phase as loaded, so a transfer with an unknown command stops here and
  // then takes the clamping branch below.
  if (d->hlePhase > kDsp1Stopped || (transferring && !known)) d->hlePhase = kDsp1Stopped;
  if (transferring && known) {
    d->hleInputWords = in;
    d->hleOutputWords = out;
  } else {
    // Outside a transfer the counts need only stay within the 7 parameter and 4 result words.
    d->hleInputWords = std::min<uint8_t>(d->hleInputWords, 7);
    d->hleOutputWords = std::min<uint8_t>(d->hleOutputWords, 4);
  }
  d->hleInputByte = std::min<uint8_t>(d->hleInputByte, uint8_t(2 * d->hleInputWords));
  d->hleOutputByte = std::min<uint8_t>(d->hleOutputByte, uint8_t(2 * d->hleOutputWords));
  // The ceiling lies above the longest latency in the tables, 529, so a valid wait passes
  // unchanged.
  d->hleLatency = std::min<uint32_t>(d->hleLatency, 1024);
}
