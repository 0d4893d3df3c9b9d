#include "overlays/savestate_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "overlays/osd.h"
#include "overlays/overlay_state.h"
#include "tests/overlays/fake_console_state.h"
#include "tests/support/golden_image.h"

namespace {

constexpr uint32_t kB = 1, kSelect = 4, kUp = 16, kDown = 32, kA = 256, kX = 512, kR = 2048;

class SavestateMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tindral_menu_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    ::setenv("TZ", "UTC", 1);
    tzset();
    snes_savestate_menu_reset();
    snes_overlay_set_netplay_ops(nullptr);
    snes_osd_reset();
    fake_state::Install();
  }
  void TearDown() override {
    snes_overlay_set_state_ops(nullptr);
    snes_overlay_set_netplay_ops(nullptr);
    ::chdir("/");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Opens with a fresh chord, as the frame loop would.
  void Open() {
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
    snes_savestate_menu_poll_nav(kSelect | kR, 0);  // the chord still held: no close
    ASSERT_TRUE(snes_savestate_menu_is_open());
    snes_savestate_menu_poll_nav(0, 0);
  }
  void Tap(uint32_t button, uint32_t tick = 0) {
    snes_savestate_menu_poll_nav(button, tick);
    snes_savestate_menu_poll_nav(0, tick);
  }
  std::string dir_;
};

TEST_F(SavestateMenuTest, ChordOpensOnceAndMovesWrapThroughTheQuickSlot) {
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 0);  // held, and already open
  snes_savestate_menu_poll_nav(kSelect | kR, 0);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  snes_savestate_menu_poll_nav(0, 0);

  Tap(kUp);  // up from slot 0 is the quick slot
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  Tap(kDown);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);

  // Keys: 1..9, 0, -, = pick slots 0..11, q the quick slot; repeats and others ignored.
  const struct { uint32_t key; int slot; } keys[] = {{'1', 0}, {'9', 8}, {'0', 9}, {'-', 10}, {'=', 11}, {'q', 12}};
  for (const auto &k : keys) {
    snes_savestate_menu_handle_key(k.key, 0);
    EXPECT_EQ(snes_savestate_menu_selected(), k.slot) << char(k.key);
  }
  snes_savestate_menu_handle_key('3', 1);
  snes_savestate_menu_handle_key('z', 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 12);

  // Closing with B: the chord must be released and pressed again to reopen,
  // and B itself is held back from the game until released.
  snes_savestate_menu_poll_nav(kB | kSelect | kR, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_poll_open(kB | kSelect | kR), 0);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kB | kA), kA);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA), kA);   // B released
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kB), kB);   // and pressed again
}

TEST_F(SavestateMenuTest, HoldingDownRepeatsAfter350ThenEvery90Ms) {
  Open();
  const struct { uint32_t tick; int selected; } steps[] = {
      {1000, 1}, {1349, 1}, {1350, 2}, {1439, 2}, {1440, 3}, {1530, 4}};
  for (const auto &s : steps) {
    snes_savestate_menu_poll_nav(kDown, s.tick);
    EXPECT_EQ(snes_savestate_menu_selected(), s.selected) << s.tick;
  }
  snes_savestate_menu_poll_nav(0, 1600);
  snes_savestate_menu_poll_nav(kDown, 1601);  // released and pressed: moves at once
  EXPECT_EQ(snes_savestate_menu_selected(), 5);
}

