// Co-op's ROM patches: the unpatched bytes of every site are recorded once at
// install, `configure` rewrites the sites every frame for the mode and the
// seat count (or writes the unpatched bytes back), the spawn and revive
// routines are rebuilt from the seat masks, and the guest-PC hook widens the
// game's two-player steps to the seats in play.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "game/coop/coop.h"
#include "game/glue/pc_hook_chain.h"
#include "runtime/translated/translated_program.h"

namespace coop {
namespace {

constexpr int kMaxRecords = 96;
constexpr int kMaxBoss = 128, kMaxEnemy = 64;
// `RecordAll` makes 86 records and `install` adds two. A new site has to raise this number too,
// and the total has to stay within kMaxRecords.
constexpr int kExpectedRecords = 88;

struct Record {
  uint32_t address;
  uint32_t length;
  uint8_t bytes[128];
};

// What the install recorded: the unpatched bytes of every site and the
// sites the boss and enemy scans found, with their original bytes.
struct Undo {
  Record records[kMaxRecords];
  int record_count = 0;
  uint32_t boss_sites[kMaxBoss];
  uint8_t boss_original[kMaxBoss];
  int boss_count = 0;
  // Address of the operand's low byte. The high byte is not stored, since the scan accepts only
  // 0x1F there.
  uint32_t enemy_sites[kMaxEnemy];
  uint8_t enemy_original[kMaxEnemy];
  int enemy_count = 0;
};

// The patches' state; the uninstall resets it in one assignment.
struct Patches {
  Undo undo;
  bool refused = false;  // the ROM is not the expected one: no retry until reset
};
Patches s_patches;
// The place in the guest-PC hook chain, which unchaining forgets.
tnd::PcHookLink s_link;

// Each site is a two-byte operand, which `configure` points at 0x011E, low byte first.
constexpr uint32_t kOffsetSites[28] = {
    0xC40275, 0xC40817, 0xC40B43, 0xC41E00, 0xC42BFD, 0xC43588, 0xC43CA2, 0xC43F97, 0xC4434A, 0xC4435E,
    0xC4443E, 0xC44F2F, 0xC451BF, 0xC454E4, 0xC45509, 0xC4501A, 0xC45028, 0xC4504A, 0xC450AB, 0xC450B3,
    0xC450E0, 0xC450EE, 0xC450FA, 0xC5265A, 0xC43D39, 0xC43D51, 0xC43D6B, 0xC43D82};
constexpr uint32_t kEnemyLoops[16] = {0xC3119C, 0xC313A9, 0xC32CB3, 0xC347FB, 0xC34817, 0xC315C0,
                                      0xC31938, 0xC327AF, 0xC3296C, 0xC32EE9, 0xC33CA7, 0xC348AE,
                                      0xC02DB1, 0xC119AB, 0xC15D74, 0xC16B33};
constexpr uint32_t kSlotSites[8] = {0xC43D3D, 0xC43D43, 0xC43D54, 0xC43D5A, 0xC43D71, 0xC43D77, 0xC43D89, 0xC43D8F};
constexpr uint32_t kBossBytes[4] = {0xC43C83, 0xC43C8C, 0xC43C98, 0xC43C9F};
// Each address is the second byte of a recorded pair or, for 0xC50300, of the pair at 0xC502FF;
// only this byte receives the seat count.
constexpr uint32_t kSeatOperands[6] = {0xC50300, 0xC20CA0, 0xC56196, 0xC561C7, 0xC16BA2, 0xC03740};
// The routine areas: never written back by `configure` (nothing reaches them
// once their jumps are restored), only by the reset.
constexpr uint32_t kRoutineAreas[5] = {0xC45B00, 0xC24300, 0xC57000, 0xC57100, 0xC57140};

const uint8_t kKeep[6] = {0xA9, 0x05, 0xEA, 0x8D, 0xBF, 0x1C};
const uint8_t kMountSlot[27] = {0xDA, 0xBD, 0xDA, 0x16, 0xAA, 0xBD, 0xFA, 0x17, 0x30, 0x0B, 0xAA, 0xBD, 0xDF, 0x06,
                                0xC9, 0x08, 0xB0, 0x03, 0xFA, 0x60, 0xEA, 0xFA, 0xBD, 0xDA, 0x16, 0x1A, 0x60};
// Byte 9 is a placeholder: `configure` fills in the number of extra seats after copying the table.
const uint8_t kDravSlot[12] = {0xA7, 0x0D, 0x3A, 0xC9, 0x02, 0x90, 0x03, 0x18, 0x69, 0x00, 0xAA, 0x60};
const uint8_t kPointDamage[16] = {0xE0, 0x05, 0x90, 0x08, 0xE0, 0x13, 0xB0, 0x04,
                                  0x5C, 0x51, 0x37, 0xC0, 0x5C, 0x78, 0x37, 0xC0};
// Byte 7 is replaced by the seat count after each copy. The first seven bytes must stay equal to
// `kHead` in coop_hooks.cpp, or the native routine steps aside.
const uint8_t kEnemyDistances[25] = {0x20, 0x5C, 0x47, 0x5A, 0xA0, 0x02, 0xC0, 0x05, 0xB0, 0x0D, 0xB9, 0xA2, 0x15,
                                     0x29, 0x80, 0xD0, 0x03, 0x20, 0xCC, 0x46, 0xC8, 0x80, 0xEF, 0x7A, 0x60};
const uint8_t kPageAllocator[42] = {0xDA, 0xA2, 0x00, 0xBD, 0x00, 0x1D, 0x30, 0x15, 0xE8, 0xE0, 0x10, 0x90, 0xF6, 0xA2,
                                    0x0F, 0x98, 0xDD, 0x00, 0x1D, 0xF0, 0x0B, 0xCA, 0x10, 0xF8, 0xA0, 0x7F, 0x4C, 0x04,
                                    0x6B, 0x4C, 0x04, 0x6B, 0x8A, 0x0A, 0x09, 0x60, 0x8D, 0x11, 0x1D, 0x18, 0xFA, 0x60};
// The opcode hooks at 0xC57140 and 0xC5714E and the redirect to 0xC57157 point into this routine
// at offsets 0, 14 and 23, so a change of layout has to move them too.
const uint8_t kPageService[29] = {0x20, 0xF5, 0x6A, 0xB0, 0x09, 0x20, 0x36, 0x6B, 0x20, 0x77, 0x6B, 0x4C, 0xEE, 0x6A, 0xBC,
                                  0xD6, 0x1C, 0x20, 0x56, 0x6B, 0x4C, 0xEE, 0x6A, 0x20, 0x36, 0x6B, 0x4C, 0xEE, 0x6A};

uint8_t *Rom(uint32_t a) { return g_rom ? SnesRomPtr(a) : nullptr; }
uint8_t RomByte(uint32_t a) {
  const uint8_t *p = Rom(a);
  return p ? *p : 0xFF;
}
void Put(uint32_t a, uint8_t v) {
  // Writes to an unmapped address, or without a ROM, are dropped silently.
  if (uint8_t *p = Rom(a)) *p = v;
}
void PutBytes(uint32_t a, const uint8_t *bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) Put(a + i, bytes[i]);
}

// A record is kept whole or not at all: the count goes up only after the last byte has been read.
// A site that cannot be read therefore shows up in `install` as a wrong total.
void Remember(uint32_t a, uint32_t n) {
  Undo &u = s_patches.undo;
  if (u.record_count >= kMaxRecords || n < 1 || n > 128) return;
  Record &r = u.records[u.record_count];
  for (uint32_t i = 0; i < n; i++) {
    if (!Rom(a + i)) return;
    r.bytes[i] = RomByte(a + i);
  }
  r.address = a;
  r.length = n;
  u.record_count++;
}

// Matches the start address only; an address inside a record is not found.
const Record *Find(uint32_t a) {
  Undo &u = s_patches.undo;
  for (int i = 0; i < u.record_count; i++)
    if (u.records[i].address == a) return &u.records[i];
  return nullptr;
}

void WriteBack(const Record &r) { PutBytes(r.address, r.bytes, r.length); }

bool RoutineArea(uint32_t a) {
  for (uint32_t r : kRoutineAreas)
    if (r == a) return true;
  return false;
}

// A routine written over its reserved area: the rest keeps the area's own bytes.
void PutRoutine(uint32_t a, const uint8_t *bytes, uint32_t n) {
  const Record *r = Find(a);
  if (!r) return;
  // Code longer than its area is cut, so it cannot run over the bytes that follow.
  if (n > r->length) n = r->length;
  PutBytes(a, bytes, n);
  PutBytes(a + n, r->bytes + n, r->length - n);
}

// A negative entry in the pattern matches any byte.
bool Match(uint32_t p, std::initializer_list<int> pattern) {
  uint32_t i = 0;
  for (int b : pattern) {
    if (b >= 0 && RomByte(p + i) != b) return false;
    i++;
  }
  return true;
}

// Recognises by byte pattern a place whose byte at p + 1 names slot 2 or 3, or the low address
// byte 0xFC or 0xFD. `Scan` records that byte.
bool BossAt(uint32_t p) {
  const uint8_t op = RomByte(p), n = RomByte(p + 1);
  if (op == 0xAD) return (n == 0xFC || n == 0xFD) && RomByte(p + 2) == 0x17;
  if (n != 2 && n != 3) return false;
  if (op == 0xA9) return Match(p + 2, {0x22, 0xA3, 0x3B, 0xC4}) || Match(p + 2, {0x22, 0x3A, 0x2B, 0xC4});
  if (op != 0xA2 || RomByte(p + 2) != 0xA9) return false;
  // The call may follow at p + 4 or, when p + 4 holds 0xA0, two bytes later at p + 6.
  for (uint32_t at : {p + 4, p + 6}) {
    if (at == p + 6 && RomByte(p + 4) != 0xA0) break;
    if (Match(at, {0x22, 0xDE, 0x3B, 0xC4}) || Match(at, {0x22, 0x24, 0x3C, 0xC4})) return true;
  }
  return false;
}

// Tests every byte offset, not just instruction starts, and has to see unpatched ROM, because the
// matches become the originals that are written back.
void Scan() {
  Undo &u = s_patches.undo;
  for (uint32_t p = 0xC52600; p <= 0xC539FF && u.boss_count < kMaxBoss; p++)
    if (BossAt(p)) {
      u.boss_sites[u.boss_count] = p + 1;
      u.boss_original[u.boss_count++] = RomByte(p + 1);
    }
  for (uint32_t p = 0xC31100; p <= 0xC348FF && u.enemy_count < kMaxEnemy; p++) {
    const uint8_t op = RomByte(p);
    if ((op == 0x99 || op == 0x9D || op == 0xB9) && RomByte(p + 1) >= 0xF4 && RomByte(p + 2) == 0x1F) {
      u.enemy_sites[u.enemy_count] = p + 1;
      u.enemy_original[u.enemy_count++] = RomByte(p + 1);
    }
  }
}

// Whatever `configure` writes has to be covered here, by the two records in `install` or by the
// scans; otherwise it would stay patched when co-op goes off.
void RecordAll() {
  Remember(0xC4286F, 3);
  Remember(0xC502FF, 2);
  Remember(0xC5060E, 3);
  Remember(0xC56AF5, 3);
  Remember(0xC21697, 3);
  Remember(0xC43794, 1);
  for (uint32_t a : kEnemyLoops) Remember(a, 1);
  Remember(0xC34766, 1);
  Remember(0xC34B8F, 3);
  Remember(0xC3FF70, 25);
  Remember(0xC21F2B, 3);
  Remember(0xC0374D, 4);
  Remember(0xC24350, 16);
  Remember(0xC42260, 2);
  Remember(0xC453F0, 4);
  Remember(0xC45B40, 27);
  Remember(0xC24340, 12);
  Remember(0xC216B8, 4);
  Remember(0xC216EE, 4);
  for (uint32_t a : kBossBytes) Remember(a, 1);
  Remember(0xC43C75, 6);
  for (uint32_t a : kOffsetSites) Remember(a, 2);
  Remember(0xC1002A, 1);
  Remember(0xC1004A, 1);
  for (uint32_t a : {0xC20C9Fu, 0xC56195u, 0xC561C6u, 0xC16BA1u, 0xC0373Fu}) Remember(a, 2);
  for (uint32_t a : kSlotSites) Remember(a, 3);
  Remember(0xC45B00, 32);
  Remember(0xC24300, 64);
  Remember(0xC57000, 96);
  Remember(0xC57100, 42);
}

void WriteBackScans() {
  Undo &u = s_patches.undo;
  for (int i = 0; i < u.boss_count; i++) Put(u.boss_sites[i], u.boss_original[i]);
  // Both operand bytes are restored, because `configure` changes the high byte from 0x1F to 0x01.
  for (int i = 0; i < u.enemy_count; i++) {
    Put(u.enemy_sites[i], u.enemy_original[i]);
    Put(u.enemy_sites[i] + 1, 0x1F);
  }
}

void ForgetRecords() { s_patches.undo = Undo{}; }

int Bits(uint32_t v) { return __builtin_popcount(v); }

void instruction(uint32_t pc, uint8_t m, uint8_t x);

}  // namespace

