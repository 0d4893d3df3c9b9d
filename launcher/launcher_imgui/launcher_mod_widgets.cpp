/*
 * Draws the editors for single mod options and the author line, asks for the files a feature needs
 * and turns folder paths into file URLs. An option passes from draw_mod_feature_option to
 * draw_mod_option_row, which chooses an editor by type and returns the new value as text; the
 * provider stores it only when the row reports a change. Unfinished typing is kept between frames
 * in file-level state tied to ImGui IDs, which mod_widgets_reset drops. Missing files are asked
 * for one at a time, the completion of one picker opening the next.
 */
#include "launcher/launcher_imgui/launcher_mod_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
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
// Zero means that no text field is being edited.
ImGuiID g_text_owner = 0;

// value is the number being edited and seen is the option text it belongs to. seen_set tells a new
// entry from one whose text really was empty.
struct ModIntegerEditState {
  int64_t value = 0;
  std::string seen;
  bool seen_set = false;
};
std::unordered_map<ImGuiID, ModIntegerEditState> g_integer_edits;

// The width set at the end applies to the next widget, so the caller has to draw its field
// straight after this.
void option_label(const RecompLauncherCModOption &o) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
}

}  // namespace

// Reads the provider's error at the time of the call, so it belongs directly after the failed
// operation, before another provider call can replace the reason.
void mod_note_error(LauncherModel *m) {
  if (!m) return;
  const RecompLauncherCModProvider *p = m->mod_provider;
  const char *e = (p && p->error) ? p->error(p->user_data) : nullptr;
  lm_copy(m->mod_error_text, (e && e[0]) ? e : "The mod operation failed.");
}

// Does nothing unless a BIOS applies and the model has one of the two checks, so callers can run
// it after a change without testing first.
void mod_bios_recheck(LauncherModel *m) {
  if (m && launcher_model_bios_applies(m) && (m->bios_check || m->bios_check_plain)) launcher_model_refresh_bios_status(m);
}

bool mod_text_matches(const char *search, const RecompLauncherCModPackage &p) {
  if (!search || !search[0]) return true;
  const std::string hay = lowered((std::string(p.name) + " " + p.id + " " + p.author + " " + p.description).c_str());
  return hay.find(lowered(search)) != std::string::npos;
}

bool launcher_mod_package_listed(const RecompLauncherCModProvider *, const char *) { return true; }

// The pieces joined together give back the author text. With "foo, bar" and a link labelled "bar"
// as entry 0, the result is "foo, " with -1 and "bar" with 0.
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const RecompLauncherCModAuthorLink *links,
                                             int32_t count) {
  std::vector<ModAuthorPiece> out;
  const std::string text = author ? author : "";
  size_t p = 0;
  while (p < text.size()) {
    size_t best = std::string::npos;
    int which = -1;
    // The link whose name comes first from p; at equal places the earlier link.
    for (int i = 0; links && i < std::min<int32_t>(count, 8); ++i) {
      // Skipping empty labels also keeps the loop finite: an empty label would match at p with
      // length 0 and p would not advance.
      if (!links[i].label[0] || !links[i].url[0]) continue;
      const size_t at = text.find(links[i].label, p);
      // npos is the largest size_t, so a label that is not found cannot win, and the strict
      // comparison leaves a tie with the earlier link.
      if (at < best) best = at, which = i;
    }
    if (which < 0) {
      out.push_back({text.substr(p), -1});
      break;
    }
    if (best > p) out.push_back({text.substr(p, best - p), -1});
    const size_t n = std::strlen(links[which].label);
    out.push_back({text.substr(best, n), which});
    p = best + n;
  }
  return out;
}

void draw_linkified_mod_author(const char *author, const RecompLauncherCModAuthorLink *links, int32_t count,
                               const LauncherTheme *theme) {
  if (!author || !author[0] || !theme) return;
  ui_text_coloured(theme->text_muted, "by: ");
  int n = 0;
  for (const ModAuthorPiece &piece : mod_author_pieces(author, links, count)) {
    ImGui::SameLine(0, 0);
    if (piece.link < 0) {
      ui_text_coloured(theme->text_muted, piece.text.c_str());
      continue;
    }
    // Numbered by occurrence, so a name that appears twice gives two separate links.
    ImGui::PushID(n++);
    // Only http and https addresses open: a file: link into a package could run its files.
    if (ImGui::TextLink(piece.text.c_str())) launcher_open_link(links[piece.link].url);
    ImGui::PopID();
  }
}

