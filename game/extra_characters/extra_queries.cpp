/*
 * Gives fixed answers and keeps no state: the setters discard their arguments, and ids 11 to 19
 * map to character 1 while other ids pass through unchanged.
 */
#include "game/extra_characters/extra_queries.h"

uint8_t ExtraCharacterSeatColor(int) { return 0; }
void ExtraSetSeatChoice(int, unsigned) {}
void ExtraSetSeatColor(int, uint8_t) {}
unsigned ExtraBaseChoice(unsigned character) { return character >= 11 && character <= 19 ? 1 : character; }
unsigned ExtraCharacterColorCount(unsigned character) {
  if (character == 11 || character == 12 || character == 19) return 1;
  return character >= 13 && character <= 18 ? 5 : 0;
}
uint32_t PickerCellCharacters() { return 0x62C9; }
uint32_t PickerCellColors() { return 0x62D3; }
uint32_t PickerCellCount() { return 10; }
