/*
 * Draws one frame of the launcher window and carries out its PLAY action. draw_ui paints the
 * backdrop, lets the netplay state change the view, then lays out header, navigation, accent rule,
 * body, footer and dialogs from top to bottom. The view number in the model picks the page, and
 * clicks are written back to the model as a new view, a request or a pending action. A PLAY click
 * runs launcher_play_action, which passes the BIOS, ROM patch and mod commit steps in that order
 * before it asks for the launch. Some panel sizes are handed over through globals, which must be
 * set before the panel is drawn.
 */
#include "launcher/launcher_imgui/launcher_main_window.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui/launcher_mod_widgets.h"
#include "launcher/launcher_imgui/launcher_lobby_view.h"
#include "launcher/launcher_imgui/launcher_modals.h"
#include "launcher/launcher_imgui/launcher_netplay_actions.h"
#include "launcher/launcher_imgui/launcher_netplay_views.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/launcher_imgui/launcher_views.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"

// track_lobby clears this both on entering and on leaving a room, so a true value does not carry
// over from one room to the next.
bool g_lobby_settings_synced = false;

// The launcher's call to action: an accent button with a soft glow.
bool neon_cta(const char *id, const char *label, ImVec2 size, bool primary, bool enabled, const LauncherTheme &th) {
  // Taken before the button moves the cursor: the glow must surround the button's own rectangle,
  // and it is added to the draw list first so that the button covers its middle.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (primary && enabled) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // The three rectangles overlap, so their 6% layers add up towards the button: one layer 5 to 8
    // units out, all three (about 17%) within 2 units of the edge.
    for (float g : {8.0f, 5.0f, 2.0f})
      dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(p.x + size.x + g, p.y + size.y + g),
                        ui_u32(th.accent, 0.06f), th.rounding_s + g);
  }
  // Four colours are pushed here and in the next lines; PopStyleColor(4) below must match if one
  // is added or removed.
  ImGui::PushStyleColor(ImGuiCol_Button, ui_col(enabled ? th.accent : th.control));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(th.accent, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(th.accent_deep));
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(enabled ? th.on_accent : th.text_muted));
  char text[96];
  // The label goes first: ImGui shows only the text before "##" but makes the widget's identity
  // from the whole string, so "PLAY##play" and "RESUME##play" are two different widgets. Text past
  // 95 bytes is cut.
  std::snprintf(text, sizeof text, "%s%s", label, id);
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(text, size);
  ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  return pressed;
}

