/*
 * Keeps and draws the screen of a joined netplay room. Once a frame draw_lobby pumps the callback
 * table, copies the room into a LobbySnapshot and passes that one copy to the seat tables, the
 * notes and the dialogs. The rules for starting, for dropping a row and for answering swap
 * requests take the snapshot or the callback table and make no ImGui calls; the drawing code calls
 * into the last two. File statics hold what has to outlive a frame: the chat draft, the dismissed
 * ROM dialog and the open swap question. Failed moves are reported through netplay_status, which
 * the next frame prints above the tables.
 */
#include "launcher/launcher_imgui/launcher_lobby_view.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_lobby_mods.h"
#include "launcher/launcher_imgui/launcher_netplay_actions.h"
#include "launcher/launcher_imgui/launcher_netplay_widgets.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_entry.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_input.h"
#include "launcher/launcher_text.h"

namespace {

// Set by "Later" in the ROM dialog. It drops back to false once the local copy is ready, so losing
// that copy again brings the dialog back.
bool s_lobby_rom_dismissed = false;
// In seconds on the clock the callers pass as now, which here is ImGui::GetTime. 0 means no
// decline period is running.
double s_swap_decline_until = 0;
char s_chat_input[256];
// The chat panel's struct is rebuilt every frame, so these two live here and the panel gets their
// addresses.
int32_t s_chat_seen = 0;
uint8_t s_chat_refocus = 0;
// Filled when the swap question opens and then left alone while it is up, so the text stays about
// the same request. Slot -1 means the asker's place is not known.
char s_swap_name[64];
int s_swap_slot = -1;

// Null and empty count alike as not set.
bool set(const char *s) { return s && s[0]; }

// Appends "%s%s" (", " after the first item) within the buffer.
void append_item(char *out, size_t size, const char *item) {
  // The buffer must already hold a terminated string, which the snapshot's memset provides. An
  // item that does not fit is cut: with size 8 and "Ann" inside, adding "Bob" leaves "Ann, Bo".
  const size_t len = std::strlen(out);
  if (len + 1 >= size) return;
  std::snprintf(out + len, size - len, "%s%s", len ? ", " : "", item);
}

// A borrowed view of one half of a LobbySnapshot, so it must not outlive the snapshot. It lets
// players and spectators share the same code: row i stands for room slot first_slot + i.
struct SeatTable {
  const RecompLauncherCNetplayMemberRow *rows;
  const uint8_t *present;
  int count;
  int first_slot;
  bool spectator;
  const char *prefix;
};

// Rows count from 0 and labels from 1, so row 0 reads "P1" or "S1". The label follows the row, not
// the room slot number.
void place_name(const SeatTable &t, int row, char *out, size_t size) { std::snprintf(out, size, "%s%d", t.prefix, row + 1); }

// Turns a room slot into a table and a row. With 4 seats and 2 spectator slots from base 8, slot 9
// is spectator row 1 ("S2"), while slot 5 lies in neither table and gives false. The outputs are
// left untouched on false.
bool find_row(const LobbySnapshot &s, int32_t slot, SeatTable *table, int *row) {
  const SeatTable seats{s.seats, s.seat_present, s.seat_count, 0, false, "P"};
  const SeatTable specs{s.spectators, s.spectator_present, s.spectator_slots, s.spectator_base, true, "S"};
  for (const SeatTable &t : {seats, specs})
    if (slot >= t.first_slot && slot < t.first_slot + t.count) {
      *table = t;
      *row = slot - t.first_slot;
      return true;
    }
  return false;
}

}  // namespace

