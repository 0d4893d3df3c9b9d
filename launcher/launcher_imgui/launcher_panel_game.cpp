// The home page's game card: box art (or a drawn cartridge) sized to what the
// page leaves, the ROM headline or the disc verdict, the file rows, the
// browse buttons, and the offers, links and saves beneath.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"

namespace {

bool set(const char *s) { return s && s[0]; }

bool disc_based(const LauncherModel *m) { return m->profile && m->profile->feature_flags[kProfileFlagDiscBased]; }

const char *item_word(const LauncherModel *m) { return set(m->item_word) ? m->item_word : "ROM"; }

// The host's region text: its subtitle without the parentheses it comes in.
std::string region_text(const LauncherModel *m) {
  // "(USA)" becomes "USA". The size test guards front() and back() against an empty string; "()"
  // gives an empty text, and draw_file_rows then leaves the row out.
  std::string s = m->subtitle ? m->subtitle : "";
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
  return s;
}

// Both draw_art, which reserves the height, and draw_file_rows, which draws the button, ask this,
// so the two agree.
bool builtin_offered(void) { return g_native_picker_failed || !launcher_native_file_picker_available(); }

// Height of the text when wrapped at w, for blocks whose line count is not known beforehand.
float wrapped_height(const char *text, float w) {
  return ImGui::CalcTextSize(text, nullptr, false, w).y;
}

void draw_cartridge(ImVec2 at, float w, float h, const LauncherTheme &th) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float bw = std::min(w, 0.72f * h);
  const ImVec2 b0(at.x + (w - bw) * 0.5f, at.y), b1(b0.x + bw, b0.y + h);
  dl->AddRectFilled(b0, b1, ui_u32(th.card), 6);
  dl->AddRect(b0, b1, ui_u32(th.border), 6);
  const float L = 0.52f * bw, lh = 1.04f * L;
  const ImVec2 l0(b0.x + (bw - L) * 0.5f, b0.y + (h - lh) * 0.5f), l1(l0.x + L, l0.y + lh);
  dl->AddRectFilled(l0, l1, ui_u32(th.accent_deep), 0.1f * L);
  // Three tabs, each 12% of the label's width. They start at 20, 44 and 68%, so the last ends at
  // 80% and the margins left and right are equal.
  for (float f : {0.20f, 0.44f, 0.68f}) {
    const float x = l0.x + f * L;
    dl->AddRectFilled(ImVec2(x, l0.y - 0.05f * lh), ImVec2(x + 0.12f * L, l0.y + 0.1f * lh), ui_u32(th.accent),
                      0.03f * L);
  }
  dl->AddRectFilled(ImVec2(l0.x + 0.16f * L, l0.y + 0.3f * lh), ImVec2(l1.x - 0.16f * L, l1.y - 0.16f * lh),
                    ui_u32(th.surface), 0.04f * L);
}

// The picture comes first but gets only what the rest of the card leaves, so the heights of
// everything drawn later are added up beforehand. A block added to or changed in the card needs
// its share changed here under the same condition, or the card outgrows the visible height.
void draw_art(const LauncherModel *m, const LauncherTheme &th, float W) {
  const ImGuiStyle &st = ImGui::GetStyle();
  float rest = disc_based(m) ? 318 : 198;
  if (launcher_model_disc_count(m) > 1) rest += 62;
  if (m->sram_offered) rest += 96;
  if (set(m->password_text_path) || set(m->password_record_path)) rest += 96;
  if (launcher_model_bios_missing(m)) rest += 110;
  if (m->msu1_patch_offer == 1) rest += 198;
  if (builtin_offered()) rest += 84;
  // The host's messages may wrap to any number of lines, so they are measured at the card's width
  // instead of being given a fixed share.
  if (m->job_error[0]) rest += wrapped_height(m->job_error, W) + st.ItemSpacing.y;
  // Only draw_headline shows this message, and that runs for games that are not disc based; the 40
  // allows for what it puts around the text.
  if (!disc_based(m) && m->rom_message[0]) rest += wrapped_height(m->rom_message, W) + 40;
  // The host's link buttons and action button sit in the card too.
  for (int i = 0; m->links && i < m->link_count; ++i)
    if (set(m->links[i].label) && set(m->links[i].url)) rest += 4 + 30 + 2 * st.ItemSpacing.y;
  if (m->action_callback && set(m->action_label) && !m->in_game) rest += 8 + 34 + 2 * st.ItemSpacing.y;
  const float H = launcher_game_art_height(g_game_visible_h, st.WindowPadding.y, rest);
  // Too little room for a picture: neither it nor the gap beneath is drawn.
  if (H <= 0) return;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The sizes must be positive because launcher_game_art_size divides by both. Without a usable
  // image the cartridge is drawn instead.
  if (g_boxart.id && g_boxart.w > 0 && g_boxart.h > 0) {
    float aw = 0, ah = 0;
    launcher_game_art_size(g_boxart.w, g_boxart.h, H, W, &aw, &ah);
    const ImVec2 p0(at.x + (W - aw) * 0.5f, at.y), p1(p0.x + aw, p0.y + ah);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(ImTextureRef(reinterpret_cast<ImTextureID>(g_boxart.texture)), p0, p1, ImVec2(0, 0),
                        ImVec2(1, 1), IM_COL32_WHITE, 4);
    dl->AddRect(p0, p1, ui_u32(th.border), 4, 0, 1);
    // Painting through the draw list does not move the layout cursor, so the dummy claims the
    // space. It uses the fitted height, which is below H when the card's width was the limit.
    ImGui::Dummy(ImVec2(W, ah));
  } else {
    draw_cartridge(at, W, H, th);
    ImGui::Dummy(ImVec2(W, H));
  }
  ImGui::Dummy(ImVec2(0, 10));
}

