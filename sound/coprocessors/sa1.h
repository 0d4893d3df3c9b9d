// SA-1 coprocessor of type-7 boards: a second 65816 (an Interp816 instance on
// this chip's own bus) with 2 KiB of I-RAM, the shared battery RAM (BW-RAM)
// with its bitmap view, the ROM slot controller, an H/V timer, the arithmetic
// unit, the variable-length bit reader, DMA with character conversion and the
// interrupt lines in both directions.
//
// The cartridge owns the record: it brings the chip up to the master clock
// before every main-CPU access to the cartridge and routes every such access
// here. Every entry point accepts a null record and then does nothing or
// returns 0 (null pointers, false).
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct Interp816;

constexpr uint32_t kSa1IramSize = 2048;
constexpr size_t kSa1RegisterBlockSize = 128;
constexpr int kSa1MaxWatches = 4;

// The register block, saved raw: every field sits at its fixed position.
struct Sa1Registers {
  uint8_t irq_to_sa1;          // 0   $2200 bit 7
  uint8_t sa1_wait;            // 1   $2200 bit 6
  uint8_t sa1_reset_hold;      // 2   $2200 bit 5
  uint8_t nmi_to_sa1;          // 3   $2200 bit 4
  uint8_t msg_to_sa1;          // 4   $2200 bits 0-3
  uint8_t cpu_irq_enable;      // 5   $2201 bit 7
  uint8_t cpu_chdma_irq_enable;// 6   $2201 bit 5
  uint8_t pad7;
  uint16_t sa1_reset_vector;   // 8   $2203/$2204
  uint16_t sa1_nmi_vector;     // 10  $2205/$2206
  uint16_t sa1_irq_vector;     // 12  $2207/$2208
  uint8_t irq_to_cpu;          // 14  $2209 bit 7
  uint8_t cpu_irq_select;      // 15  $2209 bit 6
  uint8_t cpu_nmi_select;      // 16  $2209 bit 4
  uint8_t msg_to_cpu;          // 17  $2209 bits 0-3
  uint8_t sa1_irq_enable;      // 18  $220A bit 7
  uint8_t sa1_timer_irq_enable;// 19  $220A bit 6
  uint8_t sa1_dma_irq_enable;  // 20  $220A bit 5
  uint8_t sa1_nmi_enable;      // 21  $220A bit 4
  uint16_t cpu_nmi_vector;     // 22  $220C/$220D
  uint16_t cpu_irq_vector;     // 24  $220E/$220F
  uint8_t timer_linear;        // 26  $2210 bit 7
  uint8_t timer_v_enable;      // 27  $2210 bit 1
  uint8_t timer_h_enable;      // 28  $2210 bit 0
  uint8_t pad29;
  uint16_t timer_h_compare;    // 30  $2212/$2213 (dots)
  uint16_t timer_v_compare;    // 32  $2214/$2215
  uint8_t slot_mapped[4];      // 34  $2220-$2223 bit 7 (slots C, D, E, F)
  uint8_t slot_block[4];       // 38  $2220-$2223 bits 0-2
  uint8_t cpu_bwram_block;     // 42  $2224 (5 bits)
  uint8_t sa1_bitmap_mode;     // 43  $2225 bit 7
  uint8_t sa1_bwram_block;     // 44  $2225 bits 0-6
  uint8_t cpu_bwram_write;     // 45  $2226 bit 7
  uint8_t sa1_bwram_write;     // 46  $2227 bit 7
  uint8_t bwram_protect;       // 47  $2228 (4 bits)
  uint8_t cpu_iram_write;      // 48  $2229 (bit per 256-byte page)
  uint8_t sa1_iram_write;      // 49  $222A
  uint8_t dma_enable;          // 50  $2230 bit 7
  uint8_t dma_priority;        // 51  $2230 bit 6 (stored only)
  uint8_t dma_char_conv;       // 52  $2230 bit 5
  uint8_t dma_cc_type1;        // 53  $2230 bit 4
  uint8_t dma_dest;            // 54  $2230 bit 2 (0 I-RAM, 1 BW-RAM)
  uint8_t dma_source;          // 55  $2230 bits 0-1 (0 ROM, 1 BW-RAM, 2 I-RAM, 3 none)
  uint8_t cc_end;              // 56  $2231 bit 7
  uint8_t cc_width;            // 57  $2231 bits 2-4 (0..5: 1 to 32 characters)
  uint8_t cc_depth;            // 58  $2231 bits 0-1 (0 = 8, 1 = 4, 2 = 2 bits a pixel)
  uint8_t pad59;
  uint32_t dma_src;            // 60  $2232-$2234 (24 bits)
  uint32_t dma_dst;            // 64  $2235-$2237 (24 bits)
  uint16_t dma_length;         // 68  $2238/$2239
  uint8_t bitmap_format;       // 70  $223F bit 7 (0 = 4 bits, 1 = 2 bits a pixel)
  uint8_t bitmap_regs[16];     // 71  $2240-$224F
  uint8_t arith_sum_mode;      // 87  $2250 bit 1
  uint8_t arith_divide_mode;   // 88  $2250 bit 0
  uint8_t pad89;
  int16_t arith_a;             // 90  $2251/$2252
  int16_t arith_b;             // 92  $2253/$2254
  uint8_t pad94[2];
  uint64_t arith_result;       // 96  40 bits used
  uint8_t arith_overflow;      // 104
  uint8_t br_auto;             // 105 $2258 bit 7
  uint8_t br_width;            // 106 $2258 bits 0-3 (1..16)
  uint8_t br_pos;              // 107 0..7
  uint32_t br_addr;            // 108 $2259-$225B (24 bits)
  uint8_t cpu_irq_flag;        // 112 from the SA-1 ($2209)
  uint8_t cpu_chdma_irq_flag;  // 113 $2236 with conversion type 1
  uint8_t sa1_irq_flag;        // 114 from the main CPU ($2200)
  uint8_t sa1_timer_flag;      // 115
  uint8_t sa1_dma_flag;        // 116 end of normal DMA
  uint8_t sa1_nmi_flag;        // 117 from the main CPU ($2200)
  uint16_t h_latch;            // 118 read of $2302 (dots)
  uint16_t v_latch;            // 120
  uint8_t nmi_edge;             // 122 the NMI edge memory in a state: 2 | line (0 in older states)
  uint8_t pad123[5];
};
static_assert(sizeof(Sa1Registers) == kSa1RegisterBlockSize, "the register block is 128 bytes");
static_assert(offsetof(Sa1Registers, dma_src) == 60 && offsetof(Sa1Registers, bitmap_regs) == 71 &&
                  offsetof(Sa1Registers, arith_result) == 96 && offsetof(Sa1Registers, br_addr) == 108 &&
                  offsetof(Sa1Registers, v_latch) == 120 && offsetof(Sa1Registers, nmi_edge) == 122,
              "register positions are fixed by the saved layout");

