// The console's parts running together: a LoROM cartridge whose program
// (console_program.s, assembled at build time) sets up a mode 0 screen by DMA,
// uploads a sound program through the audio unit's boot ROM, turns NMI and the
// auto-joypad read on and copies pad 1 into work RAM once a frame. A small
// frame loop in this file drives an interpreter over snes_read/snes_write,
// charging every access to the system master clock and moving the beam with
// events, as the interpreter bridge and the beam frame driver will.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_raster.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/cart/cart.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/services/host_services.h"
#include "runtime/interp/interp816.h"
#include "runtime/console/joypad.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "tests/support/golden_image.h"
#include "tests/support/rom_builder.h"

namespace {

// Where the program keeps its results (bank $00 low RAM = work RAM).
constexpr uint32_t kNmiCount = 0x0000;
constexpr uint32_t kPadCopy = 0x0002;
constexpr uint32_t kLoops = 0x0004;
constexpr uint32_t kNmiAcks = 0x0006;
constexpr uint32_t kUploaded = 0x0008;
constexpr uint32_t kHdmaLog = 0x4000;
constexpr uint32_t kIrqCount = 0x000A;
constexpr uint32_t kIrqLine = 0x000C;
constexpr int kIrqAt = 100;  // the program's V timer
// Its data in bank $00 (see console_program.cfg).
constexpr uint32_t kTiles = 0x00C000;
constexpr uint32_t kTilesBytes = 5 * 16;
constexpr uint32_t kTileMap = 0x00D000;
constexpr uint32_t kTileMapBytes = 32 * 32 * 2;
constexpr uint32_t kPalette = 0x00E000;
constexpr uint32_t kPaletteBytes = 16;

constexpr uint64_t kApuSyncBudget = 1u << 20;

bool IsIo(uint32_t addr) {
  const uint8_t bank = uint8_t(addr >> 16);
  const uint16_t off = uint16_t(addr);
  return (bank & 0x40) == 0 && off >= 0x2000 && off < 0x6000;
}

// One console with the cartridge loaded, reset as the start-up does it, and an
// interpreter on its bus. Frames run from one vertical blank to the next.
class Console {
 public:
  explicit Console(const std::vector<uint8_t> &rom) : wram_(kSnesWramSize, 0) {
    joypad_set_multitap(0, false);
    joypad_set_multitap(1, false);
    rtl_apu_observers_clear_for_tests();
    snes = snes_init(wram_.data());
    g_snes = snes;
    g_snes_cpu = snes->cpu;
    g_ppu = snes->ppu;
    g_dma = snes->dma;
    loaded = snes_loadRom(snes, rom.data(), int(rom.size()));
    cpu_state_init(&g_cpu, wram_.data());
    g_cpu.master_clock = 0;
    snes_frame_counter = 0;
    snes_reset(snes, true);
    snes->master_clock = g_cpu.master_clock;
    // The frame timeline keeps the audio unit on the master clock.
    g_apu_frame_time_valid = 1;
    g_apu_frame_start_master = g_cpu.master_clock;
    g_apu_last_sync_master = g_cpu.master_clock;
    // A DMA stalls the CPU: its time goes to the one master clock and the beam.
    snes_set_master_clock_charge_hook([](Snes *s, uint64_t clocks) {
      g_cpu.master_clock += clocks;
      snes_sync_master_clock(s, g_cpu.master_clock);
    });
    ppu_rasterBegin(snes->ppu);  // register writes are captured with their beam line
    interp816_init_in_place(&cpu, this, &Read, &Write);
    g_interp_apu_driving = 1;
    interp816_reset(&cpu);
  }
  ~Console() {
    g_interp_apu_driving = 0;
    g_apu_frame_time_valid = 0;
    snes_frame_counter = 0;
    snes_set_master_clock_charge_hook(nullptr);
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_ppu = nullptr;
    g_dma = nullptr;
    snes_free(snes);
  }
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  // Pad 1's 12-bit button word, as the frame loop hands it to the console.
  void set_pad(uint16_t word) {
    snes->pad_word[0] = word;
    joypad_set_pad(0, word);
  }

  // Runs until `count` more vertical blanks have begun; false when the step cap ran out.
  bool run_frames(int count) {
    const int target = vblanks + count;
    for (uint64_t steps = 0; vblanks < target; ++steps) {
      if (steps > 4000000) return false;
      step();
    }
    return true;
  }

