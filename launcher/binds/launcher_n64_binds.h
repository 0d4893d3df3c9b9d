// The N64 profile's "input.cfg": two bindings per input for one keyboard
// device (0, "kb") and one pad device (1, "pad", shared by every gamepad).
// A binding is a kind and a value: 0 none (-1), 1 key (SDL scancode), 2 gamepad
// button, 3 axis+, 4 axis-, 5 raw joystick button, 6 joyaxis+, 7 joyaxis-.
// Loading never writes; every change rewrites the file.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kN64BindInputs = 18;

// "A" .. "STICK_RIGHT", null out of range.
const char *rui_n64_binds_input_name(int32_t input);
void rui_n64_binds_init(const char *path);
// Kind 0 and value -1 out of range.
void rui_n64_binds_get(const char *path, int32_t device, int32_t input, int32_t slot, int32_t *kind, int32_t *value);
void rui_n64_binds_set(const char *path, int32_t device, int32_t input, int32_t slot, int32_t kind, int32_t value);
void rui_n64_binds_reset_device(const char *path, int32_t device);
void rui_n64_binds_label(int32_t kind, int32_t value, char *out, int32_t size);
void rui_n64_binds_forget(void);  // tests

}  // extern "C"
