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
#include "host/video/preset_preparation.h"
#include "overlays/osd.h"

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
  GlslTarget target{};  // what the preset draws into before the window (glsl_shader.h)
  char shader_path[1024] = {};
  bool shader_resolved = false;
  // The preset named in shader_path waits for a frame to be prepared with
  // (preset_preparation.h); while it is prepared the helper context, shared
  // with the renderer's, draws the plain picture with a vertex array of its
  // own, and the title and an on-screen line say so.
  bool preset_pending = false;
  bool prepare_on_loop = false;  // the driver lets no other thread use this context
  double prepared_here_at = -1;  // when a preset prepared on the frame loop began, until its first frame
  bool preparing_said = false;   // the worker's preparation was announced
  SDL_GLContext helper = nullptr;
  GLuint helper_vao = 0, helper_vbo = 0;
  GLuint vao = 0;  // the current context's quad: VAO or helper_vao
  char title_kept[256] = {};
  char preset_name[256] = {};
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
// The preparation of a preset, whose worker may hold the renderer's context.
PresetPreparation s_prep;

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

// Takes the preset the Shader setting names when that path changed: the one
// shown goes, and a new one waits for the next frame to be prepared with; an
// empty path draws without one.
void ResolvePreset() {
  const char *path = g_config.shader ? g_config.shader : "";
  if (g_gl.shader_resolved && std::strcmp(path, g_gl.shader_path) == 0) return;
  GlslShader_Destroy(g_gl.glsl_shader);
  g_gl.glsl_shader = nullptr;
  GlslTarget_Destroy(&g_gl.target);
  std::snprintf(g_gl.shader_path, sizeof g_gl.shader_path, "%s", path);
  g_gl.shader_resolved = true;
  g_gl.preset_pending = *path != 0;
}

const char *PresetName(const char *path) {
  const char *name = std::strrchr(path, '/');
  return name ? name + 1 : path;
}

