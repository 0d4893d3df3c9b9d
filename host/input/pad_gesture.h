// Pad gestures: a set of buttons held together on player 1's inputs that opens
// the rewind browser or the in-game launcher. Configured from [Controller]
// text such as "Select+R3"; fires once per hold (an edge).
#pragma once
#include <cstdint>

extern "C" {

struct PadGesture {
  uint16_t pad_mask;  // controller-order bits that must be held
  uint16_t raw_mask;  // gamepad buttons held on player 1's device (bit 7 L3, bit 8 R3)
  bool enabled;
  bool latch;         // held on the previous check
};

extern PadGesture g_rewind_gesture;
extern PadGesture g_launcher_gesture;

// Clears the gesture and configures it from text (empty: the default); "none"
// disables it, a text naming fewer than two buttons falls back to the default.
void PadGestureConfigure(PadGesture *gesture, const char *text, const char *default_text, const char *tag,
                         const char *key);
// Names joined by '+' (lower case); the number of names, or -1 for an unknown one.
int PadGestureParse(const char *text, uint16_t *pad_mask, uint16_t *raw_mask, const char *tag, const char *key);
// True on the first check on which the gesture is held.
bool PadGesturePressed(PadGesture *gesture);

}  // extern "C"
