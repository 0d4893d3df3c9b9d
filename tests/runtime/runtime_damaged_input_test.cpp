// Damaged input to the console's loaders: the whole-console state walk, the
// cartridge and coprocessor blocks, the interpreter's register block, ROM
// images and their headers, IPS and BPS patches, the identity check and the
// packed-block lookups. Each starts from something the real code made or
// accepts, then is cut, flipped and overwritten; every load must either fail
// or leave state that runs, maps, copies and saves again cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/cart/cart.h"
#include "runtime/console/cpu.h"
#include "runtime/console/dma.h"
#include "runtime/base/hashes.h"
#include "runtime/interp/interp816.h"
#include "runtime/cart/rom_identity.h"
#include "runtime/cart/rom_patch.h"
#include "runtime/base/text_utils.h"
#include "sound/apu.h"
#include "tests/support/console_fixture.h"
#include "tests/support/damage.h"
#include "tests/support/rom_builder.h"
#include "tests/support/state_walk.h"

namespace {

using test_support::DamagePlan;
using test_support::ForEachDamaged;
using test_support::RomBuilder;
using test_support::RomLayout;

// Saves the console through the same snes_saveload that later reads the damaged bytes, so the
// layout that is cut and flipped is the one the loader expects.
std::vector<uint8_t> walk_save(Snes *s) {
  return test_support::SaveWalk([&](StateStream *st) { snes_saveload(s, st); });
}

// A LoROM cartridge with battery RAM and a short program, as the console
// state walk carries it.
std::vector<uint8_t> small_lorom() {
  // The header's RAM code counts powers of two in KiB, so 0x03 gives 1 << 3 = 8 KiB of battery
  // RAM.
  RomBuilder b(RomLayout::kLoRom, 64 * 1024);
  b.header().chipset = 0x02;
  b.header().ram_size_code = 0x03;
  b.reset(0x8000);
  return b.build();
}

// Bus callbacks for an interpreter whose user pointer is the Snes itself. The mask keeps addresses
// to the 24 bits of the bus, so 0x1000000 wraps to 0.
uint8_t console_read(void *user, uint32_t addr) { return snes_read(static_cast<Snes *>(user), addr & 0xFFFFFF); }
void console_write(void *user, uint32_t addr, uint8_t value) {
  snes_write(static_cast<Snes *>(user), addr & 0xFFFFFF, value);
}

// The console after a load: the main CPU runs from the loaded registers on the
// console's bus, the beam runs through events, a DMA and HDMA go, the ports
// answer, the cartridge maps, and the walk saves the same length.
void exercise_console(ConsoleFixture &f, size_t expect_size) {
  // A separate interpreter takes a copy of the loaded registers. Nothing is copied back to s->cpu,
  // so the 1000 opcodes below reach the console only through its bus and its clock, and the walk
  // saved at the end still holds the CPU block as the load left it.
  Snes *s = f.snes;
  Interp816 cpu;
  interp816_init_in_place(&cpu, s, &console_read, &console_write);
  interp816_set_brk_hook_enabled(&cpu, 0);
  const Cpu &r = *s->cpu;
  cpu.a = r.a, cpu.x = r.x, cpu.y = r.y, cpu.s = r.sp, cpu.pc = r.pc, cpu.d = r.dp, cpu.k = r.k, cpu.db = r.db;
  cpu.flag_c = r.c, cpu.flag_z = r.z, cpu.flag_v = r.v, cpu.flag_n = r.n, cpu.flag_i = r.i, cpu.flag_d = r.d;
  cpu.flag_x = r.xf, cpu.flag_m = r.mf, cpu.flag_e = r.e;
  // The loaded PC and banks may point anywhere, so the opcodes can be arbitrary bytes. Each
  // opcode's cycles are turned into master clocks at 6 per cycle, which lets timers, DMA and the
  // beam move along with the program.
  for (int i = 0; i < 1000; ++i) {
    const unsigned cycles = interp816_runOpcode(&cpu);
    snes_advance_master_cycles(s, cycles * 6);
  }
  for (int i = 0; i < 4; ++i) snes_advance_master_cycles(s, 3000);
  // General DMA on channel 0: mode 1 alternates between $2118 and $2119, the source is $7E:1000
  // and the length is 0x0040, or 64 bytes. Setting every register matters, because the loaded
  // state may have left any value in the channel. Bit 0 of $420B starts it.
  f.channel_regs(0, {0x01, 0x18, 0x00, 0x10, 0x7E, 0x40, 0x00});
  f.poke(0x00420B, 0x01);
  // Channel 1 is set up for HDMA: mode 0 writes one byte to $2121, and the table pointer is
  // $7E:2000. It is enabled by bit 1 of $420C below.
  f.channel_regs(1, {0x00, 0x21, 0x00, 0x20, 0x7E});
  f.poke(0x002000 | 0, 0x01);  // table in work RAM: 1 line, value
  f.poke(0x00420C, 0x02);
  // HDMA is driven by the beam, so the channel only does its work as whole lines go by.
  for (int i = 0; i < 4; ++i) snes_advance_master_cycles(s, kSnesClocksPerLine);
  // The values depend on the damaged state, so they are discarded. Several of these reads have
  // side effects, such as $2180 stepping the work RAM address and $4210 clearing its flag, and
  // those paths are what the loop runs.
  for (uint32_t a : {0x2180u, 0x4016u, 0x4017u, 0x4210u, 0x4211u, 0x4212u, 0x4214u, 0x4216u, 0x2137u, 0x213Fu,
                     0x2139u, 0x213Bu, 0x2140u})
    (void)f.peek(a);
  // The work RAM port address is 17 bits wide, so three writes of 0xFF select 0x1FFFF, the last
  // byte. The write to $2180 lands there and the step after it has to wrap instead of leaving the
  // 128 KiB.
  f.poke(0x002181, 0xFF);
  f.poke(0x002182, 0xFF);
  f.poke(0x002183, 0xFF);
  f.poke(0x002180, 0x12);
  // Reads both ends of the halves of a bank, plus 0x6000, in banks that boards map differently, so
  // mapping code meets its boundary addresses with whatever the load left in the cartridge.
  for (uint32_t bank : {0x00u, 0x70u, 0x7Eu, 0x80u, 0xC0u, 0xFFu})
    for (uint32_t off : {0x0000u, 0x6000u, 0x7FFFu, 0x8000u, 0xFFFFu}) (void)f.peek(bank << 16 | off);
  // The length of a walk must not depend on loaded values. A size or count taken over from damaged
  // bytes would show up here as a different length.
  EXPECT_EQ(walk_save(s).size(), expect_size);
}

// Holds the walk version for one scope. The version is set through a global call, so the
// destructor puts it back to 0 even when an ASSERT leaves the test early; otherwise later tests
// would read and write the wrong layout.
struct WalkVersion {
  explicit WalkVersion(int v) { snes_saveload_set_version(v); }
  ~WalkVersion() { snes_saveload_set_version(0); }
};

// The current walk, and the version-7 one whose DMA block may be the legacy
// form (a damaged block can look like it).
TEST(RuntimeDamagedInput, ConsoleStateWalk) {
  for (int version : {kSnesSaveloadVersion, 7}) {
    SCOPED_TRACE(testing::Message() << "walk version " << version);
    WalkVersion walk_version(version);
    const std::vector<uint8_t> rom = small_lorom();
    ConsoleFixture src;
    ASSERT_TRUE(snes_loadRom(src.snes, rom.data(), int(rom.size())));
    // Since 13 is odd, the pattern runs through all 256 byte values before it repeats: offset 19
    // holds 247, and offset 20 holds 260 - 256 = 4.
    for (uint32_t i = 0; i < kSnesWramSize; ++i) src.wram()[i] = uint8_t(i * 13);
    // Channel 2 is an HDMA channel aimed at $210D with its table at $7E:3000, and bit 2 of $420C
    // turns it on. The saved DMA block therefore describes a channel in use instead of reset
    // values.
    src.channel_regs(2, {0x02, 0x0D, 0x00, 0x30, 0x7E, 0x10, 0x00});
    src.poke(0x00420C, 0x04);
    src.poke(0x004200, 0xB1);  // NMI, both IRQ timers, auto-joypad
    src.poke(0x004207, 0x20);
    src.poke(0x004209, 0x40);
    // Running 150,000 clocks, less than half a frame, stops the source with the beam, timers and
    // HDMA partway through their work.
    for (int i = 0; i < 3; ++i) snes_advance_master_cycles(src.snes, 50000);
    const std::vector<uint8_t> current = walk_save(src.snes);

    // Where each part lies in the walk.
    MemoryStateStream m = state_stream_measure();
    // The measuring stream only advances its position, so after each part it holds the offset
    // where the next one begins. The calls must follow the order in which snes_saveload walks the
    // parts, or every later offset names the wrong block.
    cpu_saveload(src.snes->cpu, &m.ops);
    const size_t apu_at = m.position;
    apu_saveload(src.snes->apu, &m.ops);
    const size_t dma_at = m.position;
    dma_saveload(src.snes->dma, &m.ops);
    const size_t ppu_at = m.position;
    ppu_saveload(src.snes->ppu, &m.ops);
    const size_t cart_at = m.position;
    cart_saveload(src.snes->cart, &m.ops);
    // The timing block and work RAM are not measured but placed by their constant sizes: timing
    // follows the cartridge, work RAM follows timing, and the tail is what remains.
    size_t timing_at = m.position;
    size_t tail_at = timing_at + kSnesTimingBlockSize + kSnesWramSize;

    // Version 7 starts from the legacy form: the DMA block with its count at
    // 208, the 40-byte timing block.
    std::vector<uint8_t> valid = current;
    if (version != kSnesSaveloadVersion) {
      // Rebuilds the DMA block as 208 bytes of channels, then bytes 210 to 214, then 3 zeros: 208
      // + 5 + 3 = 216 bytes. Bytes 208 and 209 are dropped, which moves the following byte to 208.
      // The offsets below rely on kDmaLegacyStateSize matching this length.
      const uint8_t *dma = current.data() + dma_at;
      valid.assign(current.begin(), current.begin() + long(dma_at));
      valid.insert(valid.end(), dma, dma + 208);
      valid.insert(valid.end(), dma + 210, dma + 215);
      valid.insert(valid.end(), 3, 0);
      valid.insert(valid.end(), current.begin() + long(ppu_at), current.begin() + long(timing_at));
      // Only the front of the timing block is kept. Copying resumes after the full current block,
      // so work RAM and the tail stay whole.
      const uint8_t *t = current.data() + timing_at;
      valid.insert(valid.end(), t, t + kSnesLegacyTimingBlockSize);
      valid.insert(valid.end(), current.begin() + long(timing_at + kSnesTimingBlockSize), current.end());
      // The timing block moves forward by what the DMA block lost, and the tail is then placed
      // after the shorter timing block. apu_at and dma_at stay valid because they lie before the
      // change; ppu_at and cart_at still describe the current layout.
      timing_at -= kDmaStateSize - kDmaLegacyStateSize;
      tail_at = timing_at + kSnesLegacyTimingBlockSize + kSnesWramSize;
    }

    DamagePlan plan;
    plan.seed = 0xC0DE;
    plan.truncate_all_below = 0;
    // Boundaries between parts, where a cut leaves one block whole and the next one missing.
    plan.edges = {apu_at, dma_at, ppu_at, cart_at, timing_at, tail_at, valid.size()};
    // The ranges leave out the bulk memories: the APU range begins after its RAM, and the gap
    // between timing and tail is work RAM. Any byte value is valid there, while registers,
    // counters and indices are where a bad value can do harm.
    plan.hot = {{0, apu_at},
                {apu_at + kApuRamBytes, apu_at + kApuStateBytes + 900},
                {dma_at, ppu_at + 8 + 64},
                {timing_at, timing_at + kSnesTimingBlockSize},
                {tail_at, valid.size()}};
    plan.rotate_hot_values = true;
    plan.random_points = 24;
    plan.bit_flips = 24;
    plan.random_fills = 8;
    plan.multi_byte = 8;
    // For the legacy form both lists are replaced, since ppu_at and cart_at no longer match these
    // bytes. Damage is concentrated on the two blocks whose layout differs, plus the 8 bytes after
    // the DMA block.
    if (version != kSnesSaveloadVersion) {
      plan.seed = 0xC0DE7;
      plan.hot = {{dma_at, dma_at + kDmaLegacyStateSize + 8}, {timing_at, timing_at + kSnesLegacyTimingBlockSize}};
      plan.edges = {dma_at + kDmaLegacyStateSize, timing_at + kSnesLegacyTimingBlockSize, tail_at};
    }

    // One destination console serves every case, which avoids loading the ROM each time. The hard
    // reset before each load keeps the damage of one case out of the next.
    ConsoleFixture dst;
    ASSERT_TRUE(snes_loadRom(dst.snes, rom.data(), int(rom.size())));
    int refused = 0;
    ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
      SCOPED_TRACE(label);
      snes_reset(dst.snes, true);
      MemoryStateStream r = state_stream_memory_load(bytes.data(), bytes.size());
      snes_saveload(dst.snes, &r.ops);
      // A refused load is not the end of the case: the range checks and exercise_console below run
      // either way, because a load that stops halfway must also leave a console that works.
      if (r.failed) {
        ++refused;
        // A legacy block whose signature is damaged reads as the longer current form.
        if (version == kSnesSaveloadVersion) {
          // In the current form only missing bytes may cause a refusal. A full-length walk with
          // bad values has to load, with those values brought into range.
          EXPECT_LT(bytes.size(), valid.size());
        }
      }
      // These fields position the beam, address work RAM and select a transfer pattern, so an
      // unchecked value could index outside its table or memory. The port address limit of 0x1FFFF
      // is the last byte of 128 KiB.
      EXPECT_LT(dst.snes->beam_h, kSnesClocksPerLine);
      EXPECT_LT(dst.snes->beam_v, kSnesLinesPerFrame);
      EXPECT_LE(dst.snes->wram_port_addr, 0x1FFFFu);
      for (int c = 0; c < 8; ++c) EXPECT_LE(dst.snes->dma->channel[c].mode, 7);
      exercise_console(dst, current.size());
    });
    // Guards the test itself: with no refusal at all, the shortened inputs would not have reached
    // the loader as intended.
    EXPECT_GT(refused, 0);
    if (version != kSnesSaveloadVersion) {
      // The undamaged legacy form loads whole.
      MemoryStateStream r = state_stream_memory_load(valid.data(), valid.size());
      // Checking the position as well as the failure flag shows that the shorter DMA block was
      // recognised: read in the current form, the walk would want more bytes than there are.
      snes_saveload(dst.snes, &r.ops);
      EXPECT_FALSE(r.failed);
      EXPECT_EQ(r.position, valid.size());
    }
  }
}

