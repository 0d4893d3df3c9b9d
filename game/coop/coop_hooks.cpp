// Co-op at single guest instructions: extra seats share or get their own
// palette slots, sprite pages that already hold the right picture are kept
// and refills deferred, and the time-stop item's freeze spares mounts.
#include "game/coop/coop.h"
#include "game/coop/coop_queries.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

namespace coop {
namespace {

// Which pre-opcode hooks were added (they stay for the run).
struct Hooks {
  bool palette = false;  // palette slots, seat colours, sprite pages, enemy distances
  bool clock = false;    // the time-stop item's freeze that spares mounts
};
// Only the installers write these flags; the hook bodies do not read them and test the live state
// on each call instead.
Hooks s_hooks;

// A missing ROM or an unmapped address reads as 0xFF, so a byte check has to include some other
// value to prove that the expected code is there.
uint8_t RomByte(uint32_t a) {
  const uint8_t *p = g_rom ? SnesRomPtr(a) : nullptr;
  return p ? *p : 0xFF;
}
// The high bit means "none" in the tables tested here: no object for a seat at 0x17FC, a free page
// at 0x1D00.
bool Neg(uint32_t a) { return (g_ram[a] & 0x80) != 0; }

// The hooks outlast an uninstall, so the palette, page and distance hooks ask this first and leave
// the guest alone when it is false.
bool Active() {
  const State &st = state();
  return st.enabled && st.installed && coop_stage();
}

// Whether an object is one of the extra seats' in play.
bool ExtraObject(uint8_t obj) {
  // Seats 0 and 1 are skipped, and the table at 0x17FC is indexed from seat 2, so seat 4 reads
  // 0x17FE.
  const uint32_t n = seats_in_play();
  for (uint32_t s = 2; s < n; s++)
    if (!Neg(0x17FC + s - 2) && g_ram[0x17FC + s - 2] == obj) return true;
  return false;
}

bool SlotUsedByExtra(int slot) {
  const uint32_t n = seats_in_play();
  for (uint32_t s = 2; s < n; s++) {
    const uint8_t obj = g_ram[0x17FC + s - 2];
    // The bound rejects a missing object (high bit set) as well as an index past the object table,
    // before it is used on 0x06DF.
    if (obj < 0x60 && g_ram[0x06DF + obj] == slot) return true;
  }
  return false;
}

// Slots 0 to 2 are never reclaimed, and a higher slot qualifies only while it is loaded, has a
// nonzero user count and serves an extra seat's object.
bool Reclaimable(int n) { return n >= 3 && g_ram[0x2B10 + n] && g_ram[0x0349 + n] && SlotUsedByExtra(n); }

// Makes room when the guest finds no palette slot. Slot 1 or 2, whichever is loaded and in use
// first, becomes the shared slot; with neither, the guest carries on unchanged.
void palette_full(CpuState *cpu, uint32_t) {
  if (!Active()) return;
  int shared;
  if (g_ram[0x2B11] && g_ram[0x034A])
    shared = 1;
  else if (g_ram[0x2B12] && g_ram[0x034B])
    shared = 2;
  else
    return;
  const State &st = state();
  // An extra seat that is being set up takes the shared slot straight away in X. The 0x0348 test
  // confirms that the request still carries the mask which `instruction` stored for that seat.
  if (st.pending_seat >= 2 && st.pending_seat < 5 && g_ram[0x0348] == kExtraSlots[st.pending_seat - 2]) {
    cpu->x = uint16_t(shared);
    interp_bridge_pre_opcode_redirect(0xC0033D);
    return;
  }
  const int len = g_ram[0x0347], allowed = g_ram[0x0348];
  int run = -1;
  // Finds the lowest run of `len` neighbouring slots that are allowed and either free or
  // reclaimable. With len 2 and allowed 0x38 (slots 3 to 5), it tries 3-4, then 4-5. A length of 0
  // finds nothing.
  for (int k = 0; len > 0 && k + len <= 8 && run < 0; k++) {
    bool ok = true;
    for (int n = k; n < k + len && ok; n++) ok = (allowed & (1 << n)) && (!g_ram[0x2B10 + n] || Reclaimable(n));
    if (ok) run = k;
  }
  if (run < 0) return;
  bool handed = false;
  for (int n = run; n < run + len; n++) {
    if (!Reclaimable(n)) continue;
    // Every object on the slot moves, not just the extra seat's, because the slot is cleared
    // below. Objects are even offsets, hence the step of 2.
    for (int obj = 0; obj < 0x60; obj += 2)
      if (g_ram[0x06DF + obj] == n) g_ram[0x06DF + obj] = uint8_t(shared);
    // The user count moves along with the objects, so the shared slot is not taken for unused
    // while they still point at it.
    g_ram[0x0349 + shared] = uint8_t(g_ram[0x0349 + shared] + g_ram[0x0349 + n]);
    g_ram[0x0349 + n] = 0;
    g_ram[0x2B10 + n] = g_ram[0x2B18 + n] = g_ram[0x2B20 + n] = 0;
    handed = true;
  }
  // The guest is sent back only if a slot was really given up; a run that was free already changes
  // nothing and takes the normal path.
  if (handed) interp_bridge_pre_opcode_redirect(0xC002E2);
}

// An extra seat whose object sits in slot 0, 1 or 2 skips to 0xC437CC, so its own colours do not
// land in a slot that others may share.
void seat_colors(CpuState *cpu, uint32_t) {
  if (!Active()) return;
  const uint8_t obj = uint8_t(cpu->y);
  if (obj < 0x60 && g_ram[0x06DF + obj] <= 2 && ExtraObject(obj)) interp_bridge_pre_opcode_redirect(0xC437CC);
}

void page_upload(CpuState *cpu, uint32_t) {
  const uint8_t x = uint8_t(cpu->x);
  if (!Active() || x >= 10) return;
  State &st = state();
  // 0x1D11 holds the page number doubled with 0x60 set: 0x6A gives page 5. `page_service_entry`
  // builds the same form when it keeps a page.
  const int page = (g_ram[0x1D11] >> 1) & 15;
  // Owner, archive and half together identify the picture in the page; `page_service_entry`
  // compares the three before it skips a refill.
  st.page_owner[page] = uint8_t(cpu->y);
  st.page_archive[page] = g_ram[0x1CCC + x];
  st.page_half[page] = g_ram[0x1CEA + x];
}

void page_refused(CpuState *cpu, uint32_t) {
  const uint8_t x = uint8_t(cpu->x);
  if (!Active() || x >= 10) return;
  const uint8_t obj = g_ram[0x1CD6 + x];
  if (obj & 1 || obj >= 0x60) return;
  state().pageless_archive[obj / 2] = g_ram[0x1CCC + x];
  // The byte at 0x04FF is kept as a stamp: `NormalCoopPagelessArchive` ignores the record once the
  // object's current byte differs.
  state().pageless_set[obj / 2] = g_ram[0x04FF + obj];
}

// Decides on a queued page request when no page is free: keep the object's page, put off its
// refill once, or let the guest routine go on. With a page free it steps aside at once.
void page_service_entry(CpuState *cpu, uint32_t) {
  const uint8_t x = uint8_t(cpu->x), y = uint8_t(cpu->y);
  if (!Active() || x >= 10 || (y & 1) || y >= 0x60) return;
  for (int p = 0; p < 16; p++)
    if (Neg(0x1D00 + p)) return;
  State &st = state();
  const int count = g_ram[0x1D10] < 16 ? g_ram[0x1D10] : 16;
  int found = -1;
  for (int p = 0; p < count; p++)
    if (g_ram[0x1D00 + p] == y) found = p;
  if (found < 0) {
    bool freed = false;
    // The object owns no page here, so pages marked 0x7F are freed and the request leaves through
    // 0xC56AF2. If there are none, the guest routine handles it.
    for (int p = 0; p < count; p++)
      if (g_ram[0x1D00 + p] == 0x7F) {
        g_ram[0x1D00 + p] = 0xFF;
        freed = true;
      }
    if (freed) interp_bridge_pre_opcode_redirect(0xC56AF2);
    return;
  }
  if (st.page_owner[found] == y && st.page_archive[found] == g_ram[0x1CCC + x] &&
      st.page_half[found] == g_ram[0x1CEA + x]) {
    // The page already holds this picture, so it is selected as it is: page 5 is written as 0x6A.
    // Any pending deferral ends here too.
    g_ram[0x1D11] = uint8_t(found * 2 | 0x60);
    st.deferred_refill[y / 2] = 0;
    interp_bridge_pre_opcode_redirect(0xC57157);
    return;
  }
  // A refill is put off once at most: the second request finds the flag set, clears it and falls
  // through to the guest's refill.
  if (st.deferred_refill[y / 2]) {
    st.deferred_refill[y / 2] = 0;
    return;
  }
  st.deferred_refill[y / 2] = 1;
  if (g_ram[0x085F + y] == 0) g_ram[0x085F + y] = 2;
  interp_bridge_pre_opcode_redirect(0xC56AF2);
}

void SetWord(uint32_t a, uint16_t v) {
  g_ram[a] = uint8_t(v);
  g_ram[a + 1] = uint8_t(v >> 8);
}
// Positions are split into a low-byte and a high-byte table, 0x18 slots apart, so the two have to
// be joined before any arithmetic.
uint16_t SlotX(uint32_t slot) { return uint16_t(g_ram[0x182A + slot] | g_ram[0x1842 + slot] << 8); }
uint16_t SlotY(uint32_t slot) { return uint16_t(g_ram[0x1872 + slot] | g_ram[0x188A + slot] << 8); }

// The per-enemy distance routine for the extra seats, natively: only while
// the guest routine is the expected one and the registers are as the game
// calls it (8-bit A and index, a data bank that sees work RAM, the direct
// page in the low 8 KiB).
void enemy_distances_native(CpuState *cpu, uint32_t) {
  if (!Active()) return;
  // These are the first seven bytes that `configure` writes at 0xC3FF70. The eighth is the seat
  // count, which varies, so it is left out of the match.
  static const uint8_t kHead[7] = {0x20, 0x5C, 0x47, 0x5A, 0xA0, 0x02, 0xC0};
  for (uint32_t i = 0; i < 7; i++)
    if (RomByte(0xC3FF70 + i) != kHead[i]) return;
  const uint8_t db = cpu->db;
  if (cpu->flag_e || !cpu->flag_m || !cpu->flag_x || !(db <= 0x3F || (db >= 0x80 && db <= 0xBF) || db == 0x7E) ||
      cpu->d >= 0x1F00)
    return;
  const uint32_t dp = cpu->d;
  // Clears six tables of five seats each (30 bytes). Entries of seats this routine passes over, 0
  // and 1 included, stay 0xFF.
  for (uint32_t a = 0x0100; a <= 0x011D; a++) g_ram[a] = 0xFF;
  const uint32_t enemy = uint8_t(cpu->x);
  const uint32_t n = seats_in_play();
  int last = -1;
  for (uint32_t s = 2; s < n; s++) {
    if (Neg(0x15A2 + s)) {
      last = 0x80;
      continue;
    }
    g_ram[dp + 0x9F] = g_ram[dp + 0xA0] = 0;
    const uint16_t ex = SlotX(enemy), ey = SlotY(enemy);
    SetWord(0x1D28, ex);
    SetWord(0x1D2A, ey);
    if (Neg(0x17FC + s - 2)) {
      g_ram[dp + 0xA5] = g_ram[dp + 0xA6] = 0xFF;
      last = 0xFF;
      continue;
    }
    const uint16_t sx = SlotX(s), sy = SlotY(s);
    // The subtraction wraps at 16 bits. With the seat at 0x0100 and the enemy at 0x0120, 0x1D28
    // gets 0xFFE0, the direction is 3 and the stored distance is 0x20.
    int16_t dx = int16_t(uint16_t(sx - ex));
    uint8_t xdir = 1;
    SetWord(0x1D28, uint16_t(dx));
    if (dx < 0) {
      xdir = 3;
      g_ram[dp + 0xA2] = 0;
      dx = int16_t(-dx);
    }
    SetWord(0x1D2C, uint16_t(dx));
    g_ram[0x0100 + s] = uint8_t(dx);
    g_ram[0x010A + s] = uint8_t(uint16_t(dx) >> 8);
    const uint16_t r = uint16_t(sy - ey);
    // Signed overflow of the vertical subtraction: the operands differ in sign and the result's
    // sign differs from the seat's.
    cpu->flag_v = ((sy ^ ey) & (sy ^ r) & 0x8000) ? 1 : 0;
    int16_t dy = int16_t(r);
    uint8_t ydir = 2;
    SetWord(0x1D2A, uint16_t(dy));
    if (dy < 0) {
      ydir = 4;
      g_ram[dp + 0xA4] = 0;
      dy = int16_t(-dy);
    }
    g_ram[0x0105 + s] = uint8_t(dy);
    g_ram[0x010F + s] = uint8_t(uint16_t(dy) >> 8);
    g_ram[0x0119 + s] = ydir;
    g_ram[0x0114 + s] = xdir;
    g_ram[dp + 0xA1] = xdir;
    g_ram[dp + 0xA3] = ydir;
    last = xdir;
  }
  // A is 8 bits wide here, so its high byte survives; with no extra seat in play A is left alone.
  if (last >= 0) cpu->a = uint16_t((cpu->a & 0xFF00) | last);
  const uint8_t y = uint8_t(cpu->y);
  cpu->flag_n = (y & 0x80) ? 1 : 0;
  cpu->flag_z = y == 0 ? 1 : 0;
  cpu->flag_c = 1;
  cpu->p = cpu_state_pack_p(cpu);
  // Resumes at the last byte of the 25-byte guest routine, so its own loop does not run over these
  // results. The flags and the packed P must be set before this.
  interp_bridge_pre_opcode_redirect(0xC3FF88);
}

// In co-op 0x1CBF stays 5 while the mounts start at slot 19. The pair 5 and 19 therefore means
// base 19; otherwise the byte at 0x1CBF is the base.
uint32_t MountBase(const uint8_t *wram) {
  return wram[0x1CBF] == 5 && wram[0x011E] == 19 ? 19u : wram[0x1CBF];
}

// There is no `Active` test, so mounts are spared outside co-op stages as well.
void freeze_one(CpuState *cpu, uint32_t) {
  if (TndClockIsMount(g_ram, uint8_t(cpu->x))) interp_bridge_pre_opcode_redirect(0xC542F4);
}

}  // namespace

void install_opcode_hooks() {
  // Adding a hook already in place is a no-op, so this may run again after
  // every install (the hook table outlives the plug-in).
  if (RomByte(0xC00303) != 0xA9 || RomByte(0xC00304) != 0xFF || RomByte(0xC437B0) != 0x48 ||
      RomByte(0xC437CC) != 0x60) {
    s_hooks.palette = false;
    return;
  }
  // The chain stops at the first hook that is refused, so true means that all six are in place.
  s_hooks.palette = interp_bridge_add_pre_opcode_hook(0xC00303, palette_full) &&
                    interp_bridge_add_pre_opcode_hook(0xC437B0, seat_colors) &&
                    interp_bridge_add_pre_opcode_hook(0xC5714E, page_refused) &&
                    interp_bridge_add_pre_opcode_hook(0xC57140, page_service_entry) &&
                    interp_bridge_add_pre_opcode_hook(0xC56B77, page_upload) &&
                    interp_bridge_add_pre_opcode_hook(0xC3FF70, enemy_distances_native);
}

bool opcode_hooks_installed() { return s_hooks.palette; }

// Moves extra seats out of the shared slots 1 and 2 into their own slot when that one is neither
// loaded nor counted as used.
void private_palettes() {
  const uint32_t n = seats_in_play();
  for (uint32_t s = 2; s < n; s++) {
    const uint32_t i = s - 2;
    const uint8_t obj = g_ram[0x17FC + i];
    if (obj >= 0x60 || Neg(0x15A4 + i)) continue;
    const uint8_t slot = g_ram[0x06DF + obj];
    if (slot != 1 && slot != 2) continue;
    const int target = ExtraSlot(i);
    if (g_ram[0x2B10 + target] || g_ram[0x0349 + target]) continue;
    int moved = 1;
    g_ram[0x06DF + obj] = uint8_t(target);
    const uint8_t second = g_ram[0x180F + i];
    // A second object follows only if it shares the old slot. The count then moves by two: 3 users
    // of slot 1 become 1 there and 2 on the target.
    if (second < 0x60 && second != obj && g_ram[0x06DF + second] == slot) {
      g_ram[0x06DF + second] = uint8_t(target);
      moved++;
    }
    const int left = g_ram[0x0349 + slot] - moved;
    g_ram[0x0349 + slot] = uint8_t(left > 0 ? left : 0);
    g_ram[0x0349 + target] = uint8_t(moved);
    const uint8_t id = g_ram[0x16DC + i];
    g_ram[0x2B10 + target] = id;
    g_ram[0x2B18 + target] = 0;
    g_ram[0x2B20 + target] = 1;
    const uint32_t table = 0x010000u + (RomByte(0xC00379) | RomByte(0xC0037A) << 8);
    // Ids count from 1, so id 3 reads the word at table + 4; id 0 falls back to the first entry
    // instead of going below the table.
    const uint32_t entry = table + 2u * (id ? id - 1u : 0u);
    const uint32_t record = 0x010000u + (RomByte(0xC00000 | entry) | RomByte(0xC00000 | (entry + 1)) << 8);
    // The record's bytes 4 to 21 go to the same offsets of the slot's 32-byte block in both
    // buffers; the other bytes keep their values.
    for (int b = 4; b <= 21; b++) {
      const uint8_t v = RomByte(0xC00000 | (record + uint32_t(b)));
      g_ram[0x2A10 + 32 * target + b] = v;
      g_ram[0x2DEA + 32 * target + b] = v;
    }
    g_ram[0x0351] = 1;
  }
}

}  // namespace coop

