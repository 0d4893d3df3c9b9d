// Synthetic ROM images for tests: an internal header at the LoROM, HiROM or
// ExHiROM place with its fields, checksum and complement, vectors, code at
// CPU addresses, any size (including sizes the loader must mirror) and an
// optional 512-byte copier header in front.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

enum class RomLayout { kLoRom, kHiRom, kExHiRom };

// Fields of the internal header; the defaults make a plain, well-scoring
// cartridge of the chosen layout.
struct RomHeaderFields {
  std::string title = "TEST CARTRIDGE";  // padded with spaces to 21 characters
  int map_mode = -1;                      // -1: $20 LoROM, $21 HiROM, $25 ExHiROM
  uint8_t chipset = 0x00;                 // $00 ROM only, $02 ROM+RAM+battery, ...
  int rom_size_code = -1;                 // 1,024 << code; -1: the least such size that holds the image
  uint8_t ram_size_code = 0x00;
  uint8_t region = 0x01;                  // North America
  uint8_t developer = 0x01;               // $33 makes the header extended
  uint8_t version = 0;
  // Extended header (developer $33) fields, in front of the header.
  std::string maker_code = "01";
  std::string game_code = "TEST";
  uint8_t flash_size_code = 0;
  uint8_t expansion_ram_code = 0;
  uint8_t special_version = 0;
  uint8_t subtype = 0;                    // chipset sub-type byte (header - 1)
};

class RomBuilder {
 public:
  // `size` bytes of image (any size), filled with `fill`.
  RomBuilder(RomLayout layout, size_t size, uint8_t fill = 0x00);

  RomHeaderFields &header() { return header_; }
  // A native or emulation vector by its bank-0 address ($FFE4-$FFFF).
  RomBuilder &vector(uint16_t address, uint16_t value);
  // Reset vector plus an opening SEI at the target, the usual start-up.
  RomBuilder &reset(uint16_t address);
  // Bytes at a CPU address (bank:offset, mapped by the layout) or at an image offset.
  RomBuilder &code(uint32_t cpu_address, const std::vector<uint8_t> &bytes);
  RomBuilder &bytes_at(size_t image_offset, const std::vector<uint8_t> &bytes);
  // Leave the checksum pair as written (for damaged-image tests).
  RomBuilder &keep_checksum(uint16_t checksum, uint16_t complement);

  // Image offset of the header for this layout ($7FC0, $FFC0, $40FFC0).
  size_t header_offset() const;
  size_t image_offset(uint32_t cpu_address) const;
  // The image with its header fields written and (unless kept) the checksum
  // fixed; with `copier`, 512 zero bytes in front.
  std::vector<uint8_t> build(bool copier = false) const;

 private:
  RomLayout layout_;
  std::vector<uint8_t> image_;
  RomHeaderFields header_;
  bool keep_checksum_ = false;
  uint16_t checksum_ = 0, complement_ = 0;
};

// The 16-bit sum an internal header's checksum holds: the largest power of two
// not above the size, plus the remaining bytes repeated to fill a second block
// of that size when the image is larger.
uint16_t RomChecksum(const uint8_t *image, size_t size);

// A 128 KiB LoROM cartridge whose first 32 KiB are the assembled bank-0
// program in `path`, titled `title`, with further header fields set by
// `customise`; the program image goes to `bank0` when given. Empty when the
// program does not read whole.
std::vector<uint8_t> ProgramCartridge(const char *path, const std::string &title,
                                      std::vector<uint8_t> *bank0 = nullptr,
                                      const std::function<void(RomHeaderFields &)> &customise = {});

// A 32 KiB LoROM cartridge whose reset leads to an SEI and nothing more: a
// file every ROM check takes, for tests whose game never runs its program.
std::vector<uint8_t> PlainCartridge();

// Bytes of no cartridge image: a fixed xorshift32 sequence from the seed.
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed);

// Writes bytes to a file (for tests that load from disk); true on success.
bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// Reads at most max_bytes of a file (an assembled program image); empty when it
// cannot be opened.
std::vector<uint8_t> ReadFileBytes(const char *path, size_t max_bytes);

}  // namespace test_support
