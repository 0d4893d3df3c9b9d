/*
 * Holds the button words of up to eight seats and serves them to the emulated program as serial
 * bits or as register words. A latch copies the current words and rewinds the serial positions;
 * port reads then take one bit at a time from the copy. The auto-read latches too, stores each
 * word bit-reversed and leaves the serial positions past the buttons. Without a multitap the
 * console's own pad words are the source, and with one it is the words set per seat. All functions
 * share g_jp, so seat numbers shift as soon as a multitap setting changes.
 */
#include "runtime/console/joypad.h"

#include <cstring>

#include "runtime/base/byte_order.h"
#include "runtime/console/snes.h"

JoypadState g_jp = {};

namespace {

uint8_t s_blob[kJoypadStateSize];

bool any_multitap() { return g_jp.multitap[0] || g_jp.multitap[1]; }

// First seat index carried by a port.
int port_base(int port) { return port == 0 ? 0 : (g_jp.multitap[0] ? 4 : 1); }

// Flags are only set here, never cleared, so extra seats stay marked after a multitap is switched
// off.
void mark_connected() {
  const int n = joypad_player_count();
  for (int i = 0; i < n; ++i) g_jp.connected[i] = 1;
}

// The multitap pair a port's I/O bit selects: its first two seats when the
// bit is set, the next two when clear. Also gives the pair's serial slot.
void multitap_pair(int port, int *first, int *slot) {
  // With both multitaps on and port 1's bit clear, the base is 4, so seats 6 and 7 answer through
  // slot 3.
  const bool first_pair = g_jp.iobit[port] != 0;
  *first = port_base(port) + (first_pair ? 0 : 2);
  *slot = port * 2 + (first_pair ? 0 : 1);
}

void latch(Snes *s) {
  // This overwrites whatever joypad_set_pad stored for seats 0 and 1.
  if (!any_multitap() && s) {
    g_jp.pads[0] = s->pad_word[0] & 0x0FFF;
    g_jp.pads[1] = s->pad_word[1] & 0x0FFF;
  }
  std::memcpy(g_jp.latched, g_jp.pads, sizeof g_jp.latched);
  std::memset(g_jp.serial_pos, 0, sizeof g_jp.serial_pos);
  if (s) {
    s->latched_port[0] = g_jp.pads[0];
    s->latched_port[1] = g_jp.pads[1];
    s->serial_index[0] = s->serial_index[1] = 0;
  }
}

// Stops at 255, since wrapping to 0 would send the buttons again.
uint8_t step_pos(uint8_t p) { return p < 255 ? static_cast<uint8_t>(p + 1) : p; }

void block_write(uint8_t *b) {
  // The fields end at byte 56; clearing first keeps byte 57 at zero.
  std::memset(b, 0, kJoypadStateSize);
  for (int i = 0; i < 8; ++i) put16(b + 2 * i, g_jp.pads[i]);
  std::memcpy(b + 16, g_jp.connected, 8);
  std::memcpy(b + 24, g_jp.multitap, 2);
  std::memcpy(b + 26, g_jp.iobit, 2);
  for (int i = 0; i < 8; ++i) put16(b + 28 + 2 * i, g_jp.latched[i]);
  std::memcpy(b + 44, g_jp.serial_pos, 4);
  for (int i = 0; i < 4; ++i) put16(b + 48 + 2 * i, g_jp.auto_regs[i]);
  b[56] = g_jp.auto_valid;
}

// Flags are reduced to 0 or 1 because joypad_read_iobit shifts them into place; serial positions
// may hold any byte, as reads only compare them with 16.
void block_read(const uint8_t *b) {
  for (int i = 0; i < 8; ++i) g_jp.pads[i] = get16(b + 2 * i) & 0x0FFF;
  for (int i = 0; i < 8; ++i) g_jp.connected[i] = b[16 + i] ? 1 : 0;
  for (int i = 0; i < 2; ++i) g_jp.multitap[i] = b[24 + i] ? 1 : 0;
  for (int i = 0; i < 2; ++i) g_jp.iobit[i] = b[26 + i] ? 1 : 0;
  for (int i = 0; i < 8; ++i) g_jp.latched[i] = get16(b + 28 + 2 * i);
  std::memcpy(g_jp.serial_pos, b + 44, 4);
  for (int i = 0; i < 4; ++i) g_jp.auto_regs[i] = get16(b + 48 + 2 * i);
  g_jp.auto_valid = b[56] ? 1 : 0;
}

}  // namespace

