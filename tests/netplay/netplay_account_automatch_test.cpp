// The table's account and automatch slots: automatch over the lobby fixture's
// socket pair with the adapter's local refusals in front, and the accounts
// that the pump initialises on the lobby URL and signs in against the lobby
// test service's /auth/ endpoints (the browser is the open-url hook).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lobby_service_process.h"
#include "net/lobby/account.h"
#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_internal.h"
#include "netplay_host_fixture.h"
#include "tests/support/hang_bound.h"

namespace {

const char kFp[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct Gate {
  std::string unapproved;  // what unapproved_cosmetics reports
  std::string allow_seen = "(never)";
  int refuse = 0;
  std::string reason;
};
Gate &gate() {
  static Gate g;
  return g;
}

class AutomatchSlots : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    gate() = Gate{};
    config_.disc_fingerprint = kFp;
    config_.automatch_gate = [](void *, const char *, char *reason, size_t size) {
      std::snprintf(reason, size, "%s", gate().reason.c_str());
      return gate().refuse;
    };
    static RecompNetplayModOps ops;
    ops = FakeModOps();
    ops.set_cosmetic_allow = [](void *, const char *allow) { gate().allow_seen = allow ? allow : "(null)"; };
    ops.unapproved_cosmetics = [](void *, char *out, uint32_t size) {
      std::snprintf(out, size, "%s", gate().unapproved.c_str());
      return int(gate().unapproved.size());
    };
    testing::internal::CaptureStderr();
    config_.mod_ops = &ops;
    ASSERT_EQ(recomp_netplay_host_init(&config_), 0);
    testing::internal::GetCapturedStderr();
    t_ = recomp_netplay_host_callbacks();
    ASSERT_NE(t_, nullptr);
    welcome("p1");
  }
};

