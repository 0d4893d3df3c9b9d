// The console's 24-bit address map as the main CPU and the DMA unit see it,
// the B bus, and the CPU-side registers ($4016/$4017, $4200-$421F).
#include <algorithm>
#include <cstdio>

#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_wlog.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/apu_deferral.h"
#include "runtime/cart/cart.h"
#include "runtime/services/diag_services.h"
#include "runtime/console/dma.h"
#include "runtime/base/env_switch.h"
#include "runtime/services/game_services.h"
#include "runtime/services/host_services.h"
#include "runtime/console/joypad.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"
#include "sound/apu.h"
#include "sound/coprocessors/sdd1.h"
#include "sound/msu1.h"

namespace {

SnesMasterClockChargeHook s_master_clock_charge_hook = nullptr;
SnesWramWriteLogHook s_wram_write_log_hook = nullptr;

EnvSwitch s_reg_trace("QUILLON_REG_TRACE");
int s_trace_4200_lines = 0;
int s_trace_420b_writes = 0;
constexpr int kTrace4200Max = 20;
constexpr int kTrace420bMax = 30;

bool s_lockless_port_reads = true;

// Whether a port read can skip the lock: on the frame timeline, with no
// catch-up owed by this thread, the console's audio unit already at the CPU's
// time. Only the emulation thread runs the unit (the audio thread plays the
// output ring), so its port bytes cannot change under the read.
bool audio_unit_caught_up(const Snes *s) {
  return s_lockless_port_reads && s == g_snes && s->apu && g_apu_frame_time_valid && !g_apu_lock_settle &&
         apu_caughtUpTo(s->apu, rtl_apu_target_for_master(g_cpu.master_clock));
}

// Audio-port read: bring the audio unit up to the CPU, then take its byte.
uint8_t read_audio_port(Snes *s, uint8_t b, uint32_t observer_address) {
  const int port = b & 3;
  uint8_t ahead;
  if (s == g_snes && s->apu && rtl_apu_ahead_port(s->apu, port, &ahead)) {
    // The unit ran ahead while the CPU waits on it: the byte at the CPU's time.
    const uint8_t v = rtl_apu_port_observers_read(observer_address, ahead);
    audio_trace_on_cpu_port_read(port, v);
    return v;
  }
  if (audio_unit_caught_up(s)) {
    // What the sync under the lock would do here: nothing but its trace call.
    audio_trace_set_producer(1);
    audio_trace_on_guest_sync(0, 0);
    audio_trace_set_producer(0);
    const uint8_t v = rtl_apu_port_observers_read(observer_address, s->apu->toCpu[port]);
    audio_trace_on_cpu_port_read(port, v);
    return v;
  }
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  uint8_t v = s->apu ? s->apu->toCpu[port] : 0;
  v = rtl_apu_port_observers_read(observer_address, v);
  audio_trace_on_cpu_port_read(port, v);
  RtlApuUnlock();
  return v;
}

uint8_t read_bbus(Snes *s, uint8_t b, uint32_t observer_address) {
  if (b <= 0x3F) return static_cast<uint8_t>(ppu_read(s->ppu, b));
  if (b <= 0x7F) return read_audio_port(s, b, observer_address);
  if (b == 0x80) {
    const uint8_t v = s->wram[s->wram_port_addr & (kSnesWramSize - 1)];
    s->wram_port_addr = (s->wram_port_addr + 1) & (kSnesWramSize - 1);
    return v;
  }
  return 0;
}

// DMA bytes of one channel, a count of 0 meaning 65,536.
uint64_t dma_byte_count(const DmaChannel &ch) { return ch.size ? ch.size : 0x10000; }

// A general DMA's own time: the unit's start, each channel's set-up, and each
// byte, in master clocks.
constexpr uint64_t kDmaStartClocks = 12;
constexpr uint64_t kDmaChannelClocks = 8;
constexpr uint64_t kDmaByteClocks = 8;

// The CPU stalls for `clocks` more and the beam follows it all the way (an
// IRQ point on the way stays pending); HDMA and the memory refresh of the
// lines passed, which hold the bus, hold both.
void stall_cpu(Snes *s, uint64_t clocks) {
  g_cpu.master_clock += clocks;
  for (;;) {
    while (s->master_clock < g_cpu.master_clock) {
      const uint64_t before = s->master_clock;
      snes_sync_master_clock(s, g_cpu.master_clock);
      if (s->master_clock == before) return;  // the beam is held
    }
    const uint64_t before = g_cpu.master_clock;
    snes_refresh_charge();
    if (g_cpu.master_clock == before) return;
  }
}

// Master clocks from the beam to HDMA's next work on a channel: its turn on a
// line while its table runs (or its set-up there, when it was enabled in the
// frame), else the frame start's set-up.
uint64_t clocks_to_hdma_work(const Snes *s, const DmaChannel &ch, bool pending) {
  const bool line_turns = pending || !ch.terminated;
  const uint32_t h = s->beam_h, v = s->beam_v;
  if (line_turns && v <= kSnesLastActiveLine && h < kSnesHdmaClock) return kSnesHdmaClock - h;
  const uint64_t to_next_line = kSnesClocksPerLine - h;
  const uint32_t next = v + 1;
  if (next >= kSnesLinesPerFrame) return to_next_line;
  if (line_turns && next <= kSnesLastActiveLine) return to_next_line + kSnesHdmaClock;
  return to_next_line + uint64_t(kSnesLinesPerFrame - next) * kSnesClocksPerLine;
}

// A general DMA on a channel that HDMA also works: the bytes go in pieces
// between HDMA's points, so that HDMA meets the channel with the bytes moved
// by then, and its work on the channel ends the DMA there.
void general_dma_beside_hdma(Snes *s, uint8_t v) {
  Dma *dma = s->dma;
  dma_startDma(dma, v, false);
  stall_cpu(s, kDmaStartClocks);
  for (int i = 0; i < 8; ++i) {
    if (!(v >> i & 1)) continue;
    const DmaChannel &ch = dma->channel[i];
    if (!ch.dmaActive) continue;  // HDMA took the channel before its turn
    stall_cpu(s, kDmaChannelClocks);
    while (ch.dmaActive) {
      // The bytes that start before HDMA comes (HDMA waits for the one under
      // way), a line at most, so that each line's refresh comes in its line.
      uint64_t room = kSnesClocksPerLine - s->beam_h;
      if (ch.hdmaActive) room = std::min(room, clocks_to_hdma_work(s, ch, dma->hdma_pending_init >> i & 1));
      const uint64_t bytes = std::min<uint64_t>((room + kDmaByteClocks - 1) / kDmaByteClocks, 0x10000);
      const uint32_t moved = dma_runGeneralBytes(dma, i, uint32_t(bytes));
      stall_cpu(s, kDmaByteClocks * moved);
      if (moved == 0) break;
    }
  }
  dma_endGeneral(dma);
}

// Whether HDMA works a channel this $420B write arms.
bool shares_hdma_channel(const Dma *dma, uint8_t v) {
  uint8_t hdma = dma->hdma_pending_init;
  for (int i = 0; i < 8; ++i) hdma |= uint8_t(dma->channel[i].hdmaActive << i);
  return (v & hdma) != 0;
}

void general_dma(Snes *s, uint8_t v) {
  Dma *dma = s->dma;
  if (s_reg_trace.on() && v != 0 && s_trace_420b_writes < kTrace420bMax) {
    ++s_trace_420b_writes;
    for (int i = 0; i < 8; ++i)
      if (v & (1 << i)) {
        const DmaChannel &ch = dma->channel[i];
        std::fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", i, ch.bAdr, ch.aBank, ch.aAdr,
                     ch.size);
      }
  }
  if (s == g_snes && !s_master_clock_charge_hook && shares_hdma_channel(dma, v)) {
    for (int i = 0; i < 8; ++i) {
      const DmaChannel &ch = dma->channel[i];
      if (v & (1 << i)) ppudma_record_dma(i, ch.fromB, ch.aBank, ch.aAdr, ch.bAdr, ch.size);
    }
    general_dma_beside_hdma(s, v);
    return;
  }
  uint64_t charge = kDmaStartClocks;
  for (int i = 0; i < 8; ++i) {
    if (!(v & (1 << i))) continue;
    const DmaChannel &ch = dma->channel[i];
    ppudma_record_dma(i, ch.fromB, ch.aBank, ch.aAdr, ch.bAdr, ch.size);
    charge += kDmaChannelClocks + kDmaByteClocks * dma_byte_count(ch);
  }
  if (s_master_clock_charge_hook) {
    s_master_clock_charge_hook(s, charge);
  } else if (s == g_snes) {
    // The CPU stalls while the transfer runs: its time belongs to the one
    // system clock, and the beam follows (an IRQ point on the way stops the
    // beam there; the next sync moves it on).
    g_cpu.master_clock += charge;
    snes_sync_master_clock(s, g_cpu.master_clock);
  } else {
    // The beam stops at an IRQ point; the rest of the charge is not re-applied.
    while (charge > 0) {
      const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(charge, UINT32_MAX));
      const uint32_t got = snes_advance_beam(s, chunk, true);
      s->master_clock += got;
      if (got < chunk) break;
      charge -= got;
    }
  }
  dma_startDma(dma, v, false);
  dma_runGeneral(dma);
}

}  // namespace

