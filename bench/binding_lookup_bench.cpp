// The key and button look-ups that every input event runs: the keyboard table
// filled from the default config.ini, and the gamepad chains with chords. A
// frame at 60 Hz has 16.6 ms; a look-up should be a few nanoseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "host/config/config.h"
#include "host/config/gamepad_map.h"
#include "host/config/key_map.h"

namespace {

void LoadDefaults() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  char tmpl[] = "/tmp/tindral_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return;
  const std::string path = std::string(tmpl) + "/config.ini";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fputs(kDefaultConfigIniContent, f);
    std::fputs("Reset = Lb+Start\nTurbo = Lb+Rb+Back\n", f);  // chords on player 1's chains
    std::fclose(f);
  }
  ParseConfigFile(path.c_str());
  std::filesystem::remove_all(tmpl);
}

void BM_FindCmdForSdlKey(benchmark::State &state) {
  LoadDefaults();
  const SDL_Keycode keys[8] = {SDLK_UP, SDLK_X, SDLK_F3, SDLK_P, SDLK_RETURN, SDLK_Q, SDLK_KP_PLUS, SDLK_F11};
  const SDL_Keymod mods[4] = {SDL_KMOD_NONE, SDL_KMOD_LSHIFT, SDL_KMOD_LALT, SDL_KMOD_RCTRL};
  unsigned i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindCmdForSdlKey(keys[i & 7], mods[(i >> 3) & 3]));
    i++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindCmdForSdlKey);

void BM_FindCmdForGamepadButton(benchmark::State &state) {
  LoadDefaults();
  const int slots[4] = {6, 11, 1, 4};
  const uint32_t held[4] = {0, 1u << 9, (1u << 9) | (1u << 10), 0};
  unsigned i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindCmdForGamepadButton(slots[i & 3], held[(i >> 2) & 3]));
    i++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindCmdForGamepadButton);

}  // namespace