void draw_headline(LauncherModel *m, const LauncherTheme &th, float W) {
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  const bool ok = launcher_model_rom_verified(m) != 0;
  const float h = ImGui::GetTextLineHeight();
  // The mark counts as one line height wide, and the 6 is the same gap as in SameLine below; both
  // must match for the line to sit centred.
  const float line_w = h + 6 + ImGui::CalcTextSize(headline).x;
  // A headline wider than the card starts at the left edge instead of being pushed out of it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - line_w) * 0.5f));
  state_mark(ok, &th);
  ImGui::SameLine(0, 6);
  ui_text_coloured(ok ? th.success : th.warning, headline);
  if (m->rom_message[0]) {
    ImGui::Dummy(ImVec2(0, 4));
    ui_text_wrapped_coloured(th.text_muted, m->rom_message);
    if (ImGui::SmallButton("Copy details")) {
      char report[2048];
      // The report is built only on the click, not in each frame.
      launcher_model_rom_report(m, report, sizeof report);
      ImGui::SetClipboardText(report);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy this file's checksums and the required ROM");
  }
}

void draw_file_rows(LauncherModel *m, const LauncherTheme &th, float W) {
  ImGui::Dummy(ImVec2(0, 10));
  const std::string region = region_text(m);
  if (ImGui::BeginTable("meta", 2)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    // The host's region is that of the dump it expects: said of a verified file only.
    if (!disc_based(m) && !region.empty() && launcher_model_rom_verified(m)) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ui_text_coloured(th.text_muted, "Region");
      ImGui::TableSetColumnIndex(1);
      ImGui::TextUnformatted(region.c_str());
    }
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui_text_coloured(th.text_muted, "File");
    ImGui::TableSetColumnIndex(1);
    char shown[256];
    // The available width is asked for inside the cell, so it is that of the value column and not
    // of the whole card.
    elide_left(m->rom_name[0] ? m->rom_name : "(none)", ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 12));

  const char *const *patterns = nullptr;
  int count = 0;
  const char *label = nullptr;
  // Looked up once, then used by both the desktop picker and the built-in one, so the two filter
  // alike.
  launcher_game_file_patterns(m, &patterns, &count, &label);
  char caption[48];
  launcher_game_browse_label(m, caption, sizeof caption);
  if (ImGui::Button(caption, ImVec2(W, 34))) {
    char title[96];
    const int disc = launcher_model_disc_number(m, launcher_model_disc_selected(m));
    // The number appears only when the game has several discs and the selected one has a number of
    // at least 1, for example "Select Disc 2" with the item word "Disc".
    if (launcher_model_disc_count(m) > 1 && disc >= 1)
      std::snprintf(title, sizeof title, "Select %s %d", item_word(m), disc);
    else
      std::snprintf(title, sizeof title, "Select %s%s", item_word(m), m->sbi_pair ? " / SBI" : "");
    request_rom_picker(m, title, patterns, count, label, false);
  }
  if (builtin_offered()) {
    ui_text_wrapped_coloured(th.text_muted, g_native_picker_failed ? "The desktop file picker could not run."
                                                                   : "No desktop file picker (zenity/kdialog) found.");
    char builtin[64];
    std::snprintf(builtin, sizeof builtin, "Browse For %s (built-in)", item_word(m));
    if (ImGui::Button(builtin, ImVec2(W, 28))) {
      char title[64];
      std::snprintf(title, sizeof title, "Select %s", item_word(m));
      PickRequest r = rom_pick_request(m, title, patterns, count, label, false);
      // This runs when the browser finishes, after this function has returned, so it captures the
      // model pointer by value and the model must still exist then. A null path changes nothing.
      r.on_pick = [m](const char *path) {
        if (path) launcher_model_set_rom(m, path);
      };
      open_builtin_picker(m, std::move(r));
    }
  }
}