void snes_wram_store(Snes *s, uint32_t offset, uint8_t value, const char *tag) {
  offset &= kSnesWramSize - 1;
  const uint8_t old = s->wram[offset];
  s->wram[offset] = value;
  if (s_wram_write_log_hook) s_wram_write_log_hook(offset, value, tag);
  debug_on_wram_write_byte(offset, old, value);
}

extern "C" {

uint8_t snes_read_audio_port(Snes *s, uint16_t address) { return read_audio_port(s, uint8_t(address), address); }

void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn) { s_master_clock_charge_hook = fn; }
void snes_set_lockless_port_reads_for_tests(bool on) { s_lockless_port_reads = on; }
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn) { s_wram_write_log_hook = fn; }

uint16_t SwapInputBits(uint16_t w) {
  uint16_t r = 0;
  for (int i = 0; i < 16; ++i) r = static_cast<uint16_t>(r | ((w >> i) & 1) << (15 - i));
  return r;
}

uint8_t snes_read(Snes *s, uint32_t a) {
  const uint8_t bank = static_cast<uint8_t>(a >> 16);
  const uint16_t off = static_cast<uint16_t>(a);
  if (bank == 0x7E || bank == 0x7F) return s->wram[a & (kSnesWramSize - 1)];
  if (bank & 0x40) return cart_read(s->cart, bank, off);
  if (off < 0x2000) return s->wram[off];
  if (off <= 0x2007 && msu1_enabled()) return msu1_read(off);
  if (off >= 0x2100 && off <= 0x21FF) return read_bbus(s, static_cast<uint8_t>(off), a & 0xFFFFFF);
  if (off == 0x4016 || off == 0x4017 || (off >= 0x4200 && off <= 0x421F)) return snes_readReg(s, off);
  if (off >= 0x4300 && off <= 0x437F) return dma_read(s->dma, off);
  return cart_read(s->cart, bank, off);
}

