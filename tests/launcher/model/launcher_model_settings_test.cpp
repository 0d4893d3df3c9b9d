// The settings pages' operations: steppers and clamps as tables, the gates,
// the labels (the aspect rows with config.ini's own names), the view-mode
// cycle, renderer and shader rows, and the quality-preset tracker.
#include "launcher/model/launcher_model_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the stepper table. The field accessor returns a reference, so the same function both
// plants the start value and reads the result after op has run. Each pair in from_to is a start
// value and the value one step later.
struct Step {
  const char *what;
  std::function<int &(RecompLauncherCSettings &)> field;
  std::function<void(LauncherModel *)> op;
  std::vector<std::pair<int, int>> from_to;
};

// Init gets neither a settings snapshot nor a proposed file, so a test starts from the settings
// init produces by itself. Returning the model by value lets a test replace it halfway with one
// built from a changed config.
LauncherModel Model(const RecompLauncherCConfig &c) {
  LauncherModel m{};
  launcher_model_init(&m, nullptr, &c, nullptr);
  return m;
}

// Value-initialisation leaves the remaining rows at zero. The aspect mask is therefore 0 here, and
// adaptive view and the quality hooks have to be set by the tests that use them.
RecompLauncherCConfig AllOffered() {
  RecompLauncherCConfig c{};
  c.widescreen_offered = c.frame_blend_offered = c.run_ahead_offered = c.vsync_offered = 1;
  c.renderer_offered = c.rewind_offered = c.scanlines_offered = c.fmv_filter_offered = 1;
  c.shader_offered = c.sharp_fractional_offered = 1;
  return c;
}

TEST(LauncherModelSettingsTest, SteppersFollowTheirCycles) {
  const RecompLauncherCConfig c = AllOffered();
  // Besides normal steps and the wrap at the end, the rows start from values that are not on the
  // list. Some of these step on from a valid neighbour: fullscreen -3 counts as 0 and gives 1, 7
  // counts as 2 and wraps to 0, and width 1000 counts as 960 and gives 1280. Others land on the
  // first entry, as scale 0 and 9 both give 1.
  const Step steps[] = {
      {"scale", [](auto &s) -> int & { return s.WindowScale; }, launcher_model_cycle_scale,
       {{1, 2}, {5, 6}, {6, 1}, {0, 1}, {9, 1}}},
      {"fullscreen", [](auto &s) -> int & { return s.Fullscreen; }, launcher_model_cycle_fullscreen,
       {{0, 1}, {1, 2}, {2, 0}, {-3, 1}, {7, 0}}},
      {"window width", [](auto &s) -> int & { return s.window_width; }, launcher_model_cycle_window_size,
       {{960, 1280}, {1920, 960}, {1000, 1280}}},
      {"sample rate", [](auto &s) -> int & { return s.AudioFreq; }, launcher_model_cycle_freq,
       {{32040, 32000}, {48000, 32040}, {22050, 32000}}},
      {"rewind interval", [](auto &s) -> int & { return s.RewindInterval; }, launcher_model_cycle_rewind_interval,
       {{15, 30}, {30, 1}, {2, 30}}},
      {"rewind depth", [](auto &s) -> int & { return s.RewindDepth; }, launcher_model_cycle_rewind_depth,
       {{50, 100}, {200, 50}, {75, 100}}},
      {"vsync", [](auto &s) -> int & { return s.VSync; }, launcher_model_cycle_vsync, {{1, 2}, {3, 1}, {0, 2}}},
      {"antialiasing", [](auto &s) -> int & { return s.antialiasing; }, launcher_model_cycle_aa,
       {{0, 2}, {4, 8}, {8, 0}, {3, 0}}},
      {"supersampling", [](auto &s) -> int & { return s.supersampling; }, launcher_model_cycle_supersampling,
       {{0, 2}, {1, 2}, {4, 1}, {9, 1}}},
      {"interpolation fps", [](auto &s) -> int & { return s.interpolation_fps; }, launcher_model_cycle_interp_fps,
       {{90, 120}, {240, 0}, {0, 90}, {100, 90}}},
      {"fmv filter", [](auto &s) -> int & { return s.fmv_filter; }, launcher_model_cycle_fmv_filter,
       {{1, 2}, {4, 1}, {0, 1}}},
      {"screen kind", [](auto &s) -> int & { return s.screen_kind; }, launcher_model_cycle_screen_kind,
       {{0, 1}, {3, 0}, {-1, 1}, {9, 0}}},
  };
  for (const Step &st : steps)
    for (auto [from, to] : st.from_to) {
      // A new model for each pair keeps one step's result from becoming the next one's start.
      LauncherModel m = Model(c);
      // The start value is written after init, so an off-list number reaches the operation as it
      // stands.
      st.field(m.settings) = from;
      st.op(&m);
      EXPECT_EQ(st.field(m.settings), to) << st.what << " from " << from;
    }
}

