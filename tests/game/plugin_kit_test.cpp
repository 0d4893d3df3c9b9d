// The plug-in kit itself: planted bytes where the bus shows them, hook
// arrivals with redirects and pushed bytes, save blocks through a memory
// stream, the mod registry probe, and a guest run of a ca65 program whose
// stub routine a pre-opcode hook replaces.
#include <gtest/gtest.h>

#include <cstring>

#include "mods/mod_runtime_c.h"
#include "ppu/ppu.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;
using kit::PluginImage;

TEST(PluginKit, PlantedBytesSitAtTheirBusAddressesAndTheRestIsFF) {
  PluginImage image;
  image.plant(0xC53B1C, {0xAD, 0x23, 0x1D}).plant(0xFF0010, {0x01, 0x02});
  PluginConsole console(image);
  ASSERT_TRUE(console.loaded());
  EXPECT_EQ(PluginConsole::rom(0xC53B1C), 0xAD);
  EXPECT_EQ(PluginConsole::rom(0xC53B1E), 0x1D);
  EXPECT_EQ(PluginConsole::rom(0xFF0011), 0x02);
  // An address nothing was planted at reads $FF, both right behind the planted bytes ($C5:3B1F)
  // and in a bank with none at all ($E0).
  EXPECT_EQ(PluginConsole::rom(0xC53B1F), 0xFF);
  EXPECT_EQ(PluginConsole::rom(0xE01234), 0xFF);
  EXPECT_EQ(g_rom[0x053B1C], 0xAD);  // image offset = address AND $3FFFFF
  PluginConsole::set_ram16(0x1FFFE, 0xBEEF);  // the last word of $7F
  EXPECT_EQ(PluginConsole::ram16(0x1FFFE), 0xBEEF);
}

TEST(PluginKit, PictureProcessorGetsTheChosenState) {
  PluginConsole console{PluginImage()};
  ASSERT_TRUE(kit::ppu_set({.inidisp = 0x0F, .bgmode = 1, .bgsc = {0x10, -1, -1, -1},
                            .vram = {{0x1000, 0x1234}, {0x7FFF, 0xBEEF}}, .cgram = {{1, 0x7FFF}, {255, 0xFFFF}},
                            .oam = {{0, 0x2010}, {1, 0x3142}}, .high_oam = {{0, 0x02}}}));
  EXPECT_EQ(g_ppu->inidisp, 0x0F);
  EXPECT_EQ(g_ppu->bgmode, 1);
  EXPECT_EQ(g_ppu->bgsc[0], 0x10);
  EXPECT_EQ(g_ppu->vram[0x1000], 0x1234);
  EXPECT_EQ(g_ppu->vram[0x7FFF], 0xBEEF);
  EXPECT_EQ(g_ppu->cgram[1], 0x7FFF);
  EXPECT_EQ(g_ppu->cgram[255], 0x7FFF);  // 15-bit colours
  EXPECT_EQ(g_ppu->oam[1], 0x3142);
  EXPECT_EQ(g_ppu->high_oam[0], 0x02);
}

uint32_t g_seen_pc = 0;
// Plays a hook that takes over a call: it moves the stack, changes a register and asks for a new
// address. The test below can then check that all three effects come back through kit::arrive.
void PushAndRedirect(CpuState *cpu, uint32_t pc24) {
  g_seen_pc = pc24;
  // A long call's return address (bank, high, low) as JSL pushes it.
  const uint8_t bytes[3] = {0xC5, 0x12, 0x33};
  // Each byte is stored first and the pointer lowered after, as the 65816 pushes. From $1FF0 that
  // puts $C5 at $1FF0, $12 at $1FEF and $33 at $1FEE, and leaves S at $1FED.
  for (uint8_t b : bytes) cpu->ram[cpu->s--] = b;
  cpu->a = 0x77;
  interp_bridge_pre_opcode_redirect(0xC58000);
}
void Untouched(CpuState *, uint32_t) {}

TEST(PluginKit, ArrivingAtAHookedAddressShowsRedirectRegistersAndPushedBytes) {
  PluginConsole console{PluginImage()};
  ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0xC00AF9, PushAndRedirect));
  EXPECT_EQ(kit::hook_count(), 1);
  CpuState cpu = kit::cpu_state({.a = 1, .s = 0x1FF0});
  // The hook was added for $C0:0AF9 and still fires for $40:0AF9. It is given the address of the
  // arrival, not the one it was added under, which g_seen_pc shows.
  kit::Arrival a = kit::arrive(0x400AF9, &cpu);  // bank bit 7 ignored
  EXPECT_TRUE(a.hooked);
  EXPECT_TRUE(a.redirected);
  EXPECT_EQ(a.target, 0xC58000u);
  EXPECT_EQ(g_seen_pc, 0x400AF9u);
  EXPECT_EQ(a.pushed, (std::vector<uint8_t>{0xC5, 0x12, 0x33}));
  EXPECT_EQ(cpu.s, 0x1FEDu);
  EXPECT_EQ(cpu.a, 0x77u);
  // One byte past the hooked address: a hook covers its exact address, not those next to it.
  CpuState other = kit::cpu_state();
  EXPECT_FALSE(kit::arrive(0xC00AFA, &other).hooked);
}

