/*
 * Draws the controls of the display and audio cards, anew each frame in ImGui's immediate style: a
 * row reads the model, draws itself and sends changes back through the model's functions, except
 * the render pipeline boxes, which write their fields directly. draw_display_controls puts the
 * quality block first, then hands over to FullLayout or CompactLayout, as video_card_full_layout
 * decides from the model's offer flags; draw_audio_controls works on its own. RowLabel,
 * CycleButton, CheckRow and settings_combo_row give the rows a common shape, with the label at the
 * left and the control at the right edge.
 */
#include "launcher/launcher_imgui/launcher_settings_cards.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_shader_list.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_settings.h"

// The rows pass these arrays with literal counts (6, 3 and 5), so a change of length here must be
// made at the calls as well. The first number of each pair is the value handed to the model, not a
// list index.
const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kFullscreenChoices[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const SettingsChoice kRunAheadChoices[5] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

namespace {

const char *T(const char *text) { return launcher_i18n_text(text); }

LauncherTheme Theme(const LauncherTheme *th) { return th ? *th : launcher_theme_default(); }

// The row's label in the muted colour, then the cursor where a control of
// `width` lines up with the right edge (never over the label).
void RowLabel(const char *label, const LauncherTheme &th, float width) {
  ImGui::AlignTextToFramePadding();
  ui_text_coloured(th.text_muted, T(label));
  // After the label ImGui's cursor is on the next line, so `avail` is the width of the whole row.
  // With 500 available, a label of 120 and a control of 150 the gap is 230 and the control spans
  // 350 to 500. On a narrow card the gap stops at space_m, and the control may run past the edge
  // rather than over the label.
  const float used = ImGui::GetItemRectSize().x;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SameLine(0, std::max(th.space_m, avail - used - width));
}

// Belongs to the item drawn just before it, so it must follow its control directly. The text goes
// through "%s" so that a percent sign in it is printed as it stands; null or empty shows nothing.
void Tip(const char *text, ImGuiHoveredFlags flags = ImGuiHoveredFlags_DelayNormal) {
  if (text && text[0] && ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", T(text));
}

// The label is translated in RowLabel but the caption is passed on as given, so a caller that
// wants it translated wraps it in T(). True only in the frame of the click; the caller then
// advances the setting.
bool CycleButton(const char *label, const LauncherTheme &th, const char *id, const char *caption, float w = 150) {
  RowLabel(label, th, w);
  return ui_text_button(id, caption, ImVec2(w, 30));
}

bool CheckRow(const char *label, const LauncherTheme &th, const char *id, bool on) {
  RowLabel(label, th, ImGui::GetFrameHeight());
  // ImGui flips this copy, not the setting. The return value says that the box was clicked, not
  // whether it is ticked, so callers answer it with a toggle.
  bool v = on;
  return ImGui::Checkbox(id, &v);
}

constexpr const char *kFrameBlendTip =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
constexpr const char *kRunAheadTip =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
    "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere a "
    "peer's input cannot be predicted.";
constexpr const char *kVsyncCompactTip =
    "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may tear.\n\nThe "
    "runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";
constexpr const char *kVsyncFullTip =
    "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may tear.\n"
    "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime still "
    "paces frames to the console's own rate either way, so Off does not run the game fast.";

void ScaleRow(LauncherModel *m, const LauncherTheme &th) {
  // A stored scale of 0 or less is shown and set as 1x. The setter runs each frame, clicked or
  // not, since settings_combo_row returns the current value when nothing is picked.
  const int cur = m->settings.WindowScale < 2 ? 1 : m->settings.WindowScale;
  launcher_model_set_scale(m, settings_combo_row("Window scale", &th, "##window_scale", kScaleChoices, 6, cur));
}

void FullscreenRow(LauncherModel *m, const LauncherTheme &th) {
  launcher_model_set_fullscreen(
      m, settings_combo_row("Fullscreen", &th, "##fullscreen", kFullscreenChoices, 3, m->settings.Fullscreen));
}

void LayoutRow(LauncherModel *m, const LauncherTheme &th) {
  if (m->display_layout_count <= 0) return;
  if (CycleButton("Screen layout", th, "##layout", launcher_model_display_layout_label(m), 180))
    launcher_model_cycle_display_layout(m);
}

void FilterRowsCompactTail(LauncherModel *m, const LauncherTheme &th) {
  // The offer flag comes first in the &&, so an option that is not offered draws no row at all;
  // the other rows of this form rely on the same order.
  if (m->affine_filter_offered && CheckRow("Affine background smoothing", th, "##affine_filter", m->settings.affine_filter))
    launcher_model_toggle_affine_filter(m);
  if (m->frame_blend_offered) {
    if (CheckRow("Frame blending", th, "##frame_blend", m->settings.FrameBlend)) launcher_model_toggle_frame_blend(m);
    Tip(kFrameBlendTip);
  }
}

void RunAheadRow(LauncherModel *m, const LauncherTheme &th) {
  if (!m->run_ahead_offered) return;
  launcher_model_set_run_ahead(
      m, settings_combo_row("Run-ahead", &th, "##run_ahead", kRunAheadChoices, 5, m->settings.RunAhead));
  Tip(kRunAheadTip);
}

void RendererRow(LauncherModel *m, const LauncherTheme &th) {
  if (!launcher_model_renderer_offered(m)) return;
  RowLabel("Renderer", th, 150);
  ImGui::SetNextItemWidth(150);
  if (ImGui::BeginCombo("##renderer", launcher_model_renderer_label(m))) {
    const int n = launcher_model_renderer_count(m);
    for (int i = 0; i < n; i++) {
      const char *label = launcher_model_renderer_label_at(m, i);
      // An entry with an empty label is skipped but keeps its index, so `i` stays the number the
      // model knows. PushID(i) tells the rows apart, as they share the id "##r".
      if (!label[0]) continue;
      ImGui::PushID(i);
      if (ui_text_selectable("##r", label, i == m->settings.renderer_index)) launcher_model_set_renderer(m, i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  Tip(launcher_model_renderer_label(m));
  const char *note = launcher_model_renderer_note(m);
  if (note && note[0]) ui_text_wrapped_coloured(th.text_muted, T(note));
}

void VsyncCombo(LauncherModel *m, const LauncherTheme &th) {
  RowLabel("VSync", th, 150);
  ImGui::SetNextItemWidth(150);
  if (ImGui::BeginCombo("##vsync_mode", T(launcher_model_vsync_label(m)))) {
    // The values do not follow the list order: 2 is off, 1 on, 3 adaptive. A stored value outside
    // these three marks no row.
    static const SettingsChoice kModes[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
    for (const SettingsChoice &c : kModes)
      if (ImGui::Selectable(T(c.label), m->settings.VSync == c.value)) launcher_model_set_vsync(m, c.value);
    ImGui::EndCombo();
  }
  Tip(kVsyncFullTip);
}

void HdPackRow(LauncherModel *m, const LauncherTheme &th, bool full) {
  if (!m->hdpack_offered) return;
  bool on = m->settings.hd_pack != 0;
  if (ImGui::Checkbox(T(full ? "HD textures" : "HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0, 14);
  char shown[512];
  const char *dir = m->settings.hd_pack_dir;
  if (full) {
    const char *last = dir;
    // Finds the last part of the path; a separator at the very end does not start a new part.
    // "/packs/hd/" moves `last` to "packs/hd/", then to "hd/", and the final slash changes
    // nothing.
    for (const char *p = dir; *p; ++p)
      if ((*p == '/' || *p == '\\') && p[1]) last = p + 1;
    ui_text_coloured(th.text_muted,
                     elide_left(dir[0] ? last : T("(none selected)"), ImGui::GetContentRegionAvail().x, shown,
                                sizeof shown));
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
    return;
  }
  const float w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.space_s);
  ui_text_coloured(th.text_muted, elide_left(dir[0] ? dir : T("(not set)"), w, shown, sizeof shown));
  ImGui::SameLine(0, std::max(th.space_s, ImGui::GetContentRegionAvail().x - 78));
  if (ImGui::Button("Browse##hdpack", ImVec2(78, 30)))
    ui_pick_folder(m, T("Select HD pack folder (contains hires.txt)"), [m](const char *path) {
      // Null means a cancel and keeps the stored folder. The lambda holds `m` itself, so the model
      // must outlive the picker.
      if (path) launcher_model_set_hdpack_dir(m, path);
    });
}

void QualityBlock(LauncherModel *m, const LauncherTheme &th) {
  if (!launcher_model_quality_offered(m)) return;
  // Called before `preset` is read, so that a preset changed by this call is already the one shown
  // in this frame.
  launcher_model_quality_track(m);
  const float combo_w = std::max(110.0f, 58 - th.space_s);
  // The row holds two controls, so the label reserves room for both and the gap between them: with
  // a gap of 8 this is 110 + 8 + 92 = 210.
  RowLabel("Graphics preset", th, combo_w + th.space_s + 92);
  ImGui::SetNextItemWidth(combo_w);
  const int preset = m->settings.quality_preset;
  // 0 shows as Detected, 1 to 4 are the tiers and 5 is Custom.
  const char *preview = preset == 0 ? "Detected" : launcher_model_quality_label(preset);
  if (ImGui::BeginCombo("##quality_preset", T(preview))) {
    for (int tier = 1; tier <= 4; tier++) {
      // Bit tier - 1 says whether a tier is offered: a mask of 11 (binary 1011) lists tiers 1, 2
      // and 4.
      if (!(m->quality_tiers & (1u << (tier - 1)))) continue;
      char label[64];
      if (tier == m->detected_quality)
        std::snprintf(label, sizeof label, "%s (%s)", T(launcher_model_quality_label(tier)), T("detected"));
      else
        std::snprintf(label, sizeof label, "%s", T(launcher_model_quality_label(tier)));
      ImGui::PushID(tier);
      if (ui_text_selectable("##q", label, tier == preset)) launcher_model_quality_select(m, tier);
      ImGui::PopID();
    }
    // Custom is listed only while it is in force, and disabled, because it cannot be picked: it
    // comes from changing an option by hand.
    if (preset == 5) ImGui::Selectable(T("Custom"), true, ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
  }
  Tip("Sets every graphics option below for your hardware.\nChange any of them and the preset becomes Custom;\nyour "
      "choices are then kept until you pick a preset again.\nDynamic resolution still steps down if a frame runs late.");
  ImGui::SameLine(0, th.space_s);
  // Greyed out when the model has no detect_quality. The tip below then needs AllowWhenDisabled,
  // as ImGui otherwise reports no hover on a disabled item.
  ImGui::BeginDisabled(!m->detect_quality);
  if (ImGui::Button(T("Re-detect"), ImVec2(92, 0))) launcher_model_quality_redetect(m);
  ImGui::EndDisabled();
  Tip("Detect this computer again and apply the preset it suits.",
      ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled);
  if (m->detection_text && m->detection_text[0]) {
    char line[512];
    if (m->detected_quality >= 1 && m->detected_quality <= 4)
      std::snprintf(line, sizeof line, "%s %s: %s", T("Detected"), T(launcher_model_quality_label(m->detected_quality)),
                    m->detection_text);
    else
      std::snprintf(line, sizeof line, "%s", m->detection_text);
    ui_text_wrapped_coloured(th.text_muted, line);
    const int base = m->settings.quality_base_preset;
    if (preset == 5 && base >= 1 && base <= 4) {
      std::snprintf(line, sizeof line, "%s %s", T("Custom, based on"), T(launcher_model_quality_label(base)));
      ui_text_wrapped_coloured(th.text_muted, line);
    }
  }
}

void PipelineRows(LauncherModel *m, const LauncherTheme &th) {
  if (!launcher_model_render_pipeline_offered(m)) return;
  RecompLauncherCSettings &s = m->settings;
  // Writes the settings field directly, without a model function, and only on a click. A disabled
  // box cannot be clicked, so its stored value survives and still shows as ticked or not.
  auto box = [&](const char *label, const char *id, int32_t *field, bool enabled, const char *tip, bool tip_disabled) {
    RowLabel(label, th, 150);
    ImGui::BeginDisabled(!enabled);
    bool v = *field != 0;
    if (ImGui::Checkbox(id, &v)) *field = v ? 1 : 0;
    ImGui::EndDisabled();
    Tip(tip, ImGuiHoveredFlags_DelayNormal | (tip_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0));
  };
  box("Render thread", "##render_thread", &s.render_thread, true,
      "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
      "glitches. Applies at next launch.",
      false);
  // Asked after the Render thread box has been handled, so a click on that box can enable or grey
  // the two rows below in the same frame.
  const bool children = launcher_model_render_pipeline_children_enabled(m);
  box("Present thread", "##present_thread", &s.present_thread, children,
      "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
      "thread. Applies at next launch.",
      true);
  box("Smooth motion", "##frame_generation", &s.frame_generation, children,
      "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame of "
      "delay. Needs Render thread. Applies at next launch.",
      true);
}

void CompactLayout(LauncherModel *m, const LauncherTheme &th) {
  ScaleRow(m, th);
  PipelineRows(m, th);
  FullscreenRow(m, th);
  LayoutRow(m, th);
  draw_aspect_row(m, &th);
  if (m->integer_scale_offered && CheckRow("Integer scaling", th, "##intscale", m->settings.integer_scale))
    launcher_model_toggle_integer_scale(m);
  // One of the two rows is drawn, never both: the scaling filter takes the place of the plain
  // linear switch. The else belongs to the offer test, not to the click.
  if (m->sharp_fractional_offered) {
    if (CycleButton("Scaling filter", th, "##scaling_filter", T(launcher_model_scaling_filter_label(m)), 180))
      launcher_model_cycle_scaling_filter(m);
  } else if (CheckRow("Linear filtering", th, "##filter", m->settings.LinearFiltering)) {
    launcher_model_toggle_filter(m);
  }
  FilterRowsCompactTail(m, th);
  RunAheadRow(m, th);
  if (m->vsync_offered) {
    // Any value but 2 counts as on here, so a stored 3 (adaptive) shows as ticked.
    if (CheckRow("VSync", th, "##vsync", m->settings.VSync != 2)) launcher_model_toggle_vsync(m);
    Tip(kVsyncCompactTip);
  }
  draw_shader_row(m, &th);
  HdPackRow(m, th, false);
}

void FullLayout(LauncherModel *m, const LauncherTheme &th) {
  // A reference, not a copy: a setting changed by one row is seen by the rows after it in the same
  // frame.
  RecompLauncherCSettings &s = m->settings;
  // The window size row replaces the scale row; the two are never shown together.
  if (m->window_size_offered) {
    if (CycleButton("Window size", th, "##window_size", launcher_model_window_size_label(m)))
      launcher_model_cycle_window_size(m);
  } else {
    ScaleRow(m, th);
  }
  if (m->integer_scale_offered && CheckRow("Integer scaling", th, "##intscale", s.integer_scale))
    launcher_model_toggle_integer_scale(m);
  RendererRow(m, th);
  // Internal resolution wins when both it and supersampling are offered.
  if (launcher_model_internal_resolution_offered(m)) {
    RowLabel("Internal resolution", th, 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##internal_resolution", launcher_model_internal_resolution_label(m))) {
      const int n = launcher_model_internal_resolution_count(m);
      for (int i = 0; i < n; i++) {
        const char *label = launcher_model_internal_resolution_label_at(m, i);
        if (!label[0]) continue;
        ImGui::PushID(i);
        if (ui_text_selectable("##ir", label, i == launcher_model_internal_resolution_index(m)))
          launcher_model_set_internal_resolution(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    const char *note = launcher_model_internal_resolution_note(m);
    if (note && note[0]) ui_text_wrapped_coloured(th.text_muted, T(note));
  } else if (m->supersampling_offered) {
    if (CycleButton("Supersampling", th, "##supersampling", launcher_model_supersampling_label(m)))
      launcher_model_cycle_supersampling(m);
  }
  PipelineRows(m, th);
  FullscreenRow(m, th);
  LayoutRow(m, th);
  draw_aspect_row(m, &th);
  // Exactly one filter row is drawn, in this order of preference: scaling filter, texture filter,
  // linear switch.
  if (m->sharp_fractional_offered) {
    if (CycleButton("Scaling filter", th, "##scaling_filter", T(launcher_model_scaling_filter_label(m))))
      launcher_model_cycle_scaling_filter(m);
  } else if (m->texture_filter_offered) {
    if (CycleButton("Texture filtering", th, "##texture_filter", T(launcher_model_texture_filter_label(m))))
      launcher_model_toggle_texture_filter(m);
  } else if (CheckRow("Linear filtering", th, "##filter", s.LinearFiltering)) {
    launcher_model_toggle_filter(m);
  }
  if (m->frame_blend_offered) {
    if (CheckRow("Frame blending", th, "##frame_blend", s.FrameBlend)) launcher_model_toggle_frame_blend(m);
    Tip(kFrameBlendTip);
  }
  if (m->antialiasing_offered && CycleButton("Antialiasing", th, "##aa", T(launcher_model_aa_label(m))))
    launcher_model_cycle_aa(m);
  if (m->fmv_filter_offered) {
    // With antialiasing offered but set to 0 the FMV row is greyed and reads Nearest. The stored
    // FMV filter is not changed, so its own label returns once antialiasing is on.
    const bool hard = m->antialiasing_offered && s.antialiasing == 0;
    ImGui::BeginDisabled(hard);
    if (CycleButton("FMV filtering", th, "##fmv_filter", T(hard ? "Nearest" : launcher_model_fmv_filter_label(m))))
      launcher_model_cycle_fmv_filter(m);
    ImGui::EndDisabled();
    if (hard)
      Tip("Antialiasing is off, so video is presented with hard pixels.",
          ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled);
  }
  if (m->affine_filter_offered && CheckRow("Affine background smoothing", th, "##affine_filter", s.affine_filter))
    launcher_model_toggle_affine_filter(m);
  draw_shader_row(m, &th);
  if (m->perspective_textures_offered &&
      CheckRow("Perspective textures", th, "##persptex", s.perspective_textures))
    launcher_model_toggle_perspective_texturing(m);
  if (m->screen_kind_offered &&
      CycleButton("Screen model", th, "##screen_kind", T(launcher_model_screen_kind_label(m)), 220))
    launcher_model_cycle_screen_kind(m);
  if (m->scanlines_offered) {
    ImGui::AlignTextToFramePadding();
    ui_text_coloured(th.text_muted, T("Scanlines"));
    ImGui::SameLine(0, th.space_m);
    bool on = s.scanlines != 0;
    if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
    if (s.scanlines) {
      ImGui::AlignTextToFramePadding();
      ui_text_coloured(th.text_muted, T("Scanline strength"));
      ImGui::SameLine(0, th.space_m);
      ImGui::PushID("scanline_strength");
      int pct = launcher_model_scanline_strength_pct(m);
      ImGui::SetNextItemWidth(150);
      // The slider runs in whole percent from 1 to 100, so dragging cannot reach 0; switching off
      // is the checkbox's job. "%d%%" prints 40 as "40%".
      if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%")) launcher_model_set_scanline_strength_pct(m, pct);
      ImGui::PopID();
    }
  }
  // Needs a renderer other than index 0, and the target row in turn needs interpolation switched
  // on.
  if (m->frame_interpolation_offered && s.renderer_index != 0) {
    if (CheckRow("Frame interpolation", th, "##fi", s.frame_interpolation)) launcher_model_toggle_frame_interp(m);
    if (s.frame_interpolation &&
        CycleButton("Presentation target", th, "##interp_fps", T(launcher_model_interp_fps_label(m))))
      launcher_model_cycle_interp_fps(m);
  }
  if (m->vsync_offered) VsyncCombo(m, th);
  if (m->skip_fmv_offered && CheckRow("Skip FMVs", th, "##skipfmv", s.skip_fmv)) launcher_model_toggle_skip_fmv(m);
  if (m->rewind_offered) {
    if (CheckRow("Rewind", th, "##rewind_enabled", s.RewindEnabled)) launcher_model_toggle_rewind_enabled(m);
    // Read after the checkbox, so a click greys or frees the two rows below at once. They stay
    // visible while rewind is off, with their stored values unchanged.
    ImGui::BeginDisabled(!s.RewindEnabled);
    if (CycleButton("Rewind buffer", th, "##rewind_depth", launcher_model_rewind_depth_label(m)))
      launcher_model_cycle_rewind_depth(m);
    if (CycleButton("Rewind interval", th, "##rewind_interval", launcher_model_rewind_interval_label(m)))
      launcher_model_cycle_rewind_interval(m);
    ImGui::EndDisabled();
  }
  RunAheadRow(m, th);
  HdPackRow(m, th, true);
}

}  // namespace

// Draws one labelled combo and returns the value to store: the picked one, or `current` when
// nothing was picked. With the fullscreen choices and 1 the preview is "Borderless", and a click
// on "Exclusive" returns 2. A `current` found in no choice gives an empty preview and comes back
// unchanged, so callers can hand the result to a setter each frame.
int32_t settings_combo_row(const char *label, const LauncherTheme *theme, const char *id,
                           const SettingsChoice *choices, int count, int32_t current) {
  const LauncherTheme &th = Theme(theme);
  const char *preview = "";
  for (int i = 0; i < count; i++)
    if (choices[i].value == current) preview = T(choices[i].label);
  RowLabel(label, th, 150);
  ImGui::SetNextItemWidth(150);
  int32_t result = current;
  if (ImGui::BeginCombo(id, preview)) {
    for (int i = 0; i < count; i++)
      if (ImGui::Selectable(T(choices[i].label), choices[i].value == current)) result = choices[i].value;
    ImGui::EndCombo();
  }
  return result;
}

// True as soon as one of these options is offered; null gives false. A row that only FullLayout
// draws stays out of sight while none of these flags is set.
bool video_card_full_layout(const LauncherModel *m) {
  return m && (m->window_size_offered || launcher_model_renderer_offered(m) || m->supersampling_offered ||
               m->antialiasing_offered || m->texture_filter_offered || m->screen_kind_offered ||
               m->scanlines_offered || m->fmv_filter_offered || m->frame_interpolation_offered ||
               m->skip_fmv_offered || m->perspective_textures_offered || m->rewind_offered);
}

// Adds to the full layout's options the optional rows that both layouts can draw. The aspect row
// counts with either a choice list or a nonzero mask, the same test draw_aspect_row makes.
bool video_card_grows(const LauncherModel *m) {
  if (!m) return false;
  return video_card_full_layout(m) || (m->aspect_choices && m->aspect_choice_count > 0) || m->aspect_mask != 0 ||
         m->shader_offered || m->sharp_fractional_offered || m->affine_filter_offered || m->frame_blend_offered ||
         m->vsync_offered || m->run_ahead_offered || m->display_layout_count > 0 || m->integer_scale_offered ||
         m->hdpack_offered;
}

void draw_aspect_row(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !((m->aspect_choices && m->aspect_choice_count > 0) || m->aspect_mask != 0)) return;
  const LauncherTheme &th = Theme(theme);
  const bool experimental = m->aspect_row_flag != 0;
  const char *tag = T("EXPERIMENTAL");
  // The tag sits to the right of the button, so its width and the gap of 8 are reserved too: a tag
  // 90 wide gives 180 + 90 + 8 = 278.
  const float reserve = 180 + (experimental ? ImGui::CalcTextSize(tag).x + 8 : 0);
  RowLabel(m->aspect_label && m->aspect_label[0] ? m->aspect_label : "Aspect ratio", th, reserve);
  ImGui::PushID("aspect_ratio");
  if (ui_text_button("##aspect", launcher_model_aspect_label(m), ImVec2(180, 30))) launcher_model_cycle_aspect(m);
  if (experimental) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ui_text_coloured(th.warning, tag);
  }
  Tip(m->aspect_help);
  ImGui::PopID();
}

void draw_display_controls(LauncherModel *m, const LauncherTheme *theme) {
  if (!m) return;
  const LauncherTheme &th = Theme(theme);
  eyebrow_tracked(T("DISPLAY"));
  // Comes before the other rows, so options changed by a preset click are drawn with their new
  // values in the same frame.
  QualityBlock(m, th);
  if (video_card_full_layout(m))
    FullLayout(m, th);
  else
    CompactLayout(m, th);
}

void draw_audio_controls(LauncherModel *m, const LauncherTheme *theme) {
  if (!m) return;
  const LauncherTheme &th = Theme(theme);
  eyebrow_tracked(T("AUDIO"));
  // Hidden only when a profile is present and marks its rate as fixed; without a profile the row
  // is shown.
  if (!m->profile || !m->profile->fixed_sample_rate) {
    if (CycleButton("Sample rate", th, "##freq", launcher_model_freq_label(m))) launcher_model_cycle_freq(m);
  }
  // Minus button, gap, number field, gap, plus button: 150 in all, the same as the default width
  // of a cycle button.
  RowLabel("Volume", th, 32 + 6 + 74 + 6 + 32);
  ImGui::PushID("vol");
  if (ImGui::Button("-", ImVec2(32, 30))) launcher_model_volume_delta(m, -5);
  ImGui::SameLine(0, 6);
  char pct[16];
  std::snprintf(pct, sizeof pct, "%d%s", m->settings.Volume, "%");
  // The number is centred in a field of 74: at 30 wide it starts 22 in. The plus button is then
  // placed from the saved `x`, not from the end of the text, so it does not move when the volume
  // goes from 5% to 100%.
  const float x = ImGui::GetCursorPosX();
  const float tw = ImGui::CalcTextSize(pct).x;
  ImGui::AlignTextToFramePadding();
  ImGui::SetCursorPosX(x + (74 - tw) / 2);
  ImGui::TextUnformatted(pct);
  ImGui::SameLine(x + 74 + 6);
  if (ImGui::Button("+", ImVec2(32, 30))) launcher_model_volume_delta(m, 5);
  ImGui::PopID();
  if (m->audio_devices && m->audio_device_count > 0) {
    ImGui::AlignTextToFramePadding();
    ui_text_coloured(th.text_muted, T("Output device"));
    ImGui::SameLine(0, th.space_m);
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
      // An empty stored name stands for the system default, and null selects it. Empty entries in
      // the device list are skipped below, as they could not be told from this one.
      if (ImGui::Selectable(T("(system default)"), m->settings.audio_device[0] == 0))
        launcher_model_set_audio_device(m, nullptr);
      for (int i = 0; i < m->audio_device_count; i++) {
        const char *name = m->audio_devices[i];
        if (!name || !name[0]) continue;
        // The index keeps two devices of the same name apart for ImGui. The selected mark compares
        // names alone, so both would carry it.
        ImGui::PushID(i);
        if (ui_text_selectable("##dev", name, std::strcmp(name, m->settings.audio_device) == 0))
          launcher_model_set_audio_device(m, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->spu_high_quality_offered && CheckRow("High-quality SPU", th, "##spuhq", m->settings.spu_high_quality))
    launcher_model_toggle_spu_hq(m);
  if (m->msu1_offered) {
    bool on = m->settings.Msu1Enabled != 0;
    if (ImGui::Checkbox(T("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    if (m->msu1_note && m->msu1_note[0]) {
      ImGui::SameLine(0, 6);
      ui_text_coloured(th.accent, "(?)");
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(T(m->msu1_note));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
    ImGui::SameLine(0, 14);
    char shown[512];
    const float w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.space_s);
    ui_text_coloured(th.text_muted,
                     elide_left(m->settings.Msu1Dir[0] ? m->settings.Msu1Dir : T("(not set)"), w, shown, sizeof shown));
    ImGui::SameLine(0, std::max(th.space_s, ImGui::GetContentRegionAvail().x - 78));
    if (ImGui::Button("Browse##msu1", ImVec2(78, 30)))
      ui_pick_folder(m, T("Select MSU-1 music folder"), [m](const char *path) {
        if (path) launcher_model_set_msu1_dir(m, path);
      });
  }
  // The heading and its row go together when the model lists no languages, so an empty
  // LOCALIZATION section is never drawn.
  if (m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow_tracked(T("LOCALIZATION"));
    if (CycleButton("Language", th, "##language", launcher_model_language_label(m))) launcher_model_cycle_language(m);
  }
}
