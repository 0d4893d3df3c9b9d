// Joypads and multitaps: two controller ports carrying up to eight seats (two
// plain pads, five with one multitap, eight with two). Games read them
// serially through $4016/$4017 after a strobe, or from the auto-joypad
// registers $4218-$421F filled at the start of vertical blank. The block is
// process-wide; its 58-byte state layout is a file format.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct Snes;

struct JoypadState {
  uint16_t pads[8];        // current button words (12 bits)
  uint8_t connected[8];
  uint8_t multitap[2];     // port 1, port 2
  uint8_t iobit[2];        // $4201 bit 6 (port 1), bit 7 (port 2)
  uint16_t latched[8];     // latched by the last strobe or auto-read
  uint8_t serial_pos[4];   // port 1 pair 1, port 1 pair 2, port 2 pair 1, port 2 pair 2
  uint16_t auto_regs[4];   // $4218.., register bit order
  uint8_t auto_valid;
};

constexpr int kJoypadStateSize = 58;
extern JoypadState g_jp;

void joypad_reset_state(void);
int joypad_player_count(void);
void joypad_set_pad(int index, uint16_t word);
uint16_t joypad_get_pad(int index);
void joypad_set_connected(int index, bool connected);
bool joypad_get_connected(int index);
void joypad_set_multitap(int port, bool on);
bool joypad_get_multitap(int port);
void joypad_write_iobit(Snes *snes, uint8_t value);
uint8_t joypad_read_iobit(void);
void joypad_write_strobe(Snes *snes, uint8_t value);
// Data line 1 in bit 0, line 2 in bit 1; 1 for an invalid port or console.
uint8_t joypad_read_port(Snes *snes, int port);
uint8_t joypad_read_serial(Snes *snes, int port);
void joypad_auto_read(Snes *snes);
uint8_t joypad_auto_read_reg_addr(Snes *snes, uint16_t address);
uint16_t joypad_auto_read_word(uint16_t word);
uint8_t joypad_auto_read_reg(uint16_t word, int index);
void joypad_saveload(StateStream *st);
// The block in its 58-byte layout (refreshed on each call).
const uint8_t *joypad_state_blob(uint32_t *size_out);

}  // extern "C"
