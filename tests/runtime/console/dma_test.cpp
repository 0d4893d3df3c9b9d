// General DMA patterns and addressing, and HDMA tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <iterator>
#include <random>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_wlog.h"
#include "runtime/cart/cart.h"
#include "runtime/console/simple_hdma.h"
#include "sound/coprocessors/sdd1.h"
#include "tests/support/console_fixture.h"
#include "tests/support/state_walk.h"
#include "runtime/translated/watchdog.h"

namespace {

using Writes = std::vector<PortWrite>;

// B addresses of the recorded writes, relative to $2140.
std::vector<int> offsets(const Writes &w) {
  std::vector<int> out;
  for (const PortWrite &p : w) out.push_back(static_cast<int>(p.address) - 0x2140);
  return out;
}
std::vector<int> values(const Writes &w) {
  std::vector<int> out;
  for (const PortWrite &p : w) out.push_back(p.value);
  return out;
}

TEST(Dma, TransferPatternsOfAllEightModes) {
  const std::vector<int> expected[8] = {
      {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 1, 1},
      {0, 1, 2, 3, 0, 1, 2, 3}, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 1, 1},
  };
  for (int mode = 0; mode < 8; ++mode) {
    SCOPED_TRACE(mode);
    ConsoleFixture f;
    for (int i = 0; i < 8; ++i) f.wram()[0x200 + i] = static_cast<uint8_t>(0xA0 + i);
    f.channel_regs(3, {static_cast<uint8_t>(mode), 0x40, 0x00, 0x02, 0x7E, 0x08, 0x00});
    f.poke(0x00420B, 0x08);
    EXPECT_EQ(offsets(ConsoleFixture::writes()), expected[mode]);
    EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    const DmaChannel &ch = f.snes->dma->channel[3];
    EXPECT_EQ(ch.size, 0);
    EXPECT_EQ(ch.aAdr, 0x0208);
    EXPECT_EQ(ch.offIndex, 0);
  }
}

TEST(Dma, FixedAndDecrementingSources) {
  ConsoleFixture f;
  for (int i = 0; i < 8; ++i) f.wram()[0x300 + i] = static_cast<uint8_t>(i);
  f.channel_regs(0, {0x08, 0x40, 0x04, 0x03, 0x7E, 0x04, 0x00});  // fixed, mode 0
  f.poke(0x00420B, 0x01);
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{4, 4, 4, 4}));
  EXPECT_EQ(f.snes->dma->channel[0].aAdr, 0x0304);

  ConsoleFixture::writes().clear();
  f.channel_regs(0, {0x10, 0x40, 0x04, 0x03, 0x7E, 0x04, 0x00});  // decrement
  f.poke(0x00420B, 0x01);
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(f.snes->dma->channel[0].aAdr, 0x0300);

  // The A address wraps within its bank.
  ConsoleFixture::writes().clear();
  f.channel_regs(0, {0x00, 0x40, 0xFF, 0xFF, 0x7E, 0x02, 0x00});
  f.wram()[0xFFFF] = 0x11;
  f.wram()[0x0000] = 0x22;
  f.poke(0x00420B, 0x01);
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{0x11, 0x22}));
}

TEST(Dma, CountZeroMovesSixtyFourKilobytes) {
  ConsoleFixture f;
  for (uint32_t i = 0; i < 0x10000; ++i) f.wram()[i] = static_cast<uint8_t>(i ^ (i >> 8));
  f.snes->wram_port_addr = 0x10000;
  f.channel_regs(0, {0x00, 0x80, 0x00, 0x00, 0x7E, 0x00, 0x00});  // to $2180
  f.poke(0x00420B, 0x01);
  for (uint32_t i = 0; i < 0x10000; ++i)
    ASSERT_EQ(f.wram()[0x10000 + i], static_cast<uint8_t>(i ^ (i >> 8))) << i;
  EXPECT_EQ(f.snes->wram_port_addr, 0u);  // 0x10000 + 65,536 wraps at 128 KiB
  EXPECT_EQ(f.snes->dma->channel[0].size, 0);
}

TEST(Dma, ChannelsRunInOrderAndBToA) {
  ConsoleFixture f;
  f.wram()[0x10] = 0x77;
  f.channel_regs(5, {0x00, 0x41, 0x10, 0x00, 0x7E, 0x01, 0x00});
  f.channel_regs(2, {0x80, 0x40, 0x00, 0x05, 0x7E, 0x03, 0x00});  // B to A, three reads of $2140
  ConsoleFixture::read_value() = 0x30;
  f.poke(0x00420B, 0x24);
  EXPECT_EQ(f.wram()[0x500], 0x30);
  EXPECT_EQ(f.wram()[0x501], 0x31);
  EXPECT_EQ(f.wram()[0x502], 0x32);
  ASSERT_EQ(ConsoleFixture::writes().size(), 1u);  // channel 5 ran after channel 2
  EXPECT_EQ(ConsoleFixture::writes()[0].address, 0x2141u);
  EXPECT_EQ(ConsoleFixture::writes()[0].value, 0x77);
}

// What a run of transfers leaves: the whole console's state, the audio-port
// traffic, the picture processor's register write log and its raster capture.
struct TransferOutcome {
  std::vector<uint8_t> state, raster;
  std::vector<int> ports;
  std::vector<int> wlog;
  std::vector<uint32_t> vram_log;  // what a VRAM write log hook saw, in the rounds that had one
  int evicted = 0;                 // the write log's ring had filled
  uint32_t wlog_sources = 0;       // one bit for each source tag of the logged writes
};

std::vector<uint32_t> &vram_log() {
  static std::vector<uint32_t> log;
  return log;
}
void note_vram_byte(uint32_t byte_address, uint8_t value) { vram_log().push_back(byte_address << 8 | value); }

// The board under the random transfers: none, a SuperFX board with its chip
// stopped, and with it running (holding ROM and RAM, so that reads of them
// give its ROM pattern and the open bus, or holding neither), boards of fixed
// ROM and battery-RAM mapping (whose pages the CPU reads straight), and two
// whose chip a cartridge read brings up to the console's time.
enum class Board { kNone, kSuperFx, kSuperFxHoldingBuses, kSuperFxRunningFree, kLoRom, kHiRom, kCx4, kDsp1 };

