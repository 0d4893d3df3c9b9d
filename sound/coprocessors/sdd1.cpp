// S-DD1: registers, bank mapping, block decompression for DMA and CPU reads,
// state and traces.
#include "sound/coprocessors/sdd1.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/env_switch.h"
#include "sound/coprocessors/sdd1_decoder.h"

namespace {

// Largest block in bytes. A 16-bit length cannot hold this value, so a length of 0 stands for it
// wherever a block is set up.
constexpr uint32_t kBlockMax = 65536;

EnvSwitch s_debug("QUILLON_SDD1_DEBUG");
EnvSwitch s_mmc_map("QUILLON_MMC_MAP");

// Trace caps (per process).
int s_write_lines = 0;
int s_ch_write_lines = 0;
int s_decomp_lines = 0;
int s_cpu_read_lines = 0;
int s_cpu_decomp_lines = 0;
int s_mmc_read_lines = 0;
int s_test_lines = 0;

// Counts a line only when tracing is on and the cap is not yet reached, so call it last in a
// condition and print exactly when it returns true.
bool trace(int *lines, int cap) {
  if (!s_debug.present() || *lines >= cap) return false;
  ++*lines;
  return true;
}

void print_first16(const uint8_t *data, uint32_t size) {
  for (uint32_t i = 0; i < size && i < 16; ++i) std::fprintf(stderr, "%02X ", data[i]);
  std::fprintf(stderr, "\n");
}

// The shift binds tighter than the final &, so this takes bit c of the two registers ANDed
// together. c must be 0 to 7.
inline bool both_enabled(const Sdd1 *s, int c) { return (s->dma_enable & s->decomp_enable) >> c & 1; }

// Leaves active, remaining and both addresses alone. It does clear resume_at, so a caller that
// needs a resume point must set it afterwards.
void free_channel(Sdd1DmaChannel &ch) {
  std::free(ch.buffer);
  ch.buffer = nullptr;
  ch.buffer_size = 0;
  ch.position = 0;
  ch.buffer_valid = 0;
  ch.resume_at = 0;
}

// Keeps armed, source and length, so a channel can be armed again without its address and size
// being rewritten.
void free_cpu_read(Sdd1CpuRead &r) {
  std::free(r.buffer);
  r.buffer = nullptr;
  r.buffer_size = 0;
  r.position = 0;
}

// Banks C0-FF form four 1 MiB windows: bits 4-5 of the bank pick the register, and its low four
// bits pick the megabyte of ROM. With mmc[1] = 5, address D12345 gives offset 512345 (hex). Lower
// banks and offsets past the image give kSdd1Unmapped.
uint32_t mmc_offset(const Sdd1 *s, uint32_t addr24) {
  const uint8_t bank = uint8_t(addr24 >> 16);
  if (bank < 0xC0) return kSdd1Unmapped;
  const uint32_t off = uint32_t(s->mmc[(bank >> 4) & 3] & 0x0F) << 20 | (addr24 & 0xFFFFF);
  if (s_mmc_map.on()) {
    const uint32_t page = addr24 & 0xFFF000;
    if (page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000)
      std::fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", addr24, off, s->mmc[0],
                   s->mmc[1], s->mmc[2], s->mmc[3]);
  }
  return off < s->rom_size ? off : kSdd1Unmapped;
}

// Maps 32 KiB per bank from the upper half of banks 00-3F and 80-BF; the 0x40 test turns away the
// others.
uint32_t lorom_offset(const Sdd1 *s, uint8_t bank, uint16_t address) {
  if ((bank & 0x40) || address < 0x8000) return kSdd1Unmapped;
  uint32_t b = bank & 0x7F;
  // Bit 7 of mmc[1] (banks 20-3F) or mmc[3] (banks A0-BF) folds the bank onto 00-1F. For A1:8010
  // the offset is 108010 with the bit clear and 8010 with it set (hex).
  if (b >= 0x20 && (s->mmc[bank & 0x80 ? 3 : 1] & 0x80)) b = bank & 0x1F;
  const uint32_t off = (address & 0x7FFF) | b << 15;
  return off < s->rom_size ? off : kSdd1Unmapped;
}

