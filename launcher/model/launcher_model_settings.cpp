/*
 * Applies the settings pages' clicks and picks to `m->settings` and turns the stored numbers back
 * into display text. The model holds both the working values and the offers (flags, counts, label
 * tables) that many operations consult before touching a field. Steppers lean on Clamp, Next and
 * StepIndex so that a stored value outside the known choices still leads to a defined one. Labels
 * that format a number use a function-local static buffer, shared by all models and threads.
 * Presets add a second copy of the settings as a baseline: quality_select refreshes it, and
 * quality_track must run after edits to notice a departure from it.
 */
#include "launcher/model/launcher_model_settings.h"

#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_settings.h"
#include "launcher/launcher_text.h"

namespace {

// Needs lo <= hi. Callers that pass `count - 1` as hi check the count first, because Clamp(0, 0,
// -1) would return -1 and then be used as an index.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Steps through `values`; anything not in the list becomes `other`.
int Next(int v, std::initializer_list<int> values, int other) {
  const int *p = values.begin();
  const size_t n = values.size();
  // The modulo joins the last entry to the first: in {960, 1280, 1600, 1920}, 1920 sits at i = 3,
  // and (3 + 1) % 4 = 0 gives 960. The first match wins, so a value listed twice would never get
  // past its first position.
  for (size_t i = 0; i < n; i++)
    if (p[i] == v) return p[(i + 1) % n];
  return other;
}

// Lets the rewind labels check a stored value against the same list their stepper walks.
bool In(int v, std::initializer_list<int> values) {
  for (int x : values)
    if (x == v) return true;
  return false;
}

// (negative -> 1, else min(v, n-1) + 1) mod n
int StepIndex(int v, int n) { return v < 0 ? 1 % n : (std::min(v, n - 1) + 1) % n; }

// Decides what DisplayAspect means: with a list it is an index into that list, otherwise a code
// from 0 to 2 whose nonzero values are gated by aspect_mask.
bool AspectList(const LauncherModel *m) { return m->aspect_choices && m->aspect_choice_count > 0; }
// With neither a list nor a mask, the view choice shrinks to the widescreen flag and DisplayAspect
// plays no part in it.
bool Simple(const LauncherModel *m) { return !AspectList(m) && m->aspect_mask == 0; }

// Tests the pointer only. The count can still be zero, so code that indexes renderer_ids has to
// check renderer_count as well.
bool HasIds(const LauncherModel *m) { return m->renderer_ids != nullptr; }

}  // namespace

