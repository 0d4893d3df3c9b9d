/*
 * Draws the launcher's console-specific panels: Transfer Pak cards, memory card slots, the BIOS
 * choice and the solar sensor. The avail_ functions tell whether a panel applies, and the drawing
 * functions read the model afresh each frame and send changes back through launcher_model calls.
 * File choices go through a picker whose callback gets a path, or null when there is none. Little
 * is kept here between frames: the two solar text edits, which launcher_console_panels_reset
 * drops, and a title buffer. g_save_fill_h must be set before the memory card form is drawn, as
 * the form clears it at the end.
 */
#include "launcher/launcher_imgui/launcher_console_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_dialogs.h"
#include "launcher/model/launcher_model_hardware.h"
#include "launcher/launcher_profiles.h"

namespace {

const char *T(const char *text) { return launcher_i18n_text(text); }

// An open edit lives here until it is saved or cancelled. The buffers limit the input to 15 and 7
// bytes plus the terminator.
bool s_zip_editing = false;
char s_zip_buf[16];
bool s_cc_editing = false;
char s_cc_buf[8];
// Static because named_bios_picker_title returns a pointer to it; each call overwrites the last
// title.
char s_bios_title[160];

// Requiring a size of at least 1 also keeps the aspect calculations from dividing by zero.
bool present(const LauncherTexture &t) { return t.texture && t.w >= 1 && t.h >= 1; }
ImTextureRef tex_of(const LauncherTexture &t) { return ImTextureRef(reinterpret_cast<ImTextureID>(t.texture)); }

// The picture fitted inside box_w x box_h with its aspect kept; a spacer of the box when absent.
void fitted_image(const LauncherTexture &t, float box_w, float box_h) {
  if (!present(t)) {
    ImGui::Dummy(ImVec2(box_w, box_h));
    return;
  }
  // The smaller ratio wins so that both sides fit: a 200 x 100 picture in an 88 x 112 box is
  // scaled by 0.44 to 88 x 44.
  const float s = std::min(box_w / float(t.w), box_h / float(t.h));
  ImGui::Image(tex_of(t), ImVec2(float(t.w) * s, float(t.h) * s));
}

// Returns a pointer into `path`, just after the last slash of either kind, so it is valid only as
// long as `path` is. A path ending in a slash gives an empty name.
const char *base_name(const char *path) {
  const char *b = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

std::vector<std::string> memcard_patterns() { return {"*.mcd", "*.mcr", "*.mc"}; }

// Leaves the cursor on the same line, ready for the row's value or control.
void label_row(const LauncherTheme *th, const char *label) {
  ImGui::AlignTextToFramePadding();
  ui_text_coloured(th->text_muted, T(label));
  ImGui::SameLine(0, th->space_m);
}

// The x of the content's right edge in window coordinates, as SameLine expects it. Callers
// subtract a control's width to right-align it.
float right_edge() { return ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x; }

}  // namespace

// Fits as many 300 wide cards as the width allows. Adding one gap to the width gives each card a
// gap of its own: 920 with a gap of 10 is 930 / 310, so 3 columns. The result is at least 1 and
// not above the card count; the inner max keeps the clamp's limits in order when there are no
// cards.
int launcher_pak_columns(float width, float gap, int cards) {
  int n = int(std::floor((width + gap) / (300.0f + gap)));
  return std::clamp(n, 1, std::max(1, cards));
}

// A card has 15 blocks, in bits 0 to 14; higher bits are ignored. The mask 0x8003 counts as 2.
int launcher_memcard_block_count(uint32_t mask) {
  int n = 0;
  for (int j = 0; j < 15; ++j) n += (mask >> j) & 1u;
  return n;
}

// Discards any open edit without saving it.
void launcher_console_panels_reset(void) {
  s_zip_editing = s_cc_editing = false;
  s_zip_buf[0] = s_cc_buf[0] = '\0';
}

// ---- Transfer Pak ----

bool avail_tpak(const LauncherModel *m) {
  if (!m || !m->tpak_offered) return false;
  // One port with an enabled pak is enough. panel_tpak_draw skips the other ports, so without one
  // there would be nothing to show.
  for (int p = 0; p < launcher_model_pak_ports(m); ++p)
    if (launcher_model_tpak_enabled(m, p)) return true;
  return false;
}

void panel_tpak_draw(LauncherModel *m, const LauncherTheme *th) {
  const int ports = launcher_model_pak_ports(m);
  if (ports <= 0) return;
  // The ports with a pak are gathered first, at most four, because the column count depends on how
  // many cards there are.
  int on[4], cards = 0;
  for (int p = 0; p < ports && cards < 4; ++p)
    if (launcher_model_tpak_enabled(m, p)) on[cards++] = p;
  if (cards == 0) return;
  const float g = th->space_m, W = ImGui::GetContentRegionAvail().x;
  const int n = launcher_pak_columns(W, g, cards);
  // The gaps are taken off before sharing the width: 920 with 3 columns and gaps of 10 gives 300
  // each.
  float cw = (W - float(n - 1) * g) / float(n);
  if (cw < 1) cw = W;
  for (int k = 1; k <= cards; ++k) {
    draw_pak_card(m, th, on[k - 1], cw);
    if (k == cards) break;
    // The next card stays on the line until the row holds n cards; then a spacer starts a new row.
    // The break above avoids a gap after the last card.
    if (k % n) ImGui::SameLine(0, g);
    else ImGui::Dummy(ImVec2(1, g));
  }
}

// Writes the heading into the caller's buffer and returns it. `size` must be at least 1, because
// the loop below relies on the terminator.
const char *launcher_pak_card_heading(const LauncherModel *m, int32_t player, char *out, size_t size) {
  const bool on = launcher_model_tpak_enabled(m, player) != 0;
  snprintf(out, size, "%s %d - %s", T("PLAYER"), int(player) + 1, on ? T("Transfer Pak") : T("None"));
  // Only ASCII letters are raised. The bytes of multi-byte UTF-8 characters in a translation lie
  // outside a..z and stay intact.
  for (char *c = out; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
  return out;
}

void draw_pak_card(LauncherModel *m, const LauncherTheme *th, int32_t player, float width) {
  char id[16];
  snprintf(id, sizeof id, "pk%d", int(player));
  // Stays pushed until both children are closed, so the outer one and the bordered inner one are
  // both transparent.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_AutoResizeY)) {
    snprintf(id, sizeof id, "pak%d", int(player));
    if (ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      ImGui::PushID(player);
      const bool on = launcher_model_tpak_enabled(m, player) != 0;
      char head[64];
      eyebrow_tracked(launcher_pak_card_heading(m, player, head, sizeof head));
      if (on) pak_body_transfer(m, th, player);
      ImGui::PopID();
    }
    // ImGui wants EndChild after every BeginChild, even one that returned false, so it stands
    // outside the if.
    ImGui::EndChild();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void pak_body_transfer(LauncherModel *m, const LauncherTheme *th, int32_t player) {
  // The model's pak arrays are indexed by player, so anything outside 0..3 is turned away first.
  if (player < 0 || player > 3) return;
  const ImVec2 start = ImGui::GetCursorPos();
  const float x = start.x, y = start.y;
  const float W = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
  // The column right of the pak picture, which takes 100: a body 420 wide leaves 320. It does not
  // go below 80.
  const float B = std::max(80.0f, W - 100);
  const char *rom = m->settings.tpak_rom[player];
  const bool has_cart = rom[0] != '\0';
  const bool valid = m->tpak_cart_valid[player] != 0;
  const LauncherTpakCart &cart = m->tpak_cart[player];

  fitted_image(g_tpak, 88, 112);
  const float x1 = x + 100;
  ImGui::SetCursorPos(ImVec2(x1, y));
  // Picture 0 stands for an empty slot, unreadable cart data or an unknown kind. Kinds 1 to 4 pick
  // their own picture.
  const int k = (valid && has_cart && cart.cart_kind >= 1 && cart.cart_kind <= 4) ? cart.cart_kind : 0;
  fitted_image(g_cart[k], 28, 28);

  char buf[128];
  // The title read from the cart is preferred; without valid data or a title, the ROM's file name
  // is shown.
  const char *title = !has_cart ? T("Empty") : (valid && cart.cart_title[0]) ? cart.cart_title : base_name(rom);
  ImGui::SetCursorPos(ImVec2(x1 + 32, y + 2));
  // The 32 taken off are the 28 wide cart picture and a gap of 4.
  ui_text_coloured(has_cart ? th->text : th->text_muted, elide_left(title, B - 32, buf, sizeof buf));
  char info[96];
  if (!has_cart) snprintf(info, sizeof info, "%s", T("No cartridge"));
  else if (!valid || !cart.save_info[0]) snprintf(info, sizeof info, "%s", T("No save data"));
  else if (cart.cart_id[0]) snprintf(info, sizeof info, "%s  \xC2\xB7  ID %s", cart.save_info, cart.cart_id);
  else snprintf(info, sizeof info, "%s", cart.save_info);
  ImGui::SetCursorPos(ImVec2(x1 + 32, y + 2 + ImGui::GetTextLineHeight() + 4));
  ui_text_coloured(th->text_muted, elide_left(info, B - 32, buf, sizeof buf));

  ImGui::SetCursorPos(ImVec2(x1, y + 48));
  if (ImGui::Button(has_cart ? T("Change cartridge...") : T("Insert cartridge..."), ImVec2(B, 28)))
    ui_pick_file(m, T("Select Game Boy cartridge"), {"*.gb", "*.gbc"}, T("Game Boy cartridge (.gb .gbc)"),
                 [m, player](const char *path) {
                   // A null path leaves the current cartridge in place.
                   if (path) launcher_model_set_tpak_rom(m, player, path);
                 });
  if (!has_cart) {
    ImGui::SetCursorPos(ImVec2(x, y + 122));
    ImGui::Dummy(ImVec2(0, 0));  // the card grows to the cursor
    return;
  }
  ImGui::SetCursorPos(ImVec2(x1, y + 80));
  if (ImGui::Button(T("Remove"), ImVec2(B, 26))) {
    launcher_model_clear_tpak(m, player);
    // Clearing also clears the pak state: the player keeps an empty Transfer Pak.
    if (!launcher_model_tpak_enabled(m, player)) launcher_model_toggle_tpak(m, player);
  }
  ImGui::SetCursorPos(ImVec2(x, y + 122));
  ui_text_coloured(th->text_muted, T("Battery save"));
  // An empty save path means the default. "Use default" below returns to it by storing an empty
  // string.
  const char *save = m->settings.tpak_save[player];
  char sbuf[160];
  ui_text_coloured(th->text, elide_left(save[0] ? base_name(save) : T("Default (runtime chooses)"), W, sbuf, sizeof sbuf));
  // Two buttons and the gap between them fill the width W.
  const float half = (W - th->space_s) / 2;
  if (ImGui::Button(T("Browse save..."), ImVec2(half, 26)))
    ui_pick_file(m, T("Select battery save"), {"*.srm"}, T("Game Boy battery save (.srm)"), [m, player](const char *path) {
      if (path) launcher_model_set_tpak_save(m, player, path);
    });
  ImGui::SameLine(0, th->space_s);
  if (ImGui::Button(T("Use default"), ImVec2(half, 26))) launcher_model_set_tpak_save(m, player, "");
}

// The model only offers a toggle, so each entry acts only when it differs from the current state.
// Without these tests, picking the entry already chosen would switch the pak the other way.
void pak_kind_picker(LauncherModel *m, int32_t player, float width) {
  ImGui::PushID("pak");
  const bool on = launcher_model_tpak_enabled(m, player) != 0;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", on ? T("Transfer Pak") : T("None"))) {
    if (ImGui::Selectable(T("None"), !on) && on) launcher_model_toggle_tpak(m, player);
    if (ImGui::Selectable(T("Transfer Pak"), on) && !on) launcher_model_toggle_tpak(m, player);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

// ---- memory cards ----

void panel_save_memcard_form(LauncherModel *m, const LauncherTheme *th) {
  // Only 1 or 2 slots are accepted from the profile; anything else, or no profile, gives 2.
  const int slots = (m->profile && (m->profile->save_slots == 1 || m->profile->save_slots == 2)) ? m->profile->save_slots : 2;
  const float g = th->space_s, W = ImGui::GetContentRegionAvail().x;
  const float C = std::min(W, 300.0f);
  // Cards are 300 wide, or less in a narrow window. With a gap of 8, a width of 620 gives 628 /
  // 308, so two side by side; 500 gives one per row.
  const int n = std::clamp(int(std::floor((W + g) / (C + g))), 1, slots);
  // With 180 or less of height left, filling is dropped and the cards size themselves to their
  // content.
  if (ImGui::GetContentRegionAvail().y <= 180) g_save_fill_h = false;
  const bool fill = g_save_fill_h;
  const float Hf = ImGui::GetContentRegionAvail().y;
  for (int i = 0; i < slots; ++i) {
    if (i % n == 0) {
      if (i) ImGui::Dummy(ImVec2(1, g));
    } else {
      ImGui::SameLine(0, g);
    }
    char id[16];
    snprintf(id, sizeof id, "mcc%d", i);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (ImGui::BeginChild(id, ImVec2(C, fill ? Hf : 0), fill ? 0 : ImGuiChildFlags_AutoResizeY)) {
      snprintf(id, sizeof id, "mcp%d", i);
      const ImGuiChildFlags cf = ImGuiChildFlags_Borders | (fill ? 0 : ImGuiChildFlags_AutoResizeY);
      const ImGuiWindowFlags wf = fill ? (ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse) : 0;
      // A height of -1 makes ImGui use the remaining height less one pixel; 0 together with
      // auto-resize follows the content.
      if (ImGui::BeginChild(id, ImVec2(C, fill ? -1.0f : 0.0f), cf, wf)) draw_memcard_slot(m, th, i);
      ImGui::EndChild();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }
  // Cleared only after the loop, because draw_memcard_slot reads the flag for each card. The
  // request thus holds for a single drawing.
  g_save_fill_h = false;
}

void draw_memcard_slot(LauncherModel *m, const LauncherTheme *th, int32_t i) {
  if (i < 0 || i > 1) return;
  ImGui::PushID(i);
  // Read once at the top, so a click on the checkbox changes the name colour and the dimming only
  // from the next frame.
  const bool E = m->settings.memcard_enabled[i] != 0;
  const float A = ImGui::GetContentRegionAvail().x;
  const ImVec2 p0 = ImGui::GetCursorPos();
  const uint32_t M = launcher_model_memcard_blocks_used(m, i);
  const bool fill = g_save_fill_h;
  float b = 108;
  // When filling, the picture grows until its default shape would take half the width or 110 of
  // height is left below it, within 92 to 200. With A at 280 and 400 of height, that is min(155.1,
  // 290), so about 155.
  if (fill) b = std::clamp(std::min(A * 0.5f * 1.1081082f, ImGui::GetContentRegionAvail().y - 110), 92.0f, 200.0f);
  float pic_w;
  if (present(g_memcard)) {
    pic_w = b * float(g_memcard.w) / float(g_memcard.h);
    ImGui::Image(tex_of(g_memcard), ImVec2(pic_w, b));
  } else {
    // A missing picture still reserves its usual shape, so the text beside it keeps its place.
    pic_w = b * 0.902439f;
    ImGui::Dummy(ImVec2(pic_w, b));
  }
  const float x = p0.x + pic_w + 14;
  ImGui::SetCursorPos(ImVec2(x, p0.y));
  bool e = E;
  if (ImGui::Checkbox(T("Enabled"), &e)) launcher_model_toggle_memcard(m, i);
  char name[40];
  // The buffer cuts longer file names to 39 bytes.
  if (m->settings.memcard_path[i][0]) snprintf(name, sizeof name, "%s", base_name(m->settings.memcard_path[i]));
  else snprintf(name, sizeof name, "%s %d", T("Memory Card"), int(i) + 1);
  const float name_y = p0.y + ImGui::GetFrameHeight() + 10;
  ImGui::SetCursorPos(ImVec2(x, name_y));
  ui_text_coloured(E ? th->accent : th->text_muted, name);
  char count[24];
  snprintf(count, sizeof count, "%d / 15", launcher_memcard_block_count(M));
  ImGui::SetCursorPos(ImVec2(x, name_y + ImGui::GetTextLineHeight() + 6));
  ui_text_coloured(th->text_muted, count);

  ImGui::SetCursorPos(ImVec2(p0.x, p0.y + b + 14));
  // Fades the block strip and the buttons of a disabled card. Alpha only changes the look, so the
  // buttons still work.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (E ? 1.0f : 0.4f));
  // 15 squares with 14 gaps of 4 make up the 56: a width of 300 gives (300 - 56) / 15, about 16.3.
  // The cap is 18.
  const float L = std::min(18.0f, (A - 56) / 15);
  const ImVec2 s = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  // Read after the push above, because shapes added to the draw list do not pick up the style
  // alpha by themselves.
  const float alpha = ImGui::GetStyle().Alpha;
  for (int j = 0; j < 15; ++j) {
    const ImVec2 a(s.x + float(j) * (L + 4), s.y), z(a.x + L, a.y + L);
    dl->AddRectFilled(a, z, ui_u32(((M >> j) & 1u) ? th->accent : th->control, alpha), 3);
    dl->AddRect(a, z, ui_u32(th->border, alpha), 3, 0, 1);
  }
  // Draw list shapes do not move the cursor, so this reserves their room for the layout.
  ImGui::Dummy(ImVec2(15 * L + 56, L));
  const float Bw = (A - th->space_s) / 2;
  // When filling, the spacer takes all the remaining height except the 32 for the buttons, which
  // puts them at the bottom of the card.
  ImGui::Dummy(ImVec2(1, fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32) : 16));
  if (ImGui::Button(T("Browse"), ImVec2(Bw, 32)))
    ui_pick_file(m, T("Select memory card image"), memcard_patterns(), T("PS1 memory card (.mcd .mcr .mc)"),
                 [m, i](const char *path) {
                   if (path) launcher_model_set_memcard_path(m, i, path);
                 });
  ImGui::SameLine(0, th->space_s);
  // Unlike "Browse", this asks for a file to save to, and the model creates the new card at that
  // path. A null path creates nothing.
  if (ImGui::Button(T("New"), ImVec2(Bw, 32))) {
    PickRequest r;
    r.kind = save_file;
    r.title = T("Create new memory card");
    r.patterns = memcard_patterns();
    r.filter_label = T("PS1 memory card (.mcd)");
    r.embedded = false;
    r.on_pick = [m, i](const char *path) {
      if (path) launcher_model_new_memcard(m, i, path);
    };
    ui_pick(m, std::move(r));
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// ---- system ----

bool avail_system(const LauncherModel *m) { return launcher_model_bios_applies(m) != 0; }

// Returns null when the model names no BIOS; request_bios_picker then uses its general title.
const char *named_bios_picker_title(const LauncherModel *m) {
  if (!m || !m->bios_name) return nullptr;
  snprintf(s_bios_title, sizeof s_bios_title, "%s %s", T("Select"), m->bios_name);
  return s_bios_title;
}

void request_bios_picker(LauncherModel *m, const char *title, bool embedded) {
  PickRequest r;
  r.kind = open_file;
  r.title = title ? title : T("Select BIOS file");
  r.patterns = {"*.bin", "*.rom", "*.bios"};
  r.filter_label = T("BIOS image (.bin .rom .bios)");
  r.embedded = embedded;
  // The choice goes to the model as a request, and a null path changes nothing.
  r.on_pick = [m](const char *path) {
    if (path) launcher_model_request_bios_path(m, path);
  };
  ui_pick(m, std::move(r));
}

void panel_system_draw(LauncherModel *m, const LauncherTheme *th) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  if (ImGui::BeginChild("system", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked(T("SYSTEM"));
    const char *sel = m->settings.bios_path;
    const bool has_sel = sel[0] != '\0';
    char buf[192];
    // With a named BIOS the panel shows a status line and can fall back on an automatic search.
    // Without one, the other branch words its texts by profile.
    if (m->bios_name) {
      label_row(th, "BIOS");
      const char *value = has_sel ? sel : (m->bios_usable ? T("Found automatically") : T("Not selected"));
      // Room for the path after the 120 wide button and its gap, but never under 50.
      const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 120 - th->space_s);
      ui_text_coloured(has_sel ? th->text : th->text_muted, elide_left(value, room, buf, sizeof buf));
      ImGui::SameLine(right_edge() - 120);
      if (ImGui::Button(T("Select BIOS..."), ImVec2(120, 34))) request_bios_picker(m, named_bios_picker_title(m), false);
      char status[320];
      if (m->bios_usable) {
        if (m->bios_message[0]) snprintf(status, sizeof status, "%s", m->bios_message);
        else snprintf(status, sizeof status, "%s %s", m->bios_name, T("OK"));
        // A usable BIOS can still carry an error, in which case its message is shown in the
        // warning colour.
        ui_text_wrapped_coloured(m->bios_error ? th->warning : th->success, status);
      } else {
        if (m->bios_message[0]) snprintf(status, sizeof status, "%s", m->bios_message);
        else snprintf(status, sizeof status, "%s %s", m->bios_name, T("required"));
        ui_text_wrapped_coloured(th->warning, status);
      }
      if (has_sel) {
        // An empty path drops the selection; the other buttons that clear the BIOS do the same.
        if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        if (ImGui::IsItemHovered()) {
          char tip[320];
          // The translated text serves as the format string, so each translation must keep its
          // single %s.
          snprintf(tip, sizeof tip, T("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                   m->bios_name);
          ImGui::SetTooltip("%s", tip);
        }
      }
    } else {
      const char *key = (m->profile && m->profile->key) ? m->profile->key : "";
      const bool gba = !strcmp(key, "gba"), psx = !strcmp(key, "psx");
      label_row(th, "BIOS");
      const char *value = has_sel ? sel : gba ? T("Retail GBA BIOS required") : T("OpenBIOS");
      const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - th->space_s);
      ui_text_coloured(has_sel ? th->text : th->text_muted, elide_left(value, room, buf, sizeof buf));
      ImGui::SameLine(right_edge() - 96);
      if (ImGui::Button(T("Browse"), ImVec2(96, 34)))
        request_bios_picker(m, gba ? T("Select Game Boy Advance BIOS (gba_bios.bin)") : T("Select BIOS file"), false);
      // "psx" always gets its button, greyed out when nothing is selected; other profiles get
      // "Clear" only when there is something to clear.
      if (has_sel || psx) {
        // Lines the buttons up under the value, past the "BIOS" label and its gap.
        const float indent = ImGui::CalcTextSize(T("BIOS")).x + th->space_m;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        if (psx) {
          ImGui::BeginDisabled(!has_sel);
          if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
          ImGui::EndDisabled();
          // ImGui reports no hover for a disabled item without this flag, and the tooltip is what
          // explains why the button is greyed out.
          if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", has_sel ? T("Switch to bundled OpenBIOS (no rebuild).") : T("OpenBIOS is already selected."));
          if (m->pgo_optimize) {
            ImGui::Dummy(ImVec2(1, 14));
            ui_text_wrapped_coloured(th->text_muted,
                                     T("Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                       "Safe for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
            ImGui::Dummy(ImVec2(1, 8));
            // Needs a loaded disc image with a path and a real name, "--" being the placeholder,
            // and no build job running. The tooltip names a running job first, otherwise the
            // missing disc.
            const bool ready = m->rom_loaded == 1 && m->rom_path[0] && strcmp(m->rom_name, "--") != 0 && m->job_running != 1;
            ImGui::BeginDisabled(!ready);
            if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
            ImGui::EndDisabled();
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
              if (ready)
                ImGui::SetTooltip("%s", T("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. "
                                          "Uses existing generated C (no setup wizard)."));
              else
                ImGui::SetTooltip("%s", m->job_running == 1 ? T("A build job is already running.") : T("Select a disc image first."));
            }
          }
        } else {
          if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
          if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", gba ? T("Remove this selection. A retail GBA BIOS is required before the game can launch.")
                                        : T("Stop using this BIOS and go back to the one included with this build."));
        }
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// ---- solar sensor ----

bool avail_solar(const LauncherModel *m) { return m && m->solar_offered; }

void panel_solar_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("solar", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked(T("SOLAR SENSOR"));
    draw_solar_controls(m, th);
  }
  ImGui::EndChild();
}

namespace {

// One editable text row: the value or its placeholder, "Edit"; while editing the field, "Save" and "Cancel".
template <size_t N>
void edit_row(LauncherModel *m, const LauncherTheme *th, const char *label, const char *value, const char *empty,
              bool &editing, char (&buf)[N], const char *input_id, float min_w, const char *edit_id,
              const char *save_id, const char *cancel_id, void (*setter)(LauncherModel *, const char *)) {
  label_row(th, label);
  if (!editing) {
    if (value[0]) ui_text_coloured(th->text, value);
    else ui_text_coloured(th->text_muted, T(empty));
    ImGui::SameLine(right_edge() - 78);
    if (ImGui::Button(T(edit_id), ImVec2(78, 28))) {
      // Works on a copy of the value, cut to fit the buffer. The model sees nothing until the edit
      // is saved.
      snprintf(buf, N, "%s", value);
      editing = true;
    }
    return;
  }
  // Leaves room for two buttons of 78 and their gaps, but keeps the field at least min_w wide.
  ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * th->space_s));
  // With this flag the call returns true only when Enter is pressed, which saves at once. The Save
  // button is left out for that one frame.
  const bool entered = ImGui::InputText(input_id, buf, N, ImGuiInputTextFlags_EnterReturnsTrue);
  bool save = entered;
  if (!entered) {
    ImGui::SameLine(0, th->space_s);
    save = ImGui::Button(T(save_id), ImVec2(78, 28));
  }
  ImGui::SameLine(0, th->space_s);
  const bool cancel = ImGui::Button(T(cancel_id), ImVec2(78, 28));
  // Saving wins over cancelling. A cancelled text stays in the buffer, but the next "Edit"
  // overwrites it.
  if (save) {
    setter(m, buf);
    editing = false;
  } else if (cancel) {
    editing = false;
  }
}

}  // namespace

void draw_solar_controls(LauncherModel *m, const LauncherTheme *th) {
  // Source 0 is live and anything else counts as fixed. Fixed shows only the level slider; live
  // shows the postal code, country and full sun rows.
  const bool live = m->settings.solar_source == 0;
  label_row(th, "Light source");
  ImGui::SameLine(right_edge() - 192 - th->space_s);
  // ImGui builds the button's ID only from what follows "###", so it stays the same when the check
  // mark or the translation changes.
  const std::string live_text = std::string(T("Live")) + (live ? " \xE2\x9C\x93" : "") + "###live";
  const std::string fixed_text = std::string(T("Fixed")) + (!live ? " \xE2\x9C\x93" : "") + "###fixed";
  if (ImGui::Button(live_text.c_str(), ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Read the current sunlight where you are."));
  ImGui::SameLine(0, th->space_s);
  if (ImGui::Button(fixed_text.c_str(), ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Hold a chosen level. Makes no network request."));
  ImGui::Dummy(ImVec2(1, 4));
  if (!live) {
    label_row(th, "Level");
    ImGui::SameLine(right_edge() - 200);
    // A stored level outside 0..8 is shown at the nearest end; the model is written only when the
    // slider moves.
    int level = std::clamp(int(m->settings.solar_level), 0, 8);
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8", ImGuiSliderFlags_AlwaysClamp))
      launcher_model_set_solar_manual_step(m, level);
    return;
  }
  edit_row(m, th, "Postal code", m->settings.solar_postal_code, "(not set \xE2\x80\x94 sensor stays dark)", s_zip_editing,
           s_zip_buf, "##solarzip", 80, "Edit", "Save", "Cancel", launcher_model_set_solar_zip);
  ImGui::Dummy(ImVec2(1, 4));
  // The "##cc" endings are not displayed. They keep these buttons' IDs apart from those of the
  // postal code row.
  edit_row(m, th, "Country", m->settings.solar_country, "us", s_cc_editing, s_cc_buf, "##solarcc", 60, "Edit##cc",
           "Save##cc", "Cancel##cc", launcher_model_set_solar_country);
  ImGui::Dummy(ImVec2(1, 4));
  label_row(th, "Full sun");
  ImGui::SameLine(right_edge() - 200);
  // A stored value of 0 or less shows as 900, which is not saved until the slider is moved.
  int full = m->settings.solar_full_sun > 0 ? int(m->settings.solar_full_sun) : 900;
  ImGui::SetNextItemWidth(200);
  // AlwaysClamp also holds values typed in with Ctrl+click to 300..1200.
  if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2", ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_solar_full_sun(m, full);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", T("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
}