uint8_t mmc_read(const Sdd1 *s, uint32_t addr24) {
  addr24 &= 0xFFFFFF;
  if (!s->rom || s->rom_size == 0) return 0;
  const uint8_t bank = uint8_t(addr24 >> 16);
  const uint32_t off = bank >= 0xC0 ? mmc_offset(s, addr24) : lorom_offset(s, bank, uint16_t(addr24));
  const uint8_t byte = off == kSdd1Unmapped ? 0 : s->rom[off];
  // An unmapped address is traced as byte FF, while the caller gets 0.
  if (trace(&s_mmc_read_lines, 50)) {
    std::fprintf(stderr,
                 "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
                 "r4806=%02X r4807=%02X)\n",
                 addr24, off & 0xFFFFFF, s->rom_size, off == kSdd1Unmapped ? 255 : byte, s->mmc[0], s->mmc[1],
                 s->mmc[2], s->mmc[3]);
  }
  return byte;
}

// Byte sources for the decoder.
struct RomSource {
  const Sdd1 *sdd1;
  uint32_t address;
};
// Translates every byte on its own, so a block that runs from CFFFFF into D00000 moves from mmc[0]
// to mmc[1] in mid-stream. The address wraps at 24 bits.
uint8_t rom_source(const void *user, uint32_t i) {
  const RomSource *r = static_cast<const RomSource *>(user);
  return mmc_read(r->sdd1, (r->address + i) & 0xFFFFFF);
}
struct MemorySource {
  const uint8_t *data;
  uint32_t size;
};
// Input past the end reads as 0, so the decoder can look beyond the supplied data without leaving
// the array.
uint8_t memory_source(const void *user, uint32_t i) {
  const MemorySource *m = static_cast<const MemorySource *>(user);
  return i < m->size ? m->data[i] : 0;
}

// Decodes a block from ROM into a new buffer; null when memory runs out.
uint8_t *decode_block(const Sdd1 *s, uint32_t address, uint32_t length, uint32_t *consumed) {
  // The caller owns the result and must release it with std::free, as free_channel and
  // free_cpu_read do.
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(length));
  if (!buf) return nullptr;
  const RomSource src{s, address & 0xFFFFFF};
  const uint32_t used = sdd1_decode(rom_source, &src, buf, length, s_debug.present());
  if (consumed) *consumed = used;
  return buf;
}

}  // namespace

