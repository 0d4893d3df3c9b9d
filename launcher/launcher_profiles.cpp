/*
 * Builds a constant table of console descriptions and picks one for a host's config. Button,
 * pattern and panel arrays come first, since the rows keep only pointers to them. OtherRow fills
 * what most consoles share and a row then overrides the fields that differ, while the SNES row is
 * written out in full. launcher_profile_for_config matches the config's console name against a
 * list of names and falls back on what the host offers. Nothing here changes at run time, so
 * callers can hold the returned pointer for the life of the program.
 */
#include "launcher/launcher_profiles.h"

#include "launcher/launcher_text.h"

namespace {

// In this and the other button tables console_index equals the entry's position. Keep it so when
// inserting a button, and renumber what follows.
constexpr LauncherButton kSnesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// A profile has no length field for its bind order, so this list must keep one entry per button:
// twelve here, eighteen for the N64.
constexpr int32_t kSnesBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Panel lists carry no count and end at the nullptr, which must stay last. The pattern lists below
// are counted instead and have no terminator.
const char *const kSnesHomePanels[] = {"game", "controller", nullptr};
const char *const kSnesSettingsPanels[] = {"video", "audio", "hotkeys", nullptr};
const char *const kSnesControllerPanels[] = {"controller_config", nullptr};
const char *const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};

// The 24 entries fill the 24 columns that key_binds and pad_binds have per player in
// RecompLauncherCSettings; a 25th button would have no column there.
constexpr LauncherButton kPsxButtons[] = {
    {"Up", 0},         {"Down", 1},         {"Left", 2},         {"Right", 3},         {"Triangle", 4},
    {"Circle", 5},     {"Cross", 6},        {"Square", 7},       {"L1", 8},            {"L2", 9},
    {"R1", 10},        {"R2", 11},          {"L3", 12},          {"R3", 13},           {"Start", 14},
    {"Select", 15},    {"LStick Up", 16},   {"LStick Down", 17}, {"LStick Left", 18},  {"LStick Right", 19},
    {"RStick Up", 20}, {"RStick Down", 21}, {"RStick Left", 22}, {"RStick Right", 23},
};
const char *const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};

constexpr LauncherButton kN64Buttons[] = {
    {"Up", 0},       {"Down", 1},        {"Left", 2},         {"Right", 3},          {"A", 4},
    {"B", 5},        {"Z", 6},           {"L", 7},            {"R", 8},              {"Start", 9},
    {"C-Up", 10},    {"C-Down", 11},     {"C-Left", 12},      {"C-Right", 13},       {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
constexpr int32_t kN64BindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
const char *const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};

constexpr LauncherButton kGenesisButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"C", 6},  {"X", 7},    {"Y", 8},    {"Z", 9},     {"Start", 10}, {"Mode", 11},
};
constexpr LauncherPadMode kGenesisPadModes[] = {{1, "3-button pad", 8}, {2, "6-button pad", 12}};
const char *const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};

constexpr LauncherButton kNesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
const char *const kNesPatterns[] = {"*.nes"};
const char *const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};

constexpr LauncherButton kGbaButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};
const char *const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char *const kNdsPatterns[] = {"*.nds", "*.srl"};

constexpr LauncherButton kSmsButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"1", 4},       {"2", 5},
    {"Start", 6}, {"Pause", 7}, {"Reset", 8}, {"Mode", 9}, {"Select", 10}, {"Power", 11},
};
constexpr LauncherButton kVbButtons[] = {
    {"L-Up", 0}, {"L-Down", 1}, {"L-Left", 2}, {"L-Right", 3}, {"R-Up", 4},    {"R-Down", 5},
    {"R-Left", 6}, {"R-Right", 7}, {"A", 8},    {"B", 9},       {"Start", 10}, {"Select", 11},
};

// Taking the array by reference lets the compiler deduce its length. A plain pointer does not
// match, so a table that has decayed to a pointer fails to compile instead of giving a wrong
// count.
template <size_t N>
constexpr int32_t Count(const LauncherButton (&)[N]) {
  return int32_t(N);
}
template <size_t N>
constexpr int32_t Count(const char *const (&)[N]) {
  return int32_t(N);
}

