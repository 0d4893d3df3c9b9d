// The runtime's front door: the game record a game registers, the translated
// program's start-up (SnesInit), console reset, the pad API and the frame loop
// (RtlRunFrame). The desktop host, run-ahead and netplay call these; they keep
// C linkage. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/translated/translated_program.h"  // g_ram, g_rom, g_sram

struct StateStream;
struct Snes;

extern "C" {

// The game record: filled once by the game glue and read through
// g_rtl_game_info. A null hook means the step is absent and is skipped.
struct RtlGameInfo {
  const char *id;
  void (*initialize)(void);
  void (*run_one_frame)(void);
  void (*draw_ppu_frame)(void);
  const void *reserved;
  const char *save_stem;
  void (*save_extra)(StateStream *st);
  void (*load_extra)(StateStream *st, uint32_t version);
  void (*after_load)(uint32_t version);
  void (*session_reset)(void);
  void (*hardware_reset)(void);
  uint32_t coverage_default;
  uint32_t min_snapshot_version;
  size_t (*exec_state_bound)(void);
  size_t (*exec_state_save)(uint8_t *buf, size_t cap);
  bool (*exec_state_load)(const uint8_t *buf, size_t len);
  const char *(*identity)(void);
  bool (*load_accept)(const uint8_t *data, size_t len);
  bool (*snapshot_allowed)(void);
  bool (*before_frame)(uint32_t *inputs);
  void (*after_frame)(void);
};

extern const RtlGameInfo *g_rtl_game_info;
extern uint8_t g_rtl_speculative_frame;

// Stores the record, sets the coverage capture's default from its
// coverage_default and starts MSU-1 afresh (msu1_init's result, 1).
int RtlRegisterGame(const RtlGameInfo *info);
// The record's id, or "unknown".
const char *rtl_game_title(void);

// Provided by the translated program: creates the console, loads the ROM, sets
// up g_cpu and the program modules, resets and calls the game's initialize.
// Null when the ROM does not load.
Snes *SnesInit(const uint8_t *rom, size_t size);

// Console reset; bit 0 of flags keeps the battery RAM.
void RtlReset(int flags);
// Bumped by every reset and load.
uint64_t RtlStateGeneration(void);
void rtl_bump_state_generation(void);
// Puts the counter back (rollback loads keep the generation they found).
void rtl_set_state_generation(uint64_t generation);

// Pads: button bits 0 B, 1 Y, 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right,
// 8 A, 9 X, 10 L, 11 R. Opposite directions held together are both released.
void RtlSetPadState(int pad, uint16_t buttons);
uint16_t RtlGetPadState(int pad);
void RtlSetPadConnected(int pad, bool connected);
bool RtlGetPadConnected(int pad);
void RtlSetMultitap(int port, bool on);
bool RtlGetMultitap(int port);
// Applies SNES_MULTITAP (port1, port2, both or off) once per process; the
// first frame does it too, but a match counts the ports' seats before that.
void RtlApplyMultitapSwitch(void);
int RtlPlayerCount(void);

// One frame: pad 1 in bits 0-11 of inputs, pad 2 in bits 12-23. Always 0.
int RtlRunFrame(uint32_t inputs);

void RtlSetSpeculativeFrame(bool on);
bool RtlSpeculativeFrame(void);

// Copies rows of 32-bit pixels (tightly packed source) into the destination,
// then writes the BMP frame captures the QUILLON_FRAME_BMP switches ask for.
void RtlWidescreenPresent(uint32_t *dst, size_t dst_pitch, const uint32_t *src, int width, int rows);

}  // extern "C"

// Releases the console SnesInit made (tests and tools that start again).
void rtl_console_shutdown();
// Clears the opposite-direction pairs (bits 4/5 and 6/7 of each 12-bit pad word) of inputs.
uint32_t rtl_clean_opposite_directions(uint32_t inputs);
// SNES_MULTITAP read again on the next frame (tests).
void rtl_frame_loop_reset_switches_for_tests();
