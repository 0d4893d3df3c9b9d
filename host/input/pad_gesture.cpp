/*
 * Turns text such as "Select+R3" into two button masks and reports the moment the whole
 * combination becomes held. Configuring lowers the text, parses it and falls back to the default
 * when it is unusable. The check then merges player 1's input sources and keeps a latch inside the
 * gesture, so it has to run regularly to notice releases.
 */
#include "host/input/pad_gesture.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/input/gamepads.h"
#include "host/input/input_commands.h"
#include "host/input/touch_pad.h"

PadGesture g_rewind_gesture = {};
PadGesture g_launcher_gesture = {};

namespace {

struct GestureName {
  const char *name;
  uint16_t bit;
};
const GestureName kNames[] = {{"b", 0x1},     {"y", 0x2},     {"select", 0x4}, {"back", 0x4},  {"start", 0x8},
                              {"up", 0x10},   {"down", 0x20}, {"left", 0x40},  {"right", 0x80}, {"a", 0x100},
                              {"x", 0x200},   {"l", 0x400},   {"r", 0x800}};
// Kept out of kNames because these bits belong to the gamepad's held word; in the pad word 0x80
// and 0x100 mean right and A.
constexpr uint16_t kRawL3 = 1u << 7, kRawR3 = 1u << 8;

// The text in lower case, cut to 63 characters.
void Lowered(const char *text, char (&out)[64]) {
  size_t n = 0;
  for (; text[n] && n < sizeof out - 1; n++) out[n] = char(std::tolower(static_cast<unsigned char>(text[n])));
  out[n] = 0;
}

}  // namespace

extern "C" {

int PadGestureParse(const char *text, uint16_t *pad_mask, uint16_t *raw_mask, const char *tag, const char *key) {
  *pad_mask = *raw_mask = 0;
  int count = 0;
  const char *p = text ? text : "";
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    char name[24];
    size_t n = 0;
    for (; *p && *p != '+' && *p != ' ' && *p != '\t'; p++)
      if (n < sizeof name - 1) name[n++] = *p;
    name[n] = 0;
    while (*p && *p != '+') p++;  // text after a blank up to the next '+' does not count
    bool known = false;
    if (std::strcmp(name, "l3") == 0) {
      *raw_mask |= kRawL3, known = true;
    } else if (std::strcmp(name, "r3") == 0) {
      *raw_mask |= kRawR3, known = true;
    } else {
      for (const GestureName &g : kNames)
        if (std::strcmp(name, g.name) == 0) *pad_mask |= g.bit, known = true;
    }
    // An empty name ends up here too, so both "" and "a+" return -1.
    if (!known) {
      std::fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", tag, name, key);
      return -1;
    }
    count++;
    if (*p != '+') break;
    p++;
  }
  return count;
}

void PadGestureConfigure(PadGesture *g, const char *text, const char *default_text, const char *tag,
                         const char *key) {
  *g = PadGesture{};
  if (!text || !*text) text = default_text;
  char lowered[64];
  Lowered(text, lowered);
  if (std::strcmp(lowered, "none") == 0) {
    std::fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", tag, key);
    return;
  }
  // "select+r3" returns 2 with pad_mask 0x4 and raw_mask 0x100. A rejected text may leave bits
  // behind, but the second parse clears both masks first.
  if (PadGestureParse(lowered, &g->pad_mask, &g->raw_mask, tag, key) <= 1) {
    std::fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", tag, text, default_text);
    char def[64];
    Lowered(default_text, def);
    PadGestureParse(def, &g->pad_mask, &g->raw_mask, tag, key);
  }
  g->enabled = true;
}

bool PadGesturePressed(PadGesture *g) {
  if (!g->enabled) return false;
  uint32_t pad = g_pad_buttons | g_input_commands.input_state | touch_pad_buttons() | g_gamepad[0].stick_dir;
  // No wanted bit may be missing, while extra held buttons do no harm. The buttons may come from
  // different sources, such as Select on the touch pad and R3 on the gamepad.
  bool held = (g->pad_mask & ~pad) == 0 && (g_gamepad[0].held & g->raw_mask) == g->raw_mask;
  if (!held) {
    // Letting go of any one button of the gesture arms it again.
    g->latch = false;
    return false;
  }
  if (g->latch) return false;
  g->latch = true;
  return true;
}

}  // extern "C"