// Returns whether co-op is in place. A repeated call does no work, and after a refusal it stays
// false until `uninstall` resets the state.
bool install() {
  Undo &u = s_patches.undo;
  State &st = state();
  if (st.installed || s_patches.refused || !g_rom) return st.installed;
  ForgetRecords();
  // Every site and both scans are read before anything is written: a ROM
  // that gives other counts is not the expected dump and stays unpatched.
  Scan();
  RecordAll();
  // These two complete the 88 records. They have to be taken before the page routines are written
  // below, or the patch itself would be saved as the original.
  Remember(0xC56AE3, 3);
  Remember(0xC57140, 29);
  // A scan that fills its table is refused as well, since it stopped there and may have left sites
  // out.
  if (u.record_count != kExpectedRecords || u.boss_count == 0 || u.boss_count >= kMaxBoss || u.enemy_count == 0 ||
      u.enemy_count >= kMaxEnemy) {
    std::fprintf(stderr,
                 "[coop] not installed: the ROM does not have the expected sites (%d records, %d boss, %d enemy)\n",
                 u.record_count, u.boss_count, u.enemy_count);
    ForgetRecords();
    s_patches.refused = true;
    return false;
  }
  // Written once, because `configure` passes over routine areas and only sets or restores the
  // jumps that lead here.
  PutBytes(0xC57100, kPageAllocator, sizeof kPageAllocator);
  PutBytes(0xC57140, kPageService, sizeof kPageService);
  tnd::pc_hook_chain(&s_link, instruction);
  // Must come before the two builders, which return at once while this is false.
  st.installed = true;
  install_opcode_hooks();
  TndClockSparesMountsInstall();
  build_spawn();
  build_rejoin();
  return true;
}

