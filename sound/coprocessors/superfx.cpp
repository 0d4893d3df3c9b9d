// Not modelled yet: no instance is created; accesses read 0.
#include "sound/coprocessors/superfx.h"

extern "C" SuperFx *superfx_create(uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
extern "C" void superfx_destroy(SuperFx *) {}
extern "C" void superfx_reset(SuperFx *) {}
extern "C" void superfx_sync(SuperFx *, uint64_t) {}
extern "C" uint8_t superfx_cpu_read_io(SuperFx *, uint16_t) { return 0; }
extern "C" void superfx_cpu_write_io(SuperFx *, uint16_t, uint8_t) {}
extern "C" uint8_t superfx_cpu_read_ram(SuperFx *, uint32_t, uint8_t) { return 0; }
extern "C" void superfx_cpu_write_ram(SuperFx *, uint32_t, uint8_t) {}
extern "C" uint8_t superfx_cpu_read_rom(SuperFx *, uint32_t) { return 0; }
extern "C" void superfx_saveload(SuperFx *, StateStream *) {}
