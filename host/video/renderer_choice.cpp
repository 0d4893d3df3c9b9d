// The renderer list, the choice from [Graphics] Renderer / OutputMethod, and
// the swap-interval rule shared by both renderers.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/breadcrumbs.h"
#include "host/config/config.h"
#include "host/host_api.h"
#include "host/video/renderer.h"

char g_renderer_id[kRendererMax][32];
char g_renderer_label[kRendererMax][32];
const char *g_renderer_label_ptr[kRendererMax];
int g_renderer_count = 0;

namespace {

void Put(int i, const char *id, const char *label) {
  std::snprintf(g_renderer_id[i], sizeof g_renderer_id[i], "%s", id);
  std::snprintf(g_renderer_label[i], sizeof g_renderer_label[i], "%s", label);
}

const char *LabelFor(const char *name) {
  static const char *const kNames[][2] = {{"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"},
                                          {"direct3d12", "Direct3D 12"}, {"vulkan", "Vulkan"},
                                          {"metal", "Metal"},           {"gpu", "SDL3_GPU"},
                                          {"software", "Software"}};
  for (auto &n : kNames)
    if (std::strcmp(name, n[0]) == 0) return n[1];
  return name;
}

}  // namespace

extern "C" {

void RendererEnumerate(void) {
  if (g_renderer_count != 0) return;
  Put(0, "auto", "Auto");
  Put(1, "opengl", "OpenGL");
  g_renderer_count = 2;
  int n = SDL_GetNumRenderDrivers();
  for (int i = 0; i < n && g_renderer_count < kRendererMax; i++) {
    const char *name = SDL_GetRenderDriver(i);
    if (!name || !*name || !std::strcmp(name, "opengl") || !std::strcmp(name, "opengles2") ||
        !std::strcmp(name, "opengles"))
      continue;
    Put(g_renderer_count++, name, LabelFor(name));
  }
  for (int i = 0; i < g_renderer_count; i++) g_renderer_label_ptr[i] = g_renderer_label[i];
}

int RendererChoice(void) {
  RendererEnumerate();
  const char *want = g_config.renderer[0]        ? g_config.renderer
                     : g_config.output_method == 2 ? "opengl"
                     : g_config.output_method == 1 ? "software"
                                                   : "auto";
  for (int i = 0; i < g_renderer_count; i++)
    if (std::strcmp(g_renderer_id[i], want) == 0) return i;
  if (std::strcmp(want, "auto") != 0)
    std::fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto\n", want);
  return 0;
}

void RendererApply(int index) {
  RendererEnumerate();
  if (index < 0 || index >= g_renderer_count) index = 0;
  const char *id = g_renderer_id[index];
  std::snprintf(g_config.renderer, sizeof g_config.renderer, "%.31s", id);
  if (std::strcmp(id, "opengl") == 0) {
    g_config.output_method = 2;
  } else if (std::strcmp(id, "software") == 0) {
    g_config.output_method = 1;
  } else {
    g_config.output_method = 0;
    if (std::strcmp(id, "auto") != 0) {
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, id);
      host_report_breadcrumb("renderer request: %s ([Graphics] Renderer)", id);
    }
  }
}

int VSyncInterval(void) {
  if (g_game && g_game->presentation_rate && g_game->presentation_rate(0.0) > 0) return 0;
  if (g_config.disable_frame_delay) return 0;
  return g_config.vsync == 0 ? 0 : g_config.vsync == 2 ? -1 : 1;
}

}  // extern "C"
