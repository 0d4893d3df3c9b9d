#include "overlays/rewind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "overlays/overlay_state.h"
#include "runtime/base/env_switch.h"
#include "tests/overlays/fake_console_state.h"
#include "tests/support/golden_image.h"

namespace {

class RewindTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *n : {"QUILLON_REWIND", "QUILLON_REWIND_DEPTH", "QUILLON_REWIND_INTERVAL"}) ::unsetenv(n);
    env_switch_reset();
    snes_overlay_set_netplay_ops(nullptr);
    fake_state::Install();
    snes_rewind_shutdown();
    snes_rewind_set_defaults(1, 0, 0);
  }
  void TearDown() override {
    snes_rewind_shutdown();
    snes_overlay_set_state_ops(nullptr);
    snes_rewind_set_defaults(1, 60, 6);
  }
  // A ring of `depth` snapshots, one every `interval` frames, configured from
  // the switches, which are then cleared again.
  void ConfigureRing(const char *depth, const char *interval) {
    ::setenv("QUILLON_REWIND_DEPTH", depth, 1);
    ::setenv("QUILLON_REWIND_INTERVAL", interval, 1);
    env_switch_reset();
    snes_rewind_configure();
    ::unsetenv("QUILLON_REWIND_DEPTH");
    ::unsetenv("QUILLON_REWIND_INTERVAL");
    env_switch_reset();
  }
  // Frames of the stand-in console, fed to rewind as the frame loop does; the
  // picture's blue is the frame number (or a bar that moves with it).
  void Run(int frames, bool bars = false) {
    for (int i = 0; i < frames; ++i) {
      fake_state::g_console.run(1);
      const uint32_t f = fake_state::g_console.frame;
      std::vector<uint32_t> pic(64 * 56, 0xFF000000u | f);
      if (bars)
        for (int y = 0; y < 56; ++y)
          for (int x = 0; x < 64; ++x) pic[size_t(y) * 64 + x] = (x / 4 == int(f / 6) % 16) ? 0xFFFFD24Du : 0xFF204060u;
      snes_rewind_note_framebuffer(pic.data(), 64, 56);
      snes_rewind_note_frame();
    }
  }
};

