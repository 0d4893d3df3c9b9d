// Not modelled yet: no instance is created; accesses read 0.
#include "sound/coprocessors/sa1.h"

extern "C" Sa1 *sa1_create(uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
extern "C" void sa1_destroy(Sa1 *) {}
extern "C" void sa1_reset(Sa1 *) {}
extern "C" void sa1_set_cpu_bus_address(Sa1 *, uint32_t) {}
extern "C" void sa1_sync(Sa1 *, uint64_t) {}
extern "C" uint8_t sa1_cpu_read(Sa1 *, uint8_t, uint16_t, uint8_t) { return 0; }
extern "C" void sa1_cpu_write(Sa1 *, uint8_t, uint16_t, uint8_t) {}
extern "C" uint8_t *sa1_cpu_memory_ptr(Sa1 *, uint8_t, uint16_t) { return nullptr; }
extern "C" void sa1_saveload(Sa1 *, StateStream *) {}
