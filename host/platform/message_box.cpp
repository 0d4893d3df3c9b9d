/*
 * Shows an error box only where someone could see it. The driver requested in the environment is
 * checked first, then the one SDL is running, and last whether a display is named; a build without
 * SDL refuses every box.
 */
#include "host/platform/message_box.h"

#include <cstdlib>
#include <cstring>

#ifdef TINDRAL_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

bool Headless(const char *driver) {
  return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
}

// A variable set to an empty string counts as unset.
bool Set(const char *name) {
  const char *v = std::getenv(name);
  return v && *v;
}

}  // namespace

extern "C" bool host_message_box_allowed(void) {
  if (Headless(std::getenv("SDL_VIDEODRIVER"))) return false;
#ifdef TINDRAL_HAVE_SDL3
  if (SDL_WasInit(SDL_INIT_VIDEO) && Headless(SDL_GetCurrentVideoDriver())) return false;
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
#else
  return false;
#endif
}

extern "C" void host_show_error_box(const char *title, const char *message) {
  if (!host_message_box_allowed()) return;
#ifdef TINDRAL_HAVE_SDL3
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title ? title : "Error", message ? message : "", nullptr);
#else
  (void)title;
  (void)message;
#endif
}
