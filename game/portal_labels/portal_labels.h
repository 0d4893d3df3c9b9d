// World-map portal labels ("tindral.normal.portal-labels") and the seat name
// tags. On a stage map every visible portal (a gate object leading to
// another stage) gets a small outlined label naming where it leads ("Z2-7"),
// drawn into free BG3 tiles at line 1 and put back at line 224, so emulated
// state never sees it. The name tags place each chatting seat's name above
// its character for the chat overlay after every frame. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

void register_portal_labels();
bool PortalLabelsEnabled();
void PortalLabelsObserve(Ppu *ppu, int line, void *user);

// Runs after every frame while the chat overlay is active (no plug-in).
void NameTagsAfterFrame();
// The tag position of one seat (0 to 4): false when its tag is hidden.
bool NameTagPlace(const uint8_t *wram, int seat, int *x, int *y);

namespace portal {

// Work RAM the labels and tags read.
constexpr uint32_t kMode = 0x1031, kPreviousMode = 0x102F, kBattleFlags = 0x1D1A, kPaused = 0x1D1D,
                   kStageFlags = 0x1D1E, kPlayState = 0x0AEE, kScrollX = 0x1D3B, kScrollY = 0x1D3D,
                   kStoryFlags = 0x2900;

constexpr int kMaxPortals = 5;
struct Portal {
  uint8_t map_x, map_y;  // 16-pixel units
  uint8_t destination;   // mode 13 to 115
  uint8_t sub;           // 0: none
};

// The portals of the current stage from its object scripts (none outside a
// settled stage, or when the plug-in is off).
int portals(Portal out[kMaxPortals]);
// The position of the wanted command (followed by argc argument bytes and a
// 0) in a conditional script, or -1.
int conditional(const uint8_t *script, size_t length, uint8_t wanted, int argc);
// The destination mode of a portal's destination script (0: none), and its
// sub-number.
int destination(uint16_t offset, uint8_t bank, uint8_t *sub);
// Whether the gate object in slot s shows a sprite at the label's place.
bool gate_visible(const Ppu *ppu, int slot, int x, int y);
// The label of a destination ("Z2-7", "Z3-C2", "Z1-S"); empty for none.
void label_text(int destination, int sub, char *out, size_t size);

// The label's pixels before tiling: 40 x 24, 1 where the text is (tests).
struct Canvas {
  uint8_t px[24][40];
};
// Width of a label in pixels.
int label_width(const char *text);
// Draws the text with the pen at (column, row), h rows high; returns the pen's end column.
int label_draw(Canvas *c, const char *text, int column, int row, int h);

// Entries in the frame's undo log and whether labels are in VRAM (tests).
int undo_used();
bool drawn();

}  // namespace portal
