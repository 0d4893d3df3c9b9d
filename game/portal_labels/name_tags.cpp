// Seat name tags: while the chat overlay is active, each seat with a chat
// name gets the screen point above its character in play, or is hidden.
#include "game/portal_labels/portal_labels.h"
#include "host/chat/chat_overlay.h"
#include "runtime/translated/translated_program.h"

namespace {

constexpr int kTagSeats = 5;

uint16_t Word(const uint8_t *wram, uint32_t at) { return uint16_t(wram[at] | wram[at + 1] << 8); }

}  // namespace

// x and y are zeroed up front, so a refused seat leaves 0, 0; either pointer may be null.
bool NameTagPlace(const uint8_t *wram, int seat, int *x, int *y) {
  if (x) *x = 0;
  if (y) *y = 0;
  if (!wram || seat < 0 || seat >= kTagSeats) return false;
  const uint32_t s = uint32_t(seat);
  const uint8_t mode = wram[portal::kMode];
  const bool battle = wram[portal::kBattleFlags] & 1;
  if (mode < 13 || wram[portal::kPlayState] != 1 || wram[portal::kPaused] || (!battle && mode > 115)) return false;
  if ((wram[0x17FA + s] & 0x80) || (wram[0x15A2 + s] & 0x80)) return false;
  if (battle ? (wram[0x6269 + s] & 0x7F) != 1 : !(wram[0x1D25] >> s & 1) || wram[0x101F + s]) return false;
  // Position and scroll are 16-bit values built from low and high bytes; the int difference goes
  // negative for a character left of the picture.
  const int px = (256 * wram[0x1842 + s] + wram[0x182A + s]) - Word(wram, portal::kScrollX);
  int py = (256 * wram[0x188A + s] + wram[0x1872 + s]) - Word(wram, portal::kScrollY);
  if (!(wram[0x1782 + s] & 0x80)) py += 8;
  // The range 33 to 248 keeps the tag on the picture: 25 lines higher gives y from 8 to 223.
  if (px < 0 || px > 255 || py < 33 || py > 248) return false;
  if (x) *x = px;
  if (y) *y = py - 25;
  return true;
}

void NameTagsAfterFrame() {
  if (!host_chat_active()) return;
  for (int seat = 0; seat < kTagSeats; seat++) {
    const char *name = host_chat_seat_name(unsigned(seat));
    int x = 0, y = 0;
    // Hidden seats are reported as well, with 0, 0, so the overlay hears when a tag shown earlier
    // has to go.
    const bool shown = name && name[0] && NameTagPlace(g_ram, seat, &x, &y);
    host_chat_set_tag(unsigned(seat), shown, shown ? x : 0, shown ? y : 0);
  }
}
