// What the picker asks of and tells the extra characters (ids 11 to 19).
// Until that plug-in is built these answer as switched off: no extra colour,
// choices ignored, and every extra id stands for the game's character 1.
#pragma once
#include <cstdint>

uint8_t ExtraCharacterSeatColor(int seat);
void ExtraSetSeatChoice(int seat, unsigned character);
void ExtraSetSeatColor(int seat, uint8_t colour);
// The game's own character (1 to 10) a picker choice stands for.
unsigned ExtraBaseChoice(unsigned character);
