// SuperFX enhancements: the enhancement modes, the widescreen re-render of a
// chosen job, presentation replay with its callbacks, PC hooks with redirects
// and the process-wide log of recent jobs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sound/coprocessors/superfx.h"

namespace {

SuperFxJob s_jobs[kSuperFxJobLogEntries];
// Counts jobs started, not slots: job number k lives in slot k modulo the log size, so the newest
// entry is at s_job_head - 1 and 0 means nothing has been logged.
uint32_t s_job_head = 0;
// The record whose job was logged last. Only its stop may close that entry; a stop reported by
// another record, such as a replay copy, leaves the log alone.
const SuperFx *s_job_owner = nullptr;

void ClearWidescreenFlags(SuperFx *g) {
  g->wsCaptureArmed = g->wsRenderRequest = g->wsEnhancedPlot = g->wsFrameReady = g->wsFrameValid = 0;
}

void FreeWidescreen(SuperFx *g) {
  for (uint8_t **b : {&g->wsWorkColour, &g->wsWorkMask, &g->wsShowColour, &g->wsShowMask, &g->wsRamCopy}) {
    std::free(*b);
    *b = nullptr;
  }
  std::free(g->wsSnapshot);
  g->wsSnapshot = nullptr;
}

// All or nothing: when one allocation fails the rest are freed and nulled. That lets callers test
// wsWorkColour alone to know that every buffer exists, and lets a later call try again.
bool AllocateWidescreen(SuperFx *g) {
  for (uint8_t **b : {&g->wsWorkColour, &g->wsWorkMask, &g->wsShowColour, &g->wsShowMask})
    *b = static_cast<uint8_t *>(std::calloc(1, kSuperFxWideBytes));
  g->wsSnapshot = static_cast<SuperFx *>(std::calloc(1, sizeof(SuperFx)));
  // A RAM size of 0 still asks for one byte, because calloc may return null for an empty block and
  // that would read as a failure.
  g->wsRamCopy = static_cast<uint8_t *>(std::calloc(1, g->ramSize ? g->ramSize : 1));
  if (g->wsWorkColour && g->wsWorkMask && g->wsShowColour && g->wsShowMask && g->wsSnapshot && g->wsRamCopy)
    return true;
  FreeWidescreen(g);
  return false;
}

uint16_t RamWord(const uint8_t *ram, uint16_t pos) { return uint16_t(ram[pos] | ram[pos + 1] << 8); }
void SetRamWord(uint8_t *ram, uint16_t pos, uint16_t v) {
  ram[pos] = uint8_t(v);
  ram[pos + 1] = uint8_t(v >> 8);
}
// Both bytes of the word must lie in RAM. The sum is taken in 32 bits, so 0xFFFF with 64 KB of RAM
// gives 0x10000 and is refused instead of wrapping to 0.
inline bool WordInside(const SuperFx *g, uint16_t pos) { return uint32_t(pos) + 1 < g->ramSize; }

// Runs at each job start in widescreen mode and keeps the job's starting state when program bank
// and R15 match the trigger. A render's working record also has this mode, but its wsWorkColour is
// null, so it returns here and cannot capture in turn.
void CaptureWidescreen(SuperFx *g) {
  if (!g->wsExtra || !g->wsWorkColour || g->pbr != g->wsTriggerPbr || g->r[15].v != g->wsTriggerR15) return;
  if (!WordInside(g, g->wsLeftPos) || !WordInside(g, g->wsRightPos)) return;
  const uint16_t left = RamWord(g->ram, g->wsLeftPos), right = RamWord(g->ram, g->wsRightPos);
  g->wsLeft = left;
  g->wsRight = right;
  // The right word is the last column, inclusive, hence the + 1: right 255 with 16 extra columns a
  // side gives 255 + 32 + 1 = 288 columns.
  const uint32_t pitch = uint32_t(right) + 2u * g->wsExtra + 1;
  if (pitch > uint32_t(kSuperFxWideColumns) || left > right) return;
  g->wsPitch = uint16_t(pitch);
  // The snapshot gets no RAM pointer. RAM is saved separately, since the job is about to change
  // it, and each render brings its own working RAM.
  superfx_detach_copy(g->wsSnapshot, g, nullptr);
  g->wsSnapshot->mode = kSuperFxModeWidescreen;  // the re-render plots wide
  std::memcpy(g->wsRamCopy, g->ram, g->ramSize);
  g->wsCaptureArmed = 1;
}

// The copy runs on rp->ram, the same bytes the capture callback receives, so edits the callback
// makes there are seen by the replay. Returning false from the callback drops the capture.
void CaptureReplay(SuperFx *g) {
  SuperFxReplay *rp = g->replay;
  if (!rp || !rp->capture || g->pbr != rp->triggerPbr || g->r[15].v != rp->triggerR15) return;
  std::memcpy(rp->ram, g->ram, g->ramSize);
  superfx_detach_copy(&rp->copy, g, rp->ram);
  rp->armed = rp->capture(rp->user, g, rp->ram) ? 1 : 0;
  // A replay still waiting from an earlier job is dropped, because its registers and RAM have just
  // been overwritten.
  rp->pending = 0;
}

// Runs the captured copy to its stop. The copy was detached, with its mode off and no replay
// record, so running it cannot trigger another capture.
void ServeReplay(SuperFx *g) {
  SuperFxReplay *rp = g->replay;
  rp->pending = 0;
  // A copy whose GO flag is clear has nothing to run; it is dropped without calling done.
  if (!(rp->copy.sfr & kSfrGo)) return;
  const bool stopped = superfx_run_until_stop(&rp->copy, kSuperFxReplaySteps);
  // A null record tells the callback that the step limit ran out before the job stopped.
  if (rp->done) rp->done(rp->user, stopped ? &rp->copy : nullptr);
}

// Re-runs the captured job on a temporary record and RAM, drawing into the work planes. The live
// registers and RAM are not touched, and wsRamCopy stays as captured. wsFrameValid is set only if
// the run ended in time; otherwise the latch does nothing and the frame on show stays.
void RenderWidescreen(SuperFx *g) {
  g->wsRenderRequest = 0;
  if (!g->wsWorkColour) return;
  std::memset(g->wsWorkColour, 0, kSuperFxWideBytes);
  std::memset(g->wsWorkMask, 0, kSuperFxWideBytes);
  if (g->mode != kSuperFxModeWidescreen) return;
  bool produced = false;
  auto *work = static_cast<SuperFx *>(std::malloc(sizeof(SuperFx)));
  auto *ram = static_cast<uint8_t *>(std::malloc(g->ramSize ? g->ramSize : 1));
  if (work && ram) {
    std::memcpy(ram, g->wsRamCopy, g->ramSize);
    superfx_detach_copy(work, g->wsSnapshot, ram);
    work->mode = kSuperFxModeWidescreen;
    work->wsDrawColour = g->wsWorkColour;
    work->wsDrawMask = g->wsWorkMask;
    work->wsPitch = g->wsPitch;
    work->wsExtra = g->wsExtra;
    work->wsHeight = g->wsHeight;
    work->wsLeft = g->wsLeft;
    work->wsRight = g->wsRight;
    work->wsEnhancedPlot = 1;
    for (uint8_t i = 0; i < g->wsZeroCount; ++i)
      if (WordInside(g, g->wsZeroWords[i])) SetRamWord(ram, g->wsZeroWords[i], 0);
    // Pixels still held in the caches must reach the working RAM before the picture is read back
    // from it.
    superfx_flush_pixel_caches(work);
    // The game's own picture, shifted right by the extra columns.
    for (uint32_t y = 0; y < g->wsHeight; ++y)
      for (uint32_t x = 0; x <= g->wsRight; ++x)
        g->wsWorkColour[y * g->wsPitch + x + g->wsExtra] = superfx_read_pixel(work, x, y);
    if (WordInside(g, g->wsLeftPos)) SetRamWord(ram, g->wsLeftPos, uint16_t(g->wsLeft + g->wsExtra));
    if (WordInside(g, g->wsRightPos)) SetRamWord(ram, g->wsRightPos, uint16_t(g->wsRight + 2 * g->wsExtra));
    produced = true;
    if ((work->sfr & kSfrGo) && !superfx_run_until_stop(work, kSuperFxReplaySteps)) {
      std::fputs("[superfx] widescreen replay exceeded guard\n", stderr);
      produced = false;
    }
  }
  std::free(ram);
  std::free(work);
  g->wsFrameValid = produced ? 1 : 0;
}

// Appends without looking for duplicates; superfx_set_pc_hook does that first. Capacity starts at
// 8 and doubles. 32768 is the last size reached that way, as 65536 no longer fits the 16-bit
// count.
bool AddHook(SuperFx *g, uint32_t address, SuperFxPcHookFn callback, void *user) {
  if (g->hookCount == g->hookCap) {
    const uint32_t cap = g->hookCap ? uint32_t(g->hookCap) * 2 : 8;
    if (cap > 0xFFFF) return false;
    // The result goes to a separate pointer so that a failed realloc leaves the existing table in
    // place and still owned.
    auto *grown = static_cast<SuperFxPcHook *>(std::realloc(g->hooks, cap * sizeof(SuperFxPcHook)));
    if (!grown) return false;
    g->hooks = grown;
    g->hookCap = uint16_t(cap);
  }
  g->hooks[g->hookCount++] = SuperFxPcHook{address, 0, callback, user};
  return true;
}

}  // namespace