TEST_F(RewindTest, EnvironmentClampsAndSwitches) {
  const struct { const char *sw, *depth, *interval; int host_on, want_on, want_depth, want_interval; } cases[] = {
      {nullptr, nullptr, nullptr, 1, 1, 60, 6},
      {nullptr, "2", "0", 1, 1, 4, 1},
      {nullptr, "1000", "500", 1, 1, 240, 60},
      {nullptr, "5", "2", 1, 1, 5, 2},
      {nullptr, "", "", 1, 1, 60, 6},
      {"0", nullptr, nullptr, 1, 0, 0, 0},
      {"0x", nullptr, nullptr, 1, 0, 0, 0},
      {"1", nullptr, nullptr, 1, 1, 60, 6},
      {"", nullptr, nullptr, 1, 1, 60, 6},
      {"1", nullptr, nullptr, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    const auto set = [](const char *name, const char *v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    set("QUILLON_REWIND", c.sw);
    set("QUILLON_REWIND_DEPTH", c.depth);
    set("QUILLON_REWIND_INTERVAL", c.interval);
    env_switch_reset();
    snes_rewind_shutdown();
    snes_rewind_set_defaults(c.host_on, 0, 0);
    snes_rewind_configure();
    SCOPED_TRACE(std::string(c.sw ? c.sw : "-") + " " + (c.depth ? c.depth : "-") + " " +
                 (c.interval ? c.interval : "-"));
    EXPECT_EQ(snes_rewind_enabled(), c.want_on);
    if (c.want_on) {
      EXPECT_EQ(snes_rewind_depth(), c.want_depth);
      EXPECT_EQ(snes_rewind_interval(), c.want_interval);
    }
  }
  // The host's values apply when the environment is silent.
  for (const char *n : {"QUILLON_REWIND", "QUILLON_REWIND_DEPTH", "QUILLON_REWIND_INTERVAL"}) ::unsetenv(n);
  env_switch_reset();
  snes_rewind_shutdown();
  snes_rewind_set_defaults(1, 30, 3);
  snes_rewind_configure();
  EXPECT_EQ(snes_rewind_depth(), 30);
  EXPECT_EQ(snes_rewind_interval(), 3);
}

TEST_F(RewindTest, CommitOfSelectionThreeOfTenLeavesSeven) {
  ::setenv("QUILLON_REWIND_DEPTH", "10", 1);
  ::setenv("QUILLON_REWIND_INTERVAL", "6", 1);
  env_switch_reset();
  snes_rewind_configure();
  EXPECT_EQ(snes_rewind_open(), 0);
  Run(6);
  EXPECT_EQ(snes_rewind_count(), 1);
  EXPECT_EQ(snes_rewind_open(), 0);  // fewer than two held
  Run(6 * 13);                       // the ring wraps: ten held, the newest at frame 84
  EXPECT_EQ(snes_rewind_count(), 10);
  EXPECT_EQ(snes_rewind_snapshot_size(), fake_state::kSize);
  ASSERT_EQ(snes_rewind_open(), 1);
  snes_rewind_step(+1);  // already the newest
  EXPECT_EQ(snes_rewind_selection(), 0);
  for (int i = 0; i < 12; ++i) snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_selection(), 9);  // stays on the oldest
  for (int i = 0; i < 6; ++i) snes_rewind_step(+1);
  EXPECT_EQ(snes_rewind_selection(), 3);
  EXPECT_FLOAT_EQ(snes_rewind_selected_seconds(), 0.3f);
  Run(6);  // collection paused while open
  const uint32_t frozen_frame = fake_state::g_console.frame;
  EXPECT_EQ(snes_rewind_count(), 10);
  snes_rewind_commit();
  EXPECT_FALSE(snes_rewind_is_open());
  EXPECT_EQ(snes_rewind_count(), 7);
  EXPECT_EQ(fake_state::g_console.frame, 84u - 18u);  // the fourth-newest, taken at frame 66
  EXPECT_LT(fake_state::g_console.frame, frozen_frame);
  // It is the newest now: opening again and committing selection 1 goes 6 frames further back.
  ASSERT_EQ(snes_rewind_open(), 1);
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(fake_state::g_console.frame, 60u);
  EXPECT_EQ(snes_rewind_count(), 6);
  Run(6);
  EXPECT_EQ(snes_rewind_count(), 7);
}

TEST_F(RewindTest, RefusedLoadStaysPutAndNetplayTakesNothing) {
  snes_rewind_configure();
  Run(18);
  ASSERT_EQ(snes_rewind_open(), 1);
  snes_rewind_step(-1);
  const uint32_t at = fake_state::g_console.frame;
  // A runtime that refuses the load: the ring keeps its history.
  SnesOverlayStateOps ops = *snes_overlay_state_ops();
  ops.load_memory = [](const uint8_t *, size_t) { return false; };
  snes_overlay_set_state_ops(&ops);
  snes_rewind_commit();
  EXPECT_EQ(fake_state::g_console.frame, at);
  EXPECT_EQ(snes_rewind_count(), 3);

  SnesOverlayNetplayOps net = *snes_overlay_netplay_ops();
  net.active = [] { return 1; };
  snes_overlay_set_netplay_ops(&net);
  Run(30);
  EXPECT_EQ(snes_rewind_count(), 3);
  EXPECT_EQ(snes_rewind_open(), 0);
}

TEST_F(RewindTest, FilmstripPositionsAndTimeLabel) {
  // Three held: positions 3..5 show 2, 1, 0 back; 0..2 are empty.
  const int three[6] = {-1, -1, -1, 2, 1, 0};
  for (int p = 0; p < 6; ++p) EXPECT_EQ(snes_rewind_strip_entry(0, 3, p), three[p]) << p;
  // Twenty held, selection 10: the window is 7..12 back, oldest on the left.
  for (int p = 0; p < 6; ++p) EXPECT_EQ(snes_rewind_strip_entry(10, 20, p), 12 - p) << p;
  // Selection at the oldest of twenty: the last six.
  for (int p = 0; p < 6; ++p) EXPECT_EQ(snes_rewind_strip_entry(19, 20, p), 19 - p) << p;
  char label[16];
  snes_rewind_time_label(6, 5, label, sizeof label);
  EXPECT_STREQ(label, "-0.5S");
  snes_rewind_time_label(6, 10, label, sizeof label);
  EXPECT_STREQ(label, "-1.0S");
  snes_rewind_time_label(1, 59, label, sizeof label);  // 0.983 rounds to a whole second
  EXPECT_STREQ(label, "-1.0S");

  snes_rewind_configure();
  Run(18);
  ASSERT_EQ(snes_rewind_open(), 1);
  const uint32_t *px;
  int w, h;
  ASSERT_EQ(snes_rewind_overlay_image(&px, &w, &h), 1);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 176);
  EXPECT_EQ(px[0], 0xE0101014u);
  // Position 5 (the newest, selected): a two-pixel white border, its thumbnail inside.
  EXPECT_EQ(px[41 * 512 + 11 + 390], 0xFFFFFFFFu);
  EXPECT_EQ(px[42 * 512 + 12 + 390], 0xFFFFFFFFu);
  EXPECT_EQ(px[60 * 512 + 40 + 390], 0xFF000000u | 18u);  // taken at frame 18
  // Position 3 (two back): a one-pixel grey border, its own picture.
  EXPECT_EQ(px[41 * 512 + 11 + 234], 0xFF404048u);
  EXPECT_EQ(px[60 * 512 + 40 + 234], 0xFF000000u | 6u);
  // Position 0 is left as background.
  EXPECT_EQ(px[60 * 512 + 40], 0xE0101014u);
  // Track: fully lit at the newest.
  EXPECT_EQ(px[31 * 512 + 499], 0xFFE0E0E0u);
  snes_rewind_close();
  EXPECT_EQ(snes_rewind_overlay_image(&px, &w, &h), 0);
}

