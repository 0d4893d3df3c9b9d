/*
 * Runs the launcher window: it sets up Dear ImGui on an open SDL3 window, then repeats a frame of
 * events, pad polling, drawing and presenting until an action is pending or the window is to
 * close. The model is reached through the installed function table, and a slot is tested for null
 * before it is called. A mod commit runs as a job beside the loop; meanwhile the frames show an
 * overlay and closing waits for the job. The textures and the theme pointer are globals that hold
 * good only during a run. Layout is in logical units, and the display scale is applied when the
 * frame is rendered.
 */
#include "launcher/launcher_window_loop.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/emoji/emoji.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_shell_model.h"
#include "runtime/base/env_switch.h"

// kRanges and kSymbolRanges are uint32_t arrays passed to ImGui as ImWchar lists, so the element
// sizes must agree.
static_assert(sizeof(ImWchar) == 4, "the launcher's glyph ranges need 32-bit ImGui characters");

// Points at the theme copy on the stack of launcher_backend_run, so it is null outside a run and
// must not be kept.
const LauncherTheme *g_th = nullptr;
// Gamepad navigation stays off until a gamepad or joystick button is pressed in this run; each run
// starts unarmed.
bool s_pad_nav_armed = false;

// An image that was not loaded stays an empty record, so drawing code tests id and width before
// using a texture.
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
LauncherTexture g_cart[5], g_tpak;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;

// Pairs of first and last code point, both included, closed by a 0. U+2014 lies within 0x2010 to
// 0x2027 and so comes from the main font.
const uint32_t kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const uint32_t kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                  0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

namespace {

EnvSwitch g_nav_always("RUV_NAV_ALWAYS");
EnvSwitch g_smoke_frames("RUV_SMOKE_FRAMES");

const LauncherShellModelOps &ops() { return *launcher_shell_model(); }

// The order is the index into g_cart, so moving an entry changes which picture a slot shows.
const char *kCartFiles[5] = {"assets/img/cart_empty.tga", "assets/img/cart_red.tga", "assets/img/cart_blue.tga",
                             "assets/img/cart_yellow.tga", "assets/img/cart_green.tga"};

std::string img(const char *name) { return asset((std::string("assets/img/") + name).c_str()); }

bool named(const char *s) { return s && *s; }

// A 32-bit TGA keeps its own alpha; anything else is keyed on its corner colour.
LauncherTexture load_pad_image(const std::string &path) {
  unsigned char header[18] = {};
  size_t got = 0;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
  }
  // Byte 16 of a TGA header holds the bits per pixel. A missing or short file leaves got below 18
  // and so takes the colour-key path.
  if (got == sizeof header && header[16] == 32) return launcher_texture_load(path.c_str());
  return launcher_texture_load_colorkey(path.c_str(), 24);
}

// Without an images slot the record stays zeroed, which selects the default box art, pad and brand
// pictures and skips the optional ones.
void load_images(const LauncherModel *model) {
  LauncherShellImages im{};
  if (ops().images) ops().images(model, &im);
  // The strings returned by asset() are temporaries that live until the end of this statement, so
  // c_str() is valid during the load but must not be stored.
  g_boxart = launcher_texture_load(named(im.boxart_path) ? asset(im.boxart_path).c_str()
                                                          : asset("assets/img/boxart.tga").c_str());
  g_pad = load_pad_image(img(im.pad_image ? im.pad_image : "pad.tga"));
  if (named(im.pad_analog_image)) g_pad_analog = load_pad_image(img(im.pad_analog_image));
  if (named(im.pad_digital_image)) g_pad_digital = load_pad_image(img(im.pad_digital_image));
  // Null and empty differ here: null asks for the default brand image, while an empty name means
  // none.
  const char *brand = im.brand_image ? im.brand_image : "brand_mark.tga";
  if (*brand) g_brand = launcher_texture_load(img(brand).c_str());
  if (named(im.wordmark_image)) g_wordmark = launcher_texture_load(img(im.wordmark_image).c_str());
  if (im.pak_ports > 0) {
    for (int i = 0; i < 5; ++i) g_cart[i] = launcher_texture_load(asset(kCartFiles[i]).c_str());
    g_tpak = launcher_texture_load(asset("assets/img/tpak_empty.tga").c_str());
  }
  g_verdict_ok = launcher_texture_load(asset("assets/img/verdict_ok.tga").c_str());
  g_verdict_warn = launcher_texture_load(asset("assets/img/verdict_warn.tga").c_str());
  g_verdict_bad = launcher_texture_load(asset("assets/img/verdict_bad.tga").c_str());
  g_verdict_none = launcher_texture_load(asset("assets/img/verdict_none.tga").c_str());
  g_memcard = launcher_texture_load(asset("assets/img/memcard.tga").c_str());
}

