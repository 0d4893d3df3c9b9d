// The drawn frame and the frozen frame through the present path, with a
// renderer that keeps what it was handed: a frame begun with PreparePpuFrame
// and presented as drawn becomes the frozen frame itself (the same buffer, no
// copy), the next frame is drawn into the other buffer while the frozen one
// keeps the picture shown, a present with no new frame shows that picture
// again, the save-state menu's thumbnail is the frame last shown, and a game's
// own present makes its picture from the frame drawn last.
#include "host/loop/present.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/desktop_game.h"
#include "host/host_api.h"
#include "host/loop/game_runtime.h"
#include "host/video/renderer.h"
#include "overlays/overlay_state.h"
#include "overlays/savestate_menu.h"
#include "runtime/base/env_switch.h"

namespace {

constexpr int kW = 256, kH = 224;

uint32_t *s_target = nullptr;
void Begin(uint32_t *pixels, size_t, uint32_t, unsigned) { s_target = pixels; }

// The renderer: its buffer is what the window shows.
std::vector<uint32_t> s_shown(size_t(kW) * kH);
void OutputSize(int *w, int *h) { *w = kW, *h = kH; }
void BeginDraw(int, int, uint32_t **pixels, int *pitch) { *pixels = s_shown.data(), *pitch = kW * 4; }
void EndDraw() {}

// Frame k's pixel (x, y).
uint32_t Pixel(int k, int x, int y) { return 0xFF000000u | uint32_t(k) << 16 | uint32_t(x) << 8 | uint32_t(y); }
void Draw(int k) {
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) s_target[size_t(y) * kW + size_t(x)] = Pixel(k, x, y);
}
// Pixels of the picture that are not frame k's, under `picture` (a pixel's change).
int Off(const uint32_t *pixels, int k, uint32_t (*picture)(uint32_t) = [](uint32_t p) { return p; }) {
  int off = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) off += pixels[size_t(y) * kW + size_t(x)] != picture(Pixel(k, x, y));
  return off;
}

uint32_t Inverted(uint32_t p) { return p ^ 0x00FFFFFFu; }
int32_t InvertingPresent(uint32_t *dst, size_t pitch, const uint32_t *frame, int w, int h, double) {
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst) + size_t(y) * pitch)[x] = Inverted(frame[size_t(y) * w + x]);
  return 1;
}

std::string s_slot_folder;

TEST(PresentFrames, AFramePresentedAsDrawnIsTheFrozenFrameUntilTheNextOne) {
  HostGameRuntime rt{};
  rt.begin_drawing = Begin;
  quillon_host_set_runtime(&rt);
  RendererFuncs renderer{};
  renderer.GetOutputSize = OutputSize;
  renderer.BeginDraw = BeginDraw;
  renderer.EndDraw = EndDraw;
  g_renderer_funcs = renderer;
  s_slot_folder = testing::TempDir();
  SnesOverlayStateOps ops{};
  ops.slot_path = [](int slot, char *out, size_t size) {
    return std::snprintf(out, size, "%s/present_frames_slot%02d.sav", s_slot_folder.c_str(), slot + 1);
  };
  snes_overlay_set_state_ops(&ops);
  snes_savestate_menu_reset();

  PreparePpuFrame();
  uint32_t *drawn = s_target;
  Draw(1);
  DrawPpuFrameWithPerf();
  EXPECT_EQ(Off(s_shown.data(), 1), 0);
  ASSERT_EQ(quillon_frozen_frame(), drawn);  // the drawn frame itself, not a copy of it
  EXPECT_EQ(quillon_drawn_frame(), drawn);
  // Frame 2's picture is noted at the end of its run, before it is drawn, as the loop does.
  snes_savestate_menu_note_frame(quillon_frozen_frame(), g_frozen_w, g_frozen_h);

  PreparePpuFrame();
  ASSERT_NE(s_target, drawn);  // frame 2 is drawn beside the frozen frame
  drawn = s_target;
  Draw(2);
  EXPECT_EQ(Off(quillon_frozen_frame(), 1), 0);
  DrawPpuFrameWithPerf();
  EXPECT_EQ(Off(s_shown.data(), 2), 0);
  ASSERT_EQ(quillon_frozen_frame(), drawn);

  // A slot saved now keeps frame 2, the picture shown: thumbnail (x, y) is its (2x, 2y).
  snes_savestate_menu_note_slot_saved(0);
  uint32_t thumb[kSnesThumbWidth * kSnesThumbHeight];
  char reason[128] = "";
  ASSERT_TRUE(snes_thumb_read((s_slot_folder + "/present_frames_slot01.sav.thumb").c_str(), thumb, reason, sizeof reason))
      << reason;
  EXPECT_EQ(thumb[56 * kSnesThumbWidth + 64], Pixel(2, 128, 112));

  // A draw the player does not see (run-ahead's) goes beside the frozen
  // frame; a present with no new frame shows frame 2 again.
  Draw(3);
  EXPECT_EQ(Off(quillon_frozen_frame(), 2), 0);
  DrawPpuFrameWithPerf();
  EXPECT_EQ(Off(s_shown.data(), 2), 0);
  EXPECT_EQ(Off(quillon_drawn_frame(), 2), 0);

  // A game's own present makes its picture from the frame drawn last, into
  // the frozen frame, now and for the frames after.
  DesktopGameDescriptor game{};
  game.custom_present = InvertingPresent;
  const DesktopGameDescriptor *before = g_game;
  g_game = &game;
  DrawPpuFrameWithPerf();
  EXPECT_EQ(Off(s_shown.data(), 2, Inverted), 0);
  EXPECT_EQ(Off(quillon_frozen_frame(), 2, Inverted), 0);
  PreparePpuFrame();
  ASSERT_NE(s_target, quillon_frozen_frame());
  Draw(4);
  DrawPpuFrameWithPerf();
  EXPECT_EQ(Off(s_shown.data(), 4, Inverted), 0);
  EXPECT_EQ(Off(quillon_drawn_frame(), 4), 0);
  g_game = before;

  std::remove((s_slot_folder + "/present_frames_slot01.sav.thumb").c_str());
  snes_savestate_menu_reset();
  snes_overlay_set_state_ops(nullptr);
  g_renderer_funcs = RendererFuncs{};
  quillon_host_set_runtime(nullptr);
  // The presents read the screenshot and present-log switches; a later test's program reads its own.
  present_diagnostics_reset();
  env_switch_reset();
}

}  // namespace
