// DSP-1, CX4 and SuperFX boards as a player meets them: synthetic cartridges of each
// board type load, and 65816 code run by the whole console talks to the chip
// through the memory map frame by frame. Also a console reset late in a
// session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"
#include "sound/coprocessors/cx4.h"
#include "sound/coprocessors/dsp1.h"
#include "sound/coprocessors/superfx.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/sound/coprocessors/cx4_program.h"
#include "tests/sound/coprocessors/dsp1_program.h"
#include "tests/support/state_walk.h"

namespace {

using test_support::RomBuilder;
using test_support::RomLayout;
using Bytes = std::vector<uint8_t>;

void Append(Bytes &code, const Bytes &more) { code.insert(code.end(), more.begin(), more.end()); }
Bytes Start() { return {0x78, 0x18, 0xFB, 0xE2, 0x30}; }  // SEI, native mode, 8-bit registers
Bytes Store(uint16_t address, uint8_t value) {  // LDA #value; STA address
  return {0xA9, value, 0x8D, uint8_t(address), uint8_t(address >> 8)};
}
Bytes Copy(uint16_t from, uint16_t to) {  // LDA from; STA to
  return {0xAD, uint8_t(from), uint8_t(from >> 8), 0x8D, uint8_t(to), uint8_t(to >> 8)};
}
Bytes WaitRqm() { return {0xAD, 0x00, 0x70, 0x10, 0xFB}; }  // LDA $7000; BPL back
Bytes Finish() {
  Bytes b = Store(0x0003, 0x01);  // done flag in work RAM
  Append(b, {0x80, 0xFE});         // BRA self
  return b;
}

// A DSP-1 LoROM board (map $20, chips 3), or the HiROM board (map $31, chips
// 5, its one title), running `code` from reset.
Bytes Dsp1Board(const Bytes &code, bool hirom = false) {
  RomBuilder rom(hirom ? RomLayout::kHiRom : RomLayout::kLoRom, hirom ? 0x10000 : 0x8000);
  rom.header().chipset = hirom ? 0x05 : 0x03;
  rom.header().rom_size_code = hirom ? 0x06 : 0x05;
  if (hirom) {
    rom.header().map_mode = 0x31;
    rom.header().ram_size_code = 1;
    rom.header().title = cart_board_title(0, nullptr);
  }
  rom.code(0x008000, code);
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEA, 0x9100);
  rom.code(0x009100, {0x40});
  return rom.build();
}

// Command $00 with 0.5 and 0.5, the answer to $0000-$0001 of work RAM.
Bytes FirmwareFreeProduct() {
  Bytes c = Start();
  for (uint8_t b : {0x00, 0x00, 0x40, 0x00, 0x40}) Append(c, Store(0x6000, b));
  Append(c, WaitRqm());
  Append(c, Copy(0x6000, 0x0000));
  Append(c, Copy(0x6000, 0x0001));
  Append(c, Finish());
  return c;
}