// Two policies are pinned here: scale, run-ahead and volume are pulled to the nearest limit, while
// a VSync value out of range is refused and the stored one kept.
TEST(LauncherModelSettingsTest, SettersClamp) {
  LauncherModel m = Model(AllOffered());
  launcher_model_set_scale(&m, 0);
  EXPECT_EQ(m.settings.WindowScale, 1);
  launcher_model_set_scale(&m, 9);
  EXPECT_EQ(m.settings.WindowScale, 6);
  launcher_model_set_run_ahead(&m, 9);
  EXPECT_EQ(m.settings.RunAhead, 4);
  // 95 + 10 would be 105 and stops at 100; 100 - 500 would be -400 and stops at 0.
  m.settings.Volume = 95;
  launcher_model_volume_delta(&m, 10);
  EXPECT_EQ(m.settings.Volume, 100);
  launcher_model_volume_delta(&m, -500);
  EXPECT_EQ(m.settings.Volume, 0);
  launcher_model_set_vsync(&m, 3);
  launcher_model_set_vsync(&m, 4);  // out of range: unchanged
  EXPECT_EQ(m.settings.VSync, 3);
  // Only the line break is removed and the brackets stay. With the break kept, the rest of the
  // name would stand on a line of its own and look like a section header in an ini file.
  launcher_model_set_audio_device(&m, "Speakers\n[Sound]");
  EXPECT_STREQ(launcher_model_audio_device_label(&m), "Speakers[Sound]");
  // A null name clears the choice, which the label shows as the system default.
  launcher_model_set_audio_device(&m, nullptr);
  EXPECT_STREQ(launcher_model_audio_device_label(&m), "(system default)");
}

TEST(LauncherModelSettingsTest, GatedRowsDoNothingWhenNotOffered) {
  LauncherModel m = Model(RecompLauncherCConfig{});
  // The starts are nonzero and differ from what the calls ask for: run-ahead would become 3 and
  // VSync would step from 1 to 2 if the gate let them through.
  m.settings.RunAhead = 1;
  m.settings.VSync = 1;
  launcher_model_set_run_ahead(&m, 3);
  launcher_model_cycle_vsync(&m);
  launcher_model_toggle_widescreen(&m);
  launcher_model_toggle_frame_blend(&m);
  launcher_model_toggle_scanlines(&m);
  launcher_model_set_shader_path(&m, "crt.glslp");
  EXPECT_EQ(m.settings.RunAhead, 1);
  EXPECT_EQ(m.settings.VSync, 1);
  EXPECT_EQ(m.settings.widescreen, 0);
  EXPECT_EQ(m.settings.FrameBlend, 0);
  EXPECT_EQ(m.settings.scanlines, 0);
  EXPECT_STREQ(m.settings.Shader, "");
  // A null model: setters do nothing, labels give their defaults.
  launcher_model_cycle_scale(nullptr);
  // The label functions must return a real string even without a model, since the result is shown
  // directly. The fallbacks are not simply the first entry of each cycle: the FMV filter gives
  // Bicubic and the scanline strength 50.
  EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
  EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
  EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
  EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
  EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
}

