// Linux form of the OS layer: POSIX sockets, clock_gettime, clock_nanosleep,
// getrandom and getaddrinfo.
#include "net/transport/os_layer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// The build stops if a field change alters the endpoint's size. The conversions below copy field
// by field, so they need no matching layout between the two structs.
static_assert(sizeof(RNetEndpoint) == 16, "endpoint is the 16-byte IPv4 socket address");
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in layout");

namespace {

// Port and address are already in network order and are copied without swapping. The endpoint's
// own family is not looked at: AF_INET is written whatever it holds.
sockaddr_in to_sockaddr(const RNetEndpoint &ep) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = ep.port_be;
  sa.sin_addr.s_addr = ep.addr_be;
  return sa;
}

// The family is stamped as IPv4 without looking at sa, so a caller that may hold another kind of
// address has to check sin_family first, as rnet_os_local_endpoint does.
RNetEndpoint from_sockaddr(const sockaddr_in &sa) {
  RNetEndpoint ep;
  memset(&ep, 0, sizeof ep);
  ep.family = RNET_OS_AF_INET;
  ep.port_be = sa.sin_port;
  ep.addr_be = sa.sin_addr.s_addr;
  return ep;
}

// Handles are 64 bits wide and descriptors are ints. A value above 0x7fffffff, the invalid handle
// included, becomes -1, so callers need only test for a negative descriptor. Handle 0 passes as
// descriptor 0, which is why a zeroed record is not an unset one.
int fd_of(RNetSocket s) { return s > 0x7fffffffu ? -1 : int(s); }

// Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12,345. A clock that cannot be
// read gives 0.
uint64_t system_monotonic_ms() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint64_t system_wall_ms() {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void system_sleep_micros(uint32_t micros) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    // With no current time there is no deadline to build, so this falls back to a relative sleep,
    // which a signal can cut short.
    usleep(micros);
    return;
  }
  // An absolute deadline, so a signal part-way through does not stretch the sleep.
  uint64_t ns = uint64_t(ts.tv_nsec) + uint64_t(micros) * 1000u;
  // Carries whole seconds out of the sum, because clock_nanosleep refuses a tv_nsec of
  // 1,000,000,000 or more. At 999,999,000 ns a sleep of 5 us makes 1,000,004,000: one second more
  // and 4,000 ns.
  ts.tv_sec += time_t(ns / 1000000000u);
  ts.tv_nsec = long(ns % 1000000000u);
  // clock_nanosleep returns its error instead of setting errno. Only an interruption repeats the
  // call, with the same deadline; another error ends the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

RNetOsClock g_clock_storage;
// Null means the system clock. The storage is filled before the pointer is published with release
// order, so a reader that loads the pointer with acquire order sees the fields written before it.
std::atomic<const RNetOsClock *> g_clock{nullptr};
// The function and its user pointer sit in one record so that a single pointer store publishes
// both together.
struct WaitHook {
  RNetOsWaitReadable wait;
  void *user;
};
WaitHook g_wait_storage;
std::atomic<const WaitHook *> g_wait{nullptr};

uint64_t manual_now(void *user) { return static_cast<RNetManualClock *>(user)->now_ms; }
// Wall time is the base plus the manual time, so a manual sleep moves both clocks by the same
// amount: base 1,000 and now_ms 250 read as 1,250.
uint64_t manual_wall(void *user) {
  auto *c = static_cast<RNetManualClock *>(user);
  return c->wall_base_ms + c->now_ms;
}
// Rounding up makes any non-zero sleep advance the clock, so a loop that sleeps towards a deadline
// gets there: 1 us adds 1 ms, 1,000 us add 1 ms and 1,001 us add 2. Widening to 64 bits first
// keeps the added 999 from wrapping.
void manual_sleep(void *user, uint32_t micros) {
  static_cast<RNetManualClock *>(user)->now_ms += (uint64_t(micros) + 999u) / 1000u;
}

