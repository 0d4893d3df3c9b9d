// A stand-in console for the overlay tests until they run a real one: its
// whole state is a frame number and a small RAM that each frame changes, and
// its snapshots are those bytes with a tag, so a load of anything else fails.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "overlays/overlay_state.h"

namespace fake_state {

struct Console {
  uint32_t frame = 0;
  uint8_t ram[60] = {};
  void run(int frames) {
    for (int i = 0; i < frames; ++i) {
      ++frame;
      ram[frame % sizeof ram] = uint8_t(ram[(frame * 7) % sizeof ram] + frame);
    }
  }
};
inline Console g_console;
inline bool g_refuse_saves = false;
constexpr uint32_t kTag = 0x54534146u;
constexpr size_t kSize = 4 + sizeof(Console);

inline size_t SaveMemory(uint8_t *buf, size_t cap) {
  if (g_refuse_saves || !buf || cap < kSize) return 0;
  std::memcpy(buf, &kTag, 4);
  std::memcpy(buf + 4, &g_console, sizeof g_console);
  return kSize;
}
inline bool LoadMemory(const uint8_t *buf, size_t len) {
  uint32_t tag;
  if (!buf || len != kSize || (std::memcpy(&tag, buf, 4), tag != kTag)) return false;
  std::memcpy(&g_console, buf + 4, sizeof g_console);
  return true;
}
inline bool SaveFile(const char *path) {
  uint8_t buf[kSize];
  if (!SaveMemory(buf, sizeof buf)) return false;
  std::FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(buf, 1, sizeof buf, f) == sizeof buf;
  return std::fclose(f) == 0 && ok;
}
inline bool LoadFile(const char *path) {
  uint8_t buf[kSize + 1];
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return LoadMemory(buf, n);
}
inline void EnsureDir() {}
inline int SlotPath(int slot, char *out, size_t size) {
  return slot == 12 ? std::snprintf(out, size, "quick.sav") : std::snprintf(out, size, "slot%02d.sav", slot + 1);
}
inline void Install() {
  g_console = Console{};
  g_refuse_saves = false;
  // No save over kept zeros: rewind saves each snapshot whole with SaveMemory.
  const SnesOverlayStateOps ops = {SaveFile, SaveFile, LoadFile, SaveMemory, LoadMemory, EnsureDir, SlotPath, nullptr};
  snes_overlay_set_state_ops(&ops);
}

}  // namespace fake_state
