// Where a seat spawns or rejoins: the free map tile nearest its target that
// no other seat stands on and that leaves a way out; the optional corner
// spawns; and the check of the extra seats' tiles after the game's spawn.
#include <cstdlib>
#include <initializer_list>

#include "game/coop/coop.h"
#include "mods/mod_runtime_c.h"
#include "runtime/translated/translated_program.h"

namespace {

bool s_corners = false;

uint16_t Word(uint32_t a) { return uint16_t(g_ram[a] | g_ram[a + 1] << 8); }
void SetWord(uint32_t a, uint16_t v) {
  g_ram[a] = uint8_t(v);
  g_ram[a + 1] = uint8_t(v >> 8);
}
bool Neg(uint32_t a) { return (g_ram[a] & 0x80) != 0; }

// Both maps hold 16 bytes per row, so column 3 of row 2 is entry 35.
bool Free(int col, int row) {
  const int t = row * 16 + col;
  return g_ram[0x1052 + t] < 0x20 && g_ram[0x1152 + t] < 0x40;
}

// Neighbours are limited to columns 1 to 13 and rows 1 to 11. One free neighbour is enough, even
// if another seat stands on it.
bool WayOut(int col, int row) {
  return (col >= 2 && Free(col - 1, row)) || (col < 13 && Free(col + 1, row)) || (row > 1 && Free(col, row - 1)) ||
         (row < 11 && Free(col, row + 1));
}

// The tile another live seat stands on, or -1.
int SeatTile(int s) {
  using namespace coop::ram;
  if (Neg(kSeatObject + s) || Neg(kSeatState + s)) return -1;
  // A recorded tile wins; 0 means none, and the tile then comes from the object's position, where
  // adding 8 rounds to the nearest tile. Sums of 40 and 56 give 2 + 48 = 50: row 3, column 2.
  if (g_ram[kSeatTile + s]) return g_ram[kSeatTile + s];
  const uint8_t obj = g_ram[kSeatObject + s];
  const uint16_t x = uint16_t(Word(0x055F + obj) + Word(0x1D3B) + 8), y = uint16_t(Word(0x05BF + obj) + Word(0x1D3D) + 8);
  return ((x >> 4) + (y & 0xF0)) & 0xFFFF;
}

bool Taken(int seat, int tile) {
  for (uint32_t s = 0; s < coop::state().count && s < uint32_t(coop::kSeats); s++)
    if (int(s) != seat && SeatTile(int(s)) == tile) return true;
  return false;
}

bool Usable(int seat, int col, int row) { return Free(col, row) && !Taken(seat, row * 16 + col) && WayOut(col, row); }

void reset_corners() { s_corners = false; }
void activate_corners() { s_corners = true; }

}  // namespace

bool CoopCornerSpawnsEnabled() { return s_corners; }

void register_coop_corner_spawns() {
  snes_mod_register_reset_callback(reset_corners);
  snes_mod_register_activation_plugin("tindral.normal.coop.corner-spawns", activate_corners);
}