// A negative time-out is turned into 0, since poll itself would take it as waiting without end.
// Hang-up and error count as readable so that the caller goes on to receive and learns the cause
// there.
int poll_readable(int fd, int timeout_ms) {
  pollfd p;
  p.fd = fd;
  p.events = POLLIN | POLLPRI;
  p.revents = 0;
  int r = poll(&p, 1, timeout_ms > 0 ? timeout_ms : 0);
  if (r < 0) return -1;
  if (r == 0) return 0;
  return (p.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) ? 1 : 0;
}

}  // namespace

extern "C" {

int rnet_os_startup(void) { return 0; }

int rnet_os_socket_valid(RNetSocket s) { return s != RNET_OS_INVALID_SOCKET ? 1 : 0; }

RNetSocket rnet_os_socket_create_dgram(void) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd < 0 ? RNET_OS_INVALID_SOCKET : RNetSocket(fd);
}

// Storing the invalid value makes a second call harmless; otherwise it could close a descriptor
// number the system has since given to something else. Only this variable is reset, so other
// copies of the handle keep the old number.
void rnet_os_socket_destroy(RNetSocket *s) {
  if (!s || !rnet_os_socket_valid(*s)) return;
  int fd = fd_of(*s);
  if (fd >= 0) close(fd);
  *s = RNET_OS_INVALID_SOCKET;
}

static int set_int_opt(RNetSocket s, int level, int name, int value) {
  int fd = fd_of(s);
  if (fd < 0) return -1;
  return setsockopt(fd, level, name, &value, sizeof value);
}

int rnet_os_setsockopt_reuseaddr(RNetSocket s, int flag) {
  return set_int_opt(s, SOL_SOCKET, SO_REUSEADDR, flag ? 1 : 0);
}
int rnet_os_setsockopt_broadcast(RNetSocket s, int flag) {
  return set_int_opt(s, SOL_SOCKET, SO_BROADCAST, flag ? 1 : 0);
}
// Linux caps the request at a system-wide limit without reporting an error, so a result of 0 does
// not prove that the full size was granted.
int rnet_os_setsockopt_recvbuf(RNetSocket s, int bytes) { return set_int_opt(s, SOL_SOCKET, SO_RCVBUF, bytes); }

int rnet_os_bind(RNetSocket s, const RNetEndpoint *ep) {
  int fd = fd_of(s);
  if (fd < 0 || !ep) return -1;
  sockaddr_in sa = to_sockaddr(*ep);
  return bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int rnet_os_local_endpoint(RNetSocket s, RNetEndpoint *out) {
  int fd = fd_of(s);
  if (fd < 0 || !out) return -1;
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  // The family is checked because a handle may be an IPv6 socket from
  // rnet_os_socket_create_stream_for, whose address from_sockaddr would mislabel as IPv4.
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || sa.sin_family != AF_INET) return -1;
  *out = from_sockaddr(sa);
  return 0;
}

