// The seat figures' choices on synthetic work RAM: the family of each
// character id, the archive, Grelkor and prequel frames by pose class, and
// the prequel pose table's timed sequences.
#include <gtest/gtest.h>

#include <memory>

#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_seats.h"
#include "game/extra_characters/extra_state.h"
#include "runtime/console/snes.h"
#include "tests/game/extra_fixture.h"

namespace {

using kit::PluginConsole;
namespace xc = extra_characters;

class SeatChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(extra_test::StartWithExtras(console_, mods_, extra_test::Image()));
    xc::reset_seat_choices();
    xc::g_poses = xc::Poses{};
  }
  void TearDown() override {
    mods_.run_resets();
    xc::g_state = xc::State{};
    xc::g_poses = xc::Poses{};
    xc::reset_seat_choices();
    console_.reset();
  }
  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(SeatChoices, FamiliesFollowTheRowsAndGrelkorsArt) {
  struct Row {
    uint8_t id;
    uint32_t rows;
    bool grelkor;
    int family;
  };
  const Row rows[] = {{11, 2, false, 0}, {12, 2, false, 1}, {13, 2, false, -1}, {13, 3, false, 2}, {18, 3, false, 7},
                      {19, 3, false, -1}, {19, 2, true, 8},  {10, 3, true, -1},  {1, 3, true, -1}};
  for (const Row &r : rows) {
    xc::g_state.rows = r.rows;
    xc::g_state.grelkor_ready = r.grelkor;
    ExtraSetSeatChoice(2, r.id);
    EXPECT_EQ(xc::seat_family(2), r.family) << int(r.id) << " " << r.rows;
  }
}

TEST_F(SeatChoices, ArchiveAndGrelkorFramesByPoseClass) {
  // Animations: 12 stands facing sub 3, 1..4 walk, 40 throws (sub 1), 21 wins, 22 dies, 31 is class 9.
  struct Row {
    int family;
    int32_t pose;
    uint32_t pose_step, animation, counter;
    bool riding, champion_ready;
    uint32_t want_animation, want_step;
    bool champion;
  };
  const Row rows[] = {{0, 2, 9, 1, 0, false, false, 37, 5, false},  {1, 0, 9, 1, 0, false, false, 48, 2, false},
                      {1, -1, 0, 2, 13, false, false, 44, 3, false}, {0, -1, 0, 2, 4, false, false, 31, 1, false},
                      {0, -1, 0, 40, 0, false, false, 36, 2, false}, {0, -1, 0, 21, 0, false, false, 36, 4, false},
                      {1, -1, 0, 21, 0, false, true, 0, 0, true},    {1, -1, 0, 21, 0, true, true, 49, 1, false},
                      {0, -1, 0, 12, 9, false, false, 33, 0, false}};
  for (const Row &r : rows) {
    xc::g_state.champion_ready = r.champion_ready;
    const xc::ArchiveChoice c = xc::archive_choice(r.family, r.pose, r.pose_step, r.animation, r.counter, r.riding);
    EXPECT_EQ(c.champion, r.champion) << r.animation;
    if (r.champion) continue;
    EXPECT_EQ(c.animation, r.want_animation) << r.family << " " << r.animation;
    EXPECT_EQ(c.step, r.want_step) << r.family << " " << r.animation;
  }
  struct GRow {
    int32_t pose;
    uint32_t pose_step, animation, counter;
    bool riding;
    uint32_t want_animation, want_step;
    bool death;
  };
  const GRow grows[] = {{0, 9, 1, 0, false, 82, 1, false},    {-1, 0, 3, 10, false, 59, 4, false},
                        {-1, 0, 3, 10, true, 59, 2, false},   {-1, 0, 40, 3, false, 70, 1, false},
                        {-1, 0, 40, 4, false, 70, 2, false},  {-1, 0, 22, 0, false, 0, 0, true},
                        {-1, 0, 31, 0, false, 83, 0, false},  {-1, 0, 12, 0, false, 60, 2, false}};
  for (const GRow &r : grows) {
    const xc::GrelkorChoice c = xc::grelkor_choice(0, r.pose, r.pose_step, r.animation, r.counter, r.riding);
    EXPECT_EQ(c.death, r.death) << r.animation;
    if (r.death) continue;
    EXPECT_EQ(c.animation, r.want_animation) << r.animation << " " << r.counter;
    EXPECT_EQ(c.step, r.want_step) << r.animation << " " << r.counter;
  }
}