  uint16_t ram_word(uint32_t at) const { return uint16_t(wram_[at] | wram_[at + 1] << 8); }

  Snes *snes = nullptr;
  Interp816 cpu{};
  bool loaded = false;
  int vblanks = 0;        // vertical blanks begun
  int nmis_raised = 0;    // of those, with NMI enabled

 private:
  static void charge(Console *c, uint32_t addr) {
    ++c->accesses_;
    g_cpu.master_clock += uint64_t(cpu_region_speed(addr & 0xFFFFFF));
    // Registers see the beam where the CPU is.
    if (IsIo(addr)) snes_sync_master_clock(c->snes, g_cpu.master_clock);
  }
  static uint8_t Read(void *user, uint32_t addr) {
    auto *c = static_cast<Console *>(user);
    charge(c, addr);
    return snes_read(c->snes, addr & 0xFFFFFF);
  }
  static void Write(void *user, uint32_t addr, uint8_t value) {
    auto *c = static_cast<Console *>(user);
    charge(c, addr);
    snes_write(c->snes, addr & 0xFFFFFF, value);
  }

  // One instruction: bus accesses at their region speed, the other cycles at 6
  // master clocks, then the beam up to the new time.
  void step() {
    accesses_ = 0;
    const unsigned cycles = interp816_runOpcode(&cpu);
    const unsigned internal = cycles > accesses_ ? cycles - accesses_ : 0;
    g_cpu.master_clock += uint64_t(internal) * 6;
    snes_sync_master_clock(snes, g_cpu.master_clock);
    // The IRQ line follows the console's flag until the handler reads $4211.
    cpu.irq_wanted = snes->irq_flag ? 1 : 0;
    const bool vblank = snes->beam_v > kSnesLastActiveLine;
    if (vblank && !in_vblank_) begin_vblank();
    in_vblank_ = vblank;
  }

  // Frame boundary: the audio unit is brought up to the frame's end, the next
  // frame's timeline starts, and NMI is raised when enabled.
  void begin_vblank() {
    ++vblanks;
    ++snes_frame_counter;
    RtlApuLock();
    apu_runToGuestCycle(snes->apu, uint64_t(snes_frame_counter) * kApuCyclesPerFrame, kApuSyncBudget);
    RtlApuUnlock();
    g_apu_frame_start_master = g_cpu.master_clock;
    if (snes->nmi_enabled) {
      cpu.nmi_wanted = 1;
      ++nmis_raised;
    }
  }

  std::vector<uint8_t> wram_;
  unsigned accesses_ = 0;
  bool in_vblank_ = false;
};

std::vector<uint8_t> ProgramRom(std::vector<uint8_t> *bank0) {
#ifdef TINDRAL_CONSOLE_PROGRAM
  return test_support::ProgramCartridge(TINDRAL_CONSOLE_PROGRAM, "CONSOLE INTEGRATION", bank0);
#else
  (void)bank0;
  return {};
#endif
}

class ConsoleIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TINDRAL_CONSOLE_PROGRAM
    GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
    rom_ = ProgramRom(&bank0_);
    ASSERT_FALSE(rom_.empty()) << "the assembled program could not be read";
  }
  // The program's bytes at a bank-$00 address.
  const uint8_t *rom_at(uint32_t addr) const { return bank0_.data() + (addr - 0x8000); }

  std::vector<uint8_t> rom_, bank0_;
};

TEST_F(ConsoleIntegration, CartridgeLoadsAsLoRomAndTheProgramStartsAtTheResetVector) {
  Console c(rom_);
  ASSERT_TRUE(c.loaded);
  EXPECT_EQ(c.snes->cart->type, kCartLoRom);
  EXPECT_EQ(c.cpu.k, 0);
  EXPECT_EQ(c.cpu.pc, rom_at(0xFFFC)[0] | rom_at(0xFFFC)[1] << 8);
  EXPECT_EQ(c.cpu.pc, 0x8000);
}

