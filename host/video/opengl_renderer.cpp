// The OpenGL renderer (see opengl_renderer.h). GL entry points come through
// libepoxy; the shader presets draw through glsl_shader.
#include "host/video/opengl_renderer.h"

#include <epoxy/gl.h>
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/base/breadcrumbs.h"
#include "host/base/die.h"
#include "host/base/monotonic_clock.h"
#include "host/base/paths.h"
#include "host/config/config.h"
#include "host/video/bmp_writer.h"
#include "host/video/glsl_shader.h"
#include "host/video/letterbox.h"

namespace {

constexpr int kOverlaySlots = 16;
constexpr double kFlashSeconds = 0.15;
const char kScreenshotFolder[] = "screenshots";

const char kVertexSource[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
const char kPictureSource[] =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
const char kFlashSource[] =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// Position x, y, z and texture u, v; row 0 of the frame at the top.
const float kVertices[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};

QuillonViewportFn g_compute_viewport = nullptr;
WindowOverlayFn g_window_overlay = nullptr;
int g_vsync_override = 0;
bool g_vsync_set = false;
bool g_want_screenshot = false;

SDL_Window *g_gl_window = nullptr;
SDL_GLContext g_context = nullptr;
GlTextureRecord g_texture{};
GLuint g_VAO = 0, g_VBO = 0;
GLuint g_program = 0, g_flash_program = 0;
GLint g_flash_color = -1;
GlslShader *g_glsl_shader = nullptr;
char g_shader_path[1024];
bool g_shader_resolved = false;
// A preset's first draw is where the driver compiles it (most of a minute for
// some presets on a software GL driver): that frame says so in the window's
// title and on the terminal, so a still window is not taken for a hang.
bool g_shader_first_draw = false;
uint32_t *g_screen_buffer = nullptr;
size_t g_screen_buffer_size = 0;  // pixels
int g_draw_width = 0, g_draw_height = 0;
GLuint g_overlay_texture[kOverlaySlots];
int g_overlay_generation[kOverlaySlots], g_overlay_w[kOverlaySlots], g_overlay_h[kOverlaySlots];
double g_screenshot_flash_start_time = -1;
OpenGLRendererClock g_flash_clock = MonotonicSeconds;
bool g_capture_next = false;
uint32_t *g_capture = nullptr;
int g_capture_w = 0, g_capture_h = 0;

void ApplySwapInterval() {
  int interval = g_vsync_set ? g_vsync_override : g_config.disable_frame_delay ? 0 : 1;
  if (!SDL_GL_SetSwapInterval(interval) && interval < 0) SDL_GL_SetSwapInterval(1);
}

// A failed compile or link of the built-in programs is not fatal: the log
// (up to 512 characters) goes to standard output and drawing goes on.
void PrintInfoLog(GLuint object, PFNGLGETSHADERINFOLOGPROC get_log) {
  char log[513];
  GLsizei n = 0;
  get_log(object, 512, &n, log);
  log[n > 0 ? n : 0] = 0;
  std::printf("%s\n", log);
}

GLuint CompileStage(GLenum stage, const char *source) {
  GLuint s = glCreateShader(stage);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) PrintInfoLog(s, glGetShaderInfoLog);
  return s;
}

GLuint LinkProgram(GLuint vertex, GLuint fragment) {
  GLuint p = glCreateProgram();
  glAttachShader(p, vertex);
  glAttachShader(p, fragment);
  glLinkProgram(p);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) PrintInfoLog(p, glGetProgramInfoLog);
  return p;
}

// Loads the preset the Shader setting names when that path changed; an empty
// path draws without one, and so does a preset that fails to load.
void ResolvePreset() {
  const char *path = g_config.shader ? g_config.shader : "";
  if (g_shader_resolved && std::strcmp(path, g_shader_path) == 0) return;
  GlslShader_Destroy(g_glsl_shader);
  g_glsl_shader = nullptr;
  std::snprintf(g_shader_path, sizeof g_shader_path, "%s", path);
  g_shader_resolved = true;
  if (!*path) return;
  g_glsl_shader = GlslShader_CreateFromFile(path);
  if (!g_glsl_shader) std::fprintf(stderr, "[video] Shader '%s' could not be loaded; drawing without it\n", path);
  g_shader_first_draw = g_glsl_shader != nullptr;
}

