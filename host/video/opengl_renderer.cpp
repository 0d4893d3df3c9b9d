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

// What the host installs before and between contexts: hooks, the swap
// interval, the flash's clock and a capture asked for or taken. It outlives
// a context, so a renderer torn down and made again keeps them.
struct OpenGLHostSettings {
  QuillonViewportFn compute_viewport = nullptr;
  WindowOverlayFn window_overlay = nullptr;
  int vsync_override = 0;
  bool vsync_set = false;
  OpenGLRendererClock flash_clock = MonotonicSeconds;
  bool capture_next = false;
  uint32_t *capture = nullptr;  // owned until taken
  int capture_w = 0, capture_h = 0;
};

// Everything one GL context owns or draws with; Destroy frees what it holds
// and resets it in one assignment.
struct OpenGLContextState {
  SDL_Window *window = nullptr;
  SDL_GLContext context = nullptr;
  GlTextureRecord texture{};
  GLuint VAO = 0, VBO = 0;
  GLuint program = 0, flash_program = 0;
  GLint flash_color = -1;
  GlslShader *glsl_shader = nullptr;
  char shader_path[1024] = {};
  bool shader_resolved = false;
  // A preset's first draw is where the driver compiles it (most of a minute
  // for some presets on a software GL driver): that frame says so in the
  // window's title and on the terminal, so a still window is not taken for a
  // hang.
  bool shader_first_draw = false;
  uint32_t *screen_buffer = nullptr;  // malloc'd
  size_t screen_buffer_size = 0;      // pixels
  int draw_width = 0, draw_height = 0;
  const uint32_t *frame_source = nullptr;  // the picture DrawFrom named for this frame, else screen_buffer
  GLuint overlay_texture[kOverlaySlots] = {};
  int overlay_generation[kOverlaySlots] = {}, overlay_w[kOverlaySlots] = {}, overlay_h[kOverlaySlots] = {};
  double screenshot_flash_start_time = -1;
  bool want_screenshot = false;
};

OpenGLHostSettings g_host;
OpenGLContextState g_gl;

void ApplySwapInterval() {
  int interval = g_host.vsync_set ? g_host.vsync_override : g_config.disable_frame_delay ? 0 : 1;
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
  if (g_gl.shader_resolved && std::strcmp(path, g_gl.shader_path) == 0) return;
  GlslShader_Destroy(g_gl.glsl_shader);
  g_gl.glsl_shader = nullptr;
  std::snprintf(g_gl.shader_path, sizeof g_gl.shader_path, "%s", path);
  g_gl.shader_resolved = true;
  if (!*path) return;
  g_gl.glsl_shader = GlslShader_CreateFromFile(path);
  if (!g_gl.glsl_shader) std::fprintf(stderr, "[video] Shader '%s' could not be loaded; drawing without it\n", path);
  g_gl.shader_first_draw = g_gl.glsl_shader != nullptr;
}

// The first draw through a preset, with the title saying it is being prepared
// until the frame is on screen; its time goes to the report.
void RenderFirstPresetFrame(const HostRect &r) {
  g_gl.shader_first_draw = false;
  const char *name = std::strrchr(g_gl.shader_path, '/');
  name = name ? name + 1 : g_gl.shader_path;
  const char *title = g_gl.window ? SDL_GetWindowTitle(g_gl.window) : nullptr;
  char kept[256] = "";
  if (title) std::snprintf(kept, sizeof kept, "%s", title);
  char preparing[sizeof kept + sizeof g_gl.shader_path + 40];  // the kept title and the whole name
  std::snprintf(preparing, sizeof preparing, "%s - preparing shader preset %s...", kept, name);
  if (g_gl.window) {
    SDL_SetWindowTitle(g_gl.window, preparing);
    SDL_PumpEvents();  // the new title reaches the window system before the wait
  }
  std::fprintf(stderr, "[video] Preparing shader preset '%s' (its first picture can take a minute on a software GL driver)\n",
               name);
  std::fflush(stderr);
  const double start = MonotonicSeconds();
  GlslShader_Render(g_gl.glsl_shader, &g_gl.texture, r.x, r.y, r.w, r.h, g_config.linear_filtering);
  glFinish();
  const double took = MonotonicSeconds() - start;
  if (took >= 2.0) {
    host_report_breadcrumb("shader preset %s prepared in %.1f s", name, took);
    std::fprintf(stderr, "[video] Shader preset '%s' ready after %.0f s\n", name, took);
  }
  if (g_gl.window && title) SDL_SetWindowTitle(g_gl.window, kept);
}

