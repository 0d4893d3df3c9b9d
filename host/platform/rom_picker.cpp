/*
 * Turns SDL's asynchronous file dialog into a blocking pick for the ROM choice. The picker passes
 * the callback the address of a local answer and pumps events until its flag is set, so it must
 * not return earlier once the dialog has been requested. A build without SDL installs nothing.
 */
#include "host/platform/rom_picker.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "host/platform/message_box.h"
#include "runtime/cart/rom_identity.h"

#ifdef TINDRAL_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

#ifdef TINDRAL_HAVE_SDL3
struct Answer {
  std::atomic<bool> done{false};
  std::string path;
};

void SDLCALL answered(void *user, const char *const *files, int) {
  auto *a = static_cast<Answer *>(user);
  // A cancelled dialog gives a list whose first entry is null, so the path stays empty; a null
  // list means an error.
  if (files && files[0]) a->path = files[0];
  if (!files)
    std::fprintf(stderr, "[Launcher] The file dialog could not open (%s); give the ROM's path on the command line.\n",
                 SDL_GetError());
  // Set last: SDL may run this callback on another thread, and the picker reads the path as soon
  // as it sees the flag.
  a->done = true;
}

bool pick(void *, const char *title, char *out, size_t size) {
  if (!host_message_box_allowed() || !out || size == 0) return false;
  const bool started_video = !SDL_WasInit(SDL_INIT_VIDEO);
  if (started_video && !SDL_InitSubSystem(SDL_INIT_VIDEO)) return false;
  Answer a;
  static const SDL_DialogFileFilter kFilters[] = {{"SNES ROM (.sfc, .smc)", "sfc;smc"}, {"All files", "*"}};
  SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title ? title : "Select ROM");
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, const_cast<SDL_DialogFileFilter *>(kFilters));
  SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 2);
  SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFILE, answered, &a, props);
  // Modal: the program has nothing else to do until the player answers.
  while (!a.done.load()) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  if (started_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // A path that does not fit with its terminator is refused, since a cut one would name another
  // file: size 8 takes at most 7 characters.
  if (a.path.empty() || a.path.size() >= size) return false;
  std::snprintf(out, size, "%s", a.path.c_str());
  return true;
}

void warn(void *, const char *title, const char *text) {
  std::fprintf(stderr, "[Launcher] %s\n", text ? text : "");
  if (!host_message_box_allowed()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title ? title : "ROM", text ? text : "", nullptr);
}
#endif

}  // namespace

extern "C" void host_rom_picker_install(void) {
#ifdef TINDRAL_HAVE_SDL3
  static SnesRomUi ui{};
  ui.context = nullptr;
  ui.pick_file = pick;
  ui.warning_box = warn;
  snes_rom_ui_install(&ui);
#endif
}
