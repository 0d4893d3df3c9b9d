// Where the picture goes in the window: the pixel aspect of the display-aspect
// setting, the letterbox rectangle shared by both renderers, and the
// borderless window's hit test. Pure arithmetic, no SDL.
#pragma once

extern "C" {

struct HostRect {
  int x, y, w, h;
};

// 0 -> 7/6 (4:3 for 256x224), 1 -> 1/1 (8:7), 2 -> 7/8 (1:1); 3 or more reads as 0.
void SnesDisplayAspect_GetPixelAspect(int display_aspect, int *numerator, int *denominator);

// The rectangle a w x h frame fills in an ow x oh drawable, centred, keeping
// the pixel aspect unless ignore_aspect is set; a gap narrower than one
// source pixel is filled instead of left as a bar.
HostRect HostLetterbox(int w, int h, int ow, int oh, int display_aspect, bool ignore_aspect);

enum HostHitTest {
  kHitNormal,
  kHitDraggable,
  kHitResizeTopLeft,
  kHitResizeTop,
  kHitResizeTopRight,
  kHitResizeRight,
  kHitResizeBottomRight,
  kHitResizeBottom,
  kHitResizeBottomLeft,
  kHitResizeLeft,
};
// The 20-pixel resize border of a window of width x height.
HostHitTest HostHitTestAt(int x, int y, int width, int height, bool fullscreen, bool ctrl_held);

}  // extern "C"
