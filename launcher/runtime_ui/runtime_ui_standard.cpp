// The standard runtime settings items: window and display modes, picture
// filters, audio, save states and leaving the game, picked by flag bits in a
// fixed order, then the host's own items.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "launcher/runtime_ui/runtime_ui.h"
#include "launcher/runtime_ui/runtime_ui_state.h"

namespace {

// The length of each list is repeated in its table row, as the choice count and as max + 1, so a
// label added here needs both numbers changed.
const char *const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char *const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char *const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// A template for one item. Its strings are literals, so items point at them without copying or
// freeing.
struct StandardRow {
  // Position in std_flags of the flag that switches the row on.
  int bit;
  const char *id, *path, *label, *help;
  int32_t kind, min, max, step;
  const char *const *choices;
  uint64_t choice_count;
  // Null for most rows. A row with a text here also needs its bit in the confirms test of the
  // create function.
  const char *confirm;
};

// max -1 marks a bound taken from the configuration (window, resolution, slot).
constexpr int32_t kFromConfig = -1;

// Items come out in this order, not by bit number. Bit 19 is the one bit with two rows, and the
// create function reserves a slot for the second; another shared bit would need the same, or items
// would be written past the array's end.
const StandardRow kRows[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 2, 1, kFullscreenChoices, 3, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.",
     RECOMP_RUNTIME_UI_RANGE, 1, kFromConfig, 1, nullptr, 0, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 2, 1, nullptr, 0, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.",
     RECOMP_RUNTIME_UI_RANGE, 0, 100, 10, nullptr, 0, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.",
     RECOMP_RUNTIME_UI_RANGE, 0, 100, 10, nullptr, 0, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 1, 1, kTextureFilterChoices, 2, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 3, 1, kFmvFilterChoices, 4, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
     RECOMP_RUNTIME_UI_RANGE, 1, kFromConfig, 1, nullptr, 0, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1,
     nullptr, 0, nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", RECOMP_RUNTIME_UI_RANGE, 0, 100, 5,
     nullptr, 0, nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.",
     RECOMP_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.",
     RECOMP_RUNTIME_UI_RANGE, 1, kFromConfig, 1, nullptr, 0, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", RECOMP_RUNTIME_UI_ACTION, 0, 0, 0,
     nullptr, 0, nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", RECOMP_RUNTIME_UI_ACTION, 0,
     0, 0, nullptr, 0, nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", RECOMP_RUNTIME_UI_ACTION, 0, 0, 0,
     nullptr, 0, nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher",
     "Close the game, open the launcher. Press twice.", RECOMP_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0,
     "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", RECOMP_RUNTIME_UI_ACTION, 0, 0, 0,
     nullptr, 0, "Press again to quit"},
};

// Serves the rows marked kFromConfig: bits 1, 7 and 21. Whatever is not 1 or 7 gets the slot
// count, so a new row of this kind needs its own case. A zero or negative setting falls back to 10
// for slots and 8 for the two scales.
int32_t config_max(const RecompRuntimeUiStandardConfig &c, int bit) {
  const int32_t v = bit == 1 ? c.max_window_scale : bit == 7 ? c.max_resolution_scale : c.max_state_slot;
  return v > 0 ? v : (bit == 21 ? 10 : 8);
}

}  // namespace

