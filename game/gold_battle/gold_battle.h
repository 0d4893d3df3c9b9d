// Gold battle: a hyper setting for the game's battle. The settings count in
// the ROM goes from 10 to 13 and two script entries name two new script
// pieces in free space at $C7:3000; while the setting is on in battle, a
// player beaten by another drops nothing (the drop call is replaced by NOPs
// for that one pass) and the winner later receives the beaten player's five
// equipment bytes. Works through the ROM patch, the chained guest PC hook and
// work RAM. Main thread only.
#pragma once
#include <cstdint>

#include "game/gold_battle/gold_battle_queries.h"

struct StateStream;

void register_gold_battle();

// The glue's hooks.
void GoldBattleBeforeFrame();
void GoldBattleReset();
void GoldBattleSave(StateStream *st);
void GoldBattleLoad(StateStream *st, uint32_t version);

bool GoldBattleInstalled();

namespace gold_battle {

constexpr uint32_t kBlockSize = 35;
constexpr uint32_t kCount = 0xC048C4, kLeft = 0xC69175, kRight = 0xC692D8, kSpace = 0xC73000, kDrop = 0xC436E8;
constexpr uint32_t kAtClear = 0xC42A3C, kAtRecord = 0xC4365A, kAtBeaten = 0xC43791, kAtDrop = 0xC436E6,
                   kAtDropDone = 0xC436EB, kAtHandOver = 0xC42B37;
// Work RAM: the setting, the settings limit, and a seat's five equipment bytes.
constexpr uint32_t kSetting = 0x625D, kLimit = 0x6245, kArena = 0x625A;
constexpr uint32_t kEquipment[5] = {0x4EBD, 0x17CA, 0x15EA, 0x15D2, 0x4ED5};

// The 256-byte script block written at $C7:3000.
extern const uint8_t kScriptBlock[256];

struct Records {
  uint8_t victims[5];       // k + 1 for a seat beaten by seat k; 0 none
  uint8_t equipment[5][5];  // by seat, as recorded at $C4:365A
  bool drop_suppressed;
};
const Records &records();

}  // namespace gold_battle