void np_lobby_snapshot(LauncherModel *m, const RecompLauncherCNetplayCallbacks *np, LobbySnapshot *out) {
  // Zeroing first makes every early return an empty room, and gives append_item the empty strings
  // it needs to start from.
  std::memset(out, 0, sizeof *out);
  if (!m || !np) return;
  out->local_is_host = np->cb_is_host && np->cb_is_host(np->user) ? 1 : 0;
  const int members = np->cb_member_count ? np->cb_member_count(np->user) : 0;
  int seats = np->cb_lobby_max_slots ? np->cb_lobby_max_slots(np->user) : 0;
  // A size reported by the room wins and is remembered, so a later frame in which the callback
  // reports less than 2 still uses the last known size. The model's own figure for LAN or online
  // rooms is the last resort.
  if (seats >= 2) m->room_max_players = std::min(seats, 8);
  else if (m->room_max_players > 0) seats = m->room_max_players;
  else seats = launcher_model_netplay_room_max_players(m, m->np_lan_room ? 1 : 0);
  // The upper limit matches the member loop below, which accepts seat slots 0 to 7. A larger count
  // would make the later loops read past the seat arrays.
  out->seat_count = std::clamp(seats, 2, 8);
  if (np->cb_lobby_allow_spectators && np->cb_lobby_allow_spectators(np->user)) {
    out->spectator_slots = np->cb_lobby_max_spectators ? std::clamp(np->cb_lobby_max_spectators(np->user), 0, 4) : 0;
    // Slots from 0 upwards belong to the players, so a base of 0 or less cannot be told apart from
    // the seats. In that case the spectator table is dropped by setting its size to 0.
    out->spectator_base = np->cb_spectator_slot ? np->cb_spectator_slot(np->user, 0) : 0;
    if (out->spectator_base <= 0 || !np->cb_lobby_max_spectators || !np->cb_spectator_slot) out->spectator_slots = 0;
  }
  for (int i = 0; np->cb_member_get && i < members; ++i) {
    RecompLauncherCNetplayMemberRow row;
    // The row is cleared before each call, so a field the callback leaves alone does not keep the
    // previous member's value. The text fields are then terminated by force, since they are used
    // as C strings from here on.
    std::memset(&row, 0, sizeof row);
    if (!np->cb_member_get(np->user, i, &row)) continue;
    row.name[sizeof row.name - 1] = 0;
    row.country[sizeof row.country - 1] = 0;
    row.missing_detail[sizeof row.missing_detail - 1] = 0;
    if (row.spectator) {
      // Spectators are stored relative to the base: with base 8, slot 9 goes to index 1. A slot
      // outside the table is skipped instead of written out of range.
      const int k = row.slot - out->spectator_base;
      if (k < 0 || k >= out->spectator_slots) continue;
      out->spectators[k] = row;
      // A row without a name is stored but counts as an open place. Code that reads the rows has
      // to look at the present flag first.
      out->spectator_present[k] = row.name[0] ? 1 : 0;
    } else if (row.slot >= 0 && row.slot < 8) {
      out->seats[row.slot] = row;
      out->seat_present[row.slot] = row.name[0] ? 1 : 0;
    }
  }
  // Only player seats are counted, and only up to seat_count, so a spectator who is not ready does
  // not hold up the start.
  for (int s = 0; s < out->seat_count; ++s) {
    if (!out->seat_present[s]) continue;
    out->seated_count++;
    const RecompLauncherCNetplayMemberRow &r = out->seats[s];
    // The host counts as seated but is not checked here. On the host's own machine local_not_ready
    // and the missing files list cover that part.
    if (r.host) continue;
    const bool known = r.mod_ready_known != 0;
    // Someone who lacks a mod package is listed as not ready instead, because the mod comes before
    // its files. The local player is left out, since their files are counted from the local list
    // further down.
    if (known && !r.local && r.packages_missing == 0 && r.files_missing > 0) {
      out->files_waiting_count++;
      char item[160];
      std::snprintf(item, sizeof item, "%s (%s)", r.name, lobby_files_labels(m, r.missing_detail).c_str());
      append_item(out->files_waiting_text, sizeof out->files_waiting_text, item);
    }
    // A member can land in both counts: not ready, no package missing and one file missing adds to
    // files_waiting_count and to not_ready_count. The package number is used only when the
    // member's mod state is known.
    if (!r.ready || (known && r.packages_missing > 0)) {
      out->not_ready_count++;
      append_item(out->not_ready_names, sizeof out->not_ready_names, r.name);
    }
  }
  for (const LobbyMissingFile &f : lobby_local_missing_files(m, np)) {
    out->missing_files_count++;
    append_item(out->missing_files_names, sizeof out->missing_files_names, f.resource.label);
  }
  out->local_not_ready = launcher_model_can_launch(m) ? 0 : 1;
  out->linked_consoles = 0;  // this program's table has no linked-console rooms
}

// Turns a "mod/feature;mod/feature" list into readable text, in list order and without repeats.
// Without a provider "a/x;b/x" gives just "x". A null list gives an empty string.
std::string lobby_files_labels(const LauncherModel *m, const char *files) {
  if (!files) return "";
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  std::vector<std::string> labels;
  auto add = [&](const std::string &l) {
    if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
  };
  std::string text(files);
  size_t start = 0;
  // The test allows start to equal the size once. That handles an empty text or a trailing ';' as
  // one empty item, which is skipped, and start then moves past the end and stops the loop.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    // The first '/' parts the mod from the feature. An item without one cannot be looked up and is
    // left out.
    const size_t slash = item.find('/');
    if (item.empty() || slash == std::string::npos) continue;
    const std::string pkg = item.substr(0, slash), feature = item.substr(slash + 1);
    bool any = false;
    if (p && p->feature_resource_count && p->feature_resource_get) {
      const int n = p->feature_resource_count(p->user_data, pkg.c_str(), feature.c_str());
      for (int i = 0; i < n; ++i) {
        RecompLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        // Only required resources are named. Whether one is valid is not checked, because the list
        // can describe another member's machine while the provider answers for this one.
        if (!p->feature_resource_get(p->user_data, pkg.c_str(), feature.c_str(), i, &r) || !r.required) continue;
        r.label[sizeof r.label - 1] = 0;
        add(r.label);
        any = true;
      }
    }
    // When the provider is absent or knows no required resource for the feature, the feature id
    // stands in, so the reader still sees that something is needed.
    if (!any) add(feature);
  }
  std::string out;
  for (const std::string &l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

// Goes from the room's mods to their features to each feature's resources, and keeps the required
// ones that have no valid file here. Without the needed callbacks the list is empty, which the
// callers read as nothing missing.
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel *m, const RecompLauncherCNetplayCallbacks *np) {
  std::vector<LobbyMissingFile> out;
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !p->feature_resource_count || !p->feature_resource_get || !np || !np->cb_lobby_mods_count ||
      !np->cb_lobby_mods_get)
    return out;
  const int n = np->cb_lobby_mods_count(np->user);
  for (int i = 0; i < n; ++i) {
    RecompLauncherCNetplayModRow row;
    std::memset(&row, 0, sizeof row);
    // A mod that is not installed here adds no files; the package itself has to come first.
    if (!np->cb_lobby_mods_get(np->user, i, &row) || !row.installed) continue;
    row.id[sizeof row.id - 1] = 0;
    row.name[sizeof row.name - 1] = 0;
    row.files[sizeof row.files - 1] = 0;
    std::string list(row.files);
    size_t start = 0;
    while (start <= list.size()) {
      // The table gives one feature per line; a comma-separated list reads the same.
      size_t end = list.find_first_of(",\n", start);
      if (end == std::string::npos) end = list.size();
      const std::string feature = list.substr(start, end - start);
      start = end + 1;
      // Empty pieces, as from "a,,b" or a trailing newline, name no feature.
      if (feature.empty()) continue;
      const int rc = p->feature_resource_count(p->user_data, row.id, feature.c_str());
      for (int k = 0; k < rc; ++k) {
        LobbyMissingFile f;
        // Only the resource part is zeroed. The struct also holds string objects, which a memset
        // over the whole of it would corrupt.
        std::memset(&f.resource, 0, sizeof f.resource);
        if (!p->feature_resource_get(p->user_data, row.id, feature.c_str(), k, &f.resource)) continue;
        f.resource.label[sizeof f.resource.label - 1] = 0;
        if (!f.resource.required || f.resource.valid) continue;
        bool seen = false;
        // Entries are matched by label, so a file needed by two mods is asked for once. The entry
        // keeps the mod and feature that were met first.
        for (const LobbyMissingFile &o : out)
          if (std::strcmp(o.resource.label, f.resource.label) == 0) seen = true;
        if (seen) continue;
        f.mod_id = row.id;
        f.feature_id = feature;
        f.mod_name = row.name;
        out.push_back(f);
      }
    }
  }
  return out;
}

