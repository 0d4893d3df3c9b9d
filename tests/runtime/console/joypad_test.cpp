// Serial reads, multitaps and the vertical-blank auto-read.
#include <gtest/gtest.h>

#include "tests/support/console_fixture.h"

namespace {

void strobe(ConsoleFixture &f) {
  f.poke(0x004016, 1);
  f.poke(0x004016, 0);
}

TEST(Joypad, SerialReadOfAPlainPad) {
  ConsoleFixture f;
  f.snes->pad_word[0] = 0x0A5B;  // 12 buttons, B in bit 0
  strobe(f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f.peek(0x004016), (0x0A5B >> i) & 1) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.peek(0x004016), 1);  // past the 16 bits
  EXPECT_EQ(f.snes->serial_index[0], 16);
  EXPECT_EQ(f.snes->latched_port[0], 0x0A5B);

  // With the strobe high a read gives the live B button.
  f.poke(0x004016, 1);
  f.snes->pad_word[0] = 0x0001;
  EXPECT_EQ(f.peek(0x004016), 1);
  f.snes->pad_word[0] = 0x0000;
  EXPECT_EQ(f.peek(0x004016), 0);
  EXPECT_EQ(joypad_read_port(nullptr, 0), 1);
  EXPECT_EQ(joypad_read_port(f.snes, 2), 1);
}

TEST(Joypad, StrobeLatchesOnHighAndOnTheFallingWrite) {
  ConsoleFixture f;
  f.snes->pad_word[1] = 0x0001;
  f.poke(0x004016, 1);
  f.snes->pad_word[1] = 0x0002;
  f.poke(0x004016, 0);  // latches once more
  f.snes->pad_word[1] = 0x0004;
  f.poke(0x004016, 0);  // does nothing
  EXPECT_EQ(f.peek(0x004017), 0);
  EXPECT_EQ(f.peek(0x004017), 1);  // bit 1 of the word latched by the falling write
}

TEST(Joypad, MultitapPairFollowsTheIoBit) {
  ConsoleFixture f;
  joypad_set_multitap(1, true);
  EXPECT_EQ(joypad_player_count(), 5);
  for (int seat = 0; seat < 5; ++seat) EXPECT_TRUE(joypad_get_connected(seat)) << seat;
  // Seat n (0-based) presses button n, so each seat is told apart by its bit.
  for (int seat = 0; seat < 5; ++seat) joypad_set_pad(seat, static_cast<uint16_t>(1 << seat));

  struct Case {
    uint8_t wrio;
    int first, second;  // seats (0-based) on data lines 1 and 2
  };
  // Before any write the I/O port holds its power-on $FF: the first pair.
  EXPECT_EQ(f.peek(0x004213) & 0xC0, 0xC0);
  EXPECT_EQ(f.snes->wrio_latch, 1);
  for (const Case &c : {Case{0xFF, 1, 2}, Case{0x00, 3, 4}, Case{0x80, 1, 2}}) {
    SCOPED_TRACE(c.wrio);
    if (c.wrio != 0xFF) f.poke(0x004201, c.wrio);  // $FF: left at its power-on value
    strobe(f);
    for (int bit = 0; bit < 16; ++bit) {
      const uint8_t r = f.peek(0x004017);
      EXPECT_EQ(r & 1, bit == c.first ? 1 : 0) << bit;
      EXPECT_EQ(r >> 1 & 1, bit == c.second ? 1 : 0) << bit;
    }
    EXPECT_EQ(f.peek(0x004017), 3);  // position 16: both connected flags
    EXPECT_EQ(f.peek(0x004017), 3);  // beyond: ones
  }
  joypad_set_connected(4, false);
  f.poke(0x004201, 0x00);
  strobe(f);
  for (int i = 0; i < 16; ++i) f.peek(0x004017);
  EXPECT_EQ(f.peek(0x004017), 1);  // seat 5 is gone
  f.poke(0x004016, 1);
  EXPECT_EQ(f.peek(0x004017), 2);  // strobe high on a multitap
  f.poke(0x004016, 0);
  joypad_set_multitap(1, false);
}

TEST(Joypad, AutoReadAtVerticalBlank) {
  ConsoleFixture f;
  f.snes->pad_word[0] = 0x0001;
  f.snes->pad_word[1] = 0x0800;
  f.poke(0x004200, 0x01);
  snes_advance_beam(f.snes, 225 * kSnesClocksPerLine + 10, true);
  EXPECT_EQ(g_jp.auto_valid, 1);
  EXPECT_EQ(g_jp.auto_regs[0], 0x8000);
  EXPECT_EQ(g_jp.auto_regs[1], 0x0010);
  EXPECT_EQ(f.snes->auto_joypad_busy, kSnesAutoJoypadBusy - 10);
  EXPECT_EQ(f.peek(0x004212) & 1, 1);
  EXPECT_EQ(f.snes->serial_index[0], 16);
  EXPECT_EQ(f.peek(0x004016), 1);  // serial reads after the auto-read see the end
  // Without a multitap the registers read the live words.
  f.snes->pad_word[0] = 0x0002;
  EXPECT_EQ(f.peek(0x004218), 0x00);
  EXPECT_EQ(f.peek(0x004219), 0x40);
  EXPECT_EQ(f.peek(0x00421B), 0x00);
  EXPECT_EQ(f.peek(0x00421A), 0x10);
  EXPECT_EQ(f.peek(0x00421C), 0);
  // It completes after 4,224 clocks.
  snes_advance_beam(f.snes, kSnesAutoJoypadBusy, true);
  EXPECT_EQ(f.snes->auto_joypad_busy, 0);
}

