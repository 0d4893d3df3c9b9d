// Colour math over a span of line entries, eight columns at a time: the line
// composer's plain case (every colour is the CGRAM entry a line entry names; no direct
// colour, no extra objects) under a brightness table as ppu_buildBrightnessTable
// builds it, whose entries the vector step computes instead of looking them up.
#pragma once

#include <cstdint>

// What is constant over one span of the colour window.
struct PpuMathSpan {
  const uint16_t* cgram = nullptr;    // 256 colours
  const uint8_t* math_on = nullptr;   // per entry high byte: CGADSUB enables math for it
  uint16_t fixed = 0;                 // the fixed colour, 15 bits
  int brightness = 15;                // INIDISP brightness the table was built for
  bool black = false;                 // main colours clipped to black
  bool math_ok = false;               // math may happen (colour window, prevent bits, an operand)
  bool use_sub = false;               // the operand is the sub screen's colour where it is not backdrop
  bool half = false;                  // CGADSUB's half bit
  bool subtract = false;              // CGADSUB's subtract bit
  bool hires = false;                 // each column averages the sub screen's half-pixel with the main's
};

// True when the 127 entries of table are those ppu_buildBrightnessTable writes for
// brightness b, so the span step may compute them.
bool ppu_brightnessTableIsBuilt(const uint8_t* table, int b);

// Frame pixels of n columns from their main and sub entries, as the per-pixel
// composer gives them under the table of s.brightness.
void ppu_composeMathSpan(const PpuMathSpan& s, const uint16_t* main, const uint16_t* sub, uint32_t* out, int n);
