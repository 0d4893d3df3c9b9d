/*
 * Draws the settings menu with Dear ImGui and feeds clicks, hovering and typed text back into the
 * same state that button presses drive. On each call the renderer derives a layout from the theme
 * and display size, dims the game, opens one centred window and shows sections and items either
 * side by side or one at a time. Selection, folder depth, text entry and the status countdown all
 * live in RecompRuntimeUi, so the widgets hold no navigation state of their own. It must run
 * between ImGui's NewFrame and Render, with that state alive until the call returns.
 */
#include "launcher/runtime_ui/runtime_ui_imgui.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "launcher/runtime_ui/runtime_ui_state.h"

namespace {

ImVec4 col(const LauncherColour &c, float alpha_mul = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_mul); }

// The theme is a private copy that touch mode may scale. two_pane is the window width from which
// sections and items fit side by side, and largest caps the window size before the margins are
// considered.
struct Layout {
  LauncherTheme theme;
  bool touch;
  float margin, two_pane;
  ImVec2 largest;
};

Layout layout_for(const RecompRuntimeUi *ui, ImVec2 display) {
  Layout l{launcher_theme_by_name(ui->config.theme_key), (ui->config.layout_flags & RECOMP_RUNTIME_UI_TOUCH) != 0,
           24.0f, 640.0f, ImVec2(780.0f, 680.0f)};
  if (l.touch) {
    const float m = std::min(display.x, display.y);
    LauncherTheme &t = l.theme;
    // One factor scales spacing, rounding and row height together, so proportions hold. With a
    // short side of 1280 the target is 0.085 * 1280 = 108.8, and row_height ends up at exactly
    // that, whatever the theme started with. It has to be computed before row_height is multiplied
    // below.
    const float k = std::clamp(0.085f * m, 92.0f, 124.0f) / t.row_height;
    t.space_s *= k;
    t.space_m *= k;
    t.space_l *= k;
    t.rounding_s *= k;
    t.rounding_l *= k;
    t.row_height *= k;
    l.margin = std::max(0.025f * m, 20.0f);
    l.two_pane = 900.0f;
    // With the cap equal to the display, only the margins limit a touch window.
    l.largest = display;
  }
  return l;
}

// Shared by the open and the closed menu. The window takes no input, focus or navigation, so a
// toast over a running game cannot steal clicks or keys.
void draw_toast(const RecompRuntimeUi *ui, const LauncherTheme &t) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x <= 0 || display.y <= 0) return;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, t.space_l), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.rounding_l);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_l, t.space_m));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, col(t.link, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##recomp-runtime-ui-toast", nullptr, flags)) {
    if (ui->toast_title[0]) ImGui::TextColored(col(t.link), "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
    if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
  }
  // End is due even when Begin returned false, and the pops must match the three colours and three
  // style variables pushed above.
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

// In list mode a click enters the section. Beside the items a click merely selects it, and does
// nothing on the current one. Hovering selects in both modes, so the item pane follows the mouse.
void draw_sections(RecompRuntimeUi *ui, const LauncherTheme &t, bool list_mode) {
  for (uint64_t s = 0; s < ui->section_count; s++) {
    ImGui::PushID(int(s));
    const bool current = s == ui->section;
    if (ImGui::Selectable(ui->sections[s], current, 0, ImVec2(0, t.row_height))) {
      if (list_mode)
        recomp_runtime_ui_enter_section(ui, s);
      else if (!current)
        runtime_ui_select_section(ui, s);
    } else if (ImGui::IsItemHovered() && !current) {
      runtime_ui_select_section(ui, s);
    }
    ImGui::PopID();
  }
}

// The value text the rows show in this renderer (wider words than the
// software font's).
void value_text(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, char *out, size_t size) {
  if (item->kind == RECOMP_RUNTIME_UI_TEXT) {
    recomp_runtime_ui_current_text(ui, item, out, size);
    // An empty string gets a placeholder, so an unset text row still shows something to click on.
    if (!out[0]) std::snprintf(out, size, "(not set)");
    return;
  }
  if (item->kind == RECOMP_RUNTIME_UI_ACTION) {
    std::snprintf(out, size, "OPEN");
    return;
  }
  int32_t v = 0;
  if (!recomp_runtime_ui_current_value(ui, item, &v)) {
    std::snprintf(out, size, "Unavailable");
    return;
  }
  if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) {
    std::snprintf(out, size, "%s", v ? "On" : "Off");
    return;
  }
  if (item->kind == RECOMP_RUNTIME_UI_CHOICE && item->choice_labels) {
    const char *label = nullptr;
    if (item->choice_values) {
      // Explicit values are searched in order and the first match wins: with values {10, 20, 40},
      // v = 20 gives label 1. A matched entry with a null label becomes an empty string, which
      // stops the search and keeps it distinct from no match, shown as "Unavailable".
      for (uint64_t i = 0; i < item->choice_count && !label; i++)
        if (item->choice_values[i] == v) label = item->choice_labels[i] ? item->choice_labels[i] : "";
    } else if (v >= item->min && uint64_t(int64_t(v) - item->min) < item->choice_count) {
      // Without explicit values the label index is the distance from min: min = -2 and v = 1 give
      // index 3. The 64-bit subtraction keeps extreme values from overflowing, and the range test
      // above keeps the index inside choice_labels.
      label = item->choice_labels[int64_t(v) - item->min];
      if (!label) label = "";
    }
    std::snprintf(out, size, "%s", label ? label : "Unavailable");
    return;
  }
  // This setting is held in hundredths, so 150 reads "1.50x".
  if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0)
    std::snprintf(out, size, "%.2fx", double(v) / 100.0);
  else
    std::snprintf(out, size, "%d", int(v));
}