extern "C" {

Sdd1 *sdd1_create(uint8_t *rom, uint32_t rom_size, uint8_t *, uint32_t) {
  // Zeroed memory gives null buffer pointers, which the free helpers rely on. It also leaves all
  // four bank registers at 0; the 0, 1, 2, 3 mapping comes from sdd1_reset.
  Sdd1 *s = static_cast<Sdd1 *>(std::calloc(1, sizeof(Sdd1)));
  if (!s) return nullptr;
  s->rom = rom;
  // A null image gets size 0, so every offset lookup fails its range check. The image is borrowed:
  // sdd1_destroy does not free it.
  s->rom_size = rom ? rom_size : 0;
  return s;
}

void sdd1_destroy(Sdd1 *s) {
  if (!s) return;
  for (int c = 0; c < kSdd1Channels; ++c) {
    free_channel(s->channel[c]);
    free_cpu_read(s->cpu_read[c]);
  }
  std::free(s);
}

void sdd1_reset(Sdd1 *s) {
  if (!s) return;
  for (int c = 0; c < kSdd1Channels; ++c) {
    // The buffers must go before the structs are overwritten below, or their pointers would be
    // lost.
    free_channel(s->channel[c]);
    free_cpu_read(s->cpu_read[c]);
    s->channel[c] = Sdd1DmaChannel{};
    s->cpu_read[c] = Sdd1CpuRead{};
  }
  s->dma_enable = s->decomp_enable = 0;
  // Maps banks C0-FF straight onto the first 4 MiB of the image, as far as it reaches.
  for (int i = 0; i < 4; ++i) s->mmc[i] = uint8_t(i);
}

// Nothing here runs on the clock; blocks are decoded when their first byte is asked for.
void sdd1_sync(Sdd1 *, uint64_t) {}

uint8_t sdd1_read(Sdd1 *s, uint16_t address) {
  if (!s) return 0;
  switch (address) {
    case 0x4800: return s->dma_enable;
    case 0x4801: return s->decomp_enable;
    case 0x4804:
    case 0x4805:
    case 0x4806:
    case 0x4807:
      return s->mmc[address - 0x4804];
    default: return 0;
  }
}

void sdd1_write(Sdd1 *s, uint16_t address, uint8_t value) {
  if (!s) return;
  if ((address == 0x4800 || address == 0x4801) && trace(&s_write_lines, 30))
    std::fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", address & 1, value, address);
  switch (address) {
    // Does not arm or disarm CPU reads; that happens on a write to $4801. Writing $4800 = 1 and
    // then $4801 = 1 arms channel 0, while the reverse order does not.
    case 0x4800: s->dma_enable = value; break;
    case 0x4801:
      s->decomp_enable = value;
      for (int c = 0; c < kSdd1Channels; ++c) {
        Sdd1CpuRead &r = s->cpu_read[c];
        if (both_enabled(s, c)) {
          // A new arming starts the block afresh.
          free_cpu_read(r);
          r.armed = 1;
        } else if (r.armed) {
          free_cpu_read(r);
          r.armed = 0;
        }
      }
      break;
    case 0x4804:
    case 0x4805:
    case 0x4806:
    case 0x4807:
      // Keeps the megabyte number (bits 0-3) and the fold bit (bit 7); bits 4-6 read back as 0.
      s->mmc[address - 0x4804] = value & 0x8F;
      break;
    default: break;
  }
}

// Returns true with the next decoded byte in *out when an armed channel's source equals the
// address. Otherwise it returns false and leaves *out untouched.
bool sdd1_cpu_read(Sdd1 *s, uint32_t address, uint8_t *out) {
  if (!s || !out || !(s->dma_enable & s->decomp_enable)) return false;
  address &= 0xFFFFFF;
  if (trace(&s_cpu_read_lines, 20))
    std::fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address,
                 s->dma_enable & s->decomp_enable, s->dma_enable, s->decomp_enable);
  for (int c = 0; c < kSdd1Channels; ++c) {
    Sdd1CpuRead &r = s->cpu_read[c];
    // The match is on the block's start address, which does not advance: repeated reads of that
    // one address deliver successive bytes. If two channels match, the lower number wins.
    if (!both_enabled(s, c) || !r.armed || r.source != address) continue;
    if (!r.buffer) {
      if (!s->rom || s->rom_size == 0) return false;
      const uint32_t length = r.length ? r.length : kBlockMax;
      r.buffer = decode_block(s, address, length, nullptr);
      if (!r.buffer) return false;
      r.buffer_size = length;
      r.position = 0;
      if (trace(&s_cpu_decomp_lines, 10)) {
        std::fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", c, address, length);
        print_first16(r.buffer, length);
      }
    }
    *out = r.buffer[r.position++];
    // The last byte disarms the channel and clears its $4801 bit, so it stops answering until
    // $4801 is written again.
    if (r.position >= r.buffer_size) {
      free_cpu_read(r);
      r.armed = 0;
      s->decomp_enable = uint8_t(s->decomp_enable & ~(1u << c));
    }
    return true;
  }
  return false;
}

uint8_t sdd1_mmc_read(Sdd1 *s, uint32_t address) { return s ? mmc_read(s, address) : 0; }

// Covers banks C0-FF alone; sdd1_mmc_read also resolves the lower banks through lorom_offset.
uint32_t sdd1_mmc_offset(Sdd1 *s, uint32_t address) {
  return s ? mmc_offset(s, address & 0xFFFFFF) : kSdd1Unmapped;
}

uint32_t sdd1_lorom_window_offset(Sdd1 *s, uint8_t bank, uint16_t address) {
  return s ? lorom_offset(s, bank, address) : kSdd1Unmapped;
}

