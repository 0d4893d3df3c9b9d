#include "launcher/launcher_imgui/launcher_mod_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "mods/launcher_provider.h"

namespace {

std::string lowered(const char *s) {
  std::string out = s ? s : "";
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text option's shared edit buffer and the field that owns it.
char g_text_edit[128];
ImGuiID g_text_owner = 0;

struct ModIntegerEditState {
  int64_t value = 0;
  std::string seen;
  bool seen_set = false;
};
std::unordered_map<ImGuiID, ModIntegerEditState> g_integer_edits;

void option_label(const RecompLauncherCModOption &o) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
}

}  // namespace

void mod_note_error(LauncherModel *m) {
  if (!m) return;
  const RecompLauncherCModProvider *p = m->mod_provider;
  const char *e = (p && p->error) ? p->error(p->user_data) : nullptr;
  lm_copy(m->mod_error_text, (e && e[0]) ? e : "The mod operation failed.");
}

void mod_bios_recheck(LauncherModel *m) {
  if (m && launcher_model_bios_applies(m) && (m->bios_check || m->bios_check_plain)) launcher_model_refresh_bios_status(m);
}

bool mod_text_matches(const char *search, const RecompLauncherCModPackage &p) {
  if (!search || !search[0]) return true;
  const std::string hay = lowered((std::string(p.name) + " " + p.id + " " + p.author + " " + p.description).c_str());
  return hay.find(lowered(search)) != std::string::npos;
}

bool launcher_mod_package_listed(const RecompLauncherCModProvider *, const char *) { return true; }

void draw_linkified_mod_author(const char *author, const RecompLauncherCModAuthorLink *links, int32_t count,
                               const LauncherTheme *theme) {
  if (!author || !author[0] || !theme) return;
  ui_text_coloured(theme->text_muted, "by: ");
  const std::string text = author;
  size_t p = 0;
  while (p < text.size()) {
    size_t best = std::string::npos;
    int which = -1;
    for (int i = 0; links && i < std::min<int32_t>(count, 8); ++i) {
      if (!links[i].label[0] || !links[i].url[0]) continue;
      const size_t at = text.find(links[i].label, p);
      if (at < best) best = at, which = i;
    }
    ImGui::SameLine(0, 0);
    if (which < 0) {
      ui_text_coloured(theme->text_muted, text.c_str() + p);
      return;
    }
    if (best > p) {
      ui_text_coloured(theme->text_muted, text.substr(p, best - p).c_str());
      ImGui::SameLine(0, 0);
    }
    ImGui::PushID(which);
    if (ImGui::TextLink(links[which].label)) launcher_open_link(links[which].url);
    ImGui::PopID();
    p = best + std::strlen(links[which].label);
  }
}

bool draw_mod_text_option(const RecompLauncherCModOption &o, char out[128]) {
  option_label(o);
  const ImGuiID id = ImGui::GetID("##text");
  if (g_text_owner != id) lm_copy(g_text_edit, o.value);
  ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
  if (ImGui::IsItemActivated()) g_text_owner = id;
  bool done = false;
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    lm_copy(out, 128, g_text_edit);
    done = true;
  }
  if (ImGui::IsItemDeactivated()) g_text_owner = 0;
  return done;
}

int64_t mod_parse_integer(const char *text, int64_t minimum) {
  if (!text || !text[0]) return 0;
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno == ERANGE || end == text || *end != 0) return minimum;
  return v;
}

int64_t mod_snap_integer(int64_t v, int64_t lo, int64_t hi, int64_t step) {
  if (hi < lo) hi = lo;
  v = std::clamp(v, lo, hi);
  if (step < 2) return v;
  // In unsigned arithmetic: a range as wide as 64 bits does not overflow.
  const uint64_t off = static_cast<uint64_t>(v) - static_cast<uint64_t>(lo);
  return static_cast<int64_t>(static_cast<uint64_t>(v) - off % static_cast<uint64_t>(step));
}

bool draw_mod_integer_option(const RecompLauncherCModOption &o, char out[128]) {
  option_label(o);
  const ImGuiID id = ImGui::GetID("##integer");
  ModIntegerEditState &e = g_integer_edits[id];
  if (!e.seen_set || e.seen != o.value) {
    const int64_t hi = o.max < o.min ? o.min : o.max;
    e.value = std::clamp(mod_parse_integer(o.value, o.min), o.min, hi);
    e.seen = o.value;
    e.seen_set = true;
  }
  const int64_t step = o.step < 2 ? 1 : o.step;
  const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, &step, &step, "%" PRId64);
  // Typing applies when the field is left; a step button applies at once.
  const bool apply = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!apply) return false;
  e.value = mod_snap_integer(e.value, o.min, o.max, o.step);
  std::snprintf(out, 128, "%" PRId64, e.value);
  e.seen = out;
  return true;
}

void draw_mod_features(LauncherModel *m, const LauncherTheme *theme) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !p->feature_count || !p->feature_get || !theme) return;
  const LauncherTheme &th = *theme;
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
  if (m->mod_error_text[0]) {
    ImGui::SameLine();
    ui_text_coloured(th.warning, m->mod_error_text);
  }
  const int n = p->feature_count(p->user_data);
  int shown = 0;
  if (ImGui::BeginChild("##mod_features", ImVec2(0, 0), ImGuiChildFlags_Borders)) {
    for (int i = 0; i < n; ++i) {
      RecompLauncherCModFeature f{};
      if (!p->feature_get(p->user_data, i, &f)) continue;
      RecompLauncherCModPackage as_package{};
      lm_copy(as_package.name, f.name);
      lm_copy(as_package.id, f.id);
      lm_copy(as_package.author, f.package_name);
      lm_copy(as_package.description, f.description);
      if (!mod_text_matches(m->mod_search, as_package)) continue;
      ++shown;
      ImGui::PushID(i);
      bool on = f.enabled != 0;
      ImGui::BeginDisabled(f.locked != 0 || !p->feature_enable);
      if (ImGui::Checkbox("##on", &on)) {
        if (!p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0)) mod_note_error(m);
        mod_bios_recheck(m);
      }
      ImGui::EndDisabled();
      ImGui::SameLine();
      ImGui::BeginGroup();
      ui_text_coloured(th.text, f.name);
      ImGui::SameLine();
      ui_text_coloured(th.text_muted, f.package_name);
      if (f.needs_attention) ui_text_coloured(th.warning, f.status);
      if (f.description[0]) ui_text_wrapped_coloured(th.text_muted, f.description);
      ImGui::EndGroup();
      ImGui::Spacing();
      ImGui::PopID();
    }
    if (shown == 0) ui_text_coloured(th.text_muted, "No matching features.");
  }
  ImGui::EndChild();
}