// Each board with its coprocessor: the cartridge block alone, damaged, then
// the chip runs, the CPU side maps and the block saves again.
TEST(RuntimeDamagedInput, CartridgeAndCoprocessorBlocks) {
  // A fixed seed gives the same pseudo-random ROM on each run. Coprocessors that fetch from it
  // execute arbitrary code, so their state is varied before any damage is added.
  std::vector<uint8_t> rom(512 * 1024);
  std::mt19937 fill(0xCA27);
  for (auto &b : rom) b = uint8_t(fill());
  // Walks the board types by number, so the values from kCartLoRom to kCartSdd1 must stay
  // contiguous. A board added after kCartSdd1 is not covered until the bound moves.
  for (uint8_t type = kCartLoRom; type <= kCartSdd1; ++type) {
    SCOPED_TRACE(cart_type_name(type));
    // The cartridge is given a pointer to this clock, so the variable has to outlive the
    // cartridge. Syncing to 20,000 clocks before the save catches the chip in the middle of its
    // work.
    uint64_t clock = 0;
    Cart *src = cart_init(nullptr);
    cart_set_master_clock_source(src, &clock);
    ASSERT_TRUE(cart_load(src, type, rom.data(), int(rom.size()), 8192));
    cart_reset(src);
    clock = 20000;
    cart_sync_coprocessors(src, clock);
    const std::vector<uint8_t> valid = test_support::SaveWalk([&](StateStream *st) { cart_saveload(src, st); });
    cart_free(src);
    if (valid.empty()) continue;

    DamagePlan plan;
    plan.seed = 0x1000u + type;
    plan.truncate_all_below = 0;
    plan.edges = {8192, valid.size()};
    plan.hot = {{8192, valid.size()}};  // the chip's block after the battery RAM
    // Blocks beyond 600 bytes rotate the hot values; with 8192 bytes of RAM in front, a save of
    // 8793 bytes is the first to do so.
    plan.rotate_hot_values = valid.size() - 8192 > 600;
    plan.random_points = 32;
    plan.bit_flips = 32;

    uint64_t now = 0;
    Cart *dst = cart_init(nullptr);
    cart_set_master_clock_source(dst, &now);
    ASSERT_TRUE(cart_load(dst, type, rom.data(), int(rom.size()), 8192));
    ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
      SCOPED_TRACE(label);
      // Reset and clock go back to the start together. If the clock kept the 20,000 of the
      // previous case, the chip would begin with time it had not lived through.
      cart_reset(dst);
      now = 0;
      MemoryStateStream r = state_stream_memory_load(bytes.data(), bytes.size());
      cart_saveload(dst, &r.ops);
      // Only a shortened block may be refused, and the half-filled cartridge is then reset, so a
      // refused case goes on to test a board in its starting state.
      if (r.failed) {
        EXPECT_LT(bytes.size(), valid.size());
        cart_reset(dst);
      }
      // Time moves in steps of 5000 clocks up to 20,000, with CPU-side accesses between them, so
      // chip execution and bus traffic interleave as they do on a console.
      for (int step = 1; step <= 4; ++step) {
        now = uint64_t(step) * 5000;
        cart_sync_coprocessors(dst, now);
        for (uint32_t bank : {0x00u, 0x3Fu, 0x40u, 0x70u, 0x80u, 0xC0u, 0xFFu})
          for (uint32_t off : {0x2200u, 0x2300u, 0x3000u, 0x4800u, 0x6000u, 0x7F00u, 0x8000u, 0xFFFFu}) {
            // The bus note goes before the read of the same address, so the cartridge knows where
            // the CPU is when it answers.
            cart_note_cpu_bus(dst, uint8_t(bank), uint16_t(off));
            (void)cart_read(dst, uint8_t(bank), uint16_t(off));
            (void)cart_getRomPtr(dst, uint8_t(bank), uint16_t(off));
          }
      }
      // Writes to control registers of different chips: $2200 belongs to the SA-1, $3030 with bit
      // 5 is the GSU's go flag, and $4800 belongs to the S-DD1. Every board gets all three, so
      // each also sees writes meant for another chip.
      cart_write(dst, 0x00, 0x2200, 0x20);
      cart_write(dst, 0x00, 0x3030, 0x20);
      cart_write(dst, 0x00, 0x4800, 0x01);
      cart_sync_coprocessors(dst, now + 5000);
      // Measuring is enough here, since only the length is compared: it must not follow a damaged
      // count inside the chip's block.
      MemoryStateStream again = state_stream_measure();
      cart_saveload(dst, &again.ops);
      EXPECT_EQ(again.position, valid.size());
    });
    cart_free(dst);
  }
}

