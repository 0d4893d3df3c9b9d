/*
 * Chooses a sprite palette for a composed figure and fills it with the colours of the figure's
 * key. figure_palette first tries to borrow the native palette for just the figure's lines, by
 * queuing loads in g_frame. Failing that, it reuses or loads a palette that holds for the whole
 * picture. Its choices stay in g_frame, so each result depends on the calls made before it.
 */
#include "game/extra_characters/extra_palette.h"

#include "game/drav_kings/vrl_rom.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

namespace {

constexpr uint32_t kGrelkorColours = 0xC19070;

uint16_t RomColour(uint32_t address) {
  // Addresses wrap within 4 MB. A byte that cannot be read counts as 0xFF, so with no ROM the
  // colour is 0x7FFF, white.
  const uint8_t *lo = g_rom ? SnesRomPtr(0xC00000 | (address & 0x3FFFFF)) : nullptr;
  const uint8_t *hi = g_rom ? SnesRomPtr(0xC00000 | ((address + 1) & 0x3FFFFF)) : nullptr;
  return uint16_t(((lo ? *lo : 0xFF) | (hi ? *hi : 0xFF) << 8) & 0x7FFF);
}

bool Visible(const Ppu *ppu, int n) { return !entry_hidden(ppu, n); }
int EntryPalette(const Ppu *ppu, int n) { return ppu->oam[2 * n + 1] >> 9 & 7; }
bool Large(const Ppu *ppu, int n) { return ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 2; }

// Black keys use the upper half of the table: 0x1008 gives 80. Keys outside it give -1 and are not
// remembered.
int KeyIndex(uint32_t key) {
  if (key & kBlackKey) {
    const uint32_t k = key - kBlackKey;
    return k < 72 ? int(k) + 72 : -1;
  }
  return key < 72 ? int(key) : -1;
}

}  // namespace

void load_palette(Ppu *ppu, int32_t p, uint32_t key) {
  if (!ppu || p < 0 || p > 7) return;
  const uint32_t family = (key & 0xFFF) / 8;
  // Colour 0 is transparent in sprites, so it is left alone. Sprite palettes start at CGRAM 128:
  // palette 2, colour 1 is word 161.
  for (int i = 1; i < 16; i++) {
    uint16_t c = 0;
    if (key & kBlackKey)
      c = 0;
    else if (family == 8)
      c = RomColour(kGrelkorColours + 2 * uint32_t(i - 1));
    else if (family >= 2 && family <= 7)
      c = VrlColor(int(family - 2), int(key & 7), i);
    else if (family <= 1)
      c = RomColour(kSkinPalette[family] + 2 * uint32_t(i));
    save_cgram(ppu, uint32_t(128 + 16 * p + i), c);
  }
}

int32_t figure_palette(Ppu *ppu, uint32_t key, int32_t n, const int32_t *slots, int count, int32_t top,
                       int32_t bottom) {
  if (!ppu || n < 0 || n > 7) return -1;
  Frame &fr = g_frame;
  if (bottom >= top) {
    bool shared = false;
    for (int e = 0; e < 128 && !shared; e++) {
      if (!Visible(ppu, e) || EntryPalette(ppu, e) != n) continue;
      bool native = false;
      for (int k = 0; k < count && slots; k++) native |= slots[k] == e;
      if (native) continue;
      int y = ppu->oam[2 * e] >> 8;
      if (y >= 0xF0) y -= 256;
      shared = y <= bottom && top < y + (Large(ppu, e) ? 16 : 8);
    }
    if (!shared) {
      // Alone on its palette over these lines: borrow it for them only.
      fr.palette_given[n] = true;
      if (fr.line_load_count < Frame::kLineLoads) {
        fr.line_loads[fr.line_load_count++] = {top, n, key};
        if (fr.line_load_count < Frame::kLineLoads) fr.line_loads[fr.line_load_count++] = {bottom + 1, n, kRestoreKey};
      }
      return n;
    }
  }
  const int index = KeyIndex(key);
  if (index >= 0 && fr.key_palette[index] >= 0) return fr.key_palette[index];
  int chosen = -1;
  for (int p = 7; p >= 0 && chosen < 0; p--) {
    if (fr.palette_given[p]) continue;
    bool used = false;
    for (int e = 0; e < 128 && !used; e++) used = Visible(ppu, e) && EntryPalette(ppu, e) == p;
    if (!used) chosen = p;
  }
  // The native palette is the last resort, since loading it recolours every sprite using it; it is
  // refused if already given away.
  if (chosen < 0) {
    if (fr.palette_given[n]) return -1;
    chosen = n;
  }
  load_palette(ppu, chosen, key);
  fr.palette_given[chosen] = true;
  if (index >= 0) fr.key_palette[index] = chosen;
  return chosen;
}

}  // namespace extra_characters