// What the watch observer is handed (fields in this order).
struct Sa1WatchEvent {
  uint32_t pc24;  // PB << 16 | PC of the instruction about to run
  uint32_t reserved0;
  uint64_t master_clock;  // the SA-1's clock position
  uint8_t *iram;
  uint8_t *bwram;
  uint64_t iram_size;
  uint64_t bwram_size;
  uint16_t x;
  uint8_t reserved1[6];
};
typedef void (*Sa1WatchCallback)(void *user, const Sa1WatchEvent *event);

struct Sa1 {
  uint8_t *rom;  // the cartridge's image (not owned)
  uint32_t rom_size;
  uint8_t *bwram;  // the cartridge's battery RAM (not owned; may be null)
  uint32_t bwram_size;
  uint8_t iram[kSa1IramSize];
  Interp816 *cpu;  // the SA-1's own 65816
  Sa1Registers regs;
  uint64_t clock;  // position in master clocks
  uint64_t instructions;
  uint32_t timer_h;  // master clocks within the line (0..1363, or 0..2047 linear)
  uint16_t timer_v;
  uint8_t cc2_row;       // character conversion type 2 row counter (0..15)
  uint8_t cc1_active;    // character conversion type 1 in progress
  uint8_t bus_value;     // last byte on the SA-1's bus: its open-bus value
  uint8_t interrupt;     // 0 none, 1 NMI, 2 IRQ: set for the duration of one step
  uint32_t stall;        // extra SA-1 cycles charged to the current step
  uint32_t cpu_bus_address;  // the main CPU's last bus address (24 bits)
  uint8_t nmi_line;      // last level of the NMI condition (the NMI is taken on its rise); saved as nmi_edge
  // Where "now" is read on reset (the cartridge's clock source); may be null.
  const uint64_t *clock_source;
  Sa1WatchCallback observer;
  void *observer_user;
  uint32_t watch[kSa1MaxWatches];
  uint32_t watch_count;
};

Sa1 *sa1_create(uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size);
void sa1_destroy(Sa1 *sa1);
// Power-on state; the clock position restarts at the clock source's "now"
// (0 without one), so a reset late in a session does not replay all past time.
void sa1_reset(Sa1 *sa1);
// Where sa1_reset reads the current master clock (the cartridge's clock source).
void sa1_set_clock_source(Sa1 *sa1, const uint64_t *clock);
// The main CPU's last cartridge address (24 bits), handed over before each sync.
void sa1_set_cpu_bus_address(Sa1 *sa1, uint32_t address);
// Runs the SA-1 until its clock position reaches the master clock.
void sa1_sync(Sa1 *sa1, uint64_t master_clock);
// Every main-CPU access to the cartridge.
uint8_t sa1_cpu_read(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t value);
// Direct pointer for the cartridge's ROM-pointer service, or null.
uint8_t *sa1_cpu_memory_ptr(Sa1 *sa1, uint8_t bank, uint16_t address);
void sa1_saveload(Sa1 *sa1, StateStream *st);
// True while the SA-1 asks the main CPU for an IRQ.
bool sa1_cpu_irq_pending(Sa1 *sa1);
// Watch list: with a callback, 1 to 4 addresses (24 bits each) are copied;
// a null callback clears the list. False (nothing changed) for a null record,
// a count above 4 or an invalid list.
bool sa1_set_observer(Sa1 *sa1, const uint32_t *addresses, uint32_t count, Sa1WatchCallback callback, void *user);
uint64_t sa1_instructions_executed(Sa1 *sa1);
uint64_t sa1_master_clock(Sa1 *sa1);

// The SA-1's own bus (the interpreter instance's callbacks).
uint8_t sa1_bus_read(void *sa1, uint32_t address);
void sa1_bus_write(void *sa1, uint32_t address, uint8_t value);

// Told of every instruction the SA-1 runs while it is set: the coverage
// capture sets it while it records (runtime/translated/coverage_capture.cpp).
extern void (*g_sa1_instruction_observer)(uint32_t pc24, uint8_t entry_widths, uint8_t emulation, uint32_t cycles);

}  // extern "C"
