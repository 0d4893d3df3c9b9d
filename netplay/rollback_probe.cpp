// The rollback self-test: every N frames, save the state, check that saving
// again after a restore gives the same bytes, that a restore gives the same
// digests, and that replaying a few frames from the restored state twice
// lands on the same states as running them live. Whatever it finds, the live
// game continues from the state after the probed frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netplay/rollback_host.h"
#include "netplay/state_digest.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/rollback.h"
#include "runtime/translated/translated_program.h"

namespace {

// Only the wording of the asymmetry message depends on this: in a 10000-byte snapshot, offset 8800
// or later is labelled "host residue tail", anything before it "guest blob".
constexpr size_t kResidueTail = 1200;

// Zeroed at start, which means switched off: period stays 0 until ReadSetting accepts a value.
// read keeps the environment from being parsed twice, and active is set while the probe runs its
// own frames.
struct ProbeState {
  bool read;
  int period;
  int depth;
  bool active;
  int runs;
  int failures;
} s_pr;

EnvSwitch s_probe_switch("QUILLON_RB_PROBE");
// Parsed as hexadecimal, and looked at only after a valid period has armed the probe.
EnvSwitch s_unrestored_switch("QUILLON_RB_PROBE_TEST_UNRESTORED_WRAM");
EnvSwitch s_no_symmetry_switch("QUILLON_RB_PROBE_NO_SYMMETRY");
EnvSwitch s_verbose_switch("QUILLON_RB_PROBE_VERBOSE");

// Parses "period" or "period:depth". "60" probes every 60 frames with depth 3, "60:40" is held to
// depth 16, and "60:0" becomes depth 1. A period below 1, or text that is not a number, leaves the
// probe off.
void ReadSetting() {
  if (s_pr.read) return;
  // Set before the early returns, so an absent or rejected setting is not parsed again either.
  s_pr.read = true;
  const char *v = s_probe_switch.value();
  if (!v || !*v) return;
  char *end = nullptr;
  const long period = std::strtol(v, &end, 10);
  if (period < 1) return;
  long depth = 3;
  if (end && *end == ':') depth = std::strtol(end + 1, nullptr, 10);
  if (depth < 1) depth = 1;
  if (depth > 16) depth = 16;
  s_pr.period = period > 1000000 ? 1000000 : int(period);
  s_pr.depth = int(depth);
  std::fprintf(stderr, "rb_probe: armed — every %d frames, replay depth %d (QUILLON_RB_PROBE)\n", s_pr.period,
               s_pr.depth);
  // Test-only: a work-RAM byte the restore leaves alone, so the probe has something to find.
  if (const char *t = s_unrestored_switch.value(); t && *t)
    RtlRollbackTestLeaveWramUnrestored(int(std::strtol(t, nullptr, 16)));
}

// The sound output ring is written blank: a restore keeps the live ring on
// purpose (the sound already made keeps playing), and the audio thread moves
// its read cursor between two saves.
std::vector<uint8_t> Save() {
  // Allocates the upper bound, then shrinks to the size really written. A save that returns 0 ends
  // up as an empty vector, which Restore refuses and RunProbe reports.
  std::vector<uint8_t> b(RtlRollbackSnapshotBound());
  b.resize(RtlNetplaySnapshotToMemory(b.data(), b.size()));
  return b;
}

bool Restore(const std::vector<uint8_t> &b) { return !b.empty() && RtlRollbackLoadFromMemory(b.data(), b.size()); }

// The state after one replayed frame. Only parts.master decides whether two steps match; the
// copied memory, timing block and counters are there to describe a mismatch afterwards.
struct Step {
  SnesStateDigestParts parts;
  std::vector<uint8_t> wram;
  uint8_t timing[kSnesTimingBlockSize];
  uint64_t phase, charged;
  double catchup;
  uint16_t hpos;
};

Step Take() {
  // Value-initialised so that, without a console, the timing bytes and counters compare equal
  // instead of holding garbage.
  Step s{};
  snes_state_digest_parts(&s.parts);
  if (g_snes && g_snes->wram) s.wram.assign(g_snes->wram, g_snes->wram + kSnesWramSize);
  if (g_snes) {
    snes_timing_block_write(g_snes, s.timing);
    s.catchup = g_snes->apu_owed_cycles;
    s.hpos = g_snes->beam_h;
    snes_refresh_state_get(&s.phase, &s.charged);
  }
  return s;
}

// Feeds the same inputs to each frame, so two passes from one snapshot should differ only through
// state the restore did not bring back. Element i is the state after i + 1 frames.
std::vector<Step> Pass(int depth, uint32_t inputs) {
  std::vector<Step> out;
  for (int i = 0; i < depth; i++) {
    RtlRunFrame(inputs);
    out.push_back(Take());
  }
  return out;
}

// Returns the index of the earliest mismatching step, or -1. The earliest matters because later
// steps inherit its damage.
int FirstDiff(const std::vector<Step> &a, const std::vector<Step> &b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i].parts.master != b[i].parts.master) return int(i);
  return -1;
}

