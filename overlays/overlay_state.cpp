#include "overlays/overlay_state.h"

#include "runtime/services/netplay_services.h"

namespace {

bool NoSave(const char *) { return false; }
size_t NoSaveMemory(uint8_t *, size_t) { return 0; }
bool NoLoadMemory(const uint8_t *, size_t) { return false; }
void NoDir() {}
int NoSlotPath(int, char *buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
  return 0;
}
constexpr SnesOverlayStateOps kNoState = {NoSave, NoSave, NoSave, NoSaveMemory, NoLoadMemory, NoDir, NoSlotPath};
SnesOverlayStateOps s_state = kNoState;

int No() { return 0; }
void NoClose() {}
void NoCursor(int) {}
int NoSlot(int) { return 0; }
constexpr SnesOverlayNetplayOps kOffline = {snes_netplay_active, No, No, No, No, NoClose, NoCursor, NoSlot, NoSlot};
SnesOverlayNetplayOps s_net = kOffline;

template <typename T>
void Fill(T &slot, T fallback) {
  if (!slot) slot = fallback;
}

}  // namespace

extern "C" {

void snes_overlay_set_state_ops(const SnesOverlayStateOps *ops) {
  s_state = ops ? *ops : kNoState;
  Fill(s_state.save_file, kNoState.save_file);
  Fill(s_state.save_file_ring_blanked, kNoState.save_file_ring_blanked);
  Fill(s_state.load_file, kNoState.load_file);
  Fill(s_state.save_memory, kNoState.save_memory);
  Fill(s_state.load_memory, kNoState.load_memory);
  Fill(s_state.ensure_save_dir, kNoState.ensure_save_dir);
  Fill(s_state.slot_path, kNoState.slot_path);
}
const SnesOverlayStateOps *snes_overlay_state_ops(void) { return &s_state; }

void snes_overlay_set_netplay_ops(const SnesOverlayNetplayOps *ops) {
  s_net = ops ? *ops : kOffline;
  Fill(s_net.active, kOffline.active);
  Fill(s_net.is_host, kOffline.is_host);
  Fill(s_net.menu_open, kOffline.menu_open);
  Fill(s_net.menu_ready, kOffline.menu_ready);
  Fill(s_net.menu_pausing, kOffline.menu_pausing);
  Fill(s_net.menu_close, kOffline.menu_close);
  Fill(s_net.menu_cursor, kOffline.menu_cursor);
  Fill(s_net.menu_save, kOffline.menu_save);
  Fill(s_net.menu_load, kOffline.menu_load);
}
const SnesOverlayNetplayOps *snes_overlay_netplay_ops(void) { return &s_net; }

}  // extern "C"
