// The seat figures in play through the line observer, on synthetic work RAM
// and OAM: the archive frame each native animation calls for, a prequel
// character's pose-table frames, Grelkor's death with its detached piece and
// the last place kept, the head sprites (one block per figure key, the first
// failure ending the pass), and the pose log. Expected places and colours
// are worked out by hand from the frame tables planted here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/drav_kings/vrl_rom.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_seats.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"
#include "tests/game/extra_fixture.h"

namespace {

using kit::PluginConsole;
using extra_test::Frame;
using extra_test::Le16;
namespace xc = extra_characters;

constexpr uint32_t kNative = 0xC70000;  // the native frame: two 16x16 pieces at (-8, -16) and (-8, 0)
constexpr uint32_t kCaseSequences = 0xD04000, kCaseLists = 0xD05000, kGrelkorLists = 0xD14000;
constexpr uint8_t kFaceA = 0x42, kFaceB = 0x43;
constexpr int kCx = 4, kBottom = 11, kGrelkorCx = 2, kGrelkorBottom = 0;

// Archive cases: the animation and step each native animation calls for
// (from the pose-class table). Case k's expected (animation, step) draws
// frame 2 + k, whose one piece sits at x = k - 7; every other step of that
// animation draws frame 60 + k at x = 15 - k.
struct ArchiveCase {
  uint8_t id;
  uint32_t animation, counter, frame_counter;
  uint32_t want_animation, want_step;
};
const ArchiveCase kArchiveCases[] = {
    {11, 12, 0, 600, 33, 0},   // standing, sub 3
    {12, 2, 13, 600, 44, 3},   // walking, sub 1, counter 13
    {11, 3, 4, 600, 32, 1},    // walking, sub 2, counter 4
    {11, 40, 0, 600, 36, 2},   // throwing, sub 1
    {12, 21, 0, 600, 49, 1},   // winning, no champion art: the victory step
    {11, 31, 0, 615, 34, 2},   // any other class: (frame counter / 6) AND 3
};

kit::PluginImage SeatImage() {
  kit::PluginImage image = extra_test::Image();
  image.plant(kNative, Frame({{-8, -16, 0, 1}, {-8, 0, 2, 1}}));
  for (int k = 0; k < int(std::size(kArchiveCases)); k++) {
    const ArchiveCase &c = kArchiveCases[k];
    const uint32_t sequence = kCaseSequences + 32 * uint32_t(k);
    std::vector<uint8_t> steps;
    for (uint32_t s = 0; s < 6; s++) steps.insert(steps.end(), {uint8_t(s == c.want_step ? 2 + k : 60 + k), 1});
    steps.insert(steps.end(), {0, 0});
    image.plant(sequence, steps);
    image.plant(extra_test::kBaseAnims + 2 * (c.want_animation - 1), Le16(sequence & 0xFFFF));
    for (int id : {2 + k, 60 + k}) {
      const uint32_t list = kCaseLists + 16 * uint32_t(id);
      image.plant(list, Frame({{id < 60 ? k - 7 : 15 - k, -16, 0x20, 1}}));
      image.plant(extra_test::kBaseFrames + 2 * uint32_t(id - 1), Le16(list & 0xFFFF));
    }
  }
  // Grelkor's death: frame 152 one piece; frame 153 three, the first 48 pixels off to the right.
  image.plant(kGrelkorLists, Frame({{-8, -16, 0, 1}}));
  image.plant(kGrelkorLists + 0x40, Frame({{40, -16, 0, 1}, {-8, -16, 0, 1}, {-8, -32, 0, 1}}));
  image.plant(extra_test::kGrelkorFrames + 2 * 151, Le16(kGrelkorLists & 0xFFFF));
  image.plant(extra_test::kGrelkorFrames + 2 * 152, Le16((kGrelkorLists + 0x40) & 0xFFFF));
  // Animation 35 (a throw facing sub 0) draws only tile $40, left blank in the archive: an empty frame.
  image.plant(kCaseSequences + 0x400, extra_test::Steps(6, 90));
  image.plant(extra_test::kBaseAnims + 2 * 34, Le16((kCaseSequences + 0x400) & 0xFFFF));
  image.plant(kCaseLists + 0x800, Frame({{-8, -16, 0x40, 1}}));
  image.plant(extra_test::kBaseFrames + 2 * 89, Le16((kCaseLists + 0x800) & 0xFFFF));
  image.plant(0xC21470, {kFaceA}).plant(0xC512FE, {kFaceB});
  std::vector<uint8_t> grelkor_colours;
  for (int i = 1; i < 16; i++) grelkor_colours.insert(grelkor_colours.end(), {uint8_t(0x40 + i), 0x02});
  image.plant(0xC19070, grelkor_colours);
  return image;
}

// A solid 8x8 tile of colour v in the planar layout.
void SolidTile(uint8_t *at, uint8_t v) {
  for (int r = 0; r < 8; r++) {
    at[2 * r] = v & 1 ? 0xFF : 0;
    at[2 * r + 1] = v & 2 ? 0xFF : 0;
    at[16 + 2 * r] = v & 4 ? 0xFF : 0;
    at[17 + 2 * r] = v & 8 ? 0xFF : 0;
  }
}
// The two VRAM words of a fully covered tile row in colour v.
uint16_t LowWord(uint8_t v) { return uint16_t((v & 1 ? 0x00FF : 0) | (v & 2 ? 0xFF00 : 0)); }
uint16_t HighWord(uint8_t v) { return uint16_t((v & 4 ? 0x00FF : 0) | (v & 8 ? 0xFF00 : 0)); }

class SeatPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(extra_test::StartWithExtras(console_, mods_, SeatImage()));
    Clear();
    xc::State &st = xc::g_state;
    st.art_ready = true;
    st.champion_ready = st.grelkor_ready = false;
    VrlRomForTests(nullptr);
    st.rows = 2;
    std::memset(st.archive, 0xFF, sizeof st.archive);  // colour 15 everywhere
    std::memset(st.archive + 16 * 128, 0, 128);         // but the 16x16 block of tile $40
    std::memset(st.grelkor, 0xFF, sizeof st.grelkor);
    st.drav_cx = kCx, st.drav_bottom = kBottom, st.grelkor_cx = kGrelkorCx, st.grelkor_bottom = kGrelkorBottom;
    ppu_ = g_ppu;
    for (int i = 0; i < 128; i++) ppu_->oam[2 * i] = 0xE000, ppu_->oam[2 * i + 1] = 0;
    std::memset(ppu_->high_oam, 0, sizeof ppu_->high_oam);
    ppu_->obsel = 0;
    for (int i = 0; i < 128; i++) ppu_->cgram[128 + i] = uint16_t(0x0400 + i);
    PluginConsole::set_ram(0x1031, 9);
    PluginConsole::set_ram(0x1D1A, 0);
    for (int s = 0; s < 5; s++) {
      PluginConsole::set_ram(0x17FA + s, 0xFF);
      PluginConsole::set_ram(0x35C5 + s, 0xFF);
      PluginConsole::set_ram(0x16C2 + s, 0);
      PluginConsole::set_ram(0x1782 + s, 0);
      PluginConsole::set_ram(0x15A2 + s, 0);
      ExtraSetSeatChoice(s, 0);
    }
    snes_frame_counter = 600;
  }
  void TearDown() override {
    mods_.run_resets();
    Clear();
    xc::g_state = xc::State{};
    vrl::reset_for_tests();
    snes_frame_counter = 0;
    console_.reset();
  }
  static void Clear() {
    xc::g_blocks = xc::Blocks{};
    xc::g_frame = xc::Frame{};
    xc::g_poses = xc::Poses{};
    xc::reset_seat_choices();
  }
  void Entry(int n, int x, int y, bool large, int palette, uint16_t extra = 0) {
    ppu_->oam[2 * n] = uint16_t((x & 0xFF) | (y & 0xFF) << 8);
    ppu_->oam[2 * n + 1] = uint16_t(extra | palette << 9);
    const int s = 2 * (n & 3);
    ppu_->high_oam[n >> 2] = uint8_t((ppu_->high_oam[n >> 2] & ~(3 << s)) | ((x >> 8 & 1) | (large ? 2 : 0)) << s);
  }
  int EntryX(int n) const { return (ppu_->oam[2 * n] & 0xFF) | (ppu_->high_oam[n >> 2] >> (2 * (n & 3)) & 1) << 8; }
  int EntryY(int n) const { return ppu_->oam[2 * n] >> 8; }
  // Seat s plays on object o at (x, y) with palette p, the native frame
  // drawn from entry n on, dx and dy off the object (the camera's shake).
  void Seat(int s, uint8_t id, uint32_t o, int x, int y, int p, uint32_t animation, uint32_t counter, int n = 10,
            int dx = 3, int dy = -2, int priority = 1) {
    ExtraSetSeatChoice(s, id);
    PluginConsole::set_ram(0x17FA + s, uint8_t(o));
    PluginConsole::set_ram(0x06DF + o, uint8_t(p));
    PluginConsole::set_ram(0x079F + o, uint8_t(animation));
    PluginConsole::set_ram(0x07FF + o, uint8_t(counter));
    PluginConsole::set_ram16(0x055F + o, uint16_t(x));
    PluginConsole::set_ram16(0x05BF + o, uint16_t(y));
    PluginConsole::set_ram16(0x2EEA + o, uint16_t(kNative));
    PluginConsole::set_ram(0x2F4A + o, uint8_t(kNative >> 16));
    if (n < 0) return;
    Entry(n, x - 8 + dx, y - 16 + dy, true, p, uint16_t(priority << 12));
    Entry(n + 1, x - 8 + dx, y + dy, true, p, uint16_t(2 | priority << 12));
  }
  void Frame1() { ExtraCharactersObserve(ppu_, 1, nullptr); }
  void Frame224() { ExtraCharactersObserve(ppu_, 224, nullptr); }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
  Ppu *ppu_ = nullptr;
};

