// The bridge's bus short cuts against the long way, access by access: page
// reads, plain work-RAM writes, word accesses made in one call and the wait
// fast path's audio-port read and its fetches of four bytes in a row must leave exactly what the accessors and the
// memory map leave (the byte read, open bus, the cartridge's bus note, the four
// epochs, the dynamic-value cache, the bus charge in accesses and master
// clocks, work RAM, battery RAM and every hook call) at every region, mirror
// and bank edge, with FastROM off and on, with and without watchers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/interp/interp_bridge_internal.h"
#include "sound/coprocessors/cx4.h"
#include "tests/runtime/interp/bridge_fixture.h"

using namespace test_support;

namespace {

std::vector<std::string> s_calls;

void StageHook(uint32_t offset, uint32_t pc) { s_calls.push_back("stage " + std::to_string(offset) + " " + std::to_string(pc)); }
void WramByteHook(uint32_t offset, uint8_t old_value, uint8_t new_value) {
  s_calls.push_back("byte " + std::to_string(offset) + " " + std::to_string(old_value) + " " + std::to_string(new_value));
}
void WramWordHook(uint32_t offset, uint16_t old_value, uint16_t new_value) {
  s_calls.push_back("word " + std::to_string(offset) + " " + std::to_string(old_value) + " " + std::to_string(new_value));
}
void Observer(uint8_t bank, uint16_t addr, uint16_t value, int width) {
  s_calls.push_back("observe " + std::to_string(bank) + " " + std::to_string(addr) + " " + std::to_string(value) + " " +
                    std::to_string(width));
}

enum class Access { kRead, kReadWord, kReadPair, kWrite, kWriteWord, kWriteWordHighFirst, kReadAudioPort, kReadRun };
enum class Watchers { kNone, kDebugHooks, kStageHook, kObserver };

constexpr uint32_t kRunBytes = 4;  // a long load's opcode and operand

struct Outcome {
  std::vector<uint16_t> values;
  uint8_t open_bus;
  uint32_t bus_note;
  uint64_t write_epoch, continuous, volatile_reads, progress;
  uint32_t bus_cycles;
  uint64_t bus_master;
  bridge_detail::DynamicValue cache[64];
  std::vector<uint8_t> wram, sram;
  std::vector<std::string> calls;
};

class BusShortCutsTest : public BridgeConsole {
 protected:
  void load_board(RomLayout layout, uint32_t rom_size, uint8_t ram_size_code) {
    load_board(layout, rom_size, ram_size_code, [](RomHeaderFields &h) { h.chipset = 0x02; });
    ASSERT_NE(snes->cart->ram_size, 0u);
  }
  template <typename Edit>
  void load_board(RomLayout layout, uint32_t rom_size, uint8_t ram_size_code, Edit edit) {
    rom = RomBuilder(layout, rom_size);
    rom.header().ram_size_code = ram_size_code;
    rom.header().rom_size_code = uint8_t(rom_size == 0x80000 ? 0x09 : 0x0A);
    edit(rom.header());
    testing::internal::CaptureStdout();
    load();
    testing::internal::GetCapturedStdout();
    Cart *c = snes->cart;
    for (uint32_t i = 0; i < c->rom_size; ++i) c->rom[i] = uint8_t(i * 7 + (i >> 9));
    wram_pattern.resize(kSnesWramSize);
    for (uint32_t i = 0; i < kSnesWramSize; ++i) wram_pattern[i] = uint8_t(i * 13 + (i >> 8) + 1);
    sram_pattern.resize(snes->cart->ram_size);
    for (uint32_t i = 0; i < sram_pattern.size(); ++i) sram_pattern[i] = uint8_t(i * 5 + 2);
  }