int rnet_os_set_nonblocking(RNetSocket s) {
  int fd = fd_of(s);
  if (fd < 0) return -1;
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int rnet_os_recvfrom(RNetSocket s, void *buf, size_t size, RNetEndpoint *from, int *would_block) {
  // Cleared before the argument checks, so a call refused for a bad handle or buffer does not look
  // like an empty queue.
  if (would_block) *would_block = 0;
  int fd = fd_of(s);
  if (fd < 0 || (!buf && size)) return -1;
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  memset(&sa, 0, sizeof sa);
  ssize_t n;
  do {
    n = recvfrom(fd, buf, size, 0, reinterpret_cast<sockaddr *>(&sa), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
    return -1;
  }
  if (from) *from = from_sockaddr(sa);
  // 0 is a valid result here: UDP allows an empty datagram. Only a negative value means that
  // nothing was received.
  return int(n);
}

int rnet_os_sendto(RNetSocket s, const void *data, size_t len, const RNetEndpoint *to) {
  int fd = fd_of(s);
  if (fd < 0 || !to || (!data && len)) return -1;
  sockaddr_in sa = to_sockaddr(*to);
  ssize_t n;
  do {
    n = sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : int(n);
}

// Without this option the kernel attaches no address record to a datagram, and
// rnet_os_recvfrom_local leaves *local_be at 0.
int rnet_os_set_local_address_info(RNetSocket s) { return set_int_opt(s, IPPROTO_IP, IP_PKTINFO, 1); }

namespace {
// One datagram's message record with room for one IP_PKTINFO: the address,
// the one buffer and the control bytes the caller keeps.
struct PktInfoMsg {
  sockaddr_in sa{};
  iovec iov{};
  // CMSG_FIRSTHDR treats these bytes as a cmsghdr, so the array needs that type's alignment.
  // CMSG_SPACE counts the header and the padding as well as the payload.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  PktInfoMsg(void *data, size_t len) {
    iov = iovec{data, len};
    msg.msg_name = &sa;
    msg.msg_namelen = sizeof sa;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  // msg points at sa, iov and control inside this same object, so a copy would still refer to the
  // original's members.
  PktInfoMsg(const PktInfoMsg &) = delete;
  PktInfoMsg &operator=(const PktInfoMsg &) = delete;
};
}  // namespace

int rnet_os_recvfrom_local(RNetSocket s, void *buf, size_t size, RNetEndpoint *from, uint32_t *local_be,
                           int *would_block) {
  if (would_block) *would_block = 0;
  // 0 stands for unknown, and rnet_os_sendto_from takes 0 as leaving the choice to the route, so a
  // caller can hand this value back for its answer without testing it.
  if (local_be) *local_be = 0;
  int fd = fd_of(s);
  if (fd < 0 || (!buf && size)) return -1;
  // Built anew for each call: recvmsg overwrites msg_namelen and msg_controllen with what it
  // stored, so a reused record could offer the next datagram too little room.
  PktInfoMsg m(buf, size);
  msghdr &msg = m.msg;
  ssize_t n;
  do {
    n = recvmsg(fd, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
    return -1;
  }
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c && local_be; c = CMSG_NXTHDR(&msg, c)) {
    // Other control messages are skipped, and so is a record too short for the whole in_pktinfo
    // that is copied next.
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO || c->cmsg_len < CMSG_LEN(sizeof(in_pktinfo)))
      continue;
    in_pktinfo info;
    // Copied out with memcpy because the payload's position is not guaranteed to be aligned for
    // in_pktinfo.
    memcpy(&info, CMSG_DATA(c), sizeof info);
    *local_be = info.ipi_spec_dst.s_addr;  // the local address an answer leaves from (for a broadcast: the interface's)
  }
  if (from) *from = from_sockaddr(m.sa);
  return int(n);
}

int rnet_os_sendto_from(RNetSocket s, const void *data, size_t len, const RNetEndpoint *to, uint32_t local_be) {
  if (local_be == 0) return rnet_os_sendto(s, data, len, to);
  int fd = fd_of(s);
  if (fd < 0 || !to || (!data && len)) return -1;
  // iovec has no const form; sendmsg only reads through the pointer, so the caller's data stays
  // unchanged.
  PktInfoMsg m(const_cast<void *>(data), len);
  m.sa = to_sockaddr(*to);
  msghdr &msg = m.msg;
  // The constructor set msg_controllen to the full size of control, so there is room for a header
  // and this cannot be null.
  cmsghdr *c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counted for the buffer. The receive
  // loop compares against the same measure.
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = local_be;  // the source address; the route still picks the interface
  memcpy(CMSG_DATA(c), &info, sizeof info);
  ssize_t n;
  do {
    n = sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : int(n);
}

int rnet_os_poll_recv(RNetSocket s, int timeout_ms) {
  int fd = fd_of(s);
  if (!rnet_os_socket_valid(s) || fd < 0) return -1;
  const WaitHook *h = timeout_ms > 0 ? g_wait.load(std::memory_order_acquire) : nullptr;
  if (!h) return poll_readable(fd, timeout_ms);
  // Looks before asking the hook, so data that is already waiting is reported without the test's
  // clock being moved. An error also returns here.
  int r = poll_readable(fd, 0);
  if (r != 0) return r;
  return h->wait(h->user, s, timeout_ms) ? poll_readable(fd, 0) : poll_readable(fd, timeout_ms);
}

// The wait hook is not consulted here: a positive time-out waits in real time even under a manual
// clock.
int rnet_os_poll_send(RNetSocket s, int timeout_ms) {
  int fd = fd_of(s);
  if (!rnet_os_socket_valid(s) || fd < 0) return -1;
  pollfd p;
  p.fd = fd;
  p.events = POLLOUT;
  p.revents = 0;
  int r = poll(&p, 1, timeout_ms > 0 ? timeout_ms : 0);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // A failed connect also ends up here as 1, through POLLERR or POLLHUP. Whether the connection
  // stands is for rnet_os_connect_poll to tell.
  return (p.revents & (POLLOUT | POLLHUP | POLLERR)) ? 1 : 0;
}

// Read it straight after the failing call, since a later system call may overwrite it. Calls
// refused by their own argument checks do not set errno, so the value is then an older one.
int rnet_os_last_error(void) { return errno; }

uint64_t rnet_os_wall_ms(void) {
  const RNetOsClock *c = g_clock.load(std::memory_order_acquire);
  if (c && c->wall_ms) return c->wall_ms(c->user);
  return system_wall_ms();
}

uint64_t rnet_os_monotonic_ms(void) {
  const RNetOsClock *c = g_clock.load(std::memory_order_acquire);
  if (c && c->monotonic_ms) return c->monotonic_ms(c->user);
  return system_monotonic_ms();
}

void rnet_os_sleep_micros(uint32_t micros) {
  if (micros == 0) return;
  const RNetOsClock *c = g_clock.load(std::memory_order_acquire);
  if (c && c->sleep_micros) {
    c->sleep_micros(c->user, micros);
    return;
  }
  system_sleep_micros(micros);
}

void rnet_os_clock_install(const RNetOsClock *clock) {
  // Null goes through the full reset, so it removes an installed wait hook too, not just the
  // clock.
  if (!clock) {
    rnet_os_clock_reset();
    return;
  }
  // The pointer is withdrawn before the storage is rewritten, so a thread that loads it during the
  // copy gets null and uses the system clock.
  g_clock.store(nullptr, std::memory_order_release);
  g_clock_storage = *clock;
  g_clock.store(&g_clock_storage, std::memory_order_release);
}

void rnet_os_clock_reset(void) {
  g_clock.store(nullptr, std::memory_order_release);
  g_wait.store(nullptr, std::memory_order_release);
}

void rnet_os_wait_readable_install(RNetOsWaitReadable wait, void *user) {
  g_wait.store(nullptr, std::memory_order_release);
  // The store above has already removed the old hook, so null needs nothing more.
  if (!wait) return;
  g_wait_storage = WaitHook{wait, user};
  g_wait.store(&g_wait_storage, std::memory_order_release);
}

void rnet_os_clock_install_manual(RNetManualClock *clock) {
  if (!clock) {
    rnet_os_clock_reset();
    return;
  }
  // This local record may go out of scope because the install copies it. The copy still holds the
  // caller's clock pointer, so that object has to live until the clock is replaced or reset.
  RNetOsClock c{clock, manual_now, manual_wall, manual_sleep};
  rnet_os_clock_install(&c);
}

int rnet_os_random_bytes(void *buf, size_t len) {
  if (len == 0) return 0;
  if (!buf) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Earlier rounds may have filled part of buf, so its content must not be used after -1.
      return -1;
    }
    // No progress would repeat this loop forever, so it counts as a failure.
    if (n == 0) return -1;
    p += n;
    len -= size_t(n);
  }
  return 0;
}

int rnet_os_parse_hostport(const char *text, char *host, size_t host_size, uint16_t *port) {
  if (!text || !port) return -1;
  // Splitting at the last colon leaves earlier ones in the host: "a:b:80" gives host "a:b" and
  // port 80.
  const char *colon = strrchr(text, ':');
  if (!colon) return -1;
  size_t host_len = size_t(colon - text);
  const char *digits = colon + 1;
  if (*digits == '\0') return -1;
  uint32_t value = 0;
  for (const char *d = digits; *d; d++) {
    if (*d < '0' || *d > '9') return -1;
    value = value * 10u + uint32_t(*d - '0');
    // Checked after each digit so the value cannot wrap on long input: it is at most 65,535 before
    // the next step and 655,359 after it. Leading zeros are accepted, so "00080" is 80.
    if (value > 65535u) return -1;
  }
  // The port has been checked by now but is stored last, and the size tests come before each copy,
  // so a failure leaves both outputs as they were.
  if (host && host_size > 0) {
    if (host_len == 0) {
      // The any-address text is 7 characters and its terminator, so it needs 8 bytes.
      if (host_size <= 7) return -1;
      memcpy(host, "0.0.0.0", 8);
    } else {
      if (host_len >= host_size) return -1;
      memcpy(host, text, host_len);
      host[host_len] = '\0';
    }
  }
  *port = uint16_t(value);
  return 0;
}

int rnet_os_resolve_sockaddr(const char *host, uint16_t port, RNetEndpoint *out) {
  if (!out) return -1;
  memset(out, 0, sizeof *out);
  out->family = RNET_OS_AF_INET;
  out->port_be = htons(port);
  if (!host || !*host || strcmp(host, "0.0.0.0") == 0) return 0;
  in_addr a;
  if (inet_pton(AF_INET, host, &a) == 1) {
    out->addr_be = a.s_addr;
    return 0;
  }
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  char service[8];
  snprintf(service, sizeof service, "%u", unsigned(port));
  addrinfo *res = nullptr;
  // A look-up can block the calling thread. On failure *out holds the any-address with the port,
  // just as for an empty host, so only the return value tells the two apart.
  if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return -1;
  int rc = -1;
  for (addrinfo *ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in) && ai->ai_addr) {
      sockaddr_in sa;
      memcpy(&sa, ai->ai_addr, sizeof sa);
      *out = from_sockaddr(sa);
      rc = 0;
      break;
    }
  }
  freeaddrinfo(res);
  if (rc != 0) {
    memset(out, 0, sizeof *out);
    out->family = RNET_OS_AF_INET;
    out->port_be = htons(port);
  }
  return rc;
}

