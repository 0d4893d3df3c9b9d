// Downloading the room's missing packages from its host through the
// launcher's table: who may download, what is asked of the host and in what
// order, the download-all queue's busy and failure rules, and which packages
// a host may then install here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/lobby/mod_transfer.h"
#include "netplay_host_fixture.h"

namespace {

int s_exports = 0;

int FakeExport(const char *, const char *, void **blob, uint32_t *size, char *digest, uint32_t digest_size, char *,
               uint32_t) {
  s_exports++;
  *blob = std::malloc(4);
  *size = 4;
  std::snprintf(digest, digest_size, "%064d", 0);
  return 1;
}
void FakeFree(void *blob) { std::free(blob); }
int FakeInstall(const void *, uint32_t, const char *, char *, uint32_t, char *, uint32_t, char *error,
                uint32_t error_size) {
  std::snprintf(error, error_size, "not in this test");
  return 0;
}

class Downloads : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    lobby::mod_xfer_set_link_for_tests("127.0.0.1", 0);
    s_exports = 0;
  }
  void TearDown() override {
    lobby::mod_xfer_reset_for_tests();
    HostFixture::TearDown();
  }
  // The fixture's fake mod operations, with or without the transfer hooks.
  std::string InitWith(bool transfer, bool install = true) {
    static RecompNetplayModOps ops;
    ops = FakeModOps();
    if (transfer) {
      ops.export_package = FakeExport;
      ops.free_blob = FakeFree;
      ops.install_blob = install ? FakeInstall : nullptr;
    }
    config_.mod_ops = &ops;
    testing::internal::CaptureStderr();
    EXPECT_EQ(recomp_netplay_host_init(&config_), 0);
    t_ = recomp_netplay_host_callbacks();
    return testing::internal::GetCapturedStderr();
  }
  // A room whose plan names three packages; none is installed here.
  void JoinPlanOfThree() {
    fake_mods().have = -1;
    JoinAsGuest(R"({"input_delay":4,"mod_plan":[{"id":"a.hud","ver":"1.0"},{"id":"b.map","ver":"2.1"},
                    {"id":"c.font","ver":"0.3"}],"mod_set":"a.hud@1.0;b.map@2.1;c.font@0.3"})");
  }
  // The requests (type 110 signals) the client sent, as "to:text".
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const nlohmann::json &m : sent())
      if (m.value("op", "") == "signal" && m.value("type", 0) == 110)
        out.push_back(m.value("to_player_id", "") + ":" + m.value("text", ""));
    return out;
  }
};

TEST_F(Downloads, TheHooksFollowWhatTheModRuntimeSupplies) {
  EXPECT_NE(InitWith(true).find("netplay: mod transfer hooks installed (this build can send and receive mods)"),
            std::string::npos);
  EXPECT_NE(InitWith(false).find("netplay: the mod runtime supplied no transfer hooks; this build cannot send or "
                                 "receive mods"),
            std::string::npos);
  config_.mod_ops = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(recomp_netplay_host_init(&config_), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("netplay: built without mod support; this build cannot send "
                                                        "or receive mods"),
            std::string::npos);
  // Without hooks a host refuses a request instead of packing.
  HostRoom();
  RNetLobbyClient &c = lobby::client();
  c.member_count = 2;
  std::snprintf(c.members[0].player_id, 40, "p1");
  std::snprintf(c.members[1].player_id, 40, "p2");
  c.members[1].slot = 1;
  c.caps.mod_plan_count = 1;
  std::snprintf(c.caps.mod_plan[0].id, 96, "a.hud");
  std::snprintf(c.caps.mod_plan[0].ver, 32, "1.0");
  testing::internal::CaptureStderr();
  feed(R"({"op":"signal","from_player_id":"p2","to_player_id":"p1","type":110,"flag":0,"text":"a.hud@1.0"})");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no mod export hook is installed"), std::string::npos);
  EXPECT_EQ(s_exports, 0);
}

