// Not modelled yet: no instance is created, so the cartridge's window reads 0.
#include "sound/coprocessors/dsp1.h"

extern "C" Dsp1 *dsp1_create(void) { return nullptr; }
extern "C" void dsp1_destroy(Dsp1 *) {}
extern "C" bool dsp1_load_firmware(Dsp1 *, const char *) { return false; }
extern "C" void dsp1_reset(Dsp1 *) {}
extern "C" void dsp1_sync(Dsp1 *, uint64_t) {}
extern "C" uint8_t dsp1_read(Dsp1 *, uint8_t) { return 0; }
extern "C" void dsp1_write(Dsp1 *, uint8_t, uint8_t) {}
extern "C" void dsp1_saveload(Dsp1 *, StateStream *) {}
