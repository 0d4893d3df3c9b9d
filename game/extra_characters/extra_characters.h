// The plug-in "tindral.extra-characters.characters": the character picker
// grows from ten cells to up to nineteen (ids 11, 12 and 19 from the game's
// own art, 13 to 18 from the prequel when the drav-kings characters are
// ready). A seat on an extra character plays as the hero (id 1); its real
// choice and colour stay in guest work RAM at $7F:F828 and $7F:F82D, where
// the drawing and the abilities read them. The one-time install patches the
// game's ROM image all-or-nothing and is undone on every reset. The picker's
// side of the interface is game/extra_characters/extra_queries.h.
// Main thread only.
#pragma once
#include <cstdint>

#include "game/extra_characters/extra_queries.h"

void register_extra_characters();
void ExtraCharactersBeforeFrame();
bool ExtraCharactersEnabled();
bool TndExtrasEnabled();
bool ExtraCharactersInstalled();
// A pageless mount or object is on screen: the line observers must run.
bool ExtraCharactersPagelessMounts();
uint8_t ExtraCharacterSeatChoice(int seat);

namespace extra_characters {

constexpr uint32_t kCellCharacters = 0x1F800, kCellColors = 0x1F814, kSeatChoices = 0x1F828, kSeatColors = 0x1F82D;

// The picker grid: kGrid[row][column], 0 where there is no cell.
extern const uint8_t kGrid[3][7];

// The offered character at (row, column) of the current grid, or 0.
uint32_t grid_at(uint32_t row, uint32_t column);
// The four neighbour tables (20 entries by id) and the cursor tables (19 by
// id - 1) for the current rows, columns and offered characters.
struct PickerTables {
  uint8_t right[20], left[20], down[20], up[20], x[19], y[19];
};
PickerTables picker_tables();

// Runs the install now (the hook runs it once per reset).
void install();
void uninstall();
uint32_t patch_count();

}  // namespace extra_characters