int rnet_os_endpoint_equal(const RNetEndpoint *a, const RNetEndpoint *b) {
  // Null equals nothing, not even another null.
  if (!a || !b) return 0;
  return a->family == b->family && a->port_be == b->port_be && a->addr_be == b->addr_be;
}

uint16_t rnet_os_endpoint_port(const RNetEndpoint *ep) { return ep ? ntohs(ep->port_be) : 0; }

RNetEndpoint rnet_os_endpoint_make(uint32_t addr_host_order, uint16_t port) {
  RNetEndpoint ep;
  memset(&ep, 0, sizeof ep);
  ep.family = RNET_OS_AF_INET;
  ep.port_be = htons(port);
  ep.addr_be = htonl(addr_host_order);
  return ep;
}

// The address is turned to host order so that the top byte prints first: 0x7F000001 starts with
// 127. The longest text has 21 characters, so 22 bytes hold any endpoint uncut.
char *rnet_os_endpoint_format(const RNetEndpoint *ep, char *out, size_t size) {
  if (!out || size == 0) return out;
  if (!ep) {
    out[0] = '\0';
    return out;
  }
  uint32_t a = ntohl(ep->addr_be);
  snprintf(out, size, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u,
           unsigned(ntohs(ep->port_be)));
  return out;
}

