// The extra characters' frame state: everything the line observer sets up at
// line 1 and undoes at line 224, shared by the composition passes and the
// sprite emitters. The canvas, the borrowed blocks and the undo list of
// every changed VRAM, OAM and CGRAM word are in g_blocks (extra_art.h).
// One set per process, main thread only, fixed in size.
#pragma once
#include <cstdint>

struct Ppu;

namespace extra_characters {

struct LineLoad {
  int32_t line;     // 0 or less: due at line 1
  int32_t palette;  // 0..7
  uint32_t key;     // kRestoreKey, or a figure key for load_palette
};
constexpr uint32_t kRestoreKey = 0xFFFF;

struct LatePlace {
  int32_t line, entry, x, y, tile, palette, priority;
};
struct TintBox {
  int32_t left, top, right, bottom;  // inclusive
};

struct Frame {
  static constexpr int kLineLoads = 64, kLatePlaces = 48, kEmitted = 16, kKeys = 144;
  uint8_t saved_high[32] = {};
  uint16_t frame_obj_colors[128] = {};
  bool palette_given[8] = {};
  int32_t key_palette[kKeys] = {};
  LineLoad line_loads[kLineLoads] = {};
  int line_load_count = 0;
  bool drawn = false;
  Ppu *effect_ppu = nullptr;       // set only while the abilities draw
  uint8_t *effect_taken = nullptr;  // the pass's taken map, likewise
  // The emitters.
  int32_t emitted_slots[kEmitted] = {};
  int emitted_count = 0;
  LatePlace late_places[kLatePlaces] = {};
  int late_count = 0;
  int32_t late_line = -1;
  TintBox tints[2] = {};
  int tint_count = 0;
  uint16_t tint_color = 0;
  uint8_t tint_cgwsel = 0;
  uint16_t tint_fixed = 0;
  uint32_t tint_windowsel = 0;
  uint8_t tint_window[4] = {};  // window 1 left, right, window 2 left, right
  bool tinting = false;
};
extern Frame g_frame;

// The high OAM bits of entry n: size large and bit 8 of x.
void set_high_bits(Ppu *ppu, int entry, bool large, uint32_t x);
// Entry n is parked off screen (y $E0..$EF).
bool entry_hidden(const Ppu *ppu, int entry);

// Turns the canvas into sprites at screen (x, y) (canvas pixel 0, 0).
bool emit(Ppu *ppu, int32_t x, int32_t y, int32_t palette, int32_t priority, const int32_t *native_slots,
          int native_count, uint8_t *taken);
// Sets the colour-math and window registers for the tint of this line.
void program_tint(Ppu *ppu, int line);
// Puts back the game's colour-math and window registers.
void restore_tint(Ppu *ppu);

// The frame-start pass's composition passes (taken: the pass's map of OAM
// entries claimed this frame).
void picker_pass(Ppu *ppu, uint8_t *taken);
void pageless_pass(Ppu *ppu, uint8_t *taken);
// Seat s's mount when it has no page of its own: its actor index (0: none),
// the mount's object in object.
uint32_t pageless_mount(int seat, uint32_t *object);
bool pageless_mounts();
// In play (modes 5 and above): the pose log line of the seats, every seat's
// figure over its native sprites, then the seats' head sprites.
void pose_log();
void seat_pass(Ppu *ppu, uint8_t *taken);
void face_pass(Ppu *ppu);

// The special abilities' drawing, called by the frame-start pass while the
// emitters accept effect drawing; registered by that plug-in.
void set_effect_drawer(void (*draw)());

}  // namespace extra_characters

// Effect drawing for the special abilities (valid only during the frame-start
// pass; false otherwise or when the picture cannot be drawn).
bool ExtraEmitPixels(int32_t x, int32_t y, const uint8_t *pixels, int32_t stride, int32_t rows,
                     const uint16_t *colours, int32_t priority);
bool ExtraEmitSkinFrame(uint32_t character, uint32_t animation, uint32_t step, int32_t x, int32_t y);
bool ExtraTintBox(int32_t left, int32_t top, int32_t right, int32_t bottom, uint16_t colour);

void ExtraCharactersObserve(Ppu *ppu, int line, void *user);
