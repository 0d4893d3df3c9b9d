// Model operations for console hardware this game's console lacks: Transfer
// Paks in the controller ports, PlayStation memory cards, the cartridge solar
// sensor and the FMV optimisation offer. Each guards its own arguments (null
// model, port or slot out of range, null path) and ignores what it cannot take.
#pragma once
#include <cstdint>

struct LauncherModel;

extern "C" {

// A port's Transfer Pak is on: state 1, or state 0 with a cartridge chosen.
int launcher_model_tpak_enabled(const LauncherModel *m, int32_t port);
void launcher_model_toggle_tpak(LauncherModel *m, int32_t port);
void launcher_model_set_tpak_rom(LauncherModel *m, int32_t port, const char *path);
void launcher_model_set_tpak_save(LauncherModel *m, int32_t port, const char *path);  // "" = the runtime chooses
// Takes the cartridge and its save out; the pak state returns to "on with a cartridge".
void launcher_model_clear_tpak(LauncherModel *m, int32_t port);

// Used blocks of a card as a mask (bit n = data block n + 1), 0 when unknown.
uint32_t launcher_model_memcard_blocks_used(const LauncherModel *m, int32_t slot);
void launcher_model_toggle_memcard(LauncherModel *m, int32_t slot);
void launcher_model_set_memcard_path(LauncherModel *m, int32_t slot, const char *path);
// Writes a blank card at path and inserts it; 0 on success, -1 when the card could not be written.
int launcher_model_new_memcard(LauncherModel *m, int32_t slot, const char *path);

// Raises the "Optimize FMV Playback?" confirmation when the host offers the job.
void launcher_model_request_pgo_optimize(LauncherModel *m);

void launcher_model_set_solar_source(LauncherModel *m, int32_t source);  // 0 live, 1 fixed
void launcher_model_set_solar_manual_step(LauncherModel *m, int32_t step);  // 0..8
void launcher_model_set_solar_zip(LauncherModel *m, const char *zip);
void launcher_model_set_solar_country(LauncherModel *m, const char *country);
void launcher_model_set_solar_full_sun(LauncherModel *m, int32_t watts);  // 300..1200

}  // extern "C"
