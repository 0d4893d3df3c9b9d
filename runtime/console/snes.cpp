/*
 * Builds, resets, saves and frees a console, and moves its beam through time.
 * snes_sync_master_clock brings the beam up to a target clock by calling snes_advance_beam, which
 * walks line by line and sets off the joypad read, timer IRQs, HDMA and the vertical blank on the
 * way. An IRQ cuts the walk short, so callers have to use the clocks it returns rather than those
 * they asked for. HDMA time is charged to the CPU's clock, which can push the target further out
 * during a sync.
 */
#include "runtime/console/snes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "runtime/base/byte_order.h"
#include "runtime/cart/cart.h"
#include "runtime/console/apu_deferral.h"
#include "runtime/console/bus_pages.h"
#include "runtime/console/cpu.h"
#include "runtime/services/diag_services.h"
#include "runtime/console/dma.h"
#include "runtime/console/joypad.h"
#include "runtime/translated/cpu_state.h"
#include "sound/apu.h"
#include "sound/msu1.h"

namespace {

// Shared by all consoles; snes_saveload reads it to choose the layout, so it must be set before
// the call.
int s_saveload_version = kSnesSaveloadVersion;

// How the CPU meets HDMA while the beam moves: running, it pauses where the
// unit takes the bus, so everything after comes later by the unit's time;
// waiting (WAI, STP, a wait loop passed over whole), it loses nothing but
// cannot go on before the unit gives the bus back.
bool s_cpu_waiting = false;

// The unit holds the bus from master clock `at` for `clocks`: the console's
// CPU (g_cpu) is held with it. Another console has no CPU here to hold.
void hold_cpu_for_hdma(const Snes *s, uint64_t at, uint32_t clocks) {
  if (s != g_snes || clocks == 0) return;
  // Say the unit takes 40 clocks from 1000. A running CPU at 1010 goes to 1050; a waiting one at
  // 1010 goes to 1040, and a waiting one already at 1100 stays there.
  if (!s_cpu_waiting) g_cpu.master_clock += clocks;
  else g_cpu.master_clock = std::max<uint64_t>(g_cpu.master_clock, at + clocks);
}

}  // namespace

