/*
 * Computes the picture's rectangle by taking the smaller of the two window-to-frame scales and
 * centring the result, and sorts window positions into resize edges, drag area and normal area.
 */
#include "host/video/letterbox.h"

namespace {
const int kNumerators[3] = {7, 1, 7};
const int kDenominators[3] = {6, 1, 8};

// Fills a gap smaller than one source pixel (ceil(out / src)).
int FillSmallGap(int size, int out, int src) {
  // With out 1000 and src 256 the limit is 4, so a size of 997 grows to 1000 while 995 stays.
  int gap = out - size;
  unsigned limit = (unsigned(src) + unsigned(out) - 1u) / unsigned(src);
  return gap > 0 && unsigned(gap) <= limit ? out : size;
}
}  // namespace

extern "C" {

void SnesDisplayAspect_GetPixelAspect(int display_aspect, int *numerator, int *denominator) {
  int i = display_aspect >= 0 && display_aspect < 3 ? display_aspect : 0;
  *numerator = kNumerators[i];
  *denominator = kDenominators[i];
}

HostRect HostLetterbox(int w, int h, int ow, int oh, int display_aspect, bool ignore_aspect) {
  HostRect r{0, 0, ow < 2 ? 1 : ow, oh < 2 ? 1 : oh};
  if (ow > 0 && oh > 0 && w > 0 && h > 0 && !ignore_aspect) {
    int num, den;
    SnesDisplayAspect_GetPixelAspect(display_aspect, &num, &den);
    // A 256x224 frame at 7/6 is about 298.7 wide; in 1920x1080 the height limits the scale to
    // 4.82, giving 1440x1080 at x = 240.
    double dw = double(num) * w / den;
    double sx = ow / dw, sy = double(oh) / h;
    double s = sx < sy ? sx : sy;
    r.w = FillSmallGap(int(s * dw + 0.5), ow, w);
    r.h = FillSmallGap(int(s * h + 0.5), oh, h);
    r.x = (ow - r.w) / 2;
    r.y = (oh - r.h) / 2;
  }
  return r;
}

HostHitTest HostHitTestAt(int x, int y, int width, int height, bool fullscreen, bool ctrl_held) {
  const int b = 20;
  if (fullscreen) return kHitNormal;
  if (ctrl_held) return kHitDraggable;
  // Corners win over edges because x is tested inside the top and bottom bands.
  if (y < b) return x < b ? kHitResizeTopLeft : x < width - b ? kHitResizeTop : kHitResizeTopRight;
  if (y >= height - b) return x < b ? kHitResizeBottomLeft : x < width - b ? kHitResizeBottom : kHitResizeBottomRight;
  return x < b ? kHitResizeLeft : x < width - b ? kHitNormal : kHitResizeRight;
}

}  // extern "C"
