/*
 * Recognises a cartridge image by its header, installs a board with its ROM, battery RAM and
 * coprocessor, and decodes the console's bank and offset into them. ChooseBoard picks the header
 * and board type for the loader and for the functions that check an image beforehand, so these
 * agree on what is refused. InstallBoard then replaces the cart's contents and has the bus pages
 * rebuilt. From there cart->type selects the decoding in the read, write, pointer and RAM offset
 * functions, whose address windows must stay in step. Chips keep time through the master clock
 * that the cart points at.
 */
#include "runtime/cart/cart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/console/bus_pages.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/services/mod_services.h"
#include "runtime/console/snes.h"
#include "sound/coprocessors/cx4.h"
#include "sound/coprocessors/dsp1.h"
#include "sound/coprocessors/sa1.h"
#include "sound/coprocessors/sdd1.h"
#include "sound/coprocessors/superfx.h"

namespace {

// Banks $00-$3F and $80-$BF (bit 6 clear): the system banks with I/O below $8000.
inline bool SystemBank(uint8_t bank) { return (bank & 0x40) == 0; }
inline bool InWindow6000(uint16_t offset) { return offset >= 0x6000 && offset < 0x8000; }
// DSP-1 register window: $6000-$7FFF of banks with bits 5 and 6 clear.
inline bool DspWindow(uint8_t bank, uint16_t offset) { return (bank & 0x60) == 0 && InWindow6000(offset); }
// DSP-1 board battery RAM: $6000-$7FFF of banks $20-$3F/$A0-$BF.
inline bool DspRamWindow(uint8_t bank, uint16_t offset) { return (bank & 0x60) == 0x20 && InWindow6000(offset); }
inline uint32_t Addr24(uint8_t bank, uint16_t offset) { return uint32_t(bank) << 16 | offset; }

// Each bank shows 32 KiB of ROM and bit 7 of the bank is ignored: $81:8005 gives 1 << 15 | 5 =
// 0x8005.
inline uint32_t LoRomOffset(uint8_t bank, uint16_t offset) {
  return uint32_t(bank & 0x7F) << 15 | (offset & 0x7FFF);
}
// Each bank shows 64 KiB: $C1:2345 gives 0x12345. In system banks the offset's upper half lands in
// the upper half of the same 64 KiB.
inline uint32_t HiRomOffset(uint8_t bank, uint16_t offset) { return uint32_t(bank & 0x3F) << 16 | offset; }

// Offsets beyond the ROM wrap around. The ROM must not be empty, which cart_getRomPtr has tested
// before it calls this.
uint8_t *RomAt(Cart *cart, uint32_t rom_offset) { return cart->rom + rom_offset % cart->rom_size; }
// For offsets worked out by the S-DD1: one beyond the ROM is unmapped and does not wrap.
uint8_t *RomAtChecked(Cart *cart, uint32_t rom_offset) {
  return rom_offset < cart->rom_size ? cart->rom + rom_offset : nullptr;
}

uint8_t RomByte(Cart *cart, uint8_t bank, uint16_t offset) {
  const uint8_t *p = cart_getRomPtr(cart, bank, offset);
  return p ? *p : 0;
}

void DestroyContents(Cart *cart) {
  // The chips go first, since they were created with pointers to the ROM and RAM freed below.
  superfx_destroy(cart->superfx);
  cx4_destroy(cart->cx4);
  dsp1_destroy(cart->dsp1);
  sa1_destroy(cart->sa1);
  sdd1_destroy(cart->sdd1);
  cart->superfx = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
  cart->sa1 = nullptr;
  cart->sdd1 = nullptr;
  std::free(cart->rom);
  std::free(cart->ram);
  cart->rom = nullptr;
  cart->ram = nullptr;
  cart->rom_size = cart->rom_file_size = cart->ram_size = 0;
  cart->type = kCartNone;
  // Comes last, so that the rebuild finds a cart without a board and not one half taken apart.
  snes_bus_pages_rebuild(cart->snes);
}

// Takes ownership of `rom` (freed on failure too).
bool InstallBoard(Cart *cart, uint8_t type, uint8_t *rom, uint32_t rom_size, uint32_t ram_size) {
  // Allocated before the old board is taken down: when this fails, the cart still holds what it
  // held before.
  uint8_t *ram = nullptr;
  if (ram_size > 0) {
    ram = static_cast<uint8_t *>(std::calloc(ram_size, 1));
    if (!ram) {
      std::free(rom);
      std::printf("Failed to load rom: cannot allocate %u bytes of battery RAM\n", ram_size);
      return false;
    }
  }
  DestroyContents(cart);
  cart->type = type;
  cart->rom = rom;
  // Both sizes start out equal; cart_loadRom afterwards lowers rom_file_size to the length before
  // padding.
  cart->rom_size = cart->rom_file_size = rom_size;
  cart->ram = ram;
  cart->ram_size = ram_size;
  switch (type) {
    case kCartCx4:
      cart->cx4 = cx4_create(rom, rom_size, ram, ram_size);
      cx4_load_firmware(cart->cx4, nullptr);
      break;
    case kCartSuperFx:
      cart->superfx = superfx_create(rom, rom_size, ram, ram_size);
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      cart->dsp1 = dsp1_create();
      dsp1_load_firmware(cart->dsp1, nullptr);
      break;
    case kCartSa1:
      cart->sa1 = sa1_create(rom, rom_size, ram, ram_size);
      // Its clock starts at "now", not at 0, however late the board is installed.
      sa1_set_clock_source(cart->sa1, cart->master_clock_source);
      sa1_reset(cart->sa1);
      break;
    case kCartSdd1:
      cart->sdd1 = sdd1_create(rom, rom_size, ram, ram_size);
      break;
    default:
      break;
  }
  snes_bus_pages_rebuild(cart->snes);  // the mapping changed
  return true;
}

// Header positions the loader tries, the file length each needs, and whether
// a choice there means a 512-byte copier header in front of the image.
struct HeaderPlace {
  // Where the title begins in the file, which is the header's byte 0 for readHeader.
  uint32_t position;
  // The header and vectors take 64 bytes from `position`, so 0x7FC0 needs 0x8000 bytes.
  uint32_t needs;
  // Such a place lies 0x200 bytes further on than its plain counterpart: 0x7FC0 becomes 0x81C0.
  bool copier;
};
constexpr HeaderPlace kPlaces[4] = {
    {0x7FC0, 0x8000, false}, {0x81C0, 0x8200, true}, {0xFFC0, 0x10000, false}, {0x101C0, 0x10200, true}};

// Scores every place the file is long enough for and returns the chosen one.
int ChooseHeader(const uint8_t *data, size_t length, CartHeader (&headers)[4]) {
  for (int i = 0; i < 4; i++) {
    headers[i] = CartHeader{};
    // A place the file is too short for keeps this score and cannot be chosen over place 0.
    headers[i].score = -50;
    if (length >= kPlaces[i].needs) readHeader(data, length, kPlaces[i].position, &headers[i]);
  }
  int chosen = 0;
  // A later place must beat both place 0 and zero. Ties stay with the earlier place, and when
  // nothing scores above zero the answer is place 0, however poor its score.
  int best = std::max<int>(headers[0].score, 0);
  for (int i = 1; i < 4; i++) {
    if (headers[i].score > best) {
      best = headers[i].score;
      chosen = i;
    }
  }
  return chosen;
}

// Header titles that select boards the chipset byte alone cannot tell apart.
// They are matched data only: nothing else in the tree spells them out (tests
// take them from cart_board_title).
struct BoardTitle {
  const char *title;
  int compared;  // leading characters compared
};
constexpr BoardTitle kBoardTitles[] = {
    {"SUZUKA 8 HOURS       ", 21},   // DSP-1 on a HiROM board
    {"STAR OCEAN", 10},              // S-DD1
    {"STREET FIGHTER ALPHA2", 21},   // S-DD1
    {"STREET FIGHTER ZERO2", 20},    // S-DD1
};
// An index into kBoardTitles. ChooseBoard also names entries 1 to 3 by number, as the S-DD1
// titles, so the order of the table matters.
constexpr int kDsp1HiRomTitle = 0;

bool TitleIs(const CartHeader &h, int which) {
  return std::memcmp(h.name, kBoardTitles[which].title, size_t(kBoardTitles[which].compared)) == 0;
}

uint64_t HeaderSize(uint8_t byte) {
  // 1,024 << n as the 32-bit field the header describes; sizes that do not fit
  // in 32 bits count as none.
  unsigned n = byte & 31;
  // A byte of 9 gives 1,024 << 9 = 524,288. With n = 21 the result is 2 GiB, the largest that
  // fits; n = 22 would be 4 GiB. A byte of 0 gives 1,024, not 0.
  return n < 22 ? uint64_t(1024) << n : 0;
}

// Writes n + 1 characters, the last a NUL, so `out` needs room for one more than n.
void CopyPrintable(char *out, const uint8_t *in, int n) {
  for (int i = 0; i < n; i++) out[i] = (in[i] >= 0x20 && in[i] <= 0x7E) ? char(in[i]) : '.';
  out[n] = 0;
}

}  // namespace

