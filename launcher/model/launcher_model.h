// LauncherModel: the launcher's whole state for one launcher run. Built by
// launcher_model_init from the host's config and settings snapshot, handed to
// every launcher operation and draw function, and ended by
// launcher_model_commit, which copies the settings out and remembers the
// chosen game file in its sidecar ("rom.cfg").
//
// Every operation takes the model first, does nothing (or answers the neutral
// value) for a null model, and clamps its arguments instead of failing. The
// model has no window: the launcher's user interface draws it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_profiles.h"
#include "launcher/launcher_records.h"

extern "C" {

// Views.
enum : int32_t {
  kLauncherViewHome = 0,
  kLauncherViewSettings = 1,
  kLauncherViewController = 2,
  kLauncherViewNetplayMode = 3,
  kLauncherViewMods = 4,
  kLauncherViewAssist = 5,
  kLauncherViewCredits = 6,
  kLauncherViewLobby = 7,
  kLauncherViewOnlineList = 8,
  kLauncherViewSignIn = 9,
};

// ROM verdicts.
enum : int32_t {
  kRomVerdictNone = 0,        // nothing identified (no file, or not yet)
  kRomVerdictVerified = 1,
  kRomVerdictNotVerified = 2,  // nothing to compare with
  kRomVerdictWrong = 3,        // a known dump, but not an acceptable one
  kRomVerdictUnknown = 4,      // no known dump
  kRomVerdictArchive = 5,
  kRomVerdictUnreadable = 6,
  kRomVerdictNotCartridge = 7,  // read, but not an image the program can run (the host's check)
};

constexpr int kLauncherMaxDiscs = 8;
constexpr int kLauncherBindButtons = 24;

// A Game Boy cartridge in a Transfer Pak, as the host's inspection reads it.
struct LauncherTpakCart {
  char cart_title[96];
  char save_info[32];  // the battery save, described
  char cart_id[16];
  int32_t cart_kind;   // 1..4 pick the coloured cartridge pictures
};

struct LauncherModel {
  // Identity (borrowed from the config).
  const char *title;
  const char *subtitle;
  const char *console_name;
  const char *rom_sidecar_name;

  // Host feature flags and texts.
  uint8_t widescreen_offered;
  uint8_t msu1_offered;
  const char *msu1_note;
  const char *msu1_patch_path;
  uint8_t msu1_patch_offer;
  uint8_t msu1_patch_dismissed;
  uint8_t sram_offered;
  const char *sram_path;
  uint8_t solar_offered;
  uint8_t in_game;
  uint8_t hotkeys_offered;
  uint8_t integer_scale_offered;
  uint8_t hdpack_offered;
  const char *password_text_path;
  const char *password_record_path;
  const char *password_label;
  const char *password_label_override;
  int32_t password_file_size;
  int32_t password_record_offset;
  char game_password[128];
  uint8_t light_gun_offered;
  uint8_t extended_binds_offered;
  RecompLauncherCMemcardInspectFn memcard_hook;
  uint8_t memcard_present[2];
  uint8_t memcard_inspected[2];
  uint32_t memcard_properties[2];
  const void *tpak_hooks;
  const void *backend_hook;
  const char *icon;
  const char *theme;
  const char *config_path;
  const char *keybinds_path;

  // Job hooks and the rebuild result.
  RecompLauncherCJobFn prepare;
  RecompLauncherCJobFn prepare_generate;
  RecompLauncherCBiosPrepareFn bios_prepare;
  const char *bios_prepare_title;
  const char *bios_prepare_note;
  const char *bios_prepare_button;
  RecompLauncherCJobFn rebuild;
  RecompLauncherCJobFn pgo_optimize;
  RecompLauncherCJobFn fmv_timing_optimize;
  const char *generate_label;
  const char *generate_help;
  const char *setup_step_title;
  const char *setup_progress_title;
  const char *generate_done_text;
  const char *scheduling_text;
  const char *exiting_text;
  uint8_t setup_required;
  uint8_t setup_step_required;
  uint8_t generate_offered;
  uint8_t auto_build_after_prepare;
  uint8_t relaunch_after_build;
  uint8_t auto_rebuild;
  uint8_t toolchain_step;
  RecompLauncherCReadyFn toolchain_is_ready;
  RecompLauncherCToolchainFn ensure_toolchain;
  RecompLauncherCUpdateAvailableFn toolchain_update_available_hook;
  RecompLauncherCTextFn toolchain_status_text;
  RecompLauncherCSidecarSingleFn sidecar_single;
  RecompLauncherCSidecarDiscSetFn sidecar_disc_set;
  void *sidecar_user;
  uint8_t host_keeps_sidecars;
  uint8_t rebuilt;
  char relaunch_path[512];
  int32_t pending_action;  // set by jobs and the user interface: 0 none, 1 play, 2 quit, 3 relaunch

  // Display tables.
  int32_t pak_ports;
  const char *const *audio_devices;
  int32_t audio_device_count;
  const char *const *renderer_labels;
  int32_t renderer_count;
  const char *const *renderer_ids;
  const char *renderer_note;
  const char *(*hotkey_default)(const char *name);
  const char *const *internal_resolution_labels;
  const int32_t *internal_resolution_values;
  int32_t internal_resolution_count;
  const char *internal_resolution_note;
  uint8_t dynamic_resolution_offered;
  uint8_t render_pipeline_offered;
  uint32_t quality_tiers;
  int32_t detected_quality;
  const char *detection_text;
  RecompLauncherCApplyQualityFn apply_quality_preset;
  RecompLauncherCDetectQualityFn detect_quality;

  // Quality baseline.
  RecompLauncherCSettings quality_baseline;
  uint8_t quality_baseline_taken;

  // Settings-offered flags.
  uint8_t controller_page_flag;
  uint8_t mouse_offered;
  uint8_t gyro_offered;
  uint8_t sharp_fractional_offered;
  uint8_t affine_filter_offered;
  uint8_t frame_blend_offered;
  uint8_t run_ahead_offered;
  uint8_t shader_offered;

  // Netplay.
  uint8_t netplay_enabled;
  uint8_t netplay_views_active;
  RecompLauncherCViewChangedFn netplay_view_changed;
  const char *const *netplay_displays;
  int32_t netplay_display_count;
  uint8_t setup_jobs_present;
  const RecompLauncherCNetplayCallbacks *netplay;
  const RecompLauncherCModProvider *mod_provider;
  const char *netplay_notice;
  RecompLauncherCRefreshFn refresh_texts;  // before each frame, on this thread
  void *refresh_texts_user;
  uint8_t ui_scratch[2];

  // ROM patch.
  uint8_t rom_patch_offered;
  const char *rom_patch_cache_dir;
  const void *rom_patch_hook;
  const char *rom_patch_expected_sha1;
  char effective_rom_path[512];

  // Aspect, layout, assist and players.
  const char *const *aspect_choices;
  int32_t aspect_choice_count;
  uint8_t aspect_row_flag;
  const char *aspect_label;
  const char *aspect_help;
  uint32_t aspect_mask;
  uint8_t display_aspect_offered;
  uint8_t adaptive_view_offered;
  const char *const *display_layouts;
  int32_t display_layout_count;
  uint8_t assist_offered;
  const char *assist_note;
  const char *credits_text;
  const char *const *assist_labels;
  int32_t assist_count;            // 0..8
  int32_t assist_capture_default;  // row index, -1 none
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t assist_default_keys[8];
  int32_t assist_default_pad[8];
  int32_t players;
  uint8_t keyboard_player_pad;  // Player 1 on the keyboard also takes the first free gamepad

  // ROM identity given by the host, links and update texts.
  uint32_t rom_crc32;
  uint8_t rom_crc32_given;
  const uint8_t (*rom_sha256)[32];
  int32_t rom_sha256_count;
  const char *const *rom_sha1_list;
  int32_t rom_sha1_count;
  const RomCatalogEntry *rom_catalog;
  int32_t rom_catalog_count;
  const char *rom_note;
  const char *unverified_note;
  RecompLauncherCDescribeRomFn describe_rom;
  void *describe_rom_user;
  RecompLauncherCDescribeRomFn check_rom;
  void *check_rom_user;
  RecompLauncherCDescribeRomFn size_rom;
  void *size_rom_user;
  const RecompLauncherCLink *links;
  int32_t link_count;
  const char *update_label;
  const char *update_status;
  RecompLauncherCActionFn update_action;
  const char *version_text;
  const char *update_note;

  // Offered rows and host lists.
  uint8_t pad_modes_offered;
  uint8_t per_player_pad_modes;
  int32_t fixed_pad_mode;
  uint8_t tpak_offered;
  uint8_t window_size_offered;
  uint8_t renderer_offered;
  uint8_t supersampling_offered;
  uint8_t antialiasing_offered;
  uint8_t texture_filter_offered;
  const char *const *texture_filter_labels;
  const int32_t *texture_filter_values;
  int32_t texture_filter_count;
  uint8_t screen_kind_offered;
  uint8_t frame_interpolation_offered;
  uint8_t spu_high_quality_offered;
  uint8_t skip_fmv_offered;
  uint8_t bios_offered;
  uint8_t rewind_offered;
  uint8_t vsync_offered;
  uint8_t perspective_textures_offered;
  uint8_t scanlines_offered;
  uint8_t fmv_filter_offered;
  uint8_t deadzone_steps;
  uint8_t identity_offered;
  uint8_t virtual_stylus_offered;
  const char *item_word;
  const char *const *languages;
  int32_t language_count;
  const char *const *rom_patterns;
  int32_t rom_pattern_count;
  const char *rom_picker_filter;
  const char *const *bios_list;
  int32_t bios_count;
  RecompLauncherCBiosCheckFn bios_check;
  RecompLauncherCBiosCheckPlainFn bios_check_plain;
  void *bios_check_user;
  const char *bios_note;
  RecompLauncherCDiscIdentifyFn disc_identify;
  RecompLauncherCSbiPairFn sbi_pair;

  // The active profile.
  const LauncherSystemProfile *profile;

  // The game file and its identification.
  uint8_t rom_loaded;
  char rom_path[512];
  char rom_sha1_hex[41];
  char rom_name[128];
  char rom_size_text[48];
  uint8_t rom_crc32_matched;
  uint8_t rom_sha256_matched;
  uint8_t rom_sha1_matched;
  int32_t rom_verdict;
  char rom_sha256_hex[65];
  char rom_crc32_hex[9];
  char rom_identified_as[128];
  char rom_message[1024];
  char rom_size_note[256];    // the header's ROM size and the file's (size_rom), "" when not said
  uint8_t rom_size_warns;     // the file holds more than its header declares
  int32_t rom_catalog_match;  // best catalog match, -1 none

  // Discs.
  const RecompLauncherCDisc *discs;
  int32_t disc_count;  // 0..8
  int32_t disc_selected;
  char disc_paths[kLauncherMaxDiscs][512];
  char disc_labels[kLauncherMaxDiscs][32];
  LauncherDiscIdentity disc_identity;

  // Working settings, defaults.
  RecompLauncherCSettings settings;
  RecompLauncherCSettings defaults;
  uint8_t defaults_available;
  uint8_t settings_file_supported;

  // View and confirmations, first-run setup.
  int32_t view;
  int32_t page_state;
  int32_t config_player;  // 0..7
  uint8_t confirm_skip_launcher;
  uint8_t confirm_pgo;
  uint8_t confirm_fmv_timing;
  uint8_t setup_modal_open;
  int32_t setup_step;  // 0 build tools, 1 BIOS and disc
  uint8_t setup_resume;
  uint8_t toolchain_ready;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  uint8_t toolchain_auto_download;
  char toolchain_zip_path[512];
  char toolchain_local_version[64];
  char toolchain_latest_version[64];

  // BIOS state.
  uint8_t bios_usable;
  uint8_t bios_verified;
  uint8_t bios_needs_build;
  char bios_message[256];
  uint8_t bios_builtin;
  uint8_t bios_error;
  uint8_t bios_confirm_switch;
  uint8_t bios_play_prompt;
  uint8_t bios_uncommitted;
  char bios_pending_path[512];
  char bios_previous_path[512];

  // Job state.
  uint8_t job_running;
  float job_anim_phase;
  float job_progress;  // -1 indeterminate
  char job_title[128];
  char job_detail[256];
  char job_error[256];
  uint8_t setup_generated;       // a generate job completed in this run
  uint8_t generate_autostarted;  // the setup started the generate job by itself once

  // Netplay page state.
  int32_t np_room_selected;  // -1 none
  char np_player_name[64];
  char np_lobby_url[256];
  char np_room_name[96];
  char np_port[16];
  char np_host_address[64];
  char np_public_address[64];
  uint8_t np_lan_room;
  char np_lan_room_address[96];
  int32_t np_input_delay;
  int32_t np_prediction_depth;
  uint8_t np_rollback;
  int32_t room_max_players;  // 2..8
  uint8_t np_mode_page;

  // Restore-defaults confirmation.
  uint8_t confirm_restore_defaults;
  uint8_t confirm_clear_sram;  // the battery save's Clear asks first
  char bind_note[200];         // a key the last binding took from another control, or ""
  char sram_note[320];         // what the last Import or Clear did, or why it could not
  uint8_t sram_note_failed;

  // Capture state and binding display tables (rows of players 1..8).
  uint8_t capture_active;
  int32_t capture_index;
  int32_t capture_slot;
  uint8_t capture_pad;
  uint8_t map_all;            // the bind-all sequence runs
  uint8_t map_all_pad;        // its current step takes a gamepad input
  int32_t map_all_step;       // 0..23
  uint8_t wait_release;       // the pad must come to rest before a press counts
  uint8_t capture_mouse_ok;   // a mouse button may answer the capture
  uint8_t assist_capture;     // the capture fills an assist row
  uint8_t camera_capture;
  int32_t camera_target;      // 0..11
  uint8_t hotkey_capture;
  int32_t hotkey_target;      // 0..17
  uint32_t player_pad_id[8];  // SDL instance of each player's gamepad, 0 none
  char pad_name[8][64];       // display name of each player's gamepad
  char key_text[8][kLauncherBindButtons][32];
  char key_text_alt[8][kLauncherBindButtons][32];
  char pad_text[8][kLauncherBindButtons][32];
  char hotkey_labels[18][32];
  char camera_key_text[12][32];  // the 3D camera actions' keys ("nes" binding file)

  // Home-page items: box art, the host's action button, the Mods notice.
  const char *boxart_path;
  const char *action_label;
  const char *action_note;
  RecompLauncherCActionFn action_callback;
  char action_status[256];
  char mod_error_text[256];

  // ROM patch state: the last status line and the prepared copy's SHA-1
  // (the prepared copy's path is effective_rom_path).
  char rom_patch_status[256];
  char rom_patch_prepared_sha1[41];

  // The settings page's note, the Mods view and the player-name dialog
  // (its edit buffer is np_player_name, the saved name settings.netplay_name,
  // the hosting lobby name np_room_name).
  uint8_t settings_saved_on_exit;
  const char *settings_save_note;  // the host's: why changes are not saved; null when they are
  int32_t mod_show_packages;  // 0 features, 1 installed packages
  char mod_search[96];
  int32_t mod_selected;
  int32_t mod_feature_selected;  // provider index of the feature in the features page's detail pane
  uint8_t name_prompt_open;
  uint8_t name_prompt_auto_shown;
  char name_prompt_message[128];

  // Netplay screens: the mode chosen on the netplay mode view, the status
  // line under the netplay views, the dialogs' flags and fields, the host's
  // local addresses and the pending invite (the rest of the netplay page's
  // state is section 20).
  int32_t netplay_mode;  // 1 LAN / Direct IP, 2 online, 0 not chosen yet
  char netplay_status[160];
  uint8_t lobby_list_requested;
  const char *netplay_disc_note;  // why the game medium cannot be used online; null when it can
  char np_preferred_ip[64];
  RecompLauncherCNetplayAddressRow host_addresses[8];
  int32_t host_address_count;  // 0..8
  uint8_t network_dialog_open;
  uint8_t host_dialog_open;
  uint8_t host_dialog_lan;
  char host_dialog_message[128];
  char host_password[64];
  int32_t host_max_players;
  uint8_t join_password_open;
  char join_password[64];
  uint8_t join_direct_open;
  char direct_ip[64];
  char direct_port[16];
  uint8_t automatch_dialog_open;
  uint8_t match_offer_seen;
  uint8_t moderation_dialog_open;
  uint8_t report_dialog_open;
  char report_target[40];  // the reported chat line's message id
  char report_target_name[64];
  int32_t report_reason;  // 0..6
  char report_note[512];
  char report_status[160];
  uint8_t input_delay_manual;
  uint8_t input_prediction_manual;
  uint8_t room_info_open;
  uint8_t room_mods_open;
  double invite_copied_at;
  char server_chat_input[256];
  int32_t server_chat_seen;
  uint8_t server_chat_refocus;
  // Invites from outside (a chat service's join request, a pasted invite).
  RecompLauncherCPollTextFn poll_external_join;
  void *poll_external_join_user;
  RecompLauncherCPollTextFn invite_text;
  RecompLauncherCAcceptTextFn invite_accept;
  void *invite_user;
  uint8_t invite_pending;
  uint8_t invite_connect_started;
  char invite_code[40];
  double invite_since;
  // The joined room's settings dialog: this machine's public address (asked once a run) and the match relay's words.
  uint8_t public_ip_fetched;
  char relay_status_text[200];
  // Hardware of the other console profiles: Transfer Pak cartridges as
  // the host's inspection describes them, and the BIOS file a game names.
  uint8_t tpak_cart_valid[4];
  LauncherTpakCart tpak_cart[4];
  const char *bios_name;  // null: the game names no BIOS file
};

// ---- Building, views, defaults, commit

void launcher_model_init(LauncherModel *model, const RecompLauncherCSettings *settings,
                         const RecompLauncherCConfig *config, const char *rom_path);
// The host's configuration into the model, as launcher_model_init copies it
// first (tests check that every field crosses).
void launcher_model_copy_config(LauncherModel *model, const RecompLauncherCConfig *config);
// Views 0..9; larger values are ignored. Entering a netplay view (3, 7, 8, 9)
// tells the host once; returning home tells it they were left.
void launcher_model_set_view(LauncherModel *model, int32_t view);
// Controller configuration of a player (clamped to 0..7).
void launcher_model_open_config(LauncherModel *model, int32_t player);
int launcher_model_can_restore_defaults(const LauncherModel *model);
void launcher_model_request_restore_defaults(LauncherModel *model);
void launcher_model_cancel_restore_defaults(LauncherModel *model);
void launcher_model_restore_defaults(LauncherModel *model);
// Copies the working settings out (when given) and remembers the game file.
void launcher_model_commit(LauncherModel *model, RecompLauncherCSettings *settings_out);

// ---- Derived values and clamps

int launcher_model_netplay_room_max_players(const LauncherModel *model, int for_create);
int launcher_model_pak_ports(const LauncherModel *model);
void launcher_model_apply_internal_resolution_settings(LauncherModel *model);
int32_t launcher_model_normalize_texture_filter(const LauncherModel *model, int32_t value);
void launcher_model_apply_renderer_settings(LauncherModel *model);
// The display-aspect row's label: the host's list entry when it gives a list,
// else the name config.ini stores ("4:3", "8:7", "1:1"; out of range reads as 0).
const char *launcher_model_aspect_label(const LauncherModel *model);
void launcher_model_password_reload(LauncherModel *model);
void lm_inspect_memcard(LauncherModel *model, int card);
void launcher_model_refresh_bios_status(LauncherModel *model);

// ---- Remembered-game sidecars

// Reads the sidecar in the current folder, then in the executable's folder;
// 1 with the first stored path that resolves to a readable file.
int lm_try_cached_rom_name(const char *sidecar_name, char out[1024]);
// The sidecar's path in `dir` (a name with a folder part is used alone).
int lm_cache_candidate_path(const char *dir, const char *name, char *out, size_t size);
// Rewrites (or, for an empty path, removes) the sidecar in `dir`.
void lm_write_sidecar_in_dir(const char *dir, const char *name, const char *path);
// The executable's folder (a module path of 1..259 characters cut at its last separator).
int lm_exe_folder(char *out, size_t size);
// The path callbacks of the last config given to launcher_model_init (process-wide).
void lm_set_path_hooks(RecompLauncherCPathFn portable_path, RecompLauncherCPathFn resolve_stored_path);

// ---- ROM identification

// Chooses the game file: records it, reads it, identifies it.
void launcher_model_set_rom(LauncherModel *model, const char *path);
// Identifies a whole file already in memory.
void lm_identify_rom(LauncherModel *model, const uint8_t *bytes, size_t size);
// The one-line headline; returns the whole headline's length.
int launcher_model_rom_headline(const LauncherModel *model, char *buf, size_t size);
// The multi-line report; returns its length (0 for a null or empty buffer).
int launcher_model_rom_report(const LauncherModel *model, char *buf, size_t size);
// What the game needs, e.g. "the ROM it was built from (SHA-256 ...)".
void lm_rom_requirement(const LauncherModel *model, char out[640]);
int launcher_model_rom_has_fingerprint(const LauncherModel *model);
const char *launcher_model_rom_path(const LauncherModel *model);
const char *launcher_model_effective_rom_path(const LauncherModel *model);
int launcher_model_rom_verified(const LauncherModel *model);
// True when the chosen file was refused (unreadable, an archive, or not an
// image the program can run): nothing may play, generate or remember it.
int launcher_model_rom_refused(const LauncherModel *model);

// ---- Disc slots (disc-based profiles)

int launcher_model_disc_count(const LauncherModel *model);
int launcher_model_disc_selected(const LauncherModel *model);
int launcher_model_disc_number(const LauncherModel *model, int slot);
const char *launcher_model_disc_label(LauncherModel *model, int slot);
const char *launcher_model_disc_path(const LauncherModel *model, int slot);
void launcher_model_select_disc(LauncherModel *model, int slot);
void launcher_model_set_disc_path(LauncherModel *model, int slot, const char *path);
const char *launcher_model_disc_suggested_name(const LauncherModel *model, int slot);
int launcher_model_disc_ready(const LauncherModel *model, int slot);
int launcher_model_discs_ready_count(const LauncherModel *model);

// ---- Play gates (what the PLAY button needs)

// 1 when a readable game file is chosen, an offered and switched-on ROM patch
// has its file, the dump is verified where the host demands it, the BIOS
// check passed where a BIOS applies and no setup job runs.
int launcher_model_can_launch(const LauncherModel *model);
// The profile offers a BIOS choice.
int launcher_model_bios_applies(const LauncherModel *model);
// A BIOS applies and its last check did not pass.
int launcher_model_bios_missing(const LauncherModel *model);
// Play must first ask about a retail BIOS that is not built in.
int launcher_model_bios_blocks_play(const LauncherModel *model);
void launcher_model_bios_play_prompt(LauncherModel *model);
// Prepares the switched-on ROM patch into the patched-ROM cache
// ("<cache>/<game sha1>-<patch sha1><ext>", published by rename); true when
// the launch may go on (also when nothing needs patching). The status line
// says why it failed.
int launcher_model_prepare_rom_patch(LauncherModel *model);
// Chooses the patch file (empty switches patching off) and forgets the prepared copy.
void launcher_model_set_rom_patch(LauncherModel *model, const char *path);
void launcher_model_clear_rom_patch(LauncherModel *model);
void launcher_model_toggle_rom_patch(LauncherModel *model);
const char *launcher_model_rom_patch_status(const LauncherModel *model);
// Switching "Skip launcher on boot" off happens at once; on asks first.
void launcher_model_request_skip_toggle(LauncherModel *model);
void launcher_model_skip_confirm(LauncherModel *model);
void launcher_model_skip_cancel(LauncherModel *model);
// Players shown on the home page (1..8).
int launcher_model_visible_player_count(const LauncherModel *model);
// "Dashboard" .. "Lobby" for views 0..7, else "".
const char *launcher_view_name(int32_t view);

// ---- The player's files (battery save, password, MSU-1 copy)

// Keeps an existing save as "<save>.bak", then copies the chosen file over it.
void launcher_model_import_sram(LauncherModel *model, const char *path);
// Keeps an existing save as "<save>.bak" and removes it.
void launcher_model_clear_sram(LauncherModel *model);
// Clear on the home card asks first; the answer clears (above) or cancels.
void launcher_model_request_clear_sram(LauncherModel *model);
void launcher_model_cancel_clear_sram(LauncherModel *model);
// Stores a 12-digit password (digits 1..8; spaces and "-" skipped) in the
// password record, or the text as one line in the text file when no record
// is offered; anything else is ignored.
void launcher_model_password_commit(LauncherModel *model, const char *text);
// Patches a copy of the game file with the host's MSU-1 patch ("<name>.msu1<ext>"
// beside it) and selects the copy; the original is never written.
void launcher_model_apply_msu1_patch(LauncherModel *model);
void launcher_model_skip_msu1_patch(LauncherModel *model);

}  // extern "C"