// The game's own extras: each native animation draws the archive frame of
// its pose class over the native entries, and line 224 puts everything back.
TEST_F(SeatPass, TheArchiveFrameOfEachPoseClassReplacesTheNativeFigure) {
  for (int k = 0; k < int(std::size(kArchiveCases)); k++) {
    const ArchiveCase &c = kArchiveCases[k];
    SCOPED_TRACE(k);
    snes_frame_counter = c.frame_counter;
    Seat(0, c.id, 4, 100, 120, 2, c.animation, c.counter);
    const std::vector<uint16_t> before(ppu_->oam, ppu_->oam + 256), cgram(ppu_->cgram, ppu_->cgram + 256),
        vram(ppu_->vram, ppu_->vram + 32768);
    const std::vector<uint8_t> high(ppu_->high_oam, ppu_->high_oam + 32);
    Frame1();
    ASSERT_TRUE(xc::g_frame.drawn);
    // The piece at (k - 7, -16) from canvas origin (16, 40): canvas columns
    // 9 + k .. 24 + k, rows 24..39, one block; x = dx + object x - 16 = 87,
    // y = -42 + dy + object y = 76; the block at (87 + 9 + k, 76 + 24).
    EXPECT_EQ(EntryX(10), 87 + 9 + k);
    EXPECT_EQ(EntryY(10), 100);
    ASSERT_EQ(xc::g_blocks.borrowed_count, 1);
    const uint16_t tile = xc::g_blocks.borrowed[0];
    EXPECT_EQ(ppu_->oam[21], tile | 2 << 9 | 1 << 12);  // the native palette, the native priority
    EXPECT_EQ(EntryY(11) >> 4, 0xE);                   // the second native entry is parked
    // Colour 15 in the block's top-left tile (tile rows are 16 words apart).
    EXPECT_EQ(ppu_->vram[tile * 16u], 0xFFFF);
    EXPECT_EQ(ppu_->vram[tile * 16u + 8], 0xFFFF);
    // Alone on palette 2 over lines 100..115: the skin colours load there, the game's after.
    ASSERT_EQ(xc::g_frame.line_load_count, 2);
    EXPECT_EQ(xc::g_frame.line_loads[0].line, 100);
    EXPECT_EQ(xc::g_frame.line_loads[0].palette, 2);
    EXPECT_EQ(xc::g_frame.line_loads[0].key, c.id == 11 ? 0u : 8u);
    EXPECT_EQ(xc::g_frame.line_loads[1].line, 116);
    Frame224();
    EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), before);
    EXPECT_EQ(std::vector<uint16_t>(ppu_->cgram, ppu_->cgram + 256), cgram);
    EXPECT_EQ(std::vector<uint16_t>(ppu_->vram, ppu_->vram + 32768), vram);
    EXPECT_EQ(std::vector<uint8_t>(ppu_->high_oam, ppu_->high_oam + 32), high);
  }
}

