/*
 * Writes pictures, work RAM and PPU state of chosen frames into a folder, and can log one line of
 * CPU state per frame. quillon_desktop_use_frame_dump puts the hooks into the host's table;
 * FrameDump_Init then reads the switches and registers the work RAM callback. The dumps share the
 * folder and the frame range that FrameDump_Init sets, so it has to run before them. File names
 * come from the frame number, so dumping a frame again replaces its files. The state trace uses
 * none of this and has its own environment variable and file.
 */
#include "overlays/diagnostics/frame_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host/host_api.h"
#include "host/loop/host_tools.h"
#include "ppu/ppu.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/hashes.h"
#include "runtime/services/diag_services.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

namespace {

constexpr size_t kPathSize = 768;
constexpr size_t kFolderSize = 512;

uint32_t g_framedump_pixels = 0;
uint32_t g_framedump_start = 0;
uint32_t g_framedump_end = 0xFFFFFFFFu;
char g_framedump_dir[kFolderSize] = {};

EnvSwitch s_pixels_switch("QUILLON_FRAMEDUMP_PIXELS");
EnvSwitch s_start_switch("QUILLON_FRAMEDUMP_START");
EnvSwitch s_end_switch("QUILLON_FRAMEDUMP_END");
EnvSwitch s_video_switch("QUILLON_FRAMEDUMP_VIDEO");

// Both ends are included: start 10 and end 10 dump frame 10 alone, and a start above the end dumps
// nothing.
bool InRange(uint32_t frame) { return g_framedump_start <= frame && frame <= g_framedump_end; }

// "<folder>/frame_NNNNNN<suffix>", cut to the path buffer.
void FramePath(char *out, uint32_t frame, const char *suffix) {
  // The number is padded to six digits but not cut: frame 42 gives frame_000042, and frame 1234567
  // keeps its seven digits.
  std::snprintf(out, kPathSize, "%s/frame_%06u%s", g_framedump_dir, frame, suffix);
}

// Low byte first, as BMP headers need, whatever the host's byte order.
void Put16(std::vector<uint8_t> *b, uint32_t v) {
  b->push_back(uint8_t(v));
  b->push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> *b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back(uint8_t(v >> (8 * i)));
}

// A file written whole or not at all; failures are silent (the dump is best effort).
bool Land(const char *path, const void *data, size_t size) { return ReplaceFileContents(path, data, size); }

// Base 0 accepts prefixes: "0x100" is 256 and "010" is octal 8. Text that is no number gives 0.
uint32_t ParseFrame(const char *text) { return uint32_t(std::strtoul(text, nullptr, 0)); }

}  // namespace

bool FrameDump_Init(const char *folder) {
  g_framedump_pixels = s_pixels_switch.value() && std::strcmp(s_pixels_switch.value(), "1") == 0;
  std::snprintf(g_framedump_dir, sizeof(g_framedump_dir), "%s", folder ? folder : "");
  // An unset or empty switch leaves the range as it was, so a second call keeps the bounds of the
  // first.
  if (const char *v = s_start_switch.value(); v && *v) g_framedump_start = ParseFrame(v);
  if (const char *v = s_end_switch.value(); v && *v) g_framedump_end = ParseFrame(v);
  ::mkdir(g_framedump_dir, 0777);
  // Registered after the folder and the range are in place, because the callback reads both.
  g_framedump_callback = framedump_callback;
  std::fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", g_framedump_dir, g_framedump_start,
               g_framedump_end);
  return true;
}

void FrameDump_Present(uint32_t frame, const uint32_t *pixels, uint32_t pitch, uint32_t width, uint32_t height) {
  // The pitch is in bytes; one below width * 4 would make a row run into the next and the last row
  // past the buffer. The product is taken in 64 bits, so it can't wrap.
  if (width < 1 || width > kFrameDumpMaxSide || height < 1 || height > kFrameDumpMaxSide || !pixels ||
      !g_framedump_pixels || uint64_t(pitch) < uint64_t(width) * 4 || !InRange(frame))
    return;
  // A 256 by 224 picture has 229376 bytes of pixels and makes a file of 229430.
  const uint32_t image = width * height * 4;
  std::vector<uint8_t> bmp;
  bmp.reserve(54 + size_t(image));
  bmp.push_back('B');
  bmp.push_back('M');
  // The pixels start at 54: a file header of 14 bytes plus an info header of 40.
  Put32(&bmp, 54 + image);
  Put32(&bmp, 0);
  Put32(&bmp, 54);
  Put32(&bmp, 40);
  Put32(&bmp, width);
  Put32(&bmp, uint32_t(-int32_t(height)));  // rows top to bottom
  Put16(&bmp, 1);
  // At 32 bits a row is a multiple of four bytes, so BMP's row padding is never needed.
  Put16(&bmp, 32);
  Put32(&bmp, 0);
  Put32(&bmp, image);
  for (int i = 0; i < 4; i++) Put32(&bmp, 0);
  const uint8_t *base = reinterpret_cast<const uint8_t *>(pixels);
  for (uint32_t y = 0; y < height; y++) {
    // Steps by the pitch but copies only width * 4 bytes, which drops padding at the end of a
    // source row.
    const uint8_t *row = base + size_t(y) * pitch;
    bmp.insert(bmp.end(), row, row + size_t(width) * 4);
  }
  char path[kPathSize];
  FramePath(path, frame, ".bmp");
  Land(path, bmp.data(), bmp.size());
}

