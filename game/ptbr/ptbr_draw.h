// Inside the Portuguese presentation: the undo log every writer goes
// through, the picture processor's bases, tile conversion from a rendered
// canvas, and the screen writers the line observer calls at line 1.
#pragma once
#include <cstdint>

#include "game/glue/draw_edits.h"
#include "game/ptbr/ptbr_text.h"

struct Ppu;

namespace ptbr {

// The one undo log of the frame (VRAM, OAM and high OAM), emptied at line 224.
tnd::DrawEdits &undo_log();
inline int log_free() { return tnd::draw_edits_free(&undo_log()); }
inline bool log_empty() { return undo_log().count == 0; }

// Logged writes (false when refused; callers check the room first).
bool put_vram(Ppu *ppu, uint32_t word, uint16_t value);
bool put_oam(Ppu *ppu, int word, uint16_t value);
bool put_high_oam(Ppu *ppu, int byte, uint8_t value);

// Layer bases (words): map base (BGnSC & 0xFC) << 8; character base from
// BG12NBA/BG34NBA; sprite names from OBSEL.
uint32_t map_base(const Ppu *ppu, int layer);
uint32_t char_base(const Ppu *ppu, int layer);
// The VRAM word of sprite tile t (0 to 511): the name base, and for the
// second table the name gap.
uint32_t sprite_tile_word(const Ppu *ppu, uint32_t t);
// The map word for (row, column) of a 32 x 32 map at base.
inline uint32_t map_word(uint32_t base, int row, int column) { return (base + uint32_t(row) * 32 + uint32_t(column)) & 0x7FFF; }
uint16_t vram(const Ppu *ppu, uint32_t word);
uint16_t map_at(const Ppu *ppu, int layer, int row, int column);

// The 8 x 8 pixels of the canvas at (x, y) as one tile: 2 bits a pixel (8
// words from at) or 4 (16 words). Pixels outside the canvas read 0.
void put_tile(Ppu *ppu, uint32_t at, const Canvas &canvas, int x, int y, int bits);
// Sprite state.
uint16_t sprite_word(const Ppu *ppu, int sprite, int word);
int sprite_high(const Ppu *ppu, int sprite);  // bit 0 X bit 8, bit 1 large
bool bg_mode_is(const Ppu *ppu, int mode);

// Writers of the line-1 pass, each checking the room it needs first.
void title_menu(Ppu *ppu, bool portuguese);
void coop_menu(Ppu *ppu, bool portuguese);
void labels(Ppu *ppu, bool portuguese, bool hyper);
void sprite_titles(Ppu *ppu);
void defeat_screen(Ppu *ppu);
void ending_screens(Ppu *ppu);
void arena_screen(Ppu *ppu);
// Saved registers of the laid-out menus, put back at line 224.
void restore_menus(Ppu *ppu);
// Forgets the remembered arena and the menus' saves (reset).
void reset_screens();
void reset_arena();

}  // namespace ptbr
