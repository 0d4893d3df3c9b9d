/*
 * Draws the two mod popups of a netplay lobby: the mod set, which the host edits and a guest
 * inspects or downloads, and the request for files that enabled mods still need. draw_lobby_mods
 * follows room_mods_open and hands over to host_list or guest_list; both work through callback
 * tables whose entries may be null, and leave failures in mod_error_text, which is shown under the
 * list. draw_lobby_files opens by itself when the key of missing files grows, and Later keeps it
 * shut until it grows again. That memory is held in two file-level variables, which
 * launcher_lobby_mods_reset clears.
 */
#include "launcher/launcher_imgui/launcher_lobby_mods.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_mod_widgets.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"

namespace {

// The key from the last call of lobby_files_key_seen, kept after Later so the same files do not
// ask again.
std::string s_lobby_files_seen;
// Whether the files popup is wanted; ImGui keeps its own record of whether it is actually open.
bool s_lobby_files_open = false;

bool set(const char *s) { return s && s[0]; }

// Wraps 520 pixels right of the cursor, the width of the lists, so texts and lists line up in the
// auto-sized popup.
void wrapped(const LauncherColour &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(c));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Needs a provider, which draw_lobby_mods checks before anything here runs. A null or empty
// provider text gives the general message.
void provider_failed(LauncherModel *m) {
  const RecompLauncherCModProvider *p = m->mod_provider;
  const char *e = p->error ? p->error(p->user_data) : nullptr;
  lm_copy(m->mod_error_text, set(e) ? e : "The mod operation failed.");
}

// Lists the provider's features with a checkbox each. A change is applied at once, without a
// separate confirm step.
void host_list(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np) {
  const RecompLauncherCModProvider *p = m->mod_provider;
  if (!ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), ImGuiChildFlags_Borders)) {
    ImGui::EndChild();
    return;
  }
  int shown = 0;
  const int n = p->feature_count ? p->feature_count(p->user_data) : 0;
  for (int i = 0; p->feature_get && i < n; ++i) {
    RecompLauncherCModFeature f;
    // Zeroed before each call, so fields the provider leaves alone read as empty or off.
    std::memset(&f, 0, sizeof f);
    if (!p->feature_get(p->user_data, i, &f) || !launcher_mod_feature_listed(p, f)) continue;
    // The strings are filled by the provider, so each is terminated before it is used as an ID or
    // drawn.
    f.id[sizeof f.id - 1] = 0;
    f.package_id[sizeof f.package_id - 1] = 0;
    f.name[sizeof f.name - 1] = 0;
    f.package_name[sizeof f.package_name - 1] = 0;
    f.package_version[sizeof f.package_version - 1] = 0;
    f.status[sizeof f.status - 1] = 0;
    // Counts listed features, not all installed ones, so the empty message also appears when every
    // feature is filtered out.
    ++shown;
    // Two ID levels, because different packages may use the same feature id.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on)) {
      // The lobby's capabilities are pushed only after the provider accepted the change, and
      // missing resources are asked for only when switching on. After a refusal the box is read
      // from the provider again in the next frame.
      if (p->feature_enable && p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0)) {
        if (np->cb_push_match_caps) np->cb_push_match_caps(np->user);
        if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
      } else {
        provider_failed(m);
      }
    }
    if (f.needs_attention) {
      ImGui::SameLine();
      ui_text_coloured(th.warning, "!");
      if (f.status[0]) ImGui::SetItemTooltip("%s", f.status);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name[0] ? f.name : f.id);
    if (f.package_name[0] || f.package_version[0]) {
      char pkg[200];
      // The package id stands in when only a version is given.
      std::snprintf(pkg, sizeof pkg, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id, f.package_version);
      ImGui::SameLine();
      ui_text_coloured(th.text_muted, pkg);
    }
    // This record was read before the click, so the options of a feature just switched on appear
    // in the next frame.
    if (f.enabled && f.option_count > 0 && p->feature_option_get) {
      ImGui::Indent(24);
      for (int k = 0; k < f.option_count; ++k) {
        RecompLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (!p->feature_option_get(p->user_data, f.package_id, f.id, k, &o)) continue;
        ImGui::PushID(k);
        draw_mod_feature_option(m, f, o);
        ImGui::PopID();
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  if (!shown) ui_text_coloured(th.text_muted, "No mod features installed.");
  ImGui::EndChild();
}

// Shows the host's set with the state of each mod on this machine, then what is missing and how to
// get it. Everything is asked anew each frame, so download progress moves without stored state
// here.
void guest_list(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np) {
  const int n = np->cb_lobby_mods_count ? np->cb_lobby_mods_count(np->user) : 0;
  const int missing = np->cb_lobby_mods_missing ? np->cb_lobby_mods_missing(np->user) : 0;
  // A value from 0 to 99 means a transfer is running; -1, also used without the callback, means
  // none.
  const int transfer = np->cb_mod_xfer_progress ? np->cb_mod_xfer_progress(np->user) : -1;
  // Without the callback downloads count as possible, and a failed start is reported on the click.
  const bool can_download = np->cb_lobby_mods_can_download ? np->cb_lobby_mods_can_download(np->user) != 0 : true;
  bool image_note = false;
  if (ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), ImGuiChildFlags_Borders)) {
    if (n <= 0) ui_text_coloured(th.text_muted, "The host has not enabled any mods — vanilla match.");
    for (int i = 0; np->cb_lobby_mods_get && i < n; ++i) {
      RecompLauncherCNetplayModRow r;
      std::memset(&r, 0, sizeof r);
      if (!np->cb_lobby_mods_get(np->user, i, &r)) continue;
      r.name[sizeof r.name - 1] = 0;
      r.version[sizeof r.version - 1] = 0;
      r.status[sizeof r.status - 1] = 0;
      r.files[sizeof r.files - 1] = 0;
      r.id[sizeof r.id - 1] = 0;
      // Installed packages the provider does not list are left out, but a package that is not
      // installed stays visible because the guest has to get it.
      if (r.installed && m->mod_provider && !launcher_mod_package_listed(m->mod_provider, r.id)) continue;
      // Remembered for the advice below the list, where a download would not help.
      if (!r.installed && std::strstr(r.status, "image")) image_note = true;
      ImGui::PushID(i);
      const float s = ImGui::GetTextLineHeight() + 4;
      if (r.installed) ui_text_coloured(th.success, "OK");
      else ui_text_coloured(th.warning, "--");
      ImGui::SameLine();
      ImGui::TextUnformatted(r.name);
      // 0 to 99 draws a progress box, -2 marks a failed download, and other values leave the
      // button in place.
      const int progress = np->cb_lobby_mods_progress_one ? np->cb_lobby_mods_progress_one(np->user, i) : -1;
      // A failed download outranks the row's own status; an installed mod without a status gets no
      // text, so only its version is shown.
      const char *detail = progress == -2 ? "download failed" : r.status[0] ? r.status : r.installed ? "" : "not installed";
      char line[200];
      std::snprintf(line, sizeof line, "%s%s%s", r.version, detail[0] ? "  — " : "", detail);
      ImGui::SameLine();
      ui_text_coloured(th.text_muted, line);
      // Measured from the left of the window, so the square lands at the right edge whatever the
      // length of the text before it.
      ImGui::SameLine(ImGui::GetContentRegionMax().x - s);
      if (progress >= 0 && progress <= 99) {
        ImGui::ProgressBar(progress / 100.0f, ImVec2(s, s), "");
        char tip[48];
        std::snprintf(tip, sizeof tip, "Downloading… %d%%", progress);
        ImGui::SetItemTooltip("%s", tip);
      } else {
        ImGui::BeginDisabled(!can_download);
        const bool get = ui_text_button("##get", "↓", ImVec2(s, s));
        ImGui::EndDisabled();
        char tip[256];
        if (!can_download)
          std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", r.name, r.version);
        else if (r.installed)
          std::snprintf(tip, sizeof tip, "Get %s %s from the host again (replaces your copy — use this if the mod is "
                                         "not working)", r.name, r.version);
        else
          std::snprintf(tip, sizeof tip, "Download %s %s from the host", r.name, r.version);
        // The hint explains why a disabled button cannot be used, and ImGui reports hovering over
        // disabled items only with this flag.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
        if (get) {
          // 0 means started and clears an older error, -2 means a download is already running, and
          // anything else, including a missing callback, is reported as a failed start.
          const int rc = np->cb_lobby_mods_download_one ? np->cb_lobby_mods_download_one(np->user, i) : -1;
          if (rc == 0) m->mod_error_text[0] = 0;
          else if (rc == -2)
            std::snprintf(m->mod_error_text, sizeof m->mod_error_text,
                          "Already downloading — let it finish, then get %s.", r.name);
          else
            std::snprintf(m->mod_error_text, sizeof m->mod_error_text, "Could not start the download for %s.", r.name);
        }
      }
      // The host-runs text is the row's file lines: what the room's mod set turns on in this package.
      if (r.files[0]) {
        ImGui::Indent(24);
        const char *t = r.files;
        // Walks the lines without changing the text. "a\nbc" gives lengths 1 and 2; the last line
        // has no newline, so t + len lands on the terminator and ends the loop.
        while (*t) {
          const char *nl = std::strchr(t, '\n');
          const int len = nl ? int(nl - t) : int(std::strlen(t));
          char host_runs[240];
          std::snprintf(host_runs, sizeof host_runs, "host runs: %.*s", len, t);
          ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
          ui_text_coloured(th.text_muted, host_runs);
          ImGui::PopTextWrapPos();
          t = nl ? nl + 1 : t + len;
        }
        ImGui::Unindent(24);
      }
      ImGui::Separator();
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  // With nothing missing the download part is skipped, and the success line needs at least one mod
  // because an empty list has its own message.
  if (missing <= 0) {
    if (n > 0) ui_text_coloured(th.success, "You have every mod this lobby needs.");
    return;
  }
  char text[400];
  std::snprintf(text, sizeof text, "%d mod(s) unavailable. The match cannot start until they are.", missing);
  wrapped(th.warning, text);
  if (image_note)
    wrapped(th.warning, "One or more mods target a different dump of this game than yours. Downloading will not "
                        "help — the host and you need the same disc image.");
  if (can_download) {
    std::snprintf(text, sizeof text,
                  "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches just "
                  "that one. Downloading runs the host's code on your machine — only accept mods from a host you trust.",
                  missing);
    wrapped(th.text_muted, text);
    // Outside 0 to 99 nothing is running and the button is offered, so it returns once the
    // transfer reaches 100; otherwise the bar and Cancel take its place.
    if (transfer < 0 || transfer > 99) {
      if (ImGui::Button(missing == 1 ? "Download" : "Download All", ImVec2(200, 0))) {
        // A missing callback takes the same path as a refused start.
        if (np->cb_lobby_mods_download && np->cb_lobby_mods_download(np->user) == 0)
          m->mod_error_text[0] = 0;
        else
          lm_copy(m->mod_error_text, "The download did not start. Leave and re-join to be offered these mods, or "
                                     "install them yourself.");
      }
    } else {
      ImGui::ProgressBar(transfer / 100.0f, ImVec2(320, 0));
      ImGui::SameLine();
      if (ImGui::Button("Cancel", ImVec2(100, 0)) && np->cb_mod_xfer_cancel) np->cb_mod_xfer_cancel(np->user);
    }
  } else {
    wrapped(th.text_muted, "This build cannot download mods from the host yet. Install them yourself to play. You can "
                           "stay in the lobby — the match simply will not start until every player has them.");
  }
  char failed[256] = {};
  // The last byte is set to zero between the call and the test of the text, so an answer that
  // fills the buffer still ends; an empty reason shows nothing.
  if (np->cb_mod_xfer_failed && np->cb_mod_xfer_failed(np->user, failed, sizeof failed) && (failed[255] = 0, failed[0])) {
    std::snprintf(text, sizeof text, "Transfer failed: %s", failed);
    wrapped(th.warning, text);
  }
}

}  // namespace

