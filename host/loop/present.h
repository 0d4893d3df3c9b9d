// Frame presentation: the render target handed to the picture processor, and
// the present of one frame (the game's picture, frame blend, the frozen copy,
// the on-screen display, the screenshot and present-log switches) through the
// active renderer.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// The host frame the picture processor draws into; it and the frozen frame
// trade places when a frame is presented as it was drawn.
extern uint32_t *g_my_pixels;
extern uint8_t g_ws_active;
extern int g_ws_extra;
extern uint32_t g_ppu_render_flags;
extern int g_frozen_w, g_frozen_h;

// Begins a frame: its size, and the picture processor pointed at g_my_pixels.
void PreparePpuFrame(void);
// The frame the picture processor drew last (rows one frame width apart).
const uint32_t *quillon_drawn_frame(void);
void DrawPpuFrameWithPerf(void);
// Copies the prepared frame into a caller's buffer by the present path's rule.
void RtlDrawPpuFrame(uint32_t *dst, size_t pitch);
// A rectangle of the picture that the message image goes into instead of the
// top left corner (beside a menu's title): at the divisor's size when it fits
// the box, else at half that, its toast broken into lines when still too wide,
// right-aligned, centred in height, cut at the box's edges.
struct OsdMessageBox {
  int x, y, w, h;
};
void ComposeOsd(uint32_t *dst, int pitch, int width, int height, unsigned divisor,
                const OsdMessageBox *message_box = nullptr);
// The frozen copy of the last presented frame (rows packed), or null.
const uint32_t *quillon_frozen_frame(void);
void RequestScreenshot(void);

}  // extern "C"

// Forgets the screenshot and present-log switches read so far (closing the
// log), so the next present reads them again (tests).
void present_diagnostics_reset();