TEST(LauncherModelSettingsTest, Labels) {
  LauncherModel m = Model(AllOffered());
  // One model serves all rows, so set must write each field its label depends on. The window size
  // needs two, because the height follows from width and DisplayAspect: 1280 gives 960 at aspect 0
  // and 720 at aspect 1. A width of 0 is shown as 960. Values off the list still get a label, such
  // as Fullscreen 7 as Exclusive and RewindDepth 7 as 50.
  struct Case {
    std::function<void(RecompLauncherCSettings &)> set;
    std::function<const char *(const LauncherModel *)> label;
    const char *want;
  } cases[] = {
      {[](auto &s) { s.WindowScale = 0; }, launcher_model_scale_label, "1x"},
      {[](auto &s) { s.WindowScale = 4; }, launcher_model_scale_label, "4x"},
      {[](auto &s) { s.Fullscreen = 7; }, launcher_model_fullscreen_label, "Exclusive"},
      {[](auto &s) { s.window_width = 1280, s.DisplayAspect = 0; }, launcher_model_window_size_label, "1280 × 960"},
      {[](auto &s) { s.window_width = 1280, s.DisplayAspect = 1; }, launcher_model_window_size_label, "1280 × 720"},
      {[](auto &s) { s.window_width = 0, s.DisplayAspect = 2; }, launcher_model_window_size_label, "960 × 411"},
      {[](auto &s) { s.RewindInterval = 2; }, launcher_model_rewind_interval_label, "15"},
      {[](auto &s) { s.RewindDepth = 150; }, launcher_model_rewind_depth_label, "150"},
      {[](auto &s) { s.RewindDepth = 7; }, launcher_model_rewind_depth_label, "50"},
      {[](auto &s) { s.VSync = 3; }, launcher_model_vsync_label, "Adaptive"},
      {[](auto &s) { s.AudioFreq = 32040; }, launcher_model_freq_label, "32040 Hz"},
      {[](auto &s) { s.antialiasing = 6; }, launcher_model_aa_label, "On"},
      {[](auto &s) { s.supersampling = 9; }, launcher_model_supersampling_label, "4x"},
      {[](auto &s) { s.interpolation_fps = 0; }, launcher_model_interp_fps_label, "Display refresh"},
      {[](auto &s) { s.interpolation_fps = 144; }, launcher_model_interp_fps_label, "144 fps"},
      {[](auto &s) { s.widescreen_cells = 0; }, launcher_model_ws_cells_label, "8 cells"},
      {[](auto &s) { s.screen_kind = 2; }, launcher_model_screen_kind_label, "Composite"},
      {[](auto &s) { s.texture_filter = 1; }, launcher_model_texture_filter_label, "Bilinear"},
      // The aspect rows use config.ini's own names.
      {[](auto &s) { s.DisplayAspect = 0; }, launcher_model_aspect_label, "4:3"},
      {[](auto &s) { s.DisplayAspect = 1; }, launcher_model_aspect_label, "8:7"},
      {[](auto &s) { s.DisplayAspect = 2; }, launcher_model_aspect_label, "1:1"},
  };
  for (const Case &c : cases) {
    c.set(m.settings);
    EXPECT_STREQ(c.label(&m), c.want);
  }
  // 5 is the last preset number with a name; a number past it gives an empty string, not null.
  EXPECT_STREQ(launcher_model_quality_label(5), "Custom");
  EXPECT_STREQ(launcher_model_quality_label(6), "");
}

TEST(LauncherModelSettingsTest, ScanlinesAndFilters) {
  LauncherModel m = Model(AllOffered());
  // Turning scanlines on with a strength of 0 must not give invisible lines, so the strength then
  // reads as 50.
  m.settings.scanline_strength = 0;
  launcher_model_toggle_scanlines(&m);
  EXPECT_EQ(launcher_model_scanline_strength_pct(&m), 50);
  // A stored strength above the range falls back to 50 and is not cut to 100.
  m.settings.scanline_strength = 250;
  EXPECT_EQ(launcher_model_scanline_strength_pct(&m), 50);
  // The setter's floor is 1, so asking for 0 cannot store the value that counts as no strength
  // chosen.
  launcher_model_set_scanline_strength_pct(&m, 0);
  EXPECT_EQ(m.settings.scanline_strength, 1);
  // Nearest -> Linear -> Sharp fractional -> Nearest; plain linear never reads as sharp.
  launcher_model_cycle_scaling_filter(&m);
  EXPECT_STREQ(launcher_model_scaling_filter_label(&m), "Linear");
  launcher_model_cycle_scaling_filter(&m);
  EXPECT_STREQ(launcher_model_scaling_filter_label(&m), "Sharp fractional");
  // From Sharp fractional the plain toggle goes to Linear, not to Nearest, so it has to drop the
  // sharp state while linear filtering stays on.
  launcher_model_toggle_filter(&m);
  EXPECT_STREQ(launcher_model_scaling_filter_label(&m), "Linear");
  // Two steps from Linear pass through Sharp fractional and close the cycle at Nearest.
  launcher_model_cycle_scaling_filter(&m);
  launcher_model_cycle_scaling_filter(&m);
  EXPECT_STREQ(launcher_model_scaling_filter_label(&m), "Nearest");
}