  // One access twice (the second after its bytes changed, so that the
  // dynamic-value cache sees a new value), the interpreter's way when a word
  // call is refused.
  Outcome run(bool short_cuts, Access access, uint32_t lo, uint32_t hi) {
    bridge_detail::refresh_bus_view(cpu);
    interp_bridge_set_bus_short_cuts(short_cuts);
    interp_bridge_reset_dynamic_cache();
    std::memcpy(wram.data(), wram_pattern.data(), kSnesWramSize);
    snes->wram_port_addr = 0;  // (a run from $217E reads $2180, which steps it)
    if (!sram_pattern.empty()) std::memcpy(snes->cart->ram, sram_pattern.data(), sram_pattern.size());
    bridge_detail::s_bus_timing_active = 1;
    bridge_detail::s_bus_cycles = 0;
    bridge_detail::s_bus_master = 0;
    g_interp_bridge_write_epoch = 0;
    g_interp816_cur_pc = 0x00ABCD;
    cpu->open_bus = 0x5A;
    snes->cart->cpu_bus_note = 0;
    s_calls.clear();
    Outcome out{};
    for (int pass = 0; pass < 2; ++pass) {
      const uint16_t value = pass ? 0xC3A5 : 0x1E7F;
      switch (access) {
        case Access::kRead:
          out.values.push_back(bridge_bus_read(cpu, lo));
          break;
        case Access::kReadAudioPort:  // the wait fast path's read of a port
          out.values.push_back(bridge_detail::bridge_bus_read_audio_port(cpu, lo));
          break;
        case Access::kReadRun:  // the wait fast path's fetch of an instruction from work RAM
          if (short_cuts) {
            bridge_detail::bridge_bus_read_run(cpu, lo, kRunBytes);
          } else {
            for (uint32_t i = 0; i < kRunBytes; ++i) bridge_bus_read(cpu, (lo & 0xFF0000) | uint16_t(lo + i));
          }
          break;
        case Access::kReadWord: {
          uint16_t v = 0;
          if (!bridge_bus_read_word(cpu, lo, hi, &v)) {
            const uint8_t l = bridge_bus_read(cpu, lo);
            v = uint16_t(l | bridge_bus_read(cpu, hi) << 8);
          }
          out.values.push_back(v);
          break;
        }
        case Access::kReadPair:
          if (short_cuts) {
            out.values.push_back(bridge_bus_read_pair(cpu, lo, hi));
          } else {
            const uint8_t l = bridge_bus_read(cpu, lo);
            out.values.push_back(uint16_t(l | bridge_bus_read(cpu, hi) << 8));
          }
          break;
        case Access::kWrite:
          bridge_bus_write(cpu, lo, uint8_t(value));
          break;
        case Access::kWriteWord:
          if (!bridge_bus_write_word(cpu, lo, hi, value, 0)) {
            bridge_bus_write(cpu, lo, uint8_t(value));
            bridge_bus_write(cpu, hi, uint8_t(value >> 8));
          }
          break;
        case Access::kWriteWordHighFirst:
          if (!bridge_bus_write_word(cpu, lo, hi, value, 1)) {
            bridge_bus_write(cpu, hi, uint8_t(value >> 8));
            bridge_bus_write(cpu, lo, uint8_t(value));
          }
          break;
      }
      for (uint32_t i = 0; i < kSnesWramSize; i += 0x101) wram[i] ^= 0x3C;  // new values under the cache
    }
    out.open_bus = cpu->open_bus;
    out.bus_note = snes->cart->cpu_bus_note;
    const InterpBridgeView view = interp_bridge_view();
    out.write_epoch = g_interp_bridge_write_epoch;
    out.continuous = view.continuous_read_epoch;
    out.volatile_reads = view.volatile_read_epoch;
    out.progress = view.dynamic_progress_epoch;
    out.bus_cycles = bridge_detail::s_bus_cycles;
    out.bus_master = bridge_detail::s_bus_master;
    std::memcpy(out.cache, bridge_detail::s_dynamic_values, sizeof out.cache);
    out.wram = wram;
    out.sram.assign(snes->cart->ram, snes->cart->ram + snes->cart->ram_size);
    out.calls = s_calls;
    bridge_detail::s_bus_timing_active = 0;
    return out;
  }

  void watch(Watchers w) {
    cpu_set_stage_window_store_hook(w == Watchers::kStageHook ? StageHook : nullptr);
    const GameDebugHooks hooks{WramByteHook, WramWordHook, nullptr};
    game_services_install(w == Watchers::kDebugHooks ? &hooks : nullptr);
    cpu_bus_set_write_observer(w == Watchers::kObserver ? Observer : nullptr);
  }

