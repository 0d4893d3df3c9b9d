// Cartridge: turns a ROM file into a mapped board (LoROM, HiROM or one of the
// coprocessor boards), owns the ROM image, the battery RAM and the board's
// coprocessor, and answers every CPU access that falls into cartridge space.
//
// Battery-RAM addressing has exactly one rule, `cart_sram_offset`. cart_read,
// cart_write and the translated-code accessor cpu_sram_offset all call it, so
// every path into battery RAM sees the same bytes. Do not re-derive the window
// anywhere else.
//
// The 512-byte copier header has exactly one rule too, `cart_copier_header_size`
// (declared here, shared by ROM loading, ROM identity and patching).
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct Snes;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

// Board types (`Cart::type`); 0 before a ROM is loaded.
enum : uint8_t {
  kCartNone = 0,
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDsp1LoRom = 5,
  kCartDsp1HiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

// Largest ROM image the loader accepts (well above any real cartridge); a file
// may carry a copier header on top of it.
constexpr uint32_t kCartMaxRomSize = 16u * 1024u * 1024u;
// Largest battery RAM a header may ask for (the widest window a board maps);
// a damaged header asking for more gets this much.
constexpr uint32_t kCartMaxSramSize = 512u * 1024u;

struct Cart {
  Snes *snes;                     // back pointer (may be null in tools and tests)
  uint8_t type;                   // board type, see above
  uint8_t *rom;                   // ROM image, owned (power of two, >= 32 KiB)
  uint32_t rom_size;              // bytes in rom
  uint32_t rom_file_size;         // file length less any copier header
  uint8_t *ram;                   // battery RAM, owned, zero-filled; null when size 0
  uint32_t ram_size;              // bytes in ram
  uint64_t *master_clock_source;  // "now" for coprocessor syncs (g_cpu.master_clock)
  uint32_t cpu_bus_note;          // (bank << 16) | offset of the CPU's current access
  SuperFx *superfx;
  Cx4 *cx4;
  Dsp1 *dsp1;
  Sa1 *sa1;
  Sdd1 *sdd1;
};

// One scored header position (the loader tries up to four).
struct CartHeader {
  uint8_t kind;               // 1 plain, 2 last title byte 0, 3 extended (developer $33); 0 not read
  char name[22];              // 21 title characters, non-printables as '.', zero-terminated
  uint8_t speed;              // map-mode high nibble
  uint8_t map;                // map-mode low nibble
  uint8_t coprocessor;        // chipset high nibble
  uint8_t chips;              // chipset low nibble
  uint64_t rom_size;          // 1024 << (byte & 31); 0 when that does not fit in 32 bits
  uint64_t ram_size;          // 1024 << (byte & 31); 0 when that does not fit in 32 bits
  uint8_t region;
  uint8_t developer;
  uint8_t version;
  uint16_t checksum_complement;
  uint16_t checksum;
  char maker_code[3];         // extended headers only
  char game_code[5];          // extended headers only
  uint64_t flash_size;        // extended headers only
  uint64_t expansion_ram_size;// extended headers only
  uint8_t special_version;    // extended headers only
  uint8_t subtype;            // kinds 2 and 3: chipset sub-type
  int16_t score;
  bool pal;                   // region 17 or 2..12
  uint8_t layout_guess;       // 1 LoROM (position below $9000), 2 HiROM
};

// Size of the copier header in front of a ROM file: 512 when the best-scoring
// internal header sits 512 bytes further in than a bare image would have it
// ($81C0 or $101C0), else 0. The one rule every caller (loading, identity,
// the launcher, mod ROM resources) uses.
uint32_t cart_copier_header_size(const uint8_t *data, size_t length);

// The battery-RAM offset that a CPU access at bank:offset reaches on this
// board, or -1 when the address is not battery RAM (or the board has none).
// LoROM-style boards (1, 4, 5, 8): banks $70-$7D and $F0-$FF below $8000
// (S-DD1: $70-$7D only, its controller owns $C0-$FF);
// HiROM (2): $6000-$7FFF of banks $00-$3F/$80-$BF; DSP-1 boards (5, 6):
// $6000-$7FFF of banks $20-$3F/$A0-$BF. SuperFX and SA-1 RAM belongs to the
// chip and is not answered here. Offsets are wrapped to the RAM size.
int32_t cart_sram_offset(const Cart *cart, uint8_t bank, uint16_t offset);

// Detects and installs the board for the console's cartridge (see cart_loadRom);
// reads the mod runtime's synthetic battery-RAM request.
bool snes_loadRom(Snes *snes, const uint8_t *data, int length);
// The loader itself: scores the header positions, picks the board, mirrors the
// image to a power of two, sizes the battery RAM (synthetic_sram_size is the
// mod runtime's request, 0 for none) and calls cart_load. Prints the reason and
// returns false for a file under 32 KiB, over kCartMaxRomSize (plus a copier
// header), an unsupported board or a failed allocation; the cartridge then
// keeps what it had.
bool cart_loadRom(Cart *cart, const uint8_t *data, size_t length, int synthetic_sram_size);
// The bytes of battery RAM that cart_loadRom gives the file's board without a
// mod's request (at most kCartMaxSramSize); 0 when it has none or the file
// does not load.
uint32_t cart_battery_ram_size(const uint8_t *data, size_t length);
// Whether cart_loadRom takes the file (size, board): false with one sentence
// for the player in `why` (cut to why_size; null allowed).
bool cart_image_loads(const uint8_t *data, size_t length, char *why, size_t why_size);
// The check every choice of a ROM makes (the launcher's card, the playable
// program's start, the generator, the setup wizard, --check-rom): it loads, it
// has a plausible header (a reset vector into the ROM, a header score of a
// real cartridge), which random bytes or a document lack though the loader
// would take them, and the file holds more than half of the ROM size its
// header declares (a dump cut short does not).
bool cart_image_check(const uint8_t *data, size_t length, char *why, size_t why_size);
// The ROM size the loader's chosen header declares (1,024 << its size byte; 0
// when that names no size a cartridge can have) and the size the file holds
// (its length less any copier header).
struct CartImageSizes {
  uint64_t declared;
  uint64_t in_file;
};
// A size as the player reads it: "512 KiB", "2 MiB", "100,000 bytes".
void cart_size_text(uint64_t bytes, char *out, size_t out_size);
// Both sizes of a file the loader takes with a plausible header (the header
// check's); false (sizes zeroed) otherwise: without a header no size is said.
bool cart_image_sizes(const uint8_t *data, size_t length, CartImageSizes *out);
// One sentence for the player naming both sizes, and what a file larger than
// its header declares may be; returns its length (0 and "" without sizes).
int cart_image_size_text(const CartImageSizes *sizes, char *out, size_t out_size);
// Fills one header candidate read at `position` of the file and scores it.
void readHeader(const uint8_t *data, size_t length, uint32_t position, CartHeader *out);

// A zeroed cartridge whose clock source is the system master clock.
Cart *cart_init(Snes *snes);
// Destroys the coprocessors, the ROM, the RAM and the record (null ignored).
void cart_free(Cart *cart);
// Installs a board: copies rom, allocates zeroed RAM, creates the board's chip.
// Returns false (cartridge unchanged) for bad arguments or a failed allocation.
bool cart_load(Cart *cart, uint8_t type, const uint8_t *rom, int rom_size, int ram_size);
// Resets the chips that exist (SuperFX, CX4, DSP-1, SA-1, S-DD1).
void cart_reset(Cart *cart);
// State walk: battery RAM, then the chips (SuperFX only from version 9 on).
// Uses the console's walk version (snes_saveload_get_version; cart_saveload.cpp).
void cart_saveload(Cart *cart, StateStream *st);
// The same walk with the version given (the console's wrapper passes its own).
void cart_saveload_version(Cart *cart, StateStream *st, int version);
// Brings every present chip up to master clock `now`.
void cart_sync_coprocessors(Cart *cart, uint64_t now);
void cart_set_master_clock_source(Cart *cart, uint64_t *clock);
void cart_note_cpu_bus(Cart *cart, uint8_t bank, uint16_t offset);
// Where the ROM byte for bank:offset lives, or null (not ROM on this board).
uint8_t *cart_getRomPtr(Cart *cart, uint8_t bank, uint16_t offset);
// The 4 KiB page of cartridge space holding bank:offset when each of its
// bytes reads now, through cart_read, as plain memory and without a side
// effect: a host pointer to the page's first byte; else null (registers, a
// chip's bus, a window smaller than the page). Boards whose mapping is fixed
// give their pages in the console's bus page table; this answers for the
// SuperFX board, whose RAM and ROM are plain while the chip does not hold
// their bus (reads of them do not bring the chip up to the clock).
const uint8_t *cart_plain_page(Cart *cart, uint8_t bank, uint16_t offset);
// CPU accesses into cartridge space.
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t offset);
void cart_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value);

// The fixed header titles that select a board the chipset byte cannot tell
// apart: 0 the DSP-1 HiROM board, 1 to 3 the S-DD1 board. Stores how many
// leading characters are compared; null past the last.
const char *cart_board_title(int which, int *compared);

// Human-readable board name for a type ("LoROM", "SA-1", ...; "none" for 0).
const char *cart_type_name(uint8_t type);

}  // extern "C"
