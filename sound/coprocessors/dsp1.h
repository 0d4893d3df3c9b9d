// DSP-1 math coprocessor on the cartridge bus: the entry points the cartridge
// calls. Every entry point accepts a null record and then does nothing or
// returns 0.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct Dsp1;

Dsp1 *dsp1_create(void);
void dsp1_destroy(Dsp1 *dsp1);
// Loads the firmware; a null path searches the default places.
bool dsp1_load_firmware(Dsp1 *dsp1, const char *rom_path);
void dsp1_reset(Dsp1 *dsp1);
// Runs the chip up to master-clock time `master_time`.
void dsp1_sync(Dsp1 *dsp1, uint64_t master_time);
// select bit 0: 1 status register, 0 data register.
uint8_t dsp1_read(Dsp1 *dsp1, uint8_t select);
void dsp1_write(Dsp1 *dsp1, uint8_t select, uint8_t value);
void dsp1_saveload(Dsp1 *dsp1, StateStream *st);

}  // extern "C"
