// Not modelled yet: no instance is created; nothing is mapped.
#include "sound/coprocessors/sdd1.h"

extern "C" Sdd1 *sdd1_create(uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
extern "C" void sdd1_destroy(Sdd1 *) {}
extern "C" void sdd1_reset(Sdd1 *) {}
extern "C" void sdd1_sync(Sdd1 *, uint64_t) {}
extern "C" uint8_t sdd1_read(Sdd1 *, uint16_t) { return 0; }
extern "C" void sdd1_write(Sdd1 *, uint16_t, uint8_t) {}
extern "C" bool sdd1_cpu_read(Sdd1 *, uint32_t, uint8_t *) { return false; }
extern "C" uint8_t sdd1_mmc_read(Sdd1 *, uint32_t) { return 0; }
extern "C" uint32_t sdd1_mmc_offset(Sdd1 *, uint32_t) { return kSdd1Unmapped; }
extern "C" uint32_t sdd1_lorom_window_offset(Sdd1 *, uint8_t, uint16_t) { return kSdd1Unmapped; }
extern "C" void sdd1_saveload(Sdd1 *, StateStream *) {}
extern "C" void sdd1_dma_init(Sdd1 *, int, uint32_t, uint16_t) {}
extern "C" bool sdd1_dma_active(Sdd1 *, int) { return false; }
extern "C" uint8_t sdd1_dma_get_byte(Sdd1 *, int) { return 0; }
extern "C" void sdd1_dma_channel_write(Sdd1 *, uint16_t, uint8_t) {}
