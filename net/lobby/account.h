// Player accounts: one account per process, signed in through the player's
// web browser against the lobby service's /auth/ endpoints and kept as a
// player id and a long-lived secret in a private file ("netplay_secret").
// Later sessions are opened by a challenge and a keyed proof of the secret;
// the secret itself never leaves this machine again, and is never logged.
//
// Every exchange runs on one worker thread at a time so the caller never
// blocks on the network. The worker shares the record with the caller's
// thread under a lock; the text getters return copies that stay valid until
// the next call of the same getter on the calling (main) thread.
//
// The launcher's netplay callback table calls these (state: 0 signed out,
// 1 working, 2 signed in, 3 error).
#pragma once
#include <cstddef>

extern "C" {

enum RNetAccountState : int {
  kRNetAccountSignedOut = 0,
  kRNetAccountWorking = 1,
  kRNetAccountSignedIn = 2,
  kRNetAccountError = 3,
};

// The secret file's path (511 characters); null or empty: "netplay_secret" in
// the working folder.
void rnet_account_set_secret_path(const char *path);
// Takes the account service's host and port from the lobby URL (TLS when it is
// wss://). The first call reads the secret file; a call with another URL
// forgets the account held for the last one (a worker for it is cancelled and
// its answer dropped) and takes the file's account only when that URL issued
// it. The file records the issuing URL.
void rnet_account_init(const char *lobby_url);
// Once per process: starts the session refresh of a stored secret.
void rnet_account_pump(void);
// False after the server said it offers no sign-in (503 on the start).
int rnet_account_available(void);
// Starts the browser sign-in: 0 when the worker started, -1 otherwise.
int rnet_account_login_begin(void);
int rnet_account_state(void);
const char *rnet_account_handle(void);
const char *rnet_account_username(void);
const char *rnet_account_error(void);
// The session token for the lobby's hello (empty when none).
const char *rnet_account_session(void);
// The session token when signed in at the server of this lobby URL, else empty:
// a token is never presented to a server that did not issue it.
const char *rnet_account_session_for(const char *lobby_url);
// The stored player id (empty when none).
const char *rnet_account_player_id(void);
// Revokes the secret at the server and forgets it here: 0 started, -1 busy.
int rnet_account_sign_out(void);
// Asks for a new public handle and waits up to 4 s: 0 when accepted (or still
// running), -1 with the reason in rnet_account_error.
int rnet_account_set_handle(const char *handle);
// Whether a worker runs.
int rnet_account_busy(void);

// Opens an http:// or https:// URL in the player's browser (the BROWSER
// program when set, else xdg-open), started without a shell; other texts and
// texts with control characters are refused. True when the browser started.
bool rnet_open_url(const char *url);
// Replaces the browser start (tests, tools): the hook gets every URL that
// passed the checks above and returns true when it "opened" it. Null: the
// system browser.
typedef bool (*RNetOpenUrlHook)(void *user, const char *url);
void rnet_account_set_open_url_hook(RNetOpenUrlHook hook, void *user);

// Test seams: the length of one of the worker's waiting steps (250 ms; the
// sign-in poll waits 8 steps, the refresh 1 and 3 between tries; at most a
// minute); and a reset
// that cancels and waits for the worker, then forgets everything.
void rnet_account_set_wait_step_ms(int ms);
void rnet_account_reset_for_tests(void);
// How many waiting steps the workers have begun since the reset (tests).
unsigned rnet_account_wait_steps_begun(void);

}  // extern "C"