// Seats that are not replaced: a prequel id with two picker rows, a hidden
// seat, a seat without a native match, the game's own dying figure late in
// its animation, and a frame that draws nothing (the seat would vanish).
TEST_F(SeatPass, SeatsWithoutAFigureOfTheirOwnKeepTheGamesSprites) {
  struct Row {
    uint8_t id;
    uint8_t hidden;
    uint32_t animation, counter;
    bool matched;
  };
  const Row rows[] = {{13, 0, 12, 0, true}, {11, 1, 12, 0, true}, {11, 0, 12, 0, false}, {11, 0, 22, 8, true}, {11, 0, 39, 0, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(int(r.id));
    for (int i = 0; i < 128; i++) ppu_->oam[2 * i] = 0xE000;
    Seat(0, r.id, 4, 100, 120, 2, r.animation, r.counter, r.matched ? 10 : -1);
    PluginConsole::set_ram(0x16C2, r.hidden);
    const std::vector<uint16_t> before(ppu_->oam, ppu_->oam + 256);
    Frame1();
    EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), before);
    EXPECT_EQ(xc::g_blocks.borrowed_count, 0);
    Frame224();
  }
  // Dying with the counter still at 7: replaced.
  Seat(0, 11, 4, 100, 120, 2, 22, 7);
  Frame1();
  EXPECT_EQ(xc::g_blocks.borrowed_count, 1);
  Frame224();
}