namespace {

// The size of a navigation button and the gap between two. draw_ui also uses the height to find
// where the header ends.
constexpr float kNavW = 110, kNavH = 34, kNavGap = 6;

// Null and empty text count alike as not set, so callers can test optional strings without a null
// check of their own.
bool set(const char *s) { return s && s[0]; }

const char *tr(const char *s) { return launcher_i18n_text(s); }

bool netplay_available(const LauncherModel *m) { return m->netplay_enabled && m->netplay; }

const char *item_word(const LauncherModel *m) { return set(m->item_word) ? m->item_word : "ROM"; }

// The size test matters as much as the handle: draw_header divides by the width and height of
// pictures that pass.
bool image_present(const LauncherTexture &t) { return t.id && t.texture && t.w > 0 && t.h > 0; }

ImTextureRef tex(const LauncherTexture &t) { return ImTextureRef(reinterpret_cast<ImTextureID>(t.texture)); }

// ---- Lobby tracking

void track_lobby(LauncherModel *m) {
  // Keeps the view in step with the room, once per frame. While the player is in a room, any other
  // view is turned back to 7; once the room is gone, view 7 gives way to the room list, view 3.
  if (!netplay_available(m)) return;
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  // The netplay table's answer wins where it offers the callback; the model's own LAN flag decides
  // only without it.
  const bool in_room = np->cb_in_lobby ? np->cb_in_lobby(np->user) != 0 : m->np_lan_room != 0;
  if (in_room && m->view != 7) {
    launcher_model_set_view(m, 7);
    g_lobby_settings_synced = false;
  } else if (!in_room && m->view == 7) {
    // Cleared with the view, so that the LAN flag does not outlast the room page.
    m->np_lan_room = 0;
    g_lobby_settings_synced = false;
    launcher_model_set_view(m, 3);
  }
}

// ---- Header and navigation

void draw_header(LauncherModel *m, const LauncherTheme &th, float *y0_out) {
  const ImGuiStyle &st = ImGui::GetStyle();
  const float y0 = ImGui::GetCursorPosY();
  *y0_out = y0;
  const float line = ImGui::GetTextLineHeight();
  if (image_present(g_brand)) {
    // The box the picture must fit in. A profile's own brand image gets a box 32 high and as wide
    // as its shape asks, up to 130: 256x64 gives 128x32, while 512x64 would need 256 and is held
    // to 130.
    float bw = 44, bh = 33;
    if (m->profile && set(m->profile->brand_image)) {
      bh = 32;
      bw = std::min(130.0f, g_brand.w * 32.0f / g_brand.h);
    }
    // The smaller of the two ratios keeps the shape and fits both sides: the 512x64 picture in its
    // 130x32 box is drawn 130 wide and about 16 high.
    const float s = std::min(bw / g_brand.w, bh / g_brand.h);
    const float iw = g_brand.w * s, ih = g_brand.h * s;
    // Centres the picture on the text beside it: a title of 1.55 lines, the item spacing and one
    // more line. With a line of 16 and a spacing of 4 the text is 44.8 high, so a picture of 32
    // starts 6.4 below y0.
    ImGui::SetCursorPosY(y0 + (1.55f * line + st.ItemSpacing.y + line - ih) * 0.5f);
    ImGui::Image(tex(g_brand), ImVec2(iw, ih));
    ImGui::SameLine(0, 12);
    // SameLine returns to the picture's lowered top, so the height is set back for the title to
    // start at y0.
    ImGui::SetCursorPosY(y0);
  }
  // In a group, each new line starts at the group's left edge; without it the lines under the
  // title would fall back below the picture.
  ImGui::BeginGroup();
  // A null font keeps the current one and changes only its size. The size starts from the unscaled
  // base, because ImGui applies its scale factors to it afterwards.
  ImGui::PushFont(nullptr, st.FontSizeBase * 1.55f);
  ImGui::TextUnformatted(m->title ? m->title : "(null)");
  ImGui::PopFont();
  const bool wordmark = image_present(g_wordmark);
  const bool console = set(m->console_name);
  if (wordmark) {
    ImGui::Dummy(ImVec2(0, 2));
    // Fits the wordmark into 240x20 with its shape kept: 600x40 has ratios 0.4 and 0.5, so it is
    // drawn 240x16.
    const float s = std::min(240.0f / g_wordmark.w, 20.0f / g_wordmark.h);
    ImGui::Image(tex(g_wordmark), ImVec2(g_wordmark.w * s, g_wordmark.h * s));
  } else if (console) {
    ui_text_coloured(th.text_muted, m->console_name);
  }
  if (set(m->version_text)) {
    // The version shares a line with the console name only when that name was drawn; the wordmark
    // replaces the name, and the version then goes below it.
    if (!wordmark && console) ImGui::SameLine(0, 10);
    ui_text_coloured(th.text_muted, m->version_text);
  }
  ImGui::EndGroup();
}

bool nav_button(const char *label, float x, float y) {
  ImGui::SetCursorPos(ImVec2(x, y));
  return ImGui::Button(tr(label), ImVec2(kNavW, kNavH));
}

void draw_navigation(LauncherModel *m, const LauncherTheme &th, float y0) {
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float y = y0 + 6;
  const int32_t view = m->view;
  if (view == 0) {
    int32_t views[4];
    const int n = launcher_home_nav_views(m, views);
    // Places the row so that its last button ends at the right edge: four buttons take 4 * 110 + 3
    // * 6 = 458 units.
    float x = right - (kNavW * n + kNavGap * (n - 1));
    for (int i = 0; i < n; ++i, x += kNavW + kNavGap) {
      if (nav_button(launcher_view_name(views[i]), x, y)) launcher_model_set_view(m, views[i]);
    }
    return;
  }
  if ((view == 3 || view == 8) && netplay_available(m)) {
    const RecompLauncherCNetplayCallbacks *np = m->netplay;
    // The account's handle is asked for only in account state 2, and each callback may be absent;
    // otherwise the player name from the settings is used.
    const char *handle = (np->cb_account_state && np->cb_account_state(np->user) == 2 && np->cb_account_handle)
                             ? np->cb_account_handle(np->user)
                             : nullptr;
    const char *name = set(handle) ? handle : m->settings.netplay_name;
    // Leaves room for the Back button drawn next: 170 for this one, a gap of 6, then 110.
    ImGui::SetCursorPos(ImVec2(right - kNavW - kNavGap - 170, y));
    char shown[128];
    emoji_display(set(name) ? name : "Set player name", shown, sizeof shown);
    if (ui_text_button("name_button", shown, ImVec2(170, kNavH))) {
      // The prompt starts from the name itself, not from the display copy or the "Set player name"
      // placeholder.
      lm_copy(m->np_player_name, name);
      m->name_prompt_open = 1;
    }
  }
  if (view != 7) {
    if (nav_button("< Back", right - kNavW, y)) {
      // Going back from the online list leaves the lobby server.
      if (view == 3) np_leave_online(m);
      launcher_model_set_view(m, launcher_back_target(view));
    }
    return;
  }
  // The room page gets a caption in place of Back: a mere change of view would be undone by
  // track_lobby in the next frame while the player is still in the room.
  const char *caption = "LOBBY";
  const float w = ImGui::CalcTextSize(caption).x;
  ImGui::SetCursorPos(ImVec2(right - w, y + (kNavH - ImGui::GetTextLineHeight()) * 0.5f));
  ui_text_coloured(th.link, caption);
}

void draw_accent_rule(const LauncherTheme &th, float header_bottom) {
  // Starts from the height measured before the navigation was drawn, since the navigation buttons
  // place the cursor themselves.
  ImGui::SetCursorPosY(header_bottom);
  ImGui::Dummy(ImVec2(0, 8));
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const float mid = p.x + w * 0.5f;
  // From the widest and faintest rectangle to the narrowest and strongest, so the glow grows
  // towards the line. It spans only the left half, where the line is bright.
  const float grow[3] = {6, 4, 2}, alpha[3] = {1.0f / 60, 1.0f / 30, 1.0f / 20};
  for (int i = 0; i < 3; ++i)
    dl->AddRectFilled(ImVec2(p.x - grow[i], p.y - grow[i]), ImVec2(mid + grow[i], p.y + 2 + grow[i]),
                      ui_u32(th.link, alpha[i]), grow[i]);
  // The corner colours go clockwise from the upper left, so 0.9, 0.15, 0.15, 0.9 fades from left
  // to right.
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), ui_u32(th.link, 0.9f), ui_u32(th.link, 0.15f),
                              ui_u32(th.link, 0.15f), ui_u32(th.link, 0.9f));
  // Shapes added to the draw list take no space in the layout; this reserves the line's height.
  ImGui::Dummy(ImVec2(w, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

// ---- Bodies

struct HomePanels {
  // A null slot means that the profile does not list the panel or that it is not available now;
  // the layout leaves it out.
  const LauncherPanel *game = nullptr, *controller = nullptr, *save = nullptr, *tpak = nullptr,
                      *identity = nullptr;
};

HomePanels home_panels(const LauncherModel *m) {
  HomePanels h;
  if (!m->profile || !m->profile->home_panels) return h;
  // Pairs each known name with its slot. The profile's list, ended by a null, thus chooses which
  // panels show but not their order, and a name not in this table is ignored.
  const struct {
    const char *name;
    const LauncherPanel **slot;
  } wanted[] = {{"game", &h.game}, {"controller", &h.controller}, {"save", &h.save}, {"tpak", &h.tpak},
                {"identity", &h.identity}};
  for (const char *const *n = m->profile->home_panels; *n; ++n)
    for (const auto &w : wanted)
      if (std::strcmp(*n, w.name) == 0) {
        const LauncherPanel *p = launcher_panel_find(*n);
        if (launcher_panel_available(p, m)) *w.slot = p;
      }
  return h;
}

void draw_panel(const LauncherPanel *p, LauncherModel *m, const LauncherTheme &th) {
  if (p && p->draw) p->draw(m, &th);
}

void gap(const LauncherTheme &th) { ImGui::Dummy(ImVec2(0, th.space_m)); }

void draw_home(LauncherModel *m, const LauncherTheme &th, float logical_w) {
  // Measured here, while the body is still the current window; inside a column this would give the
  // column's height.
  g_game_visible_h = ImGui::GetWindowHeight();
  const HomePanels h = home_panels(m);
  const float g = th.space_m;
  // Columns measure their panels even on the first frame (an auto-height child
  // that starts at zero height would otherwise stay hidden and never grow).
  const ImGuiChildFlags col = ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysAutoResize;
  if (!launcher_home_wide(logical_w)) {
    // The flag outlives the frame, so each layout that draws the game panel sets it first.
    g_game_fill_h = false;
    bool first = true;
    for (const LauncherPanel *p : {h.game, h.controller, h.tpak, h.identity, h.save}) {
      if (!p) continue;
      // The spacing goes before each panel but the first one drawn, so absent panels leave no
      // double gap.
      if (!first) ImGui::Spacing();
      first = false;
      draw_panel(p, m, th);
    }
    return;
  }
  if (h.save) {
    if (h.game) {
      g_game_fill_h = false;
      if (ImGui::BeginChild("dash_l", ImVec2(400, 0), col)) draw_panel(h.game, m, th);
      ImGui::EndChild();
      // The right column exists only together with a controller panel.
      if (!h.controller) return;
      ImGui::SameLine(0, g);
    }
    if (!h.controller) return;
    // Up to two players, the column is as high as its cards and the body scrolls if they do not
    // fit. From three on, the column keeps to the height left and the player list scrolls in a
    // child of its own.
    if (launcher_model_visible_player_count(m) < 3) {
      if (ImGui::BeginChild("dash_r", ImVec2(0, 0), col)) {
        draw_panel(h.controller, m, th);
        for (const LauncherPanel *p : {h.tpak, h.identity})
          if (p) gap(th), draw_panel(p, m, th);
        gap(th);
        draw_panel(h.save, m, th);
      }
      ImGui::EndChild();
      return;
    }
    if (ImGui::BeginChild("dash_r", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.0f)),
                          ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar)) {
      // Keeps 300 units and a gap for the save card, and at least 100 for the players: in a column
      // of 700 with a gap of 12 the list gets 388.
      if (ImGui::BeginChild("dash_ctrl", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - 300 - g, 100.0f))))
        draw_panel(h.controller, m, th);
      ImGui::EndChild();
      for (const LauncherPanel *p : {h.tpak, h.identity})
        if (p) gap(th), draw_panel(p, m, th);
      gap(th);
      // Set around this one call only, so that the save card keeps its content height in the other
      // layouts.
      g_save_fill_h = true;
      draw_panel(h.save, m, th);
      g_save_fill_h = false;
    }
    ImGui::EndChild();
    return;
  }
  if (h.game) {
    g_game_fill_h = true;
    // A negative height counts from the bottom of the space left, so this card ends 1 unit above
    // it.
    if (ImGui::BeginChild("dash_l", ImVec2(400, -1))) draw_panel(h.game, m, th);
    ImGui::EndChild();
    if (!h.controller) return;
    ImGui::SameLine(0, g);
  }
  if (!h.controller) return;
  // The player's card alone in its column fills it down to the game card's
  // foot (a wide window no longer leaves the column's lower half empty);
  // with other cards under it, it keeps to its content.
  const bool alone = !h.tpak && !h.identity;
  g_controller_fill_h = alone;
  if (ImGui::BeginChild("dash_r", ImVec2(0, alone ? -1 : 0), alone ? 0 : col)) {
    draw_panel(h.controller, m, th);
    for (const LauncherPanel *p : {h.tpak, h.identity})
      if (p) gap(th), draw_panel(p, m, th);
  }
  ImGui::EndChild();
  g_controller_fill_h = false;
}

