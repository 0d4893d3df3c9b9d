// The same-machine room file in a temporary folder: its three forms, the
// normalising writer, join/leave/kick and the flags, what survives a rewrite,
// and what a reader refuses.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/lobby/lan_room_file.h"

namespace {

// Runs the room file functions against a real file in a folder made afresh for each test and
// emptied afterwards. A test either publishes the struct from room() or writes raw text, then
// checks the return code, the struct read back or the exact bytes on disk. The room's state lives
// in the file alone, so within a test every call builds on what the one before it left there.
class LanRoomFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/lan_room_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/" RNET_LAN_LOBBY_FILE;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the files go first, the lock included.
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") unlink((dir_ + "/" + n).c_str());
      }
      closedir(d);
    }
    rmdir(dir_.c_str());
  }
  void write(const std::string &text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string text() {
    std::ifstream f(path_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  int entries() {
    int n = 0;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  }
  // Values that need normalising: publishing turns the line feed in the name into a space, started
  // 7 into 1, host_slot 2 into 0, input_delay 1 into 2, rollback 9 into 1 and input_prediction 0
  // into 4. The session id lies above the signed 32-bit range, so it must stay unsigned.
  static RNetLanRoom room() {
    RNetLanRoom r{};
    snprintf(r.room_name, sizeof r.room_name, "Ana's\nden");
    snprintf(r.game, sizeof r.game, "Tindral");
    snprintf(r.version, sizeof r.version, "1.0");
    snprintf(r.endpoint, sizeof r.endpoint, "127.0.0.1:7777");
    snprintf(r.host_name, sizeof r.host_name, "Ana");
    snprintf(r.password, sizeof r.password, "pw");
    r.started = 7;
    r.host_slot = 2;
    r.input_delay = 1;
    r.rollback = 9;
    r.input_prediction = 0;
    r.session_id = 4000000000u;
    r.session_variant = -3;
    snprintf(r.mod_plan, sizeof r.mod_plan, "a@1;b@2");
    return r;
  }
  std::string dir_, path_;
};

// room() as published, in sixteen lines: the tag, five texts, the still empty guest name, the
// password, then started, host_slot, input_delay, rollback, input_prediction, session_id,
// session_variant and the mod plan.
const char *kV3 =
    "RNET_LAN_LOBBY_3\nAna's den\nTindral\n1.0\n127.0.0.1:7777\nAna\n\npw\n1\n0\n2\n1\n4\n4000000000\n-3\na@1;b@2\n";

TEST_F(LanRoomFile, PublishWritesTheNormalisedCurrentForm) {
  RNetLanRoom r = room();
  ASSERT_EQ(rnet_lan_lobby_publish(path_.c_str(), &r), 0);
  EXPECT_EQ(text(), kV3);
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // Owner access only; the password stands in the file as plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), 2);  // the file and its lock, no temporary left behind
  RNetLanRoom back{};
  ASSERT_EQ(rnet_lan_lobby_read(path_.c_str(), "Tindral", "1.0", &back), 0);
  EXPECT_STREQ(back.room_name, "Ana's den");
  EXPECT_EQ(back.started, 1);
  EXPECT_EQ(back.host_slot, 0);
  EXPECT_EQ(back.input_delay, 2);
  EXPECT_EQ(back.rollback, 1);
  EXPECT_EQ(back.input_prediction, 4);
  EXPECT_EQ(back.session_id, 4000000000u);
  EXPECT_EQ(back.session_variant, -3);
  // Game, version and endpoint are required: blanking one of them a round gives -4.
  for (int field = 0; field < 3; ++field) {
    RNetLanRoom e = room();
    (field == 0 ? e.game : field == 1 ? e.version : e.endpoint)[0] = 0;
    EXPECT_EQ(rnet_lan_lobby_publish(path_.c_str(), &e), -4);
  }
  EXPECT_EQ(rnet_lan_lobby_publish("", &r), -1);
  EXPECT_EQ(rnet_lan_lobby_publish((dir_ + "/missing/x.txt").c_str(), &r), -1);
}

TEST_F(LanRoomFile, OlderFormsAndShortFilesRead) {
  // Form 1 ends at host_slot, form 2 adds the delay, and form 3 needs at least rollback and
  // prediction too. A file short of its form's lines gives -1, an unknown tag or a blank endpoint
  // -4. Numbers are brought into range: delay 30 reads as 20, prediction 1 as 2 and 17 as 16.
  // Where the form has no such line, delay is 2 and prediction 4.
  struct Case {
    const char *text;
    int rc, delay, rollback, prediction;
    unsigned session;
    const char *mods;
  } cases[] = {
      {"RNET_LAN_LOBBY_1\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n1\n", 0, 2, 0, 4, 0, ""},
      {"RNET_LAN_LOBBY_2\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n1\n30\n", 0, 20, 0, 4, 0, ""},
      {"RNET_LAN_LOBBY_3\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n1\n5x\n3\n1\n", 0, 5, 1, 2, 0, ""},
      {"RNET_LAN_LOBBY_3\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n1\n5\n0\n17\n12\n1\nm\n", 0, 5, 0, 16, 12, "m"},
      {"RNET_LAN_LOBBY_2\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n1\n", -1, 0, 0, 0, 0, ""},
      {"RNET_LAN_LOBBY_3\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n1\n5\n0\n", -1, 0, 0, 0, 0, ""},
      {"RNET_LAN_LOBBY_1\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n", -1, 0, 0, 0, 0, ""},
      {"RNET_LAN_LOBBY_9\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n1\n", -4, 0, 0, 0, 0, ""},
      {"RNET_LAN_LOBBY_1\nR\nTindral\n1.0\n\nA\n\n\n1\n1\n", -4, 0, 0, 0, 0, ""},
      // Cut off mid-write (no final line feed): never taken for a room.
      {"RNET_LAN_LOBBY_3\nR\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1\n1\n5\n0\n4\n12\n1\nmod-pl", -1, 0, 0, 0, 0, ""},
  };
  for (const auto &c : cases) {
    write(c.text);
    RNetLanRoom r{};
    ASSERT_EQ(rnet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &r), c.rc) << c.text;
    if (c.rc != 0) continue;
    EXPECT_EQ(r.input_delay, c.delay) << c.text;
    EXPECT_EQ(r.rollback, c.rollback) << c.text;
    EXPECT_EQ(r.input_prediction, c.prediction) << c.text;
    EXPECT_EQ(r.session_id, c.session) << c.text;
    EXPECT_STREQ(r.mod_plan, c.mods) << c.text;
    EXPECT_EQ(r.started, 1);
    EXPECT_EQ(r.host_slot, 1);
  }
  unlink(path_.c_str());
  RNetLanRoom r{};
  EXPECT_EQ(rnet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &r), -1);
}

