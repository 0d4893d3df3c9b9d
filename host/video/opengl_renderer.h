// The OpenGL renderer: the frame as a texture on a full-viewport quad in a GL
// 3.3 core context, optionally through a shader preset, the window-overlay
// quads blended over it, BMP window screenshots with a short white flash, and
// the swap. Configured before the window exists; main thread only.
#pragma once
#include <cstdint>

#include "host/video/renderer.h"

extern "C" {

// The descriptor's viewport hook: may change the letterbox rectangle
// (x, y, w, h; origin bottom-left) of a frame in a drawable.
typedef void (*QuillonViewportFn)(int frame_width, int frame_height, int drawable_width, int drawable_height, int *x,
                                  int *y, int *w, int *h);

extern const RendererFuncs kOpenGLRendererFuncs;

// Asks SDL for a core-profile 3.3 context (call after SDL's video is up and
// before the window is created) and copies kOpenGLRendererFuncs into table.
void OpenGLRenderer_Create(RendererFuncs *table);
void quillon_opengl_set_viewport(QuillonViewportFn hook);
void quillon_opengl_set_window_overlay(WindowOverlayFn fn);
// The swap interval to use (0 off, 1 on, -1 adaptive); until it is set the
// interval is 1, or 0 with DisableFrameDelay.
void quillon_opengl_set_vsync(int interval);
// Takes a screenshot of the next presented frame.
void OpenGLRenderer_RequestScreenshot(void);

// A preset is made ready away from the frame loop (preset_preparation.h):
// its name while it is prepared, else null.
const char *OpenGLRenderer_PreparingPreset(void);
// Escape while a preset is prepared: the plain picture stays for this run, the
// preparation ends unseen.
void OpenGLRenderer_LeavePresetOff(void);
// Waits for a preset being prepared and takes it into use (tests; the frame
// loop takes it at the first frame after the preparation).
void OpenGLRenderer_AwaitPreset(void);

// Opacity of the white flash t seconds after a screenshot: half at 0, fading
// to nothing over 0.15 s; negative once the flash is over.
float OpenGLRenderer_FlashAlpha(double t);
// The flash's clock (seconds, any origin); null restores the host's monotonic
// clock. Tests hold it still, so the flash seen does not depend on how fast
// the machine draws.
typedef double (*OpenGLRendererClock)(void);
void OpenGLRenderer_SetFlashClock(OpenGLRendererClock clock);

// Reads the window's picture just before the next swap (window overlay and
// flash included). The caller frees the pixels (0xAARRGGBB, top row first);
// null when none was read.
void OpenGLRenderer_CaptureNextPresent(void);
uint32_t *OpenGLRenderer_TakeCapture(int *width, int *height);

}  // extern "C"
