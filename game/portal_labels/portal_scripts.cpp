// Finding a stage's portals in the game's object scripts: the stage's object
// list in bank $C6, each object's script of three pointers, the small
// conditional scripts behind them and the destination script, and the
// label text of a destination.
#include <algorithm>
#include <cstdio>

#include "game/portal_labels/portal_labels.h"
#include "runtime/translated/translated_program.h"

namespace portal {

namespace {

// Reads a stage's object list from ROM and keeps the entries shaped exactly like a portal.
// portals() walks the list, has FindCommand pull the place and the gate check out of two
// conditional scripts, lets destination() decode the third, and drops an entry whose two positions
// disagree. conditional() follows a script's branches using the story flags as they stand in g_ram
// at that moment. ROM bytes come through this reader, which gives 0xFF without a ROM or a mapping,
// a value none of the command tests accept. label_text is separate and only turns a mode and
// sub-number into text.
uint8_t Rom(uint32_t address) {
  const uint8_t *p = g_rom ? SnesRomPtr(address & 0xFFFFFF) : nullptr;
  return p ? *p : 0xFF;
}

bool ScriptBank(uint8_t bank) { return bank == 0xC6 || bank == 0xC7; }

struct Pointer {
  uint16_t offset;
  uint8_t bank;
};

Pointer PointerAt(uint32_t address) {
  return {uint16_t(Rom(address) | Rom(address + 1) << 8), Rom(address + 2)};
}

uint32_t Bus(Pointer p) { return uint32_t(p.bank) << 16 | p.offset; }

bool Settled() {
  const uint8_t mode = g_ram[kMode];
  // The range check also guards portals(), which uses the mode as a table index.
  return mode >= 13 && mode <= 115 && mode == g_ram[kPreviousMode] && !(g_ram[kBattleFlags] & 0x09) &&
         !(g_ram[kStageFlags] & 0x06) && (g_ram[kPlayState] & 0x7F) != 0;
}

// The wanted command's argument bytes in the script at p (up to 32 bytes, not
// past the bank's end); false when it is not there.
bool FindCommand(Pointer p, uint8_t wanted, int argc, uint8_t *args) {
  uint8_t script[32];
  // Near the bank's end the window shrinks: offset 0xFFF0 leaves 16 bytes.
  const size_t length = std::min<size_t>(sizeof script, 0x10000u - p.offset);
  for (size_t i = 0; i < length; i++) script[i] = Rom(Bus(p) + uint32_t(i));
  const int at = conditional(script, length, wanted, argc);
  if (at < 0) return false;
  // Stays inside script because conditional() accepts a command only if its arguments and the
  // closing 0 lie within length.
  for (int i = 0; i < argc; i++) args[i] = script[at + 1 + i];
  return true;
}

}  // namespace

int conditional(const uint8_t *script, size_t length, uint8_t wanted, int argc) {
  if (!script || argc < 0) return -1;
  // d is the condition the script has built up so far. 0x08 loads it from a story flag, 0x5B sets
  // it when either operand byte is nonzero, 0x83 inverts it; 0x47 skips ahead when it is false and
  // 0x49 when it is true. The first other byte ends the walk, as a match or as -1.
  bool d = false;
  size_t i = 0;
  for (int step = 0; step < 16; step++) {
    if (i >= length) return -1;
    const uint8_t op = script[i];
    if (op == 0x08) {
      if (i + 1 >= length) return -1;
      const uint8_t f = script[i + 1];
      // Flag 10 is bit 2 of the second flag byte. Numbers from 128 on count as clear.
      d = f < 128 && (g_ram[kStoryFlags + f / 8] >> (f % 8) & 1);
      i += 2;
    } else if (op == 0x47 || op == 0x49) {
      // Skips of 128 or more are refused, so i only moves forward. At i = 2 a taken skip of 5
      // continues at 9.
      if (i + 1 >= length || script[i + 1] >= 128) return -1;
      const bool skip = op == 0x47 ? !d : d;
      i += 2 + (skip ? script[i + 1] : 0);
    } else if (op == 0x5B) {
      if (i + 2 >= length) return -1;
      d = script[i + 1] || script[i + 2];
      i += 3;
    } else if (op == 0x83) {
      d = !d;
      i += 1;
    } else {
      const size_t end = i + 1 + size_t(argc);
      return op == wanted && end < length && script[end] == 0 ? int(i) : -1;
    }
  }
  return -1;
}

int destination(uint16_t offset, uint8_t bank, uint8_t *sub) {
  if (sub) *sub = 0;
  // Six pairs plus the final command and its byte take 14 bytes, so from this limit down the reads
  // stay within the bank.
  if (!ScriptBank(bank) || offset >= 0xFFF1) return 0;
  const uint32_t at = uint32_t(bank) << 16 | offset;
  uint8_t found = 0;
  uint32_t i = 0;
  for (int pairs = 0; pairs < 6 && (Rom(at + i) == 5 || Rom(at + i) == 6); pairs++, i += 2) {
    const uint8_t e = Rom(at + i + 1);
    // Pairs that start with 6, or whose value is outside 7 to 15, are stepped over; among the rest
    // the last one wins.
    if (Rom(at + i) != 5 || e < 7 || e > 15) continue;
    // Values 7 to 9 give 1 to 3; 10 and 11, 12 and 13, and 14 and 15 each give 1 and 2.
    found = uint8_t(e <= 9 ? e - 6 : e <= 11 ? e - 9 : e <= 13 ? e - 11 : e - 13);
  }
  if (Rom(at + i) != 15) return 0;
  const uint8_t mode = Rom(at + i + 1);
  if (mode < 13 || mode > 115) return 0;
  if (sub) *sub = found;
  return mode;
}

int portals(Portal out[kMaxPortals]) {
  if (!out || !PortalLabelsEnabled() || !g_rom || !Settled()) return 0;
  // The table holds three-byte pointers and starts with mode 1, so mode 13 is read at 0xC60024.
  const Pointer list = PointerAt(0xC60000 + 3u * (g_ram[kMode] - 1u));
  // Forty entries take 0x78 bytes, so a list starting at 0xFF88 ends exactly with the bank.
  if (!ScriptBank(list.bank) || list.offset > 0xFF88) return 0;
  int count = 0;
  for (int e = 0; e < 40 && count < kMaxPortals; e++) {
    const Pointer entry = PointerAt(Bus(list) + 3u * uint32_t(e));
    if (!entry.offset && !entry.bank) break;
    if (!ScriptBank(entry.bank) || entry.offset > 0xFFF3) continue;
    const uint32_t r = Bus(entry);
    // A portal's script is exactly 13 bytes: commands 13, 11 and 12, each with a three-byte
    // pointer, then 0.
    if (Rom(r) != 13 || Rom(r + 4) != 11 || Rom(r + 8) != 12 || Rom(r + 12) != 0) continue;
    const Pointer place = PointerAt(r + 1), target = PointerAt(r + 5), check = PointerAt(r + 9);
    if (!ScriptBank(place.bank) || !ScriptBank(target.bank) || !ScriptBank(check.bank)) continue;
    uint8_t spot[3], gate[2];
    if (!FindCommand(place, 17, 3, spot) || !FindCommand(check, 18, 2, gate)) continue;
    uint8_t sub = 0;
    const int mode = destination(target.offset, target.bank, &sub);
    // The place and the gate check must name the same map position. The third place byte is read
    // but plays no part.
    if (spot[0] != gate[0] || spot[1] != gate[1] || spot[0] < 1 || spot[0] > 13 || spot[1] < 1 || spot[1] > 11 ||
        !mode)
      continue;
    out[count++] = {spot[0], spot[1], uint8_t(mode), sub};
  }
  return count;
}

void label_text(int d, int sub, char *out, size_t size) {
  if (!out || !size) return;
  out[0] = 0;
  static const uint8_t kZones[10] = {1, 2, 2, 3, 3, 4, 4, 4, 5, 5};
  if (d >= 13 && d <= 72) {
    const int z = (d - 13) / 15 + 1;
    // Each zone here spans 15 modes: 34 gives z = 2 and 34 - 30 + 3 = 7, so "Z2-7"; 28 starts zone
    // 2 at "Z2-1".
    std::snprintf(out, size, "Z%u-%u", unsigned(z), unsigned(d - 15 * z + 3));
  } else if (d >= 73 && d <= 102) {
    std::snprintf(out, size, "Z%u-%u", 5u, unsigned(d - 72));
  } else if (d >= 103 && d <= 112) {
    // Letters run on across zones: 105 is C in zone 2, so sub 2 gives "Z2-C2" and sub 0 plain
    // "Z2-C".
    const char letter = char('A' + (d - 103));
    if (sub)
      std::snprintf(out, size, "Z%u-%c%u", unsigned(kZones[d - 103]), letter, unsigned(sub));
    else
      std::snprintf(out, size, "Z%u-%c", unsigned(kZones[d - 103]), letter);
  } else if (d >= 113 && d <= 115) {
    std::snprintf(out, size, "Z%u-S", unsigned(d - 112));
  }
}

}  // namespace portal