void snes_write(Snes *s, uint32_t a, uint8_t v) {
  const uint8_t bank = static_cast<uint8_t>(a >> 16);
  const uint16_t off = static_cast<uint16_t>(a);
  if (bank == 0x7E || bank == 0x7F) {
    snes_wram_store(s, a & (kSnesWramSize - 1), v, "snes_write");
  } else if (!(bank & 0x40)) {
    if (off < 0x2000) snes_wram_store(s, off, v, "snes_write_mirror");
    else if (off <= 0x2007 && msu1_enabled()) msu1_write(off, v);
    else if (off >= 0x2100 && off <= 0x21FF) snes_writeBBus(s, static_cast<uint8_t>(off), v);
    else if (off >= 0x4200 && off <= 0x421F) snes_writeReg(s, off, v);
    else if (off == 0x4016) joypad_write_strobe(s, v);
    else if (off >= 0x4300 && off <= 0x437F) {
      dma_write(s->dma, off, v);
      // An S-DD1 keeps its own copy of the channels' sources and lengths.
      if (s->cart && s->cart->type == kCartSdd1 && s->cart->sdd1) sdd1_dma_channel_write(s->cart->sdd1, off, v);
    }
  }
  // Every write is offered to the cartridge: it ignores what is not its own,
  // and a coprocessor that watches the bus sees everything.
  cart_write(s->cart, bank, off, v);
}

uint8_t snes_readBBus(Snes *s, uint8_t b) { return read_bbus(s, b, 0x2100u | b); }

void snes_writeBBus(Snes *s, uint8_t b, uint8_t v) {
  if (b <= 0x3F) {
    ppu_write(s->ppu, b, v);
  } else if (b <= 0x7F) {
    RtlApuWrite(0x2100u | b, v);
  } else if (b == 0x80) {
    snes_wram_store(s, s->wram_port_addr, v, "wmdata");
    s->wram_port_addr = (s->wram_port_addr + 1) & (kSnesWramSize - 1);
  } else if (b == 0x81) {
    s->wram_port_addr = (s->wram_port_addr & 0x1FF00) | v;
  } else if (b == 0x82) {
    s->wram_port_addr = (s->wram_port_addr & 0x100FF) | static_cast<uint32_t>(v) << 8;
  } else if (b == 0x83) {
    s->wram_port_addr = (s->wram_port_addr & 0x0FFFF) | static_cast<uint32_t>(v & 1) << 16;
  }
}

