// The console's state from outside, over a running console of each board
// (plain LoROM, SA-1, SuperFX, CX4, DSP-1, S-DD1): rollback blobs (their
// "RBRS" record, the frame driver's "BFD2" blob and its "RAS1" raster state)
// and snapshots whose game block carries the execution state, so the walks
// of the console, picture processor, audio unit, S-DSP and coprocessors all
// meet damaged bytes. After a load the console runs one frame, which must
// stay a frame's work; a refused load must leave the live state as it was.
//
// Input: byte 0 picks the board; byte 1 the form (even: the rest is a whole
// blob or snapshot; odd: the rest follows the board's own snapshot, so the
// changes land in the execution blob and the record).
//
// TINDRAL_FUZZ_SEED_DIR=<dir> writes the seeds (each board's snapshot, and
// the plain board's blob tail) there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/execution_block.h"
#include "runtime/state/execution_state.h"
#include "runtime/state/rollback.h"
#include "runtime/state/snapshot.h"
#include "runtime/translated/cpu_state.h"
#include "sound/apu.h"
#include "tests/support/rom_builder.h"

namespace {

using test_support::RomBuilder;
using test_support::RomLayout;
using Bytes = std::vector<uint8_t>;

// The interpreter-only game with the execution block in its snapshots, as
// the game plug-ins have it.
const RtlGameInfo kGame = [] {
  RtlGameInfo g = *rtl_interpreted_game_info();
  g.id = "fuzz";
  g.save_extra = rtl_execution_block_save;
  g.load_extra = rtl_execution_block_load;
  g.after_load = rtl_execution_block_after_load;
  return g;
}();

void Append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }
Bytes Store(uint16_t address, uint8_t value) {  // LDA #value; STA address
  return {0xA9, value, 0x8D, uint8_t(address), uint8_t(address >> 8)};
}

// Native mode, screen on, NMI on; `chip` starts the board's chip; then a loop.
Bytes Program(const Bytes &chip) {
  Bytes c = {0x78, 0x18, 0xFB};  // sei; clc; xce
  Append(c, Store(0x2100, 0x0F));
  Append(c, chip);
  Append(c, Store(0x4200, 0x81));
  Append(c, {0x58, 0x80, 0xFE});  // cli; bra *
  return c;
}

Bytes Board(int which, const char **name) {
  RomBuilder rom(RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  Bytes chip;
  switch (which) {
    default:
      *name = "lorom";
      rom.header().chipset = 0x02;
      rom.header().ram_size_code = 0x03;
      break;
    case 1:  // SA-1: its CPU released from reset into a loop at $8040
      *name = "sa1";
      rom.header().map_mode = 0x23;
      rom.header().chipset = 0x35;
      rom.header().ram_size_code = 0x03;
      Append(chip, Store(0x2203, 0x40));
      Append(chip, Store(0x2204, 0x80));
      Append(chip, Store(0x2200, 0x00));
      rom.code(0x008040, {0xEA, 0x80, 0xFD});  // nop; bra back
      break;
    case 2:  // SuperFX: a GSU program at $00:C000 started once (it stops)
      *name = "superfx";
      rom.header().chipset = 0x15;
      Append(chip, Store(0x3039, 0x01));
      Append(chip, Store(0x301E, 0x00));
      Append(chip, Store(0x301F, 0xC0));
      rom.code(0x00C000, {0xF0, 0x00, 0x12, 0x00, 0x01});  // iwt r0; stop; nop
      break;
    case 3:  // CX4
      *name = "cx4";
      rom.header().chipset = 0xF3;
      rom.header().developer = 0x33;
      rom.header().subtype = 0x10;
      break;
    case 4:  // DSP-1 (LoROM board)
      *name = "dsp1";
      rom.header().chipset = 0x03;
      Append(chip, Store(0x6000, 0x00));
      break;
    case 5:  // S-DD1
      *name = "sdd1";
      rom.header().map_mode = 0x22;
      rom.header().chipset = 0x43;
      break;
  }
  rom.code(0x008000, Program(chip));
  rom.code(0x009000, {0x40});  // rti
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEA, 0x9000);
  rom.vector(0xFFEE, 0x9000);
  return rom.build();
}

struct Base {
  const char *name = "";
  Bytes rom;
  Bytes snapshot;  // the console's own snapshot after a few frames
  Bytes blob;      // its rollback blob
};

std::vector<Base> g_boards;
int g_live = -1;  // the board the console runs now
Bytes g_scratch;
Bytes g_reference;  // the live state before the input, as netplay compares it
bool g_reference_stale = true;


uint64_t ApuCycles() { return g_snes && g_snes->apu ? g_snes->apu->apuCycles : 0; }

Bytes SaveBlob() {
  Bytes b(RtlRollbackSnapshotBound());
  b.resize(RtlRollbackSaveToMemory(b.data(), b.size()));
  return b;
}

// With the audio output ring blanked: the sound already produced is not state.
Bytes NetplayBlob() {
  Bytes b(RtlRollbackSnapshotBound());
  b.resize(RtlNetplaySnapshotToMemory(b.data(), b.size()));
  return b;
}

