#include "net/transport/ice_agent.h"

#include <agent.h>
#include <glib-object.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "net/transport/local_interfaces.h"
#include "net/transport/os_layer.h"
#include "net/transport/turn_check.h"
#include "runtime/base/sanitizer_build.h"

namespace {

// libnice orders its callbacks after the owner's calls with its own locks and
// glib's main-context queues, which are futex-based and invisible to the thread
// sanitizer. hand_over marks the point where the owner has written what the
// library thread will read (before each call that can set callbacks going);
// take_over marks where the library thread starts reading it.
#if TINDRAL_TSAN_BUILD
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void hand_over(void *p) { __tsan_release(p); }
inline void take_over(void *p) { __tsan_acquire(p); }
#else
inline void hand_over(void *) {}
inline void take_over(void *) {}
#endif

// One library thread runs a GLib main context for every agent in the process;
// it starts with the first agent and stops with the last.
struct IceLoop {
  std::mutex mu;
  int users = 0;
  GMainContext *ctx = nullptr;
  GMainLoop *loop = nullptr;
  std::thread thread;
};
IceLoop g_loop;

// libnice agents still giving back their TURN allocations (closed on the
// library thread, then freed there); the last release waits for them a while.
std::mutex g_close_mu;
std::condition_variable g_close_cv;
int g_closing = 0;
constexpr int kCloseWaitMs = 2000;

GMainContext *loop_acquire() {
  std::lock_guard<std::mutex> lk(g_loop.mu);
  if (g_loop.users++ == 0) {
    g_loop.ctx = g_main_context_new();
    g_loop.loop = g_main_loop_new(g_loop.ctx, FALSE);
    GMainLoop *loop = g_loop.loop;
    GMainContext *ctx = g_loop.ctx;
    g_loop.thread = std::thread([loop, ctx] {
      g_main_context_push_thread_default(ctx);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
    });
  }
  return g_loop.ctx;
}

// The loop goes with its last user. It is taken down under the loop's lock,
// so no new loop (and none of its agents' closes) starts before the count of
// this loop's closes is cleared: a close that did not finish (its TURN server
// gone) ends with the context, and must not make every later release wait.
void loop_release() {
  std::lock_guard<std::mutex> lk(g_loop.mu);
  if (--g_loop.users > 0) return;
  {
    std::unique_lock<std::mutex> ck(g_close_mu);
    g_close_cv.wait_for(ck, std::chrono::milliseconds(kCloseWaitMs), [] { return g_closing == 0; });
  }
  GMainLoop *loop = g_loop.loop;
  GMainContext *ctx = g_loop.ctx;
  std::thread t = std::move(g_loop.thread);
  g_loop.loop = nullptr;
  g_loop.ctx = nullptr;
  g_main_loop_quit(loop);
  if (t.joinable()) t.join();
  // Sources the agents left behind (closed sockets, timers) go with the context.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_loop_unref(loop);
  g_main_context_unref(ctx);
  std::lock_guard<std::mutex> ck(g_close_mu);
  g_closing = 0;
}

// Runs fn on the library thread and waits for it, so nothing of libnice's
// runs there for an agent once its teardown has finished.
template <typename F>
void run_on_loop(GMainContext *ctx, F fn) {
  struct Job {
    F *fn;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } job{&fn, {}, {}, false};
  hand_over(&job);
  g_main_context_invoke(
      ctx,
      [](gpointer p) -> gboolean {
        take_over(p);
        auto *j = static_cast<Job *>(p);
        (*j->fn)();
        std::lock_guard<std::mutex> lk(j->mu);
        j->done = true;
        j->cv.notify_one();
        return G_SOURCE_REMOVE;
      },
      &job);
  std::unique_lock<std::mutex> lk(job.mu);
  job.cv.wait(lk, [&] { return job.done; });
}

struct RecvSlot {
  uint8_t data[RNET_ICE_RECV_BYTES];
  uint64_t len;
  uint64_t arrival_ms;
};

// Copies src cut to size - 1 bytes; src need not be terminated within size bytes
// (a signal record from outside may fill its whole text).
void copy_cut(char *dst, size_t size, const char *src) {
  if (!size) return;
  size_t n = src ? strnlen(src, size) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

struct RNetIceAgent {
  NiceAgent *nice;
  guint stream;
  std::mutex lock;  // the two queues, gathering-done, the drop counter, the state writes
  std::atomic<uint32_t> state;  // written under the lock, read without it
  RNetIceEmitFn emit;
  void *emit_user;
  uint32_t gathering_done_pending;
  uint32_t frozen;
  uint32_t recv_drops;
  uint32_t remote_description_set;
  RecvSlot recv_q[RNET_ICE_RECV_SLOTS];
  uint32_t recv_read, recv_write, recv_count;
  char cand_q[RNET_ICE_CAND_SLOTS][RNET_ICE_CAND_BYTES];
  uint32_t cand_read, cand_write, cand_count;
  char stun_host[128];
  char turn_host[128];
  char turn_user[192];
  char turn_password[128];
  char bind_address[64];
  uint32_t has_turn;
  uint16_t stun_port;
  uint16_t turn_port;
  uint16_t local_port;
  uint32_t offerer, gathered, gather_pending, force_relay, relay_fallback_done;
  uint32_t description_sent;  // the local description went out for this libnice agent
  std::atomic<uint32_t> selected_pair_logged;  // the state callback's own flag
  std::atomic<uint32_t> relay_gathered;  // a relay candidate came from the TURN server (library thread)
  // Gathering ended without one: the allocation was refused or never answered.
  // Kept across restarts, whose libnice agents then go without the relay.
  uint32_t relay_failed;
  uint32_t asked_force_relay;  // the owner's own setting, as against one taken up on the way
  // The credential check beside the first allocation (the ICE library tells of
  // a refusal only when its gathering ends); once per agent record.
  RNetTurnCheck turn_check;
  uint32_t peer_relay;  // RNET_ICE_PEER_RELAY_*, from the peer's latest description and candidates
  // The restart without the relay waits for the peer's description: one that
  // crossed it would be taken for the peer's own restart, answered with
  // another, and so on without end.
  uint32_t restart_after_answer;
  uint32_t remote_candidates, remote_public_candidates;
  GMainContext *ctx;
};

namespace {

// The line an agent without a relay to offer adds to its description: a peer
// that reads it keeps its own direct candidates on a restart, and never turns
// relay-only, which would leave no candidate of this side to pair with. The
// ICE library, and a peer that does not know the line, pass over it.
const char kNoRelayLine[] = "a=rnet-relay:none";

const char kForceRelayLine[] =
    "rnet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; libnice may still gather local host)";

// Resolves a server name to the dotted quad libnice wants; false when it does not resolve.
bool resolve_dotted(const char *host, uint16_t port, char *out, size_t size) {
  RNetEndpoint ep;
  if (rnet_os_resolve_sockaddr(host, port, &ep) != 0 || ep.addr_be == 0) return false;
  char text[32];
  rnet_os_endpoint_format(&ep, text, sizeof text);
  char *colon = strrchr(text, ':');
  if (colon) *colon = 0;
  copy_cut(out, size, text);
  return true;
}

const char *type_word(NiceCandidateType t) {
  switch (t) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "unknown";
}

void address_text(const NiceCandidate *c, char *out, size_t size) {
  char ip[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&c->addr, ip);
  snprintf(out, size, "%s:%u", ip, nice_address_get_port(&c->addr));
}

// One candidate as an SDP line with the type word, for logs and path typing.
void candidate_text(NiceAgent *nice, NiceCandidate *c, char *out, size_t size) {
  gchar *sdp = nice ? nice_agent_generate_local_candidate_sdp(nice, c) : nullptr;
  copy_cut(out, size, sdp ? sdp : "");
  g_free(sdp);
}

const char *path_word(const char *text) {
  if (!text || !*text) return "unknown";
  if (strstr(text, " typ relay")) return "relay";
  if (strstr(text, " typ srflx")) return "srflx";
  if (strstr(text, " typ prflx")) return "prflx";
  if (strstr(text, " typ host")) return "host";
  return "unknown";
}

// --- callbacks, on the library thread (or inside a libnice call of the owner) ---

void on_state(NiceAgent *nice, guint, guint, guint nstate, gpointer user) {
  auto *a = static_cast<RNetIceAgent *>(user);
  take_over(a);
  {
    std::lock_guard<std::mutex> lk(a->lock);
    a->state.store((nstate >= 1 && nstate <= 5) ? nstate : 0, std::memory_order_relaxed);
  }
  if ((nstate == NICE_COMPONENT_STATE_CONNECTED || nstate == NICE_COMPONENT_STATE_READY) && !a->selected_pair_logged.load()) {
    NiceCandidate *l = nullptr, *r = nullptr;
    if (nice_agent_get_selected_pair(nice, a->stream, 1, &l, &r)) {
      char lt[512], rt[512], la[256], ra[256];
      candidate_text(nice, l, lt, sizeof lt);
      candidate_text(nice, r, rt, sizeof rt);
      fprintf(stderr, "rnet_ice: selected candidates\n  local:  %s\n  remote: %s\n", *lt ? lt : "(none)",
              *rt ? rt : "(none)");
      a->selected_pair_logged.store(1);
      if (a->force_relay && (l->type != NICE_CANDIDATE_TYPE_RELAYED || r->type != NICE_CANDIDATE_TYPE_RELAYED))
        fprintf(stderr,
                "rnet_ice: force_relay but pair is local=%s remote=%s (libnice still gathers local host; non-relay "
                "was stripped from signaled SDP/trickle)\n",
                type_word(l->type), type_word(r->type));
      address_text(l, la, sizeof la);
      address_text(r, ra, sizeof ra);
      fprintf(stderr, "rnet_ice: selected addresses local=%s remote=%s\n", la, ra);
    }
  } else if (nstate == NICE_COMPONENT_STATE_FAILED) {
    fprintf(stderr, "rnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
  }
}

void queue_candidate(RNetIceAgent *a, const char *text) {
  if (!text || !*text) return;
  if (a->force_relay && !strstr(text, " typ relay")) return;
  std::lock_guard<std::mutex> lk(a->lock);
  if (a->cand_count == RNET_ICE_CAND_SLOTS) {
    a->cand_read = (a->cand_read + 1) % RNET_ICE_CAND_SLOTS;
    a->cand_count--;
  }
  copy_cut(a->cand_q[a->cand_write], RNET_ICE_CAND_BYTES, text);
  a->cand_write = (a->cand_write + 1) % RNET_ICE_CAND_SLOTS;
  a->cand_count++;
}

void on_candidate(NiceAgent *nice, NiceCandidate *c, gpointer user) {
  auto *a = static_cast<RNetIceAgent *>(user);
  take_over(a);
  if (!c || c->component_id != 1) return;
  if (c->type == NICE_CANDIDATE_TYPE_RELAYED) a->relay_gathered.store(1);
  gchar *sdp = nice_agent_generate_local_candidate_sdp(nice, c);
  queue_candidate(a, sdp);
  g_free(sdp);
}

void mark_gathering_done(RNetIceAgent *a) {
  std::lock_guard<std::mutex> lk(a->lock);
  a->gathering_done_pending = 1;
}

void on_gathering_done(NiceAgent *, guint, gpointer user) {
  take_over(user);
  mark_gathering_done(static_cast<RNetIceAgent *>(user));
}

void deliver(RNetIceAgent *a, const uint8_t *data, size_t len) {
  if (len == 0 || len > RNET_ICE_RECV_BYTES) return;
  uint64_t now = rnet_os_monotonic_ms();
  std::lock_guard<std::mutex> lk(a->lock);
  if (a->recv_count == RNET_ICE_RECV_SLOTS) {
    a->recv_read = (a->recv_read + 1) % RNET_ICE_RECV_SLOTS;
    a->recv_count--;
    a->recv_drops++;
  }
  RecvSlot &s = a->recv_q[a->recv_write];
  memcpy(s.data, data, len);
  s.len = len;
  s.arrival_ms = now;
  a->recv_write = (a->recv_write + 1) % RNET_ICE_RECV_SLOTS;
  a->recv_count++;
}

void on_recv(NiceAgent *, guint, guint, guint len, gchar *buf, gpointer user) {
  take_over(user);
  deliver(static_cast<RNetIceAgent *>(user), reinterpret_cast<const uint8_t *>(buf), len);
}

void set_bool_property(NiceAgent *nice, const char *name, gboolean value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(nice), name)) g_object_set(nice, name, value, NULL);
}

// Builds the libnice agent from the stored settings; false when libnice refused.
// True when every up interface's address is a loopback one (a container or
// namespace with only lo): libnice leaves loopback out when it gathers on
// every interface, so such a machine would offer no candidate at all.
bool only_loopback_here() {
  RNetIpv4Entry rows[16];
  const int n = rnet_ipv4_enumerate(rows, 16);
  if (n < 0) return false;
  for (int i = 0; i < n && i < 16; i++)
    if (strncmp(rows[i].address, "127.", 4) != 0) return false;
  return true;
}

bool make_nice(RNetIceAgent *a) {
  NiceAgent *nice = nice_agent_new_full(a->ctx, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
  if (!nice) return false;
  // Only UDP, and no port mapping chatter on the network.
  set_bool_property(nice, "upnp", FALSE);
  set_bool_property(nice, "ice-tcp", FALSE);
  set_bool_property(nice, "ice-udp", TRUE);
  g_object_set(nice, "controlling-mode", a->offerer ? TRUE : FALSE, NULL);
  if (a->force_relay) set_bool_property(nice, "force-relay", TRUE);
  char ip[64];
  if (a->stun_host[0] && !a->force_relay && resolve_dotted(a->stun_host, a->stun_port, ip, sizeof ip))
    g_object_set(nice, "stun-server", ip, "stun-server-port", (guint)a->stun_port, NULL);
  const char *bind = a->bind_address;
  if (!bind[0] && only_loopback_here()) {
    bind = "127.0.0.1";  // this machine can reach only itself; that is where its peers are
    fprintf(stderr, "rnet_ice: no address but loopback here; gathering on 127.0.0.1\n");
  }
  if (bind[0]) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (!nice_address_set_from_string(&addr, bind) || !nice_agent_add_local_address(nice, &addr)) {
      g_object_unref(nice);
      return false;
    }
  }
  guint stream = nice_agent_add_stream(nice, 1);
  if (!stream) {
    g_object_unref(nice);
    return false;
  }
  nice_agent_set_stream_name(nice, stream, "application");
  if (a->local_port) nice_agent_set_port_range(nice, stream, 1, a->local_port, a->local_port);
  if (a->has_turn && !a->relay_failed && resolve_dotted(a->turn_host, a->turn_port, ip, sizeof ip)) {
    nice_agent_set_relay_info(nice, stream, 1, ip, a->turn_port, a->turn_user, a->turn_password,
                              NICE_RELAY_TYPE_TURN_UDP);
    RNetEndpoint server;
    if (a->turn_check.verdict == RNET_TURN_CHECK_IDLE && rnet_os_resolve_sockaddr(ip, a->turn_port, &server) == 0)
      rnet_turn_check_start(&a->turn_check, &server, bind, a->turn_user, a->turn_password, rnet_os_monotonic_ms());
  }
  g_signal_connect(nice, "component-state-changed", G_CALLBACK(on_state), a);
  g_signal_connect(nice, "new-candidate-full", G_CALLBACK(on_candidate), a);
  g_signal_connect(nice, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a);
  nice_agent_attach_recv(nice, stream, 1, a->ctx, on_recv, a);
  a->nice = nice;
  a->stream = stream;
  hand_over(a);
  return true;
}

// Tears the libnice agent down on the library thread, so none of its
// callbacks can be running or start afterwards.
void drop_nice(RNetIceAgent *a) {
  NiceAgent *nice = a->nice;
  if (!nice) return;
  guint stream = a->stream;
  // TURN allocations are given back before the agent goes, unless an exact
  // local port must be free again at once (a restart binds it anew).
  const bool close_first = a->has_turn && !a->local_port;
  run_on_loop(a->ctx, [nice, stream, a, close_first] {
    g_signal_handlers_disconnect_by_data(nice, a);
    nice_agent_attach_recv(nice, stream, 1, nullptr, nullptr, nullptr);
    if (!close_first) {
      nice_agent_remove_stream(nice, stream);
      g_object_unref(nice);
      return;
    }
    {
      std::lock_guard<std::mutex> ck(g_close_mu);
      g_closing++;
    }
    nice_agent_close_async(
        nice,
        [](GObject *, GAsyncResult *, gpointer p) {
          g_object_unref(static_cast<NiceAgent *>(p));
          std::lock_guard<std::mutex> ck(g_close_mu);
          g_closing--;
          g_close_cv.notify_all();
        },
        nice);
  });
  // Only now: a callback already running on the library thread reads these.
  a->nice = nullptr;
  a->stream = 0;
}

void reset_runtime(RNetIceAgent *a) {
  drop_nice(a);
  {
    std::lock_guard<std::mutex> lk(a->lock);
    a->recv_read = a->recv_write = a->recv_count = 0;
    a->cand_read = a->cand_write = a->cand_count = 0;
    a->gathering_done_pending = 0;
    a->state.store(0);
  }
  a->remote_description_set = 0;
  a->gathered = 0;
  a->gather_pending = 0;
  a->description_sent = 0;
  a->restart_after_answer = 0;
  a->selected_pair_logged.store(0);
  a->relay_gathered.store(0);
  a->remote_candidates = 0;
  a->remote_public_candidates = 0;
}

void emit_signal(RNetIceAgent *a, uint32_t type, const char *text) {
  if (!a->emit) return;
  RNetIceSignal *sig = static_cast<RNetIceSignal *>(calloc(1, sizeof(RNetIceSignal)));
  if (!sig) return;
  sig->type = type;
  sig->flag = 0;
  sig->route = 255;
  copy_cut(sig->text, sizeof sig->text, text);
  a->emit(sig, a->emit_user);
  free(sig);
}

// Starts libnice's gathering once per libnice agent; -1 when it refuses.
int gather_start(RNetIceAgent *a) {
  if (a->gathered) return 0;
  if (!a->nice) return -1;
  hand_over(a);
  if (!nice_agent_gather_candidates(a->nice, a->stream)) return -1;
  a->gathered = 1;
  a->gather_pending = 0;
  return 0;
}

// Whether this agent has no relay candidate to offer: no TURN server, or its allocation failed.
bool offers_no_relay(const RNetIceAgent *a) { return !a->has_turn || a->relay_failed; }

// Sends the local description (stripped in force-relay mode), saying so when it can hold no relay candidate.
void emit_description(RNetIceAgent *a) {
  if (!a->nice) return;
  a->description_sent = 1;
  gchar *sdp = nice_agent_generate_local_sdp(a->nice);
  if (!sdp) return;
  static thread_local char text[4096];
  copy_cut(text, sizeof text, sdp);
  g_free(sdp);
  if (a->force_relay) {
    static thread_local char stripped[4096];
    if (rnet_ice_strip_non_relay(text, stripped, sizeof stripped) == 0) memcpy(text, stripped, sizeof text);
  }
  if (offers_no_relay(a)) {
    size_t n = strlen(text);
    const bool ends_line = n == 0 || text[n - 1] == '\n';
    if (n + sizeof kNoRelayLine + 1 < RNET_ICE_SIGNAL_TEXT)
      snprintf(text + n, sizeof text - n, "%s%s\n", ends_line ? "" : "\n", kNoRelayLine);
  }
  emit_signal(a, 1, text);
}

int gather_now(RNetIceAgent *a) {
  if (a->gathered) return 0;
  if (gather_start(a) != 0) return -1;
  emit_description(a);
  return 0;
}

// The answer an agent owes once it holds the remote description: gathering,
// and its description once per libnice agent.
void answer_now(RNetIceAgent *a) {
  if (gather_start(a) != 0) return;
  if (!a->description_sent) emit_description(a);
}

void note_remote_candidate(RNetIceAgent *a, const char *text) {
  if (!text || !*text) return;
  a->remote_candidates++;
  if (strstr(text, " typ relay")) a->peer_relay = RNET_ICE_PEER_RELAY_OFFERED;
  if (rnet_ice_candidate_is_public_ipv4(text)) a->remote_public_candidates++;
}

// Notes every candidate line of a description.
void note_description_candidates(RNetIceAgent *a, const char *sdp) {
  const char *p = sdp;
  while (p && *p) {
    const char *end = p + strcspn(p, "\r\n");
    const char *q = p;
    while (q < end && (*q == ' ' || *q == '\t')) q++;
    if ((end - q > 12 && strncmp(q, "a=candidate:", 12) == 0)) {
      char line[512];
      size_t n = size_t(end - q) < sizeof line - 1 ? size_t(end - q) : sizeof line - 1;
      memcpy(line, q, n);
      line[n] = 0;
      note_remote_candidate(a, line);
    }
    p = end;
    while (*p == '\r' || *p == '\n') p++;
  }
}

// A restart after a failed TURN allocation: libnice gathers the
// server-reflexive candidate only with a working allocation when a relay is
// configured, so the new libnice agent goes without the relay and asks the
// STUN server alone. Either side sends its new description at once; the peer
// takes it as a restart and answers. A relay-only mode taken up on the way
// (a fallback or a peer's restart) goes with the relay.
void restart_without_relay(RNetIceAgent *a) {
  fprintf(stderr, "rnet_ice: restarting ICE without the relay, so the STUN server gives the public address\n");
  reset_runtime(a);
  a->force_relay = 0;
  if (!make_nice(a) || gather_start(a) != 0) return;
  emit_description(a);
}

// The relay is given up (its allocation was refused or never answered): noted
// for good, and, while no path is up, the agent starts again without it. An
// agent that has not gathered yet has told the peer nothing: its libnice agent
// is only made again. True when the agent restarted (what was queued belongs
// to the old one).
bool go_without_relay(RNetIceAgent *a, const char *what) {
  a->relay_failed = 1;
  rnet_turn_check_stop(&a->turn_check);
  fprintf(stderr, "rnet_ice: the TURN server at %s:%u %s — going on with host and server-reflexive candidates, no relay\n",
          a->turn_host, unsigned(a->turn_port), what);
  const uint32_t st = a->state.load(std::memory_order_relaxed);
  // An owner's own relay-only setting stays (such an agent cannot connect now, which its owner reports).
  if (a->frozen || a->asked_force_relay || st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED || !a->nice)
    return false;
  if (!a->gathered) {
    const uint32_t pending = a->gather_pending;
    reset_runtime(a);
    a->force_relay = 0;
    if (make_nice(a)) a->gather_pending = pending;
    return true;
  }
  if (!a->remote_description_set) {
    a->restart_after_answer = 1;
    return false;
  }
  restart_without_relay(a);
  return true;
}

// A description carries the peer's ICE credentials; libnice takes texts
// without them, which would count as a description (and a second one as a restart).
bool looks_like_description(const char *text) {
  return strstr(text, "a=ice-ufrag:") && strstr(text, "a=ice-pwd:");
}

// Whether a description holds the line of a side without a relay to offer.
bool declares_no_relay(const char *text) {
  const size_t n = sizeof kNoRelayLine - 1;
  for (const char *p = text; p && *p;) {
    while (*p == ' ' || *p == '\t') p++;
    const size_t len = strcspn(p, "\r\n");
    if (len == n && strncmp(p, kNoRelayLine, n) == 0) return true;
    p += len;
    while (*p == '\r' || *p == '\n') p++;
  }
  return false;
}

void apply_remote_description(RNetIceAgent *a, const char *text) {
  if (!looks_like_description(text)) return;
  const bool peer_without_relay = declares_no_relay(text);
  // A second description is the peer's restart; it waits for our answer.
  const bool restarted = a->remote_description_set != 0;
  if (restarted) {
    // The peer's restart into relay-only is answered relay-only (never without
    // an allocation: such an agent could not connect). A restart of a peer
    // that has no relay is answered with every candidate: relay-only here
    // would leave none of the peer's to pair with, and a relay-only mode taken
    // up on the way goes with it.
    const bool adopt = a->has_turn && !a->force_relay && !a->relay_failed && !peer_without_relay;
    const bool give_up_relay_only = peer_without_relay && a->force_relay && !a->asked_force_relay;
    reset_runtime(a);  // before force_relay changes: the old agent's callbacks read it
    if (adopt) {
      a->force_relay = 1;
      a->relay_fallback_done = 1;
      fprintf(stderr, "rnet_ice: peer ICE restart — adopting force_relay\n");
    } else if (peer_without_relay) {
      if (give_up_relay_only) a->force_relay = 0;
      fprintf(stderr, "rnet_ice: peer ICE restart without a relay of its own — answering with every candidate\n");
    }
    if (!make_nice(a)) return;
  }
  a->peer_relay = peer_without_relay ? RNET_ICE_PEER_RELAY_NONE : RNET_ICE_PEER_RELAY_UNKNOWN;
  if (!a->nice) return;
  static thread_local char stripped[4096];
  const char *sdp = text;
  if (a->force_relay && rnet_ice_strip_non_relay(text, stripped, sizeof stripped) == 0) sdp = stripped;
  // libnice pairs remote candidates only once its own gathering has begun, so
  // an answerer starts gathering first and answers after taking the offer.
  bool answer = restarted || a->gather_pending || !a->offerer;
  if (answer && gather_start(a) != 0) return;
  hand_over(a);
  if (nice_agent_parse_remote_sdp(a->nice, sdp) < 0) return;
  a->remote_description_set = 1;
  note_description_candidates(a, sdp);
  if (answer) answer_now(a);
  if (a->restart_after_answer) {
    const uint32_t st = a->state.load(std::memory_order_relaxed);
    a->restart_after_answer = 0;
    if (!a->frozen && st != RNET_ICE_CONNECTED && st != RNET_ICE_COMPLETED) restart_without_relay(a);
  }
}

void apply_remote_candidate(RNetIceAgent *a, const char *text) {
  if (a->force_relay && !strstr(text, " typ relay")) return;
  char line[RNET_ICE_SIGNAL_TEXT + 4];
  const char *t = text;
  while (*t == ' ' || *t == '\t') t++;
  if (strncmp(t, "a=", 2) == 0)
    copy_cut(line, sizeof line, t);
  else
    snprintf(line, sizeof line, "a=%s", t);
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
  note_remote_candidate(a, line);
  NiceCandidate *c = nice_agent_parse_remote_candidate_sdp(a->nice, a->stream, line);
  if (!c) return;
  c->component_id = 1;
  GSList *list = g_slist_append(nullptr, c);
  hand_over(a);
  nice_agent_set_remote_candidates(a->nice, a->stream, 1, list);
  g_slist_free(list);
  nice_candidate_free(c);
}

}  // namespace

extern "C" {

int rnet_ice_strip_non_relay(const char *sdp, char *out, size_t out_size) {
  if (!sdp || !out || out_size == 0) return -1;
  const size_t limit = out_size < 4096 ? out_size : 4096;
  size_t w = 0;
  const char *p = sdp;
  bool any = *p != 0;
  while (any) {
    const char *end = p + strcspn(p, "\r\n");
    const char *q = p;
    while (q < end && (*q == ' ' || *q == '\t')) q++;
    size_t len = size_t(end - p);
    bool cand = (size_t(end - q) >= 12 && strncmp(q, "a=candidate:", 12) == 0) ||
                (size_t(end - q) >= 10 && strncmp(q, "candidate:", 10) == 0);
    bool keep = true;
    if (cand) {
      keep = false;
      for (const char *s = p; s + 10 <= end; s++)
        if (memcmp(s, " typ relay", 10) == 0) {
          keep = true;
          break;
        }
    }
    if (keep) {
      if (w + len + 1 > 4094 || w + len + 1 >= limit) return -1;
      memcpy(out + w, p, len);
      w += len;
      out[w++] = '\n';
    }
    if (*end == 0) break;
    p = end + ((end[0] == '\r' && end[1] == '\n') ? 2 : 1);
    if (*p == 0) break;
  }
  out[w] = 0;
  return 0;
}

int rnet_ice_candidate_is_public_ipv4(const char *candidate) {
  if (!candidate) return 0;
  const char *p = candidate;
  while (*p == ' ' || *p == '\t') p++;
  if (strncmp(p, "a=", 2) == 0) p += 2;
  if (strncmp(p, "candidate:", 10) == 0) p += 10;
  // Fifth blank-separated token: the connection address.
  char tok[64] = {0};
  for (int i = 0; i < 5; i++) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) return 0;
    const char *s = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    if (i == 4) {
      size_t n = size_t(p - s);
      if (n >= sizeof tok) return 0;
      memcpy(tok, s, n);
      tok[n] = 0;
    }
  }
  unsigned part[4];
  int parts = 0;
  const char *s = tok;
  while (parts < 4) {
    if (*s < '0' || *s > '9') return 0;
    unsigned v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
      v = v * 10 + unsigned(*s - '0');
      if (++digits > 3) return 0;
      s++;
    }
    if (v > 255) return 0;
    part[parts++] = v;
    if (parts < 4) {
      if (*s != '.') return 0;
      s++;
    }
  }
  if (*s) return 0;
  if (part[0] == 10 || part[0] == 127) return 0;
  if (part[0] == 169 && part[1] == 254) return 0;
  if (part[0] == 172 && part[1] >= 16 && part[1] <= 31) return 0;
  if (part[0] == 192 && part[1] == 168) return 0;
  return 1;
}

