// The launcher window: SDL3 start-up, window creation and placement, the 2D
// renderer, size and scale metrics, presenting, and images loaded from disk as
// renderer textures (optionally colour-keyed) or plain RGBA buffers.
// Everything here runs on the launcher's user-interface thread.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

extern "C" {

// One open launcher window, owned by its caller (zero-filled means closed).
struct LauncherPlatform {
  SDL_Window *window;
  void *gl_context;  // never created here; destroyed on close when a caller set one
  int32_t logical_w;  // layout size in logical UI units
  int32_t logical_h;
  int32_t pixel_w;  // drawable size in pixels
  int32_t pixel_h;
  float scale;    // UI scale (> 0): font density and framebuffer scale
  float density;  // window units per logical unit (1 unless window units are pixels)
  uint8_t quit_requested;
  SDL_Renderer *renderer;
  const char *renderer_name;  // SDL's text
};

// One loaded image; all zero means no image.
struct LauncherTexture {
  uint32_t id;  // non-zero while loaded
  int32_t w;
  int32_t h;
  SDL_Texture *texture;  // owned; also the ImGui texture identifier
};

// Starts SDL and opens the window (title null: "Launcher") at the wanted logical size,
// fitted to the display; false on any failure (the record is left closed).
bool launcher_platform_open(LauncherPlatform *platform, const char *title, int32_t width, int32_t height);
// Recomputes the logical and pixel sizes, scale and density from the window.
void launcher_platform_refresh_metrics(LauncherPlatform *platform);
// Sets the window icon from an image file; nothing when it does not load.
void launcher_platform_set_icon(LauncherPlatform *platform, const char *path);
// Shows the rendered frame.
void launcher_platform_present(LauncherPlatform *platform);
// Destroys renderer, GL context and window; shuts SDL down unless told not to.
void launcher_platform_close(LauncherPlatform *platform);
// Whether closing the window (or a failed open) also calls SDL_Quit (default on).
void launcher_platform_set_quit_sdl(int quit);
// The renderer of the open launcher window, or null.
SDL_Renderer *launcher_platform_active_renderer(void);

// RGBA pixels (stride width*4) of an image file, or null; sizes written only on success.
uint8_t *launcher_image_load_rgba(const char *path, int32_t *out_w, int32_t *out_h);
void launcher_image_free(uint8_t *pixels);
// The image as a texture on the active renderer (empty record when it does not load).
LauncherTexture launcher_texture_load(const char *path);
// The same with the top-left pixel's colour keyed out within the tolerance (<= 0 counts as 0).
LauncherTexture launcher_texture_load_colorkey(const char *path, int32_t tolerance);
// Destroys the texture and empties the record; harmless on an empty one.
void launcher_texture_free(LauncherTexture *texture);
// Writes "(SDL_Renderer)": this build has no OpenGL launcher context. Returns 0.
int launcher_gl_context_version(int *major, int *minor, char *text, uint32_t text_size);

}  // extern "C"

// ---- The arithmetic behind open and the loaders, exposed for tests.

// A usable-area override "WxH" with both numbers positive; false otherwise.
bool launcher_platform_parse_bounds(const char *text, int32_t *w, int32_t *h);
// A forced UI scale: counts only when above 1 and at most 4; 0 when it does not count.
float launcher_platform_parse_forced_scale(const char *text);
// The size the window is first created at for a wanted W x H on a usable area.
void launcher_platform_first_size(int32_t want_w, int32_t want_h, int32_t usable_w, int32_t usable_h,
                                  int32_t *out_w, int32_t *out_h);

// The second placement: the size and position in window units, and whether to maximise.
struct LauncherPlacement {
  int32_t w, h, x, y;
  bool maximise;
};
struct LauncherBorders {
  int32_t top, left, bottom, right;
};
LauncherPlacement launcher_platform_place(int32_t want_w, int32_t want_h, float density, int32_t bounds_x,
                                          int32_t bounds_y, int32_t bounds_w, int32_t bounds_h,
                                          LauncherBorders borders);
// Metrics from the window size, the drawable size and the scale (logical size and density).
void launcher_platform_compute_metrics(int32_t window_w, int32_t window_h, int32_t pixel_w, int32_t pixel_h,
                                       float scale, LauncherPlatform *out);
// Makes every pixel whose RGB is within the tolerance of the top-left pixel's transparent.
void launcher_image_colour_key(uint8_t *rgba, int32_t w, int32_t h, int32_t tolerance);
