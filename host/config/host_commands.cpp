/*
 * Ties each binding name to a run of command numbers; FindKeyNameId turns a name into the row
 * index that GamepadMapParseBinding takes.
 */
#include "host/config/host_commands.h"

#include "runtime/base/text_utils.h"

// Name, first command, number of commands. Token k of a value gets first + k, so ControlsP3 covers
// 81 to 92 and ControlsP4 starts at 93; Null gives 0 to all its tokens.
extern "C" const KeyNameId kKeyNameId[kKeyNameIdCount] = {
    {"Null", 0, 65535},
    {"Controls", kCmdControls, 12},
    {"ControlsP2", kCmdControlsP2, 12},
    {"ControlsP3", 81, 12},
    {"ControlsP4", 93, 12},
    {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},
    {"ControlsP7", 129, 12},
    {"ControlsP8", 141, 12},
    {"Load", kCmdLoad, 20},
    {"Save", kCmdSave, 20},
    {"Fullscreen", kCmdFullscreen, 1},
    {"Reset", kCmdReset, 1},
    {"Pause", kCmdPause, 1},
    {"PauseDimmed", kCmdPauseDimmed, 1},
    {"Turbo", kCmdTurbo, 1},
    {"WindowBigger", kCmdWindowBigger, 1},
    {"WindowSmaller", kCmdWindowSmaller, 1},
    {"VolumeUp", kCmdVolumeUp, 1},
    {"VolumeDown", kCmdVolumeDown, 1},
    {"DisplayPerf", kCmdDisplayPerf, 1},
    {"ToggleRenderer", kCmdToggleRenderer, 1},
    {"ToggleWidescreen", kCmdToggleWidescreen, 1},
    {"SaveStateMenu", kCmdSaveStateMenu, 1},
    {"Rewind", kCmdRewind, 1},
    {"Screenshot", kCmdScreenshot, 1},
    {"OpenLauncher", kCmdOpenLauncher, 1},
};

extern "C" int FindKeyNameId(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < kKeyNameIdCount; i++)
    if (StringEqualsNoCase(name, kKeyNameId[i].name)) return i;
  return -1;
}

// Negative players count as player 0. From player 2 on the blocks are evenly spaced, so player 3
// starts one block after kCmdControlsP3.
extern "C" uint16_t PadCommandBase(int player) {
  if (player <= 0) return kCmdControls;
  if (player == 1) return kCmdControlsP2;
  return uint16_t(kCmdControlsP3 + kPadCommandsPerPlayer * (player - 2));
}
