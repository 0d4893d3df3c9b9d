// The account record, its secret file and the worker that runs the sign-in,
// session refresh, handle change and sign-out exchanges.
//
// Threads: the record lives in one shared block that the worker holds a
// reference to, so nothing it uses goes away before it ends (the worker is
// never joined). Every field is read and written under the block's lock; the
// worker copies what an exchange needs, runs the exchange unlocked, and
// writes the outcome back under the lock. The main thread sets busy before a
// worker starts; the worker clears it as its last step.
#include "account.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "account_http.h"
#include "lobby_client.h"
#include "lobby_internal.h"
#include "lobby_json.h"
#include "open_url.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/hashes.h"

namespace {

constexpr char kDefaultSecretFile[] = "netplay_secret";
constexpr int kPollTries = 150;
constexpr int kPollSteps = 8;  // of the wait step between polls
constexpr int kLongestWaitStepMs = 60000;  // a test's step, long enough that only a cancel ends a wait

enum WorkerKind : int { kSignIn = 1, kRefresh = 2, kChangeHandle = 3, kSignOut = 4 };

struct AccountRecord {
  char secret_path[512];
  AccountHttpTarget target;
  char server[256];  // the lobby URL the account is asked about now
  char issuer[256];  // the lobby URL that issued the session held here
  bool unbound;      // the stored secret comes from a file that names no server yet
  bool initialised;
  int state;
  char secret[96];
  char player_id[64];
  char session[1024];
  char handle[64];
  char username[64];
  char error[256];
  char code[128];
  char requested_handle[64];
  bool busy;
  bool cancel;
  bool unavailable;
  bool refreshed;
  int kind;
};

struct Shared {
  std::mutex lock;
  std::condition_variable changed;  // busy cleared, or cancel set
  AccountRecord r{};
  int step_ms = 250;
  unsigned waits_begun = 0;  // wait steps the workers have begun (tests)
  RNetOpenUrlHook open_hook = nullptr;
  void *open_user = nullptr;
};

using Lock = std::unique_lock<std::mutex>;

std::shared_ptr<Shared> &shared() {
  // Made on first use and never destroyed before a worker that holds it.
  static std::shared_ptr<Shared> s = std::make_shared<Shared>();
  return s;
}

template <size_t N>
void set_text(char (&field)[N], const char *text) {
  std::snprintf(field, N, "%s", text ? text : "");
}

// ---- secret file --------------------------------------------------------

std::string secret_path_of(const AccountRecord &r) { return r.secret_path[0] ? r.secret_path : kDefaultSecretFile; }

// Reads "player_id secret issuer\n": at most 511 bytes, cut at the first line
// end, split at spaces. The issuer (the lobby URL that handed the secret out)
// is empty in files written before it was recorded. False for a missing file
// or one without a space.
bool secret_read(const std::string &path, char (&player_id)[64], char (&secret)[96], char (&issuer)[256]) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // The file should be the owner's alone; an older or copied one is made so.
  ::fchmod(fileno(f), 0600);
  char buf[512] = "";
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  buf[std::strcspn(buf, "\r\n")] = '\0';
  char *space = std::strchr(buf, ' ');
  if (!space) return false;
  *space = '\0';
  char *url = std::strchr(space + 1, ' ');
  if (url) *url++ = '\0';
  if (!buf[0] || !space[1]) return false;
  set_text(player_id, buf);
  set_text(secret, space + 1);
  set_text(issuer, url);
  std::memset(buf, 0, sizeof buf);
  return true;
}

bool secret_write(const std::string &path, const char *player_id, const char *secret, const char *issuer) {
  std::string line = std::string(player_id) + " " + secret + (issuer && issuer[0] ? " " : "") + (issuer ? issuer : "") + "\n";
  char why[160] = "";
  bool ok = ReplacePrivateFileContents(path.c_str(), line.data(), line.size(), why, sizeof why);
  std::fill(line.begin(), line.end(), '\0');
  if (!ok) std::fprintf(stderr, "rnet_account: could not write the sign-in file %s: %s\n", path.c_str(), why);
  return ok;
}

void secret_delete(const std::string &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    std::fprintf(stderr, "rnet_account: could not delete the sign-in file %s\n", path.c_str());
}

// ---- exchanges -------------------------------------------------------------

