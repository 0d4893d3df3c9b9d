/*
 * Draws the mod features page anew each frame and carries out its bulk actions through the
 * provider's function pointers. draw_mod_features draws the top bar, has mod_feature_list rebuild
 * the filtered, sorted rows from the provider, then draws those rows and the selected feature's
 * details. Feature records are copies fetched for the frame, so a change shows once the provider
 * is asked again. What lasts between frames is in the LauncherModel: the search text, the selected
 * provider index and mod_error_text, a single notice line that successes and failures both
 * overwrite.
 */
#include "launcher/launcher_imgui/launcher_mod_features.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_mod_widgets.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"

namespace {

const char *kFallbackExtension = ".snesmod";
const char *kFallbackFilter = "Mod package (.snesmod)";
const char *kFailed = "The mod operation failed.";

const char *kExperimentalNote =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char *kDeveloperNote =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

bool set(const char *s) { return s && s[0]; }

// The page's own captions go through the launcher's translation hook.
const char *T(const char *text) { return launcher_i18n_text(text); }

// The five slots tested here are called without further checks by the drawing code. Other slots,
// such as commit, error, the resource slots and the diagnostic slots, are optional and are tested
// where they are used.
bool page_offered(const RecompLauncherCModProvider *p) {
  return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

// Changes the bytes A to Z and leaves all others alone, so UTF-8 text stays intact and the result
// does not depend on the locale. Accented capitals therefore still differ from their small forms.
std::string lowered(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

const char *package_title(const RecompLauncherCModFeature &f) { return f.package_name[0] ? f.package_name : f.package_id; }

// The record is cleared first, so a field the provider leaves unset reads as zero or empty and not
// as the value of the feature fetched before it.
bool fetch(const RecompLauncherCModProvider *p, int i, RecompLauncherCModFeature *out) {
  *out = RecompLauncherCModFeature{};
  return p->feature_get(p->user_data, i, out) != 0;
}

// Every feature, or false when any fetch fails (the bulk actions then change nothing).
bool fetch_all(LauncherModel *m, std::vector<RecompLauncherCModFeature> *out) {
  // Used without a null check: both callers have passed bulk_offered first.
  const RecompLauncherCModProvider *p = m->mod_provider;
  const int n = p->feature_count(p->user_data);
  // A negative count is taken as zero. The loop then does nothing and the result is an empty list
  // with success, not an error.
  out->assign(size_t(std::max(n, 0)), RecompLauncherCModFeature{});
  for (int i = 0; i < n; ++i)
    if (!fetch(p, i, &(*out)[size_t(i)])) {
      mod_note_error(m);
      return false;
    }
  return true;
}

// Asks for fewer slots than page_offered, because the bulk actions list and switch features but do
// not touch their options.
bool bulk_offered(const RecompLauncherCModProvider *p) {
  return p && p->feature_count && p->feature_get && p->feature_enable;
}

void draw_top_bar(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCModProvider *p) {
  const char *ext = set(p->archive_extension) ? p->archive_extension : kFallbackExtension;
  const char *filter = set(p->archive_filter_label) ? p->archive_filter_label : kFallbackFilter;
  char caption[96];
  std::snprintf(caption, sizeof caption, "Install %s", ext);
  // The caption depends on the provider's extension, so the width is measured: the text plus the
  // frame padding on both sides.
  const float w = ImGui::CalcTextSize(caption).x + 2 * ImGui::GetStyle().FramePadding.x;
  if (ui_text_button("##mod_feature_install", caption, ImVec2(w, 0))) {
    char pattern[64];
    // Makes the picker's wildcard from the extension: ".snesmod" gives "*.snesmod".
    std::snprintf(pattern, sizeof pattern, "*%s", ext);
    // The completion holds the raw model pointer, so the model has to outlive the picker. A cancel
    // arrives as a null path, which mod_features_install ignores.
    ui_pick_file(m, T("Install Mod Package"), {pattern}, filter,
                 [m](const char *path) { mod_features_install(m, path); });
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Enable all"))) mod_features_enable_all(m);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Enable every installed mod feature"));
  ImGui::SameLine();
  if (ImGui::Button(T("Disable all"))) mod_features_disable_all(m);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), m->mod_search,
                           sizeof m->mod_search);
  // The ticks are kept by the Settings page's rule (mod_keep_on_close): said
  // beside them, on the bar's line where it fits.
  if (p->commit) {
    const char *kept = T("Saved when you press Play or close the launcher.");
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // GetItemRectMax refers to the item drawn last, here the search field, so nothing may be drawn
    // between the two. If the text and its gaps do not fit to the right of the field, SameLine is
    // skipped and the text falls onto the next line.
    if (right - ImGui::GetItemRectMax().x > ImGui::CalcTextSize(kept).x + 2 * gap) {
      ImGui::SameLine(0, 2 * gap);
      ImGui::AlignTextToFramePadding();
    }
    ImGui::TextDisabled("%s", kept);
  }
  // Drawn after the bar's buttons, so their notices show in the same frame. A notice set further
  // down, in the list or the details, shows in the next one.
  if (m->mod_error_text[0]) ui_text_wrapped_coloured(th.warning, m->mod_error_text);
  ImGui::Spacing();
}

