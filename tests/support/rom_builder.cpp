/*
 * Assembles cartridge images in memory for tests: setters put code, vectors and raw bytes into a
 * prefilled buffer, and build() lays the header over a copy of it. Both code() and vector() turn a
 * CPU address into an image offset by the layout and go through bytes_at(), which checks the
 * bounds. The checksum comes last because it sums the finished bytes. The free functions wrap the
 * builder for ready-made cartridges or move raw bytes to and from files.
 */
#include "tests/support/rom_builder.h"

#include <cstdio>
#include <cstring>

namespace test_support {

RomBuilder::RomBuilder(RomLayout layout, size_t size, uint8_t fill) : layout_(layout), image_(size, fill) {}

size_t RomBuilder::header_offset() const {
  switch (layout_) {
    case RomLayout::kLoRom: return 0x7FC0;
    case RomLayout::kHiRom: return 0xFFC0;
    case RomLayout::kExHiRom: return 0x40FFC0;
  }
  return 0x7FC0;
}

// Drops the bank bits that only mirror, so LoROM $81:8000 and $01:8000 both give 0x8000, and HiROM
// $C1:2345 gives 0x012345. In ExHiROM, $00:FFC0 gives 0x40FFC0, the same place as header_offset().
size_t RomBuilder::image_offset(uint32_t cpu_address) const {
  uint32_t bank = (cpu_address >> 16) & 0xFF, addr = cpu_address & 0xFFFF;
  switch (layout_) {
    case RomLayout::kLoRom: return (bank & 0x7F) << 15 | (addr & 0x7FFF);
    case RomLayout::kHiRom: return (bank & 0x3F) << 16 | addr;
    case RomLayout::kExHiRom:
      // Banks $C0-$FF hold the first 4 MiB; $00-$7D (upper halves) the second.
      return ((bank & 0x80) ? 0 : 0x400000) + ((bank & 0x3F) << 16 | addr);
  }
  return 0;
}

// Bytes that would land past the end are dropped without an error, so the image keeps its size.
RomBuilder &RomBuilder::bytes_at(size_t off, const std::vector<uint8_t> &bytes) {
  for (size_t i = 0; i < bytes.size() && off + i < image_.size(); i++) image_[off + i] = bytes[i];
  return *this;
}

RomBuilder &RomBuilder::code(uint32_t cpu_address, const std::vector<uint8_t> &bytes) {
  return bytes_at(image_offset(cpu_address), bytes);
}

RomBuilder &RomBuilder::vector(uint16_t address, uint16_t value) {
  // The header sits at $FFC0 in bank $00, so $FFFC is 0x3C past header_offset(): 0x7FFC in a LoROM
  // image.
  size_t off = header_offset() + (address - 0xFFC0);
  return bytes_at(off, {uint8_t(value), uint8_t(value >> 8)});
}

RomBuilder &RomBuilder::reset(uint16_t address) {
  vector(0xFFFC, address);
  return code(address, {0x78});  // bank $00, as the CPU fetches it after reset
}

RomBuilder &RomBuilder::keep_checksum(uint16_t checksum, uint16_t complement) {
  keep_checksum_ = true;
  checksum_ = checksum;
  complement_ = complement;
  return *this;
}

std::vector<uint8_t> RomBuilder::build(bool copier) const {
  std::vector<uint8_t> img = image_;
  const size_t h = header_offset();
  // An image that ends before the header's 64 bytes do comes back without header fields or
  // checksum.
  if (h + 64 <= img.size()) {
    auto put = [&](size_t off, uint8_t v) { img[h + off] = v; };
    std::string title = header_.title;
    title.resize(21, ' ');
    for (int i = 0; i < 21; i++) put(i, uint8_t(title[i]));
    int map = header_.map_mode;
    if (map < 0) map = layout_ == RomLayout::kLoRom ? 0x20 : (layout_ == RomLayout::kHiRom ? 0x21 : 0x25);
    put(0x15, uint8_t(map));
    put(0x16, header_.chipset);
    int size_code = header_.rom_size_code;
    // Rounds up: 384 KiB gives 9, since 1,024 << 8 is only 256 KiB.
    if (size_code < 0) {
      size_code = 0;
      while ((size_t(1024) << size_code) < img.size()) ++size_code;
    }
    put(0x17, uint8_t(size_code));
    put(0x18, header_.ram_size_code);
    put(0x19, header_.region);
    put(0x1A, header_.developer);
    put(0x1B, header_.version);
    // A non-zero subtype is enough to write these fields, even when developer is not $33;
    // otherwise the bytes below the header stay as the image had them.
    if (header_.developer == 0x33 || header_.subtype != 0) {
      std::string mk = header_.maker_code, gc = header_.game_code;
      mk.resize(2, ' ');
      gc.resize(4, ' ');
      for (int i = 0; i < 2; i++) img[h - 16 + i] = uint8_t(mk[i]);
      for (int i = 0; i < 4; i++) img[h - 14 + i] = uint8_t(gc[i]);
      img[h - 4] = header_.flash_size_code;
      img[h - 3] = header_.expansion_ram_code;
      img[h - 2] = header_.special_version;
      img[h - 1] = header_.subtype;
    }
    if (keep_checksum_) {
      put(0x1C, uint8_t(complement_));
      put(0x1D, uint8_t(complement_ >> 8));
      put(0x1E, uint8_t(checksum_));
      put(0x1F, uint8_t(checksum_ >> 8));
    } else {
      // The pair's own bytes add up to $1FE whatever the sum, so fill it in
      // first and then compute.
      put(0x1C, 0xFF);
      put(0x1D, 0xFF);
      put(0x1E, 0x00);
      put(0x1F, 0x00);
      // A sum of 0x1234 stores the complement 0xEDCB: CB + 34 and ED + 12 are each 0xFF, so the
      // stored bytes total 0x1FE, as the placeholders did.
      uint16_t sum = RomChecksum(img.data(), img.size());
      put(0x1C, uint8_t(~sum));
      put(0x1D, uint8_t(~sum >> 8));
      put(0x1E, uint8_t(sum));
      put(0x1F, uint8_t(sum >> 8));
    }
  }
  // Inserted last, so neither the checksum nor the header offsets count these bytes.
  if (copier) img.insert(img.begin(), 512, 0x00);
  return img;
}

uint16_t RomChecksum(const uint8_t *image, size_t size) {
  if (size == 0) return 0;
  size_t base = 1;
  while (base * 2 <= size) base *= 2;
  uint32_t sum = 0;
  for (size_t i = 0; i < base; i++) sum += image[i];
  // For 384 KiB, base is 256 KiB and rest 128 KiB, so the tail is added twice, as if the image
  // were 512 KiB.
  if (size > base) {
    size_t rest = size - base;
    for (size_t i = 0; i < base; i++) sum += image[base + i % rest];
  }
  return uint16_t(sum);
}

std::vector<uint8_t> ProgramCartridge(const char *path, const std::string &title, std::vector<uint8_t> *bank0,
                                      const std::function<void(RomHeaderFields &)> &customise) {
  std::FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return {};
  std::vector<uint8_t> image(0x8000);
  const size_t got = std::fread(image.data(), 1, image.size(), f);
  std::fclose(f);
  // A shorter file is refused; of a longer one only the first 32 KiB are used.
  if (got != image.size()) return {};
  // Copied before build(), so bank0 holds the program as read, without the header fields written
  // later.
  if (bank0) *bank0 = image;
  RomBuilder rom(RomLayout::kLoRom, 0x20000);
  rom.header().title = title;
  rom.header().rom_size_code = 0x07;  // 128 KiB
  if (customise) customise(rom.header());
  rom.bytes_at(0, image);
  return rom.build();
}

std::vector<uint8_t> PlainCartridge() {
  RomBuilder rom(RomLayout::kLoRom, 0x8000);
  rom.reset(0x8000);
  return rom.build();
}

// Seed 0 gives all zeros, since xorshift never leaves that state. Seed 1 steps to 0x42021, so its
// first byte is 0x21.
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed;
  for (uint8_t &b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; its result matters
  // because buffered bytes may only fail then.
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> ReadFileBytes(const char *path, size_t max_bytes) {
  std::vector<uint8_t> data;
  if (std::FILE *f = path ? std::fopen(path, "rb") : nullptr) {
    data.resize(max_bytes);
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
  }
  return data;
}

}  // namespace test_support