// The first draw through a preset, with the title saying it is being prepared
// until the frame is on screen; its time goes to the report.
void RenderFirstPresetFrame(const HostRect &r) {
  g_shader_first_draw = false;
  const char *name = std::strrchr(g_shader_path, '/');
  name = name ? name + 1 : g_shader_path;
  const char *title = g_gl_window ? SDL_GetWindowTitle(g_gl_window) : nullptr;
  char kept[256] = "";
  if (title) std::snprintf(kept, sizeof kept, "%s", title);
  char preparing[384];
  std::snprintf(preparing, sizeof preparing, "%s - preparing shader preset %s...", kept, name);
  if (g_gl_window) {
    SDL_SetWindowTitle(g_gl_window, preparing);
    SDL_PumpEvents();  // the new title reaches the window system before the wait
  }
  std::fprintf(stderr, "[video] Preparing shader preset '%s' (its first picture can take a minute on a software GL driver)\n",
               name);
  std::fflush(stderr);
  const double start = MonotonicSeconds();
  GlslShader_Render(g_glsl_shader, &g_texture, r.x, r.y, r.w, r.h, g_config.linear_filtering);
  glFinish();
  const double took = MonotonicSeconds() - start;
  if (took >= 2.0) {
    host_report_breadcrumb("shader preset %s prepared in %.1f s", name, took);
    std::fprintf(stderr, "[video] Shader preset '%s' ready after %.0f s\n", name, took);
  }
  if (g_gl_window && title) SDL_SetWindowTitle(g_gl_window, kept);
}

void UploadFrame() {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_texture.gl_texture);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (g_draw_width == g_texture.width && g_draw_height == g_texture.height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g_draw_width, g_draw_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    g_screen_buffer);
  } else {
    g_texture.width = uint16_t(g_draw_width);
    g_texture.height = uint16_t(g_draw_height);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g_draw_width, g_draw_height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 g_screen_buffer);
  }
}

void DrawPlain(const HostRect &r) {
  glViewport(r.x, r.y, r.w, r.h);
  glUseProgram(g_program);
  GLint filter = g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glBindVertexArray(g_VAO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The whole window as BGRA bytes, bottom row first; null when out of memory.
uint8_t *ReadWindow(int dw, int dh) {
  if (dw <= 0 || dh <= 0) return nullptr;
  uint8_t *pixels = static_cast<uint8_t *>(std::malloc(size_t(dw) * size_t(dh) * 4));
  if (!pixels) return nullptr;
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, dw, dh, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  return pixels;
}

void TakeScreenshot(int dw, int dh) {
  uint8_t *pixels = ReadWindow(dw, dh);
  if (!pixels) return;
  MkDir(kScreenshotFolder);
  std::time_t now = std::time(nullptr);
  struct tm local_buf;
  const struct tm *local = localtime_r(&now, &local_buf);
  char path[1024];
  FILE *f = OpenScreenshotFile(kScreenshotFolder, local, path, sizeof path);
  if (!f) {
    std::fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", path);
  } else {
    bool ok = WriteBmp(f, pixels, dw, dh);
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
      std::printf("Screenshot saved: %s\n", path);
      std::fflush(stdout);
      g_screenshot_flash_start_time = g_flash_clock();
    } else {
      // A torn file is worse than none.
      std::remove(path);
      std::fprintf(stderr, "Screenshot: couldn't write '%s'\n", path);
    }
  }
  std::free(pixels);
}

void DrawOverlayQuads(int dw, int dh, const HostRect &r) {
  int rect[4] = {r.x, dh - r.y - r.h, r.w, r.h};
  WindowOverlayQuad quads[kOverlaySlots];
  int n = g_window_overlay(dw, dh, rect, g_draw_width, g_draw_height, quads, kOverlaySlots);
  if (n <= 0) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(g_program);
  glUniform1i(glGetUniformLocation(g_program, "texture1"), 0);
  glBindVertexArray(g_VAO);
  for (int i = 0; i < n && i < kOverlaySlots; i++) {
    const WindowOverlayQuad &q = quads[i];
    if (!q.pixels || q.w <= 0 || q.h <= 0 || q.slot < 0 || q.slot >= kOverlaySlots) continue;
    int s = q.slot;
    if (!g_overlay_texture[s]) {
      glGenTextures(1, &g_overlay_texture[s]);
      g_overlay_generation[s] = q.generation - 1;
    }
    glBindTexture(GL_TEXTURE_2D, g_overlay_texture[s]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (g_overlay_generation[s] != q.generation || g_overlay_w[s] != q.w || g_overlay_h[s] != q.h) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, q.w, q.h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, q.pixels);
      g_overlay_generation[s] = q.generation;
      g_overlay_w[s] = q.w;
      g_overlay_h[s] = q.h;
    }
    glViewport(q.x, dh - q.y - q.h, q.w, q.h);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glDisable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, g_texture.gl_texture);
}