// Compares three saves: a, then b with no restore in between, then c after restoring a. A byte
// that differs between a and b moves by itself and is excluded. With a=10, b=10, c=12 the byte is
// reported; with a=10, b=11, c=12 it is skipped.
void Symmetry(int frame, const std::vector<uint8_t> &a) {
  if (s_no_symmetry_switch.present()) return;
  const std::vector<uint8_t> b = Save();
  if (!Restore(a)) return;
  const std::vector<uint8_t> c = Save();
  if (c.size() != a.size()) {
    std::fprintf(stderr, "rb_probe: ASYMMETRIC frame=%d — re-save is %zu bytes, original %zu\n", frame, c.size(),
                 a.size());
    return;
  }
  size_t volatile_bytes = 0;
  // When b has another size its bytes do not line up with a, so nothing is excluded and each
  // difference between a and c counts.
  const bool same_size = b.size() == a.size();
  if (same_size)
    for (size_t i = 0; i < a.size(); i++) volatile_bytes += a[i] != b[i];
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] == c[i] || (same_size && a[i] != b[i])) continue;
    std::fprintf(stderr,
                 "rb_probe: ASYMMETRIC frame=%d — byte +%zu of %zu differs after restore (%02X->%02X, %s) and is NOT "
                 "volatile (%zu volatile bytes were excluded). A field is captured but not applied; see the resync "
                 "contract in common_rtl\n",
                 frame, i, a.size(), a[i], c[i], i + kResidueTail >= a.size() ? "host residue tail" : "guest blob",
                 volatile_bytes);
    return;
  }
  if (s_verbose_switch.present())
    std::fprintf(stderr, "rb_probe: symmetric frame=%d (%zu volatile bytes excluded)\n", frame, volatile_bytes);
}

void ReportDivergence(int frame, int step, const std::vector<Step> &p1, const std::vector<Step> &p2) {
  const Step &a = p1[size_t(step)], &b = p2[size_t(step)];
  std::fprintf(stderr, "rb_probe: DIVERGED frame=%d step=%d/%d partition=%s first=%08x replay=%08x (fail %d of %d probes)\n",
               frame, step + 1, s_pr.depth, snes_state_digest_partition(&a.parts, &b.parts), a.parts.master,
               b.parts.master, s_pr.failures, s_pr.runs);
  if (a.parts.wram != b.parts.wram) {
    // Bytes are dumped only if the first bad step is also the last one. With depth 5 and a
    // mismatch at index 1, the message below suggests depth=2, which makes that step the last.
    if (step + 1 == s_pr.depth && a.wram.size() == b.wram.size()) {
      unsigned count = 0;
      size_t first = 0;
      // count rises only on a differing byte, and its old value of 0 picks out the first offset.
      for (size_t i = 0; i < a.wram.size(); i++)
        if (a.wram[i] != b.wram[i] && count++ == 0) first = i;
      if (count)
        std::fprintf(stderr, "rb_probe:   wram bytes differ=%u first=$7E:%04X (bank %u) run=%02X replay=%02X\n", count,
                     unsigned(first & 0xFFFF), unsigned(0x7E + (first >> 16)), a.wram[first], b.wram[first]);
    } else {
      std::fprintf(stderr, "rb_probe:   (re-run with depth=%d to dump the differing WRAM bytes)\n", step + 1);
    }
  }
  if (step + 1 == s_pr.depth) {
    unsigned count = 0;
    size_t first = 0;
    for (size_t i = 0; i < sizeof a.timing; i++)
      if (a.timing[i] != b.timing[i] && count++ == 0) first = i;
    if (count) {
      std::fprintf(stderr, "rb_probe:   Snes tail bytes differ=%u/%u first=+0x%zx (offsetof=0x%zx) run=%02X replay=%02X\n",
                   count, unsigned(sizeof a.timing), first, first, a.timing[first], b.timing[first]);
      std::fprintf(stderr, "rb_probe:   tail offsets:");
      for (size_t i = 0; i < sizeof a.timing; i++)
        if (a.timing[i] != b.timing[i]) std::fprintf(stderr, " +%zu(%02X/%02X)", i, a.timing[i], b.timing[i]);
      std::fputc('\n', stderr);
    }
  }
}

