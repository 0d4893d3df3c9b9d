// SuperFX (GSU) graphics coprocessor: sixteen registers, its own program from
// cartridge ROM, RAM or a 512-byte instruction cache, ROM and RAM buffers, and
// PLOT/RPIX into a bitplane frame in cartridge RAM through two pixel caches.
// On top of the chip: enhancement modes (widescreen re-render, presentation
// replay), PC hooks with redirects, and a process-wide log of recent jobs.
// Every entry point but the in-hook accessors accepts a null record.
// Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct SuperFx;

constexpr uint32_t kSuperFxStateBytes = 696;
constexpr uint32_t kSuperFxNoPc = 0xFFFFFFFF;
constexpr uint32_t kSuperFxSyncSteps = 2000000;
constexpr uint32_t kSuperFxReplaySteps = 20000000;
constexpr uint32_t kSuperFxJobLogEntries = 4096;
constexpr int kSuperFxWideColumns = 800;
constexpr int kSuperFxWideRows = 192;
constexpr uint32_t kSuperFxWideBytes = uint32_t(kSuperFxWideColumns) * kSuperFxWideRows;
constexpr uint16_t kSuperFxMaxExtra = 288;

// SFR bits.
enum : uint16_t {
  kSfrZ = 1 << 1,
  kSfrCy = 1 << 2,
  kSfrS = 1 << 3,
  kSfrOv = 1 << 4,
  kSfrGo = 1 << 5,
  kSfrRomPending = 1 << 6,
  kSfrAlt1 = 1 << 8,
  kSfrAlt2 = 1 << 9,
  kSfrIl = 1 << 10,
  kSfrIh = 1 << 11,
  kSfrB = 1 << 12,
  kSfrIrq = 1 << 15,
};

enum : uint32_t { kSuperFxModeOff = 0, kSuperFxModeWidescreen = 1, kSuperFxModeReplay = 2 };

typedef void (*SuperFxPcHookFn)(SuperFx *gsu, uint32_t address, void *user);
// Called at a triggered start with the live GSU and the RAM copy; true arms the replay.
typedef bool (*SuperFxReplayCaptureFn)(void *user, SuperFx *gsu, uint8_t *ram);
// Called with the copy that ran to STOP, or null when it did not stop.
typedef void (*SuperFxReplayDoneFn)(void *user, SuperFx *copy);

struct SuperFxPcHook {
  uint32_t address;  // PBR << 16 | address
  uint32_t reserved;
  SuperFxPcHookFn callback;
  void *user;
};

struct SuperFxJob {
  uint64_t start;  // master clock of the start
  uint64_t stop;   // master clock of the stop, 0 while the job runs
  uint32_t address;  // PBR << 16 | R15 at the start
  uint32_t pad;
};

struct SuperFxReg {
  uint16_t v;
  uint8_t modified;
};

struct SuperFxPixelCache {
  uint16_t offset;  // y << 5 | x >> 3, 0xFFFF when empty
  uint8_t pending;  // bit 7 - n: pixel n of the row holds a colour
  uint8_t data[8];
};

struct SuperFxReplay;

struct SuperFx {
  uint8_t *rom;
  uint32_t romSize, romMask;
  uint8_t *ram;
  uint32_t ramSize, ramMask;

  // The saved block's fields.
  SuperFxReg r[16];
  uint16_t sfr;
  uint8_t pbr, rombr, rambr;
  uint16_t cbr;
  uint8_t scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  uint8_t pipeline;
  uint16_t ramAddr;  // RAM address of the last word load or store (SBK)
  uint8_t sreg, dreg;
  uint32_t romCountdown;
  uint8_t romBuffer;
  uint32_t ramCountdown;
  uint16_t ramBufferAddr;
  uint8_t ramBufferByte;
  uint8_t cache[512];
  uint8_t cacheValid[32];
  SuperFxPixelCache pixel[2];
  uint64_t lastSync;
  int64_t owed;
  uint8_t irq;  // the IRQ output; the frame drivers read it as the console's IRQ line

  // Live state, not saved.
  uint32_t nextPc;  // PBR << 16 | address of the instruction in the pipeline, or kSuperFxNoPc
  uint8_t r15Written;  // set by the executing instruction
  uint64_t instructions;

  SuperFxPcHook *hooks;
  uint16_t hookCount, hookCap;
  uint8_t redirectRequest;
  uint16_t redirectAddress;

  uint32_t mode;
  // Widescreen: working colour (A) and mask (B), presented colour (C) and mask (D).
  uint8_t *wsWorkColour, *wsWorkMask, *wsShowColour, *wsShowMask;
  SuperFx *wsSnapshot;
  uint8_t *wsRamCopy;
  // A re-rendering copy draws into the live GSU's A and B (not owned).
  uint8_t *wsDrawColour, *wsDrawMask;
  uint16_t wsPitch, wsExtra;
  uint8_t wsHeight;
  uint8_t wsCaptureArmed, wsRenderRequest, wsEnhancedPlot, wsFrameReady, wsFrameValid;
  uint16_t wsZeroWords[8];
  uint8_t wsZeroCount;
  uint16_t wsLeft, wsRight;
  uint8_t wsTriggerPbr;
  uint16_t wsTriggerR15;
  uint16_t wsLeftPos, wsRightPos;

  SuperFxReplay *replay;
};

struct SuperFxReplay {
  SuperFx copy;
  uint8_t *ram;
  uint8_t triggerPbr;
  uint16_t triggerR15;
  uint8_t armed, pending;
  SuperFxReplayCaptureFn capture;
  SuperFxReplayDoneFn done;
  void *user;
};

