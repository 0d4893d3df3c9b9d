// The netplay dialogs, drawn every frame in a fixed order; each opens on its
// model flag and each button runs one step of launcher_netplay_actions.h.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui/launcher_netplay_actions.h"
#include "launcher/launcher_imgui/launcher_netplay_views.h"
#include "launcher/launcher_imgui/launcher_netplay_widgets.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_text.h"

namespace {

// Lives outside the model because np_host_create writes the reason on the click's frame and later
// frames still have to draw it. It is emptied by Cancel, by np_dialogs_reset and on a frame where
// the host dialog's flag is clear.
char s_host_create_status[160];

bool set(const char *s) { return s && s[0]; }

// ImGui takes the wrap position as a window-local x, not a width, so the cursor's x is added to
// make `wrap` a width counted from where the text starts.
void wrapped_coloured(float wrap, const LauncherColour &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(c));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A dialog open while its flag is set; closed on the first frame the flag is clear.
bool begin_dialog(const char *title, bool open, float width = 0) {
  // The model's flag decides, not ImGui's popup state: a popup closed while its flag is still set
  // is opened again on the next frame. Code that closes a dialog must therefore clear the flag.
  if (open && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    // Height 0 leaves that axis to fit the content. The size is set on the opening frame alone.
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
  }
  // The 0.5 pivot puts the window's middle, not its corner, on the viewport's centre. Appearing
  // applies this when the dialog shows up, so a player can drag it afterwards.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // Reached with a clear flag too, so that a popup still open from the last frame can be closed
  // below. On false ImGui wants no EndPopup, which is why callers return at once.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
  // The flag was cleared outside the dialog's own drawing. BeginPopupModal has succeeded by now,
  // so EndPopup is owed here before false is returned; the caller owes it only after true.
  if (!open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

// Returning 1 makes ImGui drop the character. This limits the characters and not the value:
// "70000" can be typed, and np_port_text_valid is what turns it down.
int digits_only(ImGuiInputTextCallbackData *d) { return (d->EventChar >= '0' && d->EventChar <= '9') ? 0 : 1; }

// The text box edits the model's URL in place, with no working copy. Cancel therefore has to write
// something back: the table's default URL, or an empty text when the slot or its result is null.
void network_settings(LauncherModel *m, const LauncherTheme &th) {
  if (!begin_dialog("Network Settings", m->network_dialog_open, 520)) return;
  ui_text_coloured(th.text_muted, "Lobby server URL");
  ImGui::SetNextItemWidth(440);
  const bool enter = ImGui::InputText("##lobby_server_url", m->np_lobby_url, sizeof m->np_lobby_url,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    const RecompLauncherCNetplayCallbacks *np = m->netplay;
    const char *u = (np && np->cb_default_url) ? np->cb_default_url(np->user) : nullptr;
    lm_copy(m->np_lobby_url, u ? u : "");
    m->network_dialog_open = 0;
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_lobby_url[0]);
  const bool save = ImGui::Button("Save", ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter in the text box does not pass through the disabled Save button, so the test for an empty
  // URL is repeated here.
  if ((save || enter) && m->np_lobby_url[0]) np_network_settings_apply(m);
  // Tested after the buttons so that a flag cleared by a click closes the popup in the same frame,
  // without waiting for begin_dialog on the next one.
  if (!m->network_dialog_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void host_lobby(LauncherModel *m, const LauncherTheme &th) {
  // Must come before begin_dialog, which returns early for a closed dialog. Otherwise the reason
  // of an earlier failure would still be shown at the next opening.
  if (!m->host_dialog_open) s_host_create_status[0] = 0;
  if (!begin_dialog("Host Lobby", m->host_dialog_open, 520)) return;
  // Null when netplay is unavailable. The dialog is still drawn then, and the optional parts below
  // test `np` before each use.
  const RecompLauncherCNetplayCallbacks *np = np_available(m) ? m->netplay : nullptr;
  ui_text_coloured(th.text_muted, "Lobby name");
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_lobby_name", m->np_room_name, sizeof m->np_room_name);
  // IsItemEdited refers to the item submitted last, so this has to follow the name box directly.
  // The first keystroke removes the message about the name.
  if (ImGui::IsItemEdited()) m->host_dialog_message[0] = 0;
  else if (m->host_dialog_message[0]) wrapped_coloured(430, th.warning, m->host_dialog_message);
  ImGui::Spacing();
  // Player count (this program's table offers no lobby kinds).
  const int32_t M = launcher_model_netplay_room_max_players(m, m->host_dialog_lan ? 1 : 0);
  // C is the highest count offered for this kind of room and O the highest for an online one, both
  // capped at 8. They differ when LAN rooms take fewer players, as the hint below explains.
  const int32_t C = std::min(M, 8), O = std::min(launcher_model_netplay_room_max_players(m, 0), 8);
  // Clamped again on each drawn frame, because the limit depends on the kind of room: a stored 8
  // becomes 2 once the dialog is opened for LAN with a limit of 2.
  m->host_max_players = np_host_clamp_players(m);
  ui_text_coloured(th.text_muted, "Max Players");
  ImGui::SetNextItemWidth(140);
  // With a limit below 3 the range 2..C holds no more than the value 2, so there is nothing to
  // choose and the list is greyed out.
  const bool fixed = M < 3;
  ImGui::BeginDisabled(fixed);
  char preview[16];
  std::snprintf(preview, sizeof preview, "%d", m->host_max_players);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= C; ++n) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", n);
      if (ImGui::Selectable(item, n == m->host_max_players)) {
        m->host_max_players = n;
        // Asked at the moment of a pick, so a rollback choice made later is not overwritten on the
        // following frames. A negative answer means no preference and leaves np_rollback alone; 0
        // clears it and a positive one sets it.
        if (np && np->cb_create_default_rollback) {
          const int r = np->cb_create_default_rollback(np->user, n);
          if (r >= 0) m->np_rollback = r != 0;
        }
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  // Tested before `fixed`, since a LAN limit of 2 does not make the game 2-player. With C = 2 and
  // O = 4 the texts name 2-player LAN rooms and up to 4 players online; with both at 2 the plain
  // 2-player note is shown.
  if (m->host_dialog_lan && C < O) {
    char a[64], b[64];
    std::snprintf(a, sizeof a, "(LAN / Direct IP rooms are %d-player)", C);
    std::snprintf(b, sizeof b, "Host online for up to %d players.", O);
    ImGui::SameLine();
    ui_text_coloured(th.text_muted, a);
    ui_text_coloured(th.text_muted, b);
  } else if (fixed) {
    ImGui::SameLine();
    ui_text_coloured(th.text_muted, "(this game is 2-player)");
  }
  // The setting is kept behind the table, not in the model: it is read on each frame and written
  // on a click. Both slots are needed, or the box could not show or keep its state.
  if (!m->host_dialog_lan && np && np->cb_allow_spectators_get && np->cb_allow_spectators_set) {
    ImGui::Spacing();
    bool allow = np->cb_allow_spectators_get(np->user) != 0;
    if (ImGui::Checkbox("Allow Spectators", &allow)) np->cb_allow_spectators_set(np->user, allow ? 1 : 0);
    ImGui::SameLine();
    ui_text_coloured(th.text_muted, "up to 4, on top of the players");
  }
  ImGui::Spacing();
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui_text_coloured(th.text_muted, "Advertised IP Address");
    ImGui::TableSetColumnIndex(1);
    ui_text_coloured(th.text_muted, "Port");
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1);
    // With no address or a single one there is nothing to pick, so a read-only box shows the text
    // and still lets it be selected and copied.
    if (m->host_address_count < 2) {
      ImGui::InputText("##host_ip", m->np_host_address, sizeof m->np_host_address, ImGuiInputTextFlags_ReadOnly);
    } else {
      // The current row is found by comparing address texts. Without a match row 0 is shown, but
      // np_host_address stays as it is until the player picks a row.
      int cur = 0;
      for (int i = 0; i < m->host_address_count; ++i)
        if (std::strcmp(m->host_addresses[i].address, m->np_host_address) == 0) cur = i;
      auto label = [&](int i, char *out, size_t size) {
        const RecompLauncherCNetplayAddressRow &r = m->host_addresses[i];
        if (r.adapter[0]) std::snprintf(out, size, "%s (%s)", r.address, r.adapter);
        else std::snprintf(out, size, "%s", r.address);
      };
      // One buffer serves the preview and then the rows. That works because BeginCombo has drawn
      // the preview before the loop overwrites the text.
      char shown[140];
      label(cur, shown, sizeof shown);
      if (ImGui::BeginCombo("##host_ip", shown)) {
        for (int i = 0; i < m->host_address_count; ++i) {
          label(i, shown, sizeof shown);
          if (ui_text_selectable("host_ip_row", shown, i == cur)) {
            // A pick sets both the address in use and the preferred one, and is saved at once, so
            // it is kept even if the dialog is cancelled.
            lm_copy(m->np_host_address, m->host_addresses[i].address);
            lm_copy(m->np_preferred_ip, m->host_addresses[i].address);
            np_save_network_settings(m);
          }
        }
        ImGui::EndCombo();
      }
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##host_port", m->np_port, sizeof m->np_port, ImGuiInputTextFlags_CallbackCharFilter, digits_only);
    // True once, when the box loses focus after a change, so the settings file is not rewritten on
    // each keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  ui_text_coloured(th.text_muted, "Password (optional)");
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->host_password, sizeof m->host_password, ImGuiInputTextFlags_Password);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    s_host_create_status[0] = 0;
    m->host_dialog_open = 0;
  }
  ImGui::SameLine();
  // Computed before the button, so the same answer serves BeginDisabled for the whole of this
  // frame.
  const bool enabled = np_host_create_enabled(m);
  ImGui::BeginDisabled(!enabled);
  // The result is not needed here: success shows as a cleared host_dialog_open, tested below, and
  // a failure leaves its text in the status buffer, drawn further down.
  if (ImGui::Button("Create Lobby", ImVec2(150, 0))) np_host_create(m, s_host_create_status, sizeof s_host_create_status);
  ImGui::EndDisabled();
  // ImGui reports no hover for a disabled item unless AllowWhenDisabled is given, and the button
  // is disabled in just this case. EndDisabled submits no item, so the hover test still refers to
  // the button.
  if (!np_disc_ok(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", set(m->netplay_disc_note) ? m->netplay_disc_note : "Mount the supported .cue dump for netplay.");
  if (s_host_create_status[0]) wrapped_coloured(480, th.warning, s_host_create_status);
  if (!m->host_dialog_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void join_lobby(LauncherModel *m, const LauncherTheme &th) {
  if (!begin_dialog("Join Lobby", m->join_password_open)) return;
  ImGui::SetNextItemWidth(320);
  ImGui::InputText("Password", m->join_password, sizeof m->join_password, ImGuiInputTextFlags_Password);
  // netplay_status is also what Join Direct shows, so a text set by one way of joining can appear
  // in either dialog.
  if (m->netplay_status[0]) wrapped_coloured(400, th.warning, m->netplay_status);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) m->join_password_open = 0;
  ImGui::SameLine();
  if (ImGui::Button("Join", ImVec2(120, 0))) np_join_password_submit(m);
  if (!m->join_password_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void join_direct(LauncherModel *m, const LauncherTheme &th) {
  if (!begin_dialog("Join Direct", m->join_direct_open)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
  ImGui::TextUnformatted(
      "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh — hosts announce via UDP "
      "broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room open. Use their LAN "
      "IP on the same network, or their Public IP with UDP port-forwarded to the host PC. Online (Vusk) lobbies: join "
      "from the server list instead.");
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("Host IP", m->direct_ip, sizeof m->direct_ip);
  ImGui::SetNextItemWidth(160);
  ImGui::InputText("Port", m->direct_port, sizeof m->direct_port, ImGuiInputTextFlags_CallbackCharFilter, digits_only);
  ImGui::SetNextItemWidth(280);
  // The same buffer as in the Join Lobby dialog, so the two share what was typed.
  ImGui::InputText("Password (optional)", m->join_password, sizeof m->join_password, ImGuiInputTextFlags_Password);
  ImGui::Spacing();
  if (m->netplay_status[0]) wrapped_coloured(460, th.warning, m->netplay_status);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) m->join_direct_open = 0;
  ImGui::SameLine();
  // The address is tested for being non-empty and nothing more, while the port must be 1..65535:
  // "0" or an empty port keeps the button grey.
  ImGui::BeginDisabled(!m->direct_ip[0] || !np_port_text_valid(m->direct_port));
  if (ImGui::Button("Join Direct", ImVec2(140, 0))) np_join_direct_submit(m);
  ImGui::EndDisabled();
  if (!m->join_direct_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void automatch(LauncherModel *m, const LauncherTheme &th) {
  // Availability is part of the open condition, so the dialog closes when netplay goes away. It
  // also makes the table non-null below, where the single slots still need their tests.
  if (!begin_dialog("Automatch", m->automatch_dialog_open && np_available(m))) return;
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440);
  ImGui::TextUnformatted(
      "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by queueing "
      "here, so neither side can change them once a pair is found.");
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  const int n = np->cb_automatch_ruleset_count ? np->cb_automatch_ruleset_count(np->user) : 0;
  if (n > 0 && np->cb_automatch_ruleset_get) {
    for (int i = 0; i < n; ++i) {
      RecompLauncherCNetplayRulesetRow row;
      // Zeroed before the call and cut off at the last byte after it, so a field the callback
      // leaves alone reads as empty and one it fills completely still ends.
      std::memset(&row, 0, sizeof row);
      // Skips a row that could not be read. It comes before PushID, so leaving the iteration here
      // keeps ImGui's ID stack balanced.
      if (!np->cb_automatch_ruleset_get(np->user, i, &row)) continue;
      row.id[sizeof row.id - 1] = 0;
      row.label[sizeof row.label - 1] = 0;
      row.caps_summary[sizeof row.caps_summary - 1] = 0;
      row.game_version[sizeof row.game_version - 1] = 0;
      // The buttons share the identifier "ruleset", so the row's index is what keeps them apart.
      ImGui::PushID(i);
      if (ui_text_button("ruleset", row.label[0] ? row.label : row.id, ImVec2(280, 34))) {
        np_automatch_queue(m, row.id);
        // Closes the dialog whether or not queueing succeeded; the result of np_automatch_queue is
        // not looked at.
        m->automatch_dialog_open = 0;
      }
      if (row.caps_summary[0]) ui_text_coloured(th.text_muted, row.caps_summary);
      if (row.game_version[0]) {
        char rel[80];
        std::snprintf(rel, sizeof rel, "Release %s", row.game_version);
        ui_text_coloured(th.text_muted, rel);
      }
      ImGui::Spacing();
      ImGui::PopID();
    }
  } else {
    ui_text_coloured(th.warning, "This server has no automatch queues.");
  }
  if (ImGui::Button("Cancel", ImVec2(120, 0))) m->automatch_dialog_open = 0;
  if (!m->automatch_dialog_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Unlike the other dialogs this one has no open flag in the model: the table's automatch state
// drives it. State 2 is an offer waiting for the player's answer, and state 3 is the wait for the
// other player. Going from 2 to 3 keeps the same popup and changes its lower half.
void match_found(LauncherModel *m, const LauncherTheme &th) {
  const RecompLauncherCNetplayCallbacks *np = np_available(m) ? m->netplay : nullptr;
  const int state = (np && np->cb_automatch_state) ? np->cb_automatch_state(np->user) : 0;
  const bool offer = state == 2 || state == 3;
  const char *title = "Match found";
  // Leaving states 2 and 3 arms the popup again, so the next offer can open it.
  if (!offer) m->match_offer_seen = 0;
  else if (!m->match_offer_seen && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
    // Marked as seen only when the popup is really opened. While another popup is open the mark
    // stays 0 and the attempt is repeated on the next frame, so an offer waits for that dialog to
    // close and is not lost.
    m->match_offer_seen = 1;
    ImGui::OpenPopup(title);
  }
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The offer lapsed, was declined or became a match. Past this block the state is 2 or 3, which
  // can only have come from the table, so `np` is non-null from here on.
  if (!offer) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  RecompLauncherCNetplayOfferRow row;
  std::memset(&row, 0, sizeof row);
  // An offer can be there while its details are not. `have` is then false, the general text is
  // shown, and the countdown is left out because its number would be meaningless.
  const bool have = np->cb_automatch_found_get && np->cb_automatch_found_get(np->user, &row);
  row.opponent[sizeof row.opponent - 1] = 0;
  row.country[sizeof row.country - 1] = 0;
  row.ruleset_id[sizeof row.ruleset_id - 1] = 0;
  if (have) {
    np_draw_country_flag(row.country, ImGui::GetTextLineHeight());
    char name[96];
    emoji_display(row.opponent[0] ? row.opponent : "Opponent", name, sizeof name);
    ImGui::TextUnformatted(name);
    ImGui::Spacing();
    char line[128];
    if (row.ruleset_id[0]) {
      std::snprintf(line, sizeof line, "Queue: %s", row.ruleset_id);
      ui_text_coloured(th.text_muted, line);
    }
    // A negative value stands for an unknown latency; 0 is a real value and shows as ~0 ms.
    if (row.rtt_ms >= 0) std::snprintf(line, sizeof line, "Estimated latency: ~%d ms", row.rtt_ms);
    else std::snprintf(line, sizeof line, "Estimated latency: unknown");
    ui_text_coloured(th.text_muted, line);
  } else {
    ImGui::TextUnformatted("An opponent is ready.");
  }
  ImGui::Spacing();
  if (state == 2) {
    if (have) {
      char left[48];
      std::snprintf(left, sizeof left, "Auto-declines in %ds", row.seconds_left);
      // The colour changes at 5 seconds left; 6 still has the normal one.
      ui_text_coloured(row.seconds_left < 6 ? th.warning : th.text, left);
      ImGui::Spacing();
    }
    // Accept sends 1 and Decline sends 0, and neither closes the popup. The state read on a
    // following frame decides whether it moves on to waiting or closes.
    if (ImGui::Button("Accept", ImVec2(140, 34)) && np->cb_automatch_accept) np->cb_automatch_accept(np->user, 1);
    ImGui::SameLine();
    if (ImGui::Button("Decline", ImVec2(140, 34)) && np->cb_automatch_accept) np->cb_automatch_accept(np->user, 0);
    ui_text_coloured(th.text_muted, "Declining or letting this lapse puts you on a short queue cooldown.");
  } else {
    char wait[128], name[96];
    emoji_display(have && row.opponent[0] ? row.opponent : "the other player", name, sizeof name);
    std::snprintf(wait, sizeof wait, "Waiting for %s to accept...", name);
    ui_text_coloured(th.link, wait);
    ImGui::Spacing();
    ui_text_coloured(th.text_muted, "If they decline you go back to the front of the queue, not the back.");
  }
  ImGui::EndPopup();
}

void ignored_blocked(LauncherModel *m, const LauncherTheme &th) {
  if (!begin_dialog("Ignored & Blocked", m->moderation_dialog_open, 520)) return;
  // The list is read from the moderation functions on each drawn frame, with no copy in the model,
  // so a removal shows on the next frame.
  const int n = recomp_moderation_count();
  if (n < 1) {
    ImGui::TextUnformatted("Nobody is ignored or blocked.");
    ui_text_coloured(th.text_muted, "Right-click a player's name to add one.");
  } else {
    ui_text_coloured(th.text_muted, "Names are only labels -- the list follows the account, so renaming does not escape it.");
    ImGui::Spacing();
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
      for (int i = 0; i < n; ++i) {
        char id[40] = {}, name[64] = {};
        int level = 0;
        // The identifier and name are copied into local buffers, which lets Remove pass them on
        // while the list itself changes.
        if (!recomp_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        char shown[96];
        emoji_display(name[0] ? name : "(unknown)", shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        ImGui::TableSetColumnIndex(1);
        if (level == 2) ui_text_coloured(th.warning, "Blocked");
        else ui_text_coloured(th.text_muted, "Ignored");
        ImGui::TableSetColumnIndex(2);
        const bool remove = ImGui::Button("Remove", ImVec2(84, 0));
        ImGui::PopID();
        // Removing an entry makes the count `n` and the indexes after it out of date, so the loop
        // stops and the rest is drawn on the next frame. PopID comes first because the break would
        // otherwise leave the ID stack unbalanced.
        if (remove) {
          // Level 0 takes the entry off the list.
          recomp_moderation_set(id, name, 0);
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button("Close", ImVec2(120, 0))) m->moderation_dialog_open = 0;
  if (!m->moderation_dialog_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void report_message(LauncherModel *m, const LauncherTheme &th) {
  if (!begin_dialog("Report Message", m->report_dialog_open, 520)) return;
  ui_text_coloured(th.text_muted, "Reporting a message from");
  ImGui::SameLine(0, 5);
  char shown[96];
  emoji_display(m->report_target_name, shown, sizeof shown);
  ImGui::TextUnformatted(shown);
  ImGui::Spacing();
  // The label function clamps its index, but the list's highlight compares the raw number.
  // Resetting a value outside 0..6 keeps the two in agreement and leaves a valid reason for
  // sending.
  if (m->report_reason < 0 || m->report_reason > 6) m->report_reason = 0;
  ui_text_coloured(th.text_muted, "Reason");
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##report_reason", np_report_reason_label(m->report_reason))) {
    for (int i = 0; i < np_report_reason_count(); ++i)
      if (ImGui::Selectable(np_report_reason_label(i), i == m->report_reason)) m->report_reason = i;
    ImGui::EndCombo();
  }
  ImGui::Spacing();
  ui_text_coloured(th.text_muted, "Anything to add (optional)");
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", m->report_note, sizeof m->report_note);
  ImGui::Spacing();
  wrapped_coloured(460, th.text_muted,
                   "The server already has the message and records its own copy, along with a little of the "
                   "conversation around it. Nothing is sent from here except the reason and your note.");
  if (m->report_status[0]) {
    ImGui::Spacing();
    ui_text_coloured(th.warning, m->report_status);
  }
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) m->report_dialog_open = 0;
  ImGui::SameLine();
  const RecompLauncherCNetplayCallbacks *np = np_available(m) ? m->netplay : nullptr;
  // Sending needs an available table, its report slot and a target; the note may stay empty.
  ImGui::BeginDisabled(!np || !np->cb_chat_report || !m->report_target[0]);
  if (ImGui::Button("Send Report", ImVec2(150, 0))) np_report_send(m);
  ImGui::EndDisabled();
  if (!m->report_dialog_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

// The status text is not part of the model, so setting up a new model does not clear it; this
// does.
void np_dialogs_reset(void) { s_host_create_status[0] = 0; }

// Call it on each frame, even with no dialog open: a closed host dialog still has its status
// cleared, and match_found has to watch for offers and for their end. match_found comes after the
// dialogs a player joins or hosts from, so one of them opened in this frame already holds an offer
// back. A null model or theme draws nothing.
void draw_netplay_dialogs(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  const LauncherTheme &th = *theme;
  network_settings(m, th);
  host_lobby(m, th);
  join_lobby(m, th);
  join_direct(m, th);
  automatch(m, th);
  match_found(m, th);
  ignored_blocked(m, th);
  report_message(m, th);
}