// Builds one item array from the chosen table rows and the host's extras, then passes it to the
// general create function. Returns null, with its own arrays freed, when there is nothing to show
// or a step fails. Extras are copied by value, so the host's array is not used afterwards, but the
// strings they point to are still the host's.
extern "C" RecompRuntimeUi *recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardConfig *config) {
  if (!config) return nullptr;
  const uint64_t flags = config->std_flags;
  const bool extras = config->extra_items && config->extra_item_count;
  // An upper bound on the table rows: one for each set bit, plus one for the second row of bit 19.
  // Flags 0 and 19 give 2 + 1 = 3. A bit without a row just leaves a slot unused.
  uint64_t room = uint64_t(std::popcount(flags)) + ((flags >> 19) & 1);
  if (extras) {
    // A count that cannot be an array in memory is refused, not wrapped.
    if (config->extra_item_count > (uint64_t(1) << 32)) return nullptr;
    room += config->extra_item_count;
  }
  if (room == 0) return nullptr;
  auto *items = static_cast<RecompRuntimeUiItem *>(std::calloc(size_t(room), sizeof(RecompRuntimeUiItem)));
  // Tests bits 17 and 18, the two whose rows carry a confirm text. Without either, confirm_texts
  // stays null and must not be written.
  const bool confirms = (flags >> 17) & 3;
  auto *confirm_texts = confirms ? static_cast<const char **>(std::calloc(size_t(room), sizeof(char *))) : nullptr;
  const char **view_labels = nullptr;
  int32_t *view_values = nullptr;
  uint64_t view_count = 0;
  if (flags & RECOMP_RUNTIME_UI_STD_VIEW_MODE) {
    view_labels = static_cast<const char **>(std::calloc(3, sizeof(char *)));
    view_values = static_cast<int32_t *>(std::calloc(3, sizeof(int32_t)));
    // Labels and values are filled in step, because a choice's position need not be its mode. With
    // only the adaptive mode offered, the labels are Native and Adaptive and the values 0 and 2.
    // Native is there in each case.
    if (view_labels && view_values) {
      view_labels[view_count] = config->native_label ? config->native_label : "Native";
      view_values[view_count++] = 0;
      if (config->view_modes & RECOMP_RUNTIME_UI_VIEW_FIXED) {
        view_labels[view_count] = config->fixed_label ? config->fixed_label : "16:9 fixed";
        view_values[view_count++] = 1;
      }
      if (config->view_modes & RECOMP_RUNTIME_UI_VIEW_ADAPTIVE) {
        view_labels[view_count] = config->adaptive_label ? config->adaptive_label : "Adaptive";
        view_values[view_count++] = 2;
      }
    }
  }
  // Works after any mix of failed allocations, since freeing a null pointer does nothing.
  auto fail = [&]() -> RecompRuntimeUi * {
    std::free(items);
    std::free(confirm_texts);
    std::free(view_labels);
    std::free(view_values);
    return nullptr;
  };
  if (!items || (confirms && !confirm_texts) ||
      ((flags & RECOMP_RUNTIME_UI_STD_VIEW_MODE) && (!view_labels || !view_values)))
    return fail();

  uint64_t n = 0;
  for (const StandardRow &row : kRows) {
    if (!((flags >> row.bit) & 1)) continue;
    // The array was zeroed, so fields not set below, such as choice_values outside the view mode
    // row, stay null.
    RecompRuntimeUiItem &it = items[n];
    it.id = row.id;
    it.path = row.path;
    it.label = row.label;
    it.help = row.help;
    it.kind = row.kind;
    it.min = row.min;
    it.max = row.max == kFromConfig ? config_max(*config, row.bit) : row.max;
    it.step = row.step;
    it.choice_labels = row.choices;
    it.choice_count = row.choice_count;
    if (row.bit == 2) {
      it.choice_labels = view_labels;
      it.choice_count = view_count;
      it.choice_values = view_values;
    }
    // Shares the index of items, so it has to be stored before n moves on. Entries for other rows
    // and for the extras stay null.
    if (row.confirm) confirm_texts[n] = row.confirm;
    n++;
  }
  if (extras)
    for (uint64_t i = 0; i < config->extra_item_count; i++) items[n++] = config->extra_items[i];

  // Changes a copy, so the host's configuration keeps its own items and count.
  RecompRuntimeUiConfig base = config->base;
  base.items = items;
  base.item_count = n;
  RecompRuntimeUi *ui = recomp_runtime_ui_create(&base);
  if (!ui) return fail();
  // The menu takes ownership only after the last step that can fail; calling fail beyond this
  // point would free arrays the menu still holds.
  ui->owned_items = items;
  ui->owned_view_labels = view_labels;
  ui->owned_view_values = view_values;
  ui->confirm_texts = confirm_texts;
  return ui;
}