void DrawFlash(int dw, int dh) {
  glViewport(0, 0, dw, dh);
  float alpha = OpenGLRenderer_FlashAlpha(g_flash_clock() - g_screenshot_flash_start_time);
  if (alpha < 0) {
    g_screenshot_flash_start_time = -1;
    return;
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(g_flash_program);
  glUniform4f(g_flash_color, 1, 1, 1, alpha);
  glBindVertexArray(g_VAO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisable(GL_BLEND);
}

void Capture(int dw, int dh) {
  g_capture_next = false;
  std::free(g_capture);
  g_capture = nullptr;
  uint8_t *bytes = ReadWindow(dw, dh);
  if (!bytes) return;
  g_capture = static_cast<uint32_t *>(std::malloc(size_t(dw) * size_t(dh) * 4));
  if (g_capture) {
    for (int y = 0; y < dh; y++)
      for (int x = 0; x < dw; x++) {
        const uint8_t *p = bytes + (size_t(dh - 1 - y) * size_t(dw) + size_t(x)) * 4;
        g_capture[size_t(y) * size_t(dw) + size_t(x)] =
            uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      }
    g_capture_w = dw, g_capture_h = dh;
  }
  std::free(bytes);
}

bool OpenGLRenderer_Init(SDL_Window *window) {
  g_gl_window = window;
  g_context = SDL_GL_CreateContext(window);
  if (!g_context) {
    std::printf("Failed to create OpenGL context: %s\n", SDL_GetError());
    return false;
  }
  SDL_GL_MakeCurrent(window, g_context);
  ApplySwapInterval();
  if (epoxy_gl_version() < 33) Die("You need OpenGL 3.3");
  int vsync = -2;
  if (!SDL_GL_GetSwapInterval(&vsync)) vsync = -2;
  const char *gl_renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
  host_report_breadcrumb("opengl renderer: %s, GL %d.%d (vsync=%d)", gl_renderer ? gl_renderer : "(unknown)",
                         epoxy_gl_version() / 10, epoxy_gl_version() % 10, vsync);

  glGenTextures(1, &g_texture.gl_texture);
  g_texture.width = g_texture.height = 0;
  glGenBuffers(1, &g_VBO);
  glGenVertexArrays(1, &g_VAO);
  glBindVertexArray(g_VAO);
  glBindBuffer(GL_ARRAY_BUFFER, g_VBO);
  glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void *>(3 * sizeof(float)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);

  GLuint vs = CompileStage(GL_VERTEX_SHADER, kVertexSource);
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, kPictureSource);
  g_program = LinkProgram(vs, fs);
  GLuint flash = CompileStage(GL_FRAGMENT_SHADER, kFlashSource);
  g_flash_program = LinkProgram(vs, flash);
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteShader(flash);
  glUseProgram(g_program);
  glUniform1i(glGetUniformLocation(g_program, "texture1"), 0);
  g_flash_color = glGetUniformLocation(g_flash_program, "color");
  glUseProgram(0);

  ResolvePreset();
  return true;
}

// Everything this renderer made goes, the context last (before the window).
void OpenGLRenderer_Destroy(void) {
  if (g_context) {
    SDL_GL_MakeCurrent(g_gl_window, g_context);
    GlslShader_Destroy(g_glsl_shader);
    if (g_texture.gl_texture) glDeleteTextures(1, &g_texture.gl_texture);
    for (GLuint &t : g_overlay_texture)
      if (t) glDeleteTextures(1, &t);
    if (g_VBO) glDeleteBuffers(1, &g_VBO);
    if (g_VAO) glDeleteVertexArrays(1, &g_VAO);
    if (g_program) glDeleteProgram(g_program);
    if (g_flash_program) glDeleteProgram(g_flash_program);
    SDL_GL_MakeCurrent(g_gl_window, nullptr);
    SDL_GL_DestroyContext(g_context);
  }
  g_context = nullptr;
  g_gl_window = nullptr;
  g_glsl_shader = nullptr;
  g_shader_resolved = false;
  g_texture = GlTextureRecord{};
  for (int i = 0; i < kOverlaySlots; i++) g_overlay_texture[i] = 0, g_overlay_w[i] = g_overlay_h[i] = 0;
  g_VBO = g_VAO = g_program = g_flash_program = 0;
  std::free(g_screen_buffer);
  g_screen_buffer = nullptr;
  g_screen_buffer_size = 0;
  g_draw_width = g_draw_height = 0;
  g_screenshot_flash_start_time = -1;
  g_want_screenshot = false;
}

void OpenGLRenderer_GetOutputSize(int *width, int *height) {
  if (!g_gl_window || !SDL_GetWindowSizeInPixels(g_gl_window, width, height)) *width = *height = 0;
}

void OpenGLRenderer_BeginDraw(int width, int height, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  if (width <= 0 || height <= 0) return;
  size_t need = size_t(width) * size_t(height);
  if (need > g_screen_buffer_size) {
    std::free(g_screen_buffer);
    g_screen_buffer = static_cast<uint32_t *>(std::malloc(need * 4));
    g_screen_buffer_size = g_screen_buffer ? need : 0;
    if (!g_screen_buffer) return;
  }
  g_draw_width = width;
  g_draw_height = height;
  *pixels = g_screen_buffer;
  *pitch = width * 4;
}

void OpenGLRenderer_EndDraw(void) {
  if (!g_context) return;
  int dw = 0, dh = 0;
  OpenGLRenderer_GetOutputSize(&dw, &dh);
  HostRect r = HostLetterbox(g_draw_width, g_draw_height, dw, dh, g_config.display_aspect,
                             g_config.ignore_aspect_ratio);
  if (g_compute_viewport) g_compute_viewport(g_draw_width, g_draw_height, dw, dh, &r.x, &r.y, &r.w, &r.h);
  bool have_frame = g_screen_buffer && g_draw_width > 0 && g_draw_height > 0;
  if (have_frame) UploadFrame();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (have_frame) {
    if (g_glsl_shader && g_shader_first_draw)
      RenderFirstPresetFrame(r);
    else if (g_glsl_shader)
      GlslShader_Render(g_glsl_shader, &g_texture, r.x, r.y, r.w, r.h, g_config.linear_filtering);
    else
      DrawPlain(r);
  }
  if (g_want_screenshot) {
    g_want_screenshot = false;
    TakeScreenshot(dw, dh);
  }
  if (g_window_overlay) DrawOverlayQuads(dw, dh, r);
  if (g_screenshot_flash_start_time >= 0) DrawFlash(dw, dh);
  if (g_capture_next) Capture(dw, dh);
  SDL_GL_SwapWindow(g_gl_window);
}

void OpenGLRenderer_Reconfigure(void) {
  if (!g_context) return;
  SDL_GL_MakeCurrent(g_gl_window, g_context);
  ApplySwapInterval();
  ResolvePreset();
}

}  // namespace

