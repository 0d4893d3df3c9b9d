/*
 * Draws the small pieces that launcher panels are built from, and the larger blocks made of them:
 * the disc verdict, the host's links and the save row. The pieces work in ImGui's immediate mode,
 * so they run inside a frame and the blocks read the model afresh at each draw. Shapes and
 * overlaid texts go straight to the window's draw list, which does not move the cursor, so an item
 * must reserve or already hold their space. Clicks are passed on to the model, the host's callback
 * or the desktop's link opener. Only the password being edited is kept here between frames.
 */
#include "launcher/launcher_imgui/launcher_ui_draw.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"

// True while the password row shows its input field. There is one flag and one buffer for the
// whole process, not one for each model.
bool s_pw_editing = false;
// The draft of the password, filled when Edit is pressed. It holds 127 bytes and the terminator,
// and the model does not see it until Save.
char s_pw_buf[128];

namespace {

constexpr const char kEllipsis[] = "\xE2\x80\xA6";  // "…"

// Needs a current ImGui font, and so do elide_left and elide_right, which measure through it.
float imgui_measure(const char *t) { return ImGui::CalcTextSize(t).x; }

bool set(const char *s) { return s && s[0]; }

// An empty file counts as existing, because a position of 0 at its end passes the test.
bool save_file_exists(const char *path) {
  if (!set(path)) return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  const bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
  std::fclose(f);
  return ok;
}

// The picture is 1.35 text lines high and keeps its proportions: with a line of 20, a 64 by 32
// texture is drawn 54 by 27. Without a texture a loaded disc gets the tick or cross, and no disc
// gets an empty square so that the heading keeps its place.
void icon_or_mark(const LauncherTexture &tex, bool have_disc, bool ok, const LauncherTheme *th) {
  const float h = ImGui::GetTextLineHeight() * 1.35f;
  if (tex.id && tex.w > 0 && tex.h > 0) {
    ImGui::Image(ImTextureRef(reinterpret_cast<ImTextureID>(tex.texture)), ImVec2(h * tex.w / tex.h, h));
  } else if (have_disc) {
    state_mark(ok, th);
  } else {
    ImGui::Dummy(ImVec2(h, h));
  }
}

}  // namespace

namespace {

// Must come directly after the item it labels, since it takes the rectangle of the last item. A
// centred text on a button from x 100 to 200 that is 40 wide starts at (300 - 40) / 2 = 130. A
// text too wide for the button starts at the left padding instead and is clipped on the right.
void overlay_text(const char *text, bool centre) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImGuiStyle &st = ImGui::GetStyle();
  const char *t = text ? text : "";
  const ImVec2 ts = ImGui::CalcTextSize(t);
  // A selectable's rectangle reaches half the item spacing past its text.
  const float x = centre ? std::max(a.x + st.FramePadding.x, (a.x + b.x - ts.x) * 0.5f) : a.x + st.ItemSpacing.x * 0.5f;
  const float y = (a.y + b.y - ts.y) * 0.5f;
  const ImVec4 clip(a.x, a.y, b.x - (centre ? st.FramePadding.x : 0), b.y);
  ImGui::GetWindowDrawList()->AddText(nullptr, 0, ImVec2(x, y), ImGui::GetColorU32(ImGuiCol_Text), t, nullptr, 0,
                                      &clip);
}

}  // namespace

// ImGui sees only a label with no visible part, so a size of 0 would not fit the caption; callers
// give the width themselves.
bool ui_text_button(const char *id, const char *text, const ImVec2 &size) {
  ImGui::PushID(id);
  const bool pressed = ImGui::Button("##text_button", size);
  ImGui::PopID();
  overlay_text(text, true);
  return pressed;
}

// The width of 0 lets the row fill the space available. The text is laid over it afterwards and
// takes no part in the row's identity.
bool ui_text_selectable(const char *id, const char *text, bool selected, ImGuiSelectableFlags flags, float height) {
  ImGui::PushID(id);
  const float h = height > 0 ? height : ImGui::GetTextLineHeight();
  const bool pressed = ImGui::Selectable("##text_selectable", selected, flags, ImVec2(0, h));
  ImGui::PopID();
  overlay_text(text, false);
  return pressed;
}

void ui_text_coloured(const LauncherColour &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(c));
  ImGui::TextUnformatted(text ? text : "");
  ImGui::PopStyleColor();
}