// The console of board i in its base state.
void Enter(size_t i) {
  if (g_live == int(i)) return;
  if (!SnesInit(g_boards[i].rom.data(), g_boards[i].rom.size())) std::abort();
  if (!RtlRollbackLoadFromMemory(g_boards[i].blob.data(), g_boards[i].blob.size())) std::abort();
  g_reference_stale = true;
  g_live = int(i);
}

void WriteSeed(const char *dir, const std::string &name, uint8_t board, uint8_t form, const uint8_t *bytes,
               size_t n) {
  const std::string path = std::string(dir) + "/" + name;
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    const uint8_t head[2] = {board, form};
    std::fwrite(head, 1, 2, f);
    std::fwrite(bytes, 1, n, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RtlRegisterGame(&kGame);
  for (int i = 0; i < 6; ++i) {
    Base b;
    b.rom = Board(i, &b.name);
    if (!SnesInit(b.rom.data(), b.rom.size())) {
      std::fprintf(stderr, "console_state_fuzz: board %s does not load; left out\n", b.name);
      continue;
    }
    for (int f = 0; f < 3; ++f) RtlRunFrame(0);
    b.snapshot.resize(RtlSaveSnapshotToMemory(nullptr, 0));
    if (b.snapshot.empty() || RtlSaveSnapshotToMemory(b.snapshot.data(), b.snapshot.size()) != b.snapshot.size())
      std::abort();
    b.blob = SaveBlob();
    if (b.blob.empty()) std::abort();
    g_boards.push_back(std::move(b));
  }
  if (g_boards.empty()) std::abort();
  if (const char *dir = std::getenv("TINDRAL_FUZZ_SEED_DIR")) {
    for (size_t i = 0; i < g_boards.size(); ++i) {
      const Base &b = g_boards[i];
      WriteSeed(dir, std::string(b.name) + ".sltr", uint8_t(i), 0, b.snapshot.data(), b.snapshot.size());
    }
    const Base &plain = g_boards[0];
    WriteSeed(dir, "lorom_blob_tail.bin", 0, 1, plain.blob.data() + plain.snapshot.size(),
              plain.blob.size() - plain.snapshot.size());
  }
  g_live = -1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t board = data[0] % g_boards.size();
  Enter(board);
  const Base &base = g_boards[board];
  const uint8_t *bytes = data + 2;
  size_t n = size - 2;
  if (data[1] & 1) {
    g_scratch.assign(base.snapshot.begin(), base.snapshot.end());
    g_scratch.insert(g_scratch.end(), bytes, bytes + n);
    bytes = g_scratch.data();
    n = g_scratch.size();
  }
  // A blob ends in its record; anything else is read as a snapshot.
  const bool blob = n >= kRollbackTail && std::memcmp(bytes + n - kExecStateBytes, "RBRS", 4) == 0;
  const bool loaded = blob ? RtlRollbackLoadFromMemory(bytes, n) : RtlLoadSnapshotFromMemory(bytes, n);
  if (!loaded) {
    // Nothing of a refused load may stay behind. Comparing the whole state
    // costs two walks, so one refused load in eight is checked (picked by
    // the input, so a run stays reproducible).
    if ((data[1] & 0x70) != 0) return 0;
    if (g_reference_stale) {
      Bytes live = NetplayBlob();
      if (!RtlRollbackLoadFromMemory(base.blob.data(), base.blob.size())) std::abort();
      g_reference = NetplayBlob();
      g_reference_stale = false;
      if (live != g_reference) {
        std::fprintf(stderr, "console_state_fuzz: a refused load changed the live state (board %s)\n", base.name);
        std::abort();
      }
    } else if (NetplayBlob() != g_reference) {
      std::fprintf(stderr, "console_state_fuzz: a refused load changed the live state (board %s)\n", base.name);
      std::abort();
    }
    return 0;
  }
  // One frame from the loaded state: a frame's work, whatever the state says
  // (a frame is 357,368 master clocks and ~17,000 audio cycles). A state from
  // elsewhere may cost one bounded catch-up (the beam's four frames, a second
  // of audio), never more.
  const uint64_t master = g_snes->master_clock, apu = ApuCycles();
  RtlRunFrame(0);
  const uint64_t master_ran = g_snes->master_clock - master, apu_ran = ApuCycles() - apu;
  if (master_ran > kSnesMaxSyncSpan + 4 * kSnesClocksPerFrame || apu_ran > kApuCyclesPerSecond + 4 * 17100) {
    std::fprintf(stderr, "console_state_fuzz: one frame ran %llu master clocks and %llu audio cycles (board %s)\n",
                 static_cast<unsigned long long>(master_ran), static_cast<unsigned long long>(apu_ran), base.name);
    std::abort();
  }
  if (!RtlRollbackLoadFromMemory(base.blob.data(), base.blob.size())) {
    // A state the console cannot walk back from: start the board afresh.
    g_live = -1;
    Enter(board);
  }
  g_reference_stale = true;
  return 0;
}
