// The plug-in "tindral.selection.colors": on the character-selection screen
// each of five seats steps through its character's colours with L and R; the
// picker figures get private palettes that show the choice at once, the
// choice goes into the game's seat-colour table when the screen is left and
// stays there until the game has taken it over, and a three-tile hint is
// drawn beside each cursor for the frame's picture only. Main thread only.
#pragma once
#include <cstdint>

struct Ppu;
struct StateStream;

void register_selection_colors();
bool SelectionColorEnabled();
// The seat's colour while the screen is served or its choice is pending; -1 otherwise.
int SelectionColorSeat(int seat);
void SelectionColorBeforeFrame();
void SelectionColorAfterFrame();
void SelectionColorObserve(Ppu *ppu, int line, void *user);
void SelectionColorReset();
void SelectionColorSave(StateStream *stream);
void SelectionColorLoad(StateStream *stream, uint32_t version);
