// The rollback engine's session calls over the real peer session: the
// netplay layer knows both the transport and the engine, so it fills the
// engine's seam. RB_SYNC's named fields ride in the session's four words,
// its byte argument and two flag bytes (a seat of -1 travels as 0xFF).
#pragma once

#include "net/rollback/session_seam.h"

struct RNetInputSample;
struct RNetSessionStats;

extern "C" {

// The engine's copies of the session's records (it never sees the
// transport's): a sample, its length held to the engine's 32 bytes and its
// flag to 0 or 1, and the statistics the engine reads. Every field of the
// engine's two records is filled here.
RNetRbSample snes_netplay_rb_sample_of(const RNetInputSample *sample);
RNetRbSessionStats snes_netplay_rb_stats_of(const RNetSessionStats *stats);

// The table over RNetSession (the session pointer the engine passes is an RNetSession *).
RNetRbSessionOps snes_netplay_rb_session_ops(void);
// Installs that table for the engine.
void snes_netplay_rb_session_ops_install(void);

}  // extern "C"
