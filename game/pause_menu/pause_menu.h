// Pause menu ("tindral.pause.menu"): while the game is paused in play, a
// framed panel with "RESUME" and a way out of the current game (world map or
// title in the normal game, force draw or stage select in battle), with an
// "ARE YOU SURE" question before leaving. The panel is built for one frame at
// a time inside the console's own picture processor, on BG3, by the line
// observer, and every word and register it wrote is put back after the last
// line. Input comes from the pad words; the game's pause loop is steered
// through a chained PC hook, and one ROM patch gives the menu the game's
// sound effects. Also live, without being enabled, during a boss rush.
// Main thread only.
#pragma once
#include <cstdint>

struct Ppu;
struct StateStream;

void register_pause_menu();

// Enabled, or a boss rush is enabled (the glue's overlay query).
bool PauseMenuEnabled();

// The glue's hooks.
void PauseMenuBeforeFrame();
void PauseMenuAfterFrame();
void PauseMenuObserve(Ppu *ppu, int line, void *user);
void PauseMenuReset();
void PauseMenuSave(StateStream *st);
void PauseMenuLoad(StateStream *st, uint32_t version);

// State, for tests and diagnostics.
struct PauseMenuView {
  bool installed, open_menu, confirm_menu, action_requested, resume_requested, returning, keep_campaign;
  uint8_t selection, sound_pending;
  bool drawn, blend_panel;
  uint16_t glyph_first;
  uint8_t panel_top, panel_bottom;
};
PauseMenuView PauseMenuState();

// The menu's 41 BG3 tiles (2 bits per pixel, 8 words each), as the observer
// writes them for the given background (blend: colour 0, else colour 1).
void PauseMenuTiles(bool blend, uint16_t out[41 * 8]);

// Game locations.
namespace pause_ram {
constexpr uint32_t kPaused = 0x1D1D, kFlags = 0x1D1A, kFlags2 = 0x1D1E, kPlay = 0x0AEE, kMode = 0x1031;
constexpr uint32_t kReturnMode = 0x1046, kLeave = 0x00B1, kStageSelect = 0x35B2, kDrawA = 0x15A2, kDrawB = 0x1BA3;
constexpr uint32_t kWorldMapEnd = 0x0373, kLives = 0x1D23;
constexpr uint32_t kTestSite = 0xC500B7, kSoundCall = 0xC50096, kStub = 0xC57180, kStubSound = 0xC57185;
constexpr uint32_t kLoopSite = 0xC500C8, kRestoreSite = 0xC428CE, kScreenSite = 0xC21AEC;
}  // namespace pause_ram
