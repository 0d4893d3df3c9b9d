// The battle rules' hooks on the game's round, actor, spawn, bomb-roll and
// throw code: the start countdown, the shuffled start points, the domino
// kick and the stretched throw arc.
#include "game/battle_rules/battle_rules.h"

#include "game/mookra/mookra.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/translated/translated_program.h"

namespace battle_rules {

namespace {

constexpr uint32_t kBombFuse = 0x0E40, kBombCell = 0x0E7C, kBombFlags = 0x0E90, kBombMore = 0x0ECC,
                   kArcStage = 0x0F10;

// Returns false and leaves the output alone when the address has no ROM behind it, so a bad
// pointer ends a walk without a read.
bool RomByte(uint32_t address, uint8_t *out) {
  const uint8_t *p = SnesRomPtr(address);
  if (!p) return false;
  *out = *p;
  return true;
}

bool Rom24(uint32_t address, uint32_t *out) {
  uint8_t b[3];
  for (uint32_t i = 0; i < 3; i++)
    if (!RomByte(address + i, &b[i])) return false;
  *out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
  return true;
}

// The stage's start-point list, or 0.
uint32_t StartPointList() {
  // The scene picks a 3-byte pointer in a table: scene 0x74 reads at 0xC60159. That leads to a
  // second pointer, then to 4-byte entries of a type and an address, where type 0 ends the list
  // and type 4 holds the start points.
  uint32_t p = 0, q = 0;
  // A HiROM image offset as a bus address in the $C0 banks.
  if (!Rom24(0xC00000 | (0x5FFFD + 3u * g_ram[kScene]), &p) || !Rom24(p, &q)) return 0;
  for (uint32_t i = 0; i < 16; i++) {
    uint8_t type = 0;
    if (!RomByte(q + 4 * i, &type) || type == 0) return 0;
    uint32_t r = 0;
    if (type == 4) return Rom24(q + 4 * i + 1, &r) ? r : 0;
  }
  return 0;
}

}  // namespace

uint32_t xorshift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

void shuffle_spawns() {
  State &st = state();
  // Cleared first so that each early return below leaves spawn_hook with no point to write.
  st.spawn_mask = 0;
  const uint32_t r = StartPointList();
  if (!r) return;
  bool found = false;
  // Looks through at most 64 bytes for records of 22, player 1 to 5, X and Y. Bytes before the
  // first record are skipped; after it, the first thing that is not a record ends the list. Player
  // 3 fills index 2 and mask bit 0x04.
  for (uint32_t at = r; at < r + 64;) {
    uint8_t b[4] = {};
    if (!RomByte(at, &b[0])) break;
    if (b[0] == 22 && RomByte(at + 1, &b[1]) && b[1] >= 1 && b[1] <= 5 && RomByte(at + 2, &b[2]) &&
        RomByte(at + 3, &b[3])) {
      st.spawn_x[b[1] - 1] = b[2];
      st.spawn_y[b[1] - 1] = b[3];
      st.spawn_mask = uint8_t(st.spawn_mask | 1 << (b[1] - 1));
      found = true;
      at += 4;
      continue;
    }
    if (found) break;
    at++;
  }
  if (!found) return;
  st.rng = (st.frames * 0x9E3779B1u) ^ st.rng;
  if (st.rng == 0) st.rng = 0x9E3779B9u;
  // A player without a partner keeps their own point, whatever an earlier
  // round's shuffle held.
  for (uint8_t i = 0; i < 5; i++) st.perm[i] = i;
  uint8_t players[5], n = 0;
  for (uint8_t s = 0; s < 5; s++)
    if (st.spawn_mask & 1 << s) players[n++] = s;
  if (n < 2) return;
  uint8_t shuffled[5];
  bool deranged = false;
  // Shuffles again until no player holds their own point, at most 32 times. If that fails, the
  // points rotate by one below: players 0, 2, 3 get those of 2, 3, 0.
  for (int attempt = 0; attempt < 32 && !deranged; attempt++) {
    for (int k = 0; k < n; k++) shuffled[k] = players[k];
    for (int i = n; i >= 2; i--) {
      st.rng = xorshift(st.rng);
      const uint32_t j = st.rng % uint32_t(i);
      const uint8_t t = shuffled[i - 1];
      shuffled[i - 1] = shuffled[j];
      shuffled[j] = t;
    }
    deranged = true;
    for (int k = 0; k < n; k++) deranged = deranged && shuffled[k] != players[k];
  }
  if (!deranged)
    for (int k = 0; k < n; k++) shuffled[k] = players[(k + 1) % n];
  for (int k = 0; k < n; k++) st.perm[players[k]] = shuffled[k];
  st.perm_valid = true;
}

void init_hook(CpuState *, uint32_t) {
  // Arms a single countdown; the first round_hook call that gets past its flag test uses it up, so
  // later rounds of the stage start without one.
  if (state().enabled) state().round_armed = true;
}

void round_hook(CpuState *, uint32_t) {
  State &st = state();
  if (!st.enabled || g_ram[kRoundFlag] == 1) return;
  const bool armed = st.round_armed;
  st.perm_valid = false;
  st.round_armed = false;
  if (armed && !st.opt[kInstantStart] && in_battle_play()) {
    st.countdown = 180;
    st.timer_word = uint16_t(g_ram[kClockWord] | g_ram[kClockWord + 1] << 8);
    st.timer_byte = g_ram[kClockByte];
  }
}

void actor_hook(CpuState *, uint32_t) {
  // Skips the game's actor update while the countdown runs, but not in a pause, when the countdown
  // is held too.
  if (state().enabled && state().countdown && !g_ram[kPause]) interp_bridge_pre_opcode_redirect(kActorSkip);
}

void spawn_hook(CpuState *cpu, uint32_t) {
  State &st = state();
  const uint16_t u = cpu->x;
  if (!in_battle_play() || !st.opt[kShuffleSpawn] || u > 4) return;
  // Player 0 starts a new shuffle and the others reuse it, so all of them share one permutation.
  if (u == 0 || !st.perm_valid) shuffle_spawns();
  if (st.spawn_mask & 1 << u) {
    g_ram[kSpawnX] = st.spawn_x[st.perm[u]];
    g_ram[kSpawnY] = st.spawn_y[st.perm[u]];
  }
}

void roll_hook(CpuState *cpu, uint32_t) {
  State &st = state();
  // Set when a kick was redirected: the next pass through this site clears it and lets the game's
  // code run, which keeps the kick from being redirected again at once.
  if (st.kick_resuming) {
    st.kick_resuming = false;
    return;
  }
  const uint16_t b = cpu->x;
  if (!in_battle_play() || !st.opt[kDomino] || !st.kick_installed || g_ram[kPause] || b > 19) return;
  const uint8_t d = g_ram[kBombFlags + b] & 7, cell = uint8_t(cpu->a);
  if (d < 1 || d > 4 || MookraOwnsBomb(b)) return;
  int i = 0;
  // Finds a bomb with a running fuse in the cell being rolled into; no match, or the rolling bomb
  // itself, leaves the roll to the game.
  while (i < 20 && !(g_ram[kBombFuse + i] && g_ram[kBombCell + i] == cell && g_ram[kBombFlags + i] < 8 &&
                     !(g_ram[kBombMore + i] & 0x20)))
    i++;
  if (i == 20 || i == b || MookraOwnsBomb(i)) return;
  // Cells count 1 per column and 16 per row, and index 0 is unused because d starts at 1. The kick
  // starts one step back: cell 0x35 with d = 2 gives 0x25.
  static const int kStep[5] = {0, 1, 16, -1, -16};
  uint8_t *kick_cell = SnesRomPtr(kKickCell), *kick_direction = SnesRomPtr(kKickDirection);
  if (!kick_cell || !kick_direction) return;
  *kick_cell = uint8_t(cell - kStep[d]);
  *kick_direction = d;
  st.kick_resuming = true;
  interp_bridge_pre_opcode_redirect(kKickRoutine);
}

void throw_hook(CpuState *cpu, uint32_t) {
  State &st = state();
  if (!st.enabled || cpu->x > 19) return;
  // Step 1 starts a stretched arc and 0 leaves the game's own; writing it on every throw clears
  // what an earlier bomb left in the slot.
  st.throw_step[cpu->x] = in_battle_play() && st.opt[kThrowRange] != 3 ? 1 : 0;
}

void arc_hook(CpuState *cpu, uint32_t) {
  State &st = state();
  if (!st.enabled || cpu->x > 19) return;
  const uint16_t b = cpu->x;
  const uint8_t s = st.throw_step[b];
  if (!s) return;
  uint8_t &stage = g_ram[kArcStage + b];
  if (!in_battle_play() || st.opt[kThrowRange] == 3 || stage < 0x2C || stage > 0x37) {
    st.throw_step[b] = 0;
    return;
  }
  // Spreads stages 0x2C to 0x37 over 4 calls per range unit. Range 1 gives n = 3 and stages 0x2C,
  // 0x2F, 0x33, 0x37; range 3 would advance one stage per call, which is why it is left out.
  const int n = 4 * st.opt[kThrowRange] - 1;
  if (s - 1 < n) {
    stage = uint8_t(0x2C + ((s - 1) * 11) / n);
    st.throw_step[b] = stage == 0x37 ? 0 : uint8_t(s + 1);
  } else {
    stage = 0x37;
    st.throw_step[b] = 0;
  }
}

}  // namespace battle_rules
