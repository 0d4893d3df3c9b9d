// The game plug-ins' test kit.
//
//   PluginImage image;                          // 4 MiB HiROM image, $FF throughout
//   image.plant(0xC50400, {0xA9, 0x01});        // a plug-in's expected bytes at their site
//   PluginConsole console(image);               // a real console over it: g_rom, g_ram
//                                               // (128 KiB), g_ppu, SnesRomPtr, the interpreter
//   PluginConsole glued(image, &kGameInfo);     // ... driven by the glue's game record, so
//                                               // snapshots carry the plug-ins' save blocks
//   console.set_ram(0x1D23, 3);  console.ram16(0x0E1D);
//   kit::ppu_set({.inidisp = 0x0F, .vram = {{0x1000, 0x1234}}});  // picture-processor state
//   CpuState cpu = kit::cpu_state({.a = 1, .s = 0x1FF0});
//   kit::arrive_pc(0xC53B1C);                   // the chained PC hook sees the address
//   Arrival a = kit::arrive(0xC00AF9, &cpu);    // the pre-opcode hooks there: redirect, pushed bytes
//   kit::set_pad(0, kit::kPadB);  kit::pad(0);
//   auto bytes = kit::save_block(MySave);  kit::load_block(MyLoad, bytes);  // memory StateStream
//   ModRegistryProbe mods;  mods.has_plugin("tindral.x");  mods.activate({"tindral.x"});
//   GuestRom rom(TINDRAL_SOME_PROGRAM);         // a ca65 program assembled as the whole image
//   PluginConsole guest(rom.image()); guest.run(1);   // the real interpreter over it
//   kit::real_rom("TND_TEST_ROM")               // the player's dump (empty: GTEST_SKIP)
//   kit::TestServer server;                     // http_test_server.h: a loopback webhook
//
// Plug-in state is file-static: register the plug-in after making the console
// (which empties the glue's positions), enable it through a ModRegistryProbe,
// and run the probe's resets in TearDown so the next test starts switched off.
// List a plug-in's ROM sites in tests/game/plugin_sites.h: its tests plant
// them and the real-dump tier (real_rom_test.cpp) checks them.
//
// Nobody here has the game's ROM, so these tests are the only guard of the
// plug-ins' addresses, bytes, tables and texts: spell each expected value in
// the test as the game has it (a work-RAM address, a ROM site, a table entry,
// a text as it is handed to the picture or drawn in it), never through the
// plug-in's own constants, which would move with a wrong one. The order in
// which the glue calls the plug-ins' hooks and observers and walks their save
// blocks is the glue's: game_glue_tests guard it (PluginOrder.*, SaveBlocks.*),
// not the four plug-in binaries (game_plugin_tests, game_ranking_tests,
// game_prequel_tests, game_extra_characters_tests).
//
// Guest programs include tests/game/support/programs/plugin_rom.inc and are
// assembled with tests/game/support/programs/plugin_rom.cfg (tindral_assemble):
// the output is the 4 MiB image, so code sits at its real bus address
// (`place $C53B1C`). Every PluginConsole starts with no pre-opcode hooks, no
// PC hook, empty glue positions and zeroed pads; tests that run in one
// process therefore see nothing of each other.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/state_stream.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/cpu_state.h"

class FrameConsole;
struct Ppu;

