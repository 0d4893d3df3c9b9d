/*
 * Fills the launcher's model from the host's config and the stored settings, and keeps it
 * consistent while the launcher runs. launcher_model_init clears the model, copies the config,
 * then corrects each group of settings against what the config and the system profile offer. Its
 * order matters: the profile comes before the pad, row and mouse steps, and the game file before
 * the BIOS check. Later calls change the view, restore defaults or read cards and passwords again,
 * and launcher_model_commit hands the settings back and may remember the game file. Many strings
 * and tables stay the host's own, held by pointer, so they must outlive the model.
 */
#include "launcher/model/launcher_model.h"

#include "launcher/model/launcher_worker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/base/paths.h"
#include "launcher/model/launcher_memcard_format.h"
#include "launcher/model/launcher_settings.h"
#include "launcher/launcher_text.h"

namespace {

// Expects lo <= hi. Clamp(0, 0, -1) gives -1, which is no index, so callers that clamp to count -
// 1 first make sure the count is above zero.
template <typename T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

bool OneOf(int32_t v, std::initializer_list<int32_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// A value off the list goes to the default, not to the nearest entry: a depth of 120 becomes 50,
// not 100.
void ValidateRewind(RecompLauncherCSettings *s) {
  if (!OneOf(s->RewindDepth, {50, 100, 150, 200})) s->RewindDepth = 50;
  if (!OneOf(s->RewindInterval, {1, 4, 8, 12, 15, 30})) s->RewindInterval = 15;
}

// Takes over the host's offer: flags become 0 or 1, and negative counts become 0. The settings are
// not touched. A few groups (netplay displays, texture filters, discs) are written only when the
// config fills them properly; otherwise they keep what the model held, which is zero after the
// memset in launcher_model_init.
void CopyConfig(LauncherModel *m, const RecompLauncherCConfig *c) {
  m->title = c->title ? c->title : "Unknown Game";
  m->subtitle = c->subtitle ? c->subtitle : "";
  m->console_name = c->console_name;
  m->rom_sidecar_name = c->rom_sidecar_name;

  m->widescreen_offered = c->widescreen_offered != 0;
  m->msu1_offered = c->msu1_offered != 0;
  m->msu1_note = c->msu1_note;
  m->msu1_patch_path = c->msu1_patch_path;
  m->sram_offered = c->sram_path != nullptr;
  m->sram_path = c->sram_path;
  m->solar_offered = c->solar_offered != 0;
  m->in_game = c->in_game != 0;
  m->hotkeys_offered = c->hotkeys_offered != 0;
  m->integer_scale_offered = c->integer_scale_offered != 0;
  m->hdpack_offered = c->hdpack_offered != 0;
  m->password_text_path = c->password_text_path;
  m->password_record_path = c->password_record_path;
  m->password_label = c->password_label ? c->password_label : "Password";
  m->password_label_override = c->password_label_override;
  m->password_file_size = c->password_file_size > 0 ? c->password_file_size : 2048;
  m->password_record_offset = c->password_record_offset;
  m->light_gun_offered = c->light_gun_offered != 0;
  m->extended_binds_offered = c->extended_binds_offered != 0;
  m->memcard_hook = c->memcard_hooks;
  m->tpak_hooks = c->tpak_hooks;
  m->backend_hook = c->backend_hook;
  m->icon = c->icon;
  m->theme = c->theme;
  m->config_path = c->config_path;
  m->keybinds_path = c->keybinds_path;

  m->prepare = c->prepare;
  m->prepare_generate = c->prepare_generate;
  m->bios_prepare = c->bios_prepare;
  m->bios_prepare_title = c->bios_prepare_title;
  m->bios_prepare_note = c->bios_prepare_note;
  m->bios_prepare_button = c->bios_prepare_button;
  m->rebuild = c->rebuild;
  m->pgo_optimize = c->pgo_optimize;
  m->fmv_timing_optimize = c->fmv_timing_optimize;
  m->generate_label = c->generate_label;
  m->generate_help = c->generate_help;
  m->setup_step_title = c->setup_step_title;
  m->setup_progress_title = c->setup_progress_title;
  m->generate_done_text = c->generate_done_text;
  m->scheduling_text = c->scheduling_text;
  m->exiting_text = c->exiting_text;
  m->setup_required = c->setup_required != 0;
  m->setup_step_required = c->setup_step_required != 0;
  m->generate_offered = c->generate_offered != 0;
  m->auto_build_after_prepare = c->auto_build_after_prepare != 0;
  m->relaunch_after_build = c->relaunch_after_build != 0;
  m->auto_rebuild = c->auto_rebuild != 0;
  m->toolchain_step = c->toolchain_step != 0;
  m->toolchain_is_ready = c->toolchain_is_ready;
  m->ensure_toolchain = c->ensure_toolchain;
  m->toolchain_update_available_hook = c->toolchain_update_available;
  m->toolchain_status_text = c->toolchain_status_text;
  m->sidecar_single = c->sidecar_single;
  m->sidecar_disc_set = c->sidecar_disc_set;
  m->sidecar_user = c->sidecar_user;
  m->host_keeps_sidecars = c->host_keeps_sidecars != 0;

  m->pak_ports = Clamp(c->pak_ports, 0, 4);
  m->audio_devices = c->audio_devices;
  m->audio_device_count = std::max(0, c->audio_device_count);
  m->renderer_labels = c->renderer_labels;
  m->renderer_count = std::max(0, c->renderer_count);
  m->renderer_ids = c->renderer_ids;
  m->renderer_note = c->renderer_note;
  m->hotkey_default = c->hotkey_default;
  m->settings_save_note = c->settings_save_note;
  m->internal_resolution_labels = c->internal_resolution_labels;
  m->internal_resolution_values = c->internal_resolution_values;
  m->internal_resolution_count = std::max(0, c->internal_resolution_count);
  m->internal_resolution_note = c->internal_resolution_note;
  m->dynamic_resolution_offered = c->dynamic_resolution_offered != 0;
  m->render_pipeline_offered = c->render_pipeline_offered != 0;
  m->quality_tiers = c->quality_tiers;
  m->detected_quality = c->detected_quality;
  m->detection_text = c->detection_text;
  m->apply_quality_preset = c->apply_quality_preset;
  m->detect_quality = c->detect_quality;

  m->controller_page_flag = c->controller_page_flag != 0;
  m->mouse_offered = c->mouse_offered != 0;
  m->gyro_offered = c->gyro_offered != 0;
  m->sharp_fractional_offered = c->sharp_fractional_offered != 0;
  m->affine_filter_offered = c->affine_filter_offered != 0;
  m->frame_blend_offered = c->frame_blend_offered != 0;
  m->run_ahead_offered = c->run_ahead_offered != 0;
  m->shader_offered = c->shader_offered != 0;

  // Needs both the offer and the callback table, so code that has tested netplay_enabled may use
  // m->netplay without a null test. The reverse does not hold: the table is stored even when
  // netplay is not offered.
  m->netplay_enabled = c->netplay_offered && c->netplay;
  m->netplay_view_changed = c->netplay_view_changed;
  m->setup_jobs_present = c->setup_jobs_present != 0;
  m->netplay = c->netplay;
  m->mod_provider = c->mod_provider;
  m->netplay_notice = c->netplay_notice;
  m->refresh_texts = c->refresh_texts;
  m->refresh_texts_user = c->refresh_texts_user;
  m->boxart_path = c->boxart_path;
  m->action_label = c->action_label;
  m->action_note = c->action_note;
  m->action_callback = c->action_callback;
  m->poll_external_join = c->poll_external_join;
  m->poll_external_join_user = c->poll_external_join_user;
  m->invite_text = c->invite_text;
  m->invite_accept = c->invite_accept;
  m->invite_user = c->invite_user;
  if (m->netplay_enabled && c->netplay_displays) {
    m->netplay_displays = c->netplay_displays;
    m->netplay_display_count = Clamp(c->netplay_display_count, 0, 16);
  }

  m->rom_patch_offered = c->rom_patch_offered != 0;
  m->rom_patch_cache_dir = c->rom_patch_cache_dir;
  m->rom_patch_hook = c->rom_patch_hook;
  m->rom_patch_expected_sha1 = c->rom_patch_expected_sha1;

  m->aspect_choices = c->aspect_choices;
  // A missing table forces its count to zero, so later code can test the count alone before it
  // indexes. The other counted tables below follow the same rule.
  m->aspect_choice_count = c->aspect_choices ? std::max(0, c->aspect_choice_count) : 0;
  m->aspect_row_flag = c->aspect_row_flag != 0;
  m->aspect_label = c->aspect_label;
  m->aspect_help = c->aspect_help;
  m->aspect_mask = c->aspect_mask;
  m->display_aspect_offered = c->display_aspect_offered != 0;
  m->adaptive_view_offered = c->adaptive_view_offered != 0;
  m->display_layouts = c->display_layouts;
  m->display_layout_count = c->display_layouts ? std::max(0, c->display_layout_count) : 0;
  m->assist_offered = c->assist_offered != 0;
  m->assist_note = c->assist_note;
  m->credits_text = c->credits_text;
  m->assist_labels = c->assist_labels;
  m->assist_count = Clamp(c->assist_count, 0, 8);
  // The config counts assists from 1 and the model from 0, with -1 for none. With four assists, 3
  // becomes 2, while 0 and 5 both become -1. The limit is the assist_count clamped just above.
  m->assist_capture_default =
      (c->assist_capture_default < 1 || c->assist_capture_default > m->assist_count) ? -1
                                                                                      : c->assist_capture_default - 1;
  // A minimum below 1 becomes 2, and the maximum is raised to the minimum if it is lower, so the
  // range is never empty: 0 and 1 give 2 and 2.
  m->fast_forward_min = c->fast_forward_min < 1 ? 2 : c->fast_forward_min;
  m->fast_forward_max = std::max(c->fast_forward_max, m->fast_forward_min);
  // Zero means the host gave no number and yields 2; other values are clamped, so 12 becomes 8 and
  // -1 becomes 1.
  m->players = c->players == 0 ? 2 : Clamp(c->players, 1, 8);
  m->keyboard_player_pad = c->keyboard_player_pad ? 1 : 0;

  m->rom_crc32 = c->rom_crc32;
  m->rom_crc32_given = c->rom_crc32_given != 0;
  m->rom_sha256 = c->rom_sha256;
  // Clamped as a 64-bit number before it is narrowed to 32 bits, so a huge count cannot wrap to a
  // wrong one.
  m->rom_sha256_count = c->rom_sha256 ? int32_t(Clamp<int64_t>(c->rom_sha256_count, 0, 1 << 20)) : 0;
  m->rom_sha1_list = c->rom_sha1_list;
  m->rom_sha1_count = c->rom_sha1_list ? int32_t(Clamp<int64_t>(c->rom_sha1_count, 0, 1 << 20)) : 0;
  m->rom_catalog = c->rom_catalog;
  m->rom_catalog_count = c->rom_catalog ? std::max(0, c->rom_catalog_count) : 0;
  m->rom_note = c->rom_note;
  m->unverified_note = c->unverified_note;
  m->describe_rom = c->describe_rom;
  m->describe_rom_user = c->describe_rom_user;
  m->check_rom = c->check_rom;
  m->check_rom_user = c->check_rom_user;
  m->size_rom = c->size_rom;
  m->size_rom_user = c->size_rom_user;
  m->links = c->links;
  m->link_count = c->links ? std::max(0, c->link_count) : 0;
  m->update_label = c->update_label;
  m->update_status = c->update_status;
  m->update_action = c->update_action;
  m->version_text = c->version_text;
  m->update_note = c->update_note;

  m->pad_modes_offered = c->pad_modes_offered != 0;
  m->per_player_pad_modes = c->per_player_pad_modes != 0;
  m->fixed_pad_mode = Clamp(c->fixed_pad_mode, 0, 2);
  m->tpak_offered = c->tpak_offered != 0;
  m->window_size_offered = c->window_size_offered != 0;
  m->renderer_offered = c->renderer_offered != 0;
  m->supersampling_offered = c->supersampling_offered != 0;
  m->antialiasing_offered = c->antialiasing_offered != 0;
  m->texture_filter_offered = c->texture_filter_offered != 0;
  // Labels, values and count are taken together or not at all. With no list,
  // launcher_model_normalize_texture_filter falls back to plain 0 or 1.
  if (c->texture_filter_labels && c->texture_filter_values && c->texture_filter_count > 0) {
    m->texture_filter_labels = c->texture_filter_labels;
    m->texture_filter_values = c->texture_filter_values;
    m->texture_filter_count = c->texture_filter_count;
  }
  m->screen_kind_offered = c->screen_kind_offered != 0;
  m->frame_interpolation_offered = c->frame_interpolation_offered != 0;
  m->spu_high_quality_offered = c->spu_high_quality_offered != 0;
  m->skip_fmv_offered = c->skip_fmv_offered != 0;
  m->bios_offered = c->bios_offered != 0;
  m->rewind_offered = c->rewind_offered != 0;
  m->vsync_offered = c->vsync_offered != 0;
  m->perspective_textures_offered = c->perspective_textures_offered != 0;
  m->scanlines_offered = c->scanlines_offered != 0;
  m->fmv_filter_offered = c->fmv_filter_offered != 0;
  m->deadzone_steps = c->deadzone_steps != 0;
  m->identity_offered = c->identity_offered != 0;
  m->virtual_stylus_offered = c->virtual_stylus_offered != 0;
  m->item_word = c->item_word;
  m->languages = c->languages;
  m->language_count = c->languages ? std::max(0, c->language_count) : 0;
  m->rom_patterns = c->rom_patterns;
  m->rom_pattern_count = c->rom_patterns ? std::max(0, c->rom_pattern_count) : 0;
  m->rom_picker_filter = c->rom_picker_filter;
  m->bios_list = c->bios_list;
  m->bios_count = c->bios_list ? std::max(0, c->bios_count) : 0;
  m->bios_check = c->bios_check;
  m->bios_check_plain = c->bios_check_plain;
  m->bios_check_user = c->bios_check_user;
  m->bios_note = c->bios_note;
  m->disc_identify = c->disc_identify;
  m->sbi_pair = c->sbi_pair;

  // The disc catalog: its leading entries that name a file, at most 8.
  if (c->discs && c->disc_count > 0 && c->discs[0].path && c->discs[0].path[0]) {
    // Counting stops at the first entry without a path, so the usable discs are one unbroken run:
    // paths for entries 0, 1 and 3 but not 2 give a count of 2.
    int n = 0;
    while (n < c->disc_count && n < kLauncherMaxDiscs && c->discs[n].path && c->discs[n].path[0]) n++;
    m->discs = c->discs;
    m->disc_count = n;
  }
  // The hooks are set without reference to a model, so they are replaced even when the config
  // leaves them null; otherwise those of an earlier config would stay in force.
  lm_set_path_hooks(c->portable_path, c->resolve_stored_path);
}

// Prepares the fields of the netplay pages. A stored player name wins over the one the host
// suggests, and it has to be settled first because the page's name and the room name are both made
// from it: "Player" gives "Player's Lobby". Without a name the room name is left as it was, empty
// during init.
void NetplayPageDefaults(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  RecompLauncherCSettings &s = m->settings;
  if (!s.netplay_name[0] && np && np->cb_player_name) lm_copy(s.netplay_name, np->cb_player_name(np->user), 63);
  lm_copy(m->np_player_name, s.netplay_name);
  if (np && np->cb_default_url) lm_copy(m->np_lobby_url, np->cb_default_url(np->user), 255);
  if (s.netplay_name[0]) std::snprintf(m->np_room_name, sizeof m->np_room_name, "%s's Lobby", s.netplay_name);
  lm_copy(m->np_port, "7777");
  lm_copy(m->np_host_address, "127.0.0.1");
  lm_copy(m->np_public_address, "Detecting...");
  m->np_room_selected = -1;
  m->host_max_players = 2;
  m->np_input_delay = 6;
  m->np_prediction_depth = 10;
  m->np_rollback = 1;
}

// Brings stored settings into the range of the rows the host offers. Settings behind a row that is
// not offered are mostly left as they are, so they survive the trip through the launcher;
// screen_layout is an exception and goes to 0 when there are no layouts.
void RowClamps(LauncherModel *m) {
  RecompLauncherCSettings &s = m->settings;
  if (m->display_aspect_offered) {
    if (m->aspect_choice_count > 0) {
      s.DisplayAspect = Clamp(s.DisplayAspect, 0, m->aspect_choice_count - 1);
    } else if (m->aspect_mask) {
      int32_t v = Clamp(s.DisplayAspect, 0, 2);
      // Bit v of the mask says that aspect v is offered, and aspect 0 needs no bit. A missing
      // aspect steps down to the next lower one: with only bit 1 set, a stored 2 becomes 1; with
      // only bit 2 set, a stored 1 becomes 0.
      if (v > 0 && !(m->aspect_mask & (1u << v))) {
        int32_t lower = v - 1;
        v = (lower != 0 && (m->aspect_mask & (1u << lower))) ? lower : 0;
      }
      s.DisplayAspect = v;
    }
  }
  s.screen_layout = m->display_layout_count > 0 ? Clamp(s.screen_layout, 0, m->display_layout_count - 1) : 0;
  if (m->window_size_offered && !OneOf(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
  if (m->supersampling_offered) {
    if (s.supersampling == 0) s.supersampling = 1;
    s.supersampling = std::min(s.supersampling, 4);
    launcher_model_apply_internal_resolution_settings(m);
  }
  if (m->screen_kind_offered) {
    // The profile tells how many screen kinds its system has; without that number four are
    // assumed.
    int kinds = m->profile && m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count : 4;
    s.screen_kind = Clamp(s.screen_kind, 0, kinds - 1);
  }
  if (m->texture_filter_offered) s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
  if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  // Called without a condition because the function itself returns when no renderer choice is
  // offered.
  launcher_model_apply_renderer_settings(m);
  if (m->frame_interpolation_offered && !OneOf(s.interpolation_fps, {0, 90, 120, 144, 165, 240}))
    s.interpolation_fps = 0;
  if (m->vsync_offered && (s.VSync < 1 || s.VSync > 3)) s.VSync = 1;
  if (m->language_count > 0) s.language = Clamp(s.language, 0, m->language_count - 1);
  if (m->deadzone_steps) {
    // The integer division rounds down to a multiple of five before the clamp: 23 becomes 20, and
    // 57 becomes 55 and then 50. Player 2 shares the result.
    s.DeadzoneP1 = Clamp(s.DeadzoneP1 / 5 * 5, 0, 50);
    s.DeadzoneP2 = s.DeadzoneP1;
  }
}

// Fills in or limits the mouse, gyro and widescreen cell settings. It reads m->profile without a
// null test, so the profile must be resolved before this runs.
void MouseGyroCells(LauncherModel *m) {
  RecompLauncherCSettings &s = m->settings;
  if (m->mouse_offered) {
    // A sensitivity of zero or less is taken to mean that the mouse was never set up, so the whole
    // group gets its defaults, including the input source of player 1. With a positive value only
    // the sensitivity is limited, and the player's binds and inversions stay.
    if (s.mouse_sensitivity <= 0.0f) {
      s.SourceP1 = 1;
      s.mouse_enabled = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_binds[0] = 0;
      s.mouse_binds[1] = 2;
      s.mouse_binds[2] = -1;
    } else {
      s.mouse_sensitivity = Clamp(s.mouse_sensitivity, 0.01f, 0.5f);
    }
  }
  if (m->gyro_offered)
    s.gyro_sensitivity = s.gyro_sensitivity > 0.0f ? Clamp(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
  // Zero stands for not set and becomes 8; other values are held between 1 and 16.
  if (m->profile->feature_flags[kProfileFlagWidescreenCells])
    s.widescreen_cells = s.widescreen_cells == 0 ? 8 : Clamp(s.widescreen_cells, 1, 16);
}

// Settles the pad mode of all eight players, whatever the number of players in the game. Needs
// m->profile when modes are chosen per player.
void PadModes(LauncherModel *m) {
  if (!m->pad_modes_offered) return;
  RecompLauncherCSettings &s = m->settings;
  const int32_t *sources = &s.SourceP1;
  for (int p = 0; p < 8; p++) {
    // With one mode for everybody the host's fixed mode replaces whatever was stored.
    if (!m->per_player_pad_modes) {
      s.pad_mode[p] = m->fixed_pad_mode;
      continue;
    }
    if (m->profile->pad_mode_count > 0) {
      // The profile's list decides which modes exist. A stored id that is not on it, perhaps from
      // other settings, falls back to the first entry.
      bool known = false;
      for (int i = 0; i < m->profile->pad_mode_count; i++) known |= m->profile->pad_modes[i].id == s.pad_mode[p];
      if (!known) s.pad_mode[p] = m->profile->pad_modes[0].id;
    } else {
      // Without a list, an unset mode becomes 1, and a player whose source is 1 gets mode 2
      // whatever was stored.
      if (s.pad_mode[p] == 0) s.pad_mode[p] = 1;
      if (sources[p] == 1) s.pad_mode[p] = 2;
    }
  }
}

// The sidecars are tried in order: the configured name, then "rom.cfg", then
// "disc.cfg", each only when the configured name is not already it.
const char *SidecarName(const LauncherModel *m) {
  return (m->rom_sidecar_name && m->rom_sidecar_name[0]) ? m->rom_sidecar_name : "rom.cfg";
}

// Stops at the first sidecar that yields a name and leaves it in out. The comparison uses the last
// part of the configured name, so "data/rom.cfg" also rules out a second try with "rom.cfg". With
// nothing configured the tries are "rom.cfg" and then "disc.cfg".
bool ChooseFromSidecars(const LauncherModel *m, char out[1024]) {
  const char *name = SidecarName(m);
  if (lm_try_cached_rom_name(name, out)) return true;
  const char *last = launcher_file_name_part(name);
  if (!lps_streq_ci(last, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", out)) return true;
  if (!lps_streq_ci(last, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", out)) return true;
  return false;
}

// Puts the player back on the netplay pages when the config asks for it. It sets the view directly
// instead of going through launcher_model_set_view, so it has to give the netplay_view_changed
// notice itself. It must run after init has reset the view to Home, or that reset would undo it.
void ResumeOnlinePages(LauncherModel *m, const RecompLauncherCConfig *c) {
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  if (!c || !c->netplay_resume || !m->netplay_enabled || !np) return;
  int in_room = np->cb_in_lobby ? np->cb_in_lobby(np->user) : 0;
  if (!m->netplay_views_active) {
    m->netplay_views_active = 1;
    if (m->netplay_view_changed) m->netplay_view_changed(1);
  }
  m->view = kLauncherViewNetplayMode;
  m->np_mode_page = 1;
  // The page the match came from: the LAN / Direct IP rooms or the online ones.
  m->netplay_mode = c->netplay_resume == 2 ? 1 : 2;
  // Still in a room: the page takes rollback and input delay from the host's callbacks, not from
  // the defaults set earlier. A LAN address marks the room as a LAN room.
  if (in_room) {
    if (c->netplay_lan_room && c->netplay_lan_room[0]) {
      m->np_lan_room = 1;
      lm_copy(m->np_lan_room_address, c->netplay_lan_room, 95);
    } else {
      m->np_lan_room = 0;
      m->np_lan_room_address[0] = 0;
    }
    if (np->cb_rollback_get) m->np_rollback = np->cb_rollback_get(np->user) ? 1 : 0;
    if (np->cb_input_delay_get) {
      int d = np->cb_input_delay_get(np->user);
      // A delay below 2 is not accepted and becomes the page's default of 6; 2 and above are kept.
      m->np_input_delay = d < 2 ? 6 : d;
    }
  } else {
    m->np_lan_room = 0;
    m->np_lan_room_address[0] = 0;
  }
}

// Decides which setup step the launcher starts on: 0 for the toolchain, 1 for what follows it. It
// reads setup_modal_open, so that flag must be final before the call.
void ToolchainAtStart(LauncherModel *m) {
  if (!m->toolchain_step) {
    m->setup_step = 1;
    m->toolchain_ready = 1;
    return;
  }
  // A missing readiness hook counts as not ready.
  m->toolchain_ready = m->toolchain_is_ready && m->toolchain_is_ready() ? 1 : 0;
  if (!m->toolchain_ready) {
    if (m->toolchain_status_text) {
      if (const char *t = m->toolchain_status_text()) lm_copy(m->job_detail, t, 255);
    }
  } else if (m->toolchain_update_available_hook) {
    char version[64] = {}, note[64] = {};
    if (m->toolchain_update_available_hook(version, sizeof version, note, sizeof note)) {
      m->toolchain_update_available = 1;
      lm_copy(m->toolchain_local_version, version, 63);
      lm_copy(m->toolchain_latest_version, note, 63);
    }
  }
  // With the dialog open, step 0 is shown when the toolchain is not ready, or when it is ready but
  // has an update that was not skipped. toolchain_update_skipped serves directly as the step
  // number: 0 stays on the toolchain, 1 moves on.
  if (m->setup_modal_open)
    m->setup_step = !m->toolchain_ready ? 0 : m->toolchain_update_available ? m->toolchain_update_skipped : 1;
  else
    m->setup_step = 1;
}

// Resets the binding texts of both players before real binds are shown. The button count comes
// from the profile but is capped at the size of the tables; without a profile it is 12.
void BindingTables(LauncherModel *m) {
  int buttons = m->profile ? std::min<int>(m->profile->button_count, kLauncherBindButtons) : 12;
  for (int b = 0; b < buttons; b++) {
    // kP1Defaults is read for the first twelve buttons only, and only for player 1's keyboard;
    // further buttons and the other tables start unbound.
    lm_copy(m->key_text[0][b], b < 12 ? kP1Defaults[b] : "(unbound)");
    lm_copy(m->key_text[1][b], "(unbound)");
    lm_copy(m->pad_text[0][b], "(unbound)");
    lm_copy(m->pad_text[1][b], "(unbound)");
  }
  for (auto &label : m->hotkey_labels) label[0] = 0;
}

}  // namespace

// Takes a config into a model that already exists. Settings and view stay as they are, and none of
// the later steps of launcher_model_init is repeated.
extern "C" void launcher_model_copy_config(LauncherModel *model, const RecompLauncherCConfig *config) {
  CopyConfig(model, config);
}

// Builds the whole model from nothing, so it comes before the other calls. Null settings start
// from zeros, which many of the steps below replace with defaults, and a null config offers no
// extras. Later steps rely on earlier ones, so keep the order when adding one.
extern "C" void launcher_model_init(LauncherModel *model, const RecompLauncherCSettings *settings,
                                    const RecompLauncherCConfig *config, const char *rom_path) {
  if (!model) return;
  LauncherModel *m = model;
  // Must come before the memset: a job started earlier may still name this model in its record,
  // and clearing the model wipes job_running.
  lm_prep_disown(m);
  std::memset(m, 0, sizeof *m);  // step 1 (this platform's paths are UTF-8 bytes: no code-page note)
  // Zero is a valid index for these two, so "none" has to be set explicitly after the memset.
  m->disc_selected = -1;
  m->rom_catalog_match = -1;
  if (config) {
    CopyConfig(m, config);
  } else {
    // The same values CopyConfig makes from an all-zero config, except that the item word is fixed
    // here and not left to the profile.
    m->title = "Unknown Game";
    m->subtitle = "";
    m->players = 2;
    m->item_word = "ROM";
    m->assist_capture_default = -1;
    m->fast_forward_min = 2;
    m->fast_forward_max = 2;
    lm_set_path_hooks(nullptr, nullptr);
  }
  RecompLauncherCSettings &s = m->settings;
  if (settings) s = *settings;

  // Without displays the count is zero, so any stored index ends up as 0.
  if (s.netplay_display < 0 || s.netplay_display >= m->netplay_display_count) s.netplay_display = 0;
  // disc_number counts from 1 and disc_selected from 0. With three discs, 2 selects index 1, while
  // 0 selects the first and 9 the last.
  if (m->disc_count > 0) m->disc_selected = Clamp(s.disc_number - 1, 0, m->disc_count - 1);
  ValidateRewind(&s);
  // A patch cannot be enabled without a path, and without the offer a stored path is dropped as
  // well.
  if (m->rom_patch_offered) {
    if (!s.rom_patch_path[0]) s.rom_patch_enabled = 0;
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = 0;
  }
  s.rom_patch_source[0] = 0;
  s.rom_patched_sha1[0] = 0;
  s.rom_patched_crc32[0] = 0;
  if (s.fast_forward_speed < 1) s.fast_forward_speed = m->fast_forward_min;
  s.fast_forward_speed = Clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);

  if (config && config->assist_default_keys && config->assist_default_pad) {
    // The size copied is that of the model's arrays, so the host's tables must be at least as
    // long, even when assist_count is smaller.
    std::memcpy(m->assist_default_keys, config->assist_default_keys, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pad, config->assist_default_pad, sizeof m->assist_default_pad);
    for (int i = 0; i < m->assist_count; i++) {
      // A bind of zero means not set and takes the host's default; the player's own binds are
      // kept.
      if (s.assist_key_binds[i] == 0) s.assist_key_binds[i] = m->assist_default_keys[i];
      if (s.assist_pad_binds[i] == 0) s.assist_pad_binds[i] = m->assist_default_pad[i];
    }
  } else {
    // Without both tables from the host, the binds that came in with the settings serve as the
    // defaults.
    std::memcpy(m->assist_default_keys, s.assist_key_binds, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pad, s.assist_pad_binds, sizeof m->assist_default_pad);
  }

  if (m->sharp_fractional_offered) {
    s.LinearFiltering = s.LinearFiltering ? 1 : 0;
    // Linear filtering and sharp fractional scaling exclude each other, and linear wins when both
    // are stored.
    if (s.LinearFiltering) s.sharp_fractional = 0;
  }
  if (m->frame_blend_offered) s.FrameBlend = s.FrameBlend ? 1 : 0;
  if (m->run_ahead_offered) s.RunAhead = Clamp(s.RunAhead, 0, 4);

  // A launch request that came in with the settings must not carry over into this run, since the
  // settings are handed back at commit.
  std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);  // step 10
  NetplayPageDefaults(m);

  if (config && config->defaults) {
    // Copied whole, so restoring later does not depend on the host's struct.
    m->defaults = *config->defaults;
    m->defaults_available = 1;
  }
  if (!m->adaptive_view_offered) s.adaptive_view = 0;
  // A stored zero counts as enabled and only a negative value as disabled; from here on the field
  // holds 1 or 0.
  for (int32_t &e : s.memcard_enabled) e = e >= 0 ? 1 : 0;

  // From here on the steps read m->profile, several of them without a null test.
  m->profile = launcher_profile_for_config(config);
  if (!m->item_word || !m->item_word[0]) m->item_word = m->profile->item_word ? m->profile->item_word : "ROM";
  if (m->profile->max_players > 0) m->players = Clamp(m->players, 1, m->profile->max_players);

  // The largest room offered.
  m->room_max_players = launcher_model_netplay_room_max_players(m, 0);
  // Runs after the page defaults and the room size are set: the host is given the size, and a
  // negative answer keeps the default of rollback on.
  if (m->netplay_enabled && m->netplay->cb_create_default_rollback) {
    int r = m->netplay->cb_create_default_rollback(m->netplay->user, m->room_max_players);
    if (r >= 0) m->np_rollback = r ? 1 : 0;
  }

  PadModes(m);
  RowClamps(m);
  MouseGyroCells(m);

  // The game file: the one proposed (the command line's) even when it cannot be
  // read, so the player sees which file and why rather than another one
  // remembered; without one the sidecars are asked.
  char cached[1024];
  if (rom_path && rom_path[0])
    launcher_model_set_rom(m, rom_path);
  else if (ChooseFromSidecars(m, cached))
    launcher_model_set_rom(m, cached);
  else
    launcher_model_set_rom(m, rom_path);

  launcher_model_password_reload(m);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);

  // View state (a resumed netplay page overrides it below).
  m->view = kLauncherViewHome;
  m->page_state = 0;
  m->config_player = 0;
  m->setup_modal_open = 0;
  m->setup_step = 1;
  m->toolchain_ready = m->toolchain_update_available = m->toolchain_update_skipped = 0;
  m->toolchain_auto_download = 1;
  m->toolchain_local_version[0] = m->toolchain_latest_version[0] = 0;
  m->bios_confirm_switch = m->bios_play_prompt = 0;
  m->job_anim_phase = 0.0f;
  m->job_progress = -1.0f;
  m->job_title[0] = m->job_detail[0] = m->job_error[0] = 0;
  m->setup_generated = m->generate_autostarted = 0;
  m->rebuilt = 0;

  // Without the toolchain step the hooks are dropped, so one left in the config cannot be reached
  // through the model.
  if (!m->toolchain_step) {
    m->toolchain_is_ready = nullptr;
    m->ensure_toolchain = nullptr;
    m->toolchain_update_available_hook = nullptr;
  }
  // The check hook is given the game's path, so the game file must already be set. The flags it
  // leaves are read when the setup dialog is decided below.
  launcher_model_refresh_bios_status(m);
  ResumeOnlinePages(m, config);

  if (m->setup_jobs_present) {
    // A path alone is not enough: a size text of "--" also counts as having no file.
    bool no_file = !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0;
    // A BIOS that merely needs a build does not open the dialog by itself.
    bool bios_blocks = m->bios_offered && !m->bios_usable && !m->bios_needs_build;
    if (m->setup_required || no_file || bios_blocks) m->setup_modal_open = 1;
  }
  // Follows the decision about the dialog, because the starting step depends on it.
  ToolchainAtStart(m);
  BindingTables(m);
}

// Changes the page and tells the host when the player enters or leaves netplay. A view outside 0
// to 9 is ignored.
extern "C" void launcher_model_set_view(LauncherModel *m, int32_t view) {
  if (!m || view < 0 || view > 9) return;
  bool netplay_view = view == 3 || view == 7 || view == 8 || view == 9;
  // The notice is given on a change only, so moving between netplay pages does not repeat it.
  // Going to another page, such as the controller page, keeps netplay active; only Home ends it.
  if (netplay_view && m->netplay_enabled && !m->netplay_views_active) {
    m->netplay_views_active = 1;
    if (m->netplay_view_changed) m->netplay_view_changed(1);
  } else if (view == kLauncherViewHome && m->netplay_views_active) {
    m->netplay_views_active = 0;
    if (m->netplay_view_changed) m->netplay_view_changed(0);
  }
  if (m->view == kLauncherViewNetplayMode && view != kLauncherViewNetplayMode) m->np_mode_page = 0;
  m->view = view;
}

// Opens the controller page for a player from 0 to 7; 9 is taken as 7. The view is set directly,
// so the host gets no netplay notice.
extern "C" void launcher_model_open_config(LauncherModel *m, int32_t player) {
  if (!m) return;
  // A binding note belongs to the page of the player it was said on.
  if (m->config_player != Clamp(player, 0, 7)) m->bind_note[0] = 0;
  m->config_player = Clamp(player, 0, 7);
  m->view = kLauncherViewController;
}

extern "C" int launcher_model_can_restore_defaults(const LauncherModel *m) { return m && m->defaults_available; }

// Only raises the question to the player; the settings change in launcher_model_restore_defaults.
extern "C" void launcher_model_request_restore_defaults(LauncherModel *m) {
  if (m && m->defaults_available) m->confirm_restore_defaults = 1;
}

extern "C" void launcher_model_cancel_restore_defaults(LauncherModel *m) {
  if (m) m->confirm_restore_defaults = 0;
}

// Replaces the entire settings struct, so no current choice is kept. Rewind and run-ahead are
// checked again because the defaults were stored just as the host gave them.
extern "C" void launcher_model_restore_defaults(LauncherModel *m) {
  if (!m || !m->defaults_available) return;
  m->settings = m->defaults;
  ValidateRewind(&m->settings);
  m->settings.RunAhead = Clamp(m->settings.RunAhead, 0, 4);
  m->confirm_restore_defaults = 0;
}

// Ends a run: the settings go back to the caller in any case, and the path of the game file is
// written to the sidecars only if it passes each test below. The next init without a proposed file
// finds it there through ChooseFromSidecars.
extern "C" void launcher_model_commit(LauncherModel *m, RecompLauncherCSettings *settings_out) {
  if (!m) return;
  if (settings_out) *settings_out = m->settings;
  // No sidecar is written when the host has setup jobs, when there are several discs or for a
  // disc-based system.
  if (m->setup_jobs_present || m->disc_count > 1 || m->profile->feature_flags[kProfileFlagDiscBased]) return;
  // A missing, unreadable or refused file is not remembered, so a later start is not led back to
  // it.
  if (!m->rom_path[0] || !launcher_file_readable(m->rom_path) || launcher_model_rom_refused(m)) return;
  // With anything to compare against, only a verified file is remembered.
  if (launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m)) return;
  char full[kQuillonPathMax];
  // The path is read back into a buffer of 1024 bytes, so a longer one is skipped rather than cut
  // short.
  if (!quillon_abspath(m->rom_path, full, sizeof full) || std::strlen(full) > 1023) return;
  const char *name = SidecarName(m);
  // Written once with no folder named and once more in the folder lm_exe_folder gives, if there is
  // one.
  lm_write_sidecar_in_dir(nullptr, name, full);
  char exe_dir[kQuillonPathMax];
  if (lm_exe_folder(exe_dir, sizeof exe_dir)) lm_write_sidecar_in_dir(exe_dir, name, full);
}

// The result is between 2 and 8. The host's answer replaces the player count only if it is at
// least 2: with four players, an answer of 1 leaves 4, and an answer of 16 is cut to 8 at the end.
extern "C" int launcher_model_netplay_room_max_players(const LauncherModel *m, int for_create) {
  if (!m) return 2;
  int n = m->players < 1 ? 2 : m->players;
  if (m->netplay_enabled) {
    n = Clamp(n, 2, 8);
    if (m->netplay->cb_create_max_slots) {
      int r = m->netplay->cb_create_max_slots(m->netplay->user, for_create ? 1 : 0);
      if (r >= 2) n = r;
    }
  }
  return Clamp(n, 2, 8);
}

// Starts from the number of players and applies the limits one by one, never giving more than
// four. On kSystemProfilePsx four players without the multitap get two ports. The config's
// pak_ports counts only when the profile has no pak ports of its own.
extern "C" int launcher_model_pak_ports(const LauncherModel *m) {
  if (!m) return 0;
  int n = Clamp(m->players, 1, 8);
  if (m->profile == &kSystemProfilePsx && n > 2 && !m->settings.multitap) n = 2;
  if (m->profile->has_pak_ports) n = std::min(n, 4);
  else n = std::min(n, m->pak_ports);
  return std::min(n, 4);
}

// Keeps a stored resolution that is on the host's list and otherwise takes the first entry.
// Without a list the setting is left alone.
extern "C" void launcher_model_apply_internal_resolution_settings(LauncherModel *m) {
  if (!m || !m->supersampling_offered || !m->internal_resolution_values || m->internal_resolution_count <= 0) return;
  for (int i = 0; i < m->internal_resolution_count; i++)
    if (m->internal_resolution_values[i] == m->settings.internal_resolution) return;
  m->settings.internal_resolution = m->internal_resolution_values[0];
}

// With a host list the result is a value from that list, the first one if the given value is
// unknown. Without a list only 1 is kept and everything else becomes 0.
extern "C" int32_t launcher_model_normalize_texture_filter(const LauncherModel *m, int32_t value) {
  if (!m) return 0;
  if (m->texture_filter_count > 0) {
    for (int i = 0; i < m->texture_filter_count; i++)
      if (m->texture_filter_values[i] == value) return value;
    return m->texture_filter_values[0];
  }
  return value == 1 ? 1 : 0;
}

// Makes the stored renderer fit the host's offer in one of three ways: by id when ids are given,
// by index when there are only labels, or as a plain choice of 0 or 1.
extern "C" void launcher_model_apply_renderer_settings(LauncherModel *m) {
  if (!m || !m->renderer_offered) return;
  RecompLauncherCSettings &s = m->settings;
  // The id decides and the index follows from it, so a reordered list still finds the player's
  // renderer. An empty or unknown id selects entry 0, and both fields are rewritten to agree.
  if (m->renderer_ids && m->renderer_count > 0) {
    int index = 0;
    if (s.Renderer[0])
      for (int i = 0; i < m->renderer_count; i++)
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.Renderer) == 0) {
          index = i;
          break;
        }
    s.renderer_index = index;
    lm_copy(s.Renderer, m->renderer_ids[index] ? m->renderer_ids[index] : "", 63);
  } else if (m->renderer_labels && m->renderer_count > 0) {
    // With labels only, an index in range is trusted. Otherwise the first label containing
    // "OpenGL" is chosen, or entry 0 if none has it.
    if (s.renderer_index >= 0 && s.renderer_index < m->renderer_count) return;
    s.renderer_index = 0;
    for (int i = 0; i < m->renderer_count; i++)
      if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
        s.renderer_index = i;
        break;
      }
  } else {
    s.renderer_index = s.renderer_index == 1 ? 1 : 0;
  }
}

// The host's own choices come before the built-in names. The index is clamped for the lookup only,
// and a value without a built-in name is shown as value 0.
extern "C" const char *launcher_model_aspect_label(const LauncherModel *m) {
  if (!m) return "";
  int32_t v = m->settings.DisplayAspect;
  if (m->aspect_choice_count > 0) {
    const char *label = m->aspect_choices[Clamp(v, 0, m->aspect_choice_count - 1)];
    return label ? label : "";
  }
  const char *name = launcher_display_aspect_name(v);
  return name ? name : launcher_display_aspect_name(0);
}

// Reads the game's password for display, from a binary record if its path is set and otherwise
// from a text file. The field is cleared first, so a failure leaves it empty. A bad record does
// not fall back to the text file.
extern "C" void launcher_model_password_reload(LauncherModel *m) {
  if (!m) return;
  m->game_password[0] = 0;
  if (m->password_record_path && m->password_record_path[0]) {
    FILE *f = std::fopen(m->password_record_path, "rb");
    if (!f) return;
    // Layout: seven tag bytes, a 0, a 1, twelve digits at offsets 9 to 20 and the check byte at
    // 21.
    uint8_t rec[22];
    bool ok = m->password_record_offset >= 0 && std::fseek(f, m->password_record_offset, SEEK_SET) == 0 &&
              std::fread(rec, 1, sizeof rec, f) == sizeof rec;
    std::fclose(f);
    if (!ok || std::memcmp(rec, "KVOPASS", 7) != 0 || rec[7] != 0 || rec[8] != 1) return;
    uint8_t x = 0;
    for (int i = 0; i < 12; i++) {
      uint8_t d = rec[9 + i];
      if (d < 1 || d > 8) return;
      // The check byte is a running value kept to eight bits. For digits 1 and 2 it goes from 0x9A
      // ^ 1 = 0x9B to 0x9B * 33 = 0xFB (low byte), then ^ 2 = 0xF9.
      x = i == 0 ? uint8_t(0x9A ^ d) : uint8_t(uint8_t(x * 33) ^ d);
    }
    if (x != rec[21]) return;
    const uint8_t *d = rec + 9;
    // Each digit is known to be from 1 to 8 here, so the text has 14 characters, as in
    // "1234-5678-1234".
    std::snprintf(m->game_password, sizeof m->game_password, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (m->password_text_path && m->password_text_path[0]) {
    FILE *f = std::fopen(m->password_text_path, "rb");
    if (!f) return;
    char line[512];
    if (std::fgets(line, sizeof line, f)) {
      // Only the first line counts, and both kinds of line ending are cut off because the file is
      // opened in binary mode.
      line[std::strcspn(line, "\r\n")] = 0;
      lm_copy(m->game_password, line, 127);
    }
    std::fclose(f);
  }
}

// Refreshes what is known of card 0 or 1. The flags are cleared first and the properties are not,
// so memcard_properties means something only while memcard_inspected is 1.
extern "C" void lm_inspect_memcard(LauncherModel *m, int card) {
  if (!m || card < 0 || card > 1) return;
  m->memcard_present[card] = 0;
  m->memcard_inspected[card] = 0;
  if (!m->settings.memcard_path[card][0]) return;
  if (!m->memcard_hook) {  // no host reader: the card's own directory tells its used blocks
    uint32_t mask = 0;
    if (recompui_memcard_used_blocks(m->settings.memcard_path[card], &mask)) {
      m->memcard_properties[card] = mask;
      m->memcard_present[card] = 1;
      m->memcard_inspected[card] = 1;
    }
    return;
  }
  LauncherMemcardInfo info{};
  // The hook may succeed and still report no card, which leaves the slot inspected but not
  // present.
  if (m->memcard_hook(m->settings.memcard_path[card], &info)) {
    m->memcard_properties[card] = info.properties;
    m->memcard_present[card] = info.present ? 1 : 0;
    m->memcard_inspected[card] = 1;
  }
}

// Works out whether the chosen BIOS can be used and what to tell the player. The flags start at
// zero and each path sets only what it has established; a system without a BIOS choice counts as
// usable so that nothing waits for one.
extern "C" void launcher_model_refresh_bios_status(LauncherModel *m) {
  if (!m) return;
  m->bios_usable = m->bios_verified = m->bios_needs_build = m->bios_builtin = 0;
  if (!m->bios_offered) {
    m->bios_usable = 1;
    return;
  }
  const char *path = m->settings.bios_path;
  LauncherBiosCheck r{};
  // -1 means that no hook answered. The fuller hook, which also sees the game's path, is preferred
  // to the plain one, and a negative answer from either is treated as if there were no hook.
  int answered = -1;
  if (m->bios_check) answered = m->bios_check(m->bios_check_user, path, m->rom_path, &r);
  else if (m->bios_check_plain) answered = m->bios_check_plain(path, &r);
  if (answered < 0) {
    // No check hook: a set path must open; no path means the open BIOS.
    if (!path[0]) {
      m->bios_usable = 1;
      lm_copy(m->bios_message, "Using OpenBIOS.");
    } else if (launcher_file_readable(path)) {
      m->bios_usable = 1;
      m->bios_message[0] = 0;
    } else {
      lm_copy(m->bios_message, "BIOS file not found.");
    }
    return;
  }
  if (!answered) {
    lm_copy(m->bios_message, "BIOS verification failed.");
    return;
  }
  // The hook fills this buffer, so it is terminated before its text is used.
  r.message[sizeof r.message - 1] = 0;
  m->bios_builtin = r.builtin ? 1 : 0;
  // A built-in BIOS is usable even if the hook did not say so.
  m->bios_usable = (r.usable || r.builtin) ? 1 : 0;
  m->bios_verified = r.verified ? 1 : 0;
  // A build is asked for only when the player has chosen a file.
  m->bios_needs_build = (path[0] && r.needs_build) ? 1 : 0;
  lm_copy(m->bios_message, r.message, 255);
  if (!path[0] && !r.message[0] && m->bios_usable && m->bios_count == 0) lm_copy(m->bios_message, "Using OpenBIOS.");
}
