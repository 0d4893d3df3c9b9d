// The renderer list, the choice from [Graphics] Renderer / OutputMethod, and
// the swap-interval rule shared by both renderers.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/base/breadcrumbs.h"
#include "host/config/config.h"
#include "host/host_api.h"
#include "host/video/renderer.h"

char g_renderer_id[kRendererMax][32];
char g_renderer_label[kRendererMax][32];
// Each entry points into g_renderer_label at the same index, so the labels can be handed on as a
// plain array of strings.
const char *g_renderer_label_ptr[kRendererMax];
int g_renderer_count = 0;
char g_renderer_note[256];
char g_renderer_replaced[32];  // the config.ini choice that cannot start, replaced by Auto

namespace {

// The caller keeps i below kRendererMax; a name longer than 31 characters is cut to fit its row.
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
  // A driver missing from the table is shown under SDL's own name for it.
  return name;
}

// Whether SDL's render driver starts on this computer: SDL lists every driver
// it was built with, and one without its graphics stack (Vulkan on a machine
// without a Vulkan driver) fails at the game's start. Tried on a hidden window,
// the way the game asks for it. The software renderer always starts.
bool DriverStarts(const char *name) {
  if (std::strcmp(name, "software") == 0) return true;
  // Video is started only when it is not running yet, and only then stopped again below, so a
  // caller's own video session stays up.
  const bool started_video = !SDL_WasInit(SDL_INIT_VIDEO);
  if (started_video && !SDL_InitSubSystem(SDL_INIT_VIDEO)) return true;  // nothing to try on: keep the list
  bool ok = false;
  if (SDL_Window *w = SDL_CreateWindow("renderer check", 64, 64, SDL_WINDOW_HIDDEN)) {
    if (SDL_Renderer *r = SDL_CreateRenderer(w, name)) {
      ok = true;
      SDL_DestroyRenderer(r);
    } else {
      host_report_breadcrumb("renderer %s cannot start: %s", name, SDL_GetError());
    }
    SDL_DestroyWindow(w);
  }
  if (started_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

// Builds one sentence over several calls: an empty note gets the opening words, a later label is
// added after a comma.
void NoteDropped(const char *label) {
  const size_t n = std::strlen(g_renderer_note);
  if (n == 0)
    std::snprintf(g_renderer_note, sizeof g_renderer_note, "Not offered, as they cannot start here: %s", label);
  else
    std::snprintf(g_renderer_note + n, sizeof g_renderer_note - n, ", %s", label);
}

}  // namespace

extern "C" {

void RendererEnumerate(void) {
  // The list is built once. The count is at least 2 afterwards, so later calls return here and the
  // indexes handed out stay valid.
  if (g_renderer_count != 0) return;
  Put(0, "auto", "Auto");
  Put(1, "opengl", "OpenGL");
  g_renderer_count = 2;
  g_renderer_note[0] = 0;
  int n = SDL_GetNumRenderDrivers();
  for (int i = 0; i < n && g_renderer_count < kRendererMax; i++) {
    const char *name = SDL_GetRenderDriver(i);
    // SDL's own GL drivers are skipped because entry 1 already stands for OpenGL, which
    // RendererApply routes to a separate output method.
    if (!name || !*name || !std::strcmp(name, "opengl") || !std::strcmp(name, "opengles2") ||
        !std::strcmp(name, "opengles"))
      continue;
    // A dropped driver takes no slot, so an index in this list is not SDL's driver index.
    if (!DriverStarts(name)) {
      NoteDropped(LabelFor(name));
      continue;
    }
    Put(g_renderer_count++, name, LabelFor(name));
  }
  if (g_renderer_note[0]) std::snprintf(g_renderer_note + std::strlen(g_renderer_note), 4, "%s", ".");
  for (int i = 0; i < g_renderer_count; i++) g_renderer_label_ptr[i] = g_renderer_label[i];
}

const char *RendererNote(void) { return g_renderer_note[0] ? g_renderer_note : nullptr; }

const char *RendererReplaced(void) { return g_renderer_replaced[0] ? g_renderer_replaced : nullptr; }

// A renderer name in the settings wins over the output method: with no name and kOutputSdlSoftware
// the id looked for is "software". An id that is not in the list ends at index 0, Auto, and leaves
// a note.
int RendererChoice(void) {
  RendererEnumerate();
  const char *want = g_config.renderer[0]        ? g_config.renderer
                     : g_config.output_method == kOutputOpenGl ? "opengl"
                     : g_config.output_method == kOutputSdlSoftware ? "software"
                                                   : "auto";
  for (int i = 0; i < g_renderer_count; i++)
    if (std::strcmp(g_renderer_id[i], want) == 0) return i;
  if (std::strcmp(want, "auto") != 0) {
    std::fprintf(stderr, "[video] Renderer '%s' cannot start here; using Auto\n", want);
    std::snprintf(g_renderer_replaced, sizeof g_renderer_replaced, "%.31s", want);
    // Copied first because snprintf must not read from the buffer it is writing. With the name cut
    // at 31 and the old note at 150 characters, the new text is at most 240 and fits the 256
    // bytes.
    const std::string dropped = g_renderer_note;
    std::snprintf(g_renderer_note, sizeof g_renderer_note, "Renderer \"%.31s\" in config.ini cannot start here; Auto "
                  "is used. %.150s", want, dropped.c_str());
  }
  return 0;
}

// Stores the choice in g_config, both as an id, which RendererChoice finds again, and as an output
// method. An index out of range counts as Auto.
void RendererApply(int index) {
  RendererEnumerate();
  if (index < 0 || index >= g_renderer_count) index = 0;
  const char *id = g_renderer_id[index];
  std::snprintf(g_config.renderer, sizeof g_config.renderer, "%.31s", id);
  if (std::strcmp(id, "opengl") == 0) {
    g_config.output_method = kOutputOpenGl;
  } else if (std::strcmp(id, "software") == 0) {
    g_config.output_method = kOutputSdlSoftware;
  } else {
    // With this method SdlRenderer_Init names no driver to SDL, so the hint below makes the pick
    // and has to be set before that renderer is created. Auto sets no hint.
    g_config.output_method = kOutputSdl;
    if (std::strcmp(id, "auto") != 0) {
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, id);
      host_report_breadcrumb("renderer request: %s ([Graphics] Renderer)", id);
    }
  }
}

// Zero when the game reports a positive presentation rate or the frame delay is disabled, whatever
// the vsync setting says. Otherwise setting 0 gives 0, 2 gives -1 (adaptive) and other values give
// 1.
int VSyncInterval(void) {
  if (g_game && g_game->presentation_rate && g_game->presentation_rate(0.0) > 0) return 0;
  if (g_config.disable_frame_delay) return 0;
  return g_config.vsync == 0 ? 0 : g_config.vsync == 2 ? -1 : 1;
}

}  // extern "C"
