// The boot ROM's upload protocol driven from the CPU side through the
// time-stamped port queue, as the console's CPU does it: write the ports at
// guest times, catch the unit up, poll the echo.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/apu_test_machine.h"

namespace {

struct Block {
  uint16_t dest;
  std::vector<uint8_t> data;
};

// The main CPU's side: a guest clock in APU cycles and the port accessors.
struct CpuDriver {
  Apu *apu;
  uint64_t guest = 10000;  // any starting point: the queue anchors on the first write

  void write(int port, uint8_t v) {
    guest += 3;  // a store takes a few cycles of guest time
    EXPECT_TRUE(apu_schedulePortWrite(apu, static_cast<uint8_t>(port), v, guest));
  }
  uint8_t read(int port) {
    guest += 3;
    if (apu->anchorValid) {
      EXPECT_TRUE(apu_runToGuestCycle(apu, guest, 1u << 20));
    } else {
      // Before the first write nothing ties guest time to the audio clock
      // (the console's catch-up runs the unit then): run the elapsed cycles.
      for (int k = 0; k < 3; ++k) apu_cycle(apu);
    }
    return apu->toCpu[port];
  }
  bool waitPort(int port, uint8_t v) {
    for (int k = 0; k < 100000; ++k)
      if (read(port) == v) return true;
    return false;
  }
  // Address on ports 2-3, the mode on port 1 (non-zero: a block follows,
  // 0: jump), the command on port 0 last; the ROM echoes port 0.
  bool command(uint16_t address, uint8_t mode, uint8_t port0) {
    write(2, static_cast<uint8_t>(address));
    write(3, static_cast<uint8_t>(address >> 8));
    write(1, mode);
    write(0, port0);
    return waitPort(0, port0);
  }

  bool upload(const std::vector<Block> &blocks, uint16_t entry) {
    for (int k = 0;; ++k) {  // ready signature $AA/$BB
      if (read(0) == 0xAA && read(1) == 0xBB) break;
      if (k > 100000) return false;
    }
    uint8_t cmd = 0xCC;
    for (const Block &b : blocks) {
      if (!command(b.dest, 1, cmd)) return false;
      uint8_t index = 0;
      for (uint8_t byte : b.data) {
        write(1, byte);
        write(0, index);
        if (!waitPort(0, index)) return false;
        ++index;
      }
      // The next command is an index at least two ahead and never 0.
      cmd = static_cast<uint8_t>(index + 2);
      if (cmd == 0) cmd = 1;
    }
    return command(entry, 0, cmd);
  }
};

// Hide the boot ROM and clear the input ports ($F1 = $30), show $5A/$A5 on
// ports 1-2, then echo port 3 plus one on port 3 forever.
const std::vector<uint8_t> kProgram = {
    0x8F, 0x30, 0xF1,  // MOV $F1,#$30
    0x8F, 0x5A, 0xF5,  // MOV $F5,#$5A
    0x8F, 0xA5, 0xF6,  // MOV $F6,#$A5
    0xE4, 0xF7,        // loop: MOV A,$F7
    0xBC,              // INC A
    0xC4, 0xF7,        // MOV $F7,A
    0x2F, 0xF9,        // BRA loop
};

void expectProgramRuns(ApuTestMachine &m, CpuDriver &cpu) {
  EXPECT_TRUE(cpu.waitPort(1, 0x5A));
  EXPECT_TRUE(cpu.waitPort(2, 0xA5));
  EXPECT_FALSE(m.apu->iplRomVisible);
  EXPECT_EQ(m.apu->spc->sp, 0xEF);  // set up by the boot ROM
  cpu.write(3, 0x41);
  EXPECT_TRUE(cpu.waitPort(3, 0x42));
}

TEST(ApuBootUpload, UploadsAProgramThroughThePortsAndRunsIt) {
  ApuTestMachine m(true);
  CpuDriver cpu{m.apu};
  ASSERT_TRUE(cpu.upload({{0x0300, kProgram}}, 0x0300));
  for (size_t k = 0; k < kProgram.size(); ++k) EXPECT_EQ(m.apu->ram[0x0300 + k], kProgram[k]) << k;
  // The ROM keeps its pointer in $00-$01 and cleared the rest of page 0.
  EXPECT_EQ(m.apu->ram[0x00], 0x00);
  EXPECT_EQ(m.apu->ram[0x01], 0x03);
  EXPECT_EQ(m.apu->ram[0x80], 0x00);
  expectProgramRuns(m, cpu);
  // Every queued write was delivered; the guest and audio clocks kept the
  // offset fixed by the first write.
  EXPECT_EQ(apu_portQueueDepth(m.apu), 0u);
  EXPECT_EQ(m.apu->apuCycles - m.apu->apuAnchor, cpu.guest - m.apu->guestAnchor);
}

// Several blocks in one session, one longer than 256 bytes (the ROM steps its
// pointer's high byte), then the jump.
TEST(ApuBootUpload, SeveralBlocksThenJump) {
  ApuTestMachine m(true);
  CpuDriver cpu{m.apu};
  std::vector<uint8_t> table(300);
  for (size_t k = 0; k < table.size(); ++k) table[k] = static_cast<uint8_t>(k * 7 + 1);
  ASSERT_TRUE(cpu.upload({{0x2000, table}, {0x0400, kProgram}, {0x3000, {0xDE, 0xAD}}}, 0x0400));
  for (size_t k = 0; k < table.size(); ++k) ASSERT_EQ(m.apu->ram[0x2000 + k], table[k]) << k;
  EXPECT_EQ(m.apu->ram[0x3000], 0xDE);
  EXPECT_EQ(m.apu->ram[0x3001], 0xAD);
  expectProgramRuns(m, cpu);
}

}  // namespace