const char *board_name(Board b) {
  switch (b) {
    case Board::kNone: return "no cartridge";
    case Board::kSuperFx: return "SuperFX, chip stopped";
    case Board::kSuperFxHoldingBuses: return "SuperFX, chip running with ROM and RAM";
    case Board::kSuperFxRunningFree: return "SuperFX, chip running without them";
    case Board::kLoRom: return "LoROM";
    case Board::kHiRom: return "HiROM";
    case Board::kCx4: return "CX4";
    case Board::kDsp1: return "DSP-1";
  }
  return "?";
}

// Installs the board with random ROM (NOPs for a running SuperFX chip, which
// then never stops) and random battery RAM.
void install_board(ConsoleFixture &f, Board board, std::mt19937 &rng) {
  if (board == Board::kNone) return;
  constexpr int kRomSize = 0x40000, kRamSize = 0x8000, kSuperFxRam = 0x20000;
  const bool superfx = board == Board::kSuperFx || board == Board::kSuperFxHoldingBuses ||
                       board == Board::kSuperFxRunningFree;
  const bool running = superfx && board != Board::kSuperFx;
  std::vector<uint8_t> rom(kRomSize);
  for (uint8_t &b : rom) b = running ? 0x01 : static_cast<uint8_t>(rng());
  const uint8_t type = superfx                   ? kCartSuperFx
                       : board == Board::kLoRom ? kCartLoRom
                       : board == Board::kHiRom ? kCartHiRom
                       : board == Board::kCx4   ? kCartCx4
                                                : kCartDsp1LoRom;
  const int ram = superfx ? kSuperFxRam : kRamSize;
  ASSERT_TRUE(cart_load(f.snes->cart, type, rom.data(), kRomSize, ram));
  for (int i = 0; i < ram; ++i) f.snes->cart->ram[i] = static_cast<uint8_t>(rng());
  if (running) {
    f.poke(0x00303A, board == Board::kSuperFxHoldingBuses ? 0x18 : 0x00);  // the chip holds ROM and RAM, or not
    f.poke(0x00301E, 0x00);
    f.poke(0x00301F, 0x80);  // go, from $00:8000
  }
}

// A source in the board's own space: its ROM, its RAM and their mirrors.
void cart_source(Board board, std::mt19937 &rng, uint8_t *bank, uint16_t *address) {
  const uint8_t banks[] = {0x00, 0x05, 0x20, 0x3F, 0x40, 0x55, 0x70, 0x71, 0x7D, 0x80, 0xA0, 0xC3, 0xF0, 0xFF};
  *bank = banks[rng() % std::size(banks)];
  *address = static_cast<uint16_t>(rng());
  if (!(*bank & 0x40) && *address < 0x6000) *address = static_cast<uint16_t>(*address | 0x6000);  // not the I/O
  if (board != Board::kNone && rng() % 3 == 0) *address = static_cast<uint16_t>(0x0FF0 + rng() % 0x20 + (rng() % 16) * 0x1000);
}

// Six rounds of $420B writes over random channels: every pattern, both
// directions, fixed, rising and falling sources in work RAM, its low mirror,
// the register windows and the board's ROM and RAM, to VRAM, CGRAM, OAM,
// scroll, screen and colour registers, runs of register pairs that cross into
// the audio ports and from $21FF into $2100, the picture processor's read
// ports, the work-RAM port and its address, and the audio ports, under a random
// VRAM port setting (step, remapping, the byte it steps after) and with one
// channel in four the commonest upload (two registers to $2118); now and then
// a count of 0 (65,536 bytes, which fill the raster capture's field); some
// rounds with a VRAM write log hook watching the data port. The same seed
// gives the same run.
TransferOutcome run_random_transfers(uint32_t seed, bool stepwise, Board board = Board::kNone) {
  dma_set_stepwise_for_tests(stepwise);
  ppu_wlog_clear_for_test();
  ppu_rasterReset();
  vram_log().clear();
  TransferOutcome out;
  {
    ConsoleFixture f;
    ppu_rasterBegin(f.snes->ppu);
    std::mt19937 rng(seed), vmain_rng(seed * 7919);
    for (uint32_t i = 0; i < kSnesWramSize; ++i) f.wram()[i] = static_cast<uint8_t>(rng());
    install_board(f, board, rng);
    const uint8_t targets[] = {0x18, 0x19, 0x04, 0x22, 0x80, 0x40, 0x42, 0x0D, 0x05, 0x34, 0x39, 0x3B, 0x21,
                               0x16, 0x00, 0x32, 0x1B, 0x3F, 0x81, 0x83, 0xFF, 0x7F, 0x2C};
    for (int round = 0; round < 6; ++round) {
      uint8_t mask = 0;
      for (int c = 0; c < 8; ++c) {
        if (rng() % 3 != 0) continue;
        mask = static_cast<uint8_t>(mask | 1 << c);
        // One channel in four is the commonest upload, two registers from $2118 on.
        const bool upload = vmain_rng() % 4 == 0;
        const uint8_t target = upload ? 0x18 : targets[rng() % std::size(targets)];
        // (Reads of the audio ports would run the audio unit by the wall clock here, outside a frame.)
        const bool from_b = !upload && rng() % 4 == 0 && (target < 0x3F || target > 0x7F);
        const uint8_t control = upload ? 0x01
                                       : static_cast<uint8_t>((rng() & 7) | (rng() % 4 == 0) << 3 |
                                                              (rng() % 4 == 0) << 4 | from_b << 7);
        uint8_t bank = rng() & 1 ? 0x7E : 0x7F;
        uint16_t address = static_cast<uint16_t>(rng());
        const unsigned where = rng() % 8;
        if (where < 2) {  // the system bank: its low mirror or a register window
          bank = 0x00;
          const uint16_t bases[] = {0x0000, 0x1F80, 0x2100, 0x4200, 0x4300, 0x0FF8};
          address = static_cast<uint16_t>(bases[rng() % std::size(bases)] + rng() % 0x100);
        } else if (where < 6 && board != Board::kNone) {
          cart_source(board, rng, &bank, &address);
        }
        const uint16_t count = rng() % 30 == 0 ? 0 : static_cast<uint16_t>(1 + rng() % 1500);
        f.channel_regs(c, {control, target, static_cast<uint8_t>(address),
                           static_cast<uint8_t>(address >> 8), bank, static_cast<uint8_t>(count),
                           static_cast<uint8_t>(count >> 8)});
      }
      f.snes->wram_port_addr = rng() & (kSnesWramSize - 1);
      ppu_set_vram_write_log_hook(rng() % 3 == 0 ? note_vram_byte : nullptr);
      // The VRAM port's step, address remapping and the byte it steps after: as
      // most programs set it (a word at a time, on by one) or at random.
      f.poke(0x002115, vmain_rng() % 2 ? 0x80 : static_cast<uint8_t>(vmain_rng()));
      f.poke(0x00420B, mask);
    }
    ppu_set_vram_write_log_hook(nullptr);
    out.vram_log = vram_log();
    out.state = test_support::SaveWalk([&](StateStream *st) { snes_saveload(f.snes, st); });
    out.raster.resize(ppu_raster_state_bound());
    out.raster.resize(ppu_raster_state_save(out.raster.data(), out.raster.size()));
    for (const PortWrite &w : ConsoleFixture::writes()) out.ports.push_back(static_cast<int>(w.address << 8 | w.value));
    uint32_t frame = 0;
    int16_t line = 0;
    ppu_wlog_position(&frame, &line);
    std::vector<PpuWriteLogEntry> log(kPpuWlogCapacity);
    log.resize(static_cast<size_t>(ppu_wlog_collect(frame, log.data(), static_cast<int>(log.size()), &out.evicted)));
    for (const PpuWriteLogEntry &e : log) out.wlog.push_back(e.line << 24 | e.reg << 8 | e.value);
    out.wlog_sources = 0;
    for (const PpuWriteLogEntry &e : log) out.wlog_sources |= 1u << e.source;
  }
  dma_set_stepwise_for_tests(false);
  ppu_rasterReset();
  return out;
}