extern "C" void readHeader(const uint8_t *data, size_t length, uint32_t position, CartHeader *out) {
  *out = CartHeader{};
  out->score = -50;
  // The extended fields reach 16 bytes back from the title and the vectors end 64 bytes after its
  // start; both must lie inside the file.
  if (!data || position < 16 || uint64_t(position) + 64 > length) return;
  const uint8_t *p = data + position;
  // Kind 3 has the extended fields in front of the title, kind 2 has only the subtype byte there,
  // and kind 1 has neither. A last title byte of 0 marks kind 2.
  out->kind = p[26] == 0x33 ? 3 : (p[20] == 0 ? 2 : 1);
  CopyPrintable(out->name, p, 21);
  out->speed = p[21] >> 4;
  out->map = p[21] & 15;
  out->coprocessor = p[22] >> 4;
  out->chips = p[22] & 15;
  out->rom_size = HeaderSize(p[23]);
  out->ram_size = HeaderSize(p[24]);
  out->region = p[25];
  out->developer = p[26];
  out->version = p[27];
  out->checksum_complement = uint16_t(p[28] | p[29] << 8);
  out->checksum = uint16_t(p[30] | p[31] << 8);
  if (out->kind == 3) {
    CopyPrintable(out->maker_code, p - 16, 2);
    CopyPrintable(out->game_code, p - 14, 4);
    out->flash_size = HeaderSize(p[-4]);
    out->expansion_ram_size = HeaderSize(p[-3]);
    out->special_version = p[-2];
  }
  if (out->kind >= 2) out->subtype = p[-1];
  out->pal = out->region == 17 || (out->region >= 2 && out->region <= 12);
  // These are the board numbers of LoROM and HiROM, taken from the position alone; ChooseBoard
  // starts from them and lets the chipset overrule.
  out->layout_guess = position < 0x9000 ? 1 : 2;

  // Each test adds points when the field looks right and takes some away when it does not. A
  // header that passes them all gets 5 × 5 + 8 + 8 + 6 = 47.
  int score = 0;
  score += (out->map <= 3 || out->map == 5) ? 5 : -2;
  score += (p[21] & 0xE0) == 0x20 ? 5 : -4;
  score += (p[22] < 0x60 || p[22] >= 0xE0) ? 5 : -2;
  score += (out->chips <= 6 || out->chips == 9 || out->chips == 10) ? 5 : -2;
  score += out->region < 0x15 ? 5 : -2;
  // The two fields are each other's bitwise complement in a proper header, so they add up to
  // 0xFFFF. The ROM itself is not summed.
  score += uint32_t(out->checksum) + out->checksum_complement == 0xFFFF ? 8 : -6;
  uint16_t reset = uint16_t(p[60] | p[61] << 8);
  // The heaviest penalty: a reset vector below $8000 does not point into the ROM in bank $00.
  score += (reset & 0x8000) ? 8 : -20;
  // Turns the reset address into a file offset within the 32 KiB that end with this header. For
  // position 0xFFC0 and reset $8123 it is 0x0123 + 0x8000 = 0x8123; a copier header adds its 0x200
  // in the same way.
  uint64_t op_at = uint64_t(reset & 0x7FFF) + (position - 0x7FC0);
  // This start value also counts as an unlikely opcode below, so a reset address beyond the file
  // costs 14 + 6 = 20 points.
  uint8_t opcode = 0xFF;
  if (op_at >= length) score -= 14;
  else opcode = data[op_at];
  // Reset code commonly opens with SEI or CLC. Jumps (0x4C, 0x5C) and STZ (0x9C) are plausible
  // too, while BRK, STP and 0xFF, the value of erased ROM, are not.
  if (opcode == 0x78 || opcode == 0x18) score += 6;
  else if (opcode == 0x4C || opcode == 0x5C || opcode == 0x9C) score += 3;
  else if (opcode == 0x00 || opcode == 0xFF || opcode == 0xDB) score -= 6;
  out->score = int16_t(score);
}