void ui_text_wrapped_coloured(const LauncherColour &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(c));
  // A wrap position of 0 means the right edge of the window's content area.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text ? text : "");
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Draws one byte as one letter, so the text must be ASCII. Three letters 8 wide take 10 + 3 * (8 +
// 2.2) = 40.6 pixels, with the bar and its gap in the first 10.
void eyebrow_tracked(const char *text) {
  const LauncherTheme &th = g_th ? *g_th : launcher_theme_default();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const ImU32 col = ui_u32(th.link);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), col, 1.5f);
  float x = p.x + 10;
  for (const char *c = text ? text : ""; *c; ++c) {
    const char one[2] = {*c, 0};
    dl->AddText(ImVec2(x, p.y), col, one);
    x += ImGui::CalcTextSize(one).x + 2.2f;
  }
  // Reserves the area just drawn, without which the next item would land on top of the heading.
  ImGui::Dummy(ImVec2(x - p.x, h));
}

// Drops one more character from the front at each step, so the first tail that fits is the
// longest. With every character 1 wide and a width of 9, "/home/u/game.sfc" becomes "…game.sfc".
// If no tail fits, the result is the ellipsis alone, even where that is wider than the width.
const char *elide_left_measured(const char *text, float width, char *out, size_t out_size, UiMeasureFn measure) {
  if (!out || out_size == 0) return out;
  const char *t = text ? text : "";
  if (measure(t) <= width) {
    lm_copy(out, out_size, t);
    return out;
  }
  char work[320];
  const size_t n = std::strlen(t);
  if (n >= 2) {
    for (size_t drop = 1; drop < n; ++drop) {
      // Continuation bytes have the form 10xxxxxx: in "é" (C3 A9) the second byte gives A9 & C0 =
      // 80 and is passed over.
      if ((uint8_t(t[drop]) & 0xC0) == 0x80) continue;  // never start inside a UTF-8 character
      std::snprintf(work, sizeof work, "%s%s", kEllipsis, t + drop);
      if (measure(work) <= width) {
        lm_copy(out, out_size, work);
        return out;
      }
    }
  }
  lm_copy(out, out_size, kEllipsis);
  return out;
}

// Shortens from the end, so the first prefix that fits is the longest. With every character 1 wide
// and a width of 8, "savegame.srm" becomes "savegam…". A width of zero or less is allowed and
// leaves the ellipsis alone for a text that has any width.
const char *elide_right_measured(const char *text, float width, char *out, size_t out_size, UiMeasureFn measure) {
  if (!out || out_size == 0) return out;
  const std::string t = text ? text : "";
  if (measure(t.c_str()) <= width) {
    lm_copy(out, out_size, t.c_str());
    return out;
  }
  // Runs from size - 1 down to 0 without wrapping the unsigned counter. The byte tested below is
  // the first one dropped; if it is a continuation byte, the cut would split a character.
  for (size_t keep = t.size(); keep-- > 0;) {
    if (keep > 0 && (uint8_t(t[keep]) & 0xC0) == 0x80) continue;  // never end inside a UTF-8 character
    const std::string s = t.substr(0, keep) + kEllipsis;
    if (measure(s.c_str()) <= width) {
      lm_copy(out, out_size, s.c_str());
      return out;
    }
  }
  lm_copy(out, out_size, kEllipsis);
  return out;
}

const char *elide_left(const char *text, float width, char *out, size_t out_size) {
  return elide_left_measured(text, width, out, out_size, imgui_measure);
}

const char *elide_right(const char *text, float width, char *out, size_t out_size) {
  return elide_right_measured(text, width, out, out_size, imgui_measure);
}

