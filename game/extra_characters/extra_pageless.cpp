// Mounts and objects that the game left without a VRAM page of their own: it
// still writes their OAM entries, so they are composed from the game ROM's
// uncompressed sheets over those entries. A mount that the game draws in
// front of its rider keeps the lower entry numbers.
#include <algorithm>
#include <cstring>

#include "game/coop/coop_queries.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_memory.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

namespace {

// Both public entry points test this first: the mode byte must lie in 13 to 115, bit 0 of 0x1D1A
// must be clear and the low seven bits of 0x0AEE must not all be zero.
bool Preconditions() {
  const uint8_t mode = Ram(0x1031);
  return mode >= 13 && mode <= 115 && !(Ram(0x1D1A) & 1) && (Ram(0x0AEE) & 0x7F);
}
// pageless_mount adds this to a seat number to get a slot, so seat 2 gives 7 with a count of 5 but
// 21 when 0x011E holds 19.
uint32_t ActorCount() {
  const uint8_t n = Ram(0x1CBF);
  return n == 5 && Ram(0x011E) == 19 ? 19 : n;
}
// The cast holds the low half to 16 bits, so a negative value cannot overwrite the bank byte.
uint32_t FramePointer(uint32_t o) { return uint32_t(Ram(0x2F4A + o)) << 16 | uint16_t(Ram16(0x2EEA + o)); }
// The sheet of graphics id g, or 0.
uint32_t Sheet(uint32_t g) {
  // Records are eight bytes long; a bank below 0xC0 yields 0, which the callers take as a reason
  // not to compose.
  const uint32_t bank = Rom(0xC5E22B + 8 * g);
  return bank < 0xC0 ? 0 : bank << 16 | Rom16(0xC5E229 + 8 * g);
}
// High OAM packs four entries to a byte, two bits each: X bit 8, then size. Entry 5 is in byte 1,
// at bits 2 and 3.
bool Large(const Ppu *ppu, int n) { return ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 2; }
int EntryX(const Ppu *ppu, int n) { return (ppu->oam[2 * n] & 0xFF) | (ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 1) << 8; }
int Priority(const Ppu *ppu, const int32_t *slots, int count) {
  return count > 0 ? ppu->oam[2 * slots[0] + 1] >> 12 & 3 : 2;
}
bool Among(int32_t n, const int32_t *list, int count) {
  for (int k = 0; k < count; k++)
    if (list[k] == n) return true;
  return false;
}

void HideNative(Ppu *ppu, const int32_t *slots, int count, uint8_t *taken) {
  for (int k = 0; k < count; k++) {
    taken[slots[k]] = 1;
    save_oam(ppu, uint32_t(2 * slots[k]), uint16_t((ppu->oam[2 * slots[k]] & 0xFF) | 0xE000));
  }
}

// The mount takes the lowest entry numbers of the pair, so it is drawn in front.
void MountInFront(Ppu *ppu, const int32_t *rider, int rider_count) {
  int32_t entries[32];
  uint16_t w0[32], w1[32];
  uint8_t high[32];
  int n = 0;
  for (int k = 0; k < g_frame.emitted_count && n < 32; k++) entries[n++] = g_frame.emitted_slots[k];
  for (int k = 0; k < rider_count && n < 32; k++) entries[n++] = rider[k];
  // All entries are copied out before any is written, because the same numbers are both source and
  // target of the exchange.
  for (int k = 0; k < n; k++) {
    w0[k] = ppu->oam[2 * entries[k]];
    w1[k] = ppu->oam[2 * entries[k] + 1];
    high[k] = uint8_t(ppu->high_oam[entries[k] >> 2] >> (2 * (entries[k] & 3)) & 3);
  }
  int32_t sorted[32];
  std::memcpy(sorted, entries, sizeof(int32_t) * size_t(n));
  std::sort(sorted, sorted + n);
  // The mount's entries were gathered first, so they get the smallest numbers. With the mount in
  // 40 and 41 and the rider in 12 and 13, the mount moves to 12 and 13 and the rider to 40 and 41.
  for (int k = 0; k < n; k++) {
    const int e = sorted[k];
    save_oam(ppu, uint32_t(2 * e), w0[k]);
    save_oam(ppu, uint32_t(2 * e + 1), w1[k]);
    set_high_bits(ppu, e, high[k] & 2, uint32_t(high[k] & 1) << 8);
  }
}

void Mounts(Ppu *ppu, uint8_t *taken) {
  for (int s = 0; s < 5; s++) {
    uint32_t m;
    const uint32_t i = pageless_mount(s, &m);
    if (!i) continue;
    const uint32_t kind = Ram(0x16C2 + i);
    // The subtraction wraps to a byte, so an animation below its base turns large and is refused:
    // 0x10 less 0x12 is 254, above 95.
    const uint32_t step = uint8_t(Ram(0x079F + m) - Ram(0x1692 + i));
    if (kind > 9 || step > 95) continue;
    const uint32_t list = uint32_t(Rom(0xC0C416 + 2 * kind)) << 8 | Rom(0xC0C415 + 2 * kind);
    if (!(Rom(0xC0C416 + 2 * kind) & 0x80)) continue;
    const uint32_t g = Rom(0xC00000 | (list + 2 * step));
    const uint32_t sheet = g ? Sheet(g) : 0;
    if (!sheet) continue;
    const int palette = Ram(0x06DF + m);
    const uint32_t frame = FramePointer(m);
    const uint8_t pieces = Rom(frame);
    if (palette > 7 || pieces < 1 || pieces > 16) continue;
    const uint32_t r = Ram(0x17FA + uint32_t(s));
    int32_t rider[16], mount[16], rdx = 0, rdy = 0, mdx = 0, mdy = 0, foot = 0;
    const int rider_count = match_native(ppu, r, Ram(0x06DF + r) & 7, rider, &rdx, &rdy, &foot);
    const int mount_count = match_native(ppu, m, palette, mount, &mdx, &mdy, &foot);
    int32_t native[16];
    int count = 0, dx = rdx, dy = rdy;
    const int32_t mx = Ram16(0x055F + m), my = Ram16(0x05BF + m);
    // Entries matched for the rider too are left to the rider. If that leaves none, the rider's
    // offsets stay in use in place of the mount's.
    if (mount_count) {
      for (int k = 0; k < mount_count && count < 16; k++)
        if (!Among(mount[k], rider, rider_count)) native[count++] = mount[k];
      if (count) dx = mdx, dy = mdy;
    } else {
      // Without a match, entries are gathered by palette and position around the object instead,
      // up to the 16 that native can hold.
      for (int n = 0; n < 128 && count < 16; n++) {
        if (entry_hidden(ppu, n) || (ppu->oam[2 * n + 1] >> 9 & 7) != palette || Among(n, rider, rider_count)) continue;
        // Flipping bit 8 and subtracting 256 sign-extends the nine-bit X: 0x1F0 becomes -16, so a
        // sprite partly off the left edge still compares correctly.
        const int ex = ((EntryX(ppu, n) ^ 0x100) - 0x100) - (mx + dx);
        const int ey = int8_t(uint8_t((ppu->oam[2 * n] >> 8) - (my + dy)));
        const bool large = Large(ppu, n);
        // The lower limits differ by the eight extra pixels of a large sprite, so both sizes must
        // reach the same edges: -39 + 16 and -31 + 8 are both -23.
        if (ex >= (large ? -39 : -31) && ex <= 23 && ey >= (large ? -63 : -55) && ey <= 11) native[count++] = n;
      }
    }
    clear_canvas();
    compose_sheet(frame, sheet);
    const bool drawn = emit(ppu, dx + mx - 16, dy + my - 42, palette, Priority(ppu, native, count), native, count, taken);
    if (!drawn || !rider_count || Ram(0x049B) >= 96) continue;
    uint32_t o = Ram(0x049B);
    // Follows the object chain from its head: if the mount comes before the rider it is moved in
    // front, otherwise the order stays. The link limit ends the walk even if the chain loops.
    for (int link = 0; link < 63 && o < 96; link++) {
      if (o == r) break;
      if (o == m) {
        MountInFront(ppu, rider, rider_count);
        break;
      }
      o = Ram(0x043B + o);
    }
  }
}

void Objects(Ppu *ppu, uint8_t *taken) {
  for (uint32_t o = 0; o < 96; o += 2) {
    const uint32_t g = NormalCoopPagelessArchive(o);
    if (!g || !Ram(0x03D7 + o) || !Ram(0x049F + o)) continue;
    bool seat_object = false;
    for (int s = 0; s < 5; s++) {
      uint32_t m = 0xFF;
      // Seat objects and their mounts are left out here; the mounts have already been through
      // Mounts.
      seat_object |= Ram(0x17FA + uint32_t(s)) == o || (pageless_mount(s, &m) && m == o);
    }
    const int palette = Ram(0x06DF + o);
    const uint32_t frame = FramePointer(o);
    const uint8_t pieces = Rom(frame);
    const uint32_t sheet = Sheet(g);
    if (seat_object || palette > 7 || pieces < 1 || pieces > 16 || !sheet) continue;
    int32_t native[16], dx = 0, dy = 0, foot = 0;
    const int count = match_native(ppu, o, palette, native, &dx, &dy, &foot);
    int left = 1 << 20, right = -(1 << 20), top = 1 << 20, bottom = -(1 << 20);
    for (uint32_t k = 0; k < pieces; k++) {
      // A frame is a count byte followed by seven-byte pieces: X word, Y word, and a size bit in
      // the last byte.
      const uint32_t p = frame + 1 + 7 * k;
      const int x = int16_t(Rom16(p)), y = int16_t(Rom16(p + 2)), size = (Rom(p + 6) & 1) ? 16 : 8;
      left = std::min(left, x);
      right = std::max(right, x + size);
      top = std::min(top, y);
      bottom = std::max(bottom, y + size);
    }
    // The limits match the offsets passed to emit below: a piece at -16, -42 starts at canvas
    // column 0, row 0. A frame wider than 32 pixels is not composed.
    const bool fits = right <= 32 && left >= -16 && right - left <= 32 && top >= -42 && bottom < 23;
    if (fits) {
      clear_canvas();
      compose_sheet(frame, sheet);
      const int32_t x = Ram16(0x055F + o), y = Ram16(0x05BF + o);
      if (emit(ppu, dx + x - 16, dy + y - 42, palette, Priority(ppu, native, count), native, count, taken) || !count)
        continue;
    }
    // Shown with another object's tiles otherwise: hidden instead.
    HideNative(ppu, native, count, taken);
  }
}

}  // namespace