void superfx_release_owned(SuperFx *g) {
  FreeWidescreen(g);
  if (g->replay) {
    std::free(g->replay->ram);
    std::free(g->replay);
    g->replay = nullptr;
  }
  std::free(g->hooks);
  g->hooks = nullptr;
  g->hookCount = g->hookCap = 0;
}

// Copies the whole record, then clears the owning pointers, the hooks and the mode. Whatever dst
// owned before is overwritten, not freed, so a dst that may own memory needs superfx_release_owned
// first. The caller supplies the RAM and keeps ownership of it.
void superfx_detach_copy(SuperFx *dst, const SuperFx *src, uint8_t *ram) {
  if (dst == src) return;
  std::memcpy(dst, src, sizeof(SuperFx));
  // Nothing the source owns is shared: freeing either record leaves the other whole.
  dst->wsWorkColour = dst->wsWorkMask = dst->wsShowColour = dst->wsShowMask = nullptr;
  dst->wsSnapshot = nullptr;
  dst->wsRamCopy = nullptr;
  dst->wsDrawColour = dst->wsDrawMask = nullptr;
  dst->replay = nullptr;
  dst->hooks = nullptr;
  dst->hookCount = dst->hookCap = 0;
  dst->redirectRequest = 0;
  dst->ram = ram;
  dst->mode = kSuperFxModeOff;
  ClearWidescreenFlags(dst);
}