void MakeQuad(GLuint *vao, GLuint *vbo) {
  glGenBuffers(1, vbo);
  glGenVertexArrays(1, vao);
  glBindVertexArray(*vao);
  glBindBuffer(GL_ARRAY_BUFFER, *vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void *>(3 * sizeof(float)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
}

// The helper context, made once beside the renderer's (which is current): it
// shares the renderer's textures and programs and has its own quad.
bool EnsureHelperContext() {
  if (g_gl.helper) return true;
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  g_gl.helper = SDL_GL_CreateContext(g_gl.window);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (!g_gl.helper) {
    std::fprintf(stderr, "[video] No second GL context for preparing shader presets: %s\n", SDL_GetError());
    SDL_GL_MakeCurrent(g_gl.window, g_gl.context);
    return false;
  }
  MakeQuad(&g_gl.helper_vao, &g_gl.helper_vbo);
  SDL_GL_MakeCurrent(g_gl.window, g_gl.context);
  return true;
}

void UseContext(SDL_GLContext context) {
  SDL_GL_MakeCurrent(g_gl.window, context);
  g_gl.vao = context == g_gl.helper ? g_gl.helper_vao : g_gl.VAO;
  ApplySwapInterval();
}

void SetPreparingTitle(bool preparing) {
  if (!g_gl.window) return;
  if (preparing) {
    const char *title = SDL_GetWindowTitle(g_gl.window);
    std::snprintf(g_gl.title_kept, sizeof g_gl.title_kept, "%s", title ? title : "");
    char text[sizeof g_gl.title_kept + sizeof g_gl.preset_name + 40];
    std::snprintf(text, sizeof text, "%s - preparing shader preset %s...", g_gl.title_kept, g_gl.preset_name);
    SDL_SetWindowTitle(g_gl.window, text);
  } else if (g_gl.title_kept[0]) {
    SDL_SetWindowTitle(g_gl.window, g_gl.title_kept);
    g_gl.title_kept[0] = 0;
  }
}

// Hands the preset's records, the renderer's context and the frame of the
// moment to the worker and goes on in the helper context; false (nothing
// started, the records still the caller's) when there is no helper context or
// no thread.
bool StartPreparation(GlslShader *read, const HostRect &r, int dw, int dh) {
  if (!EnsureHelperContext()) return false;
  s_prep.read = read;
  const uint32_t *picture = g_gl.frame_source ? g_gl.frame_source : g_gl.screen_buffer;
  s_prep.window = g_gl.window;
  s_prep.context = g_gl.context;
  s_prep.path = g_gl.shader_path;
  s_prep.picture.assign(picture, picture + size_t(g_gl.draw_width) * size_t(g_gl.draw_height));
  s_prep.picture_width = g_gl.draw_width;
  s_prep.picture_height = g_gl.draw_height;
  s_prep.drawable_width = dw;
  s_prep.drawable_height = dh;
  s_prep.x = r.x, s_prep.y = r.y, s_prep.w = r.w, s_prep.h = r.h;
  s_prep.linear_filtering = g_config.linear_filtering;
  glFinish();  // the renderer's work so far is done before another thread takes its context
  UseContext(g_gl.helper);
  if (!PresetPreparation_Start(&s_prep)) {
    s_prep.read = nullptr;
    UseContext(g_gl.context);
    return false;
  }
  std::snprintf(g_gl.preset_name, sizeof g_gl.preset_name, "%s", PresetName(g_gl.shader_path));
  g_gl.preparing_said = false;
  return true;
}

// The worker has the context: the preparation is said (once).
void SayPreparing() {
  if (g_gl.preparing_said || !s_prep.has_context.load(std::memory_order_acquire)) return;
  g_gl.preparing_said = true;
  if (s_prep.left_off.load(std::memory_order_relaxed)) return;
  if (!PresetPreparation_Finished(&s_prep)) SetPreparingTitle(true);
  std::fprintf(stderr,
               "[video] Preparing shader preset '%s' (it can take minutes on a software GL driver; the plain picture "
               "is shown meanwhile, Escape keeps it)\n",
               g_gl.preset_name);
  std::fflush(stderr);
  host_report_breadcrumb("shader preset %s: preparing", g_gl.preset_name);
}

// Where no other thread can use the context: the preset is built here and
// its first draw, in this frame, compiles it, holding the frame loop as long
// as that takes (the title says so until the frame is on screen).
void PrepareHere(GlslShader *read) {
  std::snprintf(g_gl.preset_name, sizeof g_gl.preset_name, "%s", PresetName(g_gl.shader_path));
  SetPreparingTitle(true);
  SDL_PumpEvents();  // the new title reaches the window system before the wait
  std::fprintf(stderr, "[video] Preparing shader preset '%s' on the frame loop (it can take minutes on a software GL "
                       "driver)\n",
               g_gl.preset_name);
  std::fflush(stderr);
  g_gl.prepared_here_at = MonotonicSeconds();
  g_gl.glsl_shader = GlslShader_Build(read) ? read : nullptr;
  if (!g_gl.glsl_shader)
    std::fprintf(stderr, "[video] Shader '%s' could not be loaded; drawing without it\n", g_gl.shader_path);
}

// After the frame that drew a preset prepared here for the first time.
void PreparedHere() {
  glFinish();
  host_report_breadcrumb("shader preset %s prepared on the frame loop in %.1f s", g_gl.preset_name,
                         MonotonicSeconds() - g_gl.prepared_here_at);
  g_gl.prepared_here_at = -1;
  SetPreparingTitle(false);
}

// The worker is done: the context comes back, and with it the preset, unless
// the player went back to the plain picture or it did not load.
void InstallPreparedPreset() {
  PresetPreparation_Join(&s_prep);
  SayPreparing();  // a preparation that ended before any frame saw it is still said
  UseContext(g_gl.context);
  SetPreparingTitle(false);
  const bool left_off = s_prep.left_off.load(std::memory_order_relaxed);
  const bool current = s_prep.path == g_gl.shader_path;
  if (s_prep.no_context) {
    // This driver binds a context to one thread's window: the next frame
    // prepares the preset on the frame loop, as this renderer always will.
    GlslShader_FreeRecords(s_prep.read);
    s_prep.read = nullptr;
    g_gl.prepare_on_loop = true;
    if (!left_off && current) g_gl.preset_pending = true;
    std::fprintf(stderr, "[video] This GL driver lets no other thread use the window's context: shader presets are "
                         "prepared on the frame loop\n");
  } else if (s_prep.shader && !left_off && current) {
    g_gl.glsl_shader = s_prep.shader;
    g_gl.target = s_prep.target;
    host_report_breadcrumb("shader preset %s prepared in %.1f s", g_gl.preset_name, s_prep.seconds);
    std::fprintf(stderr, "[video] Shader preset '%s' ready after %.0f s\n", g_gl.preset_name, s_prep.seconds);
  } else {
    GlslShader_Destroy(s_prep.shader);
    GlslTarget_Destroy(&s_prep.target);
    if (!s_prep.shader) {
      std::fprintf(stderr, "[video] Shader '%s' could not be loaded; drawing without it\n", s_prep.path.c_str());
      char toast[kSnesOsdTextMax + 1];
      std::snprintf(toast, sizeof toast, "Shader preset %.30s failed to load", g_gl.preset_name);
      snes_osd_push(toast, 4000);
    }
  }
  s_prep.shader = nullptr;
  s_prep.target = GlslTarget{};
  s_prep.picture.clear();
  ResolvePreset();  // a preset chosen meanwhile is prepared next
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
  glBindVertexArray(g_gl.vao);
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
  glBindVertexArray(g_gl.vao);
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
  glBindVertexArray(g_gl.vao);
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
  MakeQuad(&g_gl.VAO, &g_gl.VBO);
  g_gl.vao = g_gl.VAO;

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
  if (s_prep.running) {
    // A driver's compile cannot be stopped, and the context it holds must
    // come back before it is destroyed: the window goes at once, the program
    // when the worker is done.
    if (g_gl.window) SDL_HideWindow(g_gl.window);
    std::fprintf(stderr, "[video] Waiting for shader preset '%s' to finish preparing before the renderer closes\n",
                 g_gl.preset_name);
    s_prep.left_off.store(true, std::memory_order_relaxed);
    InstallPreparedPreset();
  }
  if (g_gl.helper) {
    SDL_GL_MakeCurrent(g_gl.window, g_gl.helper);
    if (g_gl.helper_vbo) glDeleteBuffers(1, &g_gl.helper_vbo);
    if (g_gl.helper_vao) glDeleteVertexArrays(1, &g_gl.helper_vao);
    SDL_GL_MakeCurrent(g_gl.window, nullptr);
    SDL_GL_DestroyContext(g_gl.helper);
  }
  if (g_gl.context) {
    SDL_GL_MakeCurrent(g_gl.window, g_gl.context);
    GlslShader_Destroy(g_gl.glsl_shader);
    GlslTarget_Destroy(&g_gl.target);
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
  if (PresetPreparation_Finished(&s_prep)) InstallPreparedPreset();
  if (s_prep.running) SayPreparing();
  if (g_gl.preset_pending && have_frame && !s_prep.running) {
    g_gl.preset_pending = false;
    // A preset file that cannot be read is said at once; the rest is the worker's.
    GlslShader *read = GlslShader_ReadFile(g_gl.shader_path);
    if (!read)
      std::fprintf(stderr, "[video] Shader '%s' could not be loaded; drawing without it\n", g_gl.shader_path);
    else if (g_gl.prepare_on_loop || !StartPreparation(read, r, dw, dh))
      PrepareHere(read);
  }
  if (have_frame) UploadFrame();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (have_frame) {
    // The preset draws through its target; one that cannot be made shows the plain picture.
    if (g_gl.glsl_shader && GlslShader_RenderToTarget(g_gl.glsl_shader, &g_gl.texture, &g_gl.target, dw, dh, r.x,
                                                      r.y, r.w, r.h, g_config.linear_filtering))
      GlslTarget_Present(&g_gl.target);
    else
      DrawPlain(r);
  }
  if (g_gl.prepared_here_at >= 0) PreparedHere();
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
  // While a preset is prepared its worker holds the renderer's context: the
  // helper takes the interval, and a preset chosen meanwhile follows it.
  if (s_prep.running) {
    ApplySwapInterval();
    return;
  }
  UseContext(g_gl.context);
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

const char *OpenGLRenderer_PreparingPreset(void) {
  return s_prep.running && s_prep.has_context.load(std::memory_order_acquire) &&
                 !s_prep.left_off.load(std::memory_order_relaxed)
             ? g_gl.preset_name
             : nullptr;
}

void OpenGLRenderer_LeavePresetOff(void) {
  if (!OpenGLRenderer_PreparingPreset()) return;
  s_prep.left_off.store(true, std::memory_order_relaxed);
  SetPreparingTitle(false);
  std::fprintf(stderr, "[video] Shader preset '%s' left off for this run: the plain picture stays\n", g_gl.preset_name);
  host_report_breadcrumb("shader preset %s left off (Escape while it was prepared)", g_gl.preset_name);
  char toast[kSnesOsdTextMax + 1];
  std::snprintf(toast, sizeof toast, "Shader preset %.30s left off", g_gl.preset_name);
  snes_osd_push(toast, 4000);
}

void OpenGLRenderer_AwaitPreset(void) {
  if (!s_prep.running) return;
  PresetPreparation_Join(&s_prep);
  InstallPreparedPreset();
}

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
