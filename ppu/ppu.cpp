// Picture processor registers: the CPU-visible ports $2100-$213F, creation
// and reset.
#include "ppu/ppu.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "ppu/ppu_raster.h"
#include "ppu/ppu_wlog.h"
#include "runtime/base/byte_order.h"
#include "ppu/ppu_console.h"
#include "runtime/services/mod_services.h"

// The widescreen world-tile shadow follows VRAM writes when it is linked in;
// a weak reference keeps the register file usable without it.
extern "C" void WsShadowOnVramWrite(uint16_t word_addr, uint16_t word) __attribute__((weak));
// When the shadow is linked in without this function, ppu_vramPortWatched takes it that the shadow
// follows every write.
extern "C" bool WsShadowFollowsVramWrites(void) __attribute__((weak));

static_assert(std::is_trivially_copyable_v<Ppu>, "Ppu is cleared and compared as plain memory");

Ppu *g_ppu = nullptr;
uint32_t g_snes_ppu_dbg_layer_mask = 255;

namespace {

bool s_skip_line_draw = false;
PpuVramWriteLogHook s_vram_write_log_hook = nullptr;

// Address steps in words, indexed by the low two bits of $2115; settings 2 and 3 both step by 128.
constexpr uint8_t kVramSteps[4] = {1, 32, 128, 128};

// Fills the read buffer from the current address without moving it. The mask folds the 16-bit
// address onto the 32768 words of VRAM.
void prefetch_vram(Ppu *ppu) {
  ppu->vram_read_buffer = ppu->vram[ppu_getVramRemap(ppu->vram_addr, ppu->vram_remap) & 0x7FFF];
}

// Steps the OAM port after the second byte of a pair. Passing the end of the
// low table enters the high table; passing 255 in the high table leaves it.
void oam_step(Ppu *ppu) {
  ppu->oam_addr = uint8_t(ppu->oam_addr + 1);
  if (ppu->oam_addr == 0) ppu->oam_high = ppu->oam_high ? 0 : 1;
  ppu->oam_toggle = 0;
}

// The high table has 32 bytes: the low four address bits pick a pair and the toggle the byte
// within it. Address 3 with the toggle set gives 7; address 16 folds back to 0.
uint8_t high_oam_index(const Ppu *ppu) { return uint8_t(((ppu->oam_addr * 2) & 30) | ppu->oam_toggle); }

// Replaces one half of the addressed word and keeps the other. The watchers are called after the
// word is stored and before the address moves. Any watcher added here must also be reported by
// ppu_vramPortWatched, or the batch writers will bypass it.
void write_vram_byte(Ppu *ppu, bool high, uint8_t value) {
  const uint16_t w = ppu_getVramRemap(ppu->vram_addr, ppu->vram_remap) & 0x7FFF;
  uint16_t &word = ppu->vram[w];
  word = high ? uint16_t((word & 0x00FF) | (value << 8)) : uint16_t((word & 0xFF00) | value);
  ppu->vram_writes++;
  // The log hook takes a byte address: the high byte of word 0x1000 is reported as 0x2001.
  if (s_vram_write_log_hook) s_vram_write_log_hook(uint32_t(w) * 2 + (high ? 1 : 0), value);
  snes_text_xlate_on_vram_write_c(w, 0);
  if (WsShadowOnVramWrite) WsShadowOnVramWrite(w, word);
  // Only one of the two ports moves the address, the one chosen by bit 7 of $2115, so both halves
  // of a word can be written at one address.
  if (high == (ppu->vram_inc_high != 0)) ppu->vram_addr = uint16_t(ppu->vram_addr + ppu->vram_step);
}

// Returns the buffered word's byte, then refills the buffer before stepping, so reads lag the
// address by one word. After the address is set to 0x100, the first two word reads both return
// word 0x100 and the third returns 0x101. Swapping the refill and the step would lose this.
uint8_t read_vram_byte(Ppu *ppu, bool high) {
  const uint8_t v = high ? uint8_t(ppu->vram_read_buffer >> 8) : uint8_t(ppu->vram_read_buffer);
  if (high == (ppu->vram_inc_high != 0)) {
    prefetch_vram(ppu);
    ppu->vram_addr = uint16_t(ppu->vram_addr + ppu->vram_step);
  }
  return v;
}

// A scroll value takes two writes, low byte first, joined through latches that all layers share.
// Vertical writes of 0x34 and then 0x01 give 0x134.
void write_scroll(Ppu *ppu, int layer, bool vertical, uint8_t value) {
  if (layer == 0) {
    // BG1 scroll writes also feed the mode-7 scroll through the mode-7 latch.
    ppu->m7matrix[vertical ? 7 : 6] = int16_t(((value & 31) << 8) | ppu->m7_latch);
    ppu->m7_latch = value;
  }
  if (vertical) {
    ppu->vscroll[layer] = uint16_t(((value & 3) << 8) | ppu->scroll_latch);
    ppu->scroll_latch = value;
  } else {
    // Bits 3 to 7 come from the last scroll write of either direction, but bits 0 to 2 from the
    // last horizontal one. A vertical write between the two halves therefore disturbs only bits 3
    // to 7.
    ppu->hscroll[layer] =
        uint16_t((((value << 8) | ppu->scroll_latch) & 0x3F8) | (ppu->hofs_latch & 7));
    ppu->scroll_latch = value;
    ppu->hofs_latch = value;
  }
}

// Of the B addresses $00-$3F: the registers a write reaches ($2100-$2133;
// writes above do nothing), those the write log keeps (the data ports are too
// many and say little about the picture), and those whose write only stores
// the value, read by no other register's write (or does nothing): of a run of
// them only the last write to each stays.
constexpr uint64_t kWritableRegisters = (uint64_t(1) << 0x34) - 1;
constexpr uint64_t kLoggedRegisters =
    kWritableRegisters & ~(uint64_t(1) << 0x04 | uint64_t(1) << 0x18 | uint64_t(1) << 0x19 | uint64_t(1) << 0x22);
// Left out are the registers whose writes build on earlier ones: the OAM, VRAM and CGRAM address
// and data ports other than $2115 and $2121, the scroll and mode-7 pairs with their latches, and
// $2132, which merges into the fixed colour.
constexpr uint64_t kPlainRegisters = [] {
  uint64_t m = 0;
  for (int r : {0x00, 0x01, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x15, 0x1A, 0x21, 0x23, 0x24, 0x25, 0x26,
                0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x33})
    m |= uint64_t(1) << r;
  // Addresses above $2133 count as plain, since dropping a write that does nothing changes
  // nothing.
  return m | ~kWritableRegisters;
}();

// The bound comes first because shifting a 64-bit value by 64 or more is undefined.
inline bool logged_register(uint32_t reg) { return reg < 64 && (kLoggedRegisters >> reg & 1); }

// What a write does to the registers and memories, after the log and the capture.
void apply_write(Ppu *ppu, uint32_t reg, uint8_t value) {
  // Cases that share latches, toggles or addresses depend on the order of the writes; ppu_writeRun
  // may skip writes only for the registers in kPlainRegisters.
  switch (reg) {
    case 0x00: ppu->inidisp = value; break;
    case 0x01: ppu->obsel = value; break;
    case 0x02:
      // Either address register restarts the port from both stored values, at the first byte of a
      // pair. The stored copies stay as written while the port moves on; ppu_handleVblank reloads
      // from them.
      ppu->oamaddl = value;
      ppu->oam_addr = value;
      ppu->oam_high = ppu->oamaddh & 1;
      ppu->oam_toggle = 0;
      break;
    case 0x03:
      ppu->oamaddh = value;
      ppu->oam_high = value & 1;
      ppu->oam_addr = ppu->oamaddl;
      ppu->oam_toggle = 0;
      break;
    case 0x04:
      // The high table takes each byte at once, and the address steps after the second byte of a
      // pair.
      if (ppu->oam_high) {
        ppu->high_oam[high_oam_index(ppu)] = value;
        ppu->oam_writes++;
        if (ppu->oam_toggle) oam_step(ppu);
        else ppu->oam_toggle = 1;
      } else if (!ppu->oam_toggle) {
        // The low table changes only when a pair is complete. This first byte waits in the latch,
        // and is dropped if an address register is written before the second.
        ppu->oam_latch = value;
        ppu->oam_toggle = 1;
      } else {
        ppu->oam[ppu->oam_addr] = uint16_t((value << 8) | ppu->oam_latch);
        ppu->oam_writes++;
        oam_step(ppu);
      }
      break;
    case 0x05: ppu->bgmode = value; break;
    case 0x06:
      ppu->mosaic = value;
      ppu->mosaic_start = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: ppu->bgsc[reg - 0x07] = value; break;
    case 0x0B: ppu->bg12nba = value; break;
    case 0x0C: ppu->bg34nba = value; break;
    case 0x0D: case 0x0E: case 0x0F: case 0x10:
    case 0x11: case 0x12: case 0x13: case 0x14:
      // Even offsets from $210D are horizontal and odd ones vertical: $2110 is offset 3, so layer
      // 1, vertical.
      write_scroll(ppu, int(reg - 0x0D) / 2, ((reg - 0x0D) & 1) != 0, value);
      break;
    case 0x15:
      ppu->vram_step = kVramSteps[value & 3];
      ppu->vram_remap = uint8_t((value >> 2) & 3);
      ppu->vram_inc_high = uint8_t(value >> 7);
      break;
    case 0x16:
      ppu->vram_addr = uint16_t((ppu->vram_addr & 0xFF00) | value);
      // Setting either half of the address refills the read buffer, so the next read returns data
      // from the new address.
      prefetch_vram(ppu);
      break;
    case 0x17:
      ppu->vram_addr = uint16_t((ppu->vram_addr & 0x00FF) | (value << 8));
      prefetch_vram(ppu);
      break;
    case 0x18: write_vram_byte(ppu, false, value); break;
    case 0x19: write_vram_byte(ppu, true, value); break;
    case 0x1A: ppu->m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      // The previous byte through the mode-7 latch becomes the low half: 0x00 and then 0x01 give
      // 0x0100. BG1 scroll writes use the same latch, so one in between changes the result.
      ppu->m7matrix[reg - 0x1B] = int16_t((value << 8) | ppu->m7_latch);
      ppu->m7_latch = value;
      break;
    case 0x1F: case 0x20:
      // Entries 4 and 5 keep 13 bits without sign extension: 0x1FFF is stored as 8191, not -1.
      ppu->m7matrix[4 + (reg - 0x1F)] = int16_t(((value & 31) << 8) | ppu->m7_latch);
      ppu->m7_latch = value;
      break;
    case 0x21:
      ppu->cgram_addr = value;
      // A new address also drops a half-finished colour, so the next data byte is a low byte
      // again.
      ppu->cgram_toggle = 0;
      break;
    case 0x22:
      if (!ppu->cgram_toggle) {
        // The colour changes only with the second byte, which also moves the address on; it wraps
        // from 255 to 0.
        ppu->cgram_latch = value;
      } else {
        ppu->cgram[ppu->cgram_addr] = uint16_t((value << 8) | ppu->cgram_latch);
        ppu->cgram_addr = uint8_t(ppu->cgram_addr + 1);
      }
      ppu->cgram_toggle ^= 1;
      break;
    case 0x23: case 0x24: case 0x25: ppu->windowsel[reg - 0x23] = value; break;
    case 0x26: case 0x27: case 0x28: case 0x29: ppu->window[reg - 0x26] = value; break;
    case 0x2A: case 0x2B: ppu->wbgobjlog[reg - 0x2A] = value; break;
    case 0x2C: ppu->tm = value; break;
    case 0x2D: ppu->ts = value; break;
    case 0x2E: ppu->tmw = value; break;
    case 0x2F: ppu->tsw = value; break;
    case 0x30: ppu->cgwsel = value; break;
    case 0x31: ppu->cgadsub = value; break;
    case 0x32: {
      // The low five bits are an intensity and bits 7, 6 and 5 choose blue, green and red. One
      // write can set several: from black, 0x9F gives 0x7C00 and 0xFF gives 0x7FFF. Components not
      // chosen keep their value.
      const uint16_t c = value & 31;
      uint16_t f = ppu->fixed_color;
      if (value & 0x80) f = uint16_t((f & ~(31 << 10)) | (c << 10));
      if (value & 0x40) f = uint16_t((f & ~(31 << 5)) | (c << 5));
      if (value & 0x20) f = uint16_t((f & ~31) | c);
      ppu->fixed_color = f;
      break;
    }
    case 0x33: ppu->setini = value; break;
    default: break;
  }
}

}  // namespace