extern "C" uint32_t cart_copier_header_size(const uint8_t *data, size_t length) {
  if (!data) return 0;
  CartHeader headers[4];
  // Goes by the chosen place alone: a file in which no header scores above zero falls to place 0
  // and gives 0.
  return kPlaces[ChooseHeader(data, length, headers)].copier ? 512 : 0;
}

extern "C" int32_t cart_sram_offset(const Cart *cart, uint8_t bank, uint16_t offset) {
  if (!cart || !cart->ram || cart->ram_size == 0) return -1;
  // Wraps addresses into the RAM, which works for sizes that are powers of two, as HeaderSize
  // gives.
  const uint32_t mask = cart->ram_size - 1;
  auto lorom = [&]() -> int32_t {
    // Banks $70-$7D and $F0-$FF below $8000, for reads and writes alike. On
    // the S-DD1 board banks $C0-$FF belong to its memory controller.
    bool bank_ok = (bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && cart->type != kCartSdd1);
    if (!bank_ok || offset >= 0x8000) return -1;
    // $71:0010 gives 0x8010, which a 32 KiB RAM (mask 0x7FFF) wraps to 0x0010.
    return int32_t((uint32_t(bank & 0x0F) << 15 | offset) & mask);
  };
  auto hirom = [&]() -> int32_t {
    if ((bank & 0x7F) >= 0x40 || !InWindow6000(offset)) return -1;
    // Each bank adds an 8 KiB piece: $21:6005 gives 0x42005, which an 8 KiB RAM wraps to 5.
    return int32_t((uint32_t(bank & 0x7F) << 13 | (offset & 0x1FFF)) & mask);
  };
  switch (cart->type) {
    case kCartLoRom:
    case kCartCx4:
    case kCartSdd1:
      return lorom();
    case kCartHiRom:
      return hirom();
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      if (DspWindow(bank, offset)) return -1;  // the chip's registers
      // The bank is left out, so each bank of the window shows the same 8 KiB at most.
      if (DspRamWindow(bank, offset)) return int32_t(offset & 0x1FFF & mask);
      return cart->type == kCartDsp1LoRom ? lorom() : hirom();
    default:
      return -1;  // SuperFX and SA-1 RAM belongs to the chip
  }
}

extern "C" Cart *cart_init(Snes *snes) {
  Cart *cart = static_cast<Cart *>(std::calloc(1, sizeof(Cart)));
  if (!cart) return nullptr;
  cart->snes = snes;
  // The cart keeps a pointer and reads the time through it when needed, so the clock it points at
  // must outlive its use here.
  cart->master_clock_source = &g_cpu.master_clock;
  return cart;
}

extern "C" void cart_free(Cart *cart) {
  if (!cart) return;
  DestroyContents(cart);
  std::free(cart);
}

// Installs a board on the caller's word: no header is read, and the ROM is neither padded nor
// mirrored as cart_loadRom does.
extern "C" bool cart_load(Cart *cart, uint8_t type, const uint8_t *rom, int rom_size, int ram_size) {
  if (!cart || !rom || rom_size <= 0 || type > kCartSdd1) return false;
  // InstallBoard takes ownership and frees the ROM later, so it gets a copy and the caller keeps
  // its own buffer.
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(size_t(rom_size)));
  if (!copy) {
    std::printf("Failed to load rom: cannot allocate %d bytes\n", rom_size);
    return false;
  }
  std::memcpy(copy, rom, size_t(rom_size));
  return InstallBoard(cart, type, copy, uint32_t(rom_size), ram_size > 0 ? uint32_t(ram_size) : 0);
}