  // Every access kind at every address of the table, both ways.
  void expect_same_everywhere() {
    const uint32_t addresses[] = {
        0x7E0000, 0x7E1E75, 0x7EFFFF, 0x7F0000, 0x7F1E78, 0x7FFFFF, 0x000000, 0x001E71, 0x001E78, 0x001FFF,
        0x801FFF, 0x3F1FFF, 0xBF0123, 0x002134, 0x002140, 0x0021FF, 0x004214, 0x0041FF, 0x005FFF, 0x005FFE,
        0x006000, 0x007FFF, 0x206000, 0x806000, 0x307FFF, 0x008000, 0x00FFFF, 0x808000, 0x80FFFF, 0x3FFFFF,
        0xBFFFFF, 0xC00000, 0xFFFFFF, 0x400000, 0x7DFFFF, 0x700000, 0x707FFF, 0x708000, 0xF00000, 0xFD7FFF,
        0x6FFFFF, 0x40FFFF, 0xE08000, 0x00FFEA, 0x80FFEA, 0x00F000, 0x003000, 0x0032FF, 0x004800,
        0x002143, 0x80217E, 0x3F2155, 0xBF2141,
        0x7E0FFD, 0x7F7FFE, 0x000FFC, 0x7EFFFC,  // four bytes in a row up to or across a 4 KiB page's end
    };
    const Access accesses[] = {Access::kRead,      Access::kReadWord,  Access::kReadPair,
                               Access::kWrite,     Access::kWriteWord, Access::kWriteWordHighFirst,
                               Access::kReadAudioPort, Access::kReadRun};
    // The audio ports: $2140-$217F of the low banks.
    const auto audio_port = [](uint32_t a) { return (a & 0x400000) == 0 && uint16_t(a) >= 0x2140 && uint16_t(a) <= 0x217F; };
    const Watchers watchers[] = {Watchers::kNone, Watchers::kDebugHooks, Watchers::kStageHook, Watchers::kObserver};
    // The audio unit boots on the first port accesses; the comparisons start
    // once its ports hold still.
    for (uint32_t lo : addresses) run(true, Access::kReadWord, lo, lo + 1);
    for (uint8_t memsel : {0, 1}) {
      g_memsel = memsel;
      for (Watchers w : watchers) {
        watch(w);
        for (uint32_t lo : addresses) {
          // The high byte as the interpreter forms it: the next address, the
          // same bank wrapped, the same page wrapped (emulation-mode direct page).
          const uint32_t his[] = {(lo + 1) & 0xFFFFFF, (lo & 0xFF0000) | ((lo + 1) & 0xFFFF),
                                  (lo & 0xFFFF00) | ((lo + 1) & 0xFF)};
          for (Access a : accesses) {
            for (uint32_t hi : his) {
              if (a == Access::kRead || a == Access::kWrite || a == Access::kReadAudioPort || a == Access::kReadRun) {
                if (hi != his[0]) continue;
              }
              if (a == Access::kReadAudioPort && !audio_port(lo)) continue;
              SCOPED_TRACE(testing::Message() << std::hex << "lo $" << lo << " hi $" << hi << " access "
                                              << int(a) << " memsel " << int(memsel) << " watchers " << int(w));
              const Outcome slow = run(false, a, lo, hi);
              const Outcome fast = run(true, a, lo, hi);
              ASSERT_EQ(slow.values, fast.values);
              ASSERT_EQ(slow.open_bus, fast.open_bus);
              ASSERT_EQ(slow.bus_note, fast.bus_note);
              ASSERT_EQ(slow.write_epoch, fast.write_epoch);
              ASSERT_EQ(slow.continuous, fast.continuous);
              ASSERT_EQ(slow.volatile_reads, fast.volatile_reads);
              ASSERT_EQ(slow.progress, fast.progress);
              ASSERT_EQ(slow.bus_cycles, fast.bus_cycles);
              ASSERT_EQ(slow.bus_master, fast.bus_master);
              ASSERT_EQ(std::memcmp(slow.cache, fast.cache, sizeof slow.cache), 0) << "dynamic-value cache";
              ASSERT_TRUE(slow.wram == fast.wram) << "work RAM";
              ASSERT_TRUE(slow.sram == fast.sram) << "battery RAM";
              ASSERT_EQ(slow.calls, fast.calls);
            }
          }
        }
      }
    }
    watch(Watchers::kNone);
    g_memsel = 0;
  }