TEST(Dma, WholeTransfersLeaveWhatTheStepsLeave) {
  size_t port_bytes = 0, logged = 0, vram_watched = 0, evicted = 0;
  for (const Board board : {Board::kNone, Board::kSuperFx, Board::kSuperFxHoldingBuses, Board::kSuperFxRunningFree,
                            Board::kLoRom, Board::kHiRom, Board::kCx4, Board::kDsp1}) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " on " << board_name(board));
      const TransferOutcome steps = run_random_transfers(seed, true, board);
      const TransferOutcome block = run_random_transfers(seed, false, board);
      ASSERT_EQ(steps.state.size(), block.state.size());
      EXPECT_TRUE(steps.state == block.state);
      EXPECT_EQ(steps.ports, block.ports);
      EXPECT_EQ(steps.wlog, block.wlog);
      EXPECT_EQ(steps.evicted, block.evicted);
      EXPECT_EQ(steps.wlog_sources, block.wlog_sources);
      EXPECT_TRUE(steps.raster == block.raster);
      EXPECT_EQ(steps.vram_log, block.vram_log);
      port_bytes += steps.ports.size();
      logged += steps.wlog.size();
      vram_watched += steps.vram_log.size();
      evicted += size_t(steps.evicted);
    }
  }
  EXPECT_GT(port_bytes, 1000u);  // the cases did reach the audio ports, the logged registers and a watched VRAM port
  EXPECT_GT(logged, 1000u);
  EXPECT_GT(vram_watched, 1000u);
  EXPECT_GT(evicted, 0u);  // and some filled the write log's ring
}

// HDMA channel 1 to $2140 from a table at $7E:0800 (indirect data at $7E:0900).
void hdma_channel(ConsoleFixture &f, uint8_t mode_byte, std::initializer_list<uint8_t> table) {
  uint16_t a = 0x800;
  for (uint8_t b : table) f.wram()[a++] = b;
  f.channel_regs(1, {mode_byte, 0x40, 0x00, 0x08, 0x7E, 0x00, 0x00, 0x7E});
  f.poke(0x00420C, 0x02);
  dma_initHdma(f.snes->dma);
}

// Runs n lines and returns, per line, the values written.
std::vector<std::vector<int>> run_lines(ConsoleFixture &f, int n) {
  std::vector<std::vector<int>> out;
  for (int i = 0; i < n; ++i) {
    ConsoleFixture::writes().clear();
    dma_doHdma(f.snes->dma);
    out.push_back(values(ConsoleFixture::writes()));
  }
  return out;
}

TEST(Hdma, RepeatHoldAndTermination) {
  ConsoleFixture f;
  hdma_channel(f, 0x00, {0x83, 1, 2, 3, 0x03, 4, 0x81, 5, 0x00, 9});
  using L = std::vector<int>;
  const std::vector<L> lines = run_lines(f, 8);
  EXPECT_EQ(lines, (std::vector<L>{{1}, {2}, {3}, {4}, {}, {}, {5}, {}}));
  EXPECT_EQ(f.snes->dma->channel[1].terminated, 1);
}

TEST(Hdma, UnitsFollowTheMode) {
  ConsoleFixture f;
  hdma_channel(f, 0x04, {0x01, 1, 2, 3, 4, 0x00});  // mode 4: four registers
  ConsoleFixture::writes().clear();
  dma_doHdma(f.snes->dma);
  EXPECT_EQ(offsets(ConsoleFixture::writes()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{1, 2, 3, 4}));
  ConsoleFixture g;
  hdma_channel(g, 0x01, {0x01, 7, 8, 0x00});
  ConsoleFixture::writes().clear();
  dma_doHdma(g.snes->dma);
  EXPECT_EQ(offsets(ConsoleFixture::writes()), (std::vector<int>{0, 1}));
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{7, 8}));
}

TEST(Hdma, IndirectTables) {
  ConsoleFixture f;
  for (int i = 0; i < 8; ++i) f.wram()[0x900 + i] = static_cast<uint8_t>(0x50 + i);
  f.wram()[0xA00] = 0x99;
  // Mode 1 indirect: two lines repeating from $0900, then one line from $0A00.
  hdma_channel(f, 0x41, {0x82, 0x00, 0x09, 0x01, 0x00, 0x0A, 0x00});
  using L = std::vector<int>;
  const std::vector<L> lines = run_lines(f, 4);
  EXPECT_EQ(lines[0], (L{0x50, 0x51}));
  EXPECT_EQ(lines[1], (L{0x52, 0x53}));
  ASSERT_EQ(lines[2].size(), 2u);
  EXPECT_EQ(lines[2][0], 0x99);
  EXPECT_TRUE(lines[3].empty());
  EXPECT_EQ(f.snes->dma->channel[1].terminated, 1);
}

