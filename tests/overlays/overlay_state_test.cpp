// The save-state menu and rewind over real snapshots of the console program,
// in a scratch save folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "overlays/osd.h"
#include "runtime/base/env_switch.h"
#include "overlays/overlay_state.h"
#include "overlays/rewind.h"
#include "overlays/savestate_menu.h"
#include "tests/runtime/state/state_fixture.h"

namespace {

constexpr uint32_t kSelect = 4, kUp = 16, kA = 256, kX = 512, kR = 2048;

// The whole game as a snapshot holds it, hashed.
uint64_t Digest() {
  const std::vector<uint8_t> s = state_test::Snapshot();
  return state_test::Fnv(s.data(), s.size());
}

class OverlayStateTest : public state_test::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    if (IsSkipped()) return;
    snes_overlay_set_state_ops(nullptr);
    snes_overlay_set_netplay_ops(nullptr);
    snes_savestate_menu_reset();
    snes_osd_reset();
  }
  void TearDown() override {
    snes_rewind_shutdown();
    snes_rewind_set_defaults(1, 60, 6);
    StateTest::TearDown();
  }
  void Tap(uint32_t button) {
    snes_savestate_menu_poll_nav(button, 0);
    snes_savestate_menu_poll_nav(0, 0);
  }
  void Open() {
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
    snes_savestate_menu_poll_nav(kSelect | kR, 0);
    snes_savestate_menu_poll_nav(0, 0);
  }
  void Frame() {
    Run(1);
    console().draw_hash();
    snes_savestate_menu_note_frame(console().pixels.data(), 256, 224);
    snes_rewind_note_framebuffer(console().pixels.data(), 256, 224);
    snes_rewind_note_frame();
  }
};

TEST_F(OverlayStateTest, MenuSavesAndLoadsRealSnapshots) {
  Start(30);
  Frame();
  const uint64_t at_save = Digest();
  Open();
  snes_savestate_menu_handle_key('2', 0);
  Tap(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 02");
  char path[256];
  ASSERT_GT(RtlSaveSlotPath(1, path, sizeof path), 0);
  EXPECT_TRUE(std::filesystem::file_size(path) > 0);
  const std::string thumb = std::string(path) + ".thumb";
  EXPECT_EQ(std::filesystem::file_size(thumb), kSnesThumbFileSize);
  static uint32_t pixels[128 * 112];
  char reason[64];
  EXPECT_TRUE(snes_thumb_read(thumb.c_str(), pixels, reason, sizeof reason)) << reason;
  Tap(kUp);  // slot 1
  Tap(kUp);  // the quick slot
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  Tap(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK STATE SAVED");
  snes_savestate_menu_close();

  for (int i = 0; i < 60; ++i) Frame();
  ASSERT_NE(Digest(), at_save);
  Open();
  snes_savestate_menu_handle_key('2', 0);
  Tap(kA);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_STREQ(snes_osd_toast_text(), "Slot 2 loaded");
  EXPECT_EQ(Digest(), at_save);

  for (int i = 0; i < 20; ++i) Frame();
  Open();
  snes_savestate_menu_handle_key('q', 0);
  Tap(kA);
  EXPECT_STREQ(snes_osd_toast_text(), "Quick state loaded");
  EXPECT_EQ(Digest(), at_save);

  // A damaged slot file is refused and the game stays where it is.
  for (int i = 0; i < 5; ++i) Frame();
  const uint64_t now = Digest();
  std::filesystem::resize_file(path, 100);
  Open();
  snes_savestate_menu_handle_key('2', 0);
  Tap(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "LOAD FAILED: SLOT 02");
  EXPECT_EQ(Digest(), now);
}

TEST_F(OverlayStateTest, RewindingSixtyFramesGivesTheStateOfThen) {
  ::setenv("QUILLON_REWIND_DEPTH", "30", 1);
  ::setenv("QUILLON_REWIND_INTERVAL", "6", 1);
  env_switch_reset();
  Start(10);
  snes_rewind_shutdown();
  snes_rewind_configure();
  ASSERT_TRUE(snes_rewind_enabled());
  uint64_t digest[200] = {};
  for (int i = 1; i <= 120; ++i) {
    Frame();
    digest[i] = Digest();
  }
  ::unsetenv("QUILLON_REWIND_DEPTH");
  ::unsetenv("QUILLON_REWIND_INTERVAL");
  env_switch_reset();
  EXPECT_EQ(snes_rewind_count(), 20);
  EXPECT_GT(snes_rewind_snapshot_size(), 0u);
  ASSERT_EQ(snes_rewind_open(), 1);
  for (int i = 0; i < 10; ++i) snes_rewind_step(-1);
  EXPECT_FLOAT_EQ(snes_rewind_selected_seconds(), 1.0f);
  snes_rewind_commit();
  EXPECT_EQ(Digest(), digest[60]);
  EXPECT_NE(digest[60], digest[120]);
  EXPECT_EQ(snes_rewind_count(), 10);
}

// A game whose extra block is a counter's worth of bytes and then zeros to a
// fixed size, as a game's padded block is: the stretch of zeros starts at a
// different place in each snapshot, so a reused slot's kept zeros overlap the
// new ones only in part. Its load refuses padding that is not all zeros.
uint8_t g_extra_count = 0;
constexpr uint32_t kExtraBlock = 3000;
// Shorter each frame, so each snapshot's zeros start before its slot's last.
uint8_t HeadLength() { return uint8_t(1 + (255 - g_extra_count) % 16); }
void SavePadded(StateStream *st) {
  uint8_t head[16];
  const uint8_t n = HeadLength();
  std::memset(head, g_extra_count, sizeof head);
  ss_u8(st, g_extra_count);
  ss_bytes(st, head, n);
  ss_save_zeros(st, kExtraBlock - n);
}
void LoadPadded(StateStream *st, uint32_t) {
  uint8_t head[16];
  ss_u8(st, g_extra_count);
  const uint8_t n = HeadLength();
  ss_bytes(st, head, n);
  std::vector<uint8_t> padding(kExtraBlock - n, 0xFF);
  ss_bytes(st, padding.data(), padding.size());
  for (uint8_t b : padding)
    if (b) return RtlStateStreamFail(st);
}

TEST_F(OverlayStateTest, RewindOverReusedSlotsGivesTheStateOfThen) {
  ::setenv("QUILLON_REWIND_DEPTH", "4", 1);
  ::setenv("QUILLON_REWIND_INTERVAL", "1", 1);
  env_switch_reset();
  game_.save_extra = SavePadded;
  game_.load_extra = LoadPadded;
  g_extra_count = 0;
  Start(10);
  snes_rewind_shutdown();
  snes_rewind_configure();
  ASSERT_TRUE(snes_rewind_enabled());
  uint64_t digest[20] = {};
  for (int i = 1; i <= 15; ++i) {  // each slot written three or four times
    ++g_extra_count;
    Frame();
    digest[i] = Digest();
  }
  ::unsetenv("QUILLON_REWIND_DEPTH");
  ::unsetenv("QUILLON_REWIND_INTERVAL");
  env_switch_reset();
  EXPECT_EQ(snes_rewind_count(), 4);
  ASSERT_EQ(snes_rewind_open(), 1);
  for (int i = 0; i < 3; ++i) snes_rewind_step(-1);
  g_extra_count = 0;
  ASSERT_EQ(snes_rewind_commit(), 1);
  EXPECT_EQ(g_extra_count, 12);
  EXPECT_EQ(Digest(), digest[12]);
}

}  // namespace
