/*
 * Writes the enabled diagnostic traces once per frame, after the guest has run. Work RAM, audio
 * RAM and the DSP registers each go through a change trace that compares them with its own copy
 * from the previous call, while the sound output is copied from the DSP's ring starting at a
 * remembered position. Files open on first use, and one that cannot be opened turns its trace off
 * for the rest of the process.
 */
#include "runtime/frame/frame_traces.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/host_services.h"
#include "sound/apu.h"
#include "sound/dsp.h"

namespace {

// One change trace: a file and the bytes seen at the previous traced frame.
struct ChangeTrace {
  explicit ChangeTrace(const char *name) : sw(name) {}
  EnvSwitch sw;
  FILE *file = nullptr;
  bool off = false;
  uint32_t frames = 0;
  std::vector<uint8_t> last;

  void trace(const uint8_t *bytes, size_t size) {
    if (off || !bytes) return;
    if (!file) {
      const char *path = sw.value();
      if (!path || !*path || !(file = std::fopen(path, "a"))) {
        off = true;
        return;
      }
    }
    // Numbers this trace's own calls from 1, so "f" is not the console's frame counter and does
    // not restart with it.
    ++frames;
    const bool first = last.empty();
    // The first call logs every byte with old value 0x00, which gives a reader the full starting
    // state to apply later changes to.
    if (first) last.assign(size, 0);
    for (size_t i = 0; i < size; ++i) {
      if (!first && bytes[i] == last[i]) continue;
      std::fprintf(file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", frames, unsigned(i),
                   first ? 0u : unsigned(last[i]), unsigned(bytes[i]));
      last[i] = bytes[i];
    }
    if (frames % 30 == 0) std::fflush(file);
  }
};

ChangeTrace s_wram("QUILLON_WRAM_TRACE_FILE");
ChangeTrace s_apuram("QUILLON_APURAM_TRACE_FILE");
ChangeTrace s_dspreg("QUILLON_DSPREG_TRACE_FILE");

EnvSwitch s_dspout_sw("QUILLON_DSPOUT");
FILE *s_dspout = nullptr;
bool s_dspout_off = false;
bool s_dspout_started = false;
uint32_t s_dspout_pos = 0;

void dsp_out(Dsp *dsp) {
  if (s_dspout_off || !dsp) return;
  if (!s_dspout) {
    const char *path = s_dspout_sw.value();
    if (!path || !*path || !(s_dspout = std::fopen(path, "wb"))) {
      s_dspout_off = true;
      return;
    }
  }
  const uint32_t write = dsp_output_ring_write(dsp);
  if (s_dspout_started) {
    // Unsigned subtraction stays right when the position wraps: from 0xFFFFFFF0 to 0x10 is 32
    // frames. The loop ends on != for the same reason.
    uint32_t n = write - s_dspout_pos;
    // Older frames have been overwritten in the ring, so only the newest kDspRingFrames can still
    // be read.
    if (n > kDspRingFrames) n = kDspRingFrames;
    for (uint32_t i = write - n; i != write; ++i) {
      const DspFrame &fr = dsp->ring[i & kDspRingMask];
      const int16_t f[2] = {fr.left, fr.right};
      const uint8_t b[4] = {uint8_t(f[0]), uint8_t(uint16_t(f[0]) >> 8), uint8_t(f[1]), uint8_t(uint16_t(f[1]) >> 8)};
      std::fwrite(b, 1, 4, s_dspout);
    }
  }
  // The first call only notes the position, so output from before the trace began is left out.
  s_dspout_started = true;
  s_dspout_pos = write;
}

}  // namespace

void rtl_frame_traces_after_frame() {
  if (s_wram.sw.present()) s_wram.trace(g_ram, 8192);
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return;
  const bool apuram = s_apuram.sw.present(), dspreg = s_dspreg.sw.present(), dspout = s_dspout_sw.present();
  if (!apuram && !dspreg && !dspout) return;
  RtlApuLock();
  if (apuram) s_apuram.trace(apu->ram, 65536);
  if (dspreg && apu->dsp) {
    uint8_t regs[128];
    for (int i = 0; i < 128; ++i) regs[i] = dsp_read(apu->dsp, uint8_t(i));
    s_dspreg.trace(regs, sizeof regs);
  }
  if (dspout) dsp_out(apu->dsp);
  RtlApuUnlock();
}
