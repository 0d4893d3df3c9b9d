// The runtime settings menu drawn with Dear ImGui inside the host's own
// frame: desktop and touch layouts, the section list and a page one at a
// time or side by side, rows the mouse, touch and keyboard act on directly.
#pragma once

#include "launcher/runtime_ui/runtime_ui.h"

extern "C" {

// Draws the menu and its toast into the current Dear ImGui frame; call once a
// frame between the frame's start and its rendering. Does nothing without a
// context; an open menu draws nothing while the display size is not positive.
void recomp_runtime_ui_render_imgui(RecompRuntimeUi *ui);

}  // extern "C"