TEST(Hdma, MidFrameEnableLoadsAtTheNextPointAndWritesNothing) {
  ConsoleFixture f;
  f.wram()[0x800] = 0x05;
  f.wram()[0x801] = 0x11;
  f.channel_regs(1, {0x00, 0x40, 0x00, 0x08, 0x7E});
  f.snes->beam_v = 100;
  f.poke(0x00420C, 0x02);  // enabled in the middle of a frame
  ConsoleFixture::writes().clear();
  dma_doHdma(f.snes->dma);
  EXPECT_TRUE(ConsoleFixture::writes().empty());
  EXPECT_EQ(f.snes->dma->channel[1].tableAdr, 0x0801);
  EXPECT_EQ(f.snes->dma->hdma_pending_init, 0);
  dma_doHdma(f.snes->dma);
  ASSERT_EQ(ConsoleFixture::writes().size(), 1u);
  EXPECT_EQ(ConsoleFixture::writes()[0].value, 0x11);

  // Through the beam: enabled at line 100, the first write lands on line 101.
  ConsoleFixture g;
  g.wram()[0x800] = 0x05;
  g.wram()[0x801] = 0x22;
  g.channel_regs(1, {0x00, 0x40, 0x00, 0x08, 0x7E});
  snes_advance_beam(g.snes, 100 * kSnesClocksPerLine, true);
  g.poke(0x00420C, 0x02);
  snes_advance_beam(g.snes, 3 * kSnesClocksPerLine, true);
  ASSERT_EQ(ConsoleFixture::writes().size(), 1u);
  EXPECT_EQ(ConsoleFixture::writes()[0].line, 101);
}

// The first-line prime is line 0's transfer: the unit it writes is used up,
// so the transfer after line 1 brings the second unit, not the first again.
TEST(Hdma, FirstLinePrimeIsLineZerosTransfer) {
  ConsoleFixture f;
  hdma_channel(f, 0x00, {0x82, 0x44, 0x55, 0x00});
  const DmaChannel before = f.snes->dma->channel[1];
  dma_primeHdmaFirstLine(f.snes->dma);
  ASSERT_EQ(ConsoleFixture::writes().size(), 1u);
  EXPECT_EQ(ConsoleFixture::writes()[0].value, 0x44);
  const DmaChannel &after = f.snes->dma->channel[1];
  EXPECT_EQ(after.tableAdr, before.tableAdr + 1);
  EXPECT_EQ(after.repCount, before.repCount - 1);
  ConsoleFixture::writes().clear();
  dma_doHdma(f.snes->dma);
  ASSERT_EQ(ConsoleFixture::writes().size(), 1u);
  EXPECT_EQ(ConsoleFixture::writes()[0].value, 0x55);
}

// Power-on: the byte count reads 0 and reads back what is written; a general
// DMA that never set it moves 65,536 bytes, so its address comes back where
// it started and a later HDMA table on the channel starts there.
TEST(Dma, PowerOnCountIsZero) {
  ConsoleFixture f;
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(f.peek(0x004305 + 0x10 * uint32_t(c)), 0x00) << c;
    EXPECT_EQ(f.peek(0x004306 + 0x10 * uint32_t(c)), 0x00) << c;
  }
  f.poke(0x004325, 0x34);
  f.poke(0x004326, 0x12);
  EXPECT_EQ(f.peek(0x004325), 0x34);
  EXPECT_EQ(f.peek(0x004326), 0x12);
  // Channel 1: work RAM $7E:0800 to $2140 with only the mode, B and A addresses set.
  f.channel_regs(1, {0x00, 0x40, 0x00, 0x08, 0x7E});
  f.poke(0x00420B, 0x02);
  while (dma_cycle(f.snes->dma)) {
  }
  EXPECT_EQ(f.snes->dma->channel[1].aAdr, 0x0800);
  EXPECT_EQ(f.snes->dma->channel[1].size, 0);
}

