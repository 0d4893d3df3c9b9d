// Owned picture processors for the tests, and a console record with just the
// beam for the raster capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_wlog.h"
#include "runtime/console/snes.h"

struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_free(p); }
};
using PpuPtr = std::unique_ptr<Ppu, PpuDeleter>;

// A picture processor at its power-on state.
inline PpuPtr make_ppu() {
  PpuPtr p(ppu_init());
  ppu_reset(p.get());
  return p;
}

// A console record with just the beam and the picture processor, for the
// raster capture, which stamps each write with the beam line.
class PpuRasterFixture : public testing::Test {
 protected:
  void SetUp() override {
    ppu = make_ppu();
    prepare(ppu.get());
    snes = Snes{};
    snes.ppu = ppu.get();
    saved_snes = g_snes;
    g_snes = &snes;
    g_quillon_last_hdmaen = 0;
    g_ppu_wlog_src = kPpuWlogSrcCpu;
    ppu_rasterReset();
  }
  void TearDown() override {
    ppu_rasterReset();
    g_snes = saved_snes;
  }
  // Runs on the fresh picture processor before the console record is bound.
  virtual void prepare(Ppu *) {}

  void write_at(uint16_t beam_line, uint16_t reg, uint8_t value) {
    snes.beam_v = beam_line;
    ppu_write(ppu.get(), reg, value);
  }
  // The beam passing from line 224 to 225.
  void boundary() {
    snes.beam_v = 225;
    ppu_rasterFieldBoundary();
  }
  std::vector<uint8_t> blob() {
    std::vector<uint8_t> b(ppu_raster_state_bound());
    b.resize(ppu_raster_state_save(b.data(), b.size()));
    return b;
  }

  PpuPtr ppu;
  Snes snes{};
  Snes *saved_snes = nullptr;
};