// Makes the row current. It has to come before recomp_runtime_ui_adjust_current, which is given no
// row and works from the navigation state.
void pick_row(RecompRuntimeUi *ui, uint64_t row) {
  ui->selected = row;
  ui->in_section = 1;
}

void draw_items(RecompRuntimeUi *ui, const LauncherTheme &t, bool touch) {
  const uint64_t n = recomp_runtime_ui_page_entry_count(ui);
  for (uint64_t r = 0; r < n; r++) {
    char name[96];
    const RecompRuntimeUiItem *item = recomp_runtime_ui_page_entry(ui, r, name, sizeof name);
    const bool selected = ui->in_section && ui->selected == r;
    ImGui::PushID(int(r));
    if (!item) {
      char label[112];
      std::snprintf(label, sizeof label, "%s  >", name);
      if (ImGui::Selectable(label, selected, 0, ImVec2(0, t.row_height))) {
        pick_row(ui, r);
        // Entering a folder replaces the page, so n and the remaining row numbers no longer apply.
        // Drawing stops here and the new page appears on the next frame.
        if (recomp_runtime_ui_enter_folder(ui, r)) {
          ImGui::PopID();
          return;
        }
      } else if (ImGui::IsItemHovered()) {
        pick_row(ui, r);
      }
      ImGui::PopID();
      continue;
    }
    char value[128];
    value_text(ui, item, value, sizeof value);
    const bool has_help = item->help && item->help[0];
    const float row_h = t.row_height + (has_help ? t.space_s : 0.0f);
    const bool enabled = recomp_runtime_ui_item_enabled(ui, item) != 0;
    // Defined by exclusion, so an unknown kind also gets the - and + buttons, matching value_text,
    // which prints its number.
    const bool range = item->kind != RECOMP_RUNTIME_UI_TOGGLE && item->kind != RECOMP_RUNTIME_UI_CHOICE &&
                       item->kind != RECOMP_RUNTIME_UI_ACTION && item->kind != RECOMP_RUNTIME_UI_TEXT;
    const float e = touch ? std::max(0.9f * row_h, 76.0f) : 38.0f;
    const float f = touch ? 12.0f : 6.0f;
    // Width kept free at the right for the two buttons: 2 * 38 + 6 = 82 plus space_s without
    // touch. A disabled range row reserves it too, although its buttons are not drawn, so its
    // value stays aligned with the others.
    const float h = range ? 2 * e + f + t.space_s : 0.0f;
    const bool editing = selected && enabled && ui->text_entry && item->kind == RECOMP_RUNTIME_UI_TEXT;
    // ImGui ignores clicks on disabled items and does not report them as hovered by default, so
    // the mouse cannot select such a row.
    if (!enabled) ImGui::BeginDisabled();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The selectable has no visible label; the texts are painted over it from the saved top
    // position. AllowOverlap lets the buttons and the edit field placed on it later receive their
    // own clicks. Clicking a range row only selects it, since its value changes through the
    // buttons.
    if (ImGui::Selectable("##setting", selected, ImGuiSelectableFlags_AllowOverlap, ImVec2(0, row_h))) {
      pick_row(ui, r);
      if (!range) recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (ImGui::IsItemHovered()) {
      pick_row(ui, r);
    }
    // Set when widgets were placed over the row and left the layout cursor there. Rows without
    // them keep the advance made by the selectable.
    bool moved = false;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float line = ImGui::GetTextLineHeight();
    dl->AddText(ImVec2(top.x + t.space_m, top.y + t.space_s),
                ImGui::GetColorU32(enabled ? col(t.text) : col(t.text_muted, 0.65f)), item->label ? item->label : "");
    if (!editing) {
      const float vw = ImGui::CalcTextSize(value).x;
      const bool lit = selected && enabled;
      dl->AddText(ImVec2(top.x + width - t.space_m - h - vw, top.y + t.space_s),
                  ImGui::GetColorU32(col(lit ? t.link : t.text_muted)), value);
    }
    if (has_help)
      dl->AddText(ImVec2(top.x + t.space_m, top.y + t.space_s + line + 2), ImGui::GetColorU32(col(t.text_muted)),
                  item->help);
    if (editing) {
      const float fw = touch ? std::clamp(0.42f * width, 240.0f, 520.0f) : 200.0f;
      const float fh = touch ? std::max(0.72f * row_h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      ImGui::SetCursorScreenPos(ImVec2(top.x + width - t.space_m - fw, top.y + (row_h - fh) * 0.5f));
      ImGui::SetNextItemWidth(fw);
      // Focus is requested only while nothing is active, so the field takes the keyboard when it
      // appears without pulling it from a widget in use.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      if (touch) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x,
                                                                        (fh - line) * 0.5f));
      // Edits the state's own buffer in place. The item's stored value is touched only by the
      // commit, when Enter makes this return true.
      const bool enter = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      if (touch) ImGui::PopStyleVar();
      if (enter) {
        recomp_runtime_ui_commit_text(ui, item, ui->text);
        ui->text_entry = 0;
      } else if (ImGui::IsKeyPressed(ImGuiKey_Escape) ||
                 (!ImGui::IsItemActive() && ImGui::IsAnyItemActive())) {
        // Reached on Escape or when another widget becomes active. While nothing at all is active
        // the entry survives, which covers the time before the focus request takes effect.
        ui->text_entry = 0;  // cancelled: the stored text stays
      }
      moved = true;
    }
    if (range && enabled) {
      const float bh = touch ? std::max(0.72f * row_h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      const float by = top.y + (row_h - bh) * 0.5f;
      const float bx = top.x + width - (2 * e + f + t.space_s);
      ImGui::SetCursorScreenPos(ImVec2(bx, by));
      if (ImGui::Button("-", ImVec2(e, bh))) {
        pick_row(ui, r);
        recomp_runtime_ui_adjust_current(ui, -1, 1, 0);
      }
      ImGui::SetCursorScreenPos(ImVec2(bx + e + f, by));
      if (ImGui::Button("+", ImVec2(e, bh))) {
        pick_row(ui, r);
        recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
      }
      moved = true;
    }
    if (moved) {
      // Back below the row through an item of its size, as the layout wants.
      ImGui::SetCursorScreenPos(top);
      ImGui::Dummy(ImVec2(width, row_h));
    }
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

void page_header(RecompRuntimeUi *ui, const LauncherTheme &t, bool back_leaves_section) {
  char title[256];
  if (ui->depth > 0 || back_leaves_section) {
    if (ImGui::SmallButton("< Back")) {
      // Back climbs one folder at a time; the section is left only when leave_folder returns 0.
      // With two panes the section root has no Back button, because the section list is still
      // visible.
      if (!recomp_runtime_ui_leave_folder(ui) && back_leaves_section) recomp_runtime_ui_leave_section(ui);
    }
    ImGui::SameLine();
  }
  // Read after the button, so a Back click already shows the new page's title in this frame.
  recomp_runtime_ui_page_title(ui, title, sizeof title);
  ImGui::TextColored(col(t.link), "%s", title);
  ImGui::Separator();
}

// status_frames counts sixtieths of a second whatever the real frame rate, and status_carry keeps
// the unused fraction. At 144 Hz each call adds about 0.417, so the third call reaches 1.25, takes
// off 1 and carries 0.25.
void count_status_down(RecompRuntimeUi *ui, float frame_time) {
  if (frame_time <= 0 || ui->status_frames <= 0) return;
  const float elapsed = frame_time * 60.0f + ui->status_carry;
  // Testing for the end first keeps a long stall from driving the count below zero: 120 elapsed
  // with 90 left simply ends the message.
  if (elapsed >= float(ui->status_frames)) {
    ui->status_frames = 0;
    ui->status_carry = 0;
    return;
  }
  const int whole = int(elapsed);
  ui->status_frames -= whole;
  ui->status_carry = elapsed - float(whole);
}

}  // namespace

extern "C" void recomp_runtime_ui_render_imgui(RecompRuntimeUi *ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  const ImGuiIO &io = ImGui::GetIO();
  const ImVec2 display = io.DisplaySize;
  // A closed menu can still show a toast. The status countdown is not reached on this path, so it
  // stands still until the menu opens.
  if (!ui->open) {
    if (recomp_runtime_ui_toast_visible(ui)) draw_toast(ui, layout_for(ui, display).theme);
    return;
  }
  if (display.x <= 0 || display.y <= 0) return;
  const Layout l = layout_for(ui, display);
  const LauncherTheme &t = l.theme;
  const float m = std::min(display.x, display.y);

  // The background list lies behind every ImGui window, so the game is dimmed but the menu is not.
  // A dim of 0.5 gives alpha 128.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display,
                                                IM_COL32(0, 0, 0, int(ui->dim * 255.0f + 0.5f)));
  // Without touch, a 1280x720 display gives 780x672: the width hits the cap, the height is 720
  // less two margins of 24.
  const ImVec2 size(std::min(display.x - 2 * l.margin, l.largest.x), std::min(display.y - 2 * l.margin, l.largest.y));
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);

  // Counts the style variables pushed, since touch adds two; the pop at the end relies on it.
  int vars = 5;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.rounding_l);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.rounding_s);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.rounding_s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_l, t.space_l));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.space_s, t.space_s));
  if (l.touch) {
    const float big = std::max(1.5f * t.space_l, 30.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, big);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, big);
    vars += 2;
  }
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.bg, 0.98f * ui->opacity));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.surface, 0.96f * ui->opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_muted));
  ImGui::PushStyleColor(ImGuiCol_Header, col(t.control_hover));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.card));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.accent_deep));
  ImGui::PushStyleColor(ImGuiCol_Button, col(t.control));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.control_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_deep));

  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings;
  // ImGui's own keyboard and gamepad navigation stays off except during text entry, so it does not
  // move a second focus beside the menu's selection.
  if (!ui->text_entry) flags |= ImGuiWindowFlags_NoNavInputs;
  const bool shown = ImGui::Begin("##recomp-runtime-ui", nullptr, flags);
  bool font_pushed = false;
  if (shown && l.touch) {
    const float wanted = std::clamp(0.036f * m, 34.0f, 48.0f);
    // Touch text is only ever enlarged: a short side of 1080 wants 38.88 pixels, so a 20-pixel
    // font is scaled by 1.944, while a font already larger keeps its size.
    const float scale = std::clamp(wanted / ImGui::GetFontSize(), 1.0f, 4.0f);
    // The size to push is before the global factors, which apply again on top.
    const ImGuiStyle &style = ImGui::GetStyle();
    const float global = style.FontScaleMain * style.FontScaleDpi;
    ImGui::PushFont(nullptr, ImGui::GetFontSize() / (global > 0 ? global : 1.0f) * scale);
    font_pushed = true;
  }
  if (shown) {
    ImGui::TextColored(col(t.link), "%s", ui->config.title ? ui->config.title : "Settings");
    if (ui->config.subtitle && ui->config.subtitle[0]) {
      const float sw = ImGui::CalcTextSize(ui->config.subtitle).x;
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - sw);
      ImGui::TextDisabled("%s", ui->config.subtitle);
    }
    ImGui::Separator();

    const float button_h = l.touch ? std::max(0.82f * t.row_height, ImGui::GetFrameHeight()) : 0.0f;
    // Height held back for the separator, hint, status and Resume button; the panes get the rest.
    const float footer = l.touch ? 2 * t.space_s + button_h
                                 : ImGui::GetTextLineHeightWithSpacing() + t.space_l + 2.0f;
    const float body_h = ImGui::GetContentRegionAvail().y - footer;
    // Decided by the window, not the display: without touch, a display 680 wide leaves a window of
    // 632, below 640, and so a single pane.
    if (ImGui::GetWindowWidth() >= l.two_pane) {
      const float pane = l.touch ? std::clamp(0.2f * ImGui::GetWindowWidth(), 280.0f, 520.0f) : 190.0f;
      if (ImGui::BeginChild("##sections", ImVec2(pane, body_h), ImGuiChildFlags_Borders)) draw_sections(ui, t, false);
      ImGui::EndChild();
      ImGui::SameLine();
      if (ImGui::BeginChild("##items", ImVec2(0, body_h), ImGuiChildFlags_Borders)) {
        page_header(ui, t, false);
        draw_items(ui, t, l.touch);
      }
      ImGui::EndChild();
    } else {
      if (ImGui::BeginChild("##content", ImVec2(0, body_h), ImGuiChildFlags_Borders)) {
        // With one pane, in_section chooses between the section list and the page, and the
        // header's Back button is the way back to the list.
        if (ui->in_section) {
          page_header(ui, t, true);
          draw_items(ui, t, l.touch);
        } else {
          draw_sections(ui, t, true);
        }
      }
      ImGui::EndChild();
    }

    ImGui::Separator();
    if (l.touch) {
      ImGui::TextDisabled("Tap a section or setting");
    } else {
      ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->config.select_label ? ui->config.select_label : "Select",
                          ui->config.back_label ? ui->config.back_label : "Back");
    }
    if (ui->status_frames > 0) {
      ImGui::SameLine();
      ImGui::TextColored(col(t.link), "%s", ui->status);
    }
    count_status_down(ui, io.DeltaTime);
    float resume_w = 2 * t.space_l + ImGui::CalcTextSize("Resume").x;
    if (l.touch) resume_w = std::max(resume_w, 320.0f);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - resume_w);
    // The rest of the function still reads ui, so nothing the host does in response to closing may
    // destroy the menu before this call returns.
    if (ImGui::Button("Resume", ImVec2(resume_w, button_h))) recomp_runtime_ui_close(ui);
  }
  if (font_pushed) ImGui::PopFont();
  ImGui::End();
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(vars);
  // Drawn after the menu's styles are popped, so the toast starts from the host's style and
  // applies its own.
  if (recomp_runtime_ui_toast_visible(ui)) draw_toast(ui, t);
}