// Null means the tier has no badge. tier_note has to cover the same tiers: draw_list_item tests
// the word alone and then passes the note to a %s.
const char *tier_word(int32_t tier) { return tier == 1 ? T("EXPERIMENTAL") : tier == 2 ? T("DEVELOPER") : nullptr; }
const char *tier_note(int32_t tier) { return tier == 1 ? kExperimentalNote : tier == 2 ? kDeveloperNote : nullptr; }

void draw_list_item(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCModProvider *p,
                    const ModFeatureListItem &item) {
  const RecompLauncherCModFeature &f = item.feature;
  // Both ids go on the ID stack, so the fixed "##enabled" and "##row" stay distinct even when two
  // packages use the same feature id, and a row keeps its identity when the search or the sorting
  // moves it.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  bool on = f.enabled != 0;
  // The checkbox flips a local copy. After a refusal nothing has to be put back, since the next
  // frame reads the state from the provider again. Files are asked for only after a successful
  // switch to on.
  if (ImGui::Checkbox("##enabled", &on)) {
    if (!p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0))
      mod_note_error(m);
    else if (on)
      prompt_missing_mod_resources(m, f.package_id, f.id, 0);
    mod_bios_recheck(m);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", f.enabled ? T("Disable") : T("Enable"), f.name);
  if (f.needs_attention) {
    ImGui::SameLine();
    ui_text_coloured(th.warning, "!");
    if (f.status[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
  }
  if (const char *word = tier_word(f.tier)) {
    ImGui::SameLine();
    ui_text_coloured(f.tier == 1 ? th.warning : th.link, f.tier == 1 ? "EXP" : "DEV");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", word, tier_note(f.tier));
  }
  ImGui::SameLine();
  char text[320];
  // Two lines in one selectable: the name, then the package title and, if there is one, the
  // version after two spaces. Longer text is cut to the buffer.
  std::snprintf(text, sizeof text, "%s\n%s%s%s", f.name, package_title(f), f.package_version[0] ? "  " : "",
                f.package_version);
  // The selection is a provider index, not a row position, so searching and sorting do not make it
  // point at another feature.
  if (ui_text_selectable("##row", text, item.index == m->mod_feature_selected, ImGuiSelectableFlags_None, 44))
    m->mod_feature_selected = item.index;
  ImGui::PopID();
  ImGui::PopID();
}

// Relies on the order from mod_feature_less: equal group names are adjacent, so each group is one
// run of items. Groups A, A, B give the runs [0,2) and [2,3), with one header each.
void draw_list(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCModProvider *p,
               const std::vector<ModFeatureListItem> &items, int listed) {
  if (ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders)) {
    size_t i = 0;
    while (i < items.size()) {
      // items[i] equals itself, so end moves at least one past i and the outer loop cannot stall.
      size_t end = i;
      while (end < items.size() && std::strcmp(items[end].feature.group, items[i].feature.group) == 0) ++end;
      const char *group = items[i].feature.group;
      ImGui::PushID(group[0] ? group : "##general");
      // While a search is active the headers are forced open, so that a match is not hidden inside
      // a collapsed group.
      if (m->mod_search[0]) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
      if (ImGui::CollapsingHeader(group[0] ? group : T("General"), ImGuiTreeNodeFlags_DefaultOpen))
        for (size_t k = i; k < end; ++k) draw_list_item(m, th, p, items[k]);
      ImGui::PopID();
      i = end;
    }
    // An empty list has two causes: nothing is listed at all, or the search left nothing over. The
    // count taken before the search tells them apart.
    if (items.empty() && listed == 0) {
      ui_text_coloured(th.text_muted, T("No mod features installed."));
      ImGui::Spacing();
      // Where packages come from, so an empty page is not a dead end.
      ui_text_wrapped_coloured(th.text_muted,
                               T("The game's own features (cheats, co-op, boss rush, the pause menu and more) come "
                                 "with the program (assets/mods beside it) and appear here for the ROM it was made "
                                 "for. Other packages are .snesmod files: add one with Install."));
    } else if (items.empty()) {
      ui_text_coloured(th.text_muted, T("No matching features."));
    }
  }
  // ImGui requires EndChild whatever BeginChild returned, so it stands outside the if.
  ImGui::EndChild();
}

void draw_files(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCModProvider *p,
                const RecompLauncherCModFeature &f, int count) {
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ui_text_coloured(th.accent, T("Files"));
  // One heap record serves the whole loop. It is cleared before each fetch so that one file's text
  // cannot show under another.
  auto r = std::make_unique<RecompLauncherCModResource>();
  for (int i = 0; i < count; ++i) {
    *r = RecompLauncherCModResource{};
    if (!p->feature_resource_get(p->user_data, f.package_id, f.id, i, r.get())) continue;
    ImGui::PushID(r->id);
    char line[256];
    if (r->required)
      lm_copy(line, r->label);
    else
      std::snprintf(line, sizeof line, "%s %s", r->label, T("(optional)"));
    ImGui::TextUnformatted(line);
    if (r->description[0]) ui_text_wrapped_coloured(th.text, r->description);
    // A valid file gets the link colour. One that is not valid is a warning if it is required or a
    // path has been chosen; an optional file with no path stays muted.
    const LauncherColour &colour = r->valid ? th.link : (r->required || r->path[0]) ? th.warning : th.text_muted;
    ui_text_wrapped_coloured(colour, r->status[0] ? r->status : T("Not selected"));
    const bool folder = std::strcmp(r->format, "directory") == 0 || std::strcmp(r->format, "folder") == 0;
    if (r->path[0]) {
      const char *slash = std::strrchr(r->path, '/');
      const char *back = std::strrchr(r->path, '\\');
      // The later of the two separators counts, so mixed paths work: "C:\roms/a.sfc" shows
      // "a.sfc". Without a separator the whole path is shown.
      const char *last = std::max(slash, back);
      ui_text_coloured(th.text_muted, last ? last + 1 : r->path);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r->path);
    }
    const char *pick = r->path[0] ? (folder ? T("Change folder") : T("Change file"))
                                  : (folder ? T("Select folder") : T("Select file"));
    // No completion is passed, so choosing a file here does not lead on to a prompt for the next
    // missing one.
    if (ImGui::Button(pick)) pick_mod_feature_resource(m, f.package_id, f.id, *r, nullptr);
    // A required file can be changed here but not cleared.
    if (!r->required && r->path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(T("Clear selection"))) {
        if (p->feature_resource_set_path(p->user_data, f.package_id, f.id, r->id, "")) {
          char note[256];
          std::snprintf(note, sizeof note, "%s selection cleared. Changes apply on PLAY.", r->label);
          lm_copy(m->mod_error_text, note);
        } else {
          mod_note_error(m);
        }
      }
    }
    if (folder && r->path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(T("Open folder"))) {
        std::string url, error;
        bool opened = launcher_directory_url(r->path, &url, &error);
        // The system is asked to open the folder only if a URL could be built; otherwise error
        // already holds the reason. SDL's message is read straight after the failed call, before
        // another SDL call can replace it.
        if (opened && !SDL_OpenURL(url.c_str())) {
          opened = false;
          const char *e = SDL_GetError();
          error = set(e) ? e : "The system folder opener failed.";
        }
        char note[256];
        if (opened)
          std::snprintf(note, sizeof note, "%s opened.", r->label);
        else
          std::snprintf(note, sizeof note, "Could not open folder: %s", error.c_str());
        lm_copy(m->mod_error_text, note);
      }
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

void draw_detail(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCModProvider *p,
                 const RecompLauncherCModFeature &f) {
  ui_text_coloured(th.link, f.name);
  if (const char *word = tier_word(f.tier)) {
    ImGui::SameLine();
    ui_text_coloured(f.tier == 1 ? th.warning : th.link, word);
  }
  if (f.group[0]) {
    ImGui::SameLine();
    ui_text_coloured(th.text_muted, f.group);
  }
  char from[256];
  std::snprintf(from, sizeof from, "%s %s%s%s", T("From"), package_title(f), f.package_version[0] ? " " : "",
                f.package_version);
  ui_text_coloured(th.text_muted, from);
  if (f.package_author[0]) draw_linkified_mod_author(f.package_author, f.author_links, f.author_link_count, &th);
  if (f.source_url[0]) {
    ui_text_coloured(th.text_muted, T("Source: "));
    ImGui::SameLine(0, 0);
    // Only http and https addresses open (launcher_open_link refuses the rest).
    if (ImGui::TextLink(f.source_label[0] ? f.source_label : T("Project page"))) launcher_open_link(f.source_url);
  }
  if (const char *note = tier_note(f.tier)) {
    ui_text_wrapped_coloured(f.tier == 1 ? th.warning : th.link, note);
    ImGui::Spacing();
  }
  if (f.description[0]) {
    ui_text_wrapped_coloured(th.text, f.description);
    ImGui::Spacing();
  }
  if (f.camera_controls) {
    ImGui::Separator();
    ImGui::Spacing();
    ui_text_coloured(th.accent, T("3D camera controls"));
    ui_text_wrapped_coloured(th.text, f.enabled ? "This mod adds live camera input. Review the current right-stick "
                                                  "and keyboard bindings before playing."
                                                : "Enable this feature to expose its camera bindings on the "
                                                  "Controller page.");
    // The test of enabled comes first, so for a disabled feature the button is not even drawn.
    if (f.enabled && ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(m, 0);
    ImGui::Spacing();
  }
  // All three slots are needed together, since draw_files calls the get and set slots without
  // testing them.
  if (p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path) {
    const int n = p->feature_resource_count(p->user_data, f.package_id, f.id);
    if (n > 0) draw_files(m, th, p, f, n);
  }
  draw_mod_feature_diagnostics(m, &th, f);
  if (f.option_count <= 0) return;
  ImGui::Spacing();
  ImGui::Separator();
  // Holds the group of the option drawn last. A heading appears where the group changes, so
  // options have to arrive grouped: A, A, B, A gives three headings, two of them for A.
  char section[96] = {};
  auto o = std::make_unique<RecompLauncherCModOption>();
  for (int i = 0; i < f.option_count; ++i) {
    *o = RecompLauncherCModOption{};
    if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, o.get())) continue;
    if (std::strcmp(section, o->group) != 0) {
      ImGui::Spacing();
      ui_text_coloured(th.accent, o->group[0] ? o->group : T("Configuration"));
      ImGui::Separator();
      lm_copy(section, o->group);
    }
    draw_mod_feature_option(m, f, *o);
  }
}

}  // namespace

