// The cartridge's files from the player's disk. Byte 0 picks the reader, the
// rest is the file:
//   0: a ROM image: copier header, header scoring, board detection and the
//      console started on it (for one frame when bit 2 of byte 0 is set);
//      the identity check and the header description the launcher shows;
//   1: battery RAM ("save.srm") read into a cartridge with 8 KiB of it;
//   2: a save slot's ".thumb" thumbnail;
//   3: an MSU-1 track ("<pack>-1.pcm", its "MSU1" header and loop point)
//      played with repeat, and the same bytes as the pack's data file.
// Any file is refused or read without a fault. The files live in a private
// temporary folder.
//
// TINDRAL_FUZZ_SEED_DIR=<dir> writes the seeds (ROMs of each layout, with and
// without a copier header; a battery RAM; a thumbnail; a track) there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


#include "fuzz/support/fuzz_files.h"
#include "overlays/savestate_menu.h"
#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/cart/rom_identity.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/battery_ram.h"
#include "runtime/state/save_slots.h"
#include "runtime/translated/translated_program.h"
#include "sound/msu1.h"
#include "tests/support/rom_builder.h"

namespace {

using test_support::RomBuilder;
using test_support::RomLayout;
using Bytes = std::vector<uint8_t>;

std::string g_dir;  // the private folder
Bytes g_battery_rom;
bool g_battery_live = false;  // the console runs the battery RAM cartridge

Bytes Rom(RomLayout layout, uint8_t chipset, uint8_t ram_code) {
  RomBuilder rom(layout, layout == RomLayout::kLoRom ? 0x8000 : 0x10000);
  rom.header().rom_size_code = layout == RomLayout::kLoRom ? 0x05 : 0x06;
  rom.header().chipset = chipset;
  rom.header().ram_size_code = ram_code;
  rom.code(0x008000, {0x78, 0x18, 0xFB, 0x80, 0xFE});  // sei; clc; xce; bra *
  rom.vector(0xFFFC, 0x8000);
  return rom.build();
}

void ReadRom(const uint8_t *data, size_t size, bool run) {
  cart_copier_header_size(data, size);
  char text[512];
  snes_rom_describe_header(data, size, text, sizeof text);
  snes_rom_archive_kind(data, size);
  cart_image_check(data, size, text, sizeof text);
  CartImageSizes sizes;
  if (cart_image_sizes(data, size, &sizes)) cart_image_size_text(&sizes, text, sizeof text);
  static const SnesRomRevision kRevision = {"fuzz", "00", nullptr, "00000000", nullptr};
  SnesRomIdentityReport report;
  snes_rom_identity_check_image(data, size, &kRevision, 1, "00", "Fuzz", nullptr, &report, text, sizeof text);
  g_battery_live = false;
  if (SnesInit(data, size) && run) RtlRunFrame(0);
}

void ReadBattery(const uint8_t *data, size_t size) {
  if (!g_battery_live) {
    if (!SnesInit(g_battery_rom.data(), g_battery_rom.size()) || !g_sram || g_sram_size != 0x2000) std::abort();
    g_battery_live = true;
  }
  char path[256];
  RtlSramFilePath(path, sizeof path);
  if (!fuzz_support::WriteFile(path, data, size)) std::abort();
  RtlReadSram();
}

void ReadThumb(const uint8_t *data, size_t size) {
  static uint32_t pixels[kSnesThumbWidth * kSnesThumbHeight];
  const std::string path = g_dir + "/slot.thumb";
  if (!fuzz_support::WriteFile(path, data, size)) std::abort();
  char reason[128];
  snes_thumb_read(path.c_str(), pixels, reason, sizeof reason);
}

void PlayTrack(const uint8_t *data, size_t size) {
  if (!fuzz_support::WriteFile(g_dir + "/pack-1.pcm", data, size) ||
      !fuzz_support::WriteFile(g_dir + "/pack.msu", data, size))
    std::abort();
  msu1_init();
  if (!msu1_enabled()) std::abort();
  // The data file from a position the bytes give, then track 1 with repeat.
  for (uint32_t i = 0; i < 4; ++i) msu1_write(0x2000 + i, size > i ? data[i] : 0);
  for (int i = 0; i < 8; ++i) msu1_read(0x2001);
  msu1_write(0x2006, 0xFF);
  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2007, 3);
  static int16_t out[2 * 1024];
  for (int frame = 0; frame < 4; ++frame) {
    msu1_advance(17100);
    msu1_mix(out, 1024, 44100.0 / 32040.0);
    msu1_read(0x2000);
  }
}

void WriteSeed(const char *dir, const char *name, uint8_t reader, const Bytes &bytes) {
  Bytes file = {reader};
  file.insert(file.end(), bytes.begin(), bytes.end());
  fuzz_support::WriteFile(std::string(dir) + "/" + name, file.data(), file.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_dir = fuzz_support::TempDir("tindral_cart_fuzz");
  RtlRegisterGame(rtl_interpreted_game_info());
  RtlSetSaveRoot(g_dir.c_str());
  const std::string pack = g_dir + "/pack";
  setenv("QUILLON_MSU1", pack.c_str(), 1);
  env_switch_reset();  // the switch may have been read before this
  g_battery_rom = Rom(RomLayout::kLoRom, 0x02, 0x03);
  if (const char *seeds = std::getenv("TINDRAL_FUZZ_SEED_DIR")) {
    WriteSeed(seeds, "lorom.sfc", 0, g_battery_rom);
    WriteSeed(seeds, "hirom.smc", 0, Rom(RomLayout::kHiRom, 0x00, 0x00));
    RomBuilder copier(RomLayout::kLoRom, 0x8000);
    copier.header().rom_size_code = 0x05;
    WriteSeed(seeds, "lorom_copier.smc", 0, copier.build(/*copier=*/true));
    Bytes sram(0x2000);
    for (size_t i = 0; i < sram.size(); ++i) sram[i] = uint8_t(i * 13);
    WriteSeed(seeds, "battery.srm", 1, sram);
    static uint32_t pixels[kSnesThumbWidth * kSnesThumbHeight];
    for (int i = 0; i < kSnesThumbWidth * kSnesThumbHeight; ++i) pixels[i] = 0xFF000000u | uint32_t(i % 64) << 2;
    const std::string thumb = g_dir + "/seed.thumb";
    if (snes_thumb_write(thumb.c_str(), pixels)) {
      FILE *f = std::fopen(thumb.c_str(), "rb");
      Bytes bytes(kSnesThumbFileSize);
      bytes.resize(f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0);
      if (f) std::fclose(f);
      WriteSeed(seeds, "slot.thumb", 2, bytes);
    }
    Bytes track = {'M', 'S', 'U', '1', 16, 0, 0, 0};
    for (int i = 0; i < 64 * 4; ++i) track.push_back(uint8_t(i * 5));
    WriteSeed(seeds, "track.pcm", 3, track);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 4) {
    case 0: ReadRom(data + 1, size - 1, (data[0] & 4) != 0); break;
    case 1: ReadBattery(data + 1, size - 1); break;
    case 2: ReadThumb(data + 1, size - 1); break;
    default: PlayTrack(data + 1, size - 1); break;
  }
  return 0;
}