  std::vector<uint8_t> wram_pattern, sram_pattern;
};

TEST_F(BusShortCutsTest, LoRomWithBatteryRamMatchesTheLongWay) {
  load_board(RomLayout::kLoRom, 0x80000, 0x05);  // 32 KiB of battery RAM in banks $70-$7D, $F0-$FD
  expect_same_everywhere();
}

TEST_F(BusShortCutsTest, HiRomWithBatteryRamMatchesTheLongWay) {
  load_board(RomLayout::kHiRom, 0x100000, 0x03);  // 8 KiB of battery RAM at $6000-$7FFF of $20-$3F, $A0-$BF
  expect_same_everywhere();
}

// Every board type: the ones whose mapping moves at run time keep their
// cartridge space on the slow path, the coprocessor windows stay with the map,
// and what the page table serves is classified as the long way classifies it
// (work RAM of an S-DD1 board is live).
TEST_F(BusShortCutsTest, EveryBoardTypeMatchesTheLongWay) {
  struct Board {
    const char *name;
    RomLayout layout;
    uint32_t rom_size;
    uint8_t ram_code;
    int map_mode;
    uint8_t chipset;
    uint8_t subtype;
    const char *title;
    uint8_t developer;
    int type;
  } boards[] = {
      {"LoROM", RomLayout::kLoRom, 0x80000, 0x03, -1, 0x02, 0, nullptr, 0x01, kCartLoRom},
      {"HiROM", RomLayout::kHiRom, 0x100000, 0x03, -1, 0x02, 0, nullptr, 0x01, kCartHiRom},
      {"SuperFX", RomLayout::kLoRom, 0x100000, 0x05, 0x20, 0x15, 0, nullptr, 0x01, kCartSuperFx},
      {"CX4", RomLayout::kLoRom, 0x100000, 0x00, 0x20, 0xF3, 0x10, nullptr, 0x33, kCartCx4},
      {"DSP-1 LoROM", RomLayout::kLoRom, 0x100000, 0x00, 0x20, 0x03, 0, nullptr, 0x01, kCartDsp1LoRom},
      {"DSP-1 HiROM", RomLayout::kHiRom, 0x100000, 0x01, 0x31, 0x05, 0, "SUZUKA 8 HOURS", 0x01, kCartDsp1HiRom},
      {"SA-1", RomLayout::kLoRom, 0x100000, 0x03, 0x23, 0x35, 0, nullptr, 0x01, kCartSa1},
      {"S-DD1", RomLayout::kHiRom, 0x100000, 0x03, 0x32, 0x45, 0, nullptr, 0x33, kCartSdd1},
  };
  for (const Board &b : boards) {
    SCOPED_TRACE(b.name);
    load_board(b.layout, b.rom_size, b.ram_code, [&](RomHeaderFields &h) {
      h.map_mode = b.map_mode;
      h.chipset = b.chipset;
      h.subtype = b.subtype;
      h.developer = b.developer;
      if (b.title) h.title = b.title;
    });
    ASSERT_EQ(snes->cart->type, b.type);
    expect_same_everywhere();
    if (HasFatalFailure()) return;
  }
}

// On an S-DD1 board a loop polling work RAM reads live state, so it never
// becomes quiescent: with the short cuts on it runs to the step cap, as the
// long way does, instead of stopping as a plain-memory loop would.
TEST_F(BusShortCutsTest, Sdd1WorkRamPollRunsToTheStepCap) {
  load_board(RomLayout::kHiRom, 0x100000, 0x03, [](RomHeaderFields &h) {
    h.map_mode = 0x32;
    h.chipset = 0x45;
    h.developer = 0x33;
  });
  ASSERT_EQ(snes->cart->type, kCartSdd1);
  // $00:8000 (the board maps banks $00-$3F as LoROM: offset 0): loop: LDA $7E0010; BNE loop.
  const uint8_t loop[] = {0xAF, 0x10, 0x00, 0x7E, 0xD0, 0xFA};
  std::memcpy(snes->cart->rom, loop, sizeof loop);
  wram[0x10] = 1;
  set_env("QUILLON_WAIT_FASTPATH", "0");
  set_env("QUILLON_INTERP_STEP_CAP", "3000");
  for (bool short_cuts : {false, true}) {
    SCOPED_TRACE(short_cuts ? "short cuts" : "long way");
    interp_bridge_set_bus_short_cuts(short_cuts);
    interp_bridge_reset_dynamic_cache();
    g_interp_bridge_steps = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(interp_bridge_run_until_quiescent(cpu, 0x008000), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_interp_bridge_steps, 3000u);
  }
  set_env("QUILLON_INTERP_STEP_CAP", nullptr);
  set_env("QUILLON_WAIT_FASTPATH", nullptr);
}

// While the CX4 owns the bus its vectors replace the ROM's at $00:FFC0-$FFFF,
// for the interpreter's reads and the translated code's alike.
TEST_F(BusShortCutsTest, Cx4VectorsWhileTheChipOwnsTheBus) {
  load_board(RomLayout::kLoRom, 0x100000, 0x00, [](RomHeaderFields &h) {
    h.map_mode = 0x20;
    h.chipset = 0xF3;
    h.subtype = 0x10;
    h.developer = 0x33;
  });
  ASSERT_EQ(snes->cart->type, kCartCx4);
  Cx4 *cx4 = snes->cart->cx4;
  // The chip caught up to now first, so that the reads below (which sync it
  // to the same clock) do not let it finish the transfer.
  const uint64_t now = snes->cart->master_clock_source ? *snes->cart->master_clock_source : 0;
  cart_sync_coprocessors(snes->cart, now);
  const uint8_t rom_byte = bridge_bus_read(cpu, 0x00FFEA);
  cx4_write(cx4, 0x7F6A, uint8_t(rom_byte ^ 0x5A));
  // A DMA from ROM to data RAM: the chip owns the bus until it next runs.
  for (auto [reg, v] : std::vector<std::pair<uint16_t, uint8_t>>{
           {0x7F40, 0x00}, {0x7F41, 0x90}, {0x7F42, 0x00}, {0x7F43, 16}, {0x7F44, 0}, {0x7F45, 0x00}, {0x7F46, 0x60},
           {0x7F47, 0x00}})
    cx4_write(cx4, reg, v);
  ASSERT_EQ(cx4_owns_bus(cx4), 1);
  bridge_detail::refresh_bus_view(cpu);
  EXPECT_EQ(bridge_bus_read(cpu, 0x00FFEA), uint8_t(rom_byte ^ 0x5A));
  EXPECT_EQ(bridge_bus_read(cpu, 0x80FFEA), uint8_t(rom_byte ^ 0x5A));
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0xFFEA), uint8_t(rom_byte ^ 0x5A));
  EXPECT_EQ(bridge_bus_read(cpu, 0x00FFC3), 16) << "$FFC0-$FFDF show $7F40-$7F5F";
}

