// CRC-32 digests of the console state that peers compare: one per part of
// the machine and a master over the six. Each part is walked by the same
// state-stream code that saves it, through a stream that feeds a CRC.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

struct Apu;

extern "C" {

struct SnesStateDigestParts {
  uint32_t cpu, wram, apu, ppu, dma, cart, master;
};

// The CRC variant of the state stream: every walker runs as a save.
struct CrcStateStream {
  StateStream ops;
  uint32_t crc;        // running, starts at 0xFFFFFFFF
  uint64_t position;   // bytes walked so far
  uint64_t skip_start; // [start, end) left out of the CRC; both 0 for none
  uint64_t skip_end;
};

void crc_sli_func(StateStream *st, void *data, uint64_t length);
CrcStateStream state_stream_crc(uint64_t skip_start = 0, uint64_t skip_end = 0);

void snes_state_digest_parts(SnesStateDigestParts *out);
// 0: every part, returning the master; 1..6 that part alone; else 0.
uint32_t snes_state_digest(int part);
uint32_t snes_state_digest_apu_of(Apu *apu);
// First of cpu..cart (1..6) whose digests differ; 7 when all agree or a record is missing.
int snes_state_digest_first_diff(const SnesStateDigestParts *a, const SnesStateDigestParts *b);
const char *snes_state_digest_part_name(int part);
uint32_t snes_digest_dsp_ring_bytes(void);
// The first of wram, apu, ppu that differs, else "other".
const char *snes_state_digest_partition(const SnesStateDigestParts *a, const SnesStateDigestParts *b);

}  // extern "C"
