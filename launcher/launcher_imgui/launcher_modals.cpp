/*
 * Turns flags and text held in LauncherModel into modal ImGui dialogs and hands button presses on
 * to model, netplay or mod provider calls. The BIOS and rebuild dialogs follow their flag both
 * ways: once a callback clears it, the next frame closes the popup. The skip, restore, clear-save
 * and name dialogs are opened by a flag but close their own popup, so their buttons must also get
 * the flag cleared. draw_main_modals has to run each frame, even with the flags clear. The removal
 * dialog stands apart: its caller opens it by title and draws it in the same window.
 */
#include "launcher/launcher_imgui/launcher_modals.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_mod_widgets.h"
#include "launcher/launcher_imgui/launcher_setup_wizard.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_dialogs.h"
#include "launcher/launcher_text.h"
#include "mods/launcher_provider.h"

namespace {

// Null and empty count alike as "no text", so callers can test optional strings from callbacks
// without a null check of their own.
bool set(const char *s) { return s && s[0]; }

// Null when netplay is switched off, even if a callback table is present, so one null test covers
// both cases.
const RecompLauncherCNetplayCallbacks *netplay(const LauncherModel *m) {
  return (m->netplay_enabled && m->netplay) ? m->netplay : nullptr;
}

// True needs the table, a positive availability answer and a state callback. Code that runs after
// this test may therefore call cb_account_state without checking it again.
bool account_part(const LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = netplay(m);
  return np && np->cb_account_available && np->cb_account_available(np->user) && np->cb_account_state;
}

// Gives an empty string, not null, when the table, the callback or the handle is absent, so the
// result can be copied or tested directly.
const char *account_handle(const LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = netplay(m);
  const char *h = (np && np->cb_account_handle) ? np->cb_account_handle(np->user) : nullptr;
  return h ? h : "";
}

void centre_next() {
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// A dialog kept open by its model flag: opened while the flag is set, closed on the first frame it is clear.
bool begin_flagged(const char *title, bool open) {
  // The popup is opened once, not on each frame the flag is set. The title doubles as the popup's
  // ID, so opening and beginning must use the same text under the same ID stack.
  if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  centre_next();
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
  // ImGui can close the current popup only between its begin and end, so a clear flag still begins
  // the dialog once more. EndPopup is called here because callers skip theirs on false.
  if (!open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

// The same opened by a flag but closed by its own buttons.
bool begin_asked(const char *title, bool open) {
  // A button has to do two things: get the flag cleared and close the popup. With the flag left
  // set the popup would reopen on the next frame; with the popup left open, clearing the flag
  // would not remove it.
  if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  centre_next();
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void wrapped(float wrap, const char *text) {
  // ImGui takes a wrap position in window coordinates, so adding the cursor's x turns the argument
  // into a width: at x 8 a wrap of 420 breaks lines at 428. TextUnformatted then shows a percent
  // sign as it is.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

void wrapped_coloured(float wrap, const LauncherColour &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(c));
  wrapped(wrap, text);
  ImGui::PopStyleColor();
}

// The wording and actions of one BIOS dialog, so that two prompts share a drawing routine. The
// title is also the popup ID and must differ between them. The pointers are borrowed, and
// selection is filled in per frame from the model.
struct BiosDialog {
  const char *title;
  float wrap;
  const char *missing_text;
  const char *selection_caption;
  const char *selection_open;
  const char *selection;
  void (*generate)(LauncherModel *);
  void (*use_openbios)(LauncherModel *);
  void (*cancel)(LauncherModel *);
};

// The waiting confirmation is cancelled before the new path is requested. In the other order the
// cancel could act on the request just made.
void confirm_use_openbios(LauncherModel *m) {
  launcher_model_bios_confirm_cancel(m);
  launcher_model_request_bios_path(m, "");
}

// None of the three buttons closes the popup here. Each calls its callback, and the dialog goes
// away when begin_flagged next finds the flag clear.
void draw_bios_dialog(LauncherModel *m, const LauncherTheme &th, const BiosDialog &d, bool open) {
  if (!begin_flagged(d.title, open)) return;
  // When the model offers a prepare step, its note and button caption replace the dialog's own,
  // and the button needs neither a disc nor a rebuild hook.
  const bool prepare = launcher_model_bios_prepare_available(m) != 0;
  wrapped(d.wrap, prepare ? launcher_model_bios_prepare_note(m) : d.missing_text);
  ImGui::Dummy(ImVec2(0, 8));
  if (set(d.selection)) {
    ui_text_coloured(th.text_muted, d.selection_caption);
    wrapped(d.wrap, d.selection);
  } else {
    ui_text_coloured(th.text_muted, d.selection_open);
  }
  if (set(m->bios_note)) {
    ImGui::Dummy(ImVec2(0, 6));
    wrapped_coloured(d.wrap, th.warning, m->bios_note);
  }
  ImGui::Dummy(ImVec2(0, 12));
  const bool hook = m->prepare_generate || m->rebuild;
  // Without the prepare step, generating takes a loaded ROM, a non-empty path and a hook. With a
  // hook but no ROM the tooltip asks for a disc image; with no hook it says generating is
  // unavailable, whether or not a disc is loaded.
  const bool can_generate = prepare || (m->rom_loaded && m->rom_path[0] && hook);
  ImGui::BeginDisabled(!can_generate);
  if (ImGui::Button(prepare ? launcher_model_bios_prepare_button(m) : "Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32)))
    d.generate(m);
  ImGui::EndDisabled();
  // This reads the last drawn item, so it has to stay ahead of the next button. ImGui reports a
  // disabled item as not hovered unless the flag is given, and the tooltip is for the disabled
  // state.
  if (!can_generate && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", hook ? "Select a disc image first"
                                 : "Generate is unavailable (project/SDK not found).\nLaunch from Dunmo Launcher, or "
                                   "run the game from its source tree (src/current).");
  ImGui::SameLine();
  if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) d.use_openbios(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) d.cancel(m);
  ImGui::EndPopup();
}

// The texts, accept button width and two callbacks of a rebuild confirmation. As with the BIOS
// dialogs, the title is the popup ID and the callbacks are expected to clear the flag that keeps
// it open.
struct RebuildDialog {
  const char *title, *text, *warning, *note, *accept;
  float accept_w;
  void (*on_accept)(LauncherModel *);
  void (*on_cancel)(LauncherModel *);
};

void draw_rebuild_dialog(LauncherModel *m, const LauncherTheme &th, const RebuildDialog &d, bool open) {
  if (!begin_flagged(d.title, open)) return;
  wrapped(460, d.text);
  ImGui::Dummy(ImVec2(0, 8));
  wrapped_coloured(460, th.warning, d.warning);
  ImGui::Dummy(ImVec2(0, 6));
  wrapped_coloured(460, th.text_muted, d.note);
  ImGui::Dummy(ImVec2(0, 12));
  if (ImGui::Button(d.accept, ImVec2(d.accept_w, 32))) d.on_accept(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) d.on_cancel(m);
  ImGui::EndPopup();
}

void draw_picker_modal(LauncherModel *m, const LauncherTheme &th) {
  // An embedded picker gets no modal of its own, so its contents are not drawn a second time here.
  if (!g_picker.open || g_picker.embedded) return;
  if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
  // Position and size are set on every frame, which keeps the window centred while its contents
  // change height. The zero height leaves that axis to the contents.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoTitleBar)) {
    draw_builtin_rom_picker_contents(m, &th, true);
    ImGui::EndPopup();
  }
}

void draw_skip_confirm(LauncherModel *m) {
  if (!begin_asked("Skip the launcher on boot?", m->confirm_skip_launcher)) return;
  wrapped(420, "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
               "\"SkipLauncher = 0\" in config.ini to bring it back.");
  ImGui::Spacing();
  // The model call settles the choice and CloseCurrentPopup removes the window; both are needed
  // with begin_asked. The rest of the dialog is still drawn this frame, so EndPopup below runs on
  // every path.
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    launcher_model_skip_cancel(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) {
    launcher_model_skip_confirm(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_restore_confirm(LauncherModel *m) {
  if (!begin_asked("Restore default settings?", m->confirm_restore_defaults)) return;
  wrapped(420, "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save "
               "states are not changed.");
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    launcher_model_cancel_restore_defaults(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Restore Defaults", ImVec2(150, 0))) {
    launcher_model_restore_defaults(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_clear_sram_confirm(LauncherModel *m) {
  if (!begin_asked("Clear the battery save?", m->confirm_clear_sram)) return;
  char text[400];
  // snprintf cuts the message at 399 characters, so long save names shorten the text and do not
  // overrun the buffer.
  std::snprintf(text, sizeof text,
                "The game starts without its save (%s): the progress it holds is gone from the game. The file is "
                "kept as %s.bak beside it.",
                launcher_file_name_part(m->sram_path), launcher_file_name_part(m->sram_path));
  wrapped(420, text);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    launcher_model_cancel_clear_sram(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Clear Save", ImVec2(140, 0))) {
    launcher_model_clear_sram(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Call this only after account_part returned true: the table and its state callback are used
// unchecked. State 2 shows the account, 1 the wait for the browser, and any other value the
// sign-in offer, with an error line added for 3.
void draw_account_part(LauncherModel *m, const LauncherTheme &th) {
  const RecompLauncherCNetplayCallbacks *np = netplay(m);
  const int state = np->cb_account_state(np->user);
  if (state == 2) {
    ui_text_coloured(th.text_muted, "Signed in as");
    ImGui::SameLine(0, 6);
    char shown[128];
    // The handle falls back to a fixed text when empty, and goes through emoji_display into a
    // local buffer before it is drawn.
    emoji_display(set(account_handle(m)) ? account_handle(m) : "Signed in", shown, sizeof shown);
    ui_text_coloured(th.success, shown);
    const char *user = np->cb_account_username ? np->cb_account_username(np->user) : nullptr;
    if (set(user)) {
      char at[96];
      std::snprintf(at, sizeof at, "@%s", user);
      ImGui::SameLine();
      ui_text_coloured(th.text_muted, at);
    }
    if (ImGui::Button("Sign out", ImVec2(120, 0))) {
      // Nothing is switched over here: the state is asked for again on each frame, so the part
      // changes when the callback reports something other than 2. The message is cleared because
      // it concerned the account being left.
      if (np->cb_account_sign_out) np->cb_account_sign_out(np->user);
      m->name_prompt_message[0] = 0;
    }
  } else if (state == 1) {
    ui_text_coloured(th.link, "Waiting for Discord\xE2\x80\xA6");
    wrapped_coloured(360, th.text_muted,
                     "Finish signing in on the page that opened in your browser, then come back here.");
  } else {
    wrapped_coloured(360, th.text_muted,
                     "Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can play "
                     "as a guest.");
    if (ImGui::Button("Sign in with Discord", ImVec2(200, 0))) {
      // A missing login callback counts as a failed start, hence the 1. The error is read after
      // the attempt so that it can describe this one, and a generic sentence stands in when there
      // is none.
      const int r = np->cb_account_login_begin ? np->cb_account_login_begin(np->user) : 1;
      const char *e = np->cb_account_error ? np->cb_account_error(np->user) : nullptr;
      if (r != 0)
        lm_copy(m->name_prompt_message, set(e) ? e : "Could not start the sign-in.");
      else
        m->name_prompt_message[0] = 0;
    }
    // This error comes straight from the account callback and is separate from
    // name_prompt_message, so typing in the name field does not remove it. The sign-in button
    // stays above it for another try.
    if (state == 3) {
      const char *e = np->cb_account_error ? np->cb_account_error(np->user) : nullptr;
      if (set(e)) wrapped_coloured(360, th.warning, e);
    }
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

void draw_name_prompt(LauncherModel *m, const LauncherTheme &th) {
  if (!begin_asked("Player Name", m->name_prompt_open)) return;
  if (account_part(m)) draw_account_part(m, th);
  ui_text_coloured(th.text_muted,
                   launcher_name_prompt_signed_in(m) ? "Display name (other players see this)" : "Player name");
  ImGui::SetNextItemWidth(320);
  // With this flag InputText returns true on Enter and not on each edit, so edits are detected
  // separately by IsItemEdited. A refusal then disappears as soon as the name it was about
  // changes.
  const bool enter = ImGui::InputText("##player_name", m->np_player_name, sizeof m->np_player_name,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::IsItemEdited()) m->name_prompt_message[0] = 0;
  if (m->name_prompt_message[0]) wrapped_coloured(320, th.warning, m->name_prompt_message);
  ImGui::Spacing();
  bool close = false;
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    launcher_name_prompt_cancel(m);
    close = true;
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_player_name[0]);
  const bool save = ImGui::Button("Save", ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter does not pass through the greyed Save button, so the empty name is tested again for it.
  // A refused save returns false, which keeps the dialog open with the reason showing.
  if ((save || (enter && m->np_player_name[0])) && launcher_name_prompt_save(m)) close = true;
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

bool launcher_name_prompt_signed_in(const LauncherModel *m) {
  // The order matters: account_part proves that the table and the state callback exist before the
  // second half uses them.
  return m && account_part(m) && netplay(m)->cb_account_state(netplay(m)->user) == 2;
}

// Checks run before anything is stored, so a refused name leaves the settings, the room name and
// the open flag untouched. The general name check applies to guests and signed-in players alike.
bool launcher_name_prompt_save(LauncherModel *m) {
  if (!m || !m->np_player_name[0]) return false;
  const RecompLauncherCNetplayCallbacks *np = netplay(m);
  const char *name = m->np_player_name;
  const char *refused = "That name can't be used. Please pick another one.";
  if (np && np->cb_name_rejected && np->cb_name_rejected(np->user, name)) {
    lm_copy(m->name_prompt_message, refused);
    return false;
  }
  if (launcher_name_prompt_signed_in(m)) {
    // A nonzero result means the account refused the name. When signed in, the name goes to the
    // account and the session, while settings.netplay_name keeps the guest name. The table is
    // known to exist here because the signed-in test passed.
    if (np->cb_account_set_handle && np->cb_account_set_handle(np->user, name) != 0) {
      lm_copy(m->name_prompt_message, refused);
      return false;
    }
    if (np->cb_set_player_name) np->cb_set_player_name(np->user, name);
  } else {
    // Built from the old name before that is overwritten. With "Red" saved and the room "Red's
    // Lobby", saving "Blue" gives "Blue's Lobby", while a room called "Friday" stays. The buffer
    // has the room name's size, so a long default is cut at the same place and still compares
    // equal.
    char old_default[sizeof m->np_room_name];
    std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.netplay_name);
    lm_copy(m->settings.netplay_name, name);
    // A lobby name the player typed stays; the default one follows the new name.
    if (!m->np_room_name[0] || std::strcmp(m->np_room_name, old_default) == 0)
      std::snprintf(m->np_room_name, sizeof m->np_room_name, "%s's Lobby", m->settings.netplay_name);
    if (np && np->cb_set_player_name) np->cb_set_player_name(np->user, name);
  }
  m->name_prompt_open = 0;
  m->name_prompt_message[0] = 0;
  return true;
}

void launcher_name_prompt_cancel(LauncherModel *m) {
  if (!m) return;
  // A signed-in account without a handle falls through to the saved guest name, so the field is
  // not filled from an empty handle.
  if (launcher_name_prompt_signed_in(m) && set(account_handle(m))) {
    lm_copy(m->np_player_name, account_handle(m));
  } else {
    lm_copy(m->np_player_name, m->settings.netplay_name);
    // With no saved name to fall back on, the auto-shown mark is reset along with the move to the
    // home view; left set, it would record a prompt that brought no name.
    if (!m->settings.netplay_name[0]) {
      m->name_prompt_auto_shown = 0;
      launcher_model_set_view(m, kLauncherViewHome);
    }
  }
  m->name_prompt_open = 0;
  m->name_prompt_message[0] = 0;
}

void draw_remove_mod_confirm(LauncherModel *m, const LauncherTheme *theme, const char *name, const char *id,
                             const char *version) {
  (void)theme;
  centre_next();
  // No model flag is involved: the popup shows after the caller has opened this exact title in the
  // same window and ID scope.
  if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  char text[256];
  std::snprintf(text, sizeof text, "Remove %s %s from this installation?", name ? name : "", version ? version : "");
  wrapped(420, text);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(110, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ImGui::Button("Remove", ImVec2(110, 0))) {
    const RecompLauncherCModProvider *p = m->mod_provider;
    // A missing provider or remove slot takes the same path as a refusal. Either way the dialog
    // closes, and the reason is left in mod_error_text for the package list to show.
    if (p && p->remove && p->remove(p->user_data, id, version)) {
      // The indexes may shift once a package is gone, so the selection steps back by one: 3
      // becomes 2, and 0 stays 0.
      if (m->mod_selected > 0) --m->mod_selected;
      m->mod_error_text[0] = 0;  // an earlier refusal no longer applies
    } else {
      mod_note_error(m);
    }
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_main_modals(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  const LauncherTheme &th = *theme;
  static const BiosDialog kSwitch = {
      "Switch BIOS?", 420,
      "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
      "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this \xE2\x80\x94 "
      "use Use OpenBIOS instead.",
      "Selected:", "Selected: OpenBIOS", nullptr, launcher_model_bios_confirm_accept, confirm_use_openbios,
      launcher_model_bios_confirm_cancel};
  static const BiosDialog kPlay = {
      "BIOS not ready to Play", 440,
      "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
      "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.",
      "Current selection:", "Current selection: OpenBIOS", nullptr, launcher_model_bios_play_generate,
      launcher_model_bios_play_use_openbios, launcher_model_bios_play_cancel};
  // The static texts are shared, so each frame works on copies and points selection at the model's
  // own strings. The switch prompt shows the BIOS awaiting confirmation, the play prompt the one
  // in the settings.
  BiosDialog sw = kSwitch, play = kPlay;
  sw.selection = m->bios_pending_path;
  play.selection = m->settings.bios_path;
  // Called with the flag clear as well, since that is the call in which begin_flagged closes the
  // popup. Skipping it would leave the dialog's closing undone.
  draw_bios_dialog(m, th, sw, m->bios_confirm_switch != 0);
  draw_bios_dialog(m, th, play, m->bios_play_prompt != 0);
  static const RebuildDialog kPgo = {
      "Optimize FMV Playback?",
      "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open \xE2\x80\x94 "
      "do not close or interact with it), then rebuild the game with those profiles. Existing generated C is "
      "reused; the setup wizard is not run.",
      "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
      "relaunches.",
      "Each peer may run this independently for rollback netplay. Digests must still match.", "Start training", 160,
      launcher_model_pgo_confirm_accept, launcher_model_pgo_confirm_cancel};
  static const RebuildDialog kTiming = {
      "Apply FMV Timing Opt?",
      "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does "
      "not disable load-delay and does not run PGO training.",
      "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
      "Both peers need the same load_charge_batch setting for matching rollback digests.", "Generate & rebuild", 180,
      launcher_model_fmv_timing_confirm_accept, launcher_model_fmv_timing_confirm_cancel};
  draw_rebuild_dialog(m, th, kPgo, m->confirm_pgo != 0);
  draw_rebuild_dialog(m, th, kTiming, m->confirm_fmv_timing != 0);
  draw_picker_modal(m, th);
  draw_setup_wizard_modal(m, &th);
  draw_skip_confirm(m);
  draw_name_prompt(m, th);
  draw_restore_confirm(m);
  draw_clear_sram_confirm(m);
}