RNetIceAgent *rnet_ice_agent_create(const RNetIceConfig *config, RNetIceEmitFn emit, void *user) {
  if (!config) return nullptr;
  void *mem = calloc(1, sizeof(RNetIceAgent));
  if (!mem) return nullptr;
  RNetIceAgent *a = new (mem) RNetIceAgent();
  a->emit = emit;
  a->emit_user = user;
  if (config->stun_host && *config->stun_host) {
    copy_cut(a->stun_host, sizeof a->stun_host, config->stun_host);
    a->stun_port = config->stun_port ? config->stun_port : 3478;
  }
  if (config->turn_host && *config->turn_host && config->turn_user && config->turn_password) {
    copy_cut(a->turn_host, sizeof a->turn_host, config->turn_host);
    copy_cut(a->turn_user, sizeof a->turn_user, config->turn_user);
    copy_cut(a->turn_password, sizeof a->turn_password, config->turn_password);
    a->turn_port = config->turn_port ? config->turn_port : 3478;
    a->has_turn = 1;
  }
  if (config->bind_address && *config->bind_address)
    copy_cut(a->bind_address, sizeof a->bind_address, config->bind_address);
  a->local_port = config->local_port;
  a->offerer = config->offerer ? 1 : 0;
  a->force_relay = config->force_relay ? 1 : 0;
  a->asked_force_relay = a->force_relay;
  a->ctx = loop_acquire();
  if (!make_nice(a)) {
    rnet_turn_check_stop(&a->turn_check);
    loop_release();
    a->~RNetIceAgent();
    free(a);
    return nullptr;
  }
  if (a->force_relay) {
    if (a->has_turn)
      fprintf(stderr, "%s\n", kForceRelayLine);
    else
      fprintf(stderr,
              "rnet_ice: force_relay set but no TURN server in RNetIceConfig — agent created without relay\n");
  }
  return a;
}