void draw_offers(LauncherModel *m, const LauncherTheme &th) {
  if (launcher_model_bios_missing(m)) {
    ImGui::Dummy(ImVec2(0, 10));
    char required[128];
    std::snprintf(required, sizeof required, "%s %s", "BIOS", "required");
    ui_text_wrapped_coloured(th.warning, required);
    if (set(m->bios_note)) ui_text_wrapped_coloured(th.text_muted, m->bios_note);
    ui_text_wrapped_coloured(th.text_muted, "Select it in Settings > System.");
  }
  if (m->job_error[0]) ui_text_wrapped_coloured(th.warning, m->job_error);
  // The same test as in draw_art, which reserves 198 pixels for this block. It is drawn for as
  // long as the model keeps the offer at 1.
  if (m->msu1_patch_offer == 1) {
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui_col(th.card));
    ImGui::PushStyleColor(ImGuiCol_Border, ui_col(th.warning));
    if (ImGui::BeginChild("msu1_patch_block", ImVec2(0, 0),
                          ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY, ImGuiWindowFlags_NoScrollbar)) {
      ui_text_coloured(th.warning, "MSU-1 patch available");
      ui_text_wrapped_coloured(th.text_muted,
                               set(m->msu1_note) ? m->msu1_note
                                                 : "An MSU-1 patch exists for this game. Patch a copy beside your "
                                                   "ROM (the original is never modified)?");
      ImGui::Dummy(ImVec2(0, 8));
      if (ImGui::Button("Patch ROM", ImVec2(-1, 32))) launcher_model_apply_msu1_patch(m);
      ImGui::Dummy(ImVec2(0, th.space_xs));
      if (ImGui::Button("Skip (Play Unpatched)", ImVec2(-1, 32))) launcher_model_skip_msu1_patch(m);
    }
    // EndChild is due whatever BeginChild returned, and the two colours pushed before the child
    // come off after it.
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
  }
}

}  // namespace

// The host's own patterns win, then the profile's, then none. The three outputs come from one
// source together, and a null pattern list is given with a count of 0, so a caller may loop over
// the count without a test.
void launcher_game_file_patterns(const LauncherModel *m, const char *const **patterns, int *count, const char **label) {
  if (m->rom_patterns && m->rom_pattern_count > 0) {
    *patterns = m->rom_patterns;
    *count = m->rom_pattern_count;
    *label = m->rom_picker_filter;
  } else if (m->profile) {
    *patterns = m->profile->rom_patterns;
    *count = m->profile->rom_patterns ? m->profile->rom_pattern_count : 0;
    *label = m->profile->picker_filter;
  } else {
    *patterns = nullptr;
    *count = 0;
    *label = nullptr;
  }
}


// At most 368, and 0 for anything under 96. With 600 visible and a padding of 12, a rest of 198
// leaves 378 and gives 368; a rest of 490 leaves 86 and gives 0.
float launcher_game_art_height(float visible_h, float padding_y, float rest_h) {
  const float h = std::min(368.0f, visible_h - 2 * padding_y - rest_h);
  return h < 96 ? 0 : h;
}

// Fits the height first and falls back to the width, keeping the image's proportions. An image of
// 400 by 300 at height 300 would be 400 wide; in a card of 320 it becomes 320 by 240. Both image
// sizes must be above 0.
void launcher_game_art_size(int32_t image_w, int32_t image_h, float art_h, float card_w, float *w, float *h) {
  *w = art_h * float(image_w) / float(image_h);
  *h = art_h;
  if (*w > card_w) {
    *w = card_w;
    *h = card_w * float(image_h) / float(image_w);
  }
}

// The label is put together in a local buffer and then copied to the caller's size. With the item
// word "Disc", disc 2 of several and an SBI pair it reads "Browse For Disc 2 / SBI".
void launcher_game_browse_label(const LauncherModel *m, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  char text[48];
  const int disc = launcher_model_disc_number(m, launcher_model_disc_selected(m));
  if (launcher_model_disc_count(m) > 1 && disc >= 1)
    std::snprintf(text, sizeof text, "%s %s %d", "Browse For", item_word(m), disc);
  else
    std::snprintf(text, sizeof text, "%s %s", "Browse For", item_word(m));
  if (m->sbi_pair) lm_appendf(text, sizeof text, "%s", " / SBI");
  lm_copy(out, out_size, text);
}

void panel_game_draw(LauncherModel *m, const LauncherTheme *theme) {
  const LauncherTheme &th = *theme;
  // Without the fill flag the card grows with its content; with it, the zero size makes the child
  // take the height that remains.
  const ImGuiChildFlags flags = ImGuiChildFlags_Borders | (g_game_fill_h ? 0 : ImGuiChildFlags_AutoResizeY);
  if (ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
    const float W = ImGui::GetContentRegionAvail().x;
    // Has to stay first: it sizes the picture for the blocks that follow, with the same width W.
    draw_art(m, th, W);
    if (disc_based(m))
      draw_verdict_block(m, &th, W);
    else
      draw_headline(m, th, W);
    draw_file_rows(m, th, W);
    draw_offers(m, th);
    draw_game_links(m, &th, W, false);
    // The save row appears for save RAM or for either password file; draw_art reserves height
    // under these same conditions.
    if (m->sram_offered || set(m->password_text_path) || set(m->password_record_path)) {
      ImGui::Dummy(ImVec2(0, 8));
      ImGui::PushStyleColor(ImGuiCol_Separator, ui_col(th.border));
      ImGui::Separator();
      ImGui::PopStyleColor();
      ImGui::Dummy(ImVec2(0, 6));
      draw_save_row(m, &th);
    }
  }
  ImGui::EndChild();
}
