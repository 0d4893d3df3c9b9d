// Mod transfer between players: a guest asks the room's host for a package of
// the room's plan; the lobby carries only the request, the refusal and the ICE
// signals, and the package travels over a blob transfer on an ICE link of its
// own. One transfer at a time, in either direction; main thread only, run by
// the lobby pump.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Packs a package version: 1 with a new blob (released by the free hook), its
// length and its SHA-256 text (65 bytes); otherwise a reason (192 bytes).
typedef int (*RNetLobbyModExportFn)(const char *id, const char *ver, void **blob, uint32_t *length, char *sha256,
                                    char *reason, void *context);
typedef void (*RNetLobbyModFreeFn)(void *blob);
// Installs a received package whose SHA-256 must equal sha256. id (96 bytes)
// and ver (32 bytes) hold the id and version that were asked for on entry and
// what was installed on return. 1 when installed, else a reason (192 bytes).
typedef int (*RNetLobbyModInstallFn)(const void *data, uint32_t length, const char *sha256, char *id, char *ver,
                                     char *reason, void *context);
// The player's answer to installing a package a host sends: 1 agreed. Asked
// once per package id and version while the program runs.
typedef int (*RNetLobbyModConsentFn)(const char *id, const char *ver, uint64_t length, void *context);

enum { kRNetModRelayCap = 5 * 1024 * 1024 };

void rnet_lobby_set_mod_transfer_hooks(RNetLobbyModExportFn export_fn, RNetLobbyModFreeFn free_fn,
                                       RNetLobbyModInstallFn install_fn, void *context);
void rnet_lobby_set_mod_transfer_consent(RNetLobbyModConsentFn consent_fn, void *context);

// Guest: asks the host for id@ver. 0 sent; -1 not in a room as a guest, empty
// id or the link could not open; -2 a transfer is already in flight.
int rnet_lobby_mod_request(const char *id, const char *ver);
void rnet_lobby_mod_cancel(void);
// 0..100 while in flight; -2 after a failure; -1 otherwise.
int rnet_lobby_mod_progress(void);
// 1 and the text of the last failure, else 0.
int rnet_lobby_mod_failed(char *out, size_t size);
// The package id in flight, or "".
const char *rnet_lobby_mod_in_flight(void);
// 1 when a package of that length may go over the path; else 0 and the refusal text.
int rnet_lobby_mod_relay_size_allows(const char *path, uint64_t length, const char *name, char *out, size_t size);
void rnet_lobby_mod_xfer_pump(void);

}  // extern "C"

namespace lobby {

// Signals 110 (request) and 111 (refusal) from a room member.
void mod_xfer_on_signal(const char *from, int type, const char *text);
// A transfer ICE signal already turned into its agent type; 0 taken or held, -1 the hold is full.
int mod_xfer_on_link_signal(const char *from, int type, int flag, const char *text);
// Ends any transfer and drops held signals (disconnect).
void mod_xfer_reset();
// Test seams: the local address the transfer's agent binds, forced relay, and a full reset.
void mod_xfer_set_link_for_tests(const char *bind_address, int force_relay);
void mod_xfer_reset_for_tests();

}  // namespace lobby
