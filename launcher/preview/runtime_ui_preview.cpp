// The runtime settings menu over a demonstration host, for looking at it:
//   runtime_ui_preview imgui W H OUT.png [touch] [section] [toast]
//   runtime_ui_preview soft W H OUT.png [section]
// The Dear ImGui form runs a few frames in a hidden SDL window (any video
// driver, the offscreen one works) and saves the picture; the software form
// draws into a striped stand-in game frame.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/runtime_ui/runtime_ui_imgui.h"
#include "launcher/runtime_ui/runtime_ui_render.h"

namespace {

// Zero in values means that nothing has been stored yet; demo_get then answers with the item's
// minimum.
struct DemoHost {
  int32_t values[64] = {};
  char name[128] = "Player One";
};

// The item's id is hashed to one of 64 slots, so no table of ids is needed. demo_set must use the
// same hash and modulus, or a changed value would not be read back.
int32_t demo_get(void *u, const RecompRuntimeUiItem *item, int32_t *out) {
  auto *h = static_cast<DemoHost *>(u);
  const size_t i = std::hash<std::string>{}(item->id) % 64;
  *out = h->values[i] ? h->values[i] : item->min;
  return 1;
}
int32_t demo_set(void *u, const RecompRuntimeUiItem *item, int32_t v) {
  static_cast<DemoHost *>(u)->values[std::hash<std::string>{}(item->id) % 64] = v;
  return 1;
}
int32_t demo_activate(void *, const RecompRuntimeUiItem *item) {
  std::fprintf(stderr, "[rtui] activate %s\n", item->id);
  return 1;
}
// The item is ignored: the host keeps a single text, which suits the one text item in kExtras.
int32_t demo_get_text(void *u, const RecompRuntimeUiItem *, char *buf, uint64_t size) {
  std::snprintf(buf, size, "%s", static_cast<DemoHost *>(u)->name);
  return 1;
}
// snprintf cuts longer input to 127 bytes plus the terminator.
int32_t demo_set_text(void *u, const RecompRuntimeUiItem *, const char *text) {
  std::snprintf(static_cast<DemoHost *>(u)->name, sizeof static_cast<DemoHost *>(u)->name, "%s", text);
  return 1;
}

// The two paths show both row kinds: the Online page lists "Player name" as an item and "Advanced"
// as a folder, which in turn holds "Input delay".
const RecompRuntimeUiItem kExtras[] = {
    {"net.name", "Online", "Player name", "Shown to the other players.", RECOMP_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0,
     nullptr},
    {"net.delay", "Online/Advanced", "Input delay", "Frames of delay before rollback.", RECOMP_RUNTIME_UI_RANGE, 0, 8, 1,
     nullptr, 0, nullptr},
};

// The menu's callbacks receive host as their user pointer, so host must outlive the menu; both
// callers destroy the menu before their local host goes out of scope.
RecompRuntimeUi *make_demo(DemoHost *host, bool touch) {
  RecompRuntimeUiStandardConfig cfg{};
  cfg.base.title = "Tindral";
  cfg.base.subtitle = "In-game settings";
  cfg.base.user = host;
  cfg.base.get_value = demo_get;
  cfg.base.set_value = demo_set;
  cfg.base.activate = demo_activate;
  cfg.base.get_text = demo_get_text;
  cfg.base.set_text = demo_set_text;
  cfg.base.theme_key = "snes";
  cfg.base.select_label = "Enter";
  cfg.base.back_label = "Esc";
  cfg.base.layout_flags = touch ? uint32_t(RECOMP_RUNTIME_UI_TOUCH) : 0u;
  cfg.std_flags = 0x3FFFFF;
  cfg.view_modes = RECOMP_RUNTIME_UI_VIEW_FIXED | RECOMP_RUNTIME_UI_VIEW_ADAPTIVE;
  cfg.extra_items = kExtras;
  // Must equal the number of entries in kExtras.
  cfg.extra_item_count = 2;
  return recomp_runtime_ui_create_standard(&cfg);
}

// The row stride is w * 3 bytes, so the pixels must be packed without padding between rows.
bool write_png(const char *path, int w, int h, const uint8_t *rgb) {
  return stbi_write_png(path, w, h, 3, rgb, w * 3) != 0;
}

int soft(int w, int h, const char *out, const char *section) {
  DemoHost host;
  RecompRuntimeUi *ui = make_demo(&host, false);
  // A section name that matches nothing leaves the menu closed, since
  // recomp_runtime_ui_open_section opens it only after a match.
  if (section)
    recomp_runtime_ui_open_section(ui, section);
  else
    recomp_runtime_ui_open(ui);
  recomp_runtime_ui_set_status(ui, "Saved");
  std::vector<uint32_t> frame(size_t(w) * size_t(h));
  // Fills a checkerboard of 16-pixel squares: pixel (0,0) gives an even sum and the green, (16,0)
  // gives 1 and the blue.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) frame[size_t(y) * w + x] = ((x / 16 + y / 16) & 1) ? 0xFF3070C0u : 0xFF70B040u;
  // The last argument is the row length in bytes, four for each pixel.
  recomp_runtime_ui_render_argb8888(ui, frame.data(), w, h, w * 4);
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  // Each cast keeps the low byte after the shift, so 0xFF3070C0 becomes 0x30, 0x70, 0xC0 and the
  // alpha is dropped.
  for (size_t i = 0; i < frame.size(); i++) {
    rgb[i * 3] = uint8_t(frame[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(frame[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(frame[i]);
  }
  recomp_runtime_ui_destroy(ui);
  return write_png(out, w, h, rgb.data()) ? 0 : 1;
}

int imgui(int w, int h, const char *out, bool touch, const char *section, bool toast) {
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "[rtui] SDL_Init failed: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window *window = SDL_CreateWindow("runtime settings preview", w, h, SDL_WINDOW_HIDDEN);
  SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, "software") : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "[rtui] no window or renderer: %s\n", SDL_GetError());
    return 1;
  }
  ImGui::CreateContext();
  // A null name stops Dear ImGui from loading or writing its ini file, so one run cannot affect
  // the next picture.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18.0f);
  ImGui_ImplSDL3_InitForSDLRenderer(window, renderer);
  ImGui_ImplSDLRenderer3_Init(renderer);
  DemoHost host;
  RecompRuntimeUi *ui = make_demo(&host, touch);
  if (section)
    recomp_runtime_ui_open_section(ui, section);
  else
    recomp_runtime_ui_open(ui);
  // One press of Down moves the highlight off the row that opening the section selected, provided
  // the page has another selectable row.
  if (section) recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_DOWN, 1, 0);
  recomp_runtime_ui_set_status(ui, "Saved");
  if (toast) recomp_runtime_ui_set_toast(ui, "Player joined", "Ada took seat 2.\nThe match starts next frame.");
  // Dear ImGui sizes new windows from the contents of an earlier frame, so a few frames pass
  // before the picture is taken.
  for (int frame = 0; frame < 4; frame++) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    // This has to stand between the two NewFrame calls: the SDL backend sets DisplaySize from the
    // window, and ImGui::NewFrame then uses it. Overriding it here lays the menu out for exactly W
    // by H.
    ImGui::GetIO().DisplaySize = ImVec2(float(w), float(h));
    ImGui::NewFrame();
    recomp_runtime_ui_render_imgui(ui);
    ImGui::Render();
    // The background and the stripe over the left third are painted first so that the menu's draw
    // data lands on top of them.
    SDL_SetRenderDrawColor(renderer, 60, 110, 70, 255);
    SDL_RenderClear(renderer);
    SDL_FRect stripe{0, 0, float(w) / 3, float(h)};
    SDL_SetRenderDrawColor(renderer, 150, 80, 60, 255);
    SDL_RenderFillRect(renderer, &stripe);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
  }
  // The pixels are read without presenting, because the contents of the back buffer are not
  // dependable after a present.
  SDL_Surface *shot = SDL_RenderReadPixels(renderer, nullptr);
  SDL_Surface *rgba = shot ? SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGB24) : nullptr;
  int rc = 1;
  if (rgba) {
    std::vector<uint8_t> rgb(size_t(rgba->w) * size_t(rgba->h) * 3);
    // A surface's pitch may be larger than its width times three, so rows are copied one by one
    // into the packed buffer.
    for (int y = 0; y < rgba->h; y++)
      std::memcpy(&rgb[size_t(y) * rgba->w * 3], static_cast<uint8_t *>(rgba->pixels) + size_t(y) * rgba->pitch,
                  size_t(rgba->w) * 3);
    rc = write_png(out, rgba->w, rgba->h, rgb.data()) ? 0 : 1;
  }
  SDL_DestroySurface(rgba);
  SDL_DestroySurface(shot);
  recomp_runtime_ui_destroy(ui);
  // Teardown runs in reverse: the backends need the ImGui context, and the renderer belongs to the
  // window.
  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s imgui|soft W H OUT.png [touch] [section NAME] [toast]\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  bool touch = false, toast = false;
  const char *section = nullptr;
  for (int i = 5; i < argc; i++) {
    if (!std::strcmp(argv[i], "touch")) touch = true;
    if (!std::strcmp(argv[i], "toast")) toast = true;
    // The extra ++i consumes the name, so a section called "touch" is not also taken as the flag.
    // A final "section" without a name is ignored.
    if (!std::strcmp(argv[i], "section") && i + 1 < argc) section = argv[++i];
  }
  // atoi gives 0 for text that is not a number, so that ends here too. The upper limit keeps the
  // byte counts small: 8192 * 8192 * 4 is 2^28, well inside an int.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return 2;
  if (!std::strcmp(argv[1], "soft")) return soft(w, h, argv[4], section);
  return imgui(w, h, argv[4], touch, section, toast);
}