void UploadFrame() {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.texture.gl_texture);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (g_gl.draw_width == g_gl.texture.width && g_gl.draw_height == g_gl.texture.height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g_gl.draw_width, g_gl.draw_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    g_gl.frame_source ? g_gl.frame_source : g_gl.screen_buffer);
  } else {
    g_gl.texture.width = uint16_t(g_gl.draw_width);
    g_gl.texture.height = uint16_t(g_gl.draw_height);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g_gl.draw_width, g_gl.draw_height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 g_gl.frame_source ? g_gl.frame_source : g_gl.screen_buffer);
  }
}

void DrawPlain(const HostRect &r) {
  glViewport(r.x, r.y, r.w, r.h);
  glUseProgram(g_gl.program);
  GLint filter = g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glBindVertexArray(g_gl.VAO);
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
      g_gl.screenshot_flash_start_time = g_host.flash_clock();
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
  int n = g_host.window_overlay(dw, dh, rect, g_gl.draw_width, g_gl.draw_height, quads, kOverlaySlots);
  if (n <= 0) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(g_gl.program);
  glUniform1i(glGetUniformLocation(g_gl.program, "texture1"), 0);
  glBindVertexArray(g_gl.VAO);
  for (int i = 0; i < n && i < kOverlaySlots; i++) {
    const WindowOverlayQuad &q = quads[i];
    if (!q.pixels || q.w <= 0 || q.h <= 0 || q.slot < 0 || q.slot >= kOverlaySlots) continue;
    int s = q.slot;
    if (!g_gl.overlay_texture[s]) {
      glGenTextures(1, &g_gl.overlay_texture[s]);
      g_gl.overlay_generation[s] = q.generation - 1;
    }
    glBindTexture(GL_TEXTURE_2D, g_gl.overlay_texture[s]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (g_gl.overlay_generation[s] != q.generation || g_gl.overlay_w[s] != q.w || g_gl.overlay_h[s] != q.h) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, q.w, q.h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, q.pixels);
      g_gl.overlay_generation[s] = q.generation;
      g_gl.overlay_w[s] = q.w;
      g_gl.overlay_h[s] = q.h;
    }
    glViewport(q.x, dh - q.y - q.h, q.w, q.h);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glDisable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, g_gl.texture.gl_texture);
}

