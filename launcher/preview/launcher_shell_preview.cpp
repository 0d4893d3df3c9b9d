// Opens the launcher window shell over no model (the shell's own preview page
// instead of the main window): for looking at fonts, theme and images, and for
// scripted captures (RUV_SCRIPT, RUV_SMOKE_FRAMES, RUV_FORCE_SCALE).
//   launcher_shell_preview [THEME_KEY]
// Exits with the run's action code (2 for quit).
#include <cstdio>

#include "launcher/launcher_window_loop.h"

int main(int argc, char **argv) {
  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, "Tindral launcher", 1100, 880)) return 1;
  launcher_platform_set_icon(&platform, asset("assets/img/icon.png").c_str());
  const LauncherTheme theme = launcher_theme_by_name(argc > 1 ? argv[1] : nullptr);
  const int32_t action = launcher_backend_run(&platform, nullptr, &theme);
  launcher_platform_close(&platform);
  std::fprintf(stderr, "[launcher] run ended with action %d\n", action);
  return action;
}