// General DMA from ROM fills VRAM and CGRAM; the frame drawn from the final
// register state is the bordered field of tiles the program laid out (moved
// 4 pixels left by the scroll the last IRQ handler wrote).
TEST_F(ConsoleIntegration, DmaSetsUpTheScreenAndTheFrameRendersToItsGolden) {
  Console c(rom_);
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.run_frames(4));
  Ppu *ppu = c.snes->ppu;
  for (uint32_t i = 0; i < kTilesBytes / 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ppu->vram[i], rom_at(kTiles)[2 * i] | rom_at(kTiles)[2 * i + 1] << 8);
  }
  for (uint32_t i = 0; i < kTileMapBytes / 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ppu->vram[0x400 + i], rom_at(kTileMap)[2 * i] | rom_at(kTileMap)[2 * i + 1] << 8);
  }
  for (uint32_t i = 0; i < kPaletteBytes / 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ppu->cgram[i], rom_at(kPalette)[2 * i] | rom_at(kPalette)[2 * i + 1] << 8);
  }
  EXPECT_EQ(ppu->inidisp, 0x0F) << "screen on";

  std::vector<uint32_t> frame(256 * 224, 0xDEADBEEF);
  PpuBeginDrawing(ppu, frame.data(), 256 * sizeof(uint32_t), kPpuRenderLayered);
  for (int line = 0; line <= 224; ++line) ppu_runLine(ppu, line);
  // Backdrop in the corners, the tiles' colours inside the field.
  EXPECT_EQ(frame[0] & 0xFFFFFF, frame[255] & 0xFFFFFF);
  EXPECT_NE(frame[0] & 0xFFFFFF, frame[100 * 256 + 128] & 0xFFFFFF);
  EXPECT_TRUE(golden::MatchesGolden("console_integration_mode0", frame.data(), 256, 224, 256, 0x9428cb95ffea9c45ull));
}

// Drawn from the captured register writes line by line, as the frame driver
// draws: the rows down to the IRQ's line are unscrolled, the rest show BG1
// moved left by the scroll the IRQ handler wrote.
TEST_F(ConsoleIntegration, RasterReplayShowsTheSplitTheIrqHandlerMade) {
  Console c(rom_);
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.run_frames(4));
  Ppu *ppu = c.snes->ppu;
  std::vector<uint32_t> frame(256 * 224, 0xDEADBEEF);
  PpuBeginDrawing(ppu, frame.data(), 256 * sizeof(uint32_t), kPpuRenderLayered);
  ppu_rasterRenderBegin(ppu);
  for (int line = 1; line <= 224; ++line) {
    ppu_rasterApplyLine(ppu, line - 1);
    ppu_runLine(ppu, line);
  }
  ppu_rasterRenderEnd(ppu);
  // The live registers keep the IRQ's scroll (the next NMI clears it), so the
  // frame drawn from them is scrolled throughout: the replayed frame matches it
  // from the split down and differs above.
  std::vector<uint32_t> scrolled(256 * 224, 0);
  PpuBeginDrawing(ppu, scrolled.data(), 256 * sizeof(uint32_t), kPpuRenderLayered);
  for (int line = 0; line <= 224; ++line) ppu_runLine(ppu, line);
  auto rows = [](const std::vector<uint32_t> &f, int first, int last) {
    return std::vector<uint32_t>(f.begin() + first * 256, f.begin() + (last + 1) * 256);
  };
  // Row r shows line r + 1; the scroll written during line kIrqAt applies from the next line.
  EXPECT_EQ(rows(frame, kIrqAt, 223), rows(scrolled, kIrqAt, 223));
  EXPECT_NE(rows(frame, kIrqAt - 1, kIrqAt - 1), rows(scrolled, kIrqAt - 1, kIrqAt - 1));
  EXPECT_NE(rows(frame, 20, 20), rows(scrolled, 20, 20));
  EXPECT_TRUE(golden::MatchesGolden("console_integration_split", frame.data(), 256, 224, 256, 0xe54ee7bb1a14daa5ull));
}

