/*
 * Draws the first-run setup popup and works out the statuses, captions and button gates it shows.
 * Each frame the wizard's entry point polls the model's job, then shows either the progress modal
 * or the setup popup, whose content is the file browser, the build-tools page or the media page.
 * The pages keep no state of their own: choices, job messages and the current step live in
 * LauncherModel, and buttons change them or start a model operation whose outcome decides what the
 * next frame draws. The status and gate helpers only read the model, so the pages can call them
 * every frame.
 */
#include "launcher/launcher_imgui/launcher_setup_wizard.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_setup.h"
#include "launcher/launcher_text.h"

namespace {

// Null and empty strings both count as missing, which lets callers pick a fallback with one test.
bool set(const char *s) { return s && s[0]; }

// Only the searched text is upper-cased, so the needle must already be in capitals: "PSX" is found
// in "my psx", but "psx" is found nowhere. The p[i] test ends a comparison at the end of the text.
bool contains_ci(const char *hay, const char *needle) {
  size_t n = std::strlen(needle);
  for (const char *p = hay; *p; p++) {
    size_t i = 0;
    while (i < n && p[i] && std::toupper(static_cast<unsigned char>(p[i])) == needle[i]) i++;
    if (i == n) return true;
  }
  return false;
}

const char *title_of(const LauncherModel *m) { return set(m->title) ? m->title : "this game"; }
const char *item_of(const LauncherModel *m) { return set(m->item_word) ? m->item_word : "ROM"; }

// The page where the pack's releases live: the release service's site is a
// setting (no link without it).
std::string toolchain_site(const char *path) {
  // Without the variable the result is empty, and setup_url_link then prints its label as plain
  // text.
  const char *base = std::getenv("VARNEL_TOOLCHAIN_SITE");
  return set(base) ? std::string(base) + path : std::string();
}

void spacer(float h) { ImGui::Dummy(ImVec2(0, h)); }

void tooltip_when_hovered(const char *text) {
  // This refers to the item submitted last, so call it directly after the widget. Disabled items
  // count as hovered too, because a greyed button is where the reason is needed.
  if (set(text) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The user pointer must point to a float holding the wrap width; the result is the height of the
// wrapped text.
float measure_wrapped(const char *text, void *user) {
  return ImGui::CalcTextSize(text, nullptr, false, *static_cast<float *>(user)).y;
}

void open_centred(const char *name, float width) {
  // The open request is made only while the popup is closed, so an open popup is not reopened
  // every frame. Position and size are set each time instead, which keeps it centred when its
  // content or width changes; height 0 lets ImGui fit the content.
  if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
}

void messages(const LauncherModel *m, const LauncherTheme &th) {
  // Both messages are buffers inside the model, and an empty first character means there is
  // nothing to show.
  if (m->job_detail[0]) {
    spacer(8);
    ui_text_wrapped_coloured(th.success, m->job_detail);
  }
  if (m->job_error[0]) {
    spacer(6);
    ui_text_wrapped_coloured(th.warning, m->job_error);
  }
}

// ---- build-tools page
void draw_toolchain_page(LauncherModel *m, const LauncherTheme &th) {
  // The same page serves a first install and an update; this flag switches its wording, its button
  // caption and the skip button.
  const bool update = setup_update_mode(m);
  char text[512];
  ui_text_coloured(th.accent, update ? "Toolchain update" : "Build tools");
  std::snprintf(text, sizeof text,
                update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                         "install for this session, or install from an offline zip."
                       : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                         "(cmake-clang-v1), or provide a matching zip for offline setup.",
                title_of(m));
  ui_text_wrapped_coloured(th.text_muted, text);
  spacer(12);
  ImGui::TextUnformatted("1. Portable toolchain");
  ui_text_wrapped_coloured(th.text_muted,
                           "Automatic download pulls the pinned cmake-clang-v1 release, checks its SHA-256 and caches "
                           "it for reuse across titles. Uncheck to browse a local zip instead (for offline machines, "
                           "grab a release asset from the repo below). With cmake, ninja, g++ and python3 installed "
                           "no download is needed.");
  if (update || m->toolchain_local_version[0] || m->toolchain_latest_version[0]) {
    spacer(4);
    std::snprintf(text, sizeof text, "Installed: %s   Latest: %s",
                  m->toolchain_local_version[0] ? m->toolchain_local_version : "—",
                  m->toolchain_latest_version[0] ? m->toolchain_latest_version : "—");
    ui_text_coloured(update ? th.warning : th.success, text);
  }
  spacer(4);
  ui_text_coloured(th.text_muted, "Source / manual download:");
  ImGui::SameLine();
  setup_url_link("Saldrith/varnel-toolchains", toolchain_site("/Saldrith/varnel-toolchains").c_str());
  spacer(6);
  bool automatic = m->toolchain_auto_download != 0;
  // ImGui hides the part of a label after ## but uses the whole label as the widget's id, so the
  // two captions are two different widgets to it.
  if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                      &automatic)) {
    m->toolchain_auto_download = automatic ? 1 : 0;
    // An error left from an earlier attempt no longer applies once the download is chosen again.
    // Picking a zip below clears it for the same reason.
    if (automatic) m->job_error[0] = 0;
  }
  if (!automatic) {
    spacer(8);
    ImGui::TextUnformatted("Toolchain zip");
    ui_text_wrapped_coloured(th.text_muted, "Select a cmake-clang-v1-*.zip from Saldrith/varnel-toolchains releases.");
    setup_url_link("Open varnel-toolchains releases", toolchain_site("/Saldrith/varnel-toolchains/releases").c_str());
    spacer(4);
    const bool chosen = m->toolchain_zip_path[0] != 0;
    ui_text_coloured(chosen ? th.success : th.warning, chosen ? "OK" : "Needed");
    ImGui::SameLine();
    char shown[220];
    elide_left(chosen ? m->toolchain_zip_path : "(none selected)", 320, shown, sizeof shown);
    ui_text_coloured(chosen ? th.text : th.text_muted, shown);
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (ImGui::Button("Browse zip…##tc", ImVec2(128, 32))) {
      PickRequest r;
      r.kind = open_file;
      r.title = "Select cmake-clang-v1 toolchain zip";
      r.patterns = {"*.zip"};
      r.filter_label = "Toolchain zip archives";
      r.start_path = m->toolchain_zip_path;
      r.embedded = true;
      // The callback runs after this function may have returned, so it captures the model pointer
      // rather than any local, and the model must outlive the pick. A null path leaves the earlier
      // choice as it was.
      r.on_pick = [m](const char *path) {
        if (!path) return;
        lm_copy(m->toolchain_zip_path, path, 511);
        m->job_error[0] = 0;
      };
      ui_pick(m, std::move(r));
    }
    ImGui::PopStyleVar();
  }
  messages(m, th);
  spacer(14);
  // setup_next_tooltip asks the same question, so the button is greyed exactly when the tooltip
  // has a reason to give.
  const bool can = launcher_model_can_advance_toolchain(m) != 0;
  ImGui::BeginDisabled(!can);
  if (ImGui::Button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34))) {
    launcher_model_start_ensure_toolchain(m);
    // Closing this popup makes way for the progress modal on the next frame. If no job started,
    // the page stays open and can show the error.
    if (m->job_running) ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  tooltip_when_hovered(setup_next_tooltip(m));
  if (update) {
    ImGui::SameLine();
    if (ImGui::Button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
    tooltip_when_hovered("Keep the installed toolchain for this session.");
  }
  ImGui::SameLine();
  // The page only records the request in the model; the media page's Quit button uses the same
  // value.
  if (ImGui::Button("Quit", ImVec2(100, 34))) m->pending_action = 2;
}

// ---- media page
void draw_media_page(LauncherModel *m, const LauncherTheme &th) {
  const SetupConsoleKind kind = setup_console_kind(m->console_name);
  const bool confirm = launcher_model_setup_media_confirm_only(m) != 0;
  // The generate step is left out when the user merely has to confirm a file for a build that is
  // ready.
  const bool generate = !confirm && (m->prepare_generate || m->prepare);
  char text[512];
  if (confirm) {
    std::snprintf(text, sizeof text, "Confirm %s", item_of(m));
    ui_text_coloured(th.accent, text);
    std::snprintf(text, sizeof text,
                  "This build is already ready. Confirm a playable %s below — the previous pick was cleared from "
                  "settings.",
                  item_of(m));
  } else {
    ui_text_coloured(th.accent, "Setup required");
    std::snprintf(text, sizeof text,
                  kind == kSetupSnes ? "%s needs a playable Super Nintendo %s before you can launch. Pick your file "
                                       "below (you must legally own this dump)."
                                     : "%s needs a playable %s before you can launch. Pick your file below (you must "
                                       "legally own this dump).",
                  title_of(m), item_of(m));
  }
  ui_text_wrapped_coloured(th.text_muted, text);
  spacer(10);

  std::snprintf(text, sizeof text, "1. %s image", item_of(m));
  ImGui::TextUnformatted(text);
  ui_text_coloured(th.text_muted, kind == kSetupSnes  ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                  : kind == kSetupGba ? "Select your verified Game Boy Advance ROM (.gba)."
                                                      : "Select your game ROM file.");
  const SetupRomStatus status = setup_rom_status(m);
  ui_text_coloured(status.ok ? th.success : th.warning, status.label);
  ImGui::SameLine();
  // The path takes the room the button leaves on the line, so a long path
  // never pushes the button past the popup's edge.
  constexpr float kBrowseWidth = 128;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // With 600 units left and a spacing of 8, room is 464 and the path is capped at 360. With 200
  // left, room is 64: the path still gets its minimum of 80, and the button moves to the next line
  // because SameLine is skipped.
  const float room = ImGui::GetContentRegionAvail().x - kBrowseWidth - spacing;
  char shown[520];
  elide_left(m->rom_path[0] ? m->rom_path : "(none selected)", std::max(80.0f, std::min(360.0f, room)), shown,
             sizeof shown);
  ui_text_coloured(th.text, shown);
  if (room >= 80.0f) ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  char caption[64];
  std::snprintf(caption, sizeof caption, "Browse %s##setup", item_of(m));
  if (ImGui::Button(caption, ImVec2(kBrowseWidth, 32))) {
    const char *const *patterns = nullptr;
    int count = 0;
    const char *label = nullptr;
    launcher_game_file_patterns(m, &patterns, &count, &label);
    std::snprintf(text, sizeof text, "Select %s", item_of(m));
    request_rom_picker(m, text, patterns, count, label, true);
  }
  ImGui::PopStyleVar();
  if (!status.note.empty()) {
    spacer(4);
    ui_text_wrapped_coloured(status.ok ? th.text_muted : th.warning, status.note.c_str());
  }
  if (!status.size.empty()) {
    spacer(4);
    ui_text_wrapped_coloured(status.size_warns ? th.warning : th.text_muted, status.size.c_str());
  }

  if (generate) {
    spacer(12);
    if (set(m->setup_step_title)) std::snprintf(text, sizeof text, "2. %s", m->setup_step_title);
    else std::snprintf(text, sizeof text, "2. Convert raw dump (optional)");
    ImGui::TextUnformatted(text);
    ui_text_wrapped_coloured(th.text_muted, set(m->generate_help)
                                                ? m->generate_help
                                                : "If your disc image is a raw dump that this game cannot boot "
                                                  "directly, convert it here. Output is written next to the game.");
    // The automatic start (an out-of-date rebuilt program) happens once, for an acceptable file.
    if (m->auto_rebuild && !m->generate_autostarted && launcher_model_setup_rom_acceptable(m) && !m->job_running) {
      // Marked before the start, so a job that fails or ends at once is not started again on every
      // following frame.
      m->generate_autostarted = 1;
      launcher_model_start_prepare_disc(m, m->rom_path);
    }
    std::string why;
    const bool can = setup_generate_enabled(m, &why);
    // The game's own caption wins; the rebuild wording needs both a rebuild operation and the
    // setting to build after preparing.
    const char *label = set(m->generate_label)                         ? m->generate_label
                        : m->rebuild && m->auto_build_after_prepare ? "Generate & rebuild…"
                                                                       : "Convert raw dump…";
    ImGui::BeginDisabled(!can);
    if (ui_text_button("##setup_generate", label, ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->rom_path);
    ImGui::EndDisabled();
    tooltip_when_hovered(why.c_str());
    // This covers both ways a job can begin above, the automatic start and the button.
    if (m->job_running) ImGui::CloseCurrentPopup();
  }

  messages(m, th);
  spacer(14);
  if (m->toolchain_step) {
    if (ImGui::Button("Back", ImVec2(100, 34))) {
      // Step 0 brings the build-tools page back. Clearing the skip flag lets a skipped update be
      // offered again, and the old messages go because they belong to the page being left.
      m->setup_step = 0;
      m->toolchain_update_skipped = 0;
      m->job_error[0] = m->job_detail[0] = 0;
    }
    ImGui::SameLine();
  }
  if (m->setup_required) {
    // No continue button: setup ends by itself once a build exists.
    if (launcher_model_can_finish_setup(m) && m->pending_action != 3) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
  } else {
    std::snprintf(caption, sizeof caption, confirm ? "Confirm %s" : "Continue to launcher", item_of(m));
    const bool can = launcher_model_can_finish_setup(m) != 0;
    ImGui::BeginDisabled(!can);
    if (ui_text_button("##setup_continue", caption, ImVec2(220, 34))) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    if (!can) {
      std::snprintf(text, sizeof text, "Select a %s first", item_of(m));
      // The missing file is named before a running job; an empty string shows no tooltip at all.
      tooltip_when_hovered(!m->rom_path[0] ? text : m->job_running ? "Wait for the current job to finish" : "");
    }
    ImGui::SameLine();
  }
  if (ImGui::Button("Quit", ImVec2(100, 34))) m->pending_action = 2;
}

}  // namespace

// Matches by substring and ignores case, so a longer name such as "Super Nintendo (PAL)" still
// gives kSetupSnes. The first match wins, and a missing or unknown name gives kSetupOther.
SetupConsoleKind setup_console_kind(const char *name) {
  if (!set(name)) return kSetupOther;
  if (contains_ci(name, "PLAYSTATION") || contains_ci(name, "PSX") || contains_ci(name, "PS1"))
    return kSetupPlayStation;
  if (contains_ci(name, "GAME BOY ADVANCE") || contains_ci(name, "GBA")) return kSetupGba;
  if (contains_ci(name, "SUPER NINTENDO") || contains_ci(name, "SNES")) return kSetupSnes;
  return kSetupOther;
}

// Page 0 is the build-tools page and 1 the media page. A model without a toolchain step gets the
// media page whatever setup_step holds.
int setup_wizard_page(const LauncherModel *m) { return m->toolchain_step && m->setup_step == 0 ? 0 : 1; }

// An update is offered only over a toolchain that already works; without one the page asks for a
// first install instead.
bool setup_update_mode(const LauncherModel *m) {
  return m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
}

// Lists the captions of the build-tools page's buttons from left to right. The page draws its
// buttons itself, so a change there has to be repeated here.
std::vector<std::string> setup_toolchain_footer(const LauncherModel *m) {
  if (setup_update_mode(m)) return {"Update", "Skip for now", "Quit"};
  return {"Next", "Quit"};
}

// An empty result means the button is usable, and tooltip_when_hovered then shows nothing.
const char *setup_next_tooltip(const LauncherModel *m) {
  return launcher_model_can_advance_toolchain(m) ? "" : "Enable automatic download or select a toolchain zip";
}

namespace {
// The order of the tests matters: a missing file comes first, then verified, refused and merely
// acceptable. An acceptable file may also be a verified one, so testing that earlier would label a
// verified file as not checked.
SetupRomStatus StatusOf(const LauncherModel *m) {
  SetupRomStatus st{"Needed", false, {}, {}};
  if (!launcher_model_setup_game_file_ready(m)) {
    // A file that was loaded but is not ready can explain itself; with nothing loaded, "Needed"
    // says enough.
    if (m->rom_loaded && m->rom_message[0]) st.note = m->rom_message;
    return st;
  }
  if (launcher_model_rom_verified(m)) return {"OK", true, {}, {}};
  if (launcher_model_rom_refused(m)) {
    // Said before the long job rather than by the game after it.
    st.label = "Refused";
    st.note = m->rom_message[0] ? m->rom_message : "The program cannot run this file.";
    return st;
  }
  if (launcher_model_setup_rom_acceptable(m)) {
    // Nothing to verify against: say so, and that generating is still the way on.
    st = {"OK (not checked)", true, {}, {}};
    st.note = set(m->unverified_note)
                  ? m->unverified_note
                  : "This build does not carry the expected digests (SHA-256 and CRC-32) of the game's ROM, so it "
                    "cannot check that this file is the right dump. You can still generate: the program is made "
                    "for this exact file and accepts only it afterwards.";
    return st;
  }
  // What is left is a file that is ready but neither verified, refused nor acceptable, so it
  // blocks generating.
  st.label = "Not verified";
  st.note = m->rom_message[0] ? m->rom_message : "This file is not the dump this build expects.";
  return st;
}
}  // namespace

SetupRomStatus setup_rom_status(const LauncherModel *m) {
  SetupRomStatus st = StatusOf(m);
  // A refusal names the sizes itself when they are its reason.
  if (st.ok && m->rom_size_note[0]) {
    st.size = m->rom_size_note;
    st.size_warns = m->rom_size_warns != 0;
  }
  return st;
}

// The tooltip pointer must not be null. It is cleared first, so it is empty when the result is
// true and otherwise holds the first reason that applies: a running job, the refusal's own
// message, then the general request for a file.
bool setup_generate_enabled(const LauncherModel *m, std::string *tooltip) {
  tooltip->clear();
  if (m->job_running) {
    *tooltip = "Wait for the current job to finish";
    return false;
  }
  // The generator checks the dump against the build's identity: only a verified
  // file goes, or any readable ROM when the build has nothing to check against.
  if (launcher_model_rom_refused(m) && m->rom_message[0]) {
    *tooltip = m->rom_message;
    return false;
  }
  // A refused file that brings no message gets past the test above and is judged here with the
  // rest.
  if (!launcher_model_setup_rom_acceptable(m)) {
    char text[96];
    std::snprintf(text, sizeof text, "Select a verified %s first", item_of(m));
    *tooltip = text;
    return false;
  }
  return true;
}

float setup_progress_fill(const LauncherModel *m) {
  // A negative progress means the job has not reported a fraction, so the animation phase moves
  // the bar instead: -1 shows the phase, 0.4 shows 40 percent.
  return m->job_progress >= 0.0f ? m->job_progress : m->job_anim_phase;
}

// Text that fits comes back unchanged, and null counts as empty. Otherwise a shortened prefix ends
// in an ellipsis, which is returned even if the ellipsis alone is too tall. The search relies on
// measure not shrinking as text grows.
std::string setup_status_cut(const char *text, float max_height, SetupMeasureFn measure, void *user) {
  std::string s = text ? text : "";
  if (measure(s.c_str(), user) <= max_height) return s;
  // Halve the byte range for the longest prefix that fits with the ellipsis.
  size_t lo = 0, hi = s.size();
  while (lo < hi) {
    // Rounding up keeps mid above lo, so a fitting candidate makes progress. If four characters
    // fit in all, "abcdefgh" tries 4 (too long), then 2 and 3 (both fit), and gives "abc…". An
    // index equal to the length reads the string's terminator.
    size_t mid = (lo + hi + 1) / 2;
    while (mid > 0 && (static_cast<unsigned char>(s[mid]) & 0xC0) == 0x80) mid--;  // never inside a character
    if (mid <= lo) {
      // Stepping back to a character's start can land on lo again. Ending here is needed, since a
      // candidate no longer than lo would repeat the same round forever.
      hi = lo;
      break;
    }
    std::string cand = s.substr(0, mid) + "…";
    if (measure(cand.c_str(), user) <= max_height) lo = mid;
    else hi = mid - 1;
  }
  while (lo > 0 && (static_cast<unsigned char>(s[lo]) & 0xC0) == 0x80) lo--;
  return s.substr(0, lo) + "…";
}

void setup_url_link(const char *label, const char *url) {
  // Without an address there is nothing to open, so the label is shown as ordinary text.
  if (!set(url)) {
    ImGui::TextUnformatted(label);
    return;
  }
  if (ImGui::TextLink(label)) launcher_open_link(url);
  tooltip_when_hovered(url);
}

// Neither pointer is tested here; draw_setup_wizard_modal does that before calling.
void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme *theme) {
  const LauncherTheme &th = *theme;
  open_centred("Setup progress", 480);
  if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                  ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize))
    return;
  // The job's own title comes first, then the game's generate caption, then a plain word.
  const char *title = m->job_title[0] ? m->job_title : set(m->generate_label) ? m->generate_label : "Setup";
  ui_text_coloured(th.accent, title);
  char text[256];
  std::snprintf(text, sizeof text, "Please wait — %s is working. Do not close this window.", title_of(m));
  ui_text_wrapped_coloured(th.text_muted, text);
  spacer(14);
  const char *status = m->job_detail[0] ? m->job_detail : "Working…";
  // The colour depends on the status wording, and the comparison is case-sensitive, so a job's
  // message has to keep one of these phrases to stand out.
  const bool warning = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                       std::strstr(status, "DO NOT");
  // A fixed box of two lines keeps the modal's height while the text changes.
  float width = ImGui::GetContentRegionAvail().x;
  // With a line height of 16 and a spacing of 4 the box is 37: two wrapped lines measure 32 and
  // fit, three measure 48 and are cut.
  const float box = ImGui::GetTextLineHeightWithSpacing() + ImGui::GetTextLineHeight() + 1;
  const ImVec2 start = ImGui::GetCursorPos();
  std::string shown = setup_status_cut(status, box, measure_wrapped, &width);
  ui_text_wrapped_coloured(warning ? th.warning : th.accent, shown.c_str());
  // The cursor goes to the bottom of the box however much text was drawn, so a one-line status
  // does not pull the bar upwards.
  ImGui::SetCursorPos(ImVec2(start.x, start.y + box));
  spacer(8);
  // Width -1 stretches the bar to the right edge, and the empty overlay replaces ImGui's default
  // percentage.
  ImGui::ProgressBar(setup_progress_fill(m), ImVec2(-1, 14), "");
  if (m->job_error[0]) {
    spacer(8);
    ui_text_wrapped_coloured(th.warning, m->job_error);
  }
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme || !m->setup_jobs_present) return;
  // A running job is shown even when the setup popup itself is not open.
  if (!m->setup_modal_open && !m->job_running) return;
  // Polling comes before job_running is read, so a job found finished here gives way to the setup
  // page in the same frame.
  launcher_model_poll_prepare_disc(m);
  if (m->job_running) {
    draw_setup_progress_modal(m, theme);
    return;
  }
  if (!m->setup_modal_open) return;
  // An embedded browser takes over this popup's content instead of opening its own, and it gets a
  // wider window.
  const bool browsing = g_picker.open && g_picker.embedded;
  open_centred("First-run setup", browsing ? 720 : 640);
  // The popup grows with its content up to this limit; in a work area 1000 high it stops at 920
  // and scrolls.
  const float max_h = ImGui::GetMainViewport()->WorkSize.y * 0.92f;
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, max_h));
  if (!ImGui::BeginPopupModal("First-run setup", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove))
    return;
  if (browsing) draw_builtin_rom_picker_contents(m, theme, false);
  else if (setup_wizard_page(m) == 0) draw_toolchain_page(m, *theme);
  else draw_media_page(m, *theme);
  ImGui::EndPopup();
}