// What each line's HDMA takes from the CPU, by the console's public timing
// notes: 18 master clocks whenever a channel works (the unit taking the bus
// and giving it back), then for each working channel 8 for its line counter,
// 8 a byte moved and 16 for a new indirect address (two bus accesses); the
// frame start is 18 plus each enabled channel's counter (and address).
TEST(Hdma, EachLineTakesTheUnitsBusTime) {
  struct Case {
    const char *name;
    uint8_t mode_byte;
    std::vector<uint8_t> table;
    uint32_t start;
    std::vector<uint32_t> lines;
  };
  const Case cases[] = {
      // Three lines of one byte, then the 0 entry ends the channel.
      {"direct, repeating", 0x00, {0x83, 1, 2, 3, 0x00}, 18 + 8, {18 + 8 + 8, 18 + 8 + 8, 18 + 8 + 8, 0}},
      // One byte on the entry's first line; the other two lines only count.
      {"direct, once", 0x00, {0x03, 1, 0x00}, 18 + 8, {18 + 8 + 8, 18 + 8, 18 + 8, 0}},
      {"four registers", 0x04, {0x01, 1, 2, 3, 4, 0x00}, 18 + 8, {18 + 8 + 32, 0}},
      // The start loads the first address; the second entry's address comes
      // after line 2; the 0 entry has none.
      {"indirect",
       0x41,
       {0x82, 0x00, 0x09, 0x01, 0x00, 0x0A, 0x00},
       18 + 8 + 16,
       {18 + 8 + 16, 18 + 8 + 16 + 16, 18 + 8 + 16, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f;
    uint16_t a = 0x800;
    for (uint8_t b : c.table) f.wram()[a++] = b;
    f.channel_regs(1, {c.mode_byte, 0x40, 0x00, 0x08, 0x7E, 0x00, 0x00, 0x7E});
    f.poke(0x00420C, 0x02);
    EXPECT_EQ(dma_initHdma(f.snes->dma), c.start);
    // The step without writes takes the same time and leaves the channel as
    // the transfer does.
    ConsoleFixture g;
    a = 0x800;
    for (uint8_t b : c.table) g.wram()[a++] = b;
    g.channel_regs(1, {c.mode_byte, 0x40, 0x00, 0x08, 0x7E, 0x00, 0x00, 0x7E});
    g.poke(0x00420C, 0x02);
    dma_initHdma(g.snes->dma);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(dma_doHdma(f.snes->dma), c.lines[i]);
      ConsoleFixture::writes().clear();
      EXPECT_EQ(dma_stepHdma(g.snes->dma), c.lines[i]);
      EXPECT_TRUE(ConsoleFixture::writes().empty());
      uint8_t x[kDmaChannelStateSize], y[kDmaChannelStateSize];
      dma_channel_write(&f.snes->dma->channel[1], x);
      dma_channel_write(&g.snes->dma->channel[1], y);
      EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
    }
  }
}

TEST(Hdma, ChannelsShareTheLinesOverheadAndALateStartCountsItsLoad) {
  ConsoleFixture f;
  EXPECT_EQ(dma_initHdma(f.snes->dma), 0u);  // nothing enabled: the unit never takes the bus
  EXPECT_EQ(dma_doHdma(f.snes->dma), 0u);
  for (int i = 0; i < 64; ++i) f.wram()[0x800 + i] = 0x81;  // one line of one byte, again and again
  f.channel_regs(0, {0x00, 0x40, 0x00, 0x08, 0x7E});
  f.channel_regs(2, {0x00, 0x41, 0x02, 0x08, 0x7E});
  f.poke(0x00420C, 0x05);
  EXPECT_EQ(dma_initHdma(f.snes->dma), 18u + 8 + 8);
  EXPECT_EQ(dma_doHdma(f.snes->dma), 18u + 2 * (8 + 8));
  // Channel 3 enabled mid-frame loads its counter on the next line, moving nothing.
  f.channel_regs(3, {0x00, 0x42, 0x04, 0x08, 0x7E});
  f.poke(0x00420C, 0x0D);
  EXPECT_EQ(dma_doHdma(f.snes->dma), 18u + 2 * (8 + 8) + 8);
  EXPECT_EQ(dma_doHdma(f.snes->dma), 18u + 3 * (8 + 8));
}

// The CPU's clock and the beam brought to (line, h) of this frame or the
// next, as a CPU waiting there would (HDMA on the way holds nothing then).
void beam_to(ConsoleFixture &f, uint32_t line, uint32_t h) {
  const uint64_t here = uint64_t(f.snes->beam_v) * kSnesClocksPerLine + f.snes->beam_h;
  const uint64_t there = uint64_t(line) * kSnesClocksPerLine + h;
  const uint64_t d = there >= here ? there - here : there + kSnesClocksPerFrame - here;
  g_cpu.master_clock = f.snes->master_clock + d;
  snes_sync_master_clock_waiting(f.snes, g_cpu.master_clock);
  ASSERT_EQ(f.snes->beam_v, line);
  ASSERT_EQ(f.snes->beam_h, h);
}

// A general DMA on channel 1 to $2140 from $7E:0900, where `source` puts the
// pattern i * 3 (past the bytes the DMA will move, what the test left there stays).
void source(ConsoleFixture &f, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) f.wram()[0x900 + i] = uint8_t(i * 3);
}
// The memory refresh starts counting at the DMA (40 clocks a line, charged
// once a line's time has passed: the first charge falls 1,364 clocks after
// the unit's start).
void shared_dma(ConsoleFixture &f, uint16_t count) {
  f.channel_regs(1, {0x00, 0x40, 0x00, 0x09, 0x7E, uint8_t(count), uint8_t(count >> 8)});
  ConsoleFixture::writes().clear();
  watchdog_reset();
  f.poke(0x00420B, 0x02);
}

// HDMA's set-up at the frame start on a channel that a general DMA is using
// ends the DMA, as the console's public DMA notes describe, and takes the
// channel's table address as the DMA left it. The DMA starts 1,364 clocks
// before line 0: 12 for the unit, 8 for the channel, then a byte every 8
// clocks: bytes 0-167 start before line 0 (20 + 8 x 167 = 1,356). The set-up
// then holds the bus 18 + 8 clocks, and the line's refresh 40 (the refresh
// has counted 8 + 1,344 + 26 clocks since the unit's start, past a line).
TEST(DmaBesideHdma, TheFrameStartsSetUpEndsATransferOnItsChannel) {
  ConsoleFixture f;
  beam_to(f, 261, 0);
  source(f, 168);
  f.wram()[0x9A8] = 0x01;  // where the DMA stops: a one-line entry, then the end
  f.wram()[0x9A9] = 0x77;
  f.wram()[0x9AA] = 0x00;
  f.channel_regs(1, {0x00});
  f.poke(0x00420C, 0x02);
  const uint64_t start = g_cpu.master_clock;
  shared_dma(f, 0x1000);
  const DmaChannel &ch = f.snes->dma->channel[1];
  EXPECT_EQ(ConsoleFixture::writes().size(), 168u);
  EXPECT_EQ(ConsoleFixture::writes().back().value, uint8_t(167 * 3));
  EXPECT_EQ(ch.dmaActive, 0);
  EXPECT_EQ(ch.aAdr, 0x09A8);
  EXPECT_EQ(ch.size, 0x1000 - 168);
  EXPECT_EQ(ch.tableAdr, 0x09A9);  // the set-up read its first counter at $09A8
  EXPECT_EQ(ch.repCount, 0x01);
  EXPECT_EQ(g_cpu.master_clock - start, 12u + 8 + 168 * 8 + 18 + 8 + 40);
  EXPECT_EQ(f.snes->beam_v, 0);
  EXPECT_EQ(f.snes->beam_h, 26 + 40);
  EXPECT_EQ(f.snes->dma->dma_busy, 0);
  // The channel's HDMA goes on from there: line 0's unit is the byte at $09A9.
  ConsoleFixture::writes().clear();
  beam_to(f, 1, 0);
  ASSERT_EQ(ConsoleFixture::writes().size(), 1u);
  EXPECT_EQ(ConsoleFixture::writes()[0].value, 0x77);
  EXPECT_EQ(ConsoleFixture::writes()[0].line, 0);
}