uint8_t snes_readReg(Snes *s, uint16_t a) {
  switch (a) {
    case 0x4016:
    case 0x4017:
      return joypad_read_port(s, a - 0x4016);
    case 0x4210: {
      const uint8_t r = s->vblank_nmi_latch ? 0x82 : static_cast<uint8_t>((s->nmi_flag ? 0x80 : 0) | 2);
      s->nmi_flag = 0;
      s->vblank_nmi_latch = 0;
      return r;
    }
    case 0x4211: {
      const uint8_t r = s->irq_flag ? 0x80 : 0;
      s->irq_flag = 0;
      return r;
    }
    case 0x4212: {
      // A polling loop never charges time itself; each read moves the beam a
      // little so a wait for vertical blank makes progress.
      if (!g_interp_apu_driving) snes_advance_beam(s, 64, false);
      uint8_t r = 0;
      if (s->auto_joypad_busy) r |= 0x01;
      if (s->beam_h >= kSnesHdmaClock) r |= 0x40;
      if (s->in_vblank || s->beam_v >= 225) r |= 0x80;
      return r;
    }
    case 0x4213:
      return joypad_read_iobit();
    case 0x4214:
      return static_cast<uint8_t>(s->div_result);
    case 0x4215:
      return static_cast<uint8_t>(s->div_result >> 8);
    case 0x4216:
      return static_cast<uint8_t>(s->mul_result);
    case 0x4217:
      return static_cast<uint8_t>(s->mul_result >> 8);
    default:
      if (a >= 0x4218 && a <= 0x421F) return joypad_auto_read_reg_addr(s, a);
      return 0;
  }
}

void snes_writeReg(Snes *s, uint16_t a, uint8_t v) {
  switch (a) {
    case 0x4016:
      joypad_write_strobe(s, v);
      break;
    case 0x4200:
      s->auto_joypad_enabled = v & 1;
      if (!s->auto_joypad_enabled) s->auto_joypad_busy = 0;
      s->h_irq_enabled = v >> 4 & 1;
      s->v_irq_enabled = v >> 5 & 1;
      if (s_reg_trace.on() && s_trace_4200_lines < kTrace4200Max) {
        ++s_trace_4200_lines;
        std::fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", v, v >> 7 & 1, v >> 4 & 1,
                     v >> 5 & 1, v & 1);
      }
      s->nmi_enabled = v >> 7 & 1;
      if (!s->h_irq_enabled && !s->v_irq_enabled) s->irq_flag = 0;
      break;
    case 0x4201:
      if (s->wrio_latch && !(v & 0x80)) ppu_read(s->ppu, 0x37);  // 1 -> 0 latches the H/V counters
      s->wrio_latch = v >> 7 & 1;
      joypad_write_iobit(s, v);
      break;
    case 0x4202:
      s->mul_a = v;
      break;
    case 0x4203:
      s->mul_result = static_cast<uint16_t>(s->mul_a * v);
      break;
    case 0x4204:
      s->div_dividend = static_cast<uint16_t>((s->div_dividend & 0xFF00) | v);
      break;
    case 0x4205:
      s->div_dividend = static_cast<uint16_t>((s->div_dividend & 0x00FF) | v << 8);
      break;
    case 0x4206:
      if (v) {
        s->div_result = static_cast<uint16_t>(s->div_dividend / v);
        s->mul_result = static_cast<uint16_t>(s->div_dividend % v);
      } else {
        s->div_result = 0xFFFF;
        s->mul_result = s->div_dividend;
      }
      break;
    case 0x4207:
      s->h_timer = static_cast<uint16_t>((s->h_timer & 0x100) | v);
      break;
    case 0x4208:
      s->h_timer = static_cast<uint16_t>((s->h_timer & 0xFF) | (v & 1) << 8);
      break;
    case 0x4209:
      s->v_timer = static_cast<uint16_t>((s->v_timer & 0x100) | v);
      if (s->v_irq_enabled && s->beam_v < 225 && s->v_timer < s->beam_v) {
        ++s->vtimer_behind_count;
        s->vtimer_behind_value = s->v_timer;
        s->vtimer_behind_line = s->beam_v;
      }
      break;
    case 0x420A:
      s->v_timer = static_cast<uint16_t>((s->v_timer & 0xFF) | (v & 1) << 8);
      break;
    case 0x420B:
      general_dma(s, v);
      break;
    case 0x420C:
      g_quillon_last_hdmaen = v;
      ppu_wlog_note_reg(0x420C, v);
      ppu_rasterRecord(0x420C, s->beam_v, v);
      dma_startDma(s->dma, v, true);
      break;
    default:
      break;
  }
}

}  // extern "C"