// The page speeds charged by the short cuts are the access-time table's for
// every byte of every page that can be mapped (all but the low banks' $4000-$4FFF).
TEST(BusPageSpeeds, EveryMappablePageHasOneSpeedThroughout) {
  for (int fast = 0; fast < 2; ++fast) {
    for (uint32_t a = 0; a < 0x1000000; ++a) {
      if ((a & 0x40F000) == 0x4000) continue;
      ASSERT_EQ(kCpuPageSpeeds.by_memsel[fast][a >> 12], cpu_region_speed_at(a, fast)) << std::hex << a;
    }
  }
}

// The table above does see the short cuts: work-RAM and ROM accesses of a
// plain LoROM board are served without the memory map.
TEST_F(BusShortCutsTest, ShortCutsServeWorkRamAndRom) {
  load_board(RomLayout::kLoRom, 0x80000, 0x05);
  bridge_detail::refresh_bus_view(cpu);
  ASSERT_TRUE(bridge_detail::bus_short_cuts_active());
  interp_bridge_set_bus_short_cuts(false);
  EXPECT_FALSE(bridge_detail::bus_short_cuts_active());
  uint16_t v = 0;
  EXPECT_FALSE(bridge_bus_read_word(cpu, 0x7E0010, 0x7E0011, &v));  // refused: the interpreter reads bytes
  EXPECT_FALSE(bridge_bus_write_word(cpu, 0x7E0010, 0x7E0011, 0x1234, 0));
  interp_bridge_set_bus_short_cuts(true);
  EXPECT_TRUE(bridge_detail::bus_short_cuts_active());
  wram[0x10] = 0x34;
  wram[0x11] = 0x12;
  EXPECT_TRUE(bridge_bus_read_word(cpu, 0x7E0010, 0x7E0011, &v));
  EXPECT_EQ(v, 0x1234);
  EXPECT_TRUE(bridge_bus_write_word(cpu, 0x000010, 0x000011, 0xBEEF, 1));
  EXPECT_EQ(wram[0x10], 0xEF);
  EXPECT_EQ(wram[0x11], 0xBE);
  EXPECT_EQ(cpu->open_bus, 0xEF);  // the low byte went last
}

}  // namespace
