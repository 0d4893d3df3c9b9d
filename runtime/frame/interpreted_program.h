// The translated program as the generator emits it when it has nothing to
// translate: SnesInit over an empty dispatch table, so every instruction of
// the game runs in the interpreter, and a game record that drives it with the
// beam frame driver (the ROM runner and the tests use it).
#pragma once

struct RtlGameInfo;

// The record: id "interpreted", the beam frame driver's run, draw and
// execution-state hooks, both ports without multitap.
const RtlGameInfo *rtl_interpreted_game_info();
