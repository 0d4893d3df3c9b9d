/*
 * Keeps the process-wide plug-in tables and links them to the console. Accessors return references
 * to function-local statics, so registration, the walks and the reset all work on the same
 * objects. The first use of a hook list, the plug-in map or the battery-RAM size also installs the
 * service functions; from then on the console's frame ticks and audio-port writes come in through
 * those and reach the registered callbacks. Exceptions from either path are caught at the service
 * function and reported.
 */
#include "mods/plugin_registry.h"

#include <algorithm>
#include <exception>

#include "mods/manifest_values.h"
#include "mods/mod_runtime.h"
#include "mods/translation/translation_engine.h"
#include "runtime/services/mod_services.h"

namespace Quillon {

namespace {

// The console calls these through its mod-service slots; each is a boundary.
void ServiceFrameTick() {
  // One try covers both steps, so a callback that throws also skips the later callbacks and the
  // translation for this frame.
  try {
    run_frame_callbacks();
    // The translation's passes follow the plug-ins, which may have written text.
    snes_text_xlate_on_frame_c();
  } catch (const std::exception &e) {
    mod_boundary_exception("snes_mod_runtime_frame_tick_c", e.what());
  } catch (...) {
    mod_boundary_exception("snes_mod_runtime_frame_tick_c", "unknown exception");
  }
}

int ServiceFilterApuWrite(unsigned address, unsigned value) {
  try {
    return filter_apu_write(address, value) ? 1 : 0;
  } catch (const std::exception &e) {
    mod_boundary_exception("snes_mod_runtime_filter_apu_write_c", e.what());
  } catch (...) {
    mod_boundary_exception("snes_mod_runtime_filter_apu_write_c", "unknown exception");
  }
  // Reached only after an exception: the write then counts as not consumed.
  return 0;
}

int ServiceSyntheticSramSize() { return int(synthetic_sram_size()); }

void ServiceVramWrite(unsigned, unsigned) { xlate::on_vram_write(); }
int ServiceWatchesVram() { return xlate::watches_vram() ? 1 : 0; }

// Installed once, on the registry's first use.
struct ServicesInstaller {
  ServicesInstaller() { install_runtime_services(); }
};

// The static's constructor runs once, on the first call. It must not use the accessors below,
// which would re-enter this initialisation.
void EnsureInstalled() { static ServicesInstaller installer; }

template <typename Fn>
bool AddOnce(std::vector<Fn> &list, Fn fn) {
  if (!fn) return false;
  // A function listed already is not added again, yet the caller still gets true; only null gives
  // false.
  if (std::find(list.begin(), list.end(), fn) == list.end()) list.push_back(fn);
  return true;
}

}  // namespace

void install_runtime_services() {
  const ModRuntimeServices services{ServiceFrameTick, ServiceFilterApuWrite, ServiceSyntheticSramSize,
                                    ServiceVramWrite, ServiceWatchesVram};
  mod_services_install(&services);
}

std::map<std::string, RegisteredPlugin> &registered_plugins() {
  EnsureInstalled();
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

std::vector<PluginFn> &reset_callbacks() {
  EnsureInstalled();
  static std::vector<PluginFn> list;
  return list;
}

std::vector<PluginFn> &frame_callbacks() {
  EnsureInstalled();
  static std::vector<PluginFn> list;
  return list;
}

std::vector<ApuWriteFilterFn> &apu_write_callbacks() {
  EnsureInstalled();
  static std::vector<ApuWriteFilterFn> list;
  return list;
}

uint32_t &synthetic_sram_size() {
  EnsureInstalled();
  static uint32_t size = 0;
  return size;
}

// Unlike the other accessors, this one does not install the services.
RomCatalog &rom_catalog() {
  static RomCatalog catalog;
  return catalog;
}

// The installed service functions stay in place; they simply find empty lists afterwards.
void plugin_registry_reset() {
  registered_plugins().clear();
  reset_callbacks().clear();
  frame_callbacks().clear();
  apu_write_callbacks().clear();
  synthetic_sram_size() = 0;
  rom_catalog() = RomCatalog{};
}

bool register_plugin(const char *id, PluginFn activate, bool presentation) {
  if (!id || !activate || !valid_id(id)) return false;
  auto &plugins = registered_plugins();
  auto it = plugins.find(id);
  if (it == plugins.end()) {
    it = plugins.emplace(id, RegisteredPlugin{activate, false}).first;
  } else if (it->second.activate != activate) {
    return false;
  }
  // The flag is only ever raised: registering the same pair again with presentation false leaves
  // it set.
  if (presentation) it->second.presentation = true;
  return true;
}

bool add_callback(std::vector<PluginFn> &list, PluginFn fn) { return AddOnce(list, fn); }

bool add_apu_write_callback(ApuWriteFilterFn fn) { return AddOnce(apu_write_callbacks(), fn); }

bool request_synthetic_sram(uint32_t size) {
  // A power of two shares no bit with the number below it: 2048 & 2047 is 0, while 3072 & 3071 is
  // 2048 and is refused.
  if (size < 1024 || size > 131072 || (size & (size - 1)) != 0) return false;
  uint32_t &current = synthetic_sram_size();
  // Zero means nothing was asked for yet; repeating the same size succeeds.
  if (current != 0 && current != size) return false;
  current = size;
  return true;
}

void run_frame_callbacks() {
  // Index walk: a callback may register another one, which may grow the list.
  auto &list = frame_callbacks();
  // The size is read again on each turn, so a callback added during the walk still runs in this
  // tick.
  for (size_t i = 0; i < list.size(); i++)
    if (list[i]) list[i]();
}

bool filter_apu_write(uint32_t address, uint32_t value) {
  auto &list = apu_write_callbacks();
  for (size_t i = 0; i < list.size(); i++)
    if (list[i] && list[i](address, value) != 0) return true;
  return false;
}

}  // namespace Quillon
