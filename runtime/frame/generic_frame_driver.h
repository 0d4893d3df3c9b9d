// The generic frame driver for games registered as variants: starts at the
// reset vector or a boot policy, runs fixed frames of 357,368 master clocks
// and draws with the host-pointer HDMA player. Emulation thread only.
#pragma once
#include <cstdint>

struct RtlGameInfo;

extern "C" {

struct SnesBootPolicyPoke {
  uint32_t address;  // 24-bit
  uint8_t value;
  uint8_t reserved[3];
};
struct SnesBootPolicy {
  SnesBootPolicyPoke pokes[8];
  uint32_t poke_count;  // clamped to 8
  uint32_t entry_pc;    // 0: the reset vector
};

// A static game record for the variant (id copied, at most 63 characters;
// "variant" when null or empty).
RtlGameInfo *snes_generic_frame_driver_game_info(const char *variant_id);
void snes_generic_frame_driver_set_boot_policy(const SnesBootPolicy *policy);
const SnesBootPolicy *snes_generic_frame_driver_boot_policy(void);
void snes_generic_frame_driver_run_frame(void);
void snes_generic_frame_driver_draw_ppu_frame(void);
void snes_generic_frame_driver_reset(void);

}  // extern "C"