void DrawFlash(int dw, int dh) {
  glViewport(0, 0, dw, dh);
  float alpha = OpenGLRenderer_FlashAlpha(g_host.flash_clock() - g_gl.screenshot_flash_start_time);
  if (alpha < 0) {
    g_gl.screenshot_flash_start_time = -1;
    return;
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(g_gl.flash_program);
  glUniform4f(g_gl.flash_color, 1, 1, 1, alpha);
  glBindVertexArray(g_gl.VAO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisable(GL_BLEND);
}

void Capture(int dw, int dh) {
  g_host.capture_next = false;
  std::free(g_host.capture);
  g_host.capture = nullptr;
  uint8_t *bytes = ReadWindow(dw, dh);
  if (!bytes) return;
  g_host.capture = static_cast<uint32_t *>(std::malloc(size_t(dw) * size_t(dh) * 4));
  if (g_host.capture) {
    for (int y = 0; y < dh; y++)
      for (int x = 0; x < dw; x++) {
        const uint8_t *p = bytes + (size_t(dh - 1 - y) * size_t(dw) + size_t(x)) * 4;
        g_host.capture[size_t(y) * size_t(dw) + size_t(x)] =
            uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      }
    g_host.capture_w = dw, g_host.capture_h = dh;
  }
  std::free(bytes);
}

bool OpenGLRenderer_Init(SDL_Window *window) {
  g_gl.window = window;
  g_gl.context = SDL_GL_CreateContext(window);
  if (!g_gl.context) {
    std::printf("Failed to create OpenGL context: %s\n", SDL_GetError());
    return false;
  }
  SDL_GL_MakeCurrent(window, g_gl.context);
  ApplySwapInterval();
  if (epoxy_gl_version() < 33) Die("You need OpenGL 3.3");
  int vsync = -2;
  if (!SDL_GL_GetSwapInterval(&vsync)) vsync = -2;
  const char *gl_renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
  host_report_breadcrumb("opengl renderer: %s, GL %d.%d (vsync=%d)", gl_renderer ? gl_renderer : "(unknown)",
                         epoxy_gl_version() / 10, epoxy_gl_version() % 10, vsync);

  glGenTextures(1, &g_gl.texture.gl_texture);
  g_gl.texture.width = g_gl.texture.height = 0;
  glGenBuffers(1, &g_gl.VBO);
  glGenVertexArrays(1, &g_gl.VAO);
  glBindVertexArray(g_gl.VAO);
  glBindBuffer(GL_ARRAY_BUFFER, g_gl.VBO);
  glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void *>(3 * sizeof(float)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);

  GLuint vs = CompileStage(GL_VERTEX_SHADER, kVertexSource);
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, kPictureSource);
  g_gl.program = LinkProgram(vs, fs);
  GLuint flash = CompileStage(GL_FRAGMENT_SHADER, kFlashSource);
  g_gl.flash_program = LinkProgram(vs, flash);
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteShader(flash);
  glUseProgram(g_gl.program);
  glUniform1i(glGetUniformLocation(g_gl.program, "texture1"), 0);
  g_gl.flash_color = glGetUniformLocation(g_gl.flash_program, "color");
  glUseProgram(0);

  ResolvePreset();
  return true;
}

// Everything this renderer made goes, the context last (before the window).
void OpenGLRenderer_Destroy(void) {
  if (g_gl.context) {
    SDL_GL_MakeCurrent(g_gl.window, g_gl.context);
    GlslShader_Destroy(g_gl.glsl_shader);
    if (g_gl.texture.gl_texture) glDeleteTextures(1, &g_gl.texture.gl_texture);
    for (GLuint &t : g_gl.overlay_texture)
      if (t) glDeleteTextures(1, &t);
    if (g_gl.VBO) glDeleteBuffers(1, &g_gl.VBO);
    if (g_gl.VAO) glDeleteVertexArrays(1, &g_gl.VAO);
    if (g_gl.program) glDeleteProgram(g_gl.program);
    if (g_gl.flash_program) glDeleteProgram(g_gl.flash_program);
    SDL_GL_MakeCurrent(g_gl.window, nullptr);
    SDL_GL_DestroyContext(g_gl.context);
  }
  std::free(g_gl.screen_buffer);
  g_gl = OpenGLContextState{};
}

void OpenGLRenderer_GetOutputSize(int *width, int *height) {
  if (!g_gl.window || !SDL_GetWindowSizeInPixels(g_gl.window, width, height)) *width = *height = 0;
}

void OpenGLRenderer_BeginDraw(int width, int height, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  g_gl.frame_source = nullptr;
  if (width <= 0 || height <= 0) return;
  size_t need = size_t(width) * size_t(height);
  if (need > g_gl.screen_buffer_size) {
    std::free(g_gl.screen_buffer);
    g_gl.screen_buffer = static_cast<uint32_t *>(std::malloc(need * 4));
    g_gl.screen_buffer_size = g_gl.screen_buffer ? need : 0;
    if (!g_gl.screen_buffer) return;
  }
  g_gl.draw_width = width;
  g_gl.draw_height = height;
  *pixels = g_gl.screen_buffer;
  *pitch = width * 4;
}

// Uploaded from where it was drawn when its rows are packed, as the upload reads them.
bool OpenGLRenderer_DrawFrom(const uint32_t *pixels, int pitch) {
  if (!pixels || !g_gl.screen_buffer || pitch != g_gl.draw_width * 4) return false;
  g_gl.frame_source = pixels;
  return true;
}

void OpenGLRenderer_EndDraw(void) {
  if (!g_gl.context) return;
  int dw = 0, dh = 0;
  OpenGLRenderer_GetOutputSize(&dw, &dh);
  HostRect r = HostLetterbox(g_gl.draw_width, g_gl.draw_height, dw, dh, g_config.display_aspect,
                             g_config.ignore_aspect_ratio);
  if (g_host.compute_viewport) g_host.compute_viewport(g_gl.draw_width, g_gl.draw_height, dw, dh, &r.x, &r.y, &r.w, &r.h);
  bool have_frame = g_gl.screen_buffer && g_gl.draw_width > 0 && g_gl.draw_height > 0;
  if (have_frame) UploadFrame();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (have_frame) {
    if (g_gl.glsl_shader && g_gl.shader_first_draw)
      RenderFirstPresetFrame(r);
    else if (g_gl.glsl_shader)
      GlslShader_Render(g_gl.glsl_shader, &g_gl.texture, r.x, r.y, r.w, r.h, g_config.linear_filtering);
    else
      DrawPlain(r);
  }
  if (g_gl.want_screenshot) {
    g_gl.want_screenshot = false;
    TakeScreenshot(dw, dh);
  }
  if (g_host.window_overlay) DrawOverlayQuads(dw, dh, r);
  if (g_gl.screenshot_flash_start_time >= 0) DrawFlash(dw, dh);
  if (g_host.capture_next) Capture(dw, dh);
  SDL_GL_SwapWindow(g_gl.window);
}

void OpenGLRenderer_Reconfigure(void) {
  if (!g_gl.context) return;
  SDL_GL_MakeCurrent(g_gl.window, g_gl.context);
  ApplySwapInterval();
  ResolvePreset();
}

}  // namespace

