// The rollback engine's session calls over the real peer session: the
// netplay layer knows both the transport and the engine, so it fills the
// engine's seam. RB_SYNC's named fields ride in the session's four words,
// its byte argument and two flag bytes (a seat of -1 travels as 0xFF).
#pragma once

#include "net/rollback/session_seam.h"

extern "C" {

// The table over RNetSession (the session pointer the engine passes is an RNetSession *).
RNetRbSessionOps snes_netplay_rb_session_ops(void);
// Installs that table for the engine.
void snes_netplay_rb_session_ops_install(void);

}  // extern "C"