void free_images() {
  // A texture that load_images fills must be listed here as well, or it would outlive the run.
  static LauncherTexture *const every[] = {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_wordmark,
                                           &g_cart[0], &g_cart[1], &g_cart[2], &g_cart[3], &g_cart[4], &g_tpak,
                                           &g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none,
                                           &g_memcard};
  for (LauncherTexture *t : every) {
    // Freeing is followed by a reset to the empty record, so a later run that skips an optional
    // image does not find the old id.
    launcher_texture_free(t);
    *t = LauncherTexture{};
  }
}

bool file_readable(const std::string &path) {
  if (path.empty()) return false;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

struct FontPaths {
  std::string main, japanese, symbols;
};

ImVec4 v4(const LauncherColour &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Fonts are added once per run: Dear ImGui rasterises glyphs on demand at the
// framebuffer scale, so a scale change needs no atlas rebuild, only the style.
void build_fonts(const LauncherTheme &theme, const FontPaths &fp) {
  ImGuiIO &io = ImGui::GetIO();
  // Starts from an empty atlas, so the main font is the first one in it.
  io.Fonts->Clear();
  ImFontConfig cfg;
  cfg.OversampleH = 2;
  cfg.OversampleV = 2;
  ImFont *main = nullptr;
  if (!fp.main.empty() && file_readable(fp.main))
    main = io.Fonts->AddFontFromFileTTF(fp.main.c_str(), theme.font_size, &cfg, kRanges);
  // A missing or unusable main font falls back to ImGui's built-in one at the same size. There
  // must be a font at this point, because the merges below add their glyphs to it.
  if (!main) {
    ImFontConfig def = cfg;
    def.SizePixels = theme.font_size;
    main = io.Fonts->AddFontDefault(&def);
  }
  // Null ranges leave the choice of glyphs to ImGui; the symbol font is limited to its list and
  // snapped to whole pixels.
  struct Merge {
    const std::string *path;
    const uint32_t *ranges;
    bool snap;
  } merges[] = {{&fp.japanese, nullptr, false}, {&fp.symbols, kSymbolRanges, true}};
  for (const Merge &m : merges) {
    if (!file_readable(*m.path)) continue;  // optional fonts are skipped quietly
    ImFontConfig mc = cfg;
    mc.MergeMode = true;
    mc.PixelSnapH = m.snap;
    io.Fonts->AddFontFromFileTTF(m.path->c_str(), theme.font_size, &mc, m.ranges);
  }
  // Colour emoji: the sprites of the texts shown, drawn at each size the font is used at.
  emoji_sprites_add_to_font(io.Fonts, theme.font_size);
  (void)main;
}

// Called when the scale changes. The fonts are built on the first call only, while the style and
// the emoji size are set on each one.
void apply_scale(const LauncherTheme &theme, float scale, const FontPaths &fp, bool fonts_built, bool presented) {
  if (!fonts_built) build_fonts(theme, fp);
  // Adding 0.5 before the cast rounds to the nearest pixel: size 18 at scale 1.25 is 22.5 and
  // becomes 23. A scale of zero or less counts as 1.
  emoji_sprites_set_pixel_size(static_cast<int>(theme.font_size * (scale > 0 ? scale : 1.0f) + 0.5f));
  launcher_style_from_theme(theme, &ImGui::GetStyle());
  if (!presented) launcher_shell_mark("rui:fonts_built");
}

// Shown when no main window is installed: the theme, fonts and images of the
// shell, so a scripted run of the shell alone has something to capture.
void draw_shell_preview(const LauncherTheme &th, float logical_w) {
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("##launcher_shell", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  if (g_brand.id && g_brand.w > 0) {
    ImGui::Image(ImTextureRef(reinterpret_cast<ImTextureID>(g_brand.texture)), ImVec2(48, 48));
    ImGui::SameLine();
  }
  ImGui::TextColored(v4(th.link), "LAUNCHER");
  ImGui::SameLine();
  ImGui::TextDisabled("%.0f x %.0f logical", logical_w, vp->Size.y);
  ImGui::Separator();
  if (g_boxart.id && g_boxart.w > 0) {
    const float h = 260.0f, w = h * static_cast<float>(g_boxart.w) / static_cast<float>(g_boxart.h);
    ImGui::Image(ImTextureRef(reinterpret_cast<ImTextureID>(g_boxart.texture)), ImVec2(w, h));
    ImGui::SameLine();
  }
  ImGui::BeginGroup();
  ImGui::Text("Tindral");
  ImGui::TextDisabled("Select your ROM to begin. \xE2\x80\x94 \xE2\x96\xB6 \xE2\x98\x85 \xE3\x81\x82");
  const LauncherTexture *verdicts[] = {&g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none};
  for (const LauncherTexture *v : verdicts) {
    if (v->id && v->w > 0) {
      ImGui::Image(ImTextureRef(reinterpret_cast<ImTextureID>(v->texture)), ImVec2(24, 24));
      ImGui::SameLine();
    }
  }
  ImGui::NewLine();
  // Static, because ImGui keeps no checkbox value itself; a plain local would reset to checked on
  // each frame.
  static bool check = true;
  ImGui::Checkbox("Remember this ROM", &check);
  ImGui::Button("Play", ImVec2(150, 30));
  ImGui::EndGroup();
  // The width test also guards the division below. A picture of 640 by 400 is drawn 320 wide and
  // 200 high.
  if (g_pad.id && g_pad.w > 0) {
    const float w = 320.0f, h = w * static_cast<float>(g_pad.h) / static_cast<float>(g_pad.w);
    ImGui::Image(ImTextureRef(reinterpret_cast<ImTextureID>(g_pad.texture)), ImVec2(w, h));
  }
  ImGui::Text("Gamepads: %d", g_pad_count);
  for (int32_t i = 0; i < g_pad_count; ++i) ImGui::BulletText("%s (%s)", g_pads[i].name, g_pads[i].guid);
  ImGui::End();
}

// While a commit job runs only this is drawn: the job may be using the mod
// provider, so nothing that reads the model runs.
void draw_commit_overlay(const LauncherTheme &th, const LauncherModPreparation &prep) {
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  if (ops().draw_backdrop) ops().draw_backdrop(vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y);
  // The 0.5 pivot puts the window's own centre on this point: in a viewport 1000 wide that starts
  // at 0, the 420 wide box runs from 290 to 710.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // Height 0 lets ImGui fit the box to its contents.
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(th.bg));
  ImGui::Begin("Preparing game##launch_commit", nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted("Preparing your game...");
  // A negative fraction makes ImGui draw a moving bar without a percentage, and the growing time
  // keeps it moving.
  ImGui::ProgressBar(-1.0f * static_cast<float>(ImGui::GetTime()), ImVec2(-1, 12), "");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(prep.close_when_done ? "Closing when preparation finishes."
                                              : "Checking and preparing your selected content. Please wait.");
  ImGui::PopTextWrapPos();
  ImGui::End();
  ImGui::PopStyleColor();
}

// Turns window pixels into logical units in place: at density 2 an x of 300 becomes 150. For the
// wheel only the pointer position is divided, as the scroll amounts are not positions. The caller
// must rule out a density of 0.
void divide_mouse(SDL_Event &e, float d) {
  switch (e.type) {
    case SDL_EVENT_MOUSE_MOTION:
      e.motion.x /= d;
      e.motion.y /= d;
      e.motion.xrel /= d;
      e.motion.yrel /= d;
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      e.button.x /= d;
      e.button.y /= d;
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      e.wheel.mouse_x /= d;
      e.wheel.mouse_y /= d;
      break;
    default:
      break;
  }
}

// Video drivers whose window coordinates are physical pixels report the pointer
// in them; ImGui gets it in logical units.
bool driver_needs_global_mouse() {
  // Other drivers, and a null name, give false, and the pointer position then comes from the
  // events alone. For x11 the first three characters decide.
  const char *v = SDL_GetCurrentVideoDriver();
  if (!v) return false;
  return std::strcmp(v, "windows") == 0 || std::strcmp(v, "cocoa") == 0 || std::strncmp(v, "x11", 3) == 0 ||
         std::strcmp(v, "DIVE") == 0 || std::strcmp(v, "VMAN") == 0;
}

}  // namespace

// Builds a complete style from ImGui's dark preset and then replaces *out whole, so earlier
// changes to that style are lost, and colours not named here keep the preset's values.
void launcher_style_from_theme(const LauncherTheme &t, ImGuiStyle *out) {
  ImGuiStyle s;
  ImGui::StyleColorsDark(&s);
  ImVec4 *c = s.Colors;
  c[ImGuiCol_Text] = v4(t.text);
  c[ImGuiCol_TextDisabled] = v4(t.text_muted);
  c[ImGuiCol_WindowBg] = v4(t.bg);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = v4(t.surface);
  c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = v4(t.border);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = v4(t.control);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
      c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = v4(t.control_hover);
  c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = v4(t.accent);
  c[ImGuiCol_SliderGrabActive] = v4(t.accent_deep);
  c[ImGuiCol_TextLink] = v4(t.link);
  // Modal title bars in the theme, not the toolkit's default blue.
  c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgCollapsed] = v4(t.surface);
  c[ImGuiCol_TitleBgActive] = v4(t.accent_deep);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.55f);
  c[ImGuiCol_NavCursor] = v4(t.focus);
  // The sizes are copied unscaled, since the framebuffer scale enlarges the finished frame;
  // scaling them here as well would apply it twice.
  s.WindowPadding = ImVec2(t.space_l, t.space_l);
  s.WindowRounding = s.ChildRounding = t.rounding_l;
  s.FrameRounding = s.GrabRounding = t.rounding_s;
  s.FramePadding = ImVec2(t.space_m, t.space_s);
  s.ItemSpacing = ImVec2(t.space_m, t.space_s);
  s.ChildBorderSize = s.FrameBorderSize = 1.0f;
  *out = s;
}

