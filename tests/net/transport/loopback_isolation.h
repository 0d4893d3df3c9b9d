// Keeps a test's loopback peers apart from the machine's load and from the
// other tests running beside it.
#pragma once
#include <stdint.h>
#include <unistd.h>

#include "net/transport/os_layer.h"

namespace session_test {

// The kernel hands a loopback datagram to its receiver in the network softirq,
// which on a busy machine may run after sendto has returned. A datagram of our
// own, sent after a round's traffic, queues behind that traffic; once it is
// back, the round's datagrams sit in their receivers' buffers, so what a peer
// hears by a manual time cannot depend on how loaded the machine is.
inline void settle_loopback() {
  struct Barrier {
    RNetSocket s = RNET_OS_INVALID_SOCKET;
    RNetEndpoint ep{};
    Barrier() {
      s = rnet_os_socket_create_dgram();
      RNetEndpoint lo = rnet_os_endpoint_make(0x7F000001, 0);
      rnet_os_bind(s, &lo);
      rnet_os_set_nonblocking(s);
      rnet_os_local_endpoint(s, &ep);
    }
  };
  static Barrier b;
  if (!rnet_os_socket_valid(b.s)) return;
  uint8_t x = 0, in[4];
  if (rnet_os_sendto(b.s, &x, 1, &b.ep) != 1) return;
  if (rnet_os_poll_recv(b.s, 2000) == 1) rnet_os_recvfrom(b.s, in, sizeof in, nullptr, nullptr);
}

// This process's session id. Tests run side by side, each peer on an
// ephemeral loopback port; a port one test just let go can be handed to the
// next while a peer of the first still sends to it. A host that has not yet
// learnt its guest takes the first datagram of its own session, so with one
// id for every process a stray from a finished test could become the peer.
inline uint32_t test_session_id() {
  static const uint32_t id = 0x5E550000u ^ ((uint32_t(getpid()) * 2654435761u) >> 16);
  return id;
}

}  // namespace session_test