namespace coop {

int32_t spawn_tile(int seat, bool rejoin) {
  if (seat < 0 || seat >= kSeats) return -1;
  const int c0 = g_ram[ram::kSeatColumn], c1 = g_ram[ram::kSeatColumn + 1];
  int col, row;
  if (rejoin) {
    col = g_ram[ram::kSeatColumn + seat];
    row = g_ram[ram::kSeatRow + seat];
  } else if (g_ram[ram::kBattleFlags] & 0x0C) {
    // The extra seats line up on seat 0's row. With seats 0 and 1 at columns 5 and 9, seat 2 aims
    // at 3, seat 4 at 7 and seat 3 at 11. A target off the field does no harm, as the search below
    // picks only tiles inside.
    col = seat == 3 ? c1 + 2 : seat == 2 ? c0 - 2 : seat == 4 ? (c0 + c1) / 2 : g_ram[ram::kSeatColumn + seat];
    row = g_ram[ram::kSeatRow];
  } else if (s_corners && seat >= 2) {
    static const int kCorner[3][2] = {{1, 11}, {13, 11}, {7, 6}};
    col = kCorner[seat - 2][0];
    row = kCorner[seat - 2][1];
  } else {
    // Seat 3 aims beside seat 1, seats 2 and 4 beside seat 0, stepping towards the middle: from
    // column 1, row 1, seat 2 gets column 2 and seat 4 gets row 2.
    const int from = seat == 3 ? 1 : 0;
    col = g_ram[ram::kSeatColumn + from];
    row = g_ram[ram::kSeatRow + from];
    if (seat == 2 || seat == 3) col += col < 7 ? 1 : -1;
    if (seat == 4) row += row < 6 ? 1 : -1;
  }
  int best = -1, best_distance = 0;
  for (int r = 1; r <= 11; r++)
    for (int c = 1; c <= 13; c++) {
      const int d = std::abs(c - col) + std::abs(r - row);
      // The strict comparison keeps the first of equally near tiles: the lower row, then the lower
      // column.
      if ((best < 0 || d < best_distance) && Usable(seat, c, r)) {
        best = r * 16 + c;
        best_distance = d;
      }
    }
  return best;
}

void position(int seat, bool rejoin) {
  const int32_t t = spawn_tile(seat, rejoin);
  if (t < 0) {
    // The top bit marks the seat as out, which SeatTile tests, so it blocks no tile for the
    // others.
    g_ram[ram::kSeatState + seat] = 0x80;
    return;
  }
  SetWord(0x1D28, uint16_t(t & 15));
  SetWord(0x1D2A, uint16_t(t >> 4));
  // Column and row are also the target of a later rejoin.
  g_ram[ram::kSeatColumn + seat] = uint8_t(t & 15);
  g_ram[ram::kSeatRow + seat] = uint8_t(t >> 4);
  g_ram[ram::kSeatState + seat] = 1;
}

// Seats 0 and 1 stay where the game put them. A moved seat's new tile is stored before the next
// seat is checked, so that the next one sees it as taken.
void check_spawn_tiles() {
  const uint32_t n = seats_in_play();
  for (uint32_t s = 2; s < n; s++) {
    if (Neg(ram::kSeatObject + s) || Neg(ram::kSeatState + s) || !g_ram[ram::kSeatTile + s]) continue;
    const int t = g_ram[ram::kSeatTile + s], col = t & 15, row = t >> 4;
    if (row >= 1 && row <= 11 && col >= 1 && col <= 13 && Usable(int(s), col, row)) continue;
    const int32_t to = spawn_tile(int(s), false);
    if (to < 0) continue;
    // Positions move by the difference, so an offset inside the tile survives: from tile 0x23 to
    // 0x25 both x values grow by 32.
    const int dc = (to & 15) - col, dr = (to >> 4) - row;
    const uint8_t obj = g_ram[ram::kSeatObject + s];
    g_ram[ram::kSeatTile + s] = uint8_t(to);
    g_ram[ram::kSeatColumn + s] = uint8_t(to & 15);
    g_ram[ram::kSeatRow + s] = uint8_t(to >> 4);
    const uint16_t sx = uint16_t((g_ram[0x182A + s] | g_ram[0x1842 + s] << 8) + 16 * dc);
    g_ram[0x182A + s] = uint8_t(sx);
    g_ram[0x1842 + s] = uint8_t(sx >> 8);
    const uint16_t sy = uint16_t((g_ram[0x1872 + s] | g_ram[0x188A + s] << 8) + 16 * dr);
    g_ram[0x1872 + s] = uint8_t(sy);
    g_ram[0x188A + s] = uint8_t(sy >> 8);
    SetWord(0x055F + obj, uint16_t(Word(0x055F + obj) + 16 * dc));
    SetWord(0x05BF + obj, uint16_t(Word(0x05BF + obj) + 16 * dr));
  }
}

}  // namespace coop