class SeatPassPrequel : public SeatPass {
 protected:
  void SetUp() override {
    SeatPass::SetUp();
    xc::g_state.rows = 3;
    prequel_.assign(kVrlImageBytes, 0);
    // Character 1 (id 14): every frame one tile at picture rows 8..15,
    // columns 8..15, frame g in colour g % 15 + 1.
    for (int g = 0; g < 64; g++)
      SolidTile(&prequel_[(VrlFramePc(1, g) & 0x3FFFFF) + 512 + 32], uint8_t(g % 15 + 1));
    VrlRomForTests(prequel_.data());
  }
  // The colour the seat's block shows (its top-left tile's first row).
  int ShownColour() const {
    if (xc::g_blocks.borrowed_count < 1) return -1;
    const uint16_t tile = xc::g_blocks.borrowed[0];
    for (int v = 1; v < 16; v++)
      if (ppu_->vram[tile * 16u] == LowWord(uint8_t(v)) && ppu_->vram[tile * 16u + 8] == HighWord(uint8_t(v)))
        return v;
    return 0;
  }
  std::vector<uint8_t> prequel_;
};

// A prequel character: the pose table's frame, centred and based on frame 6;
// in mode 10 the dejected cycle 52, 53, 52, 54, 15 frames each.
TEST_F(SeatPassPrequel, ThePoseTablesFrameIsPlacedOnFrameSixsBaseline) {
  PluginConsole::set_ram(0x1F82D, 2);  // colour choice 2: key 3 * 8 + 2
  struct Row {
    uint32_t animation, counter;
    int frame;
  };
  // Standing facing sub 3 shows frame 0; walking sub 0 with counter 13 shows frame 5.
  for (const Row &r : {Row{12, 0, 0}, Row{1, 13, 5}, Row{40, 0, 62}}) {
    SCOPED_TRACE(r.frame);
    Seat(0, 14, 4, 100, 120, 2, r.animation, r.counter);
    Frame1();
    // Frame 6's pixels span columns 8..15 and end on row 15: column j goes
    // to 4 - 12 + 16 + j, row i to 11 - 15 + 41 + i, so the tile lands on
    // canvas (16, 45) and on screen at (87 + 16, 76 + 45).
    ASSERT_EQ(xc::g_blocks.borrowed_count, 1);
    EXPECT_EQ(EntryX(10), 103);
    EXPECT_EQ(EntryY(10), 121);
    EXPECT_EQ(ShownColour(), r.frame % 15 + 1);
    EXPECT_EQ(xc::g_seats.frame[0], r.frame);
    EXPECT_EQ(xc::g_seats.source[0], 'p');
    EXPECT_EQ(xc::g_frame.line_loads[0].key, 26u);
    Frame224();
  }
  PluginConsole::set_ram(0x1031, 10);
  std::vector<int> seen;
  for (uint32_t f = 0; f < 60; f++) {
    snes_frame_counter = 2000 + f;
    Seat(0, 14, 4, 100, 120, 2, 12, 0);
    Frame1();
    const int g = xc::g_seats.frame[0];
    if (f % 15 == 0) {
      seen.push_back(g);
      EXPECT_EQ(ShownColour(), g % 15 + 1);
    }
    ASSERT_EQ(g, seen.back()) << f;
    Frame224();
  }
  EXPECT_EQ(seen, (std::vector<int>{52, 53, 52, 54}));
}

