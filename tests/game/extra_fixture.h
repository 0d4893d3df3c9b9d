// Images for the extra characters' tests: art streams in the game's
// compression that decode to an exact length and end at an exact address,
// and synthetic animation and frame tables that pass (or, where a test
// plants otherwise, fail) the art checks.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/extra_characters/extra_characters.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace extra_test {

// A console on image with the extra characters registered, switched on and
// installed, as the mod runtime leaves them before the first frame. Call it
// inside ASSERT_NO_FATAL_FAILURE.
inline void StartWithExtras(std::unique_ptr<kit::PluginConsole> &console, kit::ModRegistryProbe &mods,
                            const kit::PluginImage &image) {
  console = std::make_unique<kit::PluginConsole>(image);
  ASSERT_TRUE(console->loaded());
  register_extra_characters();
  mods.run_resets();
  mods.activate({"tindral.extra-characters.characters"});
  ExtraCharactersBeforeFrame();
  ASSERT_TRUE(ExtraCharactersInstalled());
}

// A stream of exactly source_bytes bytes (the trailing control byte
// included) that decodes to length bytes: literal runs, then repeat runs.
inline std::vector<uint8_t> Stream(uint32_t length, uint32_t source_bytes) {
  for (uint32_t lit = 0; lit <= length; lit++) {
    const uint32_t rep = length - lit;
    if (lit + (lit + 31) / 32 + (rep + 31) / 32 + 1 != source_bytes) continue;
    std::vector<uint8_t> s;
    for (uint32_t done = 0; done < lit;) {
      const uint32_t n = lit - done < 32 ? lit - done : 32;
      s.push_back(uint8_t(n - 1));
      for (uint32_t k = 0; k < n; k++) s.push_back(uint8_t(done + k));
      done += n;
    }
    for (uint32_t done = 0; done < rep;) {
      const uint32_t n = rep - done < 32 ? rep - done : 32;
      s.push_back(uint8_t(0x40 | (n - 1)));
      done += n;
    }
    s.push_back(0x00);  // read once the last run is spent
    return s;
  }
  return {};
}

inline std::vector<uint8_t> Le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline std::vector<uint8_t> Ptr24(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}; }

// A piece: x, y, tile, 16x16 or 8x8.
inline std::vector<uint8_t> Frame(std::vector<std::vector<int>> pieces) {
  std::vector<uint8_t> f = {uint8_t(pieces.size())};
  for (const auto &p : pieces) {
    for (int v : {p[0], p[1], p[2]}) {
      f.push_back(uint8_t(v));
      f.push_back(uint8_t(uint32_t(v) >> 8));
    }
    f.push_back(uint8_t(p[3]));
  }
  return f;
}

// A table of n 16-bit offsets all naming the same target (in the table's bank).
inline std::vector<uint8_t> Table(uint32_t n, uint32_t target) {
  std::vector<uint8_t> t;
  for (uint32_t i = 0; i < n; i++) {
    t.push_back(uint8_t(target));
    t.push_back(uint8_t(target >> 8));
  }
  return t;
}

// Tables in banks $D0 (base character), $D1 (Grelkor), $D2 (champion) and
// $D3 (the base character's reference), every one usable.
constexpr uint32_t kBaseAnims = 0xD00000, kBaseList = 0xD01000, kBaseFrames = 0xD02000, kBaseFrame = 0xD03000;
constexpr uint32_t kGrelkorAnims = 0xD10000, kGrelkorList = 0xD11000, kGrelkorFrames = 0xD12000,
                   kGrelkorFrame = 0xD13000;
constexpr uint32_t kChampionRecord = 0xD20000, kChampionListA = 0xD21000, kChampionListB = 0xD21100,
                   kChampionFrames = 0xD22000, kChampionFrame = 0xD23000;
constexpr uint32_t kRefAnims = 0xD30000, kRefList = 0xD31000, kRefFrames = 0xD32000, kRefFrame = 0xD33000;

inline std::vector<uint8_t> Steps(uint32_t frames, uint8_t id = 1) {
  std::vector<uint8_t> s;
  for (uint32_t i = 0; i < frames; i++) s.insert(s.end(), {id, 1});
  s.insert(s.end(), {0, 0});
  return s;
}

inline void PlantTables(kit::PluginImage &image) {
  image.plant(0xC01744, Ptr24(kBaseAnims)).plant(0xC016F3, Ptr24(kBaseFrames));
  image.plant(kBaseAnims, Table(100, kBaseList & 0xFFFF)).plant(kBaseList, Steps(6));
  image.plant(kBaseFrames, Table(200, kBaseFrame & 0xFFFF));
  image.plant(kBaseFrame, Frame({{-8, -16, 0x20, 1}, {8, 0, 0xFF, 0}}));

  image.plant(0xC01747, Ptr24(kGrelkorAnims)).plant(0xC016F6, Ptr24(kGrelkorFrames));
  image.plant(kGrelkorAnims, Table(100, kGrelkorList & 0xFFFF)).plant(kGrelkorList, Steps(8, 5));
  image.plant(kGrelkorFrames, Table(200, kGrelkorFrame & 0xFFFF));
  image.plant(kGrelkorFrame, Frame({{0, -32, 0xF4, 1}, {0, -16, 0xF3, 1}}));

  image.plant(0xC0172F, Ptr24(kChampionRecord)).plant(0xC016DE, Ptr24(kChampionFrames));
  image.plant(kChampionRecord + 0x9A, Le16(kChampionListA & 0xFFFF));
  image.plant(kChampionRecord + 0x9E, Le16(kChampionListB & 0xFFFF));
  image.plant(kChampionListA, Steps(3)).plant(kChampionListB, Steps(4));
  image.plant(kChampionFrames, Table(20, kChampionFrame & 0xFFFF));
  image.plant(kChampionFrame, Frame({{0, 0, 0x58, 1}}));

  image.plant(0xC0174D, Ptr24(kRefAnims)).plant(0xC016FC, Ptr24(kRefFrames));
  image.plant(kRefAnims, Table(100, kRefList & 0xFFFF)).plant(kRefList, Steps(1));
  image.plant(kRefFrames, Table(20, kRefFrame & 0xFFFF));
  // Box: left -8, right 16, bottom 8.
  image.plant(kRefFrame, Frame({{-8, -16, 0x00, 1}, {8, 0, 0x02, 0}}));
}

inline void PlantArt(kit::PluginImage &image) {
  image.plant(0xCC289D, Stream(7680, 0xCC40E4 - 0xCC289D));
  image.plant(0xD6D871, Stream(3392, 0xD6E0BB - 0xD6D871));
  image.plant(0xCC657D, Stream(7808, 0xCC8001 - 0xCC657D));
}

// Every expected byte, the art and the tables; the champion bytes $C6:74D1.
inline void PlantAll(kit::PluginImage &image) {
  image.plant(kExtraCharactersSites);
  PlantArt(image);
  PlantTables(image);
  image.plant(0xC674D1, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39});
}
inline kit::PluginImage Image() {
  kit::PluginImage image;
  PlantAll(image);
  return image;
}

}  // namespace extra_test
