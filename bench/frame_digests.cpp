// Not a timing: the digest of every drawn frame's picture, of the sound made
// during it and of the console's state after it (the rollback blob), for each
// benchmark program, one line a frame. A change made for speed must leave
// these lines as they were: diff the output of the build before it against
// the build after.
//
//   frame_digests [FRAMES]   (default 600, after the 30 frames frame_bench skips)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/host_services.h"
#include "runtime/state/rollback.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "tests/support/bench_programs.h"

namespace {

constexpr int kSkippedFrames = 30;

uint64_t Fnv(uint64_t hash, const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

// Everything the S-DSP produced since the last call.
std::vector<int16_t> DrainAudio() {
  std::vector<int16_t> out;
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  if (!apu || !apu->dsp) return out;
  RtlApuLock();
  const int n = int(dsp_available(apu->dsp));
  if (n > 0) {
    out.resize(size_t(n) * 2);
    dsp_getSamples(apu->dsp, out.data(), n);
  }
  RtlApuUnlock();
  return out;
}

void Digest(const char *name, const std::vector<uint8_t> &rom, uint32_t flags, long frames) {
  if (rom.empty()) {
    std::printf("%s: not assembled\n", name);
    return;
  }
  std::vector<uint32_t> pixels(256 * 224);
  RtlRegisterGame(rtl_interpreted_game_info());
  if (!SnesInit(rom.data(), rom.size())) {
    std::printf("%s: did not load\n", name);
    return;
  }
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, flags);
  for (int i = 0; i < kSkippedFrames; ++i) RtlRunFrame(0);
  (void)DrainAudio();
  std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
  for (long f = 0; f < frames; ++f) {
    RtlRunFrame(0);
    g_rtl_game_info->draw_ppu_frame();
    const std::vector<int16_t> audio = DrainAudio();
    const size_t state = RtlRollbackSaveToMemory(blob.data(), blob.size());
    std::printf("%s flags %u frame %ld picture %016" PRIx64 " sound %016" PRIx64 " (%zu) state %016" PRIx64 "\n",
                name, flags, f, Fnv(1469598103934665603ull, pixels.data(), pixels.size() * 4),
                Fnv(1469598103934665603ull, audio.data(), audio.size() * 2), audio.size() / 2,
                Fnv(1469598103934665603ull, blob.data(), state));
  }
  rtl_console_shutdown();
}

}  // namespace

int main(int argc, char **argv) {
  const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
  using namespace test_support;
  const struct {
    const char *name;
    std::vector<uint8_t> rom;
  } programs[] = {{"cpu_heavy", CpuHeavyRom()},
                  {"busy_rendering", RenderRom()},
                  {"audio_heavy", AudioHeavyRom()},
                  {"bit_wait", BitWaitRom()},
                  {"handshake", HandshakeRom()},
                  {"hi_res", HiResRom()},
                  {"superfx_dma", AssembledProgram(kSuperFxDmaDemoPath)},
                  {"superfx_fill", AssembledProgram(kSuperFxFillDemoPath)},
                  {"mode7_hdma", AssembledProgram(kMode7PerspectiveDemoPath)},
                  {"hicolour", AssembledProgram(kHiColourDemoPath)}};
  // The benchmarks' flags and the desktop program's (no sprite limits).
  for (uint32_t flags : {uint32_t(kPpuRenderLayered), uint32_t(kPpuRenderLayered | kPpuRenderNoSpriteLimits)})
    for (const auto &p : programs) Digest(p.name, p.rom, flags, frames);
  return 0;
}
