/*
 * Keeps the host-wide state, fills it from the game's descriptor and answers questions about that
 * descriptor, replacing null, empty or out-of-range fields with defaults.
 * quillon_desktop_apply_descriptor runs after the check has passed and sets g_game, which the
 * environment lookup then reads for its prefix; before that, only the QUILLON_ names are
 * consulted. HostGetenv keeps one cached entry per name and prefix under a lock, and
 * HostFrameSwitch keeps the last answer on top of it.
 */
#include "host/host_api.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "host/base/die.h"
#include "host/config/config.h"
#include "host/config/config_writer.h"
#include "host/platform/message_box.h"
#include "runtime/base/env_switch.h"

const DesktopGameDescriptor *g_game = nullptr;
char g_window_title[128] = "";
char g_launcher_title[160] = "";
double g_simulation_hz = kDesktopDefaultSimulationHz;
int g_snes_width = kDesktopDefaultFrameWidth;
int g_snes_height = kDesktopDefaultFrameHeight;
uint8_t g_reset_clock = 0;
const char *g_active_config_file = nullptr;

namespace {

inline bool Empty(const char *s) { return !s || !*s; }

// One looked-up name: its two composed variable names and their cached switches.
// Entries are never moved, so each switch's name pointer stays valid.
struct Lookup {
  Lookup(const std::string &n, const std::string &p, const std::string &qn, const std::string &pn)
      : name(n), prefix(p), quillon_name(qn), prefixed_name(pn), quillon(quillon_name.c_str()),
        prefixed(prefixed_name.c_str()) {}
  // These strings must stay declared before the switches: members are built in declaration order,
  // and each switch's constructor takes the c_str() of a finished string.
  const std::string name, prefix, quillon_name, prefixed_name;
  EnvSwitch quillon, prefixed;
};

// Held by HostGetenv through the search, the insertion and the reading of the values, so two
// threads cannot add the same entry twice.
std::mutex s_lookup_lock;
std::deque<std::unique_ptr<Lookup>> s_lookups;

std::string Composed(const char *a, const char *b) {
  char buf[96];  // cut at 95 characters
  std::snprintf(buf, sizeof buf, "%s_%s", a, b);
  return buf;
}

// A variable that is set but empty counts as unset, which lets HostGetenv go on to the prefixed
// name.
const char *NonEmpty(EnvSwitch &s) {
  const char *v = s.value();
  return Empty(v) ? nullptr : v;
}

}  // namespace