void rnet_ice_agent_destroy(RNetIceAgent *a) {
  if (!a) return;
  rnet_turn_check_stop(&a->turn_check);
  drop_nice(a);
  loop_release();
  a->~RNetIceAgent();
  free(a);
}

int rnet_ice_agent_start_gathering(RNetIceAgent *a) {
  if (!a || !a->nice) return -1;
  if (a->offerer || a->remote_description_set) return gather_now(a);
  a->gather_pending = 1;
  return 0;
}

void rnet_ice_agent_poll(RNetIceAgent *a) {
  if (!a) return;
  static thread_local char taken[RNET_ICE_CAND_SLOTS][RNET_ICE_CAND_BYTES];
  uint32_t n = 0, done = 0;
  {
    std::lock_guard<std::mutex> lk(a->lock);
    while (a->cand_count && n < RNET_ICE_CAND_SLOTS) {
      memcpy(taken[n++], a->cand_q[a->cand_read], RNET_ICE_CAND_BYTES);
      a->cand_read = (a->cand_read + 1) % RNET_ICE_CAND_SLOTS;
      a->cand_count--;
    }
    done = a->gathering_done_pending;
    a->gathering_done_pending = 0;
  }
  for (uint32_t i = 0; i < n; i++) {
    if (!a->emit) break;
    emit_signal(a, 3, taken[i]);
  }
  // The credential check says at its second answer what the ICE library says
  // only when its gathering ends: the relay goes at once.
  const bool refused = rnet_turn_check_pump(&a->turn_check, rnet_os_monotonic_ms()) == RNET_TURN_CHECK_REFUSED &&
                       a->has_turn && !a->relay_failed && !a->relay_gathered.load();
  if (refused && go_without_relay(a, "refused this session's credentials")) return;
  if (done && a->has_turn && !a->relay_failed && !a->relay_gathered.load() &&
      go_without_relay(a, "gave no relay (credentials refused or no answer)"))
    return;
  if (done && a->emit) emit_signal(a, 5, "");
}

