// The host state that the descriptor sets up, the defaults derived from the
// descriptor, and the small host API that game code may call at any time:
// frame size, clock-reset request and the prefixed environment lookup.
// (Die lives in host/base/die.h, MonotonicSeconds in host/base/monotonic_clock.h and
// MkDir in host/base/paths.h, below the runtime.)
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/desktop_game.h"

extern "C" {

constexpr double kDesktopDefaultSimulationHz = 60.098811862;
constexpr int kDesktopDefaultFrameWidth = 256;
constexpr int kDesktopDefaultFrameHeight = 224;

// Host state; the descriptor stays in g_game until the process ends.
extern const DesktopGameDescriptor *g_game;
extern char g_window_title[128];
extern char g_launcher_title[160];
extern double g_simulation_hz;
extern int g_snes_width;
extern int g_snes_height;
extern uint8_t g_reset_clock;              // consumed by the frame loop
extern const char *g_active_config_file;   // --config path, or null
extern const char *g_program_path;         // the first command-line argument, or null

// True for a descriptor with a display name and a game record; otherwise prints
// "quillon_desktop_main: descriptor needs display_name and game_info" (the
// caller returns 2).
bool quillon_desktop_check_descriptor(const DesktopGameDescriptor *game);
// Keeps the descriptor in g_game and derives the titles (also Die's box
// title), the simulation rate and the frame size from it.
void quillon_desktop_apply_descriptor(const DesktopGameDescriptor *game);

// Descriptor fields with their defaults (a null descriptor gives the defaults).
double quillon_desktop_simulation_hz(const DesktopGameDescriptor *game);
// Seats the host maps: below 3 gives 2, above 8 gives 8.
int quillon_desktop_pad_seats(const DesktopGameDescriptor *game);
// The seat count handed to the launcher: the field with anything below 2 raised to 1.
int quillon_desktop_launcher_pad_seats(const DesktopGameDescriptor *game);
int quillon_desktop_initial_frame_width(const DesktopGameDescriptor *game);
int quillon_desktop_initial_frame_height(const DesktopGameDescriptor *game);
// Unscaled window size: the hooks when they answer above 0, else
// (5 x frame width + 2) / 4 and 240.
int quillon_desktop_window_width(const DesktopGameDescriptor *game, int frame_width);
int quillon_desktop_window_height(const DesktopGameDescriptor *game);
// Widescreen side margin for a frame width: (width - 256) / 2 under
// adaptive_widescreen, else 0. The widest frame accepted: 800 under
// adaptive_widescreen, else 1,024.
int quillon_desktop_side_margin(const DesktopGameDescriptor *game, int frame_width);
int quillon_desktop_max_frame_width(const DesktopGameDescriptor *game);
const char *quillon_desktop_version(const DesktopGameDescriptor *game);       // "dev"
const char *quillon_desktop_aspect_label(const DesktopGameDescriptor *game);  // "Aspect ratio"
const char *quillon_desktop_rom_hint(const DesktopGameDescriptor *game);
int quillon_desktop_rom_catalog_count(const DesktopGameDescriptor *game);     // below 1: 0

// The current frame size (256 by 224 while none is known).
int quillon_desktop_frame_width(void);
int quillon_desktop_frame_height(void);
// Asks the frame loop to re-base its fixed-step clock (after work that stalled it).
void quillon_desktop_request_clock_reset(void);
// Stores the Widescreen setting (on nonzero) and rewrites the active
// config.ini (g_active_config_file, or config.ini in the working folder) at once.
void quillon_desktop_set_widescreen(int on);

// A host switch: "QUILLON_<name>" when set and not empty, else
// "<env_prefix>_<name>" the same way when the descriptor names a prefix, else
// null. Composed names are cut at 95 characters. Values are read once and
// cached (env_switch_reset makes the cache forget); the text stays valid until then.
const char *HostGetenv(const char *name);

// The descriptor's expected identity in binary form, decoded at start-up: set
// only when rom_sha256 is exactly 64 and rom_crc32 exactly 8 hexadecimal digits.
extern uint8_t g_rom_sha256[32];
extern uint32_t g_rom_crc32;
extern bool g_rom_identity_ok;
// Decodes the two texts; false (outputs cleared) on any other length or character.
bool quillon_desktop_decode_identity(const char *sha256_hex, const char *crc32_hex, uint8_t sha256[32],
                                     uint32_t *crc32);
// QUILLON_DEBUG_PORT's value is a whole number from 1 to 65535 in decimal,
// hexadecimal after 0x or octal after a leading 0.
bool quillon_desktop_debug_port_valid(const char *text);

// What the launcher before the game returns.
enum HostStartupAction : int32_t {
  kHostStartupLaunch = 0,    // play the ROM in `rom_out`
  kHostStartupQuit = 1,      // the player quit
  kHostStartupNoWindow = 2,  // the window could not open (or the picker self-test ran)
  kHostStartupRebuild = 3,   // a rebuild took over; it normally ends the process
};

// The launcher before the game, installed by a program that links the
// launcher: runs it seeded from config.ini with the initial ROM (may be empty)
// and returns a HostStartupAction, the settings already applied.
// `always_open`: this program cannot play (the setup form), so SkipLauncher
// does not skip it.
typedef int32_t (*HostStartupLauncherFn)(const char *initial_rom, char *rom_out, size_t rom_size);
void quillon_host_set_startup_launcher(HostStartupLauncherFn fn, bool always_open);

}  // extern "C"

// HostGetenv for a switch read every frame: asked again only when the switches
// are reset (env_switch_reset) or another game is installed, so a frame pays
// no lookup.
class HostFrameSwitch {
 public:
  explicit HostFrameSwitch(const char *name) : name_(name) {}
  const char *value();

 private:
  const char *name_;
  uint32_t generation_ = 0;  // the switches' generation starts at 1: the first call asks
  const DesktopGameDescriptor *game_ = nullptr;
  const char *value_ = nullptr;
};
