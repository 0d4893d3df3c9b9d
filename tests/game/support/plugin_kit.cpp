/*
 * Supplies game tests with a cartridge image, a console running over it, and direct ways to poke
 * and inspect the runtime. Bytes planted in an image pass through build() into the console, after
 * which the free functions work on the runtime's process-wide state (g_ram, g_ppu, hooks, pads)
 * and not on a console object. Because that state outlives any one test, the console resets hooks
 * and pads at both ends of its life, and the registry probe swaps the plug-in lists out and back.
 */
#include "tests/game/support/plugin_kit.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "game/glue/plugin_hooks.h"
#include "game/glue/save_blocks.h"
#include "mods/plugin_registry.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/services/game_services.h"
#include "ppu/ppu.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/rom_builder.h"

namespace kit {

PluginImage::PluginImage() : bytes_(kImageSize, 0xFF) {}

PluginImage::PluginImage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { bytes_.resize(kImageSize, 0xFF); }

// The mask is applied per byte: $C50400 lands at offset $050400, and a run crossing the top of the
// image wraps to offset 0. Since bytes_ holds exactly 4 MiB, the masked index stays in range.
PluginImage &PluginImage::plant(uint32_t address, const std::vector<uint8_t> &bytes) {
  for (size_t i = 0; i < bytes.size(); i++) bytes_[(address + i) & 0x3FFFFF] = bytes[i];
  return *this;
}

// The free area is filled last and from the same address, so it overwrites expected bytes where a
// site has both.
PluginImage &PluginImage::plant(const ExpectedSite &site) {
  plant(site.address, site.expected);
  for (uint32_t i = 0; i < site.free_length; i++) bytes_[(site.address + i) & 0x3FFFFF] = 0xFF;
  return *this;
}

PluginImage &PluginImage::plant(const std::vector<ExpectedSite> &sites) {
  for (const ExpectedSite &s : sites) plant(s);
  return *this;
}

// The header goes only into the returned copy; at() and bytes() keep showing the image as planted.
std::vector<uint8_t> PluginImage::build() const {
  test_support::RomBuilder rom(test_support::RomLayout::kHiRom, kImageSize, 0xFF);
  rom.bytes_at(0, bytes_);
  // The code is a power of two in KiB: 1 KiB << 12 = 4 MiB.
  rom.header().rom_size_code = 0x0C;  // 4 MiB
  return rom.build();
}

void reset_hooks() {
  pre_opcode_hooks_reset();
  g_interp_bridge_pc_hook = nullptr;
  tnd::clear_hooks();
  tnd::set_after_load(nullptr);
  for (int seat = 0; seat < 8; seat++) RtlSetPadState(seat, 0);
}

PluginConsole::PluginConsole(const PluginImage &image, const RtlGameInfo *game) : PluginConsole(image.build(), game) {}

PluginConsole::PluginConsole(const std::vector<uint8_t> &whole_image, const RtlGameInfo *game) {
  // Must precede the console's construction, or it would wipe whatever that construction
  // registers.
  reset_hooks();
  console_ = std::make_unique<FrameConsole>(whole_image, game ? game : rtl_interpreted_game_info());
}

PluginConsole::~PluginConsole() {
  // Destroyed by hand because members otherwise die after this body, when the hooks have already
  // been reset.
  console_.reset();
  reset_hooks();
}

bool PluginConsole::loaded() const { return console_->loaded; }
void PluginConsole::run(int frames, uint32_t inputs) { console_->run(frames, inputs); }
void PluginConsole::draw() { g_rtl_game_info->draw_ppu_frame(); }
std::vector<uint32_t> &PluginConsole::pixels() { return console_->pixels; }

// An address with no ROM behind it reads as 0, the same as a real zero byte.
uint8_t PluginConsole::rom(uint32_t address) {
  const uint8_t *p = SnesRomPtr(address);
  return p ? *p : 0;
}

std::vector<uint8_t> PluginConsole::rom(uint32_t address, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; i++) bytes[i] = rom(address + uint32_t(i));
  return bytes;
}