std::string esc(const char *text, size_t size) {
  std::string buf(size, '\0');
  buf.resize(rnet_lobby_json_escape(text ? text : "", buf.data(), size));
  return buf;
}

// The proof of the secret for a nonce: HMAC-SHA256 keyed by the hex of SHA-256(secret).
std::string proof_of(const char *secret, const char *nonce) {
  uint8_t digest[32];
  char key[65], mac[65];
  sha256_compute(secret, std::strlen(secret), digest);
  hash_to_hex(digest, 32, key);
  hmac_sha256(key, 64, nonce, std::strlen(nonce), digest);
  hash_to_hex(digest, 32, mac);
  std::memset(key, 0, sizeof key);
  return mac;
}

struct Reply {
  int status = 0;
  char body[4096] = "";
  char why[256] = "";  // a failed exchange: what went wrong, for the player
  std::optional<lobby_json::Json> json;
  bool str(const char *key, char *out, size_t size) const {
    if (out && size) out[0] = '\0';
    return json && lobby_json::get_str(*json, key, out, size) && out[0];
  }
};

Reply post(const AccountHttpTarget &t, const char *path, const std::string &body) {
  Reply r;
  r.status = account_http_post(t, path, body.c_str(), r.body, sizeof r.body, r.why, sizeof r.why);
  if (r.status == 200) r.json = lobby_json::parse_object(r.body);
  return r;
}

// What the one-line secret file can hold: no blanks, line ends or control characters.
bool storable(const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
    if (*p <= 0x20 || *p == 0x7f) return false;
  return true;
}