// Grelkor dying: frame 152, then 153 whose first piece is drawn apart, 48
// pixels to the right; once the game no longer draws the figure, the last
// offset found places it.
TEST_F(SeatPass, GrelkorsDeathFollowsItsStepsAndKeepsTheLastPlace) {
  xc::g_state.grelkor_ready = true;
  snes_frame_counter = 1000;
  Seat(0, 19, 4, 100, 120, 2, 22, 0);
  Frame1();
  // Frame 152 from origin (4 - 2 + 16, 11 - 0 + 41) = (18, 52): the piece at
  // canvas (10, 36); on screen (87 + 10, 76 + 36) on the native entry.
  ASSERT_EQ(xc::g_blocks.borrowed_count, 1);
  EXPECT_EQ(EntryX(10), 97);
  EXPECT_EQ(EntryY(10), 112);
  EXPECT_TRUE(xc::g_poses.death_seen[0]);
  Frame224();

  snes_frame_counter = 1006;  // 6 frames on: frame 153
  ppu_->oam[20] = ppu_->oam[22] = 0xE000;  // the game has stopped drawing the figure
  Frame1();
  // Pieces 1 and 2 at canvas (10, 36) and (10, 20): two blocks in free
  // entries 127 and 126; piece 0 composed 48 to the left, emitted 48 to the
  // right: entry 125 at (97 + 48, 112). No native palette span: palette 7
  // (free) with Grelkor's colours, priority 2.
  ASSERT_EQ(xc::g_blocks.borrowed_count, 3);
  EXPECT_EQ(EntryX(127), 97);
  EXPECT_EQ(EntryY(127), 96);
  EXPECT_EQ(EntryX(126), 97);
  EXPECT_EQ(EntryY(126), 112);
  EXPECT_EQ(EntryX(125), 145);
  EXPECT_EQ(EntryY(125), 112);
  for (int n : {125, 126, 127}) EXPECT_EQ(ppu_->oam[2 * n + 1] & 0xFE00, 7 << 9 | 2 << 12) << n;
  for (int i = 1; i < 16; i++) EXPECT_EQ(ppu_->cgram[128 + 7 * 16 + i], 0x0240 + i) << i;
  Frame224();

  // Another animation forgets the death.
  Seat(0, 19, 4, 100, 120, 2, 12, 0);
  Frame1();
  EXPECT_FALSE(xc::g_poses.death_seen[0]);
  Frame224();
}

// The head sprites: seats 0 and 1 (both id 11) share one block, seat 2
// (id 12) gets its own; seat 3's prequel head cannot be drawn (no prequel
// image), which ends the pass, so seat 4 keeps the game's head.
TEST_F(SeatPass, HeadsAreRepaintedOncePerKeyUntilTheFirstFailure) {
  PluginConsole::set_ram(0x1D1A, 1);  // five seats' heads
  xc::g_state.rows = 3;
  const uint8_t ids[5] = {11, 11, 12, 13, 11};
  for (int s = 0; s < 5; s++) {
    const uint32_t o = 20 + 2 * uint32_t(s);
    ExtraSetSeatChoice(s, ids[s]);
    PluginConsole::set_ram(0x35C5 + s, uint8_t(o));
    PluginConsole::set_ram(0x04FF + o, 6);
    PluginConsole::set_ram(0x079F + o, s % 2 ? kFaceB : kFaceA);
    PluginConsole::set_ram16(0x055F + o, uint16_t(24 + 40 * s));
    PluginConsole::set_ram16(0x05BF + o, uint16_t(30 + 20 * s));
    Entry(40 + s, 24 + 40 * s, 13 + 20 * s, true, 1 + s, uint16_t(0x7000 | (0x40 + 2 * s)));
  }
  Entry(50, 24, 13, false, 6);  // a small entry on seat 0's place is not a head
  const std::vector<uint16_t> before(ppu_->oam, ppu_->oam + 256);
  Frame1();
  ASSERT_EQ(xc::g_blocks.borrowed_count, 2);
  const uint16_t a = xc::g_blocks.borrowed[0], b = xc::g_blocks.borrowed[1];
  EXPECT_EQ(ppu_->oam[2 * 40 + 1], 0x7000 | a | 1 << 9);
  EXPECT_EQ(ppu_->oam[2 * 41 + 1], 0x7000 | a | 2 << 9);
  EXPECT_EQ(ppu_->oam[2 * 42 + 1], 0x7000 | b | 3 << 9);
  EXPECT_EQ(ppu_->oam[2 * 43 + 1], before[2 * 43 + 1]);
  EXPECT_EQ(ppu_->oam[2 * 44 + 1], before[2 * 44 + 1]);
  EXPECT_EQ(ppu_->oam[2 * 50 + 1], before[2 * 50 + 1]);
  // Step 0 of archive animation 31 from origin (16, 64): the piece at
  // (-8, -16) fills canvas rows 48..63, so the block's rows 0..5 are empty
  // and rows 6..15 colour 15.
  EXPECT_EQ(ppu_->vram[a * 16u + 5], 0);
  EXPECT_EQ(ppu_->vram[a * 16u + 6], 0xFFFF);
  EXPECT_EQ(ppu_->vram[a * 16u + 14], 0xFFFF);
  // Each head is alone on its palette over its 16 lines: the key's colours load there.
  ASSERT_GE(xc::g_frame.line_load_count, 6);
  EXPECT_EQ(xc::g_frame.line_loads[0].line, 13);
  EXPECT_EQ(xc::g_frame.line_loads[1].line, 29);
  Frame224();
  EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), before);
}

