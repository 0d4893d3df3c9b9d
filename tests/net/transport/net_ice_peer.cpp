// One peer of a two-seat match over the ICE agent, as a process of its own,
// for the tests that put each peer in its own network namespace behind a
// NAT. Signals go out on stdout and come in on stdin as lines
// "SIG <type> <flag> <text as hex>", so the test carries them like a lobby.
// It prints "CONNECTED <ms>" when its ICE path first comes up and, in a
// match, "RUNNING <ms>" when the match starts (milliseconds since it began:
// figures for the test's report, never a verdict).
// When the match has admitted --ticks ticks it prints "PATH <type>",
// "RELAY <relay status>", "DIGEST <hex>" and "DONE", keeps the link up a
// little for the other side, and exits 0; without progress for --timeout-ms
// it exits 1. When the session says it cannot connect at all it prints
// "RELAY <relay status>" and "FAILED <reason>" and exits 3.
// With --blob BYTES there is no match: the host sends one blob of that size
// over the blob transfer and the guest receives it; both print the digest of
// the bytes (sent or received) and the path.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "net/transport/ice_agent.h"
#include "net/transport/ice_xfer.h"
#include "net/transport/os_layer.h"
#include "net/transport/session.h"

namespace {

uint32_t g_digest = 2166136261u;
uint32_t g_published = 0;

void sample(uint32_t tick, RNetInputSample *out, void *user) {
  int seat = *static_cast<int *>(user);
  out->length = 4;
  for (int i = 0; i < 4; i++) out->bytes[i] = uint8_t(seat * 31 + tick * 7 + i * 3 + (tick >> 8));
}

void publish(uint32_t tick, const RNetInputSample *samples, uint32_t count, void *) {
  auto mix = [](uint8_t b) { g_digest = (g_digest ^ b) * 16777619u; };
  for (int i = 0; i < 4; i++) mix(uint8_t(tick >> (8 * i)));
  for (uint32_t k = 0; k < count; k++)
    for (uint16_t i = 0; i < samples[k].length; i++) mix(samples[k].bytes[i]);
  g_published++;
}

void emit(const RNetIceSignal *s, void *) {
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (const char *p = s->text; *p; p++) {
    hex.push_back(digits[uint8_t(*p) >> 4]);
    hex.push_back(digits[uint8_t(*p) & 15]);
  }
  printf("SIG %u %u %s\n", s->type, s->flag, hex.empty() ? "-" : hex.c_str());
  fflush(stdout);
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes one "SIG" line into a signal; false for anything else.
bool parse_line(const std::string &line, RNetIceSignal *out) {
  unsigned type = 0, flag = 0;
  char hex[2 * RNET_ICE_SIGNAL_TEXT + 2];
  if (line.size() > sizeof hex + 32) return false;
  if (sscanf(line.c_str(), "SIG %u %u %4097s", &type, &flag, hex) != 3) return false;
  memset(out, 0, sizeof *out);
  out->type = type;
  out->flag = uint8_t(flag);
  if (strcmp(hex, "-") == 0) return true;
  size_t n = strlen(hex);
  if (n % 2 || n / 2 >= RNET_ICE_SIGNAL_TEXT) return false;
  for (size_t i = 0; i < n / 2; i++) {
    int hi = hexval(hex[2 * i]), lo = hexval(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->text[i] = char(hi * 16 + lo);
  }
  return true;
}

const char *arg(int argc, char **argv, const char *name, const char *def) {
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], name) == 0) return argv[i + 1];
  return def;
}

// The relay status as the session's statistics name it.
const char *relay_name(uint32_t status) {
  switch (status) {
    case RNET_ICE_RELAY_GATHERING: return "gathering";
    case RNET_ICE_RELAY_ALLOCATED: return "allocated";
    case RNET_ICE_RELAY_FAILED: return "failed";
  }
  return "";
}

// Prints "CONNECTED <ms>" once, the first time the ICE state is up.
void note_connected(uint32_t ice_state, uint64_t start, bool *said) {
  if (*said || (ice_state != RNET_ICE_CONNECTED && ice_state != RNET_ICE_COMPLETED)) return;
  *said = true;
  printf("CONNECTED %llu\n", (unsigned long long)(rnet_os_monotonic_ms() - start));
  fflush(stdout);
}

