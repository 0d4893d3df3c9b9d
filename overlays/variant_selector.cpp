/*
 * Keeps one static selector state, which the per-frame input filter advances and the query and
 * draw functions read. Each filter call rebuilds the group from the registry, tests the work-RAM
 * byte, turns fresh presses into a new highlight, profile or pending switch, and returns the pad
 * word without the buttons it used. A switch is only recorded here; the host collects it through
 * snes_variant_selector_take_switch. snes_variant_selector_sync realigns the state with the active
 * variant and drops a request not yet collected.
 */
#include "overlays/variant_selector.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "overlays/overlay_draw.h"
#include "overlays/variant_registry_internal.h"

namespace {

enum : uint16_t {
  kB = 1 << 0, kY = 1 << 1, kStart = 1 << 3, kUp = 1 << 4, kDown = 1 << 5, kLeft = 1 << 6, kRight = 1 << 7,
  kA = 1 << 8, kX = 1 << 9
};
// Everything but Select, L and R, while another variant is highlighted.
constexpr uint16_t kBrowsing = 0x3FB;

// The guard holds the buttons the selector has used: they stay hidden from the game until
// released. The previous word serves to find fresh presses.
struct Selector {
  VariantRecord *group[32];
  int count = 0;
  int highlight = 0;
  int profile = 1;
  bool visible = false;
  uint32_t frame = 0;
  uint16_t previous = 0;
  uint16_t guard = 0;
  bool pending = false;
  VariantRecord *target = nullptr;
  int target_profile = 1;
};
Selector s_sel;

// Gives -1 when no variant is active or the active one is not in the group; callers then fall back
// to entry 0 for the highlight.
int ActiveIndex() {
  const VariantRecord *active = snes_variant_active();
  for (int i = 0; i < s_sel.count; i++)
    if (s_sel.group[i] == active) return i;
  return -1;
}

// Cuts the text to size - 1 characters and terminates it. The cast keeps bytes above 127 from
// reaching toupper as negative values, which is undefined.
void Upper(const char *in, char *out, size_t size) {
  size_t i = 0;
  for (; in[i] && i + 1 < size; i++) out[i] = char(std::toupper(static_cast<unsigned char>(in[i])));
  out[i] = 0;
}

}  // namespace

namespace variants {
void selector_reset() { s_sel = Selector{}; }
}  // namespace variants