extern "C" {

const RendererFuncs kOpenGLRendererFuncs = {OpenGLRenderer_Init,      OpenGLRenderer_Destroy,
                                            OpenGLRenderer_GetOutputSize, OpenGLRenderer_BeginDraw,
                                            OpenGLRenderer_EndDraw,   OpenGLRenderer_Reconfigure};

void OpenGLRenderer_Create(RendererFuncs *table) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  *table = kOpenGLRendererFuncs;
}

void quillon_opengl_set_viewport(QuillonViewportFn hook) { g_compute_viewport = hook; }
void quillon_opengl_set_window_overlay(WindowOverlayFn fn) { g_window_overlay = fn; }
void quillon_opengl_set_vsync(int interval) {
  g_vsync_override = interval;
  g_vsync_set = true;
}
void OpenGLRenderer_RequestScreenshot(void) { g_want_screenshot = true; }

void OpenGLRenderer_SetFlashClock(OpenGLRendererClock clock) { g_flash_clock = clock ? clock : MonotonicSeconds; }

float OpenGLRenderer_FlashAlpha(double t) {
  if (t >= kFlashSeconds) return -1.0f;
  if (t < 0) t = 0;
  return float((1.0 - t / kFlashSeconds) * 0.5);
}

void OpenGLRenderer_CaptureNextPresent(void) { g_capture_next = true; }
uint32_t *OpenGLRenderer_TakeCapture(int *width, int *height) {
  uint32_t *c = g_capture;
  *width = c ? g_capture_w : 0;
  *height = c ? g_capture_h : 0;
  g_capture = nullptr;
  return c;
}

}  // extern "C"
