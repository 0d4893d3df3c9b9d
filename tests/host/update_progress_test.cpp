// The update window's reading of the updater's log: each stage from the
// updater's own lines, and a run that ended without finishing is a failure
// whose last line is the reason.
#include <gtest/gtest.h>

#include "host/update_progress.h"

TEST(UpdateProgress, StagesFromTheUpdatersLines) {
  struct Case {
    const char *log;
    bool running;
    UpdateStage stage;
    const char *status;
    float fraction;
  } cases[] = {
      {"", true, UpdateStage::kStarting, "Starting the updater...", -1},
      {"---- Fri Dec 18 06:00:00 2026\nTindral Recompiled updater\nWaiting for the game to close...\n", true,
       UpdateStage::kWaiting, "Waiting for the game to close...", 0.05f},
      {"Downloading TindralRecomp-3.3.0-linux-x64.zip...\n", true, UpdateStage::kDownloading,
       "Downloading TindralRecomp-3.3.0-linux-x64.zip...", 0.15f},
      {"Downloading x.zip...\nDownloading  [####----] 50%\nChecksum OK (0123456789abcdef...).\n", true,
       UpdateStage::kVerified, "The download matches the release.", 0.6f},
      {"Checksum OK (0123).\nInstalling into /opt/tindral...\n", true, UpdateStage::kInstalling,
       "Installing into /opt/tindral...", 0.75f},
      {"Installing into /opt/t...\n5 files updated, 4 player files kept, 0 failed.\nUpdated to v3.3.0. The launcher "
       "now runs Generate & rebuild by itself.\n",
       false, UpdateStage::kUpdated, "Updated to v3.3.0. The game starts again.", 1},
      {"You already have the newest version.\n", false, UpdateStage::kUpToDate,
       "You already have the newest version. The game starts again.", 1},
      {"Downloading x.zip...\nThe package could not be downloaded: nothing arrived for 30 seconds.\nThe download "
       "failed. Nothing was changed.\n",
       false, UpdateStage::kFailed, "The download failed. Nothing was changed. The game starts again.", -1},
      {"", false, UpdateStage::kFailed, "The updater ended without a word. The game starts again.", -1},
  };
  for (const Case &c : cases) {
    const UpdateProgress p = update_progress_parse(c.log, c.running);
    EXPECT_EQ(p.stage, c.stage) << c.log;
    EXPECT_EQ(p.status, c.status) << c.log;
    EXPECT_FLOAT_EQ(update_progress_fraction(p), c.fraction) << c.log;
  }
}

TEST(UpdateProgress, TheTailIsTheLastTwelvePrintableLines) {
  std::string log = "---- header\n";
  for (int i = 0; i < 20; i++) log += "line " + std::to_string(i) + "\x07\n";
  const UpdateProgress p = update_progress_parse(log, true);
  ASSERT_EQ(p.tail.size(), 12u);
  EXPECT_EQ(p.tail.front(), "line 8?");
  EXPECT_EQ(p.tail.back(), "line 19?");
}

// The reports of an updater started by the window, arriving in any pieces:
// the lines said, the amount of the stage under way (the bar is that amount:
// 3,145,728 of 12,582,912 bytes is a quarter, 3.0 of 12.0 MB) and the end.
TEST(UpdateProgress, ReportsGiveTheStageItsAmount) {
  const std::string stream =
      "say Tindral Recompiled updater\nsay Downloading TindralRecomp-3.3.0-linux-x64.zip...\n"
      "progress Downloading 3145728 12582912\n";
  UpdateReport r;
  for (char c : stream) update_report_take(&r, &c, 1);  // a byte at a time
  UpdateProgress p = update_progress_of(r, true);
  EXPECT_EQ(p.stage, UpdateStage::kDownloading);
  EXPECT_EQ(p.status, "Downloading TindralRecomp-3.3.0-linux-x64.zip...");
  EXPECT_EQ(p.amount, "3.0 of 12.0 MB received");
  EXPECT_FLOAT_EQ(update_progress_fraction(p), 0.25f);
  EXPECT_FALSE(r.ended);

  // Without a known length: the amount alone, and the bar at the stage's place.
  const std::string unknown = "progress Downloading 1048576 0\n";
  update_report_take(&r, unknown.data(), unknown.size());
  p = update_progress_of(r, true);
  EXPECT_EQ(p.amount, "1.0 MB received");
  EXPECT_FLOAT_EQ(update_progress_fraction(p), 0.15f);

  const std::string rest =
      "say Checksum OK (0123456789abcdef...).\nsay Installing into /opt/t...\nprogress Installing 30 120\n";
  update_report_take(&r, rest.data(), rest.size());
  p = update_progress_of(r, true);
  EXPECT_EQ(p.stage, UpdateStage::kInstalling);
  EXPECT_EQ(p.amount, "30 of 120 files");
  EXPECT_FLOAT_EQ(update_progress_fraction(p), 0.25f);

  const std::string end = "say The update was cancelled. Nothing was changed.\nend 1\n";
  update_report_take(&r, end.data(), end.size());
  p = update_progress_of(r, false);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(p.stage, UpdateStage::kFailed);
  EXPECT_EQ(p.status, "The update was cancelled. Nothing was changed. The game starts again.");
  EXPECT_EQ(p.amount, "");
}
