// The console record: owns the main CPU's register record, the audio unit, the
// picture processor, the DMA unit and the cartridge; points at the 128 KiB work
// RAM; holds the lazy beam, the interrupt and timer registers, the multiply /
// divide unit and the latched joypad words. The beam moves only when something
// observes it, up to the system master clock (g_cpu.master_clock).
//
// This header also declares the memory map (memory_map.cpp): snes_read /
// snes_write, the B bus and the CPU registers $4016/$4017, $4200-$421F.
//
// Owned here: g_snes, g_snes_cpu, g_dma, g_quillon_last_hdmaen and
// snes_frame_counter (defined alone in snes_globals.cpp, so a component that
// only reads g_snes does not pull in the whole console).
// Not owned here: g_ppu (picture processor), g_cpu (register file), g_memsel
// (the translated-code register writer keeps the $420D ROM-speed bit),
// g_ram (work RAM array of the frame loop).
#pragma once
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/base/state_stream.h"

extern "C" {

struct Cpu;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct SnesBusPages;

// NTSC timing, no interlace.
constexpr uint32_t kSnesClocksPerLine = 1364;
constexpr uint32_t kSnesLinesPerFrame = 262;
constexpr uint32_t kSnesClocksPerFrame = kSnesClocksPerLine * kSnesLinesPerFrame;  // 357,368
// The longest span one sync walks the beam through: four frames. A running
// console syncs at least every frame; a larger gap comes only from a clock
// loaded from elsewhere, and the beam then jumps to the span's last frames.
constexpr uint64_t kSnesMaxSyncSpan = 4ull * kSnesClocksPerFrame;
// Above any clock a running console reaches (about thirteen years of play).
constexpr uint64_t kSnesMaxMasterClock = 1ull << 53;
constexpr uint32_t kSnesHdmaClock = 1024;      // HDMA point and start of horizontal blank
constexpr uint16_t kSnesLastActiveLine = 224;  // lines 0..224 active; 225 starts vertical blank
constexpr uint16_t kSnesAutoJoypadBusy = 4224; // master clocks of the auto-joypad read
constexpr uint32_t kSnesWramSize = 0x20000;
constexpr int kSnesTimingBlockSize = 96;       // the timing block's file layout
constexpr int kSnesLegacyTimingBlockSize = 40; // version-7 form
constexpr int kSnesSaveloadVersion = 11;       // current walk version

struct Snes {
  Cpu *cpu;
  Apu *apu;
  Ppu *ppu;
  Dma *dma;
  Cart *cart;
  SnesBusPages *bus_pages;   // page table of the CPU bus (bus_pages.h), owned
  uint16_t pad_word[2];      // 12-bit button words of pads 1 and 2 (pad API)
  uint8_t strobe_latch;      // last bit 0 written to $4016
  uint8_t serial_index[2];   // serial read positions of ports 1 and 2
  uint16_t latched_port[2];  // pad words latched for serial reading
  uint8_t skip_present;      // frame picture not shown (host, run-ahead, rollback); never read here
  uint32_t wram_port_addr;   // 17-bit address of $2180
  uint8_t *wram;             // 128 KiB work RAM, not owned
  uint8_t vblank_nmi_latch;  // set entering line 225, cleared at the wrap and by $4210
  uint64_t master_clock;     // master clock the beam has been advanced to

  // Timing block (96-byte file layout; offsets in snes_timing_block_write).
  uint16_t beam_h;           // master clock within the line, 0..1363
  uint16_t beam_v;           // line, 0..261
  double apu_owed_cycles;    // audio cycles owed by the legacy catch-up
  uint8_t h_irq_enabled;     // $4200 bit 4
  uint8_t v_irq_enabled;     // $4200 bit 5
  uint8_t nmi_enabled;       // $4200 bit 7
  uint16_t h_timer;          // 9-bit, in dots
  uint16_t v_timer;          // 9-bit
  uint8_t nmi_flag;          // $4210 bit 7 when the latch is clear
  uint8_t irq_flag;          // $4211 bit 7
  uint32_t irq_fired_count;
  uint32_t irq_unfired_frames;
  uint16_t irq_unfired_vtimer;
  uint8_t irq_fired_in_frame;
  uint32_t irq_passed_count;
  uint32_t irq_passed_key;   // (line << 16) | point
  uint16_t irq_passed_line;
  uint16_t irq_passed_lateness;
  uint32_t vtimer_behind_count;
  uint16_t vtimer_behind_value;
  uint16_t vtimer_behind_line;
  uint8_t in_vblank;         // beam_v >= 225 after the last move
  uint8_t hdma_beam_off;     // HDMA not run by the beam
  uint8_t auto_joypad_enabled;  // $4200 bit 0
  uint16_t auto_joypad_busy; // master clocks until the auto-read completes
  uint8_t wrio_latch;        // $4201 bit 7
  uint8_t mul_a;             // $4202
  uint16_t mul_result;       // $4216/$4217
  uint16_t div_dividend;     // $4204/$4205
  uint16_t div_result;       // $4214/$4215
};

extern Snes *g_snes;
extern Cpu *g_snes_cpu;
extern Dma *g_dma;
extern uint32_t snes_frame_counter;
// Last value written to $420C.
extern uint8_t g_quillon_last_hdmaen;

// Creation, reset, state.
Snes *snes_init(uint8_t *wram);
void snes_free(Snes *snes);
void snes_reset(Snes *snes, bool clear_wram);
void snes_saveload(Snes *snes, StateStream *st);
void snes_saveload_set_version(int version);  // 0 means the current version
int snes_saveload_get_version(void);
// The timing block in its 96-byte layout, and back.
void snes_timing_block_write(const Snes *snes, uint8_t out[kSnesTimingBlockSize]);
void snes_timing_block_read(Snes *snes, const uint8_t in[kSnesTimingBlockSize]);

// Beam.
// Moves the beam by up to `clocks`; returns the clocks consumed (stops just
// after an IRQ point). master_clock is not touched. With events, the HDMA of
// each line and of the frame start holds the console's CPU (g_cpu) for the
// unit's time.
uint32_t snes_advance_beam(Snes *snes, uint32_t clocks, bool with_events);
// snes_advance_beam with events, then master_clock += consumed.
uint32_t snes_advance_master_cycles(Snes *snes, uint32_t clocks);
// Brings beam and master_clock up to `target` (stops early at an IRQ). HDMA
// on the way holds the console's CPU: g_cpu.master_clock grows by the unit's
// time, and a target that was the CPU's clock grows with it.
void snes_sync_master_clock(Snes *snes, uint64_t target);
// The same for a CPU that was waiting up to `target` (WAI, STP, a wait loop
// passed over whole): HDMA on the way takes none of its time; it goes on at
// the target, or when the HDMA holding the bus there ends.
void snes_sync_master_clock_waiting(Snes *snes, uint64_t target);
void snes_beam_hold(int hold);
// Set by snes_beam_hold and snes_set_raster_irq_beam_enabled; read by the
// inline short cut below.
extern int g_snes_beam_hold;
extern bool g_snes_raster_irq_beam_off;
uint32_t snes_master_clocks_until_line(Snes *snes, int line);
uint64_t snes_master_clocks_until_irq(Snes *snes);
bool snes_next_irq_master(Snes *snes, uint64_t now, uint64_t *out);
void snes_set_hdma_beam_enabled(Snes *snes, bool enabled);
void snes_set_raster_irq_beam_enabled(bool enabled);

typedef void (*SnesMasterClockChargeHook)(Snes *snes, uint64_t clocks);
typedef void (*SnesWramWriteLogHook)(uint32_t offset, uint8_t value, const char *tag);
void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn);
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn);
// Off: every audio-port read takes the APU lock and syncs, even when the unit
// is already at the CPU's time (tests hold the two against each other).
void snes_set_lockless_port_reads_for_tests(bool on);

