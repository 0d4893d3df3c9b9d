// An owned picture processor for the tests, freed with its record.
#pragma once

#include <memory>

#include "ppu/ppu.h"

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
