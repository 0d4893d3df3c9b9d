// The settings pages' operations on the model's working settings: one small
// setter, stepper or toggle per row, the gate that decides whether a row
// exists, and the row's label. Every operation clamps into the legal range,
// does nothing for a null model or an unoffered row, and never writes the
// host's record or config.ini (that happens at commit). Labels stay valid
// until the next call of the same label function.
#pragma once
#include "launcher/model/launcher_model.h"

extern "C" {

// Window and picture.
void launcher_model_cycle_scale(LauncherModel *m);
void launcher_model_set_scale(LauncherModel *m, int n);
const char *launcher_model_scale_label(const LauncherModel *m);
void launcher_model_cycle_fullscreen(LauncherModel *m);
void launcher_model_set_fullscreen(LauncherModel *m, int n);
void launcher_model_toggle_fullscreen(LauncherModel *m);
const char *launcher_model_fullscreen_label(const LauncherModel *m);
void launcher_model_cycle_window_size(LauncherModel *m);
const char *launcher_model_window_size_label(const LauncherModel *m);
void launcher_model_toggle_widescreen(LauncherModel *m);
void launcher_model_toggle_adaptive_view(LauncherModel *m);
void launcher_model_cycle_view_mode(LauncherModel *m);
const char *launcher_model_view_mode_label(const LauncherModel *m);
int launcher_model_aspect_offered(const LauncherModel *m, int k);
void launcher_model_cycle_aspect(LauncherModel *m);
void launcher_model_cycle_display_layout(LauncherModel *m);
const char *launcher_model_display_layout_label(const LauncherModel *m);
void launcher_model_ws_cells_delta(LauncherModel *m, int d);
const char *launcher_model_ws_cells_label(const LauncherModel *m);
void launcher_model_toggle_integer_scale(LauncherModel *m);
void launcher_model_toggle_hdpack(LauncherModel *m);
void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path);

// Filters and picture quality.
void launcher_model_toggle_filter(LauncherModel *m);
void launcher_model_cycle_scaling_filter(LauncherModel *m);
const char *launcher_model_scaling_filter_label(const LauncherModel *m);
void launcher_model_toggle_affine_filter(LauncherModel *m);
void launcher_model_toggle_frame_blend(LauncherModel *m);
void launcher_model_toggle_texture_filter(LauncherModel *m);
const char *launcher_model_texture_filter_label(const LauncherModel *m);
void launcher_model_cycle_fmv_filter(LauncherModel *m);
const char *launcher_model_fmv_filter_label(const LauncherModel *m);
void launcher_model_cycle_aa(LauncherModel *m);
const char *launcher_model_aa_label(const LauncherModel *m);
void launcher_model_cycle_supersampling(LauncherModel *m);
const char *launcher_model_supersampling_label(const LauncherModel *m);
int launcher_model_internal_resolution_offered(const LauncherModel *m);
int launcher_model_internal_resolution_count(const LauncherModel *m);
const char *launcher_model_internal_resolution_label_at(const LauncherModel *m, int i);
int launcher_model_internal_resolution_index(const LauncherModel *m);
const char *launcher_model_internal_resolution_label(const LauncherModel *m);
void launcher_model_set_internal_resolution(LauncherModel *m, int i);
const char *launcher_model_internal_resolution_note(const LauncherModel *m);
int launcher_model_toggle_geometry_correction(LauncherModel *m);
void launcher_model_toggle_perspective_texturing(LauncherModel *m);
int launcher_model_geometry_correction_inert(const LauncherModel *m);
void launcher_model_cycle_screen_kind(LauncherModel *m);
const char *launcher_model_screen_kind_label(const LauncherModel *m);
void launcher_model_toggle_scanlines(LauncherModel *m);
void launcher_model_set_scanline_strength_pct(LauncherModel *m, int p);
int launcher_model_scanline_strength_pct(const LauncherModel *m);
int launcher_model_toggle_frame_interp(LauncherModel *m);
void launcher_model_cycle_interp_fps(LauncherModel *m);
const char *launcher_model_interp_fps_label(const LauncherModel *m);

// Renderer and shader.
int launcher_model_renderer_offered(const LauncherModel *m);
int launcher_model_renderer_count(const LauncherModel *m);
const char *launcher_model_renderer_label_at(const LauncherModel *m, int i);
const char *launcher_model_renderer_label(const LauncherModel *m);
const char *launcher_model_renderer_id(const LauncherModel *m);
void launcher_model_toggle_renderer(LauncherModel *m);
void launcher_model_set_renderer(LauncherModel *m, int i);
void launcher_model_set_renderer_id(LauncherModel *m, const char *id);
const char *launcher_model_renderer_note(const LauncherModel *m);
void launcher_model_set_shader_path(LauncherModel *m, const char *path);
void launcher_model_clear_shader_path(LauncherModel *m);
int launcher_model_render_pipeline_offered(const LauncherModel *m);
int launcher_model_render_pipeline_children_enabled(const LauncherModel *m);

// Timing, rewind and audio.
void launcher_model_set_run_ahead(LauncherModel *m, int n);
void launcher_model_cycle_vsync(LauncherModel *m);
void launcher_model_set_vsync(LauncherModel *m, int v);
void launcher_model_toggle_vsync(LauncherModel *m);
const char *launcher_model_vsync_label(const LauncherModel *m);
void launcher_model_toggle_rewind_enabled(LauncherModel *m);
void launcher_model_cycle_rewind_depth(LauncherModel *m);
const char *launcher_model_rewind_depth_label(const LauncherModel *m);
void launcher_model_cycle_rewind_interval(LauncherModel *m);
const char *launcher_model_rewind_interval_label(const LauncherModel *m);
void launcher_model_cycle_freq(LauncherModel *m);
const char *launcher_model_freq_label(const LauncherModel *m);
void launcher_model_volume_delta(LauncherModel *m, int d);
void launcher_model_set_audio_device(LauncherModel *m, const char *name);
const char *launcher_model_audio_device_label(const LauncherModel *m);
int launcher_model_toggle_spu_hq(LauncherModel *m);
int launcher_model_toggle_skip_fmv(LauncherModel *m);
int launcher_model_toggle_turbo_loads(LauncherModel *m);
void launcher_model_cycle_language(LauncherModel *m);
const char *launcher_model_language_label(const LauncherModel *m);

// Quality presets: 1 Low .. 4 Ultra, 5 Custom.
int launcher_model_quality_offered(const LauncherModel *m);
const char *launcher_model_quality_label(int k);
void launcher_model_quality_select(LauncherModel *m, int p);
void launcher_model_quality_redetect(LauncherModel *m);
// Turns the preset into Custom once a covered setting left the preset's values.
void launcher_model_quality_track(LauncherModel *m);

// MSU-1 audio: the switch (when offered) and its folder.
void launcher_model_toggle_msu1(LauncherModel *m);
void launcher_model_set_msu1_dir(LauncherModel *m, const char *path);

// The message under Play for a relayed match start's error code, or null.
const char *launcher_model_relay_error_text(const char *code, int flag);

}  // extern "C"
