/*
 * Turns [KeyMap] text and the default keys into one hash table from packed key to host command. A
 * reload empties the table, binds the section's values first and adds defaults last, so a default
 * yields to what the player wrote, except where the menu and rewind rule in Add applies. Look-ups
 * pack the event's key and modifiers the same way binding did, then walk one chain. The table, the
 * configured flags and the adjustable defaults are plain static state without a lock, so changes
 * must not overlap look-ups.
 */
#include "host/config/key_map.h"

#include <cstdio>
#include <cstring>

#include <SDL3/SDL_keyboard.h>

#include "host/config/config.h"
#include "host/config/host_commands.h"
#include "runtime/base/text_utils.h"

namespace {

struct KeyEntry {
  uint16_t key;
  uint16_t command;
  uint16_t next;  // 1-based index of the next entry in the chain, 0 at the end
};

// Holds 1-based entry numbers, so zeroing it empties every chain and the old contents of s_entries
// need no wipe.
uint16_t s_heads[kKeyMapHashSize];
KeyEntry s_entries[kKeyMapMaxEntries];
int s_count;
bool s_full_warned;
// Kept per name, not per command: a single key given for Load turns off the defaults of all its
// slots.
bool s_configured[kKeyNameIdCount];
bool s_state_menu_defaults;

// Callers with outside keycodes first refuse bits beyond kPackedKeycodeBits, which would be cut
// off here and make two keys look alike. Shift+F1 (keycode 0x4000003A) packs to 0x3A | 0x200 |
// 0x800 = 0xA3A.
constexpr uint16_t Pack(uint32_t key, uint16_t mods) {
  return uint16_t((key & 0x1FF) | ((key & SDLK_SCANCODE_MASK) ? kPackedKeyScancode : 0) | mods);
}

// One packed key per command number.
struct DefaultKeys {
  uint16_t key[kCmdCount];
};

// Commands left at 0 have no default key, such as the pads of players 2 to 8 and state slots 11 to
// 20.
constexpr DefaultKeys MakeDefaults() {
  DefaultKeys d{};
  const uint32_t pad[12] = {SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RSHIFT, SDLK_RETURN,
                            SDLK_X,  SDLK_Z,    SDLK_S,    SDLK_A,     SDLK_C,      SDLK_V};
  for (int i = 0; i < 12; i++) d.key[kCmdControls + i] = Pack(pad[i], 0);
  const uint32_t fkeys[10] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4, SDLK_F5,
                              SDLK_F6, SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10};
  // For F3, i is 2: the plain key gets command 27 (load slot 3) and Shift+F3 gets command 47 (save
  // slot 3).
  for (int i = 0; i < 10; i++) {
    d.key[kCmdLoad + i] = Pack(fkeys[i], 0);
    d.key[kCmdSave + i] = Pack(fkeys[i], kPackedKeyShift);
  }
  d.key[kCmdFullscreen] = Pack(SDLK_RETURN, kPackedKeyAlt);
  d.key[kCmdReset] = Pack(SDLK_R, kPackedKeyCtrl);
  d.key[kCmdPause] = Pack(SDLK_P, kPackedKeyShift);
  d.key[kCmdPauseDimmed] = Pack(SDLK_P, 0);
  d.key[kCmdTurbo] = Pack(SDLK_TAB, 0);
  d.key[kCmdDisplayPerf] = Pack(SDLK_F, 0);
  d.key[kCmdToggleRenderer] = Pack(SDLK_R, 0);
  d.key[kCmdToggleWidescreen] = Pack(SDLK_W, kPackedKeyAlt);
  d.key[kCmdVolumeUp] = Pack(SDLK_KP_PLUS, 0);
  d.key[kCmdVolumeDown] = Pack(SDLK_KP_MINUS, 0);
  d.key[kCmdSaveStateMenu] = Pack(SDLK_F11, 0);
  d.key[kCmdRewind] = Pack(SDLK_F12, 0);
  return d;
}

constexpr DefaultKeys kBuiltInDefaults = MakeDefaults();
// The copy that the descriptor switches alter. Clear leaves it alone, so those changes survive a
// reload.
DefaultKeys s_defaults = kBuiltInDefaults;

// Empties the table and forgets which names a file configured.
void Clear() {
  std::memset(s_heads, 0, sizeof s_heads);
  s_count = 0;
  s_full_warned = false;
  std::memset(s_configured, 0, sizeof s_configured);
}

enum class AddResult { kAdded, kKept, kDuplicate, kFull };

bool IsMenuOrRewind(int cmd) { return cmd == kCmdSaveStateMenu || cmd == kCmdRewind; }