// A flat 64 KiB memory repeated in every bank. The mask is what keeps a damaged bank or address
// inside the buffer.
uint8_t flat_read(void *user, uint32_t addr) { return static_cast<uint8_t *>(user)[addr & 0xFFFF]; }
void flat_write(void *user, uint32_t addr, uint8_t value) { static_cast<uint8_t *>(user)[addr & 0xFFFF] = value; }

// Takes a register block from an interpreter that has run 500 random opcodes, damages it, and
// loads it into a fresh interpreter that must run on and save again. All cases share mem, and
// stores change it, so what a case executes can depend on the cases before it.
TEST(RuntimeDamagedInput, InterpreterRegisterBlock) {
  std::vector<uint8_t> mem(0x10000);
  std::mt19937 fill(0x816);
  for (auto &b : mem) b = uint8_t(fill());
  Interp816 cpu;
  interp816_init_in_place(&cpu, mem.data(), &flat_read, &flat_write);
  interp816_set_brk_hook_enabled(&cpu, 0);
  interp816_reset(&cpu);
  for (int i = 0; i < 500; ++i) interp816_runOpcode(&cpu);
  std::vector<uint8_t> valid(kInterp816RegisterBlockSize);
  MemoryStateStream w = state_stream_memory_save(valid.data(), valid.size());
  interp816_saveload(&cpu, &w.ops);
  ASSERT_FALSE(w.failed);

  DamagePlan plan;
  plan.seed = 0x65816;
  plan.hot = {{0, valid.size()}};
  plan.hot_values = {0x00, 0xFF, 0x80, 0x01, 0x02, 0x7F};
  ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    Interp816 c;
    interp816_init_in_place(&c, mem.data(), &flat_read, &flat_write);
    interp816_set_brk_hook_enabled(&c, 0);
    interp816_reset(&c);
    MemoryStateStream r = state_stream_memory_load(bytes.data(), bytes.size());
    interp816_saveload(&c, &r.ops);
    // The comparison works in both directions: a short block must fail, and a block of full length
    // or longer must load whatever its bytes hold.
    EXPECT_EQ(r.failed, bytes.size() < valid.size());
    // Each flag is stored in a whole byte, but code that packs the status register or adds the
    // carry needs exactly 0 or 1. A loaded 0x80 must therefore not survive as it is.
    for (uint8_t *flag : {&c.flag_c, &c.flag_z, &c.flag_v, &c.flag_n, &c.flag_i, &c.flag_d, &c.flag_x, &c.flag_m,
                          &c.flag_e})
      EXPECT_LE(*flag, 1);
    // Clears a halt, so that the loop below has a CPU ready to execute.
    c.stopped = 0;
    for (int i = 0; i < 300; ++i) interp816_runOpcode(&c);
    std::vector<uint8_t> again(kInterp816RegisterBlockSize);
    MemoryStateStream w2 = state_stream_memory_save(again.data(), again.size());
    interp816_saveload(&c, &w2.ops);
    EXPECT_FALSE(w2.failed);
  });
}