extern "C" {

uint64_t g_snes_catchup_calls = 0;
uint64_t g_snes_catchup_cycles = 0;

// While nonzero, snes_sync_master_clock returns at once and the beam stands still.
int g_snes_beam_hold = 0;
// Stops snes_advance_beam from raising timer IRQs; the functions that predict the next IRQ do not
// look at it.
bool g_snes_raster_irq_beam_off = false;

// The work RAM stays the caller's: its pointer is stored here, and snes_free does not release it.
Snes *snes_init(uint8_t *wram) {
  auto *s = static_cast<Snes *>(std::calloc(1, sizeof(Snes)));
  if (!s) return nullptr;
  s->wram = wram;
  s->cpu = cpu_init();
  s->apu = apu_init();
  s->dma = dma_init(s);
  s->ppu = ppu_init();
  s->bus_pages = static_cast<SnesBusPages *>(std::calloc(1, sizeof(SnesBusPages)));
  s->cart = cart_init(s);
  // Runs after the memory, the parts and the cartridge have been attached to the console it is
  // given.
  snes_bus_pages_rebuild(s);
  s->pad_word[0] = s->pad_word[1] = 0;
  return s;
}

void snes_free(Snes *s) {
  if (!s) return;
  cpu_free(s->cpu);
  // Comes before apu_free, while the pointer it is handed is still valid.
  rtl_apu_defer_forget(s->apu);
  apu_free(s->apu);
  dma_free(s->dma);
  ppu_free(s->ppu);
  cart_free(s->cart);
  std::free(s->bus_pages);
  std::free(s);
}

void snes_reset(Snes *s, bool clear_wram) {
  if (!s) return;
  rtl_apu_settle();  // the unit's owed cycles belong before the reset
  cart_reset(s->cart);
  cpu_reset(s->cpu);
  apu_reset(s->apu);
  dma_reset(s->dma);
  g_quillon_last_hdmaen = 0;  // HDMA is off after a reset; the raster fields start from it
  ppu_reset(s->ppu);
  ppu_rasterReset();
  if (clear_wram && s->wram) std::memset(s->wram, 0, kSnesWramSize);
  s->wram_port_addr = 0;
  s->beam_h = s->beam_v = 0;
  s->apu_owed_cycles = 0.0;
  s->h_irq_enabled = s->v_irq_enabled = s->nmi_enabled = 0;
  // 0x1FF lies beyond the last dot (340) and the last line (261), so neither timer can match until
  // it is set.
  s->h_timer = s->v_timer = 0x1FF;
  s->nmi_flag = s->irq_flag = 0;
  s->vblank_nmi_latch = 0;
  s->in_vblank = 0;
  s->auto_joypad_enabled = 0;
  s->auto_joypad_busy = 0;
  s->strobe_latch = 0;
  s->serial_index[0] = s->serial_index[1] = 0;
  s->latched_port[0] = s->latched_port[1] = 0;
  joypad_reset_state();
  s->wrio_latch = 1;  // the I/O port's bit 7, high from reset
  // The math registers agree with each other: 0xFF * 0xFF is 0xFE01, and 0xFFFF / 0xFF is 0x0101.
  s->mul_a = 0xFF;
  s->mul_result = 0xFE01;
  s->div_dividend = 0xFFFF;
  s->div_result = 0x0101;
}

// Version 0 selects the current default.
void snes_saveload_set_version(int version) { s_saveload_version = version == 0 ? kSnesSaveloadVersion : version; }
int snes_saveload_get_version(void) { return s_saveload_version; }

// Each field has a fixed offset that snes_timing_block_read must mirror. The block is zeroed first
// so that the gaps hold no stray bytes. vblank_nmi_latch is not in it; snes_saveload stores that
// separately.
void snes_timing_block_write(const Snes *s, uint8_t b[kSnesTimingBlockSize]) {
  std::memset(b, 0, kSnesTimingBlockSize);
  put16(b + 0, s->beam_h);
  put16(b + 2, s->beam_v);
  uint64_t owed;
  std::memcpy(&owed, &s->apu_owed_cycles, 8);  // IEEE double bits, stored little-endian
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<uint8_t>(owed >> (8 * i));
  b[16] = s->h_irq_enabled;
  b[17] = s->v_irq_enabled;
  b[18] = s->nmi_enabled;
  put16(b + 20, s->h_timer);
  put16(b + 22, s->v_timer);
  b[24] = s->nmi_flag;
  b[25] = s->irq_flag;
  put32(b + 28, s->irq_fired_count);
  put32(b + 32, s->irq_unfired_frames);
  put16(b + 36, s->irq_unfired_vtimer);
  b[38] = s->irq_fired_in_frame;
  put32(b + 40, s->irq_passed_count);
  put32(b + 44, s->irq_passed_key);
  put16(b + 48, s->irq_passed_line);
  put16(b + 50, s->irq_passed_lateness);
  put32(b + 52, s->vtimer_behind_count);
  put16(b + 56, s->vtimer_behind_value);
  put16(b + 58, s->vtimer_behind_line);
  b[80] = s->in_vblank;
  b[81] = s->hdma_beam_off;
  b[82] = s->auto_joypad_enabled;
  put16(b + 84, s->auto_joypad_busy);
  b[86] = s->wrio_latch;
  b[87] = s->mul_a;
  put16(b + 88, s->mul_result);
  put16(b + 90, s->div_dividend);
  put16(b + 92, s->div_result);
}

void snes_timing_block_read(Snes *s, const uint8_t b[kSnesTimingBlockSize]) {
  // The beam position and the 9-bit timers are kept in range so a crafted
  // block cannot put the beam outside its frame.
  s->beam_h = std::min<uint16_t>(get16(b + 0), kSnesClocksPerLine - 1);
  s->beam_v = std::min<uint16_t>(get16(b + 2), kSnesLinesPerFrame - 1);
  uint64_t owed = 0;
  for (int i = 0; i < 8; ++i) owed |= static_cast<uint64_t>(b[8 + i]) << (8 * i);
  std::memcpy(&s->apu_owed_cycles, &owed, 8);
  s->h_irq_enabled = b[16];
  s->v_irq_enabled = b[17];
  s->nmi_enabled = b[18];
  s->h_timer = get16(b + 20) & 0x1FF;
  s->v_timer = get16(b + 22) & 0x1FF;
  s->nmi_flag = b[24];
  s->irq_flag = b[25];
  s->irq_fired_count = get32(b + 28);
  s->irq_unfired_frames = get32(b + 32);
  s->irq_unfired_vtimer = get16(b + 36);
  s->irq_fired_in_frame = b[38];
  s->irq_passed_count = get32(b + 40);
  s->irq_passed_key = get32(b + 44);
  s->irq_passed_line = get16(b + 48);
  s->irq_passed_lateness = get16(b + 50);
  s->vtimer_behind_count = get32(b + 52);
  s->vtimer_behind_value = get16(b + 56);
  s->vtimer_behind_line = get16(b + 58);
  s->in_vblank = b[80];
  s->hdma_beam_off = b[81];
  s->auto_joypad_enabled = b[82];
  s->auto_joypad_busy = get16(b + 84);
  s->wrio_latch = b[86];
  s->mul_a = b[87];
  s->mul_result = get16(b + 88);
  s->div_dividend = get16(b + 90);
  s->div_result = get16(b + 92);
}

// Returns the clocks really used and leaves adding them to s->master_clock to the caller. Without
// events there are no IRQs and no HDMA, but the joypad read and the vertical blank still happen.
uint32_t snes_advance_beam(Snes *s, uint32_t clocks, bool with_events) {
  if (!s) return 0;
  uint32_t h = s->beam_h, v = s->beam_v;
  uint32_t consumed = 0;
  while (clocks > 0) {
    // Each step ends at the HDMA point or the line's end, whichever comes first, so neither can be
    // jumped over.
    uint32_t step = (with_events && v <= kSnesLastActiveLine && h < kSnesHdmaClock) ? kSnesHdmaClock - h
                                                                                   : kSnesClocksPerLine - h;
    step = std::min(step, clocks);

    if (s->auto_joypad_enabled && v == 225 && h == 0) {
      // The position is kept in locals during the walk, so it is stored before calling code that
      // gets the console and may look at it.
      snes_store_beam(s, h, v);
      s->auto_joypad_busy = kSnesAutoJoypadBusy;
      joypad_auto_read(s);
    }
    s->auto_joypad_busy = static_cast<uint16_t>(s->auto_joypad_busy > step ? s->auto_joypad_busy - step : 0);

    if (with_events && !g_snes_raster_irq_beam_off) {
      const int point = snes_irq_point_for_line(s, v);
      if (point >= 0 && point < static_cast<int>(kSnesClocksPerLine)) {
        const uint32_t p = static_cast<uint32_t>(point);
        // The point was already behind the beam, as when a timer is set too late. No IRQ is
        // raised; the miss is counted, and the key keeps repeated steps on the same line from
        // counting it again.
        if (p < h) {
          const uint32_t key = v << 16 | p;
          if (!s->irq_fired_in_frame && key != s->irq_passed_key) {
            ++s->irq_passed_count;
            s->irq_passed_key = key;
            s->irq_passed_line = static_cast<uint16_t>(v);
            s->irq_passed_lateness = static_cast<uint16_t>(h - p);
          }
        } else if (p < h + step) {
          s->irq_flag = 1;
          ++s->irq_fired_count;
          s->irq_fired_in_frame = 1;
          // Stops one clock past the point so that it does not match again on the next call: from
          // h 100 with the point at 500, 401 clocks are used and the beam rests at 501.
          consumed += p - h + 1;
          snes_store_beam(s, p + 1, v);
          return consumed;
        }
      }
    }

    h += step;
    // The step above was cut to land exactly here. A later call that starts at this clock takes
    // the rest of the line as its step, so the line's HDMA does not run twice.
    if (with_events && v <= kSnesLastActiveLine && h == kSnesHdmaClock) {
      // With the beam's HDMA off a frame driver replays the writes when it
      // draws; the channels still walk their tables here and take their time.
      snes_store_beam(s, h, v);
      const uint32_t held = s->hdma_beam_off ? dma_stepHdma(s->dma) : dma_doHdma(s->dma);
      // consumed does not yet include this step, so the step is added to get the time at which the
      // unit takes the bus.
      hold_cpu_for_hdma(s, s->master_clock + consumed + step, held);
    }
    if (h >= kSnesClocksPerLine) {
      h = 0;
      // Entering the vertical blank: the latch is set and the beam stored before the raster code
      // is told that the field has ended.
      if (v == kSnesLastActiveLine) {
        s->vblank_nmi_latch = 1;
        v = 225;
        snes_store_beam(s, h, v);
        ppu_rasterFieldBoundary();
      } else if (v >= kSnesLinesPerFrame - 1) {
        s->vblank_nmi_latch = 0;
        if (with_events) {
          snes_store_beam(s, 0, 0);
          const uint32_t held = s->hdma_beam_off ? dma_initHdmaForReplay(s->dma) : dma_initHdma(s->dma);
          hold_cpu_for_hdma(s, s->master_clock + consumed + step, held);
          // Counts frames that ended with a timer IRQ enabled but none fired.
          if ((s->h_irq_enabled || s->v_irq_enabled) && !s->irq_fired_in_frame) {
            ++s->irq_unfired_frames;
            s->irq_unfired_vtimer = s->v_timer;
          }
        }
        s->irq_fired_in_frame = 0;
        v = 0;
      } else {
        ++v;
      }
    }
    consumed += step;
    clocks -= step;
  }
  snes_store_beam(s, h, v);
  return consumed;
}

uint32_t snes_advance_master_cycles(Snes *s, uint32_t clocks) {
  if (!s) return 0;
  const uint32_t consumed = snes_advance_beam(s, clocks, true);
  s->master_clock += consumed;
  return consumed;
}

void snes_sync_master_clock(Snes *s, uint64_t target) {
  if (!s || g_snes_beam_hold) return;
  if (target < s->master_clock) {
    s->master_clock = target;  // time never runs backward on the beam
    return;
  }
  if (snes_sync_within_stretch(s, target)) return;
  // After a very long gap only the last kSnesMaxSyncSpan clocks are run; the clock jumps over the
  // rest without moving the beam.
  if (target - s->master_clock > kSnesMaxSyncSpan) s->master_clock = target - kSnesMaxSyncSpan;
  // Where the CPU itself is brought up, HDMA on the way holds it and moves
  // the target on with it.
  const bool follows_cpu = s == g_snes && target == g_cpu.master_clock;
  while (target > s->master_clock) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(target - s->master_clock, UINT32_MAX));
    const uint32_t got = snes_advance_beam(s, chunk, true);
    s->master_clock += got;
    if (got < chunk) break;  // an IRQ fired: the caller continues after taking it
    // If the CPU stood at 5000 and HDMA held it for 40 clocks, the target becomes 5040 and the
    // loop goes on to reach it.
    if (follows_cpu) target = g_cpu.master_clock;
  }
}

