// The PlayStation, SNES and N64 gamepads in the gamepad mapping store: one
// spec each, and thin per-console entry points over the store's operations.
#pragma once
#include <cstdint>

#include "launcher/binds/launcher_pad_binds.h"

extern "C" {

extern const RuiPadSpec kPsxPadSpec;
extern const RuiPadSpec kSnesPadSpec;
extern const RuiPadSpec kN64PadSpec;
extern const char *const kPsxSeed;
extern const char *const kSnesSeed;
extern const char *const kN64Seed;

#define RUI_CONSOLE_PAD_DECLS(prefix, label_name)                                                               \
  void prefix##_init(const char *path);                                                                        \
  void prefix##_##label_name(const char *path, const char *guid, int32_t input, char *out, int32_t out_size);  \
  void prefix##_set(const char *path, const char *guid, int32_t input, int32_t kind, int32_t sdl_index,        \
                    int32_t value);                                                                            \
  void prefix##_reset(const char *path, const char *guid);                                                     \
  void prefix##_remember(const char *path, const char *guid, const char *name, int32_t deadzone);              \
  void prefix##_save_profile(const char *path, const char *guid, const char *name, int32_t custom,             \
                             int32_t deadzone);                                                                \
  void prefix##_rename(const char *path, const char *guid, const char *name);                                  \
  void prefix##_delete(const char *path, const char *guid);                                                    \
  int32_t prefix##_known_count(const char *path);                                                              \
  int prefix##_known_at(const char *path, int32_t index, char *guid_out, int32_t guid_size, char *name_out,    \
                        int32_t name_size);                                                                    \
  void prefix##_name(const char *path, const char *guid, char *out, int32_t out_size);                         \
  int prefix##_name_is_custom(const char *path, const char *guid);                                             \
  int32_t prefix##_deadzone(const char *path, const char *guid);

RUI_CONSOLE_PAD_DECLS(rui_psx_pad_binds, label)
RUI_CONSOLE_PAD_DECLS(rui_snes_pad_binds, label)
RUI_CONSOLE_PAD_DECLS(rui_n64_pad_binds, source)

// "input.ini" beside the N64 binding file.
void rui_n64_pad_binds_path(const char *binding_path, char *out, int32_t out_size);
// The SDL gamepad name for a config.ini token ("Lb" -> "leftshoulder"), or null.
const char *rui_snes_pad_binds_legacy_token(const char *token);
// The store's input for a SNES UI row 0..11, else -1.
int rui_snes_pad_binds_index_from_ui(int32_t row);

}  // extern "C"