namespace {

// A file below this is not even one LoROM bank.
constexpr size_t kCartMinRomFile = 32768;
// The least score (readHeader) of a header that belongs to a program: a real
// cartridge scores 30 to 47, random bytes almost never reach 20.
constexpr int kCartLeastPlausibleScore = 20;

// The board the loader installs for the file, its chosen header and copier
// header; -1 with the reason (one lower-case clause) when it installs none.
struct BoardChoice {
  int type = -1;
  CartHeader header{};
  int place = 0;  // index into kPlaces
  // Bytes in front of the image, 512 with a copier header and 0 without.
  uint32_t skip = 0;
  char why[160] = {};
};

BoardChoice ChooseBoard(const uint8_t *data, size_t length) {
  BoardChoice c;
  if (length < kCartMinRomFile) {
    std::snprintf(c.why, sizeof c.why, "rom too small (%zu bytes, at least %zu)", length, kCartMinRomFile);
    return c;
  }
  // Allows 512 bytes too many, because a copier header can be told only once a header is chosen.
  // The exact limit is tested again below, without those bytes.
  if (length > size_t(kCartMaxRomSize) + 512) {
    std::snprintf(c.why, sizeof c.why, "rom too large (%zu bytes, at most %u)", length, kCartMaxRomSize);
    return c;
  }
  CartHeader headers[4];
  const int chosen = ChooseHeader(data, length, headers);
  const CartHeader &h = headers[chosen];
  c.header = h;
  c.place = chosen;
  c.skip = kPlaces[chosen].copier ? 512 : 0;
  if (length - c.skip > kCartMaxRomSize) {
    std::snprintf(c.why, sizeof c.why, "rom too large (%zu bytes, at most %u)", length - c.skip, kCartMaxRomSize);
    return c;
  }
  // Stands unless the chipset or the title picks another board below.
  int type = h.layout_guess;
  if (h.coprocessor == 0 && (h.chips == 3 || h.chips == 5)) {
    // A DSP board is accepted as LoROM by speed, map and chipset; the HiROM one must match its
    // title as well. Other boards with these chipset values are refused, as their wiring is not
    // known here.
    if (h.speed == 2 && h.map == 0 && h.chips == 3) {
      type = kCartDsp1LoRom;
    } else if (TitleIs(h, kDsp1HiRomTitle) && h.speed == 3 && h.map == 1 && h.chips == 5) {
      type = kCartDsp1HiRom;
    } else {
      std::snprintf(c.why, sizeof c.why, "unsupported NEC DSP board (map=%x, cartridge type=%02x)",
                    unsigned(h.speed << 4 | h.map), unsigned(h.chips));
      return c;
    }
  } else if (h.coprocessor == 1) {
    type = kCartSuperFx;
  } else if (h.coprocessor == 3) {
    // A coprocessor value of 15 becomes a CX4 only with subtype 0x10. Other subtypes keep the
    // plain board, and cart_loadRom prints a warning.
    type = kCartSa1;
  } else if (h.coprocessor == 15 && h.subtype == 0x10) {
    type = kCartCx4;
  }
  if (type >= 8) {
    std::snprintf(c.why, sizeof c.why, "unsupported type (%d)", type);
    return c;
  }
  // Tested last so that an S-DD1 title or chipset overrides the type found so far.
  if (TitleIs(h, 1) || TitleIs(h, 2) || TitleIs(h, 3) ||
      (h.coprocessor == 4 && (h.chips == 3 || h.chips == 5) && h.developer == 0x33))
    type = kCartSdd1;
  c.type = type;
  return c;
}

}  // namespace

namespace {
// The loader's refusals, as one sentence for the player; the choice when it loads.
bool ImageLoads(const uint8_t *data, size_t length, BoardChoice *c, char *why, size_t why_size) {
  if (!data || length == 0) {
    std::snprintf(why, why_size, "The file is empty.");
    return false;
  }
  // The same limit as in ChooseBoard, met here first to give the player a plainer sentence. Up to
  // this point *c is left untouched.
  if (length < kCartMinRomFile) {
    std::snprintf(why, why_size, "The file is %zu bytes long; a cartridge image is at least 32 KiB.", length);
    return false;
  }
  *c = ChooseBoard(data, length);
  if (c->type < 0) {
    std::snprintf(why, why_size, "It is not a cartridge image this program can run: %s.", c->why);
    return false;
  }
  return true;
}
}  // namespace

namespace {
// A count with a comma between each group of three digits.
void Grouped(uint64_t n, char *out, size_t out_size) {
  char digits[24];
  const int len = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
  // The longest 64-bit count has 20 digits and 6 commas, which fits with the NUL.
  char grouped[32];
  int o = 0;
  for (int i = 0; i < len; ++i) {
    // A comma goes in where the digits still to come make whole groups: 1234567 gets one with 6
    // left and one with 3 left, giving 1,234,567.
    if (i > 0 && (len - i) % 3 == 0) grouped[o++] = ',';
    grouped[o++] = digits[i];
  }
  grouped[o] = 0;
  std::snprintf(out, out_size, "%s", grouped);
}
}  // namespace

extern "C" void cart_size_text(uint64_t bytes, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  char n[32];
  // A unit is used only when it divides the size exactly, so nothing is rounded: 1.5 MiB reads
  // "1,536 KiB", and 1,025 reads "1,025 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    Grouped(bytes >> 20, n, sizeof n);
    std::snprintf(out, out_size, "%s MiB", n);
  } else if (bytes >= 1024 && bytes % 1024 == 0) {
    Grouped(bytes >> 10, n, sizeof n);
    std::snprintf(out, out_size, "%s KiB", n);
  } else {
    Grouped(bytes, n, sizeof n);
    std::snprintf(out, out_size, "%s bytes", n);
  }
}