TEST(Joypad, AutoReadWithAMultitapOnPort2) {
  ConsoleFixture f;
  joypad_set_multitap(1, true);
  for (int seat = 0; seat < 5; ++seat) joypad_set_pad(seat, static_cast<uint16_t>(1 << seat));
  EXPECT_EQ(f.peek(0x004218), 0);  // nothing until an auto-read
  f.poke(0x004201, 0x00);  // port 2 iobit clear: seats 4 and 5
  joypad_auto_read(f.snes);
  EXPECT_EQ(f.peek(0x004218) | f.peek(0x004219) << 8, SwapInputBits(1 << 0));
  EXPECT_EQ(f.peek(0x00421A) | f.peek(0x00421B) << 8, SwapInputBits(1 << 3));
  EXPECT_EQ(f.peek(0x00421E) | f.peek(0x00421F) << 8, SwapInputBits(1 << 4));
  EXPECT_EQ(f.peek(0x00421C) | f.peek(0x00421D) << 8, 0);
  f.poke(0x004201, 0x80);  // seats 2 and 3
  joypad_auto_read(f.snes);
  EXPECT_EQ(f.peek(0x00421A) | f.peek(0x00421B) << 8, SwapInputBits(1 << 1));
  EXPECT_EQ(f.peek(0x00421E) | f.peek(0x00421F) << 8, SwapInputBits(1 << 2));
  joypad_set_multitap(1, false);
}

TEST(Joypad, TwoMultitapsSeatEight) {
  ConsoleFixture f;
  joypad_set_multitap(0, true);
  joypad_set_multitap(1, true);
  EXPECT_EQ(joypad_player_count(), 8);
  for (int seat = 0; seat < 8; ++seat) joypad_set_pad(seat, static_cast<uint16_t>(1 << seat));
  f.poke(0x004201, 0x00);  // both ports on their second pairs: seats 3-4 and 7-8
  joypad_auto_read(f.snes);
  EXPECT_EQ(g_jp.auto_regs[0], SwapInputBits(1 << 2));
  EXPECT_EQ(g_jp.auto_regs[2], SwapInputBits(1 << 3));
  EXPECT_EQ(g_jp.auto_regs[1], SwapInputBits(1 << 6));
  EXPECT_EQ(g_jp.auto_regs[3], SwapInputBits(1 << 7));
  joypad_set_multitap(0, false);
  joypad_set_multitap(1, false);
  EXPECT_EQ(joypad_player_count(), 2);
}

TEST(Joypad, SeatsAndWords) {
  ConsoleFixture f;
  joypad_set_pad(3, 0xFFFF);
  EXPECT_EQ(joypad_get_pad(3), 0x0FFF);
  joypad_set_pad(9, 1);
  EXPECT_EQ(joypad_get_pad(9), 0);
  EXPECT_EQ(joypad_get_pad(-1), 0);
  EXPECT_FALSE(joypad_get_connected(8));
  EXPECT_FALSE(joypad_get_multitap(2));
  EXPECT_EQ(joypad_auto_read_word(0x0001), 0x8000);
  EXPECT_EQ(joypad_auto_read_word(0x0800), 0x0010);
  EXPECT_EQ(joypad_auto_read_reg(0x0001, 1), 0x80);
  EXPECT_EQ(joypad_auto_read_reg(0x0001, 0), 0x00);
  EXPECT_EQ(joypad_read_serial(nullptr, 0), 1);

  // The state block round-trips and its blob is 58 bytes.
  joypad_set_multitap(1, true);
  joypad_set_pad(4, 0x0123);
  uint32_t size = 0;
  const uint8_t *blob = joypad_state_blob(&size);
  ASSERT_EQ(size, 58u);
  std::vector<uint8_t> saved(blob, blob + size);
  EXPECT_EQ(saved[8], 0x23);
  EXPECT_EQ(saved[9], 0x01);
  EXPECT_EQ(saved[25], 1);
  joypad_reset_state();
  EXPECT_EQ(joypad_get_pad(4), 0);
  EXPECT_TRUE(joypad_get_multitap(1));  // survives a reset
  MemoryStateStream r = state_stream_memory_load(saved.data(), saved.size());
  joypad_saveload(&r.ops);
  EXPECT_EQ(joypad_get_pad(4), 0x0123);
  EXPECT_EQ(std::vector<uint8_t>(joypad_state_blob(nullptr), joypad_state_blob(nullptr) + 58), saved);
  joypad_set_multitap(1, false);
}

}  // namespace