// ROM images: headers of every board, damaged; each accepted image maps.
void load_and_map(ConsoleFixture &f, const std::vector<uint8_t> &img) {
  // Refusing a damaged image is a valid outcome, so there is nothing more to check. The conditions
  // below apply only to images the loader accepted.
  if (!snes_loadRom(f.snes, img.data(), int(img.size()))) return;
  Cart *c = f.snes->cart;
  ASSERT_NE(c->rom, nullptr);
  // The minimum of 32,768 also rules out 0, which would pass the power-of-two check below.
  EXPECT_GE(c->rom_size, 32768u);
  // A power of two shares no bit with the number below it. For 96 KiB, 0x18000 & 0x17FFF is
  // 0x10000, so that size would fail; 128 KiB gives 0x20000 & 0x1FFFF = 0. Mapping by mask needs
  // this.
  EXPECT_EQ(c->rom_size & (c->rom_size - 1), 0u);
  EXPECT_LE(c->ram_size, kCartMaxSramSize);
  for (uint32_t bank : {0x00u, 0x20u, 0x3Fu, 0x40u, 0x70u, 0x7Du, 0x80u, 0xC0u, 0xF0u, 0xFFu})
    for (uint32_t off : {0x0000u, 0x3000u, 0x6000u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
      (void)f.peek(bank << 16 | off);
      (void)cart_getRomPtr(c, uint8_t(bank), uint16_t(off));
      (void)cart_sram_offset(c, uint8_t(bank), uint16_t(off));
    }
  // These addresses fall in the usual battery RAM windows, bank $70 for LoROM and $20-$3F at $6000
  // for HiROM. They are written whatever the board, including images whose header declares no RAM.
  f.poke(0x706000, 0x5A);
  f.poke(0x306000, 0x5A);
  cart_sync_coprocessors(c, 20000);
}

// Loads damaged images in four passes: small images of four boards, every chipset byte under nine
// map modes, one ExHiROM image, and plain buffers of awkward sizes. All go through load_and_map on
// the same console, so each load also has to replace the previous cartridge.
TEST(RuntimeDamagedInput, RomImages) {
  ConsoleFixture f;
  struct Base {
    RomLayout layout;
    size_t size;
    uint8_t chipset;
    uint8_t ram_code;
  };
  const Base bases[] = {{RomLayout::kLoRom, 64 * 1024, 0x02, 0x03},
                        {RomLayout::kHiRom, 96 * 1024, 0x02, 0x05},
                        {RomLayout::kLoRom, 128 * 1024, 0x15, 0x05},   // GSU with RAM
                        {RomLayout::kLoRom, 128 * 1024, 0x35, 0x03}};  // SA-1
  for (const Base &base : bases) {
    RomBuilder b(base.layout, base.size, 0xEA);
    b.header().chipset = base.chipset;
    b.header().ram_size_code = base.ram_code;
    b.reset(0x8000);
    const std::vector<uint8_t> valid = b.build();
    const size_t h = b.header_offset();
    SCOPED_TRACE(testing::Message() << "header at " << h << " chipset " << int(base.chipset));

    DamagePlan plan;
    plan.seed = uint32_t(0xA000 + h + base.chipset);
    plan.truncate_all_below = 0;
    // Marks the smallest accepted image, the same with a 512-byte copier header, both ends of the
    // header, and the middle of the image.
    plan.edges = {32768, 32768 + 512, h, h + 64, valid.size() / 2};
    // Begins 16 bytes early because the extended header, with fields such as expansion RAM and
    // subtype, sits directly before the main one.
    plan.hot = {{h - 16, h + 64}};
    plan.hot_values = {0x00, 0xFF, 0x80, 0x33, 0x20, 0x21};
    plan.random_points = 16;
    plan.bit_flips = 16;
    plan.random_fills = 8;
    plan.multi_byte = 8;
    ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
      SCOPED_TRACE(label);
      load_and_map(f, bytes);
      // The same image behind a copier header.
      if (bytes.size() == valid.size() && label.rfind("byte", 0) == 0 && bytes[h + 0x15] != valid[h + 0x15]) {
        // Repeats only the cases where a single-byte change hit the map mode at header offset
        // 0x15. The size comparison comes first in the condition, so a truncated image is never
        // indexed at h + 0x15.
        std::vector<uint8_t> copier(512, 0);
        copier.insert(copier.end(), bytes.begin(), bytes.end());
        load_and_map(f, copier);
      }
      // Tries the real header, the place it would have behind a copier header, and offsets at or
      // past the end. For an image under 10 bytes the subtraction wraps: size 4 gives 0xFFFFFFFA,
      // one more offset that must be rejected without overflowing.
      CartHeader hdr;
      for (uint32_t at : {uint32_t(h), uint32_t(h + 512), uint32_t(bytes.size()), uint32_t(bytes.size() - 10),
                          0xFFFFFFF0u})
        readHeader(bytes.data(), bytes.size(), at, &hdr);
      (void)cart_copier_header_size(bytes.data(), bytes.size());
    });
  }

  // Every board-selecting map mode and chipset byte pair on a small image.
  for (int map : {0x20, 0x21, 0x23, 0x25, 0x30, 0x31, 0x32, 0x35, 0x3A}) {
    for (int chip = 0; chip < 256; ++chip) {
      SCOPED_TRACE(testing::Message() << "map " << map << " chipset " << chip);
      // Odd map modes get the HiROM header position and even ones the LoROM position; 0x23, for
      // example, is tried at the HiROM place.
      RomBuilder b((map & 1) ? RomLayout::kHiRom : RomLayout::kLoRom, 64 * 1024);
      b.header().map_mode = map;
      b.header().chipset = uint8_t(chip);
      // One loop value feeds several fields to cover many combinations. With chip = 0xF5 the RAM
      // code is 5, the subtype 0xF5 and the expansion RAM code 15, far beyond the sizes real
      // boards use.
      b.header().ram_size_code = uint8_t(chip & 0x0F);
      // The developer value 0x33 marks the extended header as present; without it the subtype and
      // expansion RAM code need not be looked at.
      b.header().developer = 0x33;
      b.header().subtype = uint8_t(chip);
      b.header().expansion_ram_code = uint8_t(chip >> 4);
      b.reset(0x8000);
      load_and_map(f, b.build());
    }
  }

  // An ExHiROM image, its header damaged byte by byte.
  {
    // An ExHiROM header lies above 4 MiB, so the image has to reach past that point. Each case
    // handles 4.5 MiB, and the damage counts below are much lower than for the small images.
    RomBuilder b(RomLayout::kExHiRom, 4 * 1024 * 1024 + 512 * 1024, 0xEA);
    b.header().chipset = 0x02;
    b.header().ram_size_code = 0x03;
    b.reset(0x8000);
    const std::vector<uint8_t> valid = b.build();
    const size_t h = b.header_offset();
    DamagePlan plan;
    plan.seed = 0xE7;
    plan.truncate_all_below = 0;
    plan.edges = {h, h + 64, 4u * 1024 * 1024};
    plan.hot = {{h - 16, h + 48}};
    plan.rotate_hot_values = true;
    plan.random_points = 4;
    plan.bit_flips = 4;
    plan.random_fills = 2;
    plan.multi_byte = 2;
    plan.extend = false;
    ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
      SCOPED_TRACE("ExHiROM " + label);
      load_and_map(f, bytes);
    });
  }

  // Sizes around the limits, short and odd.
  for (size_t size : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(32767), size_t(32768 + 511),
                      size_t(32768 + 513), size_t(40000), size_t(kCartMaxRomSize) + 512,
                      size_t(kCartMaxRomSize) + 513}) {
    SCOPED_TRACE(size);
    // At size 0 the vector is empty and data() may be null, so the loader also meets a null
    // pointer with length 0. The sizes near 512 and kCartMaxRomSize + 512 straddle the point where
    // a copier header is counted or not.
    std::vector<uint8_t> img(size, 0xFF);
    load_and_map(f, img);
  }
}