// Runs each frame while the lobby is drawn. room_mods_open is the state that counts, and the ImGui
// popup is opened and closed to match it.
void draw_lobby_mods(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np,
                     const LobbySnapshot &s) {
  if (!m->mod_provider) return;
  const char *title = "Lobby Mods";
  // Opened only when not open yet, and held back while the file picker is up, so the modal does
  // not cover it.
  if (m->room_mods_open && !g_picker.open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // ImGui clears this local when the title bar's close button is pressed; it is then copied back
  // to the model below.
  bool open = m->room_mods_open != 0;
  // EndPopup may only follow a true result, so the early return skips it.
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!open) m->room_mods_open = 0;
  wrapped(th.text_muted, s.local_is_host ? "Everyone in this lobby runs the mods you pick here."
                                         : "The host picks this lobby's mods. You will run this set when the match "
                                           "starts.");
  ImGui::Spacing();
  if (s.local_is_host) host_list(m, th, np);
  else guest_list(m, th, np);
  if (m->mod_error_text[0]) wrapped(th.warning, m->mod_error_text);
  ImGui::Spacing();
  if (ImGui::Button(launcher_i18n_text("Close"), ImVec2(120, 0))) m->room_mods_open = 0;
  // Handles the close button, the title bar and a flag cleared while the list was drawn in one
  // place; it must run before EndPopup to reach this popup.
  if (!m->room_mods_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Joins the ids as mod/feature/resource; for each file, so no files give an empty key. Order
// changes the key but not its length, which lobby_files_key_seen relies on.
std::string lobby_files_key(const std::vector<LobbyMissingFile> &files) {
  std::string key;
  for (const LobbyMissingFile &f : files) key += f.mod_id + "/" + f.feature_id + "/" + f.resource.id + ";";
  return key;
}

// Length tells new needs from met ones. Going from "a/b/c;" to "a/b/c;a/b/d;" opens the popup,
// while going back only stores the shorter key and leaves the popup as it was. Adding the second
// file again after that would open it once more. An empty key always closes it.
bool lobby_files_key_seen(const std::string &key) {
  if (key != s_lobby_files_seen) {
    if (key.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;
    s_lobby_files_seen = key;
  }
  if (key.empty()) s_lobby_files_open = false;
  return s_lobby_files_open;
}

// Leaves the seen key alone; clearing it too would bring the popup back in the next frame.
void lobby_files_later(void) { s_lobby_files_open = false; }

// Forgets the key as well, so the first missing file afterwards counts as new and opens the popup.
void launcher_lobby_mods_reset(void) {
  s_lobby_files_seen.clear();
  s_lobby_files_open = false;
}

void draw_lobby_files(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np,
                      const LobbySnapshot &s) {
  // Returns before the key is recorded, so files that go missing while the mod list is open are
  // still new when it closes.
  if (m->room_mods_open || s.local_not_ready) return;
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, np);
  const bool want = lobby_files_key_seen(lobby_files_key(files));
  const char *title = "Mod files needed";
  // Waits until no other popup is open at this level; the wish is kept, so it opens in a later
  // frame.
  if (want && !g_picker.open && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool open = want;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The title bar's close button counts as Later. The same path closes the popup by itself once no
  // file is missing.
  if (!open || !want) {
    lobby_files_later();
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  wrapped(th.text, s.local_is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select "
                                     "them before you start the match."
                                   : "The host enabled mods that use files from your own copy of other games. Select "
                                     "them so the match can start.");
  ImGui::Spacing();
  for (const LobbyMissingFile &f : files) {
    // The buttons below carry the same labels in every row, so the three ids together keep the
    // rows apart.
    const std::string id = f.mod_id + "/" + f.feature_id + "/" + f.resource.id;
    ImGui::PushID(id.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(f.resource.label);
    char mod[160];
    std::snprintf(mod, sizeof mod, "(%s)", f.mod_name.c_str());
    ImGui::SameLine();
    ui_text_coloured(th.text_muted, mod);
    if (f.resource.description[0]) wrapped(th.text_muted, f.resource.description);
    wrapped(th.warning, f.resource.status[0] ? f.resource.status : "Not selected");
    // An entry can be listed although it already has a path, in which case the button offers to
    // replace the file.
    if (ImGui::Button(f.resource.path[0] ? "Change file" : "Select file"))
      pick_mod_feature_resource(m, f.mod_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
    ImGui::PopID();
  }
  ImGui::Separator();
  ImGui::Spacing();
  if (ImGui::Button("Later", ImVec2(120, 0))) {
    lobby_files_later();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