TEST_F(LanRoomFile, ReadChecksGameVersionFlagsAndWidths) {
  write(std::string("RNET_LAN_LOBBY_1\n") + std::string(200, 'n') + "\nTindral\n1.0\n10.0.0.1:7\nA\n\n\n1 \n1\n");
  RNetLanRoom r{};
  ASSERT_EQ(rnet_lan_lobby_read(path_.c_str(), "Tindral", "", &r), 0);
  EXPECT_EQ(strlen(r.room_name), 95u);
  EXPECT_EQ(r.started, 0);  // "1 " is not "1"
  EXPECT_EQ(rnet_lan_lobby_read(path_.c_str(), "Other", nullptr, &r), -4);
  EXPECT_EQ(rnet_lan_lobby_read(path_.c_str(), nullptr, "2.0", &r), -4);
}

TEST_F(LanRoomFile, JoinLeaveKickAndFlags) {
  RNetLanRoom r = room();
  // Set so that the join below can be seen to clear it.
  r.started = 1;
  ASSERT_EQ(rnet_lan_lobby_publish(path_.c_str(), &r), 0);
  RNetLanRoom got{};
  EXPECT_EQ(rnet_lan_lobby_join(path_.c_str(), "Tindral", "1.0", "bad", "Bo", &got), -3);
  EXPECT_EQ(rnet_lan_lobby_join(path_.c_str(), "Tindral", "1.0", nullptr, "Bo", &got), -3);
  EXPECT_EQ(rnet_lan_lobby_join(path_.c_str(), "Other", "1.0", "pw", "Bo", &got), -4);
  ASSERT_EQ(rnet_lan_lobby_join(path_.c_str(), "Tindral", "1.0", "pw", "Bo", &got), 0);
  EXPECT_STREQ(got.guest_name, "Bo");
  EXPECT_EQ(got.started, 0);
  // The seat is taken, so Cy gets -2; comparing the bytes shows that the refusal left the file
  // alone.
  std::string before = text();
  EXPECT_EQ(rnet_lan_lobby_join(path_.c_str(), "Tindral", "1.0", "pw", "Cy", &got), -2);
  EXPECT_EQ(text(), before);
  ASSERT_EQ(rnet_lan_lobby_set_started(path_.c_str(), 5), 0);
  ASSERT_EQ(rnet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
  EXPECT_EQ(got.started, 1);
  ASSERT_EQ(rnet_lan_lobby_set_host_slot(path_.c_str(), 0), 0);
  ASSERT_EQ(rnet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
  EXPECT_EQ(got.host_slot, 0);
  // Setting the host's slot withdraws the start, so a caller that needs both sets started last.
  EXPECT_EQ(got.started, 0);
  ASSERT_EQ(rnet_lan_lobby_set_host_slot(path_.c_str(), 1), 0);
  ASSERT_EQ(rnet_lan_lobby_kick(path_.c_str()), 0);
  ASSERT_EQ(rnet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
  EXPECT_STREQ(got.guest_name, "");
  EXPECT_EQ(got.host_slot, 1);
  ASSERT_EQ(rnet_lan_lobby_join(path_.c_str(), "Tindral", "1.0", "pw", "", &got), 0);
  EXPECT_STREQ(got.guest_name, "Player");
  // Flag 0 empties the guest's seat and keeps the room; flag 1 below deletes the file, after which
  // kick and set_started give -1.
  ASSERT_EQ(rnet_lan_lobby_leave(path_.c_str(), 0), 0);
  ASSERT_EQ(rnet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
  EXPECT_STREQ(got.guest_name, "");
  ASSERT_EQ(rnet_lan_lobby_leave(path_.c_str(), 1), 0);
  EXPECT_EQ(access(path_.c_str(), F_OK), -1);
  EXPECT_EQ(rnet_lan_lobby_kick(path_.c_str()), -1);
  EXPECT_EQ(rnet_lan_lobby_set_started(path_.c_str(), 1), -1);
  EXPECT_EQ(rnet_lan_lobby_kick(""), -1);
}

TEST_F(LanRoomFile, RewritesKeepForeignLines) {
  write(std::string(kV3) + "future-line-17\nfuture-line-18\n");
  ASSERT_EQ(rnet_lan_lobby_kick(path_.c_str()), 0);
  // Kick clears started even with no guest seated. The search lands on the line feed before
  // started, so replacing two characters turns its 1 into 0; all the rest, unknown lines included,
  // must match byte for byte.
  EXPECT_EQ(text(), std::string(kV3).replace(std::string(kV3).find("\n1\n0\n2"), 2, "\n0") +
                        "future-line-17\nfuture-line-18\n");
  RNetLanRoom r = room();
  // A fresh publish also carries over the unknown tail of the file already there.
  ASSERT_EQ(rnet_lan_lobby_publish(path_.c_str(), &r), 0);
  EXPECT_NE(text().find("future-line-18\n"), std::string::npos);
}

}  // namespace
