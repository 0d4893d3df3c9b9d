/*
 * Ties the extra characters into the frame loop and keeps their picker and seat bytes in guest
 * work RAM. Activation only sets flags; the frame hook calls install once the ROM and console
 * exist, and goes no further until g_state.patched is set. After that, a frame refills the picker
 * cells, follows the scene number and records the objects' frame pointers, which match_native
 * later searches. The picker getters give the game's own ten-cell tables while active() is false,
 * and the seat accessors then read 0 or write nothing. A reset undoes the patches and clears the
 * flags, so the cycle can start again.
 */
#include "game/extra_characters/extra_characters.h"

#include "game/boss_rush/boss_rush.h"
#include "game/drav_kings/drav_kings.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_memory.h"
#include "game/extra_characters/extra_state.h"
#include "game/glue/plugin_hooks.h"
#include "game/selection_colors/selection_colors.h"
#include "game/special_abilities/special_abilities.h"
#include "game/subordinate/subordinate.h"
#include "mods/mod_runtime_c.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"

using namespace extra_characters;

namespace extra_characters {
State g_state;
}  // namespace extra_characters

namespace {

// The two slot arrays lie 0x60 bytes apart, room for 48 two-byte entries, so slot k has its low
// word and its bank byte at the same offset 2 * k.
constexpr uint32_t kScene = 0x1031, kSeatCharacter = 0x625F, kSlotLow = 0x2EEA, kSlotBank = 0x2F4A;

void SetRam(uint32_t at, uint8_t v) { g_ram[at & 0x1FFFF] = v; }

void activate() {
  g_state.enabled = true;
  g_state.tnd_extras = true;
  SubordinateActivate();
}

void reset_plugin() {
  // The patch list is undone before the flags that describe it are cleared.
  tnd::rom_patch_undo(&g_state.patches);
  g_state.patched = g_state.installed = g_state.tnd_extras = g_state.enabled = false;
  g_frame = Frame{};
  g_poses = Poses{};
  SpecialAbilitiesReset();
}

// Cell k stands for character id k + 1, and 0 marks a cell that is not offered.
void FillCells() {
  const State &st = g_state;
  SetRam(kCellCharacters + 10, st.tnd_extras ? 11 : 0);
  SetRam(kCellCharacters + 11, st.tnd_extras ? 12 : 0);
  for (uint32_t k = 0; k < 6; k++) SetRam(kCellCharacters + 12 + k, st.rows == 3 ? uint8_t(13 + k) : 0);
  SetRam(kCellCharacters + 18, st.tnd_extras && st.grelkor_ready ? 19 : 0);
  for (uint32_t cell = 10; cell <= 18; cell++) {
    // Cells 12 to 17 hold ids 13 to 18, whose colours run from 0 to 4; a larger leftover value
    // falls back to 0.
    const uint8_t limit = cell >= 12 && cell <= 17 ? 4 : 6;
    if (Ram(kCellColors + cell) > limit) SetRam(kCellColors + cell, 0);
  }
}

void FollowScenes() {
  const uint8_t scene = Ram(kScene);
  // Ten bytes cover both seat arrays, because kSeatColors starts five bytes after kSeatChoices.
  if (scene == 2 && !BossRushKeepChoices())
    for (uint32_t k = 0; k < 10; k++) SetRam(kSeatChoices + k, 0);
  if (scene != 4) return;
  for (int s = 0; s < 5; s++) {
    const uint8_t c = Ram(kSeatCharacter + uint32_t(s));
    if (c == 11 || c == 12 || c == 19) {
      (void)SelectionColorSeat(s);
      SetRam(kSeatColors + uint32_t(s), 0);
    } else if (c >= 13 && c <= 18) {
      const int colour = SelectionColorSeat(s);
      // A seat without a chosen colour takes its own number; other values wrap to five colours, so
      // 6 becomes 1.
      SetRam(kSeatColors + uint32_t(s), uint8_t(colour < 0 ? s : colour % 5));
    }
  }
}

void RecordFrameHistory() {
  for (uint32_t k = 0; k < uint32_t(kObjectSlots); k++) {
    const uint32_t v = uint32_t(Ram(kSlotBank + 2 * k)) << 16 | Ram(kSlotLow + 2 * k) | Ram(kSlotLow + 2 * k + 1) << 8;
    uint32_t *h = g_state.frame_history[k];
    // Only a changed pointer shifts the history, so the three entries are successive different
    // frames, newest first, however long each was shown.
    if (v == h[0]) continue;
    h[2] = h[1];
    h[1] = h[0];
    h[0] = v;
  }
}

}  // namespace

void register_extra_characters() {
  snes_mod_register_reset_callback(reset_plugin);
  snes_mod_register_activation_plugin("tindral.extra-characters.characters", activate);
  tnd::set_before_frame(tnd::BeforeFrame::kExtraCharacters, ExtraCharactersBeforeFrame);
  tnd::set_observer(tnd::Observer::kExtraCharacters, ExtraCharactersObserve);
  tnd::set_overlay_query(tnd::OverlayQuery::kExtraCharacters, ExtraCharactersEnabled);
  tnd::set_overlay_query(tnd::OverlayQuery::kExtraCharactersPagelessMounts, ExtraCharactersPagelessMounts);
}

void ExtraCharactersBeforeFrame() {
  State &st = g_state;
  if (!st.enabled) {
    // Switched on this way, tnd_extras stays false and FillCells can offer ids 13 to 18 only.
    if (!DravKingsWanted()) return;
    st.enabled = true;
  }
  if (!st.installed && g_rom && g_snes && g_snes->cart) install();
  if (!st.patched) return;
  SpecialAbilitiesInstall();
  FillCells();
  FollowScenes();
  RecordFrameHistory();
}

bool ExtraCharactersEnabled() { return g_state.enabled; }
bool TndExtrasEnabled() { return g_state.tnd_extras; }
bool ExtraCharactersInstalled() { return active(); }

uint32_t PickerCellCharacters() { return active() ? kCellCharacters : 0x62C9; }
uint32_t PickerCellColors() { return active() ? kCellColors : 0x62D3; }
uint32_t PickerCellCount() { return active() ? 19 : 10; }

unsigned ExtraBaseChoice(unsigned character) { return character >= 11 && character <= 19 ? 1 : character; }
unsigned ExtraCharacterColorCount(unsigned character) {
  if (character == 11 || character == 12 || character == 19) return 1;
  return character >= 13 && character <= 18 ? 5 : 0;
}

void ExtraSetSeatChoice(int seat, unsigned character) {
  if (seat >= 0 && seat <= 4 && active()) SetRam(kSeatChoices + uint32_t(seat), uint8_t(character));
}
void ExtraSetSeatColor(int seat, uint8_t colour) {
  if (seat >= 0 && seat <= 4 && colour <= 4 && active()) SetRam(kSeatColors + uint32_t(seat), colour);
}
uint8_t ExtraCharacterSeatChoice(int seat) {
  return seat >= 0 && seat <= 4 && active() ? Ram(kSeatChoices + uint32_t(seat)) : 0;
}
uint8_t ExtraCharacterSeatColor(int seat) {
  return seat >= 0 && seat <= 4 && active() ? Ram(kSeatColors + uint32_t(seat)) : 0;
}