extern "C" {

// The previous pad word is kept, so a button held across the sync does not count as a fresh press.
void snes_variant_selector_sync(void) {
  s_sel.count = variants::build_group(s_sel.group);
  const int a = ActiveIndex();
  s_sel.highlight = a < 0 ? 0 : a;
  s_sel.profile = snes_variant_active_profile();
  s_sel.pending = false;
  s_sel.target = nullptr;
  s_sel.guard = 0;
}

uint16_t snes_variant_selector_filter_input(uint16_t buttons, const uint8_t *wram) {
  s_sel.frame++;
  s_sel.count = variants::build_group(s_sel.group);
  // A released button leaves the guard. An A press that confirmed a switch thus stays hidden for
  // as long as it is held, even once the band is gone.
  s_sel.guard &= buttons;
  const uint16_t fresh = uint16_t(buttons & ~s_sel.previous);
  s_sel.previous = buttons;
  const VariantRecord *active = snes_variant_active();
  const int a = ActiveIndex();
  // The address is checked before the work RAM is read. A group of one offers no choice, so it
  // never shows the band.
  s_sel.visible = s_sel.count > 1 && active && active->has_selector_wram && active->selector_wram_address < 0x20000 &&
                  wram && wram[active->selector_wram_address] == active->selector_wram_value;
  if (!s_sel.visible) {
    s_sel.highlight = a < 0 ? 0 : a;
    return uint16_t(buttons & ~s_sel.guard);
  }
  // The group was rebuilt this frame and may be shorter than the one the highlight was set for.
  if (s_sel.highlight >= s_sel.count) s_sel.highlight = 0;
  const int n = s_sel.count;
  if (fresh & (kLeft | kRight)) {
    const bool left = fresh & kLeft;
    // Adding n - 1 steps left without a negative remainder: with n = 3, entry 0 goes to (0 + 2) %
    // 3 = 2. Left wins when both are pressed.
    s_sel.highlight = (s_sel.highlight + (left ? n - 1 : 1)) % n;
    s_sel.profile = s_sel.highlight == a ? snes_variant_active_profile() : 1;
    s_sel.guard |= left ? kLeft : kRight;
  } else if (s_sel.highlight != a) {
    // On the active variant these buttons are not handled, so they pass on to the game.
    VariantRecord *h = s_sel.group[s_sel.highlight];
    if (fresh & kUp) {
      s_sel.profile = s_sel.profile <= 1 ? 3 : s_sel.profile - 1;
      s_sel.guard |= kUp;
    } else if (fresh & kDown) {
      s_sel.profile = s_sel.profile >= 3 ? 1 : s_sel.profile + 1;
      s_sel.guard |= kDown;
    } else if (fresh & (kA | kStart)) {
      // Confirming a variant that is not ready asks for nothing, yet the press is still kept from
      // the game.
      if (h->ready) {
        s_sel.pending = true;
        s_sel.target = h;
        s_sel.target_profile = s_sel.profile;
      }
      s_sel.guard |= uint16_t(fresh & (kA | kStart));
    } else if (fresh & (kB | kY | kX)) {
      s_sel.highlight = a < 0 ? 0 : a;
      s_sel.profile = snes_variant_active_profile();
      s_sel.guard |= uint16_t(fresh & (kB | kY | kX));
    }
  }
  uint16_t out = uint16_t(buttons & ~s_sel.guard);
  // Tests the highlight as just updated: after a step back to the active variant only the guarded
  // buttons are held back.
  if (s_sel.highlight != a) out &= uint16_t(~kBrowsing);
  return out;
}

int snes_variant_selector_visible(void) { return s_sel.visible ? 1 : 0; }
int snes_variant_selector_highlight_index(void) { return s_sel.highlight; }
int snes_variant_selector_highlight_profile(void) { return s_sel.profile; }

// Hands out a request once, then clears it. Either output pointer may be null.
int snes_variant_selector_take_switch(VariantRecord **record, int *profile) {
  if (!s_sel.pending) return 0;
  s_sel.pending = false;
  if (record) *record = s_sel.target;
  if (profile) *profile = s_sel.target_profile;
  return 1;
}

void snes_variant_selector_draw(uint32_t *pixels, int pitch_bytes, int width, int height) {
  if (!s_sel.visible || !pixels || pitch_bytes < 4 || width <= 0 || height <= 0 || s_sel.highlight < 0 ||
      s_sel.highlight >= s_sel.count)
    return;
  // Rows may be longer than the visible width, so the pitch addresses pixels while the width only
  // centres things.
  const int w = pitch_bytes / 4;  // the primitives' row width
  const int s = width >= 512 ? 2 : 1;
  const VariantRecord *h = s_sel.group[s_sel.highlight];
  const bool on_active = h == snes_variant_active();
  snes_ovl_fill_rect(pixels, w, height, 0, 4 * s, width, 26 * s, 0xC0101018u);
  char title[64];
  Upper(h->display_name, title, sizeof title);
  const int title_width = 8 * s * int(std::strlen(title));
  const int x = (width - title_width) / 2, y = 3 * s + 4 * s;
  snes_ovl_draw_text(pixels, w, height, x, y, title, on_active ? 0xFF6BE06Bu : 0xFFF0F0F0u, s);
  // The arrows are steady while browsing; on the active variant they blink, 16 frames off and 16
  // on.
  if (s_sel.count > 1 && (!on_active || (s_sel.frame / 16) % 2 == 1)) {
    snes_ovl_draw_text(pixels, w, height, x - 16 * s, y, "<", 0xFFFFD24Du, s);
    snes_ovl_draw_text(pixels, w, height, x + 8 * s + title_width, y, ">", 0xFFFFD24Du, s);
  }
  char line[192], upper[192];
  uint32_t colour;
  if (on_active) {
    std::snprintf(line, sizeof line, "PLAYING  PROFILE %d", snes_variant_active_profile());
    colour = 0xFF8A8A96u;
  } else if (h->ready) {
    std::snprintf(line, sizeof line, "PROFILE %d/%d  A: PLAY  B: BACK", s_sel.profile, 3);
    colour = 0xFFF0F0F0u;
  } else {
    std::snprintf(line, sizeof line, "%s", h->status);
    colour = 0xFFFF8A6Bu;
  }
  Upper(line, upper, sizeof upper);
  int lx = (width - 8 * s * int(std::strlen(upper))) / 2;
  // A long status line would start left of the picture; starting at 0 keeps its beginning in view.
  if (lx < 0) lx = 0;
  snes_ovl_draw_text(pixels, w, height, lx, y + 10 * s, upper, colour, s);
  // One mark per variant, 4 units wide at a spacing of 6. They start 27 units down and are 2 tall,
  // which leaves one unit to the band's end at 30.
  const int x0 = (width - 6 * s * s_sel.count) / 2;
  for (int i = 0; i < s_sel.count; i++)
    snes_ovl_fill_rect(pixels, w, height, x0 + 6 * s * i, 4 * s + 26 * s - 3 * s, 4 * s, 2 * s,
                       i == s_sel.highlight ? 0xFFFFD24Du : 0xFF8A8A96u);
}

}  // extern "C"
