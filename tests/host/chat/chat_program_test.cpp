// The desktop program run end to end in a real X window (Xvfb) with a fake
// game that paints a moving picture and a fake room chat: messages arrive over
// the frames, the chat key and typed text go through SDL's event queue, two
// name tags follow the players, and the window is read back from both
// renderers and written as a picture for a person to look at.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/chat/chat_font.h"
#include "host/base/paths.h"
#include "host/chat/chat_host.h"
#include "host/desktop_game.h"
#include "host/input/desktop_input.h"
#include "host/loop/game_runtime.h"
#include "host/video/opengl_renderer.h"
#include "host/video/renderer.h"
#include "tests/support/golden_image.h"
#include "tests/support/x_display.h"
#include "tests/support/rom_builder.h"

namespace {

namespace fs = std::filesystem;

// EXPECT_EXIT runs the whole program in a child process, and the parent judges it only by its exit
// code and by the order of lines on stderr. Run prepares the folder, settings and hooks and enters
// the program's main, which calls back into FakeBegin, FakeDraw and FakeFrame. FakeFrame is the
// script: it counts frames and adds messages, pushes input or takes the picture at fixed counts.
// These callbacks have no user pointer, so they share the file-level variables here, which the
// child changes without affecting the parent.
const int kGameRecord = 0;
uint32_t *s_pixels = nullptr;
size_t s_pitch = 0;
uint32_t s_frame = 0;
std::vector<HostChatMessage> s_msgs;
std::string s_shot;
bool s_gl = false;

HostChatMessage Msg(const char *name, const char *text, const char *account, bool self, bool system) {
  HostChatMessage m{};
  std::snprintf(m.name, sizeof m.name, "%s", name);
  std::snprintf(m.text, sizeof m.text, "%s", text);
  std::snprintf(m.account_id, sizeof m.account_id, "%s", account);
  m.self = self;
  m.system = system;
  // Numbered from the current list size, so a message must be pushed right after it is built or
  // the next one gets the same number.
  m.seq = (uint32_t)s_msgs.size() + 1;
  return m;
}

int FeedSend(void *, const char *t) {
  // Loops the sent text back as the player's own message. With Ann's and Carol's already there it
  // lands at index 2, where Run looks for it.
  s_msgs.push_back(Msg("Bob", t, "", true, false));
  return 0;
}
int FeedCount(void *) { return (int)s_msgs.size(); }
int FeedGet(void *, int i, HostChatMessage *out) {
  if (i < 0 || i >= (int)s_msgs.size()) return 0;
  *out = s_msgs[i];
  return 1;
}
const HostChatSource kFeed = {nullptr, FeedSend, FeedCount, FeedGet, nullptr, nullptr};

void PushKey(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = key;
  e.key.down = true;
  e.key.windowID = SDL_GetWindowID(g_window);
  SDL_PushEvent(&e);
}
void PushText(const char *text) {
  SDL_Event e{};
  e.type = SDL_EVENT_TEXT_INPUT;
  // The queue copies the event but not the text, so the string must outlive its handling; the
  // callers pass literals.
  e.text.text = text;
  e.text.windowID = SDL_GetWindowID(g_window);
  SDL_PushEvent(&e);
}

void WriteShot() {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  if (s_gl) {
    uint32_t *p = OpenGLRenderer_TakeCapture(&w, &h);
    // The pixels are copied out so that the captured buffer can be freed at once; without a
    // capture px stays empty.
    if (p) px.assign(p, p + (size_t)w * h);
    std::free(p);
  } else if (SDL_Surface *shot = SdlRenderer_TakeCapture()) {
    SDL_Surface *argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(shot);
    if (argb) {
      w = argb->w, h = argb->h;
      for (int y = 0; y < h; y++) {
        // The pitch is in bytes and may be larger than w * 4, so rows are found by byte offset and
        // copied one by one into a tightly packed picture.
        auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(argb->pixels) + y * argb->pitch);
        px.insert(px.end(), row, row + w);
      }
      SDL_DestroySurface(argb);
    }
  }
  // "shot: none" matches none of the expected patterns, so a missing capture or a failed write
  // fails the test.
  if (px.empty() || !golden::WritePng(s_shot, px.data(), w, h, w)) {
    std::fprintf(stderr, "shot: none\n");
    return;
  }
  // Light text over the dark picture in the bottom-left: the chat window.
  int bright = 0;
  // At 960x720 this covers y from 432 and x below 320. A pixel counts when red, green and blue are
  // all at least 0xF0, which FakeDraw's picture never reaches, so only what is drawn over it is
  // counted.
  for (int y = h * 3 / 5; y < h; ++y)
    for (int x = 0; x < w / 3; ++x)
      if ((px[(size_t)y * w + x] & 0xF0F0F0) == 0xF0F0F0) ++bright;
  std::fprintf(stderr, "shot: %dx%d bright %d\n", w, h, bright);
}