void rnet_ice_agent_push_signal(RNetIceAgent *a, const RNetIceSignal *sig) {
  if (!a || !sig) return;
  char text[RNET_ICE_SIGNAL_TEXT];
  copy_cut(text, sizeof text, sig->text);  // the record's text may lack its terminator
  switch (sig->type) {
    case 2:
      if (a->frozen || !text[0]) return;
      apply_remote_description(a, text);
      return;
    case 4:
      if (a->frozen || !a->nice || !text[0]) return;
      apply_remote_candidate(a, text);
      return;
    case 5:
      hand_over(a);
      if (a->nice) nice_agent_peer_candidate_gathering_done(a->nice, a->stream);
      return;
    case 6:
      a->offerer = sig->flag ? 1 : 0;
      hand_over(a);
      if (a->nice) g_object_set(a->nice, "controlling-mode", a->offerer ? TRUE : FALSE, NULL);
      if (a->offerer && a->gather_pending && a->nice) gather_now(a);
      return;
    default:
      return;
  }
}

int rnet_ice_agent_send(RNetIceAgent *a, const uint8_t *data, int len) {
  if (!a || !a->nice || !data || len <= 0) return -1;
  uint32_t st = a->state.load(std::memory_order_relaxed);
  if (st != RNET_ICE_CONNECTED && st != RNET_ICE_COMPLETED) return -1;
  hand_over(a);
  int n = nice_agent_send(a->nice, a->stream, 1, guint(len), reinterpret_cast<const gchar *>(data));
  return n == len ? len : -1;
}

