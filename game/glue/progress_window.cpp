/*
 * Runs a single-window Dear ImGui loop over SDL's renderer and lends its inside to a caller's draw
 * function. Each pass waits briefly for events, builds a frame around the draw call, presents it,
 * and stops when the draw function returns false or a quit was requested. Two file-level variables
 * carry messages between the loop and the draw function: a close request going in and a new title
 * coming out. The status helper is meant to be called from within that draw function, as it issues
 * ImGui widgets.
 */
#include "game/glue/progress_window.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <signal.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_theme.h"
#include "launcher/platform/launcher_platform.h"

namespace {

bool file_exists(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

ImVec4 progress_window_colour(const LauncherColour &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Signal 0 delivers nothing and just tests for the process. EPERM means it exists but belongs to
// someone else, so it counts as alive. Zero and negative numbers are refused first because kill
// would take them as process groups.
bool progress_window_process_alive(long pid) { return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM); }

void progress_window_status(const LauncherTheme &th, const std::string &status, bool bad, float fill, float *sweep,
                            const std::vector<std::string> &lines, float footer) {
  ImGui::PushStyleColor(ImGuiCol_Text, progress_window_colour(bad ? th.warning : th.text));
  ImGui::TextWrapped("%s", status.c_str());
  ImGui::PopStyleColor();
  // Unknown progress moves the bar by 0.02 a frame, so it wraps after about 50 frames, or some
  // five seconds when no events speed up the loop.
  if (fill < 0 && !bad) {
    *sweep += 0.02f;
    if (*sweep > 1) *sweep = 0;
    fill = *sweep;
  }
  // A bar only while something is under way: a failed job has no progress to show.
  if (!bad) ImGui::ProgressBar(fill < 0 ? 0 : fill, ImVec2(-1, 14), "");
  ImGui::Dummy(ImVec2(0, 6));
  // A negative height makes ImGui fill the space left, minus that many pixels.
  ImGui::BeginChild("##output", ImVec2(0, -footer), ImGuiChildFlags_Borders);
  ImGui::PushStyleColor(ImGuiCol_Text, progress_window_colour(th.text_muted));
  for (const std::string &line : lines) ImGui::TextUnformatted(line.c_str());
  ImGui::PopStyleColor();
  // Applied on each frame, so the box stays at the newest line.
  ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

namespace {
bool s_close_asked = false;
std::string s_title;  // asked for by a frame, not yet given to the window
}  // namespace

// Null and empty both mean no change, because the loop applies a title only when the text is not
// empty.
void progress_window_set_title(const char *title) { s_title = title ? title : ""; }

bool progress_window_close_asked() {
  const bool asked = s_close_asked;
  s_close_asked = false;
  return asked;
}

int run_progress_window(const char *title, int width, int height, const char *shot_env, long shot_every,
                        const ProgressWindowDraw &draw, bool close_asks) {
  // With shot_every 20, the capture falls on frames 5, 25, 45 and so on, since 20 / 4 = 5.
  const char *shot = shot_env ? std::getenv(shot_env) : nullptr;
  // Closing the window is then only a request; a quit (a signal, the session
  // ending) still ends it.
  if (close_asks) SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, title, width, height)) {
    std::fprintf(stderr, "the progress window could not open (%s)\n", SDL_GetError());
    return 1;
  }
  const LauncherTheme th = launcher_theme_default();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  // Keeps ImGui from writing its imgui.ini into the working directory.
  io.IniFilename = nullptr;
  launcher_style_from_theme(th, &ImGui::GetStyle());
  const std::string font = asset("assets/fonts/LatoLatin-Regular.ttf");
  if (file_exists(font)) io.Fonts->AddFontFromFileTTF(font.c_str(), 17.0f);
  ImGui_ImplSDL3_InitForSDLRenderer(platform.window, platform.renderer);
  ImGui_ImplSDLRenderer3_Init(platform.renderer);

  for (long frames = 0; !platform.quit_requested; frames++) {
    SDL_Event e;
    // An idle window redraws after 100 ms; an event wakes it sooner, and the inner loop then
    // drains the queue before drawing.
    if (SDL_WaitEventTimeout(&e, 100)) {
      do {
        if (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && close_asks) s_close_asked = true;
        else if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) platform.quit_requested = 1;
        ImGui_ImplSDL3_ProcessEvent(&e);
      } while (SDL_PollEvent(&e));
    }
    launcher_platform_refresh_metrics(&platform);
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##progress", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    const bool go_on = draw(th, frames);
    ImGui::End();
    ImGui::Render();
    SDL_SetRenderDrawColorFloat(platform.renderer, th.bg.r, th.bg.g, th.bg.b, th.bg.a);
    SDL_RenderClear(platform.renderer);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), platform.renderer);
    // For scripted runs: the window as the player sees it.
    if (shot && *shot && shot_every > 0 && frames % shot_every == shot_every / 4) launcher_capture_png(shot, 2000, 2000);
    if (!s_title.empty()) {
      SDL_SetWindowTitle(platform.window, s_title.c_str());
      s_title.clear();
    }
    launcher_platform_present(&platform);
    // Tested after presenting, so the frame that asks to end is still shown.
    if (!go_on) break;
  }
  // Teardown reverses the setup: the backends need the ImGui context, and the renderer backend's
  // resources need the renderer that the platform close comes after.
  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  launcher_platform_close(&platform);
  return 0;
}
