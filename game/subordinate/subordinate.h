// The subordinate (the game's character 9, picker id 10), which the game's
// selection screen does not offer: eleven ROM patches put it into cell 9 of
// the grid and give three per-character tables a tenth entry, and a line
// observer draws its art where the game has none (the mirrored grid figure,
// a 32 x 32 portrait over each seat's picker figure, two in-game poses) into
// borrowed object tiles, undone at line 224. It has no plug-in id: the extra
// characters switch it on. Main thread only.
#pragma once
#include <cstdint>

struct Ppu;

void register_subordinate();
void SubordinateActivate();
bool SubordinateEnabled();
void SubordinateBeforeFrame();
void SubordinateObserve(Ppu *ppu, int line, void *user);

namespace subordinate {
bool patched();
bool installed();
}  // namespace subordinate
