/*
 * Describes the gamepads of three consoles as data and leaves the work to the shared mapping
 * store. Each console has a table of input names and a table of default sources, paired by index,
 * and a spec that joins them with their count and an opening text. A macro then produces one set
 * of C functions per console, which pass their arguments on together with the address of that
 * console's spec. No state is kept here between calls, so the file path and the pad's guid travel
 * with each call.
 */
#include "launcher/binds/launcher_console_pads.h"

#include <cctype>
#include <cstring>

namespace {

// Names and kPsxDefaults pair up by position: entry 4, triangle, starts on y, and entry 6, cross,
// on a. An entry added, removed or moved in one table needs the same change in the other, or later
// inputs take their neighbour's default.
const char *const kPsxKeys[] = {"up",      "down",    "left",     "right",  "triangle", "circle", "cross",
                                "square",  "l1",      "l2",       "r1",     "r2",       "l3",     "r3",
                                "start",   "select",  "ls_up",    "ls_down", "ls_left", "ls_right", "rs_up",
                                "rs_down", "rs_left", "rs_right"};
// A stick needs four entries, one for each half of its two axes. The sign picks the half: SDL's y
// axes grow downwards, so ls_up is "lefty-" and ls_down "lefty+".
const char *const kPsxDefaults[] = {"dpup",     "dpdown",      "dpleft",        "dpright",      "y",
                                    "b",        "a",           "x",             "leftshoulder", "lefttrigger",
                                    "rightshoulder", "righttrigger", "leftstick", "rightstick",  "start",
                                    "back",     "lefty-",      "lefty+",        "leftx-",       "leftx+",
                                    "righty-",  "righty+",     "rightx-",       "rightx+"};
// These are the opening letters of the eight stick names in kPsxKeys. The null entry marks the
// end, because the spec carries no count for this list.
const char *const kPsxProbe[] = {"ls_", "rs_", nullptr};

// This order is the store's numbering, not the order of the UI rows;
// rui_snes_pad_binds_index_from_ui converts between them and depends on these positions.
const char *const kSnesKeys[] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
// The face buttons are paired by place on the pad, not by letter. SDL calls the lower button a,
// where the SNES has its B, so SNES a starts on "b", b on "a", x on "y" and y on "x".
const char *const kSnesDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back", "start",
                                     "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};

const char *const kN64Keys[] = {"a",        "b",          "z",          "start",       "dpad_up",   "dpad_down",
                                "dpad_left", "dpad_right", "l",         "r",           "c_up",      "c_down",
                                "c_left",   "c_right",    "stick_up",   "stick_down",  "stick_left", "stick_right"};
// The four C buttons start on the right stick and the N64 stick on the left one, each direction
// being one half of an axis. Here the trigger for z is written with a sign, unlike the triggers in
// kPsxDefaults.
const char *const kN64Defaults[] = {"a",       "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                    "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                    "rightx-", "rightx+", "lefty-",       "lefty+",  "leftx-",  "leftx+"};

}  // namespace

