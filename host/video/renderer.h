// The active renderer: a table of seven operations the present path calls, the
// renderer list offered to the launcher and the choice from the settings, the
// swap-interval rule, and the window services (scale step, hit test, display
// refresh). The SDL renderer is kSdlRendererFuncs; the OpenGL one fills the
// same table.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Surface;

extern "C" {

struct RendererFuncs {
  bool (*Init)(SDL_Window *window);
  void (*Destroy)(void);
  void (*GetOutputSize)(int *width, int *height);
  void (*BeginDraw)(int width, int height, uint32_t **pixels, int *pitch);
  void (*EndDraw)(void);
  void (*Reconfigure)(void);
  // Between BeginDraw and EndDraw: the frame is the picture already drawn at
  // `pixels` (kept until EndDraw), not the buffer BeginDraw handed out. False
  // (or a null entry) when the renderer cannot take it from there, and the
  // caller copies it in.
  bool (*DrawFrom)(const uint32_t *pixels, int pitch);
};

// One image drawn over the scaled picture at window resolution.
struct WindowOverlayQuad {
  const uint32_t *pixels;
  int x, y, w, h;
  int generation;
  int slot;  // 0 to 15
};
// Window-overlay provider (the chat overlay); null draws none. Returns the
// number of quads written (at most max).
typedef int (*WindowOverlayFn)(int output_width, int output_height, const int present_rect[4], int frame_width,
                               int frame_height, WindowOverlayQuad *quads, int max);
void quillon_set_window_overlay(WindowOverlayFn fn);
WindowOverlayFn quillon_window_overlay(void);
// Drawn by the SDL renderer after the picture and the window overlays, just
// before the present, with the output size (the on-screen touch pad); null draws none.
typedef void (*RendererGeometryFn)(SDL_Renderer *renderer, int output_width, int output_height);
void quillon_set_renderer_geometry(RendererGeometryFn fn);

extern RendererFuncs g_renderer_funcs;
extern const RendererFuncs kSdlRendererFuncs;
extern SDL_Window *g_window;
extern SDL_Renderer *g_renderer;
extern uint8_t g_current_window_scale;

constexpr int kRendererMax = 12;
extern char g_renderer_id[kRendererMax][32];
extern char g_renderer_label[kRendererMax][32];
extern const char *g_renderer_label_ptr[kRendererMax];
extern int g_renderer_count;

// The SDL renderer reads the window's picture back just before its next
// present; the caller takes (and frees) the surface, null when none was read.
void SdlRenderer_CaptureNextPresent(void);
SDL_Surface *SdlRenderer_TakeCapture(void);

void RendererEnumerate(void);
int RendererChoice(void);
// What the launcher's renderer row says: the drivers left out because they
// cannot start, or the config.ini choice replaced by Auto; null when nothing.
const char *RendererNote(void);
// The renderer config.ini named that cannot start here (Auto took its place), or null.
const char *RendererReplaced(void);
void RendererApply(int index);
int VSyncInterval(void);
double DisplayRefresh(void);
void ChangeWindowScale(int delta);
// Installs HitTestCallback (the borderless window's resize border) on the window.
void HostInstallHitTest(SDL_Window *window);

}  // extern "C"
