// The registry of the trusted plug-ins compiled into the program: plug-in id
// -> activation function (and whether it is a presentation plug-in), the
// reset, per-frame and audio-port-write hook lists, the one-shot synthetic
// battery-RAM request, and the host's ROM catalog. Every list is a
// function-local static, so registration from static constructors works
// whatever their order. Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/cart/rom_identity.h"

namespace Quillon {

using PluginFn = void (*)();
using ApuWriteFilterFn = int (*)(uint32_t address, uint32_t value);

struct RegisteredPlugin {
  PluginFn activate = nullptr;
  bool presentation = false;
};

std::map<std::string, RegisteredPlugin> &registered_plugins();
std::vector<PluginFn> &reset_callbacks();
std::vector<PluginFn> &frame_callbacks();
std::vector<ApuWriteFilterFn> &apu_write_callbacks();
uint32_t &synthetic_sram_size();

// Binds the id to the function; refuses null arguments, ids that break the id
// rule and an id already bound to another function.
bool register_plugin(const char *id, PluginFn activate, bool presentation);
// Appends the function unless it is null or listed already.
bool add_callback(std::vector<PluginFn> &list, PluginFn fn);
bool add_apu_write_callback(ApuWriteFilterFn fn);
// A power of two from 1,024 to 131,072; refuses a size other than one already asked for.
bool request_synthetic_sram(uint32_t size);

// The first frame callbacks in order; the thrown message ends the tick.
void run_frame_callbacks();
// True when a filter consumed the write (the walk ends there).
bool filter_apu_write(uint32_t address, uint32_t value);

// The host's ROM catalog (its entries are only passed on) and a counter bumped
// on every hand-over.
struct RomCatalog {
  const SnesRomRevision *entries = nullptr;
  int32_t count = 0;
  uint32_t generation = 0;
};
RomCatalog &rom_catalog();

// Empties the registry, the hook lists, the synthetic battery-RAM request and
// the ROM catalog (tests, between one test and the next).
void plugin_registry_reset();

// Points the console's mod-service calls (frame tick, audio-port filter,
// synthetic battery RAM) at this runtime. Runs on the registry's first use;
// calling it again does no harm.
void install_runtime_services();

}  // namespace Quillon