// The sound program goes up through the boot ROM's handshake, keys on its
// voice, and the S-DSP's frames reach the output ring with sound in them.
TEST_F(ConsoleIntegration, SoundProgramUploadedThroughTheBootRomKeysOnAVoice) {
  Console c(rom_);
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.run_frames(6));
  EXPECT_EQ(c.ram_word(kUploaded) & 0xFF, 1) << "the upload's last echo came back";
  Apu *apu = c.snes->apu;
  for (uint32_t i = 0; i < 0x20; ++i) {
    SCOPED_TRACE(i);
    // The block's first bytes as they arrived in audio RAM.
    ASSERT_EQ(apu->ram[0x0200 + i], rom_at(0xE100)[i]);
  }
  EXPECT_EQ(apu->ram[0x10], 0x01) << "the sound program saw voice 0 end its block";
  // Six frames at 32 audio cycles a sample: about 3,200 frames, all kept.
  const uint32_t available = dsp_available(apu->dsp);
  EXPECT_GT(available, 3000u);
  EXPECT_LE(available, 3300u);
  uint32_t audible = 0;
  for (uint32_t i = 0; i < available; ++i) {
    int16_t l = 0, r = 0;
    dsp_peek(apu->dsp, i, &l, &r);
    if (l != 0 || r != 0) ++audible;
  }
  EXPECT_GT(audible, available / 4) << "the keyed voice is heard";
  int16_t l = 0, r = 0;
  dsp_peek(apu->dsp, available - 1, &l, &r);
  EXPECT_EQ(l, 2016) << "steady tone after voice and main volume";
  EXPECT_EQ(r, 1008);
}

// The auto-joypad read at the start of vertical blank gives the program the
// pad the frame loop set, frame after frame.
TEST_F(ConsoleIntegration, ProgramStoresThePadFromTheAutoJoypadRead) {
  Console c(rom_);
  ASSERT_TRUE(c.loaded);
  const uint16_t first = 0x0081;   // B and Right
  const uint16_t second = 0x0A08;  // Start, A, R
  c.set_pad(first);
  ASSERT_TRUE(c.run_frames(4));
  EXPECT_EQ(c.ram_word(kPadCopy), SwapInputBits(first));
  c.set_pad(second);
  ASSERT_TRUE(c.run_frames(2));
  EXPECT_EQ(c.ram_word(kPadCopy), SwapInputBits(second));
}

// The beam runs the HDMA channel at every active line: the channel's table
// sends each line's number through the work-RAM port, which the NMI handler
// points back at the log once a frame.
TEST_F(ConsoleIntegration, HdmaWritesOneByteOnEachActiveLine) {
  Console c(rom_);
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.run_frames(6));
  std::vector<uint8_t> expected(kSnesLastActiveLine + 1), got(kSnesLastActiveLine + 2);
  for (size_t line = 0; line < expected.size(); ++line) expected[line] = uint8_t(line);
  for (size_t i = 0; i < got.size(); ++i) got[i] = uint8_t(c.ram_word(kHdmaLog + uint32_t(i)));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end() - 1), expected);
  EXPECT_EQ(got.back(), 0) << "nothing after line 224";
}

// The V timer stops the beam at its line, the IRQ is taken there once a frame,
// and the picture processor's counters latch that line.
TEST_F(ConsoleIntegration, VTimerIrqArrivesOnItsLineOncePerFrame) {
  Console c(rom_);
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.run_frames(4));
  const int irqs_before = c.ram_word(kIrqCount);
  const uint32_t unfired_before = c.snes->irq_unfired_frames;
  ASSERT_GE(irqs_before, 1) << "the IRQ was enabled early in the run";
  ASSERT_TRUE(c.run_frames(4));
  EXPECT_EQ(c.ram_word(kIrqCount) - irqs_before, 4);
  EXPECT_EQ(c.ram_word(kIrqLine), kIrqAt);
  EXPECT_EQ(c.snes->irq_unfired_frames, unfired_before) << "no frame went by with the IRQ armed and unfired";
}

// Once enabled, NMI is taken exactly once per vertical blank and the handler
// sees $4210's flag each time.
TEST_F(ConsoleIntegration, NmiHandlerRunsOncePerFrame) {
  Console c(rom_);
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.run_frames(8));
  ASSERT_GE(c.nmis_raised, 5) << "NMI was enabled early in the run";
  // The run stops as a vertical blank begins, with that frame's NMI raised but not yet taken.
  EXPECT_EQ(c.cpu.nmi_wanted, 1);
  const int taken = c.ram_word(kNmiCount);
  EXPECT_EQ(taken, c.nmis_raised - 1);
  EXPECT_EQ(c.ram_word(kNmiAcks), taken) << "every handler entry read the NMI flag set";
  EXPECT_EQ(c.ram_word(kLoops), taken) << "the main loop woke once per NMI";
}

}  // namespace