// Follows a pointer to the link itself, so a new entry is hooked on by the same write whether the
// chain is empty or not. Key 0xA3A is 2618, which starts at head 68.
AddResult Add(uint16_t key, uint16_t command) {
  if (key == 0) return AddResult::kDuplicate;
  uint16_t *link = &s_heads[key % kKeyMapHashSize];
  while (*link) {
    KeyEntry &e = s_entries[*link - 1];
    if (e.key == key) {
      // The command is replaced in place, so the chain stays as it is and the slot loses this key.
      // With the opposite test below, the menu or rewind wins whichever was added first.
      if (IsMenuOrRewind(command) && IsStateSlotCommand(e.command)) {
        e.command = command;
        return AddResult::kAdded;
      }
      if (IsStateSlotCommand(command) && IsMenuOrRewind(e.command)) return AddResult::kKept;
      return AddResult::kDuplicate;
    }
    link = &e.next;
  }
  if (s_count >= kKeyMapMaxEntries) {
    if (!s_full_warned)
      std::fprintf(stderr, "[KeyMap] Too many keys: at most %d bindings are kept, the rest are dropped\n",
                   kKeyMapMaxEntries);
    // Reset only by Clear, so filling the table warns at most once per build.
    s_full_warned = true;
    return AddResult::kFull;
  }
  s_entries[s_count] = KeyEntry{key, command, 0};
  *link = uint16_t(++s_count);
  return AddResult::kAdded;
}

// "Shift+", "Ctrl+" and "Alt+" in any case and order before the key name.
const char *TakeModifiers(const char *token, uint16_t *mods) {
  // "Ctrl+Shift+F1" sets both bits and returns "F1". A prefix with nothing after it returns an
  // empty name, which BindToken then reports as unknown.
  for (;;) {
    if (const char *r = StringStartsWithNoCase(token, "Shift+")) {
      *mods |= kPackedKeyShift, token = r;
    } else if (const char *r2 = StringStartsWithNoCase(token, "Ctrl+")) {
      *mods |= kPackedKeyCtrl, token = r2;
    } else if (const char *r3 = StringStartsWithNoCase(token, "Alt+")) {
      *mods |= kPackedKeyAlt, token = r3;
    } else {
      return token;
    }
  }
}

void BindToken(char *token, uint16_t command) {
  // The command gets no key from this token, yet its name is already marked configured, so the
  // default does not come back.
  if (!*token || StringEqualsNoCase(token, "None") || StringEqualsNoCase(token, "(unbound)")) return;
  uint16_t mods = 0;
  const char *name = TakeModifiers(token, &mods);
  SDL_Keycode key = SDL_GetKeyFromName(name);
  if (key == SDLK_UNKNOWN || (key & ~kPackedKeycodeBits) != 0) {
    std::fprintf(stderr, "Unknown key: '%s'\n", name);
    return;
  }
  // An explicit F7 or F8 on load slots 7 and 8 moves as the defaults did. Left there, the default
  // menu and rewind keys would take it over in Add and leave the slot without that key.
  if (s_state_menu_defaults && mods == 0) {
    if (command == kCmdLoad + 6 && key == SDLK_F7) key = SDLK_F11;
    if (command == kCmdLoad + 7 && key == SDLK_F8) key = SDLK_F12;
  }
  // The volume keys were once Shift+= and Shift+-; they moved to the keypad.
  if (mods == kPackedKeyShift && command == kCmdVolumeUp && key == SDLK_EQUALS) {
    key = SDLK_KP_PLUS, mods = 0;
    ConfigNoteKeyMapMigrated();
  } else if (mods == kPackedKeyShift && command == kCmdVolumeDown && key == SDLK_MINUS) {
    key = SDLK_KP_MINUS, mods = 0;
    ConfigNoteKeyMapMigrated();
  }
  // Only a real clash is reported here: a slot that yields to the menu or rewind is quiet, and a
  // full table has its own warning.
  if (Add(Pack(uint32_t(key), mods), command) == AddResult::kDuplicate)
    std::fprintf(stderr, "Duplicate key: '%s'\n", token);
}

}  // namespace

extern "C" uint16_t PackKey(SDL_Keycode key, uint16_t modifiers) {
  if (key == SDLK_UNKNOWN || (key & ~kPackedKeycodeBits) != 0) return 0;
  return Pack(uint32_t(key), modifiers);
}

extern "C" bool KeyMapHash_Add(uint16_t key, uint16_t command) {
  AddResult r = Add(key, command);
  return r == AddResult::kAdded || r == AddResult::kKept;
}