int rnet_ice_agent_recv_at(RNetIceAgent *a, uint8_t *buf, int size, int *out_len, uint64_t *out_arrival) {
  if (!a || !buf || size <= 0 || !out_len) return -1;
  std::lock_guard<std::mutex> lk(a->lock);
  if (!a->recv_count) return -1;
  RecvSlot &s = a->recv_q[a->recv_read];
  int n = s.len < uint64_t(size) ? int(s.len) : size;
  memcpy(buf, s.data, size_t(n));
  *out_len = n;
  if (out_arrival) *out_arrival = s.arrival_ms;
  a->recv_read = (a->recv_read + 1) % RNET_ICE_RECV_SLOTS;
  a->recv_count--;
  return 0;
}

int rnet_ice_agent_recv(RNetIceAgent *a, uint8_t *buf, int size, int *out_len) {
  return rnet_ice_agent_recv_at(a, buf, size, out_len, nullptr);
}

uint32_t rnet_ice_agent_state(RNetIceAgent *a) { return a ? a->state.load(std::memory_order_relaxed) : 0; }

const char *rnet_ice_state_name(uint32_t state) {
  static const char *const names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  return state <= 5 ? names[state] : "unknown";
}

int rnet_ice_agent_selected_info(RNetIceAgent *a, char *path, size_t path_size, char *local, size_t local_size,
                                 char *remote, size_t remote_size) {
  if (path && path_size) path[0] = 0;
  if (local && local_size) local[0] = 0;
  if (remote && remote_size) remote[0] = 0;
  if (!a || !a->nice) return -1;
  NiceCandidate *l = nullptr, *r = nullptr;
  char lt[512] = "", rt[512] = "";
  bool have = nice_agent_get_selected_pair(a->nice, a->stream, 1, &l, &r) && l && r;
  if (have) {
    candidate_text(a->nice, l, lt, sizeof lt);
    candidate_text(a->nice, r, rt, sizeof rt);
  }
  const char *lw = path_word(lt), *rw = path_word(rt);
  const char *p = (!strcmp(lw, "relay") || !strcmp(rw, "relay")) ? "relay" : strcmp(rw, "unknown") ? rw : lw;
  if (path && path_size) copy_cut(path, path_size, p);
  if (!have) return -1;
  char scratch[256];
  address_text(l, local && local_size ? local : scratch, local && local_size ? local_size : sizeof scratch);
  address_text(r, remote && remote_size ? remote : scratch, remote && remote_size ? remote_size : sizeof scratch);
  return 0;
}