TEST_F(SeatChoices, ThePrequelPoseTable) {
  snes_frame_counter = 1000;
  EXPECT_EQ(xc::prequel_pose_frame(0, 12, 0, 0, 20), 0);       // standing, sub 3: hz 0
  EXPECT_EQ(xc::prequel_pose_frame(0, 1, 13, 0, 20), 5);       // walking, sub 0, counter 13
  EXPECT_EQ(xc::prequel_pose_frame(0, 1, 3, 0, 20), 4);
  EXPECT_EQ(xc::prequel_pose_frame(0, 40, 0, 0, 20), 62);      // class 2, hz 2
  EXPECT_EQ(xc::prequel_pose_frame(0, 10, 0, 0x02, 20), 22);   // flag bit 1
  EXPECT_EQ(xc::prequel_pose_frame(0, 10, 0, 0x80, 20), 18);   // riding
  EXPECT_EQ(xc::prequel_pose_frame(0, 22, 9, 0, 20), 24 + 3);  // dying: 24 + min(counter / 2, 3)
  EXPECT_EQ(xc::prequel_pose_frame(0, 22, 3, 0, 20), 25);
  // In mode 10 every figure cycles 52, 53, 52, 54, changing every 15 frames.
  std::vector<int> seen;
  for (uint32_t f = 0; f < 60; f++) {
    snes_frame_counter = 2000 + f;
    const int g = xc::prequel_pose_frame(1, 12, 0, 0, 10);
    if (f % 15 == 0) seen.push_back(g);
    ASSERT_EQ(g, seen.back()) << f;
  }
  EXPECT_EQ(seen, (std::vector<int>{52, 53, 52, 54}));
  // The victory pose: 45 below 16 frames, 46 below 33, then 45 for 11 of every 24.
  std::vector<int> victory;
  for (uint32_t f = 0; f < 70; f++) {
    snes_frame_counter = 5000 + f;
    victory.push_back(xc::prequel_pose_frame(2, 21, 0, 0, 20));
  }
  EXPECT_EQ(victory[15], 45);
  EXPECT_EQ(victory[16], 46);
  EXPECT_EQ(victory[32], 46);
  EXPECT_EQ(victory[33], 45);
  EXPECT_EQ(victory[43], 45);
  EXPECT_EQ(victory[44], 46);
  EXPECT_EQ(victory[57], 45);
  snes_frame_counter = 0;
}

// A seat caught between bombs shows the dejected frames, and keeps them in
// class 8 (animation 33) for 60 frames after it was last seen trapped; then
// it turns through the facings from its last one (2 here): 3 * 2 = 6.
TEST_F(SeatChoices, ATrappedSeatStaysDejectedForSixtyFrames) {
  const uint32_t cell = 0x35;
  PluginConsole::set_ram(0x16AA + 3, uint8_t(cell));
  for (uint32_t at : {0x1051u, 0x1053u, 0x1042u, 0x1062u}) PluginConsole::set_ram(at + cell, 0x20);
  PluginConsole::set_ram(0x1053 + cell, 0x60);  // one neighbour is a bomb
  snes_frame_counter = 100;
  EXPECT_EQ(xc::prequel_pose_frame(3, 33, 0, 0, 20), 52);
  PluginConsole::set_ram(0x1042 + cell, 0x00);  // free again
  std::vector<int> frames;
  for (uint32_t f = 101; f <= 161; f++) {
    snes_frame_counter = f;
    frames.push_back(xc::prequel_pose_frame(3, 33, 0, 0, 20));
  }
  // Ages 1..60 of the dejected pose: 52 until 14, 53 until 29, 52 until 44, 54 until 59, 52.
  EXPECT_EQ(frames[13], 52);
  EXPECT_EQ(frames[14], 53);
  EXPECT_EQ(frames[29], 52);
  EXPECT_EQ(frames[44], 54);
  EXPECT_EQ(frames[59], 52);
  EXPECT_EQ(frames[60], 6);  // frame 161: 61 frames after the last trapped one
  snes_frame_counter = 0;
}

}  // namespace