void superfx_job_started(SuperFx *g) {
  // The start address joins bank and R15: bank 0x05 with R15 0x8000 is logged as 0x058000. A stop
  // time of 0 marks the job as still running.
  s_jobs[s_job_head % kSuperFxJobLogEntries] = SuperFxJob{g->lastSync, 0, uint32_t(g->pbr) << 16 | g->r[15].v, 0};
  ++s_job_head;
  s_job_owner = g;
  if (g->mode == kSuperFxModeWidescreen) CaptureWidescreen(g);
  else if (g->mode == kSuperFxModeReplay) CaptureReplay(g);
}

void superfx_job_stopped(SuperFx *g) {
  if (s_job_head && s_job_owner == g) {
    SuperFxJob &job = s_jobs[(s_job_head - 1) % kSuperFxJobLogEntries];
    // Only the first stop counts. Cycles still owed are taken off the sync time: lastSync 1000
    // with 40 owed gives 960, while a negative debt changes nothing.
    if (!job.stop) job.stop = g->lastSync - uint64_t(g->owed > 0 ? g->owed : 0);
  }
  // Stopping only turns an armed capture into a request; superfx_serve_after_step does the actual
  // run.
  if (g->replay && g->replay->armed) {
    g->replay->armed = 0;
    g->replay->pending = 1;
  }
  if (g->wsCaptureArmed) {
    g->wsCaptureArmed = 0;
    if (g->mode == kSuperFxModeWidescreen) g->wsRenderRequest = 1;
  }
}

void superfx_serve_after_step(SuperFx *g) {
  if (g->replay && g->replay->pending) ServeReplay(g);
  if (g->wsRenderRequest) RenderWidescreen(g);
}

// Returns true only when a callback redirected execution. False lets the instruction at nextPc run
// as usual, whether or not a hook was called.
bool superfx_run_hooks(SuperFx *g) {
  if (!g->hookCount || g->nextPc == kSuperFxNoPc) return false;
  for (uint16_t i = 0; i < g->hookCount; ++i) {
    // Taken by value because the callback may add or remove hooks, which can move or reorder the
    // table.
    const SuperFxPcHook h = g->hooks[i];
    if (h.address != g->nextPc) continue;
    h.callback(g, h.address, h.user);
    if (!g->redirectRequest) return false;
    g->redirectRequest = 0;
    // Refill the pipeline from the new address; the hooked instruction never runs.
    superfx_refill_pipeline(g, g->redirectAddress);
    return true;
  }
  return false;
}

