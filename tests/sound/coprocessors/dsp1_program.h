// Hand-assembled DSP-1 processor words and small firmware images for tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sound/coprocessors/dsp1.h"

namespace dsp1_asm {

// OP (type 0) or RT (type 1): ALU operation with a register move.
inline uint32_t Op(int src, int dst, int alu = 0, int pselect = 0, bool acc_b = false, int dpl = 0, int dphm = 0,
                   bool rpdcr = false, bool ret = false) {
  return uint32_t(ret) << 22 | uint32_t(pselect) << 20 | uint32_t(alu) << 16 | uint32_t(acc_b) << 15 |
         uint32_t(dpl) << 13 | uint32_t(dphm) << 9 | uint32_t(rpdcr) << 8 | uint32_t(src) << 4 | uint32_t(dst);
}
inline uint32_t Jp(uint32_t cond, uint32_t target) { return 2u << 22 | cond << 13 | (target & 0x7FF) << 2; }
inline uint32_t Ld(uint16_t imm, int dst) { return 3u << 22 | uint32_t(imm) << 6 | uint32_t(dst); }

// Sources and destinations used below.
enum { kSrcA = 1, kSrcDr = 9, kDstA = 1, kDstDr = 6, kDstK = 10, kDstL = 13 };
enum { kJmp = 0x100, kJrqm = 0x0BE, kJnrqm = 0x0BC };

// Reads two 16-bit words from the host into k and l and answers with m (the
// product k * l >> 15), then starts over. Its first word is the one every
// firmware image starts with ($97C000: wait while rqm is set).
inline std::vector<uint32_t> ProductProgram() {
  return {
      Jp(kJrqm, 0),                  // 0: $97C000
      Ld(0x0000, kDstDr),            // 1: request a word (rqm = 1)
      Jp(kJrqm, 2),                  // 2: wait for the host's word
      Op(kSrcDr, kDstK),             // 3: k = dr
      Ld(0x0000, kDstDr),            // 4: request the second word
      Jp(kJrqm, 5),                  // 5
      Op(kSrcDr, kDstL),             // 6: l = dr; m follows after this instruction
      Ld(0x0000, kDstA),             // 7: a = 0
      Op(0, 0, /*OR*/ 1, /*m*/ 2),   // 8: a |= m
      Op(kSrcA, kDstDr),             // 9: dr = a, rqm = 1
      Jp(kJrqm, 10),                 // 10: wait until the host has read it
      Jp(kJmp, 1),                   // 11
  };
}

// 8,192-byte image of a program (data ROM zero), little- or big-endian.
inline std::vector<uint8_t> Image(std::vector<uint32_t> words, bool big_endian) {
  std::vector<uint8_t> out(kDsp1FirmwareBytes, 0);
  words.resize(2048, 0);
  for (size_t i = 0; i < 2048; ++i) {
    const uint32_t w = words[i];
    uint8_t *p = out.data() + 3 * i;
    if (big_endian) {
      p[0] = uint8_t(w >> 16), p[1] = uint8_t(w >> 8), p[2] = uint8_t(w);
    } else {
      p[0] = uint8_t(w), p[1] = uint8_t(w >> 8), p[2] = uint8_t(w >> 16);
    }
  }
  return out;
}

}  // namespace dsp1_asm

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace dsp1_asm {

// Folders made by FreshDir, removed when the process ends.
struct MadeDirs {
  std::vector<std::string> dirs;
  ~MadeDirs() {
    std::error_code ec;
    for (const std::string &d : dirs) std::filesystem::remove_all(d, ec);
  }
};
inline MadeDirs &Made() {
  static MadeDirs made;
  return made;
}

// A new empty folder under the temporary folder, ending in "/".
inline std::string FreshDir() {
  std::string pattern = "/tmp/tindral_coproc_XXXXXX";
  if (const char *t = std::getenv("TMPDIR")) pattern = std::string(t) + "/tindral_coproc_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char *made = mkdtemp(buf.data());
  if (!made) return "/tmp/";
  Made().dirs.push_back(made);
  return std::string(made) + "/";
}

// One such folder per process.
inline const std::string &ScratchDir() {
  static const std::string dir = FreshDir();
  return dir;
}

}  // namespace dsp1_asm