void FrameDump_Ppu(uint32_t frame, const Ppu *ppu) {
  const char *video = s_video_switch.value();
  // Needs both switches: QUILLON_FRAMEDUMP_VIDEO has no effect unless pixel dumps are on as well.
  if (!ppu || !g_framedump_pixels || !InRange(frame) || !video || std::strcmp(video, "1") != 0) return;
  char path[kPathSize];
  uint8_t vram[65536], cgram[512];
  // Splits each word low byte first, so the file doesn't depend on the host: 0x1234 in word 1
  // becomes 34 12 at offsets 2 and 3.
  for (size_t i = 0; i < 32768; i++) vram[2 * i] = uint8_t(ppu->vram[i]), vram[2 * i + 1] = uint8_t(ppu->vram[i] >> 8);
  for (size_t i = 0; i < 256; i++)
    cgram[2 * i] = uint8_t(ppu->cgram[i]), cgram[2 * i + 1] = uint8_t(ppu->cgram[i] >> 8);
  FramePath(path, frame, "_vram.bin");
  Land(path, vram, sizeof(vram));
  FramePath(path, frame, "_cgram.bin");
  Land(path, cgram, sizeof(cgram));
  // Packs four registers into one number, the first in the lowest byte: 1, 2, 3, 4 give
  // 0x04030201, printed as 67305985.
  const unsigned windowsel = unsigned(ppu->windowsel[0]) | unsigned(ppu->windowsel[1]) << 8 |
                             unsigned(ppu->windowsel[2]) << 16 | unsigned(ppu->windowsel[3]) << 24;
  const unsigned tile_address = unsigned(ppu->bg12nba) | unsigned(ppu->bg34nba) << 8;
  char json[1024];
  const int n = std::snprintf(
      json, sizeof(json),
      "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
      "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
      "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
      frame, unsigned(ppu->bgmode), tile_address, unsigned(ppu->bgsc[0]), unsigned(ppu->bgsc[1]),
      unsigned(ppu->bgsc[2]), unsigned(ppu->bgsc[3]), unsigned(ppu->hscroll[0]), unsigned(ppu->hscroll[1]),
      unsigned(ppu->hscroll[2]), unsigned(ppu->hscroll[3]), unsigned(ppu->vscroll[0]), unsigned(ppu->vscroll[1]),
      unsigned(ppu->vscroll[2]), unsigned(ppu->vscroll[3]), unsigned(ppu->tm), unsigned(ppu->ts), unsigned(ppu->tmw),
      unsigned(ppu->tsw), unsigned(ppu->cgadsub), unsigned(ppu->cgwsel), unsigned(ppu->fixed_color), windowsel,
      unsigned(ppu->window[0]), unsigned(ppu->window[1]), unsigned(ppu->window[2]), unsigned(ppu->window[3]));
  FramePath(path, frame, "_ppu.json");
  // snprintf returns the length the text would need, so a text that was cut is written as the 1023
  // bytes really in the buffer.
  if (n > 0) Land(path, json, size_t(n) < sizeof(json) ? size_t(n) : sizeof(json) - 1);
}

void framedump_callback(uint32_t frame, const uint8_t *wram) {
  // The pixel switch is not asked here: work RAM is dumped for each frame in range that reaches
  // this callback.
  if (!wram || !InRange(frame)) return;
  char path[kPathSize], json[160];
  const int n = std::snprintf(json, sizeof(json), "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
                              frame, kFrameDumpWramSize, crc32_compute(wram, kFrameDumpWramSize));
  FramePath(path, frame, ".json");
  Land(path, json, size_t(n));
  FramePath(path, frame, "_wram.bin");
  Land(path, wram, kFrameDumpWramSize);
}

void FrameDump_ResetForTests() {
  g_framedump_pixels = 0;
  g_framedump_start = 0;
  g_framedump_end = 0xFFFFFFFFu;
  g_framedump_dir[0] = 0;
  // Takes back its own callback only; one that someone else registered stays.
  if (g_framedump_callback == framedump_callback) g_framedump_callback = nullptr;
  env_switch_reset();
}

namespace {

bool InitHook(const char *folder) { return FrameDump_Init(folder); }

void PresentHook(uint32_t frame, const uint32_t *pixels, uint32_t pitch, uint32_t width, uint32_t height) {
  FrameDump_Present(frame, pixels, pitch, width, height);
  // Uses the global PPU as it stands when the picture is presented; FrameDump_Ppu accepts null.
  FrameDump_Ppu(frame, g_ppu);
}

// STATE_TRACE: a line per frame with the work RAM's CRC-32 and the CPU's
// registers, to compare two runs line by line. The file opens at the first
// frame and each line is flushed, so a crash keeps what came before it.
void StateTraceHook(uint32_t frame) {
  static FILE *s_trace = nullptr;
  static bool s_opened = false;
  if (!s_opened) {
    // Set before the attempt, so a file that can't be opened is reported once and not tried again
    // each frame.
    s_opened = true;
    if (const char *path = HostGetenv("STATE_TRACE")) {
      s_trace = std::fopen(path, "w");
      if (!s_trace) std::fprintf(stderr, "state trace: cannot open %s\n", path);
    }
  }
  if (!s_trace) return;
  std::fprintf(s_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", frame,
               crc32_compute(g_ram, sizeof(g_ram)), g_cpu.a, g_cpu.x, g_cpu.y, g_cpu.s, g_cpu.d, g_cpu.db, g_cpu.pb,
               g_cpu.p);
  std::fflush(s_trace);
}

}  // namespace

extern "C" void quillon_desktop_use_frame_dump(void) {
  // Starts from a copy of the current table, so hooks other than the three set below keep their
  // values.
  HostToolHooks tools = *quillon_host_tool_hooks();
  tools.framedump_init = InitHook;
  tools.framedump_present = PresentHook;
  // Only with STATE_TRACE set, so an ordinary run times no trace stage.
  tools.state_trace = HostGetenv("STATE_TRACE") ? StateTraceHook : nullptr;
  quillon_host_set_tool_hooks(&tools);
}