TEST(LauncherModelSettingsTest, AspectAndViewModeCycles) {
  // The console's host offers 8:7 and 1:1 by the mask (bits 1 and 2).
  RecompLauncherCConfig c = AllOffered();
  // 6 is binary 110. Bit 0 is clear, yet 4:3 still opens the cycle, so value 0 needs no bit of its
  // own.
  c.aspect_mask = 6;
  LauncherModel m = Model(c);
  std::vector<std::string> seen;
  for (int i = 0; i < 4; i++) {
    // The label is taken before the step, so four passes over a cycle of three show the start
    // again as the fourth entry.
    seen.push_back(launcher_model_aspect_label(&m));
    launcher_model_cycle_aspect(&m);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"4:3", "8:7", "1:1", "4:3"}));
  c.aspect_mask = 4;  // only 1:1: alternates 0 and 2
  // Building the model again passes the new mask through init and puts DisplayAspect back at 0.
  // From there the step skips 1, whose bit is clear, and lands on 2.
  m = Model(c);
  launcher_model_cycle_aspect(&m);
  EXPECT_EQ(m.settings.DisplayAspect, 2);
  launcher_model_cycle_aspect(&m);
  EXPECT_EQ(m.settings.DisplayAspect, 0);
  EXPECT_EQ(launcher_model_aspect_offered(&m, 1), 0);
  EXPECT_EQ(launcher_model_aspect_offered(&m, 2), 1);

  // Simple configuration: Native -> 16:9 fixed -> Adaptive -> Native.
  c = AllOffered();
  m = Model(c);
  m.adaptive_view_offered = 1;
  seen.clear();
  for (int i = 0; i < 4; i++) {
    seen.push_back(launcher_model_view_mode_label(&m));
    launcher_model_cycle_view_mode(&m);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));
  // Adaptive on and fullscreen: the aspect row does not move.
  c.aspect_mask = 6;
  m = Model(c);
  m.adaptive_view_offered = 1;
  // Both settings are needed for this state. With mask 6 the step would otherwise move
  // DisplayAspect from 0 to 1.
  m.settings.adaptive_view = 1;
  m.settings.Fullscreen = 1;
  launcher_model_cycle_aspect(&m);
  EXPECT_EQ(m.settings.DisplayAspect, 0);
  // With a host list the list is walked, then adaptive.
  static const char *const kList[] = {"Wide A", "Wide B"};
  m = Model(AllOffered());
  // The host list takes the place of the built-in view names. The model starts on entry 0, so the
  // first step shows Wide B, the next leaves the list for Adaptive, and the third wraps to Wide A.
  m.aspect_choices = kList;
  m.aspect_choice_count = 2;
  m.adaptive_view_offered = 1;
  launcher_model_cycle_view_mode(&m);
  EXPECT_STREQ(launcher_model_view_mode_label(&m), "Wide B");
  launcher_model_cycle_view_mode(&m);
  EXPECT_STREQ(launcher_model_view_mode_label(&m), "Adaptive");
  launcher_model_cycle_view_mode(&m);
  EXPECT_STREQ(launcher_model_view_mode_label(&m), "Wide A");
}

