// How a netplay match reports on itself: standard error into
// saves/netplay/netplay_log.txt (SNES_NET_DIAG), a JSON-lines file per match
// (a summary, then samples at SNES_NET_DIAG_HZ), the wait report and its
// toasts while seats connect, the peer-disconnect detail, slow pumps and
// operations, and the host-authority backlog levels. Main thread only; all
// calls do nothing without an active match unless said otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// At match start (works without a match: it opens the log and writes the banner).
void np_diag_open_log(void);
// After every session pump and admission poll.
void snes_netplay_diag_tick(void);
void snes_netplay_note_frame(double frame_ms, int catchup);
void snes_netplay_note_present(void);
void snes_netplay_note_draw_skip(void);
void snes_netplay_wait_report(void);
void snes_netplay_log_peer_disconnect(uint32_t timeout_ms);
void snes_netplay_note_slow_operation(const char *name, uint64_t ms);
void np_diagnostic_slow(const char *kind, const char *name, uint64_t ms);
const char *np_diag_ice_nat(const char *path);
// Around every session pump (the gap before it, its own length).
void np_diag_pump_begin(void);
void np_diag_pump_end(void);
// The host-authority backlog in frames, every 30th finished frame (role: host or guest).
void np_diag_backlog(int frames);
// The backlog level of a backlog in frames (0..3).
int np_diag_backlog_level(int frames);
// The diagnostics file of the current match ("" when none).
const char *np_diag_file_path(void);
// Closes the file and forgets the cached settings and counters (tests; match end).
void np_diag_match_end(void);
void np_diag_reset_for_tests(void);

// The picture's notice while the match waits for silent seats (a mask):
// "Waiting for P2 Gil (3 s)" with each seat and, where `name_of` gives one,
// its player's name, and the longest silence in whole seconds, rounded; when
// that does not fit in `cap`, the count of players instead. Returns `out`.
char *snes_netplay_wait_notice_text(uint32_t silent, uint32_t longest_ms, const char *(*name_of)(unsigned seat),
                                    char *out, size_t cap);

}  // extern "C"