// All points are fractions of the line height, so the mark grows with the font. With a height of
// 20 the tick runs from (3.2, 10) down to (8, 15.2) and up to (16.8, 4.8), as y grows downwards.
void state_mark(bool ok, const LauncherTheme *th) {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float x = p.x, cy = p.y + 0.5f * h;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImU32 col = ui_u32(ok ? th->success : th->warning);
  if (ok) {
    const ImVec2 pts[3] = {ImVec2(x + 0.16f * h, cy), ImVec2(x + 0.40f * h, cy + 0.26f * h),
                           ImVec2(x + 0.84f * h, cy - 0.26f * h)};
    dl->AddPolyline(pts, 3, col, ImDrawFlags_None, 2.0f);
  } else {
    dl->AddLine(ImVec2(x + 0.22f * h, cy - 0.24f * h), ImVec2(x + 0.78f * h, cy + 0.24f * h), col, 2.0f);
    dl->AddLine(ImVec2(x + 0.78f * h, cy - 0.24f * h), ImVec2(x + 0.22f * h, cy + 0.24f * h), col, 2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

// Must be called inside an open table. The mark is left out when ImGui reports the third column as
// not visible.
void kv_row(const char *key, const char *value, const LauncherTheme *th, bool show_mark, bool ok) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ui_text_coloured(th->text_muted, key);
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value ? value : "");
  if (show_mark && ImGui::TableSetColumnIndex(2)) state_mark(ok, th);
}

void draw_verdict_block(LauncherModel *m, const LauncherTheme *th, float width) {
  const bool have = m->rom_loaded != 0;
  // The identity counts only while a disc is loaded. A verdict of 0 covers both no disc and an
  // unknown one, and `have` tells the two apart below.
  const int verdict = (have && m->disc_identity.known) ? 1 : 0;
  const char *heading = !have ? "No disc selected" : verdict == 1 ? "Disc verified" : "Disc not recognized";
  const LauncherColour colour = !have ? th->text_muted : verdict == 1 ? th->success : th->warning;
  const LauncherTexture &icon = !have ? g_verdict_none : verdict == 1 ? g_verdict_ok : g_verdict_none;
  // The icon's square, the gap of 6 used by SameLine below and the heading. If they come to 160 in
  // a width of 400, the line is indented by 120; a line wider than the block is not indented.
  const float line_w = ImGui::GetTextLineHeight() * 1.35f + 6 + ImGui::CalcTextSize(heading).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - line_w) * 0.5f));
  icon_or_mark(icon, have, verdict == 1, th);
  ImGui::SameLine(0, 6);
  ImGui::AlignTextToFramePadding();
  ui_text_coloured(colour, heading);
  ImGui::Dummy(ImVec2(0, 8));
  const int discs = launcher_model_disc_count(m);
  if (discs > 1) {
    ui_text_coloured(th->text_muted, "Disc Selection");
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::SetNextItemWidth(-1);
    const int sel = launcher_model_disc_selected(m);
    if (ImGui::BeginCombo("##disc_selection", launcher_model_disc_label(m, sel))) {
      for (int i = 0; i < discs; ++i) {
        // The row's identity comes from the index, so discs with equal labels stay separate rows.
        char id[16];
        std::snprintf(id, sizeof id, "disc%d", i);
        if (ui_text_selectable(id, launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
      }
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 10));
  }
  if (ImGui::BeginTable("verdict_checklist", 3)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                            std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18));
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    const char *dash = "\xE2\x80\x94";
    const bool serial = have && m->disc_identity.serial[0];
    const bool region = have && m->disc_identity.region[0];
    kv_row("Serial", serial ? m->disc_identity.serial : dash, th, have, serial);
    kv_row("Region", region ? m->disc_identity.region : dash, th, have, region);
    // Rests on the same flag as the heading, so the two cannot disagree. Without a disc the three
    // rows show a dash and no mark.
    kv_row("ISO header", have ? (verdict == 1 ? "OK" : "Mismatch") : dash, th, have, verdict == 1);
    ImGui::EndTable();
  }
}

bool launcher_link_url_allowed(const char *url) {
  if (!url) return false;
  const auto scheme = [url](const char *s) {
    const size_t n = std::strlen(s);
    for (size_t i = 0; i < n; ++i)
      if (!url[i] || launcher_ascii_lower(url[i]) != s[i]) return false;
    return url[n] != 0;  // something after the scheme
  };
  return scheme("http://") || scheme("https://");
}

bool launcher_open_link(const char *url) {
  if (!launcher_link_url_allowed(url)) {
    std::fprintf(stderr, "[rui] link not opened (only http and https links open): %s\n",
                 launcher_strip_controls(url).c_str());
    return false;
  }
  // True means that the request was handed to the desktop, not that a page has loaded.
  return SDL_OpenURL(url);
}