// The flag covers just this one sync; left set, it would make later syncs treat a running CPU as
// waiting.
void snes_sync_master_clock_waiting(Snes *s, uint64_t target) {
  s_cpu_waiting = true;
  snes_sync_master_clock(s, target);
  s_cpu_waiting = false;
}

void snes_beam_hold(int hold) { g_snes_beam_hold = hold; }

uint32_t snes_master_clocks_until_line(Snes *s, int line) {
  if (!s || line < 0 || line >= static_cast<int>(kSnesLinesPerFrame)) return 0;
  const int v = s->beam_v, h = s->beam_h;
  if (line == v && h == 0) return 0;
  const int lines = line > v ? line - v : line - v + static_cast<int>(kSnesLinesPerFrame);
  return static_cast<uint32_t>(lines * static_cast<int>(kSnesClocksPerLine) - h);
}

// 0 means there is nothing to wait for: an IRQ is already pending, none is enabled, or a timer is
// out of reach.
uint64_t snes_master_clocks_until_irq(Snes *s) {
  if (!s || s->irq_flag) return 0;
  if (!s->h_irq_enabled && !s->v_irq_enabled) return 0;
  if (s->h_irq_enabled && s->h_timer > 340) return 0;
  if (s->v_irq_enabled && s->v_timer > 261) return 0;
  const int64_t h = s->beam_h, v = s->beam_v;
  const int64_t line = kSnesClocksPerLine;
  if (!s->v_irq_enabled) {
    // A dot is 4 clocks, so timer 100 is clock 400. From clock 300 that is 100 away, while from
    // 400 itself it is a whole line away, because the current clock counts as passed.
    const int64_t c = s->h_timer * 4;
    return static_cast<uint64_t>(c > h ? c - h : c - h + line);
  }
  const int64_t c = s->h_irq_enabled ? s->h_timer * 4 : 0;
  int64_t d;
  if (s->v_timer > v) d = s->v_timer - v;
  else if (s->v_timer < v) d = s->v_timer - v + kSnesLinesPerFrame;
  else d = c > h ? 0 : kSnesLinesPerFrame;
  // c - h may be negative once d is at least 1: one line ahead with c 0 and h 100 gives a line's
  // clocks less 100.
  return static_cast<uint64_t>(std::min<int64_t>(d * line + c - h, UINT32_MAX));
}