RNetSocket rnet_os_socket_create_stream(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? RNET_OS_INVALID_SOCKET : RNetSocket(fd);
}

int rnet_os_connect_start(RNetSocket s, const RNetEndpoint *to) {
  int fd = fd_of(s);
  if (fd < 0 || !to) return -1;
  sockaddr_in sa = to_sockaddr(*to);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return 0;
  // An interrupted connect carries on in the kernel, so EINTR counts as in progress and
  // rnet_os_connect_poll picks up the outcome; connecting again would only report that it is under
  // way.
  return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

int rnet_os_connect_poll(RNetSocket s) {
  int fd = fd_of(s);
  if (fd < 0) return -1;
  pollfd p;
  p.fd = fd;
  p.events = POLLOUT;
  p.revents = 0;
  int r = poll(&p, 1, 0);
  if (r == 0) return 1;
  if (r < 0) return errno == EINTR ? 1 : -1;
  int err = 0;
  socklen_t len = sizeof err;
  // A socket becomes writable when its connect fails too, so SO_ERROR decides. Reading it clears
  // the error, so the caller has to act on this -1 and not poll again.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
  return 0;
}

int rnet_os_stream_send(RNetSocket s, const void *data, size_t len, int *would_block) {
  if (would_block) *would_block = 0;
  int fd = fd_of(s);
  if (fd < 0 || (!data && len)) return -1;
  for (;;) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    // This can be less than len when the send buffer is nearly full; the caller sends the rest
    // from that offset.
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && would_block) *would_block = 1;
    return -1;
  }
}

