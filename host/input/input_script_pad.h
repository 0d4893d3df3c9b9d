// A scripted gamepad for runs without a person: with the host switch
// SCRIPT_PAD_HOLD (SDL gamepad button numbers separated by commas) the host
// plugs in a virtual SDL gamepad built like the launcher script's "Script
// Pad" (so it has the same GUID and meets the profile the launcher saved for
// it) and holds those buttons from the start. The launcher's own virtual pad
// does not outlive the launcher, so a scripted run that binds a pad button in
// the launcher proves the binding in the game with this one.
#pragma once

extern "C" {

// At start-up before the gamepads are opened; nothing without the switch.
void ScriptPadAttach(void);

}  // extern "C"
