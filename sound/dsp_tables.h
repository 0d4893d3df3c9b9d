// Fixed tables of the S-DSP: Gaussian interpolation weights and the rate
// table shared by envelopes and the noise clock.
#pragma once
#include <cstdint>

extern const int16_t kDspGauss[512];
extern const uint16_t kDspRates[32];