TEST(Dsp1Board, FirmwareFreeChipAnswersTheGame) {
  unsetenv("QUILLON_DSP1_ROM");
  env_switch_reset();
  testing::internal::CaptureStderr();
  FrameConsole console(Dsp1Board(FirmwareFreeProduct()));
  ASSERT_TRUE(console.loaded);
  ASSERT_EQ(g_snes->cart->type, kCartDsp1LoRom);
  EXPECT_EQ(dsp1_hle_active(g_snes->cart->dsp1), 1u);
  console.run(3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(FrameConsole::ram(3), 1) << "the program finished";
  EXPECT_EQ(FrameConsole::ram16(0), 0x2000);
  EXPECT_EQ(dsp1_command_count(g_snes->cart->dsp1, 0x00), 1u);

  // A console reset runs the program again from the console's time now.
  RtlReset(0);
  EXPECT_EQ(g_snes->cart->dsp1->lastMaster, g_cpu.master_clock);
  console.run(3);
  EXPECT_EQ(FrameConsole::ram16(0), 0x2000);
  EXPECT_EQ(dsp1_command_count(g_snes->cart->dsp1, 0x00), 2u);
}

TEST(Dsp1Board, HiRomBoardAnswersTheGameToo) {
  unsetenv("QUILLON_DSP1_ROM");
  env_switch_reset();
  testing::internal::CaptureStderr();
  FrameConsole console(Dsp1Board(FirmwareFreeProduct(), /*hirom=*/true));
  ASSERT_TRUE(console.loaded);
  ASSERT_EQ(g_snes->cart->type, kCartDsp1HiRom);
  console.run(3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(FrameConsole::ram(3), 1);
  EXPECT_EQ(FrameConsole::ram16(0), 0x2000);
}

TEST(Dsp1Board, FirmwareFoundBySwitchRunsTheGame) {
  const std::string path = dsp1_asm::ScratchDir() + "board_dsp1.rom";
  ASSERT_TRUE(test_support::WriteFileBytes(path, dsp1_asm::Image(dsp1_asm::ProductProgram(), false)));
  setenv("QUILLON_DSP1_ROM", path.c_str(), 1);
  env_switch_reset();
  // The product firmware takes two words, each when it asks, and answers one.
  Bytes c = Start();
  for (uint8_t hi : {0x40, 0x60}) {
    Append(c, WaitRqm());
    Append(c, Store(0x6000, 0x00));
    Append(c, Store(0x6000, hi));
  }
  Append(c, WaitRqm());
  Append(c, Copy(0x6000, 0x0000));
  Append(c, Copy(0x6000, 0x0001));
  Append(c, Finish());
  testing::internal::CaptureStderr();
  FrameConsole console(Dsp1Board(c));
  ASSERT_TRUE(console.loaded);
  EXPECT_EQ(dsp1_firmware_loaded(g_snes->cart->dsp1), 1u);
  console.run(3);
  testing::internal::GetCapturedStderr();
  unsetenv("QUILLON_DSP1_ROM");
  env_switch_reset();
  EXPECT_EQ(FrameConsole::ram(3), 1);
  EXPECT_EQ(FrameConsole::ram16(0), 0x3000);  // 0.5 * 0.75
  EXPECT_GT(dsp1_instructions_executed(g_snes->cart->dsp1), 100u);
}

// A CX4 board (chipset $F3, sub-type $10) whose game starts a chip program at
// $00:C000 that reads data ROM entry 3 into data RAM, then copies it out.
// With `irq`, the game takes the chip's interrupt at the halt: its handler
// counts it in $0005 and clears it through $7F5E.
Bytes Cx4Board(bool irq = false) {
  RomBuilder rom(RomLayout::kLoRom, 0x8000);
  rom.header().chipset = 0xF3;
  rom.header().developer = 0x33;
  rom.header().subtype = 0x10;
  rom.header().rom_size_code = 0x05;
  Bytes c = Start();
  if (irq) c.push_back(0x58);  // CLI
  for (auto [reg, v] : std::vector<std::pair<uint16_t, uint8_t>>{
           {0x7F49, 0x00}, {0x7F4A, 0xC0}, {0x7F4B, 0x00}, {0x7F4D, 0}, {0x7F4E, 0}, {0x7F4F, 0}})
    Append(c, Store(reg, v));
  Append(c, {0xAD, 0x5E, 0x7F, 0x29, 0x40, 0xD0, 0xF9});  // LDA $7F5E; AND #$40; BNE back
  for (uint16_t i = 0; i < 3; ++i) Append(c, Copy(uint16_t(0x6000 + i), i));
  Append(c, Finish());
  rom.code(0x008000, c);
  using namespace cx4_asm;
  const std::vector<uint16_t> chip = {RdRom(3),  LdAFrom(kRegRomData), StA(kRegRamData), WrRam(0, 0),
                                      WrRam(1, 1), WrRam(2, 2),          Halt()};
  Bytes words;
  for (uint16_t w : chip) Append(words, {uint8_t(w), uint8_t(w >> 8)});
  rom.code(0x00C000, words);
  rom.code(0x009000, {0xEE, 0x05, 0x00, 0x9C, 0x5E, 0x7F, 0x40});  // INC $0005; STZ $7F5E; RTI
  rom.vector(0xFFEE, 0x9000);
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEA, 0x9100);
  rom.code(0x009100, {0x40});
  return rom.build();
}

TEST(Cx4Board, GameRunsAChipProgramThroughTheWindow) {
  unsetenv("QUILLON_CX4_ROM");
  env_switch_reset();
  testing::internal::CaptureStderr();
  FrameConsole console(Cx4Board());
  ASSERT_TRUE(console.loaded);
  ASSERT_EQ(g_snes->cart->type, kCartCx4);
  EXPECT_EQ(cx4_firmware_loaded(g_snes->cart->cx4), 1);
  console.run(3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(FrameConsole::ram(3), 1) << "the program saw the chip halt";
  EXPECT_EQ(FrameConsole::ram(0), 0xAA);
  EXPECT_EQ(FrameConsole::ram(1), 0xAA);
  EXPECT_EQ(FrameConsole::ram(2), 0x2A);
  EXPECT_EQ(cx4_instructions_executed(g_snes->cart->cx4), 7u);
  EXPECT_EQ(cx4_run_ring_count(g_snes->cart->cx4), 1u);

  RtlReset(0);
  EXPECT_EQ(g_snes->cart->cx4->lastSync, g_cpu.master_clock);
  console.run(3);
  EXPECT_EQ(FrameConsole::ram(2), 0x2A);
  EXPECT_EQ(cx4_run_ring_count(g_snes->cart->cx4), 2u) << "the ring survives the reset";
}

TEST(Cx4Board, ChipInterruptIsTakenOnceAndCleared) {
  unsetenv("QUILLON_CX4_ROM");
  env_switch_reset();
  testing::internal::CaptureStderr();
  FrameConsole console(Cx4Board(/*irq=*/true));
  ASSERT_TRUE(console.loaded);
  console.run(5);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(FrameConsole::ram(3), 1);
  EXPECT_EQ(FrameConsole::ram(2), 0x2A);
  EXPECT_EQ(FrameConsole::ram(5), 1) << "one interrupt for the one halt";
  EXPECT_EQ(cx4_irq_pending(g_snes->cart->cx4), 0);
}

// While the chip holds the bus the main CPU's vectors come from the chip.
TEST(Cx4Board, VectorReadsComeFromTheChipWhileItOwnsTheBus) {
  unsetenv("QUILLON_CX4_ROM");
  env_switch_reset();
  testing::internal::CaptureStderr();
  const Bytes image = Cx4Board();
  Cart *cart = cart_init(nullptr);
  ASSERT_TRUE(cart_loadRom(cart, image.data(), image.size(), 0));
  testing::internal::GetCapturedStderr();
  g_cpu.master_clock = 5000;
  cart_reset(cart);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x00) << "the ROM's NMI vector, low byte";
  cart_write(cart, 0x00, 0x7F6A, 0x0A);
  for (uint16_t reg : {0x7F40, 0x7F41, 0x7F42, 0x7F45, 0x7F46}) cart_write(cart, 0x00, reg, 0x00);
  cart_write(cart, 0x00, 0x7F41, 0x90);
  cart_write(cart, 0x00, 0x7F43, 0x10);
  cart_write(cart, 0x00, 0x7F46, 0x60);
  cart_write(cart, 0x00, 0x7F47, 0x00);  // DMA pending: the chip owns the bus
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x0A);
  EXPECT_EQ(cart_read(cart, 0x80, 0xFFEA), 0x0A);
  g_cpu.master_clock += 1000;  // the chip runs its DMA and lets go
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x00);
  cart_free(cart);
  g_cpu.master_clock = 0;
}