void rnet_ice_agent_set_emit(RNetIceAgent *a, RNetIceEmitFn emit, void *user) {
  if (!a) return;
  a->emit = emit;
  a->emit_user = user;
}

void rnet_ice_agent_freeze(RNetIceAgent *a) {
  if (a) a->frozen = 1;
}
int rnet_ice_agent_is_frozen(RNetIceAgent *a) { return a ? int(a->frozen) : 0; }

uint32_t rnet_ice_agent_recv_drops(RNetIceAgent *a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> lk(a->lock);
  return a->recv_drops;
}

int rnet_ice_agent_has_turn(RNetIceAgent *a) { return a ? int(a->has_turn) : 0; }
int rnet_ice_agent_is_force_relay(RNetIceAgent *a) { return a ? int(a->force_relay) : 0; }
int rnet_ice_agent_relay_fallback_done(RNetIceAgent *a) { return a ? int(a->relay_fallback_done) : 0; }
void rnet_ice_agent_mark_relay_fallback_done(RNetIceAgent *a) {
  if (a) a->relay_fallback_done = 1;
}

int rnet_ice_agent_remote_only_private(RNetIceAgent *a) {
  return a && a->remote_candidates > 0 && a->remote_public_candidates == 0;
}

uint32_t rnet_ice_agent_relay_status(RNetIceAgent *a) {
  if (!a || !a->has_turn) return RNET_ICE_RELAY_NONE;
  if (a->relay_failed) return RNET_ICE_RELAY_FAILED;
  return a->relay_gathered.load() ? RNET_ICE_RELAY_ALLOCATED : RNET_ICE_RELAY_GATHERING;
}