// A plain row for the other consoles: buttons, players, item word, patterns.
constexpr LauncherSystemProfile OtherRow(const char *key, const char *name, const char *item,
                                         const LauncherButton *buttons, int32_t button_count, int32_t max_players,
                                         bool disc_based, const char *const *patterns, int32_t pattern_count,
                                         int32_t bind_slots = 1) {
  // Value initialisation zeroes every field not set below. Rows built here therefore start with
  // null panel lists, no bind order, no pad modes and no picker filter, and a caller adds those it
  // needs to its copy.
  LauncherSystemProfile p{};
  p.key = key;
  p.display_name = name;
  p.item_word = item;
  p.buttons = buttons;
  p.button_count = button_count;
  p.pad_image = "pad.tga";
  p.max_players = max_players;
  p.bind_slots = bind_slots;
  p.pad_bindings = 1;
  p.feature_flags[kProfileFlagSavePanel] = 1;
  p.feature_flags[kProfileFlagSavePanelAlt] = 1;
  p.feature_flags[kProfileFlagDiscBased] = disc_based ? 1 : 0;
  // Disc consoles get memory cards with two slots, the number of memcard_path entries in the
  // settings; the others get one battery save.
  p.save_kind = disc_based ? 2 : 1;
  p.save_slots = disc_based ? 2 : 1;
  p.rom_patterns = patterns;
  p.rom_pattern_count = pattern_count;
  // Bits 0 to 10 are set, so hotkeys 0 through 10 are offered.
  p.hotkey_mask = 0x07ff;
  return p;
}

}  // namespace