// HDMA's turn on a line ends a general DMA on its channel while the
// channel's table runs: from line 5 at 100 clocks the bytes start at 120, and
// those that start before the HDMA point at 1,024 move (113 of them). The
// turn (its counter only, the entry having been written on line 0) holds the
// bus 18 + 8 clocks. The table address, not the DMA's A address, carries HDMA
// on, so the line counter counts on from where it was.
TEST(DmaBesideHdma, ALinesTurnEndsATransferOnItsChannel) {
  ConsoleFixture f;
  f.wram()[0x800] = 0x7F;  // 127 lines, one write
  f.wram()[0x801] = 0x11;
  f.channel_regs(1, {0x00, 0x40, 0x00, 0x08, 0x7E});
  beam_to(f, 240, 0);
  f.poke(0x00420C, 0x02);  // enabled in vertical blank: set up at the frame start
  beam_to(f, 5, 100);
  source(f, 1000);
  const uint8_t counter = f.snes->dma->channel[1].repCount;
  EXPECT_EQ(counter, 0x7F - 5);  // lines 0-4 counted
  const uint64_t start = g_cpu.master_clock;
  shared_dma(f, 1000);
  const DmaChannel &ch = f.snes->dma->channel[1];
  EXPECT_EQ(ConsoleFixture::writes().size(), 113u);
  EXPECT_EQ(ch.aAdr, 0x0900 + 113);
  EXPECT_EQ(ch.size, 1000 - 113);
  EXPECT_EQ(ch.dmaActive, 0);
  EXPECT_EQ(ch.repCount, counter - 1);
  EXPECT_EQ(ch.tableAdr, 0x0802);
  EXPECT_EQ(g_cpu.master_clock - start, 12u + 8 + 113 * 8 + 18 + 8);
  EXPECT_EQ(f.snes->beam_v, 5);
  EXPECT_EQ(f.snes->beam_h, 1024 + 26);
}

// A channel whose table has ended does no HDMA work until the next frame
// start: a DMA on it runs whole, 100 bytes in 12 + 8 + 100 x 8 clocks with no
// hold. One started three lines before the frame start stops there, its bytes
// going a line at a time with each line's refresh (40 clocks once 1,364 have
// passed since it was last charged, the first count starting at the unit's
// start): line 259 from clock 20, 168 bytes (1,344 clocks, the refresh count
// at 1,352); line 260, 171 bytes (1,368 clocks: past the line, so 40 of
// refresh, 1,356 left over); line 261 from clock 44, 165 bytes up to the frame
// start (1,320), whose set-up holds 26, and then the refresh's 40 again.
TEST(DmaBesideHdma, AnEndedTableLeavesTheChannelToTheTransferUntilTheFrameStart) {
  ConsoleFixture f;
  f.wram()[0x800] = 0x01;
  f.wram()[0x801] = 0x11;
  f.wram()[0x802] = 0x00;  // the end after line 0
  f.channel_regs(1, {0x00, 0x40, 0x00, 0x08, 0x7E});
  beam_to(f, 240, 0);
  f.poke(0x00420C, 0x02);
  beam_to(f, 100, 0);
  source(f, 20000);
  EXPECT_EQ(f.snes->dma->channel[1].terminated, 1);
  uint64_t start = g_cpu.master_clock;
  shared_dma(f, 100);
  EXPECT_EQ(ConsoleFixture::writes().size(), 100u);
  EXPECT_EQ(g_cpu.master_clock - start, 12u + 8 + 100 * 8);
  EXPECT_EQ(f.snes->dma->channel[1].size, 0);

  beam_to(f, 259, 0);
  start = g_cpu.master_clock;
  shared_dma(f, 20000);
  const DmaChannel &ch = f.snes->dma->channel[1];
  EXPECT_EQ(ConsoleFixture::writes().size(), 168u + 171 + 165);
  EXPECT_EQ(ch.size, 20000 - 504);
  EXPECT_EQ(ch.aAdr, 0x0900 + 504);
  EXPECT_EQ(g_cpu.master_clock - start, 12u + 8 + 1344 + 1368 + 40 + 1320 + 26 + 40);
  EXPECT_EQ(f.snes->beam_v, 0);
  EXPECT_EQ(f.snes->beam_h, 26 + 40);
}

// The drawing's replay of a frame's HDMA gets each line's channels as the run
// had them: channel 1 writes $2140 from a table of one-line entries (values
// $A0 up); the CPU moves its B address to $2141 on line 3 before the line's
// HDMA point, and after the frame points its table address elsewhere. The
// replay writes lines 0-2 to $2140 and the rest to $2141, all from the first
// table; from the channels as the frame left them a driver would have used
// the other table ($C0 up).
TEST(DmaBesideHdma, TheReplayGetsEachLinesChannelsAsTheRunHadThem) {
  ConsoleFixture f;
  snes_set_hdma_beam_enabled(f.snes, false);
  for (int i = 0; i < 8; ++i) {
    f.wram()[0x800 + 2 * i] = 0x01;
    f.wram()[0x801 + 2 * i] = uint8_t(0xA0 + i);
    f.wram()[0xA00 + 2 * i] = 0x01;
    f.wram()[0xA01 + 2 * i] = uint8_t(0xC0 + i);
  }
  f.channel_regs(1, {0x00, 0x40, 0x00, 0x08, 0x7E});
  beam_to(f, 240, 0);
  f.poke(0x00420C, 0x02);
  beam_to(f, 3, 0);
  f.poke(0x004311, 0x41);
  beam_to(f, 230, 0);
  f.poke(0x004313, 0x0A);
  EXPECT_TRUE(ConsoleFixture::writes().empty());  // the run wrote nothing to the bus

  Dma *dma = f.snes->dma;
  ASSERT_TRUE(dma_replayHdmaBegin(dma));
  std::vector<std::pair<int, int>> got;
  for (int line = 0; line < 6; ++line) {
    ConsoleFixture::writes().clear();
    dma_replayHdmaLine(dma, line);
    for (const PortWrite &w : ConsoleFixture::writes()) got.push_back({int(w.address), w.value});
  }
  const std::vector<std::pair<int, int>> expected = {{0x2140, 0xA0}, {0x2140, 0xA1}, {0x2140, 0xA2},
                                                     {0x2141, 0xA3}, {0x2141, 0xA4}, {0x2141, 0xA5}};
  EXPECT_EQ(got, expected);
  // A state load forgets the record: the unit's channels are no longer the run's.
  dma_forgetHdmaReplay(dma);
  EXPECT_FALSE(dma_replayHdmaBegin(dma));
}

