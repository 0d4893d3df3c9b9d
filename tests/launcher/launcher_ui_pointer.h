// A pointer for launcher pages drawn without a window: it moves the mouse and
// clicks through Dear ImGui's input queue, finds the controls under the
// pointer (the item ImGui reports hovered), and names controls by the ID path
// their code gives them, so a test can click a row's control and check what
// the click did to the model.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "launcher_ui_frame.h"

struct UiPointer {
  struct Hit {
    ImGuiID id;
    float y;
  };

  UiPointer(UiFrame &ui, std::function<void()> draw) : ui_(ui), draw_(std::move(draw)) {}

  // One frame with the pointer at (x, y), the left button held or not.
  void frame(float x, float y, bool down) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(x, y);
    io.AddMouseButtonEvent(0, down);
    ui_.begin();
    draw_();
    ui_.end();
  }
  // A press and a release, with a frame at rest before and after.
  void click(float x, float y) {
    frame(x, y, false);
    frame(x, y, true);
    frame(x, y, false);
    frame(x, y, false);
  }
  // The enabled control under the pointer (0 for none or a disabled one).
  ImGuiID hovered_at(float x, float y) {
    frame(x, y, false);
    return GImGui->HoveredIdIsDisabled ? 0 : GImGui->HoveredId;
  }
  // The controls met walking down the column x from y0 to y1, each once, in order.
  std::vector<Hit> scan(float x, float y0, float y1, float step = 2) {
    std::vector<Hit> hits;
    for (float y = y0; y < y1; y += step) {
      const ImGuiID id = hovered_at(x, y);
      if (!id) continue;
      bool seen = false;
      for (const Hit &h : hits) seen = seen || h.id == id;
      if (!seen) hits.push_back({id, y});
    }
    return hits;
  }
  // The same walking right along the row y from x0 to x1.
  std::vector<Hit> scan_x(float y, float x0, float x1, float step = 3) {
    std::vector<Hit> hits;
    for (float x = x0; x < x1; x += step) {
      const ImGuiID id = hovered_at(x, y);
      if (!id) continue;
      bool seen = false;
      for (const Hit &h : hits) seen = seen || h.id == id;
      if (!seen) hits.push_back({id, x});  // y holds the x where the control was met
    }
    return hits;
  }
  // The open popup's window (a drop-down's list), or null.
  static ImGuiWindow *popup() {
    ImGuiContext &g = *GImGui;
    return g.OpenPopupStack.Size ? g.OpenPopupStack.back().Window : nullptr;
  }
  // The identifier of the control whose code pushes these names in window `window`.
  static ImGuiID id_of(const char *window, std::initializer_list<const char *> path) {
    ImGuiWindow *w = ImGui::FindWindowByName(window);
    ImGuiID id = w ? w->ID : 0;
    for (const char *p : path) id = ImHashStr(p, 0, id);
    return id;
  }
  static ImGuiID id_of_int(ImGuiID seed, int n) { return ImHashData(&n, sizeof n, seed); }

  UiFrame &ui_;
  std::function<void()> draw_;
};