extern "C" {

bool quillon_desktop_check_descriptor(const DesktopGameDescriptor *game) {
  if (game && game->game_info && !Empty(game->display_name)) return true;
  std::fprintf(stderr, "quillon_desktop_main: descriptor needs display_name and game_info\n");
  return false;
}

// A null descriptor is stored but leaves the titles, rate and frame size as they were.
// display_name is formatted without a test here, so quillon_desktop_check_descriptor has to accept
// the descriptor first. The window title is composed before it is handed over as the error box's
// title.
void quillon_desktop_apply_descriptor(const DesktopGameDescriptor *game) {
  g_game = game;
  if (!game) return;
  if (!Empty(game->window_title))
    std::snprintf(g_window_title, sizeof g_window_title, "%s", game->window_title);
  else
    std::snprintf(g_window_title, sizeof g_window_title, "%s (Recompiled)", game->display_name);
  if (!Empty(game->launcher_title))
    std::snprintf(g_launcher_title, sizeof g_launcher_title, "%s", game->launcher_title);
  else
    std::snprintf(g_launcher_title, sizeof g_launcher_title, "%s - Launcher", game->display_name);
  g_simulation_hz = quillon_desktop_simulation_hz(game);
  g_snes_width = quillon_desktop_initial_frame_width(game);
  g_snes_height = quillon_desktop_initial_frame_height(game);
  host_die_set_message_box(host_show_error_box, g_window_title);
}

double quillon_desktop_simulation_hz(const DesktopGameDescriptor *game) {
  return game && game->simulation_hz > 0 ? game->simulation_hz : kDesktopDefaultSimulationHz;
}

int quillon_desktop_pad_seats(const DesktopGameDescriptor *game) {
  const int n = game ? game->pad_seats : 0;
  return n < 3 ? 2 : n > 8 ? 8 : n;
}

// Unlike quillon_desktop_pad_seats this has no upper limit: a field of 10 gives 10 here and 8
// there, and a field of 0 gives 1 here and 2 there.
int quillon_desktop_launcher_pad_seats(const DesktopGameDescriptor *game) {
  const int n = game ? game->pad_seats : 0;
  return n < 2 ? 1 : n;
}

int quillon_desktop_initial_frame_width(const DesktopGameDescriptor *game) {
  return game && game->frame_width >= 1 ? game->frame_width : kDesktopDefaultFrameWidth;
}

int quillon_desktop_initial_frame_height(const DesktopGameDescriptor *game) {
  return game && game->frame_height >= 1 ? game->frame_height : kDesktopDefaultFrameHeight;
}

int quillon_desktop_window_width(const DesktopGameDescriptor *game, int frame_width) {
  if (game && game->window_width) {
    const int w = game->window_width(frame_width);
    if (w > 0) return w;  // a window cannot be zero wide
  }
  // Five quarters of the frame width, with the 2 rounding to the nearest whole number: 256 gives
  // 1282 / 4 = 320, and 258 gives 1292 / 4 = 323 for an exact 322.5.
  return (5 * frame_width + 2) / 4;
}

int quillon_desktop_window_height(const DesktopGameDescriptor *game) {
  if (game && game->window_height) {
    const int h = game->window_height();
    if (h > 0) return h;
  }
  return 240;
}

// The margin of one side, rounded down: a 400-wide frame gives 72, a 399-wide one 71. Returning
// early at 256 or less keeps it from going negative.
int quillon_desktop_side_margin(const DesktopGameDescriptor *game, int frame_width) {
  if (!game || !game->adaptive_widescreen || frame_width <= 256) return 0;
  return (frame_width - 256) / 2;
}

int quillon_desktop_max_frame_width(const DesktopGameDescriptor *game) {
  return game && game->adaptive_widescreen ? 800 : 1024;
}

const char *quillon_desktop_version(const DesktopGameDescriptor *game) {
  return game && !Empty(game->version) ? game->version : "dev";
}

const char *quillon_desktop_aspect_label(const DesktopGameDescriptor *game) {
  return game && !Empty(game->aspect_label) ? game->aspect_label : "Aspect ratio";
}

const char *quillon_desktop_rom_hint(const DesktopGameDescriptor *game) {
  if (game && !Empty(game->rom_hint)) return game->rom_hint;
  return "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not "
         "change which dump it is.";
}

// A null catalog gives 0 even when the count field is positive, so a caller such as
// HostPrepareRomCatalog can index rom_catalog up to this count without testing the pointer.
int quillon_desktop_rom_catalog_count(const DesktopGameDescriptor *game) {
  return game && game->rom_catalog && game->rom_catalog_count > 0 ? game->rom_catalog_count : 0;
}

int quillon_desktop_frame_width(void) { return g_snes_width > 0 ? g_snes_width : kDesktopDefaultFrameWidth; }
int quillon_desktop_frame_height(void) { return g_snes_height > 0 ? g_snes_height : kDesktopDefaultFrameHeight; }

void quillon_desktop_request_clock_reset(void) { g_reset_clock = 1; }

void quillon_desktop_set_widescreen(int on) {
  g_config.widescreen = on != 0;
  WriteConfigFile(g_active_config_file);
}

// With the prefix "ABC", an empty QUILLON_X and ABC_X set to 1, asking for "X" gives "1"; a filled
// QUILLON_X would win.
const char *HostGetenv(const char *name) {
  if (!name) return nullptr;
  const std::string prefix = g_game && !Empty(g_game->env_prefix) ? g_game->env_prefix : "";
  std::lock_guard<std::mutex> hold(s_lookup_lock);
  Lookup *hit = nullptr;
  // The prefix is part of the key because the second variable name is built from it: after a
  // change of game, the same name gets its own entry instead of the former game's.
  for (auto &l : s_lookups)
    if (l->name == name && l->prefix == prefix) {
      hit = l.get();
      break;
    }
  if (!hit) {
    // Without a prefix the second switch is built on an empty name, and the return below comes
    // before it could be read.
    s_lookups.push_back(std::make_unique<Lookup>(name, prefix, Composed("QUILLON", name),
                                                 prefix.empty() ? std::string() : Composed(prefix.c_str(), name)));
    hit = s_lookups.back().get();
  }
  if (const char *v = NonEmpty(hit->quillon)) return v;
  if (prefix.empty()) return nullptr;
  return NonEmpty(hit->prefixed);
}

}  // extern "C"

// A null answer is kept like any other, so an unset switch costs no lookup per frame either. The
// generation is read before HostGetenv runs, so a reset arriving during the lookup still makes the
// next call ask again. The members are written without a lock, so one object belongs to one
// thread.
const char *HostFrameSwitch::value() {
  const uint32_t now = g_env_switch_generation.load(std::memory_order_relaxed);
  if (now != generation_ || g_game != game_) {
    generation_ = now;
    game_ = g_game;
    value_ = HostGetenv(name_);
  }
  return value_;
}