TEST(Hdma, FrameCostEstimate) {
  ConsoleFixture f;
  EXPECT_EQ(dma_hdmaMasterEstimate(f.snes->dma), 0u);
  f.channel_regs(0, {0x01});
  f.channel_regs(3, {0x44});
  f.poke(0x00420C, 0x09);
  EXPECT_EQ(dma_hdmaMasterEstimate(f.snes->dma), 224u * ((8 + 16) + (8 + 32 + 16)) + 4160);
  EXPECT_EQ(dma_hdma_pending_init_get(nullptr), 0);
}

TEST(Dma, ResetValuesAndStateBlock) {
  ConsoleFixture f;
  Dma *dma = f.snes->dma;
  EXPECT_EQ(f.peek(0x004370), 0xFF);
  EXPECT_EQ(f.peek(0x004375), 0x00);  // the byte count powers on at 0
  EXPECT_EQ(dma->channel[7].mode, 7);
  for (int c = 0; c < 8; ++c) {
    dma->channel[c].aAdr = static_cast<uint16_t>(c * 0x1111);
    dma->channel[c].offIndex = static_cast<uint8_t>(c & 3);
  }
  dma->dma_cycle_count = 14;
  std::vector<uint8_t> buf(kDmaStateSize);
  MemoryStateStream w = state_stream_memory_save(buf.data(), buf.size());
  dma_saveload(dma, &w.ops);
  ASSERT_EQ(w.position, static_cast<uint64_t>(kDmaStateSize));

  ConsoleFixture g;
  MemoryStateStream r = state_stream_memory_load(buf.data(), buf.size());
  dma_saveload(g.snes->dma, &r.ops);
  EXPECT_FALSE(r.failed);
  for (int c = 0; c < 8; ++c) {
    uint8_t a[kDmaChannelStateSize], b[kDmaChannelStateSize];
    dma_channel_write(&dma->channel[c], a);
    dma_channel_write(&g.snes->dma->channel[c], b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c;
  }
  EXPECT_EQ(g.snes->dma->dma_cycle_count, 14u);

  // A crafted pacing count is cut, so the next transfer cannot spin for seconds.
  buf[210] = 0x78, buf[211] = 0x56, buf[212] = 0x34, buf[213] = 0x12;
  MemoryStateStream c = state_stream_memory_load(buf.data(), buf.size());
  dma_saveload(g.snes->dma, &c.ops);
  EXPECT_EQ(g.snes->dma->dma_cycle_count, kDmaMaxOwedCycles);
}

TEST(Dma, OffMapSourceIsReportedOnceAndStillCopied) {
  ConsoleFixture f;
  std::vector<uint8_t> rom(0x8000, 0);
  ASSERT_TRUE(cart_load(f.snes->cart, kCartLoRom, rom.data(), static_cast<int>(rom.size()), 0));
  dma_reset_offmap_report_for_tests();
  f.wram()[0x1000] = 0x3C;
  f.channel_regs(0, {0x00, 0x40, 0x00, 0x10, 0x80, 0x04, 0x00});  // $80:1000 is the low-RAM mirror
  testing::internal::CaptureStderr();
  f.poke(0x00420B, 0x01);
  f.channel_regs(0, {0x00, 0x40, 0x00, 0x10, 0x80, 0x04, 0x00});
  f.poke(0x00420B, 0x01);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[dma] channel 0 armed from $80:1000, which is not ROM on this cartridge (4 bytes to $2140)\n");
  ASSERT_EQ(ConsoleFixture::writes().size(), 8u);
  EXPECT_EQ(ConsoleFixture::writes()[0].value, 0x3C);
}

TEST(Dma, ABusSideDoesNotReachTheIoRegisters) {
  // B to A into $420B: the bytes would restart the transfer from inside itself
  // (recursing once per byte). They are dropped; the time is charged once.
  ConsoleFixture f;
  for (int i = 0; i < 4; ++i) f.wram()[0x100 + i] = 0x01;
  f.snes->wram_port_addr = 0x100;
  f.channel_regs(0, {0x88, 0x80, 0x0B, 0x42, 0x00, 0x04, 0x00});  // B to A, fixed, from $2180
  f.poke(0x00420B, 0x01);
  EXPECT_EQ(f.snes->master_clock, 12u + 8 + 8 * 4);
  EXPECT_EQ(f.snes->wram_port_addr, 0x104u);

  // B to A into the channel's own count: the transfer would rewrite its length
  // (and with other bytes never end). It runs its four bytes.
  ConsoleFixture g;
  g.wram()[0x100] = 0x10;
  g.wram()[0x101] = 0x01;
  g.snes->wram_port_addr = 0x100;
  g.channel_regs(1, {0x88, 0x80, 0x15, 0x43, 0x80, 0x04, 0x00});  // to $80:4315
  g.poke(0x00420B, 0x02);
  EXPECT_EQ(g.snes->wram_port_addr, 0x104u);
  EXPECT_EQ(g.snes->dma->channel[1].size, 0);

  // A to B from a register window reads 0 and leaves the register alone.
  ConsoleFixture h;
  h.snes->vblank_nmi_latch = 1;
  h.channel_regs(2, {0x08, 0x40, 0x10, 0x42, 0x00, 0x02, 0x00});  // fixed, from $4210
  h.poke(0x00420B, 0x04);
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{0, 0}));
  EXPECT_EQ(h.snes->vblank_nmi_latch, 1);
}

TEST(Dma, SDD1BoardWithoutDecompressionCopiesFromTheABus) {
  // The chip's DMA entry points take a null record and do nothing.
  sdd1_dma_init(nullptr, 0, 0xC00000, 0);
  EXPECT_FALSE(sdd1_dma_active(nullptr, 0));
  EXPECT_EQ(sdd1_dma_get_byte(nullptr, 0), 0);
  sdd1_dma_channel_write(nullptr, 0x4302, 0x12);

  // On an S-DD1 board whose chip decompresses nothing, channel registers and
  // transfers behave as on any board.
  ConsoleFixture f;
  std::vector<uint8_t> rom(0x8000, 0);
  ASSERT_TRUE(cart_load(f.snes->cart, kCartSdd1, rom.data(), static_cast<int>(rom.size()), 0));
  for (int i = 0; i < 4; ++i) f.wram()[0x1200 + i] = static_cast<uint8_t>(0x61 + i);
  f.channel_regs(4, {0x00, 0x40, 0x00, 0x12, 0x7E, 0x04, 0x00});
  EXPECT_EQ(f.snes->dma->channel[4].aAdr, 0x1200);
  EXPECT_EQ(f.snes->dma->channel[4].size, 4);
  f.poke(0x00420B, 0x10);
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{0x61, 0x62, 0x63, 0x64}));
}

