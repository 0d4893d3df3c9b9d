// Idle-loop recognisers of the interpreter run loop: the quiescence ring (a
// guest state seen again with no write and no live read in between), the poll
// snapshots of stable polls, the game's direct-page wait loop run in a fixed
// form with exact costs, and the vertical-blank fast-forward that moves the
// master clock to the moment a beam wait would end. The generic two-instruction
// wait fast path and the stops they lead to live in the run loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/interp/interp816.h"
#include "runtime/translated/cpu_state.h"

extern "C" {
// Whether pc is one of the fixed wait loops the generic wait fast path leaves alone.
int interp_wait_fp_special_pc(uint32_t pc24);
}

namespace idle_detail {

// One step's guest state as the quiescence ring and the poll snapshots compare it.
struct GuestState {
  uint32_t pc;
  uint16_t a, x, y, s, d;
  uint8_t db, pb;
  uint8_t c, z, v, n, i, dflag, m, xflag, e;
  bool operator==(const GuestState &o) const;
};
GuestState capture(const Interp816 &in);

class Quiescence {
 public:
  void clear();
  // True when this state repeats a state seen twice before within 256 steps
  // with no write and no live read since; records the state for this step
  // either way.
  bool repeats(const Interp816 &in, uint32_t step, uint64_t write_epoch, uint64_t read_epoch);
  // The same for a state taken earlier with words().
  bool repeats(const uint64_t (&w)[3], uint32_t step, uint64_t write_epoch, uint64_t read_epoch);
  // The guest state as the ring compares it.
  static void words(const Interp816 &in, uint64_t (&w)[3]);