extern "C" {

// Returns null when memory runs out. The caller owns the result and releases it with ppu_free.
Ppu *ppu_init(void) {
  Ppu *ppu = new (std::nothrow) Ppu();
  if (!ppu) return nullptr;
  ppu->oam_history_on = 1;
  ppu->oam_history_line = -1;
  return ppu;
}

void ppu_free(Ppu *ppu) { delete ppu; }

// Saves the host's bindings in locals, clears the whole structure and puts them back. A new field
// that belongs to the host must be added to both halves, or the clearing loses it. Null is
// ignored.
void ppu_reset(Ppu *ppu) {
  if (!ppu) return;
  // The host's bindings survive a reset; everything the game or plug-ins
  // programmed does not.
  const uint32_t render_pitch = ppu->render_pitch;
  uint32_t *const render_target = ppu->render_target;
  const uint32_t render_flags = ppu->render_flags;
  const PpuM7HdBinding m7hd = ppu->m7hd;
  uint32_t overlay_pitch[5];
  uint32_t *overlay_pixels[5];
  uint32_t overlay_height[5];
  std::memcpy(overlay_pitch, ppu->overlay_pitch, sizeof overlay_pitch);
  std::memcpy(overlay_pixels, ppu->overlay_pixels, sizeof overlay_pixels);
  std::memcpy(overlay_height, ppu->overlay_height, sizeof overlay_height);
  std::memset(static_cast<void *>(ppu), 0, sizeof *ppu);  // no 200 KiB temporary on the stack
  ppu->render_pitch = render_pitch;
  ppu->render_target = render_target;
  ppu->render_flags = render_flags;
  ppu->m7hd = m7hd;
  std::memcpy(ppu->overlay_pitch, overlay_pitch, sizeof overlay_pitch);
  std::memcpy(ppu->overlay_pixels, overlay_pixels, sizeof overlay_pixels);
  std::memcpy(ppu->overlay_height, overlay_height, sizeof overlay_height);
  // The step $2115 selects when it holds 0. Left at the cleared 0, the VRAM address would never
  // move.
  ppu->vram_step = 1;
  // The clearing wiped these two, so they get the same starting values as in ppu_init.
  ppu->oam_history_on = 1;
  ppu->oam_history_line = -1;
}

// Rotates the low 8, 9 or 10 address bits left by three and leaves the upper bits alone. In mode
// 1, address 0x21 becomes (1 << 3) | 1 = 9. The result can still exceed 0x7FFF, so callers mask
// it.
uint16_t ppu_getVramRemap(uint16_t addr, uint8_t mode) {
  switch (mode & 3) {
    case 1: return uint16_t((addr & 0xFF00) | ((addr & 0x1F) << 3) | ((addr >> 5) & 7));
    case 2: return uint16_t((addr & 0xFE00) | ((addr & 0x3F) << 3) | ((addr >> 6) & 7));
    case 3: return uint16_t((addr & 0xFC00) | ((addr & 0x7F) << 3) | ((addr >> 7) & 7));
    default: return addr;
  }
}

void ppu_set_vram_write_log_hook(PpuVramWriteLogHook fn) { s_vram_write_log_hook = fn; }

// Resetting both toggles makes the next read of each counter return its low byte.
void ppu_latchCounters(Ppu *ppu, uint16_t h_dot, uint16_t v_line) {
  ppu->latched_h = h_dot;
  ppu->latched_v = v_line;
  ppu->ophct_toggle = 0;
  ppu->opvct_toggle = 0;
  ppu->counters_latched = 1;
}

// Only the low byte of the register number counts. Several ports change state when read: they step
// addresses, flip toggles or latch counters, so a read just for inspection disturbs the game.
uint8_t ppu_read(Ppu *ppu, uint32_t reg) {
  reg &= 0xFF;
  switch (reg) {
    case 0x34:
    case 0x35:
    case 0x36: {
      // Signed product of entry 0 and the high byte of entry 1, which is the byte last written to
      // $211C. The three ports return its bytes from the lowest up: 256 times -1 is -256, read as
      // 0x00, 0xFF, 0xFF.
      const int32_t product = int32_t(ppu->m7matrix[0]) * int32_t(int8_t(uint16_t(ppu->m7matrix[1]) >> 8));
      return uint8_t(product >> (8 * (reg - 0x34)));
    }
    case 0x37: {
      uint16_t h = 0, line = 0;
      // With no beam callback installed, position 0, 0 is latched. The horizontal count is divided
      // by four to get dots.
      if (g_ppu_console.beam) g_ppu_console.beam(&h, &line);
      ppu_latchCounters(ppu, uint16_t(h / 4), line);
      return 0;
    }
    case 0x38: {
      uint8_t v;
      // Shares its address and toggle with the $2104 write port, so mixing reads and writes moves
      // both.
      if (ppu->oam_high) {
        v = ppu->high_oam[high_oam_index(ppu)];
      } else {
        const uint16_t word = ppu->oam[ppu->oam_addr];
        v = ppu->oam_toggle ? uint8_t(word >> 8) : uint8_t(word);
      }
      if (ppu->oam_toggle) oam_step(ppu);
      else ppu->oam_toggle = 1;
      return v;
    }
    case 0x39: return read_vram_byte(ppu, false);
    case 0x3A: return read_vram_byte(ppu, true);
    case 0x3B: {
      const uint16_t c = ppu->cgram[ppu->cgram_addr];
      uint8_t v;
      if (ppu->cgram_toggle) {
        // Colours have 15 bits; the top bit of the high byte reads as 0 even if a write stored it.
        v = uint8_t((c >> 8) & 0x7F);
        ppu->cgram_addr = uint8_t(ppu->cgram_addr + 1);
      } else {
        v = uint8_t(c);
      }
      ppu->cgram_toggle ^= 1;
      return v;
    }
    case 0x3C:
    case 0x3D: {
      const uint16_t counter = reg == 0x3C ? ppu->latched_h : ppu->latched_v;
      uint8_t &toggle = reg == 0x3C ? ppu->ophct_toggle : ppu->opvct_toggle;
      // The counters have nine bits: the first read gives the low eight, the second bit 8 alone.
      // Each counter has its own toggle.
      const uint8_t v = toggle ? uint8_t((counter >> 8) & 1) : uint8_t(counter);
      toggle ^= 1;
      return v;
    }
    case 0x3E: return uint8_t((ppu->time_over ? 0x80 : 0) | (ppu->range_over ? 0x40 : 0) | 1);
    case 0x3F: {
      // The status is taken before the latch flag is cleared, so a latch is reported once. The
      // read also returns both counters to their low byte.
      const uint8_t v = uint8_t((ppu->odd_frame ? 0x80 : 0) | (ppu->counters_latched ? 0x40 : 0) | 3);
      ppu->counters_latched = 0;
      ppu->ophct_toggle = 0;
      ppu->opvct_toggle = 0;
      return v;
    }
    default: return 0;
  }
}

void ppu_writeVramData(Ppu *ppu, bool high, uint8_t value) { write_vram_byte(ppu, high, value); }

// Tells the batch writers whether something must see each VRAM byte as it is written. When true
// they go byte by byte through write_vram_byte.
bool ppu_vramPortWatched(void) {
  return s_vram_write_log_hook || snes_text_xlate_watches_vram_c() ||
         (WsShadowOnVramWrite && (!WsShadowFollowsVramWrites || WsShadowFollowsVramWrites()));
}

// Has the same effect on VRAM and the address as one port write per byte; a nonzero entry in highs
// marks the high port. The address is worked on in a local and stored at the end.
void ppu_writeVramDataRun(Ppu *ppu, const uint8_t *values, const uint8_t *highs, size_t n) {
  if (ppu_vramPortWatched()) {
    for (size_t i = 0; i < n; ++i) write_vram_byte(ppu, highs[i] != 0, values[i]);
    return;
  }
  // Nobody looks at the bytes on their way: only the words and the address move.
  const uint8_t remap = ppu->vram_remap, step = ppu->vram_step;
  const bool step_on_high = ppu->vram_inc_high != 0;
  uint16_t address = ppu->vram_addr;
  for (size_t i = 0; i < n; ++i) {
    const bool high = highs[i] != 0;
    uint16_t &word = ppu->vram[ppu_getVramRemap(address, remap) & 0x7FFF];
    // Joining is right only if the address stays put after the low byte, hence the test for
    // stepping on the high one. The last byte has no partner and takes the path below.
    if (!high && step_on_high && i + 1 < n && highs[i + 1]) {
      // A low byte and then the high byte of one word: the word whole.
      word = uint16_t(values[i] | values[i + 1] << 8);
      address = uint16_t(address + step);
      ++i;
      continue;
    }
    word = high ? uint16_t((word & 0x00FF) | (values[i] << 8)) : uint16_t((word & 0xFF00) | values[i]);
    if (high == step_on_high) address = uint16_t(address + step);
  }
  ppu->vram_addr = address;
  // Counts bytes, not words, to agree with write_vram_byte.
  ppu->vram_writes += uint32_t(n);
}

// Takes pairs of low and high byte, as written in turn to $2118 and $2119.
void ppu_writeVramDataWords(Ppu *ppu, const uint8_t *pairs, size_t words) {
  // When the address steps after the low byte, the two bytes of a pair land in different words, so
  // they cannot be stored as one.
  if (ppu_vramPortWatched() || !ppu->vram_inc_high) {
    for (size_t i = 0; i < 2 * words; ++i) write_vram_byte(ppu, (i & 1) != 0, pairs[i]);
    return;
  }
  // Each pair is one word, and the address steps after its high byte.
  const uint8_t remap = ppu->vram_remap, step = ppu->vram_step;
  uint16_t address = ppu->vram_addr;
  // A plain copy fits only when addresses run on one by one and the host stores words low byte
  // first.
  if (remap == 0 && step == 1 && kHostLittleEndian) {
    // Straight on: the words as they lie, up to the end of VRAM and on from its start.
    for (size_t left = words; left > 0;) {
      const uint32_t at = address & 0x7FFF;
      // Stops the copy at the end of VRAM. Four words from address 0x7FFE go as two at 0x7FFE and
      // two at 0; the address itself keeps all 16 bits and ends at 0x8002.
      const size_t run = std::min<size_t>(left, 0x8000 - at);
      std::memcpy(&ppu->vram[at], pairs, run * 2);
      pairs += run * 2;
      address = uint16_t(address + run);
      left -= run;
    }
  } else {
    for (size_t i = 0; i < words; ++i, pairs += 2) {
      ppu->vram[ppu_getVramRemap(address, remap) & 0x7FFF] = uint16_t(pairs[0] | pairs[1] << 8);
      address = uint16_t(address + step);
    }
  }
  ppu->vram_addr = address;
  ppu->vram_writes += uint32_t(2 * words);
}

void ppu_write(Ppu *ppu, uint32_t reg, uint8_t value) {
  reg &= 0xFF;
  if (reg > 0x33) return;
  const uint16_t address = uint16_t(0x2100 + reg);
  // Diagnostics see the write before it takes effect.
  if (logged_register(reg)) ppu_wlog_note_reg(address, value);
  // The raster record must come before apply_write, while the registers still hold their old
  // values.
  ppu_rasterRecordWrite(ppu, address, value);
  apply_write(ppu, reg, value);
}

// Writes n values to registers that repeat with a period of four, starting at pattern[first & 3].
// Entries are offsets from $2100 and must stay below 64, as they are used as shift counts. The
// whole run is logged and recorded before its first write takes effect.
void ppu_writeRun(Ppu *ppu, const uint8_t pattern[4], unsigned first, const uint8_t *values, size_t n) {
  if (n == 0) return;
  uint64_t present = 0;  // the registers the run writes
  for (size_t k = 0; k < 4 && k < n; ++k) present |= uint64_t(1) << pattern[(first + k) & 3];
  // If the log keeps every register of the run, it gets the run in one call; a mixed run is
  // filtered value by value, and one with no logged register is skipped.
  if ((present & kLoggedRegisters) == present) {
    ppu_wlog_note_run(0x2100, pattern, first, values, n);
  } else if (present & kLoggedRegisters) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t reg = pattern[(first + i) & 3];
      if (logged_register(reg)) ppu_wlog_note_reg(uint16_t(0x2100 + reg), values[i]);
    }
  }
  ppu_rasterRecordRun(ppu, 0x2100, pattern, first, values, n);
  // With n = 10 only values 6 to 9 are applied. Since the pattern repeats every four, they include
  // the last write to each register.
  if ((present & kPlainRegisters) == present) {
    // Each of these registers takes the value as it is and none reads
    // another: the last write to each, among the run's last four, is all
    // that stays.
    for (size_t i = n > 4 ? n - 4 : 0; i < n; ++i) apply_write(ppu, pattern[(first + i) & 3], values[i]);
    return;
  }
  // Here latches, toggles or port addresses link the writes, so each is applied, in order.
  for (size_t i = 0; i < n; ++i) apply_write(ppu, pattern[(first + i) & 3], values[i]);
}

