// Not modelled yet: no instance is created; accesses read 0.
#include "sound/coprocessors/cx4.h"

extern "C" Cx4 *cx4_create(uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
extern "C" bool cx4_load_firmware(Cx4 *, const char *) { return false; }
extern "C" void cx4_destroy(Cx4 *) {}
extern "C" void cx4_reset(Cx4 *) {}
extern "C" void cx4_sync(Cx4 *, uint64_t) {}
extern "C" uint8_t cx4_read(Cx4 *, uint16_t) { return 0; }
extern "C" void cx4_write(Cx4 *, uint16_t, uint8_t) {}
extern "C" int cx4_owns_bus(Cx4 *) { return 0; }
extern "C" uint8_t cx4_read_vector_override(Cx4 *, uint16_t) { return 0; }
extern "C" uint8_t *cx4_ram_ptr(Cx4 *, uint16_t) { return nullptr; }
extern "C" void cx4_saveload(Cx4 *, StateStream *) {}