// The first failing test supplies the reason, with this player's own problems ahead of waiting for
// others. With 2 seated, one not ready and one short of files, the text is about being ready. On
// success *reason becomes null. The texts are literals, so nobody frees them.
bool lobby_start_ready(const LobbySnapshot &s, const char **reason) {
  const char *r = nullptr;
  if (s.seated_count < 2) r = "Waiting for another player to join";
  else if (s.local_not_ready) r = "Select your copy of the game first";
  else if (s.missing_files_count > 0) r = "Select the files this lobby's mods need first";
  else if (s.not_ready_count > 0) r = "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
  else if (s.files_waiting_count > 0) r = "Waiting for every player to select the files this lobby's mods need";
  if (reason) *reason = r;
  return r == nullptr;
}

// Decides what dragging one row onto another does. The host moves other members directly; a
// player's own row, the host's included, moves by itself to an open place or asks the occupant to
// swap. The move and swap callbacks return 0 for success, and a failure is written to
// netplay_status.
void lobby_drop(LauncherModel *m, const RecompLauncherCNetplayCallbacks *np, const LobbySnapshot &s, int32_t from,
                int32_t to) {
  SeatTable ft{}, tt{};
  int fr = 0, tr = 0;
  // Dropping a row on itself, or using a slot that is in neither table, does nothing.
  if (!np || from == to || !find_row(s, from, &ft, &fr) || !find_row(s, to, &tt, &tr)) return;
  const RecompLauncherCNetplayMemberRow &n = ft.rows[fr];
  const bool own = ft.present[fr] && n.local;
  const bool spectators = ft.spectator || tt.spectator;
  char place[16];
  place_name(tt, tr, place, sizeof place);
  // This table has no slot that lets the host sit in the spectator table.
  const bool host_may_spectate = false;
  // While host_may_spectate is false this comes down to the host dragging somebody else's row. The
  // host's own row falls through to the self-move path below.
  if (s.local_is_host && np->cb_move_member && (!own || (spectators && host_may_spectate))) {
    if (np->cb_move_member(np->user, from, to) != 0)
      std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move %s to %s.", n.name, place);
    return;
  }
  if (!own) return;  // a guest cannot move somebody else
  // The host is stopped here before any request goes out. Moving the other way, from a spectator
  // place to a seat, is not caught by this test.
  if (spectators && s.local_is_host && tt.spectator) {
    lm_copy(m->netplay_status, "This room cannot run the match with the host in the spectator table.");
    return;
  }
  // The target is occupied, so nothing moves yet: the occupant is asked, and draw_notes shows the
  // state of the request until it is settled.
  if (tt.present[tr]) {
    if (!np->cb_seat_swap_request)
      std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s is taken.", place);
    else if (np->cb_seat_swap_request(np->user, to) != 0)
      std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not ask %s to swap seats.", tt.rows[tr].name);
    return;
  }
  if (!np->cb_seat_move_self || np->cb_seat_move_self(np->user, to) != 0)
    std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move to %s (seat refused by the host).", place);
}

// Tells whether a waiting swap request should be shown to the player. name and slot are written
// only when the answer is true, and either pointer may be null.
bool lobby_swap_should_ask(const RecompLauncherCNetplayCallbacks *np, double now, char *name, size_t size, int *slot) {
  if (!np || !np->cb_seat_swap_incoming) return false;
  char who[64] = {};
  int at = -1;
  if (!np->cb_seat_swap_incoming(np->user, who, sizeof who, &at)) return false;
  who[sizeof who - 1] = 0;
  // During the decline period the request is refused at once instead of being ignored, so the
  // asker gets an answer.
  if (now < s_swap_decline_until) {
    if (np->cb_seat_swap_respond) np->cb_seat_swap_respond(np->user, 0);
    return false;
  }
  if (name && size) lm_copy(name, size, who);
  if (slot) *slot = at;
  return true;
}

// Refuses the current request and any that come in the next 30 seconds. Pressed at 100.0, requests
// are refused up to 130.0; at exactly 130.0 the player is asked again, because the test is now <
// until.
void lobby_swap_keep_seat(const RecompLauncherCNetplayCallbacks *np, double now) {
  if (np && np->cb_seat_swap_respond) np->cb_seat_swap_respond(np->user, 0);
  s_swap_decline_until = now + 30.0;
}

double lobby_swap_decline_until(void) { return s_swap_decline_until; }

// Returns every static here to its starting value, so a chat draft, a decline period or a
// dismissed dialog from before the call has no effect after it.
void launcher_lobby_view_reset(void) {
  s_lobby_rom_dismissed = false;
  s_swap_decline_until = 0;
  s_chat_input[0] = 0;
  s_chat_seen = 0;
  s_chat_refocus = 0;
  s_swap_name[0] = 0;
  s_swap_slot = -1;
}