TEST_F(Downloads, WhoMayDownload) {
  InitWith(true);
  JoinPlanOfThree();
  EXPECT_EQ(t_->cb_lobby_mods_can_download(t_->user), 1);
  EXPECT_EQ(t_->cb_need_mods_can_transfer(t_->user), 0);  // the need-mods dialog never offers it
  // The host of a room downloads from nobody.
  lobby::client().is_host = 1;
  EXPECT_EQ(t_->cb_lobby_mods_can_download(t_->user), 0);
  EXPECT_EQ(t_->cb_lobby_mods_download(t_->user), -1);
  EXPECT_EQ(t_->cb_lobby_mods_download_one(t_->user, 0), -1);
  lobby::client().is_host = 0;
  // Nor without the host's id, nor without a way to install.
  lobby::client().host_player_id[0] = '\0';
  EXPECT_EQ(t_->cb_lobby_mods_can_download(t_->user), 0);
  InitWith(true, /*install=*/false);
  JoinPlanOfThree();
  EXPECT_EQ(t_->cb_lobby_mods_can_download(t_->user), 0);
  EXPECT_EQ(t_->cb_lobby_mods_download(t_->user), -1);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Downloads, OneAtATimeFromTheHost) {
  InitWith(true);
  JoinPlanOfThree();
  EXPECT_EQ(t_->cb_lobby_mods_download_one(t_->user, 3), -1);  // no such row
  EXPECT_EQ(t_->cb_lobby_mods_progress_one(t_->user, 1), -1);
  ASSERT_EQ(t_->cb_lobby_mods_download_one(t_->user, 1), 0);
  EXPECT_EQ(Requests(), std::vector<std::string>{"p1:b.map@2.1"});
  EXPECT_EQ(t_->cb_lobby_mods_progress_one(t_->user, 1), 0);
  EXPECT_EQ(t_->cb_lobby_mods_progress_one(t_->user, 0), -1);  // another row
  EXPECT_EQ(t_->cb_mod_xfer_progress(t_->user), 0);
  // A second one while the first is in flight: busy, nothing sent.
  EXPECT_EQ(t_->cb_lobby_mods_download_one(t_->user, 0), -2);
  EXPECT_TRUE(Requests().empty());
  // The host refuses: the failure reaches the launcher.
  feed(R"({"op":"signal","from_player_id":"p1","to_player_id":"p2","type":111,"flag":0,
           "text":"that mod is not part of this lobby's plan"})");
  EXPECT_EQ(t_->cb_mod_xfer_progress(t_->user), -2);
  char text[256];
  ASSERT_EQ(t_->cb_mod_xfer_failed(t_->user, text, sizeof text), 1);
  EXPECT_STREQ(text, "that mod is not part of this lobby's plan");
  char tiny[8];
  ASSERT_EQ(t_->cb_mod_xfer_failed(t_->user, tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "that mo");  // cut to the caller's buffer
  // Asking again works; cancelling ends it.
  ASSERT_EQ(t_->cb_lobby_mods_download_one(t_->user, 1), 0);
  Requests();
  t_->cb_mod_xfer_cancel(t_->user);
  EXPECT_EQ(t_->cb_mod_xfer_progress(t_->user), -1);
  EXPECT_EQ(t_->cb_lobby_mods_progress_one(t_->user, 1), -1);
}

TEST_F(Downloads, DownloadAllQueuesTheMissingAndWaitsForEachTransfer) {
  InitWith(true);
  JoinPlanOfThree();
  testing::internal::CaptureStderr();
  ASSERT_EQ(t_->cb_lobby_mods_download(t_->user), 0);
  EXPECT_EQ(Requests(), std::vector<std::string>{"p1:a.hud@1.0"});
  // While the first is in flight the queue waits.
  t_->cb_pump(t_->user);
  t_->cb_pump(t_->user);
  EXPECT_TRUE(Requests().empty());
  t_->cb_mod_xfer_cancel(t_->user);
  t_->cb_pump(t_->user);
  EXPECT_EQ(Requests(), std::vector<std::string>{"p1:b.map@2.1"});
  t_->cb_mod_xfer_cancel(t_->user);
  t_->cb_pump(t_->user);
  EXPECT_EQ(Requests(), std::vector<std::string>{"p1:c.font@0.3"});
  t_->cb_mod_xfer_cancel(t_->user);
  t_->cb_pump(t_->user);
  EXPECT_TRUE(Requests().empty());  // the queue is empty
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("netplay: downloading all 3 missing mod(s) from the host"), std::string::npos) << err;
  EXPECT_NE(err.find("netplay: download-all 1/3: a.hud"), std::string::npos) << err;
  EXPECT_NE(err.find("netplay: download-all 3/3: c.font"), std::string::npos) << err;

  // Installed packages are not asked for; with nothing missing there is nothing to queue.
  fake_mods().have = 1;
  EXPECT_EQ(t_->cb_lobby_mods_download(t_->user), -1);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Downloads, AFailedRequestStopsTheQueue) {
  InitWith(true);
  JoinPlanOfThree();
  ASSERT_EQ(t_->cb_lobby_mods_download(t_->user), 0);
  Requests();
  t_->cb_mod_xfer_cancel(t_->user);
  // The host's id is gone before the next step: the request cannot be made.
  lobby::client().host_player_id[0] = '\0';
  testing::internal::CaptureStderr();
  t_->cb_pump(t_->user);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("netplay: download-all stopped at b.map"), std::string::npos);
  std::snprintf(lobby::client().host_player_id, 40, "p1");
  t_->cb_pump(t_->user);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Downloads, OnlyWhatThePlayerAskedForMayBeInstalled) {
  InitWith(true);
  JoinPlanOfThree();
  EXPECT_FALSE(nphost::was_asked("a.hud", "1.0"));
  ASSERT_EQ(t_->cb_lobby_mods_download_one(t_->user, 0), 0);
  EXPECT_TRUE(nphost::was_asked("a.hud", "1.0"));
  EXPECT_FALSE(nphost::was_asked("a.hud", "1.1"));  // another version is another package
  EXPECT_FALSE(nphost::was_asked("b.map", "2.1"));
  // A fresh start forgets what was agreed.
  InitWith(true);
  EXPECT_FALSE(nphost::was_asked("a.hud", "1.0"));
}

}  // namespace
