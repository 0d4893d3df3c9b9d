// net_xfer: moves one blob between two processes over a real LAN session, for
// trying save-state transfers by hand.
//
//   net_xfer host  [--bind 127.0.0.1:0] (--file PATH | --size BYTES) [--op N] [--frame-ms MS]
//   net_xfer guest --peer HOST:PORT [--bind 0.0.0.0:0] [--have PATH] [--out PATH] [--frame-ms MS]
//
// The host prints the port it listens on, waits for the guest, first probes
// whether the guest already holds the blob (--have names the guest's copy),
// sends it when not, then both play 120 ticks (and on a little for the peer)
// and say goodbye. Each side prints the size, checksum and milliseconds of what
// it sent or received.
// RNET_SIM_LOSS_PCT / RNET_SIM_LATENCY_MS make the link worse.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/transport/os_layer.h"
#include "net/transport/session.h"

namespace {

struct Options {
  bool host = false;
  std::string bind, peer, file, have, out;  // bind: empty takes the role's default
  uint32_t size = 0;
  int op = 6;
  int frame_ms = 16;
};

void sample(uint32_t tick, RNetInputSample *out, void *) {
  out->length = 1;
  out->bytes[0] = uint8_t(tick);
}
uint32_t g_published = 0;
// Ticks each side counts after the transfer, and the ticks it plays on so that
// a peer that finished the transfer a little later reaches the same count.
constexpr uint32_t kTicksAfterTransfer = 120;
constexpr uint32_t kTicksForThePeer = 30;
void publish(uint32_t, const RNetInputSample *, uint32_t, void *) { g_published++; }

bool read_file(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    out->insert(out->end(), buf, buf + n);
    if (out->size() > RNET_STATE_BLOB_MAX) break;
  }
  fclose(f);
  return true;
}

bool write_file(const std::string &path, const uint8_t *d, uint32_t n) {
  std::string tmp = path + ".part";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(d, 1, n, f) == n;
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    remove(tmp.c_str());
    return false;
  }
  return true;
}

int usage() {
  fprintf(stderr,
          "usage: net_xfer host [--bind H:P] (--file PATH | --size BYTES) [--op N] [--frame-ms MS]\n"
          "       net_xfer guest --peer H:P [--bind H:P] [--have PATH] [--out PATH] [--frame-ms MS]\n");
  return 2;
}

bool parse(int argc, char **argv, Options *o) {
  if (argc < 2) return false;
  std::string role = argv[1];
  if (role != "host" && role != "guest") return false;
  o->host = role == "host";
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char *v = argv[++i];
    if (a == "--bind")
      o->bind = v;
    else if (a == "--peer")
      o->peer = v;
    else if (a == "--file")
      o->file = v;
    else if (a == "--have")
      o->have = v;
    else if (a == "--out")
      o->out = v;
    else if (a == "--size")
      o->size = uint32_t(strtoul(v, nullptr, 10));
    else if (a == "--op")
      o->op = atoi(v);
    else if (a == "--frame-ms")
      o->frame_ms = atoi(v);
    else
      return false;
  }
  if (o->frame_ms < 0 || o->frame_ms > 1000) return false;
  // The host listens on loopback unless told otherwise; the guest binds every
  // address, so it reaches a host on another machine as well as this one.
  if (o->bind.empty()) o->bind = o->host ? "127.0.0.1:0" : "0.0.0.0:0";
  return o->host ? (!o->file.empty() || o->size > 0) : !o->peer.empty();
}