bool draw_mod_text_option(const RecompLauncherCModOption &o, char out[128]) {
  option_label(o);
  const ImGuiID id = ImGui::GetID("##text");
  // Until this field owns the buffer, it is refilled from the stored value each frame. Once it
  // does, the reload stops, as it would overwrite what is being typed.
  if (g_text_owner != id) lm_copy(g_text_edit, o.value);
  ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
  if (ImGui::IsItemActivated()) g_text_owner = id;
  bool done = false;
  // Reports once, when an edited field is left, and not on every keystroke. Leaving without an
  // edit just releases the buffer below, and the stored value is loaded again.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    lm_copy(out, 128, g_text_edit);
    done = true;
  }
  if (ImGui::IsItemDeactivated()) g_text_owner = 0;
  return done;
}

// Accepts a whole decimal number or falls back: "12" gives 12, while "12x" or a number too large
// for 64 bits gives the minimum. Empty text gives 0, which the caller clamps into range.
int64_t mod_parse_integer(const char *text, int64_t minimum) {
  if (!text || !text[0]) return 0;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno == ERANGE || end == text || *end != 0) return minimum;
  return v;
}

// Steps count from lo, not from zero, and round down. With lo 5, hi 50 and step 10, 27 is 22 above
// lo; the remainder 2 comes off and 25 is left. In the same way 50 becomes 45, so a maximum off
// the grid is not reached.
int64_t mod_snap_integer(int64_t v, int64_t lo, int64_t hi, int64_t step) {
  if (hi < lo) hi = lo;
  v = std::clamp(v, lo, hi);
  // Also keeps a step of zero or below out of the modulo.
  if (step < 2) return v;
  // In unsigned arithmetic: a range as wide as 64 bits does not overflow.
  const uint64_t off = static_cast<uint64_t>(v) - static_cast<uint64_t>(lo);
  return static_cast<int64_t>(static_cast<uint64_t>(v) - off % static_cast<uint64_t>(step));
}

