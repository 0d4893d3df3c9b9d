// Picture processor record and its register interface.
//
// The record is public: the renderers, the host, plug-ins and the translated
// program read and write fields directly. Field order follows the hardware
// register block first, then port state, widescreen settings, renderer
// scratch and finally the memories. Fixed layouts (the 64-byte register
// block, the rollback residue) are written by the explicit serialisers below,
// never by copying this struct.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

extern "C" {

struct Ppu;

enum : int {
  kPpuLineEntries = 800,      // entries per line buffer
  kPpuLineOrigin = 272,       // entry index of picture column 0
  kPpuMaxExtra = 272,         // widest margin per side
  kPpuRegBlockSize = 64,      // register block bytes (snapshots, raster fields)
  kPpuRbResidueSize = 920,    // rollback residue bytes
  kPpuSnapshotPayload = 66656 // "PPU0" length field
};

// Line buffer entry: rank bits 15-12, layer id bits 11-8, CGRAM index 7-0.
enum : uint16_t {
  kPpuEntryCleared = 0x0500,  // backdrop, colour 0, rank 0
};
enum : uint8_t {
  kPpuLayerBg1 = 0,
  kPpuLayerObjMath = 4,   // sprite, palettes 4-7 (colour math allowed)
  kPpuLayerBackdrop = 5,
  kPpuLayerObjNoMath = 6, // sprite, palettes 0-3
};

// One plug-in supplied object drawn beside the sprites (32 bytes, laid out
// exactly; plug-ins hand over arrays of these).
struct PpuExtraObject {
  int32_t x;
  int32_t y;              // image row 0 shows on line y + 1
  uint16_t width;
  uint16_t height;
  uint16_t stride;        // pixels per image row, >= width
  uint8_t priority;       // 0-3
  uint8_t color_math;     // 0: layer id 6, else layer id 4
  int8_t slot;            // ordering sprite slot; negative disables
  uint8_t reserved[3];
  uint32_t depth;         // within the slot; 0 disables
  const uint16_t *pixels; // 15-bit colour, bit 15 = opaque
};
static_assert(sizeof(PpuExtraObject) == 32, "extra object layout");
static_assert(offsetof(PpuExtraObject, depth) == 20, "extra object layout");
static_assert(offsetof(PpuExtraObject, pixels) == 24, "extra object layout");

struct PpuOverlayCapture {
  int16_t x0, x1, y0, y1;
  uint8_t exclusive;
  uint8_t sprite_start;
  uint8_t sprite_count;
  uint8_t reserved;
};

struct PpuM7HdBinding {
  uint32_t *pixels;
  uint64_t pitch;  // bytes
  uint32_t width;
  uint32_t height;
  uint32_t scale;
  uint32_t reserved;  // always 0
};

struct PpuElasticSegment {
  int16_t src_x0, src_x1, dst_x0, dst_x1;
};

typedef void (*PpuLineEnhancerFn)(Ppu *ppu, int line, int screen, void *user);

struct Ppu {
  // ---- Register block (64 bytes; see ppu_regs_save/ppu_regs_load) ----
  uint8_t inidisp;          // $2100
  uint8_t obsel;            // $2101
  uint8_t oamaddl;          // $2102
  uint8_t oamaddh;          // $2103
  uint8_t bgmode;           // $2105
  uint8_t mosaic;           // $2106
  uint8_t bgsc[4];          // $2107-$210A
  uint8_t bg12nba;          // $210B
  uint8_t bg34nba;          // $210C
  uint8_t m7sel;            // $211A
  uint8_t setini;           // $2133
  uint16_t hscroll[4];      // 10 bits
  uint16_t vscroll[4];      // 10 bits
  int16_t m7matrix[8];      // A B C D (16 bits), X Y HOFS VOFS (13 bits)
  uint16_t fixed_color;     // COLDATA, BGR555
  uint8_t windowsel[4];     // W12SEL W34SEL WOBJSEL, reserved 0
  uint8_t window[4];        // WH0..WH3
  uint8_t wbgobjlog[2];     // WBGLOG WOBJLOG
  uint8_t tm, ts;
  uint8_t tmw, tsw;
  uint8_t cgadsub;          // $2131 (before CGWSEL in the block)
  uint8_t cgwsel;           // $2130

  // ---- Port and counter state ----
  uint16_t vram_addr;
  uint8_t vram_inc_high;
  uint8_t vram_remap;
  uint8_t vram_step;
  uint16_t vram_read_buffer;
  uint8_t cgram_addr;
  uint8_t cgram_toggle;
  uint8_t cgram_latch;
  uint8_t oam_addr;
  uint8_t oam_high;
  uint8_t oam_toggle;
  uint8_t oam_latch;
  uint8_t time_over;
  uint8_t range_over;
  uint8_t scroll_latch;
  uint8_t hofs_latch;
  uint8_t mosaic_start;
  uint8_t m7_latch;
  int32_t m7_start_x, m7_start_y;
  uint8_t odd_frame;
  uint8_t overscan;
  uint8_t interlace;
  uint16_t latched_h, latched_v;
  uint8_t ophct_toggle, opvct_toggle;
  uint8_t counters_latched;

  // ---- Widescreen and extension settings ----
  uint16_t ws_left, ws_right;  // current margins, <= ws_extra
  uint16_t ws_extra;           // configured margin per side, <= 272
  uint8_t ws_side_value;
  uint8_t ws_hud;              // bit 7 always visible, bits 0-6 split lines
  uint8_t ws_hud_x0, ws_hud_x1;
  uint8_t ws_oam_shift_start, ws_oam_shift_count;
  uint8_t ws_hud_oam_band;
  uint8_t ws_oam_shift2_start, ws_oam_shift2_count;
  uint8_t ws_bg3_widen;
  uint8_t ws_layer_mask;       // 4 bits
  uint8_t mode2_capture;       // 0 off, 1 BG1, 2 BG2
  uint8_t mode2_capture_pixels[224][256];
  uint8_t mode2_bg1_palette[224][256];
  uint8_t ws_clamp_mask, ws_mirror_mask, ws_repeat_mask;
  // Bands: [0][layer] start line, [1][layer] end line; covers start <= y < end.
  uint8_t ws_clamp_band[2][4];
  uint8_t ws_repeat_band[2][4];
  uint8_t ws_stretch_band[2][4];
  // Anchor bands: index slot * 4 + layer.
  uint8_t ws_anchor_band_start[8];
  uint8_t ws_anchor_band_end[8];
  uint8_t ws_anchor_band_x0[8];
  uint8_t ws_anchor_band_x1[8];
  uint8_t ws_margin_gap[2][4];     // [0][layer] left, [1][layer] right
  // World mirror bands: index slot * 4 + layer.
  uint8_t ws_world_mirror_start[8];
  uint8_t ws_world_mirror_end[8];
  uint16_t ws_world_mirror_x0[8];
  uint16_t ws_world_mirror_x1[8];
  // Elastic bands: index slot * 4 + layer (6 slots).
  uint8_t ws_elastic_start[24];
  uint8_t ws_elastic_end[24];
  uint8_t ws_elastic_count[24];
  PpuElasticSegment ws_elastic_segments[24][8];
  uint8_t ws_viewport_inset[2][4]; // [0][layer] left, [1][layer] right
  uint8_t ws_window_expand;        // 6 bits: BG1-BG4, objects, colour window
  uint8_t ws_window_expand_which;  // 2 bits: window 1, window 2

  // ---- Widescreen sprite history ----
  uint8_t oam_history_on;
  uint8_t oam_left_hints_on;
  uint8_t oam_left_hints[16];      // bit n%8 of byte n/8
  uint8_t oam_right_hints_on;
  uint8_t oam_right_hints[16];
  int16_t oam_history_line;
  int16_t oam_hist_x[128];
  uint32_t oam_hist_key[128];      // y | tile << 8 | attr << 16 | size << 24
  uint8_t oam_hist_seen[16];
  uint8_t oam_motion[128];

  // ---- Renderer state ----
  uint8_t mosaic_cache;
  uint8_t brightness_cache;
  uint8_t line_has_objects;
  uint32_t render_flags;           // bit 0 layered renderer, bit 3 no sprite limits
  uint16_t main_line[kPpuLineEntries];
  uint16_t sub_line[kPpuLineEntries];
  uint16_t obj_line[kPpuLineEntries];
  const PpuExtraObject *extra_objects;
  uint32_t extra_object_count;
  uint16_t extra_color_line[kPpuLineEntries];
  uint64_t obj_depth_line[kPpuLineEntries];
  uint16_t overlay_line[5][kPpuLineEntries];
  PpuOverlayCapture overlay_capture[5];
  uint32_t render_pitch;           // bytes per row
  uint32_t *render_target;
  PpuM7HdBinding m7hd;
  const uint16_t *alt_tile_source; // when set, tile fetches read it, not vram
  uint32_t overlay_pitch[5];
  uint32_t *overlay_pixels[5];
  uint32_t overlay_height[5];      // rows the owner provides; no row at or past it is written
  // T[0..31], 31 saturated copies (32..62), halved H[0..63] at 63..126; one pad.
  uint8_t brightness_table[128];
  uint8_t mosaic_table[256];
  PpuLineEnhancerFn line_enhancer;
  void *line_enhancer_user;

  // ---- Counters and memories ----
  uint32_t vram_writes;            // bumped on every VRAM change (wraps)
  uint32_t oam_writes;             // bumped on every OAM / high-table change
  uint16_t cgram[256];
  uint16_t oam[256];
  uint8_t high_oam[32];
  uint16_t vram[32768];
};

// Rollback residue: the OAM port and the widescreen sprite history, which
// snapshots leave out (920 bytes, see ppu_rb_residue_get for the layout).
struct PpuRbResidue {
  uint8_t bytes[kPpuRbResidueSize];
};

// The console's picture processor (set by the translated program's start-up
// beside g_snes->ppu). Defined in ppu.cpp.
extern Ppu *g_ppu;

// Debug layer mask (bit 0-3 BG1-BG4, bit 4 sprites), default 255. Defined in
// ppu.cpp; PpuBeginDrawing may replace it from the environment.
extern uint32_t g_snes_ppu_dbg_layer_mask;

// New zeroed record with the sprite history on; null when allocation fails.
Ppu *ppu_init(void);
// Releases a record from ppu_init (null ignored).
void ppu_free(Ppu *ppu);
// Power-on state; keeps the render target, render flags, HD mode 7 and
// overlay surface bindings (pixels, pitch and height).
void ppu_reset(Ppu *ppu);
// Register $2100 + (reg mod 256); only $2134-$213F give data, others 0
// (open bus is the bus's). $2137 latches the console's beam position.
uint8_t ppu_read(Ppu *ppu, uint32_t reg);
// Writes register $2100 + (reg mod 256); above $2133 ignored. The write log
// and (for the console's record) the raster capture see it first.
void ppu_write(Ppu *ppu, uint32_t reg, uint8_t value);
// What n calls of ppu_write(ppu, pattern[(first + i) % 4], values[i]) do, for
// B addresses $00-$3F written at one beam position: a general DMA's run.
void ppu_writeRun(Ppu *ppu, const uint8_t pattern[4], unsigned first, const uint8_t *values, size_t n);
// A write of the VRAM data port ($2119 when high, else $2118): what ppu_write
// does for it (the port is neither logged nor captured), for the DMA's runs.
void ppu_writeVramData(Ppu *ppu, bool high, uint8_t value);
// Whether anything looks at each VRAM data-port byte (the write log hook, a
// mod's text translation, the widescreen shadow).
bool ppu_vramPortWatched(void);
// What n calls of ppu_writeVramData(ppu, highs[i] != 0, values[i]) do.
void ppu_writeVramDataRun(Ppu *ppu, const uint8_t *values, const uint8_t *highs, size_t n);
// The same for a run whose bytes go low, high, low, high... to the data port
// (the caller knows the order): `words` pairs, low byte first.
void ppu_writeVramDataWords(Ppu *ppu, const uint8_t *pairs, size_t words);
// VMAIN address translation (mode 0-3) of a VRAM word address.
uint16_t ppu_getVramRemap(uint16_t addr, uint8_t mode);
// Process-wide hook (byte address, value) called on every VRAM data-port byte.
typedef void (*PpuVramWriteLogHook)(uint32_t byte_addr, uint8_t value);
void ppu_set_vram_write_log_hook(PpuVramWriteLogHook fn);
// Walks the "PPU0" snapshot block.
void ppu_saveload(Ppu *ppu, StateStream *st);
// Clears the widescreen sprite history (null ignored).
void PpuResetWidescreenOamHistory(Ppu *ppu);
// Copies the rollback residue out / in (either null: nothing happens).
void ppu_rb_residue_get(const Ppu *ppu, PpuRbResidue *residue);
void ppu_rb_residue_set(Ppu *ppu, const PpuRbResidue *residue);
// Port and counter state that neither the snapshot block nor the residue
// holds (VRAM and CGRAM ports, scroll and mode-7 latches, sprite overflow
// flags, frame parity and interlace, the beam counter latch), behind the tag
// "PPUP" so that a record without it is told apart. Set returns false and
// changes nothing without the tag; out-of-range values are made safe.
constexpr int kPpuPortStateSize = 32;
void ppu_port_state_get(const Ppu *ppu, uint8_t *out);
bool ppu_port_state_set(Ppu *ppu, const uint8_t *in);
// Frame-start latches taken by the beam frame driver.
void ppu_checkOverscan(Ppu *ppu);
void ppu_handleVblank(Ppu *ppu);
// Process-wide switch that makes ppu_runLine skip pixel output.
void ppu_setSkipLineDraw(bool skip);
bool ppu_skipLineDraw(void);

// SLHV: latches the beam counters (horizontal dot, line), clears both
// counter byte toggles and sets STAT78 bit 6. ppu_read($2137) calls it with
// the console's beam position.
void ppu_latchCounters(Ppu *ppu, uint16_t h_dot, uint16_t v_line);

// Register block serialisers (64 bytes, little-endian, fixed offsets).
void ppu_regs_save(const Ppu *ppu, uint8_t out[kPpuRegBlockSize]);
void ppu_regs_load(Ppu *ppu, const uint8_t in[kPpuRegBlockSize]);

}  // extern "C"