// IPS and BPS patches built here, then damaged; BPS cases are re-signed so
// the damage reaches the decoder instead of stopping at the patch checksum.
void put_varint(std::vector<uint8_t> &out, uint64_t v) {
  // Writes the BPS variable-length number, low 7 bits first, with 0x80 set on the last byte only.
  // 127 becomes the single byte 0xFF.
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    // Each further byte implies one more unit, so no value has two encodings. For 128 the first
    // byte is 0x00 and v goes from 1 to 0, giving 00 80; without the decrement it would be 00 81,
    // which a BPS decoder reads as 256.
    --v;
  }
}
void put32le(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Runs one patch through both entry points, snes_rom_patch_apply with a limit and ApplyBps without
// one, and checks the contract of each result. Success hands over a buffer that the caller frees;
// failure must leave the null pointer and zero size untouched or restored.
void apply_checked(const std::vector<uint8_t> &source, const std::vector<uint8_t> &patch, size_t limit) {
  uint8_t *image = nullptr;
  size_t size = 0;
  const int status =
      snes_rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), limit, &image, &size);
  EXPECT_NE(snes_rom_patch_status_text(status), nullptr);
  if (status == kRomPatchOk) {
    ASSERT_NE(image, nullptr);
    EXPECT_LE(size, std::min(limit, kRomPatchMaxOutput));
    if (size) {
      // Touches both ends of the result, so a memory checker notices a buffer shorter than the
      // reported size. The volatile variable keeps the reads from being optimised away, and the
      // size test above avoids size - 1 on an empty result.
      volatile uint8_t touch = image[0] ^ image[size - 1];
      (void)touch;
    }
  } else {
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(size, 0u);
  }
  // Runs on both paths, since free accepts the null pointer of a refused patch.
  std::free(image);
  size_t bps_size = 0;
  // ApplyBps also receives the IPS inputs, for which a null return is an acceptable answer.
  uint8_t *bps = ApplyBps(source.data(), source.size(), patch.data(), patch.size(), &bps_size);
  if (bps) {
    EXPECT_LE(bps_size, kRomPatchMaxOutput);
  }
  std::free(bps);
}

