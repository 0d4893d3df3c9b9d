// The game's two constant records: kGameHost, through which it meets the
// desktop host, and kGameInfo, through which it meets the runtime; and the
// game hooks kGameInfo names.
#pragma once
#include <cstdint>

#include "host/desktop_game.h"
#include "runtime/frame/rtl_game.h"

struct Ppu;

extern const DesktopGameDescriptor kGameHost;
extern const RtlGameInfo kGameInfo;

extern "C" {

void GameInitialize(void);
void GameRunOneFrame(void);
void GameDrawPpuFrame(void);
void ObserveOverlays(Ppu *ppu, int line, void *user);
void GameSaveExtra(StateStream *st);
void GameLoadExtra(StateStream *st, uint32_t version);
void GameAfterLoad(uint32_t version);
void GameSessionReset(void);
void GameHardwareReset(void);
bool GameSnapshotAllowed(void);

}  // extern "C"
