// A small sound driver for the stage-sound tests, as SPC700 bytes: it clears
// its input ports, sets voice 0 on a looping square-wave BRR block
// (directory $0300; 16 samples a period, 2 kHz at 32 kHz), then waits for a
// command on port 0 and echoes it with bit 7 flipped, as the game's drivers
// do. Command 1 (either toggle) returns to the boot ROM for more uploads; any
// other keys voice 0 on for `ticks` hundredths of a second (timer 0), then off.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "game/drav_kings/vrl_rom.h"

namespace prequel_test {

constexpr uint16_t kDriverAt = 0x0400;
constexpr uint16_t kBootRom = 0xFFC0;

inline std::vector<uint8_t> ToneDriver(uint8_t ticks, uint8_t volume = 0x7F) {
  std::vector<uint8_t> p = {0x8F, 0xB0, 0xF1};  // MOV $F1,#$B0: boot ROM visible, input ports 0-1 cleared
  auto dsp = [&](uint8_t reg, uint8_t v) { p.insert(p.end(), {0x8F, reg, 0xF2, 0x8F, v, 0xF3}); };
  dsp(0x5D, 0x03);  // directory $0300
  dsp(0x00, volume);
  dsp(0x01, volume);
  dsp(0x02, 0x00);
  dsp(0x03, 0x10);  // pitch $1000
  dsp(0x04, 0x00);
  dsp(0x05, 0x00);  // gain mode
  dsp(0x07, 0x7F);  // direct gain
  dsp(0x0C, 0x7F);
  dsp(0x1C, 0x7F);
  dsp(0x2C, 0x00);
  dsp(0x3C, 0x00);
  dsp(0x6C, 0x20);  // run, echo writes off
  dsp(0x4C, 0x00);
  dsp(0x5C, 0x00);
  p.insert(p.end(), {
                        0xE4, 0xF4,        // wait: MOV A,$F4
                        0xF0, 0xFC,        //       BEQ wait
                        0x48, 0x80,        //       EOR A,#$80
                        0xC4, 0xF4,        //       MOV $F4,A    (the echo)
                        0x28, 0x7F,        //       AND A,#$7F
                        0x68, 0x01,        //       CMP A,#$01
                        0xD0, 0x03,        //       BNE play
                        0x5F, 0xC0, 0xFF,  //       JMP $FFC0
                    });
  dsp(0x5C, 0x00);
  dsp(0x4C, 0x01);  // key on voice 0
  p.insert(p.end(), {
                        0x8F, 0x50, 0xFA,  // timer 0 target 80: 100 Hz
                        0x8F, 0x81, 0xF1,  // boot ROM visible, timer 0 on
                        0xE4, 0xFD,        // clear the counter
                        0x8D, ticks,       // MOV Y,#ticks
                        0xE4, 0xFD,        // tick: MOV A,$FD
                        0xF0, 0xFC,        //       BEQ tick
                        0xDC,              //       DEC Y
                        0xD0, 0xF9,        //       BNE tick
                    });
  dsp(0x5C, 0x01);                     // key off
  p.insert(p.end(), {0x2F, 0xFE});     // idle: BRA idle
  return p;
}

// The directory and the looping block, loaded at $0300.
inline std::vector<uint8_t> ToneSample() {
  return {0x04, 0x03, 0x04, 0x03, 0xC3, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99};
}

// A transfer stream: {length, destination, bytes} blocks, a zero length, the entry.
struct StreamBlock {
  uint16_t dest;
  std::vector<uint8_t> bytes;
};
inline std::vector<uint8_t> TransferStream(std::initializer_list<StreamBlock> blocks, uint16_t entry) {
  std::vector<uint8_t> s;
  for (const StreamBlock &b : blocks) {
    s.insert(s.end(), {uint8_t(b.bytes.size()), uint8_t(b.bytes.size() >> 8), uint8_t(b.dest), uint8_t(b.dest >> 8)});
    s.insert(s.end(), b.bytes.begin(), b.bytes.end());
  }
  s.insert(s.end(), {0, 0, uint8_t(entry), uint8_t(entry >> 8)});
  return s;
}

inline void Put(std::vector<uint8_t> &image, uint32_t offset, const std::vector<uint8_t> &bytes) {
  std::memcpy(image.data() + offset, bytes.data(), bytes.size());
}
inline void Put24(std::vector<uint8_t> &image, uint32_t offset, uint32_t address) {
  Put(image, offset, {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16)});
}

// Streams 49 and 46 load data and return to the boot ROM; 47 loads the
// driver and starts it.
inline std::vector<uint8_t> PrequelToneImage(uint8_t ticks, uint8_t volume = 0x7F) {
  std::vector<uint8_t> image(kVrlImageBytes, 0);
  const uint32_t at[3] = {0x200000, 0x200100, 0x200200};
  Put(image, at[0], TransferStream({{0x0300, ToneSample()}}, kBootRom));
  Put(image, at[1], TransferStream({{0x0600, {1, 2, 3}}, {0x0700, std::vector<uint8_t>(300, 0x5A)}}, kBootRom));
  Put(image, at[2], TransferStream({{kDriverAt, ToneDriver(ticks, volume)}}, kDriverAt));
  Put24(image, 0x190 + 3 * 49, 0xC00000 | at[0]);
  Put24(image, 0x190 + 3 * 46, 0xC00000 | at[1]);
  Put24(image, 0x190 + 3 * 47, 0xC00000 | at[2]);
  return image;
}

}  // namespace prequel_test
