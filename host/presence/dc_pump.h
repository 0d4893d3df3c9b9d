// The connection to the chat client's local IPC: a Unix socket
// "discord-ipc-0".."9" in the user's runtime folder, then the temporary
// folder. Connects every 5 s while the client is absent (10 s after a
// disconnect), does the handshake, subscribes to joins once READY, answers
// pings, turns a join into the launcher's pending join and sends the current
// activity at most every 4 s. Main thread only, never blocks on reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dc_state.h"

// Clock seam (milliseconds of a monotonic clock); null restores the host's.
void dc_set_clock(uint64_t (*now_ms)());
uint64_t dc_now_ms();

// The chat service's application id (a decimal text); without one presence
// stays off. Defaults to TND_DISCORD_APP_ID.
void dc_set_app_id(const char *id);
const char *dc_app_id();

// Presence is on unless TND_DISCORD begins with "0" (read once; reset by
// dc_reset) and an application id is set.
bool dc_enabled();

// The socket path of number n in base folder (false when it does not fit).
bool dc_ipc_path(const char *base, int n, char *out, size_t size);

// Writes one frame; a short or failed write disconnects and gives -1.
int dc_send(uint32_t opcode, std::string_view json);
// Sends {"cmd":..,["evt":..,]"args":..,"nonce":".."}; args default to {}.
int dc_command(const char *cmd, const char *evt, const char *args);
void dc_pump();
// Closes the socket and waits 10 s before the next attempt.
void dc_disconnect();

// Accepts a join secret only as "tnd:<version>:<room>" with token letters
// and a room of at most 47; the room goes to out.
bool dc_join_secret_room(const char *secret, char *out, size_t size, char *version, size_t vsize);

// A pasted invite: its room becomes the pending join (works with presence off).
bool dc_invite_accept(const char *text);

// Hands the pending join to the launcher once: true and the room in out.
bool dc_take_pending_join(char *out, size_t size);