void FakeFrame(uint32_t) {
  ++s_frame;
  if (s_frame == 20) s_msgs.push_back(Msg("Ann", "hello! ready for the next round?", "acct-ann", false, false));
  if (s_frame == 30) s_msgs.push_back(Msg("", "Carol joined the room.", "", false, true));
  // A real key press gives a key event and then its text. The "t" that opens the chat must not end
  // up in the message, which is why the expected text starts with "gg".
  if (s_frame == 40) PushKey(SDLK_T), PushText("t");
  if (s_frame == 42) PushText("gg \xC3\xA9t\xC3\xA9");
  if (s_frame == 44) PushKey(SDLK_RETURN);
  // Opened again and never sent, so the input line is still open when the picture is taken.
  if (s_frame == 50) PushKey(SDLK_T), PushText("t");
  if (s_frame == 52) PushText("typing now");
  // Moves from x = 80 to 119 and starts over; frame 45 gives 85.
  host_chat_set_tag(0, 1, 80 + (int)(s_frame % 40), 150);
  host_chat_set_tag(1, 1, 240, 110);  // near the right edge: kept inside
  // The request only marks a coming present, so the result is fetched three frames later.
  if (s_frame == 70) s_gl ? OpenGLRenderer_CaptureNextPresent() : SdlRenderer_CaptureNextPresent();
  if (s_frame == 73) WriteShot();
}
void FakeBegin(uint32_t *pixels, size_t pitch, uint32_t, unsigned) {
  s_pixels = pixels;
  s_pitch = pitch;
}
void FakeDraw() {
  if (!s_pixels) return;
  for (int y = 0; y < 224; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(s_pixels) + y * s_pitch);
    // Red moves with the frame (x = 100 at frame 50 gives 150 & 0x7F = 22), green follows y and
    // blue is fixed. No channel goes above 0x7F.
    for (int x = 0; x < 256; ++x)
      row[x] = 0xFF000000u | (uint32_t)((x + s_frame) & 0x7F) << 16 | (uint32_t)(y & 0x7F) << 8 | 0x30;
  }
}
bool FakeInit(const RtlGameInfo *, const char *, const uint8_t *, size_t size) { return size > 0; }

int Running() { return 1; }
const HostChatSource *Feed() { return &kFeed; }

class ChatProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TEST_X_DISPLAY();
    // The process id keeps test processes running side by side out of each other's folders;
    // leftovers under a reused id are removed first.
    dir_ = fs::path(::testing::TempDir()) / ("chat_program_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(test_support::WriteFileBytes((dir_ / "game.sfc").string(), test_support::PlainCartridge()));
    game_.display_name = "Tindral";
    // Only a non-null address is needed here: FakeInit ignores the record.
    game_.game_info = reinterpret_cast<const RtlGameInfo *>(&kGameRecord);
  }
  void TearDown() override {
    // The path is still empty if SetUp stopped before choosing a folder, and then there is nothing
    // to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Meant for the child process only, since it changes the working directory, environment and
  // globals. It never returns; codes 99 and 98 tell a failed chdir or font load from the program's
  // own status.
  [[noreturn]] void Run(bool gl, const std::string &shot, bool font = true) {
    if (chdir(dir_.c_str()) != 0) std::_Exit(99);
    // The program lives in the scratch folder: what it keeps beside itself
    // (rom.cfg, keybinds.ini) stays there, and no other test's stands in.
    quillon_paths_set_exe_path_override((dir_ / "game").c_str());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program reads it.
    std::ofstream("config.ini") << "[General]\nDisableFrameDelay = 1\n[Graphics]\nWindowScale = 3\n"
                                << (gl ? "OutputMethod = OpenGL\n" : "");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The script's last step is at frame 73, so the run must be longer than that.
    setenv("QUILLON_RUN_FRAMES", "76", 1);
    setenv("QUILLON_NO_FRAME_SKIP", "1", 1);
    setenv("QUILLON_NET_TEST_NAMES", "Ann,Bob the Brave", 1);
    s_gl = gl;
    s_shot = shot;
    // With font false nothing is loaded here, which leaves the program to its own lookup under
    // assets/fonts.
    if (font && !host_chat_load_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) std::_Exit(98);
    const HostChatHostHooks hooks = {Running, Feed, nullptr, nullptr, nullptr};
    HostChatSetHooks(&hooks);
    // Run ends in std::exit, which does not unwind the stack, so this local and argv stay valid
    // for the whole run.
    HostGameRuntime rt{};
    rt.name = "fake";
    rt.init = FakeInit;
    rt.run_frame = FakeFrame;
    rt.draw = FakeDraw;
    rt.begin_drawing = FakeBegin;
    quillon_host_set_runtime(&rt);
    quillon_desktop_use_input();
    char a0[] = "game", a1[] = "--config", a2[] = "config.ini", a3[] = "game.sfc";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    const int status = quillon_desktop_main(&game_, 4, argv);
    std::fprintf(stderr, "sent: %s\n", s_msgs.size() > 2 ? s_msgs[2].text : "(none)");
    std::exit(status);
  }
  fs::path dir_;
  DesktopGameDescriptor game_{};
};

std::string ShotPath(const char *name) {
  const char *dir = std::getenv("TINDRAL_WRITE_GOLDEN");
  return (fs::path(dir && *dir ? dir : ::testing::TempDir()) / name).string();
}

TEST_F(ChatProgram, ChatOverTheRunningPictureWithTheSdlRenderer) {
  // The pattern asks for at least ten bright pixels, and (.|\n)* lets other output stand between
  // the lines while keeping their order.
  EXPECT_EXIT(Run(false, ShotPath("chat_program_sdl.png")), ::testing::ExitedWithCode(0),
              "chat: name tag seat 0 shown \\(Ann\\)(.|\n)*chat: name tag seat 1 shown \\(Bob the Brave\\)(.|\n)*"
              "shot: 960x720 bright [1-9][0-9]+(.|\n)*sent: gg \xC3\xA9t\xC3\xA9");
}

TEST_F(ChatProgram, ChatOverTheRunningPictureWithTheOpenGlRenderer) {
  EXPECT_EXIT(Run(true, ShotPath("chat_program_gl.png")), ::testing::ExitedWithCode(0),
              "shot: 960x720 bright [1-9][0-9]+(.|\n)*sent: gg \xC3\xA9t\xC3\xA9");
}

TEST_F(ChatProgram, AnEmptyAndADamagedFontAreRefusedAndTheGameRunsOn) {
  // Run makes dir_ the working directory, so these files are found under the relative path seen in
  // the messages.
  fs::create_directories(dir_ / "assets/fonts");
  // Opening the stream without writing leaves an empty file.
  std::ofstream(dir_ / "assets/fonts/LatoLatin-Bold.ttf", std::ios::binary);
  // The explicit length 6 is needed because the bytes begin with a zero, which would otherwise end
  // the string at once.
  std::ofstream(dir_ / "assets/fonts/LatoLatin-Regular.ttf", std::ios::binary)
      << std::string("\x00\x01\x00\x00\x00\x09", 6) << std::string(300, '\x7F');
  // "bright 0" shows that no chat text was drawn, while the "sent" line shows that typing and
  // sending work without a font.
  EXPECT_EXIT(Run(false, ShotPath("chat_program_nofont.png"), false), ::testing::ExitedWithCode(0),
              "chat: font assets/fonts/LatoLatin-Bold.ttf refused: empty file\n(.|\n)*"
              "chat: font assets/fonts/LatoLatin-Regular.ttf refused: [a-z ]+\n(.|\n)*"
              "chat: no font at assets/fonts/LatoLatin-\\*.ttf; in-game chat lines are not drawn\n(.|\n)*"
              "shot: 960x720 bright 0\n(.|\n)*exit: RUN_FRAMES reached after 76 frames(.|\n)*sent: gg \xC3\xA9t\xC3\xA9");
}

}  // namespace
