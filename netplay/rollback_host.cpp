/*
 * Connects the console to a rollback driver: it gives the driver a table of callbacks that save,
 * load, run and digest the machine, and wraps the driver's own calls for the session glue. A bind
 * must come before a start, which tears down the previous match, makes the snapshot ring and then
 * starts the driver. Input rows reach HostPublish, which leaves the pad words that HostRunTick
 * reads back. The callbacks ignore their user pointer and share g_rb instead, so there is one
 * match at a time and calls must not overlap.
 */
#include "netplay/rollback_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/rollback/snap_ring.h"
#include "netplay/netplay_session.h"
#include "netplay/state_digest.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/rollback.h"
#include "runtime/translated/translated_program.h"

namespace {

constexpr uint32_t kDefaultDepth = 40;

// Owns the driver, the ring and the scratch buffer. The pointers inside the binding belong to the
// caller and are read during the match, so what they point at must outlive it.
struct RbState {
  SnesRbBinding binding;
  bool bound;
  RNetRbDriver *driver;
  RbeSnapRing *ring;
  uint32_t depth;
  uint8_t *scratch;
  size_t scratch_cap;
  uint16_t staged_local;
  bool staged;
  uint16_t published[8];
  uint8_t sync_bytes[2];
  bool sync_pending;
  uint32_t saved_cursor;
  uint8_t saved_skip;
  bool in_resim;
  bool rewound;  // a load inside this resimulation moved the sound back to its tick
  // The sound producer's cursor when each tick's snapshot was taken.
  struct {
    // Ticks 256 apart, such as 44 and 300, share an entry, so the tick is stored to tell whose
    // cursor it is. The depth setting stops at 240, so that many consecutive ticks each have their
    // own.
    uint32_t tick, cursor;
    bool used;
  } cursors[256];
};

RbState g_rb;
// Kept across starts and shutdowns; only its setter and the test reset change it.
SnesRbReplayFrameFn s_replay_frame = nullptr;
int s_rb_default = 0;


void FreeScratch() {
  std::free(g_rb.scratch);
  g_rb.scratch = nullptr;
  g_rb.scratch_cap = 0;
}

// Adapter state except the binding and the driver.
void ClearState() {
  g_rb.staged_local = 0;
  g_rb.staged = false;
  std::memset(g_rb.published, 0, sizeof g_rb.published);
  std::memset(g_rb.sync_bytes, 0, sizeof g_rb.sync_bytes);
  g_rb.sync_pending = false;
  g_rb.saved_cursor = 0;
  g_rb.saved_skip = 0;
  g_rb.in_resim = false;
  g_rb.rewound = false;
  std::memset(g_rb.cursors, 0, sizeof g_rb.cursors);
}

// Accepts plain decimal digits only and returns 0 for null, an empty string, a sign, a space or a
// value outside 16 to 240. So "60" gives 60, while "+60" and "300" give 0, which the caller turns
// into the default.
uint32_t ParseDepth(const char *v) {
  if (!v || !*v) return 0;
  uint64_t n = 0;
  for (const char *p = v; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + uint64_t(*p - '0');
    // Stopping here keeps a long run of digits from overflowing n.
    if (n > 100000) return 0;
  }
  return n >= 16 && n <= 240 ? uint32_t(n) : 0;
}

// The snapshot codec over the runtime's rollback blob.
int SnapSerialize(void *, uint32_t, void **out, uint64_t *size) {
  const size_t bound = RtlRollbackSnapshotBound();
  if (g_rb.scratch_cap < bound) {
    // A failed realloc leaves the old buffer valid and still held in g_rb, so a later save can try
    // again.
    auto *grown = static_cast<uint8_t *>(std::realloc(g_rb.scratch, bound));
    if (!grown) return 0;
    g_rb.scratch = grown;
    g_rb.scratch_cap = bound;
  }
  const size_t n = RtlRollbackSaveToMemory(g_rb.scratch, g_rb.scratch_cap);
  if (n == 0) return 0;
  // The snapshot gets its own block of just the n bytes used, which leaves the larger scratch
  // buffer free for the next save. The block is handed out and not freed here.
  void *blob = std::malloc(n);
  if (!blob) return 0;
  std::memcpy(blob, g_rb.scratch, n);
  *out = blob;
  *size = n;
  return 1;
}

int SnapDeserialize(void *, uint32_t, const void *blob, uint64_t size) {
  return RtlRollbackLoadFromMemory(static_cast<const uint8_t *>(blob), size_t(size)) ? 1 : 0;
}

const RbeSnapCodec g_snap_vt = {nullptr, SnapSerialize, SnapDeserialize};

int HostSnapSave(void *, uint32_t tick) {
  if (!g_rb.ring || !rbe_snap_ring_save(g_rb.ring, tick, &g_snap_vt)) return 0;
  auto &c = g_rb.cursors[tick % 256];
  c.tick = tick;
  c.cursor = RtlAudioProducerCursor();
  c.used = true;
  return 1;
}

// A load also takes the sound back to that tick: the frames from there on
// were heard on predicted input and are about to be made again (replayed,
// then run live up to the tip), so what the device has not played yet of
// them is replaced rather than heard twice; until the replay reaches them
// the device goes on playing them, rather than silence.
int HostSnapLoad(void *, uint32_t tick) {
  if (!g_rb.ring || !rbe_snap_ring_load(g_rb.ring, tick, &g_snap_vt)) return 0;
  const auto &c = g_rb.cursors[tick % 256];
  // The entry must belong to this very tick and the cursor must not be behind it. Reading the
  // unsigned difference as signed survives wrap-around: 5 against a saved 0xFFFFFFF0 gives 21.
  // When the test fails, the machine is still loaded but the sound is not moved.
  if (c.used && c.tick == tick && int32_t(RtlAudioProducerCursor() - c.cursor) >= 0) {
    RtlAudioReplayProducerFrom(c.cursor);
    g_rb.rewound = true;
  }
  return 1;
}
int HostSnapHas(void *, uint32_t tick) { return g_rb.ring && rbe_snap_ring_has(g_rb.ring, tick) ? 1 : 0; }
int HostSnapOldest(void *, uint32_t *out) {
  if (!g_rb.ring || !rbe_snap_ring_count(g_rb.ring)) return 0;
  *out = rbe_snap_ring_oldest_tick(g_rb.ring);
  return 1;
}
void HostSnapDropAfter(void *, uint32_t tick) {
  if (g_rb.ring) rbe_snap_ring_drop_after(g_rb.ring, tick);
}

void HostPublish(void *, uint32_t tick, const RNetRbInputRow *rows, uint32_t seat_count, int) {
  const uint32_t n = seat_count < 8 ? seat_count : 8;
  for (uint32_t i = 0; i < n; i++) g_rb.published[i] = uint16_t(rows[i].buttons & 0xFFF);
  if (g_rb.binding.on_inputs) g_rb.binding.on_inputs(tick, g_rb.published, seat_count);
  // Not called until a seat 0 sample long enough to carry the two bytes has been admitted.
  if (g_rb.binding.on_sync_bytes && g_rb.sync_pending) g_rb.binding.on_sync_bytes(g_rb.sync_bytes);
}

int HostRunTick(void *, uint32_t tick) {
  // This tick's rows must have been published first, since the word is built from what HostPublish
  // left.
  const uint32_t word = snes_netplay_rb_pad_word();
  if (s_replay_frame) s_replay_frame(word, tick);
  else RtlRunFrame(word);
  return 1;
}

// Pairs with HostResimEnd, which uses the cursor and the present flag saved here. The rewound flag
// is not cleared, so a load made before this call also counts at the end.
void HostResimBegin(void *) {
  g_rb.saved_cursor = RtlAudioProducerCursor();
  g_rb.saved_skip = g_snes ? g_snes->skip_present : 0;
  if (g_snes) g_snes->skip_present = 1;
  g_rb.in_resim = true;
}

void HostResimEnd(void *) {
  // Without a load that moved the sound back, the frames just resimulated
  // were heard once already, as predicted: drop what they made.
  if (!g_rb.rewound) RtlAudioRewindProducer(g_rb.saved_cursor);
  g_rb.rewound = false;
  // The earlier value is put back rather than 0, so drawing that was already being skipped stays
  // skipped.
  if (g_snes) g_snes->skip_present = g_rb.saved_skip;
  g_rb.in_resim = false;
}

uint32_t HostDigestMaster(void *) { return snes_state_digest(0); }

// The master comes first and the other three follow the order of kPartNames, so the two must
// change together.
void HostDigestParts(void *, uint32_t out[4]) {
  SnesStateDigestParts p;
  snes_state_digest_parts(&p);
  out[0] = p.master;
  out[1] = p.wram;
  out[2] = p.apu;
  out[3] = p.ppu;
}

void HostDecode(void *, int, const RNetInputSample *s, RNetRbInputRow *out) {
  // The caller has already set the row's tick, which the clearing below would lose.
  const uint32_t tick = out->tick;
  *out = RNetRbInputRow{};
  out->tick = tick;
  out->present = 1;
  // A missing or empty sample still gives a row marked present, with no buttons held.
  if (!s || s->length < 1) return;
  // The first byte gives the low eight bits and the low half of the second the next four: 0x34 and
  // 0xF2 give 0x234.
  out->buttons = uint16_t(s->bytes[0] | (s->length > 1 ? (s->bytes[1] & 0x0F) << 8 : 0));
}

void HostSanitize(void *, int, RNetRbInputRow *row) {
  // 0xFFFF has to be caught before the mask, which alone would make it 0xFFF, all twelve bits set.
  row->buttons = row->buttons == 0xFFFF ? 0 : uint16_t(row->buttons & 0xFFF);
  row->stick_x = 0;
  row->stick_y = 0;
  row->aux[0] = 0;
}

void HostNeutral(void *, int, RNetRbInputRow *out) { out->buttons = 0; }

void HostAdmitSample(void *, int seat, uint32_t, const RNetInputSample *s) {
  // Bytes 0 and 1 are the pad, so the sync bytes exist only from a length of 4, and only seat 0's
  // are used.
  if (seat != 0 || !s || s->length < 4) return;
  g_rb.sync_bytes[0] = s->bytes[2];
  g_rb.sync_bytes[1] = s->bytes[3];
  g_rb.sync_pending = true;
}

// Ignores the digest passed in and computes the parts afresh from the machine as it stands, so the
// log shows the state at the moment of this call. Without a machine the second line prints zeros.
void HostBootNoted(void *, uint32_t, const uint32_t *) {
  SnesStateDigestParts p;
  snes_state_digest_parts(&p);
  std::fprintf(stderr, "snes_netplay: RB boot parts master=%08x cpu=%08x wram=%08x apu=%08x ppu=%08x dma=%08x cart=%08x\n",
               p.master, p.cpu, p.wram, p.apu, p.ppu, p.dma, p.cart);
  uint64_t phase = 0, charged = 0;
  if (g_snes) snes_refresh_state_get(&phase, &charged);
  std::fprintf(stderr, "snes_netplay: RB boot taken at frame=%llu apu_catchup=%.3f vpos=%u hpos=%u refresh_phase=%llu\n",
               g_snes ? (unsigned long long)snes_frame_counter : 0ull, g_snes ? g_snes->apu_owed_cycles : 0.0,
               g_snes ? unsigned(g_snes->beam_v) : 0u, g_snes ? unsigned(g_snes->beam_h) : 0u,
               (unsigned long long)phase);
}

void HostReturnToLobby(void *) { snes_netplay_request_return_to_lobby(); }
// Cut to 32 bits, the clock wraps after about 49.7 days, so times should be compared by unsigned
// difference.
uint32_t HostNowMs(void *) { return uint32_t(rbe_mono_ms()); }

const char *kPartNames[3] = {"wram", "apu", "ppu"};

}  // namespace