extern "C" {

// ---- Window and picture

void launcher_model_cycle_scale(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.WindowScale;
  // Runs 1 to 6 and back to 1. The range test covers only 1 to 5, so 6 and stray values such as 0
  // or 9 all restart at 1.
  v = (v >= 1 && v <= 5) ? v + 1 : 1;
}

void launcher_model_set_scale(LauncherModel *m, int n) {
  if (m) m->settings.WindowScale = Clamp(n, 1, 6);
}

const char *launcher_model_scale_label(const LauncherModel *m) {
  static char buf[16];
  const int v = m ? m->settings.WindowScale : 1;
  // Only the low end is corrected here: 0 or a negative value reads "1x", while a stored value
  // above the setter's limit is printed as it is.
  std::snprintf(buf, sizeof buf, "%dx", v < 2 ? 1 : v);
  return buf;
}

void launcher_model_cycle_fullscreen(LauncherModel *m) {
  if (!m) return;
  // Clamping comes before the step because % keeps the sign in C++: -5 would give (-5 + 1) % 3 =
  // -1, whereas clamped to 0 it steps to 1. A stored 7 counts as 2 and wraps to 0.
  m->settings.Fullscreen = (Clamp(m->settings.Fullscreen, 0, 2) + 1) % 3;
}

void launcher_model_set_fullscreen(LauncherModel *m, int n) {
  if (m) m->settings.Fullscreen = Clamp(n, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel *m) {
  // Both fullscreen modes switch to 0, and switching on again picks 1, so a previous choice of 2
  // is not remembered.
  if (m) m->settings.Fullscreen = m->settings.Fullscreen == 0 ? 1 : 0;
}

const char *launcher_model_fullscreen_label(const LauncherModel *m) {
  static const char *const kNames[] = {"Off", "Borderless", "Exclusive"};
  return kNames[Clamp(m ? m->settings.Fullscreen : 0, 0, 2)];
}

void launcher_model_cycle_window_size(LauncherModel *m) {
  // An unset width of 0 is labelled as 960, so the fallback is 1280, the entry after 960. The
  // first press then moves on from what the label showed.
  if (m) m->settings.window_width = Next(m->settings.window_width, {960, 1280, 1600, 1920}, 1280);
}

const char *launcher_model_window_size_label(const LauncherModel *m) {
  static char buf[32];
  int w = m ? m->settings.window_width : 960;
  if (w <= 0) w = 960;
  const int aspect = m ? m->settings.DisplayAspect : 0;
  // Height follows from the width by integer division, which drops the fraction: 1280 gives 548
  // for 21:9, 720 for 16:9 and 960 for 4:3.
  const int h = aspect >= 2 ? w * 9 / 21 : aspect == 1 ? w * 9 / 16 : w * 3 / 4;
  std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
  return buf;
}

void launcher_model_toggle_widescreen(LauncherModel *m) {
  if (m && m->widescreen_offered) m->settings.widescreen = !m->settings.widescreen;
}

void launcher_model_toggle_adaptive_view(LauncherModel *m) {
  // The fixed view settings stay untouched, so the earlier view shows again when this is switched
  // off. Leaving adaptive view through cycle_view_mode resets them instead.
  if (m && m->adaptive_view_offered) m->settings.adaptive_view = !m->settings.adaptive_view;
}

// Bit k of aspect_mask offers aspect k, so a mask of 4 offers 2 but not 1. Aspect 0 needs no bit,
// which gives the steppers a stop they can always fall back to.
int launcher_model_aspect_offered(const LauncherModel *m, int k) {
  if (!m) return 0;
  if (k == 0) return 1;
  if (k == 1) return (m->aspect_mask & 2u) ? 1 : 0;
  if (k == 2) return (m->aspect_mask & 4u) ? 1 : 0;
  return 0;
}

// One button walks a ring made of the fixed views followed by adaptive view. The fixed part has
// three forms (flag, list or mask), and each branch moves exactly one stop and returns.
void launcher_model_cycle_view_mode(LauncherModel *m) {
  if (!m) return;
  RecompLauncherCSettings &s = m->settings;
  // Adaptive is the last stop, so leaving it resets the fixed view to its first. The offer is
  // tested too: a leftover flag on a host without adaptive view must not use up a press.
  if (s.adaptive_view && m->adaptive_view_offered) {
    s.adaptive_view = 0;
    if (Simple(m))
      s.widescreen = 0;
    else
      s.DisplayAspect = 0;
    return;
  }
  // Native, then 16:9, then adaptive, skipping what isn't offered. With widescreen already on, or
  // not offered, control falls through to clear it, which means Native again when adaptive is
  // missing too.
  if (Simple(m)) {
    if (m->widescreen_offered && !s.widescreen) {
      s.widescreen = 1;
      return;
    }
    s.widescreen = 0;
    if (m->adaptive_view_offered) s.adaptive_view = 1;
    return;
  }
  if (AspectList(m)) {
    const int n = m->aspect_choice_count;
    // With three entries the ring is 0, 1, 2, adaptive, 0. An index beyond the list counts as its
    // end. Entering adaptive leaves the index where it was, and the branch at the top zeroes it on
    // the way out.
    if (s.DisplayAspect < 0) {
      s.DisplayAspect = 0;
    } else if (s.DisplayAspect + 1 < n) {
      s.DisplayAspect++;
    } else if (m->adaptive_view_offered) {
      s.adaptive_view = 1;
    } else {
      s.DisplayAspect = 0;
    }
    return;
  }
  const int v = s.DisplayAspect;
  if (v < 0) {
    s.DisplayAspect = 0;
    return;
  }
  // -1 means no fixed aspect follows. With a mask of 4, aspect 0 jumps straight to 2, and from 2
  // the ring goes on to adaptive or, without it, back to 0.
  int next = -1;
  if (v == 0) next = launcher_model_aspect_offered(m, 1) ? 1 : launcher_model_aspect_offered(m, 2) ? 2 : -1;
  else if (v == 1) next = launcher_model_aspect_offered(m, 2) ? 2 : -1;
  if (next >= 0) {
    s.DisplayAspect = next;
  } else if (m->adaptive_view_offered) {
    s.adaptive_view = 1;
  } else {
    s.DisplayAspect = 0;
  }
}

const char *launcher_model_view_mode_label(const LauncherModel *m) {
  if (!m) return "Native";
  // Adaptive is tested first because the widescreen flag or DisplayAspect may still hold a fixed
  // view underneath it.
  if (m->adaptive_view_offered && m->settings.adaptive_view) return "Adaptive";
  if (AspectList(m) || m->aspect_mask != 0) return launcher_model_aspect_label(m);
  return m->settings.widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_cycle_aspect(LauncherModel *m) {
  if (!m) return;
  RecompLauncherCSettings &s = m->settings;
  // While adaptive view fills the screen a press changes nothing. In a window the aspect can still
  // be stepped underneath it.
  if (m->adaptive_view_offered && s.adaptive_view && s.Fullscreen) return;
  if (AspectList(m)) {
    // StepIndex treats a negative index as the first entry, so -1 goes to 1, or to 0 when the list
    // has a single entry.
    s.DisplayAspect = StepIndex(s.DisplayAspect, m->aspect_choice_count);
    return;
  }
  if (m->aspect_mask == 0) return;
  const bool a1 = launcher_model_aspect_offered(m, 1), a2 = launcher_model_aspect_offered(m, 2);
  int next = s.DisplayAspect < 0 ? 1 : (s.DisplayAspect >= 2 ? 0 : s.DisplayAspect + 1);
  // Skips aspects that aren't offered. Three tries are enough because 0 is always accepted: with a
  // mask of 4, starting from 0, candidate 1 is refused and 2 is taken; with a mask of 2, starting
  // from 1, candidate 2 is refused and 0 is taken.
  for (int tries = 0; tries < 3; tries++) {
    if (next == 0 || (next == 1 && a1) || (next == 2 && a2)) break;
    next = (next + 1) % 3;
  }
  s.DisplayAspect = next;
}

void launcher_model_cycle_display_layout(LauncherModel *m) {
  if (!m || !m->display_layouts || m->display_layout_count <= 0) return;
  m->settings.screen_layout = StepIndex(m->settings.screen_layout, m->display_layout_count);
}

const char *launcher_model_display_layout_label(const LauncherModel *m) {
  if (!m || !m->display_layouts || m->display_layout_count <= 0) return "Default";
  // A saved index may come from a longer list, so it is clamped to the last entry. The count check
  // above keeps that upper bound from being -1.
  const char *name = m->display_layouts[Clamp(m->settings.screen_layout, 0, m->display_layout_count - 1)];
  return name ? name : "Default";
}

void launcher_model_ws_cells_delta(LauncherModel *m, int d) {
  if (!m || !m->profile || !m->profile->feature_flags[kProfileFlagWidescreenCells]) return;
  // 0 stands for the default of 8, so the first +1 gives 9. The clamp starts at 1, so stepping
  // never stores 0 again.
  const int cur = m->settings.widescreen_cells == 0 ? 8 : m->settings.widescreen_cells;
  m->settings.widescreen_cells = Clamp(cur + d, 1, 16);
}

const char *launcher_model_ws_cells_label(const LauncherModel *m) {
  static char buf[16];
  int v = m ? m->settings.widescreen_cells : 8;
  if (v == 0) v = 8;
  std::snprintf(buf, sizeof buf, "%d cells", Clamp(v, 1, 16));
  return buf;
}

void launcher_model_toggle_integer_scale(LauncherModel *m) {
  if (m && m->integer_scale_offered) m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel *m) {
  if (m && m->hdpack_offered) m->settings.hd_pack = !m->settings.hd_pack;
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path) {
  if (m) lm_copy(m->settings.hd_pack_dir, path, 511);
}

// ---- Filters and picture quality

void launcher_model_toggle_filter(LauncherModel *m) {
  if (!m) return;
  m->settings.LinearFiltering = !m->settings.LinearFiltering;
  // The scaling label tests sharp_fractional first, so leaving both flags on would hide the Linear
  // choice just made.
  if (m->settings.LinearFiltering && m->sharp_fractional_offered) m->settings.sharp_fractional = 0;
}

// Folds two flags into one ring: Nearest, Linear, Sharp fractional, Nearest. Each step leaves at
// most one of them on, even when both were set before.
void launcher_model_cycle_scaling_filter(LauncherModel *m) {
  if (!m || !m->sharp_fractional_offered) return;
  RecompLauncherCSettings &s = m->settings;
  if (s.sharp_fractional) {
    s.sharp_fractional = 0;
    s.LinearFiltering = 0;
  } else if (s.LinearFiltering) {
    s.LinearFiltering = 0;
    s.sharp_fractional = 1;
  } else {
    s.LinearFiltering = 1;
  }
}

const char *launcher_model_scaling_filter_label(const LauncherModel *m) {
  if (!m) return "Nearest";
  if (m->settings.sharp_fractional) return "Sharp fractional";
  return m->settings.LinearFiltering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel *m) {
  if (m && m->affine_filter_offered) m->settings.affine_filter = !m->settings.affine_filter;
}

void launcher_model_toggle_frame_blend(LauncherModel *m) {
  if (m && m->frame_blend_offered) m->settings.FrameBlend = !m->settings.FrameBlend;
}

void launcher_model_toggle_texture_filter(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.texture_filter;
  // Stepping needs only the values, while the label function uses the list only if the labels are
  // there too. Without a list the setting is a plain on/off.
  const int n = m->texture_filter_values ? m->texture_filter_count : 0;
  if (n > 0) {
    // The setting stores a value and not a position, so its place is searched for first. With
    // values {0, 2, 5}, 2 becomes 5, 5 wraps to 0, and an unlisted 7 becomes the first entry.
    for (int i = 0; i < n; i++)
      if (m->texture_filter_values[i] == v) {
        v = m->texture_filter_values[(i + 1) % n];
        return;
      }
    v = m->texture_filter_values[0];
    return;
  }
  v = v ? 0 : 1;
}

const char *launcher_model_texture_filter_label(const LauncherModel *m) {
  if (!m) return "Nearest";
  const int n = (m->texture_filter_values && m->texture_filter_labels) ? m->texture_filter_count : 0;
  if (n > 0) {
    for (int i = 0; i < n; i++)
      if (m->texture_filter_values[i] == m->settings.texture_filter)
        return m->texture_filter_labels[i] ? m->texture_filter_labels[i] : "";
    return m->texture_filter_labels[0] ? m->texture_filter_labels[0] : "";
  }
  return m->settings.texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel *m) {
  if (!m || !m->fmv_filter_offered) return;
  int &v = m->settings.fmv_filter;
  // Goes 1, 2, 3, 4 and back to 1. Both 0 and 4 are labelled Bicubic, and both step to 1, so an
  // unset value behaves like the end of the ring.
  v = (v >= 1 && v <= 3) ? v + 1 : 1;
}

const char *launcher_model_fmv_filter_label(const LauncherModel *m) {
  switch (m ? m->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void launcher_model_cycle_aa(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.antialiasing;
  // 0, 2, 4, 8 and back to 0. A value outside the ring, which the label shows as "On", is switched
  // off by the next press.
  v = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

const char *launcher_model_aa_label(const LauncherModel *m) {
  switch (m ? m->settings.antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

void launcher_model_cycle_supersampling(LauncherModel *m) {
  if (!m) return;
  const int v = Clamp(m->settings.supersampling, 1, 4);
  // `v % 4 + 1` keeps the result in 1 to 4: 3 gives 4, and 4 gives 1. An unset 0 is clamped to 1
  // first, matching its "1x" label, and so steps to 2.
  m->settings.supersampling = v % 4 + 1;
}

const char *launcher_model_supersampling_label(const LauncherModel *m) {
  static char buf[16];
  const int v = m ? m->settings.supersampling : 1;
  if (v <= 1) return "1x";
  std::snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
  return buf;
}

// The count is 0 unless this gate holds, and the functions below check their index against that
// count. That keeps them from reading a missing array or a null model.
int launcher_model_internal_resolution_offered(const LauncherModel *m) {
  return m && m->supersampling_offered && m->internal_resolution_labels && m->internal_resolution_values &&
                 m->internal_resolution_count > 0
             ? 1
             : 0;
}

int launcher_model_internal_resolution_count(const LauncherModel *m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_count : 0;
}

const char *launcher_model_internal_resolution_label_at(const LauncherModel *m, int i) {
  if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
  return m->internal_resolution_labels[i] ? m->internal_resolution_labels[i] : "";
}

// Searches by value and returns -1 when the saved resolution isn't listed or the row isn't
// offered. label_at turns that -1 into an empty text.
int launcher_model_internal_resolution_index(const LauncherModel *m) {
  const int n = launcher_model_internal_resolution_count(m);
  for (int i = 0; i < n; i++)
    if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
  return -1;
}

const char *launcher_model_internal_resolution_label(const LauncherModel *m) {
  return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

// `i` is a position in the list, but the value found there is what gets stored, so the setting
// doesn't depend on the list's order. A bad position is ignored, not clamped.
void launcher_model_set_internal_resolution(LauncherModel *m, int i) {
  if (!m || !m->supersampling_offered || i < 0 || i >= launcher_model_internal_resolution_count(m)) return;
  m->settings.internal_resolution = m->internal_resolution_values[i];
}

// Can return null, either because the row isn't offered or because no note was set, so callers
// must test for it.
const char *launcher_model_internal_resolution_note(const LauncherModel *m) {
  if (!m || !m->supersampling_offered || m->internal_resolution_count <= 0) return nullptr;
  return m->internal_resolution_note;
}

// Returns the new state, as the other int-returning toggles do, so the caller needn't read the
// setting again. A null model gives 0.
int launcher_model_toggle_geometry_correction(LauncherModel *m) {
  if (!m) return 0;
  m->settings.geometry_correction = !m->settings.geometry_correction;
  return m->settings.geometry_correction;
}

void launcher_model_toggle_perspective_texturing(LauncherModel *m) {
  if (m) m->settings.perspective_textures = !m->settings.perspective_textures;
}

// Tells whether the correction is switched on at a resolution where it has no effect. If the
// internal-resolution row is offered, its value 1 decides and supersampling is ignored; otherwise
// supersampling below 2 does. 0 also covers the correction being off, so it doesn't mean that the
// correction is working.
int launcher_model_geometry_correction_inert(const LauncherModel *m) {
  if (!m || !m->settings.geometry_correction) return 0;
  if (launcher_model_internal_resolution_offered(m)) return m->settings.internal_resolution == 1 ? 1 : 0;
  return m->settings.supersampling < 2 ? 1 : 0;
}

void launcher_model_cycle_screen_kind(LauncherModel *m) {
  if (!m) return;
  const bool named = m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0;
  // The ring is as long as the list the label reads: the profile's names if there are any, else
  // the four built-in ones. Changing one side alone would make the press and the text disagree.
  const int n = named ? m->profile->screen_kind_count : 4;
  m->settings.screen_kind = StepIndex(m->settings.screen_kind, n);
}

const char *launcher_model_screen_kind_label(const LauncherModel *m) {
  static const char *const kNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
  const int v = m ? m->settings.screen_kind : 0;
  if (m && m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0) {
    const char *name = m->profile->screen_kinds[Clamp(v, 0, m->profile->screen_kind_count - 1)];
    // A null name in the profile's list falls through to the built-in name at the same index,
    // capped at 3.
    if (name) return name;
  }
  return kNames[Clamp(v, 0, 3)];
}

void launcher_model_toggle_scanlines(LauncherModel *m) {
  if (!m || !m->scanlines_offered) return;
  m->settings.scanlines = !m->settings.scanlines;
  // The strength setter starts at 1, so 0 means none was ever chosen. Seeding 50 matches what
  // scanline_strength_pct reports for an unset value.
  if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel *m, int p) {
  if (m && m->scanlines_offered) m->settings.scanline_strength = Clamp(p, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel *m) {
  const int v = m ? m->settings.scanline_strength : 0;
  return (v >= 1 && v <= 100) ? v : 50;
}

int launcher_model_toggle_frame_interp(LauncherModel *m) {
  if (!m) return 0;
  m->settings.frame_interpolation = !m->settings.frame_interpolation;
  return m->settings.frame_interpolation;
}

void launcher_model_cycle_interp_fps(LauncherModel *m) {
  if (!m) return;
  int &v = m->settings.interpolation_fps;
  // 0 means the display's own refresh rate and closes the ring: 90, 120, 144, 165, 240, 0, then 90
  // again. An unlisted rate such as 75 goes to 90.
  v = v == 0 ? 90 : Next(v, {90, 120, 144, 165, 240, 0}, 90);
}

const char *launcher_model_interp_fps_label(const LauncherModel *m) {
  static char buf[24];
  const int v = m ? m->settings.interpolation_fps : 0;
  if (v == 0) return "Display refresh";
  std::snprintf(buf, sizeof buf, "%d fps", v);
  return buf;
}

// ---- Renderer and shader

int launcher_model_renderer_offered(const LauncherModel *m) {
  // A host that supplies ids must also supply at least one entry. Without ids the flag is enough,
  // since renderer_count then falls back to two choices.
  return m && m->renderer_offered && (!HasIds(m) || m->renderer_count > 0) ? 1 : 0;
}

// An id list is taken at its real length, even 0. Without one, missing labels or a missing count
// mean the built-in pair, hence 2.
int launcher_model_renderer_count(const LauncherModel *m) {
  if (!m) return 0;
  if (HasIds(m)) return m->renderer_count < 0 ? 0 : m->renderer_count;
  if (!m->renderer_labels) return 2;
  return m->renderer_count > 0 ? m->renderer_count : 2;
}

// Names come from the first source that applies: the id list, the label list, the profile's pair,
// then the built-in pair. In the id list an empty label falls back to the id itself. The two pairs
// do no range check, so any nonzero `i` gives the second name.
const char *launcher_model_renderer_label_at(const LauncherModel *m, int i) {
  if (!m) return "";
  if (HasIds(m)) {
    if (i < 0 || i >= m->renderer_count) return "";
    const char *label = m->renderer_labels ? m->renderer_labels[i] : nullptr;
    if (label && label[0]) return label;
    return m->renderer_ids[i] ? m->renderer_ids[i] : "";
  }
  if (m->renderer_labels && m->renderer_count > 0) {
    if (i < 0 || i >= m->renderer_count) return "";
    return m->renderer_labels[i] ? m->renderer_labels[i] : "";
  }
  if (m->profile && m->profile->renderer_label_a && m->profile->renderer_label_b)
    return i == 0 ? m->profile->renderer_label_a : m->profile->renderer_label_b;
  return i == 0 ? "Software" : "OpenGL";
}

const char *launcher_model_renderer_label(const LauncherModel *m) {
  if (!m) return "";
  int i = m->settings.renderer_index;
  // Only a plain label list has its index clamped. With ids, a stale index yields an empty text
  // instead of another renderer's name.
  if (!HasIds(m) && m->renderer_labels && m->renderer_count > 0) i = Clamp(i, 0, m->renderer_count - 1);
  return launcher_model_renderer_label_at(m, i);
}

// The result points into the model, so it changes with the next renderer selection and must not
// outlive the model.
const char *launcher_model_renderer_id(const LauncherModel *m) { return m ? m->settings.Renderer : ""; }

void launcher_model_toggle_renderer(LauncherModel *m) {
  if (!m) return;
  RecompLauncherCSettings &s = m->settings;
  const int n = m->renderer_count;
  // With ids, the index and the id string describe the same choice and must change together. The
  // clamp before the step lets a stale index count as the nearest end: with n = 3, 9 becomes 2 and
  // wraps to 0.
  if (HasIds(m) && n > 0) {
    s.renderer_index = (Clamp(s.renderer_index, 0, n - 1) + 1) % n;
    lm_copy(s.Renderer, m->renderer_ids[s.renderer_index], 63);
  } else if (!HasIds(m) && m->renderer_labels && n > 0) {
    s.renderer_index = (Clamp(s.renderer_index, 0, n - 1) + 1) % n;
  } else {
    s.renderer_index = s.renderer_index == 0 ? 1 : 0;
  }
}

void launcher_model_set_renderer(LauncherModel *m, int i) {
  if (!m || !m->renderer_offered) return;
  const int n = launcher_model_renderer_count(m);
  if (n <= 0) return;
  // The clamp has to come first, because the id is looked up with the stored index. With ids, n
  // equals renderer_count, so the lookup stays inside the array.
  m->settings.renderer_index = Clamp(i, 0, n - 1);
  lm_copy(m->settings.Renderer, HasIds(m) ? m->renderer_ids[m->settings.renderer_index] : "", 63);
}

// Matches the id exactly, including case, and hands its position to set_renderer so that index and
// string are written in one place. An unknown id leaves the selection alone.
void launcher_model_set_renderer_id(LauncherModel *m, const char *id) {
  if (!m || !m->renderer_offered || !HasIds(m) || !id || !*id) return;
  for (int i = 0; i < m->renderer_count; i++)
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
      launcher_model_set_renderer(m, i);
      return;
    }
}

const char *launcher_model_renderer_note(const LauncherModel *m) { return m ? m->renderer_note : nullptr; }

void launcher_model_set_shader_path(LauncherModel *m, const char *path) {
  if (!m || !m->shader_offered) return;
  RecompLauncherCSettings &s = m->settings;
  // The temporary string lives until the end of this statement, long enough for the copy. Its
  // c_str() must not be kept in a variable beyond it.
  lm_copy(s.Shader, launcher_strip_controls(path ? path : "").c_str(), 511);
  // A null path, or one with nothing left after stripping, has by now cleared the shader. It
  // returns here so that clearing doesn't also switch the renderer.
  if (!s.Shader[0]) return;
  // A shader preset needs the OpenGL output.
  s.OutputMethod = 2;
  // Index 1 is the entry the built-in names call OpenGL. A host with its own id list has to keep
  // its OpenGL renderer at that position, since entry 1's id is what gets stored with it.
  s.renderer_index = 1;
  lm_copy(s.Renderer, (HasIds(m) && m->renderer_count > 1) ? m->renderer_ids[1] : "", 63);
}

// Only the path is cleared. The output method and renderer that set_shader_path forced stay
// selected.
void launcher_model_clear_shader_path(LauncherModel *m) {
  if (m && m->shader_offered) m->settings.Shader[0] = 0;
}

// Depends on the current renderer as well as on the offer, so the answer has to be asked for again
// after a renderer change.
int launcher_model_render_pipeline_offered(const LauncherModel *m) {
  return m && m->render_pipeline_offered && m->settings.renderer_index == 1 ? 1 : 0;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel *m) {
  return launcher_model_render_pipeline_offered(m) && m->settings.render_thread ? 1 : 0;
}

// ---- Timing, rewind and audio

void launcher_model_set_run_ahead(LauncherModel *m, int n) {
  if (m && m->run_ahead_offered) m->settings.RunAhead = Clamp(n, 0, 4);
}

void launcher_model_cycle_vsync(LauncherModel *m) {
  if (!m || !m->vsync_offered) return;
  int &v = m->settings.VSync;
  // 1 is On, 2 Off and 3 Adaptive, and `v % 3 + 1` turns 3 back into 1. Anything else is labelled
  // On, so it steps to 2 just as 1 does.
  v = (v >= 1 && v <= 3) ? v % 3 + 1 : 2;
}

void launcher_model_set_vsync(LauncherModel *m, int v) {
  // An out-of-range value is ignored here, because clamping would silently pick a mode nobody
  // asked for.
  if (m && m->vsync_offered && v >= 1 && v <= 3) m->settings.VSync = v;
}

void launcher_model_toggle_vsync(LauncherModel *m) {
  // Everything but Off turns Off, Adaptive included, and the next press gives On, so Adaptive
  // isn't restored.
  if (m && m->vsync_offered) m->settings.VSync = m->settings.VSync == 2 ? 1 : 2;
}

const char *launcher_model_vsync_label(const LauncherModel *m) {
  switch (m ? m->settings.VSync : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    default: return "On";
  }
}

void launcher_model_toggle_rewind_enabled(LauncherModel *m) {
  if (m && m->rewind_offered) m->settings.RewindEnabled = !m->settings.RewindEnabled;
}

void launcher_model_cycle_rewind_depth(LauncherModel *m) {
  // The label shows an unlisted depth as 50, so the fallback is 100, the entry after it. The
  // interval stepper works the same way: shown as 15, it moves on to 30.
  if (m && m->rewind_offered) m->settings.RewindDepth = Next(m->settings.RewindDepth, {50, 100, 150, 200}, 100);
}

const char *launcher_model_rewind_depth_label(const LauncherModel *m) {
  static char buf[16];
  const int v = m ? m->settings.RewindDepth : 50;
  std::snprintf(buf, sizeof buf, "%d", In(v, {50, 100, 150, 200}) ? v : 50);
  return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel *m) {
  if (m && m->rewind_offered)
    m->settings.RewindInterval = Next(m->settings.RewindInterval, {1, 4, 8, 12, 15, 30}, 30);
}

const char *launcher_model_rewind_interval_label(const LauncherModel *m) {
  static char buf[16];
  const int v = m ? m->settings.RewindInterval : 15;
  std::snprintf(buf, sizeof buf, "%d", In(v, {1, 4, 8, 12, 15, 30}) ? v : 15);
  return buf;
}

void launcher_model_cycle_freq(LauncherModel *m) {
  // 32040, 32000, 44100, 48000 and round again. An unlisted rate goes to 32000, though the label
  // prints the stored number unchanged until then.
  if (m) m->settings.AudioFreq = Next(m->settings.AudioFreq, {32040, 32000, 44100, 48000}, 32000);
}

const char *launcher_model_freq_label(const LauncherModel *m) {
  static char buf[24];
  std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.AudioFreq : 0);
  return buf;
}

void launcher_model_volume_delta(LauncherModel *m, int d) {
  // The inner clamp bounds the step before the addition, so a huge `d` can't overflow the sum. At
  // volume 95, a step of 10 gives 105 and is stored as 100.
  if (m) m->settings.Volume = Clamp(m->settings.Volume + Clamp(d, -100, 100), 0, 100);
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
  // A null or empty name stores an empty string, which the label shows as the system default.
  if (m) lm_copy(m->settings.audio_device, launcher_strip_controls(name ? name : "").c_str(), 127);
}

const char *launcher_model_audio_device_label(const LauncherModel *m) {
  return (m && m->settings.audio_device[0]) ? m->settings.audio_device : "(system default)";
}

int launcher_model_toggle_spu_hq(LauncherModel *m) {
  if (!m) return 0;
  return m->settings.spu_high_quality = !m->settings.spu_high_quality;
}

int launcher_model_toggle_skip_fmv(LauncherModel *m) {
  if (!m) return 0;
  return m->settings.skip_fmv = !m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel *m) {
  if (!m) return 0;
  return m->settings.turbo_loads = !m->settings.turbo_loads;
}

void launcher_model_cycle_language(LauncherModel *m) {
  if (!m || !m->languages || m->language_count <= 0) return;
  // A saved index beyond the language list counts as its last entry, so the next press wraps to
  // the first.
  m->settings.language = (Clamp(m->settings.language, 0, m->language_count - 1) + 1) % m->language_count;
}

const char *launcher_model_language_label(const LauncherModel *m) {
  if (!m || !m->languages || m->language_count <= 0) return "";
  const char *name = m->languages[Clamp(m->settings.language, 0, m->language_count - 1)];
  return name ? name : "";
}

// ---- Quality presets

int launcher_model_quality_offered(const LauncherModel *m) {
  // At least one of the four tier bits must be set and the callback must exist. quality_select
  // calls that callback without another test, so it relies on this gate.
  return m && (m->quality_tiers & 0xFu) && m->apply_quality_preset ? 1 : 0;
}

const char *launcher_model_quality_label(int k) {
  static const char *const kNames[] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
  return (k >= 0 && k <= 5) ? kNames[k] : "";
}

void launcher_model_quality_select(LauncherModel *m, int p) {
  // Preset p is offered by bit p - 1, so High (3) needs 1u << 2 = 4. The range test comes before
  // the shift, which would be undefined for a negative count.
  if (!launcher_model_quality_offered(m) || p < 1 || p > 4 || !(m->quality_tiers & (1u << (p - 1)))) return;
  m->apply_quality_preset(p, &m->settings);
  m->settings.quality_preset = p;
  m->settings.quality_base_preset = p;
  // The baseline is copied after the callback has written its values. Taken earlier, it would hold
  // the old settings, and the next quality_track would turn a fresh preset into Custom.
  m->quality_baseline = m->settings;
  m->quality_baseline_taken = 1;
}

void launcher_model_quality_redetect(LauncherModel *m) {
  if (!launcher_model_quality_offered(m) || !m->detect_quality) return;
  const int p = m->detect_quality();
  if (p < 1 || p > 4) return;
  // The detected tier is recorded even if quality_select then refuses it because its bit isn't
  // set. A result outside 1 to 4 changes nothing.
  m->detected_quality = p;
  launcher_model_quality_select(m, p);
}

void launcher_model_quality_track(LauncherModel *m) {
  if (!launcher_model_quality_offered(m)) return;
  RecompLauncherCSettings &s = m->settings;
  // Only a named preset can become Custom. Once it is 5 this returns early, so putting the old
  // values back by hand doesn't bring the preset back.
  if (s.quality_preset < 1 || s.quality_preset > 4) return;
  // Without a baseline, the first call takes the current settings as the reference, so edits made
  // before it go unnoticed.
  if (!m->quality_baseline_taken) {
    m->quality_baseline = s;
    m->quality_baseline_taken = 1;
    return;
  }
  const RecompLauncherCSettings &b = m->quality_baseline;
  // Only the fields compared here count as leaving the preset. A setting that presets newly cover
  // must be added, or changing it would keep the preset's name.
  const bool differs = s.internal_resolution != b.internal_resolution || s.supersampling != b.supersampling ||
                       s.dynamic_resolution != b.dynamic_resolution ||
                       s.dynamic_resolution_min != b.dynamic_resolution_min || s.render_thread != b.render_thread ||
                       s.present_thread != b.present_thread || s.frame_generation != b.frame_generation ||
                       s.antialiasing != b.antialiasing || s.texture_filter != b.texture_filter ||
                       s.fmv_filter != b.fmv_filter || s.geometry_correction != b.geometry_correction ||
                       s.perspective_textures != b.perspective_textures ||
                       s.frame_interpolation != b.frame_interpolation || s.interpolation_fps != b.interpolation_fps;
  if (!differs) return;
  // The old preset is saved before being overwritten: changing High leaves a base of 3 and a
  // preset of 5.
  s.quality_base_preset = s.quality_preset;
  s.quality_preset = 5;
}

void launcher_model_toggle_msu1(LauncherModel *m) {
  if (m && m->msu1_offered) m->settings.Msu1Enabled = !m->settings.Msu1Enabled;
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *path) {
  if (m) lm_copy(m->settings.Msu1Dir, launcher_strip_controls(path ? path : "").c_str(), 511);
}

// Returns string literals, so the text stays valid and must not be freed. An unknown or empty code
// gives null, and the caller must handle that.
const char *launcher_model_relay_error_text(const char *code, int flag) {
  if (!code || !*code) return nullptr;
  if (std::strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
  if (std::strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (std::strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  // The only code for which `flag` matters: nonzero blames a guest's missing connection, zero
  // blames port reachability or the lack of a public endpoint.
  if (std::strcmp(code, "relay_unavailable") == 0)
    return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
                  "connected and remove any spectators."
                : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
                  "Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}

}  // extern "C"