namespace {
// The console starts at the reset vector, which must lead into the ROM (bank
// $00 from $8000), and a program's header scores well; random bytes or a
// document do neither.
bool PlausibleHeader(const uint8_t *data, const BoardChoice &c) {
  // Within the file once ChooseBoard has accepted it: place 0 needs just the least accepted
  // length, and other places are chosen only when the file reaches them.
  const uint8_t *vector = data + kPlaces[c.place].position + 60;
  // The vector is stored low byte first, so bit 7 of its second byte says that the address is
  // $8000 or above.
  const bool reset_in_rom = (vector[1] & 0x80) != 0;
  return reset_in_rom && c.header.score >= kCartLeastPlausibleScore;
}

// What the header declares against what the file holds; the header's byte
// may name a size no cartridge has (0 then: nothing is compared).
CartImageSizes SizesOf(const BoardChoice &c, size_t length) {
  CartImageSizes s{};
  s.declared = c.header.rom_size;
  // The length before padding and without a copier header, so it compares directly with the
  // declared size.
  s.in_file = length - c.skip;
  return s;
}
}  // namespace

extern "C" bool cart_image_sizes(const uint8_t *data, size_t length, CartImageSizes *out) {
  // Cleared first, so a refused file leaves both sizes 0, for which cart_image_size_text gives an
  // empty text.
  if (out) *out = CartImageSizes{};
  if (!data || length < kCartMinRomFile) return false;
  const BoardChoice c = ChooseBoard(data, length);
  if (c.type < 0 || !PlausibleHeader(data, c)) return false;
  if (out) *out = SizesOf(c, length);
  return true;
}

extern "C" int cart_image_size_text(const CartImageSizes *sizes, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = 0;
  if (!sizes || sizes->in_file == 0) return 0;
  char declared[32], held[32];
  cart_size_text(sizes->declared, declared, sizeof declared);
  cart_size_text(sizes->in_file, held, sizeof held);
  if (sizes->declared == 0)
    std::snprintf(out, out_size, "The file holds %s of ROM; its header names no size a cartridge has.", held);
  else if (sizes->in_file > sizes->declared)
    std::snprintf(out, out_size,
                  "Its header declares a ROM of %s, and the file holds more: %s (an overdump, or a ROM that was "
                  "enlarged without its header being changed).",
                  declared, held);
  else
    std::snprintf(out, out_size, "Its header declares a ROM of %s, and the file holds %s.", declared, held);
  // Counted from the buffer, since snprintf returns the untruncated length and the text may have
  // been cut to fit.
  return int(std::strlen(out));
}

extern "C" bool cart_image_loads(const uint8_t *data, size_t length, char *why, size_t why_size) {
  // Lets the caller pass no buffer: the reason is then written here and dropped. On success the
  // caller's buffer is not touched.
  char scratch[8];
  BoardChoice c;
  return ImageLoads(data, length, &c, why && why_size ? why : scratch, why && why_size ? why_size : sizeof scratch);
}

// Stricter than cart_image_loads: beyond what the loader refuses, it also turns away files with a
// poor header and dumps that are cut short. On success `why` is an empty string.
extern "C" bool cart_image_check(const uint8_t *data, size_t length, char *why, size_t why_size) {
  char scratch[8];
  if (!why || why_size == 0) {
    why = scratch;
    why_size = sizeof scratch;
  }
  why[0] = 0;
  BoardChoice c;
  if (!ImageLoads(data, length, &c, why, why_size)) return false;
  if (!PlausibleHeader(data, c)) {
    std::snprintf(why, why_size,
                  "No cartridge header was found in it (title, map mode, checksum and a reset vector into the "
                  "ROM): it is not a cartridge image.");
    return false;
  }
  // A cartridge's chips fill more than half of the size its header declares
  // (a 1.5 MiB game declares 2 MiB): a file holding half of it or less is a
  // dump cut short, whose program runs into bytes that are not there.
  const CartImageSizes sizes = SizesOf(c, length);
  if (sizes.declared != 0 && sizes.in_file <= sizes.declared / 2) {
    char declared[32], held[32];
    cart_size_text(sizes.declared, declared, sizeof declared);
    cart_size_text(sizes.in_file, held, sizeof held);
    std::snprintf(why, why_size,
                  "It is cut short: its header declares a ROM of %s, and the file holds only %s of it (a partial "
                  "or damaged dump).",
                  declared, held);
    return false;
  }
  return true;
}

// The battery RAM a board gets: the header's size, with each board's rule
// for a header that gives none (synthetic_sram_size is the mod runtime's
// request, 0 for none).
static uint64_t BatteryRamBytes(const CartHeader &h, int type, int synthetic_sram_size) {
  const uint64_t synthetic = synthetic_sram_size > 0 ? uint64_t(synthetic_sram_size) : 0;
  switch (type) {
    case kCartSuperFx:
      // The extended header's RAM size comes first when it is above 1 KiB and at most 256 KiB.
      // Otherwise the ordinary field counts, and 64 KiB when that names none.
      if (h.kind == 3 && h.expansion_ram_size > 1024 && h.expansion_ram_size <= 262144) return h.expansion_ram_size;
      return h.ram_size > 1024 ? h.ram_size : 65536;
    case kCartCx4:
      return synthetic;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
    case kCartSa1:
    case kCartSdd1:
      // HeaderSize turns a byte of 0 into 1,024, so 1,024 or less is taken as no RAM and the mod
      // runtime's request applies.
      return h.ram_size > 1024 ? h.ram_size : synthetic;
    default:
      // Chipset 0 is a board of ROM alone, so its RAM field is not used whatever it says.
      return (h.chips == 0 || h.ram_size == 0) ? synthetic : h.ram_size;
  }
}