// Builds one IPS and one BPS patch by hand, proves that both apply undamaged, and then damages
// them. Without that proof, a mistake in the builders would turn every case into an early refusal.
TEST(RuntimeDamagedInput, Patches) {
  std::vector<uint8_t> source(64 * 1024);
  // Adding i >> 8 makes the 256-byte pages differ: i * 31 alone gives 0 at both 0x0000 and 0x0100,
  // while the sum gives 0 and 1. A copy from the wrong page then changes the output.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 31 + (i >> 8));

  std::vector<uint8_t> ips = {'P', 'A', 'T', 'C', 'H'};
  // An IPS record is a 3-byte offset and a 2-byte length, both big-endian, followed by the data.
  // Length 0 instead introduces a run with its own 2-byte count and one fill byte.
  auto ips_record = [&](uint32_t off, const std::vector<uint8_t> &data) {
    ips.insert(ips.end(), {uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), uint8_t(data.size() >> 8),
                           uint8_t(data.size())});
    ips.insert(ips.end(), data.begin(), data.end());
  };
  ips_record(0x000100, {1, 2, 3, 4, 5, 6, 7, 8});
  // 0xFFF0 + 40 is 65,560, which is 24 bytes past the 64 KiB source.
  ips_record(0x00FFF0, std::vector<uint8_t>(40, 0xAB));  // grows the image
  ips.insert(ips.end(), {0x00, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x77});  // run of 256
  ips_record(0x000008, {9});
  ips.insert(ips.end(), {'E', 'O', 'F'});
  const std::vector<uint8_t> ips_truncating = [&] {
    std::vector<uint8_t> v = ips;
    v.insert(v.end(), {0x00, 0xC0, 0x00});  // cut to 48 KiB
    return v;
  }();

  std::vector<uint8_t> target = source;
  target.resize(source.size() + 100, 0x42);
  // Inverting the bytes guarantees that each of the 256 differs from the source, so this stretch
  // can only come from literal data in the patch.
  for (size_t i = 0x2000; i < 0x2100; ++i) target[i] = uint8_t(~target[i]);
  std::vector<uint8_t> bps = {'B', 'P', 'S', '1'};
  put_varint(bps, source.size());
  put_varint(bps, target.size());
  put_varint(bps, 3);
  bps.insert(bps.end(), {'m', 'e', 't'});
  // A BPS action packs (length - 1) << 2 with the kind in the low two bits: 0 source read, 1
  // target read, 2 source copy, 3 target copy. Here 0x1FFF << 2 | 0 is 0x7FFC, for 0x2000 bytes.
  put_varint(bps, uint64_t(0x2000 - 1) << 2 | 0);  // source read
  put_varint(bps, uint64_t(0x100 - 1) << 2 | 1);   // target read
  for (size_t i = 0x2000; i < 0x2100; ++i) bps.push_back(target[i]);
  put_varint(bps, uint64_t(source.size() - 0x2100 - 1) << 2 | 2);  // source copy from 0x2100
  // The copy offset is relative and keeps its sign in bit 0. The source cursor starts at 0, so
  // +0x2100, written as 0x4200, moves it to 0x2100. The actions add up to 0x2000 + 0x100 + 0xDF00
  // + 100 = 65,636 bytes, the target's size.
  put_varint(bps, uint64_t(0x2100) << 1);
  put_varint(bps, uint64_t(100 - 1) << 2 | 1);
  for (int i = 0; i < 100; ++i) bps.push_back(0x42);
  // The order is fixed by the format: source, target, then the patch itself. The last checksum
  // covers everything before it, including the other two, so it has to be computed last.
  put32le(bps, crc32(source.data(), source.size()));
  put32le(bps, crc32(target.data(), target.size()));
  put32le(bps, crc32(bps.data(), bps.size()));

  uint8_t *out = nullptr;
  size_t out_size = 0;
  ASSERT_EQ(snes_rom_patch_apply(source.data(), source.size(), bps.data(), bps.size(), kRomPatchMaxOutput, &out,
                                 &out_size),
            kRomPatchOk);
  ASSERT_EQ(std::vector<uint8_t>(out, out + out_size), target);
  std::free(out);
  ASSERT_EQ(snes_rom_patch_apply(source.data(), source.size(), ips.data(), ips.size(), kRomPatchMaxOutput, &out,
                                 &out_size),
            kRomPatchOk);
  std::free(out);

  // The cast gives both pointers one type, which the braced list needs: ips is not const while
  // ips_truncating is.
  for (const std::vector<uint8_t> *patch : {static_cast<const std::vector<uint8_t> *>(&ips), &ips_truncating}) {
    DamagePlan plan;
    plan.seed = uint32_t(patch->size());
    plan.truncate_all_below = patch->size();
    plan.hot = {{0, 64}};
    plan.hot_values = {0x00, 0xFF, 0x80, 0x01};
    ForEachDamaged(*patch, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
      SCOPED_TRACE("IPS " + label);
      apply_checked(source, bytes, kRomPatchMaxOutput);
      // 65,536 is the source's own size, so the record that grows the image to 65,560 meets the
      // limit here, while the call above leaves room for it.
      apply_checked(source, bytes, 65536);
      apply_checked({}, bytes, kRomPatchMaxOutput);
    });
  }

  DamagePlan plan;
  plan.seed = 0xB951;
  plan.truncate_all_below = 40;
  plan.edges = {bps.size() - 12, bps.size() - 4};
  // The second range starts with the last action numbers: the data of 100 bytes and 12 bytes of
  // checksums end the patch, so the 8 bytes from size - 120 hold the source copy's length and
  // offset and the last target read. The other ranges cover the sizes and the checksums.
  plan.hot = {{0, 24}, {bps.size() - 120, bps.size() - 100}, {bps.size() - 12, bps.size()}};
  plan.hot_values = {0x00, 0xFF, 0x80, 0x7F};
  ForEachDamaged(bps, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE("BPS " + label);
    apply_checked(source, bytes, kRomPatchMaxOutput);
    // 16 bytes is the 4-byte magic plus three checksums, so removing the last 4 bytes stays within
    // the vector. The new checksum matches the damaged content and gets it past the first check.
    if (bytes.size() >= 16) {
      std::vector<uint8_t> signed_copy(bytes.begin(), bytes.end() - 4);
      put32le(signed_copy, crc32(signed_copy.data(), signed_copy.size()));
      apply_checked(source, signed_copy, kRomPatchMaxOutput);
      // A source of 1000 bytes does not match the size written in the patch, and reads beyond it
      // must not happen.
      apply_checked(std::vector<uint8_t>(source.begin(), source.begin() + 1000), signed_copy, kRomPatchMaxOutput);
    }
  });
}

