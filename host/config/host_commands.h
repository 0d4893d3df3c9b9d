// Host command numbers: one numbering shared by the keyboard and gamepad
// binding tables and the command dispatcher. 0 is no command; 1 to 12 are
// player 1's pad buttons and 13 to 24 player 2's (each in the order Up, Down,
// Left, Right, Select, Start, A, B, X, Y, L, R), 25 to 44 load slots 1 to 20,
// 45 to 64 save slots 1 to 20, 65 to 80 the shortcuts, 81 to 152 the pad
// buttons of players 3 to 8.
#pragma once
#include <cstdint>

extern "C" {

enum HostCommand : uint16_t {
  kCmdNone = 0,
  kCmdControls = 1,
  kCmdControlsP2 = 13,
  kCmdLoad = 25,
  kCmdSave = 45,
  kCmdFullscreen = 65,
  kCmdReset = 66,
  kCmdPause = 67,
  kCmdPauseDimmed = 68,
  kCmdTurbo = 69,
  kCmdWindowBigger = 70,
  kCmdWindowSmaller = 71,
  kCmdDisplayPerf = 72,
  kCmdToggleRenderer = 73,
  kCmdToggleWidescreen = 74,
  kCmdVolumeUp = 75,
  kCmdVolumeDown = 76,
  kCmdSaveStateMenu = 77,
  kCmdRewind = 78,
  kCmdScreenshot = 79,
  kCmdOpenLauncher = 80,
  kCmdControlsP3 = 81,
  kCmdCount = 153,  // one past player 8's R button
};

constexpr int kPadCommandsPerPlayer = 12;
constexpr int kStateSlots = 20;

// A binding name of [KeyMap] and [GamepadMap] with its first command and how
// many consecutive commands it names.
struct KeyNameId {
  const char *name;
  uint16_t first;
  uint16_t count;
};

constexpr int kKeyNameIdCount = 27;
// Null, Controls, ControlsP2..P8, Load, Save, then the one-command shortcuts
// from Fullscreen to OpenLauncher.
extern const KeyNameId kKeyNameId[kKeyNameIdCount];
constexpr int kKeyNameNull = 0;
constexpr int kKeyNameFirstShortcut = 11;  // Fullscreen

// Index of a binding name in kKeyNameId (case-insensitive), or -1.
int FindKeyNameId(const char *name);
// The first pad command of player 0..7.
uint16_t PadCommandBase(int player);
// Whether a command is a load or save slot (25 to 64).
inline bool IsStateSlotCommand(int cmd) { return cmd >= kCmdLoad && cmd < kCmdSave + kStateSlots; }

}  // extern "C"
