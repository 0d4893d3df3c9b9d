/*
 * Gates the cheats on normal-game play, read afresh from work RAM.
 */
#include "game/cheats/cheats.h"
#include "runtime/translated/translated_program.h"

bool CheatsInPlay() {
  const uint8_t mode = g_ram[cheats_ram::kMode];
  return (mode == 8 || (mode >= 13 && mode <= 115)) && !(g_ram[cheats_ram::kBattleFlags] & 1);
}
