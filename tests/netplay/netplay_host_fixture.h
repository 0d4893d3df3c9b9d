// The netplay host adapter over a lobby client fed by the test (the lobby
// fixture's socket pair), with a mod runtime of the test's own whose answers
// the test sets.
#pragma once
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lobby_fixture.h"
#include "net/lobby/lobby_rooms.h"
#include "netplay/netplay_host.h"
#include "netplay/netplay_host_internal.h"
#include "netplay/netplay_lobby_seam.h"
#include "netplay/snes_lobby_glue.h"

struct FakeMods {
  std::string effective = "(none)\n";
  int check_result = 0;  // 0 match
  std::string check_reason;
  int adopt_result = 1;  // 1 refused
  int adopted = 0;
  std::string last_wanted;
  std::string exempt;
  std::string missing = "";  // missing files of every installed package
  int have = 1;               // have_package's answer for any version
  int have_version = 1;       // and for the host's version
};

inline FakeMods &fake_mods() {
  static FakeMods m;
  return m;
}

inline RecompNetplayModOps FakeModOps() {
  RecompNetplayModOps ops{};
  ops.effective_set = [](void *, char *out, uint32_t size) {
    std::snprintf(out, size, "%s", fake_mods().effective.c_str());
    return int(fake_mods().effective.size());
  };
  ops.check_set = [](void *, const char *wanted, char *reason, uint32_t size) {
    fake_mods().last_wanted = wanted;
    std::snprintf(reason, size, "%s", fake_mods().check_reason.c_str());
    return fake_mods().check_result;
  };
  ops.adopt_set = [](void *, const char *, char *reason, uint32_t size) {
    fake_mods().adopted++;
    std::snprintf(reason, size, "the player said no");
    return fake_mods().adopt_result;
  };
  ops.exempted_packages = [](void *, char *out, uint32_t size) {
    std::snprintf(out, size, "%s", fake_mods().exempt.c_str());
    return int(fake_mods().exempt.size());
  };
  ops.installed_rows = [](void *, RecompNetplayModRow *rows, int capacity) {
    if (capacity < 2) return 0;
    std::memset(rows, 0, 2 * sizeof *rows);
    std::snprintf(rows[0].id, sizeof rows[0].id, "hud");
    std::snprintf(rows[0].version, sizeof rows[0].version, "1.2");
    rows[1] = rows[0];  // a second version of the same package: listed once
    return 2;
  };
  ops.missing_files = [](void *, const char *, char *out, uint32_t size) {
    std::snprintf(out, size, "%s", fake_mods().missing.c_str());
    return int(fake_mods().missing.size());
  };
  ops.have_package = [](void *, const char *, const char *version, char *name, uint32_t size) {
    if (name && size) std::snprintf(name, size, "Big HUD");
    return version ? fake_mods().have_version : fake_mods().have;
  };
  return ops;
}

class HostFixture : public LobbyFixture {
 protected:
  void SetUp() override {
    LobbyFixture::SetUp();
    // A working folder of the test's own: the glue keeps its LAN room file's
    // lock and the player's config there.
    char made[] = "/tmp/tindral_netplay_host_XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    work_ = made;
    was_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);
    recomp_netplay_host_reset_for_tests();
    snes_host_lobby_reset_for_tests();
    fake_mods() = FakeMods{};
    config_ = RecompNetplayHostConfig{};
    config_.game_name = "Tindral";
    config_.game_version = "1.0";
    config_.platform = "snes";
    config_.env_prefix = "SNES_NET_";
    config_.player_limit = 8;
    config_.seats_are_session_slots = 1;
  }
  void TearDown() override {
    recomp_netplay_host_reset_for_tests();
    snes_host_lobby_reset_for_tests();
    snes_netplay_set_lobby_ops(nullptr);
    LobbyFixture::TearDown();
    std::error_code ec;
    std::filesystem::current_path(was_, ec);
    std::filesystem::remove_all(work_, ec);
  }
  void Init(bool with_mods = false) {
    static RecompNetplayModOps ops;
    ops = FakeModOps();
    config_.mod_ops = with_mods ? &ops : nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(recomp_netplay_host_init(&config_), 0);
    testing::internal::GetCapturedStderr();
    t_ = recomp_netplay_host_callbacks();
    ASSERT_NE(t_, nullptr);
  }
  // This player (p2) joins p1's room at seat 1 with the given capabilities.
  void JoinAsGuest(const std::string &caps = R"({"input_delay":4})") {
    welcome("p2");
    feed(R"({"op":"joined","lobby_id":"L1","session_id":77,"host_player_id":"p1","max_slots":2,"local_slot":1,
             "slots":[{"slot":0,"player_id":"p1","display_name":"Host"},{"slot":1,"player_id":"p2","display_name":"Me"}],
             "match_caps":)" + caps + "}");
    sent();
  }
  void HostRoom() {
    welcome("p1");
    feed(R"({"op":"created","lobby_id":"L1","session_id":77,"host_endpoint":"127.0.0.1:7777"})");
    sent();
  }
  RecompNetplayHostConfig config_{};
  std::filesystem::path work_, was_;
  const RecompLauncherCNetplayCallbacks *t_ = nullptr;
};