void sdd1_saveload(Sdd1 *s, StateStream *st) {
  if (!s || !st) return;
  // Saving and measuring change nothing; only a load (a stream that can
  // peek) brings the walked fields into range and drops the buffers.
  const bool loading = st->peek != nullptr;
  // The order and widths of these calls are the saved layout, so changing them breaks existing
  // states.
  ss_u8(st, s->dma_enable);
  ss_u8(st, s->decomp_enable);
  for (uint8_t &m : s->mmc) ss_u8(st, m);
  for (Sdd1DmaChannel &ch : s->channel) {
    // The addresses use 24 of their 32 bits; the top bytes carry the read
    // position of a decoded block (low byte with the start, high byte with
    // the current address), so that a load goes on with the next byte. 0 in
    // states written before: the block starts again.
    const uint32_t position = ch.buffer_valid && ch.active ? std::min<uint32_t>(ch.position, 0xFFFF) : 0;
    // A position of 1234 (hex) puts 34 in the top byte of start and 12 in the top byte of current.
    // The load puts the two together again in resume_at.
    uint32_t start = (ch.start_source & 0xFFFFFF) | (position & 0xFF) << 24;
    uint32_t current = (ch.current_source & 0xFFFFFF) | (position >> 8) << 24;
    // Work on local copies, so that saving leaves the channel as it is.
    uint8_t active = ch.active, valid = ch.buffer_valid;
    uint32_t remaining = ch.remaining;
    ss_u8(st, active);
    ss_u32(st, start);
    ss_u32(st, current);
    ss_u32(st, remaining);
    ss_u8(st, valid);
    if (!loading) continue;
    ch.active = active ? 1 : 0;
    ch.start_source = start & 0xFFFFFF;
    ch.current_source = current & 0xFFFFFF;
    // The clamp also keeps kBlockMax - ch.remaining from wrapping below zero further down.
    ch.remaining = std::min(remaining, kBlockMax);
    ch.buffer_valid = valid;
    ch.resume_at = (start >> 24) | (current >> 24) << 8;
  }
  if (!loading) return;
  // Applies the mask of a register write, since a state may hold other bits.
  for (uint8_t &m : s->mmc) m &= 0x8F;
  for (int c = 0; c < kSdd1Channels; ++c) {
    Sdd1DmaChannel &ch = s->channel[c];
    // Buffers are not saved: a block that was decoded is decoded again from
    // its start on the next byte, and the bytes already taken are skipped.
    uint32_t resume = 0;
    if (ch.buffer_valid) {
      // Decoding moved current_source past the compressed input, so it has to return to the start
      // before the block can be decoded again.
      ch.current_source = ch.start_source;
      // Bytes to skip plus bytes still due may not exceed one full block.
      if (ch.active) resume = std::min(ch.resume_at, kBlockMax - ch.remaining);
    }
    const uint32_t remaining = ch.remaining;
    const uint8_t active = ch.active;
    free_channel(ch);
    ch.remaining = remaining;
    ch.active = active;
    // Must follow free_channel, which sets resume_at to 0.
    ch.resume_at = resume;
    Sdd1CpuRead &r = s->cpu_read[c];
    free_cpu_read(r);
    // The armed flag is not in the state; it is derived from the two enable registers just loaded.
    // With the buffer gone, a CPU read starts its block from the first byte.
    r.armed = both_enabled(s, c) ? 1 : 0;
  }
}

// Only records the transfer; the first sdd1_dma_get_byte does the decoding. Without both enable
// bits for the channel, or without a ROM, the channel keeps its previous state.
void sdd1_dma_init(Sdd1 *s, int channel, uint32_t source, uint16_t length) {
  if (!s || channel < 0 || channel >= kSdd1Channels || !both_enabled(s, channel)) return;
  if (!s->rom || s->rom_size == 0) return;
  Sdd1DmaChannel &ch = s->channel[channel];
  free_channel(ch);
  ch.active = 1;
  ch.start_source = ch.current_source = source & 0xFFFFFF;
  ch.remaining = length ? length : kBlockMax;
}

bool sdd1_dma_active(Sdd1 *s, int channel) {
  if (!s || channel < 0 || channel >= kSdd1Channels) return false;
  const Sdd1DmaChannel &ch = s->channel[channel];
  return ch.active && ch.remaining > 0;
}

uint8_t sdd1_dma_get_byte(Sdd1 *s, int channel) {
  if (!s || channel < 0 || channel >= kSdd1Channels) return 0;
  Sdd1DmaChannel &ch = s->channel[channel];
  if (!ch.active || ch.remaining == 0) return 0;
  // Ends the transfer and clears the channel's $4801 bit, leaving $4800 alone. The buffer stays
  // allocated until the next init, reset, load or destroy.
  auto finish = [&] {
    ch.active = 0;
    s->decomp_enable = uint8_t(s->decomp_enable & ~(1u << channel));
  };
  if (!ch.buffer_valid) {
    // After a load part-way through a block, the bytes taken before are
    // decoded again and skipped (the decoder's output does not depend on
    // the length asked for).
    const uint32_t skip = std::min(ch.resume_at, kBlockMax - std::min(ch.remaining, kBlockMax));
    ch.resume_at = 0;
    // For a 2000-byte block saved after 1234 bytes (hex), remaining is DCC and skip is 1234, so
    // all 2000 bytes are decoded and reading goes on at position 1234.
    const uint32_t size = std::min(ch.remaining, kBlockMax) + skip;
    std::free(ch.buffer);
    uint32_t consumed = 0;
    ch.buffer = decode_block(s, ch.current_source, size, &consumed);
    // When memory runs out the transfer is ended at once, so sdd1_dma_active turns false although
    // remaining is not 0.
    if (!ch.buffer) {
      ch.buffer_size = 0;
      finish();
      return 0;
    }
    ch.buffer_size = size;
    ch.position = skip;
    ch.buffer_valid = 1;
    if (trace(&s_decomp_lines, 10)) {
      std::fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, ch.current_source,
                   ch.remaining, size);
      print_first16(ch.buffer, size);
    }
    ch.current_source = (ch.current_source + consumed) & 0xFFFFFF;
  }
  const uint8_t v = ch.position < ch.buffer_size ? ch.buffer[ch.position] : 0;
  ++ch.position;
  if (--ch.remaining == 0) finish();
  return v;
}