uint32_t rnet_ice_agent_peer_relay(RNetIceAgent *a) { return a ? a->peer_relay : uint32_t(RNET_ICE_PEER_RELAY_UNKNOWN); }

int rnet_ice_agent_restart_force_relay(RNetIceAgent *a) {
  // Relay-only against a peer without a relay would leave nothing to pair with.
  if (!a || !a->has_turn || a->relay_fallback_done || a->relay_failed || a->peer_relay == RNET_ICE_PEER_RELAY_NONE)
    return -1;
  // The old agent first: its callbacks read force_relay until it is gone.
  reset_runtime(a);
  a->force_relay = 1;
  a->relay_fallback_done = 1;
  fprintf(stderr,
          "rnet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
  a->frozen = 0;
  if (!make_nice(a)) return -1;
  if (a->offerer) return gather_now(a) == 0 ? 0 : -1;
  a->gather_pending = 1;
  return 0;
}

void rnet_ice_agent_test_deliver(RNetIceAgent *a, const uint8_t *data, size_t len) {
  if (a) deliver(a, data, len);
}
void rnet_ice_agent_test_local_candidate(RNetIceAgent *a, const char *text) {
  if (a) queue_candidate(a, text);
}
void rnet_ice_agent_test_gathering_done(RNetIceAgent *a) {
  if (a) mark_gathering_done(a);
}

namespace {
void ops_selected(RNetIceAgent *a, char *p, size_t ps, char *l, size_t ls, char *r, size_t rs) {
  rnet_ice_agent_selected_info(a, p, ps, l, ls, r, rs);
}
const RNetIceOps kOps = {
    rnet_ice_agent_create,       rnet_ice_agent_destroy,
    rnet_ice_agent_start_gathering, rnet_ice_agent_poll,
    rnet_ice_agent_push_signal,  rnet_ice_agent_send,
    rnet_ice_agent_recv,         rnet_ice_agent_state,
    ops_selected,                rnet_ice_agent_set_emit,
    rnet_ice_agent_freeze,       rnet_ice_agent_recv_drops,
    rnet_ice_agent_has_turn,     rnet_ice_agent_is_force_relay,
    rnet_ice_agent_relay_fallback_done, rnet_ice_agent_remote_only_private,
    rnet_ice_agent_restart_force_relay, rnet_ice_agent_relay_status,
    rnet_ice_agent_peer_relay,
};
}  // namespace

const RNetIceOps *rnet_ice_agent_ops_table(void) { return &kOps; }
void rnet_ice_agent_install_ops(void) { rnet_ice_ops_install(&kOps); }

}  // extern "C"
