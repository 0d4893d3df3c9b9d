// The instruction set compiled over the bridge's own bus against the same set
// through the interpreter instance's bus callbacks: every opcode in every
// width mode, one instruction at a time from many register states, with its
// code in ROM (slow and FastROM banks), work RAM and the low mirror's live
// pages, at bank edges, and its operands wherever the registers and operand
// bytes send them (work RAM, ROM, battery RAM, I/O), must leave the same
// register file, clock, cycles, memories, open bus, bus note, epochs,
// dynamic-value cache, interpreter counters, rings and console state.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/interp/interp816_profile.h"
#include "runtime/interp/interp_bridge_internal.h"
#include "tests/runtime/interp/bridge_fixture.h"
#include "tests/support/state_walk.h"

using namespace test_support;

namespace {

struct OneInstruction {
  uint8_t op;
  int mode;  // 0-3 native with (M << 1 | X), 4 emulation
  uint32_t pc;
  uint16_t a, x, y, s, d;
  uint8_t db, flags;
  uint8_t operand[3];
  uint8_t memsel;
};

struct InstructionOutcome {
  std::vector<uint8_t> regs;  // the register file up to its work-RAM pointer
  std::vector<uint8_t> wram, sram, console;
  uint32_t bus_note = 0;
  uint64_t epochs[4] = {};  // pending audio clocks, live, volatile and progress epochs
  uint64_t write_epoch = 0, steps = 0, recent = 0, edges = 0;
  uint64_t opcodes = 0, insns = 0, cycles = 0, page_cycles = 0, page_insns = 0;
  uint32_t cur_pc = 0, resume = 0;
  bridge_detail::DynamicValue cache[64];

  // The parts that differ from another outcome's, by name; empty when none do.
  std::string differences(const InstructionOutcome &o) const {
    std::string d;
    const auto note = [&](bool same, const char *name) {
      if (!same) d += std::string(d.empty() ? "" : ", ") + name;
    };
    note(regs == o.regs, "register file");
    note(wram == o.wram, "work RAM");
    note(sram == o.sram, "battery RAM");
    note(console == o.console, "console");
    note(bus_note == o.bus_note, "bus note");
    note(std::memcmp(epochs, o.epochs, sizeof epochs) == 0, "epochs");
    note(write_epoch == o.write_epoch, "write epoch");
    note(steps == o.steps && recent == o.recent && edges == o.edges, "steps and rings");
    note(opcodes == o.opcodes && insns == o.insns && cycles == o.cycles && page_cycles == o.page_cycles &&
             page_insns == o.page_insns && cur_pc == o.cur_pc,
         "counters");
    note(resume == o.resume, "resume PC");
    note(std::memcmp(cache, o.cache, sizeof cache) == 0, "dynamic-value cache");
    return d;
  }
};

class BridgeInstructionBus : public BridgeConsole {
 protected:
  void SetUp() override {
    BridgeConsole::SetUp();
    rom.header().chipset = 0x02;
    rom.header().ram_size_code = 0x03;  // 8 KiB of battery RAM at $70-$7D:0000
    load();
    ASSERT_NE(snes->cart->ram_size, 0u);
    Cart *c = snes->cart;
    for (uint32_t i = 0; i < c->rom_size; ++i) c->rom[i] = uint8_t(i * 7 + (i >> 9) + 3);
    rom_pattern.assign(c->rom, c->rom + c->rom_size);
    wram_pattern.resize(kSnesWramSize);
    for (uint32_t i = 0; i < kSnesWramSize; ++i) wram_pattern[i] = uint8_t(i * 13 + (i >> 8) + 1);
    sram_pattern.resize(c->ram_size);
    for (uint32_t i = 0; i < sram_pattern.size(); ++i) sram_pattern[i] = uint8_t(i * 5 + 2);
    console_start = SaveWalk([&](StateStream *s) { snes_saveload(snes, s); });
    console_clock = snes->master_clock;  // (the beam's clock is not in the walk)
  }

  // The instruction's bytes where the CPU fetches them.
  void place(uint32_t at, const uint8_t *bytes, int n) {
    for (int i = 0; i < n; ++i) {
      const uint32_t a = (at & 0xFF0000) | uint16_t(at + i);
      const uint8_t bank = uint8_t(a >> 16);
      if ((bank & 0xFE) == 0x7E) wram[a & 0x1FFFF] = bytes[i];
      else if ((bank & 0x40) == 0 && uint16_t(a) < 0x2000) wram[a & 0x1FFF] = bytes[i];
      else if (uint8_t *p = cart_getRomPtr(snes->cart, bank, uint16_t(a))) *p = bytes[i];
    }
  }