// Clears just the dismissal, so the ROM dialog can open again while the copy is still missing.
void np_lobby_rom_dismissed_reset(void) { s_lobby_rom_dismissed = false; }

// ---- Drawing

namespace {

// Paints three short lines centred in the 28 by 42 handle, hence the offsets 14 and 21. It takes
// no input itself; the invisible button in draw_table does that.
void draw_handle(const ImVec2 &p, bool draggable, const LauncherTheme &th) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImU32 c = ui_u32(draggable ? th.text_muted : th.border);
  const float cx = p.x + 14, cy = p.y + 21;
  for (int i = -1; i <= 1; ++i) dl->AddLine(ImVec2(cx - 7, cy + 4.0f * i), ImVec2(cx + 7, cy + 4.0f * i), c, 1.5f);
}

// Each row is built in layers: a selectable across all columns receives drops, an invisible button
// over its first cell starts drags, and the visible content is painted on top. Changes go out
// through callbacks, so the rows keep showing this frame's snapshot.
void draw_table(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np,
                const LobbySnapshot &s, const SeatTable &t, const char *id, const char *title) {
  if (title) ui_text_coloured(th.text_muted, title);
  // Only the host may kick: a guest's table has no Kick column at all.
  const bool kick_column = s.local_is_host && np->cb_kick_member;
  // The column count has to match the TableSetupColumn calls below, where the Kick column is added
  // under the same condition. EndTable belongs only to a BeginTable that returned true.
  if (!ImGui::BeginTable(id, kick_column ? 6 : 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
    return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(t.spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
  if (kick_column) ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  const float rh = 42;
  for (int i = 0; i < t.count; ++i) {
    const int slot = t.first_slot + i;
    const bool present = t.present[i] != 0;
    const RecompLauncherCNetplayMemberRow &r = t.rows[i];
    // The widget ids inside the loop are the same text for each row; the slot number keeps them
    // apart.
    ImGui::PushID(slot);
    ImGui::TableNextRow(0, rh);
    ImGui::TableSetColumnIndex(0);
    const float top = ImGui::GetCursorPosY();
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // AllowOverlap lets the handle and the kick button on top of the row receive the mouse. The
    // click result is not used.
    ImGui::Selectable("##member_row_drop", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                      ImVec2(0, rh));
    if (ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload *pl = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT"))
        if (pl->DataSize == sizeof(int32_t)) {
          int32_t from;
          std::memcpy(&from, pl->Data, sizeof from);
          lobby_drop(m, np, s, from, slot);
        }
      ImGui::EndDragDropTarget();
    }
    // The host may drag any occupied row if members can be moved. Others may drag only their own,
    // and only if moving or swapping is offered.
    const bool draggable = present && ((s.local_is_host && np->cb_move_member) ||
                                       (r.local && (np->cb_seat_move_self || np->cb_seat_swap_request)));
    // Goes back to the start of the cell so the handle lies over the selectable and not below it.
    ImGui::SetCursorScreenPos(cell);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, rh));
    if (draggable && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (draggable && ImGui::BeginDragDropSource()) {
      // ImGui copies the payload, so a local is enough. What is drawn up to EndDragDropSource
      // becomes the preview that follows the mouse.
      const int32_t payload = slot;
      ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &payload, sizeof payload);
      char place[16], shown[96];
      place_name(t, i, place, sizeof place);
      emoji_display(r.name, shown, sizeof shown);
      ImGui::TextUnformatted(place);
      ImGui::SameLine();
      ImGui::TextUnformatted(shown);
      ImGui::SameLine();
      ImGui::TextUnformatted(r.host ? "Host" : t.spectator ? "Watching" : "Connected");
      ImGui::EndDragDropSource();
    }
    draw_handle(cell, draggable, th);
    ImGui::TableSetColumnIndex(1);
    char place[16];
    place_name(t, i, place, sizeof place);
    ImGui::SetCursorPosY(top + (rh - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextUnformatted(place);
    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(top);
    if (present) {
      np_draw_country_flag(r.country, rh);
      char shown[96];
      emoji_display(r.name, shown, sizeof shown);
      ImGui::SetCursorPosY(top + (rh - ImGui::GetTextLineHeight()) * 0.5f);
      if (r.local) ui_text_coloured(th.link, shown);
      else ImGui::TextUnformatted(shown);
      if (!r.local) {
        char account[41];
        // The extra byte ends the string even when the id fills all 40 bytes.
        std::memcpy(account, r.reserved0, 40);  // the member's account id
        account[40] = 0;
        np_player_menu(m, account, r.name);
      }
    } else {
      ImGui::SetCursorPosY(top + (rh - ImGui::GetTextLineHeight()) * 0.5f);
      ui_text_coloured(th.text_muted, t.spectator ? "Open slot" : "Open seat");
    }
    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(top + (rh - ImGui::GetTextLineHeight()) * 0.5f);
    const bool known = r.mod_ready_known != 0;
    // The first match wins, so a member who lacks both a mod and its files shows "Needs mods", and
    // only then "Needs files". Missing mods or files also outrank the ready flag.
    if (!present) ui_text_coloured(th.text_muted, "Waiting");
    else if (r.host) ui_text_coloured(th.success, "Host");
    else if (t.spectator) ui_text_coloured(th.text_muted, "Watching");
    else if (known && r.packages_missing > 0) ui_text_coloured(th.warning, "Needs mods");
    else if (known && r.files_missing > 0) ui_text_coloured(th.warning, "Needs files");
    else if (r.ready) ui_text_coloured(th.success, "Connected");
    else ui_text_coloured(th.warning, "Not ready");
    // Hover refers to the item drawn last, which is the status text, so nothing may be drawn
    // between the two.
    if (present && ImGui::IsItemHovered()) {
      if (t.spectator) {
        ImGui::SetTooltip("%s", "Runs the match in sync. Its controllers do not reach the game.");
      } else if (!r.host && known && r.packages_missing == 0 && r.files_missing > 0) {
        ImGui::SetTooltip("Has to select: %s", lobby_files_labels(m, r.missing_detail).c_str());
      } else if (!r.host && !r.ready) {
        ImGui::SetTooltip("%s", "Has not selected their copy of the game yet.");
      }
    }
    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(top + (rh - ImGui::GetTextLineHeight()) * 0.5f);
    // A dash replaces the number for an open place, for the local player's own row and for a
    // negative latency.
    if (!present || r.local || r.latency < 0) {
      ui_text_coloured(th.text_muted, "—");
    } else {
      char lat[24];
      std::snprintf(lat, sizeof lat, "%d ms", r.latency);
      ImGui::TextUnformatted(lat);
    }
    if (kick_column) {
      ImGui::TableSetColumnIndex(5);
      ImGui::SetCursorPosY(top + 4);
      char boot[32];
      emoji_display("🥾", boot, sizeof boot);
      const bool can_kick = present && !r.host;
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));  // the emoji fills the small button
      if (can_kick) {
        if (ui_text_button("##kick", boot, ImVec2(34, 34))) np->cb_kick_member(np->user, slot);
        ImGui::SetItemTooltip("Kick player");
      } else {
        ImGui::BeginDisabled();
        ui_text_button("##kick_off", boot, ImVec2(34, 34));
        ImGui::EndDisabled();
        // ImGui does not report hover for disabled items unless asked, and without the flag the
        // reason for the greyed button would not show.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip("%s", !present ? (t.spectator ? "Open slot" : "Open seat") : "Cannot kick the host");
      }
      ImGui::PopStyleVar();
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// Prints the lines below the tables: a spectating host, the state of an outgoing swap request, the
// running decline period and the drag hint for the host.
void draw_notes(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np,
                const LobbySnapshot &s) {
  if (s.spectator_slots > 0)
    for (int i = 0; i < s.spectator_slots; ++i)
      if (s.spectator_present[i] && s.spectators[i].host) {
        ui_text_wrapped_coloured(th.text_muted, s.local_is_host ? "You are hosting from the spectator table: you keep "
                                                                  "save states and the host controls; your controller "
                                                                  "is not in the game."
                                                                : "The host is spectating and still runs the match.");
        break;
      }
  // State 1 is still waiting, -1 was refused and stays on screen until OK clears it, and 2 is
  // cleared straight away without a message.
  const int outgoing = np->cb_seat_swap_outgoing ? np->cb_seat_swap_outgoing(np->user) : 0;
  if (outgoing == 1) {
    ui_text_coloured(th.text_muted, "Waiting for the other player to accept the seat swap…");
  } else if (outgoing == -1) {
    ui_text_coloured(th.warning, "That player kept their seat.");
    ImGui::SameLine();
    if (ImGui::SmallButton("OK##swapres") && np->cb_seat_swap_clear) np->cb_seat_swap_clear(np->user);
  } else if (outgoing == 2 && np->cb_seat_swap_clear) {
    np->cb_seat_swap_clear(np->user);
  }
  const double now = ImGui::GetTime();
  if (now < s_swap_decline_until) {
    char line[80];
    // The fraction is cut off and 1 added, so 0.3 seconds left reads as 1 and the line does not
    // count down to 0.
    std::snprintf(line, sizeof line, "Declining seat requests for another %d s.", int(s_swap_decline_until - now) + 1);
    ui_text_coloured(th.text_muted, line);
  }
  if (s.local_is_host && (np->cb_move_member || np->cb_kick_member))
    ui_text_coloured(th.text_muted, s.spectator_slots > 0
                                        ? "Drag a row to move a player; drag between the tables to move somebody in "
                                          "or out of play."
                                        : "Drag a row to move a player to another seat.");
  (void)m;
}

// Asks the player about an incoming swap request. "Swap" answers 1; "Keep my seat" answers 0 and
// starts the decline period.
void draw_swap_question(const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np, const LobbySnapshot &s) {
  const char *title = "Swap seats?";
  // The popup test comes first on purpose: while any dialog is up the request is not even polled,
  // so it is neither shown nor refused, and the stored name and slot stay as they are.
  if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) && lobby_swap_should_ask(np, ImGui::GetTime(), s_swap_name, sizeof s_swap_name, &s_swap_slot))
    ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  char name[96], line[160];
  emoji_display(s_swap_name[0] ? s_swap_name : "Another player", name, sizeof name);
  std::snprintf(line, sizeof line, "%s wants to swap seats with you.", name);
  ImGui::TextUnformatted(line);
  if (s_swap_slot >= 0) {
    // Undoes the slot numbering for display: with base 8, slot 9 reads "S2" and slot 2 reads "P3".
    if (s.spectator_base > 0 && s_swap_slot >= s.spectator_base)
      std::snprintf(line, sizeof line, "They are watching from S%d; you would move there and they would take your seat.",
                    s_swap_slot - s.spectator_base + 1);
    else
      std::snprintf(line, sizeof line, "They are in P%d; you would move there.", s_swap_slot + 1);
    ui_text_coloured(th.text_muted, line);
  }
  if (ImGui::Button("Swap", ImVec2(120, 0))) {
    if (np->cb_seat_swap_respond) np->cb_seat_swap_respond(np->user, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
    lobby_swap_keep_seat(np, ImGui::GetTime());
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Opens by itself while the local copy of the game is not ready and closes by itself once it is.
// "Later" keeps it away until the dismissal is cleared.
void draw_rom_needed(LauncherModel *m, const LauncherTheme &th, const LobbySnapshot &s) {
  const char *title = "Game ROM needed";
  if (!s.local_not_ready) s_lobby_rom_dismissed = false;
  else if (!s_lobby_rom_dismissed && !g_picker.open && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
    ImGui::OpenPopup(title);  // never over another dialog (opening one here would close it)
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The copy may become ready while the dialog is up. Closing has to happen between
  // BeginPopupModal and EndPopup, so it is done here before returning.
  if (!s.local_not_ready) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const char *game = set(m->title) ? m->title : "this game";
  const char *word = set(m->item_word) ? m->item_word : "ROM";
  char text[320];
  std::snprintf(text, sizeof text, "Every player runs the match from their own copy of %s. Select your %s so the match "
                                   "can start.", game, word);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
  ImGui::TextUnformatted(text);
  // This point is reached only while the copy is not ready, so a ROM that is loaded anyway is one
  // that was not accepted.
  if (m->rom_loaded && m->rom_name[0]) {
    std::snprintf(text, sizeof text, "%s is not a recognized copy of %s.", m->rom_name, game);
    ui_text_coloured(th.warning, text);
  }
  ImGui::PopTextWrapPos();
  char pick[64];
  std::snprintf(pick, sizeof pick, "Select %s…", word);
  if (ui_text_button("pick_rom", pick, ImVec2(180, 0))) lobby_pick_game_rom(m);
  ImGui::SameLine();
  if (ImGui::Button("Later", ImVec2(120, 0))) {
    // Without the flag the dialog would open again on the next frame.
    s_lobby_rom_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// A square button that does nothing when clicked; its text appears on hover after ImGui's normal
// delay. In the ids passed here the part after "##" is hidden, so each button shows "?" and still
// has its own id.
void help_button(const char *id, const char *text) {
  const float h = ImGui::GetFrameHeight();
  ImGui::Button(id, ImVec2(h, h));
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// room_info_open drives this dialog: set, it opens the popup, and each way of closing clears it.
// The host edits the match settings; a guest sees the same controls greyed out with the room's
// values.
void draw_lobby_settings(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *np) {
  const char *title = "Lobby Settings";
  if (m->room_info_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool open = m->room_info_open != 0;
  if (!ImGui::BeginPopupModal(title, &open)) {
    // The popup is not showing, so the request flag goes too. Left set, it would open the dialog
    // again on the next frame.
    m->room_info_open = 0;
    return;
  }
  // ImGui sets open to false when the title bar's close button is pressed.
  if (!open) m->room_info_open = 0;
  const bool host = np->cb_is_host && np->cb_is_host(np->user);
  ui_text_coloured(th.link, "ROOM");
  ImGui::Spacing();
  if (np->cb_room_match_live && np->cb_room_match_live(np->user) && !host) {
    ui_text_wrapped_coloured(th.warning,
                             launcher_i18n_text("A match is in progress in this room. You will play from the next "
                                                "match; chat with the players meanwhile. / Partida em andamento nesta "
                                                "sala: voce joga a partir da proxima; enquanto isso, converse com os "
                                                "jogadores."));
    ImGui::Spacing();
  }
  const float W = ImGui::GetContentRegionAvail().x;
  if (m->np_lan_room) {
    char address[96], port[16];
    lm_copy(address, m->np_lan_room_address);
    // Stands when the room address has no port. Otherwise the text after the last colon replaces
    // it, so "host:7000" splits into "host" and "7000".
    lm_copy(port, "7777");
    if (char *colon = std::strrchr(address, ':')) {
      lm_copy(port, colon + 1);
      *colon = 0;
    }
    if (!m->public_ip_fetched) {
      // Set before the request, so a failed one is not repeated every frame; "Unavailable" then
      // stays until the flag is cleared.
      m->public_ip_fetched = 1;
      char ip[64] = {};
      if (np->cb_external_ip && np->cb_external_ip(np->user, ip, sizeof ip) && (ip[sizeof ip - 1] = 0, ip[0]))
        lm_copy(m->np_public_address, ip);
      else
        lm_copy(m->np_public_address, "Unavailable");
    }
    ui_text_coloured(th.text_muted, "LAN IP Address");
    // The offset counts from the window's edge, so the padding is added to line the label up with
    // the 96 wide port field below.
    ImGui::SameLine(W - 96 + ImGui::GetStyle().WindowPadding.x);
    ui_text_coloured(th.text_muted, "Port");
    ImGui::SetNextItemWidth(W - 96 - 8);
    np_copyable_readonly_input("##lobby_ip", address, sizeof address, &th);
    ImGui::SameLine(0, 8);
    ImGui::SetNextItemWidth(96);
    np_copyable_readonly_input("##lobby_port", port, sizeof port, &th);
    ImGui::Spacing();
    ui_text_coloured(th.text_muted, "Public IP Address");
    // Leaves room for the gap of 8 and the help button, which is as wide as a frame is high.
    ImGui::SetNextItemWidth(W - ImGui::GetFrameHeight() - 8);
    np_copyable_readonly_input("##lobby_public_ip", m->np_public_address, sizeof m->np_public_address, &th);
    ImGui::SameLine(0, 8);
    help_button("?##public_ip_help",
                "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward "
                "the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends "
                "Join Direct with your Public IP and that Port.\n3. Players on your local network can keep using the "
                "LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby "
                "open while they connect.");
  } else {
    char server[256];
    const char *u = np->cb_default_url ? np->cb_default_url(np->user) : nullptr;
    // Takes the callback's address first, then the one stored in the model, then plain words, so
    // the field is not blank.
    lm_copy(server, set(u) ? u : m->np_lobby_url[0] ? m->np_lobby_url : "lobby server");
    ui_text_coloured(th.text_muted, "Lobby Server");
    ImGui::SetNextItemWidth(-1);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, &th);
    // Emptied before each request, so the text of an earlier frame does not linger when there is
    // no status to report.
    m->relay_status_text[0] = 0;
    if (np->cb_relay_status && np->cb_relay_status(np->user, m->relay_status_text, sizeof m->relay_status_text) &&
        (m->relay_status_text[sizeof m->relay_status_text - 1] = 0, m->relay_status_text[0])) {
      ImGui::Spacing();
      ui_text_coloured(th.text_muted, "Match Relay");
      ui_text_wrapped_coloured(th.text, m->relay_status_text);
    }
  }
  ImGui::Dummy(ImVec2(0, 14));
  ui_text_coloured(th.link, "MATCH SETTINGS");
  if (!host) {
    ImGui::SameLine();
    ui_text_coloured(th.text_muted, " (set by the host)");
  }
  ImGui::Spacing();
  // A guest reloads the values every frame and so follows the room. The host loads them once and
  // then keeps their own edits. Because a guest's frame leaves the flag false, a guest who becomes
  // host loads them once more.
  if (!host || !g_lobby_settings_synced) {
    g_lobby_settings_synced = host;
    if (np->cb_input_delay_get) m->np_input_delay = np->cb_input_delay_get(np->user);
    // The same limits apply to edits below: a delay of 0 from the callback becomes 2, and one of
    // 30 becomes 20.
    m->np_input_delay = std::clamp(m->np_input_delay, 2, 20);
    if (np->cb_input_prediction_get) m->np_prediction_depth = np->cb_input_prediction_get(np->user);
    m->np_prediction_depth = std::clamp(m->np_prediction_depth, 2, 16);
    if (np->cb_rollback_get) m->np_rollback = np->cb_rollback_get(np->user) ? 1 : 0;
  }
  // Covers all match settings down to its EndDisabled. Nested blocks can only disable further, so
  // a guest gets no active control from the inner ones.
  ImGui::BeginDisabled(!host);
  if (np->cb_session_variant_count && np->cb_session_variant_label && np->cb_session_variant_get &&
      np->cb_session_variant_count(np->user) > 0) {
    const int n = np->cb_session_variant_count(np->user), cur = np->cb_session_variant_get(np->user);
    // Shown when the current id matches no labelled entry. The callbacks take a position for the
    // label but an id for get and set, so the loops compare ids and not positions.
    const char *preview = "Unsupported connection type";
    for (int i = 0; i < n; ++i) {
      int id = 0;
      const char *label = np->cb_session_variant_label(np->user, i, &id);
      if (set(label) && id == cur) preview = label;
    }
    if (ImGui::BeginCombo("Connection type", preview)) {
      for (int i = 0; i < n; ++i) {
        int id = 0;
        const char *label = np->cb_session_variant_label(np->user, i, &id);
        if (!set(label)) continue;
        // Every entry uses the id "variant", so the position has to tell them apart.
        ImGui::PushID(i);
        if (ui_text_selectable("variant", label, id == cur) && np->cb_session_variant_set)
          np->cb_session_variant_set(np->user, id);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  ImGui::TextUnformatted("Manual Input Delay");
  ImGui::SameLine();
  ui_text_coloured(th.text_muted, "(frames)");
  bool manual = m->input_delay_manual != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->input_delay_manual = manual;
  ImGui::SetItemTooltip("%s", "Off (default): at match start the host sets input delay from the highest peer latency "
                              "in the lobby.\n\nOn: use the frame value to the right for every player.");
  ImGui::SameLine();
  ImGui::BeginDisabled(!manual);
  ImGui::SetNextItemWidth(140);
  int delay = m->np_input_delay;
  if (ImGui::InputInt("##lobby_input_delay", &delay, 1)) {
    // Limited before it is stored and sent, so typing 25 gives 20 in the model and in the
    // callback.
    m->np_input_delay = std::clamp(delay, 2, 20);
    if (np->cb_input_delay_set) np->cb_input_delay_set(np->user, m->np_input_delay);
  }
  // Sends the final value once more when editing ends. It looks at the item drawn last, so it has
  // to follow the input field directly.
  if (ImGui::IsItemDeactivatedAfterEdit() && np->cb_input_delay_set) np->cb_input_delay_set(np->user, m->np_input_delay);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // The rule this describes is np_start_input_delay's, which the host's PLAY applies.
  help_button("?##input_delay_help",
              "Committed input delay D (send lead / buffer).\n\nL is the highest latency among the other players, "
              "plus the second highest when there are two or more (unknown counts as 0).\n\nWith rollback (Disable "
              "Rollback off), auto D covers the one-way trip at 60 Hz\n(late inputs are predicted and corrected):\n  D = ceil(L / 2 / 16.7 ms)  (2 at least, 10 at most, 4 when L is 0)\n  80 ms -> 3, 120 -> 4, 160 -> 5.\n\nWith delay-sync (Disable Rollback on), auto D covers the round trip at 60 Hz plus a "
              "3-frame jitter pad:\n  D = ceil(L / 33) + 3  (4 when L is 0, at most 20)\n\nToo low stalls when "
              "packets arrive late. Too high adds input lag for everyone.");
  ImGui::Spacing();
  ImGui::TextUnformatted("Manual Input Prediction");
  ImGui::SameLine();
  ui_text_coloured(th.text_muted, "(frames)");
  // Prediction has a use only with rollback. The checkbox needs rollback alone, while the number
  // field below needs rollback and the manual setting.
  ImGui::BeginDisabled(!m->np_rollback);
  bool pmanual = m->input_prediction_manual != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &pmanual)) m->input_prediction_manual = pmanual;
  ImGui::EndDisabled();
  ImGui::SetItemTooltip("%s", "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: "
                              "use the frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_rollback || !pmanual);
  ImGui::SetNextItemWidth(140);
  int pred = m->np_prediction_depth;
  if (ImGui::InputInt("##lobby_input_prediction", &pred, 1)) {
    m->np_prediction_depth = std::clamp(pred, 2, 16);
    if (np->cb_input_prediction_set) np->cb_input_prediction_set(np->user, m->np_prediction_depth);
  }
  if (ImGui::IsItemDeactivatedAfterEdit() && np->cb_input_prediction_set)
    np->cb_input_prediction_set(np->user, m->np_prediction_depth);
  ImGui::EndDisabled();
  ImGui::SameLine();
  help_button("?##input_prediction_help",
              "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
              "Tip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = D + 4 (6 when D is below 3, at most "
              "16).\nManual: keep the same relationship unless you are deliberately tuning.\n\nOutside this window "
              "the fast peer freezes until the buffer refills; sustained freezes raise delay.");
  ImGui::Spacing();
  if (launcher_model_multitap_analog_available(m)) {
    bool on = m->settings.multitap_analog != 0;
    // Changes only the model's settings; no callback is called from here.
    if (ImGui::Checkbox("Multitap analog (hack)", &on)) m->settings.multitap_analog = on ? 1 : 0;
    ImGui::SetItemTooltip("%s", "Host-enforced DualShock sticks on multitap tap seats for this match "
                                "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host "
                                "setting at launch.");
  }
  ImGui::EndDisabled();
  ImGui::Spacing();
  if (ImGui::Button(launcher_i18n_text("Close"), ImVec2(120, 0))) {
    m->room_info_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// Draws one frame of the room and also drives the session. The pump runs first, so the launch
// check, the room test and the snapshot all work from what it brought in.
void draw_lobby(LauncherModel *m, const LauncherTheme *theme) {
  if (!np_available(m)) return;
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  const LauncherTheme &th = *theme;
  np_display_size_choice(m);
  if (np->cb_pump) np->cb_pump(np->user);
  np_ingest_last_error(m, np);
  // Repeated every frame, so choosing or losing the game copy reaches the session without a
  // separate event.
  if (np->cb_local_launch_gate_set) np->cb_local_launch_gate_set(np->user, launcher_model_can_launch(m) ? 1 : 0);
  if (np->cb_launch_pending && np->cb_launch_pending(np->user)) np_try_launch(m);
  // Without the callback the LAN flag decides whether there is a room to show.
  const bool in_room = np->cb_in_lobby ? np->cb_in_lobby(np->user) != 0 : m->np_lan_room != 0;
  if (!in_room) {
    ui_text_coloured(th.text_muted, "Leaving lobby…");
    return;
  }
  LobbySnapshot s;
  // All drawing below shares this copy. What a drop or a kick changes shows up in the snapshot of
  // a later frame.
  np_lobby_snapshot(m, np, &s);
  const float W = ImGui::GetContentRegionAvail().x;
  // Side by side the widths add up: at 1000 the seats take 600, the gap 20 and the chat 380. Below
  // 920 the chat goes under the seats with a fixed height of 320.
  const bool wide = W >= 920;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("lobby_seats", ImVec2(wide ? W - 400 : W, wide ? 0 : 0.0f),
                        wide ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY)) {
    ui_text_coloured(th.link, "PLAYERS");
    ImGui::SameLine();
    char seated[40];
    std::snprintf(seated, sizeof seated, "  %d / %d seated", s.seated_count, s.seat_count);
    ui_text_coloured(th.text_muted, seated);
    if (m->netplay_status[0]) ui_text_wrapped_coloured(th.warning, m->netplay_status);
    ImGui::Spacing();
    const SeatTable seats{s.seats, s.seat_present, s.seat_count, 0, false, "P"};
    // The heading is needed only when a second table follows.
    draw_table(m, th, np, s, seats, "lobby_players", s.spectator_slots > 0 ? "Players" : nullptr);
    if (s.spectator_slots > 0) {
      ImGui::Spacing();
      const SeatTable specs{s.spectators, s.spectator_present, s.spectator_slots, s.spectator_base, true, "S"};
      draw_table(m, th, np, s, specs, "lobby_spectators", "Spectators");
    }
    draw_notes(m, th, np, s);
  }
  // EndChild is due whatever BeginChild returned, unlike the tables and popups above, which are
  // ended only after a true result.
  ImGui::EndChild();
  if (wide) ImGui::SameLine(0, 20);
  else ImGui::Dummy(ImVec2(0, 12));
  if (ImGui::BeginChild("lobby_side", ImVec2(wide ? 380 : W, wide ? 0 : 320))) {
    // The panel needs sending, counting and reading together; if one is absent, a plain notice
    // takes its place.
    if (np->cb_chat_send && np->cb_chat_count && np->cb_chat_get) {
      NpChatPanel p{};
      p.send = np->cb_chat_send;
      p.count = np->cb_chat_count;
      p.get = np->cb_chat_get;
      p.id = "lobby_chat";
      p.title = "CHAT";
      p.note = "Say hello — everyone in the room sees this.";
      p.hint = "Message the lobby…";
      p.unavailable = "Chat is not available in this room.";
      p.input = s_chat_input;
      p.input_size = sizeof s_chat_input;
      p.seen = &s_chat_seen;
      p.refocus = &s_chat_refocus;
      draw_chat_panel(m, th, p);
    } else {
      ui_text_coloured(th.link, "CHAT");
      ui_text_wrapped_coloured(th.text_muted, "This build does not have lobby chat.");
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  // The dialogs come last, outside both child windows. The swap question is drawn before the ROM
  // dialog and each of the two waits for other popups, so if both are due on one frame the swap
  // question opens first.
  draw_lobby_settings(m, th, np);
  draw_swap_question(th, np, s);
  draw_rom_needed(m, th, s);
  draw_lobby_mods(m, th, np, s);
  draw_lobby_files(m, th, np, s);
}