// Snapshots taken with no picture noted since the last keep the last one,
// also where the ring has come round onto the slot that holds it.
TEST_F(RewindTest, ASnapshotWithoutANewPictureKeepsTheLastOne) {
  ConfigureRing("4", "1");
  const std::vector<uint32_t> first(64 * 56, 0xFF000011u), second(64 * 56, 0xFF000022u);
  snes_rewind_note_framebuffer(first.data(), 64, 56);
  for (int i = 0; i < 6; ++i) snes_rewind_note_frame();  // the first slot is written again at the fifth
  ASSERT_EQ(snes_rewind_count(), 4);
  ASSERT_EQ(snes_rewind_open(), 1);
  const uint32_t *px;
  int w, h;
  ASSERT_EQ(snes_rewind_overlay_image(&px, &w, &h), 1);
  // Four held show at positions 2 to 5, each frame's inside at column 29 + 78 p.
  for (int p = 2; p < 6; ++p) EXPECT_EQ(px[60 * 512 + 29 + 78 * p], 0xFF000011u) << p;
  snes_rewind_close();
  snes_rewind_note_framebuffer(second.data(), 64, 56);
  snes_rewind_note_frame();
  snes_rewind_note_frame();
  ASSERT_EQ(snes_rewind_open(), 1);
  ASSERT_EQ(snes_rewind_overlay_image(&px, &w, &h), 1);
  const uint32_t want[4] = {0xFF000011u, 0xFF000011u, 0xFF000022u, 0xFF000022u};
  for (int p = 2; p < 6; ++p) EXPECT_EQ(px[60 * 512 + 29 + 78 * p], want[p - 2]) << p;
}

// A filmstrip frame shows 72 x 63 pixels of the snapshot's 128 x 112
// thumbnail, column x * 128 / 72 and row y * 112 / 63, and the thumbnail takes
// every other pixel of a 256 x 224 picture (every second column and row of
// one 64 x 56 is its own pixel twice over): each pixel of the frames is the
// picture's pixel there, made opaque.
TEST_F(RewindTest, FilmstripFramesSampleThePictureThroughTheThumbnail) {
  ConfigureRing("4", "1");
  struct Picture {
    int w, h;
    std::vector<uint32_t> px;
  } pictures[] = {{256, 224, {}}, {64, 56, {}}};
  for (Picture &p : pictures) {
    p.px.resize(size_t(p.w) * size_t(p.h));
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) p.px[size_t(y) * size_t(p.w) + size_t(x)] = uint32_t(y) << 12 | uint32_t(x) << 2 | uint32_t(p.w & 3);
    snes_rewind_note_framebuffer(p.px.data(), p.w, p.h);
    snes_rewind_note_frame();
  }
  ASSERT_EQ(snes_rewind_open(), 1);
  const uint32_t *px;
  int w, h;
  ASSERT_EQ(snes_rewind_overlay_image(&px, &w, &h), 1);
  // The newest (the 64 x 56 picture, selected) at position 5, the one before at 4.
  for (int back = 0; back < 2; ++back) {
    const Picture &p = pictures[1 - back];
    const int left = 11 + 78 * (5 - back) + 1, top = 42;
    int bad = 0;
    for (int y = 0; y < 63; ++y)
      for (int x = 0; x < 72; ++x) {
        const int tx = x * 128 / 72, ty = y * 112 / 63;
        const int sx = p.w == 256 ? 2 * tx : tx / 2, sy = p.h == 224 ? 2 * ty : ty / 2;
        if (back == 0 && (x == 0 || y == 0 || x == 71 || y == 62)) continue;  // the selection's inner border
        bad += px[size_t(top + y) * 512 + size_t(left + x)] != (p.px[size_t(sy) * size_t(p.w) + size_t(sx)] | 0xFF000000u);
      }
    EXPECT_EQ(bad, 0) << p.w << "x" << p.h;
  }
}

