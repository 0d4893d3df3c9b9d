// The DMA unit: eight channels copying between the A bus and the B bus ($21xx).
// General DMA ($420B) runs a whole transfer at once after the memory map has
// charged its time; HDMA ($420C) moves a unit per visible line at the beam's
// HDMA point, holding the CPU for its time. Each channel's 26-byte state
// layout is a file format.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct Snes;

struct DmaChannel {
  uint8_t bAdr;        // $43x1
  uint16_t aAdr;       // $43x2/3
  uint8_t aBank;       // $43x4
  uint16_t size;       // $43x5/6 count, or HDMA indirect address
  uint8_t indBank;     // $43x7
  uint16_t tableAdr;   // $43x8/9
  uint8_t repCount;    // $43xA (bit 7 repeat)
  uint8_t spareByte;   // $43xB and $43xF
  uint8_t dmaActive;
  uint8_t hdmaActive;
  uint8_t mode;        // $43x0 bits 0-2
  uint8_t fixed;       // bit 3
  uint8_t decrement;   // bit 4
  uint8_t indirect;    // bit 6
  uint8_t fromB;       // bit 7
  uint8_t spareBit;    // bit 5
  uint8_t doTransfer;
  uint8_t terminated;
  uint8_t offIndex;    // 0..3 within the pattern
};

struct Dma {
  Snes *snes;
  uint8_t hdma_pending_init;  // channels enabled while inactive, to start at their next HDMA point
  DmaChannel channel[8];
  uint32_t dma_cycle_count;   // paces the transfer loop only
  uint8_t dma_busy;
};

constexpr int kDmaChannelStateSize = 26;
constexpr int kDmaStateSize = 222;        // current block
constexpr int kDmaLegacyStateSize = 216;  // version-7 block
// Loaded transfer pacing is cut to this: a running transfer never owes more than a few dozen steps.
constexpr uint32_t kDmaMaxOwedCycles = 255;

// Bytes per unit and B-address offsets of the eight transfer patterns.
extern const uint8_t kDmaUnitBytes[8];
extern const uint8_t kDmaBOffsets[8][4];

typedef void (*DmaVramNotifyHook)(uint8_t bank, uint16_t address, uint16_t vram_word_address, uint16_t count);

Dma *dma_init(Snes *snes);
void dma_free(Dma *dma);
void dma_reset(Dma *dma);
uint8_t dma_read(Dma *dma, uint16_t address);
void dma_write(Dma *dma, uint16_t address, uint8_t value);
// Arms channels from $420B (hdma false) or $420C (hdma true).
void dma_startDma(Dma *dma, uint8_t mask, bool hdma);
// One step of a running general DMA; false when idle.
bool dma_cycle(Dma *dma);
// Runs an armed general DMA to its end at once: the same bytes in the same
// order, and the same channel records, as calling dma_cycle until it is idle.
void dma_runGeneral(Dma *dma);
// Up to `count` bytes of a channel's armed general transfer, byte for byte as
// the steps make them; returns the bytes moved (the channel ends when its
// count runs out). For a transfer the memory map runs in pieces between the
// HDMA points; dma_endGeneral then closes it.
uint32_t dma_runGeneralBytes(Dma *dma, int channel, uint32_t count);
void dma_endGeneral(Dma *dma);
// The frame start's HDMA set-up and one line's HDMA. Each returns the master
// clocks the unit holds the bus for, which the CPU (and a general DMA under
// way) waits out: 0 when no channel works. HDMA's work on a channel (its
// set-up, its turn on a line while its table runs) ends a general DMA under
// way on that channel, which leaves its registers where it stopped.
uint32_t dma_initHdma(Dma *dma);
uint32_t dma_doHdma(Dma *dma);
// The frame start's set-up and one line's HDMA without the B-bus writes, for
// a frame whose writes a driver replays when it draws: the channels step
// through their tables and cost what they cost, and the unit keeps what the
// replay needs to see each line's channels as they were here.
uint32_t dma_initHdmaForReplay(Dma *dma);
uint32_t dma_stepHdma(Dma *dma);
// The replay of the frame last run that way: false (nothing done) when none
// was recorded for this unit since its reset or its last state load. Begin
// sets the channels up as at the frame start; each line then gets the
// channels as the run had them before that line's HDMA, and its writes.
bool dma_replayHdmaBegin(Dma *dma);
void dma_replayHdmaLine(Dma *dma, int line);
// Drops that record (the unit's state came from elsewhere).
void dma_forgetHdmaReplay(Dma *dma);
// Line 0's transfer, made before line 1 is drawn (the channels advance).
void dma_primeHdmaFirstLine(Dma *dma);
uint32_t dma_hdmaMasterEstimate(Dma *dma);
uint8_t dma_hdma_pending_init_get(Dma *dma);
void dma_hdma_pending_init_set(Dma *dma, uint8_t value);
bool dma_source_is_offmap(uint8_t board_type, uint8_t fromB, uint8_t bank, uint16_t address);
void dma_set_vram_notify_hook(DmaVramNotifyHook hook);
void dma_saveload(Dma *dma, StateStream *st);
// True when the 8 bytes `ahead` bytes on in a loading stream are the picture
// processor's block header ("PPU0", 66,656): the legacy DMA block is present.
bool dma_stream_has_legacy_block(StateStream *st);
// The channel records, cycle count and busy byte in their file layout.
void dma_channel_write(const DmaChannel *ch, uint8_t out[kDmaChannelStateSize]);
// Reads a channel record, masking every field later used as an index.
void dma_channel_read(DmaChannel *ch, const uint8_t in[kDmaChannelStateSize]);

}  // extern "C"

// Resets the once-per-process off-map report (tests).
void dma_reset_offmap_report_for_tests();
// Makes dma_runGeneral take the transfer step by step through dma_cycle, so
// tests can hold the whole transfer against the steps (tests).
void dma_set_stepwise_for_tests(bool stepwise);