// The console's whole state carries the chip's block: saved, loaded and
// saved again it is the same, with the chip's bytes inside.
TEST(CoprocessorBoards, ConsoleStateCarriesTheChip) {
  unsetenv("QUILLON_DSP1_ROM");
  unsetenv("QUILLON_CX4_ROM");
  env_switch_reset();
  testing::internal::CaptureStderr();
  for (const Bytes &image : {Dsp1Board(FirmwareFreeProduct()), Cx4Board()}) {
    FrameConsole console(image);
    ASSERT_TRUE(console.loaded);
    console.run(2);
    auto walk = [](StateStream *st) { snes_saveload(g_snes, st); };
    const Bytes saved = test_support::SaveWalk(walk);
    Cart *cart = g_snes->cart;
    if (cart->dsp1) {
      cart->dsp1->dataRam[3] = 0x1234;
      cart->dsp1->hleCommand = 0x28;
    } else {
      cart->cx4->dataRam[0] = 0x55;
      cart->cx4->r.gpr[0] = 0;
    }
    MemoryStateStream in = state_stream_memory_load(saved.data(), saved.size());
    walk(&in.ops);
    ASSERT_FALSE(in.failed);
    EXPECT_EQ(in.position, saved.size());
    EXPECT_EQ(test_support::SaveWalk(walk), saved);
    if (cart->cx4) {
      EXPECT_EQ(cart->cx4->dataRam[0], 0xAA);
    }
  }
  testing::internal::GetCapturedStderr();
}

