/*
 * Keeps two tables of function pointers, one for snapshots and save slots and one for the netplay
 * pause, which the overlays call through. A setter overwrites its table in place, so a pointer
 * obtained earlier from the getter sees the new functions. Fill leaves no member null except, in
 * one case, save_memory_over.
 */
#include "overlays/overlay_state.h"

#include "runtime/services/netplay_services.h"
#include "runtime/state/rtl_state.h"

namespace {

constexpr SnesOverlayStateOps kRuntime = {RtlSaveSnapshot,          RtlSaveSnapshotRingBlanked, RtlLoadSnapshot,
                                          RtlSaveSnapshotToMemory,  RtlLoadSnapshotFromMemory,  RtlEnsureSaveDir,
                                          RtlSaveSlotPath,          RtlSaveSnapshotOver};
SnesOverlayStateOps s_state = kRuntime;

int No() { return 0; }
void NoClose() {}
void NoCursor(int) {}
int NoSlot(int) { return 0; }
// Only the session check asks the runtime; the rest answer 0 or do nothing, so menu requests are
// refused while no netplay layer is installed.
constexpr SnesOverlayNetplayOps kOffline = {snes_netplay_active, No, No, No, No, NoClose, NoCursor, NoSlot, NoSlot};
SnesOverlayNetplayOps s_net = kOffline;

template <typename T>
void Fill(T &slot, T fallback) {
  if (!slot) slot = fallback;
}

}  // namespace

extern "C" {

void snes_overlay_set_state_ops(const SnesOverlayStateOps *ops) {
  s_state = ops ? *ops : kRuntime;
  Fill(s_state.save_file, kRuntime.save_file);
  Fill(s_state.save_file_ring_blanked, kRuntime.save_file_ring_blanked);
  Fill(s_state.load_file, kRuntime.load_file);
  Fill(s_state.save_memory, kRuntime.save_memory);
  Fill(s_state.load_memory, kRuntime.load_memory);
  Fill(s_state.ensure_save_dir, kRuntime.ensure_save_dir);
  Fill(s_state.slot_path, kRuntime.slot_path);
  // Beside a caller's own save_memory the runtime's version would bypass the function just
  // installed, so it is filled in only when both come from the runtime.
  if (s_state.save_memory == kRuntime.save_memory) Fill(s_state.save_memory_over, kRuntime.save_memory_over);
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