extern "C" int FindCmdForSdlKey(SDL_Keycode key, SDL_Keymod modifiers) {
  if ((key & ~kPackedKeycodeBits) != 0) return 0;
  uint16_t mods = 0;
  // A modifier key's own press usually carries its own modifier flag. Without these exclusions
  // Right Shift, the default Select key, would be looked up as Shift+Right Shift and not found.
  if ((modifiers & SDL_KMOD_CTRL) && key != SDLK_LCTRL && key != SDLK_RCTRL) mods |= kPackedKeyCtrl;
  if ((modifiers & SDL_KMOD_SHIFT) && key != SDLK_LSHIFT && key != SDLK_RSHIFT) mods |= kPackedKeyShift;
  if ((modifiers & SDL_KMOD_ALT) && key != SDLK_LALT && key != SDLK_RALT) mods |= kPackedKeyAlt;
  // The match is exact in its modifiers: by default P finds kCmdPauseDimmed and Shift+P finds
  // kCmdPause.
  const uint16_t packed = Pack(uint32_t(key), mods);
  for (uint16_t i = s_heads[packed % kKeyMapHashSize]; i; i = s_entries[i - 1].next)
    if (s_entries[i - 1].key == packed) return s_entries[i - 1].command;
  return 0;
}

extern "C" void KeyMapParseBinding(int name_index, char *value) {
  if (name_index < 0 || name_index >= kKeyNameIdCount) return;
  const KeyNameId &n = kKeyNameId[name_index];
  // Set before any token is read, so even a value whose keys are all refused suppresses the name's
  // defaults.
  s_configured[name_index] = true;
  char *cursor = value;
  for (int k = 0; cursor; k++) {
    char *token = NextDelim(&cursor, ',');
    // A one-command name takes every listed key as an alternative. Otherwise position picks the
    // command: in "F1,None,F3" for Save, F3 has k = 2 and binds command 47. Keys past the count
    // are ignored.
    if (n.count == 1) {
      BindToken(token, n.first);
    } else if (k < n.count) {
      // Null keys are stored with command 0. They run nothing, but they occupy the key, so a
      // default on it is turned away.
      BindToken(token, name_index == kKeyNameNull ? 0 : uint16_t(n.first + k));
    }
  }
}

extern "C" void AddDefaultKeyBindings(void) {
  for (int i = 1; i < kKeyNameIdCount; i++) {
    if (s_configured[i]) continue;
    for (int c = 0; c < kKeyNameId[i].count; c++) {
      const int cmd = kKeyNameId[i].first + c;
      // The result is ignored because a clash is normal: if the file put Turbo on R, the
      // renderer's default R is simply dropped.
      if (s_defaults.key[cmd]) Add(s_defaults.key[cmd], uint16_t(cmd));
    }
  }
}

extern "C" void ConfigReloadKeyMap(const char *path) {
  // Must come first: leftover bindings would block the new ones as duplicates, and old configured
  // flags would hold back defaults.
  Clear();
  ReloadSection(path, "[KeyMap]", kConfigSectionKeyMap, false);
  AddDefaultKeyBindings();
}

extern "C" void ConfigUseStateMenuDefaults(void) {
  s_defaults.key[kCmdSaveStateMenu] = Pack(SDLK_F7, 0);
  s_defaults.key[kCmdRewind] = Pack(SDLK_F8, 0);
  s_defaults.key[kCmdLoad + 6] = Pack(SDLK_F11, 0);
  s_defaults.key[kCmdLoad + 7] = Pack(SDLK_F12, 0);
  // Makes BindToken apply the same move to keys written in a file, which is why this must run
  // before parsing.
  s_state_menu_defaults = true;
}

extern "C" void ConfigUseInGameLauncherDefaults(void) {
  s_defaults.key[kCmdOpenLauncher] = Pack(SDLK_L, kPackedKeyCtrl);
}

extern "C" uint16_t KeyMapDefaultKey(int command) {
  return command >= 0 && command < kCmdCount ? s_defaults.key[command] : 0;
}

extern "C" const char *KeyMapDefaultKeyText(const char *name) {
  static char text[64];
  text[0] = 0;
  const int id = name ? FindKeyNameId(name) : -1;
  // Also catches -1 for an unknown name, before it can be used as an index.
  if (id < kKeyNameFirstShortcut || kKeyNameId[id].count != 1) return text;
  const uint16_t packed = KeyMapDefaultKey(kKeyNameId[id].first);
  if (!packed) return text;
  // Undoes Pack: 0x106C gives keycode 0x6C plus the Ctrl bit, and the text becomes "Ctrl+L".
  const SDL_Keycode key = SDL_Keycode((packed & 0x1FF) | ((packed & kPackedKeyScancode) ? SDLK_SCANCODE_MASK : 0));
  const char *key_name = SDL_GetKeyName(key);
  if (!key_name || !*key_name) return text;
  std::snprintf(text, sizeof text, "%s%s%s%s", (packed & kPackedKeyCtrl) ? "Ctrl+" : "",
                (packed & kPackedKeyAlt) ? "Alt+" : "", (packed & kPackedKeyShift) ? "Shift+" : "", key_name);
  return text;
}

extern "C" int KeyMapEntryCount(void) { return s_count; }

extern "C" void KeyMapResetForTests(void) {
  Clear();
  s_defaults = kBuiltInDefaults;
  s_state_menu_defaults = false;
}
