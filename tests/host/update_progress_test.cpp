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
