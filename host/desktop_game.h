// The game's description of itself to the desktop host: one constant record
// (the game glue's kGameHost) handed to quillon_desktop_main, the host's single
// entry point. The host only reads it. Texts are NUL-terminated UTF-8 and
// "empty" means null or a first byte of 0; a null hook means the feature is
// absent and the host uses its default.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cart/rom_identity.h"

extern "C" {

struct RtlGameInfo;                 // the runtime's game record
struct RecompLauncherCConfig;       // the launcher's configuration
struct RecompLauncherCModProvider;  // the launcher's mod provider table

// Handed to the frame_info hook after every simulated frame.
struct DesktopFrameInfo {
  uint32_t frame;          // counting from 1
  uint32_t reserved0;      // always 0
  double seconds;          // since the loop's clock origin
  double work_seconds;     // spent since this iteration started its guest work (0 in netplay)
  int32_t audio_rate_hz;   // 0 while sound is off
  uint32_t reserved1;      // always 0
};

struct DesktopGameDescriptor {
  const char *display_name;    // required
  const char *window_title;    // default "%s (Recompiled)"
  const char *launcher_title;  // default "%s - Launcher" (ASCII: a window system reading the title as Latin-1 shows it as written)
  const char *region;          // launcher subtitle "(%s)"
  const char *rom_filename;    // searched for beside the executable
  const char *rom_sha256;      // 64 hexadecimal digits; empty: identity checks off
  const char *rom_crc32;       // 8 hexadecimal digits
  const char *mod_game_id;     // empty: no mod runtime
  const char *version;         // default "dev"
  const char *env_prefix;      // second prefix of HostGetenv
  const char *sram_path;       // the pre-game launcher's clear-save target
  const char *default_config_ini;  // text of a new config.ini
  const RtlGameInfo *game_info;    // required
  int32_t pad_seats;               // below 3: 2; above 8: 8
  uint32_t launcher_widescreen;
  uint32_t launcher_msu1;
  double simulation_hz;            // not above 0: 60.098811862
  int32_t frame_width;             // below 1: 256
  int32_t frame_height;            // below 1: 224
  uint32_t adaptive_widescreen;
  uint32_t state_menu_keys;
  uint32_t offer_display_aspect;
  uint32_t offer_shader;
  void *(*create_spc_player)(void);
  const RecompLauncherCModProvider *(*launcher_mod_provider)(void);
  void (*after_config)(void);
  void (*rom_loaded)(const uint8_t *rom, uint32_t size);
  void (*reset)(void);
  void (*before_frame)(void);
  void (*frame_info)(const DesktopFrameInfo *info);
  int32_t (*keep_schedule)(void);
  void (*frame_size)(int output_width, int output_height, int *frame_width, int *frame_height);
  void (*before_draw)(uint32_t frame);
  void (*after_draw)(uint32_t *host_frame, uint32_t frame);
  int32_t (*custom_present)(uint32_t *dst, size_t dst_pitch, const uint32_t *host_frame, int width, int height,
                            double blend_alpha);
  double (*presentation_rate)(double display_hz);
  int32_t (*window_width)(int frame_width);
  int32_t (*window_height)(void);
  void (*viewport)(int frame_width, int frame_height, int drawable_width, int drawable_height, int *x, int *y,
                   int *w, int *h);
  const char *const *aspect_choices;
  int32_t aspect_choice_count;  // only above 0 counts
  const char *aspect_label;     // default "Aspect ratio"
  const char *aspect_help;
  const char *const *accepted_sha1;
  int32_t accepted_sha1_count;
  uint32_t rewind_keys;
  uint32_t ingame_launcher;
  int32_t (*configure_launcher)(RecompLauncherCConfig *config);
  int32_t (*netplay_prepare)(int32_t from_lobby, char *why, size_t why_size);
  int32_t (*netplay_ready)(char *why, size_t why_size);
  void (*shutdown)(void);
  const SnesRomRevision *rom_catalog;
  int32_t rom_catalog_count;  // below 1 counts as 0
  const char *rom_hint;
};

// The host's entry point, called once by the program's main; returns the
// process exit status (0 normal end, 1 start-up or restart failure, 2 bad
// descriptor or command line, 3 input script failed).
int quillon_desktop_main(const DesktopGameDescriptor *game, int argc, char **argv);

}  // extern "C"