extern "C" {

// A const object at file level is normally private to its file in C++. The extern declaration in
// the included header gives the seeds and specs external linkage, so that include has to stay.
const char *const kPsxSeed =
    "; Morvane input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";
const char *const kSnesSeed =
    "; quillon input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";
// The three hex escapes are the UTF-8 bytes of one dash. The space behind them ends the last
// escape; a hex digit placed directly there would be read as part of it.
const char *const kN64Seed =
    "; korvith input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// The third value is the length of both tables (24, 12 and 18), which as plain pointers don't
// carry their size. A count above the real length would let a reader run past their end.
const RuiPadSpec kPsxPadSpec = {kPsxKeys, kPsxDefaults, 24, 4, 10, 9, kPsxSeed, kPsxProbe, 0};
const RuiPadSpec kSnesPadSpec = {kSnesKeys, kSnesDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
const RuiPadSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

// The parameter lists have to match those of RUI_CONSOLE_PAD_DECLS in the header: C linkage allows
// no overloads, so a difference is a compile error. Keep line comments out of the body, since the
// trailing backslash would draw the next line into them.
#define RUI_CONSOLE_PAD_DEFS(prefix, label_name, spec)                                                          \
  void prefix##_init(const char *path) { rui_pad_binds_init(&spec, path); }                                    \
  void prefix##_##label_name(const char *path, const char *guid, int32_t input, char *out, int32_t out_size) { \
    rui_pad_binds_label(&spec, path, guid, input, out, out_size);                                              \
  }                                                                                                            \
  void prefix##_set(const char *path, const char *guid, int32_t input, int32_t kind, int32_t sdl_index,        \
                    int32_t value) {                                                                           \
    rui_pad_binds_set(&spec, path, guid, input, kind, sdl_index, value);                                       \
  }                                                                                                            \
  void prefix##_reset(const char *path, const char *guid) { rui_pad_binds_reset(&spec, path, guid); }          \
  void prefix##_remember(const char *path, const char *guid, const char *name, int32_t deadzone) {             \
    rui_pad_binds_remember(&spec, path, guid, name, deadzone);                                                 \
  }                                                                                                            \
  void prefix##_save_profile(const char *path, const char *guid, const char *name, int32_t custom,             \
                             int32_t deadzone) {                                                               \
    rui_pad_binds_save_profile(&spec, path, guid, name, custom, deadzone);                                     \
  }                                                                                                            \
  void prefix##_rename(const char *path, const char *guid, const char *name) {                                 \
    rui_pad_binds_rename(&spec, path, guid, name);                                                             \
  }                                                                                                            \
  void prefix##_delete(const char *path, const char *guid) { rui_pad_binds_delete(&spec, path, guid); }        \
  int32_t prefix##_known_count(const char *path) { return rui_pad_binds_known_count(&spec, path); }            \
  int prefix##_known_at(const char *path, int32_t index, char *guid_out, int32_t guid_size, char *name_out,    \
                        int32_t name_size) {                                                                   \
    return rui_pad_binds_known_at(&spec, path, index, guid_out, guid_size, name_out, name_size);               \
  }                                                                                                            \
  void prefix##_name(const char *path, const char *guid, char *out, int32_t out_size) {                        \
    rui_pad_binds_name(&spec, path, guid, out, out_size);                                                      \
  }                                                                                                            \
  int prefix##_name_is_custom(const char *path, const char *guid) {                                            \
    return rui_pad_binds_name_is_custom(&spec, path, guid);                                                    \
  }                                                                                                            \
  int32_t prefix##_deadzone(const char *path, const char *guid) { return rui_pad_binds_deadzone(&spec, path, guid); }

// The middle argument names just one function of the set, the one that calls rui_pad_binds_label:
// it becomes rui_psx_pad_binds_label here, but rui_n64_pad_binds_source for the N64.
RUI_CONSOLE_PAD_DEFS(rui_psx_pad_binds, label, kPsxPadSpec)
RUI_CONSOLE_PAD_DEFS(rui_snes_pad_binds, label, kSnesPadSpec)
RUI_CONSOLE_PAD_DEFS(rui_n64_pad_binds, source, kN64PadSpec)

void rui_n64_pad_binds_path(const char *binding_path, char *out, int32_t out_size) {
  rui_pad_binds_sibling_path(binding_path, "input.ini", out, out_size);
}

// The result points at a string constant, so it stays valid and must not be freed. Null, empty,
// overlong and unknown tokens all give null. Letters here already mean SDL's buttons, so "a" stays
// "a" and is not crossed over as in kSnesDefaults.
const char *rui_snes_pad_binds_legacy_token(const char *token) {
  // At most 23 characters pass, which leaves room in the 24-byte copy for the closing zero.
  if (!token || !*token || strlen(token) >= 24) return nullptr;
  char low[24];
  size_t i = 0;
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (; token[i]; ++i) low[i] = char(tolower(static_cast<unsigned char>(token[i])));
  low[i] = '\0';
  static const char *const kLegacyToken[][2] = {
      {"dpadup", "dpup"}, {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
      {"a", "a"},         {"b", "b"},             {"x", "x"},             {"y", "y"},
      {"back", "back"},   {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
      {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
      {"r2", "righttrigger"}, {"l3", "leftstick"}, {"r3", "rightstick"}};
  for (const auto &e : kLegacyToken)
    if (!strcmp(low, e[0])) return e[1];
  return nullptr;
}

int rui_snes_pad_binds_index_from_ui(int32_t row) {
  // Seen through kSnesKeys, the rows run up, down, left, right, a, b, x, y, l, r, start, select.
  // Row 4 gives 6, which is "a", and row 10 gives 5, "start".
  static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  return (row >= 0 && row < 12) ? kUiToStore[row] : -1;
}

}  // extern "C"
