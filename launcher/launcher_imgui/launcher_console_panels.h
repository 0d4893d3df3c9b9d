// The panels for hardware of the other console profiles: Transfer Pak cards,
// the memory-card form of the save panel, the system panel (BIOS, OpenBIOS,
// the FMV optimisation offer) and the solar sensor. This game's profile draws
// none of them; each reads and changes only the model it is given.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// One player's pak card `width` wide (the pak panel and the controller card).
void draw_pak_card(LauncherModel *model, const LauncherTheme *theme, int32_t player, float width);
// "PLAYER n - TRANSFER PAK" (or "- NONE"), ASCII letters in capitals, cut to `size`.
const char *launcher_pak_card_heading(const LauncherModel *model, int32_t player, char *out, size_t size);
void pak_body_transfer(LauncherModel *model, const LauncherTheme *theme, int32_t player);
// The "None" / "Transfer Pak" combo under a player.
void pak_kind_picker(LauncherModel *model, int32_t player, float width);
// The save panel's body for memory-card profiles (one card per slot).
void panel_save_memcard_form(LauncherModel *model, const LauncherTheme *theme);
void draw_memcard_slot(LauncherModel *model, const LauncherTheme *theme, int32_t slot);
// "Select <bios_name>" in a static text, or null when the game names no BIOS.
const char *named_bios_picker_title(const LauncherModel *model);
// A BIOS file choice whose answer goes to launcher_model_request_bios_path.
void request_bios_picker(LauncherModel *model, const char *title, bool embedded);
void draw_solar_controls(LauncherModel *model, const LauncherTheme *theme);
// Columns of pak cards for an available width and gap (at most `cards`, at least 1).
int launcher_pak_columns(float width, float gap, int cards);
// Set bits among bits 0..14 of a block mask.
int launcher_memcard_block_count(uint32_t mask);
// Ends the solar panel's edits (tests).
void launcher_console_panels_reset(void);