extern "C" {

// Indexed like kSnesButtons: entry 4 puts A on the X key, entry 5 puts B on Z, and entry 11 puts
// Select on RShift. Reordering either table alone would shift the defaults.
const char *const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

// A namespace-scope const has internal linkage in C++ unless it was declared extern earlier, so
// the declarations in the header are what make this and the other rows visible to other files. The
// lambda is constexpr and called at once, which lets the row be filled field by field and still be
// a constant, ready before any dynamic initialiser runs.
const LauncherSystemProfile kSystemProfileSnes = []() constexpr {
  LauncherSystemProfile p{};
  p.key = "snes";
  p.display_name = "SUPER NINTENDO";
  p.item_word = "ROM";
  p.buttons = kSnesButtons;
  p.button_count = Count(kSnesButtons);
  p.pad_image = "pad.tga";
  p.max_players = 8;
  p.bind_slots = 1;
  p.pad_bindings = 1;
  p.bind_order = kSnesBindOrder;
  // Three columns by four rows give twelve cells, one for each entry of the bind order.
  p.bind_grid_columns = 3;
  p.bind_grid_rows = 4;
  p.feature_flags[kProfileFlagSavePanel] = 1;
  p.feature_flags[kProfileFlagSavePanelAlt] = 1;
  p.feature_flags[kProfileFlagPanelA] = 1;
  p.feature_flags[kProfileFlagPanelB] = 1;
  p.feature_flags[kProfileFlagPanelC] = 1;
  p.feature_flags[kProfileFlagPanelD] = 1;
  p.save_kind = 1;
  p.save_slots = 1;
  // The shared rows' mask 0x07ff plus bits 14 and 15, so this console offers two hotkeys more than
  // they do.
  p.hotkey_mask = 0xc7ff;
  p.home_panels = kSnesHomePanels;
  p.settings_panels = kSnesSettingsPanels;
  p.controller_panels = kSnesControllerPanels;
  p.rom_patterns = kSnesPatterns;
  p.rom_pattern_count = Count(kSnesPatterns);
  p.picker_filter = "SNES ROM (.sfc .smc .fig .swc)";
  return p;
}();

const LauncherSystemProfile kSystemProfilePsx = []() constexpr {
  // The closing 2 overrides the default of one key slot per button.
  LauncherSystemProfile p = OtherRow("psx", "PLAYSTATION", "Disc", kPsxButtons, Count(kPsxButtons), 8, true,
                                     kPsxPatterns, Count(kPsxPatterns), 2);
  p.picker_filter = "PlayStation disc (.cue .bin .car .sbi .chd)";
  return p;
}();
const LauncherSystemProfile kSystemProfileN64 = []() constexpr {
  LauncherSystemProfile p = OtherRow("n64", "NINTENDO 64", "ROM", kN64Buttons, Count(kN64Buttons), 4, false,
                                     kN64Patterns, Count(kN64Patterns));
  p.bind_order = kN64BindOrder;
  // The grid has to hold the whole bind order: 3 by 6 is 18, the number of N64 buttons.
  p.bind_grid_columns = 3;
  p.bind_grid_rows = 6;
  p.has_pak_ports = 1;
  return p;
}();
const LauncherSystemProfile kSystemProfileGenesis = []() constexpr {
  LauncherSystemProfile p = OtherRow("genesis", "SEGA GENESIS", "ROM", kGenesisButtons, Count(kGenesisButtons), 4,
                                     false, kGenesisPatterns, Count(kGenesisPatterns));
  p.pad_modes = kGenesisPadModes;
  // Written by hand because Count accepts only button and string arrays. Change it together with
  // kGenesisPadModes.
  p.pad_mode_count = 2;
  return p;
}();
const LauncherSystemProfile kSystemProfileNes = []() constexpr {
  LauncherSystemProfile p = OtherRow("nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM", kNesButtons, Count(kNesButtons),
                                     4, false, kNesPatterns, Count(kNesPatterns));
  p.fixed_sample_rate = 1;
  return p;
}();
// Shares the eight-button NES table and the Game Boy patterns; the GAME BOY row differs only in
// key and display name. An edit to kNesButtons thus reaches three consoles.
const LauncherSystemProfile kSystemProfileGbc = OtherRow("gbc", "GAME BOY COLOR", "ROM", kNesButtons,
                                                         Count(kNesButtons), 1, false, kGbPatterns, Count(kGbPatterns), 2);
const LauncherSystemProfile kSystemProfileGba = OtherRow("gba", "GAME BOY ADVANCE", "ROM", kGbaButtons,
                                                         Count(kGbaButtons), 1, false, kGbaPatterns, Count(kGbaPatterns));
const LauncherSystemProfile kSystemProfileGb = OtherRow("gb", "GAME BOY", "ROM", kNesButtons, Count(kNesButtons), 1,
                                                        false, kGbPatterns, Count(kGbPatterns), 2);
const LauncherSystemProfile kSystemProfileNds = []() constexpr {
  // Borrows the SNES table, whose twelve names and indices serve here too, so changes made for the
  // SNES also alter this row.
  LauncherSystemProfile p = OtherRow("nds", "NINTENDO DS", "ROM", kSnesButtons, Count(kSnesButtons), 1, false,
                                     kNdsPatterns, Count(kNdsPatterns));
  p.fixed_sample_rate = 1;
  return p;
}();
// With no pattern array to count, this row and the next pass a null pointer and an explicit 0.
// Code that walks rom_patterns must go by the count.
const LauncherSystemProfile kSystemProfile_smsgg =
    OtherRow("smsgg", "MASTER SYSTEM", "ROM", kSmsButtons, Count(kSmsButtons), 2, false, nullptr, 0);
const LauncherSystemProfile kSystemProfile_vb =
    OtherRow("vb", "VIRTUAL BOY", "ROM", kVbButtons, Count(kVbButtons), 2, false, nullptr, 0);

// Never returns null. The names tried are the display names plus a few aliases such as FAMICOM,
// not the short keys. A new profile needs an entry in kNames, or no config can select it.
const LauncherSystemProfile *launcher_profile_for_config(const RecompLauncherCConfig *config) {
  if (!config) return &kSystemProfileSnes;
  struct Name {
    const char *name;
    const LauncherSystemProfile *profile;
  };
  static const Name kNames[] = {
      {"GENESIS", &kSystemProfileGenesis},
      {"SEGA GENESIS", &kSystemProfileGenesis},
      {"GAME BOY ADVANCE", &kSystemProfileGba},
      {"NINTENDO 64", &kSystemProfileN64},
      {"PLAYSTATION", &kSystemProfilePsx},
      {"SUPER NINTENDO", &kSystemProfileSnes},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
      {"NINTENDO", &kSystemProfileNes},
      {"FAMICOM", &kSystemProfileNes},
      {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
      {"GAME BOY COLOR", &kSystemProfileGbc},
      {"GAME BOY", &kSystemProfileGb},
      {"NINTENDO DS", &kSystemProfileNds},
      {"MASTER SYSTEM", &kSystemProfile_smsgg},
      {"VIRTUAL BOY", &kSystemProfile_vb},
  };
  // The first match returns at once, so a listed name outranks the offer flags: SUPER NINTENDO
  // with renderer_offered set still gets the SNES row.
  for (const Name &n : kNames)
    if (lps_streq_ci(config->console_name, n.name)) return n.profile;
  // An unknown console: a host that offers any of the disc-console rows gets that profile.
  bool other = config->pad_modes_offered || config->window_size_offered || config->renderer_offered ||
               config->bios_offered || config->supersampling_offered;
  // For example, an unlisted name with bios_offered at 1 gives the PlayStation row, and the same
  // name with all five fields zero gives SNES.
  return other ? &kSystemProfilePsx : &kSystemProfileSnes;
}

}  // extern "C"
