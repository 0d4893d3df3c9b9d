#include "game/extra_characters/extra_queries.h"

uint8_t ExtraCharacterSeatColor(int) { return 0; }
void ExtraSetSeatChoice(int, unsigned) {}
void ExtraSetSeatColor(int, uint8_t) {}
unsigned ExtraBaseChoice(unsigned character) { return character >= 11 && character <= 19 ? 1 : character; }
