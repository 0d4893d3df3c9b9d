// The gamepad mapping store: for one console's pad, a default mapping from its
// buttons to SDL gamepad inputs and one mapping per physical gamepad (keyed by
// GUID, with a name, a custom-name flag and a dead zone), in "input.ini" which
// the game's runtime reads too. Generic over a constant RuiPadSpec record; up to four
// specs at once, sixteen gamepads each. Every change rewrites the file whole,
// keeping sections it does not own.
#pragma once
#include <cstdint>

extern "C" {

constexpr int RUI_PAD_MAX_STORES = 4;
constexpr int kRuiPadMaps = 16;
constexpr int kRuiPadInputs = 24;

struct RuiPadSpec {
  const char *const *keys;      // ini key per console input, lower case
  const char *const *defaults;  // default SDL gamepad token per input
  int32_t count;                // inputs; the first 24 are used
  int32_t cardinal_count;       // direction rows tested for duplicates
  int32_t default_deadzone;     // percent
  int32_t key_width;            // <= 0: the longest key, at least 11
  const char *seed;             // head of a new file
  const char *const *legacy_probe;  // null-terminated line prefixes a current file has, or null
  int32_t first_cardinal;
};

struct RuiPadMap {
  char guid[40];
  char name[64];
  int32_t name_custom;
  int32_t deadzone;
  char tokens[kRuiPadInputs][48];
  int32_t used;
};

struct RuiPadStore {
  const RuiPadSpec *spec;
  char default_tokens[kRuiPadInputs][48];
  RuiPadMap maps[kRuiPadMaps];
  char path[1024];
  int32_t loaded;
};

void rui_pad_binds_init(const RuiPadSpec *spec, const char *path);
void rui_pad_binds_label(const RuiPadSpec *spec, const char *path, const char *guid, int32_t input, char *out,
                         int32_t out_size);
void rui_pad_binds_set(const RuiPadSpec *spec, const char *path, const char *guid, int32_t input, int32_t kind,
                       int32_t sdl_index, int32_t value);
void rui_pad_binds_reset(const RuiPadSpec *spec, const char *path, const char *guid);
void rui_pad_binds_remember(const RuiPadSpec *spec, const char *path, const char *guid, const char *name,
                            int32_t deadzone);
void rui_pad_binds_save_profile(const RuiPadSpec *spec, const char *path, const char *guid, const char *name,
                                int32_t custom, int32_t deadzone);
void rui_pad_binds_rename(const RuiPadSpec *spec, const char *path, const char *guid, const char *name);
void rui_pad_binds_delete(const RuiPadSpec *spec, const char *path, const char *guid);
int32_t rui_pad_binds_known_count(const RuiPadSpec *spec, const char *path);
int rui_pad_binds_known_at(const RuiPadSpec *spec, const char *path, int32_t index, char *guid_out,
                           int32_t guid_size, char *name_out, int32_t name_size);
void rui_pad_binds_name(const RuiPadSpec *spec, const char *path, const char *guid, char *out, int32_t out_size);
int rui_pad_binds_name_is_custom(const RuiPadSpec *spec, const char *path, const char *guid);
int32_t rui_pad_binds_deadzone(const RuiPadSpec *spec, const char *path, const char *guid);
void rui_pad_binds_sibling_path(const char *base, const char *file, char *out, int32_t out_size);
// Frees every store (tests).
void rui_pad_binds_reset_all(void);

}  // extern "C"