bool ppu_set(const PpuFields &f) {
  if (!g_ppu) return false;
  auto reg = [](uint8_t &r, int v) {
    if (v >= 0) r = uint8_t(v);
  };
  reg(g_ppu->inidisp, f.inidisp);
  reg(g_ppu->obsel, f.obsel);
  reg(g_ppu->bgmode, f.bgmode);
  reg(g_ppu->tm, f.tm);
  reg(g_ppu->ts, f.ts);
  for (int i = 0; i < 4; i++) reg(g_ppu->bgsc[i], f.bgsc[i]);
  // Indices wrap to each table's size, so VRAM word 0x8000 is word 0. Colours below keep 15 bits:
  // 0xFFFF is stored as 0x7FFF.
  for (auto [i, v] : f.vram) g_ppu->vram[i & 0x7FFF] = v;
  for (auto [i, v] : f.cgram) g_ppu->cgram[i & 0xFF] = v & 0x7FFF;
  for (auto [i, v] : f.oam) g_ppu->oam[i & 0xFF] = v;
  for (auto [i, v] : f.high_oam) g_ppu->high_oam[i & 0x1F] = v;
  return true;
}

CpuState cpu_state(const CpuFields &f) {
  CpuState c{};
  c.a = f.a;
  c.x = f.x;
  c.y = f.y;
  c.s = f.s;
  c.d = f.d;
  c.db = f.db;
  c.pb = f.pb;
  c.flag_m = f.m;
  c.flag_x = f.xf;
  c.flag_e = f.e;
  c.flag_n = f.n;
  c.flag_v = f.v;
  c.flag_z = f.z;
  c.flag_c = f.c;
  c.flag_i = f.i;
  c.flag_d = f.dflag;
  // Shares the console's work RAM, so a hook's writes through this state show up in
  // PluginConsole::ram().
  c.ram = g_ram;
  return c;
}

void arrive_pc(uint32_t pc24, uint8_t m, uint8_t x) {
  if (g_interp_bridge_pc_hook) g_interp_bridge_pc_hook(pc24 & 0xFFFFFF, m, x);
}

Arrival arrive(uint32_t pc24, CpuState *cpu) {
  Arrival out;
  out.hooked = interp_hooks_detail::may_have_hook(pc24);
  // With a null cpu the caller still learns whether an address is hooked, but no hook runs.
  if (!out.hooked || !cpu) return out;
  Interp816 in{};
  sync_cpu_to_interp(cpu, &in);
  // Taken before the hooks move S. If S goes from $1FF0 to $1FED, the loop below reads $1FF0,
  // $1FEF and $1FEE. The 256-byte cap stops it from walking nearly all of the 64 KiB range when S
  // ends up higher than it began.
  const uint16_t s_before = cpu->s;
  uint32_t target = 0;
  out.redirected = interp_hooks_detail::run_hooks(cpu, &in, pc24, &target);
  out.target = out.redirected ? target : 0;
  // Pushes write at S and move it down: old S first.
  for (uint32_t s = s_before; s != cpu->s && out.pushed.size() < 256; s = (s - 1) & 0xFFFF)
    out.pushed.push_back(g_ram[s]);
  return out;
}

int hook_count() { return interp_pre_opcode_hook_count(); }

void set_pad(int seat, uint16_t word) { RtlSetPadState(seat, word); }
uint16_t pad(int seat) { return RtlGetPadState(seat); }

// Calls save twice, first to learn the size and then to fill a buffer of that size, so the
// callback must write the same amount both times.
std::vector<uint8_t> save_block(void (*save)(StateStream *)) {
  MemoryStateStream measure = state_stream_measure();
  save(&measure.ops);
  std::vector<uint8_t> out(measure.position);
  MemoryStateStream st = state_stream_memory_save(out.data(), out.size());
  save(&st.ops);
  out.resize(st.position);
  return out;
}

bool load_block(void (*load)(StateStream *, uint32_t), const std::vector<uint8_t> &bytes, uint32_t version) {
  MemoryStateStream st = state_stream_memory_load(bytes.data(), bytes.size());
  load(&st.ops, version);
  return !state_stream_failed(&st.ops);
}