bool draw_mod_integer_option(const RecompLauncherCModOption &o, char out[128]) {
  option_label(o);
  const ImGuiID id = ImGui::GetID("##integer");
  ModIntegerEditState &e = g_integer_edits[id];
  // The text is parsed again only when the provider's value differs from the one last seen.
  // Parsing it every frame would undo a number while it is being typed.
  if (!e.seen_set || e.seen != o.value) {
    // std::clamp needs its lower bound not to exceed the upper one, so a reversed range shrinks to
    // the minimum alone.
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
  // The new text counts as seen, so nothing is parsed again if the provider stores it. If it is
  // refused, the old value differs from seen and the next frame puts it back in the field.
  e.seen = out;
  return true;
}

// A hidden feature is listed only while it is enabled and the provider does not conceal hidden
// ones. It can thus still be switched off, and it leaves the list once it is.
bool launcher_mod_feature_listed(const RecompLauncherCModProvider *p, const RecompLauncherCModFeature &f) {
  if (!f.hidden) return true;
  return !(p && p->conceal_hidden) && f.enabled;
}

bool launcher_mod_feature_concealed(const RecompLauncherCModProvider *p, const RecompLauncherCModFeature &f) {
  return !launcher_mod_feature_listed(p, f);
}

void mod_widgets_reset(void) {
  g_text_edit[0] = 0;
  g_text_owner = 0;
  g_integer_edits.clear();
}

namespace {

void draw_choice(const RecompLauncherCModOption &o, const ModChoiceFetch &fetch, char value[128], bool *changed) {
  option_label(o);
  const auto get = [&](int i, RecompLauncherCModChoice *c) {
    *c = RecompLauncherCModChoice{};
    return fetch && fetch(i, c);
  };
  char preview[128];
  // The stored value stands in the closed box unless a choice with the same value supplies a
  // label, so a value that matches no choice stays visible.
  lm_copy(preview, o.value);
  for (int i = 0; i < o.choice_count; ++i) {
    RecompLauncherCModChoice c;
    if (get(i, &c) && std::strcmp(c.value, o.value) == 0) {
      lm_copy(preview, c.label[0] ? c.label : c.value);
      break;
    }
  }
  // EndCombo may be called only after BeginCombo returned true, hence the early return.
  if (!ImGui::BeginCombo("##choice", preview)) return;
  for (int i = 0; i < o.choice_count; ++i) {
    RecompLauncherCModChoice c;
    if (!get(i, &c)) continue;
    const bool current = std::strcmp(c.value, o.value) == 0;
    ImGui::PushID(i);
    // A choice without a label shows its value, as the closed box does.
    if (ui_text_selectable("##c", c.label[0] ? c.label : c.value, current)) {
      lm_copy(value, 128, c.value);
      *changed = true;
    }
    if (current) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

}  // namespace

bool draw_mod_option_row(const RecompLauncherCModOption &o, const ModChoiceFetch &fetch, bool disabled,
                         char value[128]) {
  ImGui::BeginDisabled(disabled);
  // value starts as the current one, so the caller holds a valid string even when nothing changes.
  lm_copy(value, 128, o.value);
  bool changed = false;
  switch (o.type) {
    case 0: {
      bool on = std::strcmp(o.value, "true") == 0;
      if (ImGui::Checkbox(o.label, &on)) {
        lm_copy(value, 128, on ? "true" : "false");
        changed = true;
      }
      break;
    }
    case 1:
      draw_choice(o, fetch, value, &changed);
      break;
    case 3:
      changed = draw_mod_text_option(o, value);
      break;
    // Every type other than 0, 1 and 3 is edited as an integer.
    default:
      changed = draw_mod_integer_option(o, value);
      break;
  }
  ImGui::EndDisabled();
  // Tests the last item the switch drew. The flag lets a disabled option still show its
  // description.
  if (o.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(o.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  return changed && !disabled;
}

void draw_mod_feature_option(LauncherModel *m, const RecompLauncherCModFeature &f, const RecompLauncherCModOption &o) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p) return;
  // The editors use fixed names such as "##integer", so the option's id is what keeps their ImGui
  // IDs, and the edit state stored under them, apart.
  ImGui::PushID(o.id);
  char value[128];
  const ModChoiceFetch fetch = [&](int i, RecompLauncherCModChoice *c) {
    return p->feature_choice_get && p->feature_choice_get(p->user_data, f.package_id, f.id, o.id, i, c) != 0;
  };
  if (draw_mod_option_row(o, fetch, o.disabled != 0, value)) {
    if (!p->feature_set_option || !p->feature_set_option(p->user_data, f.package_id, f.id, o.id, value))
      mod_note_error(m);
    mod_bios_recheck(m);
  }
  ImGui::PopID();
}

std::vector<std::string> mod_resource_patterns(const char *patterns) {
  std::vector<std::string> out;
  std::string piece;
  for (const char *c = patterns ? patterns : ""; ; ++c) {
    // The terminating zero is handled like a comma so that the last piece is stored too. Empty
    // pieces are dropped and spaces are kept: "*.sfc,,*.smc" gives two patterns.
    if (*c == ',' || *c == 0) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
      if (*c == 0) break;
    } else {
      piece += *c;
    }
  }
  return out;
}

namespace {

bool folder_kind(const char *kind) { return std::strcmp(kind, "directory") == 0 || std::strcmp(kind, "folder") == 0; }

}  // namespace

void pick_mod_feature_resource(LauncherModel *m, const char *package_id, const char *feature_id,
                               const RecompLauncherCModResource &r, ModPickDone done) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !p->feature_resource_set_path || !package_id || !feature_id) return;
  // The completion may run after this frame: it keeps its own copies.
  auto store = [m, p, pkg = std::string(package_id), feat = std::string(feature_id), id = std::string(r.id),
                label = std::string(r.label), done = std::move(done)](const char *path) {
    bool stored = false;
    if (path) {
      stored = p->feature_resource_set_path(p->user_data, pkg.c_str(), feat.c_str(), id.c_str(), path) != 0;
      if (stored) {
        char note[256];
        std::snprintf(note, sizeof note, "%s verified. Changes apply on PLAY.", label.c_str());
        lm_copy(m->mod_error_text, note);
      } else {
        mod_note_error(m);
      }
    }
    // Runs in all three cases: a null path is a cancel, a path with false a refusal, and a path
    // with true a stored file.
    if (done) done(path, stored);
  };
  if (folder_kind(r.format))
    ui_pick_folder(m, r.label, store);
  else
    ui_pick_file(m, r.label, mod_resource_patterns(r.file_patterns), r.file_description[0] ? r.file_description : nullptr,
                 store);
}