TEST_F(AutomatchSlots, RulesetsOfferAndAnswerGoThroughTheLobby) {
  EXPECT_EQ(t_->cb_automatch_available(nullptr), 0);
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].value("op", ""), "automatch_rulesets");
  EXPECT_EQ(t_->cb_automatch_available(nullptr), 0);  // still outstanding: asked once
  EXPECT_TRUE(sent().empty());
  feed(R"({"op":"automatch_rulesets_ok","rulesets":[{"id":"duel","label":"Duel","caps_summary":"2p, delay 3",)"
       R"("game_version":"1.0","match_caps":{"input_delay":3,"mod_cosmetic_allow":"hats;capes"}},)"
       R"({"id":"casual","label":"Casual"}]})");
  EXPECT_EQ(t_->cb_automatch_available(nullptr), 1);
  EXPECT_EQ(t_->cb_automatch_ruleset_count(nullptr), 2);
  RecompLauncherCNetplayRulesetRow row;
  std::memset(&row, 0x55, sizeof row);
  ASSERT_EQ(t_->cb_automatch_ruleset_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.id, "duel");
  EXPECT_STREQ(row.label, "Duel");
  EXPECT_STREQ(row.caps_summary, "2p, delay 3");
  EXPECT_STREQ(row.game_version, "1.0");
  EXPECT_EQ(row.kind, 2);
  std::memset(&row, 0x55, sizeof row);
  EXPECT_EQ(t_->cb_automatch_ruleset_get(nullptr, 2, &row), 0);
  EXPECT_EQ(row.id[0], '\0');  // cleared even when there is no row
  EXPECT_EQ(t_->cb_automatch_ruleset_get(nullptr, 0, nullptr), 0);

  // Queueing for the named ruleset applies its cosmetic allowance and sends the exemptions.
  fake_mods().exempt = "hud;pal";
  ASSERT_EQ(t_->cb_automatch_queue(nullptr, "duel"), 0) << t_->cb_automatch_error(nullptr);
  EXPECT_EQ(gate().allow_seen, "hats;capes");
  msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].value("op", ""), "automatch_queue");
  EXPECT_EQ(msgs[0]["titles"][0].value("ruleset_id", ""), "duel");
  EXPECT_EQ(msgs[0]["titles"][0].value("disc_fp", ""), kFp);
  EXPECT_EQ(msgs[0]["mod_exempt"], nlohmann::json::parse(R"(["hud","pal"])"));
  EXPECT_EQ(msgs[0].value("mods_enabled", true), false);

  feed(R"({"op":"automatch_queued","ticket_id":"q1","titles":[{"pool":5}]})");
  EXPECT_EQ(t_->cb_automatch_state(nullptr), kRNetAutomatchQueued);
  EXPECT_EQ(t_->cb_automatch_pool(nullptr), 5);
  EXPECT_EQ(t_->cb_automatch_queued_secs(nullptr), rnet_lobby_automatch_queued_secs());
  RecompLauncherCNetplayOfferRow offer;
  std::memset(&offer, 0x55, sizeof offer);
  EXPECT_EQ(t_->cb_automatch_found_get(nullptr, &offer), 0);
  EXPECT_EQ(offer.opponent[0], '\0');

  // An offer with no round trip reads -1; with one, the figure.
  feed(R"({"op":"automatch_found","ticket_id":"o1","opponent":"Bo","opponent_country":"NZ","ruleset_id":"duel",)"
       R"("label":"Duel","est_rtt_ms":0,"accept_secs":15})");
  EXPECT_EQ(t_->cb_automatch_state(nullptr), kRNetAutomatchOffer);
  ASSERT_EQ(t_->cb_automatch_found_get(nullptr, &offer), 1);
  EXPECT_STREQ(offer.opponent, "Bo");
  EXPECT_STREQ(offer.country, "NZ");
  EXPECT_STREQ(offer.ruleset_id, "duel");
  EXPECT_EQ(offer.rtt_ms, -1);
  EXPECT_GE(offer.seconds_left, 14);
  EXPECT_LE(offer.seconds_left, 15);
  feed(R"({"op":"automatch_found","ticket_id":"o1","opponent":"Bo","est_rtt_ms":48,"accept_secs":15})");
  ASSERT_EQ(t_->cb_automatch_found_get(nullptr, &offer), 1);
  EXPECT_EQ(offer.rtt_ms, 48);

  ASSERT_EQ(t_->cb_automatch_accept(nullptr, 1), 0);
  msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].value("op", ""), "automatch_accept");
  EXPECT_EQ(msgs[0].value("ticket_id", ""), "o1");
  EXPECT_EQ(msgs[0].value("accept", false), true);
  EXPECT_EQ(t_->cb_automatch_state(nullptr), kRNetAutomatchAccepted);
  EXPECT_EQ(t_->cb_automatch_accept(nullptr, 1), -1);  // no open offer any more
  ASSERT_EQ(t_->cb_automatch_cancel(nullptr), 0);
  msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].value("op", ""), "automatch_cancel");

  // The server's own errors read through the same slot.
  feed(R"({"op":"automatch_cancelled"})");
  EXPECT_EQ(t_->cb_automatch_state(nullptr), kRNetAutomatchIdle);
}

TEST_F(AutomatchSlots, LocalRefusalsAnswerFirstAndSendNothing) {
  feed(R"({"op":"automatch_rulesets_ok","rulesets":[{"id":"duel","match_caps":{"mod_cosmetic_allow":"hats"}},)"
       R"({"id":"open","match_caps":{"mod_cosmetic_allow":"any"}}]})");
  struct Case {
    const char *ruleset;
    std::string unapproved;
    int refuse;
    std::string reason;
    std::string exempt;
    const char *allow;  // what the chosen ruleset allowed
    const char *text;
  };
  const std::string many(900, 'x');
  const Case cases[] = {
      {"open", "big-hat\ncape", 0, "", "", "any", "big-hat is not on this queue's approved list"},
      {"", "", 1, "", "", "hats", "Turn off sim-affecting mods to queue"},
      {nullptr, "", 1, "Speed mod is on", "", "hats", "Speed mod is on"},
      {"duel", "", 0, "", many, "hats", "too many mod exemptions to declare to the server"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    gate() = Gate{c.unapproved, "(never)", c.refuse, c.reason};
    fake_mods().exempt = c.exempt;
    EXPECT_EQ(t_->cb_automatch_queue(nullptr, c.ruleset), -1);
    EXPECT_EQ(gate().allow_seen, c.allow);
    EXPECT_STREQ(t_->cb_automatch_error(nullptr), c.text);
    EXPECT_EQ(t_->cb_automatch_state(nullptr), kRNetAutomatchFailed);
    EXPECT_TRUE(sent().empty());
  }
  // An unknown ruleset id leaves the allowance alone and the lobby refuses nothing locally.
  gate() = Gate{};
  fake_mods().exempt = "";
  EXPECT_EQ(t_->cb_automatch_queue(nullptr, "missing"), 0);
  EXPECT_EQ(gate().allow_seen, "(never)");
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["titles"][0].value("ruleset_id", ""), "missing");
}