TEST(LauncherModelSettingsTest, RendererAndShader) {
  // Identifiers and labels are parallel arrays matched by index; the identifier is what
  // settings.Renderer holds, the label is what the user sees.
  static const char *const kIds[] = {"sdl", "opengl", "vulkan"};
  static const char *const kLabels[] = {"SDL", "", "Vulkan"};
  RecompLauncherCConfig c = AllOffered();
  LauncherModel m = Model(c);
  m.renderer_ids = kIds;
  m.renderer_labels = kLabels;
  m.renderer_count = 3;
  EXPECT_EQ(launcher_model_renderer_count(&m), 3);
  EXPECT_STREQ(launcher_model_renderer_label_at(&m, 1), "opengl");  // empty label: the identifier
  // Index 3 equals the count, so it is one past the end and gives an empty string.
  EXPECT_STREQ(launcher_model_renderer_label_at(&m, 3), "");
  launcher_model_set_renderer_id(&m, "vulkan");
  EXPECT_EQ(m.settings.renderer_index, 2);
  // The toggle steps from index 2, the last of three, back to index 0.
  launcher_model_toggle_renderer(&m);
  EXPECT_STREQ(launcher_model_renderer_id(&m), "sdl");
  // The model is on "sdl" at this point. Choosing a shader has to move the output method, the
  // index and the identifier together, or the three would name different renderers.
  m.settings.OutputMethod = 1;  // software
  launcher_model_set_shader_path(&m, "shaders/crt.glslp");
  EXPECT_EQ(m.settings.OutputMethod, 2);
  EXPECT_EQ(m.settings.renderer_index, 1);
  EXPECT_STREQ(m.settings.Renderer, "opengl");
  launcher_model_clear_shader_path(&m);
  EXPECT_STREQ(m.settings.Shader, "");
  EXPECT_EQ(m.settings.OutputMethod, 2);  // clearing leaves the renderer
  // No lists: two renderers, the built-in names.
  LauncherModel plain = Model(c);
  // With the profile removed as well, neither a host list nor a system profile can supply names.
  plain.profile = nullptr;
  EXPECT_EQ(launcher_model_renderer_count(&plain), 2);
  EXPECT_STREQ(launcher_model_renderer_label_at(&plain, 0), "Software");
  EXPECT_STREQ(launcher_model_renderer_label_at(&plain, 1), "OpenGL");
}

// Host hook that writes the settings a preset covers. Tier 3 gives antialiasing 4 and
// supersampling 3; another tier gives antialiasing 0 and its own number as supersampling.
void ApplyHigh(int tier, RecompLauncherCSettings *s) {
  s->antialiasing = tier == 3 ? 4 : 0;
  s->supersampling = tier;
}
int DetectMedium() { return 2; }

TEST(LauncherModelSettingsTest, QualityPresetTracking) {
  RecompLauncherCConfig c = AllOffered();
  LauncherModel m = Model(c);
  // The four low bits are set, so tier 3 can be selected until the mask shrinks to 0x1 below.
  m.quality_tiers = 0xF;
  m.apply_quality_preset = ApplyHigh;
  m.detect_quality = DetectMedium;
  ASSERT_TRUE(launcher_model_quality_offered(&m));
  launcher_model_quality_select(&m, 3);
  EXPECT_EQ(m.settings.quality_preset, 3);
  EXPECT_EQ(m.settings.antialiasing, 4);
  launcher_model_cycle_scale(&m);  // not a covered setting
  launcher_model_quality_track(&m);
  EXPECT_EQ(m.settings.quality_preset, 3);
  // The step takes antialiasing from 4 to 8, which no longer matches what the hook writes for tier
  // 3. Tracking then turns the preset into 5, Custom, and keeps 3 as the base it started from.
  launcher_model_cycle_aa(&m);
  launcher_model_quality_track(&m);
  EXPECT_EQ(m.settings.quality_preset, 5);
  EXPECT_EQ(m.settings.quality_base_preset, 3);
  EXPECT_STREQ(launcher_model_quality_label(m.settings.quality_preset), "Custom");
  launcher_model_quality_select(&m, 3);
  EXPECT_STREQ(launcher_model_quality_label(m.settings.quality_preset), "High");
  // Detection answers 2, and that replaces the preset the user had selected.
  launcher_model_quality_redetect(&m);
  EXPECT_EQ(m.settings.quality_preset, 2);
  m.quality_tiers = 0x1;  // High not available
  // Tier 3 is missing from the mask now, so the request is refused and the detected 2 stays.
  launcher_model_quality_select(&m, 3);
  EXPECT_EQ(m.settings.quality_preset, 2);
}

}  // namespace
