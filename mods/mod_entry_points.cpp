// The flat entry points over the runtime's classes; each one is an exception
// boundary.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "mods/mod_boundary.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_validation.h"
#include "mods/plugin_registry.h"

namespace {

using namespace Quillon;

// Leaves an empty string behind for callers that ignore the result. A null buffer or zero size is
// skipped, since there is no byte to write.
void Clear(char *out, uint32_t size) {
  if (out && size) out[0] = 0;
}

// Copies text with its terminator when it fits whole.
bool CopyWhole(const std::string &text, char *out, uint32_t size) {
  // The length has to be below size, not equal, to leave room for the terminator: a 7-character
  // path needs 8 bytes. Nothing is cut to fit, as a shortened path would name something else.
  // Empty text also counts as failure.
  if (text.empty() || text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// The feature of the package's selected version; false when either id is
// null, the runtime is not initialised or there is no such version or feature.
bool FindSelected(const char *package_id, const char *feature_id, const Package **package,
                  const Feature **feature) {
  // The ids are tested before state() is used. *package may be set even when the answer is false,
  // if the package is found but the feature is not, so callers go by the result.
  if (!package_id || !feature_id) return false;
  Runtime &rt = state();
  if (!rt.initialized) return false;
  *package = selected_package(rt, package_id);
  *feature = *package ? find_feature(**package, feature_id) : nullptr;
  return *feature != nullptr;
}

}  // namespace

extern "C" {

int snes_mod_register_activation_plugin(const char *id, SnesModPluginFn activate) {
  return mod_boundary_flag("snes_mod_register_activation_plugin", [&] { return register_plugin(id, activate, false); });
}

int snes_mod_register_presentation_plugin(const char *id, SnesModPluginFn activate) {
  return mod_boundary_flag("snes_mod_register_presentation_plugin", [&] { return register_plugin(id, activate, true); });
}

int snes_mod_register_reset_callback(SnesModPluginFn fn) {
  return mod_boundary_flag("snes_mod_register_reset_callback", [&] { return add_callback(reset_callbacks(), fn); });
}

int snes_mod_register_frame_callback(SnesModPluginFn fn) {
  return mod_boundary_flag("snes_mod_register_frame_callback", [&] { return add_callback(frame_callbacks(), fn); });
}

int snes_mod_register_apu_write_callback(SnesModApuWriteFn fn) {
  return mod_boundary_flag("snes_mod_register_apu_write_callback", [&] { return add_apu_write_callback(fn); });
}

int snes_mod_request_synthetic_sram_c(uint32_t size) {
  return mod_boundary_flag("snes_mod_request_synthetic_sram_c", [&] { return request_synthetic_sram(size); });
}

void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision *entries, int32_t count) {
  // Keeps the caller's pointer and copies no entries, so the array has to stay alive while the
  // catalog is in use. A null array or a count of zero or less both end as a null pointer with
  // count 0. The generation grows on every call, even for the same table.
  RomCatalog &catalog = rom_catalog();
  catalog.entries = count > 0 ? entries : nullptr;
  catalog.count = (count > 0 && entries) ? count : 0;
  catalog.generation++;
}

int snes_mod_runtime_initialize_c(const char *mods_dir, const char *game_id, const char *rom_sha256) {
  return mod_boundary_flag("snes_mod_runtime_initialize_c", [&] {
    // Services are installed before initialisation runs. Null arguments become "mods" for the
    // folder and empty strings for the game and digest.
    install_runtime_services();
    return mod_runtime_initialize(mods_dir ? mods_dir : "mods", game_id ? game_id : "",
                                  rom_sha256 ? rom_sha256 : "", nullptr);
  });
}

int snes_mod_runtime_commit_c(const char *rom_path) {
  return mod_boundary_flag("snes_mod_runtime_commit_c",
               [&] { return mod_runtime_commit(rom_path ? rom_path : "", nullptr); });
}

void snes_mod_runtime_activate_plugins_c(void) {
  mod_boundary_void("snes_mod_runtime_activate_plugins_c", [] { mod_runtime_activate_plugins(); });
}

// The pointer belongs to the runtime's own string, so it holds only until last_error changes; copy
// the text to keep it.
const char *snes_mod_runtime_last_error_c(void) { return state().last_error.c_str(); }

int snes_mod_runtime_take_notice_c(char *out, uint32_t out_size) {
  Clear(out, out_size);
  return mod_boundary_flag("snes_mod_runtime_take_notice_c", [&] {
    Runtime &rt = state();
    if (rt.notices.empty()) return false;
    // The front notice is copied before erase destroys it. Text longer than the buffer is cut, and
    // a null buffer still takes the notice off the list, so each successful call removes one.
    if (out && out_size) std::snprintf(out, out_size, "%s", rt.notices.front().c_str());
    rt.notices.erase(rt.notices.begin());
    return true;
  });
}

int snes_mod_runtime_begin_temporary_c(void) {
  return mod_boundary_flag("snes_mod_runtime_begin_temporary_c", [] { return mod_runtime_begin_temporary(); });
}

void snes_mod_runtime_end_temporary_c(void) {
  mod_boundary_void("snes_mod_runtime_end_temporary_c", [] { mod_runtime_end_temporary(); });
}

int snes_mod_runtime_feature_enabled_c(const char *package_id, const char *feature_id) {
  return mod_boundary_flag("snes_mod_runtime_feature_enabled_c", [&] {
    const Package *p = nullptr;
    const Feature *f = nullptr;
    // The lookup comes first: p and f are dereferenced only when both were found.
    return FindSelected(package_id, feature_id, &p, &f) && feature_state(state(), *p, *f);
  });
}

int snes_mod_runtime_feature_option_value_c(const char *package_id, const char *feature_id, const char *option_id,
                                            char *out, uint32_t out_size) {
  return mod_boundary_flag("snes_mod_runtime_feature_option_value_c", [&] {
    const Package *p = nullptr;
    const Feature *f = nullptr;
    if (!option_id || !out || out_size == 0 || !FindSelected(package_id, feature_id, &p, &f)) return false;
    const Option *o = find_option(*p, feature_id, option_id);
    if (!o) return false;
    // snprintf cuts a value that does not fit and the call still answers 1, unlike the path
    // functions, which answer 0.
    std::snprintf(out, out_size, "%s", option_value(state(), *p, *f, *o).c_str());
    return true;
  });
}

int snes_mod_runtime_resource_path_c(const char *package_id, const char *feature_id, const char *resource_id,
                                     char *out, uint32_t out_size) {
  Clear(out, out_size);
  return mod_boundary_flag("snes_mod_runtime_resource_path_c", [&] {
    const Package *p = nullptr;
    const Feature *f = nullptr;
    if (!resource_id || !out || out_size == 0 || !FindSelected(package_id, feature_id, &p, &f)) return false;
    const Resource *r = find_resource(*p, feature_id, resource_id);
    // A resource with an empty path answers 0 as well, because CopyWhole refuses empty text.
    return r && CopyWhole(resource_path(state(), *p, *f, *r), out, out_size);
  });
}

int snes_mod_runtime_package_root_c(const char *package_id, const char *version, char *out, uint32_t out_size) {
  Clear(out, out_size);
  return mod_boundary_flag("snes_mod_runtime_package_root_c", [&] {
    if (!package_id || !out || out_size == 0) return false;
    Runtime &rt = state();
    if (!rt.initialized) return false;
    const Package *p = nullptr;
    // A named version is looked up among the installed ones whether or not it is selected; null or
    // an empty string asks for the selected one. An unknown version leaves p null, which the
    // return turns into 0.
    if (version && *version) {
      auto installed = rt.packages.find(package_id);
      if (installed == rt.packages.end()) return false;
      auto v = installed->second.find(version);
      if (v != installed->second.end()) p = &v->second;
    } else {
      p = selected_package(rt, package_id);
    }
    return p && CopyWhole(p->root.string(), out, out_size);
  });
}

}  // extern "C"
