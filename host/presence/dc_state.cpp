/*
 * Holds the one presence record and resets it by closing its socket, then rebuilding it in place.
 */
#include "dc_state.h"

#include <unistd.h>

#include <new>

DcState g_dc;

void dc_reset() {
  if (g_dc.fd >= 0) ::close(g_dc.fd);
  g_dc.~DcState();
  new (&g_dc) DcState();
}