void uninstall() {
  const Undo &u = s_patches.undo;
  State &st = state();
  if (st.installed) {
    // Undoes the records in reverse order, routine areas included.
    for (int i = u.record_count - 1; i >= 0; i--) WriteBack(u.records[i]);
    WriteBackScans();
    tnd::pc_hook_unchain(&s_link, instruction);
  }
  // Also clears the refusal, so another ROM can be tried. The opcode hooks stay in place and check
  // the state themselves.
  s_patches = Patches{};
  st.installed = false;
}

int record_count() { return s_patches.undo.record_count; }
int boss_site_count() { return s_patches.undo.boss_count; }
int enemy_site_count() { return s_patches.undo.enemy_count; }

void set_masks() {
  const State &st = state();
  // Drops seats that are not in play and falls back to seat 0, so the mask is never empty. Active
  // 0b10111 with four seats gives 0b0111, and kMany becomes 3.
  uint8_t m = uint8_t(st.active_mask & ((1u << seats_in_play()) - 1));
  if (!m) m = 1;
  g_ram[ram::kSeatMask] = m;
  g_ram[ram::kMany] = Bits(m) > 1 ? 3 : 1;
}

// Starts from the unpatched bytes each time. Some steps below add to the byte they find, so
// without the write-back their offsets would grow with each frame.
void configure() {
  Undo &u = s_patches.undo;
  State &st = state();
  if (!st.installed) return;
  for (int i = 0; i < u.record_count; i++)
    if (!RoutineArea(u.records[i].address)) WriteBack(u.records[i]);
  WriteBackScans();
  if (!coop_stage()) {
    // Leaving co-op: 0x13 is the mark this function set itself, so the mount base is cleared, and
    // in a normal stage the first slot returns from 5 to 2.
    if (g_ram[ram::kFirstMount] == 0x13) {
      g_ram[ram::kFirstMount] = 0;
      if (normal_stage_mode() && g_ram[ram::kFirstSlot] == 5) g_ram[ram::kFirstSlot] = 2;
    }
    return;
  }
  const uint8_t n = uint8_t(seats_in_play());
  set_masks();
  g_ram[ram::kFirstSlot] = 5;
  g_ram[ram::kFirstMount] = 0x13;
  for (uint32_t a : kOffsetSites) {
    Put(a, 0x1E);
    Put(a + 1, 0x01);
  }
  for (uint32_t a : {0xC1002Au, 0xC1004Au})
    if (RomByte(a) == 0x20) Put(a, 0x1F);
  PutBytes(0xC43C75, kKeep, sizeof kKeep);
  Put(0xC42261, 0x13);
  PutBytes(0xC45B40, kMountSlot, sizeof kMountSlot);
  PutBytes(0xC453F0, (const uint8_t[]){0x20, 0x40, 0x5B, 0xEA}, 4);
  // Moves the operand's low byte up by 17; the high byte is not touched, so no carry is taken into
  // account.
  for (uint32_t a : kSlotSites) Put(a + 1, uint8_t(RomByte(a + 1) + 0x11));
  uint8_t call[32];
  uint32_t len = 0;
  // One five-byte block for each seat plus a three-byte jump: five seats take 28 of the area's 32
  // bytes.
  for (uint32_t s = 0; s < st.count && s < 5; s++) {
    const uint8_t one[5] = {0xA9, uint8_t(s), 0x20, 0x06, 0x29};
    std::memcpy(call + len, one, 5);
    len += 5;
  }
  call[len++] = 0x4C;
  call[len++] = 0x79;
  call[len++] = 0x28;
  PutRoutine(0xC45B00, call, len);
  PutBytes(0xC4286F, (const uint8_t[]){0x4C, 0x00, 0x5B}, 3);
  for (uint32_t a : kSeatOperands) Put(a, n);
  // From here the jumps into the routine areas are set: the page allocator, the page service and
  // the revive routine.
  PutBytes(0xC56AF5, (const uint8_t[]){0x4C, 0x00, 0x71}, 3);
  PutBytes(0xC56AE3, (const uint8_t[]){0x4C, 0x40, 0x71}, 3);
  PutBytes(0xC5060E, (const uint8_t[]){0x4C, 0x00, 0x70}, 3);
  for (int i = 0; i < u.enemy_count; i++) {
    const uint8_t saved = u.enemy_original[i];
    // Turns the game's two-seat tables at 0x1FF4 into five-seat ones at 0x0100. Original 0xF7 is
    // table 1, seat 1: 1 * 5 + 1 gives 0x0106. `enemy_distances_native` uses the same layout.
    const uint16_t to = uint16_t(0x0100 + ((saved - 0xF4) / 2) * 5 + (saved & 1));
    Put(u.enemy_sites[i], uint8_t(to));
    Put(u.enemy_sites[i] + 1, uint8_t(to >> 8));
  }
  // 0x1E is 30, the size of the six five-seat tables that start at 0x0100.
  Put(0xC34766, 0x1E);
  for (uint32_t a : kEnemyLoops) Put(a, n);
  PutBytes(0xC3FF70, kEnemyDistances, sizeof kEnemyDistances);
  // Has to follow the copy above, which puts the table's fixed 5 back into this byte.
  Put(0xC3FF77, n);
  PutBytes(0xC34B8F, (const uint8_t[]){0x20, 0x70, 0xFF}, 3);
  const uint8_t m = mode();
  // Just in these modes, slot numbers from 2 up make way for the extra seats: with five seats
  // extra is 3, so slot 2 becomes slot 5.
  if (m >= 103 && m <= 110) {
    const uint8_t extra = uint8_t(n - 2);
    PutBytes(0xC24340, kDravSlot, sizeof kDravSlot);
    Put(0xC24349, extra);
    PutBytes(0xC216B8, (const uint8_t[]){0x20, 0x40, 0x43, 0xEA}, 4);
    PutBytes(0xC216EE, (const uint8_t[]){0x20, 0x40, 0x43, 0xEA}, 4);
    for (int i = 0; i < u.boss_count; i++) Put(u.boss_sites[i], uint8_t(u.boss_original[i] + extra));
    for (uint32_t a : kBossBytes) Put(a, uint8_t(RomByte(a) + extra));
  }
  PutBytes(0xC24350, kPointDamage, sizeof kPointDamage);
  PutBytes(0xC0374D, (const uint8_t[]){0x5C, 0x50, 0x43, 0xC2}, 4);
  Put(0xC21F2C, 0x24);
  PutBytes(0xC21697, (const uint8_t[]){0x4C, 0x00, 0x43}, 3);
}