// Views whose pages live elsewhere (the netplay pages) show their name for now.
void draw_other_view(LauncherModel *m) {
  char heading[32];
  lm_copy(heading, launcher_view_name(m->view));
  // Only the bytes of a to z change, so the bytes of accented UTF-8 letters pass through whole.
  for (char *c = heading; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');  // headings are upper-case
  eyebrow_tracked(heading);
}

void draw_body(LauncherModel *m, const LauncherTheme &th, float logical_w) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // Leaves 92 units for the footer, whose row ends 1.5 + 22.25 + 46 = 69.75 below its top. With
  // 600 left the body gets 508, and in a very low window still 80.
  const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
  if (ImGui::BeginChild("body", ImVec2(ImGui::GetContentRegionAvail().x, h))) {
    const int32_t view = m->view;
    if (view == 0) {
      draw_home(m, th, logical_w);
    } else if (view == 2) {
      // This page draws one panel only, and only if the profile lists it; other names in the list
      // are passed over.
      if (m->profile && m->profile->controller_panels)
        for (const char *const *n = m->profile->controller_panels; *n; ++n)
          if (std::strcmp(*n, "controller_config") == 0) {
            const LauncherPanel *p = launcher_panel_find(*n);
            if (launcher_panel_available(p, m)) draw_panel(p, m, th);
          }
    } else if (view == kLauncherViewSettings) {
      draw_settings_view(m, &th);
    } else if (view == kLauncherViewMods) {
      draw_mods_view(m, &th);
    } else if (view == kLauncherViewAssist) {
      draw_assist_view(m, &th);
    } else if (view == kLauncherViewCredits) {
      draw_credits_view(m, &th);
    } else if (view == 8) {
      draw_netplay_mode_view(m, &th);
    } else if (view == 9) {
      draw_netplay_signin_view(m, &th);
    } else if (view == 3) {
      draw_netplay_page(m, &th);
    } else if (view == 7) {
      draw_lobby(m, &th);
    } else if (view >= 1 && view <= 9) {
      draw_other_view(m);
    }
  }
  // ImGui needs EndChild after each BeginChild, even one that returned false, so it stands outside
  // the if.
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// ---- Footer

bool wants_footer_focus() {
  const ImGuiIO &io = ImGui::GetIO();
  // These keys have other work while text is typed, an item is held or a popup is open: Backspace
  // deletes and the gamepad button closes the popup.
  if (io.WantTextInput || ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return false;
  return ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) ||
         ImGui::IsKeyPressed(ImGuiKey_Backspace, false);
}

// The next button takes the keyboard, with its focus ring shown so that the
// first Enter or Space presses it.
void focus_footer_button() {
  ImGui::SetKeyboardFocusHere();
  ImGui::SetNavCursorVisible(true);
}

void draw_footer(LauncherModel *m, const LauncherTheme &th) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 s = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  dl->AddRectFilledMultiColor(s, ImVec2(s.x + w, s.y + 1.5f), ui_u32(th.border, 0.2f), ui_u32(th.link, 0.7f),
                              ui_u32(th.link, 0.7f), ui_u32(th.border, 0.2f));
  const float left = ImGui::GetCursorPosX();
  // The top of the 46-unit button row: the rule's 1.5 units and 22.25 of air. Lower controls are
  // centred in the row, as with the 34-unit button below, (46 - 34) / 2 = 6 down.
  const float yF = ImGui::GetCursorPosY() + 1.5f + 22.25f;
  const int32_t view = m->view;
  if (view == 1 && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorPos(ImVec2(left, yF + 6));
    if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  }
  if (view == 0) {
    ImGui::SetCursorPos(ImVec2(left, yF + (46 - ImGui::GetFrameHeight()) * 0.5f));
    // The checkbox works on a copy. A click only sends the model a request, and the next frame
    // shows whatever the setting then holds.
    bool skip = m->settings.SkipLauncher != 0;
    if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  }
  if (view == 3) return draw_netplay_footer(m, &th, left, yF, w);
  if (view == 7) return draw_lobby_footer(m, &th, left, yF, w);

  // The focus goes to the first button drawn, QUIT GAME or NETPLAY if one shows, else PLAY; it is
  // cleared once used so that the next button does not take it over.
  bool focus_next = wants_footer_focus();
  // PLAY ends at the right edge. The button to its left starts 182 before it: 170 of width and a
  // gap of 12.
  const float xP = ImGui::GetWindowContentRegionMax().x - 210;
  if (launcher_footer_shows_quit(view, m->in_game)) {
    ImGui::SetCursorPos(ImVec2(xP - 182, yF));
    if (focus_next) focus_footer_button(), focus_next = false;
    if (ImGui::Button(tr("QUIT GAME"), ImVec2(170, 46))) m->pending_action = 2;
  } else if (launcher_footer_shows_netplay(view, netplay_available(m), m->in_game)) {
    const bool blocked = set(m->netplay_notice);
    if (blocked) {
      const char *note = "Update to play online / Atualize para jogar online";
      const ImVec2 ts = ImGui::CalcTextSize(note);
      // Centred over the button even when the note is wider: a text of 330 starts 80 units left of
      // the button and ends 80 right of it.
      ImGui::SetCursorPos(ImVec2(xP - 182 + (170 - ts.x) * 0.5f, yF - 6 - ts.y));
      ui_text_coloured(th.warning, note);
    }
    ImGui::SetCursorPos(ImVec2(xP - 182, yF));
    if (focus_next) focus_footer_button(), focus_next = false;
    ImGui::BeginDisabled(blocked);
    if (ImGui::Button(tr("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, 8);
    ImGui::EndDisabled();
    // A disabled item normally does not count as hovered; the flag lets the tooltip explain why
    // the button is off.
    if (blocked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", m->netplay_notice);
  }
  if (!launcher_footer_shows_play(view)) return;
  ImGui::SetCursorPos(ImVec2(xP, yF));
  if (focus_next) focus_footer_button();
  // PLAY stays clickable when only the BIOS stands in the way, because the click is what opens the
  // BIOS question in launcher_play_action.
  const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
  if (neon_cta("##play", m->in_game ? "RESUME" : "PLAY", ImVec2(210, 46), true, enabled, th))
    launcher_play_action(m);
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    char reason[1200];
    launcher_play_blocked_reason(m, reason, sizeof reason);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
    ImGui::TextUnformatted(reason);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::SetItemDefaultFocus();
}

}  // namespace

int32_t launcher_back_target(int32_t view) { return (view == 9 || view == 3) ? 8 : 0; }

bool launcher_footer_shows_netplay(int32_t view, bool netplay_available, bool in_game) {
  return view >= 0 && view <= 2 && netplay_available && !in_game;
}

bool launcher_footer_shows_quit(int32_t view, bool in_game) { return in_game && view != 3 && view != 7; }

bool launcher_footer_shows_play(int32_t view) { return view != 3 && view != 7 && view != 8; }

bool launcher_home_wide(float logical_w) { return logical_w >= 820.0f; }

// Fills `out` from the left without holes, in display order; entries past the returned count are
// not written. With a mod provider and credits but no assist tools it gives 1, 4, 6 and returns 3.
int launcher_home_nav_views(const LauncherModel *m, int32_t out[4]) {
  int n = 0;
  out[n++] = 1;
  if (m->mod_provider) out[n++] = 4;
  if (m->assist_offered == 1) out[n++] = 5;
  if (set(m->credits_text)) out[n++] = 6;
  return n;
}

void launcher_play_blocked_reason(const LauncherModel *m, char *out, size_t size) {
  if (!out || size == 0) return;
  const bool disc = m->profile && m->profile->feature_flags[kProfileFlagDiscBased];
  const int disc_verdict = (m->rom_loaded && m->disc_identity.known) ? 1 : 0;
  // A refusal with its reason shows the reason (below); without one, ask for another file.
  const bool bad_file = !m->rom_loaded || (launcher_model_rom_refused(m) && !m->rom_message[0]);
  // The order decides which reason is told when several apply: with no ROM loaded and a setup job
  // running, the player is asked for the ROM and does not hear of the job.
  if (launcher_model_bios_applies(m) && !m->bios_usable) {
    lm_copy(out, size, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
  } else if (bad_file) {
    std::snprintf(out, size, "Select a valid %s first", item_word(m));
  } else if (disc && disc_verdict == 0) {
    // Reached only with a file loaded, so here a disc-based game has an image whose identity is
    // not known.
    std::snprintf(out, size, "Select a verified %s first", item_word(m));
  } else if (m->job_running) {
    lm_copy(out, size, "Wait for the current setup job to finish");
  } else if (m->rom_message[0]) {
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    std::snprintf(out, size, "%s\n%s", headline, m->rom_message);
  } else {
    std::snprintf(out, size, "Select a valid %s first", item_word(m));
  }
}

bool mod_commit_launch(LauncherModel *m) {
  if (!m) return true;
  const RecompLauncherCModProvider *p = m->mod_provider;
  // A provider without a commit callback counts as agreed, and the BIOS check below still runs.
  // The path is the effective one, so launcher_play_action prepares the ROM patch before it comes
  // here.
  if (p && p->commit && !p->commit(p->user_data, launcher_model_effective_rom_path(m))) {
    mod_note_error(m);
    return false;
  }
  // The commit may have changed which BIOS the game uses.
  mod_bios_recheck(m);
  if (launcher_model_bios_missing(m)) {
    lm_copy(m->mod_error_text, m->bios_note && m->bios_note[0] ? m->bios_note : "Select a valid BIOS first.");
    return false;
  }
  return true;
}

void mod_keep_on_close(LauncherModel *m) {
  const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !p->commit) return;
  // The selection for the game, with no file to check: PLAY checks the file.
  if (!p->commit(p->user_data, "")) {
    const char *why = p->error ? p->error(p->user_data) : nullptr;
    std::fprintf(stderr, "mods: the selection was not kept: %s\n", why && why[0] ? why : "the mod operation failed");
  }
}

int launcher_play_action(LauncherModel *m) {
  // Each step can end the click with its own outcome, and pending_action is set only after the
  // last, so a refused click never starts the game.
  if (launcher_model_bios_blocks_play(m)) {
    launcher_model_bios_play_prompt(m);
    return kPlayBiosPrompt;
  }
  if (!launcher_model_prepare_rom_patch(m)) {
    // The player is sent to the Mods page only when the patch is offered and switched on; the
    // outcome is the same either way.
    if (m->rom_patch_offered == 1 && m->settings.rom_patch_enabled) launcher_model_set_view(m, 4);
    return kPlayPatchFailed;
  }
  // With a preparation object the commit may run as a queued job; without one it runs on this
  // thread, through mod_commit_launch.
  if (LauncherModPreparation *prep = s_launch_commit) {
    switch (prep->launch(m->mod_provider, m->in_game != 0, launcher_model_effective_rom_path(m))) {
      case kModCommitReady:
        break;
      case kModCommitQueued:
        return kPlayCommitQueued;  // the frame loop starts the game when the job succeeds
      default:
        // The reason is stored before the view changes, so the Mods page opens with it already in
        // the model.
        lm_copy(m->mod_error_text, prep->failure_text());
        launcher_model_set_view(m, 4);
        return kPlayRefused;
    }
  } else if (!mod_commit_launch(m)) {
    return kPlayRefused;
  }
  // Drops the text of an earlier refusal, which would otherwise outlive the launch that succeeded.
  m->mod_error_text[0] = 0;
  m->pending_action = 1;
  return kPlayLaunched;
}

void draw_crt_background(const ImVec2 &pos, const ImVec2 &size) {
  const LauncherTheme &th = g_th ? *g_th : launcher_theme_default();
  ImDrawList *bg = ImGui::GetBackgroundDrawList();
  // The glow is brightest 42% of the way down: the upper gradient ends and the lower one starts
  // there with the same colour, so no seam shows. At a height of 720 that is about 302.
  const float split = pos.y + size.y * 0.42f, right = pos.x + size.x, bottom = pos.y + size.y;
  const ImU32 top = ui_u32(th.bg), glow = ui_u32(th.bg_glow);
  bg->AddRectFilledMultiColor(pos, ImVec2(right, split), top, top, glow, glow);
  bg->AddRectFilledMultiColor(ImVec2(pos.x, split), ImVec2(right, bottom), glow, glow, top, top);
  // The clear end is the accent itself at zero alpha, so the band fades out without drifting
  // towards another colour.
  const ImU32 band = ui_u32(th.accent, 0.1f), clear = ui_u32(th.accent, 0.0f);
  bg->AddRectFilledMultiColor(pos, ImVec2(right, pos.y + 90), band, band, clear, clear);
  if (th.scanline_overlay) {
    // The foreground list is painted over all windows, so the lines cover the controls and dialogs
    // too. With one line each 3 units, a height of 720 takes 240 lines per frame.
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    const ImU32 line = ui_u32(th.scanline);
    for (float y = pos.y; y < bottom; y += 3) fg->AddLine(ImVec2(pos.x, y), ImVec2(right, y), line, 1.0f);
  }
}

void draw_ui(LauncherModel *m, const LauncherTheme *theme, float logical_w) {
  // Runs before anything is drawn, so that the whole frame uses the refreshed texts.
  if (m->refresh_texts) m->refresh_texts(m->refresh_texts_user);
  const LauncherTheme &th = theme ? *theme : launcher_theme_default();
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos, ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(vp->Size);
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  // The window is the whole viewport: no frame of its own around the backdrop.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoSavedSettings);
  // Begin has already read these values for this window; popping them at once keeps the children
  // and dialogs drawn later from inheriting them.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  if (!m) {
    ImGui::End();
    return;
  }
  // This and track_lobby run before the header, so a view they change is drawn whole in this
  // frame, with matching header, body and footer.
  np_invite_step(m, ImGui::GetTime());
  track_lobby(m);
  float y0 = 0;
  draw_header(m, th, &y0);
  // Read before the navigation moves the cursor. The buttons start 6 below y0 and are 34 high, so
  // the header is at least 40 high even when the title block is lower than that.
  const float header_bottom = std::max(ImGui::GetCursorPosY(), y0 + kNavH + 6);
  draw_navigation(m, th, y0);
  draw_accent_rule(th, header_bottom);
  draw_body(m, th, logical_w);
  draw_footer(m, th);
  // The dialogs come after the page and footer, so a question raised by a click in this frame,
  // such as the name prompt, is already set in the model when they run.
  draw_main_modals(m, &th);
  draw_netplay_dialogs(m, &th);
  ImGui::End();
}
