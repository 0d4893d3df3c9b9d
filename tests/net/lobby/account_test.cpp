// Player accounts against the lobby test service's /auth/ endpoints: browser
// sign-in (202 until done), the secret file, session refresh by the keyed
// proof, a rejected secret, the server away, handle change, sign-out, an
// HTTPS round trip with the test's own CA, and the browser launcher. The
// worker tests (AccountWorker.*) also run under ThreadSanitizer.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lobby_service_process.h"
#include "net/lobby/account.h"
#include "net/lobby/account_http.h"
#include "net/lobby/open_url.h"
#include "tests/support/hang_bound.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

mode_t mode_of(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool lower_hex(const std::string &text, size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(AccountUrl, HostAndPortFromTheLobbyUrl) {
  struct Case {
    const char *url;
    bool ok;
    const char *host;
    int port;
    int tls;
  };
  const Case cases[] = {
      {"wss://lobby.example:9000/play", true, "lobby.example", 9000, 1},
      {"ws://[::1]/", true, "::1", 8765, 0},
      {"ws://[::1]:9001/", true, "::1", 9001, 0},
      {"ws://h:9251abc/", false, "", 0, 0},
      {"ws://h:9a1/", false, "", 0, 0},
      {"ws://h:9251/#part", false, "", 0, 0},
      {"ws://::1/", false, "", 0, 0},
      {"ws://user@h/", false, "", 0, 0},
      {"ws://127.0.0.1:8765", true, "127.0.0.1", 8765, 0},
      {"ws://host", true, "host", 8765, 0},
      {"wss://host/", true, "host", 443, 1},
      {"ws://", false, "", 0, 0},
      {"ws://host:0/", false, "", 0, 0},
      {"ws://host:99999/", false, "", 0, 0},
      {"ws://host:x/", false, "", 0, 0},
      {"ws://ho st/", false, "", 0, 0},
      {"ws://ho\r\nst/", false, "", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    AccountHttpTarget t;
    ASSERT_EQ(account_target_from_url(c.url, &t), c.ok);
    if (!c.ok) continue;
    EXPECT_STREQ(t.host, c.host);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.tls, c.tls);
  }
}

// The browser launcher: only http(s) URLs without control characters, handed
// over as one argument (a recorder program writes down what it got).
TEST(AccountBrowser, OpensOnlyCheckedUrlsWithoutAShell) {
  char tmpl[] = "/tmp/tnd-browser-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string recorder = dir + "/recorder";
  write_file(recorder, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\n", 0700);
  const std::string url = "https://example.invalid/sign-in?a=1;touch${IFS}" + dir + "/pwned&b=$(id)`id`";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(open_url_with(recorder.c_str(), url.c_str()));
  EXPECT_EQ(read_file(recorder + ".url"), url);
  EXPECT_FALSE(exists(dir + "/pwned"));
  for (const char *bad : {"javascript:alert(1)", "file:///etc/passwd", "-http://x", "http://a\nb", "http://a b",
                          "https://x/\x1b[2J", ""}) {
    unlink((recorder + ".url").c_str());
    EXPECT_FALSE(open_url_with(recorder.c_str(), bad)) << bad;
    EXPECT_FALSE(exists(recorder + ".url")) << bad;
  }
  // A browser that fails is reported, with the address for the player.
  write_file(recorder, "#!/bin/sh\nexit 3\n", 0700);
  EXPECT_FALSE(open_url_with(recorder.c_str(), "http://127.0.0.1/x"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("refusing to open a non-http(s) URL"), std::string::npos);
  EXPECT_NE(err.find("could not launch a browser; visit:\n  http://127.0.0.1/x"), std::string::npos);
  // BROWSER names the program (its first entry); a "%s" form falls back to xdg-open.
  setenv("BROWSER", (recorder + ":firefox").c_str(), 1);
  EXPECT_EQ(open_url_browser_program(), recorder);
  setenv("BROWSER", "firefox %s", 1);
  EXPECT_EQ(open_url_browser_program(), "xdg-open");
  unsetenv("BROWSER");
  run_program({"rm", "-rf", dir});
}

class AccountWorker : public testing::Test {
 protected:
  void SetUp() override {
    rnet_account_reset_for_tests();
    rnet_account_set_wait_step_ms(1);
    rnet_account_set_open_url_hook(&AccountWorker::record_url, this);
    char tmpl[] = "/tmp/tnd-account-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);  // the default secret file lives in the working folder
    unsetenv("RNET_LOBBY_CA_FILE");
  }
  void TearDown() override {
    rnet_account_reset_for_tests();
    unsetenv("RNET_LOBBY_CA_FILE");
    EXPECT_EQ(chdir(cwd_), 0);
    run_program({"rm", "-rf", dir_});
  }
  static bool record_url(void *user, const char *url) {
    auto *self = static_cast<AccountWorker *>(user);
    std::lock_guard<std::mutex> l(self->urls_lock_);
    self->urls_.push_back(url);
    return self->browser_works_;
  }
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> l(urls_lock_);
    return urls_;
  }
  std::string url(const std::string &scheme = "ws") const {
    return scheme + "://127.0.0.1:" + std::to_string(svc_.port()) + "/";
  }
  void init(const std::string &scheme = "ws") { rnet_account_init(url(scheme).c_str()); }
  // Waits (bounded) until the worker has finished.
  void settle() {
    const HangBound bound("the account worker to finish");
    while (rnet_account_busy() && bound.waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(rnet_account_busy()) << bound.message();
  }
  std::vector<nlohmann::json> requests(const std::string &path) {
    std::vector<nlohmann::json> out;
    for (const auto &l : svc_.transcript())
      if (l.value("http", "") == path) out.push_back(l["body"]);
    return out;
  }
  std::string secret_file() const { return dir_ + "/netplay_secret"; }

  LobbyServiceProcess svc_;
  std::string dir_;
  char cwd_[4096] = "";
  std::mutex urls_lock_;
  std::vector<std::string> urls_;
  bool browser_works_ = true;
};

TEST_F(AccountWorker, SignInPollsUntilDoneAndKeepsThePrivateSecretFile) {
  ASSERT_TRUE(svc_.start({"--auth-pending", "3"}));
  init();
  EXPECT_EQ(rnet_account_state(), kRNetAccountSignedOut);
  rnet_account_pump();  // nothing stored: no refresh
  EXPECT_FALSE(rnet_account_busy());
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rnet_account_state(), kRNetAccountSignedIn) << rnet_account_error();
  EXPECT_STREQ(rnet_account_error(), "");
  EXPECT_EQ(std::string(rnet_account_session()).rfind("sess-", 0), 0u);
  EXPECT_EQ(std::string(rnet_account_handle()).rfind("player", 0), 0u);
  EXPECT_EQ(std::string(rnet_account_username()).rfind("discord", 0), 0u);

  // Three "not yet" answers, then the account.
  auto polls = requests("/auth/discord/poll");
  ASSERT_EQ(polls.size(), 4u);
  std::string code = polls[0]["code"];
  ASSERT_EQ(urls().size(), 1u);
  EXPECT_EQ(urls()[0], "http://127.0.0.1:" + std::to_string(svc_.port()) + "/sign-in?code=" + code);

  // "player_id secret issuer\n", readable by the owner only.
  std::string content = read_file(secret_file());
  size_t space = content.find(' ');
  ASSERT_NE(space, std::string::npos) << content;
  EXPECT_EQ(content.substr(0, space), rnet_account_player_id());
  EXPECT_EQ(content.substr(0, 4), "acct");
  ASSERT_EQ(content.back(), '\n');
  const std::string issuer = " ws://127.0.0.1:" + std::to_string(svc_.port()) + "/\n";
  ASSERT_GT(content.size(), space + issuer.size());
  EXPECT_EQ(content.substr(content.size() - issuer.size()), issuer);
  const std::string secret = content.substr(space + 1, content.size() - space - 1 - issuer.size());
  EXPECT_TRUE(lower_hex(secret, 48)) << content;  // the service's secrets are 48 hex digits
  EXPECT_EQ(mode_of(secret_file()), 0600u);
  // The secret itself never goes to the server after sign-in, nor to the log.
  for (const auto &l : svc_.transcript()) EXPECT_EQ(l.dump().find(secret), std::string::npos);
  EXPECT_EQ(err.find(secret), std::string::npos);
  // The same process does not refresh again after a sign-in's own session.
  rnet_account_pump();
  EXPECT_FALSE(rnet_account_busy());
  EXPECT_TRUE(requests("/auth/challenge").empty());
  rnet_account_sign_out();
  settle();
}

TEST_F(AccountWorker, StoredSecretIsRefreshedByProofAndSignOutRevokesIt) {
  ASSERT_TRUE(svc_.start({"--auth-account", "acct9:s3cret-value"}));
  // A stored file with loose permissions is made private when read.
  write_file(secret_file(), "acct9 s3cret-value " + url() + "\r\nrest", 0644);
  init();
  EXPECT_EQ(mode_of(secret_file()), 0600u);
  EXPECT_STREQ(rnet_account_player_id(), "acct9");
  rnet_account_pump();
  // The refresh has started; on a fast worker it may already have finished.
  const int started = rnet_account_state();
  EXPECT_TRUE(started == kRNetAccountWorking || started == kRNetAccountSignedIn) << started;
  settle();
  ASSERT_EQ(rnet_account_state(), kRNetAccountSignedIn) << rnet_account_error();
  EXPECT_STREQ(rnet_account_handle(), "stored-acct9");
  EXPECT_STREQ(rnet_account_username(), "user-acct9");
  // Once per process.
  rnet_account_pump();
  EXPECT_FALSE(rnet_account_busy());
  auto sessions = requests("/auth/session");
  ASSERT_EQ(sessions.size(), 1u);
  // The service checked the proof; check its form here too: 64 lowercase hex digits, no secret.
  EXPECT_TRUE(lower_hex(sessions[0]["proof"].get<std::string>(), 64));
  EXPECT_EQ(sessions[0].dump().find("s3cret"), std::string::npos);

  EXPECT_EQ(rnet_account_set_handle("New_Name"), 0);
  EXPECT_STREQ(rnet_account_handle(), "New_Name");
  EXPECT_EQ(rnet_account_set_handle("no spaces!"), -1);
  EXPECT_STREQ(rnet_account_error(), "That name can't be used. Please pick another one.");
  EXPECT_STREQ(rnet_account_handle(), "New_Name");
  EXPECT_EQ(rnet_account_set_handle(""), -1);

  ASSERT_EQ(rnet_account_sign_out(), 0);
  settle();
  EXPECT_EQ(rnet_account_state(), kRNetAccountSignedOut);
  EXPECT_EQ(requests("/auth/secret/revoke").size(), 1u);
  EXPECT_FALSE(exists(secret_file()));
  EXPECT_STREQ(rnet_account_handle(), "");
  EXPECT_STREQ(rnet_account_session(), "");
  EXPECT_STREQ(rnet_account_player_id(), "");
  // Without an account a name change is refused with its reason.
  EXPECT_EQ(rnet_account_set_handle("Other"), -1);
  EXPECT_STREQ(rnet_account_error(), "Sign in before changing your name.");
}

TEST_F(AccountWorker, TheStoredSignInBelongsToTheServerThatIssuedIt) {
  ASSERT_TRUE(svc_.start({"--auth-account", "acct9:s3cret-value"}));
  const std::string here = "ws://127.0.0.1:" + std::to_string(svc_.port()) + "/";
  const std::string elsewhere = "ws://localhost:" + std::to_string(svc_.port()) + "/";
  // A file naming another server: signed out here, nothing asked, the file kept.
  write_file(secret_file(), "acct9 s3cret-value " + elsewhere + "\n", 0600);
  rnet_account_init(here.c_str());
  EXPECT_STREQ(rnet_account_player_id(), "");
  rnet_account_pump();
  EXPECT_FALSE(rnet_account_busy());
  EXPECT_EQ(rnet_account_state(), kRNetAccountSignedOut);
  EXPECT_TRUE(requests("/auth/challenge").empty());
  EXPECT_EQ(read_file(secret_file()), "acct9 s3cret-value " + elsewhere + "\n");
  // Pointed at that server, the account is its own again and refreshes.
  rnet_account_init(elsewhere.c_str());
  EXPECT_STREQ(rnet_account_player_id(), "acct9");
  rnet_account_pump();
  settle();
  ASSERT_EQ(rnet_account_state(), kRNetAccountSignedIn) << rnet_account_error();
  EXPECT_STRNE(rnet_account_session_for(elsewhere.c_str()), "");
  EXPECT_STREQ(rnet_account_session_for(here.c_str()), "");
  // Moving away forgets the session and the names: another server means signed out there.
  rnet_account_init(here.c_str());
  EXPECT_EQ(rnet_account_state(), kRNetAccountSignedOut);
  EXPECT_STREQ(rnet_account_session(), "");
  EXPECT_STREQ(rnet_account_handle(), "");
  EXPECT_STREQ(rnet_account_session_for(elsewhere.c_str()), "");
  rnet_account_pump();
  EXPECT_FALSE(rnet_account_busy());
  EXPECT_EQ(requests("/auth/session").size(), 1u);
}

// A file from before the issuer was recorded was made for a server nobody
// wrote down: only the default lobby (the built-in one, or the one the
// settings name) is asked about it, and it names that server once accepted;
// any other server sees the player signed out and is asked nothing.
TEST_F(AccountWorker, AnOlderFileGoesOnlyToTheDefaultLobby) {
  ASSERT_TRUE(svc_.start({"--auth-account", "acct9:s3cret-value"}));
  for (bool is_default : {false, true}) {
    SCOPED_TRACE(is_default ? "the default lobby" : "another lobby");
    rnet_account_reset_for_tests();
    rnet_account_set_wait_step_ms(1);
    if (is_default) setenv("RNET_LOBBY_URL", url().c_str(), 1);
    else unsetenv("RNET_LOBBY_URL");
    write_file(secret_file(), "acct9 s3cret-value\n", 0600);
    const size_t asked = requests("/auth/challenge").size();
    testing::internal::CaptureStderr();
    init();
    rnet_account_pump();
    settle();
    const std::string err = testing::internal::GetCapturedStderr();
    if (is_default) {
      ASSERT_EQ(rnet_account_state(), kRNetAccountSignedIn) << rnet_account_error();
      EXPECT_EQ(read_file(secret_file()), "acct9 s3cret-value " + url() + "\n");
      EXPECT_EQ(requests("/auth/challenge").size(), asked + 1);
    } else {
      EXPECT_EQ(rnet_account_state(), kRNetAccountSignedOut);
      EXPECT_STREQ(rnet_account_player_id(), "");
      EXPECT_EQ(requests("/auth/challenge").size(), asked) << "nothing of the account went to that server";
      EXPECT_EQ(read_file(secret_file()), "acct9 s3cret-value\n");
      EXPECT_NE(err.find("the stored sign-in names no server and " + url() + " is not the default lobby"),
                std::string::npos)
          << err;
    }
  }
  unsetenv("RNET_LOBBY_URL");
}

TEST_F(AccountWorker, RejectedSecretDeletesTheFileAndServerTroubleKeepsIt) {
  ASSERT_TRUE(svc_.start({}));
  write_file(secret_file(), "acct404 gone " + url() + "\n", 0600);
  init();
  rnet_account_pump();
  settle();
  EXPECT_EQ(rnet_account_state(), kRNetAccountSignedOut);
  EXPECT_STREQ(rnet_account_error(), "");
  EXPECT_FALSE(exists(secret_file()));
  EXPECT_EQ(requests("/auth/challenge").size(), 1u);
  EXPECT_EQ(requests("/auth/session").size(), 0u);
}

TEST_F(AccountWorker, ThreeFailedRefreshesKeepTheSecret) {
  ASSERT_TRUE(svc_.start({"--auth-force", "/auth/challenge=500"}));
  write_file(secret_file(), "acct1 abc " + url() + "\n", 0600);
  init();
  rnet_account_pump();
  settle();
  EXPECT_EQ(rnet_account_state(), kRNetAccountError);
  EXPECT_STREQ(rnet_account_error(),
               "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
  EXPECT_EQ(requests("/auth/challenge").size(), 3u);
  EXPECT_EQ(read_file(secret_file()), "acct1 abc " + url() + "\n");
}

TEST_F(AccountWorker, OneWordFileOrConfiguredPathFallsBackToTheDefault) {
  ASSERT_TRUE(svc_.start({"--auth-account", "acct5:pw"}));
  // A configured path that does not exist takes the default file's account and keeps a copy.
  write_file(secret_file(), "acct5 pw " + url() + "\n", 0600);
  std::string configured = dir_ + "/config-secret";
  rnet_account_set_secret_path(configured.c_str());
  init();
  EXPECT_STREQ(rnet_account_player_id(), "acct5");
  EXPECT_EQ(read_file(configured), "acct5 pw " + url() + "\n");
  EXPECT_EQ(mode_of(configured), 0600u);
  rnet_account_reset_for_tests();
  rnet_account_set_wait_step_ms(1);
  // One word, no space: nothing stored, no refresh.
  write_file(secret_file(), "justoneword\n", 0600);
  init();
  EXPECT_STREQ(rnet_account_player_id(), "");
  rnet_account_pump();
  EXPECT_FALSE(rnet_account_busy());
  EXPECT_EQ(rnet_account_state(), kRNetAccountSignedOut);
}

TEST_F(AccountWorker, SignInFailuresGiveTheirTexts) {
  struct Case {
    std::vector<std::string> args;
    bool browser;
    const char *error;
  };
  const Case cases[] = {
      {{"--auth-force", "/auth/discord/start=503"}, true, "This lobby server does not offer Discord sign-in."},
      {{"--auth-force", "/auth/discord/start=500"}, true, "Could not reach the lobby server to start the sign-in."},
      {{"--auth-force", "/auth/discord/poll=403"}, true,
       "That sign-in expired before it finished. Press Retry to start a new one."},
      {{"--auth-force", "/auth/discord/poll=400"}, true, "Discord sign-in did not complete. Press Retry."},
      {{}, false, "Could not launch a browser. Check your default browser setup, then press Retry."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    rnet_account_reset_for_tests();
    rnet_account_set_wait_step_ms(1);
    rnet_account_set_open_url_hook(&AccountWorker::record_url, this);
    browser_works_ = c.browser;
    svc_.stop();
    ASSERT_TRUE(svc_.start(c.args));
    init();
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_account_login_begin(), 0);
    settle();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_account_state(), kRNetAccountError);
    EXPECT_STREQ(rnet_account_error(), c.error);
    EXPECT_EQ(rnet_account_available(), std::string(c.error).find("does not offer") == std::string::npos);
    EXPECT_FALSE(exists(secret_file()));
    if (std::string(c.error).find("did not complete") != std::string::npos) {
      EXPECT_NE(err.find("rnet_account: poll ended with HTTP 400 {\"error\": \"forced\"}"), std::string::npos) << err;
    }
  }
  // Server trouble through all 150 polls.
  rnet_account_reset_for_tests();
  rnet_account_set_wait_step_ms(0);
  rnet_account_set_open_url_hook(&AccountWorker::record_url, this);
  browser_works_ = true;
  svc_.stop();
  ASSERT_TRUE(svc_.start({"--auth-force", "/auth/discord/poll=502"}));
  size_t before = requests("/auth/discord/poll").size();  // the transcript outlives a restart
  init();
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(rnet_account_error(), "Lost contact with the lobby server during sign-in. Press Retry.");
  EXPECT_EQ(requests("/auth/discord/poll").size() - before, 150u);
}

TEST_F(AccountWorker, NewSignInCancelsTheRunningPoll) {
  ASSERT_TRUE(svc_.start({"--auth-pending", "100000"}));
  init();
  // Steps of 20 s: the poll waits 160 s, which only a cancel cuts short.
  rnet_account_set_wait_step_ms(20000);
  ASSERT_EQ(rnet_account_login_begin(), 0);
  // Let the first attempt reach the wait after its first poll.
  for (const HangBound bound("the first attempt's wait"); rnet_account_wait_steps_begun() == 0 && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(requests("/auth/discord/poll").size(), 1u);
  ASSERT_EQ(rnet_account_wait_steps_begun(), 1u);
  // The new sign-in gives the old one 2 s to end; a poll that waited out its
  // steps would leave it refused ("Still finishing the last sign-in attempt").
  ASSERT_EQ(rnet_account_login_begin(), 0) << rnet_account_error();
  EXPECT_EQ(rnet_account_state(), kRNetAccountWorking);
  for (const HangBound bound("the second sign-in's start"); requests("/auth/discord/start").size() < 2 && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(requests("/auth/discord/start").size(), 2u);
  // Getters from this thread while the worker writes (ThreadSanitizer watches).
  for (int i = 0; i < 50; i++) {
    (void)rnet_account_state();
    (void)rnet_account_error();
    (void)rnet_account_handle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(AccountWorker, HttpsRoundTripWithTheTestCa) {
  ASSERT_TRUE(make_test_certificate(svc_.dir()));
  ASSERT_TRUE(
      svc_.start({"--cert", svc_.dir() + "/cert.pem", "--key", svc_.dir() + "/key.pem", "--auth-pending", "1"}));
  init("wss");
  // The system's store does not know the test CA: no exchange.
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(rnet_account_error(),
               "Could not start the sign-in: the lobby server's certificate is not from an authority this computer "
               "trusts (a network that inspects secure connections can cause this).");
  EXPECT_NE(err.find("rnet_account: TLS connection to 127.0.0.1 refused"), std::string::npos) << err;
  EXPECT_TRUE(requests("/auth/discord/start").empty());
  setenv("RNET_LOBBY_CA_FILE", (svc_.dir() + "/cert.pem").c_str(), 1);
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  ASSERT_EQ(rnet_account_state(), kRNetAccountSignedIn) << rnet_account_error();
  EXPECT_EQ(requests("/auth/discord/poll").size(), 2u);
  EXPECT_EQ(mode_of(secret_file()), 0600u);
}

// A sign-in this machine refuses to start says why, in words a player can
// act on: a certificate not accepted (its issuer unknown, its time over, its
// name another server's), or account requests kept off plain text to a
// server outside this network. Nothing reaches the server in any of them.
TEST_F(AccountWorker, RefusedSignInsSayWhy) {
  const struct {
    const char *name;
    const char *cert_names;  // null: no TLS
    bool expired, trust;
    const char *error;
  } cases[] = {
      {"unknown issuer", "IP:127.0.0.1", false, false,
       "Could not start the sign-in: the lobby server's certificate is not from an authority this computer trusts (a "
       "network that inspects secure connections can cause this)."},
      {"expired", "IP:127.0.0.1", true, true,
       "Could not start the sign-in: the lobby server's certificate has expired, or this computer's clock is wrong."},
      {"another server's name", "DNS:other.test", false, true,
       "Could not start the sign-in: the lobby server's certificate is for another server (check the lobby address; "
       "someone may be posing as the server)."},
      {"plain text off this network", nullptr, false, false,
       "Could not start the sign-in: this lobby server is not encrypted (its address begins ws://) and is not on your "
       "network, so your account is not sent to it; use its wss:// address."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    rnet_account_reset_for_tests();
    rnet_account_set_wait_step_ms(1);
    rnet_account_set_open_url_hook(&AccountWorker::record_url, this);
    unsetenv("RNET_LOBBY_CA_FILE");
    svc_.stop();
    if (c.cert_names) {
      ASSERT_TRUE(make_test_certificate(svc_.dir(), c.cert_names, c.expired));
      ASSERT_TRUE(svc_.start({"--cert", svc_.dir() + "/cert.pem", "--key", svc_.dir() + "/key.pem"}));
      if (c.trust) setenv("RNET_LOBBY_CA_FILE", (svc_.dir() + "/cert.pem").c_str(), 1);
      init("wss");
    } else {
      ASSERT_TRUE(svc_.start({}));
      // An address of the documentation range (RFC 5737): off this machine and
      // its LAN, and never dialled, as the refusal comes first.
      rnet_account_init("ws://192.0.2.1:9/");
    }
    const size_t before = requests("/auth/discord/start").size();
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_account_login_begin(), 0);
    settle();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_account_state(), kRNetAccountError);
    EXPECT_STREQ(rnet_account_error(), c.error);
    EXPECT_EQ(requests("/auth/discord/start").size(), before);
  }
  unsetenv("RNET_LOBBY_CA_FILE");
}

}  // namespace