// Copies bit 2 of $2133 into the overscan flag; a later write to the register does not show there
// until the next call.
void ppu_checkOverscan(Ppu *ppu) { ppu->overscan = (ppu->setini >> 2) & 1; }

// Reloads the OAM port from the stored address registers unless bit 7 of $2100 blanks the screen,
// in which case the game's position is kept. The interlace flag is refreshed either way.
void ppu_handleVblank(Ppu *ppu) {
  if (!(ppu->inidisp & 0x80)) {
    ppu->oam_addr = ppu->oamaddl;
    ppu->oam_high = ppu->oamaddh & 1;
    ppu->oam_toggle = 0;
  }
  ppu->interlace = ppu->setini & 1;
}

void ppu_setSkipLineDraw(bool skip) { s_skip_line_draw = skip; }
bool ppu_skipLineDraw(void) { return s_skip_line_draw; }

// The offsets are a fixed layout that ppu_regs_load mirrors; change both together. Latches,
// toggles, port addresses, the $2115 settings and the memories are not in the block.
void ppu_regs_save(const Ppu *ppu, uint8_t out[kPpuRegBlockSize]) {
  out[0] = ppu->inidisp;
  out[1] = ppu->obsel;
  out[2] = ppu->oamaddl;
  out[3] = ppu->oamaddh;
  out[4] = ppu->bgmode;
  out[5] = ppu->mosaic;
  std::memcpy(out + 6, ppu->bgsc, 4);
  out[10] = ppu->bg12nba;
  out[11] = ppu->bg34nba;
  out[12] = ppu->m7sel;
  out[13] = ppu->setini;
  for (int i = 0; i < 4; i++) put16(out + 14 + 2 * i, ppu->hscroll[i]);
  for (int i = 0; i < 4; i++) put16(out + 22 + 2 * i, ppu->vscroll[i]);
  for (int i = 0; i < 8; i++) put16(out + 30 + 2 * i, uint16_t(ppu->m7matrix[i]));
  put16(out + 46, ppu->fixed_color);
  std::memcpy(out + 48, ppu->windowsel, 4);
  std::memcpy(out + 52, ppu->window, 4);
  std::memcpy(out + 56, ppu->wbgobjlog, 2);
  out[58] = ppu->tm;
  out[59] = ppu->ts;
  out[60] = ppu->tmw;
  out[61] = ppu->tsw;
  out[62] = ppu->cgadsub;
  out[63] = ppu->cgwsel;
}