// Home mode shows the host's action, except during a game, and every complete link. Netplay mode
// shows the notice in place of the action, and only the links flagged for netplay.
void draw_game_links(LauncherModel *m, const LauncherTheme *th, float width, bool netplay_mode) {
  if (!netplay_mode) {
    if (m->action_callback && set(m->action_label) && !m->in_game) {
      ImGui::Dummy(ImVec2(0, 8));
      if (set(m->action_note)) ui_text_wrapped_coloured(th->link, m->action_note);
      if (ui_text_button("host_action", m->action_label, ImVec2(width, 34))) {
        // Cleared before the call so that an old message does not stay when the callback writes
        // none.
        m->action_status[0] = 0;
        if (m->action_callback(m->action_status, sizeof m->action_status)) m->pending_action = 2;
        // The callback fills the buffer itself, so the last byte is set to zero to end the text
        // whatever was written.
        m->action_status[sizeof m->action_status - 1] = 0;
      }
      if (m->action_status[0]) ui_text_wrapped_coloured(th->text_muted, m->action_status);
    }
  } else if (set(m->netplay_notice)) {
    ui_text_wrapped_coloured(th->warning, m->netplay_notice);
  }
  // A null link array draws nothing, whatever the count says. Links without a label or a URL are
  // skipped, but the index still counts them, so the identities of the others do not shift.
  for (int i = 0; m->links && i < m->link_count; ++i) {
    const RecompLauncherCLink &l = m->links[i];
    if (!set(l.label) || !set(l.url)) continue;
    if (netplay_mode && !l.netplay) continue;
    ImGui::Dummy(ImVec2(0, 4));
    char id[24];
    std::snprintf(id, sizeof id, "link%d", i);
    if (ui_text_button(id, l.label, ImVec2(width, 30))) launcher_open_link(l.url);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", set(l.tooltip) ? l.tooltip : l.url);
  }
}

// Either row can be absent: the password row needs one of its two paths, and the save row needs
// sram_offered. Labels take a column of 76 pixels, and the buttons are 84 wide and end at the
// right edge.
void draw_save_row(LauncherModel *m, const LauncherTheme *th) {
  const float row_w = ImGui::GetContentRegionAvail().x;
  const float x0 = ImGui::GetCursorPosX();  // SameLine offsets count from the window's edge
  if (set(m->password_text_path) || set(m->password_record_path)) {
    const char *label = set(m->password_label_override) ? m->password_label_override
                        : set(m->password_label)        ? m->password_label
                                                        : "Password";
    ImGui::AlignTextToFramePadding();
    ui_text_coloured(th->text_muted, label);
    ImGui::SameLine(x0 + 76);
    if (!s_pw_editing) {
      if (m->game_password[0])
        ImGui::TextUnformatted(m->game_password);
      else
        ui_text_coloured(th->text_muted, "(Not set)");
      ImGui::SameLine(x0 + std::max(0.0f, row_w - 84));
      if (ImGui::Button("Edit##pw", ImVec2(84, 30))) {
        // Editing works on a copy, so Cancel only has to leave the editing state and the model's
        // password stays as it was.
        lm_copy(s_pw_buf, m->game_password);
        s_pw_editing = true;
      }
    } else {
      // The field gets what the label, the two buttons (168) and two gaps leave: for a row of 400
      // and a gap of 8 that is 400 - 76 - 168 - 16 = 140, and never less than 80.
      ImGui::SetNextItemWidth(std::max(80.0f, row_w - 76 - 168 - 2 * th->space_s));
      ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
      ImGui::SameLine(0, th->space_s);
      if (ImGui::Button("Save##pw", ImVec2(84, 30))) {
        launcher_model_password_commit(m, s_pw_buf);
        s_pw_editing = false;
      }
      ImGui::SameLine(0, th->space_s);
      if (ImGui::Button("Cancel##pw", ImVec2(84, 30))) s_pw_editing = false;
    }
    if (!m->sram_offered) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (!m->sram_offered) return;
  // Looked up on disk at each draw, so a save that appears or goes away changes the row without
  // any notice from the model.
  const bool exists = save_file_exists(m->sram_path);
  ImGui::AlignTextToFramePadding();
  ui_text_coloured(th->text_muted, "Save");
  ImGui::SameLine(x0 + 76);
  if (exists) {
    char shown[256];
    elide_right(launcher_file_name_part(m->sram_path), row_w - 168 - th->space_s - th->space_m, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
  } else {
    ui_text_coloured(th->text_muted, "no save yet");
  }
  // Places both buttons against the right edge: in a row of 400 with a gap of 8 Import starts at
  // 224 and Clear at 316.
  ImGui::SameLine(x0 + std::max(0.0f, row_w - 168 - th->space_s));
  if (ImGui::Button("Import##sram", ImVec2(84, 30))) {
    ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char *path) {
      if (path) launcher_model_import_sram(m, path);
    });
  }
  ImGui::SameLine(0, th->space_s);
  ImGui::BeginDisabled(!exists);
  // The row deletes nothing itself; it passes the request to the model, and only while a save file
  // exists.
  if (ImGui::Button("Clear##sram", ImVec2(84, 30))) launcher_model_request_clear_sram(m);
  ImGui::EndDisabled();
  if (m->sram_note[0]) ui_text_wrapped_coloured(m->sram_note_failed ? th->warning : th->text_muted, m->sram_note);
}
