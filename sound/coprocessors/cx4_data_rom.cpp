// CX4 data ROM: the 1,024 constants computed from their closed forms, and the
// optional cross-check against a dump of the mask ROM.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/base/env_switch.h"
#include "sound/coprocessors/cx4.h"
#include "sound/coprocessors/exact_trig.h"

namespace {

// Fills the chip record's table of 24-bit constants and then compares it with a dump, if one can
// be opened. cx4_load_firmware drives the work: it synthesizes first, because the comparison reads
// the table just built, then tries candidate paths until one is accepted. A dump that disagrees
// replaces the synthesized values, so a non-null record ends up with a full table on either path.
constexpr double kPi = 3.141592653589793;

// Keeps the low 24 bits, so an input of exactly 2^24 wraps to 0; the cosine entries below have to
// avoid that.
uint32_t Mask(double v) { return uint32_t(int64_t(std::floor(v))) & 0xFFFFFF; }

// floor(sqrt(v)) exactly, by Newton from v / 2 and a final correction.
uint64_t IntegerSqrt(uint64_t v) {
  if (v == 0) return 0;
  uint64_t j = v >> 1;
  if (j == 0) j = 1;
  // From a start at or above the root the guess falls until it stops shrinking. The loops after it
  // settle the last unit, as for v = 3, where the start is 1.
  for (int i = 0; i < 100; ++i) {
    const uint64_t next = (j + v / j) >> 1;
    if (next >= j) break;
    j = next;
  }
  while ((j + 1) * (j + 1) <= v) ++j;
  while (j * j > v) --j;
  return j;
}

}  // namespace

extern "C" {

void cx4_synthesize_data_rom(Cx4 *c) {
  if (!c) return;
  uint32_t *rom = c->dataRom;
  rom[0] = 0xFFFFFF;
  // Reciprocals scaled by 2^23, rounded down: entry 3 is 0x2AAAAA. Entry 0 has no quotient and
  // holds the largest 24-bit value instead.
  for (uint32_t i = 1; i < 256; ++i) rom[i] = 0x800000 / i;
  // Shifting by 40 before the root scales the result by 2^20, so i = 4 gives 0x200000.
  for (uint32_t i = 0; i < 256; ++i) rom[256 + i] = uint32_t(IntegerSqrt(uint64_t(i) << 40)) & 0xFFFFFF;
  // The trigonometric forms use exact evaluation rounded once to double, so
  // the table has the same bits on every machine.
  for (int i = 0; i < 128; ++i) {
    const double angle = i * kPi * 0.00390625;
    rom[512 + i] = Mask(exact_sin(angle) * 16777216.0);
    // The factor is 2^24 / pi, which makes half a turn 0x800000: i = 64 is asin(0.5), a sixth of
    // 2^24, or 0x2AAAAA.
    rom[640 + i] = Mask(exact_asin(i * 0.0078125) * 5340353.715440872);
    // At i = 64 the tangent is 1, and a result just below it would floor to 0x00FFFF, so the entry
    // is set directly.
    rom[768 + i] = i == 64 ? 0x010000 : Mask(exact_tan(angle) * 65536.0);
    // At i = 0 the scaled cosine is 2^24, one more than 24 bits hold, so it is limited instead of
    // masked to 0.
    const double cosine = std::floor(exact_cos(angle) * 16777216.0);
    rom[896 + i] = cosine > 16777215.0 ? 0xFFFFFF : Mask(cosine);
  }
  c->dataRomLoaded = 1;
}

bool cx4_verify_against_file(Cx4 *c, const char *path) {
  if (!c || !path) return false;
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[kCx4DataRomFileBytes];
  const size_t got = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  if (got != kCx4DataRomFileBytes) {
    std::fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 \xe2\x80\x94 ignoring\n", path, unsigned(got));
    return false;
  }
  uint32_t differ = 0, first = 0, synth = 0, file = 0;
  for (uint32_t i = 0; i < kCx4DataRomEntries; ++i) {
    const uint32_t v = buf[3 * i] | buf[3 * i + 1] << 8 | uint32_t(buf[3 * i + 2]) << 16;
    // The counter moves only on a mismatch, so its old value is 0 just once and the first
    // differing entry is the one kept for the report.
    if (v != c->dataRom[i] && differ++ == 0) {
      first = i;
      synth = c->dataRom[i];
      file = v;
    }
  }
  if (!differ) {
    std::fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return true;
  }
  std::fprintf(stderr,
               "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at "
               "%u:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n[cx4] This means the "
               "closed-form model is wrong on this platform's\n[cx4] libm \xe2\x80\x94 please report it; see "
               "tests/test_cx4_datarom.\n\n",
               differ, path, first, synth, file);
  for (uint32_t i = 0; i < kCx4DataRomEntries; ++i)
    c->dataRom[i] = buf[3 * i] | buf[3 * i + 1] << 8 | uint32_t(buf[3 * i + 2]) << 16;
  // True means the file was usable, even when it differed; the caller then stops searching.
  return true;
}

bool cx4_load_firmware(Cx4 *c, const char *rom_path) {
  if (!c) return false;
  cx4_synthesize_data_rom(c);
  static EnvSwitch s_rom("QUILLON_CX4_ROM");
  const char *env = s_rom.value();
  if (env && env[0] && cx4_verify_against_file(c, env)) return true;
  for (const char *name : {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"})
    if (cx4_verify_against_file(c, name)) return true;
  if (rom_path && rom_path[0] && std::strlen(rom_path) <= 1007) {
    std::string dir(rom_path);
    const size_t cut = dir.find_last_of("/\\");
    // The separator stays on the folder, so the name can be appended directly. A path without one
    // gives an empty folder.
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    if (cx4_verify_against_file(c, (dir + "cx4.rom").c_str())) return true;
  }
  std::fprintf(stderr,
               "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
               "required)\n");
  return true;
}

}  // extern "C"