 private:
  // The guest state as three words, so a lookup costs three multiplies and
  // three compares. Every entry in the ring was recorded under the current
  // epochs: a write or a live read empties it (live_ holds the slots recorded
  // since, so an empty slot needs no mark), since no state from before can
  // match after.
  //
  // Most stretches between two writes or live reads are a few instructions
  // at as many PCs: no state in them can meet an earlier one, and they go into
  // the ring for nothing. So a stretch's states wait in a short list, with a
  // mark per PC, while each comes at a PC the stretch has not marked (then it
  // repeats no earlier state, and the ring would record it with a count of
  // 0); at the first PC marked before, or when the list is full, they go into
  // the ring in their order, as they would have one by one, and the ring
  // takes the rest of the stretch.
  struct Slot {
    uint64_t w[3];
    uint32_t step;
    uint32_t repeat;
  };
  struct Waiting {
    uint64_t w[3];
    uint32_t step;
  };
  static constexpr int kWaitingMax = 8;
  static uint64_t pc_mark(uint64_t w1) { return uint64_t(1) << ((w1 ^ w1 >> 22) & 63); }
  void record(uint64_t w0, uint64_t w1, uint64_t w2, uint32_t step, uint32_t count);
  Slot ring_[64];
  uint64_t buckets_[64];
  uint8_t bucket_of_[64];  // the bucket each slot was last recorded in
  uint64_t live_ = 0;
  uint64_t write_epoch_ = 0, read_epoch_ = 0;
  Waiting waiting_[kWaitingMax];
  int waiting_count_ = 0;
  uint64_t marks_ = 0;  // the PCs of the states waiting
  bool in_ring_ = false;  // this stretch's states go into the ring
};

inline void Quiescence::words(const Interp816 &in, uint64_t (&w)[3]) {
  // The registers and flags are 23 consecutive bytes from `a` to `flag_e`: three
  // loads, the byte after flag_e masked off.
  static_assert(offsetof(Interp816, flag_e) - offsetof(Interp816, a) == 22, "register block moved");
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the mask keeps the low seven bytes");
  const unsigned char *regs = reinterpret_cast<const unsigned char *>(&in.a);
  std::memcpy(&w[0], regs, 8);
  std::memcpy(&w[1], regs + 8, 8);
  std::memcpy(&w[2], regs + 16, 8);
  w[2] &= 0x00FFFFFFFFFFFFFFull;
}

// Inline: the run loop asks once per instruction.
[[gnu::always_inline]] inline bool Quiescence::repeats(const Interp816 &in, uint32_t step, uint64_t we, uint64_t ce) {
  uint64_t w[3];
  words(in, w);
  return repeats(w, step, we, ce);
}

// One state into the ring with its repeat count, in slot step & 63.
[[gnu::always_inline]] inline void Quiescence::record(uint64_t w0, uint64_t w1, uint64_t w2, uint32_t step,
                                                     uint32_t count) {
  const uint8_t bucket = uint8_t(((w0 ^ w1 ^ (w2 << 29 | w2 >> 35)) * 0x9E3779B97F4A7C15ull) >> 58);
  const int slot = int(step & 63);
  // A slot never recorded names bucket 0, which then has no bit for it.
  buckets_[bucket_of_[slot]] &= ~(uint64_t(1) << slot);
  ring_[slot] = {{w0, w1, w2}, step, count};
  bucket_of_[slot] = bucket;
  buckets_[bucket] |= uint64_t(1) << slot;
  // An entry recorded at step 0 counts as empty: it never matches.
  if (step != 0) live_ |= uint64_t(1) << slot;
  else live_ &= ~(uint64_t(1) << slot);
}

[[gnu::always_inline]] inline bool Quiescence::repeats(const uint64_t (&w)[3], uint32_t step, uint64_t we,
                                                      uint64_t ce) {
  if (we != write_epoch_ || ce != read_epoch_) {
    // Nothing recorded before this write or read can match from now on.
    write_epoch_ = we;
    read_epoch_ = ce;
    live_ = 0;
    waiting_count_ = 0;
    marks_ = 0;
    in_ring_ = false;
  }
  const uint64_t w0 = w[0], w1 = w[1], w2 = w[2];
  if (!in_ring_) {
    const uint64_t mark = pc_mark(w1);
    if (!(marks_ & mark) && waiting_count_ < kWaitingMax) {
      waiting_[waiting_count_++] = {{w0, w1, w2}, step};
      marks_ |= mark;
      return false;
    }
    for (int i = 0; i < waiting_count_; ++i) {
      const Waiting &e = waiting_[i];
      record(e.w[0], e.w[1], e.w[2], e.step, 0);
    }
    waiting_count_ = 0;
    in_ring_ = true;
  }
  // One multiply over the words folded together; the flag word is turned so
  // that its bytes do not meet A's and PC's. (Fields that cancel only share a
  // bucket: the entries are compared in full.)
  const uint64_t h = (w0 ^ w1 ^ (w2 << 29 | w2 >> 35)) * 0x9E3779B97F4A7C15ull;
  const uint8_t bucket = uint8_t(h >> 58);
  uint32_t count = 0;
  for (uint64_t bits = buckets_[bucket] & live_; bits; bits &= bits - 1) {
    const Slot &e = ring_[__builtin_ctzll(bits)];
    if (int32_t(step - e.step) > 256) continue;
    if (e.w[0] != w0 || e.w[1] != w1 || e.w[2] != w2) continue;
    if (e.repeat >= 1) return true;
    count = 1;
    break;
  }
  record(w0, w1, w2, step, count);
  return false;
}

class PollSnapshots {
 public:
  void clear();
  // True when a snapshot of this state (same epochs) was taken within 256 steps;
  // otherwise this state replaces the PC's snapshot or the next in rotation.
  bool stable(const GuestState &g, uint32_t step, uint64_t write_epoch, uint64_t volatile_epoch);

 private:
  struct Snap {
    GuestState g;
    uint64_t write_epoch, volatile_epoch;
    uint32_t step;
  };
  Snap snaps_[4];
  int next_ = 0;
};

// Switches of the recognisers, read once per process.
struct IdleSwitches {
  bool d9 = true;
  bool vblank_ff = true;
  bool vff_log = false;
  bool pollgate = true;
  bool wait_fp = true;
  bool wait_fp_stats = false;
};
IdleSwitches idle_switches();

// The direct-page wait loop at $C0:84B2/$84B4, when its preconditions hold:
// 0 when it left the loop (or did not apply) and the step goes on; otherwise the
// resume site it stopped with, and *stop_pc.
int direct_page_wait(CpuState *cpu, Interp816 &in, uint32_t *stop_pc);
// The vertical-blank fast-forward at one of the fixed beam waits (may move the clock).
void vblank_fast_forward(CpuState *cpu, const Interp816 &in);
// The skip, in master clocks, for a beam wait at line `line` and frame position
// `pos` (pure arithmetic, for tests): bpl waits for vertical blank, else for its end.
uint64_t vblank_skip(bool bpl, uint32_t line, uint64_t pos, uint32_t period, bool v_irq, uint32_t v_timer);

}  // namespace idle_detail