SuperFx *superfx_create(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);
void superfx_destroy(SuperFx *gsu);
// Power-on state; the clock is anchored at `master_clock` (the console's time
// now), so the next sync runs only the time after the reset.
void superfx_reset(SuperFx *gsu, uint64_t master_clock);
void superfx_sync(SuperFx *gsu, uint64_t master_clock);
// Main-CPU access of $3000-$32FF.
uint8_t superfx_cpu_read_io(SuperFx *gsu, uint16_t address);
void superfx_cpu_write_io(SuperFx *gsu, uint16_t address, uint8_t value);
// Game-pak RAM and ROM at offsets the cartridge computes.
uint8_t superfx_cpu_read_ram(SuperFx *gsu, uint32_t offset, uint8_t open_bus);
void superfx_cpu_write_ram(SuperFx *gsu, uint32_t offset, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx *gsu, uint32_t offset);
// The game-pak RAM as the CPU reads it now, for a copy that reads it directly
// (index with offset & *mask), or null while the chip holds the RAM bus.
const uint8_t *superfx_cpu_ram_view(const SuperFx *gsu, uint32_t *mask);
// The same for the ROM, or null while the chip holds the ROM bus.
const uint8_t *superfx_cpu_rom_view(const SuperFx *gsu, uint32_t *mask);
// The 696-byte block; a short stream is refused and leaves the chip as it was,
// and loaded indexes are kept in range.
void superfx_saveload(SuperFx *gsu, StateStream *st);
bool superfx_is_running(const SuperFx *gsu);

// Enhancement modes.
void superfx_set_enhancement_mode(SuperFx *gsu, uint32_t mode);
uint32_t superfx_get_enhancement_mode(const SuperFx *gsu);
void superfx_set_widescreen(SuperFx *gsu, uint16_t extra, uint8_t trigger_pbr, uint16_t trigger_r15,
                            uint16_t left_pos, uint16_t right_pos, uint8_t height);
void superfx_set_widescreen_replay_zero_words(SuperFx *gsu, const uint16_t *positions, int count);
void superfx_latch_widescreen_frame(SuperFx *gsu);
bool superfx_get_widescreen_frame(SuperFx *gsu, const uint8_t **colour, const uint8_t **mask, uint16_t *pitch,
                                  uint8_t *height);
bool superfx_set_presentation_replay(SuperFx *gsu, uint8_t trigger_pbr, uint16_t trigger_r15,
                                     SuperFxReplayCaptureFn capture, SuperFxReplayDoneFn done, void *user);
// Runs a copy of `gsu` into `out` (which keeps nothing of its own) on `ram`,
// a buffer of the cartridge RAM's size, until STOP; true when it stopped.
bool superfx_replay_snapshot(SuperFx *gsu, uint8_t *ram, SuperFx *out);
bool superfx_replay_snapshot_with_hooks(SuperFx *gsu, uint8_t *ram, SuperFx *out, const SuperFxPcHook *hooks,
                                        int count);

// PC hooks; the accessors below are for a hook's own GSU.
bool superfx_set_pc_hook(SuperFx *gsu, uint32_t address, SuperFxPcHookFn callback, void *user);
void superfx_clear_pc_hooks(SuperFx *gsu);
uint16_t superfx_reg(const SuperFx *gsu, int n);
void superfx_set_reg(SuperFx *gsu, int n, uint16_t value);
uint8_t superfx_ram_peek(const SuperFx *gsu, uint16_t address);
void superfx_hook_redirect(SuperFx *gsu, uint16_t r15);

// The most recent jobs, oldest first; returns the count copied.
int superfx_job_log(SuperFxJob *out, int maximum);

}  // extern "C"

// Internal to the chip's files.
void superfx_power_on(SuperFx *g);
void superfx_run_one(SuperFx *g);
// Runs the chip, while it goes and at least 6 clocks are owed, for at most
// max_steps instructions, each followed by superfx_serve_after_step's work
// when there is any: what as many superfx_run_one and
// superfx_serve_after_step calls do. Returns the steps run.
uint32_t superfx_run_owed(SuperFx *g, uint32_t max_steps);
void superfx_tick(SuperFx *g, uint32_t clocks);
void superfx_start_rom_fetch(SuperFx *g);
void superfx_flush_cache(SuperFx *g);
void superfx_flush_pixel_caches(SuperFx *g);
uint8_t superfx_read_pixel(const SuperFx *g, uint32_t x, uint32_t y);
// Refills the pipeline from `address` in the program bank; R15 points past it.
void superfx_refill_pipeline(SuperFx *g, uint16_t address);
bool superfx_run_until_stop(SuperFx *g, uint32_t max_steps);
// Tests: syncs step with superfx_run_one and superfx_serve_after_step.
void superfx_set_stepwise_sync_for_tests(bool stepwise);
// The events around a job: a main-CPU start, a STOP, and the work a stop leaves for the sync loop.
void superfx_job_started(SuperFx *g);
void superfx_job_stopped(SuperFx *g);
void superfx_serve_after_step(SuperFx *g);
// Calls a hook at the next instruction; true when it redirected (the step is over).
bool superfx_run_hooks(SuperFx *g);
// Copies `src` into `dst` detached from everything `src` owns; `dst` runs on `ram`.
void superfx_detach_copy(SuperFx *dst, const SuperFx *src, uint8_t *ram);
// Frees what a record owns (buffers, replay record, hooks) and nulls the pointers.
void superfx_release_owned(SuperFx *g);