int rnet_os_stream_recv(RNetSocket s, void *buf, size_t size, int *would_block) {
  if (would_block) *would_block = 0;
  int fd = fd_of(s);
  if (fd < 0 || (!buf && size)) return -1;
  for (;;) {
    ssize_t n = recv(fd, buf, size, 0);
    // 0 marks the end of the stream, but a call with size 0 gives it as well, so callers need to
    // offer some room.
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && would_block) *would_block = 1;
    return -1;
  }
}

// The descriptor is lent, not duplicated. If the borrower closed it, the handle would go on naming
// a number that may be reused.
int rnet_os_socket_fd(RNetSocket s) { return rnet_os_socket_valid(s) ? fd_of(s) : -1; }

int rnet_os_resolve_stream_any(const char *host, uint16_t port, RNetStreamAddress *out, int max) {
  if (!host || !host[0] || !out || max <= 0) return 0;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list an address once for each type, and the repeats
  // would use up the places in out.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0;
  int n = 0;
  // Entries of another family or with a short address are skipped without using a place, so max
  // counts only what is written.
  for (addrinfo *a = res; a && n < max; a = a->ai_next) {
    RNetStreamAddress r;
    memset(&r, 0, sizeof r);
    r.port = port;
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      r.family = RNET_OS_AF_INET;
      memcpy(r.addr, &reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto *sa = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
      r.family = RNET_OS_AF_INET6;
      memcpy(r.addr, &sa->sin6_addr, 16);
      // A link-local IPv6 address needs its interface to be reachable, so the scope travels with
      // it to rnet_os_connect_start_to.
      r.scope_id = sa->sin6_scope_id;
    } else {
      continue;
    }
    out[n++] = r;
  }
  freeaddrinfo(res);
  return n;
}

RNetSocket rnet_os_socket_create_stream_for(int family) {
  const int af = family == RNET_OS_AF_INET6 ? AF_INET6 : family == RNET_OS_AF_INET ? AF_INET : -1;
  if (af < 0) return RNET_OS_INVALID_SOCKET;
  int fd = socket(af, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? RNET_OS_INVALID_SOCKET : RNetSocket(fd);
}

int rnet_os_connect_start_to(RNetSocket s, const RNetStreamAddress *to) {
  int fd = fd_of(s);
  if (fd < 0 || !to) return -1;
  // Large enough and aligned for either family; len then tells connect which form was filled in.
  sockaddr_storage ss;
  memset(&ss, 0, sizeof ss);
  socklen_t len = 0;
  if (to->family == RNET_OS_AF_INET) {
    auto *sa = reinterpret_cast<sockaddr_in *>(&ss);
    sa->sin_family = AF_INET;
    // RNetStreamAddress keeps its port in host order, unlike RNetEndpoint, so it is swapped here.
    sa->sin_port = htons(to->port);
    memcpy(&sa->sin_addr, to->addr, 4);
    len = sizeof *sa;
  } else if (to->family == RNET_OS_AF_INET6) {
    auto *sa = reinterpret_cast<sockaddr_in6 *>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(to->port);
    memcpy(&sa->sin6_addr, to->addr, 16);
    sa->sin6_scope_id = to->scope_id;
    len = sizeof *sa;
  } else {
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0) return 0;
  return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

int rnet_os_stream_shutdown_send(RNetSocket s) {
  int fd = fd_of(s);
  return fd >= 0 && shutdown(fd, SHUT_WR) == 0 ? 0 : -1;
}

}  // extern "C"