// The pose log: one line per change, each showing what the previous frame's
// seat pass showed; nothing written (and no crash) through a folder or a
// link in the log's place.
class PoseLog : public SeatPassPrequel {
 protected:
  void SetUp() override {
    SeatPassPrequel::SetUp();
    char tmpl[] = "/tmp/pose_log_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    setenv("TND_DK_POSE_LOG", "", 1);
    env_switch_reset();
  }
  void TearDown() override {
    unsetenv("TND_DK_POSE_LOG");
    env_switch_reset();
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    SeatPassPrequel::TearDown();
  }
  static std::string Read(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Frames(uint32_t first, int count) {
    for (int f = 0; f < count; f++) {
      snes_frame_counter = first + uint32_t(f);
      Frame1();
      Frame224();
    }
  }
  std::filesystem::path dir_, old_cwd_;
};

TEST_F(PoseLog, OneLinePerChange) {
  PluginConsole::set_ram(0x1F82D, 2);
  Seat(0, 14, 4, 100, 120, 2, 12, 0);
  PluginConsole::set_ram(0x16AA, 0x35);
  PluginConsole::set_ram(0x15BA + 1, 0x81);
  Frames(700, 3);
  const std::string rest =
      " s1:anim=ff,vrl=-1-,trap=0,cell=00,f1782=00,f15a2=00,f15ba=81"
      " s2:anim=ff,vrl=-1-,trap=0,cell=00,f1782=00,f15a2=00,f15ba=00"
      " s3:anim=ff,vrl=-1-,trap=0,cell=00,f1782=00,f15a2=00,f15ba=00"
      " s4:anim=ff,vrl=-1-,trap=0,cell=00,f1782=00,f15a2=00,f15ba=00\n";
  EXPECT_EQ(Read("drav_kings_pose.log"),
            "700 mode=09 draw=0 s0:anim=0c,vrl=-1-,trap=0,cell=35,f1782=00,f15a2=00,f15ba=00" + rest +
                "701 mode=09 draw=0 s0:anim=0c,vrl=0p,trap=0,cell=35,f1782=00,f15a2=00,f15ba=00" + rest);
}

TEST_F(PoseLog, AFolderOrALinkInItsPlaceIsLeftAlone) {
  Seat(0, 14, 4, 100, 120, 2, 12, 0);
  std::filesystem::create_directory("drav_kings_pose.log");
  Frames(700, 2);
  EXPECT_TRUE(std::filesystem::is_directory("drav_kings_pose.log"));
  EXPECT_TRUE(std::filesystem::is_empty("drav_kings_pose.log"));
  std::filesystem::remove("drav_kings_pose.log");
  std::ofstream("target") << "kept";
  std::filesystem::create_symlink("target", "drav_kings_pose.log");
  xc::reset_pose_log();
  Frames(800, 2);
  EXPECT_EQ(Read("target"), "kept");
  std::filesystem::remove("drav_kings_pose.log");
  ASSERT_EQ(mkfifo("drav_kings_pose.log", 0600), 0);  // a pipe with no reader never blocks the frame
  xc::reset_pose_log();
  Frames(900, 1);
  SUCCEED();
}

}  // namespace