// Makes a path absolute against the program's folder and turns backslashes into slashes.
// "C:\a\b.tga" comes back as "C:/a/b.tga"; "assets/x" with the base "/opt/app/" becomes
// "/opt/app/assets/x".
std::string asset(const char *path) {
  std::string p = path ? path : "";
  for (char &ch : p)
    if (ch == '\\') ch = '/';
  // A drive counts only with a slash after the colon, so "C:x" is treated as relative and gets the
  // base in front.
  const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
                     p[2] == '/';
  if (!p.empty() && (p[0] == '/' || drive)) return p;
  // SDL owns this string, so it is copied and not freed. A null result leaves the path relative.
  const char *b = SDL_GetBasePath();
  std::string base = b ? b : "";
  for (char &ch : base)
    if (ch == '\\') ch = '/';
  // An empty path skips this step and yields the base folder as it is, which is how the run gets
  // the folder for moderation_load.
  if (!p.empty() && !base.empty() && base.back() != '/') base += '/';
  return base + p;
}

extern "C" {

const char *launcher_backend_name(void) { return "Dear ImGui"; }

// Returns 1 for play or resume, 2 for quit and 3 for relaunch. The platform must already have a
// window and a renderer, and it is still the caller's to close afterwards.
int32_t launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme) {
  const LauncherShellModelOps &m = ops();
  if (!platform || !platform->window || !platform->renderer) return 2;  // no window: nothing to choose
  // A copy, so the theme stays the same through the run whatever the caller does with its own.
  const LauncherTheme th = theme ? *theme : launcher_theme_default();
  launcher_shell_mark("rui:backend_run:begin");

  IMGUI_CHECKVERSION();
  // The context must exist before GetIO and before either backend starts, since both keep their
  // state in it.
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // With no file name ImGui neither reads nor writes a layout file.
  io.IniFilename = nullptr;
  s_pad_nav_armed = false;
  if (const char *na = g_nav_always.value(); na && na[0] == '1') io.ConfigNavCursorVisibleAlways = true;

  g_th = &th;
  ImGui_ImplSDL3_InitForSDLRenderer(platform->window, platform->renderer);
  const bool renderer_ok = ImGui_ImplSDLRenderer3_Init(platform->renderer);
  if (!renderer_ok)
    std::fprintf(stderr, "[rui] ImGui SDL_Renderer backend failed to initialize (%s)\n",
                 platform->renderer_name ? platform->renderer_name : "?");
  launcher_shell_mark("rui:imgui_gl_ready");

  load_images(model);
  launcher_shell_mark("rui:textures_loaded");
  const FontPaths fonts{asset("assets/fonts/LatoLatin-Regular.ttf"), asset("assets/fonts/NotoSansJP-Subset.ttf"),
                        asset("assets/fonts/NotoSansSymbols2-Regular.ttf")};
  // The colour emoji font beside the program (else the system's), and the flag sheet, once per run.
  const std::string emoji_font = asset("assets/fonts/NotoColorEmoji.ttf");
  recomp_emoji_set_font_path(file_readable(emoji_font) ? emoji_font.c_str() : nullptr);
  if (!recomp_emoji_flags_load(asset("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[rui] flag sheet not loaded: flags come from the emoji font\n");

  launcher_debug_init();
  if (m.moderation_load) m.moderation_load(asset("").c_str());
  const char *smoke_text = g_smoke_frames.value();
  // Text that does not start with a number gives 0, which means no frame limit.
  const long smoke = smoke_text ? std::strtol(smoke_text, nullptr, 10) : 0;

  // Starts at 0 so that the first real scale differs from it and triggers apply_scale, which
  // builds the fonts.
  float applied_scale = 0.0f;
  bool fonts_built = false;
  bool presented = false;
  long frames = 0;
  // The script's quit also ends a run whose model table cannot take the action.
  bool script_quit = false;
  // An action from the model wins over the script's quit, which counts as 2 when the model reports
  // none.
  auto pending = [&] {
    const int32_t a = m.pending_action ? m.pending_action(model) : 0;
    return a != 0 ? a : (script_quit ? 2 : 0);
  };

  LauncherModPreparation prep;
  // Publishes a pointer to a local object, so it has to be cleared again before the function
  // returns.
  s_launch_commit = &prep;
  const auto rom_path = [&] { return m.effective_rom_path ? m.effective_rom_path(model) : nullptr; };

  for (;;) {
    const bool action = pending() != 0;
    // Neither an action nor a quit ends the loop during a job; the frames go on until the job has
    // finished.
    if ((action || platform->quit_requested) && !prep.running) break;
    if (prep.finished()) {
      // The worker is joined before its results are read, and running is cleared so that the loop
      // may end.
      prep.join();
      prep.running = false;
      // A wish to close wins over the job's outcome: no launch follows, even if the commit
      // succeeded.
      if (prep.close_when_done || platform->quit_requested) {
        platform->quit_requested = 1;
      } else if (prep.ok) {
        if (m.mod_commit_result) m.mod_commit_result(model, nullptr);
        // Stores action 1 in the model, which the pending() test below then sees, so the loop ends
        // in this same pass.
        if (prep.launch_after && m.set_pending_action) m.set_pending_action(model, 1);
      } else if (m.mod_commit_result) {
        m.mod_commit_result(model, prep.error_text);
      }
      if (platform->quit_requested || pending() != 0) break;
    }
    if (smoke > 0 && frames >= smoke) {
      if (!prep.running) {
        platform->quit_requested = 1;
        break;
      }
      // The frame limit was reached during a job, so the close is put off until the job is done.
      prep.close_when_done = true;
    }
    ++frames;
    // Read once, so that events, drawing and the script step treat this frame alike even if a job
    // starts further down.
    const bool committing = prep.running;

    SDL_Event e;
    // Sleeps for at most 16 ms, so an idle window still draws about 60 frames a second, and an
    // event wakes it earlier. The inner loop then drains the queue.
    if (SDL_WaitEventTimeout(&e, 16)) {
      do {
        // A density of 1 needs no change, and a density of 0 must not become a divisor.
        if (platform->density != 1.0f && platform->density > 0.0f) divide_mouse(e, platform->density);
        const bool close = e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED;
        if (committing) {
          if (close) prep.close_when_done = true;
          ImGui_ImplSDL3_ProcessEvent(&e);
          // In a do-while loop, continue jumps to the condition, so the next event is still
          // polled.
          continue;
        }
        // Noted before the capture test, so an armed capture cannot swallow a request to close.
        if (close) platform->quit_requested = 1;
        if (m.capture_armed && m.capture_armed(model)) {
          if (m.route_capture_event) m.route_capture_event(model, &e);
          continue;
        }
        if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN)
          s_pad_nav_armed = true;
        ImGui_ImplSDL3_ProcessEvent(&e);
      } while (SDL_PollEvent(&e));
    }

    // Runs after the events, so a resize or a move to another display handled above already counts
    // for this frame.
    launcher_platform_refresh_metrics(platform);
    if (platform->scale != applied_scale) {
      apply_scale(th, platform->scale, fonts, fonts_built, presented);
      fonts_built = true;
      applied_scale = platform->scale;
    }

    if (!committing) {
      // Polled before the interface is drawn, so the model sees this frame's pads. During a job
      // this is skipped, because these calls touch the model.
      g_pad_count = launcher_input_poll(g_pads, 8, m.gyro_offered ? m.gyro_offered(model) : 0);
      if (m.pads_changed) m.pads_changed(model, g_pads, g_pad_count);
      if (m.poll_capture) m.poll_capture(model);
    }

    ImGui_ImplSDLRenderer3_NewFrame();
    // Asked afresh, as the routed events and poll_capture above may have changed the state since
    // the event loop.
    const bool capture = !committing && m.capture_armed && m.capture_armed(model);
    const bool automap = !committing && m.automap_running && m.automap_running(model);
    // Decided anew on each frame and before ImGui::NewFrame, which reads the flag. A button
    // pressed for a capture or for the mapping sequence must not move the focus as well.
    if (!committing && !capture && !automap && s_pad_nav_armed)
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;

    ImGui_ImplSDL3_NewFrame();
    // The SDL backend has just filled in its own display size; these values replace it and must be
    // set before ImGui::NewFrame uses them.
    if (platform->window && platform->density != 1.0f && platform->logical_w > 0 && platform->logical_h > 0) {
      if (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED) {
        // A zero size tells ImGui that there is nothing to lay out while the window is minimised.
        io.DisplaySize = ImVec2(0, 0);
      } else {
        io.DisplaySize = ImVec2(static_cast<float>(platform->logical_w), static_cast<float>(platform->logical_h));
        io.DisplayFramebufferScale = ImVec2(platform->scale, platform->scale);
        if (driver_needs_global_mouse() && SDL_GetKeyboardFocus() == platform->window) {
          float gx = 0, gy = 0;
          int wx = 0, wy = 0;
          SDL_GetGlobalMouseState(&gx, &gy);
          SDL_GetWindowPosition(platform->window, &wx, &wy);
          // Screen position less window position, in logical units: a pointer at 900 with the
          // window at 300 and density 2 gives 300. This works outside the window too, where motion
          // events may stop.
          io.AddMousePosEvent((gx - static_cast<float>(wx)) / platform->density,
                              (gy - static_cast<float>(wy)) / platform->density);
        }
      }
    }
    ImGui::NewFrame();

    if (committing)
      draw_commit_overlay(th, prep);
    else if (m.draw_ui)
      m.draw_ui(model, &th, static_cast<float>(platform->logical_w));
    else
      draw_shell_preview(th, static_cast<float>(platform->logical_w));
    ImGui::Render();

    // Ahead of PLAY, once nothing else is going on: a preparing provider
    // commits on the worker when the selection, provider or game file changed.
    if (!prep.running && pending() == 0 && !platform->quit_requested && m.mod_prepare_allowed &&
        m.mod_prepare_allowed(model) && !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
      const RecompLauncherCModProvider *mods = m.mod_provider ? m.mod_provider(model) : nullptr;
      // A result other than ready or failed leaves the notice in the Mods view as it is.
      const int r = prep.prepare_if_changed(mods, m.in_game && m.in_game(model), rom_path());
      if (r == kModCommitReady && m.mod_commit_result) m.mod_commit_result(model, nullptr);
      if (r == kModCommitFailed && m.mod_commit_result) m.mod_commit_result(model, prep.failure_text());
    }
    // Started once the interface for this frame is complete, so no drawing code is in the model
    // when the worker begins; the overlay follows on the next frame.
    if (prep.start_requested) {
      if (platform->quit_requested) prep.close_when_done = true;
      prep.start();
    }

    ImDrawData *dd = ImGui::GetDrawData();
    // A framebuffer scale of 0 or less would make the drawing vanish, so 1 stands in for it.
    const float sx = dd->FramebufferScale.x > 0 ? dd->FramebufferScale.x : 1.0f;
    const float sy = dd->FramebufferScale.y > 0 ? dd->FramebufferScale.y : 1.0f;
    // ImGui's vertices are in logical units; this scale maps them to pixels, so text rasterised
    // for that scale comes out sharp.
    SDL_SetRenderScale(platform->renderer, sx, sy);
    SDL_SetRenderViewport(platform->renderer, nullptr);
    SDL_SetRenderDrawColorFloat(platform->renderer, th.bg.r, th.bg.g, th.bg.b, th.bg.a);
    SDL_RenderClear(platform->renderer);
    if (renderer_ok) ImGui_ImplSDLRenderer3_RenderDrawData(dd, platform->renderer);
    // Captures read the target at pixel size.
    SDL_SetRenderScale(platform->renderer, 1.0f, 1.0f);

    if (committing) {
      // During a job the script step is called without the model, and its request to end becomes a
      // delayed close.
      if (launcher_debug_step_pending(platform)) prep.close_when_done = true;
    } else if (launcher_debug_step(platform, model)) {
      // Takes effect through pending() at the top of the next pass, after this frame has been
      // presented.
      script_quit = true;
    }

    // Comes after the script step, because the contents of the render target are no longer defined
    // once it has been presented.
    launcher_platform_present(platform);
    if (!presented) launcher_shell_mark("rui:first_swap");
    presented = true;
  }

  launcher_shell_mark("rui:action_requested");
  launcher_input_shutdown();
  launcher_shell_mark("rui:input_closed");
  // The textures belong to the renderer, so they are released while the platform still has it.
  free_images();
  // Taken down in the reverse order of the set-up, with the context last because the backends keep
  // their data in it.
  if (renderer_ok) ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  launcher_shell_mark("rui:backend_closed");

  // A chosen action is kept even if a quit was requested too; the quit decides only when nothing
  // is pending.
  int32_t action = pending();
  if (platform->quit_requested && action == 0) {
    if (m.in_game && m.in_game(model)) {
      if (m.commit_on_resume) m.commit_on_resume(model);
      // Closing the window over a running game means resume, so the mod selection is committed
      // first and the run reports 1 instead of 2.
      action = 1;
    } else {
      action = 2;
    }
    // Written back so that the model holds the same action that the caller receives.
    if (m.set_pending_action) m.set_pending_action(model, action);
  }
  // Passes on the pad list of the last poll, which is still in the globals although input has been
  // shut down.
  if ((action == 1 || action == 3) && m.prepare_launch) m.prepare_launch(model, g_pads, g_pad_count);
  s_launch_commit = nullptr;
  // The worker must have ended before prep goes out of scope, and before keep_on_close works on
  // the mod selection.
  prep.join();
  if (action == 2 && m.keep_on_close) m.keep_on_close(model);
  return action;
}

}  // extern "C"