extern "C" {

void joypad_reset_state(void) {
  const uint8_t keep[2] = {g_jp.multitap[0], g_jp.multitap[1]};
  g_jp = JoypadState{};
  g_jp.multitap[0] = keep[0];
  g_jp.multitap[1] = keep[1];
  // The I/O port comes up as $FF at power-on and reset: a multitap serves its
  // first pair until the program clears the bit.
  g_jp.iobit[0] = g_jp.iobit[1] = 1;
  // Must follow the multitap restore, which decides how many seats are counted.
  mark_connected();
}

int joypad_player_count(void) { return 2 + (g_jp.multitap[0] ? 3 : 0) + (g_jp.multitap[1] ? 3 : 0); }

void joypad_set_pad(int index, uint16_t word) {
  if (index >= 0 && index < 8) g_jp.pads[index] = word & 0x0FFF;
}
uint16_t joypad_get_pad(int index) { return index >= 0 && index < 8 ? g_jp.pads[index] : 0; }
void joypad_set_connected(int index, bool connected) {
  if (index >= 0 && index < 8) g_jp.connected[index] = connected ? 1 : 0;
}
bool joypad_get_connected(int index) { return index >= 0 && index < 8 && g_jp.connected[index]; }

void joypad_set_multitap(int port, bool on) {
  if (port < 0 || port > 1) return;
  // Setting the same value again must not reconnect seats that joypad_set_connected cleared.
  if ((g_jp.multitap[port] != 0) == on) return;
  g_jp.multitap[port] = on ? 1 : 0;
  mark_connected();
}
bool joypad_get_multitap(int port) { return port >= 0 && port <= 1 && g_jp.multitap[port]; }

void joypad_write_iobit(Snes *, uint8_t value) {
  g_jp.iobit[0] = value >> 6 & 1;
  g_jp.iobit[1] = value >> 7 & 1;
}
uint8_t joypad_read_iobit(void) { return static_cast<uint8_t>(g_jp.iobit[0] << 6 | g_jp.iobit[1] << 7); }

void joypad_write_strobe(Snes *s, uint8_t value) {
  if (!s) return;
  // Latches while the strobe is high and once more as it falls, so the frozen words are those at
  // the falling write. Writing 0 again leaves the serial positions alone.
  if ((value & 1) || s->strobe_latch == 1) latch(s);
  s->strobe_latch = value & 1;
}

uint8_t joypad_read_port(Snes *s, int port) {
  if (!s || port < 0 || port > 1) return 1;
  if (g_jp.multitap[port]) {
    if (s->strobe_latch) return 2;
    int first, slot;
    multitap_pair(port, &first, &slot);
    const uint8_t p = g_jp.serial_pos[slot];
    uint8_t l1, l2;
    if (p < 16) {
      l1 = g_jp.latched[first] >> p & 1;
      l2 = g_jp.latched[first + 1] >> p & 1;
    } else if (p == 16) {
      // After the 16 button bits comes one bit telling whether each seat is connected, then ones.
      l1 = g_jp.connected[first] ? 1 : 0;
      l2 = g_jp.connected[first + 1] ? 1 : 0;
    } else {
      l1 = l2 = 1;
    }
    g_jp.serial_pos[slot] = step_pos(p);
    return static_cast<uint8_t>(l1 | l2 << 1);
  }
  const int seat = port_base(port);
  if (s->strobe_latch) {
    const uint16_t live = any_multitap() ? g_jp.pads[seat] : s->pad_word[port];
    return live & 1;
  }
  const uint8_t p = g_jp.serial_pos[port * 2];
  const uint8_t l1 = p < 16 ? (g_jp.latched[seat] >> p & 1) : 1;
  g_jp.serial_pos[port * 2] = step_pos(p);
  if (s->serial_index[port] < 16) ++s->serial_index[port];
  return l1;
}

uint8_t joypad_read_serial(Snes *s, int port) { return joypad_read_port(s, port) & 1; }

void joypad_auto_read(Snes *s) {
  latch(s);
  for (int port = 0; port < 2; ++port) {
    // Port 1 fills $4218 / $421C, port 2 $421A / $421E.
    uint16_t &r1 = g_jp.auto_regs[port];
    uint16_t &r2 = g_jp.auto_regs[port + 2];
    if (g_jp.multitap[port]) {
      int first, slot;
      multitap_pair(port, &first, &slot);
      r1 = SwapInputBits(g_jp.latched[first]);
      r2 = SwapInputBits(g_jp.latched[first + 1]);
      // The next serial read of this pair gives the connected bit; the unselected pair still
      // starts at its first button.
      g_jp.serial_pos[slot] = 16;
    } else {
      r1 = SwapInputBits(g_jp.latched[port_base(port)]);
      r2 = 0;
      g_jp.serial_pos[port * 2] = 16;
    }
  }
  if (s) s->serial_index[0] = s->serial_index[1] = 16;
  g_jp.auto_valid = 1;
}

uint8_t joypad_auto_read_reg_addr(Snes *s, uint16_t a) {
  if (a < 0x4218 || a > 0x421F) return 0;
  const int index = (a - 0x4218) / 2;
  const int hi = (a - 0x4218) & 1;
  uint16_t word;
  if (any_multitap()) {
    if (!g_jp.auto_valid) return 0;
    word = g_jp.auto_regs[index];
  } else {
    // For $4219 the index is 0 and the high byte is taken, so pad bit 0 reads as $80.
    word = index < 2 && s ? SwapInputBits(s->pad_word[index]) : 0;
  }
  return static_cast<uint8_t>(hi ? word >> 8 : word);
}

uint16_t joypad_auto_read_word(uint16_t word) { return SwapInputBits(word); }
uint8_t joypad_auto_read_reg(uint16_t word, int index) {
  const uint16_t r = SwapInputBits(word);
  return static_cast<uint8_t>(index ? r >> 8 : r);
}

void joypad_saveload(StateStream *st) {
  uint8_t b[kJoypadStateSize];
  // Filled before the stream call and parsed after it, so one path serves saving and loading.
  block_write(b);
  ss_bytes(st, b, sizeof b);
  block_read(b);
}

const uint8_t *joypad_state_blob(uint32_t *size_out) {
  block_write(s_blob);
  if (size_out) *size_out = kJoypadStateSize;
  return s_blob;
}

}  // extern "C"
