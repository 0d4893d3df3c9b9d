/*
 * Edits the pak, memory card, solar and optimisation state held in LauncherModel. Pak edits pass a
 * port check that also asks the model how many ports it has, and card edits pass a two-slot check.
 * Setting a path copies it into a fixed array and then deals with what was known about the
 * previous file: a new cartridge drops its cached details, while a new card is inspected at once.
 * Creating a card goes through the same path setter, so both routes leave the slot in the same
 * state.
 */
#include "launcher/model/launcher_model_hardware.h"

#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_memcard_format.h"
#include "launcher/model/launcher_model.h"

namespace {

// The fixed limit of 4 holds whatever launcher_model_pak_ports returns, and the null test comes
// first so the model is not read without one.
bool port_ok(const LauncherModel *m, int32_t port) {
  return m && port >= 0 && port < 4 && port < launcher_model_pak_ports(m);
}
bool slot_ok(const LauncherModel *m, int32_t slot) { return m && slot >= 0 && slot < 2; }

// N is deduced from the destination array, so a plain pointer does not compile here. Longer text
// is cut to N - 1 characters and still terminated; null becomes an empty string.
template <size_t N>
void copy_cut(char (&dst)[N], const char *src) {
  snprintf(dst, N, "%s", src ? src : "");
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

extern "C" {

int launcher_model_tpak_enabled(const LauncherModel *m, int32_t port) {
  if (!port_ok(m, port)) return 0;
  const int32_t state = m->settings.tpak_enabled[port];
  return (state == 1 || (state == 0 && m->settings.tpak_rom[port][0])) ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel *m, int32_t port) {
  if (!port_ok(m, port)) return;
  // Flips the effective state, not the stored one: state 0 with a cartridge counts as on, so it
  // becomes -1. The automatic state 0 comes back through launcher_model_clear_tpak.
  m->settings.tpak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

void launcher_model_set_tpak_rom(LauncherModel *m, int32_t port, const char *path) {
  if (!port_ok(m, port) || !path) return;
  copy_cut(m->settings.tpak_rom[port], path);
  m->tpak_cart_valid[port] = 0;  // the host inspects the new cartridge
  m->tpak_cart[port] = LauncherTpakCart{};
}

void launcher_model_set_tpak_save(LauncherModel *m, int32_t port, const char *path) {
  if (!port_ok(m, port) || !path) return;
  copy_cut(m->settings.tpak_save[port], path);
}

void launcher_model_clear_tpak(LauncherModel *m, int32_t port) {
  if (!port_ok(m, port)) return;
  m->settings.tpak_rom[port][0] = '\0';
  m->settings.tpak_save[port][0] = '\0';
  // Zero rather than -1, so choosing a cartridge later turns the pak on by itself.
  m->settings.tpak_enabled[port] = 0;
  m->tpak_cart_valid[port] = 0;
  m->tpak_cart[port] = LauncherTpakCart{};
}

uint32_t launcher_model_memcard_blocks_used(const LauncherModel *m, int32_t slot) {
  if (!slot_ok(m, slot) || !m->memcard_inspected[slot]) return 0;
  // Keeps the low 15 bits, one per data block: 0x8007 gives 0x0007, blocks 1 to 3 in use.
  return m->memcard_properties[slot] & 0x7FFFu;
}

void launcher_model_toggle_memcard(LauncherModel *m, int32_t slot) {
  if (!slot_ok(m, slot)) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] ? 0 : 1;
}

void launcher_model_set_memcard_path(LauncherModel *m, int32_t slot, const char *path) {
  if (!slot_ok(m, slot) || !path) return;
  copy_cut(m->settings.memcard_path[slot], path);
  // The inspection receives just the model and slot, so the path must already be stored.
  lm_inspect_memcard(m, slot);
}

int launcher_model_new_memcard(LauncherModel *m, int32_t slot, const char *path) {
  if (!slot_ok(m, slot) || !path || !*path) return -1;
  // Formatting comes before any change to the model, so a failure leaves the slot's current card
  // and switch as they were.
  if (recompui_memcard_format_file(path) != 0) {
    fprintf(stderr, "[launcher] could not write a new memory card at %s\n", path);
    return -1;
  }
  launcher_model_set_memcard_path(m, slot, path);
  // The path setter does not touch the switch, so a new card is turned on here.
  m->settings.memcard_enabled[slot] = 1;
  return 0;
}

void launcher_model_request_pgo_optimize(LauncherModel *m) {
  if (m && m->pgo_optimize && !m->job_running) m->confirm_pgo = 1;
}

void launcher_model_set_solar_source(LauncherModel *m, int32_t source) {
  if (m) m->settings.solar_source = source ? 1 : 0;
}
void launcher_model_set_solar_manual_step(LauncherModel *m, int32_t step) {
  // Out-of-range steps are pulled to the nearest end: 12 is stored as 8 and -1 as 0.
  if (m) m->settings.solar_level = clamp(step, 0, 8);
}
void launcher_model_set_solar_zip(LauncherModel *m, const char *zip) {
  if (m && zip) copy_cut(m->settings.solar_postal_code, zip);
}
void launcher_model_set_solar_country(LauncherModel *m, const char *country) {
  if (m && country) copy_cut(m->settings.solar_country, country);
}
void launcher_model_set_solar_full_sun(LauncherModel *m, int32_t watts) {
  if (m) m->settings.solar_full_sun = clamp(watts, 300, 1200);
}

}  // extern "C"
