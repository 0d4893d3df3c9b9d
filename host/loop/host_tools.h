// Start-up tools the host hands its options to: the input script (--script)
// and the frame dump (--framedump). The subsystems that own them fill the
// table; without one, start-up reports the tool as not available and goes on.
#pragma once
#include <cstdint>

extern "C" {

struct HostToolHooks {
  bool (*load_script)(const char *path);     // LoadScript: false when the script cannot be used
  bool (*framedump_init)(const char *folder);  // FrameDump_Init
  // FrameDump_Present and FrameDump_Ppu of each composed frame (frame number,
  // 32-bit pixels, pitch in bytes, width, height).
  void (*framedump_present)(uint32_t frame, const uint32_t *pixels, uint32_t pitch, uint32_t width,
                            uint32_t height);
  // STATE_TRACE: one line for the frame just simulated (after its capture).
  void (*state_trace)(uint32_t frame);
};
void quillon_host_set_tool_hooks(const HostToolHooks *hooks);
const HostToolHooks *quillon_host_tool_hooks(void);

}  // extern "C"
