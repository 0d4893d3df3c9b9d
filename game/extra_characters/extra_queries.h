// What the picker, the selection colours and the subordinate ask of and tell
// the extra characters (ids 11 to 19). While the plug-in is not active they
// answer as switched off: no extra colour, choices ignored, the game's own
// ten-cell tables.
#pragma once
#include <cstdint>

uint8_t ExtraCharacterSeatColor(int seat);
void ExtraSetSeatChoice(int seat, unsigned character);
void ExtraSetSeatColor(int seat, uint8_t colour);
// The game's own character (1 to 10) a picker choice stands for.
unsigned ExtraBaseChoice(unsigned character);
// The colours an extra character offers: 1 for 11, 12 and 19, 5 for the
// prequel's six (13 to 18), 0 for the game's own characters.
unsigned ExtraCharacterColorCount(unsigned character);
// The picker's cell tables in work RAM (offsets from $7E:0000): each cell's
// character and colour, and how many cells there are.
uint32_t PickerCellCharacters();
uint32_t PickerCellColors();
uint32_t PickerCellCount();
