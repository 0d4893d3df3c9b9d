// The launcher window's dialogs: the BIOS and rebuild confirmations, the
// built-in file browser's host, "Skip the launcher on boot?", "Player Name"
// (with the account part), "Restore default settings?" and "Remove mod
// package?". Each is opened by its model flag and each button calls one model
// or provider operation; the name dialog's save and cancel rules are plain
// functions so tests can run them without a frame.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// Every dialog of the main window in its fixed order, once per frame.
void draw_main_modals(LauncherModel *model, const LauncherTheme *theme);
// "Remove mod package?", opened by the Mods view's Remove button and drawn inside its detail pane.
void draw_remove_mod_confirm(LauncherModel *model, const LauncherTheme *theme, const char *name, const char *id,
                             const char *version);

// The name dialog: 1 when signed in to an account (the account part shows and its state is 2).
bool launcher_name_prompt_signed_in(const LauncherModel *model);
// Saves np_player_name as the player's name; true when the dialog closes, false
// with name_prompt_message set when the name is refused (an empty name does nothing).
bool launcher_name_prompt_save(LauncherModel *model);
// Puts the saved name (or the account handle) back into the field and closes;
// with no name ever saved, returns to the home view so the Netplay page can ask again.
void launcher_name_prompt_cancel(LauncherModel *model);