// The cartridge resets its chips at the console's time, however late.
TEST(CoprocessorBoards, ResetLateInASessionDoesNotCatchUp) {
  const std::string path = dsp1_asm::ScratchDir() + "loop_dsp1.rom";
  ASSERT_TRUE(test_support::WriteFileBytes(path, dsp1_asm::Image({dsp1_asm::Jp(dsp1_asm::kJmp, 0)}, false)));
  setenv("QUILLON_DSP1_ROM", path.c_str(), 1);
  env_switch_reset();
  testing::internal::CaptureStderr();
  for (const Bytes &image : {Dsp1Board(FirmwareFreeProduct()), Cx4Board()}) {
    Cart *cart = cart_init(nullptr);
    ASSERT_TRUE(cart_loadRom(cart, image.data(), image.size(), 0));
    const uint64_t late = uint64_t(1) << 50;
    g_cpu.master_clock = late;
    cart_reset(cart);
    if (cart->cx4) {
      cart_write(cart, 0x00, 0x7F49, 0x00);
      cart_write(cart, 0x00, 0x7F4A, 0xC0);
      cart_write(cart, 0x00, 0x7F4F, 0x00);  // start
    }
    const uint64_t later = late + kDsp1MasterHz / 4;  // a quarter of a second on
    g_cpu.master_clock = later;
    cart_read(cart, 0x00, 0x7000);
    if (cart->dsp1) {
      EXPECT_EQ(dsp1_instructions_executed(cart->dsp1), 1900000u);
      EXPECT_EQ(cart->dsp1->lastMaster, later);
    } else {
      EXPECT_EQ(cx4_instructions_executed(cart->cx4), 7u);
      EXPECT_EQ(cart->cx4->lastSync, later);
    }
    cart_free(cart);
  }
  testing::internal::GetCapturedStderr();
  unsetenv("QUILLON_DSP1_ROM");
  env_switch_reset();
  g_cpu.master_clock = 0;
}

// A SuperFX board (chipset $15) whose game starts a GSU program at $00:C000
// that stores R0 + R1 at $70:0000 and stops; the stop's interrupt is taken by
// the game, whose handler counts it in $0005 and clears it by reading $3031.
// The game waits for the count and copies the result to work RAM.
Bytes SuperFxBoard() {
  RomBuilder rom(RomLayout::kLoRom, 0x8000);
  rom.header().chipset = 0x15;
  rom.header().rom_size_code = 0x05;
  Bytes c = Start();
  c.push_back(0x58);  // CLI
  Append(c, Store(0x3039, 0x01));
  Append(c, Store(0x301E, 0x00));
  Append(c, Store(0x301F, 0xC0));
  Append(c, {0xA5, 0x05, 0xF0, 0xFC});  // LDA $05; BEQ back
  for (uint16_t i = 0; i < 2; ++i)
    Append(c, {0xAF, uint8_t(i), 0x00, 0x70, 0x8D, uint8_t(i), 0x00});  // LDA $70:000i; STA $000i
  Append(c, Finish());
  rom.code(0x008000, c);
  rom.code(0x00C000, {0xF0, 0x00, 0x12, 0xF1, 0x34, 0x00, 0x51,  // iwt r0; iwt r1; add r1
                      0xF2, 0x00, 0x00, 0x32, 0x00, 0x01});     // iwt r2, #0; stw (r2); stop; nop
  rom.code(0x009000, {0xEE, 0x05, 0x00, 0xAD, 0x31, 0x30, 0x40});  // INC $0005; LDA $3031; RTI
  rom.vector(0xFFEE, 0x9000);
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEA, 0x9100);
  rom.code(0x009100, {0x40});
  return rom.build();
}