// Gives an absolute time on the caller's clock. Unlike snes_master_clocks_until_irq, it counts a
// point at the beam's present clock as due now, and it ignores a pending irq_flag.
bool snes_next_irq_master(Snes *s, uint64_t now, uint64_t *out) {
  if (!s || !out) return false;
  if (!s->h_irq_enabled && !s->v_irq_enabled) return false;
  if (s->h_irq_enabled && s->h_timer > 340) return false;
  const uint64_t h = s->beam_h;
  const uint64_t c = s->h_irq_enabled ? s->h_timer * 4u : 0u;
  if (!s->v_irq_enabled) {
    *out = c >= h ? now + (c - h) : now + (kSnesClocksPerLine - h) + c;
    return true;
  }
  if (s->beam_v == s->v_timer && c >= h) {
    *out = now + (c - h);
    return true;
  }
  // sum is the distance to the start of the line being tested. The walk covers a whole frame and
  // tests the present line last, for a point that has already gone by in this frame.
  uint64_t sum = kSnesClocksPerLine - h;
  uint32_t line = s->beam_v;
  for (uint32_t i = 0; i < kSnesLinesPerFrame; ++i) {
    line = (line + 1) % kSnesLinesPerFrame;
    if (line == s->v_timer) {
      *out = now + sum + c;
      return true;
    }
    sum += kSnesClocksPerLine;
  }
  return false;  // a V timer above 261 is never reached
}