// The body for a log line: 200 characters at most, control characters shown as '?'.
std::string loggable(const char *body) {
  std::string s(body, strnlen(body, 200));
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

// A refusal this machine made (TLS not accepted, plain HTTP to a server off
// this network) is worth its own words; an unreachable server is not.
bool refused_here(const Reply &r) {
  return (r.status == kAccountHttpTlsFailed || r.status == kAccountHttpPlainRefused) && r.why[0];
}

// "<lead>: <why>." for a refusal made here, else the fallback.
std::string refusal_or(const Reply &r, const char *lead, const char *fallback) {
  return refused_here(r) ? std::string(lead) + ": " + r.why + "." : fallback;
}

class Worker {
 public:
  Worker(std::shared_ptr<Shared> s, int kind, std::string browser) : s_(std::move(s)), kind_(kind),
      browser_(std::move(browser)) {
    Lock l(s_->lock);
    target_ = s_->r.target;
    path_ = secret_path_of(s_->r);
    server_ = s_->r.server;
  }

  void run() {
    switch (kind_) {
      case kSignIn: sign_in(); break;
      case kRefresh: refresh(); break;
      case kChangeHandle: change_handle(); break;
      case kSignOut: sign_out(); break;
      default: break;
    }
    Lock l(s_->lock);
    s_->r.busy = false;
    s_->changed.notify_all();
  }

 private:
  bool cancelled() {
    Lock l(s_->lock);
    return s_->r.cancel;
  }
  // Waits `steps` wait steps; false when cancelled (checked before each step).
  bool wait_steps(int steps) {
    Lock l(s_->lock);
    for (int i = 0; i < steps; i++) {
      if (s_->r.cancel) return false;
      s_->waits_begun++;
      s_->changed.wait_for(l, std::chrono::milliseconds(s_->step_ms), [&] { return s_->r.cancel; });
    }
    return !s_->r.cancel;
  }
  // Whether the account is still asked about the server this worker talks to;
  // what it learns about another server is dropped. Called with the lock held.
  bool current() const { return server_ == s_->r.server; }
  // The player reads the error where the account is shown; the log has it too.
  void fail(const char *error) {
    Lock l(s_->lock);
    if (!current()) return;
    set_text(s_->r.error, error);
    s_->r.state = kRNetAccountError;
    std::fprintf(stderr, "rnet_account: %s\n", error);
  }
  void store_session(const Reply &r) {
    char session[1024], handle[64], user[64];
    r.str("session", session, sizeof session);
    r.str("handle", handle, sizeof handle);
    r.str("discord_username", user, sizeof user);
    Lock l(s_->lock);
    if (!current()) return;
    set_text(s_->r.issuer, server_.c_str());
    set_text(s_->r.session, session);
    set_text(s_->r.handle, handle);
    set_text(s_->r.username, user);
    s_->r.error[0] = '\0';
    s_->r.state = kRNetAccountSignedIn;
  }
  void credentials(char (&player_id)[64], char (&secret)[96]) {
    Lock l(s_->lock);
    set_text(player_id, s_->r.player_id);
    set_text(secret, s_->r.secret);
  }
  // A challenge for the stored account: 200 with the nonce filled, or the
  // status; a refusal made here is kept in *refusal when given.
  int challenge(const char *player_id, char (&nonce)[128], Reply *refusal = nullptr) {
    Reply r = post(target_, "/auth/challenge", "{\"player_id\":\"" + esc(player_id, 127) + "\"}");
    if (refusal && refused_here(r)) *refusal = r;
    if (r.status == 200 && !r.str("nonce", nonce, sizeof nonce)) return 0;
    return r.status;
  }
  std::string proved(const char *player_id, const char *secret, const char *nonce) {
    return "{\"player_id\":\"" + esc(player_id, 127) + "\",\"nonce\":\"" + esc(nonce, 159) + "\",\"proof\":\"" +
           proof_of(secret, nonce) + "\"";
  }
  void forget(bool clear_names) {
    Lock l(s_->lock);
    if (!current()) return;
    secret_delete(path_);
    std::memset(s_->r.secret, 0, sizeof s_->r.secret);
    s_->r.player_id[0] = '\0';
    s_->r.session[0] = '\0';
    if (clear_names) s_->r.handle[0] = s_->r.username[0] = '\0';
    s_->r.state = kRNetAccountSignedOut;
  }

  void sign_in() {
    Reply start = post(target_, "/auth/discord/start", "{}");
    char url[1024], code[128];
    if (start.status == 503) {
      {
        Lock l(s_->lock);
        if (current()) s_->r.unavailable = true;
      }
      fail("This lobby server does not offer Discord sign-in.");
      return;
    }
    if (start.status != 200 || !start.str("url", url, sizeof url) || !start.str("code", code, sizeof code)) {
      fail(refusal_or(start, "Could not start the sign-in", "Could not reach the lobby server to start the sign-in.")
               .c_str());
      return;
    }
    RNetOpenUrlHook hook;
    void *hook_user;
    {
      Lock l(s_->lock);
      s_->r.unavailable = false;
      set_text(s_->r.code, code);
      hook = s_->open_hook;
      hook_user = s_->open_user;
    }
    if (cancelled()) return;
    bool opened = hook ? open_url_acceptable(url) && hook(hook_user, url) : open_url_with(browser_.c_str(), url);
    if (!opened) {
      fail("Could not launch a browser. Check your default browser setup, then press Retry.");
      return;
    }
    const std::string body = "{\"code\":\"" + esc(code, 159) + "\"}";
    bool server_trouble = false;
    for (int i = 0; i < kPollTries; i++) {
      if (cancelled()) return;
      Reply r = post(target_, "/auth/discord/poll", body);
      if (r.status == 200) {
        char secret[96], player_id[64];
        if (r.str("netplay_secret", secret, sizeof secret) && r.str("player_id", player_id, sizeof player_id) &&
            storable(player_id) && storable(secret) && storable(server_.c_str())) {
          Lock l(s_->lock);
          if (current()) {
            secret_write(path_, player_id, secret, server_.c_str());
            s_->r.unbound = false;
            set_text(s_->r.secret, secret);
            set_text(s_->r.player_id, player_id);
            s_->r.refreshed = true;
          }  // the session is new: the pump's one refresh has nothing to do
        }
        std::memset(secret, 0, sizeof secret);
        std::memset(r.body, 0, sizeof r.body);
        store_session(r);
        std::fprintf(stderr, "rnet_account: signed in as \"%s\"\n", handle_now().c_str());
        return;
      }
      // Not finished yet, or trouble at the server (or on the way to it): ask again.
      if (r.status == 202 || r.status >= 500 || r.status < 0) {
        if (r.status != 202) {
          server_trouble = true;
          std::fprintf(stderr, "rnet_account: poll got HTTP %d, retrying\n", r.status);
        }
        if (!wait_steps(kPollSteps)) return;
        continue;
      }
      std::fprintf(stderr, "rnet_account: poll ended with HTTP %d %s\n", r.status, loggable(r.body).c_str());
      fail(r.status == 403 && std::strstr(r.body, "expired")
               ? "That sign-in expired before it finished. Press Retry to start a new one."
               : "Discord sign-in did not complete. Press Retry.");
      return;
    }
    fail(server_trouble ? "Lost contact with the lobby server during sign-in. Press Retry."
                        : "Discord did not answer in time. Press Retry.");
  }

  std::string handle_now() {
    Lock l(s_->lock);
    return s_->r.handle;
  }

  void refresh() {
    static constexpr int kBackoffSteps[3] = {0, 1, 3};  // 250 ms and 750 ms before the second and third try
    char player_id[64], secret[96];
    bool rejected = false;
    Reply refusal;  // the last exchange this machine refused, if any
    for (int attempt = 0; attempt < 3 && !rejected; attempt++) {
      if (attempt > 0 && !wait_steps(kBackoffSteps[attempt])) {
        std::memset(secret, 0, sizeof secret);
        return;
      }
      credentials(player_id, secret);
      if (!player_id[0] || !secret[0]) {
        rejected = true;
        break;
      }
      char nonce[128];
      int status = challenge(player_id, nonce, &refusal);
      if (status == 401 || status == 403 || status == 404) rejected = true;
      if (status != 200) continue;
      Reply r = post(target_, "/auth/session", proved(player_id, secret, nonce) + "}");
      if (refused_here(r)) refusal = r;
      char session[8];
      if (r.status == 200 && r.str("session", session, sizeof session)) {
        {
          Lock l(s_->lock);
          if (current() && s_->r.unbound && storable(server_.c_str()) &&
              secret_write(path_, player_id, secret, server_.c_str()))
            s_->r.unbound = false;
        }
        std::memset(secret, 0, sizeof secret);
        store_session(r);
        std::fprintf(stderr, "rnet_account: session refreshed for \"%s\"\n", handle_now().c_str());
        return;
      }
      if (r.status == 401 || r.status == 403 || r.status == 404) rejected = true;
    }
    std::memset(secret, 0, sizeof secret);
    if (!rejected) {
      // The secret stays: the server may only be away for now.
      Lock l(s_->lock);
      if (!current()) return;
      s_->r.session[0] = '\0';
      set_text(s_->r.error,
               refused_here(refusal)
                   ? (std::string("Could not check your saved sign-in: ") + refusal.why + ". Your sign-in is saved.")
                         .c_str()
                   : "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
      s_->r.state = kRNetAccountError;
      std::fprintf(stderr, "rnet_account: %s\n", s_->r.error);
      return;
    }
    std::fprintf(stderr, "rnet_account: the stored sign-in was not accepted; signed out\n");
    forget(false);
  }

  void change_handle() {
    char player_id[64], secret[96], handle[64];
    credentials(player_id, secret);
    {
      Lock l(s_->lock);
      set_text(handle, s_->r.requested_handle);
    }
    if (!player_id[0] || !secret[0]) {
      fail_keep_state("Sign in before changing your name.");
      return;
    }
    char nonce[128];
    Reply refusal;
    if (challenge(player_id, nonce, &refusal) != 200) {
      fail_keep_state(refusal_or(refusal, "Could not change your name", "Could not reach the lobby server.").c_str());
      return;
    }
    Reply r = post(target_, "/auth/handle",
                   proved(player_id, secret, nonce) + ",\"handle\":\"" + esc(handle, 159) + "\"}");
    std::memset(secret, 0, sizeof secret);
    char got[64];
    if (r.status == 200 && r.str("handle", got, sizeof got)) {
      Lock l(s_->lock);
      if (current()) set_text(s_->r.handle, got);
      return;
    }
    fail_keep_state("That name can't be used. Please pick another one.");
  }
  void fail_keep_state(const char *error) {
    Lock l(s_->lock);
    if (!current()) return;
    set_text(s_->r.error, error);
    std::fprintf(stderr, "rnet_account: %s\n", error);
  }

  void sign_out() {
    char player_id[64], secret[96];
    credentials(player_id, secret);
    if (player_id[0] && secret[0]) {
      char nonce[128];
      if (challenge(player_id, nonce) == 200)
        post(target_, "/auth/secret/revoke", proved(player_id, secret, nonce) + "}");
    }
    std::memset(secret, 0, sizeof secret);
    forget(true);
    std::fprintf(stderr, "rnet_account: signed out\n");
  }

  std::shared_ptr<Shared> s_;
  int kind_;
  std::string browser_;
  AccountHttpTarget target_{};
  std::string path_;
  std::string server_;
};

// Starts a worker of the kind with busy already set; false (busy cleared) when the thread cannot start.
bool start_worker(Lock &l, int kind) {
  Shared &s = *shared();
  s.r.busy = true;
  s.r.kind = kind;
  s.r.target.allow_plain = 0;
  // The environment is read here, on the caller's thread, never by the worker.
  std::string ca = lobby::env_text("RNET_LOBBY_CA_FILE", "LOBBY_CA_FILE");
  set_text(s.r.target.ca_file, ca.c_str());
  const char *plain = std::getenv("RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS");
  s.r.target.allow_plain = plain && plain[0] && plain[0] != '0';
  std::string browser = open_url_browser_program();
  l.unlock();
  try {
    auto worker = std::make_shared<Worker>(shared(), kind, std::move(browser));
    std::thread([worker] { worker->run(); }).detach();
  } catch (const std::system_error &) {
    l.lock();
    s.r.busy = false;
    return false;
  }
  l.lock();
  return true;
}

// Copies a field for a getter; the copy stays valid until the next call of that getter.
template <size_t N>
const char *snapshot(char (&copy)[N], const char *field) {
  Lock l(shared()->lock);
  set_text(copy, field);
  return copy;
}

// Forgets the account in memory, then takes the secret file's account when
// the server being asked about issued it. A file from before the issuer was
// recorded was made for a server nobody wrote down: it is tried only with the
// built-in (or configured) default lobby, and names it once that accepts it;
// any other server sees the player signed out until they sign in there.
void read_stored(AccountRecord &r) {
  std::memset(r.secret, 0, sizeof r.secret);
  std::memset(r.session, 0, sizeof r.session);
  r.player_id[0] = r.handle[0] = r.username[0] = r.error[0] = r.issuer[0] = '\0';
  r.state = kRNetAccountSignedOut;
  r.refreshed = false;
  const std::string path = secret_path_of(r);
  char issuer[256] = "";
  bool found = secret_read(path, r.player_id, r.secret, issuer);
  if (!found) {
    // A configured path that holds nothing yet takes over the default file's account.
    FILE *probe = r.secret_path[0] ? std::fopen(path.c_str(), "rb") : nullptr;
    if (probe) std::fclose(probe);
    else found = r.secret_path[0] && secret_read(kDefaultSecretFile, r.player_id, r.secret, issuer);
    if (found) secret_write(path, r.player_id, r.secret, issuer);
  }
  r.unbound = found && !issuer[0];
  const char *ours = issuer[0] ? issuer : rnet_lobby_default_url();
  if (found && std::strcmp(ours, r.server) == 0) return;
  if (found && !issuer[0])
    std::fprintf(stderr,
                 "rnet_account: the stored sign-in names no server and %s is not the default lobby; sign in there to "
                 "use it\n",
                 r.server[0] ? r.server : "(none)");
  std::memset(r.secret, 0, sizeof r.secret);
  r.player_id[0] = '\0';
}

}  // namespace

extern "C" {

void rnet_account_set_secret_path(const char *path) {
  Shared &s = *shared();
  Lock l(s.lock);
  set_text(s.r.secret_path, path);
}

void rnet_account_init(const char *lobby_url) {
  Shared &s = *shared();
  Lock l(s.lock);
  AccountHttpTarget t;
  if (account_target_from_url(lobby_url, &t)) {
    set_text(s.r.target.host, t.host);
    s.r.target.port = t.port;
    s.r.target.tls = t.tls;
  }
  const char *url = lobby_url ? lobby_url : "";
  if (!s.r.initialised) {
    if (s.r.busy) return;
    s.r.initialised = true;
    set_text(s.r.server, url);
    read_stored(s.r);
    return;
  }
  if (std::strcmp(s.r.server, url) == 0) return;
  // Another server: the account held here was issued elsewhere, so this
  // server sees the player signed out until the stored sign-in is its own.
  set_text(s.r.server, url);
  if (s.r.busy) {
    s.r.cancel = true;
    s.changed.notify_all();
  }
  read_stored(s.r);
}

void rnet_account_pump(void) {
  Shared &s = *shared();
  Lock l(s.lock);
  if (!s.r.initialised || s.r.busy || s.r.refreshed || !s.r.secret[0] || !s.r.player_id[0]) return;
  s.r.refreshed = true;
  s.r.state = kRNetAccountWorking;
  s.r.cancel = false;
  if (!start_worker(l, kRefresh)) s.r.state = kRNetAccountError;
}

int rnet_account_available(void) {
  Lock l(shared()->lock);
  return shared()->r.unavailable ? 0 : 1;
}

int rnet_account_login_begin(void) {
  Shared &s = *shared();
  Lock l(s.lock);
  if (s.r.busy) {
    s.r.cancel = true;
    s.changed.notify_all();
    s.changed.wait_for(l, std::chrono::seconds(2), [&] { return !s.r.busy; });
    if (s.r.busy) {
      set_text(s.r.error, "Still finishing the last sign-in attempt. Try again in a moment.");
      return -1;
    }
  }
  s.r.cancel = false;
  s.r.error[0] = '\0';
  s.r.state = kRNetAccountWorking;
  if (!start_worker(l, kSignIn)) {
    s.r.state = kRNetAccountError;
    set_text(s.r.error, "Could not start the sign-in.");
    return -1;
  }
  return 0;
}

int rnet_account_state(void) {
  Lock l(shared()->lock);
  return shared()->r.state;
}

const char *rnet_account_handle(void) {
  static char copy[64];
  return snapshot(copy, shared()->r.handle);
}
const char *rnet_account_username(void) {
  static char copy[64];
  return snapshot(copy, shared()->r.username);
}
const char *rnet_account_error(void) {
  static char copy[256];
  return snapshot(copy, shared()->r.error);
}
const char *rnet_account_session(void) {
  static char copy[1024];
  return snapshot(copy, shared()->r.session);
}
const char *rnet_account_session_for(const char *lobby_url) {
  static char copy[1024];
  Shared &s = *shared();
  Lock l(s.lock);
  const bool ours = s.r.state == kRNetAccountSignedIn && lobby_url && std::strcmp(s.r.issuer, lobby_url) == 0;
  set_text(copy, ours ? s.r.session : "");
  return copy;
}
const char *rnet_account_player_id(void) {
  static char copy[64];
  return snapshot(copy, shared()->r.player_id);
}

int rnet_account_busy(void) {
  Lock l(shared()->lock);
  return shared()->r.busy ? 1 : 0;
}

int rnet_account_sign_out(void) {
  Shared &s = *shared();
  Lock l(s.lock);
  if (s.r.busy) return -1;
  s.r.cancel = false;
  return start_worker(l, kSignOut) ? 0 : -1;
}

int rnet_account_set_handle(const char *handle) {
  Shared &s = *shared();
  Lock l(s.lock);
  if (!handle || !handle[0] || s.r.busy) return -1;
  set_text(s.r.requested_handle, handle);
  s.r.error[0] = '\0';
  s.r.cancel = false;
  if (!start_worker(l, kChangeHandle)) return -1;
  s.changed.wait_for(l, std::chrono::seconds(4), [&] { return !s.r.busy; });
  return s.r.error[0] ? -1 : 0;
}

void rnet_account_set_open_url_hook(RNetOpenUrlHook hook, void *user) {
  Shared &s = *shared();
  Lock l(s.lock);
  s.open_hook = hook;
  s.open_user = user;
}

void rnet_account_set_wait_step_ms(int ms) {
  Shared &s = *shared();
  Lock l(s.lock);
  s.step_ms = std::clamp(ms, 0, kLongestWaitStepMs);
}

void rnet_account_reset_for_tests(void) {
  Shared &s = *shared();
  Lock l(s.lock);
  s.r.cancel = true;
  s.changed.notify_all();
  s.changed.wait(l, [&] { return !s.r.busy; });
  std::memset(&s.r, 0, sizeof s.r);
  s.step_ms = 250;
  s.waits_begun = 0;
  s.open_hook = nullptr;
  s.open_user = nullptr;
}

unsigned rnet_account_wait_steps_begun(void) {
  Shared &s = *shared();
  Lock l(s.lock);
  return s.waits_begun;
}

}  // extern "C"