std::string mod_feature_haystack(const RecompLauncherCModFeature &f) {
  // The leading std::string makes the whole chain string concatenation. Since single spaces join
  // the fields, a search containing a space can also match across the end of one field and the
  // start of the next.
  std::string h = std::string(f.name) + " " + f.id + " " + f.group + " " + f.package_author + " " + f.description +
                  " " + f.package_name + " " + f.package_id + " " + f.status;
  // The word is the translated one, so the search finds the tier by the text the page shows.
  if (const char *word = tier_word(f.tier)) h += std::string(" ") + word;
  return lowered(h);
}

bool mod_feature_matches(const char *search, const RecompLauncherCModFeature &f) {
  if (!set(search)) return true;
  // The search is one substring, not a set of words: "boss rush" does not find "rush boss".
  return mod_feature_haystack(f).find(lowered(search)) != std::string::npos;
}

// The group has to stay the first key, because draw_list takes adjacent rows as one group. Bytes
// are compared, so "Zoom" comes before "aim", and an empty group name comes first.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b) {
  const RecompLauncherCModFeature &x = a.feature, &y = b.feature;
  if (int c = std::strcmp(x.group, y.group)) return c < 0;
  if (int c = std::strcmp(x.name, y.name)) return c < 0;
  if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
  return std::strcmp(x.id, y.id) < 0;
}