// One frame: pump, admit a tick when the session lets us, wait out the frame.
void frame(RNetSession *s, const Options &o) {
  rnet_session_pump(s);
  if (rnet_session_is_running(s) && !rnet_session_state_busy(s) && rnet_session_try_admit(s, rnet_session_sim_tick(s)))
    rnet_session_advance(s);
  if (o.frame_ms) rnet_os_sleep_micros(uint32_t(o.frame_ms) * 1000u);  // a 60 Hz loop by default
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  std::vector<uint8_t> blob;
  if (o.host) {
    if (!o.file.empty()) {
      if (!read_file(o.file, &blob)) {
        fprintf(stderr, "net_xfer: cannot read %s\n", o.file.c_str());
        return 1;
      }
    } else {
      blob.resize(o.size);
      for (size_t i = 0; i < blob.size(); i++) blob[i] = uint8_t((i * 2654435761u) >> 11);
    }
    if (blob.empty() || blob.size() > RNET_STATE_BLOB_MAX) {
      fprintf(stderr, "net_xfer: a blob is 1 to %u bytes (this one: %zu)\n", RNET_STATE_BLOB_MAX, blob.size());
      return 1;
    }
  }
  RNetSessionConfig c{};
  c.seat_count = 2;
  c.local_seat = o.host ? 0 : 1;
  c.input_delay = 3;
  c.resend_window = 3;
  c.session_id = 0x0B10B;
  c.magic = RNET_PROTO_MAGIC;
  RNetSessionCallbacks cb{sample, publish, nullptr, nullptr, nullptr};
  RNetSession *s = rnet_session_create(&c, &cb);
  if (!s || rnet_session_start_lan(s, o.bind.c_str(), o.host ? "" : o.peer.c_str()) != 0) {
    fprintf(stderr, "net_xfer: cannot start the session\n");
    rnet_session_destroy(s);
    return 1;
  }
  if (o.host) {
    RNetEndpoint ep{};
    rnet_session_local_endpoint(s, &ep);
    char host[64] = "";
    uint16_t port = 0;
    if (rnet_os_parse_hostport(o.bind.c_str(), host, sizeof host, &port) != 0) snprintf(host, sizeof host, "127.0.0.1");
    printf("listening on %s:%u\n", host, unsigned(rnet_os_endpoint_port(&ep)));
    fflush(stdout);
  }
  uint64_t deadline = rnet_os_monotonic_ms() + 30000;
  while (!rnet_session_is_running(s) && rnet_os_monotonic_ms() < deadline) frame(s, o);
  if (!rnet_session_is_running(s)) {
    fprintf(stderr, "net_xfer: no peer within 30 s\n");
    rnet_session_destroy(s);
    return 1;
  }
  int rc = 0;
  if (o.host) {
    uint32_t size = uint32_t(blob.size()), sum = rnet_checksum(blob.data(), size);
    uint64_t t0 = rnet_os_monotonic_ms();
    bool skip = false;
    if (rnet_session_state_probe(s, o.op, 0, size, sum) == 0) {
      int all = 0;
      while (!rnet_session_state_probe_take_reply(s, &all) && rnet_os_monotonic_ms() < deadline) frame(s, o);
      skip = all == 1;
      rnet_session_state_probe_finish(s);
    }
    if (skip) {
      printf("host: the guest already holds %u bytes (fnv %08x); nothing sent\n", size, sum);
    } else if (rnet_session_state_begin(s, o.op, 0, blob.data(), size) != 0) {
      fprintf(stderr, "net_xfer: the transfer was refused\n");
      rc = 1;
    } else {
      while (!rnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr) &&
             rnet_os_monotonic_ms() < deadline + 60000)
        frame(s, o);
      rnet_session_state_finish(s, 0);
      printf("host: sent %u bytes (fnv %08x) in %llu ms\n", size, sum,
             (unsigned long long)(rnet_os_monotonic_ms() - t0));
    }
  } else {
    uint64_t t0 = 0;
    bool done = false;
    std::vector<uint8_t> have;
    bool has = !o.have.empty() && read_file(o.have, &have);
    while (!done && rnet_os_monotonic_ms() < deadline + 60000) {
      frame(s, o);
      uint8_t op, ss;
      uint32_t size, digest;
      if (rnet_session_state_probe_pending(s, &op, &ss, &size, &digest)) {
        bool match = has && have.size() == size && rnet_checksum(have.data(), have.size()) == digest;
        rnet_session_state_probe_reply(s, match);
        printf("guest: asked for %u bytes (fnv %08x): %s\n", size, digest, match ? "held already" : "not held");
        if (match) done = true;
        t0 = rnet_os_monotonic_ms();
      }
      if (rnet_session_state_inbound_mask(s) && !t0) t0 = rnet_os_monotonic_ms();
      const uint8_t *d;
      if (rnet_session_state_take_ready(s, &op, &ss, &d, &size)) {
        printf("guest: received op %u, %u bytes (fnv %08x) in %llu ms\n", unsigned(op), size, rnet_checksum(d, size),
               (unsigned long long)(rnet_os_monotonic_ms() - t0));
        if (!o.out.empty() && !write_file(o.out, d, size)) {
          fprintf(stderr, "net_xfer: cannot write %s\n", o.out.c_str());
          rc = 1;
        }
        rnet_session_state_finish(s, 0);
        done = true;
      }
    }
    if (!done) {
      fprintf(stderr, "net_xfer: nothing arrived\n");
      rc = 1;
    }
  }
  // The match goes on after the transfer. The two sides finish the transfer a
  // few ticks apart (lockstep keeps them within the input delay), so each
  // plays on past its own count before it says goodbye: the peer still needs
  // this side's inputs to reach its count.
  uint32_t before = g_published;
  uint64_t until = rnet_os_monotonic_ms() + 20000;
  bool said = false;
  const auto say = [&] {
    printf("%s: played %u ticks after the transfer\n", o.host ? "host" : "guest", g_published - before);
    fflush(stdout);
    said = true;
  };
  while (g_published < before + kTicksAfterTransfer + kTicksForThePeer && rnet_os_monotonic_ms() < until &&
         !rnet_session_peer_disconnected(s, 5000)) {
    frame(s, o);
    if (!said && g_published >= before + kTicksAfterTransfer) say();
  }
  if (!said) say();
  for (int i = 0; i < 10; i++) frame(s, o);
  rnet_session_send_bye(s);
  rnet_session_destroy(s);
  return rc;
}