// Picks up the source address and length written to the DMA registers for use by sdd1_cpu_read;
// the DMA path gets its own through sdd1_dma_init. Bits 4-6 of the address give the channel, so
// $4312 is the low source byte of channel 1. Values are taken whether or not the channel is
// enabled.
void sdd1_dma_channel_write(Sdd1 *s, uint16_t address, uint8_t value) {
  if (!s || address < 0x4300 || address > 0x437F) return;
  const int c = (address >> 4) & 7;
  Sdd1CpuRead &r = s->cpu_read[c];
  switch (address & 0x0F) {
    case 0x2: r.source = (r.source & 0xFFFF00) | value; break;
    case 0x3: r.source = (r.source & 0xFF00FF) | uint32_t(value) << 8; break;
    case 0x4: r.source = (r.source & 0x00FFFF) | uint32_t(value) << 16; break;
    case 0x5: r.length = uint16_t((r.length & 0xFF00) | value); break;
    case 0x6: r.length = uint16_t((r.length & 0x00FF) | value << 8); break;
    default: return;
  }
  if (trace(&s_ch_write_lines, 30)) std::fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", c, address, value);
}

// Gives the block's start, which stays the same while bytes are taken and after the transfer ends.
uint32_t sdd1_dma_src_addr(Sdd1 *s, int channel) {
  if (!s || channel < 0 || channel >= kSdd1Channels) return 0;
  return s->channel[channel].start_source;
}

// The output must have room for length bytes, or for 65536 when length is 0.
void sdd1_decompress(uint8_t *output, const uint8_t *input, uint32_t input_size, uint16_t length) {
  if (!output || !input) return;
  const uint32_t n = length ? length : kBlockMax;
  const MemorySource src{input, input_size};
  sdd1_decode(memory_source, &src, output, n, s_debug.present());
  if (trace(&s_test_lines, 10)) {
    std::fprintf(stderr, "[SDD1_DECOMP_TEST] len=%d first16: ", int(n));
    print_first16(output, n);
  }
}

uint32_t sdd1_decompress_to_buf(Sdd1 *s, uint32_t address, uint32_t length, uint8_t *output, uint32_t output_size) {
  if (!s || !output || length == 0 || output_size == 0 || !s->rom || s->rom_size == 0) return 0;
  // Capped at 65535 bytes; the return value tells how many were asked of the decoder. No channel
  // state changes.
  const uint32_t n = std::min({length, output_size, kBlockMax - 1});
  const RomSource src{s, address & 0xFFFFFF};
  sdd1_decode(rom_source, &src, output, n);
  return n;
}

uint32_t sdd1_test_decompress(Sdd1 *s, uint32_t address, uint32_t length, uint8_t *output, uint32_t output_size) {
  if (!s || !output || length == 0 || output_size == 0 || !s->rom || s->rom_size == 0) return 0;
  // Only the start address goes through the bank registers. From there the input is read as
  // consecutive image bytes, unlike sdd1_decompress_to_buf, which maps each byte.
  const uint32_t off = sdd1_mmc_offset(s, address);
  if (off == kSdd1Unmapped) return 0;
  const uint32_t n = std::min({length, output_size, kBlockMax - 1});
  std::vector<uint8_t> copy(n + 256, 0);
  // The offset is below rom_size, so the subtraction cannot wrap. If 100 bytes of ROM are left and
  // n is 512, 100 bytes are copied and the other 668 of the 768 stay 0.
  const uint32_t avail = std::min<uint32_t>(uint32_t(copy.size()), s->rom_size - off);
  std::memcpy(copy.data(), s->rom + off, avail);
  const MemorySource src{copy.data(), uint32_t(copy.size())};
  sdd1_decode(memory_source, &src, output, n);
  return n;
}

}  // extern "C"
