/*
 * Turns binding values into chains of entries and finds the command for a pressed button.
 * GamepadMapParseBinding picks the player, ParseGamepadArray splits the value, and Insert links
 * each parsed token into the chain of its slot; the default layout enters through Insert too. All
 * chains share one fixed array. Bindings must be read before AddDefaultGamepadControls runs, since
 * they decide which players get defaults.
 */
#include "host/config/gamepad_map.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "host/config/config.h"
#include "host/config/host_commands.h"
#include "runtime/base/text_utils.h"

namespace {

struct PadEntry {
  uint32_t held;  // bit n: button n must be held
  uint16_t command;
  uint16_t next;  // 1-based, 0 at the end of the chain
};

// 1-based index of the first entry in s_entries, 0 for an empty chain, so zeroing this array
// unlinks everything.
uint16_t s_heads[kGamepadSlots];
PadEntry s_entries[kGamepadMapMaxEntries];
int s_count;
bool s_full_warned;
uint8_t s_players_with_controls;  // bit n: player n+1 has a Controls line

struct ButtonName {
  const char *name;
  uint8_t button;
};
// Matched by prefix in this order, so "Back" wins over "B" and "L1" over "L".
const ButtonName kGamepadKeyIds[] = {
    {"Back", 4},       {"Guide", 5},      {"Start", 6},     {"L3", 7},        {"R3", 8},
    {"L1", 9},         {"R1", 10},        {"DpadUp", 11},   {"DpadDown", 12}, {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},        {"R2", 16},       {"Lb", 9},        {"Rb", 10},
    {"A", 0},          {"B", 1},          {"X", 2},         {"Y", 3},
};

// Chords before plain presses; among equals, the newest first.
bool Insert(int slot, uint32_t held, uint16_t command, const char *what) {
  if (s_count >= kGamepadMapMaxEntries) {
    if (!s_full_warned)
      std::fprintf(stderr,
                   "[GamepadMap] Too many joypad keys: at most %d bindings are kept; '%s' and later ones are dropped\n",
                   kGamepadMapMaxEntries, what);
    s_full_warned = true;
    return false;
  }
  const int bits = std::popcount(held);
  // The strict comparison below stops at the first entry with as many or fewer held buttons: in a
  // chain with counts 2, 1, 0, a new entry with 1 lands right after the 2.
  uint16_t *link = &s_heads[slot];
  while (*link && std::popcount(s_entries[*link - 1].held) > bits) link = &s_entries[*link - 1].next;
  // The entry takes over the old link before that link is overwritten; the entry at index 0 is
  // linked as 1.
  s_entries[s_count] = PadEntry{held, command, *link};
  *link = uint16_t(++s_count);
  return true;
}

void Clear() {
  std::memset(s_heads, 0, sizeof s_heads);
  s_count = 0;
  s_full_warned = false;
  s_players_with_controls = 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "Name", "Name+Name" ...: the held mask of all but the last, and the last.
bool ParseChord(const char *token, uint32_t *held, int *button) {
  *held = 0;
  const char *p = token;
  for (;;) {
    // "L1+A" first gives 9, which sets bit 9 (512) in the held mask, then 0 as the button.
    int b = ParseGamepadButtonName(&p);
    if (b < 0) return false;
    while (IsBlank(*p)) p++;
    if (*p == 0) {
      *button = b;
      return true;
    }
    if (*p != '+') return false;
    *held |= 1u << b;
    p++;
  }
}

}  // namespace

extern "C" const uint8_t kDefaultGamepadCmds[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};

extern "C" int ParseGamepadButtonName(const char **text) {
  for (const ButtonName &n : kGamepadKeyIds) {
    if (const char *rest = StringStartsWithNoCase(*text, n.name)) {
      *text = rest;
      return n.button;
    }
  }
  return -1;
}

extern "C" void ParseGamepadArray(int player, char *text, uint16_t first, uint16_t count) {
  if (player < 0 || player >= kGamepadPlayers) return;
  char *cursor = text;
  for (int k = 0; cursor && k < count; k++) {
    char *token = NextDelim(&cursor, ',');
    // A skipped token still uses up its k: with first 1, "A,None,B" binds A to 1 and B to 3.
    if (!*token || StringEqualsNoCase(token, "None") || StringEqualsNoCase(token, "(unbound)")) continue;
    uint32_t held;
    int button;
    if (!ParseChord(token, &held, &button)) {
      std::fprintf(stderr, "Unknown gamepad button: '%s'\n", token);
      continue;
    }
    // A Null entry stores command 0, so a look-up that matches it returns 0 and the entries behind
    // it stay hidden.
    Insert(player * kGamepadButtons + button, held, first == 0 ? 0 : uint16_t(first + k), token);
  }
}

extern "C" void GamepadMapParseBinding(int name_index, char *value) {
  if (name_index < 0 || name_index >= kKeyNameIdCount) return;
  const KeyNameId &n = kKeyNameId[name_index];
  int player = 0;
  if (n.first >= kCmdControls && n.first < kCmdLoad) {
    player = (n.first - kCmdControls) / kPadCommandsPerPlayer;
    // Set before the tokens are parsed, so a Controls line holding only "None" still keeps the
    // defaults away from this player.
    s_players_with_controls |= uint8_t(1u << player);
  } else if (n.first >= kCmdControlsP3 && n.first < kCmdCount) {
    player = 2 + (n.first - kCmdControlsP3) / kPadCommandsPerPlayer;
    s_players_with_controls |= uint8_t(1u << player);
  }
  ParseGamepadArray(player, value, n.first, n.count);
}

extern "C" void AddDefaultGamepadControls(void) {
  for (int player = 0; player < ConfigPadSeats() && player < kGamepadPlayers; player++) {
    if (s_players_with_controls & (1u << player)) continue;
    const uint16_t base = PadCommandBase(player);
    for (int i = 0; i < kPadCommandsPerPlayer; i++)
      Insert(player * kGamepadButtons + kDefaultGamepadCmds[i], 0, uint16_t(base + i), "default controls");
  }
}

extern "C" int FindCmdForGamepadButton(int slot, uint32_t held) {
  if (slot < 0 || slot >= kGamepadSlots) return 0;
  // Extra held buttons do not prevent a match: an entry that needs 512 matches held 528 (512 +
  // 16), but not 16 alone. With larger chords in front, the most specific match wins.
  for (uint16_t i = s_heads[slot]; i; i = s_entries[i - 1].next)
    if ((s_entries[i - 1].held & ~held) == 0) return s_entries[i - 1].command;
  return 0;
}

extern "C" void ConfigReloadGamepadMap(const char *path) {
  // This also resets the record of Controls lines, so a player whose line was removed gets the
  // defaults again.
  Clear();
  ReloadSection(path, "[GamepadMap]", kConfigSectionGamepadMap, true);
  AddDefaultGamepadControls();
}

extern "C" int GamepadMapEntryCount(void) { return s_count; }

extern "C" void GamepadMapResetForTests(void) { Clear(); }