// Patches at the edges of their formats: offsets and lengths at their
// largest, runs past the limit, truncation sizes, varints that never end or
// overflow, copies before the start or past the end.
TEST(RuntimeDamagedInput, PatchEdgeCases) {
  std::vector<uint8_t> source(32 * 1024, 0x11);
  auto ips = [](std::initializer_list<std::vector<uint8_t>> records, std::vector<uint8_t> tail) {
    std::vector<uint8_t> v = {'P', 'A', 'T', 'C', 'H'};
    for (const auto &r : records) v.insert(v.end(), r.begin(), r.end());
    v.insert(v.end(), {'E', 'O', 'F'});
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  std::vector<uint8_t> max_record = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Header and data both at their largest: offset 16,777,215 plus 65,535 bytes ends at 16,842,750.
  max_record.resize(5 + 0xFFFF, 0x22);
  const std::vector<std::vector<uint8_t>> ips_cases = {
      ips({max_record}, {}),
      ips({{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x33}}, {}),   // run of 65,535 at the top offset
      ips({{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33}}, {}),   // run of zero bytes
      ips({{0x00, 0x00, 0x10, 0x00, 0x00}}, {}),                     // record of zero bytes
      ips({}, {0xFF, 0xFF, 0xFF}),                                   // truncate to 16 MiB - 1
      ips({}, {0x00, 0x00, 0x00}),                                   // truncate to nothing
      ips({}, {0x00, 0x00}),                                         // short truncation field
      ips({}, {0x00, 0x00, 0x01, 0x02}),                             // trailing garbage
      ips({{0x45, 0x4F, 0x46, 0x00, 0x01, 0x44}}, {}),               // a record at offset "EOF"
      {'P', 'A', 'T', 'C', 'H', 0x00, 0x00, 0x00, 0x00},            // no end marker
      {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'},
  };
  for (size_t i = 0; i < ips_cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "IPS case " << i);
    apply_checked(source, ips_cases[i], kRomPatchMaxOutput);
    // 40,000 lies above the 32,768-byte source, so small growth is allowed while records at high
    // offsets go over the limit.
    apply_checked(source, ips_cases[i], 40000);
    apply_checked({}, ips_cases[i], kRomPatchMaxOutput);
  }

  // Adds magic and checksums to a body. The target checksum is written as 0 instead of being
  // computed, and without sign the last field is left out altogether, so the decoder finds the
  // patch's end 4 bytes short.
  auto bps = [&](std::vector<uint8_t> body, bool sign) {
    std::vector<uint8_t> v = {'B', 'P', 'S', '1'};
    v.insert(v.end(), body.begin(), body.end());
    put32le(v, crc32(source.data(), source.size()));
    put32le(v, 0);
    if (sign) put32le(v, crc32(v.data(), v.size()));
    return v;
  };
  auto varint = [](uint64_t x) {
    std::vector<uint8_t> v;
    put_varint(v, x);
    return v;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const std::vector<uint8_t> src_size = varint(source.size());
  // Bodies without a note of their own: a source copy moved back 1000 from the start, one moved
  // forward by 1 << 39, and a target copy moved back 10 before anything was written. In the
  // overlapping copy, 10 literal bytes are repeated into the other 90, which works only byte by
  // byte, since most of the source is written during the copy.
  const std::vector<std::vector<uint8_t>> bps_bodies = {
      cat({src_size, varint(~uint64_t(0) >> 8), varint(0)}),                       // huge target
      cat({src_size, varint(uint64_t(kRomPatchMaxOutput) + 1), varint(0)}),        // just over the limit
      cat({src_size, varint(100), varint(~uint64_t(0) >> 8)}),                     // huge metadata
      cat({src_size, std::vector<uint8_t>(12, 0x00)}),                             // varint that overflows
      cat({src_size, varint(100), varint(0), varint(uint64_t(200 - 1) << 2 | 0)}),  // read past the target
      cat({src_size, varint(100), varint(0), varint(uint64_t(50 - 1) << 2 | 2), varint(uint64_t(1000) << 1 | 1)}),
      cat({src_size, varint(100), varint(0), varint(uint64_t(50 - 1) << 2 | 2), varint(uint64_t(1) << 40)}),
      cat({src_size, varint(100), varint(0), varint(uint64_t(50 - 1) << 2 | 3), varint(uint64_t(10) << 1 | 1)}),
      cat({src_size, varint(100), varint(0), varint(uint64_t(10 - 1) << 2 | 1), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
           varint(uint64_t(90 - 1) << 2 | 3), varint(uint64_t(0) << 1)}),                // overlapping target copy
      cat({src_size, varint(100), varint(0), varint(uint64_t(100 - 1) << 2 | 1)}),  // target read past the patch
      cat({varint(source.size() + 1), varint(100), varint(0)}),                    // wrong source size
      cat({src_size, varint(40000), varint(0), varint(uint64_t(40000 - 1) << 2 | 0)}),  // source read past its end
  };
  for (size_t i = 0; i < bps_bodies.size(); ++i)
    for (bool sign : {true, false}) {
      SCOPED_TRACE(testing::Message() << "BPS case " << i << (sign ? " signed" : " unsigned"));
      const std::vector<uint8_t> patch = bps(bps_bodies[i], sign);
      apply_checked(source, patch, kRomPatchMaxOutput);
      // Only 10 bytes of source against a stated size of 32,768, so trusting the patch's number
      // over the real length would read out of bounds.
      apply_checked(std::vector<uint8_t>(source.begin(), source.begin() + 10), patch, kRomPatchMaxOutput);
    }
}

// Passes damaged images, then archive signatures and other non-images, through the identity check,
// from memory and from files. Any verdict will do for these, but it needs a title, and texts must
// end inside their buffers. Only the two unreadable paths at the end have a fixed result.
TEST(RuntimeDamagedInput, RomIdentityOfDamagedImages) {
  RomBuilder b(RomLayout::kLoRom, 64 * 1024);
  b.reset(0x8000);
  const std::vector<uint8_t> valid = b.build();
  const size_t h = b.header_offset();
  // The second entry holds strings that are neither hex nor of a hash's length, so the comparison
  // has to cope with malformed table data as well as malformed images.
  const SnesRomRevision revisions[] = {
      {"v1.0", "0000000000000000000000000000000000000000000000000000000000000000", nullptr, "00000000", nullptr},
      {"bad", "not hex", "zz", "12", "note"}};
  DamagePlan plan;
  plan.seed = 0x1D;
  plan.truncate_all_below = 8;
  plan.edges = {512, 32768, 32768 + 512};
  // Besides the header, the first 8 bytes are damaged, since file signatures are looked for at the
  // start.
  plan.hot = {{h - 16, h + 64}, {0, 8}};
  plan.rotate_hot_values = true;
  ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    SnesRomIdentityReport report;
    char message[512];
    // Size 0 goes with a null buffer, meaning no message is wanted. Size 1 has room for the
    // terminator alone, and 16 forces a longer text to be cut.
    for (size_t message_size : {size_t(0), size_t(1), size_t(16), sizeof message}) {
      const int32_t kind = snes_rom_identity_check_image(bytes.data(), bytes.size(), revisions, 2,
                                                         revisions[0].sha256_hex, "Game", "hint", &report,
                                                         message_size ? message : nullptr, message_size);
      EXPECT_NE(snes_rom_verdict_title(kind), nullptr);
      if (message_size) {
        // A length below the buffer size shows that the text was terminated even when it was cut.
        EXPECT_LT(std::strlen(message), message_size);
      }
    }
    char text[256];
    for (size_t out_size : {size_t(1), size_t(8), sizeof text})
      if (snes_rom_describe_header(bytes.data(), bytes.size(), text, out_size)) {
        EXPECT_LT(std::strlen(text), out_size);
      }
  });

  // Archive signatures with nothing after them, and files that are not images.
  const std::vector<std::vector<uint8_t>> odd = {
      {'P', 'K', 3, 4}, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}, {'R', 'a', 'r', '!'}, {0x1F, 0x8B}, {0x1F}, {}};
  const std::string dir = testing::TempDir();
  int n = 0;
  for (const std::vector<uint8_t> &start : odd) {
    // The paddings give the bare signature, a short file, and one of at least 32 KiB that is long
    // enough to be taken for a ROM. The empty entry without padding yields an empty file.
    for (size_t pad : {size_t(0), size_t(40), size_t(32768)}) {
      std::vector<uint8_t> image = start;
      image.resize(start.size() + pad, 0xFF);
      SCOPED_TRACE(testing::Message() << "odd file " << n << " size " << image.size());
      SnesRomIdentityReport report;
      char message[256];
      (void)snes_rom_identity_check_image(image.data(), image.size(), revisions, 2, revisions[0].sha256_hex, nullptr,
                                          nullptr, &report, message, sizeof message);
      // The counter gives each file its own name, so a leftover from one case cannot be read by
      // another.
      const std::string path = dir + "/robust_identity_" + std::to_string(n++) + ".sfc";
      ASSERT_TRUE(test_support::WriteFileBytes(path, image));
      const int32_t kind = snes_rom_identity_check_file(path.c_str(), revisions, 2, revisions[0].sha256_hex, "Game",
                                                        nullptr, &report, message, sizeof message);
      EXPECT_NE(snes_rom_verdict_title(kind), nullptr);
      std::remove(path.c_str());
    }
  }
  SnesRomIdentityReport report;
  char message[64];
  const char *expected = revisions[0].sha256_hex;
  const std::string missing = dir + "/robust_identity_missing.sfc";
  EXPECT_EQ(snes_rom_identity_check_file(missing.c_str(), revisions, 2, expected, "Game", nullptr, &report, message,
                                         sizeof message),
            kRomUnreadable);
  // Some platforms let a directory be opened and fail only at the read, so this reaches a
  // different failure from the missing file above.
  EXPECT_EQ(snes_rom_identity_check_file(dir.c_str(), revisions, 2, expected, "Game", nullptr, &report, message,
                                         sizeof message),
            kRomUnreadable);
}