namespace kit {

constexpr size_t kImageSize = 4u << 20;
constexpr size_t kRamSize = 128u << 10;
// The image offset of a 24-bit bus address.
constexpr size_t rom_offset(uint32_t address) { return address & 0x3FFFFF; }

// Pad bits (bit 0 B ... bit 11 R).
enum : uint16_t {
  kPadB = 1 << 0, kPadY = 1 << 1, kPadSelect = 1 << 2, kPadStart = 1 << 3, kPadUp = 1 << 4, kPadDown = 1 << 5,
  kPadLeft = 1 << 6, kPadRight = 1 << 7, kPadA = 1 << 8, kPadX = 1 << 9, kPadL = 1 << 10, kPadR = 1 << 11
};

// An expected-bytes site or a free area of a plug-in (free: expected empty,
// length bytes of $FF). Plug-ins' tests list theirs for the real-dump tier.
struct ExpectedSite {
  const char *what;
  uint32_t address;
  std::vector<uint8_t> expected;
  uint32_t free_length = 0;
};

// A HiROM image of 4 MiB, $FF throughout until planted.
class PluginImage {
 public:
  PluginImage();
  explicit PluginImage(std::vector<uint8_t> bytes);  // an assembled whole image (padded or cut to 4 MiB)
  // Bytes at a 24-bit bus address (image offset = address AND $3FFFFF).
  PluginImage &plant(uint32_t address, const std::vector<uint8_t> &bytes);
  PluginImage &plant(const ExpectedSite &site);
  PluginImage &plant(const std::vector<ExpectedSite> &sites);
  uint8_t at(uint32_t address) const { return bytes_[address & 0x3FFFFF]; }
  // The image with a valid HiROM header (4 MiB) written at $FFC0.
  std::vector<uint8_t> build() const;
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A real console over the image, driven by the given game record (default:
// the interpreter-only program's own, so only the test calls plug-in hooks).
class PluginConsole {
 public:
  explicit PluginConsole(const PluginImage &image, const RtlGameInfo *game = nullptr);
  // A whole image as built (any size and layout: a ROM that is not the game's).
  explicit PluginConsole(const std::vector<uint8_t> &whole_image, const RtlGameInfo *game = nullptr);
  ~PluginConsole();
  PluginConsole(const PluginConsole &) = delete;
  PluginConsole &operator=(const PluginConsole &) = delete;

  bool loaded() const;
  // Runs frames through the runtime's frame loop (RtlRunFrame).
  void run(int frames = 1, uint32_t inputs = 0);
  // Draws the frame's picture into pixels() (256 x 224 ARGB).
  void draw();
  std::vector<uint32_t> &pixels();

  static uint8_t ram(uint32_t at) { return g_ram[at & 0x1FFFF]; }
  static uint16_t ram16(uint32_t at) { return uint16_t(ram(at) | ram(at + 1) << 8); }
  static void set_ram(uint32_t at, uint8_t v) { g_ram[at & 0x1FFFF] = v; }
  static void set_ram16(uint32_t at, uint16_t v) { set_ram(at, uint8_t(v)); set_ram(at + 1, uint8_t(v >> 8)); }
  static uint8_t rom(uint32_t address);  // through SnesRomPtr
  static std::vector<uint8_t> rom(uint32_t address, size_t length);

 private:
  std::unique_ptr<FrameConsole> console_;
};

// Chosen picture-processor state, written into the console's Ppu: register
// copies (negative: left as they are) and words of VRAM, CGRAM and OAM by
// index; the high OAM table by byte.
struct PpuFields {
  int inidisp = -1, obsel = -1, bgmode = -1, tm = -1, ts = -1;
  int bgsc[4] = {-1, -1, -1, -1};
  std::vector<std::pair<uint16_t, uint16_t>> vram, cgram, oam;
  std::vector<std::pair<uint8_t, uint8_t>> high_oam;
};
// False when there is no console picture processor.
bool ppu_set(const PpuFields &fields);

// Forgets every pre-opcode hook, the PC hook, the glue's positions (and its
// after-load hook) and the pads.
void reset_hooks();

// A register file: the given fields over the reset values (native mode,
// 8-bit A, 16-bit X and Y, S $1FFF).
struct CpuFields {
  uint16_t a = 0, x = 0, y = 0, s = 0x1FFF, d = 0;
  uint8_t db = 0, pb = 0;
  uint8_t m = 1, xf = 0, e = 0, n = 0, v = 0, z = 0, c = 0, i = 1, dflag = 0;
};
CpuState cpu_state(const CpuFields &f = {});

// Calls the chained PC hook as the interpreter does before an instruction.
void arrive_pc(uint32_t pc24, uint8_t m = 1, uint8_t x = 0);

// What the pre-opcode hooks at an address did.
struct Arrival {
  bool hooked = false;      // some hook is registered there
  bool redirected = false;  // one asked to continue elsewhere
  uint32_t target = 0;
  std::vector<uint8_t> pushed;  // bytes put on the stack, in push order (old S first)
};
// Runs the hooks at pc24 on cpu (the registers change in place).
Arrival arrive(uint32_t pc24, CpuState *cpu);
int hook_count();

// Pads as the game will read them this frame.
void set_pad(int seat, uint16_t word);
uint16_t pad(int seat);

// A plug-in's save block through a memory StateStream: the bytes written;
// loading answers whether the stream stayed sound (false: the load failed).
std::vector<uint8_t> save_block(void (*save)(StateStream *));
bool load_block(void (*load)(StateStream *, uint32_t), const std::vector<uint8_t> &bytes, uint32_t version = 10);

// The mod runtime's registry of compiled-in plug-ins, as the test sees it.
// Construction remembers the registry and empties it; destruction puts it back.
class ModRegistryProbe {
 public:
  ModRegistryProbe();
  ~ModRegistryProbe();
  bool has_plugin(const std::string &id, bool *presentation = nullptr) const;
  size_t reset_callback_count() const;
  int reset_callback_index(void (*fn)()) const;  // -1 when absent
  // As a committed selection does: every reset callback, then the named
  // plug-ins' activation functions.
  void activate(std::initializer_list<const char *> ids) const;
  void run_resets() const;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// A ca65 program assembled as the whole 4 MiB image (see plugin_rom.inc).
class GuestRom {
 public:
  explicit GuestRom(const char *path);
  bool ok() const { return ok_; }
  const PluginImage &image() const { return image_; }

 private:
  PluginImage image_;
  bool ok_ = false;
};

// The dump named by the environment variable, or empty (the test skips).
std::vector<uint8_t> real_rom(const char *variable);
// The sites that do not match the image (their descriptions); empty when all do.
std::vector<std::string> mismatched_sites(const std::vector<uint8_t> &image, const std::vector<ExpectedSite> &sites);

}  // namespace kit
