// A Dear ImGui context for drawing launcher pages without a window: the font
// atlas grows on demand and nothing is rendered, so tests can draw a frame and
// look at the windows and items it made.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

struct UiFrame {
  explicit UiFrame(float w = 1100, float h = 880) {
    ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(w, h);
    io.Fonts->AddFontDefault();
  }
  ~UiFrame() { ImGui::DestroyContext(ctx); }
  void begin() {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
  }
  void end() { ImGui::Render(); }
  // A window drawn in the last frame whose name has this piece ("dash_l" finds "##launcher/body_../dash_l_..").
  bool drawn(const char *piece) const {
    for (ImGuiWindow *w : GImGui->Windows)
      if (w->Active && std::strstr(w->Name, piece)) return true;
    return false;
  }
  // The window drawn in the last frame whose name has this piece, or null.
  const ImGuiWindow *window(const char *piece) const {
    for (ImGuiWindow *w : GImGui->Windows)
      if (w->Active && std::strstr(w->Name, piece)) return w;
    return nullptr;
  }
  // A table drawn in the last frame inside a window whose name has this piece.
  bool table_in(const char *piece) const {
    for (int i = 0; i < GImGui->Tables.GetMapSize(); ++i) {
      const ImGuiTable *t = GImGui->Tables.TryGetMapData(i);
      if (t && t->LastFrameActive == GImGui->FrameCount && t->InnerWindow && std::strstr(t->InnerWindow->Name, piece))
        return true;
    }
    return false;
  }
  ImGuiContext *ctx;
};