std::vector<ModFeatureListItem> mod_feature_list(LauncherModel *m, int *total_listed) {
  std::vector<ModFeatureListItem> items;
  int listed = 0;
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  // Set before the early returns, so the caller gets a defined count on every path.
  if (total_listed) *total_listed = 0;
  if (!page_offered(p)) return items;
  const int n = p->feature_count(p->user_data);
  if (n <= 0) {
    m->mod_feature_selected = 0;
    return items;
  }
  // The feature count can shrink between frames. With 3 features left, a selection of 5 becomes 2.
  if (m->mod_feature_selected >= n) m->mod_feature_selected = n - 1;
  items.reserve(size_t(n));
  int first_listed = -1;
  bool selected_listed = false;
  ModFeatureListItem item{};
  for (int i = 0; i < n; ++i) {
    if (!fetch(p, i, &item.feature) || !launcher_mod_feature_listed(p, item.feature)) continue;
    ++listed;
    if (first_listed < 0) first_listed = i;
    // Noted before the search test, so typing a search that hides the selected row does not move
    // the selection or change the details on the right.
    if (i == m->mod_feature_selected) selected_listed = true;
    if (!mod_feature_matches(m->mod_search, item.feature)) continue;
    item.index = i;
    items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), mod_feature_less);
  // Moves a selection that is no longer listed to the top row shown or, if the search matches
  // nothing, to the first listed feature in provider order.
  if (listed > 0 && !selected_listed) m->mod_feature_selected = items.empty() ? first_listed : items.front().index;
  if (total_listed) *total_listed = listed;
  return items;
}