// A build that cannot identify its game copy cannot queue, and says so
// before anything is pressed: automatch is not available, its error is the
// reason, and the server is not asked for rulesets.
TEST_F(HostFixture, AutomatchWithoutAFingerprintIsUnavailableWithItsReason) {
  Init();
  welcome("p1");
  EXPECT_EQ(t_->cb_automatch_available(nullptr), 0);
  EXPECT_STREQ(t_->cb_automatch_error(nullptr),
               "This build cannot take part in automatch: it cannot identify your copy of the game to the queue.");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(t_->cb_automatch_queue(nullptr, ""), -1);
  EXPECT_TRUE(sent().empty());
}

// Accounts through the pump and the table against the lobby test service.
class AccountSlots : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    rnet_account_reset_for_tests();
    rnet_account_set_wait_step_ms(1);
    rnet_account_set_open_url_hook(&AccountSlots::record_url, this);
    char tmpl[] = "/tmp/tnd-np-account-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    s_dir = dir_;
    config_.resolve_path = [](void *, const char *name, char *out, size_t size) {
      std::snprintf(out, size, "%s/%s", s_dir.c_str(), name);
      return 1;
    };
    Init();
  }
  void TearDown() override {
    rnet_account_reset_for_tests();
    run_program({"rm", "-rf", dir_});
    HostFixture::TearDown();
  }
  static bool record_url(void *user, const char *url) {
    auto *self = static_cast<AccountSlots *>(user);
    std::lock_guard<std::mutex> l(self->lock_);
    self->urls_.push_back(url);
    return true;
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(svc_.port()) + "/"; }
  // Pumps until the worker is done with the lobby service's answers.
  void pump_until_settled() {
    for (const HangBound bound("the account worker to settle"); bound.waiting();) {
      t_->cb_pump(nullptr);
      if (!rnet_account_busy() && t_->cb_account_state(nullptr) != kRNetAccountWorking) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t_->cb_pump(nullptr);
    ASSERT_FALSE(rnet_account_busy()) << "the account worker did not settle in " << HangBound::kDefault.count() << " s";
  }
  size_t requests(const std::string &path) {
    size_t n = 0;
    for (const auto &l : svc_.transcript()) n += l.value("http", "") == path ? 1 : 0;
    return n;
  }
  static void write_file_private(const std::string &path, const std::string &text) {
    {
      std::ofstream f(path);
      f << text;
    }
    chmod(path.c_str(), 0600);
  }
  static std::string read_text(const std::string &path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  static inline std::string s_dir;
  LobbyServiceProcess svc_;
  std::string dir_;
  std::mutex lock_;
  std::vector<std::string> urls_;
};

TEST_F(AccountSlots, PumpRefreshesTheStoredSecretAndTheHandleNamesThePlayer) {
  ASSERT_TRUE(svc_.start({"--auth-account", "acct9:s3cret-value"}));
  write_file_private(dir_ + "/netplay_secret", "acct9 s3cret-value " + url() + "\n");
  t_->cb_set_player_name(nullptr, "Me");
  lobby::set_url_for_tests(url().c_str());  // the fixture's connection stands for that server's
  ASSERT_EQ(t_->cb_set_url(nullptr, url().c_str()), 0);
  EXPECT_EQ(t_->cb_account_available(nullptr), 1);
  pump_until_settled();
  ASSERT_EQ(t_->cb_account_state(nullptr), kRNetAccountSignedIn) << t_->cb_account_error(nullptr);
  EXPECT_STREQ(rnet_account_player_id(), "acct9");  // read from the resolved path
  EXPECT_STREQ(t_->cb_account_handle(nullptr), "stored-acct9");
  EXPECT_STREQ(t_->cb_account_username(nullptr), "user-acct9");
  EXPECT_STREQ(t_->cb_account_error(nullptr), "");
  EXPECT_EQ(requests("/auth/session"), 1u);
  // The handle became the lobby name, and the session goes with the hello.
  EXPECT_STREQ(t_->cb_player_name(nullptr), "stored-acct9");
  EXPECT_STREQ(lobby::session_token(), rnet_account_session());
  EXPECT_NE(lobby::session_token()[0], '\0');
  bool hello_with_session = false;
  for (const auto &m : sent())
    hello_with_session = hello_with_session || (m.value("op", "") == "hello" && m.value("display_name", "") == "stored-acct9" &&
                                                m.value("session", "") == rnet_account_session());
  EXPECT_TRUE(hello_with_session);
  // While signed in the handle stays the name the hello carries: a name
  // chosen in the launcher is kept for later, not sent.
  t_->cb_set_player_name(nullptr, "Chosen");
  t_->cb_pump(nullptr);
  EXPECT_STREQ(t_->cb_player_name(nullptr), "stored-acct9");
  bool chosen_sent = false;
  for (const auto &m : sent()) chosen_sent = chosen_sent || m.value("display_name", "") == "Chosen";
  EXPECT_FALSE(chosen_sent);

  // A new handle is taken as the lobby name on the next pump; a bad one keeps the old.
  EXPECT_EQ(t_->cb_account_set_handle(nullptr, "New_Name"), 0);
  t_->cb_pump(nullptr);
  EXPECT_STREQ(t_->cb_player_name(nullptr), "New_Name");
  EXPECT_EQ(t_->cb_account_set_handle(nullptr, "no spaces!"), -1);
  EXPECT_STREQ(t_->cb_account_error(nullptr), "That name can't be used. Please pick another one.");
  EXPECT_EQ(t_->cb_account_set_handle(nullptr, nullptr), -1);
  EXPECT_STREQ(t_->cb_player_name(nullptr), "New_Name");

  // The same URL is not initialised again; signing out revokes and clears the token.
  pump_until_settled();
  EXPECT_EQ(requests("/auth/session"), 1u);
  t_->cb_account_sign_out(nullptr);
  pump_until_settled();
  EXPECT_EQ(t_->cb_account_state(nullptr), kRNetAccountSignedOut);
  EXPECT_EQ(requests("/auth/secret/revoke"), 1u);
  EXPECT_STREQ(lobby::session_token(), "");
  // Signed out, the player's own name is theirs again.
  EXPECT_STREQ(t_->cb_player_name(nullptr), "Chosen");
  EXPECT_NE(access((dir_ + "/netplay_secret").c_str(), F_OK), 0);
  EXPECT_TRUE(urls_.empty());  // no browser for a stored secret
}

TEST_F(AccountSlots, ASessionGoesOnlyToTheServerThatIssuedIt) {
  ASSERT_TRUE(svc_.start({"--auth-account", "acct9:s3cret-value"}));
  // From before files named their server: the default lobby may take it.
  write_file_private(dir_ + "/netplay_secret", "acct9 s3cret-value\n");
  setenv("RNET_LOBBY_URL", url().c_str(), 1);
  ASSERT_EQ(t_->cb_set_url(nullptr, url().c_str()), 0);
  pump_until_settled();
  ASSERT_EQ(t_->cb_account_state(nullptr), kRNetAccountSignedIn) << t_->cb_account_error(nullptr);
  const std::string session = rnet_account_session();
  ASSERT_FALSE(session.empty());
  // The server that took the older file is now written in it.
  EXPECT_EQ(read_text(dir_ + "/netplay_secret"), "acct9 s3cret-value " + url() + "\n");
  // The same service under another address stands for another server: signed
  // out there, and the hello carries no session.
  const std::string other = "ws://localhost:" + std::to_string(svc_.port()) + "/";
  ASSERT_EQ(t_->cb_set_url(nullptr, other.c_str()), 0);
  ASSERT_EQ(t_->cb_connect(nullptr), 0);
  pump_until_settled();
  EXPECT_EQ(t_->cb_account_state(nullptr), kRNetAccountSignedOut);
  EXPECT_STREQ(rnet_account_session(), "");
  EXPECT_STREQ(lobby::session_token(), "");
  // The hello is not the connection's first message: wait for it, not for any.
  auto hellos = [&] {
    std::vector<nlohmann::json> found;
    for (const auto &m : svc_.messages())
      if (m.value("op", "") == "hello") found.push_back(m);
    return found;
  };
  for (const HangBound bound("the hello at the other address"); hellos().empty() && bound.waiting();) {
    t_->cb_pump(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto sent_hellos = hellos();
  EXPECT_FALSE(sent_hellos.empty());
  for (const auto &m : sent_hellos) EXPECT_FALSE(m.contains("session")) << m.dump();
  EXPECT_EQ(requests("/auth/session"), 1u);  // the other server was never asked to refresh this account
  // Back on the issuing server the stored sign-in is its own again.
  ASSERT_EQ(t_->cb_set_url(nullptr, url().c_str()), 0);
  pump_until_settled();
  EXPECT_EQ(t_->cb_account_state(nullptr), kRNetAccountSignedIn);
  EXPECT_EQ(requests("/auth/session"), 2u);
  rnet_lobby_disconnect();
  unsetenv("RNET_LOBBY_URL");
}

// The reviewed road: signed in at server A, the player saves server B's
// address and signs in again there. A's connection goes the moment the URL
// changes (A hears a close and nothing more), B is connected to with the
// player's own name and no session, and B's session and handle go to B
// alone, in the hello the new handle sends.
TEST_F(AccountSlots, AChangedUrlLeavesTheOldServerAndTakesNothingOfItsAccountAlong) {
  LobbyServiceProcess b;
  ASSERT_TRUE(svc_.start({"--auth-pending", "1", "--auth-handle-prefix", "alpha"}));
  ASSERT_TRUE(b.start({"--auth-pending", "1", "--auth-handle-prefix", "bravo"}));
  const std::string url_a = url(), url_b = "ws://127.0.0.1:" + std::to_string(b.port()) + "/";
  auto pump_until = [&](const std::function<bool()> &done) {
    for (const HangBound bound("the two services"); !done() && bound.waiting();) {
      t_->cb_pump(nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  auto hellos = [](const LobbyServiceProcess &svc) {
    std::vector<nlohmann::json> out;
    for (const auto &m : svc.messages())
      if (m.value("op", "") == "hello") out.push_back(m);
    return out;
  };
  // Signs in at the server connected to: its session and handle, once its hello carried them.
  auto sign_in = [&](const LobbyServiceProcess &svc, const char *handle_prefix, std::string *session,
                     std::string *handle) {
    ASSERT_EQ(t_->cb_account_login_begin(nullptr), 0);
    pump_until_settled();
    ASSERT_EQ(t_->cb_account_state(nullptr), kRNetAccountSignedIn) << t_->cb_account_error(nullptr);
    *session = rnet_account_session();
    *handle = rnet_account_handle();
    ASSERT_EQ(handle->rfind(handle_prefix, 0), 0u);
    ASSERT_TRUE(pump_until([&] { return hellos(svc).back().value("session", "") == *session; }));
    EXPECT_EQ(hellos(svc).back().value("display_name", ""), *handle);
  };
  t_->cb_set_player_name(nullptr, "Me");
  ASSERT_EQ(t_->cb_set_url(nullptr, url_a.c_str()), 0);
  ASSERT_EQ(t_->cb_connect(nullptr), 0);
  ASSERT_TRUE(pump_until([&] { return rnet_lobby_ready() && !hellos(svc_).empty(); }));
  std::string session_a, handle_a;
  sign_in(svc_, "alpha", &session_a, &handle_a);
  const size_t a_before = svc_.transcript().size();

  // Saving B's address: A's connection goes at once, and the launcher connects to B.
  ASSERT_EQ(t_->cb_set_url(nullptr, url_b.c_str()), 0);
  EXPECT_FALSE(rnet_lobby_connected());
  EXPECT_STREQ(t_->cb_player_name(nullptr), "Me") << "A's handle does not name the player at B";
  ASSERT_EQ(t_->cb_connect(nullptr), 0);
  ASSERT_TRUE(pump_until([&] { return rnet_lobby_ready() && !hellos(b).empty(); }));
  EXPECT_STREQ(rnet_lobby_url(), url_b.c_str());
  EXPECT_EQ(hellos(b)[0].value("display_name", ""), "Me");
  EXPECT_FALSE(hellos(b)[0].contains("session"));

  // Signing in at B: its session and handle, to B only.
  std::string session_b, handle_b;
  sign_in(b, "bravo", &session_b, &handle_b);
  for (const auto &h : hellos(b)) EXPECT_NE(h.value("session", ""), session_a) << h.dump();
  // A heard a close and nothing else after the switch; no message of B's account reached it.
  std::vector<nlohmann::json> after;
  const auto all_a = svc_.transcript();
  for (size_t i = a_before; i < all_a.size(); i++) after.push_back(all_a[i]);
  bool closed = false;
  for (const auto &l : after) {
    EXPECT_FALSE(l.contains("msg")) << "A received " << l.dump();
    EXPECT_EQ(l.dump().find(session_b), std::string::npos);
    closed = closed || l.value("opcode", 0) == 8;
  }
  EXPECT_TRUE(closed) << "A was told the client left";
  rnet_lobby_disconnect();
}

TEST_F(AccountSlots, BrowserSignInThroughTheTableAndNoSignInOnThisServer) {
  ASSERT_TRUE(svc_.start({"--auth-pending", "2"}));
  ASSERT_EQ(t_->cb_set_url(nullptr, url().c_str()), 0);
  t_->cb_pump(nullptr);  // initialises the accounts on the URL; nothing stored, nothing runs
  EXPECT_EQ(t_->cb_account_state(nullptr), kRNetAccountSignedOut);
  EXPECT_FALSE(rnet_account_busy());
  ASSERT_EQ(t_->cb_account_login_begin(nullptr), 0);
  pump_until_settled();
  ASSERT_EQ(t_->cb_account_state(nullptr), kRNetAccountSignedIn) << t_->cb_account_error(nullptr);
  {
    std::lock_guard<std::mutex> l(lock_);
    ASSERT_EQ(urls_.size(), 1u);
    EXPECT_EQ(urls_[0].rfind("http://127.0.0.1:" + std::to_string(svc_.port()) + "/sign-in?code=", 0), 0u);
  }
  // The secret went to the resolved path, private.
  struct stat st{};
  ASSERT_EQ(stat((dir_ + "/netplay_secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(t_->cb_player_name(nullptr), t_->cb_account_handle(nullptr));
  t_->cb_account_sign_out(nullptr);
  pump_until_settled();

  // A server without sign-in: the start's 503 makes accounts unavailable.
  svc_.stop();
  ASSERT_TRUE(svc_.start({"--auth-force", "/auth/discord/start=503"}));
  ASSERT_EQ(t_->cb_set_url(nullptr, url().c_str()), 0);
  t_->cb_pump(nullptr);  // the new URL's port
  ASSERT_EQ(t_->cb_account_login_begin(nullptr), 0);
  pump_until_settled();
  EXPECT_EQ(t_->cb_account_state(nullptr), kRNetAccountError);
  EXPECT_EQ(t_->cb_account_available(nullptr), 0);
  EXPECT_STREQ(t_->cb_account_error(nullptr), "This lobby server does not offer Discord sign-in.");
}

}  // namespace