// The picture of frame f: a bar at column f % 16 on a ground whose blue is f.
void Picture(std::vector<uint32_t> &px, uint32_t f) {
  px.assign(64 * 56, 0xFF204000u | (f & 0xFF));
  for (int y = 0; y < 56; ++y)
    for (int x = 4 * int(f % 16); x < 4 * int(f % 16) + 4; ++x) px[size_t(y) * 64 + size_t(x)] = 0xFFFFD24Du;
}

// The filmstrip as the frame loop builds it: each frame the picture presented
// at the frame before is noted and the snapshot taken, then the frame's own
// picture is drawn into one of two frames that trade places and presented,
// told to the rewind at its present when `at_present`.
std::vector<uint32_t> LoopFilmstrip(bool at_present) {
  fake_state::g_console = {};
  std::vector<uint32_t> frames[2];
  const uint32_t *presented = nullptr;
  for (int i = 0; i < 40; ++i) {
    fake_state::g_console.run(1);
    if (presented) snes_rewind_note_framebuffer(presented, 64, 56);
    snes_rewind_note_frame();
    std::vector<uint32_t> &frame = frames[fake_state::g_console.frame & 1];
    Picture(frame, fake_state::g_console.frame);
    presented = frame.data();
    if (at_present) snes_rewind_note_presented(presented, 64, 56);
  }
  EXPECT_EQ(snes_rewind_open(), 1);
  const uint32_t *px;
  int w, h;
  EXPECT_EQ(snes_rewind_overlay_image(&px, &w, &h), 1);
  std::vector<uint32_t> image(px, px + size_t(w) * size_t(h));
  snes_rewind_close();
  return image;
}

// Strips made at the present, while the picture is in the cache, are the ones
// the snapshots would make from the picture noted: the same filmstrip, each
// frame of it a different picture.
TEST_F(RewindTest, StripsMadeAtThePresentAreTheSnapshotsOwn) {
  ConfigureRing("8", "3");
  const std::vector<uint32_t> at_snapshot = LoopFilmstrip(false);
  snes_rewind_shutdown();
  ConfigureRing("8", "3");
  const std::vector<uint32_t> at_present = LoopFilmstrip(true);
  EXPECT_TRUE(at_snapshot == at_present);
  // The frames' insides at column 29 + 78 p, row 60: six pictures, six blues.
  for (int p = 1; p < 6; ++p) EXPECT_NE(at_present[60 * 512 + 29 + 78 * p], at_present[60 * 512 + 29 + 78 * (p - 1)]) << p;
}

// A strip made at a present is not used once the picture may have changed
// under it: after a present of a picture the loop does not keep, or with the
// filmstrip opened in between. The snapshot then takes the picture as it is.
TEST_F(RewindTest, AStripMadeAtThePresentIsDroppedWhenThePictureMayHaveChanged) {
  for (const bool open_between : {false, true}) {
    SCOPED_TRACE(open_between ? "filmstrip opened" : "a picture not kept presented");
    snes_rewind_shutdown();
    ConfigureRing("4", "1");
    std::vector<uint32_t> frame;
    for (uint32_t f = 1; f <= 2; ++f) {  // two snapshots, so that the filmstrip opens
      Picture(frame, f);
      snes_rewind_note_framebuffer(frame.data(), 64, 56);
      snes_rewind_note_frame();
    }
    Picture(frame, 3);
    snes_rewind_note_presented(frame.data(), 64, 56);
    if (open_between) {
      ASSERT_EQ(snes_rewind_open(), 1);
      snes_rewind_close();
    } else {
      snes_rewind_note_presented(nullptr, 0, 0);
    }
    Picture(frame, 4);  // the same frame drawn again
    snes_rewind_note_framebuffer(frame.data(), 64, 56);
    snes_rewind_note_frame();
    ASSERT_EQ(snes_rewind_open(), 1);
    const uint32_t *px;
    int w, h;
    ASSERT_EQ(snes_rewind_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(px[60 * 512 + 29 + 78 * 5], 0xFF204004u);  // the newest: picture 4's ground, not 3's
    snes_rewind_close();
  }
}

// Eight snapshots (a bar that moves one step per snapshot), four back selected.
TEST_F(RewindTest, FilmstripPicture) {
  snes_rewind_configure();
  Run(48, true);
  ASSERT_EQ(snes_rewind_open(), 1);
  for (int i = 0; i < 4; ++i) snes_rewind_step(-1);
  const uint32_t *px;
  int w, h;
  ASSERT_EQ(snes_rewind_overlay_image(&px, &w, &h), 1);
  EXPECT_TRUE(golden::MatchesGolden("rewind_filmstrip", px, w, h, w, 0xf3979ec43672dfebull));
}

}  // namespace
