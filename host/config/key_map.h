// The keyboard binding table of [KeyMap]: keys with Shift, Ctrl and Alt bound
// to host commands, the default keys, the parsing of a binding value and the
// look-up that every key event runs (a hash index and a short chain walk,
// without allocation).
#pragma once
#include <cstdint>

#include <SDL3/SDL_keycode.h>

extern "C" {

// Packed key: bits 0-8 the low nine bits of the SDL keycode, bit 9 set for a
// scancode-derived keycode, then the modifiers. Only keycodes with no other
// bits can be bound.
constexpr uint16_t kPackedKeyScancode = 0x200;
constexpr uint16_t kPackedKeyAlt = 0x400;
constexpr uint16_t kPackedKeyShift = 0x800;
constexpr uint16_t kPackedKeyCtrl = 0x1000;
constexpr uint32_t kPackedKeycodeBits = 0x1FF | SDLK_SCANCODE_MASK;

constexpr int kKeyMapHashSize = 255;
// Every packed key fits (there are fewer than 8,192), so the limit only guards.
constexpr int kKeyMapMaxEntries = 10240;

// The packed key of a keycode and packed modifier bits; 0 when the keycode cannot be bound.
uint16_t PackKey(SDL_Keycode key, uint16_t modifiers);

// Binds a packed key. A key is bound once: a second binding keeps the first
// (false), except that the save-state menu or rewind take a key over from a
// load or save slot, and a slot meeting either of them is dropped quietly
// (both true). A key of 0 is refused; a full table warns once and refuses.
bool KeyMapHash_Add(uint16_t key, uint16_t command);
// The command bound to a key event, or 0. Ctrl, Shift and Alt count (either
// side, unless the key is itself that modifier); GUI and lock keys do not.
int FindCmdForSdlKey(SDL_Keycode key, SDL_Keymod modifiers);

// Applies one [KeyMap] value to the binding name kKeyNameId[name_index] and
// marks the name configured. The value is cut in place.
void KeyMapParseBinding(int name_index, char *value);
// Adds the default key of every command whose name no file configured.
void AddDefaultKeyBindings(void);
// Empties the table and rebuilds it from [KeyMap] of `path` (null:
// "config.ini") and then of "config.local.ini", then adds the defaults.
void ConfigReloadKeyMap(const char *path);

// Descriptor switches, called before the first file is read: the save-state
// menu and rewind on F7 and F8 (load slots 7 and 8 move to F11 and F12), and
// Ctrl+L for the in-game launcher.
void ConfigUseStateMenuDefaults(void);
void ConfigUseInGameLauncherDefaults(void);

// The default packed key of a command (0: none).
uint16_t KeyMapDefaultKey(int command);
// The default key of a one-command [KeyMap] name as a binding value ("Ctrl+L",
// "F11"), "" when it has none or the name is not one. Overwritten by the next call.
const char *KeyMapDefaultKeyText(const char *name);
// Entries in the table (tests and diagnostics).
int KeyMapEntryCount(void);
// Forgets every binding, configured name and default change (tests).
void KeyMapResetForTests(void);

}  // extern "C"
