// rom_runner: loads a ROM image into the interpreter-only program, runs N
// frames headless through RtlRunFrame and writes the last frame as PNG and the
// sound as WAV (32,040 Hz stereo). For developers and the tests. The game's
// state can go through the save slots (in ./saves) and battery RAM, and the
// frames can run with run-ahead, as the desktop host would do them.
//
//   rom_runner ROM [--frames N] [--png FILE] [--wav FILE] [--pad HEX] [--quiet]
//              [--load-slot N] [--save-slot N] [--sram] [--runahead N]
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/file_replace.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/host_services.h"
#include "runtime/state/rtl_state.h"
#include "sound/apu.h"
#include "sound/dsp.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 224;
constexpr uint32_t kDspRate = 32040;
constexpr long kMaxFrames = 1000000;

struct Options {
  const char *rom = nullptr;
  long frames = 60;
  const char *png = nullptr;
  const char *wav = nullptr;
  uint32_t pad = 0;
  bool quiet = false;
  long load_slot = -1;
  long save_slot = -1;
  bool sram = false;
  long runahead = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: rom_runner ROM [--frames N] [--png FILE] [--wav FILE] [--pad HEX] [--quiet]\n"
               "                  [--load-slot N] [--save-slot N] [--sram] [--runahead N]\n"
               "  runs N frames (default 60) of the ROM in the interpreter, writes the last\n"
               "  frame as PNG and the sound as WAV; --pad holds the RtlRunFrame input word;\n"
               "  --load-slot starts from save slot N, --save-slot saves slot N at the end,\n"
               "  --sram reads and writes saves/save.srm, --runahead runs 0-4 frames ahead\n");
  return 2;
}

bool parse_long(const char *text, int base, long max, long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, base);
  if (errno || *end || v < 0 || v > max) return false;
  *out = v;
  return true;
}

bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    long v;
    if (a == "--frames") {
      if (!parse_long(next, 10, kMaxFrames, &v) || v < 1) return false;
      o->frames = v, ++i;
    } else if (a == "--png") {
      if (!next) return false;
      o->png = next, ++i;
    } else if (a == "--wav") {
      if (!next) return false;
      o->wav = next, ++i;
    } else if (a == "--pad") {
      if (!parse_long(next, 16, 0xFFFFFF, &v)) return false;
      o->pad = uint32_t(v), ++i;
    } else if (a == "--load-slot" || a == "--save-slot") {
      if (!parse_long(next, 10, 99, &v)) return false;
      (a == "--load-slot" ? o->load_slot : o->save_slot) = v, ++i;
    } else if (a == "--runahead") {
      if (!parse_long(next, 10, 4, &v)) return false;
      o->runahead = v, ++i;
    } else if (a == "--sram") {
      o->sram = true;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (!a.empty() && a[0] != '-' && !o->rom) {
      o->rom = argv[i];
    } else {
      return false;
    }
  }
  return o->rom != nullptr;
}

bool read_file(const char *path, std::vector<uint8_t> *out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->insert(out->end(), buf, buf + n);
    if (out->size() > (64u << 20)) break;  // far beyond any cartridge
  }
  const bool ok = !std::ferror(f) && out->size() <= (64u << 20);
  std::fclose(f);
  return ok;
}

bool write_png(const char *path, const std::vector<uint32_t> &pixels) {
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    rgb[i * 3 + 0] = uint8_t(pixels[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(pixels[i]);
  }
  return stbi_write_png(path, kWidth, kHeight, 3, rgb.data(), kWidth * 3) != 0;
}

bool write_wav(const char *path, const std::vector<int16_t> &samples) {
  const uint32_t data = uint32_t(samples.size() * 2);
  std::vector<uint8_t> file(44 + size_t(data));
  uint8_t *h = file.data();
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 2);
  put32(h + 24, kDspRate);
  put32(h + 28, kDspRate * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data);
  for (size_t i = 0; i < samples.size(); ++i) put16(h + 44 + i * 2, uint16_t(samples[i]));
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && ok;
}

// Everything the S-DSP produced since the last call.
void drain_audio(std::vector<int16_t> *out) {
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  if (!apu || !apu->dsp) return;
  RtlApuLock();
  const int n = int(dsp_available(apu->dsp));
  if (n > 0) {
    const size_t at = out->size();
    out->resize(at + size_t(n) * 2);
    dsp_getSamples(apu->dsp, out->data() + at, n);
  }
  RtlApuUnlock();
}

// The interpreter-only program with its execution position in its snapshots,
// so a slot resumes exactly where it was saved.
RtlGameInfo SlotGame() {
  RtlGameInfo g = *rtl_interpreted_game_info();
  g.save_extra = rtl_execution_block_save;
  g.load_extra = rtl_execution_block_load;
  g.after_load = rtl_execution_block_after_load;
  return g;
}

// Run-ahead's frame capture: the frame to show is drawn into the picture.
void capture(void *, int present) {
  if (present && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  std::vector<uint8_t> rom;
  if (!read_file(o.rom, &rom) || rom.empty()) {
    std::fprintf(stderr, "rom_runner: cannot read %s\n", o.rom);
    return 1;
  }
  static const RtlGameInfo game = SlotGame();
  RtlRegisterGame(&game);
  if (!SnesInit(rom.data(), rom.size())) {
    std::fprintf(stderr, "rom_runner: unable to load rom %s\n", o.rom);
    return 1;
  }
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, 0);
  PpuBeginDrawing(g_ppu, pixels.data(), kWidth * 4, kPpuRenderLayered);
  if (o.sram) RtlReadSram();
  if (o.load_slot >= 0 && !RtlSaveLoad(0, int(o.load_slot))) {
    std::fprintf(stderr, "rom_runner: cannot load slot %ld\n", o.load_slot);
    rtl_console_shutdown();
    return 1;
  }
  snes_runahead_set_capture(capture, nullptr);
  snes_runahead_set_frames(int(o.runahead));
  std::vector<int16_t> audio;
  bool drawn = false;
  for (long f = 0; f < o.frames; ++f) {
    drawn = snes_runahead_run_frame(o.pad);
    if (!drawn) RtlRunFrame(o.pad);
    drain_audio(&audio);
  }
  int status = 0;
  // Saved before the picture is drawn: drawing moves the picture processor's
  // frame parity, so a slot saved here equals one of a longer run.
  if (o.save_slot >= 0 && !RtlSaveLoad(1, int(o.save_slot))) {
    std::fprintf(stderr, "rom_runner: cannot save slot %ld\n", o.save_slot);
    status = 1;
  }
  if (!drawn && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  if (o.sram && !RtlWriteSram()) status = 1;
  if (o.png && !write_png(o.png, pixels)) {
    std::fprintf(stderr, "rom_runner: cannot write %s\n", o.png);
    status = 1;
  }
  if (o.wav && !write_wav(o.wav, audio)) {
    std::fprintf(stderr, "rom_runner: cannot write %s\n", o.wav);
    status = 1;
  }
  if (!o.quiet) {
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t p : pixels) hash = (hash ^ p) * 1099511628211ull;
    std::printf("frames %ld  frame hash %016" PRIx64 "  audio %zu frames\n", o.frames, hash, audio.size() / 2);
  }
  snes_runahead_shutdown();
  rtl_console_shutdown();
  return status;
}