extern "C" uint32_t cart_battery_ram_size(const uint8_t *data, size_t length) {
  if (!data) return 0;
  const BoardChoice choice = ChooseBoard(data, length);
  if (choice.type < 0) return 0;
  // The size cart_loadRom would install without a request from the mod runtime, cut to the same
  // maximum.
  return uint32_t(std::min<uint64_t>(BatteryRamBytes(choice.header, choice.type, 0), kCartMaxSramSize));
}

extern "C" bool cart_loadRom(Cart *cart, const uint8_t *data, size_t length, int synthetic_sram_size) {
  if (!cart || !data) return false;
  const BoardChoice choice = ChooseBoard(data, length);
  if (choice.type < 0) {
    std::printf("Failed to load rom: %s\n", choice.why);
    return false;
  }
  const CartHeader &h = choice.header;
  const uint32_t skip = choice.skip;
  const int type = choice.type;
  if (h.coprocessor == 15 && h.subtype != 0x10)
    std::printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) \xE2\x80\x94 its register window "
                "is unbacked; expect off-rails reads.\n", unsigned(h.subtype));
  std::printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h.name, h.coprocessor,
              h.chips, h.developer, type);

  const size_t image_len = length - skip;
  // The ROM is padded to a power of two of at least 32 KiB: an image of 2.5 MiB gets a 4 MiB
  // buffer.
  size_t total = 32768;
  while (total < image_len) total <<= 1;
  uint8_t *image = static_cast<uint8_t *>(std::malloc(total));
  if (!image) {
    std::printf("Failed to load rom: cannot allocate %zu bytes\n", total);
    return false;
  }
  std::memcpy(image, data + skip, image_len);
  // Mirror the way the address lines wrap: repeatedly copy the block given by
  // the lowest set bit of the filled length behind it.
  for (size_t cur = image_len; cur < total;) {
    // Isolates the lowest set bit of cur. From 2.5 MiB that is 512 KiB: the last 512 KiB are
    // repeated to reach 3 MiB, then the last 1 MiB to reach 4 MiB.
    size_t b = cur & (~cur + 1);
    size_t n = std::min(b, total - cur);
    std::memcpy(image + cur, image + cur - b, n);
    cur += n;
  }

  uint64_t ram = BatteryRamBytes(h, type, synthetic_sram_size);
  if (ram > kCartMaxSramSize) {
    std::printf("[snes_load] header asks for %llu bytes of battery RAM; using %u\n",
                static_cast<unsigned long long>(ram), kCartMaxSramSize);
    ram = kCartMaxSramSize;
  }
  // The image belongs to InstallBoard from here on, even when it fails, so it must not be freed
  // here.
  if (!InstallBoard(cart, uint8_t(type), image, uint32_t(total), uint32_t(ram))) return false;
  // Must follow InstallBoard, which sets this field to the padded size.
  cart->rom_file_size = uint32_t(image_len);
  return true;
}

extern "C" bool snes_loadRom(Snes *snes, const uint8_t *data, int length) {
  // A negative length is refused before the cast to size_t would make it huge.
  if (!snes || !snes->cart || length < 0) return false;
  return cart_loadRom(snes->cart, data, size_t(length), snes_mod_runtime_synthetic_sram_size_c());
}

// Resets the chips only; the ROM and battery RAM keep their contents.
extern "C" void cart_reset(Cart *cart) {
  if (!cart) return;
  // The chips' clocks restart from the console's time now, not from 0, so the
  // first sync after a reset runs only what follows it.
  const uint64_t now = cart->master_clock_source ? *cart->master_clock_source : 0;
  superfx_reset(cart->superfx, now);
  cx4_reset(cart->cx4, now);
  dsp1_reset(cart->dsp1, now);
  // Gets no time argument, as the SA-1 was given the clock source itself.
  sa1_reset(cart->sa1);
  sdd1_reset(cart->sdd1);
}

extern "C" void cart_saveload_version(Cart *cart, StateStream *st, int version) {
  if (!cart || !st) return;
  // The order of these calls is the layout of the stream and must not change. No size or board
  // type is written here, so a state fits only a cart with the same board and RAM size.
  if (cart->ram && cart->ram_size) ss_bytes(st, cart->ram, cart->ram_size);
  // Streams before version 9 carry no SuperFX part; going through it anyway would shift everything
  // that follows.
  if (cart->superfx && version >= 9) superfx_saveload(cart->superfx, st);
  if (cart->cx4) cx4_saveload(cart->cx4, st);
  if (cart->dsp1) dsp1_saveload(cart->dsp1, st);
  if (cart->sdd1) sdd1_saveload(cart->sdd1, st);
  if (cart->sa1) {
    ss_u32(st, cart->cpu_bus_note);
    sa1_saveload(cart->sa1, st);
  }
}

