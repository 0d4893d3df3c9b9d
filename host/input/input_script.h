// Input scripts (--script): a line-based language that presses pad buttons
// for numbers of frames, pokes work RAM, loads slots, resets the console,
// waits for a RAM value, takes state dumps and quits, all on the frame clock.
// A timed-out `until` or a malformed `turbo` line makes the exit status 3.
// Main thread only.
#pragma once
#include <cstdint>

extern "C" {

extern bool g_script_quit;
extern bool g_script_failed;
// Controller-present declarations of the pressed masks: bit 0 player 1, bit 1 player 2.
extern uint32_t g_script_controllers;

// Reads the whole script; false when the file cannot be opened.
bool LoadScript(const char *path);
// One frame of the script: the pad mask to hold in this frame.
uint32_t TickScript(void);
// In a match: the tick about to be sampled; the script steps once per tick,
// however often the tick is sampled. A negative tick goes back to frames.
void ScriptFollowTick(int64_t tick);
// Writes every force poke into work RAM (after each simulated frame).
void ApplyScriptForcePokes(void);
// A button name or names joined by '+', ',' or '|' ("p2:start" for player 2).
uint32_t ParseButtonMask(const char *text);
// The bytes of a hex text for a write at `address` (null when empty, odd,
// not hexadecimal or past the end of work RAM); the caller frees them.
uint8_t *ParseHexBytes(uint32_t address, const char *hex, int *length);
// The register line of the crash report.
void dump_cpu_state(void);
// Whether a script is loaded and not finished.
bool ScriptActive(void);
// Forgets the script (tests).
void ScriptResetForTests(void);

}  // extern "C"