// Turning it off does not stop the channels: snes_advance_beam still steps them and charges their
// time.
void snes_set_hdma_beam_enabled(Snes *s, bool enabled) {
  if (s) s->hdma_beam_off = !enabled;
}
void snes_set_raster_irq_beam_enabled(bool enabled) { g_snes_raster_irq_beam_off = !enabled; }

void snes_catchupApu(Snes *s) {
  if (!s) return;
  // The owed cycles are taken even when there is no APU to run them.
  const uint64_t n = snes_catchup_take(s);
  audio_trace_set_producer(1);
  if (s->apu) apu_runCycles(s->apu, n);
  audio_trace_set_producer(0);
}

void snes_catchup_stats(uint64_t *calls_out, uint64_t *cycles_out) {
  if (calls_out) *calls_out = g_snes_catchup_calls;
  if (cycles_out) *cycles_out = g_snes_catchup_cycles;
}

// One routine serves both saving and loading, so the order of the calls is the stream's layout.
// The range limits after the reads matter on loading, where the values come from the stream.
void snes_saveload(Snes *s, StateStream *st) {
  const int version = s_saveload_version;
  cpu_saveload(s->cpu, st);
  apu_saveload(s->apu, st);

  const bool legacy = version <= 7 && dma_stream_has_legacy_block(st);
  if (legacy) {
    uint8_t b[kDmaLegacyStateSize];
    ss_bytes(st, b, sizeof b);
    for (int i = 0; i < 8; ++i) dma_channel_read(&s->dma->channel[i], b + i * kDmaChannelStateSize);
    // Only the first 208 bytes hold channels; the owed cycles are capped so that a loaded value
    // cannot exceed the DMA unit's limit.
    s->dma->dma_cycle_count = std::min<uint32_t>(get32(b + 208), kDmaMaxOwedCycles);
    s->dma->dma_busy = b[212] ? 1 : 0;
    // The old block has no such field, so it is cleared, and any HDMA replay left from before the
    // load is dropped.
    s->dma->hdma_pending_init = 0;
    dma_forgetHdmaReplay(s->dma);
  } else {
    dma_saveload(s->dma, st);
  }

  ppu_saveload(s->ppu, st);
  cart_saveload(s->cart, st);

  if (version >= 6) {
    uint8_t t[kSnesTimingBlockSize];
    if (legacy) {
      uint8_t old[kSnesLegacyTimingBlockSize];
      ss_bytes(st, old, sizeof old);
      // Moves the old block into the present layout. The first 26 bytes match; the flags at 26 and
      // 27 go to 80 and 82, the joypad busy count to 84, and the math results to 88. The bytes
      // between are zeroed.
      snes_timing_block_write(s, t);
      std::memcpy(t, old, 26);
      std::memset(t + 26, 0, 88 - 26);
      t[80] = old[26] ? 1 : 0;
      t[82] = old[27] ? 1 : 0;
      t[84] = old[28];
      t[85] = old[29];
      std::memcpy(t + 88, old + 32, 8);
    } else {
      // Filled from the console first, so that a save writes the current values; a load overwrites
      // them before they are read back.
      snes_timing_block_write(s, t);
      ss_bytes(st, t, sizeof t);
    }
    snes_timing_block_read(s, t);
  }

  ss_bytes(st, s->wram, kSnesWramSize);
  ss_u32(st, s->wram_port_addr);
  s->wram_port_addr &= kSnesWramSize - 1;  // 17-bit port address

  if (version >= 7) {
    ss_u8(st, s->strobe_latch);
    ss_u8(st, s->serial_index[0]);
    ss_u8(st, s->serial_index[1]);
    ss_u16(st, s->latched_port[0]);
    ss_u16(st, s->latched_port[1]);
    s->strobe_latch &= 1;
    // Holds the loaded read position to 16, the largest value accepted here.
    for (uint8_t &i : s->serial_index) i = std::min<uint8_t>(i, 16);
  } else {
    // States before version 7 carry no serial pad data, so the ports go back to their reset
    // values.
    s->strobe_latch = 0;
    s->serial_index[0] = s->serial_index[1] = 0;
    s->latched_port[0] = s->latched_port[1] = 0;
  }

  if (version >= 8) joypad_saveload(st);

  if (version >= 10) {
    ss_u8(st, s->vblank_nmi_latch);
    s->vblank_nmi_latch = s->vblank_nmi_latch ? 1 : 0;
  } else {
    s->vblank_nmi_latch = 0;
  }

  // From version 11 on: the MSU-1's registers, data position and track
  // position. Older states carry none, and a load of one leaves it as it is.
  if (version >= 11) msu1_saveload(st);

  s->cpu->e = 0;  // translated code always runs in native mode
}

}  // extern "C"
