// Three small plug-ins that hold game values: infinite lives (the normal
// game's life counter never drops below 9), infinite time (the stage timer is
// set back at three points of the game's timer code) and COM level 4 (the
// battle game's computer players are at least level 4). None acts during a
// boss rush. Main thread only.
#pragma once
#include <cstdint>

// Work RAM the three read and hold.
namespace cheats_ram {
constexpr uint32_t kMode = 0x1031;        // game mode
constexpr uint32_t kBattleFlags = 0x1D1A;  // bit 0: the battle game
constexpr uint32_t kLives = 0x1D23;
constexpr uint32_t kStageTimer = 0x0E1D;  // 16 bits
constexpr uint32_t kComLevel = 0x6247;
}  // namespace cheats_ram

// Normal-game play: mode 8 or 13 to 115, not the battle game.
bool CheatsInPlay();

void register_infinite_lives();
bool InfiniteLivesEnabled();
void InfiniteLivesBeforeFrame();
void InfiniteLivesAfterFrame();
void InfiniteLivesReset();

void register_infinite_time();
bool InfiniteTimeEnabled();
void InfiniteTimeBeforeFrame();
void InfiniteTimeReset();

void register_com_level4();
bool ComLevel4Enabled();
void ComLevel4BeforeFrame();