// Builds the spawn routine with one eight-byte block for each active seat in play. Five seats need
// 2 + 40 + 3 = 45 of the area's 64 bytes.
void build_spawn() {
  const State &st = state();
  if (!st.installed) return;
  const uint32_t n = seats_in_play();
  uint8_t mask = uint8_t(st.active_mask & ((1u << n) - 1));
  if (!mask) mask = 1;
  uint8_t code[64];
  uint32_t len = 0;
  code[len++] = 0xDA;
  code[len++] = 0x5A;
  for (uint32_t s = 0; s < n; s++) {
    // Inactive seats leave no gap: with seats 0 and 2, seat 2's block is the second one, at
    // 0xC2430A. `instruction` therefore reads the seat from the block, not from its position.
    if (!(mask & (1 << s))) continue;
    const uint8_t one[8] = {0xA2, uint8_t(s), 0xA9, uint8_t(s), 0x22, 0x69, 0x2A, 0xC4};
    std::memcpy(code + len, one, 8);
    len += 8;
  }
  code[len++] = 0x7A;
  code[len++] = 0xFA;
  code[len++] = 0x60;
  PutRoutine(0xC24300, code, len);
}

// Builds the revive routine from the seats `Revive` chose, 15 bytes each; five seats take 78 of 96
// bytes. With an empty mask only the closing jump remains.
void build_rejoin() {
  const State &st = state();
  if (!st.installed) return;
  uint8_t code[96];
  uint32_t len = 0;
  for (uint32_t s = 0; s < st.count && s < 5; s++) {
    if (!(st.revive_mask & (1 << s))) continue;
    const uint8_t one[15] = {0xA2, uint8_t(s), 0x8A, 0x22, 0x69, 0x2A, 0xC4, 0x8A,
                             0x22, 0xCF, 0x28, 0xC4, 0xCE, 0x23, 0x1D};
    std::memcpy(code + len, one, 15);
    len += 15;
  }
  code[len++] = 0x4C;
  code[len++] = 0x5C;
  code[len++] = 0x06;
  PutRoutine(0xC57000, code, len);
}

