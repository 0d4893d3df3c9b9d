// What the save-state menu and rewind need of the runtime's snapshots and save
// slots, and of the netplay layer's synchronised pause. By default they are
// the runtime's own snapshot and slot functions, and play is offline until the
// netplay layer installs its pause; tests put in runtimes that refuse.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/state/snapshot.h"

extern "C" {

struct SnesOverlayStateOps {
  bool (*save_file)(const char *path);          // RtlSaveSnapshot
  bool (*save_file_ring_blanked)(const char *path);  // the snapshot every peer writes alike
  bool (*load_file)(const char *path);          // RtlLoadSnapshot
  size_t (*save_memory)(uint8_t *buffer, size_t capacity);  // length, 0 on failure
  bool (*load_memory)(const uint8_t *bytes, size_t length);
  void (*ensure_save_dir)(void);                // RtlEnsureSaveDir
  int (*slot_path)(int slot, char *buffer, size_t size);  // RtlSaveSlotPath; length, 0 when none
  // RtlSaveSnapshotOver: save_memory into a reused buffer whose zeros are kept.
  size_t (*save_memory_over)(uint8_t *buffer, size_t capacity, RtlSnapshotZeros *zeros);
};
// Copies the table; null or null members restore the runtime's functions,
// but for save_memory_over beside a save_memory of the caller's, which stays
// null (rewind then calls save_memory).
void snes_overlay_set_state_ops(const SnesOverlayStateOps *ops);
const SnesOverlayStateOps *snes_overlay_state_ops(void);

// The netplay layer's side of the shared save-state menu.
struct SnesOverlayNetplayOps {
  int (*active)(void);        // a session runs (default: the runtime's netplay service)
  int (*is_host)(void);       // this peer drives the menu
  int (*menu_open)(void);     // asks for a synchronised pause; true when accepted (host only)
  int (*menu_ready)(void);    // every peer has reached the pause frame
  int (*menu_pausing)(void);  // a synchronised pause is under way
  void (*menu_close)(void);   // asks every peer to resume
  void (*menu_cursor)(int slot);
  int (*menu_save)(int slot);  // true when the request was accepted
  int (*menu_load)(int slot);
};
void snes_overlay_set_netplay_ops(const SnesOverlayNetplayOps *ops);
const SnesOverlayNetplayOps *snes_overlay_netplay_ops(void);

}  // extern "C"
