// The normal game's character picker: when the story game is about to start
// it takes a snapshot, sends the game to its battle-mode select screen with
// one human seat per player, and when every seat has confirmed (or one
// cancelled with B) loads the snapshot back and writes the choices into the
// players' records; a chained PC hook writes them again where the game's own
// set-up would undo them, and B before a stage reopens the picker. The boss
// rush borrows it for its start. Main thread only.
#pragma once
#include <cstdint>

struct StateStream;

void register_normal_characters();
bool NormalCharacterEnabled();
void NormalCharacterBeforeFrame();
void NormalCharacterInstallHook();
void NormalCharacterFrame();
void NormalCharacterReset();
void NormalCharacterSave(StateStream *st);
void NormalCharacterLoad(StateStream *st, uint32_t version);
void NormalCharacterLoaded(uint32_t version);
// For the boss rush: keep a snapshot of the title screen; open the picker
// that returns to it.
bool NormalCharacterSnapshotBossRush();
bool NormalCharacterOpenBossRush();

// Work RAM and guest addresses the picker uses.
namespace picker_ram {
constexpr uint32_t kMode = 0x1031;
constexpr uint32_t kTask0Low = 0x0C90, kTask0High = 0x0CB8, kTask0Bank = 0x0CE0;
constexpr uint32_t kSeatCharacter = 0x625F, kSeatColour = 0x6264, kSeatKind = 0x6269;
constexpr uint32_t kConfirmed = 0x1038;
constexpr uint32_t kPlayerCharacter = 0x16C2, kPlayerPalette = 0x16DA;
constexpr uint32_t kActiveMask1 = 0x1D24, kActiveMask2 = 0x1D25;
constexpr uint32_t kStateFlags = 0x1D1A;
constexpr uint32_t kMenuState = 0x0D08, kMenuCounter = 0x0010;
constexpr uint32_t kEntryReturns = 0x2003;  // two 24-bit return addresses
constexpr uint32_t kPaletteBase = 0xC0BB4D; // + character
constexpr uint32_t kOpensAt = 0xC71257, kRepickFrom = 0xC71370, kRepickTo = 0xC713AF;
constexpr uint32_t kNewGame = 0xC7100E, kContinue = 0xC70D59;
constexpr uint32_t kSelectEntry = 0xC689CF, kSelectReady = 0xC68E68;
constexpr uint32_t kRecordsSet = 0xC21697, kRestart = 0xC428B4;
}  // namespace picker_ram