extern "C" void cart_sync_coprocessors(Cart *cart, uint64_t now) {
  if (!cart) return;
  if (cart->superfx) superfx_sync(cart->superfx, now);
  if (cart->cx4) cx4_sync(cart->cx4, now);
  if (cart->dsp1) dsp1_sync(cart->dsp1, now);
  if (cart->sdd1) sdd1_sync(cart->sdd1, now);
  if (cart->sa1) {
    // Handed over before the sync, so that the SA-1 runs with the CPU address last stored by
    // cart_note_cpu_bus.
    sa1_set_cpu_bus_address(cart->sa1, cart->cpu_bus_note);
    sa1_sync(cart->sa1, now);
  }
}

extern "C" void cart_set_master_clock_source(Cart *cart, uint64_t *clock) {
  if (!cart) return;
  cart->master_clock_source = clock;
  // The SA-1 has its own pointer to the clock, so both must change together. A board installed
  // later gets the new clock from InstallBoard.
  sa1_set_clock_source(cart->sa1, clock);
}

extern "C" void cart_note_cpu_bus(Cart *cart, uint8_t bank, uint16_t offset) {
  if (cart) cart->cpu_bus_note = Addr24(bank, offset);
}

extern "C" uint8_t *cart_getRomPtr(Cart *cart, uint8_t bank, uint16_t offset) {
  // Banks $7E and $7F are the console's work RAM, on whichever board.
  if (!cart || !cart->rom || cart->rom_size == 0 || (bank & 0xFE) == 0x7E) return nullptr;
  const bool low = SystemBank(bank) && offset < 0x8000;
  switch (cart->type) {
    case kCartLoRom:
      // With battery RAM fitted, the lower halves of banks $70-$7F and $F0-$FF are not ROM;
      // without it, the ROM shows through there.
      if (cart->ram && (bank & 0x70) == 0x70 && offset < 0x8000) return nullptr;
      if (low) return nullptr;
      return RomAt(cart, LoRomOffset(bank, offset));
    case kCartCx4:
      if (low) return nullptr;
      return RomAt(cart, LoRomOffset(bank, offset));
    case kCartDsp1LoRom:
      if (DspWindow(bank, offset) || (cart->ram && DspRamWindow(bank, offset)) || low) return nullptr;
      return RomAt(cart, LoRomOffset(bank, offset));
    case kCartHiRom:
    case kCartDsp1HiRom:
      if (cart->type == kCartDsp1HiRom && (DspWindow(bank, offset) || (cart->ram && DspRamWindow(bank, offset))))
        return nullptr;
      if (low) return nullptr;
      return RomAt(cart, HiRomOffset(bank, offset));
    case kCartSuperFx:
      return nullptr;  // the GSU reads its ROM itself
    case kCartSa1:
      return sa1_cpu_memory_ptr(cart->sa1, bank, offset);
    case kCartSdd1: {
      if (SystemBank(bank) && offset >= 0x4800 && offset <= 0x4807) return nullptr;
      if (bank >= 0xC0) {
        // The S-DD1's memory controller decides which part of the ROM these banks show. The
        // pointer gives the bytes as stored, while cart_read first asks sdd1_cpu_read, which may
        // supply others.
        uint32_t o = sdd1_mmc_offset(cart->sdd1, Addr24(bank, offset));
        return o == kSdd1Unmapped ? nullptr : RomAtChecked(cart, o);
      }
      // The chip's own window is asked before the plain LoROM decoding, which serves what the chip
      // leaves unmapped.
      uint32_t o = sdd1_lorom_window_offset(cart->sdd1, bank, offset);
      if (o != kSdd1Unmapped) return RomAtChecked(cart, o);
      if (low) return nullptr;
      return RomAt(cart, LoRomOffset(bank, offset));
    }
    default:
      return nullptr;
  }
}

// Gives the start of the 4 KiB page that holds the address, for SuperFX boards only, where
// cart_getRomPtr returns null. The branches must match the decoding in cart_read, or direct reads
// and cart_read would disagree.
extern "C" const uint8_t *cart_plain_page(Cart *cart, uint8_t bank, uint16_t offset) {
  if (!cart || cart->type != kCartSuperFx) return nullptr;
  const uint16_t page = offset & 0xF000;
  uint32_t at = 0, mask = 0;
  const uint8_t *base = nullptr;
  // As cart_read decodes the board's space.
  if ((bank & 0x7E) == 0x70) {
    base = superfx_cpu_ram_view(cart->superfx, &mask);
    at = uint32_t(bank & 1) << 16 | page;
  } else if (SystemBank(bank) && InWindow6000(page)) {
    base = superfx_cpu_ram_view(cart->superfx, &mask);
    at = page & 0x1FFF;
  } else if (SystemBank(bank) && page < 0x8000) {
    return nullptr;  // registers and the empty space around them
  } else {
    base = superfx_cpu_rom_view(cart->superfx, &mask);
    // From bank $40 on the ROM is laid out in whole 64 KiB banks: $41:2000 gives 0x410000 + 0x2000
    // - 0x400000 = 0x12000.
    at = (bank & 0x7F) <= 0x3F ? LoRomOffset(bank, page) : (uint32_t(bank & 0x7F) << 16) + page - 0x400000;
  }
  constexpr uint32_t kPageMask = 0xFFF;
  if (!base || (mask & kPageMask) != kPageMask) return nullptr;  // a memory smaller than a page wraps inside it
  // The mask wraps the page into the memory: with 64 KiB of RAM, page $2000 of bank $71 is at
  // 0x12000 and lands on 0x2000.
  return base + (at & mask);
}