TEST(PluginKit, ConsolesStartWithNoHooksLeftByAnEarlierTest) {
  {
    // This console leaves a hook and a held button behind on purpose. The block ends its life
    // before the second one is built, which must then start with neither.
    PluginConsole first{PluginImage()};
    interp_bridge_add_pre_opcode_hook(0xC01000, Untouched);
    kit::set_pad(2, kit::kPadA);
    EXPECT_EQ(kit::pad(2), kit::kPadA);
  }
  PluginConsole second{PluginImage()};
  EXPECT_EQ(kit::hook_count(), 0);
  EXPECT_EQ(kit::pad(2), 0);
}

struct Toy {
  char tag[4];
  uint16_t value;
};
Toy g_toy;
// The order of the calls is the layout of the block: four tag bytes, then the value with its low
// byte first, so $1234 is saved as $34 $12 and the block has six bytes.
void ToySave(StateStream *st) {
  ss_bytes(st, g_toy.tag, 4);
  ss_u16(st, g_toy.value);
}
// Reads into a local copy and stores it in g_toy only after the checks, so a refused block leaves
// the present state as it was. The reads must follow the order in ToySave.
void ToyLoad(StateStream *st, uint32_t) {
  Toy t{};
  ss_bytes(st, t.tag, 4);
  ss_u16(st, t.value);
  if (state_stream_failed(st) || std::memcmp(t.tag, "TOY1", 4) != 0) {
    // Marking the stream as failed is how a loader refuses a block whose bytes could all be read;
    // kit::load_block then returns false.
    RtlStateStreamFail(st);
    return;
  }
  g_toy = t;
}

TEST(PluginKit, SaveBlocksWalkAMemoryStreamBothWays) {
  g_toy = {{'T', 'O', 'Y', '1'}, 0x1234};
  std::vector<uint8_t> bytes = kit::save_block(ToySave);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'T', 'O', 'Y', '1', 0x34, 0x12}));
  // Wiped so that the value seen after the load can only have come from the block.
  g_toy.value = 0;
  EXPECT_TRUE(kit::load_block(ToyLoad, bytes));
  EXPECT_EQ(g_toy.value, 0x1234);
  bytes[0] = 'X';
  EXPECT_FALSE(kit::load_block(ToyLoad, bytes));
  bytes.resize(3);
  EXPECT_FALSE(kit::load_block(ToyLoad, bytes));
}

bool g_activated = false;
int g_resets = 0;
void ToyActivate() { g_activated = true; }
void ToyReset() { g_resets++; }

TEST(PluginKit, ModRegistryProbeSeesRegistrationsAndActivatesAsACommitDoes) {
  // The toy's counters outlive the test: a repeated run starts from nothing too.
  g_resets = 0;
  g_activated = false;
  {
    kit::ModRegistryProbe mods;
    EXPECT_EQ(mods.reset_callback_count(), 0u);
    ASSERT_TRUE(snes_mod_register_reset_callback(ToyReset));
    ASSERT_TRUE(snes_mod_register_activation_plugin("tindral.kit.toy", ToyActivate));
    EXPECT_TRUE(mods.has_plugin("tindral.kit.toy"));
    EXPECT_EQ(mods.reset_callback_index(ToyReset), 0);
    // Activation runs the reset callbacks even when the chosen id is not registered; only the
    // activation callback depends on the id. Hence one reset here and a second one below.
    mods.activate({"tindral.kit.other"});
    EXPECT_EQ(g_resets, 1);
    EXPECT_FALSE(g_activated);
    mods.activate({"tindral.kit.toy"});
    EXPECT_EQ(g_resets, 2);
    EXPECT_TRUE(g_activated);
  }
  // The first probe's scope has ended, and its registrations must be gone with it, or they would
  // leak into later tests.
  kit::ModRegistryProbe after;
  EXPECT_FALSE(after.has_plugin("tindral.kit.toy"));
}

void SendToOtherStub(CpuState *, uint32_t) { interp_bridge_pre_opcode_redirect(0xC53000); }

TEST(PluginKit, GuestRunOfStubRoutinesOnTheInterpreter) {
#ifndef TINDRAL_PLUGIN_KIT_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_PLUGIN_KIT_GUEST);
  ASSERT_TRUE(rom.ok());
  {
    PluginConsole console(rom.image());
    ASSERT_TRUE(console.loaded());
    console.run(1);
    EXPECT_EQ(PluginConsole::ram(0x0100), 1);
    EXPECT_EQ(PluginConsole::ram(0x0101), 0x5A);
    EXPECT_EQ(PluginConsole::ram(0x0102), 0);
  }
  PluginConsole console(rom.image());
  // The hook sits on the routine that marks $0100 and sends the call to the one that writes $33 to
  // $0102. The run above, without a hook, gives the opposite marks.
  ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0xC51000, SendToOtherStub));
  console.run(1);
  EXPECT_EQ(PluginConsole::ram(0x0100), 0);  // the hooked routine never ran
  EXPECT_EQ(PluginConsole::ram(0x0102), 0x33);
  EXPECT_EQ(PluginConsole::ram(0x0101), 0x5A);  // and its RTL returned to the caller
#endif
}

}  // namespace
