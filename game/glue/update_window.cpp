#include "game/glue/update_window.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/update_progress.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_theme.h"
#include "launcher/platform/launcher_platform.h"
#include "rebuild/rebuild_progress.h"

namespace {

// Frames (at about ten a second) the window stays once the updater has ended,
// so its last words can be read before the game comes back.
constexpr long kLingerFrames = 25;

ImVec4 colour(const LauncherColour &c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool process_alive(long pid) { return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM); }

bool file_exists(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int tnd_update_window(int argc, char **argv) {
  if (argc < 2 || !argv[0][0]) {
    std::fprintf(stderr, "usage: --update-progress LOG PID [OFFSET]\n");
    return 2;
  }
  const std::string log = argv[0];
  const long pid = std::strtol(argv[1], nullptr, 10);
  const long offset = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  const char *shot = std::getenv("QUILLON_UPDATE_WINDOW_SHOT");

  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, "Tindral — updating", 560, 340)) {
    std::fprintf(stderr, "update: the progress window could not open (%s)\n", SDL_GetError());
    return 1;
  }
  const LauncherTheme th = launcher_theme_default();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  launcher_style_from_theme(th, &ImGui::GetStyle());
  const std::string font = asset("assets/fonts/LatoLatin-Regular.ttf");
  if (file_exists(font)) io.Fonts->AddFontFromFileTTF(font.c_str(), 17.0f);
  ImGui_ImplSDL3_InitForSDLRenderer(platform.window, platform.renderer);
  ImGui_ImplSDLRenderer3_Init(platform.renderer);

  float sweep = 0;
  long frames = 0, ended_at = -1;
  while (!platform.quit_requested) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 100)) {
      do {
        if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) platform.quit_requested = 1;
        ImGui_ImplSDL3_ProcessEvent(&e);
      } while (SDL_PollEvent(&e));
    }
    const bool running = process_alive(pid);
    const UpdateProgress p = update_progress_parse(rebuild_log_read(log.c_str(), offset), running);
    if (!running && ended_at < 0) ended_at = frames;
    if (ended_at >= 0 && frames - ended_at > kLingerFrames) break;

    launcher_platform_refresh_metrics(&platform);
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##update", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextColored(colour(th.accent), "Updating Tindral");
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th.text_muted));
    ImGui::TextWrapped("The game starts again by itself when the updater is done.");
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    const bool bad = p.stage == UpdateStage::kFailed;
    ImGui::PushStyleColor(ImGuiCol_Text, colour(bad ? th.warning : th.text));
    ImGui::TextWrapped("%s", p.status.c_str());
    ImGui::PopStyleColor();
    float fill = update_progress_fraction(p);
    if (fill < 0 && !bad) {
      sweep += 0.02f;
      if (sweep > 1) sweep = 0;
      fill = sweep;
    }
    ImGui::ProgressBar(fill < 0 ? 0 : fill, ImVec2(-1, 14), "");
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::BeginChild("##output", ImVec2(0, -8), ImGuiChildFlags_Borders);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th.text_muted));
    for (const std::string &line : p.tail) ImGui::TextUnformatted(line.c_str());
    ImGui::PopStyleColor();
    ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    SDL_SetRenderDrawColorFloat(platform.renderer, th.bg.r, th.bg.g, th.bg.b, th.bg.a);
    SDL_RenderClear(platform.renderer);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), platform.renderer);
    // For scripted runs: the window as the player sees it.
    if (shot && *shot && frames % 5 == 2) launcher_capture_png(shot, 2000, 2000);
    launcher_platform_present(&platform);
    frames++;
  }
  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  launcher_platform_close(&platform);
  return 0;
}