uint8_t NormalCoopPagelessArchive(uint32_t object) {
  const coop::State &st = coop::state();
  if (!st.enabled || !st.installed || !coop::coop_stage() || (object & 1) || object >= 96) return 0;
  // A changed stamp means the record belongs to an earlier state of the object, and an object that
  // has gained a page no longer needs one. Both give 0.
  if (st.pageless_set[object / 2] != g_ram[0x04FF + object]) return 0;
  for (int p = 0; p < 16; p++)
    if (g_ram[0x1D00 + p] == object) return 0;
  return st.pageless_archive[object / 2];
}

bool TndClockIsMount(const uint8_t *wram, uint32_t slot) {
  if (!wram) return false;
  const uint32_t base = coop::MountBase(wram);
  // A base below 5 means no mounts to spare. Otherwise five slots count: 5 to 9, or 19 to 23 with
  // the co-op base.
  return base >= 5 && slot >= base && slot <= base + 4;
}

void TndClockSparesMountsInstall() {
  if (coop::RomByte(0xC542E9) == 0x86 && coop::RomByte(0xC542EA) == 0x8D && coop::RomByte(0xC542EB) == 0xA9 && coop::RomByte(0xC542EC) == 0x43)
    coop::s_hooks.clock = interp_bridge_add_pre_opcode_hook(0xC542E9, coop::freeze_one);
}