TEST_F(SavestateMenuTest, SaveAndLoadThroughTheMenuWithStatusTexts) {
  Open();
  fake_state::g_console.run(100);
  const fake_state::Console at_save = fake_state::g_console;
  snes_savestate_menu_handle_key('3', 0);
  Tap(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 03");
  EXPECT_STREQ(snes_osd_toast_text(), "Slot 3 saved");
  EXPECT_TRUE(snes_savestate_menu_is_open());

  fake_state::g_console.run(50);
  snes_savestate_menu_handle_key('4', 0);
  EXPECT_STREQ(snes_savestate_menu_status(), "");
  Tap(kA);  // slot 4 was never saved
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 04 IS EMPTY");
  EXPECT_STREQ(snes_osd_toast_text(), "Slot 4 empty");

  snes_savestate_menu_handle_key('q', 0);
  Tap(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK SLOT IS EMPTY");
  EXPECT_STREQ(snes_osd_toast_text(), "Quick slot is empty");
  EXPECT_TRUE(snes_savestate_menu_is_open());

  snes_savestate_menu_handle_key('3', 0);
  Tap(kA);
  EXPECT_FALSE(snes_savestate_menu_is_open());  // a load closes the menu
  EXPECT_STREQ(snes_osd_toast_text(), "Slot 3 loaded");
  EXPECT_EQ(fake_state::g_console.frame, at_save.frame);
  EXPECT_EQ(0, std::memcmp(fake_state::g_console.ram, at_save.ram, sizeof at_save.ram));

  // A damaged slot file and a refused save.
  Open();
  { std::ofstream("slot03.sav", std::ios::binary | std::ios::trunc) << "junk"; }
  Tap(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "LOAD FAILED: SLOT 03");
  fake_state::g_refuse_saves = true;
  Tap(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 03");
  snes_savestate_menu_handle_key('q', 0);
  Tap(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK SAVE FAILED");
  fake_state::g_refuse_saves = false;
  Tap(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK STATE SAVED");
  EXPECT_STREQ(snes_osd_toast_text(), "Quick state saved");
  snes_savestate_menu_handle_key(27, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
}

std::vector<uint32_t> Gradient(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0x40;
  return px;
}

TEST(ThumbShrink, EachThumbnailPixelIsTheNearestSourcePixelBelowIt) {
  // Source column floor(width * x / 128) and row floor(height * y / 112),
  // worked by hand for the frame sizes the program presents.
  struct Case {
    int width, height, x, y, source_x, source_y;
  };
  for (const Case &c : {Case{256, 224, 7, 5, 14, 10}, Case{320, 240, 127, 111, 317, 237}, Case{800, 224, 1, 1, 6, 2},
                        Case{800, 224, 127, 111, 793, 222}, Case{100, 50, 127, 111, 99, 49}, Case{100, 50, 3, 3, 2, 1}}) {
    std::vector<uint32_t> px(size_t(c.width) * c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) px[size_t(y) * c.width + x] = uint32_t(y) << 12 | uint32_t(x);
    static uint32_t thumb[128 * 112];
    snes_thumb_shrink(px.data(), c.width, c.height, thumb);
    EXPECT_EQ(thumb[c.y * 128 + c.x], 0xFF000000u | uint32_t(c.source_y) << 12 | uint32_t(c.source_x))
        << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    // And every other pixel by the same rule (the console's 256 x 224 halves
    // four pixels at a time, the other sizes one by one).
    int wrong = 0;
    for (int y = 0; y < 112; ++y)
      for (int x = 0; x < 128; ++x)
        wrong += thumb[y * 128 + x] != (0xFF000000u | uint32_t(c.height * y / 112) << 12 | uint32_t(c.width * x / 128));
    EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
  }
}

TEST_F(SavestateMenuTest, ThumbnailRoundTripAndRefusals) {
  // The live thumbnail of a 256 x 224 picture: row y takes source row 2y, column x 2x.
  const std::vector<uint32_t> frame = Gradient(256, 224);
  snes_savestate_menu_note_frame(frame.data(), 256, 224);
  Open();
  snes_savestate_menu_handle_key('1', 0);
  Tap(kX);
  ASSERT_TRUE(std::filesystem::exists("slot01.sav.thumb"));
  EXPECT_EQ(std::filesystem::file_size("slot01.sav.thumb"), 57356u);
  EXPECT_FALSE(std::filesystem::exists("slot01.sav.thumb.tmp"));
  static uint32_t thumb[128 * 112];
  char reason[64];
  ASSERT_TRUE(snes_thumb_read("slot01.sav.thumb", thumb, reason, sizeof reason)) << reason;
  EXPECT_EQ(thumb[0], 0xFF000040u);
  EXPECT_EQ(thumb[5 * 128 + 7], 0xFF000000u | 14u << 16 | 10u << 8 | 0x40);
  {
    std::ifstream in("slot01.sav.thumb", std::ios::binary);
    unsigned char head[4];
    in.read(reinterpret_cast<char *>(head), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(head), 4), "STHB");
  }

  std::vector<char> bytes(57356);
  std::ifstream("slot01.sav.thumb", std::ios::binary).read(bytes.data(), bytes.size());
  const auto write = [&](const char *name, std::vector<char> b) {
    std::ofstream(name, std::ios::binary).write(b.data(), std::streamsize(b.size()));
  };
  std::vector<char> narrow = bytes;
  narrow[4] = 127;
  std::vector<char> magic = bytes;
  magic[0] = 'X';
  const struct { const char *name; std::vector<char> b; const char *reason; } bad[] = {
      {"w.thumb", narrow, "size is not 128 by 112"},
      {"m.thumb", magic, "not a thumbnail (wrong magic)"},
      {"t.thumb", std::vector<char>(bytes.begin(), bytes.end() - 1), "pixels cut short"},
      {"h.thumb", std::vector<char>(bytes.begin(), bytes.begin() + 6), "shorter than its header"},
  };
  for (const auto &c : bad) {
    write(c.name, c.b);
    thumb[0] = 0x12345678;
    EXPECT_FALSE(snes_thumb_read(c.name, thumb, reason, sizeof reason)) << c.name;
    EXPECT_STREQ(reason, c.reason);
    EXPECT_EQ(thumb[0], 0x12345678u);  // left as it was
  }
  EXPECT_FALSE(snes_thumb_read("absent.thumb", thumb, reason, sizeof reason));
  EXPECT_STREQ(reason, "no file");
  // A FIFO or a folder where a thumbnail is expected is refused at once (a
  // FIFO would otherwise hold the menu until something wrote to it).
  ASSERT_EQ(mkfifo("fifo.thumb", 0644), 0);
  std::filesystem::create_directory("folder.thumb");
  for (const char *name : {"fifo.thumb", "folder.thumb"}) {
    EXPECT_FALSE(snes_thumb_read(name, thumb, reason, sizeof reason)) << name;
    EXPECT_STREQ(reason, "not a regular file") << name;
  }
}

// The thumbnail shows the frame before the menu opened, though the noted
// picture is only shrunk when it is needed: frames presented behind the open
// menu (the host's kept picture changes) do not reach it.
TEST_F(SavestateMenuTest, ThumbnailIsTheFrameBeforeTheMenu) {
  std::vector<uint32_t> frame = Gradient(256, 224);
  snes_savestate_menu_note_frame(frame.data(), 256, 224);
  Open();
  std::fill(frame.begin(), frame.end(), 0x00FFFFFFu);  // a later present into the same picture
  snes_savestate_menu_note_frame(frame.data(), 256, 224);
  Tap(kX);
  static uint32_t thumb[128 * 112];
  char reason[64];
  ASSERT_TRUE(snes_thumb_read("slot01.sav.thumb", thumb, reason, sizeof reason)) << reason;
  EXPECT_EQ(thumb[0], 0xFF000040u);  // the gradient's first pixel, not white
  EXPECT_EQ(thumb[5 * 128 + 7], 0xFF000000u | 14u << 16 | 10u << 8 | 0x40);
}

TEST_F(SavestateMenuTest, WindowRangeAndViewport) {
  Open();
  const uint32_t *px;
  int w, h;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 448);
  const uint32_t first = px[0];
  EXPECT_EQ(first, 0xFF171B25u);  // title bar
  EXPECT_EQ(px[100 * 512 + 5], 0xFF0F1118u);
  // Selected card outline (gold) on the first card at top 52.
  EXPECT_EQ(px[52 * 512 + 20], 0xFFFFD24Du);
  EXPECT_EQ(px[(52 + 112) * 512 + 20], 0xFF303746u);

  int x, y, vw, vh;
  snes_savestate_menu_viewport(1920, 1080, &x, &y, &vw, &vh);
  EXPECT_EQ(vw, 1440);
  EXPECT_EQ(vh, 1080);
  EXPECT_EQ(x, 240);
  EXPECT_EQ(y, 0);
  snes_savestate_menu_viewport(800, 1000, &x, &y, &vw, &vh);
  EXPECT_EQ(vw, 800);
  EXPECT_EQ(vh, 600);
  EXPECT_EQ(y, 200);
  snes_savestate_menu_viewport(0, 100, &x, &y, &vw, &vh);
  EXPECT_EQ(vw | vh | x | y, 0);
  snes_savestate_menu_close();
  EXPECT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
}

// Netplay: the host's menu ignores input until every peer paused; a guest mirrors.
struct FakeNet {
  static inline int host = 1, ready = 0, pausing = 0, closes = 0, cursor = -1, saves = -1;
  static int Active() { return 1; }
  static int IsHost() { return host; }
  static int Open() { return host; }
  static int Ready() { return ready; }
  static int Pausing() { return pausing; }
  static void Close() { ++closes; }
  static void Cursor(int s) { cursor = s; }
  static int Save(int s) { saves = s; return 1; }
  static int Load(int) { return 0; }
};

TEST_F(SavestateMenuTest, NetplayHostAndGuest) {
  const SnesOverlayNetplayOps ops = {FakeNet::Active, FakeNet::IsHost, FakeNet::Open,  FakeNet::Ready, FakeNet::Pausing,
                                     FakeNet::Close,  FakeNet::Cursor, FakeNet::Save, FakeNet::Load};
  snes_overlay_set_netplay_ops(&ops);
  ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
  EXPECT_STREQ(snes_savestate_menu_status(), "PAUSING EVERY PEER ON ONE FRAME...");
  FakeNet::pausing = 1;
  snes_savestate_menu_poll_nav(0, 0);
  snes_savestate_menu_poll_nav(kDown, 0);  // not ready yet: ignored
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  FakeNet::ready = 1;
  snes_savestate_menu_poll_nav(0, 0);
  Tap(kUp);  // 12 entries: up from 0 is slot 11
  EXPECT_EQ(snes_savestate_menu_selected(), 11);
  EXPECT_EQ(FakeNet::cursor, 11);
  Tap(kDown);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  snes_savestate_menu_handle_key('q', 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  Tap(kX);
  EXPECT_EQ(FakeNet::saves, 0);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVING SLOT 01 ON EVERY PEER");
  Tap(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 01 IS EMPTY");
  Tap(kB);  // the host asks every peer to resume; the pause end closes it
  EXPECT_EQ(FakeNet::closes, 1);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  snes_savestate_menu_netplay_hide();
  EXPECT_FALSE(snes_savestate_menu_is_open());

  FakeNet::host = 0;
  snes_savestate_menu_netplay_show();
  snes_savestate_menu_netplay_cursor(4);
  snes_savestate_menu_netplay_cursor(12);  // out of a netplay menu's range
  EXPECT_EQ(snes_savestate_menu_selected(), 4);
  Tap(kDown);
  snes_savestate_menu_handle_key(27, 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 4);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_netplay_status("LOADING SLOT %02d ON EVERY PEER", 4), 29);
  EXPECT_STREQ(snes_savestate_menu_status(), "LOADING SLOT 05 ON EVERY PEER");
  EXPECT_EQ(snes_savestate_menu_netplay_write_slot(12), 0);
  EXPECT_EQ(snes_savestate_menu_netplay_write_slot(4), 1);
  EXPECT_TRUE(std::filesystem::exists("slot05.sav"));
}

// A choice the host makes while every peer is still pausing is not lost: a
// slot key and a save press (made and let go before the pause ends) are taken
// once the menu is ready; a move made then still waits for it.
TEST_F(SavestateMenuTest, TheHostsChoiceWhilePausingIsTakenOnceReady) {
  const SnesOverlayNetplayOps ops = {FakeNet::Active, FakeNet::IsHost, FakeNet::Open,  FakeNet::Ready, FakeNet::Pausing,
                                     FakeNet::Close,  FakeNet::Cursor, FakeNet::Save, FakeNet::Load};
  FakeNet::host = 1;
  FakeNet::ready = 0;
  FakeNet::saves = -1;
  snes_overlay_set_netplay_ops(&ops);
  ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
  FakeNet::pausing = 1;
  snes_savestate_menu_poll_nav(0, 0);
  EXPECT_EQ(snes_savestate_menu_handle_key('3', 0), 1);
  Tap(kX);
  Tap(kDown);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  EXPECT_EQ(FakeNet::saves, -1);
  EXPECT_STREQ(snes_savestate_menu_status(), "PAUSING EVERY PEER ON ONE FRAME...");
  FakeNet::ready = 1;
  snes_savestate_menu_poll_nav(0, 0);  // slot 3
  EXPECT_EQ(snes_savestate_menu_selected(), 2);
  snes_savestate_menu_poll_nav(0, 0);  // the save
  EXPECT_EQ(FakeNet::saves, 2);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVING SLOT 03 ON EVERY PEER");
  snes_savestate_menu_poll_nav(0, 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 2);  // the move made while pausing stays undone
  FakeNet::ready = FakeNet::pausing = 0;
}

}  // namespace

namespace {

// The panel with slot 1 saved with a picture, slot 2 saved without one and
// slot 3 new; dates pinned to 2026-03-01 12:34 UTC.
TEST_F(SavestateMenuTest, PanelPicture) {
  const std::vector<uint32_t> frame = Gradient(256, 224);
  snes_savestate_menu_note_frame(frame.data(), 256, 224);
  Open();
  Tap(kX);                     // slot 1 with its thumbnail
  snes_savestate_menu_handle_key('2', 0);
  Tap(kX);
  std::filesystem::remove("slot02.sav.thumb");  // slot 2: saved, no picture
  const time_t when = 1772368440;  // 2026-03-01 12:34 UTC
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "slot01.sav", times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, "slot02.sav", times, 0), 0);
  snes_savestate_menu_handle_key('1', 0);  // clears the status, rescans on the next open
  snes_savestate_menu_close();
  Open();
  snes_savestate_menu_handle_key('1', 0);
  const uint32_t *px;
  int w, h;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_TRUE(golden::MatchesGolden("savestate_menu_panel", px, w, h, w, 0x29d7bc9f8ab20d6aull));
  // Nothing changed: the same pixels without redrawing.
  const uint32_t *again;
  snes_savestate_menu_overlay_image(&again, &w, &h);
  EXPECT_EQ(again, px);
}

}  // namespace
