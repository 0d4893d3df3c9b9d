#include "game/glue/rebuild_window.h"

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
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_theme.h"
#include "launcher/platform/launcher_platform.h"
#include "rebuild/rebuild_progress.h"

namespace {

ImVec4 colour(const LauncherColour &c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool process_alive(long pid) { return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM); }

bool file_exists(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int tnd_rebuild_window(int argc, char **argv) {
  if (argc < 1 || !argv[0][0]) {
    std::fprintf(stderr, "usage: --rebuild-progress LOG [PID] [OFFSET] [NAME]\n");
    return 2;
  }
  const std::string log = argv[0];
  const long pid = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  const long offset = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  const std::string game = argc > 3 && argv[3][0] ? argv[3] : "the game";
  const std::string failed_marker = folder_of(log) + "/quillon_rebuild_failed.txt";
  const char *shot = std::getenv("QUILLON_REBUILD_WINDOW_SHOT");

  LauncherPlatform platform{};
  const std::string title = game + " — rebuilding";
  if (!launcher_platform_open(&platform, title.c_str(), 640, 400)) {
    std::fprintf(stderr, "rebuild: the progress window could not open (%s)\n", SDL_GetError());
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
  bool close = false;
  long frames = 0, started_at = -1;
  while (!close && !platform.quit_requested) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 100)) {
      do {
        if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) platform.quit_requested = 1;
        ImGui_ImplSDL3_ProcessEvent(&e);
      } while (SDL_PollEvent(&e));
    }
    const RebuildProgress p =
        rebuild_progress_parse(rebuild_log_read(log.c_str(), offset), file_exists(failed_marker), process_alive(pid));
    // Once the game starts the window has done its job.
    if (p.stage == RebuildStage::kStarting && started_at < 0) started_at = frames;
    if (started_at >= 0 && frames - started_at > 20) break;

    launcher_platform_refresh_metrics(&platform);
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##rebuild", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextColored(colour(th.accent), "Building %s from your ROM", game.c_str());
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th.text_muted));
    ImGui::TextWrapped(
        "This takes a few minutes. %s starts by itself when the build is done; closing this window does not stop "
        "the build.",
        game.c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    const bool bad = p.stage == RebuildStage::kFailed || p.stage == RebuildStage::kStopped;
    ImGui::PushStyleColor(ImGuiCol_Text, colour(bad ? th.warning : th.text));
    ImGui::TextWrapped("%s", rebuild_progress_status(p, game.c_str()).c_str());
    ImGui::PopStyleColor();
    float fill = rebuild_progress_fraction(p);
    if (fill < 0 && !bad) {
      sweep += 0.02f;
      if (sweep > 1) sweep = 0;
      fill = sweep;
    }
    ImGui::ProgressBar(fill < 0 ? 0 : fill, ImVec2(-1, 14), "");
    ImGui::Dummy(ImVec2(0, 6));
    const float footer = bad ? ImGui::GetFrameHeightWithSpacing() * 2 + 40 : 8;
    ImGui::BeginChild("##output", ImVec2(0, -footer), ImGuiChildFlags_Borders);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th.text_muted));
    for (const std::string &line : p.tail) ImGui::TextUnformatted(line.c_str());
    ImGui::PopStyleColor();
    ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    if (bad) {
      ImGui::PushStyleColor(ImGuiCol_Text, colour(th.text_muted));
      ImGui::TextWrapped("The whole output is in %s", log.c_str());
      ImGui::PopStyleColor();
      if (ImGui::Button("Close", ImVec2(100, 30))) close = true;
    }
    ImGui::End();
    ImGui::Render();
    SDL_SetRenderDrawColorFloat(platform.renderer, th.bg.r, th.bg.g, th.bg.b, th.bg.a);
    SDL_RenderClear(platform.renderer);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), platform.renderer);
    // For scripted runs: the window as the player sees it, refreshed every few seconds.
    if (shot && *shot && frames % 20 == 5) launcher_capture_png(shot, 2000, 2000);
    launcher_platform_present(&platform);
    frames++;
  }
  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  launcher_platform_close(&platform);
  return 0;
}