void RunProbe(int frame, uint32_t inputs) {
  // The probe's frames are never heard.
  struct Unheard {
    // Taken when the guard is constructed and given back in its destructor, so the early returns
    // below rewind the sound as well.
    uint32_t cursor = RtlAudioProducerCursor();
    ~Unheard() { RtlAudioRewindProducer(cursor); }
  } unheard;
  const std::vector<uint8_t> a = Save();
  if (a.empty()) {
    std::fprintf(stderr, "rb_probe: FAIL frame=%d — snapshot save returned 0\n", frame);
    return;
  }
  Symmetry(frame, a);
  SnesStateDigestParts saved, restored;
  snes_state_digest_parts(&saved);
  if (!Restore(a)) {
    std::fprintf(stderr, "rb_probe: FAIL frame=%d — round-trip restore refused\n", frame);
    return;
  }
  snes_state_digest_parts(&restored);
  if (saved.master != restored.master)
    std::fprintf(stderr,
                 "rb_probe: LOSSY SNAPSHOT frame=%d partition=%s saved=%08x restored=%08x (wram %08x/%08x apu "
                 "%08x/%08x ppu %08x/%08x)\n",
                 frame, snes_state_digest_partition(&saved, &restored), saved.master, restored.master, saved.wram,
                 restored.wram, saved.apu, restored.apu, saved.ppu, restored.ppu);
  // Stops snes_rb_probe_run_after_frame from starting a nested probe while Pass runs frames. It
  // has to be cleared on each way out, or no later probe would start.
  s_pr.active = true;
  const std::vector<Step> p1 = Pass(s_pr.depth, inputs);
  if (!Restore(a)) {
    std::fprintf(stderr, "rb_probe: FAIL frame=%d — snapshot restore refused\n", frame);
    s_pr.active = false;
    return;
  }
  const std::vector<Step> p2 = Pass(s_pr.depth, inputs);
  const int step = FirstDiff(p1, p2);
  // Counted only once both passes have finished. Refused restores, asymmetric saves and lossy
  // snapshots are printed but raise neither counter; failures counts replay mismatches alone.
  s_pr.runs++;
  if (step >= 0) {
    s_pr.failures++;
    // A third pass tells two causes apart. If passes 2 and 3 agree, only the first pass was
    // different; if they disagree, replaying itself keeps changing something the snapshot does not
    // cover.
    if (Restore(a)) {
      const std::vector<Step> p3 = Pass(s_pr.depth, inputs);
      const Step &x = p2[size_t(step)], &y = p3[size_t(step)];
      std::fprintf(stderr, "rb_probe:   pass3 charged: master+%llu pace+%llu blocks+%llu catchup %.3f->%.3f hPos %u->%u\n",
                   (unsigned long long)(y.charged - x.charged), (unsigned long long)(y.phase - x.phase), 0ull,
                   x.catchup, y.catchup, unsigned(x.hpos), unsigned(y.hpos));
      std::fprintf(stderr, "rb_probe:   pass2==pass3: %s\n",
                   FirstDiff(p2, p3) < 0 ? "YES (carrier predates the probe)"
                                         : "NO (a replayed frame mutates unrestored host state)");
    }
    ReportDivergence(frame, step, p1, p2);
  }
  // The live game continues exactly after the probed frame.
  Restore(a);
  s_pr.active = false;
}

}  // namespace

extern "C" {

int snes_rb_probe_armed_setting(void) {
  ReadSetting();
  return s_pr.period > 0 ? 1 : 0;
}

void snes_rb_probe_run_after_frame(uint32_t inputs) {
  ReadSetting();
  if (s_pr.period < 1 || s_pr.active) return;
  const int frame = int(snes_frame_counter);
  // With a period of 600 this lets frames 600 and 1200 through. Frame 0 would also divide evenly,
  // so it is ruled out separately.
  if (frame <= 0 || frame % s_pr.period != 0) return;
  RunProbe(frame, inputs);
}

void snes_rb_probe_counts(int *runs, int *failures) {
  if (runs) *runs = s_pr.runs;
  if (failures) *failures = s_pr.failures;
}

// Clears read too, so the next call parses the setting again.
void snes_rb_probe_reset_for_tests(void) { s_pr = ProbeState{}; }

}  // extern "C"