struct ModRegistryProbe::Saved {
  std::map<std::string, Quillon::RegisteredPlugin> plugins;
  std::vector<Quillon::PluginFn> resets;
};

ModRegistryProbe::ModRegistryProbe() : saved_(std::make_unique<Saved>()) {
  // The saved containers start empty, so swapping both stores the registry and clears it.
  saved_->plugins.swap(Quillon::registered_plugins());
  saved_->resets.swap(Quillon::reset_callbacks());
}

ModRegistryProbe::~ModRegistryProbe() {
  // Whatever the test registered moves into saved_ and is destroyed with it.
  Quillon::registered_plugins().swap(saved_->plugins);
  Quillon::reset_callbacks().swap(saved_->resets);
}

bool ModRegistryProbe::has_plugin(const std::string &id, bool *presentation) const {
  auto it = Quillon::registered_plugins().find(id);
  if (it == Quillon::registered_plugins().end()) return false;
  if (presentation) *presentation = it->second.presentation;
  return true;
}

size_t ModRegistryProbe::reset_callback_count() const { return Quillon::reset_callbacks().size(); }

// The index is also the callback's place in the order run_resets() follows; a duplicate reports
// its first position.
int ModRegistryProbe::reset_callback_index(void (*fn)()) const {
  const auto &list = Quillon::reset_callbacks();
  for (size_t i = 0; i < list.size(); i++)
    if (list[i] == fn) return int(i);
  return -1;
}

void ModRegistryProbe::run_resets() const {
  for (Quillon::PluginFn fn : Quillon::reset_callbacks()) fn();
}

// Activation follows the order of ids, not the map's order. Unknown ids and plug-ins without an
// activation function are skipped silently, and an empty list only runs the resets.
void ModRegistryProbe::activate(std::initializer_list<const char *> ids) const {
  run_resets();
  for (const char *id : ids) {
    auto it = Quillon::registered_plugins().find(id);
    if (it != Quillon::registered_plugins().end() && it->second.activate) it->second.activate();
  }
}

GuestRom::GuestRom(const char *path) {
  std::vector<uint8_t> bytes = test_support::ReadFileBytes(path, kImageSize);
  // Checked here because the PluginImage constructor would quietly pad a short file; on a mismatch
  // image_ stays all $FF.
  ok_ = bytes.size() == kImageSize;
  if (ok_) image_ = PluginImage(std::move(bytes));
}

std::vector<uint8_t> real_rom(const char *variable) {
  const char *path = std::getenv(variable);
  if (!path || !*path) return {};
  std::vector<uint8_t> bytes = test_support::ReadFileBytes(path, 8u << 20);
  // A 4 MiB dump with the extra header is 4,194,816 bytes, which leaves 512 modulo 1024; without
  // the cut every offset would be 512 too high.
  if (bytes.size() % 1024 == 512) bytes.erase(bytes.begin(), bytes.begin() + 512);  // copier header
  return bytes;
}

std::vector<std::string> mismatched_sites(const std::vector<uint8_t> &image, const std::vector<ExpectedSite> &sites) {
  std::vector<std::string> bad;
  for (const ExpectedSite &s : sites) {
    // Masked once, without the wrap plant() has: a site running past the end of the image counts
    // as a mismatch.
    const uint32_t base = s.address & 0x3FFFFF;
    bool ok = true;
    for (size_t i = 0; ok && i < s.expected.size(); i++) ok = base + i < image.size() && image[base + i] == s.expected[i];
    for (uint32_t i = 0; ok && i < s.free_length; i++) ok = base + i < image.size() && image[base + i] == 0xFF;
    if (!ok) {
      char line[160];
      // Address 0xC50400 prints as $C5:0400; a long description is truncated to fit the buffer.
      std::snprintf(line, sizeof line, "%s at $%02X:%04X", s.what, unsigned(s.address >> 16) & 0xFF,
                    unsigned(s.address & 0xFFFF));
      bad.push_back(line);
    }
  }
  return bad;
}

}  // namespace kit