// Legacy audio catch-up (caller holds the APU lock).
void snes_catchupApu(Snes *snes);
void snes_catchup_stats(uint64_t *calls_out, uint64_t *cycles_out);

// Memory map (memory_map.cpp).
uint8_t snes_read(Snes *snes, uint32_t address);
// An audio port's byte ($2140-$217F of a low bank), as snes_read answers it.
uint8_t snes_read_audio_port(Snes *snes, uint16_t address);
void snes_write(Snes *snes, uint32_t address, uint8_t value);
uint8_t snes_readBBus(Snes *snes, uint8_t b_address);
void snes_writeBBus(Snes *snes, uint8_t b_address, uint8_t value);
uint8_t snes_readReg(Snes *snes, uint16_t address);
void snes_writeReg(Snes *snes, uint16_t address, uint8_t value);
// Reverses the 16 bits of a pad word (host layout to register layout).
uint16_t SwapInputBits(uint16_t word);

}  // extern "C"

// The beam as callers see it while the advance calls out (HDMA writes and the
// raster capture note the line they happen on).
inline void snes_store_beam(Snes *s, uint32_t h, uint32_t v) {
  s->beam_h = static_cast<uint16_t>(h);
  s->beam_v = static_cast<uint16_t>(v);
  s->in_vblank = v >= 225;
}