namespace {

bool Neg(uint32_t a) { return (g_ram[a] & 0x80) != 0; }

void StageSetup() {
  State &st = state();
  std::memset(st.pageless_archive, 0, sizeof st.pageless_archive);
  std::memset(st.deferred_refill, 0, sizeof st.deferred_refill);
  // 0xFF equals no object's offset, so no page counts as already filled until `page_upload` has
  // recorded it in this stage.
  std::memset(st.page_owner, 0xFF, sizeof st.page_owner);
  // The choices made in mode 8 are saved here and put back by `SeatsSetUp` and `Spawn`, since
  // `SeatsSetUp` resets the extra seats.
  if (mode() == 8) {
    std::memcpy(st.campaign_characters, &g_ram[ram::kCharacters], 5);
    std::memcpy(st.campaign_palettes, &g_ram[ram::kPalettes], 5);
    st.preserve_characters = true;
  }
  configure();
}

void Spawn() {
  State &st = state();
  if (st.preserve_characters) {
    std::memcpy(&g_ram[ram::kCharacters], st.campaign_characters, st.count);
    std::memcpy(&g_ram[ram::kPalettes], st.campaign_palettes, st.count);
    // The saved choices are used up here; `SeatsSetUp` leaves the flag set so that they can be
    // applied again at the spawn.
    st.preserve_characters = false;
  }
  const uint32_t limit = seat_limit();
  // Seats under the limit come back from the bench and seats at or above it go there. The masks
  // and the spawn routine are made afterwards, from the state this leaves.
  for (uint32_t s = 0; s < st.count; s++) {
    const bool parked = st.benched_mask & (1 << s);
    if (s < limit && parked) unpark(int(s));
    if (s >= limit && !parked) park(int(s));
  }
  set_masks();
  g_ram[ram::kFirstSlot] = 5;
  g_ram[ram::kFirstMount] = 0x13;
  build_spawn();
  // Picked up once at 0xC53D5D, where the spawn tiles are checked.
  st.spawn_check = true;
}

void SeatsSetUp() {
  State &st = state();
  for (uint32_t s = 2; s < st.count; s++) {
    g_ram[ram::kCharacters + s] = 0;
    // Extra seats get consecutive palettes, counted from the byte at 0xC0BB4E: seat 2 gets that
    // value plus 2.
    g_ram[ram::kPalettes + s] = uint8_t(RomByte(0xC0BB4E) + s);
  }
  if (st.preserve_characters) {
    std::memcpy(&g_ram[ram::kCharacters], st.campaign_characters, st.count);
    std::memcpy(&g_ram[ram::kPalettes], st.campaign_palettes, st.count);
  }
  // All configured seats start active: a count of 5 gives 0x1F.
  st.active_mask = uint8_t((1u << st.count) - 1);
  set_masks();
  g_ram[ram::kFirstMount] = 0x13;
  for (uint32_t a = 0x101F; a <= 0x1023; a++) g_ram[a] = 0;
  g_ram[ram::kFirstSlot] = 5;
  st.benched_mask = 0;
}

// Picks the seats that come back. This needs at least one live seat, stock left and the 0xA7 bits
// of 0x1D1E clear.
void Revive() {
  State &st = state();
  st.revive_mask = 0;
  const uint32_t n = seats_in_play();
  int live = 0;
  for (uint32_t s = 0; s < n; s++)
    if (!Neg(ram::kSeatObject + s) && !Neg(ram::kSeatState + s)) live++;
  // Read as signed, so a stock of 0x80 or more counts as none. The budget is a local copy: with 1
  // left and two seats asking, the lower-numbered seat with a free tile gets it.
  int budget = int8_t(g_ram[ram::kStock]);
  if (live > 0 && budget > 0 && (g_ram[0x1D1E] & 0xA7) == 0) {
    for (uint32_t s = 0; s < n && budget > 0; s++) {
      if (!Neg(ram::kSeatObject + s) || !(st.rejoin_pressed & (1 << s))) continue;
      if (spawn_tile(int(s), true) < 0) continue;
      st.revive_mask |= uint8_t(1 << s);
      st.active_mask |= uint8_t(1 << s);
      budget--;
    }
  }
  // Requests are dropped even when refused, so a seat has to press again. The routine is rebuilt
  // in any case, or the seats of the last revive would be run again.
  st.rejoin_pressed = 0;
  set_masks();
  build_rejoin();
}

void instruction(uint32_t pc, uint8_t m, uint8_t x) {
  // Earlier hooks in the chain run first, also when co-op is off, so this has to stay ahead of the
  // early return.
  tnd::pc_hook_call_previous(s_link, pc, m, x);
  State &st = state();
  if (!st.enabled || !st.installed || !coop_stage()) return;
  const uint32_t n = seats_in_play();
  const uint8_t seat = g_ram[ram::kHandledSeat];
  switch (pc) {
    case 0xC21697: Spawn(); return;
    case 0xC4286F: StageSetup(); return;
    case 0xC4289D: g_ram[ram::kStock] = uint8_t(st.count + 2); return;
    case 0xC428B4: SeatsSetUp(); return;
    case 0xC42ADC:
    case 0xC42B90:
      if (seat >= 2 && seat < n) {
        st.pending_seat = seat;
        // The slot mask and the pending seat go together: `palette_full` uses the shared slot only
        // if both agree. 0xC42AE3 and 0xC42BA5 end the request.
        g_ram[0x0348] = kExtraSlots[seat - 2];
      }
      return;
    case 0xC42AE3:
    case 0xC42BA5: st.pending_seat = -1; return;
    case 0xC43C60:
      for (uint32_t s = seat_limit(); s < st.count; s++)
        if (!(st.benched_mask & (1 << s))) park(int(s));
      return;
    case 0xC53D5D:
      if (st.spawn_check) {
        st.spawn_check = false;
        check_spawn_tiles();
      }
      return;
    case 0xC3439A: {
      const uint8_t low = g_ram[0x4DA2] & 3;
      // Keeps the low two bits and raises 0 to 1, so the result is 1, 2 or 3.
      g_ram[0x4DA2] = low >= 2 ? low : 1;
      return;
    }
    case 0xC43794:
      // A seat drops out while others are still active. The byte written at this address is
      // temporary, as the next `configure` restores it; the last active seat meets the unpatched
      // code.
      if (seat < n && Bits(st.active_mask) > 1) {
        st.active_mask &= uint8_t(~(1 << seat));
        set_masks();
        Put(0xC43794, 0x60);
      }
      return;
    case 0xC5060E: Revive(); return;
    case 0xC53B1C:
      // Takes one from the stock for each active extra seat; seats 0 and 1 are not counted here.
      for (uint32_t s = 2; s < n; s++)
        if (g_ram[ram::kSeatMask] & (1 << s)) g_ram[ram::kStock]--;
      return;
    default: break;
  }
  // Catches the start of each seat's block in the spawn routine. With fewer than five blocks a
  // later address can hold the closing bytes, so the first byte is checked for 0xA2.
  if (pc >= 0xC24302 && pc < 0xC24302 + 40 && (pc - 0xC24302) % 8 == 0 && RomByte(pc) == 0xA2) {
    const uint8_t s = RomByte(pc + 1);
    if (s < 2) {
      g_ram[0x1D28] = g_ram[ram::kSeatColumn + s];
      g_ram[0x1D2A] = g_ram[ram::kSeatRow + s];
    } else if (s < kSeats) {
      position(s, false);
    }
  } else if (pc >= 0xC57002 && pc < 0xC57002 + 105 && (pc - 0xC57002) % 15 == 0) {
    // In the revive routine the hook point lies two bytes into the 15-byte block, so the seat is
    // the byte before it and 0xA2 the one before that.
    const uint8_t s = RomByte(pc - 1);
    if (s < kSeats && RomByte(pc - 2) == 0xA2) position(s, true);
  }
}

}  // namespace
}  // namespace coop