// Opens at most one picker per call and continues from its completion. If files 1 and 3 are
// required and unset, the picker for 1 opens, and once that file is stored the search resumes at 2
// and finds 3.
void prompt_missing_mod_resources(LauncherModel *m, const char *package_id, const char *feature_id, int first) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path || !package_id ||
      !feature_id)
    return;
  const int n = p->feature_resource_count(p->user_data, package_id, feature_id);
  for (int i = first < 0 ? 0 : first; i < n; ++i) {
    // Heap-held: the record is over 2 KB and the chain may nest completions.
    auto r = std::make_unique<RecompLauncherCModResource>();
    if (!p->feature_resource_get(p->user_data, package_id, feature_id, i, r.get())) continue;
    // Any chosen path counts as answered here, whether or not the file is valid.
    if (!r->required || r->path[0]) continue;
    pick_mod_feature_resource(
        m, package_id, feature_id, *r,
        [m, pkg = std::string(package_id), feat = std::string(feature_id), label = std::string(r->label), i](
            const char *path, bool stored) {
          if (!path) {
            char note[256];
            std::snprintf(note, sizeof note, "%s not selected. Select it under Files before PLAY.", label.c_str());
            lm_copy(m->mod_error_text, note);
            return;
          }
          // A refused file ends the chain, which leaves the provider's reason in the notice
          // instead of covering it with another prompt.
          if (stored) prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
        });
    return;
  }
}

std::string launcher_directory_path_url(const std::string &path) {
  std::string text = path;
  for (char &c : text)
    if (c == '\\') c = '/';
  std::string url = text.compare(0, 2, "//") == 0 ? "file:" : (!text.empty() && text[0] == '/') ? "file://" : "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char from a UTF-8 byte would index outside kHex below. Each
    // byte is escaped on its own: a space becomes %20 and "é" becomes %C3%A9.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    // A colon stays as it is only in a drive prefix such as "C:/"; elsewhere it becomes %3A.
    const bool drive_colon = c == ':' && i == 1 && i + 1 < text.size() && text[i + 1] == '/';
    if (plain || drive_colon) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool launcher_directory_url(const char *path, std::string *url, std::string *error) {
  namespace fs = std::filesystem;
  // An empty why means success and decides the result at the end. Both output pointers are
  // optional, and on failure url is set to empty.
  std::string why;
  std::string out;
  if (!path || !path[0]) {
    why = "No folder selected.";
  } else {
    try {
      std::error_code ec;
      // The char8_t cast makes the path read as UTF-8 and not in the system's narrow encoding.
      // Errors of absolute go to ec, but building the path can still throw, hence the try.
      const fs::path absolute = fs::absolute(fs::path(std::u8string(reinterpret_cast<const char8_t *>(path))), ec);
      if (ec) {
        why = ec.message();
      } else if (!fs::is_directory(absolute, ec)) {
        why = "The selected folder does not exist.";
      } else {
        const std::u8string normal = absolute.lexically_normal().u8string();
        std::string text(normal.begin(), normal.end());
        // A trailing separator of the normal form adds nothing to the URL.
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        const bool share = std::strlen(path) >= 2 && (path[0] == '/' || path[0] == '\\') &&
                           (path[1] == '/' || path[1] == '\\');
        if (share && text.compare(0, 2, "//") != 0) text = "/" + text;
        out = launcher_directory_path_url(text);
      }
    } catch (const std::exception &e) {
      why = std::string("Invalid folder path: ") + e.what();
    }
  }
  if (url) *url = why.empty() ? out : std::string();
  if (error) *error = why;
  return why.empty();
}