// This line's IRQ point in master clocks, or -1 for none.
inline int snes_irq_point_for_line(const Snes *s, uint32_t v) {
  if (s->h_irq_enabled && !s->v_irq_enabled) return s->h_timer * 4;
  if (!s->h_irq_enabled && s->v_irq_enabled) return v == s->v_timer ? 0 : -1;
  if (s->h_irq_enabled && s->v_irq_enabled) return v == s->v_timer ? s->h_timer * 4 : -1;
  return -1;
}

// Whether snes_sync_within_stretch(s, target) applies: a sync that moves the
// beam forward inside one stretch of a line (before the HDMA point or the
// line's end) with no IRQ point passed or reached and no joypad read to start.
// Then it also applies to every target between the beam and this one, and
// syncs to several of them in turn leave what the one to the last leaves.
inline bool snes_sync_stays_within_stretch(const Snes *s, uint64_t target) {
  if (g_snes_beam_hold || target < s->master_clock) return false;
  const uint64_t left = target - s->master_clock;
  const uint32_t h = s->beam_h, v = s->beam_v;
  const uint32_t stretch_end = v <= kSnesLastActiveLine && h < kSnesHdmaClock ? kSnesHdmaClock : kSnesClocksPerLine;
  if (left >= stretch_end - h) return false;
  if (h == 0 && v == 225 && s->auto_joypad_enabled) return false;  // the auto-read starts here
  // Neither raster IRQ enabled (the usual case) needs no look at the line's point.
  static_assert(offsetof(Snes, v_irq_enabled) == offsetof(Snes, h_irq_enabled) + 1, "the enables are one word");
  uint16_t enables;
  std::memcpy(&enables, &s->h_irq_enabled, 2);
  if (enables != 0 && !g_snes_raster_irq_beam_off) {
    const int point = snes_irq_point_for_line(s, v);
    if (point >= 0 && point < static_cast<int>(h + left)) return false;
  }
  return true;
}

// The first target from which snes_sync_stays_within_stretch(s, target) no
// longer holds: it holds for every target from the beam's clock up to this
// one, not included (none when this is not above the beam's clock).
inline uint64_t snes_stretch_horizon(const Snes *s) {
  if (g_snes_beam_hold) return 0;
  const uint32_t h = s->beam_h, v = s->beam_v;
  if (h == 0 && v == 225 && s->auto_joypad_enabled) return 0;
  const uint32_t stretch_end = v <= kSnesLastActiveLine && h < kSnesHdmaClock ? kSnesHdmaClock : kSnesClocksPerLine;
  uint64_t span = stretch_end - h;
  uint16_t enables;
  std::memcpy(&enables, &s->h_irq_enabled, 2);
  if (enables != 0 && !g_snes_raster_irq_beam_off) {
    const int point = snes_irq_point_for_line(s, v);
    if (point >= 0) {
      if (static_cast<uint32_t>(point) < h) return 0;
      span = std::min<uint64_t>(span, static_cast<uint32_t>(point) - h + 1);
    }
  }
  return s->master_clock + span;
}

// The short cut of snes_sync_master_clock, inline for callers that sync after
// every instruction: where snes_sync_stays_within_stretch holds, the same as
// the stepping, without it. False (nothing done) where it does not apply.
inline bool snes_sync_within_stretch(Snes *s, uint64_t target) {
  if (!snes_sync_stays_within_stretch(s, target)) return false;
  const uint64_t left = target - s->master_clock;
  const uint32_t h = s->beam_h, v = s->beam_v;
  if (const uint16_t busy = s->auto_joypad_busy)
    s->auto_joypad_busy = static_cast<uint16_t>(busy > left ? busy - left : 0);
  s->beam_h = static_cast<uint16_t>(h + left);  // the line stays: beam_v as it is
  s->in_vblank = v >= 225;
  s->master_clock = target;
  return true;
}

// The legacy catch-up's accounting alone (inline: the interpreter's deferred
// catch-ups make it thousands of times a frame): takes the whole owed cycles,
// at most 10,000 (the surplus is dropped), off the count and counts the call;
// returns the cycles the unit is to run.
extern "C" uint64_t g_snes_catchup_calls, g_snes_catchup_cycles;
constexpr double kSnesCatchupMaxOwed = 10000.0;
inline uint64_t snes_catchup_take(Snes *s) {
  double owed = s->apu_owed_cycles;
  if (owed > kSnesCatchupMaxOwed) owed = kSnesCatchupMaxOwed;
  const uint64_t n = owed > 0.0 ? static_cast<uint64_t>(owed) : 0;
  s->apu_owed_cycles = std::max(0.0, owed - static_cast<double>(n));
  ++g_snes_catchup_calls;
  g_snes_catchup_cycles += n;
  return n;
}

// Internal to the console: the WRAM-write path shared by the map and the port
// (log hook with the tag, then the game's debug call point).
void snes_wram_store(Snes *snes, uint32_t offset, uint8_t value, const char *tag);