  InstructionOutcome run(const OneInstruction &st, bool inline_bus) {
    Cart *c = snes->cart;
    EXPECT_TRUE(LoadWalk(console_start, [&](StateStream *s) { snes_saveload(snes, s); }));
    snes->master_clock = console_clock;
    std::memcpy(c->rom, rom_pattern.data(), rom_pattern.size());
    std::memcpy(wram.data(), wram_pattern.data(), kSnesWramSize);
    std::memcpy(c->ram, sram_pattern.data(), sram_pattern.size());
    interp_bridge_reset_for_tests();
    interp_tier_install();
    interp816_profile_clear_all();
    g_interp_bridge_write_epoch = 0;
    c->cpu_bus_note = 0;
    const uint8_t code[4] = {st.op, st.operand[0], st.operand[1], st.operand[2]};
    place(st.pc, code, 4);
    g_memsel = st.memsel;
    cpu_state_init(&g_cpu, wram.data());
    cpu->flag_e = st.mode == 4;
    cpu->flag_m = st.mode == 4 || (st.mode & 2);
    cpu->flag_x = st.mode == 4 || (st.mode & 1);
    cpu->a = st.a;
    cpu->x = cpu->flag_x ? uint16_t(st.x & 0xFF) : st.x;
    cpu->y = cpu->flag_x ? uint16_t(st.y & 0xFF) : st.y;
    cpu->s = cpu->flag_e ? uint16_t(0x0100 | (st.s & 0xFF)) : st.s;
    cpu->d = st.d;
    cpu->db = st.db;
    cpu->flag_c = st.flags & 1;
    cpu->flag_z = (st.flags >> 1) & 1;
    cpu->flag_i = 1;
    cpu->flag_d = (st.flags >> 3) & 1;
    cpu->flag_v = (st.flags >> 6) & 1;
    cpu->flag_n = (st.flags >> 7) & 1;
    cpu->open_bus = 0x5A;
    cpu->master_clock = 1000;
    snes_refresh_state_set(0, 1000);
    snes_sync_master_clock(snes, 1000);
    interp_bridge_set_inline_instruction_bus(inline_bus);
    // One instruction: the next step finds the deadline reached.
    interp_bridge_set_master_deadline(1001);
    interp_bridge_run_until_quiescent(cpu, st.pc);
    interp_bridge_set_master_deadline(0);
    interp_bridge_set_inline_instruction_bus(true);
    InstructionOutcome o;
    o.regs.assign(reinterpret_cast<const uint8_t *>(cpu), reinterpret_cast<const uint8_t *>(cpu) + offsetof(CpuState, ram));
    o.wram = wram;
    o.sram.assign(c->ram, c->ram + c->ram_size);
    o.console = SaveWalk([&](StateStream *s) { snes_saveload(snes, s); });
    o.bus_note = c->cpu_bus_note;
    const InterpBridgeView view = interp_bridge_view();
    o.epochs[0] = view.apu_pending_master;
    o.epochs[1] = view.continuous_read_epoch;
    o.epochs[2] = view.volatile_read_epoch;
    o.epochs[3] = view.dynamic_progress_epoch;
    o.write_epoch = g_interp_bridge_write_epoch;
    o.steps = g_interp_bridge_steps;
    o.recent = g_itrace_recent_n;
    o.edges = interp_bridge_edge_total();
    o.opcodes = s_interp816_opcodes_run;
    o.insns = interp816_insns_total();
    o.cycles = interp816_cycles_total();
    o.page_cycles = interp816_page_cycles(st.pc >> 8);
    o.page_insns = interp816_page_insns(st.pc >> 8);
    o.cur_pc = g_interp816_cur_pc;
    o.resume = interp_bridge_lle_resume_pc();
    std::memcpy(o.cache, bridge_detail::s_dynamic_values, sizeof o.cache);
    return o;
  }