// Packed blocks: random tables of every shape, each lookup stays inside.
TEST(RuntimeDamagedInput, PackedBlockLookups) {
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937 rng(0x3E3B1C);
  std::vector<uint8_t> block;
  for (int round = 0; round < 4000; ++round) {
    const size_t size = rng() % 96;
    block.assign(size, 0);
    // About a quarter of the bytes are 0xFF, a quarter 0 and half below 32. Small values make
    // plausible lengths and offsets, which take a lookup deeper than uniformly random bytes would.
    for (auto &b : block) b = uint8_t(rng() % 4 == 0 ? 0xFF : rng() % 3 == 0 ? 0 : rng() & 0x1F);
    if (size >= 2 && rng() % 2) {
      // A plausible trailer: count or remap flags with small numbers.
      const uint16_t t = uint16_t((rng() % 4) << 14 | (rng() % 12));
      // The trailer is the block's last two bytes, low byte first: flags 2 with count 5 form
      // 0x8005 and are stored as 05 80. The size check above keeps size - 2 from wrapping.
      block[size - 2] = uint8_t(t);
      block[size - 1] = uint8_t(t >> 8);
    }
    const MemBlk blk{block.data(), block.size()};
    // Includes a negative index, both sides of 255/256 and values far above any count a block of
    // under 96 bytes could hold.
    for (int index : {-1, 0, 1, 2, 3, 7, 255, 256, 4095, 70000}) {
      MemBlk out;
      FindIndexInMemblk(&out, blk, index);
      if (out.ptr) {
        EXPECT_GE(out.ptr, block.data());
        // An entry may be empty and sit right at the end, so its end may equal the end of the
        // block. A null pointer means there was no such entry.
        EXPECT_LE(out.ptr + out.size, block.data() + block.size());
      }
    }
    for (uint32_t address : {0u, 1u, 0x8000u, 0x1F1F1Fu, 0xFFFFFFu, uint32_t(rng() & 0xFFFFFFu)}) {
      const uint8_t *p = FindAddrInMemblk(blk, address);
      if (p) {
        EXPECT_GE(p, block.data());
        // Strict here, unlike above: the caller gets a bare pointer without a size, so it must
        // refer to at least one byte inside the block.
        EXPECT_LT(p, block.data() + block.size());
      }
    }
  }
}

}  // namespace