// Sets the fields directly instead of going through ppu_write, so nothing is logged or recorded
// and the latches keep what they held. The port address in use is not reloaded from the two OAM
// address registers either.
void ppu_regs_load(Ppu *ppu, const uint8_t in[kPpuRegBlockSize]) {
  ppu->inidisp = in[0];
  ppu->obsel = in[1];
  ppu->oamaddl = in[2];
  ppu->oamaddh = in[3];
  ppu->bgmode = in[4];
  // cgadsub comes before cgwsel here, the reverse of their register order.
  ppu->mosaic = in[5];
  std::memcpy(ppu->bgsc, in + 6, 4);
  ppu->bg12nba = in[10];
  ppu->bg34nba = in[11];
  ppu->m7sel = in[12];
  ppu->setini = in[13];
  for (int i = 0; i < 4; i++) ppu->hscroll[i] = get16(in + 14 + 2 * i);
  for (int i = 0; i < 4; i++) ppu->vscroll[i] = get16(in + 22 + 2 * i);
  // The matrix entries are signed; the cast restores the sign that the 16-bit form carries as
  // plain bits.
  for (int i = 0; i < 8; i++) ppu->m7matrix[i] = int16_t(get16(in + 30 + 2 * i));
  ppu->fixed_color = get16(in + 46);
  std::memcpy(ppu->windowsel, in + 48, 3);
  ppu->windowsel[3] = 0;  // reserved; no register writes it
  std::memcpy(ppu->window, in + 52, 4);
  std::memcpy(ppu->wbgobjlog, in + 56, 2);
  ppu->tm = in[58];
  ppu->ts = in[59];
  ppu->tmw = in[60];
  ppu->tsw = in[61];
  ppu->cgadsub = in[62];
  ppu->cgwsel = in[63];
}

}  // extern "C"