TEST(SuperFxBoard, GameTakesTheStopInterruptOnce) {
  testing::internal::CaptureStdout();
  FrameConsole console(SuperFxBoard());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(console.loaded);
  ASSERT_EQ(g_snes->cart->type, kCartSuperFx);
  ASSERT_NE(g_snes->cart->superfx, nullptr);
  console.run(3);
  EXPECT_EQ(FrameConsole::ram(3), 1) << "the game saw the interrupt";
  EXPECT_EQ(FrameConsole::ram(5), 1) << "one interrupt for the one stop";
  EXPECT_EQ(FrameConsole::ram16(0), 0x1234);
  EXPECT_EQ(g_snes->cart->superfx->irq, 0) << "reading $3031 cleared it";
  EXPECT_FALSE(superfx_is_running(g_snes->cart->superfx));

  // A console reset anchors the GSU's clock at the console's time.
  RtlReset(0);
  EXPECT_EQ(g_snes->cart->superfx->lastSync, g_cpu.master_clock);
  console.run(3);
  EXPECT_EQ(FrameConsole::ram(5), 1);
  EXPECT_EQ(FrameConsole::ram16(0), 0x1234);
}

// The console's whole state carries the GSU's block.
TEST(SuperFxBoard, ConsoleStateCarriesTheChip) {
  testing::internal::CaptureStdout();
  FrameConsole console(SuperFxBoard());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(console.loaded);
  console.run(2);
  auto walk = [](StateStream *st) { snes_saveload(g_snes, st); };
  const Bytes saved = test_support::SaveWalk(walk);
  SuperFx *g = g_snes->cart->superfx;
  g->r[0].v = 0;
  g->scmr = 0x3F;
  MemoryStateStream in = state_stream_memory_load(saved.data(), saved.size());
  walk(&in.ops);
  ASSERT_FALSE(in.failed);
  EXPECT_EQ(in.position, saved.size());
  EXPECT_EQ(test_support::SaveWalk(walk), saved);
  EXPECT_EQ(g->r[0].v, 0x1234) << "R0 as the GSU left it";
  EXPECT_EQ(g->scmr, 0);
}

// Reset late in a session: the GSU runs only what follows the reset.
TEST(SuperFxBoard, ResetLateInASessionDoesNotCatchUp) {
  testing::internal::CaptureStdout();
  const Bytes image = SuperFxBoard();
  Cart *cart = cart_init(nullptr);
  ASSERT_TRUE(cart_loadRom(cart, image.data(), image.size(), 0));
  testing::internal::GetCapturedStdout();
  const uint64_t late = uint64_t(1) << 50;
  g_cpu.master_clock = late;
  cart_reset(cart);
  EXPECT_EQ(cart->superfx->lastSync, late);
  cart_write(cart, 0x00, 0x301E, 0x00);
  cart_write(cart, 0x00, 0x301F, 0xC0);
  cart_sync_coprocessors(cart, late + 1000);
  EXPECT_FALSE(superfx_is_running(cart->superfx));
  EXPECT_EQ(cart->superfx->instructions, 7u);
  EXPECT_EQ(cart_read(cart, 0x70, 0x0001), 0x12);
  EXPECT_EQ(cart_read(cart, 0x00, 0x3031), 0x80);
  cart_free(cart);
  g_cpu.master_clock = 0;
}

}  // namespace
