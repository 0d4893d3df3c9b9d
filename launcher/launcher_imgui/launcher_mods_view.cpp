// The Mods view: the ROM patch box, the packages that could not be loaded,
// the Features / Installed packages switch, and the installed packages with
// their detail: author, source, licence, the Enabled switch, the installed
// versions, Remove and the package's options. Everything comes from and goes
// to the model's mod provider; a slot the provider leaves empty is skipped.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_imgui/launcher_modals.h"
#include "launcher/launcher_imgui/launcher_mod_features.h"
#include "launcher/launcher_imgui/launcher_mod_widgets.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_imgui/launcher_views.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"
#include "mods/launcher_provider.h"

namespace {

// Used when the provider names no extension. The leading dot belongs to it, since the file pattern
// is made by putting "*" in front: "*.snesmod".
const char *kFallbackExtension = ".snesmod";
const char *kFallbackFilter = "Mod package";

bool set(const char *s) { return s && s[0]; }

// All five slots are needed before the Features page is offered. With one missing, the view falls
// back to the package list with its own Enabled box and options.
bool features_mode(const RecompLauncherCModProvider *p) {
  return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable && p->feature_set_option;
}

void draw_rom_patch_box(LauncherModel *m, const LauncherTheme &th) {
  if (ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders)) {
    eyebrow_tracked("ROM PATCH");
    // A copy for ImGui to write to; the setting itself is changed by the toggle call and read
    // afresh on the next frame.
    bool on = m->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox("Enable ROM patch", &on)) launcher_model_toggle_rom_patch(m);
    // Right-aligns the two buttons: 95 and 70 are their widths and 8 is the gap. With 500
    // available and a start of 8, Browse begins at 335 and Clear ends at 508, the content's right
    // edge. Changing a button width means changing this sum too.
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8 + ImGui::GetCursorStartPos().x);
    if (ImGui::Button("Browse...", ImVec2(95, 28)))
      ui_pick_file(m, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches", [m](const char *path) {
        // A null path means that nothing was picked, and the present patch is kept.
        if (path) launcher_model_set_rom_patch(m, path);
      });
    ImGui::SameLine(0, 8);
    ImGui::BeginDisabled(!m->settings.rom_patch_path[0]);
    if (ImGui::Button("Clear", ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    const char *path = m->settings.rom_patch_path;
    char shown[384];
    ui_text_coloured(th.text_muted,
                     elide_left(path[0] ? path : "No patch selected", ImGui::GetContentRegionAvail().x, shown,
                                sizeof shown));
    // The line above may be shortened to fit, so the tooltip gives the full path. It is passed
    // through "%s" because a path may contain percent signs.
    if (path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    // The status line is a note once the patch is prepared, else the reason it is not.
    if (m->rom_patch_status[0]) {
      if (m->rom_patch_prepared_sha1[0])
        ui_text_wrapped_coloured(th.text, m->rom_patch_status);
      else
        ui_text_wrapped_coloured(th.accent, m->rom_patch_status);
    }
  }
  // ImGui wants EndChild after every BeginChild, even one that returned false, so it stays outside
  // the if.
  ImGui::EndChild();
}

void draw_install_button(LauncherModel *m, const RecompLauncherCModProvider *p) {
  const char *ext = set(p->archive_extension) ? p->archive_extension : kFallbackExtension;
  const char *filter = set(p->archive_filter_label) ? p->archive_filter_label : kFallbackFilter;
  char caption[96];
  std::snprintf(caption, sizeof caption, "%s %s", "Install", ext);
  // The caption varies with the extension, so the button is sized from the measured text plus the
  // frame padding on both sides.
  const float w = ImGui::CalcTextSize(caption).x + 2 * ImGui::GetStyle().FramePadding.x;
  if (ui_text_button("##mod_install", caption, ImVec2(w, 0)))
    ui_pick_file(m, "Install Mod Package", {std::string("*") + ext}, filter, [m, p](const char *path) {
      if (!path) return;
      // Success is reported through mod_error_text as well, so the new notice replaces an earlier
      // error. A cancelled pick returns before this and leaves the old message standing.
      if (p->install && p->install(p->user_data, path))
        lm_copy(m->mod_error_text, "Package installed. Changes apply when you press PLAY.");
      else
        mod_note_error(m);
    });
}

void draw_package_options(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCModProvider *p,
                          const RecompLauncherCModPackage &pkg) {
  // Null means no heading has been drawn yet. last_group alone could not tell: it starts empty, so
  // a first option with an empty group would look like a continuation and lose its "General"
  // heading.
  const char *group = nullptr;
  char last_group[96] = {};
  for (int i = 0; i < pkg.option_count; ++i) {
    RecompLauncherCModOption o{};
    if (!p->option_get || !p->option_get(p->user_data, pkg.id, i, &o)) continue;
    if (m->mod_search[0]) {
      // The option is searched by posing as a package: its label replaces the name, and its
      // description and group replace the description. The package's id and author stay in the
      // copy, so a search that matches either of them keeps all the options.
      RecompLauncherCModPackage probe = pkg;
      lm_copy(probe.name, o.label);
      lm_copy(probe.description, (std::string(o.description) + " " + o.group).c_str());
      if (!mod_text_matches(m->mod_search, probe)) continue;
    }
    // Headings follow runs, not distinct groups: options in the order A, A, B, A draw A twice. The
    // provider must deliver a group's options together to get one heading.
    if (!group || std::strcmp(last_group, o.group) != 0) {
      ImGui::Spacing();
      ui_text_coloured(th.accent, o.group[0] ? o.group : "General");
      ImGui::Separator();
      // The group name is copied out because the option it belongs to is gone at the end of this
      // pass.
      lm_copy(last_group, o.group);
      group = last_group;
    }
    ImGui::PushID(o.id);
    char value[128];
    // Captures this pass's option by reference, so it must not be kept beyond the row that uses
    // it.
    const ModChoiceFetch fetch = [&](int c, RecompLauncherCModChoice *ch) {
      return p->choice_get && p->choice_get(p->user_data, pkg.id, o.id, c, ch);
    };
    if (draw_mod_option_row(o, fetch, false, value)) {
      // A missing slot is reported like a refusal. The BIOS check follows in both cases, so it
      // does not depend on what the provider returned.
      if (!p->set_option || !p->set_option(p->user_data, pkg.id, o.id, value)) mod_note_error(m);
      mod_bios_recheck(m);
    }
    ImGui::PopID();
  }
}

void draw_versions(LauncherModel *m, const RecompLauncherCModProvider *p, const RecompLauncherCModPackage &pkg) {
  if (!p->version_count || !p->version_get || !p->select) return;
  const int n = p->version_count(p->user_data, pkg.id);
  // With one version or none there is nothing to choose, so neither the combo nor its tooltip
  // appears.
  if (n <= 1) return;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(170);
  if (ImGui::BeginCombo("##mod_version", pkg.version)) {
    for (int i = 0; i < n; ++i) {
      RecompLauncherCModVersion v{};
      if (!p->version_get(p->user_data, pkg.id, i, &v)) continue;
      ImGui::PushID(i);
      // The row's identity comes from the pushed index and the fixed "##v", so it does not depend
      // on the version text.
      if (ui_text_selectable("##v", v.version, v.selected != 0)) {
        if (!p->select(p->user_data, pkg.id, v.version)) mod_note_error(m);
        mod_bios_recheck(m);
      }
      if (v.selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Select an installed version (rollback)");
}

void draw_detail(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCModProvider *p, bool features,
                 bool selected_listed) {
  RecompLauncherCModPackage pkg{};
  // The order is needed: package_get fills pkg, and only then can its id be tested for listing. An
  // unselected, unreadable or unlisted package ends in the same hint text.
  const bool have = selected_listed && p->package_get(p->user_data, m->mod_selected, &pkg) &&
                    launcher_mod_package_listed(p, pkg.id);
  if (!have) {
    ui_text_coloured(th.text_muted, "Install or select a package to configure it.");
    return;
  }
  ui_text_coloured(th.link, pkg.name);
  ImGui::SameLine();
  ui_text_coloured(th.text_muted, pkg.version);
  if (pkg.author[0]) draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, &th);
  if (pkg.description[0]) ui_text_wrapped_coloured(th.text, pkg.description);
  if (pkg.license[0]) {
    char licence[96];
    std::snprintf(licence, sizeof licence, "License: %s", pkg.license);
    ui_text_coloured(th.text_muted, licence);
  }
  ImGui::Spacing();
  // When features are in use, the package's Enabled box and option rows are left out here and the
  // version choice remains.
  if (!features) {
    bool on = pkg.enabled != 0;
    if (ImGui::Checkbox("Enabled", &on)) {
      // A refusal needs no undo: the box is filled from the provider's package data on the next
      // frame and shows whatever state that reports.
      if (!p->enable || !p->enable(p->user_data, pkg.id, on ? 1 : 0)) mod_note_error(m);
      mod_bios_recheck(m);
    }
    draw_versions(m, p, pkg);
  } else {
    draw_versions(m, p, pkg);
  }
  if (pkg.removable) {
    ImGui::SameLine();
    // Refused before asking: a package with a feature on cannot go (the
    // provider refuses the same), so the player is not asked for nothing.
    if (ImGui::Button("Remove")) {
      if (pkg.enabled) lm_copy(m->mod_error_text, "Disable this package's features before removing it.");
      else ImGui::OpenPopup("Remove mod package?");
    }
    // Runs on every frame, not just on the click, because an ImGui popup must be begun each frame
    // to stay visible. It shares this window with the OpenPopup above, so both find the same popup
    // ID.
    draw_remove_mod_confirm(m, &th, pkg.name, pkg.id, pkg.version);
  }
  ImGui::Separator();
  if (!features && pkg.option_count > 0) draw_package_options(m, th, p, pkg);
}

// The caller must have checked package_count and package_get, which are used here without a test.
// The list runs first, since it settles which package the detail pane describes.
void draw_package_list(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCModProvider *p, bool features) {
  draw_install_button(m, p);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
  if (m->mod_error_text[0]) {
    ImGui::SameLine();
    ui_text_coloured(th.warning, m->mod_error_text);
  }
  const int n = p->package_count(p->user_data);
  int first_listed = -1;
  bool selected_listed = false;
  if (ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders)) {
    int shown = 0;
    for (int i = 0; i < n; ++i) {
      RecompLauncherCModPackage pkg{};
      if (!p->package_get(p->user_data, i, &pkg) || !launcher_mod_package_listed(p, pkg.id)) continue;
      if (first_listed < 0) first_listed = i;
      if (i == m->mod_selected) selected_listed = true;
      // The search comes after the listing marks above, so filtering out the selected row does not
      // by itself count as losing the selection.
      if (!mod_text_matches(m->mod_search, pkg)) continue;
      ++shown;
      char label[256];
      if (features)
        std::snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
      else
        std::snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version, pkg.enabled ? "[enabled]" : "[disabled]");
      // Row identity is the package index, since every row uses the same "##pkg" name.
      ImGui::PushID(i);
      if (ui_text_selectable("##pkg", label, m->mod_selected == i, ImGuiSelectableFlags_None, 52)) m->mod_selected = i;
      ImGui::PopID();
      if (pkg.needs_attention) ui_text_coloured(th.warning, pkg.status);
    }
    if (shown == 0) ui_text_coloured(th.text_muted, "No matching packages.");
  }
  ImGui::EndChild();
  if (!selected_listed && first_listed >= 0) {
    m->mod_selected = first_listed;
    selected_listed = true;
  }
  ImGui::SameLine();
  if (ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders))
    draw_detail(m, th, p, features, selected_listed);
  ImGui::EndChild();
}

}  // namespace

void draw_mods_view(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  const LauncherTheme &th = *theme;
  const RecompLauncherCModProvider *p = m->mod_provider;
  // Without a provider the view still has a purpose when a ROM patch is offered: the patch box is
  // drawn alone and the function returns after it.
  if (!p && m->rom_patch_offered != 1) return;
  if (m->rom_patch_offered == 1) {
    draw_rom_patch_box(m, th);
    if (!p) return;
    ImGui::Dummy(ImVec2(0, 8));
  }
  // (This program's provider has no load-failure slots, so the block of
  // packages that could not be loaded never shows.)
  const bool features = features_mode(p);
  if (features) {
    if (ImGui::RadioButton("Features", m->mod_show_packages == 0)) m->mod_show_packages = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton("Installed packages", m->mod_show_packages == 1)) m->mod_show_packages = 1;
    ImGui::Spacing();
    // Tested after the radio buttons, so a click switches the page in the same frame.
    if (m->mod_show_packages != 1) {
      draw_mod_features(m, &th);
      return;
    }
  } else {
    // With no Features page to show, the stored choice is put on the package list so that it
    // agrees with what is drawn.
    m->mod_show_packages = 1;
  }
  if (p->package_count && p->package_get) draw_package_list(m, th, p, features);
}
