// The mod runtime's flat interface: plain functions with unmangled names
// through which the host, the console and the game's plug-ins reach it.
// Results are 0 for refusal or failure and 1 for success. Every entry point
// catches every exception, prints "mods: <name> failed: <reason>" and leaves
// the reason in the last error. Main thread only.
//
// Start-up order for the host: snes_mod_runtime_set_rom_catalog_c,
// snes_mod_runtime_initialize_c (the "mods/preloaded" folder beside the
// executable), snes_mod_runtime_commit_c (the chosen ROM) before the game
// starts, snes_mod_runtime_activate_plugins_c after SnesInit.
//
// The console's per-frame tick, audio-port filter and synthetic battery-RAM
// size (snes_mod_runtime_frame_tick_c, snes_mod_runtime_filter_apu_write_c,
// snes_mod_runtime_synthetic_sram_size_c) are declared with the runtime's
// mod services, which this runtime fills on its first use.
#pragma once
#include <cstdint>

#include "runtime/cart/rom_identity.h"
#include "runtime/services/mod_services.h"

extern "C" {

typedef void (*SnesModPluginFn)(void);
typedef int (*SnesModApuWriteFn)(uint32_t address, uint32_t value);

// Registration; callable at any time, also from static constructors.
// Binds a trusted plug-in id to its activation function; 0 for null
// arguments, an invalid id or an id bound to another function.
int snes_mod_register_activation_plugin(const char *id, SnesModPluginFn activate);
// As above, and marks the plug-in as presentation-only.
int snes_mod_register_presentation_plugin(const char *id, SnesModPluginFn activate);
// Appends a reset callback (kept for good; each function once).
int snes_mod_register_reset_callback(SnesModPluginFn fn);
// Appends a per-frame callback (emptied at every activation).
int snes_mod_register_frame_callback(SnesModPluginFn fn);
// Appends an audio-port write filter (emptied at every activation).
int snes_mod_register_apu_write_callback(SnesModApuWriteFn fn);
// Asks for synthetic battery RAM: a power of two from 1,024 to 131,072 bytes;
// the first accepted size holds until the next activation.
int snes_mod_request_synthetic_sram_c(uint32_t size);

// Host start-up.
// Hands over the host's ROM catalog (kept by pointer, passed on to ROM checks).
void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision *entries, int32_t count);
// Initialises on the mods directory (null: "mods") for the game's catalog id
// and the accepted ROM's SHA-256 (64 lowercase hex digits).
int snes_mod_runtime_initialize_c(const char *mods_dir, const char *game_id, const char *rom_sha256);
// Commits the selection for the ROM at rom_path (null or empty: no ROM check).
int snes_mod_runtime_commit_c(const char *rom_path);
// Runs the reset callbacks, then the committed plug-ins in plug-in id order.
void snes_mod_runtime_activate_plugins_c(void);
// The last error; never null, empty when there is none.
const char *snes_mod_runtime_last_error_c(void);

// Temporary selections (the in-game launcher): begin returns 1 when one is
// open afterwards; end returns to the saved selection, keeping picked files.
int snes_mod_runtime_begin_temporary_c(void);
void snes_mod_runtime_end_temporary_c(void);

// Queries for plug-ins and the host.
// 1 when the feature of the package's selected version is on.
int snes_mod_runtime_feature_enabled_c(const char *package_id, const char *feature_id);
// The option's current value into out (cut to size - 1, always terminated).
int snes_mod_runtime_feature_option_value_c(const char *package_id, const char *feature_id, const char *option_id,
                                            char *out, uint32_t out_size);
// The resolved path of a feature's resource; 0 and an empty buffer when there
// is none or it does not fit.
int snes_mod_runtime_resource_path_c(const char *package_id, const char *feature_id, const char *resource_id,
                                     char *out, uint32_t out_size);
// The install folder of a package version (null or empty version: the
// selected one); 0 and an empty buffer when there is none or it does not fit.
int snes_mod_runtime_package_root_c(const char *package_id, const char *version, char *out, uint32_t out_size);

// On-screen notices of the last commit (a music pack that cannot be used):
// the oldest into out (cut, terminated) and removed; 0 when none is left.
int snes_mod_runtime_take_notice_c(char *out, uint32_t out_size);

// Package transfer between peers.
// The digest of an installed version (null or empty version: the selected
// one) as 64 lowercase hex digits into out (at least 65 bytes). 1 when it was
// computed; with no buffer, 1 tells only that it could be.
int snes_mod_runtime_package_digest_c(const char *package_id, const char *version, char *out, uint32_t out_size);
// Packs an installed version into a new heap blob (free it with
// snes_mod_runtime_free_blob_c) and its digest (a buffer of 65 bytes, or
// null). 0 with the reason in error on failure.
int snes_mod_runtime_export_package_c(const char *package_id, const char *version, void **blob, uint32_t *size,
                                      char *digest, uint32_t digest_size, char *error, uint32_t error_size);
void snes_mod_runtime_free_blob_c(void *blob);
// Installs a received blob whose SHA-256 must equal expected_digest (any
// case), replacing an installed copy of the same version, rescans and selects
// that version. id and version receive what was installed; when they hold
// text on entry, that is the id and version that were asked for, and a
// package naming others is refused. 0 with the reason in error on failure;
// nothing touches the disk before the digest matched.
int snes_mod_runtime_install_blob_c(const void *data, uint32_t size, const char *expected_digest, char *id,
                                    uint32_t id_size, char *version, uint32_t version_size, char *error,
                                    uint32_t error_size);

}  // extern "C"