uint32_t digest_of(const uint8_t *p, uint64_t n) {
  uint32_t d = 2166136261u;
  for (uint64_t i = 0; i < n; i++) d = (d ^ p[i]) * 16777619u;
  return d;
}

// Reads "SIG" lines from stdin (non-blocking) and hands them on.
template <typename Push>
void read_signals(std::string &inbuf, bool &input_open, Push push) {
  if (!input_open) return;
  char buf[8192];
  ssize_t n = read(0, buf, sizeof buf);
  if (n > 0) {
    inbuf.append(buf, size_t(n));
    if (inbuf.size() > (1u << 20)) inbuf.clear();
  } else if (n == 0) {
    input_open = false;
  }
  size_t nl;
  while ((nl = inbuf.find('\n')) != std::string::npos) {
    RNetIceSignal sig;
    if (parse_line(inbuf.substr(0, nl), &sig)) push(&sig);
    inbuf.erase(0, nl + 1);
  }
}

int run_blob(bool host, uint64_t bytes, uint64_t timeout, const RNetIceConfig &ic) {
  RNetIceXfer *x = nullptr;
  if (rnet_ice_xfer_open(&x, &ic, emit, nullptr) != 0) {
    fprintf(stderr, "net_ice_peer: cannot open the transfer\n");
    return 1;
  }
  uint32_t sent_digest = 0;
  if (host) {
    auto *data = static_cast<uint8_t *>(malloc(bytes ? bytes : 1));
    for (uint64_t i = 0; i < bytes; i++) data[i] = uint8_t(i * 13 + (i >> 11));
    sent_digest = digest_of(data, bytes);
    if (rnet_ice_xfer_queue_blob(x, data, int64_t(bytes)) != 0) return 1;
  }
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string inbuf;
  bool input_open = true;
  const uint64_t start = rnet_os_monotonic_ms();
  uint64_t done_at = 0;
  bool connected = false;
  for (;;) {
    read_signals(inbuf, input_open, [&](const RNetIceSignal *sig) { rnet_ice_xfer_push_signal(x, sig); });
    rnet_ice_xfer_pump(x);
    note_connected(rnet_ice_xfer_state(x), start, &connected);
    uint64_t now = rnet_os_monotonic_ms();
    char why[160];
    if (rnet_ice_xfer_failed(x, why, sizeof why)) {
      printf("RELAY %s\nFAILED %s\n", relay_name(rnet_ice_agent_relay_status(x->agent)), why);
      fflush(stdout);
      rnet_ice_xfer_close(&x);
      return 3;
    }
    bool finished = false;
    uint32_t digest = 0;
    if (!done_at && host && rnet_ice_xfer_send_idle(x)) {
      finished = true;
      digest = sent_digest;
    }
    uint8_t *got = nullptr;
    uint64_t len = 0;
    if (!done_at && !host && rnet_ice_xfer_take_blob(x, &got, &len)) {
      finished = len == bytes;
      digest = digest_of(got, len);
      free(got);
      if (!finished) fprintf(stderr, "net_ice_peer: a blob of %llu bytes\n", (unsigned long long)len);
    }
    if (finished) {
      char path[16], local[64], remote[64];
      rnet_ice_xfer_path(x, path, sizeof path);
      rnet_ice_agent_selected_info(x->agent, nullptr, 0, local, sizeof local, remote, sizeof remote);
      printf("PATH %s\nLOCAL %s\nREMOTE %s\nRELAY %s\nDIGEST %08x\nDONE\n", path, local, remote,
             relay_name(rnet_ice_agent_relay_status(x->agent)), digest);
      fflush(stdout);
      done_at = now;
    }
    if (done_at && now - done_at > 1500) break;
    if (!done_at && now - start > timeout) {
      fprintf(stderr, "net_ice_peer: blob timed out, progress %d\n", rnet_ice_xfer_progress(x));
      rnet_ice_xfer_close(&x);
      return 1;
    }
    rnet_os_sleep_micros(1000);
  }
  rnet_ice_xfer_close(&x);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const bool host = strcmp(arg(argc, argv, "--role", "host"), "host") == 0;
  const uint32_t ticks = uint32_t(atoi(arg(argc, argv, "--ticks", "1000")));
  const uint64_t timeout = uint64_t(atoi(arg(argc, argv, "--timeout-ms", "60000")));
  std::string stun = arg(argc, argv, "--stun", ""), turn = arg(argc, argv, "--turn", "");
  const char *user = arg(argc, argv, "--user", nullptr), *pass = arg(argc, argv, "--pass", nullptr);
  char stun_host[64] = "", turn_host[64] = "";
  uint16_t stun_port = 0, turn_port = 0;
  if (!stun.empty() && rnet_os_parse_hostport(stun.c_str(), stun_host, sizeof stun_host, &stun_port) != 0) return 2;
  if (!turn.empty() && rnet_os_parse_hostport(turn.c_str(), turn_host, sizeof turn_host, &turn_port) != 0) return 2;

  rnet_ice_agent_install_ops();
  const uint64_t blob = uint64_t(strtoull(arg(argc, argv, "--blob", "0"), nullptr, 10));
  int seat = host ? 0 : 1;
  RNetSessionConfig c{};
  c.seat_count = 2;
  c.local_seat = uint8_t(seat);
  c.input_delay = 3;
  c.resend_window = 3;
  c.session_id = 0x1CE;
  c.magic = RNET_PROTO_MAGIC;
  RNetSessionCallbacks cb{sample, publish, nullptr, emit, &seat};
  RNetSession *s = rnet_session_create(&c, &cb);
  RNetIceConfig ic{};
  ic.stun_host = stun_host;
  ic.stun_port = stun_port;
  if (turn_host[0]) {
    ic.turn_host = turn_host;
    ic.turn_port = turn_port;
    ic.turn_user = user;
    ic.turn_password = pass;
  }
  ic.offerer = host ? 1 : 0;
  if (blob) {
    rnet_session_destroy(s);
    return run_blob(host, blob, timeout, ic);
  }
  if (!s || rnet_session_start_ice(s, &ic) != 0) {
    fprintf(stderr, "net_ice_peer: cannot start\n");
    return 1;
  }
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string inbuf;
  const uint64_t start = rnet_os_monotonic_ms();
  uint64_t done_at = 0;
  bool input_open = true;
  bool connected = false, running = false;
  for (;;) {
    if (input_open) {
      char buf[8192];
      ssize_t n = read(0, buf, sizeof buf);
      if (n > 0) {
        inbuf.append(buf, size_t(n));
        if (inbuf.size() > (1u << 20)) inbuf.clear();  // a runaway writer: drop, never grow without bound
      } else if (n == 0) {
        input_open = false;
      }
      size_t nl;
      while ((nl = inbuf.find('\n')) != std::string::npos) {
        RNetIceSignal sig;
        if (parse_line(inbuf.substr(0, nl), &sig)) rnet_session_push_signal(s, &sig);
        inbuf.erase(0, nl + 1);
      }
    }
    rnet_session_pump(s);
    note_connected(rnet_session_ice_state(s), start, &connected);
    if (!running && rnet_session_is_running(s)) {
      running = true;
      printf("RUNNING %llu\n", (unsigned long long)(rnet_os_monotonic_ms() - start));
      fflush(stdout);
    }
    char why[160];
    if (rnet_session_connect_failure(s, why, sizeof why)) {
      RNetSessionStats st;
      rnet_session_get_stats(s, &st);
      printf("RELAY %s\nFAILED %s\n", st.relay, why);
      fflush(stdout);
      rnet_session_destroy(s);
      return 3;
    }
    if (g_published < ticks && rnet_session_is_running(s) && rnet_session_try_admit(s, rnet_session_sim_tick(s)))
      rnet_session_advance(s);
    uint64_t now = rnet_os_monotonic_ms();
    if (g_published >= ticks && !done_at) {
      RNetSessionStats st;
      rnet_session_get_stats(s, &st);
      printf("PATH %s\nLOCAL %s\nREMOTE %s\nRELAY %s\nDIGEST %08x\nDONE\n", st.path, st.local_addr, st.remote_addr,
             st.relay, g_digest);
      fflush(stdout);
      done_at = now;
    }
    if (done_at && now - done_at > 1500) break;
    if (!done_at && now - start > timeout) {
      fprintf(stderr, "net_ice_peer: timed out at %u ticks, ICE state %u\n", g_published, rnet_session_ice_state(s));
      rnet_session_destroy(s);
      return 1;
    }
    rnet_os_sleep_micros(1000);
  }
  rnet_session_send_bye(s);
  rnet_session_destroy(s);
  return 0;
}
