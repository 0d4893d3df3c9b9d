// Window services: the display refresh, the integer scale step and the
// borderless window's hit test.
#include <SDL3/SDL.h>

#include "host/host_api.h"
#include "host/video/letterbox.h"
#include "host/video/renderer.h"

SDL_Window *g_window = nullptr;
// Holds the step after clamping, so the next delta starts from the size actually used.
uint8_t g_current_window_scale = 2;

namespace {

// SDL gives the point relative to the window, so the size is read again on each call to keep the
// edges right after a resize. A result not listed here leaves the click to the program.
SDL_HitTestResult HitTestCallback(SDL_Window *window, const SDL_Point *area, void *) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  bool ctrl = (SDL_GetModState() & SDL_KMOD_CTRL) != 0;
  switch (HostHitTestAt(area->x, area->y, w, h, fullscreen, ctrl)) {
    case kHitDraggable: return SDL_HITTEST_DRAGGABLE;
    case kHitResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case kHitResizeTop: return SDL_HITTEST_RESIZE_TOP;
    case kHitResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case kHitResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
    case kHitResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case kHitResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case kHitResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case kHitResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
    default: return SDL_HITTEST_NORMAL;
  }
}

}  // namespace

extern "C" {

void HostInstallHitTest(SDL_Window *window) { SDL_SetWindowHitTest(window, HitTestCallback, nullptr); }

double DisplayRefresh(void) {
  if (!g_window) return 60.0;
  const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_window));
  return mode ? double(mode->refresh_rate) : 60.0;
}

void ChangeWindowScale(int delta) {
  if (!g_window) return;
  SDL_WindowFlags flags = SDL_GetWindowFlags(g_window);
  // Returning here leaves the stored scale untouched as well as the size.
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
  int bw = quillon_desktop_window_width(g_game, g_snes_width);
  int bh = quillon_desktop_window_height(g_game);
  // Both are divisors below, so a zero size has to stop here.
  if (bw < 1 || bh < 1) return;
  int largest = 10;
  SDL_Rect usable{};
  SDL_DisplayID display = SDL_GetDisplayForWindow(g_window);
  bool bounds = display && SDL_GetDisplayUsableBounds(display, &usable);
  int top = 31, left = 1, bottom = 1, right = 1;
  if (bounds) {
    if (!SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right)) top = 31, left = bottom = right = 1;
    // A step may overshoot by up to a quarter of the base size: a 256-wide base with 1728 pixels
    // free gives (64 + 1728) / 256 = 7, though seven steps need 1792.
    int sw = (bw / 4 + usable.w - left - right) / bw;
    int sh = (bh / 4 + usable.h - top - bottom) / bh;
    largest = sw < sh ? sw : sh;
  }
  int scale = g_current_window_scale + delta;
  if (scale > largest) scale = largest;
  // The floor comes last, because a display too small for one step gives a largest of 0.
  if (scale < 1) scale = 1;
  g_current_window_scale = uint8_t(scale);
  int w = bw * scale, h = bh * scale;
  SDL_SetWindowSize(g_window, w, h);
  if (bounds) {
    float mx = 0, my = 0;
    SDL_GetGlobalMouseState(&mx, &my);
    // Centred on the mouse, then held in the usable area. Left and top are checked last, so an
    // oversized window keeps its title bar in reach.
    int x = int(mx) - w / 2, y = int(my) - h / 2;
    if (x > usable.x + usable.w - w - left - right) x = usable.x + usable.w - w - left - right;
    if (x < usable.x + left) x = usable.x + left;
    if (y > usable.y + usable.h - h - top - bottom) y = usable.y + usable.h - h - top - bottom;
    if (y < usable.y + top) y = usable.y + top;
    SDL_SetWindowPosition(g_window, x, y);
  } else {
    SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
}

}  // extern "C"