// The real chip on an S-DD1 board: a general DMA from bank $C0 takes the
// decompressed block, and a CPU read of the mirrored source address does too.
// The stream's output is worked out by hand in tests/sound/sdd1_test.cpp:
// header $C8 and zero bits give $55, $00, $55.
TEST(Dma, SDD1BoardDecompressesThroughGeneralDmaAndCpuReads) {
  ConsoleFixture f;
  std::vector<uint8_t> rom(0x100000, 0);
  const uint8_t stream[] = {0xC8, 0x00, 0x00, 0x00, 0x00};
  std::copy(std::begin(stream), std::end(stream), rom.begin() + 0x2B456);
  ASSERT_TRUE(cart_load(f.snes->cart, kCartSdd1, rom.data(), static_cast<int>(rom.size()), 0));
  f.poke(0x004800, 0x01);
  f.poke(0x004801, 0x01);
  f.channel_regs(0, {0x00, 0x40, 0x56, 0xB4, 0xC2, 0x03, 0x00});  // $C2:B456, 3 bytes to $2140
  f.poke(0x00420B, 0x01);
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{0x55, 0x00, 0x55}));
  EXPECT_EQ(f.peek(0x004801), 0x00) << "the channel's bit clears after its last byte";
  // Without decompression the same transfer copies the compressed bytes.
  ConsoleFixture::writes().clear();
  f.channel_regs(0, {0x00, 0x40, 0x56, 0xB4, 0xC2, 0x02, 0x00});
  f.poke(0x00420B, 0x01);
  EXPECT_EQ(values(ConsoleFixture::writes()), (std::vector<int>{0xC8, 0x00}));
  // CPU reads: the channel's registers as written above (source $C2:B456, length 2; reads from $8000 up).
  f.poke(0x004801, 0x01);
  EXPECT_EQ(f.peek(0xC2B456), 0x55);
  EXPECT_EQ(f.peek(0xC2B456), 0x00);
  EXPECT_EQ(f.peek(0xC2B456), 0xC8) << "used up: the plain mapping again";
  EXPECT_EQ(f.peek(0x004801), 0x00);
}

TEST(Dma, OffMapSourceIsRecognised) {
  EXPECT_TRUE(dma_source_is_offmap(1, 0, 0x80, 0x1000));
  EXPECT_TRUE(dma_source_is_offmap(5, 0, 0xC0, 0x7FFF));
  EXPECT_FALSE(dma_source_is_offmap(2, 0, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(1, 1, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(1, 0, 0x7F, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(1, 0, 0x80, 0x8000));
}

TEST(SimpleHdma, PlaysATableIntoThePictureProcessor) {
  ConsoleFixture f;
  const uint8_t table[] = {0x82, 0x0F, 0x05, 0x02, 0x03, 0x00};
  std::copy(std::begin(table), std::end(table), f.wram() + 0x0800);
  f.channel_regs(2, {0x00, 0x00, 0x00, 0x08, 0x7E});  // mode 0 to $2100
  f.poke(0x00420C, 0x04);
  SimpleHdma st;
  SimpleHdma_Init(&st, &f.snes->dma->channel[2]);
  EXPECT_EQ(f.snes->hdma_beam_off, 1);
  std::vector<int> seen;
  for (int line = 0; line < 6; ++line) {
    f.snes->ppu->inidisp = 0xEE;
    SimpleHdma_DoLine(&st);
    seen.push_back(f.snes->ppu->inidisp);
  }
  // Two repeat lines, one write held for a second line, then the end.
  EXPECT_EQ(seen, (std::vector<int>{0x0F, 0x05, 0x03, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(st.table, nullptr);

  SimpleHdma off;
  SimpleHdma_Init(&off, &f.snes->dma->channel[0]);  // not enabled
  EXPECT_EQ(off.table, nullptr);
  SimpleHdma_DoLine(&off);
}

TEST(SimpleHdma, IndirectDataAndPointersLeavingWorkRam) {
  ConsoleFixture f;
  const uint8_t table[] = {0x01, 0x00, 0x09, 0x01, 0xFF, 0xFF};
  std::copy(std::begin(table), std::end(table), f.wram() + 0x10800);  // bank $7F
  f.wram()[0x10900] = 0x21;
  f.wram()[0x1FFFF] = 0x44;
  f.channel_regs(0, {0x40, 0x00, 0x00, 0x08, 0x7F, 0x00, 0x00, 0x7F});
  f.poke(0x00420C, 0x01);
  SimpleHdma st;
  SimpleHdma_Init(&st, &f.snes->dma->channel[0]);
  SimpleHdma_DoLine(&st);
  EXPECT_EQ(f.snes->ppu->inidisp, 0x21);
  // The second entry points at $7F:FFFF; its byte is read, the next would be
  // past work RAM, so the channel stops there.
  SimpleHdma_DoLine(&st);
  EXPECT_EQ(f.snes->ppu->inidisp, 0x44);
  EXPECT_NE(st.table, nullptr);
  EXPECT_EQ(SimpleHdma_GetPtr(0x7E0010), f.wram() + 0x10);
  EXPECT_EQ(SimpleHdma_GetPtr(0x801FFF), f.wram() + 0x1FFF);
  EXPECT_EQ(SimpleHdma_GetPtr(0x7F0001), f.wram() + 0x10001);

  SimpleHdma end;
  const uint8_t tail[] = {0x81};
  std::copy(std::begin(tail), std::end(tail), f.wram() + 0x1FFFF);
  f.channel_regs(1, {0x00, 0x00, 0xFF, 0xFF, 0x7F});
  f.poke(0x00420C, 0x02);
  SimpleHdma_Init(&end, &f.snes->dma->channel[1]);
  SimpleHdma_DoLine(&end);  // header at the last byte, data past the end
  EXPECT_EQ(end.table, nullptr);
}

}  // namespace