  std::vector<uint8_t> rom_pattern, wram_pattern, sram_pattern, console_start;
  uint64_t console_clock = 0;
};

TEST_F(BridgeInstructionBus, EveryOpcodeInEveryWidthModeMatchesTheCallbacks) {
  std::mt19937 rng(20261228);
  // Where the instruction runs: slow ROM, FastROM, the ends of a ROM bank,
  // work RAM, its bank's end, the low mirror (live pages).
  const uint32_t kPcs[] = {0x008000, 0x809000, 0x00FFFE, 0x3FFFFD, 0x7E4000, 0x7FFFFE, 0x000800, 0x001FFE};
  const uint8_t kBanks[] = {0x00, 0x7E, 0x7F, 0x80, 0x70, 0x3F, 0xC0, 0xFF};
  int cases = 0;
  for (int mode = 0; mode < 5; ++mode) {
    for (int op = 0; op < 256; ++op) {
      for (int k = 0; k < 4; ++k) {
        OneInstruction st{};
        st.op = uint8_t(op);
        st.mode = mode;
        st.pc = kPcs[(op + k * 3 + mode) % 8] + (k == 0 ? uint32_t(rng() & 0x3F) : 0);
        if ((st.pc & 0xFFFF) < 0x8000 && (st.pc >> 16 & 0xFE) != 0x7E && (st.pc & 0xFFFF) >= 0x2000) st.pc |= 0x8000;
        st.a = uint16_t(rng());
        st.x = uint16_t(rng());
        st.y = uint16_t(rng());
        // The stack in low RAM, at its page and mirror edges now and then.
        const uint16_t stacks[] = {uint16_t(0x0100 | (rng() & 0xFF)), 0x01FF, 0x0100, 0x0001, 0x1FFF,
                                   uint16_t(rng() & 0x1FFF)};
        st.s = stacks[rng() % 6];
        st.d = rng() & 1 ? uint16_t(rng() & 0x1F00) : uint16_t(rng() & 0x1FFF);  // DL 0 or not
        if (rng() % 8 == 0) st.d = uint16_t(0xFF00 | (rng() & 0xFF));  // the direct page wraps
        st.db = kBanks[rng() % 8];
        st.flags = uint8_t(rng());
        for (uint8_t &b : st.operand) b = uint8_t(rng());
        st.memsel = rng() & 1;
        SCOPED_TRACE(testing::Message() << std::hex << "op $" << op << " mode " << mode << " pc $" << st.pc
                                        << " a $" << st.a << " x $" << st.x << " y $" << st.y << " s $" << st.s
                                        << " d $" << st.d << " db $" << int(st.db) << " operand $"
                                        << int(st.operand[0]) << " $" << int(st.operand[1]) << " $"
                                        << int(st.operand[2]));
        const InstructionOutcome callbacks = run(st, false);
        const InstructionOutcome inline_bus = run(st, true);
        ASSERT_GE(callbacks.insns, 1u);  // the instruction ran
        ASSERT_EQ(callbacks.differences(inline_bus), "");
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 5 * 256 * 4);
}

}  // namespace

// A PC hook that code outside the instructions installs in the middle of a
// run (here a pre-opcode hook, as a game plug-in may) is called from that
// instruction on, as when the run looks for it at every instruction, and
// removed the same way: the hook sees every PC from the one it was installed
// at and none from the one it was removed at.
std::vector<uint32_t> s_hooked_pcs;
void RecordPc(uint32_t pc24, uint8_t, uint8_t) { s_hooked_pcs.push_back(pc24); }
void InstallPcHook(CpuState *, uint32_t) { g_interp_bridge_pc_hook = RecordPc; }
void RemovePcHook(CpuState *, uint32_t) { g_interp_bridge_pc_hook = nullptr; }

class PcHookMidRun : public BridgeConsole {
 protected:
  std::vector<uint32_t> run(bool inline_bus) {
    // $8000: LDX #$20; loop: INX; CPX #$60; BNE loop; $8007: NOP x 4; BRA $8008
    code(0x008000, {0xA2, 0x20, 0xE8, 0xE0, 0x60, 0xD0, 0xFB, 0xEA, 0xEA, 0xEA, 0xEA, 0x80, 0xFB});
    load();
    interp_bridge_add_pre_opcode_hook(0x008005, InstallPcHook);  // the first BNE
    interp_bridge_add_pre_opcode_hook(0x008009, RemovePcHook);
    s_hooked_pcs.clear();
    g_interp_bridge_pc_hook = nullptr;
    cpu->flag_x = 1;
    cpu->master_clock = 1000;
    snes_refresh_state_set(0, 1000);
    snes_sync_master_clock(snes, 1000);
    interp_bridge_set_inline_instruction_bus(inline_bus);
    interp_bridge_set_master_deadline(1000 + 6000);
    interp_bridge_run_until_quiescent(cpu, 0x008000);
    interp_bridge_set_master_deadline(0);
    interp_bridge_set_inline_instruction_bus(true);
    g_interp_bridge_pc_hook = nullptr;
    return s_hooked_pcs;
  }
};

TEST_F(PcHookMidRun, IsCalledFromTheInstructionItWasInstalledAt) {
  const std::vector<uint32_t> callbacks = run(false);
  const std::vector<uint32_t> inline_bus = run(true);
  // Installed before the first BNE ($8005, which it sees), removed before the
  // third NOP ($8009, which it does not see): the first BNE, the other 63
  // passes of INX, CPX, BNE, then $8007 and $8008.
  ASSERT_EQ(callbacks.size(), size_t(1 + 63 * 3 + 2));
  EXPECT_EQ(callbacks.front(), 0x008005u);
  EXPECT_EQ(callbacks.back(), 0x008008u);
  EXPECT_EQ(inline_bus, callbacks);
}