// Returns the mount's slot, or 0 for none, and writes object only on success.
uint32_t pageless_mount(int s, uint32_t *object) {
  if (s < 0 || s > 4) return 0;
  if (!(Ram(0x1782 + uint32_t(s)) & 0x82) || Ram(0x17FA + uint32_t(s)) >= 96) return 0;
  const uint32_t i = uint32_t(s) + ActorCount();
  if (i > 23) return 0;
  const uint32_t m = Ram(0x17FA + i);
  if (m >= 96) return 0;
  // An object listed in these sixteen bytes does not count as pageless.
  for (uint32_t k = 0; k < 16; k++)
    if (Ram(0x1D00 + k) == m) return 0;
  if (object) *object = m;
  return i;
}

// Also true for pageless objects that are no mounts. It does not test palette, piece count or
// sheet, so true does not promise that the pass will draw something.
bool pageless_mounts() {
  if (!Preconditions()) return false;
  for (int s = 0; s < 5; s++)
    if (pageless_mount(s, nullptr)) return true;
  for (uint32_t o = 0; o < 96; o += 2)
    if (NormalCoopPagelessArchive(o)) return true;
  return false;
}

void pageless_pass(Ppu *ppu, uint8_t *taken) {
  if (!ppu || !taken || !Preconditions()) return;
  Mounts(ppu, taken);
  Objects(ppu, taken);
}

}  // namespace extra_characters

bool ExtraCharactersPagelessMounts() { return extra_characters::pageless_mounts(); }