extern "C" {

// A real change of mode clears the widescreen settings and any waiting capture, so
// superfx_set_widescreen must be called again afterwards. Setting the current mode again changes
// nothing. The buffers stay allocated, and unknown modes count as 0.
void superfx_set_enhancement_mode(SuperFx *g, uint32_t mode) {
  if (!g) return;
  if (mode > 2) mode = 0;
  if (mode == g->mode) return;
  g->mode = mode;
  if (g->replay) g->replay->armed = g->replay->pending = 0;
  g->wsPitch = 0;
  g->wsExtra = 0;
  g->wsHeight = 0;
  ClearWidescreenFlags(g);
  g->wsZeroCount = 0;
}

uint32_t superfx_get_enhancement_mode(const SuperFx *g) { return g ? g->mode : 0; }

void superfx_set_widescreen(SuperFx *g, uint16_t extra, uint8_t trigger_pbr, uint16_t trigger_r15, uint16_t left_pos,
                            uint16_t right_pos, uint8_t height) {
  if (!g) return;
  if (g->mode != kSuperFxModeWidescreen) {
    g->wsExtra = 0;
    return;
  }
  extra = std::min(extra, kSuperFxMaxExtra);
  if (!extra) {
    g->wsFrameValid = g->wsCaptureArmed = g->wsRenderRequest = g->wsEnhancedPlot = g->wsFrameReady = 0;
  } else if (extra != g->wsExtra) {
    // Frames rendered with the old width have another row layout, so neither the shown nor the
    // waiting one may be used.
    g->wsFrameReady = g->wsFrameValid = 0;
  }
  g->wsExtra = extra;
  g->wsTriggerPbr = trigger_pbr;
  g->wsTriggerR15 = trigger_r15;
  g->wsLeftPos = left_pos;
  g->wsRightPos = right_pos;
  g->wsHeight = std::min<uint8_t>(height, kSuperFxWideRows);
  if (extra && !g->wsWorkColour && !AllocateWidescreen(g)) g->wsExtra = 0;
}

void superfx_set_widescreen_replay_zero_words(SuperFx *g, const uint16_t *positions, int count) {
  if (!g) return;
  if (g->mode != kSuperFxModeWidescreen || !positions || count <= 0) {
    g->wsZeroCount = 0;
    return;
  }
  // The limit is applied before narrowing: 300 becomes 8, where a direct cast to 8 bits would give
  // 44.
  g->wsZeroCount = uint8_t(std::min(count, 8));
  std::memcpy(g->wsZeroWords, positions, g->wsZeroCount * sizeof(uint16_t));
}

// Swaps the finished work planes with the shown ones. Clearing wsFrameValid keeps a second call
// without a new render from swapping the old picture back.
void superfx_latch_widescreen_frame(SuperFx *g) {
  if (!g || g->mode != kSuperFxModeWidescreen || !g->wsFrameValid) return;
  std::swap(g->wsWorkColour, g->wsShowColour);
  std::swap(g->wsWorkMask, g->wsShowMask);
  g->wsFrameReady = 1;
  g->wsFrameValid = 0;
}

bool superfx_get_widescreen_frame(SuperFx *g, const uint8_t **colour, const uint8_t **mask, uint16_t *pitch,
                                  uint8_t *height) {
  if (!g || g->mode != kSuperFxModeWidescreen || !g->wsFrameReady || !g->wsShowColour || !g->wsShowMask) return false;
  // The planes remain owned by the record. After the next successful latch these pointers refer to
  // the work planes, which the following render clears.
  if (colour) *colour = g->wsShowColour;
  if (mask) *mask = g->wsShowMask;
  if (pitch) *pitch = g->wsPitch;
  if (height) *height = g->wsHeight;
  return true;
}

bool superfx_set_presentation_replay(SuperFx *g, uint8_t trigger_pbr, uint16_t trigger_r15,
                                     SuperFxReplayCaptureFn capture, SuperFxReplayDoneFn done, void *user) {
  if (!g || g->mode != kSuperFxModeReplay) return false;
  if (!g->replay) {
    auto *rp = static_cast<SuperFxReplay *>(std::calloc(1, sizeof(SuperFxReplay)));
    uint8_t *ram = static_cast<uint8_t *>(std::calloc(1, g->ramSize ? g->ramSize : 1));
    if (!rp || !ram) {
      std::free(rp);
      std::free(ram);
      return false;
    }
    rp->ram = ram;
    g->replay = rp;
  }
  SuperFxReplay *rp = g->replay;
  // Any changed setting discards a waiting capture, so state taken for the old callbacks is never
  // handed to the new ones. Repeating the same settings keeps it.
  if (rp->triggerPbr != trigger_pbr || rp->triggerR15 != trigger_r15 || rp->capture != capture || rp->done != done ||
      rp->user != user)
    rp->armed = rp->pending = 0;
  rp->triggerPbr = trigger_pbr;
  rp->triggerR15 = trigger_r15;
  rp->capture = capture;
  rp->done = done;
  rp->user = user;
  return true;
}

// Runs a copy of g in out on the caller's RAM and returns whether it stopped within the step
// limit. Arguments are checked and the hooks copied before out is touched. out must be a zeroed or
// valid record, as its old possessions are freed; afterwards it still points at the caller's RAM.
bool superfx_replay_snapshot_with_hooks(SuperFx *g, uint8_t *ram, SuperFx *out, const SuperFxPcHook *hooks,
                                        int count) {
  if (!g || !out || g == out || !ram || ram == g->ram || g->mode != kSuperFxModeReplay) return false;
  if (count < 0 || count > 65535 || (count && !hooks)) return false;
  for (int i = 0; i < count; ++i)
    if (!hooks[i].callback) return false;
  SuperFxPcHook *copy = nullptr;
  if (count) {
    copy = static_cast<SuperFxPcHook *>(std::malloc(size_t(count) * sizeof(SuperFxPcHook)));
    if (!copy) return false;
    for (int i = 0; i < count; ++i) {
      copy[i] = hooks[i];
      copy[i].address &= 0xFFFFFF;
    }
  }
  superfx_release_owned(out);
  superfx_detach_copy(out, g, ram);
  out->hooks = copy;
  out->hookCount = out->hookCap = uint16_t(count);
  const bool stopped = superfx_run_until_stop(out, kSuperFxReplaySteps);
  // Frees out->hooks rather than copy, since a callback that adds a hook may have moved the table.
  std::free(out->hooks);
  out->hooks = nullptr;
  out->hookCount = out->hookCap = 0;
  return stopped;
}

bool superfx_replay_snapshot(SuperFx *g, uint8_t *ram, SuperFx *out) {
  return superfx_replay_snapshot_with_hooks(g, ram, out, nullptr, 0);
}

bool superfx_set_pc_hook(SuperFx *g, uint32_t address, SuperFxPcHookFn callback, void *user) {
  if (!g) return false;
  address &= 0xFFFFFF;
  for (uint16_t i = 0; i < g->hookCount; ++i) {
    if (g->hooks[i].address != address) continue;
    if (callback) {
      g->hooks[i].callback = callback;
      g->hooks[i].user = user;
    } else {
      // The last hook fills the gap: removing index 0 of 3 moves index 2 there and leaves 2. Order
      // does not matter, as this function keeps one hook per address.
      g->hooks[i] = g->hooks[--g->hookCount];
    }
    return true;
  }
  if (!callback) return true;
  return AddHook(g, address, callback, user);
}

void superfx_clear_pc_hooks(SuperFx *g) {
  // The table itself stays allocated. With capacity 0 the next AddHook passes the same pointer to
  // realloc, and superfx_release_owned frees it in the end.
  if (g) g->hookCount = g->hookCap = 0;
}

uint16_t superfx_reg(const SuperFx *g, int n) { return g->r[n & 15].v; }

void superfx_set_reg(SuperFx *g, int n, uint16_t value) {
  g->r[n & 15].v = value;
  // A write to R14 starts a fetch from ROM, so changing the register alone would leave the ROM
  // buffer stale.
  if ((n & 15) == 14) superfx_start_rom_fetch(g);
}

uint8_t superfx_ram_peek(const SuperFx *g, uint16_t address) {
  // A buffered write that has not landed yet is newer than the byte in RAM, so it answers first.
  if (g->ramCountdown && g->ramBufferAddr == address) return g->ramBufferByte;
  return g->ram[(uint32_t(g->rambr) << 16 | address) & g->ramMask];
}

// Meant to be called from a hook callback: superfx_run_hooks looks at the request right after the
// callback returns. Only R15 is given, not a bank.
void superfx_hook_redirect(SuperFx *g, uint16_t r15) {
  g->redirectRequest = 1;
  g->redirectAddress = r15;
}

int superfx_job_log(SuperFxJob *out, int maximum) {
  if (!out || maximum <= 0) return 0;
  const uint32_t n = std::min({uint32_t(maximum), s_job_head, kSuperFxJobLogEntries});
  // Entries come out oldest first: with 10 jobs logged and room for 3, jobs 7, 8 and 9 are copied
  // in that order.
  for (uint32_t i = 0; i < n; ++i) out[i] = s_jobs[(s_job_head - n + i) % kSuperFxJobLogEntries];
  return int(n);
}

}  // extern "C"