extern "C" uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t offset) {
  if (!cart || cart->type == kCartNone) return 0;
  // The chip first catches up with the console's time, so the read sees what it has done by now.
  // The comparison relies on the order of the type numbers.
  if (cart->type >= kCartCx4)
    cart_sync_coprocessors(cart, cart->master_clock_source ? *cart->master_clock_source : 0);
  auto ram_or_rom = [&]() -> uint8_t {
    int32_t o = cart_sram_offset(cart, bank, offset);
    // RAM is asked first and ROM answers the rest; an address that is neither reads as 0.
    return o >= 0 ? cart->ram[o] : RomByte(cart, bank, offset);
  };
  switch (cart->type) {
    case kCartLoRom:
    case kCartHiRom:
      return ram_or_rom();
    case kCartSuperFx: {
      if (SystemBank(bank) && offset >= 0x3000 && offset < 0x3300) return superfx_cpu_read_io(cart->superfx, offset);
      const uint8_t bus = g_cpu.open_bus;
      if ((bank & 0x7E) == 0x70) return superfx_cpu_read_ram(cart->superfx, uint32_t(bank & 1) << 16 | offset, bus);
      if (SystemBank(bank) && InWindow6000(offset)) return superfx_cpu_read_ram(cart->superfx, offset & 0x1FFF, bus);
      if (SystemBank(bank) && offset < 0x8000) return 0;
      if ((bank & 0x7F) <= 0x3F) return superfx_cpu_read_rom(cart->superfx, LoRomOffset(bank, offset));
      return superfx_cpu_read_rom(cart->superfx, (uint32_t(bank & 0x7F) << 16) + offset - 0x400000);
    }
    case kCartCx4:
      if (SystemBank(bank) && InWindow6000(offset)) return cx4_read(cart->cx4, offset);
      // While the CX4 holds the bus, the top 64 bytes of banks $00 and $80, where the CPU fetches
      // its vectors, come from the chip and not from the ROM.
      if ((bank & 0x7F) == 0 && offset >= 0xFFC0 && cx4_owns_bus(cart->cx4))
        return cx4_read_vector_override(cart->cx4, offset);
      return ram_or_rom();
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      // Address bit 12 picks the chip's port: 0 for $6000-$6FFF, 1 for $7000-$7FFF.
      if (DspWindow(bank, offset)) return dsp1_read(cart->dsp1, uint8_t((offset >> 12) & 1));
      return ram_or_rom();
    case kCartSa1:
      return sa1_cpu_read(cart->sa1, bank, offset, 0xFF);
    case kCartSdd1:
      if (SystemBank(bank) && offset >= 0x4800 && offset <= 0x4807) return sdd1_read(cart->sdd1, offset);
      if (bank >= 0xC0) {
        uint8_t b = 0;
        // Only the upper half of a bank is offered to the chip's data path; when that declines,
        // the byte comes through the memory controller.
        if (offset >= 0x8000 && sdd1_cpu_read(cart->sdd1, Addr24(bank, offset), &b)) return b;
        return sdd1_mmc_read(cart->sdd1, Addr24(bank, offset));
      }
      return ram_or_rom();
    default:
      return 0;
  }
}

extern "C" void cart_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (!cart || cart->type == kCartNone) return;
  // As in cart_read, the chip runs up to the present before the write, so the new value cannot
  // affect work that belongs to an earlier time.
  if (cart->type >= kCartCx4)
    cart_sync_coprocessors(cart, cart->master_clock_source ? *cart->master_clock_source : 0);
  auto ram = [&]() {
    int32_t o = cart_sram_offset(cart, bank, offset);
    if (o >= 0) cart->ram[o] = value;  // ROM is never written
  };
  switch (cart->type) {
    case kCartLoRom:
    case kCartHiRom:
      ram();
      return;
    case kCartSuperFx:
      // Registers, RAM banks and the RAM window take writes; a write elsewhere on this board is
      // dropped.
      if (SystemBank(bank) && offset >= 0x3000 && offset < 0x3300) superfx_cpu_write_io(cart->superfx, offset, value);
      else if ((bank & 0x7E) == 0x70) superfx_cpu_write_ram(cart->superfx, uint32_t(bank & 1) << 16 | offset, value);
      else if (SystemBank(bank) && InWindow6000(offset)) superfx_cpu_write_ram(cart->superfx, offset & 0x1FFF, value);
      return;
    case kCartCx4:
      if (SystemBank(bank) && InWindow6000(offset)) cx4_write(cart->cx4, offset, value);
      else ram();
      return;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      if (DspWindow(bank, offset)) dsp1_write(cart->dsp1, uint8_t((offset >> 12) & 1), value);
      else ram();
      return;
    case kCartSa1:
      sa1_cpu_write(cart->sa1, bank, offset, value);
      return;
    case kCartSdd1:
      if (SystemBank(bank) && offset >= 0x4800 && offset <= 0x4807) sdd1_write(cart->sdd1, offset, value);
      else ram();
      return;
    default:
      return;
  }
}

extern "C" const char *cart_board_title(int which, int *compared) {
  constexpr int n = int(sizeof kBoardTitles / sizeof kBoardTitles[0]);
  // Null past the last entry lets a caller walk the table by counting up from 0.
  if (which < 0 || which >= n) return nullptr;
  if (compared) *compared = kBoardTitles[which].compared;
  return kBoardTitles[which].title;
}

extern "C" const char *cart_type_name(uint8_t type) {
  // Indexed by the type number, so the names must keep the order of the board types, with S-DD1
  // last.
  static const char *const kNames[] = {"none", "LoROM", "HiROM", "SuperFX", "CX4",
                                       "DSP-1 (LoROM)", "DSP-1 (HiROM)", "SA-1", "S-DD1"};
  return type <= kCartSdd1 ? kNames[type] : "unknown";
}
