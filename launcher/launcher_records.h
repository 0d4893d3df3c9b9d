// The two plain records that cross between a host and the launcher:
// `RecompLauncherCConfig` says what the game and the host offer (titles, ROM
// identity, which settings rows exist, label tables, job hooks, the netplay
// table, the mod provider), and `RecompLauncherCSettings` is the settings
// snapshot the host seeds before the launcher runs and reads back after it.
//
// A field the host leaves zero means "not offered" or "none" throughout.
// Texts are UTF-8; every text and table the config points at is owned by the
// host and must outlive the launcher run. The records are an in-process
// interface: host and launcher are built together, so the order of the fields
// that only the user interface reads is free.
#pragma once
#include <cstddef>
#include <cstdint>

#include "netplay/launcher_netplay_callbacks.h"
#include "netplay/netplay_launch_record.h"

extern "C" {

struct RecompLauncherCModProvider;  // the mod runtime's launcher table
struct RecompLauncherCSettings;

// ---- Host-side records the config points at

// A known dump of the game (the host's catalog). Empty digests are not compared.
struct RomCatalogEntry {
  const char *dump_name;    // human name; "the supported ROM" when empty
  const char *dump_sha256;  // hexadecimal or empty
  const char *dump_sha1;    // hexadecimal or empty
  const char *dump_crc32;   // eight hexadecimal digits or empty
  int32_t dump_accepted;    // this dump is acceptable for this build
  const char *dump_note;    // sentence added when the player chose it but it is not acceptable
};

// One disc slot of a disc-based profile's catalog.
struct RecompLauncherCDisc {
  int32_t disc_number;  // 0 or less: slot index plus 1
  const char *label;
  const char *path;
};

// The disc identity of disc-based profiles (the host's format; only these fields matter here).
struct LauncherDiscIdentity {
  char serial[16];
  char region[8];
  uint32_t flags;
  int32_t known;
};

// A link row on the home page (32 bytes on 64-bit hosts).
struct RecompLauncherCLink {
  const char *label;
  const char *url;
  const char *tooltip;
  int32_t netplay;  // also shown on the netplay pages
};

// What a BIOS check reports (BIOS-based profiles).
struct LauncherBiosCheck {
  int32_t usable;
  int32_t verified;
  char message[256];
  int32_t needs_build;
  int32_t builtin;
};

// What a memory-card inspection reports (other profiles).
struct LauncherMemcardInfo {
  uint32_t properties;  // bit set shown by the media panel
  int32_t present;
};

// Progress sink handed to every job hook: fraction (-1 indeterminate) and a status text.
typedef void (*RecompLauncherCProgressFn)(void *job, float progress, const char *text);
// Long jobs (prepare, generate, rebuild, optimise): game file in; output path and message out.
typedef int (*RecompLauncherCJobFn)(const char *game_path, char *output, size_t output_size, char *message,
                                    size_t message_size, RecompLauncherCProgressFn progress, void *job);
// Toolchain install: mode 0 archive (its path given), 1 download, 2 download the update.
typedef int (*RecompLauncherCToolchainFn)(int mode, const char *archive, char *message, size_t message_size,
                                          RecompLauncherCProgressFn progress, void *job);
// BIOS preparation: BIOS path in; message out.
typedef int (*RecompLauncherCBiosPrepareFn)(const char *bios_path, char *message, size_t message_size,
                                            RecompLauncherCProgressFn progress, void *job);
typedef int (*RecompLauncherCReadyFn)(void);
typedef int (*RecompLauncherCUpdateAvailableFn)(char *version, size_t version_size, char *note, size_t note_size);
typedef const char *(*RecompLauncherCTextFn)(void);
// Stored (root-relative) form of a path and back; the host's path services fit these.
typedef bool (*RecompLauncherCPathFn)(const char *path, char *out, size_t out_size);
typedef int (*RecompLauncherCDescribeRomFn)(void *user, const uint8_t *bytes, size_t size, char *out,
                                            size_t out_size);
typedef int (*RecompLauncherCDiscIdentifyFn)(const char *path, LauncherDiscIdentity *out);
typedef int (*RecompLauncherCSbiPairFn)(const char *disc_path, const char *sbi_path, char *out, size_t out_size,
                                        char *error, size_t error_size);
typedef int (*RecompLauncherCBiosCheckFn)(void *user, const char *bios_path, const char *game_path,
                                          LauncherBiosCheck *result);
typedef int (*RecompLauncherCBiosCheckPlainFn)(const char *bios_path, LauncherBiosCheck *result);
typedef int (*RecompLauncherCMemcardInspectFn)(const char *path, LauncherMemcardInfo *out);
typedef void (*RecompLauncherCSidecarSingleFn)(void *user, const char *game_path, const char *bios_path);
typedef void (*RecompLauncherCSidecarDiscSetFn)(void *user, const char *const *disc_paths, int count,
                                                const char *bios_path);
typedef void (*RecompLauncherCViewChangedFn)(int active);
typedef void (*RecompLauncherCApplyQualityFn)(int tier, RecompLauncherCSettings *settings);
typedef int (*RecompLauncherCDetectQualityFn)(void);
// A host action (update button, game-panel action): status text out; nonzero closes the launcher.
typedef int (*RecompLauncherCActionFn)(char *status, size_t status_size);
// Called on the launcher's thread before each frame is drawn, so that a host
// can bring texts that another thread produced into the ones the launcher shows.
typedef void (*RecompLauncherCRefreshFn)(void *user);
typedef int (*RecompLauncherCPollTextFn)(void *user, char *out, size_t out_size);
typedef int (*RecompLauncherCAcceptTextFn)(void *user, const char *text);

// ---- RecompLauncherCConfig: what the host offers

struct RecompLauncherCConfig {
  // Identity and ROM identity.
  const char *title;     // null: "Unknown Game"
  const char *subtitle;  // null: empty; the desktop host passes the region in parentheses
  uint32_t rom_crc32;
  int32_t rom_crc32_given;
  const uint8_t (*rom_sha256)[32];  // raw digests of acceptable ROMs
  int64_t rom_sha256_count;
  const char *const *rom_sha1_list;  // hexadecimal
  int64_t rom_sha1_count;

  int32_t widescreen_offered;
  int32_t players;  // 0 means 2; clamped to 1..8 and to the profile's maximum
  // Player 1 on the keyboard plays with the first free gamepad as well, as the
  // game seats pads (its gamepad is on): the launcher seats that pad there too.
  int32_t keyboard_player_pad;
  int32_t msu1_offered;
  int32_t reserved0;
  const char *msu1_note;
  const char *msu1_patch_path;
  const char *sram_path;     // null hides the save row
  const char *console_name;  // selects the profile; config.ini rows only for "SUPER NINTENDO"
  const char *theme;         // null: default theme
  const char *config_path;   // null or empty: "config.ini"; also locates "launcher-window.ini"
  const char *keybinds_path;

  int32_t pad_modes_offered;
  int32_t per_player_pad_modes;
  int32_t fixed_pad_mode;  // 0..2
  int32_t tpak_offered;
  uint32_t aspect_mask;  // bit n: display-aspect value n may be chosen
  int32_t window_size_offered;
  int32_t renderer_offered;
  int32_t supersampling_offered;
  int32_t antialiasing_offered;
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;
  int32_t frame_interpolation_offered;
  int32_t spu_high_quality_offered;
  int32_t skip_fmv_offered;
  int32_t display_card_flag;
  int32_t reserved1;
  int32_t bios_offered;
  int32_t deadzone_steps;  // dead zones move in steps of 5 up to 50
  const char *item_word;   // null: "ROM"
  const char *const *languages;
  int32_t language_count;
  RecompLauncherCDiscIdentifyFn disc_identify;
  RecompLauncherCMemcardInspectFn memcard_hooks;
  const void *backend_hook;  // copied for the window loop
  const char *const *aspect_choices;
  int32_t aspect_choice_count;
  int32_t aspect_row_flag;
  const char *const *audio_devices;
  int32_t audio_device_count;
  const char *const *renderer_labels;
  int32_t renderer_count;
  const char *const *renderer_ids;
  const char *renderer_note;
  // The key a [KeyMap] name is on without a line ("" for none); null: the launcher's own list.
  const char *(*hotkey_default)(const char *name);
  int32_t pak_ports;  // 0..4
  const void *tpak_hooks;
  int32_t controller_page_flag;
  int32_t mouse_offered;
  int32_t integer_scale_offered;
  int32_t hdpack_offered;

  // Game password.
  const char *password_text_path;
  const char *password_label;
  const char *password_record_path;
  const char *password_label_override;
  int32_t password_file_size;  // 2048 when 0 or less
  int32_t password_record_offset;

  int32_t light_gun_offered;
  int32_t solar_offered;
  int32_t adaptive_view_offered;
  int32_t netplay_offered;
  const RecompLauncherCNetplayCallbacks *netplay;  // null: no online play
  int32_t netplay_resume;  // open on the online pages (2: on the LAN / Direct IP ones)
  const char *netplay_lan_room;

  // Setup and jobs (filled by the regeneration host).
  int32_t setup_required;
  int64_t setup_panel_value;
  RecompLauncherCJobFn prepare;
  const char *generate_label;
  const char *generate_help;
  const char *rom_sidecar_name;  // null or empty: "rom.cfg"
  RecompLauncherCSidecarSingleFn sidecar_single;
  void *sidecar_user;
  const RecompLauncherCModProvider *mod_provider;  // null hides the mods page
  int32_t gyro_offered;
  int32_t sharp_fractional_offered;
  int32_t affine_filter_offered;
  const char *const *display_layouts;
  int32_t display_layout_count;
  int32_t generate_offered;
  const char *setup_step_title;
  const char *setup_progress_title;
  const char *generate_done_text;
  RecompLauncherCJobFn prepare_generate;
  RecompLauncherCJobFn rebuild;
  int32_t auto_build_after_prepare;
  int32_t relaunch_after_build;
  const char *scheduling_text;
  const char *exiting_text;
  RecompLauncherCJobFn pgo_optimize;
  const char *pgo_title;
  const char *pgo_note;
  RecompLauncherCJobFn fmv_timing_optimize;
  const char *fmv_timing_title;
  const char *fmv_timing_note;
  int32_t setup_step_required;
  int32_t toolchain_step;
  RecompLauncherCReadyFn toolchain_is_ready;
  RecompLauncherCToolchainFn ensure_toolchain;
  int32_t perspective_textures_offered;
  int32_t rewind_offered;
  int32_t vsync_offered;
  int32_t setup_jobs_present;
  RecompLauncherCUpdateAvailableFn toolchain_update_available;
  RecompLauncherCTextFn toolchain_status_text;
  const char *aspect_label;
  const char *aspect_help;
  const RecompLauncherCSettings *defaults;  // null hides restore-defaults
  // Non-empty: the settings cannot be saved (a read-only config.ini, a folder
  // that cannot be written), said on the Settings page.
  const char *settings_save_note;
  int32_t assist_offered;
  const char *assist_note;
  const char *credits_text;
  int32_t extended_binds_offered;
  const char *const *assist_labels;
  int32_t assist_count;  // 0..8
  int32_t identity_offered;
  const void *pad_database;
  int32_t shader_offered;
  int32_t fmv_filter_offered;
  const int32_t *assist_default_keys;  // eight values
  const int32_t *assist_default_pad;   // eight values
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t rom_patch_offered;
  const char *rom_patch_cache_dir;
  const void *rom_patch_hook;
  const char *rom_patch_expected_sha1;
  const RecompLauncherCDisc *discs;
  int32_t disc_count;
  const char *icon;  // window icon image file
  RecompLauncherCSidecarDiscSetFn sidecar_disc_set;
  int32_t virtual_stylus_offered;
  RecompLauncherCSbiPairFn sbi_pair;
  int32_t frame_blend_offered;
  int32_t run_ahead_offered;
  int32_t display_aspect_offered;
  int32_t in_game;  // launcher runs from inside the game: config.ini rows are not loaded
  int32_t hotkeys_offered;
  int32_t scanlines_offered;
  const char *const *netplay_displays;
  int32_t netplay_display_count;  // 0..16
  const char *const *rom_patterns;
  int32_t rom_pattern_count;
  const char *rom_picker_filter;

  // BIOS (BIOS-based profiles).
  const char *const *bios_list;
  int32_t bios_count;
  const char *const *bios_patterns;
  int32_t bios_pattern_count;
  const char *bios_picker_filter;
  RecompLauncherCBiosCheckFn bios_check;
  RecompLauncherCBiosCheckPlainFn bios_check_plain;
  void *bios_check_user;
  const char *bios_note;
  int32_t host_keeps_sidecars;

  const char *const *internal_resolution_labels;
  const int32_t *internal_resolution_values;
  int32_t internal_resolution_count;
  const char *internal_resolution_note;
  int32_t dynamic_resolution_offered;
  int32_t render_pipeline_offered;
  RecompLauncherCViewChangedFn netplay_view_changed;
  RecompLauncherCBiosPrepareFn bios_prepare;
  const char *bios_prepare_title;
  const char *bios_prepare_note;
  const char *bios_prepare_button;
  int32_t assist_capture_default;  // counted from 1; out of range: none

  // Graphics quality presets.
  uint32_t quality_tiers;  // bit 0 Low .. bit 3 Ultra
  int32_t detected_quality;
  const char *detection_text;
  RecompLauncherCApplyQualityFn apply_quality_preset;
  RecompLauncherCDetectQualityFn detect_quality;

  const char *const *texture_filter_labels;
  const int32_t *texture_filter_values;
  int32_t texture_filter_count;
  const RomCatalogEntry *rom_catalog;
  int32_t rom_catalog_count;
  const char *rom_note;  // appended to every mismatch report
  // Shown beside a readable dump when the build carries no identity to check it
  // against (where the digests go); the launcher has a plain text of its own.
  const char *unverified_note;
  RecompLauncherCDescribeRomFn describe_rom;
  void *describe_rom_user;
  // Whether the bytes are an image the program can run: 1, or 0 with the
  // reason written to `out` for the player. Null: every readable file is taken.
  RecompLauncherCDescribeRomFn check_rom;
  void *check_rom_user;
  // The ROM size the image's header declares against what the file holds, as
  // one sentence in `out`: 1 when they agree as a cartridge's do, 2 when the
  // file holds more than its header says (said as a warning), 0 with nothing
  // to compare. Null: the sizes are not said.
  RecompLauncherCDescribeRomFn size_rom;
  void *size_rom_user;
  const RecompLauncherCLink *links;
  int32_t link_count;

  // Update button and version line.
  const char *update_label;
  const char *update_status;
  RecompLauncherCActionFn update_action;
  const char *version_text;
  const char *update_note;
  const char *update_busy_text;
  const char *update_done_text;
  const char *update_failed_text;

  RecompLauncherCPathFn portable_path;
  RecompLauncherCPathFn resolve_stored_path;
  int32_t auto_rebuild;

  // Items only the user interface reads.
  const char *boxart_path;
  const char *action_label;
  const char *action_note;
  RecompLauncherCActionFn action_callback;
  const char *netplay_notice;  // non-empty: online play is blocked with this text
  RecompLauncherCRefreshFn refresh_texts;
  void *refresh_texts_user;
  int32_t in_game_launcher_supported;
  RecompLauncherCPollTextFn poll_external_join;
  void *poll_external_join_user;
  RecompLauncherCPollTextFn invite_text;
  RecompLauncherCAcceptTextFn invite_accept;
  void *invite_user;
};

// ---- RecompLauncherCSettings: the settings snapshot

struct RecompLauncherCSettings {
  int32_t OutputMethod;  // 0 SDL renderer, 1 SDL software renderer, 2 OpenGL
  int32_t WindowScale;
  int32_t Fullscreen;  // 0 windowed, 1 borderless, 2 exclusive
  int32_t IgnoreAspectRatio;
  int32_t LinearFiltering;
  int32_t widescreen;
  int32_t reserved0;
  int32_t EnableAudio;
  int32_t AudioFreq;
  int32_t Volume;  // 0..100
  int32_t SourceP1, SourceP2, SourceP3, SourceP4, SourceP5, SourceP6, SourceP7, SourceP8;  // 0 none, 1 keys, 2 pad
  int32_t DeadzoneP1, DeadzoneP2, DeadzoneP3, DeadzoneP4, DeadzoneP5, DeadzoneP6, DeadzoneP7, DeadzoneP8;  // percent
  int32_t SkipLauncher;
  int32_t Msu1Enabled;
  char Msu1Dir[512];
  int32_t pad_mode[8];
  int32_t DisplayAspect;  // 0 "4:3", 1 "8:7", 2 "1:1"; or an index into the host's aspect list
  int32_t window_width;   // 960, 1280, 1600 or 1920
  int32_t renderer_index;
  int32_t supersampling;  // 1..4
  int32_t antialiasing;   // 0, 2, 4 or 8
  int32_t texture_filter;
  int32_t screen_kind;
  int32_t frame_interpolation;
  int32_t interpolation_fps;  // 0 display refresh, 90, 120, 144, 165 or 240
  int32_t spu_high_quality;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;
  char bios_path[512];
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  char audio_device[128];  // empty: system default
  char tpak_rom[4][512];
  char tpak_save[4][512];
  int32_t tpak_enabled[4];
  int32_t mouse_enabled;
  float mouse_sensitivity;  // 0.01..0.5
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_binds[3];  // console button per mouse button, -1 none
  int32_t integer_scale;
  int32_t hd_pack;
  char hd_pack_dir[512];
  int32_t widescreen_cells;  // 1..16; 0 means 8
  int32_t adaptive_view;
  char netplay_name[64];
  RecompLauncherCNetplayLaunch netplay_launch;
  char GuidP1[40], GuidP2[40], GuidP3[40], GuidP4[40], GuidP5[40], GuidP6[40], GuidP7[40], GuidP8[40];
  float gyro_sensitivity;  // 0.25..4.0
  int32_t sharp_fractional;
  int32_t affine_filter;
  char solar_postal_code[16];
  char solar_country[8];
  int32_t solar_source;
  int32_t solar_level;
  int32_t solar_full_sun;
  int32_t screen_layout;
  int32_t geometry_correction;
  int32_t perspective_textures;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_tools_enabled;
  int32_t key_binds[8][24];
  int32_t pad_binds[8][24];
  int32_t fast_forward_speed;
  int32_t assist_key_binds[8];
  int32_t assist_pad_binds[8];
  int32_t RewindDepth;
  int32_t RewindInterval;
  char console_nickname[64];
  char Shader[512];
  int32_t fmv_filter;  // 1..4
  int32_t VSync;       // 1 on, 2 off, 3 adaptive
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_source[512];
  char rom_patched_sha1[41];
  char rom_patched_crc32[11];
  int32_t RewindEnabled;
  int32_t disc_number;
  int32_t virtual_stylus;
  int32_t FrameBlend;
  int32_t RunAhead;  // 0..4
  char Renderer[64];
  int32_t pad_slot[8];  // gamepad instance per player plus 1; 0 none
  int32_t scanlines;
  int32_t scanline_strength;  // 1..100; 0 reads as 50
  int32_t netplay_display;
  int32_t internal_resolution;
  int32_t zapper_mouse, zapper_crosshair;  // 1 on, -1 off, 0 unset
  int32_t dynamic_resolution, dynamic_resolution_min, render_thread, present_thread, frame_generation;
  int32_t quality_preset;       // 1 Low .. 4 Ultra, 5 Custom
  int32_t quality_base_preset;  // preset that Custom departs from
};

}  // extern "C"