extern "C" {

const RendererFuncs kOpenGLRendererFuncs = {OpenGLRenderer_Init,      OpenGLRenderer_Destroy,
                                            OpenGLRenderer_GetOutputSize, OpenGLRenderer_BeginDraw,
                                            OpenGLRenderer_EndDraw,   OpenGLRenderer_Reconfigure,
                                            OpenGLRenderer_DrawFrom};

void OpenGLRenderer_Create(RendererFuncs *table) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  *table = kOpenGLRendererFuncs;
}

void quillon_opengl_set_viewport(QuillonViewportFn hook) { g_host.compute_viewport = hook; }
void quillon_opengl_set_window_overlay(WindowOverlayFn fn) { g_host.window_overlay = fn; }
void quillon_opengl_set_vsync(int interval) {
  g_host.vsync_override = interval;
  g_host.vsync_set = true;
}
void OpenGLRenderer_RequestScreenshot(void) { g_gl.want_screenshot = true; }

void OpenGLRenderer_SetFlashClock(OpenGLRendererClock clock) { g_host.flash_clock = clock ? clock : MonotonicSeconds; }

float OpenGLRenderer_FlashAlpha(double t) {
  if (t >= kFlashSeconds) return -1.0f;
  if (t < 0) t = 0;
  return float((1.0 - t / kFlashSeconds) * 0.5);
}

void OpenGLRenderer_CaptureNextPresent(void) { g_host.capture_next = true; }
uint32_t *OpenGLRenderer_TakeCapture(int *width, int *height) {
  uint32_t *c = g_host.capture;
  *width = c ? g_host.capture_w : 0;
  *height = c ? g_host.capture_h : 0;
  g_host.capture = nullptr;
  return c;
}

}  // extern "C"