void mod_features_install(LauncherModel *m, const char *path) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !path) return;
  // A provider without an install slot ends in the same error notice as a failed install.
  if (p->install && p->install(p->user_data, path))
    lm_copy(m->mod_error_text, "Package installed. Changes apply when you press PLAY.");
  else
    mod_note_error(m);
}

// Does as much as it can: a refusal is counted and the loop goes on. With five features off and
// one refused, the notice reports 4 enabled and 1 not. Unlike the row's checkbox, it does not
// prompt for missing files.
void mod_features_enable_all(LauncherModel *m) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!bulk_offered(p)) return;
  std::vector<RecompLauncherCModFeature> all;
  if (!fetch_all(m, &all)) return;
  int enabled = 0, refused = 0;
  for (const RecompLauncherCModFeature &f : all) {
    // Concealed features are left alone because the user cannot see them on the page, and neither
    // they nor those already on are counted.
    if (launcher_mod_feature_concealed(p, f) || f.enabled) continue;
    if (p->feature_enable(p->user_data, f.package_id, f.id, 1))
      ++enabled;
    else
      ++refused;
  }
  mod_bios_recheck(m);
  if (refused > 0) {
    char note[256];
    std::snprintf(note, sizeof note,
                  "%d feature(s) enabled, %d could not be enabled (conflict or missing file). Changes apply on PLAY.",
                  enabled, refused);
    lm_copy(m->mod_error_text, note);
  } else {
    lm_copy(m->mod_error_text, "All mod features enabled. Changes apply on PLAY.");
  }
}

