// A console over its own work RAM with no cartridge loaded, installed as
// g_snes, plus a recorder for B-bus traffic to the audio ports ($2140-$217F):
// the recorder claims every write through the port-observer chain and can
// supply bytes for reads, so DMA and HDMA traffic can be watched on the bus.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/console/apu_bridge.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/console/dma.h"
#include "runtime/console/joypad.h"
#include "runtime/console/snes.h"

struct PortWrite {
  uint32_t address;
  uint8_t value;
  uint16_t line;  // beam line when the write happened
};

class ConsoleFixture {
 public:
  ConsoleFixture() : wram_(kSnesWramSize, 0) {
    joypad_set_multitap(0, false);
    joypad_set_multitap(1, false);
    snes = snes_init(wram_.data());
    g_snes = snes;
    g_dma = snes->dma;
    cpu_state_init(&g_cpu, wram_.data());
    snes_reset(snes, true);
    // A frame run by an earlier test leaves the frame timeline on, which
    // would queue port writes for a frame that never comes.
    rtl_apu_reset_frame_timeline();
    writes().clear();
    read_value() = 0;
    rtl_apu_observers_clear_for_tests();
    RtlAddApuPortObserver(&record_write);
    RtlAddApuPortReadObserver(&supply_read);
  }
  ~ConsoleFixture() {
    rtl_apu_observers_clear_for_tests();
    g_snes = nullptr;
    g_dma = nullptr;
    snes_free(snes);
  }
  ConsoleFixture(const ConsoleFixture &) = delete;
  ConsoleFixture &operator=(const ConsoleFixture &) = delete;

  uint8_t *wram() { return wram_.data(); }
  // Writes to a CPU address through the map.
  void poke(uint32_t address, uint8_t v) { snes_write(snes, address, v); }
  uint8_t peek(uint32_t address) { return snes_read(snes, address); }
  // Programs channel registers $43c0.. from a list of bytes.
  void channel_regs(int c, std::initializer_list<uint8_t> bytes) {
    uint16_t a = static_cast<uint16_t>(0x4300 + 0x10 * c);
    for (uint8_t b : bytes) poke(a++, b);
  }

  static std::vector<PortWrite> &writes() {
    static std::vector<PortWrite> w;
    return w;
  }
  // Read observer: reads of the audio ports return this byte, then it steps by 1.
  static uint8_t &read_value() {
    static uint8_t v = 0;
    return v;
  }

  Snes *snes = nullptr;

 private:
  static int record_write(uint32_t address, uint8_t value) {
    writes().push_back({address, value, g_snes ? g_snes->beam_v : uint16_t(0)});
    return 1;
  }
  static int supply_read(uint32_t, uint8_t *value) {
    *value = read_value()++;
    return 1;
  }
  std::vector<uint8_t> wram_;
};
