// Puts the launcher's user interface into the launcher entry and the window
// shell: the shell's window operations for recomp_launcher_run_window, and
// the model's table (draw_ui, the pending action, the images, the script
// commands) for the frame loop.
#pragma once

void launcher_ui_install(void);