// All or nothing, unlike mod_features_enable_all: the first refusal switches the features already
// turned off back on and ends the action with an error notice.
void mod_features_disable_all(LauncherModel *m) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!bulk_offered(p)) return;
  std::vector<RecompLauncherCModFeature> all;
  if (!fetch_all(m, &all)) return;
  // Indices into all, in the order the features were switched off. The undo walks them backwards
  // and restores each snapshot's enabled value.
  std::vector<size_t> switched;
  for (size_t i = 0; i < all.size(); ++i) {
    const RecompLauncherCModFeature &f = all[i];
    if (launcher_mod_feature_concealed(p, f) || !f.enabled) continue;
    if (p->feature_enable(p->user_data, f.package_id, f.id, 0)) {
      switched.push_back(i);
      continue;
    }
    // Keep the refusal's reason before the undo calls overwrite it.
    char kept[256] = {};
    const char *e = p->error ? p->error(p->user_data) : nullptr;
    if (set(e)) lm_copy(kept, e);
    for (auto it = switched.rbegin(); it != switched.rend(); ++it)
      p->feature_enable(p->user_data, all[*it].package_id, all[*it].id, all[*it].enabled);
    if (kept[0]) {
      lm_copy(m->mod_error_text, kept);
    } else {
      // Reached when the provider gave no reason at the refusal. Its present error is tried next,
      // then the fixed text.
      const char *now = p->error ? p->error(p->user_data) : nullptr;
      lm_copy(m->mod_error_text, set(now) ? now : kFailed);
    }
    return;
  }
  mod_bios_recheck(m);
  lm_copy(m->mod_error_text, "All mod features disabled. Changes apply on PLAY.");
}

void draw_mod_feature_diagnostics(LauncherModel *m, const LauncherTheme *theme, const RecompLauncherCModFeature &f) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !theme) return;
  const LauncherTheme &th = *theme;
  if (f.status[0]) {
    ImGui::Spacing();
    ui_text_coloured(f.needs_attention ? th.warning : th.text_muted, f.status);
  }
  // Diagnostics are optional: without both slots the status line above is all that is drawn.
  if (!p->diagnostic_count || !p->diagnostic_get) return;
  const int n = p->diagnostic_count(p->user_data, f.package_id, f.id);
  if (n <= 0) return;
  ImGui::Spacing();
  ui_text_coloured(th.accent, T("Validation"));
  ImGui::Separator();
  for (int i = 0; i < n; ++i) {
    RecompLauncherCModDiagnostic d{};
    if (!p->diagnostic_get(p->user_data, f.package_id, f.id, i, &d)) continue;
    ImGui::PushID(i);
    // Severity 2 alone gets the warning colour; every other value is drawn muted.
    ui_text_wrapped_coloured(d.severity == 2 ? th.warning : th.text_muted, d.message);
    char line[512];
    if (d.scope[0]) {
      std::snprintf(line, sizeof line, "Resource: %s", d.scope);
      ui_text_coloured(th.text_muted, line);
    }
    if (d.related_feature_id[0]) {
      std::snprintf(line, sizeof line, "Also involved: %s%s%s", d.related_package_id,
                    d.related_package_id[0] ? " / " : "", d.related_feature_id);
      ui_text_coloured(th.text_muted, line);
    }
    ImGui::PopID();
  }
}

void draw_mod_features(LauncherModel *m, const LauncherTheme *theme) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!page_offered(p) || !theme) return;
  const LauncherTheme &th = *theme;
  // The bar comes first so that an install, a bulk action or an edited search already affects the
  // list built below. mod_feature_list in turn has to run before the details, because it corrects
  // the selection.
  draw_top_bar(m, th, p);
  int listed = 0;
  const std::vector<ModFeatureListItem> items = mod_feature_list(m, &listed);
  draw_list(m, th, p, items, listed);
  ImGui::SameLine();
  if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders)) {
    auto f = std::make_unique<RecompLauncherCModFeature>();
    // Fetched again rather than taken from items: a click in draw_list may have changed the
    // selection, or switched off a hidden feature that is then no longer listed.
    if (listed > 0 && fetch(p, m->mod_feature_selected, f.get()) && launcher_mod_feature_listed(p, *f))
      draw_detail(m, th, p, *f);
    else
      ui_text_coloured(th.text_muted, T("Install or select a feature to configure it."));
  }
  ImGui::EndChild();
}
