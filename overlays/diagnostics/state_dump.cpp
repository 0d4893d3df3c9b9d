/*
 * Saves the state of the emulated machine as a set of files with a common stem: the picture, raw
 * memories, registers as JSON and event logs as tab-separated text. snes_state_dump runs the steps
 * in order; the helpers above it build the paths and texts. A failed binary file turns the result
 * to -1, while a failed text file is only reported on stderr. It reads live globals and fills
 * static buffers, so the machine must stand still and dumps must not overlap.
 */
#include "overlays/diagnostics/state_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "overlays/diagnostics/audio_trace.h"
#include "overlays/diagnostics/ppudma_record.h"
#include "ppu/ppu.h"
#include "ppu/ppu_wlog.h"
#include "runtime/base/file_replace.h"
#include "runtime/cart/cart.h"
#include "runtime/console/dma.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"
#include "sound/coprocessors/superfx.h"

namespace {

constexpr size_t kPathSize = 1024;
constexpr int kWlogMax = 65536;
constexpr int kJobMax = 4096;

constexpr int kDmaMax = 4096;
constexpr int kPortEventMax = 65536;

// Kept static so a dump does not allocate them.
SuperFxJob s_jobs[kJobMax];
AudioTracePortEvent s_port_events[kPortEventMax];

// Builds "out/a.wram.bin" from "out", "a" and ".wram.bin". A null or empty folder leaves out the
// slash, giving a path relative to the working directory. `out` must hold kPathSize bytes; a
// longer path is cut.
void StemPath(char *out, const char *dir, const char *name, const char *ext) {
  const bool has_dir = dir && *dir;
  std::snprintf(out, kPathSize, "%s%s%s%s", has_dir ? dir : "", has_dir ? "/" : "", name ? name : "", ext);
}

// A text file, written whole; its failure is reported and does not count.
void WriteText(const char *dir, const char *name, const char *ext, const std::string &text) {
  char path[kPathSize];
  StemPath(path, dir, name, ext);
  if (!ReplaceFileContents(path, text.data(), text.size())) std::fprintf(stderr, "state_dump: cannot open '%s'\n", path);
}

void Append(std::string *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string *s, const char *format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, so a result of 512 or more means
  // that only 511 characters are in the buffer.
  if (n > 0) s->append(line, size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1);
}

void Le32(std::vector<uint8_t> *b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back(uint8_t(v >> (8 * i)));
}
// Stores only the low 16 bits.
void Le16(std::vector<uint8_t> *b, uint32_t v) {
  b->push_back(uint8_t(v));
  b->push_back(uint8_t(v >> 8));
}

// Returns an empty text when there is no picture processor. Each Append call must stay under 512
// characters, or the JSON would be cut in the middle.
std::string Registers(uint32_t frame) {
  std::string s;
  const Ppu *p = g_ppu;
  if (!p) return s;
  Append(&s, "{\n  \"frame\": %u,\n", frame);
  Append(&s, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", p->inidisp, p->obsel, p->bgmode,
         p->mosaic);
  // Combines two registers into one number with bg12nba in the low byte: 0x22 and 0x05 give
  // 0x0522, printed as 1314.
  Append(&s, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", p->bgsc[0], p->bgsc[1], p->bgsc[2], p->bgsc[3],
         unsigned(p->bg12nba) | unsigned(p->bg34nba) << 8);
  Append(&s, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", p->hscroll[0], p->hscroll[1],
         p->hscroll[2], p->hscroll[3], p->vscroll[0], p->vscroll[1], p->vscroll[2], p->vscroll[3]);
  Append(&s, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", p->m7sel, p->setini,
         p->m7matrix[0], p->m7matrix[1], p->m7matrix[2], p->m7matrix[3], p->m7matrix[4], p->m7matrix[5],
         p->m7matrix[6], p->m7matrix[7]);
  // Packs the four entries into one number, the first in the lowest byte.
  const unsigned windowsel = unsigned(p->windowsel[0]) | unsigned(p->windowsel[1]) << 8 |
                             unsigned(p->windowsel[2]) << 16 | unsigned(p->windowsel[3]) << 24;
  Append(&s, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", p->fixed_color, windowsel,
         unsigned(p->wbgobjlog[0]) | unsigned(p->wbgobjlog[1]) << 8);
  Append(&s, "  \"window\": [%u, %u, %u, %u],\n", p->window[0], p->window[1], p->window[2], p->window[3]);
  Append(&s, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", p->tm, p->ts, p->tmw, p->tsw);
  Append(&s, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", p->cgwsel, p->cgadsub);
  Append(&s, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_quillon_last_hdmaen);
  // Without a console the loop does not run, and the "dma" array is closed empty, which is still
  // valid JSON.
  const Dma *dma = g_snes ? g_snes->dma : nullptr;
  for (int ch = 0; dma && ch < 8; ch++) {
    const DmaChannel &c = dma->channel[ch];
    // Channel 7 gets no comma, as JSON allows none after the last element.
    Append(&s,
           "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, \"aAdr\": %u, "
           "\"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
           ch, c.mode, c.indirect, c.fromB, c.bAdr, c.aBank, c.aAdr, c.indBank, c.size, c.hdmaActive, ch < 7 ? "," : "");
  }
  s += "  ]\n}\n";
  return s;
}

std::string WriteLog(uint32_t frame) {
  // 65536 entries are too many for the stack. If the allocation fails, the text is empty and lacks
  // even its heading.
  std::unique_ptr<PpuWriteLogEntry[]> log(new (std::nothrow) PpuWriteLogEntry[kWlogMax]);
  if (!log) return std::string();
  int evicted = 0;
  const int n = ppu_wlog_collect(frame, log.get(), kWlogMax, &evicted);
  std::string s;
  // The extra heading column warns that the log no longer holds the whole frame.
  Append(&s, "# frame\tline\taddr\tvalue\tsource%s\n", evicted ? "\t(ring evicted part of this frame)" : "");
  static const char *const kSources[4] = {"cpu", "dma", "hdma", "replay"};
  for (int i = 0; i < n; i++) {
    const PpuWriteLogEntry &e = log[size_t(i)];
    Append(&s, "%u\t%d\t%04X\t%02X\t%s\n", e.frame, e.line, e.reg, e.value, e.source < 4 ? kSources[e.source] : "?");
  }
  return s;
}

}  // namespace

int write_blob(const char *dir, const char *name, const char *ext, const void *data, size_t len) {
  char path[kPathSize];
  StemPath(path, dir, name, ext);
  if (!ReplaceFileContents(path, data, len)) {
    std::fprintf(stderr, "state_dump: cannot open '%s'\n", path);
    return -1;
  }
  return 0;
}

int snes_state_dump(const char *dir, const char *name, const uint32_t *pixels, int pitch, int x_offset, int height,
                    uint32_t frame) {
  int result = 0;
  // 1. The picture: 256 pixels a row from the game's first pixel.
  if (pixels && height > 0) {
    std::vector<uint8_t> raw;
    try {
      // 256 pixels of 4 bytes make 1024 bytes a row. Running out of memory here costs the picture
      // and sets the result to -1, but the other files are still written.
      raw.resize(size_t(height) * 1024);
    } catch (const std::bad_alloc &) {
      result = -1;
    }
    if (!raw.empty()) {
      const uint8_t *base = reinterpret_cast<const uint8_t *>(pixels);
      // `pitch` is in bytes and `x_offset` in pixels: with pitch 1280 and offset 32, row 2 starts
      // at byte 128 + 2560 = 2688. Each source row must have 256 pixels from the offset on.
      for (int r = 0; r < height; r++)
        std::memcpy(&raw[size_t(r) * 1024], base + ptrdiff_t(x_offset) * 4 + ptrdiff_t(r) * pitch, 1024);
      if (write_blob(dir, name, ".fb.bgrx", raw.data(), raw.size())) result = -1;
      std::vector<uint8_t> bmp;
      // 54 is the 14-byte file header plus the 40-byte info header. A row of 256 pixels at 3 bytes
      // is 768, already a multiple of 4, so the BMP needs no row padding.
      bmp.reserve(54 + size_t(height) * 768);
      bmp.push_back('B');
      bmp.push_back('M');
      // The whole file's size: 224 rows give 54 + 172032 = 172086.
      Le32(&bmp, 54 + uint32_t(height) * 768);
      Le32(&bmp, 0);
      Le32(&bmp, 54);
      Le32(&bmp, 40);
      Le32(&bmp, 256);
      Le32(&bmp, uint32_t(height));  // rows bottom to top
      Le16(&bmp, 1);
      Le16(&bmp, 24);
      Le32(&bmp, 0);
      Le32(&bmp, uint32_t(height) * 768);
      // The two resolutions and the two palette counts, which may be zero in a 24-bit picture.
      for (int i = 0; i < 4; i++) Le32(&bmp, 0);
      // A positive height in the header means that the bottom row comes first.
      for (int r = height - 1; r >= 0; r--)
        for (int x = 0; x < 256; x++) {
          const uint8_t *px = &raw[size_t(r) * 1024 + size_t(x) * 4];
          // BMP stores blue, green, red, the order the pixels already have, so dropping the fourth
          // byte is enough.
          bmp.insert(bmp.end(), px, px + 3);
        }
      if (write_blob(dir, name, ".fb.bmp", bmp.data(), bmp.size())) result = -1;
    }
  }
  // 2-4. Memories.
  if (write_blob(dir, name, ".wram.bin", g_ram, sizeof(g_ram))) result = -1;
  if (const Ppu *p = g_ppu) {
    std::vector<uint8_t> vram, cgram, oam;
    // Words go out low byte first, whatever the host's byte order.
    for (uint16_t w : p->vram) Le16(&vram, w);
    for (uint16_t w : p->cgram) Le16(&cgram, w);
    for (uint16_t w : p->oam) Le16(&oam, w);
    // The 32 bytes of the high table follow directly after the main table in the same file.
    oam.insert(oam.end(), p->high_oam, p->high_oam + 32);
    if (write_blob(dir, name, ".vram.bin", vram.data(), vram.size())) result = -1;
    if (write_blob(dir, name, ".cgram.bin", cgram.data(), cgram.size())) result = -1;
    if (write_blob(dir, name, ".oam.bin", oam.data(), oam.size())) result = -1;
  }
  const Cart *cart = g_snes ? g_snes->cart : nullptr;
  // A cartridge without RAM gets no ".sram.bin", and that is not a failure.
  if (cart && cart->ram && cart->ram_size)
    if (write_blob(dir, name, ".sram.bin", cart->ram, cart->ram_size)) result = -1;
  // 5-9. Text files.
  WriteText(dir, name, ".regs.json", Registers(frame));
  WriteText(dir, name, ".ppuw.tsv", WriteLog(frame));
  {
    // If this allocation fails, ".dma.tsv" is not written and the result stays as it was.
    std::unique_ptr<PpuDmaEvent[]> dma(new (std::nothrow) PpuDmaEvent[kDmaMax]);
    if (dma) {
      int evicted = 0;
      // The disabled recorder returns 0 here, so the file holds just its heading.
      const int n = ppudma_dma_collect(frame, dma.get(), kDmaMax, &evicted);
      std::string s;
      Append(&s, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n",
             evicted ? "\t(ring evicted part of this frame)" : "");
      for (int i = 0; i < n; i++) {
        const PpuDmaEvent &e = dma[size_t(i)];
        Append(&s, "%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", int(e.frame), e.line,
               e.raster ? "raster" : "cpu", e.channel, e.b_to_a ? "B2A" : "A2B", e.source_bank, e.source, e.b_register,
               e.dest, e.bytes);
      }
      WriteText(dir, name, ".dma.tsv", s);
    }
  }
  // ".gsu.tsv" exists only for a cartridge with this coprocessor.
  if (cart && cart->superfx) {
    const int n = superfx_job_log(s_jobs, kJobMax);
    std::string s = "# start_master\tstop_master\tclocks\tpc24\n";
    for (int i = 0; i < n; i++) {
      const SuperFxJob &j = s_jobs[i];
      // A stop of 0 marks a job without an end, shown as -1 clocks; start 1000 and stop 1600 give
      // 600. The address is cut to 24 bits.
      Append(&s, "%llu\t%llu\t%lld\t%06X\n", static_cast<unsigned long long>(j.start),
             static_cast<unsigned long long>(j.stop), j.stop ? static_cast<long long>(j.stop - j.start) : -1LL,
             j.address & 0xFFFFFFu);
    }
    WriteText(dir, name, ".gsu.tsv", s);
  }
  {
    const int n = audio_trace_copy_port_events(0, kPortEventMax, s_port_events, nullptr, nullptr);
    std::string s = "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n";
    // Indexed by event kind: 5 prints "spc_rd". Kinds 0 to 3 have no name here, and the bound
    // below gives "?" for 9 and above.
    static const char *const kKinds[9] = {"?", "?", "?", "?", "cpu_wr", "spc_rd", "spc_wr", "cpu_rd", "cpu_ap"};
    for (int i = 0; i < n; i++) {
      const AudioTracePortEvent &e = s_port_events[i];
      Append(&s, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, e.scanline, e.hclock, e.kind < 9 ? kKinds[e.kind] : "?",
             e.port, e.value, static_cast<unsigned long long>(e.sample));
    }
    WriteText(dir, name, ".apu.tsv", s);
  }
  std::string info;
  // Written last. A call without pixels reports height 0, and values from a missing cartridge or
  // console are printed as 0.
  Append(&info,
         "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
         "\"quillon\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": %u}\n",
         frame, pixels ? height : 0, g_snes_ppu_dbg_layer_mask, cart ? cart->ram_size : 0u,
         static_cast<unsigned long long>(g_cpu.master_clock), g_snes ? unsigned(g_snes->beam_v) : 0u,
         g_snes ? unsigned(g_snes->beam_h) : 0u);
  WriteText(dir, name, ".info.json", info);
  return result;
}
