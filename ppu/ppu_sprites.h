// Places the object line into a screen's line buffer under the object
// layer's windows.
#pragma once

struct Ppu;

extern "C" {

// sub 0 main screen, 1 sub screen. copy: the screen holds only the backdrop,
// so object entries are copied over it; else merged by rank.
void PpuDrawSprites(Ppu *ppu, int line, int sub, bool copy);

}  // extern "C"
