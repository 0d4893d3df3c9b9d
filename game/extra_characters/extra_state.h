// The extra characters' process-wide state, shared by the plug-in's install,
// its per-frame bookkeeping and its art services. None of it is saved in
// snapshots: the seats' choices and colours live in guest work RAM.
#pragma once
#include <cstdint>

#include "game/glue/rom_patch.h"

namespace extra_characters {

constexpr uint32_t kArchiveBytes = 7680, kChampionBytes = 3392, kGrelkorBytes = 7808;
constexpr int kObjectSlots = 48;

struct State {
  bool enabled = false;
  bool tnd_extras = false;  // the game's own extras (11, 12, 19) offered
  bool installed = false;   // the install was attempted since the last reset
  bool patched = false;     // ... and every patch was recorded
  tnd::RomUndo patches;     // oldest first; at most 64 records
  uint32_t rows = 2, cols = 7;
  bool art_ready = false, champion_ready = false, grelkor_ready = false;
  uint8_t archive[kArchiveBytes] = {};
  uint8_t champion[kChampionBytes] = {};
  uint8_t grelkor[kGrelkorBytes] = {};
  int32_t drav_cx = 0, drav_bottom = 11, grelkor_cx = 0, grelkor_bottom = 0;
  uint32_t frame_history[kObjectSlots][3] = {};  // newest first
};

extern State g_state;

// Enabled and every patch in place.
inline bool active() { return g_state.enabled && g_state.patched; }

}  // namespace extra_characters