extern "C" {

RNetRbHost snes_netplay_rb_host_table(void) {
  RNetRbHost t{};
  t.snap_save = HostSnapSave;
  t.snap_load = HostSnapLoad;
  t.snap_has = HostSnapHas;
  t.snap_oldest = HostSnapOldest;
  t.snap_drop_after = HostSnapDropAfter;
  t.publish = HostPublish;
  t.run_tick = HostRunTick;
  t.resim_begin = HostResimBegin;
  t.resim_end = HostResimEnd;
  t.digest_master = HostDigestMaster;
  t.digest_parts = HostDigestParts;
  t.decode_sample = HostDecode;
  t.sanitize = HostSanitize;
  t.neutral_row = HostNeutral;
  t.admit_sample = HostAdmitSample;
  t.boot_digest_noted = HostBootNoted;
  t.request_return_to_lobby = HostReturnToLobby;
  t.now_ms = HostNowMs;
  return t;
}

RbeSnapRing *snes_netplay_rb_ring(void) { return g_rb.ring; }

// Replaces any ring already held. The 16 to 240 limits are not applied here; they belong to the
// environment setting.
int snes_netplay_rb_ring_only(uint32_t depth) {
  rbe_snap_ring_destroy(g_rb.ring);
  g_rb.ring = rbe_snap_ring_create(depth);
  g_rb.depth = depth;
  return g_rb.ring ? 1 : 0;
}

// Seat 0 fills bits 0 to 11 and seat 1 bits 12 to 23, so pads 0x001 and 0x800 give 0xC0800001.
// Seat 1 is left out when the bound count is below two; without a count pointer it is included.
uint32_t snes_netplay_rb_pad_word(void) {
  uint32_t word = g_rb.published[0] & 0xFFFu;
  if (!g_rb.binding.seat_count || *g_rb.binding.seat_count >= 2) word |= uint32_t(g_rb.published[1] & 0xFFFu) << 12;
  return word + 0xC0000000u;
}

void snes_netplay_rb_set_replay_frame(SnesRbReplayFrameFn fn) { s_replay_frame = fn; }

void snes_netplay_rb_set_modset(const char *text, RNetRbModsetFn check, RNetRbModsetFn apply) {
  // This may come before the first start, so the driver is made on demand and the start then
  // reuses it. If it cannot be made, the text is dropped without a report.
  if (!g_rb.driver) g_rb.driver = rnet_rb_driver_create();
  if (g_rb.driver) rnet_rb_driver_set_modset(g_rb.driver, text, check, apply);
}

void snes_netplay_rb_set_identity(uint32_t build, uint32_t content) {
  if (!g_rb.driver) g_rb.driver = rnet_rb_driver_create();
  if (g_rb.driver) rnet_rb_driver_set_identity(g_rb.driver, build, content);
}

void snes_netplay_rb_set_default(int flag) { s_rb_default = flag ? 1 : 0; }
int snes_netplay_rb_enabled(void) { return s_rb_default; }

void snes_netplay_rb_bind(const SnesRbBinding *binding) {
  if (binding) {
    g_rb.binding = *binding;
    g_rb.bound = true;
  } else {
    g_rb.binding = SnesRbBinding{};
    g_rb.bound = false;
  }
}

uint32_t snes_netplay_rb_snap_depth_setting(void) {
  const char *v = std::getenv("SNES_RB_SNAP_DEPTH");
  // The second variable is consulted only when the first is not set at all; a first value that is
  // set but unusable gives the default.
  if (!v) v = std::getenv("RNET_RB_SNAP_DEPTH");
  const uint32_t d = ParseDepth(v);
  return d ? d : kDefaultDepth;
}

// The old match is torn down before the binding is checked, so even a refused start leaves no
// ring, scratch buffer or staged input behind.
int snes_netplay_rb_start(void) {
  if (!g_rb.driver) {
    g_rb.driver = rnet_rb_driver_create();
    if (!g_rb.driver) {
      std::fprintf(stderr, "snes_netplay: RB start refused — could not allocate the rollback driver\n");
      return 0;
    }
  } else {
    // The driver is shut down before the ring goes, because its snapshot callbacks work on that
    // ring.
    rnet_rb_driver_shutdown(g_rb.driver);
  }
  rbe_snap_ring_destroy(g_rb.ring);
  g_rb.ring = nullptr;
  FreeScratch();
  ClearState();
  if (!g_rb.bound || !g_rb.binding.session) {
    std::fprintf(stderr,
                 "snes_netplay: RB start with no session binding — call snes_netplay_rb_bind() before "
                 "snes_netplay_rb_start().\n");
    return 0;
  }
  g_rb.depth = snes_netplay_rb_snap_depth_setting();
  g_rb.ring = rbe_snap_ring_create(g_rb.depth);
  if (!g_rb.ring) return 0;
  // The driver reads seats and the delay as unsigned words through these pointers.
  static_assert(sizeof(int32_t) == sizeof(uint32_t), "seat words");
  RNetRbConfig cfg{};
  cfg.session = g_rb.binding.session;
  cfg.local_seat = reinterpret_cast<const uint32_t *>(g_rb.binding.local_seat);
  cfg.seat_count = reinterpret_cast<const uint32_t *>(g_rb.binding.seat_count);
  cfg.input_delay = g_rb.binding.input_delay;
  cfg.prediction = g_rb.binding.prediction;
  cfg.sched_flag = g_rb.binding.sched_flag;
  cfg.seat_mask = 0;
  cfg.replay_shape = RNET_RB_REPLAY_INLINE;
  for (int i = 0; i < 3; i++) cfg.part_names[i] = kPartNames[i];
  cfg.snap_depth = g_rb.depth;
  cfg.log_tag = "snes_netplay";
  cfg.env_prefix = "SNES_RB";
  cfg.mispredict_flip = 0;
  const RNetRbHost host = snes_netplay_rb_host_table();
  if (rnet_rb_driver_start(g_rb.driver, &cfg, &host) != 1) {
    rbe_snap_ring_destroy(g_rb.ring);
    g_rb.ring = nullptr;
    return 0;
  }
  return 1;
}

// The driver object and the binding stay, so a later start can use them without a new bind.
void snes_netplay_rb_shutdown(void) {
  if (g_rb.driver) rnet_rb_driver_shutdown(g_rb.driver);
  rbe_snap_ring_destroy(g_rb.ring);
  g_rb.ring = nullptr;
  FreeScratch();
  ClearState();
}

int snes_netplay_rb_poll_admit(void) { return g_rb.driver && rnet_rb_driver_poll_admit(g_rb.driver) == 1 ? 1 : 0; }

void snes_netplay_rb_finish_frame(void *, uint32_t a, uint32_t b, uint32_t) {
  if (g_rb.driver) rnet_rb_driver_finish_frame(g_rb.driver, a, b);
}

void snes_netplay_rb_stage_local(uint16_t pad) {
  g_rb.staged_local = pad & 0xFFF;
  g_rb.staged = true;
}

int snes_netplay_rb_draining(void) { return rnet_rb_driver_quiesce_state(g_rb.driver) == 1 ? 1 : 0; }
// States 2 and 3 both count as quiesced while draining is state 1 alone, so no single state is
// both.
int snes_netplay_rb_quiesced(void) {
  const int q = rnet_rb_driver_quiesce_state(g_rb.driver);
  return q == 2 || q == 3 ? 1 : 0;
}
uint32_t snes_netplay_rb_sim_tick(void) { return rnet_rb_driver_sim_tick(g_rb.driver); }
void snes_netplay_rb_set_hold(uint32_t tick) { rnet_rb_driver_set_hold(g_rb.driver, tick); }
void snes_netplay_rb_set_end(uint32_t tick) { rnet_rb_driver_set_end(g_rb.driver, tick); }
void snes_netplay_rb_clear_hold(void) { rnet_rb_driver_clear_hold(g_rb.driver); }
int snes_netplay_rb_hold_settled(void) { return rnet_rb_driver_hold_settled(g_rb.driver); }
void snes_netplay_rb_describe_hold(char *out, size_t size) { rnet_rb_driver_describe_hold(g_rb.driver, out, size); }
uint32_t snes_netplay_rb_episode_count(void) { return rnet_rb_driver_episode_count(g_rb.driver); }
uint32_t snes_netplay_rb_invent_count(void) { return rnet_rb_driver_invent_count(g_rb.driver); }
uint32_t snes_netplay_rb_promote_count(void) { return rnet_rb_driver_promote_count(g_rb.driver); }
uint64_t snes_netplay_rb_resim_ticks(void) { return rnet_rb_driver_resim_ticks(g_rb.driver); }
uint32_t snes_netplay_rb_desync_count(void) { return rnet_rb_driver_desync_count(g_rb.driver); }
uint32_t snes_netplay_rb_rtt_estimate_ms(void) { return rnet_rb_driver_rtt_estimate_ms(g_rb.driver); }
uint32_t snes_netplay_rb_confirmed_through(void) { return rnet_rb_driver_confirmed_through(g_rb.driver); }
uint32_t snes_netplay_rb_confirmed_remaining(void) { return rnet_rb_driver_confirmed_remaining(g_rb.driver); }
int snes_netplay_rb_episode_active(void) { return rnet_rb_driver_episode_active(g_rb.driver); }
const char *snes_netplay_rb_stall_tag(void) { return rnet_rb_driver_stall_tag(g_rb.driver); }
const char *snes_netplay_rb_refusal(void) { return rnet_rb_driver_refusal(g_rb.driver); }
int snes_netplay_rb_last_fork(uint32_t *tick, const char **kind) {
  return rnet_rb_driver_last_fork(g_rb.driver, tick, kind);
}
int snes_netplay_rb_fork_digests(uint32_t *local, uint32_t *peer) {
  return rnet_rb_driver_fork_digests(g_rb.driver, local, peer);
}

void snes_netplay_rb_reset_for_tests(void) {
  if (g_rb.driver) rnet_rb_driver_destroy(g_rb.driver);
  rbe_snap_ring_destroy(g_rb.ring);
  FreeScratch();
  // This overwrites the owning pointers, so what they hold has to be released first.
  g_rb = RbState{};
  s_replay_frame = nullptr;
  s_rb_default = 0;
}

}  // extern "C"
